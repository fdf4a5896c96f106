#pragma once
// File names on Linux are bytes, and not every name is UTF-8 (old archives, other
// locales, copies from other systems). A path that reaches the program as bytes keeps
// them through QString here: each byte of an invalid sequence becomes the lone low
// surrogate U+DC00 + byte, which valid text never produces, and turns back into that
// byte on the way to the file system. Valid UTF-8 gives exactly what QFile's own
// conversions give.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quorvel {

// The bytes of a file name or path as text, every byte kept.
QString decodeNativePath(QByteArrayView bytes);
// The bytes `decodeNativePath` was given; other text as UTF-8.
QByteArray encodeNativePath(QStringView path);
// The text to show for such a name: each kept byte shows as U+FFFD.
QString displayableNativeName(QStringView name);

}  // namespace quorvel
