/*
 * Checks, through one table of inputs and expected results, how a display name is turned into a
 * file name: the last path part is taken, unsuitable characters become underscores, and the stem
 * is trimmed, shortened and given a .pdf ending.
 */
#include "app/core/safe_pdf_filename.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SafePdfFilename, MakesEveryDisplayNameASafePdfName) {
    const QString twoHundred = QString(200, QLatin1Char('a'));
    // 174 letters plus three characters make 177. The cut at 176 leaves ". " at the end, so
    // trimming has to happen after the cut as well.
    const QString cutAtDots = QString(174, QLatin1Char('b')) + QStringLiteral(". x");  // the cut ends in ". "
    const QString astral = QString(175, QLatin1Char('c')) + QStringLiteral("\U0001F600\U0001F600");
    // Backslash and slash both separate folders, one .pdf ending is dropped whatever its case, and
    // an empty stem becomes "documento". A stem keeps at most 176 characters, which makes 180 with
    // the ending.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\docs\\Informe final.PDF"), QStringLiteral("Informe final.pdf")},
        {QStringLiteral("a:b?.pdf"), QStringLiteral("a_b_.pdf")},
        {QString(), QStringLiteral("documento.pdf")},
        {QStringLiteral("   "), QStringLiteral("documento.pdf")},
        {QStringLiteral(".pdf"), QStringLiteral("documento.pdf")},
        {QStringLiteral("carpeta/"), QStringLiteral("documento.pdf")},
        {QStringLiteral("informe. . "), QStringLiteral("informe.pdf")},
        {QStringLiteral("x.pdf.pdf"), QStringLiteral("x.pdf.pdf")},
        {QStringLiteral("tab\there<>|*\"\x1f"), QStringLiteral("tab_here______.pdf")},
        {twoHundred, QString(176, QLatin1Char('a')) + QStringLiteral(".pdf")},
        {cutAtDots, QString(174, QLatin1Char('b')) + QStringLiteral(".pdf")},
        {astral, QString(175, QLatin1Char('c')) + QStringLiteral("\U0001F600.pdf")},  // a pair counts once
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(safePdfFilename(name), expected);
    }
}

}  // namespace
}  // namespace quorvel
