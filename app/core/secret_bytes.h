#pragma once
// Secret bytes (keys, PINs, decrypted documents) held by exactly one owner.
//
// Unlike QByteArray there is no implicit sharing, so no second copy can outlive the
// wipe: copies are explicit (`clone`), moves leave the source empty, and the bytes
// are zero-filled with OPENSSL_cleanse (which the optimiser may not drop) when the
// owner wipes them, assigns over them or goes away.
//
// The memory is kept out of core dumps (MADV_DONTDUMP) and, where the process's
// locked-memory limit allows, out of swap (mlock): a key or a decrypted document
// never reaches the disk by way of the system.

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel {

// Whole pages of memory for secrets, released (after a wipe by the owner) with them.
class SecretPages {
public:
    SecretPages() = default;
    // At least `size` bytes (one page for 0), zero-filled. Throws std::bad_alloc.
    explicit SecretPages(std::size_t size);
    SecretPages(SecretPages&& other) noexcept;
    SecretPages& operator=(SecretPages&& other) noexcept;
    SecretPages(const SecretPages&) = delete;
    SecretPages& operator=(const SecretPages&) = delete;
    ~SecretPages() { release(); }

    std::uint8_t* get() const { return data_; }
    // Whether mlock held the pages in memory.
    bool locked() const { return locked_; }
    // Whether the pages are left out of core dumps.
    bool excludedFromDumps() const { return excluded_; }
    void release() noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    bool locked_ = false;
    bool excluded_ = false;
};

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

    // The pages beneath, for checks of their protection.
    const SecretPages& pages() const { return bytes_; }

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
    SecretPages bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Zero-fills memory that holds a secret but is not a SecretBytes (a QByteArray the
// caller owns alone, a stack buffer).
void wipeMemory(void* data, std::size_t size) noexcept;

}  // namespace quorvel
