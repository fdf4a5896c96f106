// Table detection on hand-placed words, typed values, the worksheet XML, the
// package, and the converter's failures on real files.

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <zip.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/conversion/pdf_to_xlsx.h"
#include "app/core/errors.h"
#include "pdf_model/page_words.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::runTask;

// Words placed on a page by their rectangles, with a blank between them as the
// page layer gives it.
class PageWords {
public:
    PageWords& word(const std::u16string& text, double left, double bottom, double right, double top,
                    pdf::PdfTextDirection direction = pdf::PdfTextDirection::leftToRight) {
        pdf::PdfTextFragment fragment;
        fragment.start = words_.text.size();
        fragment.length = text.size();
        fragment.rect = pdf::PdfRect(left, bottom, right, top);
        fragment.direction = direction;
        words_.text += text;
        words_.fragments.push_back(fragment);
        pdf::PdfTextFragment blank;
        blank.start = words_.text.size();
        blank.length = 1;
        blank.rect = pdf::PdfRect(right, bottom, right, top);
        blank.whiteSpace = true;
        words_.text += u' ';
        words_.fragments.push_back(blank);
        return *this;
    }
    // A word of height 10 whose box starts at x and is 6 points wide per character.
    PageWords& at(const std::u16string& text, double x, double baseline) {
        return word(text, x, baseline, x + 6.0 * double(text.size()), baseline + 10);
    }
    const pdf::PdfPageWords& words() const { return words_; }

private:
    pdf::PdfPageWords words_;
};

// Each entry as its text form, row by row.
std::vector<std::vector<QString>> texts(const PdfDetectedTable& table) {
    std::vector<std::vector<QString>> out;
    for (const auto& row : table) {
        out.emplace_back();
        for (const PdfTableEntry& entry : row) out.back().push_back(pdfTableEntryText(entry));
    }
    return out;
}

using Rows = std::vector<std::vector<QString>>;

PageWords header3() {
    PageWords page;
    page.at(u"Nombre", 72, 700).at(u"Cantidad", 200, 700).at(u"Precio", 320, 700);
    return page;
}

TEST(PdfToXlsxDetection, FindsTheTableBelowTheHeaderWithTypedCells) {
    PageWords page;
    page.at(u"Informe", 72, 760);  // a title above the header is ignored
    page.at(u"Nombre", 72, 700).at(u"Cantidad", 200, 700).at(u"Precio", 320, 700);
    page.at(u"Tornillo", 72, 680).at(u"12", 200, 680).at(u"-3,50", 320, 680);
    // Two words 4 points apart form one cell; the empty middle column stays empty.
    page.at(u"Gran", 72, 660).at(u"tuerca", 100, 660).at(u"0,25", 320, 660);
    const PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(page.words());
    EXPECT_EQ(texts(table), (Rows{{u"Nombre"_qs, u"Cantidad"_qs, u"Precio"_qs},
                                  {u"Tornillo"_qs, u"12"_qs, u"-3.5"_qs},
                                  {u"Gran tuerca"_qs, u""_qs, u"0.25"_qs}}));
    EXPECT_EQ(std::get<std::int64_t>(table[1][1]), 12);
    EXPECT_EQ(std::get<double>(table[1][2]), -3.5);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table[2][1]));
}

TEST(PdfToXlsxDetection, JoinsWordsIntoCellsByTheGapAndTheWordHeight) {
    // The second word is 5 points high: tolerance max(7, 1.2 × 5) = 7.
    // The long first word ends at 192, so a "b" of its own lands in the second column.
    const std::u16string longWord(20, u'a');
    const QString longText = QString::fromStdU16String(longWord);
    for (const auto& [gap, cells] : {std::pair{6.0, 1}, std::pair{8.0, 2}}) {
        PageWords page = header3();
        page.at(longWord, 72, 680).word(u"b", 192 + gap, 682, 198 + gap, 687).at(u"1", 320, 680);
        page.at(u"c", 72, 660).at(u"d", 200, 660).at(u"2", 320, 660);
        const PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(page.words());
        ASSERT_EQ(table.size(), 3u) << gap;
        EXPECT_EQ(pdfTableEntryText(table[1][0]), cells == 1 ? longText + u" b"_qs : longText) << gap;
        EXPECT_EQ(pdfTableEntryText(table[1][1]), cells == 1 ? QString() : u"b"_qs) << gap;
    }
}

TEST(PdfToXlsxDetection, ContinuationLinesJoinTheCellAboveOnlyWhenCloseBelowAndNearAColumn) {
    struct Case {
        const char* what;
        double baseline;
        double x;
        std::size_t rows;
        QString joined;
    };
    const Case cases[] = {
        // A joined line adds no row; the table goes on below it.
        {"12 points below, left edge of the first column", 668, 72, 3, u"Tornillo\nlargo"_qs},
        {"12 points below, right edge of a number column", 668, 330, 3, u"12\nlargo"_qs},
        {"18 points below ends the table", 662, 72, 2, u"Tornillo"_qs},
        {"more than 25 points from every column ends the table", 668, 130, 2, u"Tornillo"_qs},
    };
    for (const Case& c : cases) {
        PageWords page;
        page.at(u"Nombre", 72, 700).at(u"Cantidad", 200, 700).at(u"Precio", 320, 700);
        page.at(u"Tornillo", 72, 680).at(u"1", 200, 680).at(u"12", 320, 680);
        page.at(u"largo", c.x, c.baseline);
        page.at(u"Tuerca", 72, 640).at(u"2", 200, 640).at(u"7", 320, 640);
        const PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(page.words());
        SCOPED_TRACE(c.what);
        ASSERT_EQ(table.size(), c.rows);
        const QString first = pdfTableEntryText(table[1][0]);
        const QString last = pdfTableEntryText(table[1][2]);
        EXPECT_TRUE(first == c.joined || last == c.joined) << first.toStdString() << " / " << last.toStdString();
    }
}

TEST(PdfToXlsxDetection, EndsTheTableAtARowThatDoesNotFitTheColumns) {
    PageWords page = header3();
    page.at(u"a", 72, 680).at(u"1", 200, 680).at(u"2", 320, 680);
    // Two cells nearest the first column: this row ends the table and is dropped.
    page.at(u"x", 72, 660).at(u"y", 96, 660);
    page.at(u"b", 72, 640).at(u"3", 200, 640).at(u"4", 320, 640);
    EXPECT_EQ(PdfToXlsxConverter::_extractRegularTable(page.words()).size(), 2u);
}

