#pragma once
// The RC4 stream cipher of the standard security handler's older revisions.

#include "pdf_objects/bytes.h"

namespace pdf {

// The data XORed with the RC4 key stream of the key (1 to 256 bytes, else
// std::invalid_argument); the same call encrypts and decrypts. No key-stream
// bytes are dropped, as PDF files expect.
Bytes rc4(ByteView key, ByteView data);

}  // namespace pdf
