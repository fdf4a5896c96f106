#pragma once
// Strict UTF-8: what the packages' XML parts and the PDF font names must be.

#include <QByteArrayView>

namespace quorvel {

// True when the bytes are well-formed UTF-8: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool isStrictUtf8(QByteArrayView bytes);

}  // namespace quorvel