// A vertical rule between two close words keeps them in two cells; without it the
// gap rule joins them.
TEST(PdfToXlsxDetection, WordsOnTheTwoSidesOfARuleAreNeverOneCell) {
    for (const bool ruled : {false, true}) {
        PageWords page;
        page.at(u"Nombre", 72, 700).at(u"Cantidad", 112, 700).at(u"Precio", 320, 700);
        page.at(u"Perno", 72, 680).at(u"12", 120, 680).at(u"7", 320, 680);
        page.at(u"Tuerca", 72, 660).at(u"3", 120, 660).at(u"9", 320, 660);
        std::vector<PdfTableRule> rules;
        // From the header down through the rows, 2 points after "Nombre" ends.
        if (ruled) rules.push_back(PdfTableRule{true, 110, 650, 715});
        const Rows table = texts(PdfToXlsxConverter::_extractRegularTable(page.words(), rules));
        SCOPED_TRACE(ruled);
        ASSERT_EQ(table.size(), 3u);
        EXPECT_EQ(table[0], (ruled ? std::vector<QString>{u"Nombre"_qs, u"Cantidad"_qs, u"Precio"_qs}
                                   : std::vector<QString>{u"Nombre Cantidad"_qs, u""_qs, u"Precio"_qs}));
    }
    // A rule beside the line but not at its height separates nothing.
    PageWords page;
    page.at(u"Nombre", 72, 700).at(u"Cantidad", 112, 700).at(u"Precio", 320, 700);
    page.at(u"Perno", 72, 680).at(u"12", 120, 680).at(u"7", 320, 680);
    page.at(u"Tuerca", 72, 660).at(u"3", 120, 660).at(u"9", 320, 660);
    const Rows table =
        texts(PdfToXlsxConverter::_extractRegularTable(page.words(), {PdfTableRule{true, 110, 500, 600}}));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0][0], u"Nombre Cantidad"_qs);
}

// Rules that cross into a grid make the table: every word inside it lands in the
// cell its middle falls in (a cell of two lines keeps both), rows and columns are
// the grid's whatever the gaps between words, the grid's first row is the first
// row; words outside the grid, rows and columns without words are left out.
TEST(PdfToXlsxDetection, AGridOfRulesIsTheTable) {
    PageWords page;
    page.at(u"Informe", 72, 760);  // above the grid
    // Columns 70-120-170-220-300 (the last one empty), rows 715-695-675-645-625.
    page.at(u"Producto", 72, 700).at(u"Cantidad", 122, 700).at(u"Precio", 172, 700);
    page.at(u"Tornillo", 72, 680).at(u"12", 140, 680).at(u"2,50", 172, 680);
    page.at(u"Tuerca", 72, 660).at(u"M6", 72, 648).at(u"150", 122, 660).at(u"0,75", 172, 660);
    page.at(u"Clavo", 72, 630).at(u"4", 122, 630).at(u"19", 172, 630).at(u"99", 190, 630);
    page.at(u"Total", 72, 600);  // below the grid
    std::vector<PdfTableRule> rules;
    for (double x : {70.0, 120.0, 170.0, 220.0, 300.0}) rules.push_back(PdfTableRule{true, x, 625, 715});
    for (double y : {715.0, 695.0, 675.0, 645.0, 625.0, 560.0}) rules.push_back(PdfTableRule{false, y, 70, 300});
    const PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(page.words(), rules);
    EXPECT_EQ(texts(table), (Rows{{u"Producto"_qs, u"Cantidad"_qs, u"Precio"_qs},
                                  {u"Tornillo"_qs, u"12"_qs, u"2.5"_qs},
                                  {u"Tuerca\nM6"_qs, u"150"_qs, u"0.75"_qs},
                                  {u"Clavo"_qs, u"4"_qs, u"19 99"_qs}}));
    EXPECT_EQ(std::get<std::int64_t>(table[1][1]), 12);

    // Without vertical rules there is no grid: the words alone make the table, and
    // the gap rule runs the labels into one cell.
    std::vector<PdfTableRule> horizontal(rules.begin() + 5, rules.end());
    EXPECT_EQ(texts(PdfToXlsxConverter::_extractRegularTable(page.words(), horizontal)).front(),
              (std::vector<QString>{u"Producto Cantidad Precio"_qs, u""_qs, u""_qs}));
}

// A cell no rule parts from the row above it (merged down two rows) keeps its
// words in its top row, wherever its middle falls.
TEST(PdfToXlsxDetection, ACellMergedDownKeepsItsWordsInItsTopRow) {
    PageWords page;
    // Columns 70-120-170, rows 700-680-660-640; the rule at 660 only under "20".
    page.at(u"Fruta", 72, 685).at(u"Kilos", 122, 685);
    page.at(u"Peras", 72, 653).at(u"20", 122, 665);
    page.at(u"30", 122, 645);
    std::vector<PdfTableRule> rules;
    for (double x : {70.0, 120.0, 170.0}) rules.push_back(PdfTableRule{true, x, 640, 700});
    for (double y : {700.0, 680.0, 640.0}) rules.push_back(PdfTableRule{false, y, 70, 170});
    rules.push_back(PdfTableRule{false, 660, 120, 170});
    EXPECT_EQ(texts(PdfToXlsxConverter::_extractRegularTable(page.words(), rules)),
              (Rows{{u"Fruta"_qs, u"Kilos"_qs}, {u"Peras"_qs, u"20"_qs}, {u""_qs, u"30"_qs}}));
}

// Two grids on one page, a line of text between them: the grid above keeps one
// cell per ruled cell in its own columns, ahead of the line and the larger grid.
TEST(PdfToXlsxDetection, AGridAboveAnotherKeepsItsOwnCells) {
    PageWords page;
    // Columns 70-85-100, rows 760-740-720.
    page.at(u"A", 72, 745).at(u"B", 87, 745);
    page.at(u"1", 72, 725).at(u"2", 87, 725);
    page.at(u"Entre", 72, 705);
    // Columns 70-120-170-220, rows 700-680-660-640.
    page.at(u"Nombre", 72, 685).at(u"Ciudad", 122, 685).at(u"Edad", 172, 685);
    page.at(u"Ana", 72, 665).at(u"Lima", 122, 665).at(u"30", 172, 665);
    page.at(u"Luis", 72, 645).at(u"Quito", 122, 645).at(u"41", 172, 645);
    std::vector<PdfTableRule> rules;
    for (double x : {70.0, 85.0, 100.0}) rules.push_back(PdfTableRule{true, x, 720, 760});
    for (double y : {760.0, 740.0, 720.0}) rules.push_back(PdfTableRule{false, y, 70, 100});
    for (double x : {70.0, 120.0, 170.0, 220.0}) rules.push_back(PdfTableRule{true, x, 640, 700});
    for (double y : {700.0, 680.0, 660.0, 640.0}) rules.push_back(PdfTableRule{false, y, 70, 220});
    const PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(page.words(), rules);
    EXPECT_EQ(texts(table), (Rows{{u"A"_qs, u"B"_qs, u""_qs},
                                  {u"1"_qs, u"2"_qs, u""_qs},
                                  {u"Entre"_qs, u""_qs, u""_qs},
                                  {u"Nombre"_qs, u"Ciudad"_qs, u"Edad"_qs},
                                  {u"Ana"_qs, u"Lima"_qs, u"30"_qs},
                                  {u"Luis"_qs, u"Quito"_qs, u"41"_qs}}));
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(std::get<std::int64_t>(table[1][1]), 2);
}

