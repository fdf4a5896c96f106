#pragma once
// Byte buffers of the PDF layers: owned lists, a checked read-only view over
// untrusted data, and a shared immutable slice (a stream's payload inside the
// file buffer it came from).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

using Bytes = std::vector<std::uint8_t>;

// A read-only window on bytes that may come from a file. Every read is checked;
// out of range throws CosRangeException (a data failure).
class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT: implicit by design
    explicit ByteView(std::string_view text)
        : data_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }

    std::uint8_t at(std::size_t index) const;
    std::uint8_t u8(std::size_t offset) const { return at(offset); }
    std::uint16_t be16(std::size_t offset) const;
    std::uint32_t be24(std::size_t offset) const;
    std::uint32_t be32(std::size_t offset) const;
    // Bytes [offset, offset + length); both checked without overflow.
    ByteView sub(std::size_t offset, std::size_t length) const;
    ByteView sub(std::size_t offset) const;
    // Position of the first occurrence of needle at or after from, or npos.
    std::size_t find(std::string_view needle, std::size_t from = 0) const;
    // Position of the last occurrence of needle that starts before `before`, or npos.
    std::size_t rfind(std::string_view needle, std::size_t before) const;
    bool startsWith(std::string_view prefix, std::size_t at = 0) const;
    Bytes toBytes() const { return Bytes(begin(), end()); }
    std::string_view asText() const { return {reinterpret_cast<const char*>(data_), size_}; }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// An immutable slice of a shared buffer. Copies share the buffer.
class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(Bytes owned);
    SharedBytes(std::shared_ptr<const Bytes> owner, std::size_t offset, std::size_t length);
    // Bytes held by something other than a Bytes (a mapped file): `owner` keeps
    // them alive and unchanged for as long as any copy of the slice lives.
    SharedBytes(std::shared_ptr<const void> owner, ByteView bytes);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ByteView view() const { return {data_, size_}; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    Bytes toBytes() const { return Bytes(begin(), end()); }
    const std::shared_ptr<const void>& owner() const { return owner_; }
    // Bytes [offset, offset + length) of this slice, sharing its buffer; checked.
    SharedBytes slice(std::size_t offset, std::size_t length) const;

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Checked arithmetic on sizes read from files: throws CosRangeException on overflow.
std::size_t checkedAdd(std::size_t a, std::size_t b);
std::size_t checkedMul(std::size_t a, std::size_t b);

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace pdf
