// The markup screens of a reader tab, driven offscreen over real PDFs: the
// geometry of the inline text editor and the note placement, the annotated copy's
// names, the editor's controls, and whole sessions on a library document (a line
// edited in place through a tap on the viewer, a text box added, a note placed on
// a turned page, a search match highlighted into a numbered copy, drafts saved,
// discarded and asked about on close).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/pdf/annotation_manager.h"
#include "app/pdf/annotation_writer.h"
#include <QMenu>
#include <QToolButton>
#include "../pdf/pdf_fixtures.h"
#include "../test_support.h"
#include "banner_layout.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/pdf/pdf_page_frame.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/markup/pdf_inline_image_placement.h"
#include "app/ui/markup/pdf_inline_signature_placement.h"
#include "app/ui/markup/pdf_inline_text_editor.h"
#include "app/ui/markup/signature_tools_panel.h"
#include "app/ui/reader/reader_markup.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/text_fields.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "manual_clock.h"
#include "scripted_file_dialogs.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// One page for textPdf. The coordinates in `lines` are points in the page's own, unturned space,
// measured from the lower-left corner, so `rotation` changes how the page is displayed but not
// where a line is written. When `picture` is true the page's text is dropped, even if `lines` has
// entries.
struct FixturePage {
    // Written as it stands into the page's /Rotate entry, where PDF takes multiples of 90,
    // clockwise. The tests use 0 and 90.
    int rotation = 0;
    // "x y text" lines in Helvetica 12.
    std::vector<std::tuple<int, int, std::string>> lines;
    // A scanned page: one picture and no text.
    bool picture = false;
};

// Builds a complete PDF in memory with fixed object numbers: 1 is the catalog, 2 the page tree, 3
// the font, 4 the one-sample picture. Page i takes 10 + 2i for its dictionary and the next number
// for its content. The text goes unescaped into a PDF literal string, so a line with a backslash
// or an unbalanced parenthesis would break the content stream.
pdf::Bytes textPdf(const std::vector<FixturePage>& pages) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {4, testpdf::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8",
                            "\x80")}};
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Steps of two leave room for the content stream beside each page: two pages use 10 and
        // 11, then 12 and 13, and the Kids list reads "10 0 R 12 0 R ". Starting at 10 keeps them
        // clear of the shared objects 1 to 4.
        const int page = 10 + 2 * int(i);
        kids += std::to_string(page) + " 0 R ";
        std::string content = "BT /F1 12 Tf ";
        // Tm sets the text matrix outright instead of moving on from the previous line, so each
        // entry's x and y are absolute and the entries can come in any order.
        for (const auto& [x, y, text] : pages[i].lines)
            content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text + ") Tj ";
        content += "ET";
        // Replaces the text written so far. The matrix stretches the picture to 400 x 500 points
        // with its lower-left corner at (100, 100), so it covers x 100 to 500 and y 100 to 600; a
        // tap at (300, 300) falls on it.
        if (pages[i].picture) content = "q 400 0 0 500 100 100 cm /Im1 Do Q";
        // Both resources are listed on each page whether its content uses them or not, which saves
        // a case for picture pages. The MediaBox is the unturned size: with a rotation of 90 the
        // page is displayed as 792 x 612.
        objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " +
                                     std::to_string(pages[i].rotation) +
                                     " /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> /Contents " +
                                     std::to_string(page + 1) + " 0 R >>"});
        objects.push_back({page + 1, testpdf::stream("", content)});
    }
    // Added after the loop because the Kids string is complete only then. The references go by
    // object number, so object 2 may come last in the list.
    objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>"});
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