// A header whose labels ran into fewer cells than its table has columns stays the
// table's first row, each cell in its nearest column, when it is no further above
// the next line than that line is above the one after it and within the columns.
TEST(PdfToXlsxDetection, AHeaderOfRunTogetherLabelsStaysTheFirstRow) {
    struct Case {
        const char* what;
        double baseline;
        double x;
        bool kept;
    };
    const Case cases[] = {
        {"as close as the rows", 700, 72, true},
        {"a fifth further", 704, 72, true},
        {"further still", 705, 72, false},
        {"left of the columns", 700, 30, false},
    };
    for (const Case& c : cases) {
        PageWords page;
        page.at(u"Nombre", c.x, c.baseline).at(u"Cantidad", c.x + 42, c.baseline).at(u"Precio", 320, c.baseline);
        page.at(u"Tornillo", 72, 680).at(u"12", 200, 680).at(u"7", 320, 680);
        page.at(u"Tuerca", 72, 660).at(u"3", 200, 660).at(u"9", 320, 660);
        const Rows table = texts(PdfToXlsxConverter::_extractRegularTable(page.words()));
        SCOPED_TRACE(c.what);
        ASSERT_EQ(table.size(), c.kept ? 3u : 2u);
        if (c.kept) {
            EXPECT_EQ(table[0], (std::vector<QString>{u"Nombre Cantidad"_qs, u""_qs, u"Precio"_qs}));
        }
        EXPECT_EQ(table[c.kept ? 1 : 0][0], u"Tornillo"_qs);
    }
}

// A header drawn without rules whose long label wraps onto two lines, the other
// labels centred between them on a line of their own, stays one row holding every
// label in the column it starts in (labels the gap rule runs together share one).
TEST(PdfToXlsxDetection, AHeaderWrappedOntoSeveralLinesStaysOneRowWithEveryWord) {
    PageWords page;
    page.at(u"Descripción", 120, 708);
    page.at(u"Código", 72, 703).at(u"Cant.", 200, 703).at(u"Precio", 237, 703);
    page.at(u"larga", 120, 698).at(u"del", 156, 698).at(u"artículo", 178, 698);
    page.at(u"A-1", 72, 680).at(u"Tornillo", 120, 680).at(u"12", 200, 680).at(u"0,25", 260, 680);
    page.at(u"B-22", 72, 660).at(u"Arandela", 120, 660).at(u"150", 200, 660).at(u"0,05", 260, 660);
    const Rows table = texts(PdfToXlsxConverter::_extractRegularTable(page.words()));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0],
              (std::vector<QString>{u"Código"_qs, u"Descripción larga del artículo"_qs, u"Cant. Precio"_qs, u""_qs}));
    EXPECT_EQ(table[1][1], u"Tornillo"_qs);
    EXPECT_EQ(table[2][0], u"B-22"_qs);
}

// A table drawn with horizontal rules only: the line over its top rule is its
// caption and the line under its closing rule its note, each a row of its own; no
// cell holds words from both sides of a rule. Without the rules the caption is no
// part of the table and the note continues the last row.
TEST(PdfToXlsxDetection, HorizontalRulesPartTheCaptionAndTheNoteFromTheTable) {
    for (const bool ruled : {false, true}) {
        PageWords page;
        page.at(u"Cuadro", 72, 756).at(u"3.", 114, 756);
        page.at(u"Nombre", 72, 730).at(u"Cantidad", 200, 730).at(u"Precio", 320, 730);
        page.at(u"Tornillo", 72, 710).at(u"12", 200, 710).at(u"7", 320, 710);
        page.at(u"Tuerca", 72, 690).at(u"3", 200, 690).at(u"9", 320, 690);
        page.at(u"M6", 72, 676);
        page.at(u"Nota:", 72, 662).at(u"en", 108, 662).at(u"pesos", 126, 662);
        std::vector<PdfTableRule> rules;
        if (ruled)
            for (double y : {745.0, 724.0, 674.0}) rules.push_back(PdfTableRule{false, y, 70, 360});
        const Rows table = texts(PdfToXlsxConverter::_extractRegularTable(page.words(), rules));
        SCOPED_TRACE(ruled);
        if (ruled) {
            EXPECT_EQ(table, (Rows{{u"Cuadro 3."_qs, u""_qs, u""_qs},
                                   {u"Nombre"_qs, u"Cantidad"_qs, u"Precio"_qs},
                                   {u"Tornillo"_qs, u"12"_qs, u"7"_qs},
                                   {u"Tuerca\nM6"_qs, u"3"_qs, u"9"_qs},
                                   {u"Nota: en pesos"_qs, u""_qs, u""_qs}}));
        } else {
            EXPECT_EQ(table, (Rows{{u"Nombre"_qs, u"Cantidad"_qs, u"Precio"_qs},
                                   {u"Tornillo"_qs, u"12"_qs, u"7"_qs},
                                   {u"Tuerca\nM6\nNota: en pesos"_qs, u"3"_qs, u"9"_qs}}));
        }
    }
}

