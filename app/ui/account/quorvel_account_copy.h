#pragma once
// The account page's own texts in Spanish (the default and the fallback), Portuguese
// and English, looked up by key. The page does not use the shared string tables:
//
//     label->setText(QuorvelAccountCopy::of(this, "signIn"));   // "Iniciar sesión"
//
// A message the page has already stored keeps the language it was resolved in.
#include <QAnyStringView>
#include <QLocale>
#include <QString>

class QWidget;

namespace quorvel {

class QuorvelAccountCopy {
public:
    // The key's text in the language of the locale in effect at `context` (the
    // nearest LanguageScope's; Spanish without one).
    static QString of(const QWidget* context, QAnyStringView key);
    // "en" reads English, "pt" Portuguese, every other language Spanish; a key missing
    // from the chosen table falls back to Spanish, and then to the key itself.
    static QString forLocale(const QLocale& locale, QAnyStringView key);
    // The number of keys of each table.
    static int keyCount();
};

}  // namespace quorvel
