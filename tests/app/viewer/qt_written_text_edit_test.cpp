// Existing text of a page that Qt's own PDF writer made, edited as the inline text
// editor commits an edit. Here because Qt's writer needs the QApplication (its fonts)
// that these tests own. Qt embeds its fonts as TrueType subsets without a cmap,
// shown through Identity-H with a ToUnicode map.
#include <gtest/gtest.h>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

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

    // Qt places every glyph with an operation of its own, along one baseline: a tap
    // finds the whole line. Its space glyph reads as a tab, the first character the
    // font's cmap gives that glyph.
    struct Case {
        double x;
        QString replacement;
    };
    const Case cases[] = {
        // Letters the font has (the o of World for the e of Hello).
        {85, QStringLiteral("Hollo World")},
        // One it lacks, drawn in an installed Unicode font.
        {75, QStringLiteral("Nello World")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replacement.toStdString());
        auto looking = PdfTextHitTest().lookup(source, 0, c.x, 703, true);
        const PdfTextHitLookup found = runTask(std::move(looking));
        ASSERT_TRUE(found.hit);
        ASSERT_EQ(QString(found.hit->text).replace(u'\t', u' '), QStringLiteral("Hello World"));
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
        EXPECT_TRUE(text.contains(c.replacement)) << text.toStdString();
        // The old line is gone, not drawn beside the new one.
        EXPECT_FALSE(text.contains(QStringLiteral("Hello"))) << text.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
