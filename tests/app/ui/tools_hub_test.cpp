// The tools screen driven offscreen: every card in its place with its action, the two
// tools in development inert, and the grid's column thresholds measured on the real
// layout. With $QUORVEL_SCREENSHOT_DIR set (scripts/screenshots/tools.sh) the screen is
// saved at card widths 999 and 1000 for people to look at.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "../test_support.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/library/tools_hub.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/theme.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;

// Gives each test a loaded repository in a temporary directory of its own. The hub is built by the
// test itself, because the actions, the language and the parent differ from one test to the next.
class ToolsHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        repository = std::make_unique<DocumentRepository>(dir.filePath(QStringLiteral("library")),
                                                          [](QString) -> QCoro::Task<void> { co_return; });
        runTask(repository->load());
    }
    // The hub in a window whose card area is `cardWidth` wide.
    void showWithCardWidth(ToolsHub& hub, int cardWidth) {
        // The extra 200 is only a first guess at what surrounds the grid; the loop below corrects
        // it from the measured width.
        hub.resize(cardWidth + 200, 900);
        hub.show();
        drainEvents();
        QWidget* grid = hub.findChild<QWidget*>(QStringLiteral("tools.grid"));
        ASSERT_NE(grid, nullptr);
        // Each pass moves the window by the error it measures: for a target of 1000, a grid 960
        // wide in a window of 1200 gives a window of 1240. The width is measured again after the
        // events have run, because the layout may not follow the window one to one, and three
        // passes are the limit.
        for (int attempt = 0; attempt < 3 && grid->width() != cardWidth; ++attempt) {
            hub.resize(hub.width() - (grid->width() - cardWidth), hub.height());
            drainEvents();
        }
        // A fatal assertion leaves only this helper, not the test that called it, so the test goes
        // on after a failure here.
        ASSERT_EQ(grid->width(), cardWidth);
    }

    // Declared before the repository, so it is destroyed after it and the directory outlasts the
    // object that uses it.
    QTemporaryDir dir;
    std::unique_ptr<DocumentRepository> repository;
};

// Every callback records its own name in `ran`.
ToolsHubActions recordingActions(QStringList& ran) {
    ToolsHubActions actions;
    // The callbacks keep a reference to the caller's list, so `ran` has to outlive the hub that
    // holds them. The name is kept as a bare pointer, which is enough for string literals.
    const auto record = [&ran](const char* name) { return [&ran, name] { ran << QString::fromLatin1(name); }; };
    actions.pdfToWord = record("pdfToWord");
    actions.pdfToExcel = record("pdfToExcel");
    actions.wordToPdf = record("wordToPdf");
    actions.pdfToJpg = record("pdfToJpg");
    actions.jpgToPdf = record("jpgToPdf");
    actions.pdfToPng = record("pdfToPng");
    actions.pngToPdf = record("pngToPdf");
    actions.tiffToPdf = record("tiffToPdf");
    actions.splitPdf = record("splitPdf");
    actions.mergePdf = record("mergePdf");
    actions.compressPdf = record("compressPdf");
    actions.editPdf = record("editPdf");
    actions.watermarkPdf = record("watermarkPdf");
    actions.rotatePdf = record("rotatePdf");
    actions.signPdf = record("signPdf");
    return actions;
}

