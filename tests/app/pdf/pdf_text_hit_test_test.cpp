/*
 * Checks which line of text a tap on a PDF page selects, and what is reported when it selects
 * none. Pages are generated with text at known positions, written to a temporary folder and
 * searched through the asynchronous lookup, whose result carries an optional hit and counts of the
 * text, images and forms on the page. Several tests first measure a line's bounds with one tap and
 * then place further taps relative to those bounds, so they do not depend on font metrics. The
 * last test reuses one PdfTextHitTest across lookups and changes the file beneath it, to show that
 * answers follow the file.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/errors.h"
#include "app/pdf/pdf_text_hit_test.h"
#include "pdf_model/document.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using markupfix::Page;
using testing::runTask;

// Takes the tester by reference so that a test can use one object for several lookups or a fresh
// one for each. Errors leave through runTask to the caller, where EXPECT_THROW sees them.
PdfTextHitLookup lookup(const PdfTextHitTest& test, const QString& path, int page, double x, double y, bool onContent) {
    auto task = test.lookup(path, page, x, y, onContent);
    return runTask(std::move(task));
}

// Each call makes its own BT ... ET block, and two calls in a row give elements 0 and 1. The text
// goes into a PDF literal string unescaped, so it must not hold a backslash or an unbalanced
// parenthesis.
std::string textAt(double x, double y, const std::string& text) {
    return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

class TextHitTest : public ::testing::Test {
protected:
    QString write(const QString& name, const std::vector<Page>& pages) {
        return markupfix::write(dir, name, markupfix::document(pages));
    }
    // The bounds of the one line of a page, found by a tap on it.
    PdfInlineTextHit boundsOf(const QString& path, double x, double y) {
        // Uses the wider on-content tolerance, so the tap only has to be near the line. The bounds
        // returned are those of the line, not of the tap.
        const PdfTextHitLookup found = lookup(PdfTextHitTest(), path, 0, x, y, true);
        EXPECT_TRUE(found.hit);
        return found.hit.value_or(PdfInlineTextHit{});
    }

    QTemporaryDir dir;
};

TEST_F(TextHitTest, ReachesTextWithinTheToleranceOfEachKindOfTap) {
    const QString path = write(QStringLiteral("line.pdf"), {markupfix::page().withContent(textAt(100, 700, "Hello"))});
    const PdfInlineTextHit line = boundsOf(path, 110, 703);
    EXPECT_EQ(line.text, QStringLiteral("Hello"));
    EXPECT_EQ(line.fontSize, 12);
    // Halfway up the line, so in the cases that use it only the horizontal distance decides.
    const double midY = (line.y0 + line.y1) / 2;
    struct Case {
        const char* what;
        double x, y;
        bool onContent;
        bool hits;
    };
    // Off content the reach is 3 points sideways and 4 up or down, each measured on its own: 3
    // left with 4 below still hits, though the corner is 5 points away, while 3.01 left alone
    // misses. On content the reach is larger, with 9 points to the left still a hit and 9.01 a
    // miss.
    const Case cases[] = {
        {"on the left edge", line.x0, midY, false, true},
        {"3 left and 4 below", line.x0 - 3, line.y0 - 4, false, true},
        {"3.01 left", line.x0 - 3.01, midY, false, false},
        {"4.01 below", line.x0, line.y0 - 4.01, false, false},
        {"8 above, on content", line.x0 + 1, line.y1 + 8, true, true},
        {"8 above, not on content", line.x0 + 1, line.y1 + 8, false, false},
        {"9 left, on content", line.x0 - 9, midY, true, true},
        {"9.01 left, on content", line.x0 - 9.01, midY, true, false},
        {"beyond the right edge", line.x1 + 3.5, midY, false, false},
    };
    const PdfTextHitTest test;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PdfTextHitLookup found = lookup(test, path, 0, c.x, c.y, c.onContent);
        EXPECT_EQ(found.hit.has_value(), c.hits);
        // The count covers the page and not the tap, so it is 1 for misses too.
        EXPECT_EQ(found.textElements, 1);
    }
}

TEST_F(TextHitTest, RightToLeftLinesAreHandedOutInReadingOrder) {
    // A page shows a Hebrew line last letter first (leftmost); the editor starts
    // from the text as it was typed. Codes A..E name final mem, vav, lamed, shin
    // and ayin.
    markupfix::Page page = markupfix::page();
    // Differences assigns the names to consecutive codes from 65, which is A, so A to E become the
    // five Hebrew letters. Other codes keep WinAnsi, which is how Hello stays Latin in the same
    // font.
    page.resources =
        "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
        "/BaseEncoding /WinAnsiEncoding /Differences [65 /uni05DD /uni05D5 /uni05DC /uni05E9 /uni05E2] >> >> >>";
    struct Case {
        std::string shown;
        QString read;
    };
    // The whole line is turned round, words included. ACBE ABCD is read from its end as D C B A, a
    // space, then E B C A. Hello must come back as it is drawn.
    const Case cases[] = {
        {"ABCD", QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD")},
        {"ACBE ABCD", QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD")},
        {"Hello", QStringLiteral("Hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The template page is copied for each case, so the content of one case does not carry
        // over to the next.
        const QString path = write(QString::fromStdString(c.shown) + QStringLiteral(".pdf"),
                                   {markupfix::Page(page).withContent(textAt(100, 700, c.shown))});
        EXPECT_EQ(boundsOf(path, 110, 703).text, c.read);
    }
}

TEST_F(TextHitTest, TheTextDrawnLastWinsOverlapsAndTies) {
    const QString single =
        write(QStringLiteral("single.pdf"), {markupfix::page().withContent(textAt(100, 700, "Lower"))});
    // Measured on a page with this line alone, so that no other line can take the tap. Its top and
    // height then place the second line and the taps below.
    const PdfInlineTextHit lower = boundsOf(single, 105, 703);
    const double height = lower.y1 - lower.y0;

    // Two lines drawn over each other: a tap inside both takes the later one.
    const QString overlap =
        write(QStringLiteral("overlap.pdf"),
              {markupfix::page().withContent(textAt(100, 700, "First") + textAt(102, 701, "Second"))});
    const PdfTextHitLookup inBoth = lookup(PdfTextHitTest(), overlap, 0, 110, 703, false);
    ASSERT_TRUE(inBoth.hit);
    EXPECT_EQ(inBoth.hit->text, QStringLiteral("Second"));
    EXPECT_EQ(inBoth.hit->elementIndex, 1);

    // Two lines 4 points apart, a tap halfway between: 2 points from each.
    const double gap = height + 4;
    // Raising the second line by height + 4 puts its bottom edge 4 points above the top of the
    // first. Both are then within the 4 points of vertical reach of an off-content tap between
    // them.
    const QString stacked =
        write(QStringLiteral("stacked.pdf"),
              {markupfix::page().withContent(textAt(100, 700, "Lower") + textAt(100, 700 + gap, "Upper"))});
    // At 2 points from both lines the distances tie, and the later one in the content wins. At 1.5
    // above the first line the second is 2.5 away, and distance decides before drawing order.
    const PdfTextHitLookup between = lookup(PdfTextHitTest(), stacked, 0, 105, lower.y1 + 2, false);
    ASSERT_TRUE(between.hit);
    EXPECT_EQ(between.hit->text, QStringLiteral("Upper"));
    // Nearer to the first one, the first one wins.
    const PdfTextHitLookup nearer = lookup(PdfTextHitTest(), stacked, 0, 105, lower.y1 + 1.5, false);
    ASSERT_TRUE(nearer.hit);
    EXPECT_EQ(nearer.hit->text, QStringLiteral("Lower"));
}

TEST_F(TextHitTest, CountsWhatThePageHoldsToExplainAMiss) {
    // The numbers 100 and 101 must match those of the objects below, which hold the image and the
    // form.
    const std::string resources =
        "/Font << /F1 " + markupfix::kHelvetica + " >> /XObject << /Im1 100 0 R /Fm1 101 0 R >>";
    const std::vector<testpdf::Object> objects = {
        {100, testpdf::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8",
                              "\x80")},
        {101, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f")},
    };
    // Draws one image XObject, one form, one inline image between BI and EI, and a stroked path.
    // The two kinds of image are counted together, which gives 2, and the path belongs to none of
    // the three counts.
    const std::string drawings =
        "q 100 0 0 100 50 50 cm /Im1 Do Q q 1 0 0 1 300 300 cm /Fm1 Do Q "
        "q 20 0 0 20 400 50 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q 10 10 m 50 50 l S\n";
    const pdf::Bytes mixed = markupfix::document(
        {markupfix::page()
             .withContent(drawings + textAt(100, 700, "Words") + textAt(100, 600, "   "))
             .withResources(resources),
         markupfix::page().withContent("q 100 0 0 100 50 50 cm /Im1 Do Q").withResources(resources)},
        objects);
    const QString path = markupfix::write(dir, QStringLiteral("mixed.pdf"), mixed);
    const PdfTextHitTest test;

    // A tap far from any text: no hit, every count complete.
    const PdfTextHitLookup page = lookup(test, path, 0, 500, 100, true);
    EXPECT_FALSE(page.hit);
    EXPECT_EQ(page.textElements, 1);  // the blank line does not count
    EXPECT_EQ(page.imageElements, 2);
    EXPECT_EQ(page.formElements, 1);
    // A blank line is never hit, even right on it.
    EXPECT_FALSE(lookup(test, path, 0, 101, 602, true).hit);

    // A page like a scan: the tap lands inside the image, which covers 50 to 150 both ways, and
    // there is no text to find. Zero text with one image is what tells this miss from a tap beside
    // some text.
    const PdfTextHitLookup scan = lookup(test, path, 1, 60, 60, true);
    EXPECT_FALSE(scan.hit);
    EXPECT_EQ(scan.textElements, 0);
    EXPECT_EQ(scan.imageElements, 1);
}

TEST_F(TextHitTest, HitsAreRelativeToTheCropBoxLikeTheTap) {
    const std::string content = textAt(100, 700, "Cropped");
    const QString path = write(
        QStringLiteral("crop.pdf"),
        {markupfix::page().withContent(content), markupfix::page().withCropBox("36 36 576 756").withContent(content)});
    const PdfTextHitTest test;
    const PdfTextHitLookup uncropped = lookup(test, path, 0, 110, 703, false);
    // The crop box starts at (36, 36), so the same spot on the line is (74, 667) when counted from
    // its corner. The hit must come back in that same system, or a frame drawn from it would be 36
    // points off.
    const PdfTextHitLookup cropped = lookup(test, path, 1, 110 - 36, 703 - 36, false);
    ASSERT_TRUE(uncropped.hit);
    ASSERT_TRUE(cropped.hit);
    EXPECT_DOUBLE_EQ(cropped.hit->x0, uncropped.hit->x0 - 36);
    EXPECT_DOUBLE_EQ(cropped.hit->y0, uncropped.hit->y0 - 36);
    EXPECT_DOUBLE_EQ(cropped.hit->x1, uncropped.hit->x1 - 36);
    EXPECT_DOUBLE_EQ(cropped.hit->y1, uncropped.hit->y1 - 36);
    EXPECT_DOUBLE_EQ(uncropped.hit->x0, 100);
}

TEST_F(TextHitTest, RefusesPagesOutsideTheDocumentAndFilesThatAreNoPdf) {
    const QString path = write(QStringLiteral("two.pdf"), {markupfix::page(), markupfix::page()});
    const PdfTextHitTest test;
    try {
        lookup(test, path, 2, 10, 10, false);
        // Reached only if no error was thrown. Without it the test would pass silently in that
        // case. Pages count from 0, so index 2 is the first one past the end of two pages.
        ADD_FAILURE() << "page 2 of 2 was searched";
    } catch (const RangeError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("pageIndex"));
    }
    EXPECT_THROW(lookup(test, path, -1, 10, 10, false), RangeError);
    EXPECT_THROW(lookup(test, dir.filePath(QStringLiteral("missing.pdf")), 0, 10, 10, false), FileSystemError);
    QFile text(dir.filePath(QStringLiteral("notes.pdf")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a pdf at all");
    // Closing writes the buffered bytes to disk, so the lookup reads the text and not an empty
    // file. The name ends in .pdf, which shows that the content decides.
    text.close();
    EXPECT_THROW(lookup(test, text.fileName(), 0, 10, 10, false), FormatError);
}

TEST_F(TextHitTest, KeepsTheParsedDraftUntilTheFileChangesAndAnswersAlike) {
    const QString path =
        write(QStringLiteral("draft.pdf"),
              {markupfix::page().withContent(textAt(100, 700, "Alpha") + textAt(100, 650, "Beta")),
               markupfix::page().withCropBox("20 30 500 700").withRotate(90).withContent(textAt(100, 500, "Gamma"))});
    struct Tap {
        int page;
        double x, y;
        bool onContent;
    };
    // The taps switch between the pages and mix hits with misses, so an answer or page kept from
    // an earlier tap would show. On the second page the crop box moves the text from (100, 500) to
    // (80, 470), and a tap at (85, 472) finds it: taps are not turned with the page's rotation.
    const Tap taps[] = {{0, 105, 703, false}, {0, 105, 652, true}, {0, 300, 300, true},
                        {1, 85, 472, false},  {0, 99, 699, false}, {1, 85, 472, true}};
    const PdfTextHitTest kept;
    // The same two pages opened straight from memory, as a reference that involves neither the
    // file nor anything kept between lookups.
    auto document = pdf::PdfDocument::open(markupfix::document(
        {markupfix::page().withContent(textAt(100, 700, "Alpha") + textAt(100, 650, "Beta")),
         markupfix::page().withCropBox("20 30 500 700").withRotate(90).withContent(textAt(100, 500, "Gamma"))}));
    // The second round repeats the taps once the kept object has already seen the file, and must
    // give the same answers.
    for (int round = 0; round < 2; ++round) {
        for (const Tap& t : taps) {
            SCOPED_TRACE(std::to_string(t.page) + " " + std::to_string(t.x) + "," + std::to_string(t.y));
            const PdfTextHitLookup fromKept = lookup(kept, path, t.page, t.x, t.y, t.onContent);
            // A fresh tester for each tap has nothing kept, so this compares reuse with a first
            // reading.
            EXPECT_EQ(fromKept, lookup(PdfTextHitTest(), path, t.page, t.x, t.y, t.onContent));
            EXPECT_EQ(fromKept, PdfTextHitTest::search(*document, t.page, t.x, t.y, t.onContent));
        }
    }
    EXPECT_EQ(lookup(kept, path, 1, 85, 472, false).hit->text, QStringLiteral("Gamma"));

    // A new draft moved into place under the same name is read again.
    const QString next = write(QStringLiteral("next.pdf"),
                               {markupfix::page().withContent(textAt(100, 700, "Changed")), markupfix::page()});
    // QFile::rename does not replace an existing file, so the old draft has to go first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(next, path));
    const PdfTextHitLookup after = lookup(kept, path, 0, 105, 703, false);
    ASSERT_TRUE(after.hit);
    EXPECT_EQ(after.hit->text, QStringLiteral("Changed"));
    // The second page of the new draft is empty. A hit here would mean that the old page with
    // Gamma was still being searched.
    EXPECT_FALSE(lookup(kept, path, 1, 85, 472, false).hit);
    // And a draft that went away is an error, not the old answer.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(lookup(kept, path, 0, 105, 703, false), FileSystemError);
}

}  // namespace
}  // namespace quorvel
