#pragma once
// Key material in a buffer of its own that is zero-filled when it is destroyed,
// moved from or wiped. Copies are explicit (`copy()`), so every holder wipes its own.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    ~SecretBytes() { wipe(); }

    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    SecretBytes copy() const { return SecretBytes(bytes_.data(), bytes_.size()); }
    // Zero-fills and empties the buffer.
    void wipe();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const SecretBytes& other) const;

    // A view for a call that only reads it (it must not outlive this buffer).
    QByteArray view() const {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes_.data()), qsizetype(bytes_.size()));
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Zero-fills memory the compiler may not optimise away.
void wipeMemory(void* data, std::size_t size);
// Zero-fills the characters of a text that held a secret (only when nothing else
// shares its buffer).
void wipeText(QString& text);

}  // namespace quorvel
