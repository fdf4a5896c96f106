#pragma once
// The order in which the library shows and searches names: lower case, common Latin
// accents folded to their letter, combining marks dropped, then UTF-16 code units.

#include <QString>

namespace quorvel {

// Lower case (locale-independent), each accented letter of the folding table replaced
// by its base letter, and every combining mark U+0300–U+036F removed. Nothing else is
// normalised: "æ" and "ß" stay as they are.
QString alphabeticalKey(const QString& text);

// Negative, zero or positive as `a` sorts before, with or after `b`: the keys by UTF-16
// code units, then the lower-cased texts the same way. Digits are ordinary characters.
int compareAlphabetically(const QString& a, const QString& b);

// Plain UTF-16 code-unit order (what the folder picker and the id tie-breaks use).
int compareCodeUnits(const QString& a, const QString& b);

}  // namespace quorvel
