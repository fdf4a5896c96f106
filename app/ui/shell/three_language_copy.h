#pragma once
// A screen's own texts in Spanish (the default and the fallback), English and
// Portuguese, looked up by key: "en" reads English, "pt" Portuguese, every other
// language Spanish; a key missing from the chosen table falls back to Spanish, and
// then to the key itself.

#include <QAnyStringView>
#include <QHash>
#include <QLocale>
#include <QString>
#include <cstddef>

namespace quorvel {

struct CopyEntry {
    const char* key;
    const char* text;
};

class ThreeLanguageCopy {
public:
    template <std::size_t S, std::size_t E, std::size_t P>
    ThreeLanguageCopy(const CopyEntry (&spanish)[S], const CopyEntry (&english)[E], const CopyEntry (&portuguese)[P])
        : spanish_(makeTable(spanish, S)), english_(makeTable(english, E)), portuguese_(makeTable(portuguese, P)) {}

    QString forLocale(const QLocale& locale, QAnyStringView key) const;
    int spanishKeyCount() const { return static_cast<int>(spanish_.size()); }

private:
    using Table = QHash<QString, QString>;
    static Table makeTable(const CopyEntry* entries, std::size_t count);

    Table spanish_;
    Table english_;
    Table portuguese_;
};

}  // namespace quorvel
