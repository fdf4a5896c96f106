/*
 * Drops OpenSSL's per-thread state, so it must run on the worker itself.
 */
#include "app/pdf/pdf_worker.h"

#include <openssl/crypto.h>

namespace quorvel {

void releasePdfThreadState() { OPENSSL_thread_stop(); }

}  // namespace quorvel
