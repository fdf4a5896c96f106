/*
 * Wraps one OpenSSL call so the header needs no OpenSSL include.
 */
#include "app/core/background.h"

#include <openssl/crypto.h>

namespace quorvel {

void releaseWorkerThreadState() { OPENSSL_thread_stop(); }

}  // namespace quorvel
