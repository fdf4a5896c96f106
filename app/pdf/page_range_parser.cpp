/*
 * Turns a typed list such as "1,3-5" into 0-based indices, here 0, 2, 3, 4. The text is split at
 * commas, and each trimmed piece is read by a cursor that moves over its digits and gives a 64-bit
 * start and end. That pair is checked against the page count before it is narrowed to int and
 * expanded. Failures leave as exceptions, so a partial list is never returned.
 */
#include "app/pdf/page_range_parser.h"

#include <QSet>
#include <QStringView>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/core/errors.h"

namespace quorvel {

namespace {

const QString kSyntax = QStringLiteral("Usa números separados por comas, por ejemplo 1,3-5.");

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Reads the ASCII digits at `at`; none when there are none. A number past the
// 64-bit range fails on its own: it is no page list mistake the user can read.
std::optional<std::int64_t> readNumber(QStringView text, qsizetype& at) {
    const qsizetype start = at;
    std::int64_t value = 0;
    while (at < text.size() && isAsciiDigit(text[at])) {
        const int digit = text[at].unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined: 922337203685477580
        // followed by 7 still fits, followed by 8 it throws.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            throw FormatError(QStringLiteral("El número de página es demasiado grande."));
        value = value * 10 + digit;
        ++at;
    }
    // An unmoved cursor tells "no digits" apart from a real 0, which the range check rejects
    // later.
    if (at == start) return std::nullopt;
    return value;
}

void skipSpaces(QStringView text, qsizetype& at) {
    while (at < text.size() && text[at].isSpace()) ++at;
}

// "N" or "N - M" with white space around the dash only; the segment is trimmed.
std::pair<std::int64_t, std::int64_t> parseSegment(QStringView segment) {
    qsizetype at = 0;
    const auto start = readNumber(segment, at);
    if (!start) throw FormatError(kSyntax);
    // A lone "7" becomes the range 7 to 7, so the caller needs one loop only.
    if (at == segment.size()) return {*start, *start};
    skipSpaces(segment, at);
    if (at == segment.size() || segment[at] != u'-') throw FormatError(kSyntax);
    ++at;
    skipSpaces(segment, at);
    const auto end = readNumber(segment, at);
    // Refuses both a missing end ("3-") and leftovers after it ("1-2-3").
    if (!end || at != segment.size()) throw FormatError(kSyntax);
    return {*start, *end};
}

}  // namespace

QList<int> parsePageNumbers(const QString& text, int pageCount) {
    if (pageCount < 1)
        throw ArgumentError(QStringLiteral("pageCount"), QStringLiteral("must be positive"), QString::number(pageCount));
    if (text.trimmed().isEmpty()) throw FormatError(QStringLiteral("Escribe al menos un número de página."));
    QList<int> indices;
    QSet<int> seen;
    // Empty pieces are kept by the split, so "1,,3" or a trailing comma fails as a syntax error.
    for (QStringView piece : QStringView(text).split(u',')) {
        const auto [start, end] = parseSegment(piece.trimmed());
        // Must precede the casts below: it proves both ends lie within 1 to `pageCount`, so they
        // fit an int.
        if (start < 1 || end < start || end > pageCount)
            throw FormatError(QStringLiteral("Elige páginas entre 1 y %1, en orden ascendente dentro de cada rango.").arg(pageCount));
        for (auto page = static_cast<int>(start); page <= static_cast<int>(end); ++page) {
            if (seen.contains(page)) throw FormatError(QStringLiteral("La página %1 aparece más de una vez.").arg(page));
            seen.insert(page);
            indices.append(page - 1);
        }
    }
    return indices;
}

}  // namespace quorvel
