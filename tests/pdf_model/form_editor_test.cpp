// Form appearance generation: what each kind of field draws, the widget
// rotation, border and background, and what is recorded for the save.
#include <gtest/gtest.h>

#include <algorithm>

#include "model_fixture.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/page.h"
#include "pdf_objects/serializer.h"
#include "pdf_objects/updater.h"
#include "memory_document.h"
#include "sfnt_builder.h"

using namespace pdf;
using modeltest::Object;

namespace {

// Supplies the fallback font under the resource name that is asked for. The result maps that name
// to the font and becomes the value of /Font in an appearance's resources, as
// ContentOfASimpleField shows. That test compares the serialized text exactly, with the keys in
// the order they are set here.
CosDictionary testHelvetica(std::string_view name) {
    CosDictionary font;
    font.set("Type", CosName("Font"));
    font.set("Subtype", CosName("Type1"));
    font.set("BaseFont", CosName("Helvetica"));
    CosDictionary resources;
    resources.set(name, font);
    return resources;
}

// One page (object 3, rotated as asked) listing the widgets, the AcroForm 9 and
// the caller's objects from 10 up; an editor context over it.
struct Session {
    // The declaration order matters: members are destroyed in reverse, so the editor goes first,
    // then the updater, then the document that both were built on.
    std::unique_ptr<PdfDocument> document;
    std::unique_ptr<CosIncrementalUpdater> updater;
    std::unique_ptr<PdfFormFillingContext> editor;

    // Takes the objects by value because it appends its own. Numbers 1, 2, 3 and 9 are taken by
    // the catalog, page tree, page and form, so a caller must not use them. annots is the inside
    // of the /Annots array, such as "10 0 R 11 0 R".
    Session(const std::string& acroForm, std::vector<Object> objects, const std::string& annots, int rotate = 0) {
        objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>"});
        objects.push_back({2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"});
        objects.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Rotate " +
                                  std::to_string(rotate) + " /Annots [" + annots + "] >>"});
        objects.push_back({9, acroForm});
        document = modeltest::open(objects);
        updater = std::make_unique<CosIncrementalUpdater>(document->cosDocument());
        // The clock is fixed at noon on 15 June 2024, so that nothing drawn can depend on the day
        // the tests run.
        editor = std::make_unique<PdfFormFillingContext>(*document, *updater, testHelvetica,
                                                          [] { return PdfLocalDateTime{2024, 6, 15, 12, 0, 0}; });
    }

    CosDocument& cos() { return document->cosDocument(); }
    // Reads generation 0 and expects a dictionary there. The tests call it after regenerate(), to
    // see the widget with its new /AP and /MK.
    CosDictionary object(std::int64_t n) { return *cos().getObject(n, 0).asDictionary(); }
    // Index 0 is the only page a Session has.
    void regenerate() { PdfFormFilling::_regenerateFormAppearancesOnPage(*editor, 0); }

    // The normal appearance of a widget: its stream, or the stream of a state.
    CosStream appearance(const CosDictionary& widget, std::string_view state = "") {
        // /AP, /N and the state entry may each be direct or a reference, so every step goes
        // through resolve().
        auto ap = cos().resolve(widget["AP"]).asDictionary();
        EXPECT_TRUE(ap);
        CosObject normal = cos().resolve((*ap)["N"]);
        // For check boxes and radio buttons /N is a dictionary of streams keyed by state, such as
        // Yes and Off, so one more lookup is needed. For text and list fields /N is the stream
        // itself and state stays empty.
        if (!state.empty()) normal = cos().resolve((*normal.asDictionary())[state]);
        return *normal.asStream();
    }
    std::string content(const CosDictionary& widget, std::string_view state = "") {
        // Holding the stream in a local keeps it alive while both iterators are in use.
        const CosStream stream = appearance(widget, state);
        return std::string(stream.data().begin(), stream.data().end());
    }
};

// A text field merged with its widget. The default rectangle of 100 x 20 is what most of the
// expected coordinates below are worked out from. The entries go in as raw PDF syntax, so
// backslashes meant for the PDF are doubled in the C++ strings.
std::string textField(const std::string& entries, const std::string& rect = "[0 0 100 20]") {
    return "<< /Type /Annot /Subtype /Widget /T (f) /FT /Tx /Rect " + rect + " /P 3 0 R " + entries + " >>";
}

// Matches a whole line: the newline put in front lets the first line match too. Without the line
// ends, short operators such as "S" or "f" would be found inside other text, and "1 w" inside "11
// w".
bool hasLine(const std::string& content, const std::string& line) {
    return ("\n" + content).find("\n" + line + "\n") != std::string::npos;
}

// Counts matches that don't overlap, since the search resumes after the piece. The piece must not
// be empty, or the position would never advance.
[[maybe_unused]] std::size_t count(const std::string& content, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = content.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
    return n;
}

}  // namespace

