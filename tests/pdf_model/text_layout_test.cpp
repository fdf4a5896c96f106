// Laying out written text: faces chosen per word, runs ordered by the
// bidirectional algorithm and shaped by HarfBuzz, glyphs placed against the
// font's widths.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "pdf_model/font_embedder.h"
#include "pdf_model/text_layout.h"

using namespace pdf;

namespace {

// fonts-dejavu-core and fonts-noto-core, installed by scripts/setup.sh.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const PdfEmbeddedFont& dejaVu() {
    static const PdfEmbeddedFont font = PdfEmbeddedFont::parse(readFile(kDejaVu), "F1");
    return font;
}

// A face without a program that draws the characters of a set, each 500 wide.
PdfLayoutFace nominal(std::u16string drawn) {
    return {nullptr,
            [drawn](std::u16string_view text) {
                for (char16_t unit : text)
                    if (drawn.find(unit) == std::u16string::npos) return false;
                return true;
            },
            [](std::u16string_view text) { return 500.0 * static_cast<double>(text.size()); }};
}

// Each run as face:text in the order shown, its text logical.
std::string runsOf(const PdfLaidOutLine& line, std::u16string_view text) {
    std::string out;
    for (const PdfLaidOutRun& run : line.runs) {
        if (!out.empty()) out += " | ";
        out += std::to_string(run.face) + (run.rightToLeft ? "<" : ">") + toUtf8(text.substr(run.start, run.length));
    }
    return out;
}

}  // namespace

TEST(TextLayout, EachWordGoesWholeToTheFirstFaceThatHasIt) {
    const PdfEmbeddedFont devanagari = PdfEmbeddedFont::parse(readFile(kDevanagari), "F2");
    struct Row {
        std::vector<PdfLayoutFace> faces;
        std::u16string text;
        std::string runs;
        const char* why;
    };
    const Row rows[] = {
        {{{&dejaVu(), {}, {}}, {&devanagari, {}, {}}},
         u"Hola \u0928\u092E\u0938\u094D\u0924\u0947",
         "0>Hola  | 1>\u0928\u092E\u0938\u094D\u0924\u0947",
         "a script the first face lacks goes to the next"},
        {{nominal(u"Heloabr "), {&dejaVu(), {}, {}}},
         u"Hello Zebra",
         "0>Hello  | 1>Zebra",
         "a word with a letter the line's font lacks goes whole to a font that has it"},
        {{nominal(u"\u0645\u0631\u062D\u0628\u0627 "), {&dejaVu(), {}, {}}},
         u"\u0645\u0631\u062D\u0628\u0627",
         "1<\u0645\u0631\u062D\u0628\u0627",
         "a word that must be shaped goes to a face with a program"},
        {{nominal(u"\u05E9\u05DC\u05D5\u05DD ")},
         u"\u05E9\u05DC\u05D5\u05DD",
         "0<\u05E9\u05DC\u05D5\u05DD",
         "Hebrew needs no shaping: the line's font keeps it"},
        {{{&dejaVu(), {}, {}}},
         u"\u05E9\u05DC\u05D5\u05DD Hello World",
         "0>Hello World | 0<\u05E9\u05DC\u05D5\u05DD ",
         "a right-to-left paragraph: the Latin words at its left"},
        {{{&dejaVu(), {}, {}}},
         u"Hello \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
         "0>Hello  | 0<\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
         "a left-to-right one: the Hebrew words at its right, one run"},
    };
    for (const Row& row : rows) {
        PdfTextLayout layout(row.faces);
        EXPECT_EQ(runsOf(layout.layOut(row.text), row.text), row.runs) << row.why;
    }
}

TEST(TextLayout, RunsAreShapedAndCarryTheirLogicalText) {
    PdfTextLayout layout(std::vector<PdfLayoutFace>{{&dejaVu(), {}, {}}});
    // Lam and alef join into one ligature glyph that stands for both letters.
    const std::u16string text = u"\u0644\u0627";
    const PdfLaidOutLine line = layout.layOut(text);
    ASSERT_EQ(line.runs.size(), 1u);
    ASSERT_EQ(line.runs[0].glyphs.size(), 1u);
    EXPECT_NE(line.runs[0].glyphs[0].glyph, dejaVu().glyphForRune(U'\u0644'));
    EXPECT_EQ(line.runs[0].glyphs[0].text, text);
    EXPECT_TRUE(line.rightToLeft);
    // Widths in thousandths of the size, as the font's own for unshaped Latin.
    const PdfLaidOutLine latin = layout.layOut(u"AV");
    EXPECT_NEAR(latin.width, layout.measure(u"AV"), 1e-9);
    EXPECT_LE(latin.width, static_cast<double>(dejaVu().advanceForGlyph(dejaVu().glyphForRune(U'A')) +
                                               dejaVu().advanceForGlyph(dejaVu().glyphForRune(U'V'))))
        << "A and V kern together";
}

