#pragma once
// Secret bytes (keys, PINs, decrypted documents) held by exactly one owner.
//
// Unlike QByteArray there is no implicit sharing, so no second copy can outlive the
// wipe: copies are explicit (`clone`), moves leave the source empty, and the bytes
// are zero-filled with OPENSSL_cleanse (which the optimiser may not drop) when the
// owner wipes them, assigns over them or goes away.

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel {

class SecretBytes {
public:
    SecretBytes() = default;
    // `size` zero bytes.
    explicit SecretBytes(std::size_t size);
    // `size` bytes the caller overwrites at once (a read or a decryption target).
    static SecretBytes uninitialized(std::size_t size);
    static SecretBytes copyOf(QByteArrayView bytes);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    // An explicit copy that must be wiped in its own right.
    SecretBytes clone() const;

    // Zero-fills the bytes and releases them; the object is then empty.
    void wipe() noexcept;
    // Zero-fills the bytes past `size` and forgets them (the allocation stays).
    void truncate(std::size_t size) noexcept;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    QByteArrayView view() const {
        return QByteArrayView(reinterpret_cast<const char*>(bytes_.get()), static_cast<qsizetype>(size_));
    }

    // Compares in time that depends on the sizes only.
    bool constantTimeEquals(QByteArrayView other) const;

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Zero-fills memory that holds a secret but is not a SecretBytes (a QByteArray the
// caller owns alone, a stack buffer).
void wipeMemory(void* data, std::size_t size) noexcept;

}  // namespace quorvel
