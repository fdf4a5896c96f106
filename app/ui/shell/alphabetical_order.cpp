/*
 * Turns names into sort keys and compares them one UTF-16 unit at a time. A key is the lower-cased
 * text without combining marks and with listed accented letters folded, so accents count only when
 * two keys are equal. The comparison then falls back to the lower-cased texts.
 */
#include "app/ui/shell/alphabetical_order.h"

#include <array>

namespace quorvel {

namespace {

struct Fold {
    const char16_t* characters;
    char16_t letter;
};

// Checked in this order; every class is disjoint from the others.
constexpr std::array<Fold, 14> kFolds{{
    {u"àáâãäåāăą", u'a'},
    {u"çćč", u'c'},
    {u"ďđ", u'd'},
    {u"èéêëēĕėęě", u'e'},
    {u"ìíîïĩīĭį", u'i'},
    {u"ł", u'l'},
    {u"ñńň", u'n'},
    {u"òóôõöøōŏő", u'o'},
    {u"ŕř", u'r'},
    {u"śšş", u's'},
    {u"ťţ", u't'},
    {u"ùúûüũūŭůűų", u'u'},
    {u"ýÿ", u'y'},
    {u"źżž", u'z'},
}};

char16_t folded(char16_t unit) {
    // Every character in the table is at or above U+00E0, so plain letters and digits skip the
    // search.
    if (unit < 0x00E0) return unit;
    for (const Fold& fold : kFolds) {
        for (const char16_t* c = fold.characters; *c; ++c)
            if (*c == unit) return fold.letter;
    }
    return unit;
}

}  // namespace

QString alphabeticalKey(const QString& text) {
    const QString lower = text.toLower();
    QString key;
    key.reserve(lower.size());
    for (QChar unit : lower) {
        const char16_t c = unit.unicode();
        if (c >= 0x0300 && c <= 0x036F) continue;
        key.append(QChar(folded(c)));
    }
    return key;
}

int compareCodeUnits(const QString& a, const QString& b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compareAlphabetically(const QString& a, const QString& b) {
    const int byKey = compareCodeUnits(alphabeticalKey(a), alphabeticalKey(b));
    if (byKey != 0) return byKey;
    // "resume" and "résumé" share a key; here "e" sorts before "é". Names that differ only in case
    // compare as 0.
    return compareCodeUnits(a.toLower(), b.toLower());
}

}  // namespace quorvel
