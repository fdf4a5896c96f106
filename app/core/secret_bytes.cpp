#include "app/core/secret_bytes.h"

#include <cstring>
#include <openssl/crypto.h>

namespace quorvel {

void wipeMemory(void* data, std::size_t size) noexcept {
    if (data && size > 0) OPENSSL_cleanse(data, size);
}

SecretBytes::SecretBytes(std::size_t size) : bytes_(new std::uint8_t[size]()), size_(size), capacity_(size) {}

SecretBytes SecretBytes::uninitialized(std::size_t size) {
    SecretBytes result;
    result.bytes_.reset(new std::uint8_t[size]);
    result.size_ = size;
    result.capacity_ = size;
    return result;
}

SecretBytes SecretBytes::copyOf(QByteArrayView bytes) {
    SecretBytes result = uninitialized(static_cast<std::size_t>(bytes.size()));
    if (!bytes.isEmpty()) std::memcpy(result.data(), bytes.data(), result.size());
    return result;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

SecretBytes SecretBytes::clone() const { return copyOf(view()); }

void SecretBytes::wipe() noexcept {
    wipeMemory(bytes_.get(), capacity_);
    bytes_.reset();
    size_ = 0;
    capacity_ = 0;
}

void SecretBytes::truncate(std::size_t size) noexcept {
    if (size >= size_) return;
    wipeMemory(bytes_.get() + size, size_ - size);
    size_ = size;
}

bool SecretBytes::constantTimeEquals(QByteArrayView other) const {
    if (static_cast<std::size_t>(other.size()) != size_) return false;
    return size_ == 0 || CRYPTO_memcmp(bytes_.get(), other.data(), size_) == 0;
}

}  // namespace quorvel