// This QByteArray constructor copies the data, so the result stays valid after `bytes` is gone;
// callers pass temporaries.
QByteArray asBytes(const pdf::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Saves the widget for people to look at when $QUORVEL_SCREENSHOT_DIR is set.
void screenshot(QWidget& widget, const QString& name) {
    // Leaves before draining events when the variable is unset, so an ordinary run gets no extra
    // event processing from the screenshot calls spread through the tests.
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    drainEvents();
    // Grabs the whole top-level window that holds the widget, not the widget alone. A file that
    // cannot be written, for example because the folder does not exist, fails the test.
    EXPECT_TRUE(widget.window()->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// ---- pure rules ----

TEST(AnnotatedCopyName, NumbersFollowTheHighestCopyOfTheSameBase) {
    // Each case gives the document's name, the names in the library and the name the next copy
    // must get. The number is one above the highest copy of the same base, so gaps are not filled:
    // with copies 1 and 4 the next is 5, not 2.
    struct Case {
        const char* document;
        QStringList library;
        const char* expected;
    };
    // The rows also fix how names are read. Upper case counts as the same base, and "007" counts
    // as 7, giving 8 without the zeros. A document that is itself copy 2 belongs to the base
    // "informe", so it leads to 3 and not to a second suffix. A suffix without a number, or with
    // "x" for one, is not a copy's.
    const Case cases[] = {
        {"informe.pdf", {"informe.pdf"}, "informe-anotado-1.pdf"},
        {"informe.pdf", {"informe-anotado-1.pdf", "INFORME-ANOTADO-4.PDF"}, "informe-anotado-5.pdf"},
        {"informe-anotado-2.pdf", {"informe-anotado-2.pdf"}, "informe-anotado-3.pdf"},
        {"informe.pdf", {"informe-anotado-007.pdf"}, "informe-anotado-8.pdf"},
        {"informe.pdf", {"informe-anotado-1.pdf.pdf", "otro-informe-anotado-9.pdf", "informe-anotado-.pdf"},
         "informe-anotado-1.pdf"},
        // The name is matched literally, never as a pattern.
        {"a+b (1).pdf", {"a+b (1)-anotado-3.pdf", "aab (1)-anotado-9.pdf", "a+b 1-anotado-8.pdf"},
         "a+b (1)-anotado-4.pdf"},
        {"informe-anotado-x.pdf", {"informe-anotado-x-anotado-2.pdf"}, "informe-anotado-x-anotado-3.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextAnnotatedName(QString::fromUtf8(c.document), c.library), QString::fromUtf8(c.expected))
            << c.document;
}

// Rectangles are x, y, width, height in pixels from the area's top-left corner. The marker is a
// 34-pixel square centred on the point; the card starts 34 to the right of the point and 20 above
// it when it fits, and keeps 8 from the edges.
TEST(NotePlacementLayout, CardAndMarkerStayOnThePage) {
    struct Case {
        QPointF point;
        QSizeF area;
        QRectF card;
        QRectF marker;
    };
    // Third case: the width left in 110 is 110 - 16 = 94, raised to the minimum 100, and the
    // height 100 - 16 = 84 is raised to 120. The card then no longer fits, and the left and top
    // margin of 8 wins over the right and bottom ones. In the last case the top is 400 - 235 - 8 =
    // 157, and the marker stops at 300 - 34 = 266.
    const Case cases[] = {
        // Room on the right: beside the marker.
        {{100, 100}, {800, 1000}, {134, 80, 290, 235}, {83, 83, 34, 34}},
        // 200 + 284 + 42 > 300: left of the marker, clamped to 8.
        {{200, 100}, {300, 400}, {8, 80, 284, 235}, {183, 83, 34, 34}},
        // A very small area keeps the minimum card.
        {{50, 50}, {110, 100}, {8, 8, 100, 120}, {33, 33, 34, 34}},
        // A point at the corner: the marker stays inside.
        {{300, 400}, {300, 400}, {8, 157, 284, 235}, {266, 366, 34, 34}},
    };
    for (const Case& c : cases) {
        const PdfNotePlacementLayout layout = notePlacementLayout(c.point, c.area);
        EXPECT_EQ(layout.card, c.card) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(layout.marker, c.marker) << c.point.x() << "," << c.point.y();
    }
}

// A page zoomed wider or taller than the window: the card goes into the part in view,
// the marker stays at the note's point.
TEST(NotePlacementLayout, TheCardGoesIntoThePartOfThePageInView) {
    // `visible` is in the page area's coordinates, like the point, so its left and top are what
    // has been scrolled away. It may reach beyond the page, as in the last case, where the view
    // starts at -50 and is larger than the page.
    struct Case {
        const char* name;
        QPointF point;
        QRectF visible;
        QRectF card;
        QRectF marker;
    };
    // A 612 x 792 point page at two pixels per point. In the first case the card goes left of the
    // marker at 832 - 290 - 16 = 526, and its top is limited to 360 - 235 - 8 = 117. In the second
    // its left is 300 + 8 = 308, while the top 1000 - 20 = 980 is limited to 1100 - 235 - 8 = 857.
    const QSizeF page(1224, 1584);
    const Case cases[] = {
        // 832 + 290 + 42 fits the page but not the view's 1110: left of the marker, and
        // up into the view's 360.
        {"near the right of the view", {832, 300}, {0, 0, 1110, 360}, {526, 117, 290, 235}, {815, 283, 34, 34}},
        // Scrolled right and down past the point: the card's left and top are the view's.
        {"scrolled past the point", {200, 1000}, {300, 700, 800, 400}, {308, 857, 290, 235}, {183, 983, 34, 34}},
        // The whole page in view: as without a view.
        {"the whole page", {100, 100}, {-50, -50, 1400, 1700}, {134, 80, 290, 235}, {83, 83, 34, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfNotePlacementLayout layout = notePlacementLayout(c.point, page, c.visible);
        EXPECT_EQ(layout.card, c.card);
        EXPECT_EQ(layout.marker, c.marker);
    }
}

// These functions take page points from the top-left corner, with the page's width and height
// passed last. The chain under test is the one a placement goes through: a default box, fitted to
// the picture's ratio (width over height), then moved or resized within the page.
TEST(ImagePlacementGeometry, DefaultBoundsRatioAndResize) {
    using namespace PdfImagePlacementGeometry;
    // The default box is centred: (595 - 190) / 2 = 202.5 and (842 - 130) / 2 = 356. Fitting it to
    // a ratio of 2 keeps the corner and the width and sets the height to 190 / 2 = 95, so the
    // fitted box is no longer centred.
    EXPECT_EQ(defaultRect(595, 842), QRectF(202.5, 356, 190, 130));
    EXPECT_EQ(fitAspectRatio(defaultRect(595, 842), 2, 595, 842), QRectF(202.5, 356, 190, 95));
    EXPECT_EQ(defaultRect(200, 300), QRectF(58, 108, 84, 84));
    // Near the bottom a tall image gets narrower so that its height still fits.
    EXPECT_EQ(fitAspectRatio(QRectF(100, 700, 190, 130), 0.5, 595, 842), QRectF(100, 700, 71, 142));
    // Bounded onto the page, at least one point each way.
    EXPECT_EQ(bound(QRectF(-20, 830, 0, 50), 595, 842), QRectF(0, 792, 1, 50));
    // A box wider than the page is cut to the page's 595 and moved to x 0; its height and y
    // already fit and stay.
    EXPECT_EQ(bound(QRectF(500, 10, 900, 20), 595, 842), QRectF(0, 10, 595, 20));
    // A mostly vertical drag changes the width by dy times the ratio.
    EXPECT_EQ(resized(QRectF(100, 100, 100, 50), 3, 10, 2, 595, 842), QRectF(100, 100, 120, 60));
    // Here the horizontal drag is the larger: -30 against 5 x 2 = 10, so the width goes from 100
    // to 70 and the height follows at half of it.
    EXPECT_EQ(resized(QRectF(100, 100, 100, 50), -30, 5, 2, 595, 842), QRectF(100, 100, 70, 35));
    // Never below 24 points wide, nor past the room left.
    EXPECT_EQ(resized(QRectF(100, 100, 100, 50), -500, 0, 2, 595, 842), QRectF(100, 100, 24, 12));
    // From x 580 there are 595 - 580 = 15 points left, so the width stops at 15 although the drag
    // asks for 60 and the usual minimum is 24.
    EXPECT_EQ(resized(QRectF(580, 100, 10, 5), 50, 0, 2, 595, 842), QRectF(580, 100, 15, 7.5));
    // The room left wins over the minimum too: from x 585 there are 10 points, so a drag that
    // shrinks the box leaves it at 10 instead of raising it to 24 and past the page's edge.
    EXPECT_EQ(resized(QRectF(585, 100, 10, 5), -50, 0, 2, 595, 842), QRectF(585, 100, 10, 5));
}

// Covers the path of a signature: the ratio of its drawing surface, the default box on the page,
// fitting, moving and resizing, and at last the mapping of the strokes into PDF coordinates. The
// default box keeps 30 points from the side and 65 from the bottom.
TEST(SignaturePlacementGeometry, DefaultRectFitResizeAndStrokes) {
    using namespace PdfSignaturePlacementGeometry;
    SignatureDrawing signature;
    signature.canvasSize = QSizeF(440, 160);
    SignatureDrawing initials = signature;
    initials.pageWidthFraction = 0.18;
    initials.alignRight = false;
    EXPECT_DOUBLE_EQ(ratio(signature), 2.75);
    SignatureDrawing flat;
    // A surface without height would mean a division by zero; the ratio falls back to 3.
    flat.canvasSize = QSizeF(300, 0);
    EXPECT_EQ(ratio(flat), 3);
    // A signature is capped at 230 points, initials take 0.18 of the page.
    EXPECT_EQ(defaultRect(signature, 612, 792), QRectF(352, 792 - 230 / 2.75 - 65, 230, 230 / 2.75));
    // 0.18 x 612 = 110.16 points, below the cap, and with alignRight off the box starts at the
    // left margin of 30. The signature above starts at 612 - 230 - 30 = 352 instead.
    EXPECT_EQ(defaultRect(initials, 612, 792), QRectF(30, 792 - 110.16 / 2.75 - 65, 110.16, 110.16 / 2.75));
    // The corner and the width decide; the height follows the ratio.
    EXPECT_EQ(fit(QRectF(-5, 10, 100, 999), 2, 612, 792), QRectF(0, 10, 100, 50));
    // From x 600 there are 12 points left, so the width of 100 becomes 12 and the height 12 / 2 =
    // 6; the 10 that came in is ignored.
    EXPECT_EQ(fit(QRectF(600, 780, 100, 10), 2, 612, 792), QRectF(600, 780, 12, 6));
    // A move keeps the size and stops at the edges: x is limited to 612 - 50 = 562, and y, which
    // would be -200, to 0.
    EXPECT_EQ(moved(QRectF(100, 100, 50, 25), 600, -300, 612, 792), QRectF(562, 0, 50, 25));
    EXPECT_EQ(resized(QRectF(100, 100, 100, 50), 3, 10, 2, 612, 792), QRectF(100, 100, 120, 60));
    EXPECT_EQ(resized(QRectF(100, 100, 100, 50), -400, 0, 2, 612, 792), QRectF(100, 100, 24, 12));
    // The surface's corners land on the rectangle's; points beyond it on its edge.
    signature.strokes = {{QPointF(0, 0), QPointF(440, 160), QPointF(500, 80)}};
    // The four numbers are left, top, right and bottom in PDF coordinates, where y grows upwards,
    // so the top (300) is greater than the bottom (220) and the strokes are flipped. The third
    // point has x 500 on a surface 440 wide and lands on the right edge, 320; its y, half of 160,
    // lands halfway, at 260.
    const auto mapped = strokesOnPage(signature, 100, 300, 320, 220);
    ASSERT_EQ(mapped.size(), 1);
    EXPECT_EQ(mapped[0], (QList<QPointF>{QPointF(100, 300), QPointF(320, 220), QPointF(320, 260)}));
    // The typed preview uses the size the written mark gets.
    EXPECT_NEAR(typedPreviewSize(QStringLiteral("Ana Prieto"), 200, 60), 188 / 5.5, 1e-9);
    // For one letter the width would allow a far larger size, so the height of 60 decides: 38.4.
    // For "Ana Prieto" the width decides: 200 - 12 = 188, divided by 10 characters at 0.55 each.
    // Long text stops at 8 even where it no longer fits.
    EXPECT_NEAR(typedPreviewSize(QStringLiteral("A"), 200, 60), 38.4, 1e-9);
    EXPECT_EQ(typedPreviewSize(QString(200, QLatin1Char('x')), 200, 60), 8);
    EXPECT_NEAR(typedPreviewSize(QStringLiteral("Ana Prieto"), 150, 40), 138 / 5.5, 1e-9);
    EXPECT_EQ(typedPreviewSize(QString(40, QLatin1Char('x')), 150, 40), 8);
    // The dialog's surface follows the window.
    EXPECT_EQ(signatureCanvasWidth(400), 272);
    // The surface is 128 pixels narrower than the window (400 gives 272), at most 440 and at least
    // 1: a window of 100 would otherwise give a negative width.
    EXPECT_EQ(signatureCanvasWidth(2000), 440);
    EXPECT_EQ(signatureCanvasWidth(100), 1);
}

// The result is the mark's new top-left corner in PDF coordinates, y growing upwards. In the first
// case a mark of 20 x 10 centred on (300, 400) has its corner at (300 - 10, 400 + 5) = (290, 405).
TEST(MarkMoveTarget, CentredOnTheTapAndKeptOnThePage) {
    struct Case {
        PdfRect mark;
        PdfPageTap tap;
        QPointF expected;
    };
    // The corner's y may not go below the mark's height, or the bottom would leave the page: a tap
    // at y 0 gives 10. For a mark larger than the page this lower limit wins over the upper one,
    // hence 900 on a page 792 high.
    const Case cases[] = {
        {{0, 0, 20, 10}, {0, 300, 400, 612, 792, false}, {290, 405}},
        // At the very corners: fully inside.
        {{0, 0, 20, 10}, {0, 0, 0, 612, 792, false}, {0, 10}},
        {{0, 0, 20, 10}, {0, 612, 792, 612, 792, false}, {592, 792}},
        // Larger than the page: left 0, top h.
        {{0, 0, 700, 900}, {0, 300, 400, 612, 792, false}, {0, 900}},
    };
    for (const Case& c : cases) EXPECT_EQ(markMoveTarget(c.mark, c.tap), c.expected) << c.tap.x << "," << c.tap.y;
}

// The opening size is the run's own, held between 6 and 72 (4.5 gives 6, 90 gives 72), or 14 when
// the size is unknown or there is no run. hasChanges decides whether an edit is worth writing, and
// it works differently for an existing run and for a new box.
TEST(PdfInlineTextDraft, OpeningSizeAndChanges) {
    PdfInlineTextHit hit{3, QStringLiteral("Hola"), 72, 700, 110, 712, 4.5};
    EXPECT_EQ(PdfInlineTextDraft::initialSize(hit), 6);
    hit.fontSize = 90;
    EXPECT_EQ(PdfInlineTextDraft::initialSize(hit), 72);
    hit.fontSize.reset();
    EXPECT_EQ(PdfInlineTextDraft::initialSize(hit), 14);
    EXPECT_EQ(PdfInlineTextDraft::initialSize(std::nullopt), 14);

    // With a hit the draft replaces that run: its text starts as the run's and is compared with
    // it. A font or a size that was picked counts as a change by itself, with the text as it was.
    PdfInlineTextDraft replace(0, 80, 705, 612, 792, hit);
    EXPECT_EQ(replace.text, QStringLiteral("Hola"));
    EXPECT_FALSE(replace.hasChanges());
    replace.font = PdfOverlayFont::times;
    EXPECT_TRUE(replace.hasChanges());
    replace.font.reset();
    // The size counts through this flag and not by comparing values, so a size that was picked
    // counts even when it equals the one the run had.
    replace.sizeChanged = true;
    EXPECT_TRUE(replace.hasChanges());
    replace.sizeChanged = false;
    replace.text = QStringLiteral("Hola!");
    EXPECT_TRUE(replace.hasChanges());

    // Without a hit the draft adds a new box. There is no original to compare with, so it has
    // changes as soon as its text holds something other than white space.
    PdfInlineTextDraft add(0, 80, 705, 612, 792, std::nullopt);
    EXPECT_FALSE(add.hasChanges());
    add.text = QStringLiteral("  \n ");
    EXPECT_FALSE(add.hasChanges());
    add.text = QStringLiteral(" x ");
    EXPECT_TRUE(add.hasChanges());
}

TEST(PdfInlineTextLayout, FieldAndPanelAroundTheText) {
    // Wide page: the panel goes beside the field, on the right.
    PdfInlineTextLayout wide = inlineTextLayout(QRectF(100, 200, 80, 14), QSizeF(900, 1100), false, 12, 1.5);
    // The field is 12 pixels wider than the text (80 + 12 = 92) and at least 28 high, so a line of
    // 14 still gets a field that can be used.
    EXPECT_EQ(wide.field, QRectF(100, 200, 92, 28));
    EXPECT_TRUE(wide.panelBeside);
    EXPECT_EQ(wide.panel.left(), 100 + 92 + 8);
    EXPECT_EQ(wide.panel.top(), 200);
    EXPECT_EQ(wide.panel.width(), 350);
    // Narrow (300 px): above the field when it is more than 58 px down, else below.
    PdfInlineTextLayout above = inlineTextLayout(QRectF(40, 120, 100, 14), QSizeF(300, 400), false, 10, 0.5);
    EXPECT_FALSE(above.panelBeside);
    // The field is 120 down, more than the 58 the panel needs above it, so the panel's top is 120
    // - 55 = 65. Its width is what the 300-pixel area leaves between two margins of 8. In the next
    // case the field is only 30 down and the panel goes 5 pixels below it.
    EXPECT_EQ(above.panel.top(), 120 - 55);
    EXPECT_LE(above.panel.width(), 350);
    EXPECT_EQ(above.panel.left(), 8);
    EXPECT_EQ(above.panel.width(), 300 - 8 - 8);
    PdfInlineTextLayout below = inlineTextLayout(QRectF(40, 30, 100, 14), QSizeF(300, 400), false, 10, 0.5);
    EXPECT_EQ(below.panel.top(), 30 + below.field.height() + 5);
    // Add mode: the field is the box; a box at the far right moves the field in.
    PdfInlineTextLayout add = inlineTextLayout(QRectF(290, 390, 150, 60), QSizeF(300, 400), true, 14, 0.5);
    // The box asked for starts at (290, 390), almost outside the 300 x 400 area. The field is
    // moved back to x 240, and to y 372 so that its 28 pixels end at 400.
    EXPECT_EQ(add.field.left(), 240);
    EXPECT_EQ(add.field.top(), 372);
    EXPECT_EQ(add.field.height(), 28);
}

// In replace mode the editor works directly on the draft it is given: the changes made through its
// controls are read back from `edit` here. Underline and frame are switched off in this mode, with
// the reason as their tooltip.
TEST(PdfInlineTextEditor, ReplaceModeKeepsStyleLimitsAndEscapeCancels) {
    PdfInlineTextHit hit{0, QStringLiteral("Hola mundo"), 72, 700, 140, 712, 12};
    // The draft and the counter are declared before `host`, so they are destroyed after it: the
    // editor, a child of the host, refers to both. The tap's x, 140, is the right end of the run.
    PdfInlineTextDraft edit(0, 140, 705, 612, 792, hit);
    int cancelled = 0;
    QWidget host;
    host.resize(612, 792);
    auto* editor = new PdfInlineTextEditor(edit, {"B", "U", "F", "Texto", "Mantener", "Limite", "Cancelar"},
                                           [&] { ++cancelled; }, &host);
    editor->resize(612, 792);
    host.show();
    drainEvents();
    EXPECT_FALSE(editor->underlineToggle()->isEnabled());
    EXPECT_FALSE(editor->frameToggle()->isEnabled());
    EXPECT_EQ(editor->underlineToggle()->toolTip(), QStringLiteral("Limite"));
    EXPECT_EQ(editor->fontChoice()->itemText(0), QStringLiteral("Mantener"));
    // Times, then back to the keep entry: nothing changed.
    editor->fontChoice()->setCurrentIndex(2);
    // setCurrentIndex does not emit `activated`; Qt sends that signal when the user picks an
    // entry. The tests therefore emit it themselves. It also fires when the entry picked is the
    // current one, which is what makes picking the same size again noticeable.
    emit editor->fontChoice()->activated(2);
    EXPECT_EQ(edit.font, PdfOverlayFont::times);
    // Entry 0 keeps the document's own font: it empties the optional instead of storing a font, so
    // the draft is back to having no changes.
    editor->fontChoice()->setCurrentIndex(0);
    emit editor->fontChoice()->activated(0);
    EXPECT_FALSE(edit.font.has_value());
    EXPECT_FALSE(edit.hasChanges());
    // Picking the size it already had still counts.
    const int twelve = editor->sizeChoice()->findData(12.0);
    // The run is already 12 points, so no value differs after this pick; the draft learns of it
    // through `sizeChanged`.
    editor->sizeChoice()->setCurrentIndex(twelve);
    emit editor->sizeChoice()->activated(twelve);
    EXPECT_TRUE(edit.sizeChanged);
    // The caret sits where the tap was: at the end of the run.
    auto* line = qobject_cast<QLineEdit*>(editor->field());
    ASSERT_NE(line, nullptr);
    // "Hola mundo" has 10 characters and the tap was at its right edge, so the caret is after the
    // last one, not at the start and not selecting the text.
    EXPECT_EQ(line->cursorPosition(), 10);
    EXPECT_TRUE(line->hasFocus());
    QTest::keyClick(line, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
}

// A new box is edited in a QTextEdit, while an existing run gets a single-line QLineEdit. The
// field grows as lines are added, and the text reaches the draft with each change, without a
// commit.
TEST(PdfInlineTextEditor, AddModeGrowsWithItsLines) {
    PdfInlineTextDraft edit(0, 100, 600, 612, 792, std::nullopt);
    QWidget host;
    auto* editor = new PdfInlineTextEditor(edit, {"B", "U", "F", "Texto", "Mantener", "Limite", "Cancelar"}, {},
                                           &host);
    // The editor has the page's size in points, so one pixel is one point and the heights below
    // can be compared with font sizes: a second line adds 1.45 x 14 = 20.3.
    editor->resize(612, 792);
    host.resize(612, 792);
    host.show();
    drainEvents();
    EXPECT_TRUE(editor->underlineToggle()->isEnabled());
    auto* field = qobject_cast<QTextEdit*>(editor->field());
    ASSERT_NE(field, nullptr);
    field->setPlainText(QStringLiteral("uno"));
    const double one = editor->currentLayout().field.height();
    field->setPlainText(QStringLiteral("uno\ndos"));
    // One line of 14 points more, at one pixel per point.
    EXPECT_NEAR(editor->currentLayout().field.height() - one, 1.45 * 14, 0.01);
    EXPECT_EQ(edit.text, QStringLiteral("uno\ndos"));
    editor->frameToggle()->click();
    EXPECT_TRUE(edit.frame);
}

// Ctrl+V into `field` while the clipboard holds data without a single format, as X11's
// does when nobody owns it (nothing copied yet, or the copying program has exited).
void pasteNothingInto(QWidget* field) {
    // The clipboard takes ownership of the QMimeData. The object has no formats, which is not the
    // same as an empty text: a field that asks it for text has nothing to read.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    drainEvents();
}

// Reads the two kinds of multi-line field, which share no base class with toPlainText. Another
// widget gives an empty string, so a comparison with expected text fails instead of passing by
// chance.
QString textOf(QWidget* field) {
    if (auto* rich = qobject_cast<QTextEdit*>(field)) return rich->toPlainText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->toPlainText();
    return {};
}

// Every multi-line field pastes nothing from an empty clipboard and stays as it was,
// still taking typing and real pastes.
TEST(TextFieldPaste, AnEmptyClipboardPastesNothingAndTheFieldGoesOn) {
    PdfInlineTextDraft edit(0, 100, 600, 612, 792, std::nullopt);
    QWidget host;
    host.resize(612, 792);
    auto* editor = new PdfInlineTextEditor(edit, {"B", "U", "F", "Texto", "Mantener", "Limite", "Cancelar"}, {}, &host);
    editor->resize(612, 792);
    // The three fields are children of `host`, the editor's through the editor, and go with it.
    // They are made before host.show() so that they are shown along with it.
    const std::vector<std::pair<const char*, QWidget*>> fields = {
        {"the text box being added", editor->field()},
        {"a rich text field", new TextField(&host)},
        {"a plain text field", new PlainTextField(&host)},
    };
    host.show();
    drainEvents();
    for (const auto& [name, field] : fields) {
        SCOPED_TRACE(name);
        QTest::keyClicks(field, QStringLiteral("uno "));
        // The paste comes between two stretches of typing on purpose: the "dos" typed afterwards
        // must land right behind "uno ", which shows that the caret, the text and the field's
        // input survived.
        pasteNothingInto(field);
        EXPECT_EQ(textOf(field), QStringLiteral("uno "));
        QTest::keyClicks(field, QStringLiteral("dos"));
        EXPECT_EQ(textOf(field), QStringLiteral("uno dos"));
        QGuiApplication::clipboard()->setText(QStringLiteral(" tres"));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(textOf(field), QStringLiteral("uno dos tres"));
    }
    // The draft follows its own editor's field, the first of the three; the other two have no
    // draft.
    EXPECT_EQ(edit.text, QStringLiteral("uno dos tres"));
    // The clipboard belongs to the whole application, so " tres" would otherwise still be there
    // for the next test.
    QGuiApplication::clipboard()->clear();
}

// ---- sessions on a reader tab ----

class ReaderMarkupTest : public ::testing::Test {
protected:
    // The order matters: the runtime directory is redirected first, then the library is loaded,
    // the markup commands are registered and the platform services are put on the stack, all
    // before a test opens its first ReaderPage. The window is 1100 wide, enough for the signature
    // tools panel beside the page; tests of narrow layouts resize it.
    void SetUp() override {
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // Each test gets a runtime directory of its own, removed with the fixture, instead of the
        // one of the desktop session. TearDown puts the saved value back.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        repository = std::make_unique<DocumentRepository>(dir.filePath("library"),
                                                          [](QString) -> QCoro::Task<void> { co_return; });
        runTask(repository->load());
        // The commands are held by ReaderPage as a static, shared by all its instances, so they
        // are set before a page exists and reset to null in TearDown. Without addMarkupCommands
        // the object would carry none of the markup actions.
        auto commands = std::make_shared<ReaderExternalCommands>();
        addMarkupCommands(*commands);
        ReaderPage::setExternalCommands(commands);
        stack = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &clock;
        services.fileDialogs = dialogs;
        // Only the clock and the file dialogs differ from the desktop's services: tests answer
        // file dialogs through `dialogs`, and no real dialog waits for a user. The replacements
        // are made before the scope receives the services.
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        navigator->setHome(new QWidget);
        stack->resize(1100, 860);
        stack->show();
    }
    // Takes the session down from the top: first the open dialogs, then the window with its pages,
    // then the static commands and the environment. The repository is a member and is destroyed
    // later, so the pages never outlive the library they refer to.
    void TearDown() override {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* open = qobject_cast<ReaderDialog*>(widget)) open->reject();
        // Rejecting a dialog lets the coroutine that waits for it go on. It is run to its end
        // here, while the pages it works on still exist; deleting the stack first would leave it
        // resuming on destroyed widgets.
        drainEvents();
        delete stack;
        drainEvents();
        ReaderPage::setExternalCommands(nullptr);
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    // Imports the bytes under the given name, opens them in a new ReaderPage pushed onto the
    // navigator and waits until the document is loaded. `workspace` then points at this page; an
    // earlier one stays on the navigator until it is popped. Loaded does not mean that the
    // commands are ready: tests wait for controlEnabled separately.
    ReaderDocumentPage* open(const QString& name, const pdf::Bytes& bytes) {
        const LibraryDocument document =
            runTask(repository->importStream(ByteSource::bytes(asBytes(bytes)), name));
        workspace = new ReaderPage(*repository, ReaderPage::Fields{document, std::nullopt, {}, {}, std::nullopt, {}});
        navigator->push(workspace, QStringLiteral("reader"));
        EXPECT_TRUE(waitUntil([&] { return workspace->selectedPage() && workspace->selectedPage()->reader().isLoaded(); }));
        return workspace->selectedPage();
    }
    static PdfViewerWidget* viewerOf(ReaderDocumentPage* page) {
        return qobject_cast<PdfViewerWidget*>(page->viewerWidget());
    }
    // Zooms out until the first page shows whole, so that placements are in view.
    static void showWholePage(ReaderDocumentPage* page) {
        // The scale goes to the viewer's minimum around the page's centre, then the first page
        // must be drawn. An ASSERT here leaves only this helper, not the test that called it.
        // Pages are counted from 0 in layout().pageRect and from 1 in isPageDrawn, pageArea and
        // page.
        PdfViewerWidget* viewer = viewerOf(page);
        ASSERT_TRUE(waitUntil([&] { return viewer->isReady(); }));
        runTask(viewer->setZoom(viewer->layout().pageRect(0).center(), viewer->minimumScale()));
        EXPECT_TRUE(waitUntil([&] { return viewer->isPageDrawn(1); }));
    }
    // Clicks a point of the PDF page frame (points from the crop box's lower-left corner).
    static void tapAt(ReaderDocumentPage* page, int pageNumber, QPointF point) {
        PdfViewerWidget* viewer = viewerOf(page);
        ASSERT_TRUE(waitUntil([&] { return viewer->isReady(); }));
        // The page's area is in viewport pixels, so it already includes scrolling and zoom.
        // toAreaPosition turns the PDF point, measured from the lower-left corner, into a place in
        // that area.
        const QRectF area = viewer->pageArea(pageNumber);
        const QPointF at = area.topLeft() + viewer->page(pageNumber).toAreaPosition(point, area.size());
        // The click is a whole pixel, so the point the page receives may be a little off the one
        // asked for; that is why positions are compared with a tolerance. It is sent to the
        // viewport, which receives the mouse events of a scroll area.
        QTest::mouseClick(viewer->viewport(), Qt::LeftButton, {}, at.toPoint());
    }
    template <typename Widget>
    static Widget* shown(ReaderDocumentPage* page) {
        // Polls until a widget of this type is visible. A closed editor may still exist as a
        // hidden child for a while, so existence alone proves nothing. With several visible ones
        // the last wins; on a timeout the result is null, which the caller must check.
        Widget* found = nullptr;
        waitUntil([&] {
            for (Widget* widget : page->findChildren<Widget*>())
                if (widget->isVisible()) found = widget;
            return found != nullptr;
        });
        return found;
    }
    // Dialogs are top-level windows and not children of the page, so they are looked up among the
    // application's windows by object name. Waiting is needed because the coroutine that opens one
    // may first have other work to do. Returns null when the dialog does not appear in time.
    static ReaderDialog* dialogNamed(const QString& name) {
        ReaderDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<ReaderDialog*>(widget);
                    dialog && dialog->isVisible() && dialog->objectName() == name)
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // The name must match exactly, including case. The result is a copy of the entry, so it stays
    // usable when the library's list changes.
    std::optional<LibraryDocument> documentNamed(const QString& name) const {
        for (const LibraryDocument& document : repository->documents())
            if (document.name() == name) return document;
        return std::nullopt;
    }

    // Declared before the repository, and so destroyed after it: the library's folder is removed
    // only once the repository that uses it is gone.
    QTemporaryDir dir;
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    testing::ManualClock clock;
    // The answers for the file dialogs, queued by a test before the command that asks: `files` for
    // choosing a file, `saveLocations` for saving. It is shared with the platform services.
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    std::unique_ptr<DocumentRepository> repository;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    // The page opened last. The navigator's stack owns it, so this pointer is not to be deleted or
    // used after the page is popped.
    ReaderPage* workspace = nullptr;
};

// A plain Letter page. The tests tap at (100, 704), which is 4 points above the first line's
// baseline and 28 right of its start, so on "Hola mundo"; (400, 300) is empty paper.
const FixturePage kLetter{0, {{72, 700, "Hola mundo"}, {72, 650, "Segunda linea"}}};

// On a narrow window the text-mode banner's hint wraps and its buttons move under it,
// each whole and inside the banner; on a wide one they sit beside the hint.
TEST_F(ReaderMarkupTest, TheTextModeBannerKeepsItsHintAndButtonsWholeAtEveryWidth) {
    ReaderDocumentPage* page = open(QStringLiteral("Carta.pdf"), textPdf({kLetter}));
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::addStyledText); }));
    runTask(markup._addText());
    ASSERT_TRUE(page->state().textEditMode);
    QWidget* banner = page->textModeBanner();
    auto* hint = banner->findChild<QLabel*>(QStringLiteral("reader-inline-text-session-hint"));
    ASSERT_NE(hint, nullptr);
    const QStringList names = {QStringLiteral("reader-text-mode-save-as"), QStringLiteral("reader-text-mode-save"),
                               QStringLiteral("reader-text-mode-discard")};
    struct Case {
        int width;
        bool beside;
    };
    // The width goes back to 1100 at the end, to see that the buttons return beside the hint after
    // having been wrapped, and not only that a fresh wide banner is right.
    for (const Case c : {Case{1100, true}, Case{600, false}, Case{330, false}, Case{1100, true}}) {
        SCOPED_TRACE(c.width);
        stack->resize(c.width, 860);
        drainEvents();
        QList<QPushButton*> buttons;
        for (const QString& name : names) buttons << banner->findChild<QPushButton*>(name);
        ASSERT_FALSE(buttons.contains(nullptr));
        testing::expectWholeBanner(stack, banner, hint, buttons, c.beside);
        screenshot(*page, QStringLiteral("markup-text-mode-banner-%1").arg(c.width));
    }
}

TEST_F(ReaderMarkupTest, ALineEditedInPlaceAndATextBoxAreSavedAsANewDocument) {
    ReaderDocumentPage* page = open(QStringLiteral("Carta.pdf"), textPdf({kLetter}));
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::editText); }));

    // The chooser starts text mode.
    bool chosen = false;
    // The coroutine is started and not awaited: it runs until the dialog waits for an answer, and
    // the test goes on to press the buttons. What it needs is passed as parameters because they
    // are copied into the coroutine; captures would live in the lambda, a temporary that is gone
    // after this statement. The flag tells when the whole command has ended.
    [](ReaderMarkup* markup, bool* done) -> QCoro::Task<void> {
        auto choosing = markup->_chooseEditAction();
        co_await choosing;
        *done = true;
    }(&markup, &chosen);
    ReaderDialog* chooser = dialogNamed(QStringLiteral("reader-edit-chooser"));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->findChildren<QPushButton*>().size(), 8);
    screenshot(*chooser, QStringLiteral("markup-edit-chooser"));
    chooser->findChild<QPushButton*>(QStringLiteral("reader-edit-option-text"))->click();
    ASSERT_TRUE(waitUntil([&] { return chosen; }));
    EXPECT_TRUE(page->state().textEditMode);
    EXPECT_FALSE(page->state().addTextMode);
    // The banner says text mode is on and offers its three ways out; the toolbar's
    // commands wait, and look it.
    QWidget* banner = page->textModeBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    auto* hint = banner->findChild<QLabel*>(QStringLiteral("reader-inline-text-session-hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), AppStrings().t("reader.inlineTextHint"));
    const std::pair<const char*, const char*> ways[] = {{"reader-text-mode-save-as", "reader.saveAs"},
                                                        {"reader-text-mode-save", "reader.save"},
                                                        {"reader-text-mode-discard", "reader.discardChanges"}};
    for (const auto& [name, key] : ways) {
        auto* button = banner->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
        EXPECT_EQ(button->text(), AppStrings().t(key)) << name;
    }
    // Signing is one of the toolbar's commands and must be refused while text mode is on.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("reader-desktop-sign-button"))->isEnabled());
    screenshot(*page, QStringLiteral("markup-text-mode-banner"));

    // A tap on the first line opens the editor over it.
    tapAt(page, 1, QPointF(100, 704));
    // The tap is answered asynchronously, since the text under it must be found first; the draft's
    // existence marks the moment the editor is ready.
    ASSERT_TRUE(waitUntil([&] { return markup.inlineTextDraft() != nullptr; }));
    EXPECT_EQ(markup.inlineTextDraft()->text, QStringLiteral("Hola mundo"));
    auto* editor = shown<PdfInlineTextEditor>(page);
    ASSERT_NE(editor, nullptr);
    auto* line = qobject_cast<QLineEdit*>(editor->field());
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("Adios mundo"));
    EXPECT_TRUE(markup._hasUncommittedTextEdit());
    screenshot(*page, QStringLiteral("markup-inline-replace"));

    // A tap on empty paper commits the edit into a staged draft and explains the miss.
    tapAt(page, 1, QPointF(400, 300));
    // One tap does two things in turn: it commits the open line into a draft file, then looks for
    // text at the new place. Waiting for `startingTextEdit` to clear as well makes sure that the
    // second part has ended before the state is checked.
    ASSERT_TRUE(waitUntil([&] { return page->state().pendingDraft.has_value() && !page->state().startingTextEdit; }));
    EXPECT_EQ(markup.inlineTextDraft(), nullptr);
    EXPECT_TRUE(page->state().textEditMode) << "text mode stays on after a tap elsewhere";
    // Copied now because the box added later leads to a new draft, and the state then no longer
    // names this file. The last check needs the path to see that the file was deleted.
    const QString firstDraft = *page->state().pendingDraft;
    EXPECT_TRUE(firstDraft.startsWith(getAppTemporaryDirectory()));
    EXPECT_TRUE(testing::pageTexts(firstDraft).join(' ').contains(QStringLiteral("Adios mundo")));

    // Add mode: a text box at a tap, written on saving.
    runTask(markup._finishInlineTextEditing());
    EXPECT_FALSE(page->state().textEditMode);
    EXPECT_FALSE(page->textModeBanner()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::addStyledText); }))
        << "the tab shows its draft";
    // Starts from the tab's draft, not from the library's file, so the box is added to a page that
    // already says "Adios mundo".
    runTask(markup._addText());
    ASSERT_TRUE(page->state().addTextMode);
    EXPECT_TRUE(page->textModeBanner()->isVisible());
    EXPECT_EQ(page->textModeBanner()->findChild<QLabel*>(QStringLiteral("reader-inline-text-session-hint"))->text(),
              AppStrings().t("reader.inlineAddTextHint"));
    tapAt(page, 1, QPointF(200, 600));
    ASSERT_TRUE(waitUntil([&] { return markup.inlineTextDraft() != nullptr; }));
    EXPECT_TRUE(markup.inlineTextDraft()->addMode());
    editor = shown<PdfInlineTextEditor>(page);
    ASSERT_NE(editor, nullptr);
    auto* box = qobject_cast<QTextEdit*>(editor->field());
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, QStringLiteral("Caja nueva"));
    screenshot(*page, QStringLiteral("markup-inline-add"));

    // The box is still open in its editor: saving commits it first and then writes the document,
    // so no step of its own is needed between typing and saving.
    runTask(page->_saveCurrentPdf());
    EXPECT_FALSE(page->state().pendingDraft);
    EXPECT_FALSE(page->state().textEditMode);
    const std::optional<LibraryDocument> saved = documentNamed(QStringLiteral("Carta-editado.pdf"));
    ASSERT_TRUE(saved);
    const QString savedPath = repository->documentPath(*saved);
    const QString text = testing::pageTexts(savedPath).join(' ');
    EXPECT_TRUE(text.contains(QStringLiteral("Adios mundo"))) << text.toStdString();
    // The old words must be gone from the page's text, not merely hidden under the new ones.
    EXPECT_FALSE(text.contains(QStringLiteral("Hola"))) << text.toStdString();
    const QList<PdfAnnotationInfo> marks = runTask(PdfAnnotationManager().list(savedPath));
    // One mark, the added box. The replaced line changed the page's content and leaves no
    // annotation.
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].subtype, QStringLiteral("FreeText"));
    // The box's top-left corner is where the tap was.
    EXPECT_NEAR(marks[0].rect.left, 200, 0.5);
    EXPECT_NEAR(marks[0].rect.top, 600, 0.5);
    // Its ink shows inside the box on the render.
    const QImage render = testing::renderPage(savedPath, 1, 72);
    // At 72 dpi one pixel is one point, but images count y from the top: the box's top at 600 is
    // row 792 - 600 = 192.
    const QRect ink = testing::darkBounds(render, QRect(200, 792 - 600, 200, 40));
    EXPECT_FALSE(ink.isEmpty());
    // The library copy itself is untouched; the drafts are gone.
    EXPECT_TRUE(testing::pageTexts(repository->documentPath(page->tab().document)).join(' ').contains("Hola mundo"));
    // The file goes some time after the save has reported its end, so its removal is waited for.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(firstDraft); }));
}

