/*
 * Checks how keys become text in Spanish, English and Portuguese, from a plain lookup up to a
 * widget that finds its own language. The first tests call AppStrings objects built from a locale
 * and cover lookup, unknown keys, placeholders and the supported languages. The last one goes
 * through of, tr and trArgs, which take the language from the nearest LanguageScope around a
 * widget. Expectations quote the texts of the tables literally, so rewording one of those entries
 * means changing the tests with it.
 */
#include "app/l10n/app_strings.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"

namespace quorvel {
namespace {

const AppStrings kSpanish{QLocale(QLocale::Spanish)};
const AppStrings kEnglish{QLocale(QLocale::English)};
const AppStrings kPortuguese{QLocale(QLocale::Portuguese, QLocale::Brazil)};

TEST(AppStrings, LooksUpTheTableOfTheLocaleLanguage) {
    EXPECT_EQ(kSpanish.t("common.retry"), QStringLiteral("Reintentar"));
    EXPECT_EQ(kPortuguese.t("common.retry"), QStringLiteral("Tentar novamente"));
    EXPECT_EQ(kEnglish.t("common.retry"), QStringLiteral("Retry"));
    // The country does not matter; languages without a table read Spanish.
    EXPECT_EQ(AppStrings(QLocale(QLocale::Portuguese, QLocale::Portugal)).t("common.retry"),
              QStringLiteral("Tentar novamente"));
    EXPECT_EQ(AppStrings(QLocale(QLocale::German, QLocale::Germany)).t("common.retry"), QStringLiteral("Reintentar"));
    EXPECT_EQ(AppStrings().t("language.choose"), QStringLiteral("Idioma"));
}

TEST(AppStrings, UnknownKeyGivesTheKeyItself) {
    EXPECT_EQ(kEnglish.t("home.noSuchText"), QStringLiteral("home.noSuchText"));
    // An unknown key has no placeholder to fill, so format gives back the key just as the lookup
    // does.
    EXPECT_EQ(kSpanish.format("home.noSuchText", {{QStringLiteral("count"), 2}}), QStringLiteral("home.noSuchText"));
}

TEST(AppStrings, FormatFillsThePlaceholders) {
    const StringArgs three{{QStringLiteral("count"), 3}};
    EXPECT_EQ(kSpanish.format("home.savedMany", three), QStringLiteral("3 PDF en tu Biblioteca."));
    EXPECT_EQ(kEnglish.format("home.savedMany", three), QStringLiteral("3 PDFs in your Library."));
    // No value removes the placeholder.
    EXPECT_EQ(kSpanish.format("common.error", {{QStringLiteral("message"), QVariant()}}),
              QStringLiteral("No se pudo completar la acción: "));
    // A placeholder without an argument stays; an argument without a placeholder changes nothing.
    EXPECT_EQ(kSpanish.format("merge.chosenPage", {{QStringLiteral("page"), 2}, {QStringLiteral("other"), 9}}),
              QStringLiteral("{name} · página 2"));
    // Numbers are not written in the manner of the language: 2.5 keeps its point in Spanish text,
    // too.
    EXPECT_EQ(kSpanish.format("merge.chosenPage", {{QStringLiteral("name"), QStringLiteral("a.pdf")},
                                                   {QStringLiteral("page"), 2.5}}),
              QStringLiteral("a.pdf · página 2.5"));
}

TEST(AppStrings, FormatDoesNotReplaceInsideInsertedValues) {
    // A file name that happens to hold "{page}" is shown as it is.
    EXPECT_EQ(kSpanish.format("merge.chosenPage",
                              {{QStringLiteral("name"), QStringLiteral("{page}.pdf")}, {QStringLiteral("page"), 4}}),
              QStringLiteral("{page}.pdf · página 4"));
    // The value holds the placeholder's own name. Filling until no placeholder is left would put
    // the value into itself without end; a single pass leaves it as typed.
    EXPECT_EQ(kSpanish.format("common.error", {{QStringLiteral("message"), QStringLiteral("{{message}")}}),
              QStringLiteral("No se pudo completar la acción: {{message}"));
}

TEST(AppStrings, SupportsTheThreeLanguages) {
    EXPECT_TRUE(AppStrings::isSupported(QLocale(QLocale::Spanish, QLocale::Argentina)));
    EXPECT_TRUE(AppStrings::isSupported(QLocale(QLocale::English, QLocale::UnitedKingdom)));
    EXPECT_TRUE(AppStrings::isSupported(QLocale(QLocale::Portuguese, QLocale::Portugal)));
    EXPECT_FALSE(AppStrings::isSupported(QLocale(QLocale::French)));
}

TEST(AppStrings, OfReadsTheNearestLanguageScope) {
    QWidget root;
    auto* inner = new QWidget(&root);
    auto* leaf = new QWidget(inner);
    // No scope exists yet, so the default, Spanish, applies.
    EXPECT_EQ(AppStrings::of(leaf).locale().language(), QLocale::Spanish);
    EXPECT_EQ(tr(leaf, "common.close"), QStringLiteral("Cerrar"));

    LanguageController english(QString(), QLocale{QLocale::English});
    LanguageController portuguese(QString(), QLocale{QLocale::Portuguese});
    new LanguageScope(english, root);
    EXPECT_EQ(tr(leaf, "common.close"), QStringLiteral("Close"));
    // Placed on inner, this scope covers leaf but not root, which goes on reading English.
    new LanguageScope(portuguese, *inner);
    EXPECT_EQ(trArgs(leaf, "folder.pdfCount", {{QStringLiteral("count"), 2}}), QStringLiteral("2 PDFs"));
    EXPECT_EQ(tr(&root, "common.close"), QStringLiteral("Close"));
}

}  // namespace
}  // namespace quorvel
