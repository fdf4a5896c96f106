#pragma once
// Texts that held a secret (a password, a derived credential) are zero-filled before
// they are dropped, when nothing else shares their buffer.

#include <QString>

#include "app/core/secret_bytes.h"

namespace quorvel {

inline void wipeText(QString& text) {
    if (text.isDetached()) wipeMemory(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// A copy of the bytes in a QByteArray for an API that wants one; the caller wipes it.
inline QByteArray exposedCopy(const SecretBytes& secret) { return secret.view().toByteArray(); }

}  // namespace quorvel