TEST_F(ReaderMarkupTest, SaveAsWritesTheLineStillBeingEdited) {
    ReaderDocumentPage* page = open(QStringLiteral("Carta.pdf"), textPdf({kLetter}));
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    runTask(markup._editText());
    ASSERT_TRUE(page->state().textEditMode);
    // Opens the editor through a real click on the viewer, so this test also covers the way from
    // the tap to the field.
    tapAt(page, 1, QPointF(100, 704));
    ASSERT_TRUE(waitUntil([&] { return markup.inlineTextDraft() != nullptr; }));
    auto* editor = shown<PdfInlineTextEditor>(page);
    ASSERT_NE(editor, nullptr);
    auto* line = qobject_cast<QLineEdit*>(editor->field());
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("Adios mundo"));
    ASSERT_TRUE(markup._hasUncommittedTextEdit());

    // Save as while the line is still open in its editor: the copy holds what is shown.
    const QString copy = dir.filePath(QStringLiteral("copia.pdf"));
    // Queued before the export starts, because the command asks for the location while it runs.
    dialogs->saveLocations.push_back(copy);
    runTask(page->_exportPdf());
    ASSERT_TRUE(QFileInfo::exists(copy));
    const QString text = testing::pageTexts(copy).join(' ');
    EXPECT_TRUE(text.contains(QStringLiteral("Adios mundo"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hola"))) << text.toStdString();
    EXPECT_FALSE(page->state().textEditMode);
    // Both flags must be clear at the end: the export commits the line, leaves text mode and
    // releases the page for other commands.
    EXPECT_FALSE(page->state().exporting);
}

TEST_F(ReaderMarkupTest, TapsThatMissTextExplainWhy) {
    // Three pages for three reasons: one with text, where the tap can miss it, one without
    // content, and one that holds just a picture. The taps below count pages from 0.
    ReaderDocumentPage* page =
        open(QStringLiteral("Hojas.pdf"), textPdf({kLetter, FixturePage{0, {}}, FixturePage{0, {}, true}}));
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    runTask(markup._editText());
    ASSERT_TRUE(page->state().textEditMode);
    struct Miss {
        PdfPageTap tap;
        const char* key;
    };
    const Miss misses[] = {
        {{0, 400, 300, 612, 792, false}, "reader.tapOriginalText"},
        {{1, 100, 700, 612, 792, false}, "reader.noOriginalText"},
        {{2, 300, 300, 612, 792, false}, "reader.textIsFlattened"},
    };
    for (const Miss& miss : misses) {
        // Calls the handler directly with a point in page coordinates, so the viewer need not show
        // the second or third page. Text mode stays on from one miss to the next, which is why it
        // is entered once before the loop.
        runTask(markup._beginInlineTextAt(miss.tap));
        EXPECT_EQ(markup.inlineTextDraft(), nullptr) << miss.key;
        EXPECT_EQ(SnackBarHost::of(workspace).currentText(), AppStrings().t(QString::fromLatin1(miss.key)));
    }
    // An unchanged edit commits without writing.
    runTask(markup._beginInlineTextAt(PdfPageTap{0, 100, 704, 612, 792, true}));
    ASSERT_NE(markup.inlineTextDraft(), nullptr);
    // Finishing answers true, meaning that the caller may go on, although nothing was written: an
    // edit equal to the original makes no draft file, so the tab has nothing to save.
    EXPECT_TRUE(runTask(markup._finishInlineTextEditing()));
    EXPECT_FALSE(page->state().pendingDraft);
    EXPECT_FALSE(page->state().textEditMode);
}

TEST_F(ReaderMarkupTest, ANoteOnATurnedPageIsPlacedWhereItShows) {
    ReaderDocumentPage* page = open(QStringLiteral("Girada.pdf"), textPdf({FixturePage{90, {{72, 700, "Texto"}}}}));
    // The note's default place lies in the upper right of the page, so the page must show whole
    // for the placement to be in view and clickable.
    showWholePage(page);
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::note); }));
    runTask(markup._addNote());
    ASSERT_NE(markup.noteDraft(), nullptr);
    EXPECT_TRUE(page->state().placementOpen);
    EXPECT_FALSE(page->controlEnabled(ReaderControl::insertImage)) << "an open placement makes the page busy";
    // The default point, three quarters up and right of the centre as displayed (792 x 612).
    const PdfPageFrame frame(612, 792, 90);
    // The draft's point is in the page's unturned coordinates, as it will be written. The frame,
    // built from the unturned size and the rotation, turns it into what the user sees: (0.68 x
    // 792, 0.75 x 612) = (538.56, 459).
    const PdfPoint shownAt = frame.toDisplayed(PdfPoint{markup.noteDraft()->x, markup.noteDraft()->y});
    EXPECT_NEAR(shownAt.x, 0.68 * 792, 1e-6);
    EXPECT_NEAR(shownAt.y, 0.75 * 612, 1e-6);

    QWidget* placement = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        placement = page->findChild<QWidget*>(QStringLiteral("pdf-inline-note-placement"));
        return placement && placement->isVisible();
    }));
    // The box is named for assistive technology and takes the keys typed for the note,
    // also after a click on its card outside the field.
    auto* field = placement->findChild<QPlainTextEdit*>(QStringLiteral("pdf-inline-note-field"));
    // A plain text field has no text of its own to name it, so a screen reader would announce a
    // bare box.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), quorvel::tr(page, "reader.addNote"));
    // A widget has the keyboard's focus only in an active window, and an offscreen window need not
    // be active by itself.
    page->window()->activateWindow();
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); })) << "the box opened with the keyboard's focus";
    // Takes the focus away first, or the check after the click would pass even if the click did
    // nothing.
    page->setFocus();
    ASSERT_FALSE(field->hasFocus());
    QWidget* card = placement->findChild<QWidget*>(QStringLiteral("pdf-inline-note-card"));
    // Eight pixels inside the card's corner: on the card, but in its margin and not on the field.
    QTest::mouseClick(placement, Qt::LeftButton, {}, card->geometry().topLeft() + QPoint(8, 8));
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); })) << "a click on the card gives the keys to the box";
    // Taps on pages are swallowed while it is open.
    EXPECT_TRUE(markup._handlePageTap(PdfPageTap{0, 10, 10, 612, 792, false}));
    // Apply without a comment: refused under the field.
    placement->findChild<QPushButton*>(QStringLiteral("pdf-inline-note-apply"))->click();
    drainEvents();
    EXPECT_FALSE(page->state().pendingDraft);
    EXPECT_TRUE(placement->findChild<QWidget*>(QStringLiteral("pdf-inline-note-error"))->isVisible());
    // After the refused apply, pasting from an empty clipboard must leave the field empty too; the
    // text typed next then stands alone in the saved note.
    pasteNothingInto(field);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    QTest::keyClicks(placement->findChild<QPlainTextEdit*>(QStringLiteral("pdf-inline-note-field")),
                     QStringLiteral("Revisar esta cifra"));
    screenshot(*page, QStringLiteral("markup-note-turned-page"));
    placement->findChild<QPushButton*>(QStringLiteral("pdf-inline-note-apply"))->click();
    // Both conditions are needed: the draft holds the written note, and the closed placement frees
    // the page for the next command.
    ASSERT_TRUE(waitUntil([&] { return page->state().pendingDraft && !page->state().placementOpen; }));
    EXPECT_EQ(page->state().pendingName, QStringLiteral("Girada-editado.pdf"));

    const QList<PdfAnnotationInfo> marks = runTask(PdfAnnotationManager().list(*page->state().pendingDraft));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].subtype, QStringLiteral("Text"));
    EXPECT_EQ(marks[0].contents, QStringLiteral("Revisar esta cifra"));
    // The icon hangs from the point as displayed: its displayed top-left corner is the point.
    const PdfRect shownRect = frame.toDisplayed(marks[0].rect);
    // The mark's rectangle is stored unturned, so it is turned back with the same frame before
    // comparing. Checking the stored numbers directly would not show that the icon hangs upright
    // from the chosen point.
    EXPECT_NEAR(shownRect.left, 0.68 * 792, 0.5);
    EXPECT_NEAR(shownRect.top, 0.75 * 612, 0.5);

    // Discarding drops the draft file.
    const QString draft = *page->state().pendingDraft;
    // The path was copied first because discarding clears it from the state. The file itself must
    // go too, not just the reference to it.
    runTask(page->_discardPendingEdits());
    EXPECT_FALSE(page->state().pendingDraft);
    EXPECT_FALSE(QFileInfo::exists(draft));
}

