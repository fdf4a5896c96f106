/*
 * Tests the step from positioned PDF characters to lines for Word: extractText groups a page's
 * characters into lines and runs, and FontStyle::fromPdfName picks the family and style they are
 * written in. Pages are built in memory with PageBuilder, whose calls chain: object() has to come
 * before add() or text(), while advance() and inFont() change the character added last. Two
 * helpers reduce a result to what the tables compare, the lines' texts or the message of a
 * refusal. Several tables hold pairs of values on either side of a limit, so a shifted limit fails
 * under the name of its case.
 */
#include "app/conversion/pdf_to_docx_text_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel::docx_layout {
namespace {

namespace msg = docx_layout_messages;

// A page read by hand: characters of a 10-point font, each 5 points wide.
class PageBuilder {
public:
    // Font 0 is there from the start and add() assigns it, so a test without a special face needs
    // no font() call. Faces added by font() get the indexes 1, 2 and so on, in the order of the
    // calls.
    PageBuilder() {
        pdf::PdfPageFont font;
        font.name = "ABCDEF+Helvetica";
        page_.fonts.push_back(font);
    }

    // Starts a new text object (one text-showing operation).
    PageBuilder& object(int renderMode = 0) {
        pdf::PdfPageObject object;
        object.kind = pdf::PdfPageObjectKind::text;
        object.renderMode = renderMode;
        // The index that the next character will get, taken before add() appends it.
        object.firstChar = static_cast<std::int64_t>(page_.chars.size());
        page_.objects.push_back(object);
        return *this;
    }
    // A character at (x, y), with the matrix's size factors for a font size `size`.
    PageBuilder& add(char32_t u, double x, double y = 700, double size = 10,
                     pdf::PdfMatrix matrix = pdf::PdfMatrix::identity, std::uint32_t color = 0xFF000000) {
        pdf::PdfPageChar c;
        c.unicode = u;
        // The character belongs to the object opened last. Without an earlier object() the index
        // would be -1, and the back() calls below would read an empty vector.
        c.textObject = static_cast<std::int32_t>(page_.objects.size()) - 1;
        c.font = 0;
        c.fontSize = size;
        c.matrix = matrix;
        c.origin = {x, y};
        // The length of the matrix's first column is its horizontal scale, so the box widens with
        // the matrix while its height follows `size` alone. The square root drops the sign: a
        // mirrored character still has its box to the right of its origin, and just the matrix
        // tells that it is mirrored.
        const double scale = std::hypot(matrix.a(), matrix.b()) * size;
        // At size 10 and y 500 the box reaches from 498 to 508 and is 5 points wide under the
        // identity matrix.
        c.box = pdf::PdfRect(x, y - 0.2 * size, x + 0.5 * scale, y + 0.8 * size);
        c.fillColor = color;
        c.renderMode = page_.objects.back().renderMode;
        // U+FFFD is how a test asks for a glyph without known text; the flag and the character are
        // set together.
        c.unicodeMapError = u == 0xFFFD;
        page_.chars.push_back(c);
        page_.objects.back().charCount += 1;
        page_.objects.back().bounds = page_.objects.back().bounds ? page_.objects.back().bounds : c.box;
        return *this;
    }
    // Each character 5 points after the previous one.
    PageBuilder& text(const std::u32string& text, double x, double y = 700, double size = 10) {
        for (char32_t u : text) {
            add(u, x, y, size);
            // The step equals the box width that add() gives under the identity matrix, so
            // neighbours touch without a gap. Spaces and line feeds take a step too: in "ab\ncd"
            // from 0 the c stands at 15.
            x += 0.5 * size;
        }
        return *this;
    }
    // A character the reader inserted (no text object).
    PageBuilder& generated(char32_t u, double x, double y = 700) {
        // Leaves textObject at its default and does not raise charCount, so the open object does
        // not own the character. Its box is empty, a point at the origin.
        pdf::PdfPageChar c;
        c.unicode = u;
        c.generated = true;
        c.origin = {x, y};
        c.box = pdf::PdfRect(x, y, x, y);
        page_.chars.push_back(c);
        return *this;
    }
    PageBuilder& font(std::string name, std::int64_t flags = 0, std::int64_t weight = 400) {
        pdf::PdfPageFont f;
        f.name = std::move(name);
        f.flags = flags;
        f.weight = weight;
        page_.fonts.push_back(f);
        return *this;
    }
    // The last character's advance, in em of its size.
    PageBuilder& advance(double em) {
        pdf::PdfPageChar& c = page_.chars.back();
        const double size = std::hypot(c.matrix.a(), c.matrix.b()) * c.fontSize;
        // Moves the right edge alone; the origin and the next character's place stay. The em is
        // measured after the matrix's horizontal scale: 0.5 em at size 10 under a matrix half as
        // wide gives 2.5 points.
        c.box = pdf::PdfRect(c.box.left(), c.box.bottom(), c.box.left() + em * size, c.box.top());
        return *this;
    }
    // The last character's font.
    PageBuilder& inFont(std::int32_t index) {
        page_.chars.back().font = index;
        return *this;
    }
    const pdf::PdfPageText& page() const { return page_; }

private:
    pdf::PdfPageText page_;
};

// Joins the runs of a line, so a case that compares these texts does not depend on where a line is
// cut into runs. The zero offsets keep page coordinates.
std::vector<QString> lineTexts(const pdf::PdfPageText& page) {
    std::vector<QString> lines;
    for (const PdfWordLayoutText& text : extractText(page, 0, 0).texts) {
        QString joined;
        for (const PdfWordLayoutRun& run : text.runs) joined += run.text;
        lines.push_back(joined);
    }
    return lines;
}

// An empty string means that the page was accepted. Exceptions other than AppError pass through
// and fail the test.
QString refusal(const pdf::PdfPageText& page) {
    try {
        extractText(page, 0, 0);
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

TEST(PdfToDocxTextLinesTest, NamesFamiliesAndStylesOfPdfFonts) {
    struct Case {
        const char* name;
        std::int64_t flags;
        std::int64_t weight;
        const char* family;
        bool bold;
        bool italic;
        // Rows that leave it out expect the face to keep its width. For TeX's typewriter faces
        // 0.875 of Courier New's 0.6 em gives 0.525 em a letter.
        double widthScale = 1.0;
    };
    // Near misses stand beside the matches. A prefix of six capitals and a plus sign is dropped,
    // but the one in small letters stays part of the name. Weight 600 makes a face bold and 599
    // does not, while 0x40000 and 0x40 give bold and italic whatever the name says. CMR10 is taken
    // for a TeX face, but CMR without a size, CMR100 with three digits and CMYK10 keep their
    // names. MonotypeCorsiva shows that "Mono" at the start of a name is not enough for Courier
    // New.
    const Case cases[] = {
        {"ABCDEF+Helvetica-Bold", 0, 400, "Arial", true, false},
        {"TimesNewRomanPS-ItalicMT", 0, 400, "Times New Roman", false, true},
        {"Courier", 0, 400, "Courier New", false, false},
        {"ArialMT", 0, 400, "Arial", false, false},
        {"Arial-BoldItalicMT", 0, 400, "Arial", true, true},
        {"Times-Roman", 0, 400, "Times New Roman", false, false},
        {"HelveticaNeue-Light", 0, 400, "Arial", false, false},
        {"Foo,Semibold", 0, 400, "Foo", true, false},
        {"Minion", 0, 600, "Minion", true, false},
        {"Minion", 0, 599, "Minion", false, false},
        {"Minion", 0x40000, 400, "Minion", true, false},
        {"Minion", 0x40, 400, "Minion", false, true},
        {"Bold", 0, 400, "Arial", true, false},
        {"abcdef+Helvetica", 0, 400, "abcdef+Helvetica", false, false},
        // TeX's and URW's faces become the standard face of their kind.
        {"PWNLKT+CMR10", 4, 400, "Times New Roman", false, false},
        {"ECEDAZ+CMBX12", 4, 400, "Times New Roman", true, false},
        {"CMTI10", 4, 400, "Times New Roman", false, true},
        {"CMMI12", 4, 400, "Times New Roman", false, true},
        {"CMTT10", 4, 400, "Courier New", false, false, 0.875},
        {"SMDJOQ+CMSLTT10", 4, 400, "Courier New", false, true, 0.875},
        {"CMSSBX10", 4, 400, "Arial", true, false},
        {"CMYK10", 0, 400, "CMYK10", false, false},
        {"CMR", 0, 400, "CMR", false, false},
        {"CMR100", 0, 400, "CMR100", false, false},
        {"LMRoman10-Bold", 0, 400, "Times New Roman", true, false},
        {"LMMonoSlant10-Regular", 0, 400, "Courier New", false, true, 0.875},
        {"LMSans10-Regular", 0, 400, "Arial", false, false},
        {"OLMHVN+NimbusRomNo9L-Regu", 0, 400, "Times New Roman", false, false},
        {"SEBOZB+NimbusRomNo9L-Medi", 0, 400, "Times New Roman", true, false},
        {"VEQMBL+NimbusRomNo9L-ReguItal", 0, 400, "Times New Roman", false, true},
        {"NimbusSanL-Bold", 0, 400, "Arial", true, false},
        {"NimbusMonL-ReguObli", 0, 400, "Courier New", false, true},
        {"TeXGyreTermes-Regular", 0, 400, "Times New Roman", false, false},
        // Monospaced faces, by name or by the FixedPitch flag, become Courier New.
        {"ABCDEF+DejaVuSansMono", 0, 400, "Courier New", false, false},
        {"DejaVuSansMono-BoldOblique", 0, 400, "Courier New", true, true},
        {"LiberationMono-Italic", 0, 400, "Courier New", false, true},
        {"Consolas", 0, 400, "Courier New", false, false},
        {"Menlo-Regular", 0, 400, "Courier New", false, false},
        {"LucidaSansTypewriter", 0, 400, "Courier New", false, false},
        {"QWERTY+Listado", 0x21, 400, "Courier New", false, false},
        {"MonotypeCorsiva", 0, 400, "MonotypeCorsiva", false, false},
        {"Monospace821BT-Roman", 0x1, 400, "Courier New", false, false},
    };
    for (const Case& c : cases) {
        const FontStyle style = FontStyle::fromPdfName(QString::fromLatin1(c.name), c.flags, c.weight);
        EXPECT_EQ(style.family, QString::fromLatin1(c.family)) << c.name;
        EXPECT_EQ(style.bold, c.bold) << c.name << " " << c.weight;
        EXPECT_EQ(style.italic, c.italic) << c.name;
        EXPECT_DOUBLE_EQ(style.widthScale, c.widthScale) << c.name;
    }
}

TEST(PdfToDocxTextLinesTest, GroupsCharactersIntoLinesByObjectGapAndBaseline) {
    struct Case {
        const char* what;
        std::function<void(PageBuilder&)> build;
        std::vector<QString> lines;
    };
    // At size 10 a letter at 0 ends at 5. Within one object the next may start at 20, a gap of 15
    // or 1.5 times the size, which is also the rule behind 3 points at size 2. A letter of another
    // object may start at 7.5, a gap of 2.5, and must share font, size and baseline. In the cases
    // with E, "ab " ends at 15 and " cd" starts at 27, a gap of 12 that would pass; E covers 16 to
    // 21 and splits it, but not from 20 points higher or from 4 to 9, over the letters.
    const Case cases[] = {
        {"generated space splits words",
         [](PageBuilder& b) { b.object().text(U"ab", 0).generated(' ', 10).text(U"cd", 12); },
         {"ab", "cd"}},
        {"stored space keeps them together", [](PageBuilder& b) { b.object().text(U"ab cd", 0); }, {"ab cd"}},
        {"stored line feed ends the line", [](PageBuilder& b) { b.object().text(U"ab\ncd", 0); }, {"ab", "cd"}},
        {"generated line break does not",
         [](PageBuilder& b) { b.object().text(U"ab", 0).generated('\r', 10).generated('\n', 10).text(U"cd", 10); },
         {"abcd"}},
        {"0.6 points back starts a new line",
         [](PageBuilder& b) { b.object().add('a', 10).add('b', 9.4); },
         {"a", "b"}},
        {"0.5 points back does not", [](PageBuilder& b) { b.object().add('a', 10).add('b', 9.5); }, {"ab"}},
        // Size 2: a letter ends 1 point after its origin; the limit is 3 points.
        {"same object, 3 points gap at size 2",
         [](PageBuilder& b) { b.object().add('a', 0, 700, 2).add('b', 4, 700, 2); },
         {"ab"}},
        {"same object, 3.1 points gap at size 2",
         [](PageBuilder& b) { b.object().add('a', 0, 700, 2).add('b', 4.1, 700, 2); },
         {"a", "b"}},
        {"same object, 15 points gap at size 10", [](PageBuilder& b) { b.object().add('a', 0).add('b', 20); }, {"ab"}},
        {"same object, 15.1 points gap at size 10",
         [](PageBuilder& b) { b.object().add('a', 0).add('b', 20.1); },
         {"a", "b"}},
        {"another object 2.5 points on", [](PageBuilder& b) { b.object().add('a', 0).object().add('b', 7.5); }, {"ab"}},
        {"another object 2.6 points on",
         [](PageBuilder& b) { b.object().add('a', 0).object().add('b', 7.6); },
         {"a", "b"}},
        {"another object a size 10.02",
         [](PageBuilder& b) { b.object().add('a', 0).object().add('b', 5, 700, 10.02); },
         {"a", "b"}},
        {"another object in another font",
         [](PageBuilder& b) { b.font("Courier").object().add('a', 0).object().add('b', 5).inFont(1); },
         {"a", "b"}},
        {"another object off the baseline",
         [](PageBuilder& b) { b.object().add('a', 0).object().add('b', 5, 700.3); },
         {"a", "b"}},
        {"white space alone gives no box", [](PageBuilder& b) { b.object().text(U"  ", 0); }, {}},
        {"control characters are skipped",
         [](PageBuilder& b) { b.object().add('a', 0).add(7, 5).add('b', 5); },
         {"ab"}},
        {"ligature spelled out", [](PageBuilder& b) { b.object().add(0xFB01, 0); }, {"fi"}},
        {"invisible text leaves the line",
         [](PageBuilder& b) { b.object().add('a', 0).object(3).add('x', 5).object().add('b', 5); },
         {"a", "b"}},
        {"transparent text leaves the line",
         [](PageBuilder& b) {
             // Just the alpha differs from the default colour. The b stands at 5, where a ends, so
             // it would join a if x were merely dropped: text that is not seen ends the line,
             // whereas a control character is passed over.
             b.object().add('a', 0).add('x', 5, 700, 10, pdf::PdfMatrix::identity, 0x00000000).add('b', 5);
         },
         {"a", "b"}},
        // "ab " and " cd" in one object 12 points apart, a symbol in another face
        // set in between afterwards: the text after the gap keeps its own place.
        {"a gap another line's glyph fills splits the line",
         [](PageBuilder& b) { b.font("DejaVuSans").object().text(U"ab ", 0).text(U" cd", 27).object().add('E', 16).inFont(1); },
         {"ab ", " cd", "E"}},
        {"a gap left empty does not",
         [](PageBuilder& b) { b.object().text(U"ab ", 0).text(U" cd", 27); },
         {"ab  cd"}},
        {"a glyph above the gap does not",
         [](PageBuilder& b) { b.font("DejaVuSans").object().text(U"ab ", 0).text(U" cd", 27).object().add('E', 16, 720).inFont(1); },
         {"ab  cd", "E"}},
        {"a glyph over the line's own letters does not",
         [](PageBuilder& b) { b.font("DejaVuSans").object().text(U"ab ", 0).text(U" cd", 27).object().add('E', 4).inFont(1); },
         {"ab  cd", "E"}},
        {"glyphs without text are artwork",
         [](PageBuilder& b) { b.object().add('a', 0).object().add(0xFFFD, 5).object().add('b', 5); },
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        // A new builder for each case, since its fonts, objects and characters add up.
        PageBuilder builder;
        c.build(builder);
        EXPECT_EQ(lineTexts(builder.page()), c.lines) << c.what;
    }
}

// A page shows right-to-left words with their last letter leftmost; a line holding
// them is written in reading order, marked right to left, its Hebrew and Arabic runs
// right to left and its numbers and Latin words left to right as they were.
TEST(PdfToDocxTextLinesTest, RightToLeftLinesComeInReadingOrder) {
    struct Case {
        const char* what;
        std::u32string shown;  // left to right, as on the page
        std::u32string read;
        bool rightToLeft;
        std::vector<std::pair<std::u32string, bool>> runs;  // text, right to left
    };
    // In the case with a number the digits stand leftmost on the page but are read last, in their
    // own order, and the space before them belongs to the Hebrew run. For the brackets, turning
    // the characters round is not enough: the closing one, rightmost on the page, would come
    // first, so the pair is swapped to open and close in reading order.
    const Case cases[] = {
        {"Hebrew", U"םלוע םולש", U"שלום עולם", true, {{U"שלום עולם", true}}},
        {"Arabic", U"ابحرم", U"مرحبا", true, {{U"مرحبا", true}}},
        {"a number inside", U"2026 תנש", U"שנת 2026", true, {{U"שנת ", true}, {U"2026", false}}},
        {"a Latin word inside",
         U"ןאכ English הלימ",
         U"מילה English כאן",
         true,
         {{U"מילה ", true}, {U"English", false}, {U" כאן", true}}},
        {"brackets", U"(הרעה)", U"(הערה)", true, {{U"(הערה)", true}}},
        {"Latin only", U"plain text", U"plain text", false, {{U"plain text", false}}},
    };
    for (const Case& c : cases) {
        // Names the case in failures of the assertions below, which carry no text of their own.
        SCOPED_TRACE(c.what);
        PageBuilder builder;
        builder.object().text(c.shown, 100);
        const PageTextLines lines = extractText(builder.page(), 0, 0);
        ASSERT_EQ(lines.texts.size(), 1u);
        const PdfWordLayoutText& line = lines.texts[0];
        EXPECT_EQ(line.rightToLeft, c.rightToLeft);
        QString read;
        std::vector<std::pair<QString, bool>> runs;
        for (const PdfWordLayoutRun& run : line.runs) {
            read += run.text;
            runs.emplace_back(run.text, run.rightToLeft);
        }
        EXPECT_EQ(read, QString::fromStdU32String(c.read));
        // Converted to the type of `runs`, so one comparison covers the number of runs, their
        // order, texts and directions.
        std::vector<std::pair<QString, bool>> expected;
        for (const auto& [text, rtl] : c.runs) expected.emplace_back(QString::fromStdU32String(text), rtl);
        EXPECT_EQ(runs, expected);
        // The box stays where the page shows it.
        EXPECT_EQ(line.lineX, 100);
    }
    // A glyph that stands for two letters (lam-alef, drawn at one origin) keeps
    // them in their own order: "سلام" is shown as meem, lam-alef, seen.
    PageBuilder ligature;
    // Reversing character by character would give seen, alef, lam, meem. Lam and alef share the
    // origin 105, so they have to move as one group and keep the order in which they were added.
    ligature.object().add(U'م', 100).add(U'ل', 105).add(U'ا', 105).add(U'س', 110);
    const PageTextLines lines = extractText(ligature.page(), 0, 0);
    ASSERT_EQ(lines.texts.size(), 1u);
    ASSERT_EQ(lines.texts[0].runs.size(), 1u);
    EXPECT_EQ(lines.texts[0].runs[0].text, QString::fromStdU32String(U"سلام"));
}

TEST(PdfToDocxTextLinesTest, KeepsRunsPlacesAndStylesOfALine) {
    PageBuilder builder;
    builder.font("XYZABC+Times-Bold").object().text(U"ab", 100, 500).object().add('c', 110, 500).inFont(1);
    builder.object().add('d', 115, 500, 10, pdf::PdfMatrix::identity, 0xFFFF0000).inFont(1);
    // The offsets are subtracted from page coordinates: x 100 becomes 50, the baseline 500 becomes
    // 400, and the box from 498 to 508 becomes 398 to 408. Different values for x and y would
    // reveal a mix-up of the two.
    const PageTextLines lines = extractText(builder.page(), 50, 100);
    ASSERT_EQ(lines.texts.size(), 2u);  // another font does not join the first object's line
    const PdfWordLayoutText& first = lines.texts[0];
    EXPECT_EQ(first.lineX, 50);
    EXPECT_EQ(first.lineY, 400);
    EXPECT_EQ(first.rect.left, 50);
    EXPECT_EQ(first.rect.right, 60);
    EXPECT_DOUBLE_EQ(first.rect.lower, 398);
    EXPECT_DOUBLE_EQ(first.rect.upper, 408);
    ASSERT_EQ(first.runs.size(), 1u);
    EXPECT_EQ(first.runs[0].fontName, QStringLiteral("Arial"));
    // Another colour in the same style: a second run of the same line.
    const PdfWordLayoutText& second = lines.texts[1];
    ASSERT_EQ(second.runs.size(), 2u);
    EXPECT_EQ(second.runs[0].text, QStringLiteral("c"));
    EXPECT_EQ(second.runs[0].fontName, QStringLiteral("Times New Roman"));
    EXPECT_TRUE(second.runs[0].bold);
    EXPECT_EQ(second.runs[1].color, 0xFFFF0000u);
    // Counts over both lines: a and b, then c and d.
    EXPECT_EQ(lines.characterCount, 4);

    // A character 50 % wide gives the scale 50; sizes follow the matrix.
    PageBuilder narrow;
    // The height factor 2 makes the font size 20, while the width stays that of size 10, hence 10
    // / 20 or 50 %.
    narrow.object().add('a', 0, 700, 10, pdf::PdfMatrix(1, 0, 0, 2, 0, 0));
    const PageTextLines scaled = extractText(narrow.page(), 0, 0);
    ASSERT_EQ(scaled.texts.size(), 1u);
    EXPECT_EQ(scaled.texts[0].runs[0].horizontalScale, 50);
    EXPECT_EQ(scaled.texts[0].runs[0].fontSize, 20);

    // TeX's typewriter written as Courier New is drawn at 87.5 % of Courier's width,
    // on top of the matrix's own scale; Courier itself stays as it is.
    PageBuilder typewriter;
    typewriter.font("CMTT10").font("Courier");
    // The gap to 200 puts b on a line of its own, and c lies 100 points lower, so three lines come
    // out.
    typewriter.object().add('a', 0).inFont(1).add('b', 200, 700, 10, pdf::PdfMatrix(1, 0, 0, 2, 0, 0)).inFont(1);
    typewriter.object().add('c', 0, 600).inFont(2);
    const PageTextLines typed = extractText(typewriter.page(), 0, 0);
    ASSERT_EQ(typed.texts.size(), 3u);
    EXPECT_EQ(typed.texts[0].runs[0].fontName, QStringLiteral("Courier New"));
    // 87.5 rounds to 88, and with the matrix's half 43.75 rounds to 44. The boxes are 0.5 em wide,
    // which would give 83 if measured against 0.6 em; the factor known from the name counts
    // instead.
    EXPECT_EQ(typed.texts[0].runs[0].horizontalScale, 88);
    EXPECT_EQ(typed.texts[1].runs[0].horizontalScale, 44);
    EXPECT_EQ(typed.texts[2].runs[0].fontName, QStringLiteral("Courier New"));
    EXPECT_EQ(typed.texts[2].runs[0].horizontalScale, 100);
}

// A monospaced face written as Courier New (0.6 em a letter) is drawn at the width
// the PDF gives its glyphs, so a word ends where it ended on the page and leaves
// the next word of its line uncovered; a proportional face keeps its own width.
TEST(PdfToDocxTextLinesTest, AMonospacedStandInTakesThePdfFacesAdvance) {
    struct Case {
        const char* font;
        std::int64_t flags;
        double advance;
        double matrixWidth;
        QString family;
        int horizontalScale;
    };
    // The scale is the advance divided by 0.6 em, rounded to a whole percent: 0.5 gives 83, 0.55
    // gives 92, and 0.602 comes back to 100. With the matrix's half, 0.5 / 0.6 * 0.5 gives 42.
    // Listado is known as monospaced by its flags, Consolas by its name.
    const Case cases[] = {
        {"ABCDEF+Listado", 0x21, 0.5, 1, QStringLiteral("Courier New"), 83},
        {"Consolas", 0, 0.55, 1, QStringLiteral("Courier New"), 92},
        {"Inconsolatazi4-Regular", 0, 0.5, 1, QStringLiteral("Courier New"), 83},
        {"DejaVuSansMono", 0, 0.602, 1, QStringLiteral("Courier New"), 100},
        {"QWERTY+Listado", 0x21, 0.6, 1, QStringLiteral("Courier New"), 100},
        // Half as wide by the matrix as well: both scales apply.
        {"Consolas", 0, 0.5, 0.5, QStringLiteral("Courier New"), 42},
        {"ABCDEF+Helvetica", 0, 0.4, 1, QStringLiteral("Arial"), 100},
    };
    for (const Case& c : cases) {
        PageBuilder b;
        b.font(c.font, c.flags).object();
        const pdf::PdfMatrix matrix(c.matrixWidth, 0, 0, 1, 0, 0);
        // Mostly one advance, one odd glyph among them.
        const std::u32string word = U"call(f)";
        // The origins stay 5 points apart whatever the advance, so the word remains one line. The
        // third letter is 0.7 em wide: a plain average at 0.5 would be about 0.529 em, or 88 %, so
        // the expected 83 holds only if the odd glyph does not count.
        for (std::size_t i = 0; i < word.size(); ++i)
            b.add(word[i], 100 + 5.0 * static_cast<double>(i), 700, 10, matrix)
                .inFont(1)
                .advance(i == 2 ? 0.7 : c.advance);
        const PageTextLines lines = extractText(b.page(), 0, 0);
        ASSERT_EQ(lines.texts.size(), 1u) << c.font;
        ASSERT_EQ(lines.texts[0].runs.size(), 1u) << c.font;
        EXPECT_EQ(lines.texts[0].runs[0].fontName, c.family) << c.font;
        EXPECT_EQ(lines.texts[0].runs[0].horizontalScale, c.horizontalScale) << c.font << " at " << c.advance;
    }
}

TEST(PdfToDocxTextLinesTest, RefusesTextThatWordCannotShowAsItIs) {
    struct Case {
        const char* what;
        std::function<void(PageBuilder&)> build;
        const char* message;
    };
    // The limits meet cases accepted above: 49 % is refused, while a matrix of 50 % passes, even
    // where the final scale is 42. Render modes 1 and 7 are refused, but mode 3 just ends the
    // line. A glyph without text is refused here because its object also holds a letter; an object
    // of such glyphs alone is left out as artwork. In the name that is not UTF-8, the byte 0xC3
    // calls for a continuation byte, which "(" is not.
    const Case cases[] = {
        {"mirrored", [](PageBuilder& b) { b.object().add('a', 0, 700, 10, pdf::PdfMatrix(-1, 0, 0, 1, 0, 0)); },
         msg::kTransformedText},
        {"turned", [](PageBuilder& b) { b.object().add('a', 0, 700, 10, pdf::PdfMatrix(0, 1, -1, 0, 0, 0)); },
         msg::kTransformedText},
        {"49 % wide", [](PageBuilder& b) { b.object().add('a', 0, 700, 10, pdf::PdfMatrix(0.49, 0, 0, 1, 0, 0)); },
         msg::kTransformedText},
        {"0.9 points", [](PageBuilder& b) { b.object().add('a', 0, 700, 0.9); }, msg::kTextSize},
        {"outlined", [](PageBuilder& b) { b.object(1).add('a', 0); }, msg::kOutlinedText},
        {"clipping", [](PageBuilder& b) { b.object(7).add('a', 0); }, msg::kOutlinedText},
        {"a glyph without text among letters", [](PageBuilder& b) { b.object().add('a', 0).add(0xFFFD, 5); },
         msg::kNoUnicode},
        {"a lone surrogate", [](PageBuilder& b) { b.object().add(0xD800, 0); }, msg::kNoUnicode},
        {"an unnamed font", [](PageBuilder& b) { b.font("").object().add('a', 0).inFont(1); }, msg::kFontUnidentified},
        {"a name that is not UTF-8", [](PageBuilder& b) { b.font("\xC3(").object().add('a', 0).inFont(1); },
         msg::kFontNameEncoding},
        {"a line of 2049 units",
         [](PageBuilder& b) {
             b.object();
             // Steps of 0.001 points run forward without a gap, the last letter at 2.048, so the
             // letters stay in one line and its length is what gets refused.
             for (int i = 0; i < 2049; ++i) b.add('a', 0.001 * i);
         },
         msg::kLineTooLong},
    };
    for (const Case& c : cases) {
        PageBuilder builder;
        c.build(builder);
        // Comparing the message, not just the failure, makes sure that the page is refused for the
        // reason the case names.
        EXPECT_EQ(refusal(builder.page()), QString::fromLatin1(c.message)) << c.what;
    }
    // The counterpart to the 0.9 points above: size 200 is accepted, so the message is empty.
    PageBuilder largest;
    largest.object().add('a', 0, 700, 200);
    EXPECT_EQ(refusal(largest.page()), QString());
}

}  // namespace
}  // namespace quorvel::docx_layout