TEST(FormFillingTexts, SanitizeMaskTruncate) {
    // U+0100 has no WinAnsi code and becomes one blank. The emoji becomes two, one for each half
    // of its surrogate pair, so the number of code units stays the same.
    EXPECT_EQ(PdfFormFilling::sanitizeFieldText(u"a\u00ffb\u0100c\U0001F600"), u"a\u00ffb c  ");
    // What WinAnsiEncoding shows stays, C1 controls do not.
    EXPECT_EQ(PdfFormFilling::sanitizeFieldText(u"\u20AC5 \u201Cab\u201D \u2014\u0080"), u"\u20AC5 \u201Cab\u201D \u2014 ");
    // A tab or another control inside a line is a blank; line ends stay.
    EXPECT_EQ(PdfFormFilling::sanitizeFieldText(u"Producto\tCantidad\u0001x\r\ny"), u"Producto Cantidad x\r\ny");
    // Unlike sanitizeFieldText, this keeps characters outside WinAnsi, here Cyrillic, and blanks
    // only the controls. The line feed survives and U+0085 does not.
    EXPECT_EQ(PdfFormFilling::blankControls(u"\u041f\t\u043c\n\u0085z"), u"\u041f \u043c\n z");
    // One asterisk per code point: the emoji takes two code units but is masked as one character.
    EXPECT_EQ(PdfFormFilling::maskedPasswordText(u"ab\U0001F600"), u"***");
    EXPECT_EQ(PdfFormFilling::truncateToMaxLength(u"abcdef", 3), u"abc");
    EXPECT_EQ(PdfFormFilling::truncateToMaxLength(u"abcdef", std::nullopt), u"abcdef");
    EXPECT_EQ(PdfFormFilling::truncateToMaxLength(u"ab", 3), u"ab");
    // The limit also counts code points, so a surrogate pair is never cut in half. Two emojis are
    // four code units, yet they fill a limit of 2 exactly and only the x is dropped.
    EXPECT_EQ(PdfFormFilling::truncateToMaxLength(u"\U0001F600\U0001F600x", 2), u"\U0001F600\U0001F600");
    EXPECT_EQ(PdfFormFilling::truncateToMaxLength(u"\U0001F600\U0001F600", 3), u"\U0001F600\U0001F600");
}

TEST(FormFillingTexts, DefaultAppearanceStrings) {
    // The expected value holds the operators left once the font selection is taken out, then the
    // font name and the size. Without a usable selection the font is Helv at size 0, and without
    // other operators the colour is "0 g". In the row "Tf /F 3" the operands follow Tf instead of
    // preceding it, so nothing is taken out.
    struct Row {
        std::optional<std::u16string> text;
        PdfDefaultAppearance expected;
    };
    const Row rows[] = {
        {u"0 0 1 rg /Cour 9 Tf", {"0 0 1 rg", "Cour", 9}},
        {u"/Helv 0 Tf 0 g", {"0 g", "Helv", 0}},
        {std::nullopt, {"0 g", "Helv", 0}},
        {u"  1 g  ", {"1 g", "Helv", 0}},
        {u"/A 5 Tf /B x Tf 0.5 g", {"/A 5 Tf 0.5 g", "B", 0}},  // the last triple wins; x is no number
        {u"Tf /F 3", {"Tf /F 3", "Helv", 0}},
        {u"/F1\t12.5\nTf", {"0 g", "F1", 12.5}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PdfFormFilling::_parseDefaultAppearance(row.text), row.expected)
            << (row.text ? toUtf8(*row.text) : "null");
    }
}