// At the window's default size a page at 200 % is wider than the view: the note's box
// opens inside the view, and stays there while the page scrolls under it, so the text
// typed into it is seen.
TEST_F(ReaderMarkupTest, ANotesBoxOpensInsideTheViewOfAPageWiderThanTheWindow) {
    stack->resize(1280, 720);
    ReaderDocumentPage* page = open(QStringLiteral("Carta.pdf"), textPdf({kLetter}));
    PdfViewerWidget* viewer = viewerOf(page);
    ASSERT_TRUE(waitUntil([&] { return viewer->isReady(); }));
    // Two pixels per point makes the page 1224 wide, more than the viewport has in a window of
    // 1280. The assertion below guards this premise: if the page fitted, the test would prove
    // nothing.
    runTask(viewer->setZoom(viewer->layout().pageRect(0).topLeft(), 2.0));
    ASSERT_GT(viewer->pageArea(1).width(), viewer->viewport()->width()) << "the page is wider than the view";
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::note); }));
    runTask(markup._addNote());
    QWidget* placement = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        placement = page->findChild<QWidget*>(QStringLiteral("pdf-inline-note-placement"));
        return placement && placement->isVisible();
    }));
    QWidget* card = placement->findChild<QWidget*>(QStringLiteral("pdf-inline-note-card"));
    QWidget* view = viewer->viewport();
    // The card is mapped into the viewport's coordinates, and its whole rectangle must lie within
    // the viewport; a card that is partly cut off fails.
    const auto cardInView = [&] {
        return view->rect().contains(QRect(card->mapTo(view, QPoint(0, 0)), card->size()));
    };
    QScrollBar* across = viewer->horizontalScrollBar();
    QScrollBar* down = viewer->verticalScrollBar();
    // A value of -1 leaves that scroll bar where it is, so the first case checks the box just as
    // it opened.
    struct Scroll {
        const char* name;
        int across;
        int down;
    };
    // The list is built before the loop scrolls, so `down->value() + 300` counts from where the
    // view stood when the box opened.
    for (const Scroll scroll : {Scroll{"as it opened", -1, -1}, Scroll{"scrolled to the left", 0, -1},
                                Scroll{"scrolled to the right", across->maximum(), -1},
                                Scroll{"scrolled down", 0, down->value() + 300}}) {
        SCOPED_TRACE(scroll.name);
        if (scroll.across >= 0) across->setValue(scroll.across);
        if (scroll.down >= 0) down->setValue(scroll.down);
        drainEvents();
        EXPECT_TRUE(waitUntil(cardInView)) << "the card at " << card->mapTo(view, QPoint(0, 0)).x() << ","
                                           << card->mapTo(view, QPoint(0, 0)).y() << " out of a view of "
                                           << view->width() << " x " << view->height();
    }
    QTest::keyClicks(placement->findChild<QPlainTextEdit*>(QStringLiteral("pdf-inline-note-field")),
                     QStringLiteral("Revisar esta cifra"));
    screenshot(*page, QStringLiteral("markup-note-wide-page"));
    // Closes the box without applying it, so the test ends with no change staged.
    markup._cancelInlineNote();
}

