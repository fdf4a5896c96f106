/*
 * Overwrites key material with zeros before its memory is let go, using OpenSSL's cleanse because
 * a plain memset may be optimised out.
 */
#include "app/account/secret_bytes.h"

#include <openssl/crypto.h>

namespace quorvel {

void wipeMemory(void* data, std::size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

void wipeText(QString& text) {
    // Writing to a shared QString would detach it and zero only the new copy.
    if (!text.isDetached()) {
        text.clear();
        return;
    }
    wipeMemory(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::wipe() {
    wipeMemory(bytes_.data(), bytes_.size());
    bytes_.clear();
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    // CRYPTO_memcmp reads one length from both buffers, so sizes must match first.
    return bytes_.size() == other.bytes_.size() &&
           CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

}  // namespace quorvel