TEST(FormFillingTexts, MkColours) {
    test::MemoryDocument memory;
    struct Row {
        std::string array;
        std::optional<std::uint32_t> color;
    };
    // The number of entries picks the colour space: one is gray, three are RGB and four are CMYK,
    // while other lengths give no colour. 0.5 x 255 = 127.5 rounds to 0x80. In [2 -1 0.2] the
    // entries are clamped to 1 and 0, and 0.2 x 255 = 51 is 0x33. The negative first entry in [-1
    // 0 0] gives no colour instead of being clamped.
    const Row rows[] = {
        {"[0.5]", 0x808080},     {"[1 0 0]", 0xFF0000},   {"[0 0 0 1]", 0x000000}, {"[0 1 1 0]", 0xFF0000},
        {"[0 0]", std::nullopt}, {"[]", std::nullopt},    {"[-1 0 0]", std::nullopt}, {"[2 -1 0.2]", 0xFF0033},
        {"[(x)]", std::nullopt}, {"5", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PdfFormFilling::_mkColor(memory, modeltest::parse(row.array)), row.color) << row.array;
}

TEST(FormFillingTexts, WidgetRotationHelpers) {
    EXPECT_EQ(PdfFormFilling::_normalizeWidgetRotation(-90), 270);
    EXPECT_EQ(PdfFormFilling::_normalizeWidgetRotation(720), 0);
    // A quarter turn swaps the sides about the same centre. For 100 x 20 the centre is (50, 10),
    // so the 20 x 100 rectangle runs from 40 to 60 across and from -40 to 60 up. A half turn keeps
    // the rectangle, and 45 degrees is treated like a quarter turn.
    EXPECT_EQ(PdfFormFilling::_orientedWidgetRect(90, 100, 20), PdfRect(40, -40, 60, 60));
    EXPECT_EQ(PdfFormFilling::_orientedWidgetRect(180, 100, 20), PdfRect(0, 0, 100, 20));
    EXPECT_EQ(PdfFormFilling::_orientedWidgetRect(45, 100, 20), PdfRect(40, -40, 60, 60));
    test::MemoryDocument memory;
    // Reads /R from /MK. An unusable entry gives an empty result, not 0, so "nothing declared"
    // stays distinct from "declared upright". 89.5 is rounded to 90.
    const auto declared = [&](const std::string& widget) {
        return PdfFormFilling::_declaredWidgetRotation(memory, *modeltest::parse(widget).asDictionary());
    };
    EXPECT_EQ(declared("<< /MK << /R 90 >> >>"), 90);
    EXPECT_EQ(declared("<< /MK << /R -90 >> >>"), 270);
    EXPECT_EQ(declared("<< /MK << /R 89.5 >> >>"), 90);
    EXPECT_EQ(declared("<< /MK << /R /x >> >>"), std::nullopt);
    EXPECT_EQ(declared("<< /MK 5 >>"), std::nullopt);
}

// A font size of 0 in /DA asks for automatic sizing. The height proposes (20 - 4) / 1.15 = 13.913,
// then the width may lower it. An x in Helvetica is half an em wide, so twenty of them fill 96
// points at 96 / 10 = 9.6. Three hundred would need 0.64, which the minimum of 4 overrides.
TEST(FormFillingText, AutomaticSizeOfASingleLine) {
    struct Row {
        std::string value;
        std::string fontLine;
    };
    const Row rows[] = {
        {"(Hello)", "/Helv 13.913 Tf"},                  // (20 - 4) / 1.15; the line fits in 96
        {"(" + std::string(20, 'x') + ")", "/Helv 9.6 Tf"},  // shrunk until the line fills 96 points
        {"(" + std::string(300, 'x') + ")", "/Helv 4 Tf"},   // but not below 4
    };
    for (const Row& row : rows) {
        // Here /DA stands on the form and not on the field, so the field has to inherit both its
        // font and its colour.
        Session s("<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) >>", {{10, textField("/V " + row.value)}}, "10 0 R");
        s.regenerate();
        const std::string content = s.content(s.object(10));
        EXPECT_TRUE(hasLine(content, row.fontLine)) << content;
        EXPECT_TRUE(hasLine(content, "0 g")) << content;
    }
}

TEST(FormFillingText, ContentOfASimpleField) {
    Session s("<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) >>", {{10, textField("/V (Hello)")}}, "10 0 R");
    s.regenerate();
    const std::string content = s.content(s.object(10));
    // Pins the complete stream, order included: the clip lies one point inside the box and is set
    // before the text, and q/Q keep it from leaking out. The baseline 5.005 agrees with centring
    // Helvetica's cap height of 0.718 em: 10 - 13.913 x 0.718 / 2.
    EXPECT_EQ(content,
              "/Tx BMC\nq\n1 1 98 18 re\nW\nn\nBT\n/Helv 13.913 Tf\n0 g\n2 5.005 Td\n(Hello) Tj\nET\nQ\nEMC\n");
    const CosStream stream = s.appearance(s.object(10));
    // Compared as text, so the key order and the number format count as well. /Length equals the
    // content size because the stream is stored without compression.
    const Bytes dictionary = CosSerializer::serialize(stream.dictionary());
    EXPECT_EQ(std::string(dictionary.begin(), dictionary.end()),
              "<< /Type /XObject /Subtype /Form /BBox [0 0 100.0 20.0] /Length " + std::to_string(content.size()) +
                  " /Resources << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
}

TEST(FormFillingText, MultilineSizeStepsDownUntilTheLinesFit) {
    // Twelve paragraphs in 100 x 100: 12 x s x 1.15 <= 96 first holds at 6.5.
    Session s("<< /Fields [10 0 R] >>",
              {{10, textField("/Ff 4096 /V (a\\nb\\nc\\nd\\ne\\nf\\ng\\nh\\ni\\nj\\nk\\nl)", "[0 0 100 100]")}},
              "10 0 R");
    s.regenerate();
    const std::string content = s.content(s.object(10));
    // At 7 the twelve lines would need 12 x 7 x 1.15 = 96.6 points, just over the 96 available; at
    // 6.5 they need 89.7.
    EXPECT_TRUE(hasLine(content, "/Helv 6.5 Tf")) << content;
    EXPECT_EQ(count(content, ") Tj"), 12u) << content;
    EXPECT_TRUE(hasLine(content, "0 -7.475 Td")) << content;  // 1.15 x 6.5 between lines
}

TEST(FormFillingText, CombCellsAndFormattedValues) {
    // /MaxLen 5, /Q 2, value 123: cells 3 to 5, each centred in its fifth.
    Session s("<< /Fields [10 0 R 11 0 R] >>",
              {{10, textField("/Ff 16777216 /MaxLen 5 /Q 2 /V (123)")},
               {11, textField("/Ff 16777216 /MaxLen 3 /V (-5) /AA << /F << /S /JavaScript "
                              "/JS (AFNumber_Format\\(2, 0, 1, 0, '', true\\)) >> >>",
                              "[0 30 60 50]")}},
              "10 0 R 11 0 R");
    s.regenerate();
    const std::string comb = s.content(s.object(10));
    // Each cell is 100 / 5 = 20 wide. Right alignment leaves two cells empty, so the first digit
    // belongs to the cell from 40 to 60, centred on 50. A digit is 0.556 em wide, which is 7.736
    // at size 13.913, and 50 - 3.868 = 46.132.
    EXPECT_TRUE(hasLine(comb, "46.132 5.005 Td")) << comb;
    // The other two digits are reached by moving one cell width each, which works because digits
    // in Helvetica are equally wide.
    EXPECT_EQ(count(comb, "\n20 0 Td\n"), 2u) << comb;
    EXPECT_TRUE(hasLine(comb, "(3) Tj")) << comb;
    // "5.00" does not fit three cells: the value as stored, in the format's red.
    const std::string formatted = s.content(s.object(11));
    EXPECT_TRUE(hasLine(formatted, "1 0 0 rg")) << formatted;
    EXPECT_TRUE(hasLine(formatted, "(-) Tj")) << formatted;
    EXPECT_TRUE(hasLine(formatted, "(5) Tj")) << formatted;
    // No cell may show a decimal point, which would mean the formatted text had been drawn after
    // all.
    EXPECT_EQ(formatted.find("(."), std::string::npos) << formatted;
}

TEST(FormFillingText, PasswordsLengthsAndCharacters) {
    struct Row {
        std::string entries;
        std::string shown;
    };
    // Passwords are drawn as asterisks, one per character, or as eight when only the marker says
    // that a value was withheld. The <FEFF...> values are UTF-16BE strings. In the expected text
    // the string literals are split after the \x escapes, because a hex escape would otherwise
    // swallow the following 5 or "ab" as further digits.
    const Row rows[] = {
        {"/Ff 8192 /V (abc)", "(***) Tj"},
        {"/Ff 8192 /QuenPdfPasswordWithheld true", "(********) Tj"},
        {"/Ff 8192 /QuenPdfPasswordWithheld (true)", "() Tj"},  // only the boolean counts
        {"/Ff 8192", "() Tj"},
        {"/MaxLen 3 /V (abcdef)", "(abc) Tj"},
        {"/V <FEFF006101000062>", "(a b) Tj"},  // U+0100 has no place in WinAnsiEncoding
        // The Euro sign and typographic quotes have WinAnsi codes (128, 147, 148).
        {"/V <FEFF20AC00350020201C00610062201D>", "(\x80" "5 \x93" "ab\x94) Tj"},
        {"/V (a\\(b\\)c)", "(a\\(b\\)c) Tj"},
        {"/V (x) /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\('dd.mm.yyyy'\\)) >> >>", "(x) Tj"},
        {"/V (3/5/2024) /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\('dd.mm.yyyy'\\)) >> >>",
         "(03.05.2024) Tj"},  // read in the format's order: day, month
    };
    for (const Row& row : rows) {
        Session s("<< /Fields [10 0 R] >>", {{10, textField(row.entries)}}, "10 0 R");
        s.regenerate();
        // The content holds the codes of the font, not UTF-8, so the Euro sign is compared as the
        // single byte 0x80.
        const std::string content = s.content(s.object(10));
        EXPECT_TRUE(hasLine(content, row.shown)) << row.entries << "\n" << content;
        // Exactly one piece of text is shown, even where the expected string is empty.
        EXPECT_EQ(count(content, "Tj"), 1u) << content;
    }
}

// An option pair holds the stored value first and the text to show second, so /V (g) draws Green.
// The second field's value isn't among its options and is drawn as it stands.
TEST(FormFillingText, ComboShowsTheDisplayTextOfItsValue) {
    Session s("<< /Fields [10 0 R 11 0 R] >>",
              {{10, "<< /Subtype /Widget /T (c) /FT /Ch /Ff 131072 /Opt [[(r) (Red)] [(g) (Green)]] /V (g)"
                    " /Rect [0 0 100 20] /P 3 0 R >>"},
               {11, "<< /Subtype /Widget /T (d) /FT /Ch /Ff 131072 /Opt [(x)] /V (other)"
                    " /Rect [0 30 100 50] /P 3 0 R >>"}},
              "10 0 R 11 0 R");
    s.regenerate();
    EXPECT_TRUE(hasLine(s.content(s.object(10)), "(Green) Tj"));
    EXPECT_TRUE(hasLine(s.content(s.object(11)), "(other) Tj"));
}

TEST(FormFillingText, DecorationsFromMk) {
    struct Row {
        std::string mk;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // A border is stroked along the middle of its line, so its rectangle is inset by half the
    // width: width 1 gives 0.5 0.5 99 19, width 3 gives 1.5 1.5 97 17. The gray 0.5 comes out as
    // 0.502 because _mkColor goes through bytes, and 128 / 255 = 0.502. A colour of two entries is
    // invalid, and a width of 0 draws no border.
    const Row rows[] = {
        {"/MK << /BC [1 0 0] >>", {"1 0 0 RG", "1 w", "0.5 0.5 99 19 re", "S"}, {"f"}},
        {"/MK << /BG [0.5] >>", {"0.502 0.502 0.502 rg", "0 0 100 20 re", "f"}, {"S"}},
        {"/MK << /BC [0 0] >>", {}, {"S", "f"}},
        {"/MK << /BC [0] >> /BS << /W 3 >>", {"3 w", "1.5 1.5 97 17 re"}, {}},
        {"/MK << /BC [0] >> /BS << /W 0 >>", {}, {"S"}},
    };
    for (const Row& row : rows) {
        Session s("<< /Fields [10 0 R] >>", {{10, textField("/V (x) " + row.mk)}}, "10 0 R");
        s.regenerate();
        const std::string content = s.content(s.object(10));
        for (const std::string& line : row.lines) EXPECT_TRUE(hasLine(content, line)) << row.mk << "\n" << content;
        // The absent operators are tested as whole lines too. The text's clip ends in "n", so it
        // can't be mistaken for a fill or a stroke.
        for (const std::string& line : row.absent) EXPECT_FALSE(hasLine(content, line)) << row.mk << "\n" << content;
    }
}

TEST(FormFillingRotation, TurnedPageTurnsTheDrawing) {
    Session s("<< /Fields [10 0 R] >>", {{10, textField("/V (Hi)")}}, "10 0 R", 90);
    s.regenerate();
    const CosDictionary widget = s.object(10);
    // The widget had no /MK; regeneration adds one that records the page's rotation.
    EXPECT_EQ(modeltest::parse("<< /R 90 >>").toString(), s.cos().resolve(widget["MK"]).toString());
    const std::string content = s.content(widget);
    // The 20 x 100 drawing rectangle about the centre (50, 10), turned back by 90 degrees.
    EXPECT_TRUE(hasLine(content, "0 1 -1 0 60 -40 cm")) << content;
    // The clip is given in the turned coordinates, one point inside the 20 x 100 rectangle that
    // starts at (40, -40).
    EXPECT_TRUE(hasLine(content, "41 -39 18 98 re")) << content;
    // rfind with position 0 tests for a prefix. The matrix takes (x, y) to (60 - y, x - 40), so
    // the corner (40, -40) lands on (100, 0) and (60, 60) on (0, 20), which is the widget's own
    // box again. That is why /BBox below keeps its 100 x 20.
    EXPECT_EQ(content.rfind("/Tx BMC\nq\n0 1 -1 0 60 -40 cm\nq\n", 0), 0u) << content;
    EXPECT_EQ(s.appearance(widget).dictionary()["BBox"]->toString(), "[0 0 100.0 20.0]");
}

// Both widgets still declare 90 degrees although the page is upright. Only /R is removed; an /MK
// left with nothing else in it goes as a whole, while one with a border colour stays.
TEST(FormFillingRotation, PageTurnedBackToZeroClearsTheRotation) {
    Session s("<< /Fields [10 0 R 11 0 R] >>",
              {{10, textField("/V (a) /MK << /R 90 >>")}, {11, textField("/V (b) /MK << /R 90 /BC [0] >>", "[0 30 100 50]")}},
              "10 0 R 11 0 R");
    s.regenerate();
    EXPECT_FALSE(s.object(10).containsKey("MK"));
    EXPECT_EQ(s.cos().resolve(s.object(11)["MK"]).toString(), modeltest::parse("<< /BC [0] >>").toString());
    EXPECT_EQ(s.content(s.object(10)).find(" cm"), std::string::npos);
}

TEST(FormFillingList, RowsSelectionAndTopIndex) {
    const std::string options = "/Opt [(o0) (o1) (o2) (o3) (o4) (o5) (o6) (o7) (o8) (o9)]";
    struct Row {
        std::string entries;
        std::string rect;
        std::vector<std::string> shown;
        std::size_t highlighted;
    };
    // Rows are 12 x 1.15 = 13.8 high. In a box 40 high two rows take 27.6 and a third still begins
    // inside, while a fourth would begin at 41.4. A /TI beyond the end is limited to the last
    // index, 9, so one option is drawn even though there is room for more.
    const Row rows[] = {
        {"/TI 20", "[0 0 100 100]", {"(o9) Tj"}, 0},                            // the first row is the last option
        {"", "[0 0 100 40]", {"(o0) Tj", "(o1) Tj", "(o2) Tj"}, 0},              // 13.8 high: three rows
        {"/V [(o1) (o3)] /TI 2", "[0 0 100 40]", {"(o2) Tj", "(o3) Tj", "(o4) Tj"}, 1},  // o1 above the first row
    };
    for (const Row& row : rows) {
        Session s("<< /Fields [10 0 R] >>",
                  {{10, "<< /Subtype /Widget /T (l) /FT /Ch " + options + " " + row.entries + " /Rect " + row.rect +
                            " /P 3 0 R >>"}},
                  "10 0 R");
        s.regenerate();
        const std::string content = s.content(s.object(10));
        EXPECT_EQ(count(content, ") Tj"), row.shown.size()) << content;
        for (const std::string& line : row.shown) EXPECT_TRUE(hasLine(content, line)) << content;
        // The highlight is counted by its fill colour. A selected option scrolled out of view gets
        // none, so the last row expects one although two options are selected.
        EXPECT_EQ(count(content, "0.6 0.757 0.855 rg"), row.highlighted) << content;
        // Lists don't size their text to the box: without a size in /DA they use 12.
        EXPECT_TRUE(hasLine(content, "/Helv 12 Tf")) << content;
    }
}

TEST(FormFillingButtons, StatesAndCheckMarks) {
    // One widget for each way of finding state names: 10 has them in its own /AP, 11 has none, 15
    // and 16 share the radio field 12 but only 15 has an /AP. Objects 13 and 14 are kinds that
    // must be left alone. Object 12 isn't a widget, so the page lists its two kids instead.
    Session s("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>",
              {{10, "<< /Subtype /Widget /T (yes) /FT /Btn /AS /Off /Rect [0 0 12 12] /P 3 0 R"
                    " /MK << /BC [0] >> /BS << /W 2 >> /AP << /N << /Yes 20 0 R /Off 20 0 R >> /D << /Yes 20 0 R >> >> >>"},
               {11, "<< /Subtype /Widget /T (bare) /FT /Btn /Rect [20 0 26 6] /P 3 0 R >>"},
               {12, "<< /T (radio) /FT /Btn /Ff 32768 /Kids [15 0 R 16 0 R] >>"},
               {15, "<< /Subtype /Widget /Parent 12 0 R /Rect [0 20 10 30] /P 3 0 R"
                    " /AP << /N << /Choice2 20 0 R /Off 20 0 R >> >> >>"},
               {16, "<< /Subtype /Widget /Parent 12 0 R /Rect [0 40 10 50] /P 3 0 R >>"},
               {13, "<< /Subtype /Widget /T (push) /FT /Btn /Ff 65536 /Rect [0 60 10 70] /P 3 0 R /AP << /N 20 0 R >> >>"},
               {14, "<< /Subtype /Widget /T (sig) /FT /Sig /Rect [0 80 10 90] /P 3 0 R >>"},
               {20, modeltest::stream("", "")}},
              "10 0 R 11 0 R 15 0 R 16 0 R 13 0 R 14 0 R");
    s.regenerate();
    // Yes and Off, drawn anew; the down appearances go, /AS stays.
    const CosDictionary yes = s.object(10);
    const auto ap = s.cos().resolve(yes["AP"]).asDictionary();
    EXPECT_FALSE(ap->containsKey("D"));
    EXPECT_EQ(PdfFormFilling::_widgetStates(s.cos(), yes), (std::vector<std::string>{"Yes", "Off"}));
    EXPECT_EQ(s.cos().resolve(yes["AS"]).toString(), "/Off");
    const std::string on = s.content(yes, "Yes");
    EXPECT_TRUE(hasLine(on, "2 w")) << on;
    // With a border 2 wide on a 12 x 12 box the rectangle is inset by 1 on each side.
    EXPECT_TRUE(hasLine(on, "1 1 10 10 re")) << on;
    // The mark scales with the box: its line is 0.12 x 12 = 1.44 wide, and its points lie at fixed
    // fractions, such as 0.22 x 12 = 2.64 and 0.52 x 12 = 6.24 for the start.
    EXPECT_TRUE(hasLine(on, "1.44 w")) << on;
    EXPECT_TRUE(hasLine(on, "2.64 6.24 m")) << on;
    EXPECT_TRUE(hasLine(on, "5.04 3.6 l")) << on;
    EXPECT_TRUE(hasLine(on, "9.36 8.64 l")) << on;
    EXPECT_TRUE(hasLine(on, "1 J")) << on;
    const std::string off = s.content(yes, "Off");
    // Off may still draw the border, but it has no moveto because the mark is the only path built
    // from points.
    EXPECT_EQ(off.find(" m\n"), std::string::npos) << off;
    // The mark is a stroked path and uses no font, so the stream needs no resources.
    EXPECT_TRUE(s.appearance(yes, "Yes").dictionary()["Resources"] == std::nullopt);

    // Without /AP: Yes and Off; a 6 x 6 mark is stroked 1 wide, not 0.72.
    const CosDictionary bare = s.object(11);
    EXPECT_EQ(PdfFormFilling::_widgetStates(s.cos(), bare), (std::vector<std::string>{"Yes", "Off"}));
    // This widget has no border, so the line width found here can only be the mark's.
    EXPECT_TRUE(hasLine(s.content(bare, "Yes"), "1 w"));

    // A radio widget keeps its state name; one without states takes the field's first.
    EXPECT_EQ(PdfFormFilling::_widgetStates(s.cos(), s.object(15)), (std::vector<std::string>{"Choice2", "Off"}));
    EXPECT_EQ(PdfFormFilling::_widgetStates(s.cos(), s.object(16)), (std::vector<std::string>{"Choice2", "Off"}));
    EXPECT_TRUE(hasLine(s.content(s.object(15), "Choice2"), "S"));

    // Push buttons and signatures keep their appearances.
    EXPECT_EQ(s.cos().resolve(s.object(13)["AP"]).toString(), modeltest::parse("<< /N 20 0 R >>").toString());
    EXPECT_FALSE(s.object(14).containsKey("AP"));
}

TEST(FormFillingButtons, CheckBoxOnATurnedPage) {
    Session s("<< /Fields [10 0 R] >>",
              {{10, "<< /Subtype /Widget /T (c) /FT /Btn /Rect [0 0 14 14] /P 3 0 R >>"}}, "10 0 R", 270);
    s.regenerate();
    const CosDictionary widget = s.object(10);
    EXPECT_EQ(s.cos().resolve(widget["MK"]).toString(), modeltest::parse("<< /R 270 >>").toString());
    for (const char* state : {"Yes", "Off"}) {
        const std::string content = s.content(widget, state);
        // The matrix takes (x, y) to (y, 14 - x), which maps the 14 x 14 square onto itself. Both
        // states must begin with it, Off included, or the box would turn as its state changes.
        EXPECT_EQ(content.rfind("q\n0 -1 1 0 0 14 cm\n", 0), 0u) << content;
        EXPECT_EQ(content.substr(content.size() - 2), "Q\n") << content;
    }
}

// The drawing must reach the file and not just the objects in memory. Object 10 keeps its widget
// as a direct object in /Kids and /Annots doesn't list it, so the change has to be saved through
// the field that contains it.
TEST(FormFillingRecording, SavedUpdateCarriesWhatWasDrawn) {
    // A direct widget inside its field's /Kids, an /AP of its own object, and
    // a widget only the page lists.
    Session s("<< /Fields [10 0 R 11 0 R] >>",
              {{10, "<< /T (direct) /FT /Tx /V (one) /Kids [<< /Subtype /Widget /Rect [0 0 100 20] /P 3 0 R >>] >>"},
               {11, "<< /Subtype /Widget /T (shared) /FT /Tx /V (two) /Rect [0 30 100 50] /AP 30 0 R >>"},
               {30, "<< /N 31 0 R /D 31 0 R >>"},
               {31, modeltest::stream("", "")}},
              "11 0 R", 90);
    s.regenerate();
    const Bytes saved = s.updater->save();
    // The checks below read the saved bytes through a new document, so nothing can pass merely
    // because the edited objects are still around.
    auto reopened = PdfDocument::open(saved);
    CosDocument& cos = reopened->cosDocument();
    const auto field = cos.getObject(10, 0).asDictionary();
    const auto kid = cos.resolve((*cos.resolve((*field)["Kids"]).asArray())[0]).asDictionary();
    const auto kidAp = cos.resolve((*kid)["AP"]).asDictionary();
    ASSERT_TRUE(kidAp);
    EXPECT_TRUE(cos.resolve((*kidAp)["N"]).isStream());
    EXPECT_EQ(cos.resolve((*kid)["MK"]).toString(), modeltest::parse("<< /R 90 >>").toString());
    const auto shared = cos.getObject(30, 0).asDictionary();
    // /AP is an object of its own, so the new /N has to appear in object 30. The /D beside it
    // stays for a text field, unlike the check box above, which loses its down appearances.
    EXPECT_NE((*shared)["N"]->toString(), "31 0 R");
    EXPECT_EQ((*shared)["D"]->toString(), "31 0 R");
    const std::string text = std::string(cos.resolve((*shared)["N"]).asStream()->data().begin(),
                                         cos.resolve((*shared)["N"]).asStream()->data().end());
    EXPECT_NE(text.find("(two) Tj"), std::string::npos) << text;
    EXPECT_EQ(cos.resolve(cos.getObject(3, 0).asDictionary()->operator[]("Rotate")).toString(), "90");
}

TEST(FormFillingFonts, EmbeddedProgramIsAddedOncePerSave) {
    const Bytes program = test::buildFont(test::FontSpec{});
    const std::string file(program.begin(), program.end());
    // Both fields use the same embedded font through /DR. Objects 40 to 43 form the chain from the
    // Type0 font through its descendant and descriptor to the font program.
    Session s("<< /Fields [10 0 R 11 0 R] /DA (/F0 0 Tf 0 g) /DR << /Font << /F0 40 0 R >> >> >>",
              {{10, textField("/V (ABC)")},
               {11, textField("/V (CAB)", "[0 30 100 50]")},
               {40, "<< /Type /Font /Subtype /Type0 /BaseFont /TestFont /Encoding /Identity-H /DescendantFonts [41 0 R] >>"},
               {41, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestFont /FontDescriptor 42 0 R >>"},
               {42, "<< /Type /FontDescriptor /FontName /TestFont /FontFile2 43 0 R >>"},
               {43, modeltest::stream("/Length1 " + std::to_string(file.size()), file)}},
              "10 0 R 11 0 R");
    s.regenerate();
    const std::string first = s.content(s.object(10));
    // Text in this font is written as two-byte glyph numbers: A, B and C are glyphs 1, 2 and 3.
    EXPECT_TRUE(hasLine(first, "<000100020003> Tj")) << first;
    // The tail holds only what the update appends, so the font objects of the original file don't
    // enter the counts.
    const Bytes tail = s.updater->saveTail();
    const std::string update(tail.begin(), tail.end());
    // Two fields bring two Type0 fonts and two descriptors, but both descriptors refer to one copy
    // of the program, the large part of the update.
    EXPECT_EQ(count(update, "/Length1 "), 1u);
    EXPECT_EQ(count(update, "/FontFile2 "), 2u);
    EXPECT_EQ(count(update, "/Subtype /Type0"), 2u);
}

TEST(FormFillingRecording, NoFormNoChange) {
    auto document = modeltest::open({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                     {3, "<< /Type /Page /Parent 2 0 R >>"}});
    CosIncrementalUpdater updater(document->cosDocument());
    PdfFormFillingContext editor(*document, updater, testHelvetica);
    PdfFormFilling::_regenerateFormAppearancesOnPage(editor, 0);
    // Without an /AcroForm nothing may be recorded, so opening such a file and saving it adds no
    // update.
    EXPECT_FALSE(updater.hasChanges());
    PdfFormFilling::_regenerateFormAppearancesOnPage(editor, 5);  // no form: the page is not looked up

    Session s("<< /Fields [10 0 R] >>", {{10, textField("/V (x)")}}, "10 0 R");
    // With a form present the page is looked up, and an index past the end throws instead of being
    // ignored.
    EXPECT_THROW(PdfFormFilling::_regenerateFormAppearancesOnPage(*s.editor, 5), std::out_of_range);
}

TEST(FormFillingRecording, AbsurdNumbersKeepTheOldAppearance) {
    // A rectangle wider than any double, and a comb whose cells overflow: the
    // widgets keep the appearance they had; the others are drawn.
    // PDF numbers have no exponents: 10^308 written out.
    const std::string huge = "1" + std::string(308, '0') + ".0";
    // Field 10 runs from -10^308 to 10^308, so each edge can be represented but the width
    // overflows. In field 11 the letter x is code 120, whose width of 10^308 thousandths at size
    // 2000 again comes to 2 x 10^308.
    Session s("<< /Fields [10 0 R 11 0 R 12 0 R] /DR << /Font << /Huge 40 0 R >> >> >>",
              {{10, textField("/V (x)", "[-" + huge + " 0 " + huge + " 20]")},
               {11, textField("/V (xx) /Ff 16777216 /MaxLen 2 /DA (/Huge 2000 Tf 0 g) /AP << /N 20 0 R >>",
                              "[0 30 100 50]")},
               {12, textField("/V (x)", "[0 60 100 80]")},
               {20, modeltest::stream("", "")},
               {40, "<< /Type /Font /Subtype /Type1 /FirstChar 120 /Widths [" + huge + "] >>"}},
              "10 0 R 11 0 R 12 0 R");
    s.regenerate();
    EXPECT_FALSE(s.object(10).containsKey("AP"));
    EXPECT_EQ(s.cos().resolve(s.object(11)["AP"]).toString(), modeltest::parse("<< /N 20 0 R >>").toString());
    // A widget that can't be drawn is skipped without ending the run: field 12 comes after both of
    // them and still gets its text.
    EXPECT_TRUE(hasLine(s.content(s.object(12)), "(x) Tj"));
}
