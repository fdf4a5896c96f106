#pragma once
// The Vault PIN change dialog's own texts in Spanish (the default and the fallback),
// English and Portuguese, looked up by key:
//
//     title->setText(VaultPinChangeCopy::of(this, "title"));   // "Cambiar PIN de la Bóveda"
#include <QAnyStringView>
#include <QLocale>
#include <QString>

class QWidget;

namespace quorvel {

class VaultPinChangeCopy {
public:
    // The key's text in the language in effect at `context` (the nearest
    // LanguageScope's; Spanish without one).
    static QString of(const QWidget* context, QAnyStringView key);
    static QString forLocale(const QLocale& locale, QAnyStringView key);
};

}  // namespace quorvel