TEST(TextLayout, ControlsAreBlanksAndJoinersLeaveNoGlyph) {
    PdfTextLayout layout(std::vector<PdfLayoutFace>{{&dejaVu(), {}, {}}});
    const std::uint16_t space = dejaVu().glyphForRune(U' ');
    const struct {
        std::u16string text;
        // The glyphs' texts, left to right: only a blank or a control is a space glyph.
        std::vector<std::u16string> glyphs;
        const char* why;
    } rows[] = {
        {u"a\tb", {u"a", u" ", u"b"}, "a tab is a blank"},
        {u"a\u0001b", {u"a", u" ", u"b"}, "so is any other control"},
        // The glyph beside a joiner reads as itself: it stands elsewhere without one.
        {u"a\u200d b", {u"a", u" ", u"b"}, "a joiner before a blank: one space, the blank"},
        {u"a\u200cb", {u"a", u"b"}, "a non-joiner between letters: no space"},
        {u"a\uFE0F\u00ADb", {u"a", u"b"}, "a variation selector and a soft hyphen"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const PdfLaidOutLine line = layout.layOut(row.text);
        std::vector<std::u16string> texts;
        for (const PdfLaidOutRun& run : line.runs)
            for (const PdfPlacedGlyph& glyph : run.glyphs) {
                EXPECT_NE(glyph.glyph, 0) << "the missing glyph";
                EXPECT_EQ(glyph.glyph == space, glyph.text == u" ");
                texts.push_back(glyph.text);
            }
        EXPECT_EQ(texts, row.glyphs);
    }
}

TEST(TextLayout, TellsTheCharacterNoFaceHasAndEachParagraphsDirection) {
    PdfTextLayout layout(std::vector<PdfLayoutFace>{{&dejaVu(), {}, {}}});
    EXPECT_EQ(layout.missingCharacter(u"Hola\n\u00F1\U0001F600"), std::nullopt) << "a line feed needs no glyph";
    EXPECT_EQ(layout.missingCharacter(u"Hola \U0010FFFD!"), std::optional<char32_t>(U'\U0010FFFD'));
    EXPECT_FALSE(PdfTextLayout::isRightToLeft(u"123 abc \u05D0"));
    EXPECT_TRUE(PdfTextLayout::isRightToLeft(u"123 \u0627 abc"));
    EXPECT_FALSE(PdfTextLayout::isRightToLeft(u"!? 42"));
}

TEST(TextLayout, ShowStepsPlaceEachGlyphWhereTheShaperPutIt) {
    const std::uint16_t a = dejaVu().glyphForRune(U'a');
    const double width = static_cast<double>(dejaVu().advanceForGlyph(a));
    PdfLaidOutRun run;
    // The second glyph and the mark after it are one cluster.
    run.glyphs = {{a, width, 0, 0, u"a", 0},
                  {a, width - 50, 0, 0, u"a\u0301", 1},
                  {a, 0, -20, 300, u"", 1},
                  {a, width, 0, 0, u"a", 3}};
    using K = PdfShowStep::Kind;
    const std::vector<PdfShowStep> steps = pdfShowSteps(run, dejaVu());
    std::vector<std::pair<K, double>> got;
    for (const PdfShowStep& step : steps) got.emplace_back(step.kind, step.kind == K::glyph ? step.glyph : step.value);
    const std::vector<std::pair<K, double>> expected = {
        {K::glyph, a},
        // The second glyph advances 50 less than its width, and a mark stands 20
        // left of the pen after it and 300 up: raised, and 70 back. The two glyphs
        // of the cluster are shown with its text.
        {K::beginText, 0},
        {K::glyph, a},
        {K::rise, 300},
        {K::kern, 70},
        {K::glyph, a},
        {K::endText, 0},
        // Then down again and back to the pen, which the mark did not advance.
        {K::rise, 0},
        {K::kern, width - 20},
        {K::glyph, a}};
    EXPECT_EQ(got, expected);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[1].text, u"a\u0301");
}

TEST(TextLayout, AGlyphShownForAnotherTextThanItsMapsCarriesItsOwn) {
    // Arabic yeh and Farsi yeh share their glyphs in many fonts: the map keeps the
    // first text, and the glyph written for the other one says what it stands for.
    PdfEmbeddedFont font = dejaVu();
    const std::uint16_t a = font.glyphForRune(U'a');
    font.recordShaped(a, u"a");
    font.recordShaped(a, u"\u0430");
    EXPECT_EQ(font.shapedText(a), u"a") << "the first text stays";
    const double width = static_cast<double>(font.advanceForGlyph(a));
    PdfLaidOutRun run;
    run.glyphs = {{a, width, 0, 0, u"a", 0}, {a, width, 0, 0, u"\u0430", 1}};
    using K = PdfShowStep::Kind;
    const std::vector<PdfShowStep> steps = pdfShowSteps(run, font);
    std::vector<K> kinds;
    for (const PdfShowStep& step : steps) kinds.push_back(step.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::glyph, K::beginText, K::glyph, K::endText}));
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].text, u"\u0430");
}
