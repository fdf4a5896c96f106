/*
 * Cuts a display name to its last path segment, replaces forbidden characters, then trims and
 * shortens the stem before putting the extension back.
 */
#include "app/core/safe_pdf_filename.h"

namespace quorvel {

namespace {

constexpr int kMaximumStemCodePoints = 176;
const QString kFallbackStem = QStringLiteral("documento");

bool isForbiddenInName(char16_t c) {
    return c <= 0x1F || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

void chopTrailingDotsAndSpaces(QString& text) {
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'.' || text[end - 1] == u' ')) --end;
    text.truncate(end);
}

// The first `count` code points; a surrogate pair is one.
QString firstCodePoints(const QString& text, int count) {
    qsizetype at = 0;
    // A high surrogate followed by a low one advances two units but counts once, so the cut never
    // splits a pair.
    for (int taken = 0; taken < count && at < text.size(); ++taken) {
        at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
    }
    return text.left(at);
}

}  // namespace

QString safePdfFilename(const QString& displayName) {
    QString name = displayName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    for (QChar& c : name)
        if (isForbiddenInName(c.unicode())) c = QLatin1Char('_');
    chopTrailingDotsAndSpaces(name);
    if (name.isEmpty()) name = kFallbackStem;
    if (name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) name.chop(4);
    name = firstCodePoints(name, kMaximumStemCodePoints);
    // Removing the extension or cutting at the limit can bare new trailing spaces or dots: "a
    // .pdf" becomes "a " above and "a" here.
    chopTrailingDotsAndSpaces(name);
    // A name of just ".pdf" becomes empty only after the first fallback, hence this second one.
    return (name.isEmpty() ? kFallbackStem : name) + QStringLiteral(".pdf");
}

}  // namespace quorvel