TEST_F(ReaderMarkupTest, ASearchMatchIsHighlightedIntoANumberedCopy) {
    ReaderDocumentPage* page = open(QStringLiteral("Informe.pdf"), textPdf({kLetter}));
    // The name matches the document's base in another case, and its number 4 makes the next copy
    // 5. Its text differs from the first document's because the library keeps one document per
    // content.
    runTask(repository->importStream(ByteSource::bytes(asBytes(textPdf({FixturePage{0, {{72, 700, "x"}}}}))),
                                     QStringLiteral("INFORME-ANOTADO-4.PDF")));
    page->reader().search(QStringLiteral("mundo"));
    ASSERT_TRUE(waitUntil([&] { return page->reader().currentHighlightTarget().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::highlightMatch); }));
    // Taken before the command so that the copy's own tab can be recognised as one more.
    const auto tabs = workspace->tabIds().size();
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    runTask(markup._highlightCurrentMatch());
    const std::optional<LibraryDocument> copy = documentNamed(QStringLiteral("Informe-anotado-5.pdf"));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(waitUntil([&] { return workspace->tabIds().size() == tabs + 1; }));
    EXPECT_FALSE(page->state().pendingDraft) << "the tab's own file is unchanged";
    const QList<PdfAnnotationInfo> marks = runTask(PdfAnnotationManager().list(repository->documentPath(*copy)));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].subtype, QStringLiteral("Highlight"));
    EXPECT_EQ(marks[0].contents, QStringLiteral("mundo"));
    // Over the word: "Hola " is about 30 points of Helvetica 12 from x 72.
    EXPECT_GT(marks[0].rect.left, 95);
    // The width of "Hola " in Helvetica 12 is 2.334 x 12, about 28 points, so "mundo" starts near
    // x 100. The band from 95 to 110 rejects a highlight over the whole line, which would start at
    // 72.
    EXPECT_LT(marks[0].rect.left, 110);
    EXPECT_LT(marks[0].rect.bottom, 703);
    EXPECT_GT(marks[0].rect.top, 706);
    // The copy is made in a temporary file and then imported; the working file must be gone once
    // the import is done.
    EXPECT_TRUE(QDir(getAppTemporaryDirectory()).entryList({QStringLiteral("calvenore-anotado-*")}).isEmpty());
}

TEST_F(ReaderMarkupTest, AnAnnotatedCopyIsNotImportedAfterAnAccessChange) {
    repository->configureAccountAccess(false, std::nullopt, false);
    ReaderDocumentPage* page = open(QStringLiteral("Informe.pdf"), textPdf({kLetter}));
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    QString written;
    bool changed = false;
    // The maker is given the source and the path to write to. It runs in the middle of the
    // command, after the command has begun for one account and before the import, which makes it
    // the place to change the account.
    auto copying = markup._createAnnotatedCopy([&](QString source, QString output) -> QCoro::Task<void> {
        // A plain copy is enough: the test is about what happens to the finished file, not about
        // its content.
        QFile::copy(source, output);
        written = output;
        // Another account signs in while the copy is made.
        auto switching = repository->setActiveAccountId(QStringLiteral("b"));
        co_await switching;
        changed = true;
    });
    // The command answers false instead of importing into the other account's library. The task is
    // moved because a QCoro task cannot be copied.
    EXPECT_FALSE(runTask(std::move(copying)));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(written.isEmpty());
    // The finished file holds the first account's document, so it must be deleted as well, not
    // just left out of the import.
    EXPECT_FALSE(QFileInfo::exists(written));
    // Nothing named after the copy reached any library.
    runTask(repository->setActiveAccountId(std::nullopt));
    // The switch back shows the library the copy was started from; the copy must not have arrived
    // there late either.
    for (const LibraryDocument& document : repository->documents())
        EXPECT_FALSE(document.name().contains(QStringLiteral("anotado"))) << document.name().toStdString();
}

