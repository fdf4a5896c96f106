/*
 * Bounds checks and searches behind the two byte windows. Multi-byte reads go through sub(), which
 * checks the whole range once and lets them index directly. A failed range check ends in a
 * CosRangeException, while the searches answer npos or false. A shared slice carries its owner
 * along, so the buffer lives as long as any slice of it.
 */
#include "pdf_objects/bytes.h"

#include <algorithm>
#include <cstring>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {
[[noreturn]] void outOfRange(std::size_t offset, std::size_t length, std::size_t size) {
    throw CosRangeException("read of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                            " outside a buffer of " + std::to_string(size) + " bytes");
}
}  // namespace

std::uint8_t ByteView::at(std::size_t index) const {
    if (index >= size_) outOfRange(index, 1, size_);
    return data_[index];
}

std::uint16_t ByteView::be16(std::size_t offset) const {
    ByteView v = sub(offset, 2);
    return static_cast<std::uint16_t>((v.data_[0] << 8) | v.data_[1]);
}

std::uint32_t ByteView::be24(std::size_t offset) const {
    ByteView v = sub(offset, 3);
    return (std::uint32_t(v.data_[0]) << 16) | (std::uint32_t(v.data_[1]) << 8) | v.data_[2];
}

std::uint32_t ByteView::be32(std::size_t offset) const {
    ByteView v = sub(offset, 4);
    // Each byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (std::uint32_t(v.data_[0]) << 24) | (std::uint32_t(v.data_[1]) << 16) | (std::uint32_t(v.data_[2]) << 8) |
           v.data_[3];
}

ByteView ByteView::sub(std::size_t offset, std::size_t length) const {
    // Subtracting avoids a sum that could wrap: with offset 4 and a length near the maximum,
    // offset + length could come out small and pass.
    if (offset > size_ || length > size_ - offset) outOfRange(offset, length, size_);
    return {data_ + offset, length};
}

ByteView ByteView::sub(std::size_t offset) const {
    // An offset equal to the size is allowed and gives an empty view.
    if (offset > size_) outOfRange(offset, 0, size_);
    return {data_ + offset, size_ - offset};
}

std::size_t ByteView::find(std::string_view needle, std::size_t from) const {
    if (from > size_ || needle.size() > size_ - from) return npos;
    if (needle.empty()) return from;
    // memmem reads no byte outside [data_ + from, data_ + size_).
    const void* hit = memmem(data_ + from, size_ - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data_) : npos;
}

std::size_t ByteView::rfind(std::string_view needle, std::size_t before) const {
    if (needle.empty() || needle.size() > size_) return npos;
    // One past the last possible start: 10 bytes and a needle of 3 give 8, so the first position
    // tried is 7. This also clamps npos.
    std::size_t start = std::min(before, size_ - needle.size() + 1);
    while (start > 0) {
        --start;
        if (std::memcmp(data_ + start, needle.data(), needle.size()) == 0) return start;
    }
    return npos;
}

bool ByteView::startsWith(std::string_view prefix, std::size_t at) const {
    if (at > size_ || prefix.size() > size_ - at) return false;
    return std::memcmp(data_ + at, prefix.data(), prefix.size()) == 0;
}

SharedBytes::SharedBytes(Bytes owned) {
    auto buffer = std::make_shared<const Bytes>(std::move(owned));
    // The pointer is taken after the move into the shared vector, where the bytes stay put.
    data_ = buffer->data();
    size_ = buffer->size();
    owner_ = std::move(buffer);
}

SharedBytes::SharedBytes(std::shared_ptr<const Bytes> owner, std::size_t offset, std::size_t length) {
    // Without an owner the total is 0, so only an empty range at 0 passes.
    std::size_t total = owner ? owner->size() : 0;
    if (offset > total || length > total - offset) outOfRange(offset, length, total);
    data_ = owner ? owner->data() + offset : nullptr;
    size_ = length;
    owner_ = std::move(owner);
}

SharedBytes::SharedBytes(std::shared_ptr<const void> owner, ByteView bytes)
    : owner_(std::move(owner)), data_(bytes.data()), size_(bytes.size()) {}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) outOfRange(offset, length, size_);
    SharedBytes out;
    out.owner_ = owner_;
    // An empty slice skips the offset, so a null pointer is never moved.
    out.data_ = length ? data_ + offset : data_;
    out.size_ = length;
    return out;
}

std::size_t checkedAdd(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_add_overflow(a, b, &r)) throw CosRangeException("size overflow");
    return r;
}

std::size_t checkedMul(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw CosRangeException("size overflow");
    return r;
}

}  // namespace pdf
