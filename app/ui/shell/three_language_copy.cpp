/*
 * Builds one hash per language from UTF-8 key and text arrays, then answers lookups by locale with
 * a fallback from the chosen table to Spanish and on to the key.
 */
#include "app/ui/shell/three_language_copy.h"

namespace quorvel {

ThreeLanguageCopy::Table ThreeLanguageCopy::makeTable(const CopyEntry* entries, std::size_t count) {
    Table table;
    table.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // A key listed twice keeps its last text, since insert() replaces.
        table.insert(QString::fromUtf8(entries[i].key), QString::fromUtf8(entries[i].text));
    }
    return table;
}

QString ThreeLanguageCopy::forLocale(const QLocale& locale, QAnyStringView key) const {
    const QString name = key.toString();
    // Only the language counts: "pt_BR" and "pt_PT" both read Portuguese.
    const Table* chosen = &spanish_;
    if (locale.language() == QLocale::English) {
        chosen = &english_;
    } else if (locale.language() == QLocale::Portuguese) {
        chosen = &portuguese_;
    }
    // An entry with an empty text still counts as found and is returned as it is.
    if (const auto found = chosen->constFind(name); found != chosen->cend()) return *found;
    if (const auto found = spanish_.constFind(name); found != spanish_.cend()) return *found;
    return name;
}

}  // namespace quorvel