TEST_F(ReaderMarkupTest, ClosingATabWithAChangedTextEditAsks) {
    ReaderDocumentPage* page = open(QStringLiteral("Cierre.pdf"), textPdf({kLetter}));
    const QString id = page->tab().document.id();
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    runTask(markup._editText());
    runTask(markup._beginInlineTextAt(PdfPageTap{0, 100, 704, 612, 792, true}));
    ASSERT_NE(markup.inlineTextDraft(), nullptr);
    // Changes the draft directly instead of typing; the draft's text is what the close compares,
    // so this is enough to make it ask.
    markup.inlineTextDraft()->text = QStringLiteral("Hola mundo!");

    // Cancel keeps everything.
    bool closed = false;
    // Starts the close without awaiting it, as it stops at the question. The flag is cleared on
    // each call because the test closes twice: first to cancel, then to save.
    auto close = [&] {
        closed = false;
        [](ReaderPage* workspace, QString id, bool* done) -> QCoro::Task<void> {
            auto closing = workspace->_closeTab(id);
            co_await closing;
            *done = true;
        }(workspace, id, &closed);
    };
    close();
    ReaderDialog* question = dialogNamed(QStringLiteral("reader-pending-decision"));
    ASSERT_NE(question, nullptr);
    screenshot(*question, QStringLiteral("markup-close-asks"));
    question->findChild<QPushButton*>(QStringLiteral("reader.cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The cancelled close still ends, so `closed` is true, but the tab must be there. The flag
    // says that the command is over, not that the tab is gone.
    EXPECT_EQ(workspace->tabIds(), QStringList{id});
    ASSERT_NE(markup.inlineTextDraft(), nullptr);

    // Save commits the text and saves it as a new document.
    close();
    question = dialogNamed(QStringLiteral("reader-pending-decision"));
    ASSERT_NE(question, nullptr);
    // Here three steps hang on one answer: the open line is committed, the result is stored as a
    // new document, and only then does the tab close.
    question->findChild<QPushButton*>(QStringLiteral("reader.save"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    const std::optional<LibraryDocument> saved = documentNamed(QStringLiteral("Cierre-editado.pdf"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(testing::pageTexts(repository->documentPath(*saved)).join(' ').contains("Hola mundo!"));
    EXPECT_FALSE(workspace->tabIds().contains(id));
}

// The program's close asks about a staged change also while a note is being placed or
// a mark move is armed: refused without a word, the window stayed and the program never
// ended. The unapplied placement closes as it does when nothing was staged.
TEST_F(ReaderMarkupTest, ClosingTheProgramWithAPlacementOpenStillAsksAboutTheChange) {
    enum class Open { note, markMove };
    // Both rounds share one window, and the first round's page stays on the navigator. Its change
    // was saved by then, so the question of the second round is about the second document.
    for (const Open opened : {Open::note, Open::markMove}) {
        const QString name = opened == Open::note ? QStringLiteral("Nota.pdf") : QStringLiteral("Marca.pdf");
        // Contents of their own: the library keeps one document per content.
        ReaderDocumentPage* page = open(name, textPdf({FixturePage{0, {{72, 700, name.toStdString()}}}}));
        showWholePage(page);
        ReaderMarkup& markup = ReaderMarkup::of(*page);
        ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::note); }));
        // A note applied: a change staged and not saved.
        runTask(markup._addNote());
        QWidget* placement = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            placement = page->findChild<QWidget*>(QStringLiteral("pdf-inline-note-placement"));
            return placement && placement->isVisible();
        }));
        QTest::keyClicks(placement->findChild<QPlainTextEdit*>(QStringLiteral("pdf-inline-note-field")),
                         QStringLiteral("Primera nota"));
        placement->findChild<QPushButton*>(QStringLiteral("pdf-inline-note-apply"))->click();
        // The note is now in a draft file and the placement is closed: a change is staged with
        // nothing open. The tab then loads that file, which is why the command is waited for again
        // before a second placement.
        ASSERT_TRUE(waitUntil([&] { return page->state().pendingDraft && !page->state().placementOpen; }));
        // The staged copy shows first.
        ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::note); }));
        if (opened == Open::note) {
            // A second note, left unapplied. It must neither block the question nor end up in the
            // saved document.
            runTask(markup._addNote());
            ASSERT_TRUE(page->state().placementOpen);
        } else {
            // The marks dialog arms a move of the staged note.
            [](ReaderMarkup* markup) -> QCoro::Task<void> {
                auto managing = markup->_manageAnnotations();
                co_await managing;
            }(&markup);
            ReaderDialog* marks = dialogNamed(QStringLiteral("reader-marks-dialog"));
            ASSERT_NE(marks, nullptr);
            QAction* move = marks->findChild<QAction*>(QStringLiteral("reader.move"));
            ASSERT_NE(move, nullptr);
            move->trigger();
            ASSERT_TRUE(waitUntil([&] { return page->state().movingMark; }));
        }
        // Asks across all open pages, as the program's close does, not just the current one.
        ASSERT_TRUE(ReaderPage::anyPendingEdits());

        bool done = false;
        bool left = false;
        // Started without awaiting because it stops at the question. `left` receives whether the
        // program may end, and `done` is set after it, so the answer is complete once `done` is
        // seen.
        [](bool* done, bool* left) -> QCoro::Task<void> {
            auto resolving = ReaderPage::resolveExitOfAllWorkspaces();
            *left = co_await resolving;
            *done = true;
        }(&done, &left);
        ReaderDialog* question = dialogNamed(QStringLiteral("reader-pending-decision"));
        ASSERT_NE(question, nullptr) << "the close was refused without a word";
        // The placement or the armed move is already closed when the question appears, before it
        // is answered.
        EXPECT_FALSE(page->state().placementOpen);
        EXPECT_FALSE(page->state().movingMark);
        question->findChild<QPushButton*>(QStringLiteral("reader.save"))->click();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_TRUE(left);
        const std::optional<LibraryDocument> saved =
            documentNamed(QFileInfo(name).completeBaseName() + QStringLiteral("-editado.pdf"));
        ASSERT_TRUE(saved) << "the staged change was kept";
        const QList<PdfAnnotationInfo> notes = runTask(PdfAnnotationManager().list(repository->documentPath(*saved)));
        // Exactly one note: the applied one. In the first round the box opened afterwards leaves
        // no trace.
        ASSERT_EQ(notes.size(), 1);
        EXPECT_EQ(notes[0].contents, QStringLiteral("Primera nota"));
    }
}

// Pixels that are clearly red.
QRect redBounds(const QImage& image) {
    // Starts as a null rectangle, which uniting ignores, so the result is the smallest box around
    // the red pixels, or a null one when there are none. The loose limits let softened edges count
    // as red.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

TEST_F(ReaderMarkupTest, APhonePhotoIsPreviewedUprightAsItsOrientationSays) {
    // Stored 200 x 100 with the camera's "turn 90 degrees clockwise": shown 100 x 200.
    QImage stored(200, 100, QImage::Format_RGB32);
    stored.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(stored.save(&buffer, "JPEG", 90));
    // The length is given because the bytes contain zeros: without it the string would end at the
    // first one.
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00", 22);
    tiff += QByteArray(4, 0);
    const QByteArray segment = QByteArray("Exif\x00\x00", 6) + tiff;
    // A JPEG segment's length counts its own two bytes, hence the + 2: 6 bytes of header and 22 +
    // 4 of data make 32, and the field says 34. The high byte is written first.
    const int length = int(segment.size()) + 2;
    QFile photo(dir.filePath("foto.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    // The segment goes in right after the first two bytes, the marker that starts each JPEG; the
    // rest of the picture follows unchanged. The encoder wrote no orientation, so this segment is
    // what tells the viewer to turn it.
    photo.write(jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + segment +
                jpeg.mid(2));
    photo.close();

    ReaderDocumentPage* page = open(QStringLiteral("Foto.pdf"), textPdf({FixturePage{0, {{72, 700, "Pie de foto"}}}}));
    showWholePage(page);
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::insertImage); }));
    // One queued answer with one chosen file. It must be there before _insertImage runs, because
    // that command opens the dialog.
    dialogs->files.push_back({photo.fileName()});
    runTask(markup._insertImage());
    PdfInlineImagePlacement* overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        overlay = page->findChild<PdfInlineImagePlacement*>();
        return overlay && overlay->isVisible() && !overlay->loading();
    }));
    EXPECT_FALSE(overlay->loadFailed());
    // 100 / 200 = 0.5, the ratio after turning. Read as stored it would be 2, and the box would be
    // wide instead of tall.
    EXPECT_DOUBLE_EQ(overlay->aspectRatio().value_or(0), 0.5);
    EXPECT_EQ(overlay->rect(), PdfImagePlacementGeometry::fitAspectRatio(PdfImagePlacementGeometry::defaultRect(612, 792),
                                                                       0.5, 612, 792));
}

// A FIFO chosen as the image (or anything but a regular file) is said to be no image at
// once: the page never waits for a writer that will not come.
TEST_F(ReaderMarkupTest, AFifoChosenAsTheImageFailsItsPreviewWithoutWaiting) {
    const QString fifoPath = dir.filePath("cola.png");
    // Opening a FIFO for reading normally blocks until a writer opens it, so one without a writer
    // is the worst case for a preview that simply opens what it is given.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
    // Should the page wait on the FIFO anyway, a writer comes after a while and ends it:
    // the test then fails instead of hanging.
    std::atomic<bool> rescued{false};
    // Shared between the test and the rescuer thread, hence atomic. It is set as soon as the wait
    // is over, so that the thread stops early.
    std::atomic<bool> done{false};
    std::thread rescuer([&] {
        // Up to 150 waits of 100 ms, about 15 seconds, looking at `done` each time. A page that
        // behaves costs at most one more step of 100 ms.
        for (int i = 0; i < 150 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        rescued = true;
        // With O_NONBLOCK, opening for writing fails when nobody reads, so the rescuer cannot get
        // stuck itself. If the page is waiting, this open releases it, and the close right after
        // gives it the end of the file.
        const int fd = ::open(QFile::encodeName(fifoPath).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    ReaderDocumentPage* page = open(QStringLiteral("Cola.pdf"), textPdf({FixturePage{0, {{72, 700, "Pie de foto"}}}}));
    showWholePage(page);
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::insertImage); }));
    dialogs->files.push_back({fifoPath});
    runTask(markup._insertImage());
    PdfInlineImagePlacement* overlay = nullptr;
    // The result is kept and asserted after the join. Leaving the test here with the thread still
    // joinable would end the whole program instead of failing one test.
    const bool loaded = waitUntil([&] {
        overlay = page->findChild<PdfInlineImagePlacement*>();
        return overlay && overlay->isVisible() && !overlay->loading();
    });
    done = true;
    rescuer.join();
    ASSERT_TRUE(loaded);
    // Tells a quick failure from a late one: a page that waited until the rescuer came would also
    // report a failed load in the end.
    EXPECT_FALSE(rescued) << "the preview waited on the FIFO until a writer came";
    EXPECT_TRUE(overlay->loadFailed());
}

// The preview's own messages (an image that cannot be opened, a placement that could
// not be applied) are in the screen's language.
TEST_F(ReaderMarkupTest, TheImagePreviewSpeaksTheScreensLanguage) {
    QFile notAnImage(dir.filePath("nota.png"));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not an image at all");
    notAnImage.close();
    QTemporaryDir languageRoot;
    LanguageController languages(languageRoot.path(), QLocale(QLocale::English));
    // Put on the stack before the page is opened, so that the page and its preview find this
    // language above them.
    auto* scope = new LanguageScope(languages, *stack);
    ReaderDocumentPage* page = open(QStringLiteral("Nota.pdf"), textPdf({FixturePage{0, {{72, 700, "Pie de foto"}}}}));
    showWholePage(page);
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::insertImage); }));
    dialogs->files.push_back({notAnImage.fileName()});
    runTask(markup._insertImage());
    PdfInlineImagePlacement* overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        overlay = page->findChild<PdfInlineImagePlacement*>();
        return overlay && overlay->isVisible() && !overlay->loading();
    }));
    // The file is called .png but holds plain text, so it is the decoding that fails and not the
    // choice of the file.
    EXPECT_TRUE(overlay->loadFailed());
    EXPECT_EQ(overlay->texts().loadError, QStringLiteral("The image could not be opened."));
    EXPECT_EQ(overlay->texts().error, QStringLiteral("The image could not be applied. Try again."));
    // `languages` is a local and is destroyed when the test returns, while the stack lives until
    // TearDown. The scope that refers to it must therefore go first.
    delete scope;
}