TEST_F(ToolsHubTest, CardsRunTheirOwnActionAndToolsInDevelopmentStayInert) {
    QStringList ran;
    ToolsHub hub(*repository, recordingActions(ran));
    // At 1000 the grid has four columns, which the position checks at the end count on.
    showWithCardWidth(hub, 1000);

    struct Expected {
        const char* title;
        QString spanish;
        const char* action;  // none: in development
    };
    // The order is part of the test: entry i is compared with card i. Fifteen entries have an
    // action, and the two with a null one match the tools that recordingActions() leaves out.
    const Expected expected[] = {
        {"tools.pdfToWord", "PDF a Word", "pdfToWord"},
        {"tools.wordToPdf", "Word a PDF", "wordToPdf"},
        {"tools.pdfToExcel", "PDF a Excel", "pdfToExcel"},
        {"tools.pdfToJpg", "PDF a JPG", "pdfToJpg"},
        {"tools.jpgToPdf", "JPG a PDF", "jpgToPdf"},
        {"tools.pdfToPng", "PDF a PNG", "pdfToPng"},
        {"tools.pngToPdf", "PNG a PDF", "pngToPdf"},
        {"tools.tiffToPdf", "TIFF a PDF", "tiffToPdf"},
        {"tools.powerPointToPdf", "PowerPoint a PDF", nullptr},
        {"tools.excelToPdf", "Excel a PDF", nullptr},
        {"tools.splitPdf", "Dividir PDF", "splitPdf"},
        {"tools.mergePdf", "Unir PDF", "mergePdf"},
        {"tools.compressPdf", "Comprimir PDF", "compressPdf"},
        {"tools.editPdf", "Editar PDF", "editPdf"},
        {"tools.watermarkPdf", "Marca de agua", "watermarkPdf"},
        {"tools.rotatePdf", "Girar PDF", "rotatePdf"},
        {"tools.signPdf", "Firmar PDF", "signPdf"},
    };
    // Fatal, because the loop indexes the hub's cards by the positions of this table.
    ASSERT_EQ(hub.cards().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        ToolCard* card = hub.cards()[i];
        SCOPED_TRACE(e.title);
        EXPECT_EQ(card->objectName(), QString::fromLatin1(e.title));
        EXPECT_EQ(card->accessibleName(), e.spanish);
        EXPECT_GE(card->height(), ToolCard::kMinimumHeight);
        // Emptied before each click, so that the list shows what this card alone did.
        ran.clear();
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        if (e.action) {
            // Comparing the whole list also catches a card that runs its action twice or runs a
            // neighbour's as well.
            EXPECT_EQ(ran, QStringList{QString::fromLatin1(e.action)});
            EXPECT_EQ(card->footer()->text(), QStringLiteral("Abrir herramienta"));
            EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
        } else {
            // The click above was sent to this card too, so an empty list means that it was
            // ignored.
            EXPECT_TRUE(ran.isEmpty());
            EXPECT_FALSE(card->isEnabled());
            EXPECT_EQ(card->footer()->text(), QStringLiteral("En desarrollo"));
            EXPECT_EQ(card->accessibleDescription(), QStringLiteral("En desarrollo"));
            EXPECT_EQ(card->cursor().shape(), Qt::ArrowCursor);
        }
    }
    // The cards flow left to right in list order.
    EXPECT_EQ(hub.cards()[1]->y(), hub.cards()[0]->y());
    EXPECT_GT(hub.cards()[1]->x(), hub.cards()[0]->x());
    // With four columns, card 4 is the first of the second row, so it lies below card 3.
    EXPECT_GT(hub.cards()[4]->y(), hub.cards()[3]->y());
}

TEST_F(ToolsHubTest, GridColumnsFollowTheCardAreaWidth) {
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    struct Case {
        int width;
        int columns;
    };
    // Each threshold is tested on both sides: 1000, 740 and 480 are the narrowest widths that
    // still give four, three and two columns, and one pixel less loses a column.
    for (const Case c : {Case{1000, 4}, Case{999, 3}, Case{740, 3}, Case{739, 2}, Case{480, 2}, Case{479, 1}}) {
        SCOPED_TRACE(c.width);
        QStringList ran;
        ToolsHub hub(*repository, recordingActions(ran));
        hub.setPalette(theme::palette());
        showWithCardWidth(hub, c.width);
        EXPECT_EQ(hub.columnCount(), c.columns);
        // Equal cards, 14 apart: (w − (columns − 1) × 14) / columns, rounded per edge.
        const double width = (c.width - (c.columns - 1) * 14.0) / c.columns;
        // At 1000 a card is (1000 − 3 × 14) / 4 = 239.5 wide, so column 3 starts at 3 × 253.5 =
        // 760.5. Rounding one edge to a whole pixel moves it by at most 0.5, while a width lies
        // between two rounded edges and may be off by up to 1.
        for (int column = 0; column < c.columns; ++column) {
            const QRect geometry = hub.cards()[column]->geometry();
            EXPECT_NEAR(geometry.x(), column * (width + 14), 0.5);
            EXPECT_NEAR(geometry.width(), width, 1.0);
            EXPECT_EQ(geometry.y(), hub.cards()[0]->y());
        }
        // The index is valid because the hub has more cards than the four columns of the widest
        // case.
        EXPECT_GT(hub.cards()[c.columns]->y(), hub.cards()[0]->y()) << "the next card starts a new row";
        if (!folder.isEmpty() && (c.width == 1000 || c.width == 999)) {
            // Only the height changes, to get more rows into the picture; the width under test
            // stays. This comes after the checks, so it cannot affect them.
            hub.resize(hub.width(), 1400);
            drainEvents();
            EXPECT_TRUE(hub.grab().save(folder + QStringLiteral("/tools-hub-%1.png").arg(c.width)));
        }
    }
}

