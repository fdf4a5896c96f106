/*
 * Overwrites a buffer's bytes in place through OPENSSL_cleanse, which, unlike a plain memset, is
 * not optimised away; the buffer's size stays as it was.
 */
#include "app/pdf/wiped_buffer.h"

#include <openssl/crypto.h>

namespace quorvel {

void wipe(pdf::Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

void wipe(QImage& image) {
    if (!image.isNull()) OPENSSL_cleanse(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
}

}  // namespace quorvel