TEST_F(ReaderMarkupTest, AnImageIsPlacedWhereItShowsOnUprightAndTurnedPages) {
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString picturePath = dir.filePath("sello.png");
    ASSERT_TRUE(picture.save(picturePath));
    // The width and height are those of the page as displayed, so they are swapped for the
    // rotation of 90. Placement works in that space; turning the result into the page's own space
    // is left to the writing.
    struct Case {
        int rotation;
        const char* shot;
        // Displayed page size.
        double width, height;
    };
    const Case cases[] = {{0, "markup-image-upright-page", 612, 792}, {90, "markup-image-turned-page", 792, 612}};
    for (const Case& c : cases) {
        ReaderDocumentPage* page = open(QStringLiteral("Foto%1.pdf").arg(c.rotation),
                                        textPdf({FixturePage{c.rotation, {{72, 700, "Pie de foto"}}}}));
        showWholePage(page);
        ReaderMarkup& markup = ReaderMarkup::of(*page);
        ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::insertImage); }));
        dialogs->files.push_back({picturePath});
        runTask(markup._insertImage());
        ASSERT_TRUE(markup.imagePlacement());
        // The placement must report the displayed size: 792 wide for the turned page, although its
        // MediaBox is 612 wide.
        EXPECT_EQ(markup.imagePlacement()->width, c.width);
        EXPECT_EQ(markup.imagePlacement()->height, c.height);
        PdfInlineImagePlacement* overlay = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            overlay = page->findChild<PdfInlineImagePlacement*>();
            return overlay && overlay->isVisible() && !overlay->loading();
        }));
        EXPECT_FALSE(overlay->loadFailed());
        // The default box, fitted to the 2:1 picture.
        const QRectF fitted = PdfImagePlacementGeometry::fitAspectRatio(
            PdfImagePlacementGeometry::defaultRect(c.width, c.height), 2, c.width, c.height);
        // The same functions as in the geometry test give the expected box, so this checks that
        // the overlay uses them with the displayed size and the picture's ratio, 200 / 100 = 2.
        EXPECT_EQ(overlay->rect(), fitted);
        EXPECT_EQ(markup.imagePlacement()->rect, fitted) << "the page keeps the reported rectangle";
        // Dragged 40 points right and 20 down (one pixel a point at this zoom or not).
        overlay->moveBy(QPointF(40 * overlay->width() / c.width, 20 * overlay->height() / c.height));
        // The drag was given in pixels: 40 points times the overlay's pixels per point. The
        // rectangle is in points, so it must have moved by exactly 40 and 20 whatever the zoom.
        const QRectF moved = fitted.translated(40, 20);
        EXPECT_NEAR(overlay->rect().left(), moved.left(), 1e-6);
        EXPECT_NEAR(overlay->rect().top(), moved.top(), 1e-6);
        screenshot(*page, QString::fromLatin1(c.shot));
        overlay->confirmButton()->click();
        ASSERT_TRUE(waitUntil([&] { return page->state().pendingDraft && !markup.imagePlacement(); }));

        runTask(page->_saveCurrentPdf());
        const std::optional<LibraryDocument> saved =
            documentNamed(QStringLiteral("Foto%1-editado.pdf").arg(c.rotation));
        ASSERT_TRUE(saved);
        // Rendered at 72 dpi, one pixel a point of the page as displayed.
        const QImage render = testing::renderPage(repository->documentPath(*saved), 1, 72);
        ASSERT_EQ(render.size(), QSize(int(c.width), int(c.height)));
        // The end of the chain: the saved file is rendered and the red pixels must be where the
        // overlay showed the picture. This catches an image that is written turned or in the wrong
        // corner on the 90-degree page. The tolerance of 2 allows for softened edges.
        const QRect red = redBounds(render);
        EXPECT_NEAR(red.left(), moved.left(), 2) << c.rotation;
        EXPECT_NEAR(red.top(), moved.top(), 2) << c.rotation;
        EXPECT_NEAR(red.width(), moved.width(), 2) << c.rotation;
        EXPECT_NEAR(red.height(), moved.height(), 2) << c.rotation;
        // Closes the tab and removes the page, so that the next rotation starts with a single
        // reader on the navigator.
        runTask(workspace->_closeTab(page->tab().document.id()));
        navigator->pop();
        drainEvents();
    }
}

// Draws one stroke across the dialog's surface, from 10 % to 90 % of its width at mid height.
void drawAcross(QWidget* dialog) {
    QWidget* surface = dialog->findChild<QWidget*>(QStringLiteral("signature-surface"));
    ASSERT_NE(surface, nullptr);
    // On a surface 440 wide the press is at 44, the moves go from 54 to 394 in steps of 10, and
    // the release is at 396. The many small moves matter: a press and a release alone would not
    // give a stroke with the points in between.
    const int w = surface->width();
    const int y = surface->height() / 2;
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(w / 10, y));
    for (int x = w / 10 + 10; x <= w * 9 / 10; x += 10) QTest::mouseMove(surface, QPoint(x, y));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(w * 9 / 10, y));
}

TEST_F(ReaderMarkupTest, TheSignatureDialogDrawsAndTypes) {
    // A child of the stack, so it goes with it in TearDown. It is also what gives the dialog its
    // window, whose width decides the width of the drawing surface.
    auto* host = new QWidget(stack);
    host->resize(400, 300);
    // Works like an optional: false when the dialog was cancelled, otherwise it holds the drawing.
    SignatureMark result;
    bool done = false;
    // Opens the dialog without awaiting it; the answer arrives in `result`, and then `done` is
    // set. The flag is cleared on each call because the dialog is opened three times.
    auto ask = [&](bool initials) {
        done = false;
        [](QWidget* host, bool initials, SignatureMark* result, bool* done) -> QCoro::Task<void> {
            auto asking = showSignatureDialog(host, initials);
            *result = co_await asking;
            *done = true;
        }(host, initials, &result, &done);
    };
    ask(false);
    ReaderDialog* dialog = dialogNamed(QStringLiteral("signature-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* choose = dialog->findChild<QPushButton*>(QStringLiteral("signature.chooseLocation"));
    EXPECT_FALSE(choose->isEnabled());
    // A tap without movement draws nothing.
    QWidget* surface = dialog->findChild<QWidget*>(QStringLiteral("signature-surface"));
    // The width comes from the window behind the dialog, not from the 400-pixel host: the stack is
    // 1100 wide, which gives the largest surface, 440.
    EXPECT_EQ(surface->width(), signatureCanvasWidth(dialog->parentWidget()->window()->width()));
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(30, 30));
    // Still disabled after a click without movement: a dot is not a signature, so there is nothing
    // to place.
    EXPECT_FALSE(choose->isEnabled());
    drawAcross(dialog);
    EXPECT_TRUE(choose->isEnabled());
    screenshot(*dialog, QStringLiteral("markup-signature-dialog-draw"));
    // Typing only spaces is not a name; trimmed on the way out.
    dialog->findChild<QPushButton*>(QStringLiteral("signature-mode-type"))->click();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("signature-name"));
    EXPECT_EQ(name->maxLength(), 120);
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(choose->isEnabled());
    name->setText(QStringLiteral("  Ana Prieto "));
    // setText replaces the spaces typed before. The name counts because something is left after
    // trimming.
    EXPECT_TRUE(choose->isEnabled());
    screenshot(*dialog, QStringLiteral("markup-signature-dialog-type"));
    choose->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isTyped());
    EXPECT_EQ(result->typedText, QStringLiteral("Ana Prieto"));
    // A stroke had been drawn before the switch to typing; the mark holds just what belongs to the
    // mode in use when it is confirmed.
    EXPECT_TRUE(result->strokes.isEmpty());
    EXPECT_EQ(result->pageWidthFraction, 0.42);

    // Initials: back to drawing before confirming gives the strokes and no text.
    ask(true);
    dialog = dialogNamed(QStringLiteral("signature-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("signature-mode-type"))->click();
    // Initials are limited to 16 characters, a full name to 120.
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("signature-name"))->maxLength(), 16);
    dialog->findChild<QLineEdit*>(QStringLiteral("signature-name"))->setText(QStringLiteral("AP"));
    dialog->findChild<QPushButton*>(QStringLiteral("signature-mode-draw"))->click();
    drawAcross(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("signature.chooseLocation"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isTyped());
    ASSERT_EQ(result->strokes.size(), 1);
    // The stroke keeps the points of the moves, not just its two ends.
    EXPECT_GT(result->strokes[0].size(), 10);
    EXPECT_EQ(result->canvasSize, QSizeF(signatureCanvasWidth(stack->width()), 160));

    // Cancel answers nothing.
    ask(false);
    dialog = dialogNamed(QStringLiteral("signature-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("common.cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The mark of the previous round is still in `result` when the dialog opens, so an empty value
    // shows that cancelling really answered with nothing.
    EXPECT_FALSE(result);
}

TEST_F(ReaderMarkupTest, ADrawnSignatureIsPlacedUprightOnNormalAndTurnedPages) {
    struct Case {
        int rotation;
        const char* shot;
        double width, height;
    };
    const Case cases[] = {{0, "markup-signature-upright-page", 612, 792},
                          {90, "markup-signature-turned-page", 792, 612}};
    for (const Case& c : cases) {
        ReaderDocumentPage* page = open(QStringLiteral("Contrato%1.pdf").arg(c.rotation),
                                        textPdf({FixturePage{c.rotation, {{72, 700, "Firma abajo"}}}}));
        showWholePage(page);
        ReaderMarkup& markup = ReaderMarkup::of(*page);
        ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::sign); }));
        // A wide window shows the tools panel in the rail's place.
        runTask(markup._sign());
        // In a window this wide the command ends once the panel is open; it does not wait for a
        // signature. The drawing starts from the panel's own button.
        EXPECT_TRUE(page->state().signaturePanelOpen);
        ASSERT_NE(page->sidePanel(), nullptr);
        EXPECT_TRUE(page->sidePanel()->isVisible());
        EXPECT_FALSE(page->toolRail()->isVisible());
        auto* place = page->sidePanel()->findChild<QPushButton*>(QStringLiteral("signature-slot-place"));
        EXPECT_FALSE(place->isVisible()) << "no mark kept yet";
        page->sidePanel()->findChild<QPushButton*>(QStringLiteral("signature-slot-create"))->click();
        ReaderDialog* dialog = dialogNamed(QStringLiteral("signature-dialog"));
        ASSERT_NE(dialog, nullptr);
        drawAcross(dialog);
        dialog->findChild<QPushButton*>(QStringLiteral("signature.chooseLocation"))->click();
        // Confirming the dialog leads straight to the placement; no second press on the panel is
        // needed. The mark is also kept, which makes the button for placing it again appear.
        ASSERT_TRUE(waitUntil([&] { return markup.signaturePlacement().has_value(); }));
        ASSERT_TRUE(markup.keptSignature());
        EXPECT_TRUE(place->isVisible());
        EXPECT_TRUE(page->state().placementOpen);
        PdfInlineSignaturePlacement* overlay = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            overlay = page->findChild<PdfInlineSignaturePlacement*>();
            return overlay && overlay->isVisible();
        }));
        const QRectF box = PdfSignaturePlacementGeometry::defaultRect(*markup.keptSignature(), c.width, c.height);
        // The surface of 440 x 160 has the ratio 2.75, so the box is 230 x 83.64. On the upright
        // page it starts at (352, 643.36), on the turned one, displayed 792 x 612, at (532,
        // 463.36).
        EXPECT_EQ(overlay->rect(), box);
        screenshot(*page, QString::fromLatin1(c.shot));
        overlay->confirmButton()->click();
        ASSERT_TRUE(waitUntil([&] { return page->state().pendingDraft && !markup.signaturePlacement(); }));
        // A signature gives the document the suffix "-firmado", where other edits use "-editado".
        EXPECT_EQ(page->state().pendingName, QStringLiteral("Contrato%1-firmado.pdf").arg(c.rotation));
        runTask(page->_saveCurrentPdf());
        const std::optional<LibraryDocument> saved =
            documentNamed(QStringLiteral("Contrato%1-firmado.pdf").arg(c.rotation));
        ASSERT_TRUE(saved);
        const QList<PdfAnnotationInfo> marks = runTask(PdfAnnotationManager().list(repository->documentPath(*saved)));
        ASSERT_EQ(marks.size(), 1);
        EXPECT_EQ(marks[0].subtype, QStringLiteral("Ink"));
        // The line runs across the box as the user sees it, at its middle height.
        const QImage render = testing::renderPage(repository->documentPath(*saved), 1, 72);
        ASSERT_EQ(render.size(), QSize(int(c.width), int(c.height)));
        // The search area is 4 points larger than the box on each side, so ink a little outside it
        // is found and fails the position checks instead of being cut off.
        const QRect ink = testing::darkBounds(render, box.adjusted(-4, -4, 4, 4).toAlignedRect());
        ASSERT_FALSE(ink.isEmpty()) << c.rotation;
        // The stroke was drawn from 10 % to 90 % of the surface. On the upright page that is 352 +
        // 23 = 375 to 352 + 207 = 559.
        EXPECT_NEAR(ink.left(), box.left() + 0.1 * box.width(), 4) << c.rotation;
        EXPECT_NEAR(ink.right(), box.left() + 0.9 * box.width(), 4) << c.rotation;
        EXPECT_NEAR(ink.center().y(), box.center().y(), 3) << c.rotation;
        EXPECT_LT(ink.height(), 8) << "a horizontal line stays horizontal, rotation " << c.rotation;
        // Nothing else was inked around the box.
        EXPECT_EQ(testing::darkBounds(render, QRect(0, int(box.bottom()) + 6, int(c.width), 40)), QRect());
        // As in the image test, the round ends with its tab closed and its page removed, so that
        // findChild in the next round cannot meet this one's overlay.
        runTask(workspace->_closeTab(page->tab().document.id()));
        navigator->pop();
        drainEvents();
    }
}

