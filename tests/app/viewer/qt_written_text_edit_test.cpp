// Existing text of a page that Qt's own PDF writer made, edited as the inline text
// editor commits an edit. Here because Qt's writer needs the QApplication (its fonts)
// that these tests own. Qt embeds its fonts as TrueType subsets without a cmap,
// shown through Identity-H with a ToUnicode map.
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/pdf/pdf_text_editor.h"
#include "app/pdf/pdf_text_hit_test.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// "Hello World" in DejaVu Sans at 14 points, its baseline 700 points up an A4 page.
void writeWithQt(const QString& path) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(QPointF(72, 842 - 700), QStringLiteral("Hello World"));
}

TEST(QtWrittenTextEdit, FontsWithoutACmapAreEditedThroughTheirToUnicode) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("qt.pdf"));
    writeWithQt(source);
    const markupfix::ToolRun fonts = markupfix::runTool(QStringLiteral("pdffonts"), {source});
    ASSERT_TRUE(fonts.output.contains(QStringLiteral("CID TrueType"))) << fonts.output.toStdString();

    // Qt places every glyph with an operation of its own: a tap finds one letter.
    struct Case {
        double x;
        QString letter;
        QString replacement;
        QString shown;
    };
    const Case cases[] = {
        // A letter the font has (the o of World) for the e of Hello: about as wide,
        // so that the letters Qt placed after it still read as one word.
        {85, QStringLiteral("e"), QStringLiteral("o"), QStringLiteral("Hollo World")},
        // One it lacks, drawn in an installed Unicode font.
        {75, QStringLiteral("H"), QStringLiteral("N"), QStringLiteral("Nello World")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        auto looking = PdfTextHitTest().lookup(source, 0, c.x, 703, true);
        const PdfTextHitLookup found = runTask(std::move(looking));
        ASSERT_TRUE(found.hit);
        ASSERT_EQ(found.hit->text, c.letter);
        PdfTextEditor::ReplaceArguments arguments;
        arguments.sourcePath = source;
        arguments.outputPath = dir.filePath(QStringLiteral("qt-%1.pdf").arg(++n));
        arguments.pageIndex = 0;
        arguments.elementIndex = found.hit->elementIndex;
        arguments.originalText = found.hit->text;
        arguments.newText = c.replacement;
        auto writing = PdfTextEditor().replaceTextElement(arguments);
        EXPECT_EQ(runTask(std::move(writing)), arguments.outputPath);
        markupfix::expectQpdfClean(arguments.outputPath);
        const QString text = markupfix::pdftotext(arguments.outputPath);
        EXPECT_TRUE(text.contains(c.shown)) << text.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