TEST_F(ToolsHubTest, ShowsTheScreenInTheChosenLanguage) {
    QTemporaryDir dataRoot;
    LanguageController language(dataRoot.path(), QLocale(QLocale::English));
    QWidget host;
    new LanguageScope(language, host);
    // No callbacks are given, so even PDF to Word counts as a tool in development here, and its
    // footer below is the in-development text.
    auto* hub = new ToolsHub(*repository, {}, &host);
    host.resize(900, 700);
    host.show();
    drainEvents();
    EXPECT_EQ(hub->findChild<QLabel*>(QStringLiteral("tools.title"))->text(), QStringLiteral("PDF tools"));
    EXPECT_EQ(hub->cards()[0]->accessibleName(), QStringLiteral("PDF to Word"));
    EXPECT_EQ(hub->cards()[0]->footer()->text(), quorvel::tr(hub, "tools.inDevelopment"));
}

// Pushed over home, the screen shows a back arrow; assistive technology reads its name
// in the chosen language, as it reads every other control's.
TEST_F(ToolsHubTest, TheBackArrowHasANameInEachLanguage) {
    // The expected names are written out instead of being looked up, so a missing or wrong
    // translation fails the test.
    const struct {
        QLocale::Language language;
        QString name;
    } cases[] = {{QLocale::Spanish, QStringLiteral("Atrás")},
                 {QLocale::Portuguese, QStringLiteral("Voltar")},
                 {QLocale::English, QStringLiteral("Back")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new directory for each language, so that nothing one controller stores there can reach
        // the next.
        QTemporaryDir dataRoot;
        LanguageController language(dataRoot.path(), QLocale(c.language));
        QWidget host;
        new LanguageScope(language, host);
        auto* layout = new QVBoxLayout(&host);
        auto* stack = new QStackedWidget(&host);
        layout->addWidget(stack);
        auto* navigator = new Navigator(stack);
        // The home page has to be set first: the hub gets its back arrow as a page pushed over
        // another.
        navigator->setHome(new QWidget);
        auto* hub = new ToolsHub(*repository, {});
        navigator->push(hub);
        host.resize(900, 700);
        host.show();
        drainEvents();
        auto* back = hub->findChild<QToolButton*>(QStringLiteral("brand.back"));
        ASSERT_NE(back, nullptr);
        // isVisible() is true only when all the ancestors are shown as well, so it is checked
        // after host.show() and the events.
        EXPECT_TRUE(back->isVisible());
        // Asks the accessibility interface, which is what a screen reader queries, and not the
        // widget's own property.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(back)->text(QAccessible::Name), c.name);
    }
}

// Here the conversion writes a DOCX and the desktop's own word processor opens it: the
// card does not promise Microsoft Word, which this desktop does not have.
TEST_F(ToolsHubTest, ThePdfToWordCardSaysWhatHappensOnThisDesktop) {
    struct Case {
        QLocale::Language language;
        const char* opensInWord;
    };
    // Each phrase is the wording that would promise Word in that language. "Word" alone could not
    // be searched for in this way, as the description may use it in another sense.
    for (const Case& c : {Case{QLocale::Spanish, "en Word"}, Case{QLocale::English, "in Word"},
                          Case{QLocale::Portuguese, "no Word"}}) {
        QTemporaryDir dataRoot;
        LanguageController language(dataRoot.path(), QLocale(c.language));
        QWidget host;
        new LanguageScope(language, host);
        auto* hub = new ToolsHub(*repository, {}, &host);
        host.resize(900, 700);
        host.show();
        drainEvents();
        // Card 0 is PDF to Word, as the table in the first test fixes.
        const QString text = hub->cards()[0]->findChild<QLabel*>(QStringLiteral("tools.cardDescription"))->text();
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.contains(QStringLiteral("DOCX")));
        EXPECT_FALSE(text.contains(QLatin1String(c.opensInWord)));
    }
}

}  // namespace
}  // namespace quorvel