TEST_F(ReaderMarkupTest, ANarrowWindowOpensTheDialogAndTypedMarksAreWrittenAsText) {
    stack->resize(719, 860);
    ReaderDocumentPage* page = open(QStringLiteral("Recibo.pdf"), textPdf({kLetter}));
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    ASSERT_TRUE(waitUntil([&] { return page->controlEnabled(ReaderControl::sign); }));
    bool done = false;
    // In a narrow window the command stays in the dialog, so it must not be awaited here. In the
    // wide one it could be, because it just opened the panel.
    [](ReaderMarkup* markup, bool* done) -> QCoro::Task<void> {
        auto signing = markup->_sign();
        co_await signing;
        *done = true;
    }(&markup, &done);
    ReaderDialog* dialog = dialogNamed(QStringLiteral("signature-dialog"));
    ASSERT_NE(dialog, nullptr) << "719 pixels open the dialog at once";
    dialog->findChild<QPushButton*>(QStringLiteral("signature-mode-type"))->click();
    dialog->findChild<QLineEdit*>(QStringLiteral("signature-name"))->setText(QStringLiteral("Ana Prieto"));
    dialog->findChild<QPushButton*>(QStringLiteral("signature.chooseLocation"))->click();
    ASSERT_TRUE(waitUntil([&] { return markup.signaturePlacement().has_value(); }));
    // The state says that the tools are open although the panel has no room to show; the two are
    // separate, and a test of the layout must look at the widget.
    EXPECT_TRUE(page->state().signaturePanelOpen);
    EXPECT_FALSE(page->sidePanel()->isVisible()) << "no room for the panel";
    PdfInlineSignaturePlacement* overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        overlay = page->findChild<PdfInlineSignaturePlacement*>();
        return overlay && overlay->isVisible();
    }));
    // Cancel keeps the mark for later.
    overlay->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !markup.signaturePlacement(); }));
    ASSERT_TRUE(markup.keptSignature());
    // Places the kept mark again without a dialog, as the panel's button would. The earlier
    // overlay was closed, so the visible one is looked up anew afterwards.
    markup._useDesktopSignature(markup.keptSignature());
    ASSERT_TRUE(markup.signaturePlacement());
    ASSERT_TRUE(waitUntil([&] {
        overlay = page->findChild<PdfInlineSignaturePlacement*>();
        return overlay && overlay->isVisible();
    }));
    overlay->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->state().pendingDraft && !markup.signaturePlacement(); }));
    // Reads the staged draft directly, without saving the document first.
    const QList<PdfAnnotationInfo> marks = runTask(PdfAnnotationManager().list(*page->state().pendingDraft));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].subtype, QStringLiteral("FreeText"));
    // Written in the box the overlay showed (page points from the top-left corner).
    const QRectF box = PdfSignaturePlacementGeometry::defaultRect(*markup.keptSignature(), 612, 792);
    EXPECT_NEAR(marks[0].rect.left, box.left(), 0.5);
    // The overlay counts y from the top and the annotation from the bottom, so the box's top
    // becomes 792 minus its y.
    EXPECT_NEAR(marks[0].rect.top, 792 - box.top(), 0.5);
    EXPECT_NEAR(marks[0].rect.right, box.right(), 0.5);
}

TEST_F(ReaderMarkupTest, TheMarksDialogMovesEditsAndRemovesMarksIntoCopies) {
    // The second page is empty. It is there for the tap on another page, which must be refused
    // while a mark is being moved.
    const QString plain = testing::writeFixture(dir.filePath("plano.pdf"), textPdf({kLetter, FixturePage{0, {}}}));
    const QString marked = dir.filePath("marcado.pdf");
    QList<PdfAnnotationMark> marks;
    marks.push_back(PdfHighlightMark{0, {PdfRect{72, 698, 140, 712}}, QStringLiteral("Hola")});
    // Added after the highlight, which makes the note row 1 in the dialog; the steps below pick
    // marks by their row.
    marks.push_back(PdfNoteMark{0, 300, 500, QStringLiteral("Nota uno")});
    runTask(PdfAnnotationWriter().createCopy({plain, marked, marks, false}));
    QFile file(marked);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Imported by hand because `open` takes a fixture's bytes, while these were read from the file
    // the annotation writer made.
    const LibraryDocument document = runTask(repository->importStream(ByteSource::bytes(bytes), QStringLiteral("Marcas.pdf")));
    workspace = new ReaderPage(*repository, ReaderPage::Fields{document, std::nullopt, {}, {}, std::nullopt, {}});
    navigator->push(workspace, QStringLiteral("reader"));
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedPage() && workspace->selectedPage()->reader().isLoaded(); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    ReaderMarkup& markup = ReaderMarkup::of(*page);
    // Kept to check that the original tab is selected again after each copy's tab is closed. The
    // three actions start from this same document, so its two marks are there each time.
    const QString id = page->tab().document.id();

    // Opens the dialog and picks an entry of a row's menu. The dialog's work goes on
    // after this returns: the flag it raises when done is shared, not on this stack.
    auto choose = [&](int row, const char* key) {
        // Shared between the coroutine and the caller because the work goes on after this lambda
        // has returned; a local flag would be gone by then. The caller waits for it before
        // starting the next action.
        auto done = std::make_shared<bool>(false);
        [](ReaderMarkup* markup, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            auto managing = markup->_manageAnnotations();
            co_await managing;
            *done = true;
        }(&markup, done);
        ReaderDialog* dialog = dialogNamed(QStringLiteral("reader-marks-dialog"));
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return done;
        QWidget* line = dialog->findChild<QWidget*>(QStringLiteral("reader-mark-%1").arg(row));
        EXPECT_NE(line, nullptr);
        auto* options = line->findChild<QToolButton*>(QStringLiteral("reader-mark-options"));
        QAction* entry = options->menu()->findChild<QAction*>(QString::fromLatin1(key));
        // findChild finds an action only if the menu is its parent. An action can be in a menu and
        // belong to another object, so the menu's own list is searched by name as well.
        if (!entry) {
            for (QAction* action : options->menu()->actions())
                if (action->objectName() == QLatin1String(key)) entry = action;
        }
        EXPECT_NE(entry, nullptr) << key;
        if (entry) entry->trigger();
        return done;
    };

    // The list: a highlight and a note, with their texts.
    {
        bool done = false;
        [](ReaderMarkup* markup, bool* done) -> QCoro::Task<void> {
            auto managing = markup->_manageAnnotations();
            co_await managing;
            *done = true;
        }(&markup, &done);
        ReaderDialog* dialog = dialogNamed(QStringLiteral("reader-marks-dialog"));
        ASSERT_NE(dialog, nullptr);
        const auto subtitles = dialog->findChildren<QLabel*>(QStringLiteral("reader-mark-subtitle"));
        ASSERT_EQ(subtitles.size(), 2);
        EXPECT_EQ(subtitles[0]->text(), QStringLiteral("Hola"));
        EXPECT_EQ(subtitles[1]->text(), QStringLiteral("Nota uno"));
        screenshot(*dialog, QStringLiteral("markup-marks-dialog"));
        dialog->findChild<QPushButton*>(QStringLiteral("reader.close"))->click();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Remove the highlight: a confirmed copy without it.
    const auto removed = choose(0, "reader.removeMark");
    ReaderDialog* confirm = dialogNamed(QStringLiteral("reader-remove-mark"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(QStringLiteral("reader.saveCopy"))->click();
    ASSERT_TRUE(waitUntil([&] { return documentNamed(QStringLiteral("Marcas-sin-marca.pdf")).has_value(); }));
    // The copy appears in the library before the command has finished. Starting the next action
    // earlier would meet a page that is still busy, so both the running operation and the dialog's
    // coroutine must have ended.
    ASSERT_TRUE(waitUntil([&] { return !page->state().fileOperationRunning && *removed; }));
    auto left = runTask(PdfAnnotationManager().list(repository->documentPath(*documentNamed("Marcas-sin-marca.pdf"))));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].subtype, QStringLiteral("Text"));
    // Each copy opens in a tab of its own. Closing it brings back the original, on which the next
    // action works.
    runTask(workspace->_closeTab(documentNamed("Marcas-sin-marca.pdf")->id()));
    ASSERT_EQ(workspace->selectedId(), id);

    // Re-word the note.
    const auto reworded = choose(1, "reader.editNote");
    ReaderDialog* editor = dialogNamed(QStringLiteral("reader-edit-note"));
    ASSERT_NE(editor, nullptr);
    auto* noteField = editor->findChild<QPlainTextEdit*>(QStringLiteral("reader-edit-note-field"));
    // The field opens with the note's present text, so pasting nothing must leave it there and not
    // clear it.
    pasteNothingInto(noteField);
    EXPECT_EQ(noteField->toPlainText(), QStringLiteral("Nota uno"));
    noteField->setPlainText(QStringLiteral("  Nota dos "));
    editor->findChild<QPushButton*>(QStringLiteral("reader.saveCopy"))->click();
    ASSERT_TRUE(waitUntil([&] { return documentNamed(QStringLiteral("Marcas-nota-editada.pdf")).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !page->state().fileOperationRunning && *reworded; }));
    auto edited = runTask(PdfAnnotationManager().list(repository->documentPath(*documentNamed("Marcas-nota-editada.pdf"))));
    ASSERT_EQ(edited.size(), 2);
    // The spaces around the new text are trimmed. The note is still second in the list, after the
    // highlight, which was not touched.
    EXPECT_EQ(edited[1].contents, QStringLiteral("Nota dos"));
    runTask(workspace->_closeTab(documentNamed("Marcas-nota-editada.pdf")->id()));
    ASSERT_EQ(workspace->selectedId(), id);

    // Move the note: armed with its banner; a tap on another page is refused; then moved.
    const auto moving = choose(1, "reader.move");
    ASSERT_TRUE(waitUntil([&] { return markup.movingMark().has_value(); }));
    EXPECT_TRUE(page->state().movingMark);
    ASSERT_NE(page->placementBanner(), nullptr);
    EXPECT_TRUE(page->placementBanner()->isVisible());
    EXPECT_FALSE(page->controlEnabled(ReaderControl::note)) << "an armed move makes the page busy";
    screenshot(*page, QStringLiteral("markup-move-mark-banner"));
    // The tap is on the second page, counted from 0, and the note is on the first. True means that
    // the tap was taken, not that it moved anything: the move stays armed.
    EXPECT_TRUE(markup._handlePageTap(PdfPageTap{1, 100, 100, 612, 792, false}));
    EXPECT_TRUE(markup.movingMark().has_value());
    // Returns at once; the copy is written afterwards, so its name in the library is what is
    // waited for.
    EXPECT_TRUE(markup._handlePageTap(PdfPageTap{0, 200, 300, 612, 792, false}));
    ASSERT_TRUE(waitUntil([&] { return documentNamed(QStringLiteral("Marcas-marca-movida.pdf")).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !markup.movingMark().has_value() && *moving; }));
    EXPECT_EQ(page->placementBanner(), nullptr);
    auto moved = runTask(PdfAnnotationManager().list(repository->documentPath(*documentNamed("Marcas-marca-movida.pdf"))));
    ASSERT_EQ(moved.size(), 2);
    const PdfRect note = moved[1].rect;
    // The mark's centre is where the tap was, in line with markMoveTarget, which returns the
    // corner that puts it there.
    EXPECT_NEAR((note.left + note.right) / 2, 200, 0.5);
    EXPECT_NEAR((note.bottom + note.top) / 2, 300, 0.5);
}

TEST_F(ReaderMarkupTest, ADocumentWithoutMarksSaysSo) {
    ReaderDocumentPage* page = open(QStringLiteral("Limpio.pdf"), textPdf({kLetter}));
    // With no marks to list, no dialog opens and the command ends by itself; that is why it can be
    // awaited here, unlike in the test above.
    runTask(ReaderMarkup::of(*page)._manageAnnotations());
    EXPECT_EQ(SnackBarHost::of(workspace).currentText(), AppStrings().t("reader.noEditableMarks"));
}

}  // namespace
}  // namespace quorvel
