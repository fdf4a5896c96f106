#pragma once
// Strict UTF-8: what JSON texts, the packages' XML parts and font names must be.

#include <QByteArrayView>

namespace quorvel {

// Length of the UTF-8 sequence starting at `at` (1 for ASCII), or 0 when it is not
// well-formed: overlong forms, encoded surrogates, code points above U+10FFFF and
// sequences cut short are refused. `at` must lie inside the bytes.
qsizetype strictUtf8SequenceLength(QByteArrayView bytes, qsizetype at);

// True when all the bytes are well-formed UTF-8 in the sense above.
bool isStrictUtf8(QByteArrayView bytes);

}  // namespace quorvel
