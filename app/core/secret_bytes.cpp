/*
 * Keeps secrets in whole pages mapped straight from the system, in two layers. SecretPages maps,
 * protects and unmaps the memory but never wipes it. SecretBytes owns one such mapping, tracks the
 * used size apart from the capacity, and cleanses the bytes before it lets the mapping go.
 */
#include "app/core/secret_bytes.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <new>

namespace quorvel {

SecretPages::SecretPages(std::size_t size) {
    // Even an empty buffer gets a page: its data pointer is never null.
    if (size == 0) size = 1;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The rounding below adds up to a page less one byte, so a size this near SIZE_MAX would wrap
    // round to a tiny mapping. With 4096-byte pages, 5000 becomes 8192.
    if (size > SIZE_MAX - page) throw std::bad_alloc();
    length_ = (size + page - 1) / page * page;
    // Populated in one call: every page is written soon (a read, a decryption), and one
    // call costs far less than a fault per page where faults are dear (virtual machines).
    void* mapped = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED) {
        length_ = 0;
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(mapped);
    // A refusal is only recorded, not thrown; it shows through excludedFromDumps().
    excluded_ = ::madvise(mapped, length_, MADV_DONTDUMP) == 0;
    // Beyond the locked-memory limit the pages stay swappable: better than no buffer.
    locked_ = ::mlock(mapped, length_) == 0;
}

SecretPages::SecretPages(SecretPages&& other) noexcept
    : data_(other.data_), length_(other.length_), locked_(other.locked_), excluded_(other.excluded_) {
    other.data_ = nullptr;
    other.length_ = 0;
    other.locked_ = false;
    other.excluded_ = false;
}

SecretPages& SecretPages::operator=(SecretPages&& other) noexcept {
    if (this != &other) {
        // Unmaps the old pages as they are: the owner must have cleansed them already, as
        // SecretBytes does in its own assignment.
        release();
        data_ = other.data_;
        length_ = other.length_;
        locked_ = other.locked_;
        excluded_ = other.excluded_;
        other.data_ = nullptr;
        other.length_ = 0;
        other.locked_ = false;
        other.excluded_ = false;
    }
    return *this;
}

void SecretPages::release() noexcept {
    if (!data_) return;
    if (locked_) ::munlock(data_, length_);
    ::munmap(data_, length_);
    data_ = nullptr;
    length_ = 0;
    locked_ = false;
    excluded_ = false;
}

void wipeMemory(void* data, std::size_t size) noexcept {
    if (data && size > 0) OPENSSL_cleanse(data, size);
}

// Fresh anonymous pages are zero already.
SecretBytes::SecretBytes(std::size_t size) : bytes_(size), size_(size), capacity_(size) {}

SecretBytes SecretBytes::uninitialized(std::size_t size) {
    SecretBytes result;
    result.bytes_ = SecretPages(size);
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
    // The pages have moved away, so a size left behind would describe memory the source no longer
    // has.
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
    // Covers the capacity, not just the size, and must come before the release, which unmaps the
    // pages. With no pages the pointer is null and nothing is written, so a second call has no
    // effect.
    wipeMemory(bytes_.get(), capacity_);
    bytes_.release();
    size_ = 0;
    capacity_ = 0;
}

void SecretBytes::truncate(std::size_t size) noexcept {
    // Only shrinks; a larger size is ignored. Going from 100 bytes to 40 cleanses 60 now, and the
    // final wipe still covers all 100.
    if (size >= size_) return;
    wipeMemory(bytes_.get() + size, size_ - size);
    size_ = size;
}

bool SecretBytes::constantTimeEquals(QByteArrayView other) const {
    if (static_cast<std::size_t>(other.size()) != size_) return false;
    // Two empty values are equal without a look at either pointer, which may be null.
    return size_ == 0 || CRYPTO_memcmp(bytes_.get(), other.data(), size_) == 0;
}

}  // namespace quorvel