// Tables as a spreadsheet prints them without rules (text 9.25 points high, a
// space 2.8 points wide, cells 2 to 7 points apart): numbers aligned right under
// labels aligned left, a title and labels merged over several columns. Every word
// lands in its row and column; the header stays the first row.
TEST(PdfToXlsxDetection, ATablePrintedWithoutRulesKeepsEveryWordInItsRowAndColumn) {
    struct Placed {
        std::u16string text;
        double left;
        double right;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<Placed>> lines;  // top line first
        Rows expected;
    };
    const Case cases[] = {
        {"numbers aligned right beside a date, labels aligned left",
         {{{u"Cliente", 57.7, 88.9}, {u"Ciudad", 127.4, 159.1}, {u"Saldo", 167.0, 192.6}, {u"Alta", 227.4, 244.6}},
          {{u"Ana", 57.7, 75.6},
           {u"Pérez", 78.4, 113.1},
           {u"Madrid", 127.4, 157.9},
           {u"1234567.89", 172.2, 225.3},
           {u"2024-01-15", 232.1, 283.4}},
          {{u"Luis", 57.7, 76.1},
           {u"Gómez", 78.9, 115.6},
           {u"Lisboa", 127.4, 156.9},
           {u"-250.5", 196.9, 225.3},
           {u"2023-11-02", 232.1, 283.4}},
          {{u"María", 57.7, 87.2},
           {u"Souza", 89.9, 118.5},
           {u"Porto", 127.4, 151.3},
           {u"42", 214.2, 225.4},
           {u"2022-06-30", 232.1, 283.4}}},
         Rows{{u"Cliente"_qs, u"Ciudad"_qs, u"Saldo"_qs, u"Alta"_qs},
              {u"Ana Pérez"_qs, u"Madrid"_qs, u"1234567.89"_qs, u"2024-01-15"_qs},
              {u"Luis Gómez"_qs, u"Lisboa"_qs, u"-250.5"_qs, u"2023-11-02"_qs},
              {u"María Souza"_qs, u"Porto"_qs, u"42"_qs, u"2022-06-30"_qs}}},
        {"a title over five columns and labels over two, above labels that never reach their numbers",
         {{{u"Resumen", 57.7, 100.0}, {u"anual", 102.8, 127.0}, {u"2024", 129.8, 153.0}},
          {{u"Primer", 121.7, 150.0},
           {u"semestre", 152.8, 195.0},
           {u"Segundo", 249.6, 290.0},
           {u"semestre", 292.8, 335.0}},
          {{u"Región", 57.7, 89.5},
           {u"Ventas", 121.7, 153.0},
           {u"Costes", 185.6, 216.8},
           {u"Ventas", 249.6, 280.9},
           {u"Costes", 313.6, 344.8}},
          {{u"Norte", 57.7, 82.2},
           {u"15200", 155.6, 183.5},
           {u"9800", 225.2, 247.6},
           {u"17350", 283.6, 311.5},
           {u"10100", 347.6, 375.6}},
          {{u"Sur", 57.7, 73.3},
           {u"8400", 161.2, 183.5},
           {u"6100", 225.2, 247.6},
           {u"9050", 289.2, 311.5},
           {u"6600", 353.2, 375.5}}},
         Rows{{u"Resumen anual 2024"_qs, u""_qs, u""_qs, u""_qs, u""_qs},
              {u""_qs, u"Primer semestre"_qs, u""_qs, u"Segundo semestre"_qs, u""_qs},
              {u"Región"_qs, u"Ventas"_qs, u"Costes"_qs, u"Ventas"_qs, u"Costes"_qs},
              {u"Norte"_qs, u"15200"_qs, u"9800"_qs, u"17350"_qs, u"10100"_qs},
              {u"Sur"_qs, u"8400"_qs, u"6100"_qs, u"9050"_qs, u"6600"_qs}}},
        // A program's summary in a typewriter face: its columns, aligned right, a
        // space apart, as close as the words of a label.
        {"a program's output whose columns are a typewriter space apart",
         {{{u"Parameters:", 118.8, 181.8}},
          {{u"Estimate", 141.708, 187.526},
           {u"Std.", 193.253, 216.163},
           {u"Error", 221.890, 250.526},
           {u"t", 256.254, 261.981},
           {u"value", 267.708, 296.344},
           {u"Pr(>|t|)", 302.072, 347.890}},
          {{u"Vm", 118.8, 130.255},
           {u"2.127e+02", 135.982, 187.527},
           {u"6.947e+00", 198.982, 250.527},
           {u"30.615", 261.982, 296.346},
           {u"3.24e-11", 302.073, 347.891}},
          {{u"K", 118.8, 124.527},
           {u"6.412e-02", 135.982, 187.527},
           {u"8.281e-03", 198.982, 250.527},
           {u"7.743", 267.709, 296.346},
           {u"1.57e-05", 302.073, 347.891}}},
         Rows{{u"Parameters:"_qs, u""_qs, u""_qs, u""_qs, u""_qs},
              {u""_qs, u"Estimate"_qs, u"Std. Error"_qs, u"t value"_qs, u"Pr(>|t|)"_qs},
              {u"Vm"_qs, u"2.127e+02"_qs, u"6.947e+00"_qs, u"30.615"_qs, u"3.24e-11"_qs},
              {u"K"_qs, u"6.412e-02"_qs, u"8.281e-03"_qs, u"7.743"_qs, u"1.57e-05"_qs}}},
        // Hours aligned right with their AM or PM a space away, each one cell, right
        // before a column of text.
        {"hours of the day with their AM or PM",
         {{{u"Fecha", 57.7, 85.6}, {u"Hora", 115.8, 137.5}, {u"Evento", 180.8, 212.0}, {u"Duración", 272.1, 312.2}},
          {{u"01/02/24", 74.6, 113.7},
           {u"09:30:00", 121.8, 160.9},
           {u"AM", 163.7, 178.8},
           {u"Reunión", 180.8, 218.1},
           {u"de", 221.0, 232.1},
           {u"equipo", 234.9, 265.1},
           {u"224", 301.3, 318.0}},
          {{u"03/02/24", 74.6, 113.7},
           {u"02:00:00", 121.8, 160.9},
           {u"PM", 163.7, 178.8},
           {u"Visita", 180.8, 205.2},
           {u"cliente", 208.1, 237.0},
           {u"39", 306.9, 318.1}},
          {{u"10/03/24", 74.6, 113.7},
           {u"08:15:00", 121.8, 160.9},
           {u"AM", 163.7, 178.8},
           {u"Auditoría", 180.8, 220.9},
           {u"79", 306.9, 318.1}}},
         Rows{{u"Fecha"_qs, u"Hora"_qs, u"Evento"_qs, u"Duración"_qs},
              {u"01/02/24"_qs, u"09:30:00 AM"_qs, u"Reunión de equipo"_qs, u"224"_qs},
              {u"03/02/24"_qs, u"02:00:00 PM"_qs, u"Visita cliente"_qs, u"39"_qs},
              {u"10/03/24"_qs, u"08:15:00 AM"_qs, u"Auditoría"_qs, u"79"_qs}}},
        // A date and its hour in one cell, aligned right under a label aligned
        // right: the hour ends where the label does, and stays with its date.
        {"dates with their hours under a label aligned right",
         {{{u"Cliente", 57.7, 88.9}, {u"Alta", 236.8, 254.1}, {u"Importe", 305.1, 339.0}},
          {{u"Lucia", 57.7, 81.7},
           {u"Romero", 84.5, 120.1},
           {u"23/07/2024", 175.7, 226.0},
           {u"14:45", 228.8, 253.9},
           {u"8,843.41", 299.9, 339.0}},
          {{u"Marta", 57.7, 83.3},
           {u"Diaz", 86.1, 106.1},
           {u"26/08/2024", 175.7, 226.0},
           {u"12:15", 228.8, 253.9},
           {u"8,268.01", 299.9, 339.0}},
          {{u"Ana", 57.7, 75.6},
           {u"Perez", 78.4, 104.6},
           {u"02/01/2024", 175.7, 226.0},
           {u"09:05", 228.8, 253.9},
           {u"1,120.50", 299.9, 339.0}}},
         Rows{{u"Cliente"_qs, u"Alta"_qs, u"Importe"_qs},
              {u"Lucia Romero"_qs, u"23/07/2024 14:45"_qs, u"8,843.41"_qs},
              {u"Marta Diaz"_qs, u"26/08/2024 12:15"_qs, u"8,268.01"_qs},
              {u"Ana Perez"_qs, u"02/01/2024 09:05"_qs, u"1,120.50"_qs}}},
        // A ledger's second page, printed without its header: each date aligned right
        // a little before its concept aligned left, closer than a space.
        {"a ledger's page without its header",
         {{{u"2024-02-25", 62.4, 113.7},
           {u"Movimiento", 115.8, 166.9},
           {u"53", 169.8, 180.9},
           {u"2570.64", 240.1, 276.4},
           {u"54584.09", 284.1, 326.0}},
          {{u"2024-02-26", 62.4, 113.7},
           {u"Movimiento", 115.8, 166.9},
           {u"54", 169.8, 180.9},
           {u"2973.06", 240.1, 276.4},
           {u"57557.15", 284.1, 326.0}},
          {{u"2024-02-27", 62.4, 113.7},
           {u"Movimiento", 115.8, 166.9},
           {u"55", 169.8, 180.9},
           {u"1345.83", 240.1, 276.4},
           {u"56211.32", 284.1, 326.0}}},
         Rows{{u"2024-02-25"_qs, u"Movimiento 53"_qs, u"2570.64"_qs, u"54584.09"_qs},
              {u"2024-02-26"_qs, u"Movimiento 54"_qs, u"2973.06"_qs, u"57557.15"_qs},
              {u"2024-02-27"_qs, u"Movimiento 55"_qs, u"1345.83"_qs, u"56211.32"_qs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageWords page;
        page.at(u"Hoja", 280, 770);  // the page's heading, far above
        double baseline = 700;
        for (const auto& line : c.lines) {
            for (const Placed& word : line) page.word(word.text, word.left, baseline, word.right, baseline + 9.25);
            baseline -= 12.8;
        }
        EXPECT_EQ(texts(PdfToXlsxConverter::_extractRegularTable(page.words())), c.expected);
    }
}

// Lines of words with wide spaces that do not line up from one line to the next
// (a justified paragraph), and a bulleted list, are no table.
TEST(PdfToXlsxDetection, AJustifiedParagraphOrABulletedListIsNoTable) {
    PageWords paragraph;
    const std::u16string words[] = {u"Los", u"datos",   u"de", u"cada", u"mes",
                                    u"se",  u"guardan", u"en", u"una",  u"hoja"};
    for (int line = 0; line < 5; ++line) {
        double x = 72;
        for (int w = 0; w < 10; ++w) {
            const std::u16string& word = words[(w + 3 * line) % 10];
            const double width = 5.5 * double(word.size());
            paragraph.word(word, x, 700 - 12.8 * line, x + width, 709.25 - 12.8 * line);
            // Spaces stretched to fill the line: 6 to 10 points, never at the same place twice.
            x += width + 6 + double((w * 7 + line * 3) % 5);
        }
    }
    EXPECT_TRUE(PdfToXlsxConverter::_extractRegularTable(paragraph.words()).empty());

    PageWords list;
    for (int item = 0; item < 4; ++item) {
        const double bottom = 700 - 12.8 * item;
        list.word(u"•", 72, bottom, 76, bottom + 9.25).word(u"Revisar", 86, bottom, 124, bottom + 9.25);
        list.word(u"cada", 127, bottom, 150, bottom + 9.25).word(u"punto", 153, bottom, 181, bottom + 9.25);
    }
    EXPECT_TRUE(PdfToXlsxConverter::_extractRegularTable(list.words()).empty());
}

TEST(PdfToXlsxDetection, PagesWithoutARegularTable) {
    PageWords headerOnly = header3();
    EXPECT_TRUE(PdfToXlsxConverter::_extractRegularTable(headerOnly.words()).empty());

    PageWords oneColumn;  // many lines, but the widest has one cell
    for (int i = 0; i < 5; ++i) oneColumn.at(u"línea", 72, 700 - 20 * i);
    EXPECT_TRUE(PdfToXlsxConverter::_extractRegularTable(oneColumn.words()).empty());

    PageWords vertical;  // vertical words do not count: one column remains
    vertical.at(u"a", 72, 700).word(u"v", 200, 690, 210, 720, pdf::PdfTextDirection::vertical);
    vertical.at(u"b", 72, 680).word(u"w", 200, 670, 210, 700, pdf::PdfTextDirection::vertical);
    EXPECT_TRUE(PdfToXlsxConverter::_extractRegularTable(vertical.words()).empty());

    PageWords degenerate;  // boxes without width give no words
    degenerate.word(u"a", 72, 700, 72, 710).word(u"b", 200, 700, 200, 710);
    EXPECT_TRUE(PdfToXlsxConverter::_extractRegularTable(degenerate.words()).empty());

    PageWords headerAndOneRow = header3();
    headerAndOneRow.at(u"a", 72, 680).at(u"1", 200, 680).at(u"2", 320, 680);
    EXPECT_EQ(PdfToXlsxConverter::_extractRegularTable(headerAndOneRow.words()).size(), 2u);
}

TEST(PdfToXlsxValues, CellTextsBecomeNumbersOnlyInThePlainForm) {
    struct Row {
        QString text;
        PdfTableEntry expected;
    };
    const Row rows[] = {
        {u"12"_qs, std::int64_t{12}},
        {u" -3,50 "_qs, -3.5},  // trimmed; the decimal comma is read as a point
        {u"0,25"_qs, 0.25},
        {u"0"_qs, std::int64_t{0}},
        {u"-0"_qs, std::int64_t{0}},
        {u"123456789012345"_qs, std::int64_t{123456789012345}},  // 15 digits
        {u"1234567890123,45"_qs, 1234567890123.45},
        {u"1234567890123456"_qs, u"1234567890123456"_qs},  // 16 digits: an id, kept as text
        {u"0,1234567890123456"_qs, u"0,1234567890123456"_qs},
        {u"007"_qs, u"007"_qs},
        {u"1.234,56"_qs, u"1.234,56"_qs},
        // A mark and three digits after one to three: a thousands separator or a
        // decimal one, which the text alone does not tell.
        {u"1,234"_qs, u"1,234"_qs},
        {u"12,000"_qs, u"12,000"_qs},
        {u"-950.500"_qs, u"-950.500"_qs},
        {u"1,234,567"_qs, u"1,234,567"_qs},
        {u"0,125"_qs, 0.125},        // no group starts with 0
        {u"1234,567"_qs, 1234.567},  // nor holds four digits
        {u"1,2345"_qs, 1.2345},
        {u"12."_qs, u"12."_qs},
        {u".5"_qs, u".5"_qs},
        {u"+5"_qs, u"+5"_qs},
        {u"1 000"_qs, u"1 000"_qs},
        {u"\u22125"_qs, u"\u22125"_qs},  // a typographic minus sign
        {u"\u0665"_qs, u"\u0665"_qs},    // digits other than ASCII ones
        {u"-"_qs, u"-"_qs},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PdfToXlsxConverter::_typedValue(row.text), row.expected) << row.text.toStdString();
}

TEST(PdfToXlsxValues, NumbersHaveTheirShortestTextForm) {
    const std::pair<PdfTableEntry, QString> rows[] = {
        {std::int64_t{-42}, u"-42"_qs},
        {2.0, u"2.0"_qs},
        {0.25, u"0.25"_qs},
        {-3.5, u"-3.5"_qs},
        {1e-7, u"1e-7"_qs},
        {1.5e-7, u"1.5e-7"_qs},
        {1e21, u"1e+21"_qs},
        {1e20, u"100000000000000000000.0"_qs},
        {0.000001, u"0.000001"_qs},
        {123456.789, u"123456.789"_qs},
        {0.1 + 0.2, u"0.30000000000000004"_qs},
        {PdfTableEntry{}, u""_qs},
    };
    for (const auto& [entry, text] : rows) EXPECT_EQ(pdfTableEntryText(entry), text);
}

TEST(PdfToXlsxWriter, ColumnNamesAndEscaping) {
    const std::pair<int, QString> names[] = {
        {0, u"A"_qs}, {25, u"Z"_qs}, {26, u"AA"_qs}, {701, u"ZZ"_qs}, {702, u"AAA"_qs}};
    for (const auto& [index, name] : names) EXPECT_EQ(PdfToXlsxConverter::_columnName(index), name);
    EXPECT_EQ(PdfToXlsxConverter::_xml(u"a<b & \"c\" 'd'\f>\u0001é\U0001F600"_qs),
              u"a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;é\U0001F600"_qs);
    QString lone = u"x"_qs;
    lone += QChar(char16_t(0xD800));
    lone += u"y\uFFFE\t\r\n"_qs;
    EXPECT_EQ(PdfToXlsxConverter::_xml(lone), u"xy\t\r\n"_qs);
}

TEST(PdfToXlsxWriter, SheetStylesRowHeightsAndSkippedCells) {
    const PdfDetectedTable table = {
        {u"Nombre\nlargo"_qs, std::int64_t{7}, u"c"_qs},
        {u"uno"_qs, 2.5, PdfTableEntry{}},
        {u"a\nb\nc"_qs, PdfTableEntry{}, u"x<y"_qs},
    };
    const QByteArray xml = PdfToXlsxConverter::_sheet(table);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "));
    EXPECT_TRUE(xml.contains("<dimension ref=\"A1:C3\"/>"));
    EXPECT_TRUE(
        xml.contains("<cols><col min=\"1\" max=\"1\" width=\"26\" customWidth=\"1\"/>"
                     "<col min=\"2\" max=\"3\" width=\"15\" customWidth=\"1\"/></cols>"));
    // Header: bold (1) whatever the kind; two lines give 34 points.
    EXPECT_TRUE(
        xml.contains("<row r=\"1\" ht=\"34\" customHeight=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is>"
                     "<t xml:space=\"preserve\">Nombre\nlargo</t></is></c><c r=\"B1\" s=\"1\"><v>7</v></c>"));
    // Later rows: numbers without a style, empty entries write nothing.
    EXPECT_TRUE(
        xml.contains("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">uno</t></is></c>"
                     "<c r=\"B2\"><v>2.5</v></c></row>"));
    // Three lines: 51 points, wrapped style 2; C3 follows A3.
    EXPECT_TRUE(xml.contains("<row r=\"3\" ht=\"51\" customHeight=\"1\"><c r=\"A3\" t=\"inlineStr\" s=\"2\">"));
    EXPECT_TRUE(xml.contains("<c r=\"C3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">x&lt;y</t></is></c></row>"));

    PdfDetectedTable wide(2, std::vector<PdfTableEntry>(27, PdfTableEntry{u"v"_qs}));
    const QByteArray wideXml = PdfToXlsxConverter::_sheet(wide);
    EXPECT_TRUE(wideXml.contains("<dimension ref=\"A1:AA2\"/>"));
    EXPECT_TRUE(wideXml.contains("<c r=\"AA2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">v</t></is></c></row>"));
}

// The entries of a ZIP package in file order, with their contents.
std::vector<std::pair<QString, QByteArray>> zipEntries(const QByteArray& bytes) {
    std::vector<std::pair<QString, QByteArray>> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray data(qsizetype(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        EXPECT_EQ(zip_fread(file, data.data(), stat.size), zip_int64_t(stat.size));
        zip_fclose(file);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        EXPECT_EQ(attributes >> 16, 0100644u);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
        entries.emplace_back(QString::fromUtf8(stat.name), data);
    }
    zip_close(archive);
    zip_error_fini(&error);
    return entries;
}

TEST(PdfToXlsxWriter, PackageHoldsOneSheetPerTableNamedAfterItsPage) {
    const PdfDetectedTable table = {{u"a"_qs, u"b"_qs}, {std::int64_t{1}, std::int64_t{2}}};
    const auto entries = zipEntries(PdfToXlsxConverter::_xlsx({{2, table}, {5, table}}));
    std::vector<QString> names;
    for (const auto& [name, data] : entries) names.push_back(name);
    EXPECT_EQ(names, (std::vector<QString>{u"xl/worksheets/sheet1.xml"_qs, u"xl/worksheets/sheet2.xml"_qs,
                                           u"[Content_Types].xml"_qs, u"_rels/.rels"_qs, u"xl/workbook.xml"_qs,
                                           u"xl/_rels/workbook.xml.rels"_qs, u"xl/styles.xml"_qs}));
    ASSERT_EQ(entries.size(), 7u);
    const QString workbook = QString::fromUtf8(entries[4].second);
    EXPECT_TRUE(
        workbook.contains(u"<sheets><sheet name=\"Página 2\" sheetId=\"1\" r:id=\"rId1\"/>"
                          u"<sheet name=\"Página 5\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"_qs));
    EXPECT_TRUE(entries[5].second.contains(
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>"));
    EXPECT_TRUE(entries[2].second.contains("<Override PartName=\"/xl/worksheets/sheet2.xml\""));
    for (const auto& [name, data] : entries) {
        EXPECT_TRUE(data.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><")) << name.toStdString();
        EXPECT_FALSE(data.contains("?>\n")) << name.toStdString();
    }
}

// A page of Helvetica text: each item is "x y text"; `drawing` is painted first,
// and may draw the form XObject /Grid, whose dictionary entries and content are
// `form`.
pdf::Bytes textPdf(const std::vector<std::tuple<int, int, std::string>>& items, const std::string& drawing = {},
                   const std::optional<std::pair<std::string, std::string>>& form = std::nullopt) {
    std::string content = drawing + "BT /F1 10 Tf ";
    for (const auto& [x, y, text] : items)
        content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text + ") Tj ";
    content += "ET";
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {4,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
         "/XObject << /Grid 6 0 R >> >> /Contents 5 0 R >>"},
        {5, testpdf::stream("", content)},
    };
    if (form) objects.push_back({6, testpdf::stream("/Type /XObject /Subtype /Form " + form->first, form->second)});
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

class PdfToXlsxConversion : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    const PdfToXlsxConverter converter{};
};

TEST_F(PdfToXlsxConversion, WritesTheWorkbookOfATablePage) {
    const QString source = testing::writeFixture(path(u"tabla.pdf"_qs), textPdf({{72, 700, "Producto"},
                                                                                 {250, 700, "Total"},
                                                                                 {72, 680, "Pan"},
                                                                                 {250, 680, "12,5"},
                                                                                 {72, 660, "Leche"},
                                                                                 {250, 660, "3"}}));
    const QString output = path(u"sub/tabla.xlsx"_qs);
    const PdfToXlsxResult result = runTask(converter.convertWithPreview({source, output}));
    EXPECT_EQ(result.file, output);
    ASSERT_EQ(result.tables.size(), 1u);
    EXPECT_EQ(result.tables[0].pageNumber, 1);
    EXPECT_EQ(texts(result.tables[0].table),
              (Rows{{u"Producto"_qs, u"Total"_qs}, {u"Pan"_qs, u"12.5"_qs}, {u"Leche"_qs, u"3"_qs}}));
    EXPECT_EQ(zipEntries(testing::readAll(output)).size(), 6u);
    EXPECT_EQ(testing::entriesOf(path(u"sub"_qs)), QStringList{u"tabla.xlsx"_qs});  // no partial file left
}

// A bordered table as an office suite prints it: narrow columns whose labels nearly
// touch, each border a line of its own, a shaded header, a cell of two lines. Every
// word lands in its cell, the header stays the first row, no two cells become one.
TEST_F(PdfToXlsxConversion, ABorderedTableKeepsEveryWordInItsCell) {
    std::string drawing = "0.9 g 56 684 176 16 re f 0 g 0.5 w ";
    for (int x : {56, 100, 144, 188, 232}) drawing += std::to_string(x) + " 700 m " + std::to_string(x) + " 624 l S ";
    for (int y : {700, 684, 668, 640, 624})
        drawing += "56 " + std::to_string(y) + " m 232 " + std::to_string(y) + " l S ";
    const QString source = testing::writeFixture(path(u"bordes.pdf"_qs), textPdf({{58, 688, "Producto"},
                                                                                  {102, 688, "Cantidad"},
                                                                                  {146, 688, "Precio"},
                                                                                  {190, 688, "Importe"},
                                                                                  {58, 672, "Tornillo"},
                                                                                  {102, 672, "12"},
                                                                                  {146, 672, "2,50"},
                                                                                  {190, 672, "30,00"},
                                                                                  {58, 656, "Tuerca"},
                                                                                  {58, 644, "M6"},
                                                                                  {102, 656, "150"},
                                                                                  {146, 656, "0,75"},
                                                                                  {190, 656, "112,50"},
                                                                                  {58, 628, "Clavo"},
                                                                                  {102, 628, "4"},
                                                                                  {146, 628, "19,99"},
                                                                                  {190, 628, "79,96"}},
                                                                                 drawing));
    const PdfToXlsxResult result = runTask(converter.convertWithPreview({source, path(u"bordes.xlsx"_qs)}));
    ASSERT_EQ(result.tables.size(), 1u);
    EXPECT_EQ(texts(result.tables[0].table), (Rows{{u"Producto"_qs, u"Cantidad"_qs, u"Precio"_qs, u"Importe"_qs},
                                                   {u"Tornillo"_qs, u"12"_qs, u"2.5"_qs, u"30.0"_qs},
                                                   {u"Tuerca\nM6"_qs, u"150"_qs, u"0.75"_qs, u"112.5"_qs},
                                                   {u"Clavo"_qs, u"4"_qs, u"19.99"_qs, u"79.96"_qs}}));
}

// The bordered table's grid, each way a page may draw it: the table follows the
// grid's cells (the labels that nearly touch stay apart) however the rules are drawn.
TEST_F(PdfToXlsxConversion, AGridIsReadHoweverItsRulesAreDrawn) {
    const std::vector<int> xs = {56, 100, 144, 188, 232};
    const std::vector<int> ys = {700, 684, 668, 640, 624};
    const auto n = [](double v) { return std::to_string(v); };
    // The grid's lines as moves and lines, in a space where (ox, oy) is the grid's
    // lower left corner and one unit is `scale` points.
    const auto lines = [&](double ox, double oy, double scale) {
        std::string path;
        for (int x : xs)
            path += n((x - 56) / scale + ox) + " " + n(oy + 76 / scale) + " m " + n((x - 56) / scale + ox) + " " +
                    n(oy) + " l ";
        for (int y : ys)
            path += n(ox) + " " + n((y - 624) / scale + oy) + " m " + n(ox + 176 / scale) + " " +
                    n((y - 624) / scale + oy) + " l ";
        return path;
    };
    std::string bars, barsEach, cells;
    for (int x : xs) bars += n(x - 0.25) + " 624 0.5 76 re ";
    for (int y : ys) bars += "56 " + n(y - 0.25) + " 176 0.5 re ";
    for (int x : xs) barsEach += n(x - 0.25) + " 624 0.5 76 re f ";
    for (int y : ys) barsEach += "56 " + n(y - 0.25) + " 176 0.5 re f ";
    for (std::size_t r = 0; r + 1 < ys.size(); ++r)
        for (std::size_t c = 0; c + 1 < xs.size(); ++c)
            cells += std::to_string(xs[c]) + " " + std::to_string(ys[r + 1]) + " " + std::to_string(xs[c + 1] - xs[c]) +
                     " " + std::to_string(ys[r] - ys[r + 1]) + " re S ";
    struct Case {
        const char* what;
        std::string drawing;
        std::optional<std::pair<std::string, std::string>> form;
    };
    const Case cases[] = {
        {"one stroked path", "0.5 w " + lines(56, 624, 1) + "S ", std::nullopt},
        {"thin filled bars in one path", bars + "f ", std::nullopt},
        {"thin filled bars one by one", barsEach, std::nullopt},
        {"a stroked rectangle per cell", "0.5 w " + cells, std::nullopt},
        {"under a scaling matrix", "q 0.5 0 0 0.5 0 0 cm 1 w " + lines(112, 1248, 0.5) + "S Q ", std::nullopt},
        {"in a form moved by its matrix", "q /Grid Do Q ",
         std::make_pair(std::string("/BBox [-1 -1 178 78] /Matrix [1 0 0 1 56 624]"), "0.5 w " + lines(0, 0, 1) + "S")},
        {"in a form scaled by its matrix", "q /Grid Do Q ",
         std::make_pair(std::string("/BBox [-1 -1 89 39] /Matrix [2 0 0 2 56 624]"), "0.25 w " + lines(0, 0, 2) + "S")},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("rejilla%1").arg(index++);
        const QString source = testing::writeFixture(path(name + u".pdf"_qs), textPdf({{58, 688, "Producto"},
                                                                                       {102, 688, "Cantidad"},
                                                                                       {146, 688, "Precio"},
                                                                                       {190, 688, "Importe"},
                                                                                       {58, 672, "Tornillo"},
                                                                                       {102, 672, "12"},
                                                                                       {146, 672, "2,50"},
                                                                                       {190, 672, "30,00"},
                                                                                       {58, 656, "Tuerca"},
                                                                                       {58, 644, "M6"},
                                                                                       {102, 656, "150"},
                                                                                       {146, 656, "0,75"},
                                                                                       {190, 656, "112,50"},
                                                                                       {58, 628, "Clavo"},
                                                                                       {102, 628, "4"},
                                                                                       {146, 628, "19,99"},
                                                                                       {190, 628, "79,96"}},
                                                                                      c.drawing, c.form));
        const PdfToXlsxResult result = runTask(converter.convertWithPreview({source, path(name + u".xlsx"_qs)}));
        ASSERT_EQ(result.tables.size(), 1u);
        EXPECT_EQ(texts(result.tables[0].table), (Rows{{u"Producto"_qs, u"Cantidad"_qs, u"Precio"_qs, u"Importe"_qs},
                                                       {u"Tornillo"_qs, u"12"_qs, u"2.5"_qs, u"30.0"_qs},
                                                       {u"Tuerca\nM6"_qs, u"150"_qs, u"0.75"_qs, u"112.5"_qs},
                                                       {u"Clavo"_qs, u"4"_qs, u"19.99"_qs, u"79.96"_qs}}));
    }
}

// A table as an office suite prints it under its caption, one cell merged over two
// columns: the caption is a row of its own before the header, the merged cell keeps
// its words whole in its first column, and a title far above the table stays out.
TEST_F(PdfToXlsxConversion, ACaptionStaysARowAndAMergedCellKeepsItsWords) {
    std::string drawing = "0.5 w ";
    for (int x : {56, 144, 188, 232}) drawing += std::to_string(x) + " 700 m " + std::to_string(x) + " 624 l S ";
    // The rule between the first two columns stops at the merged cell and goes on below it.
    drawing += "100 700 m 100 668 l S 100 640 m 100 624 l S ";
    for (int y : {700, 684, 668, 640, 624})
        drawing += "56 " + std::to_string(y) + " m 232 " + std::to_string(y) + " l S ";
    const QString source = testing::writeFixture(path(u"combinada.pdf"_qs), textPdf({{56, 770, "Documento de prueba"},
                                                                                     {58, 706, "Informe de ventas"},
                                                                                     {58, 688, "Producto"},
                                                                                     {102, 688, "Cantidad"},
                                                                                     {146, 688, "Precio"},
                                                                                     {190, 688, "Importe"},
                                                                                     {58, 672, "Tornillo"},
                                                                                     {102, 672, "12"},
                                                                                     {146, 672, "2,50"},
                                                                                     {190, 672, "30,00"},
                                                                                     {58, 656, "Tuerca hexagonal"},
                                                                                     {58, 644, "de acero"},
                                                                                     {146, 656, "0,75"},
                                                                                     {190, 656, "112,50"},
                                                                                     {58, 628, "Clavo"},
                                                                                     {102, 628, "4"},
                                                                                     {146, 628, "19,99"},
                                                                                     {190, 628, "79,96"}},
                                                                                    drawing));
    const PdfToXlsxResult result = runTask(converter.convertWithPreview({source, path(u"combinada.xlsx"_qs)}));
    ASSERT_EQ(result.tables.size(), 1u);
    EXPECT_EQ(texts(result.tables[0].table), (Rows{{u"Informe de ventas"_qs, u""_qs, u""_qs, u""_qs},
                                                   {u"Producto"_qs, u"Cantidad"_qs, u"Precio"_qs, u"Importe"_qs},
                                                   {u"Tornillo"_qs, u"12"_qs, u"2.5"_qs, u"30.0"_qs},
                                                   {u"Tuerca hexagonal\nde acero"_qs, u""_qs, u"0.75"_qs, u"112.5"_qs},
                                                   {u"Clavo"_qs, u"4"_qs, u"19.99"_qs, u"79.96"_qs}}));
}

TEST_F(PdfToXlsxConversion, LeavesTheSourceAndTheWorkbookZeroFilledAfterAFailure) {
    const pdf::Bytes table = textPdf({{72, 700, "Producto"},
                                      {250, 700, "Total"},
                                      {72, 680, "Pan"},
                                      {250, 680, "12,5"},
                                      {72, 660, "Leche"},
                                      {250, 660, "3"}});
    const QString tablePdf = testing::writeFixture(path(u"tabla.pdf"_qs), table);
    const QString prose = testing::writeFixture(
        path(u"texto.pdf"_qs), textPdf({{72, 700, "Un parrafo de texto corrido"}, {72, 686, "que sigue aqui."}}));
    // A regular file where the workbook's folder should be: the workbook is built,
    // then cannot be written.
    const QString blocker = testing::writeFixture(path(u"bloqueo"_qs), pdf::Bytes{'x'});
    struct Case {
        const char* what;
        QString source;
        QString output;
        int buffers;
    };
    const Case cases[] = {
        {"no table", prose, path(u"a.xlsx"_qs), 1},
        {"the workbook cannot be written", tablePdf, blocker + u"/b.xlsx"_qs, 2},
    };
    for (const Case& c : cases) {
        std::vector<QByteArray> seen;
        const PdfToXlsxConverter observed([&](QByteArrayView bytes) { seen.push_back(bytes.toByteArray()); });
        EXPECT_THROW(runTask(observed.convert({c.source, c.output})), AppError) << c.what;
        ASSERT_EQ(static_cast<int>(seen.size()), c.buffers) << c.what;
        EXPECT_EQ(seen.front().size(), static_cast<qsizetype>(QFileInfo(c.source).size())) << c.what;
        if (c.buffers > 1) {
            EXPECT_GT(seen.back().size(), 200) << c.what;
        }
        for (const QByteArray& buffer : seen) EXPECT_EQ(buffer.count('\0'), buffer.size()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(c.output)) << c.what;
    }
}

TEST_F(PdfToXlsxConversion, FailuresLeaveNoOutput) {
    const QString paragraphs = testing::writeFixture(
        path(u"texto.pdf"_qs), textPdf({{72, 700, "Un parrafo de texto corrido"}, {72, 686, "que sigue aqui."}}));
    const QString blank =
        testing::writeFixture(path(u"blanco.pdf"_qs), testing::makePdf(testing::pdfWithPages(1).page("")));
    // A page whose text object shows nothing, as a scan's page has no text.
    const QString noText = testing::writeFixture(path(u"imagen.pdf"_qs), textPdf({}));
    const QString damaged = path(u"roto.pdf"_qs);
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.7\nnothing else");
    }
    const QString existing = path(u"existe.xlsx"_qs);
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    const QString output = path(u"salida.xlsx"_qs);

    auto failure = [&](const QString& source, const QString& target) -> std::exception_ptr {
        try {
            runTask(converter.convert({source, target}));
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "converted " << source.toStdString();
        return nullptr;
    };
    auto message = [&](const QString& source, const QString& target) {
        try {
            std::rethrow_exception(failure(source, target));
        } catch (const AppError& e) {
            return e.message();
        } catch (...) {
        }
        return QString();
    };
    EXPECT_EQ(message(u"  "_qs, output), u"Se requieren rutas de origen y destino"_qs);
    EXPECT_EQ(message(paragraphs, u""_qs), u"Se requieren rutas de origen y destino"_qs);
    EXPECT_EQ(message(path(u"falta.pdf"_qs), output), u"No se encuentra el PDF"_qs);
    // The destination is refused before the source is read: a damaged source does not matter.
    EXPECT_EQ(message(damaged, existing), u"El archivo de destino ya existe; elige otro nombre"_qs);
    EXPECT_EQ(testing::readAll(existing), QByteArray("keep"));
    EXPECT_EQ(message(paragraphs, output), u"No se detectaron tablas regulares con texto seleccionable"_qs);
    EXPECT_EQ(message(noText, output), u"El PDF no contiene texto seleccionable; necesita OCR"_qs);
    EXPECT_EQ(message(blank, output), u"No se detectaron tablas regulares con texto seleccionable"_qs);  // "Page 1"
    try {
        std::rethrow_exception(failure(damaged, output));
    } catch (const FormatError&) {
    } catch (...) {
        ADD_FAILURE() << "a damaged PDF is a format error";
    }
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(testing::entriesOf(dir.path()).size(), 5u);  // only the fixtures
}

}  // namespace
}  // namespace quorvel
