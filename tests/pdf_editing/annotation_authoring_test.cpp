// Annotations the editor writes: the common dictionary, names, forms and
// resources, and each kind's dictionary and appearance.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

#include "annotation_fixtures.h"
#include "page_fixtures.h"
#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/annotations/free_text.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using namespace annotfixture;
namespace edit = pdf::PdfAnnotationEditing;

namespace {

// Goes through the content writer's own number format, so a PDF array can be compared with one
// plain string in the form the appearance streams use. The object must be an array that holds
// numbers only, since both conversions are dereferenced unchecked.
std::string numbers(const CosObject& array) {
    std::string out;
    const CosArray items = *array.asArray();
    for (const CosObject& item : items) {
        if (!out.empty()) out += ' ';
        out += ContentWriter::fmt(*item.asNumber());
    }
    return out;
}

// The lines of a content stream.
std::vector<std::string> lines(const std::string& content) {
    // A final newline adds no empty line: "q\nQ\n" gives "q" and "Q", so the tests can take
    // `back()` as the last operator. Empty lines in the middle are kept.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // A last line without a newline runs to the end of the content; `start` then passes the
        // size and the loop ends.
        if (end == std::string::npos) end = content.size();
        out.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Counts operators on the assumption that each stands last on its line. The operator must be the
// whole line or follow a space, so "f" matches "f" but not a longer word that ends in f.
std::size_t countLinesEndingWith(const std::string& content, const std::string& op) {
    std::size_t n = 0;
    for (const std::string& line : lines(content))
        if (line == op || (line.size() > op.size() && line.ends_with(" " + op))) ++n;
    return n;
}

}  // namespace

TEST(AnnotationAuthoring, NamesAreRandomVersionFourUuids) {
    auto document = onePage(0);
    PdfEditor editor(*document);
    edit::addNote(editor, 0, u"one", 10, 100);
    edit::addNote(editor, 0, u"two", 40, 100);
    std::set<std::string> names;
    for (const CosDictionary& annotation : annotationDicts(*document)) {
        // A UUID is 32 hex digits in groups of 8, 4, 4, 4 and 12 with four dashes, 36 characters
        // in all. The digit at index 14 is the version and the one at 19 the variant, which is 8,
        // 9, a or b.
        const std::u16string name = entry(*document, annotation, "NM").asString()->text();
        ASSERT_EQ(name.size(), 36u);
        EXPECT_EQ(name[14], u'4');
        EXPECT_NE(std::u16string(u"89ab").find(name[19]), std::u16string::npos);
        for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(name[dash], u'-');
        // Narrowing each UTF-16 unit to a char loses nothing for hex digits and dashes. The set
        // drops duplicates, so a size of 2 at the end means the two notes got different names.
        names.insert(std::string(name.begin(), name.end()));
    }
    EXPECT_EQ(names.size(), 2u);
}

TEST(AnnotationAuthoring, CommonDictionaryAndFormLayout) {
    auto document = onePage(0);
    PdfEditor editor(*document);
    edit::addNote(editor, 0, u"text", 100, 200);
    const auto annotations = annotationDicts(*document);
    ASSERT_EQ(annotations.size(), 1u);
    const CosDictionary& note = annotations[0];
    // Compares the order of the keys as well as their presence, so a key added or moved in the
    // common dictionary fails here.
    EXPECT_EQ(keysOf(note),
              (std::vector<std::string>{"Type", "Subtype", "Rect", "F", "C", "Contents", "Name", "NM", "AP"}));
    // The point given is the icon's top left corner: from (100, 200) a 20 by 20 box reaches right
    // to 120 and down to 180.
    EXPECT_EQ(numbers(*note["Rect"]), "100 180 120 200");
    // In the PDF annotation flags the value 4 is the Print bit alone.
    EXPECT_EQ(note["F"]->asInteger(), 4);
    EXPECT_EQ(numbers(*note["C"]), "0.91 0.773 0.278");

    const CosReference appearanceRef = *(*note["AP"]->asDictionary())["N"]->asReference();
    const CosReference noteRef = *document->cosDocument().referenceTo(note);
    // The appearance form is registered right before the annotation that refers to it, so their
    // object numbers are consecutive.
    EXPECT_EQ(appearanceRef.objectNumber + 1, noteRef.objectNumber);
    const CosStream form = *document->cosDocument().resolve(CosObject(appearanceRef)).asStream();
    // A note on an unturned page has neither /Resources nor /Matrix in its form. As /BBox equals
    // the annotation's /Rect, the appearance's content is written directly in page coordinates.
    EXPECT_EQ(keysOf(form.dictionary()), (std::vector<std::string>{"Type", "Subtype", "BBox", "Length"}));
    EXPECT_EQ(numbers(*form.dictionary()["BBox"]), "100 180 120 200");

    // The page had no /Annots: it now holds the one reference directly.
    auto reopened = PdfDocument::open(editor.save());
    // Read back from the saved bytes, so this covers what the save wrote and not only the document
    // in memory.
    EXPECT_EQ(reopened->page(0)->dictionary()["Annots"]->toString(), "[" + noteRef.toString() + "]");
    // The change must be recorded for page index 0 both as an annotation change and as a visual
    // one.
    EXPECT_TRUE(editor._impactRecord().annotations().contains(0));
    EXPECT_TRUE(editor._impactRecord().visual().contains(0));
}

TEST(AnnotationAuthoring, OpacityStatesAndResources) {
    // Full opacity with normal blending needs no graphics state, so none is made. Multiply needs
    // one even at opacity 1, and both alphas are then written out as 1.0.
    EXPECT_FALSE(edit::_alphaState(1));
    const auto multiply = edit::_alphaState(1, true);
    ASSERT_TRUE(multiply);
    EXPECT_EQ(multiply->toString(), "<< /Type /ExtGState /CA 1.0 /ca 1.0 /BM /Multiply >>");
    const auto faint = edit::_alphaState(0.22);
    ASSERT_TRUE(faint);
    EXPECT_EQ(keysOf(*faint), (std::vector<std::string>{"Type", "CA", "ca"}));
    EXPECT_EQ((*faint)["CA"]->asReal(), 0.22);
    EXPECT_FALSE(edit::_resources(std::nullopt));
    // An empty dictionary that is passed still gets its key; only an argument left out is skipped.
    // With nothing at all to hold, as in the line before, there is no resources dictionary.
    EXPECT_EQ(keysOf(*edit::_resources(faint, CosDictionary(), CosDictionary())),
              (std::vector<std::string>{"ExtGState", "Font", "XObject"}));
}

TEST(AnnotationAuthoring, OrientedVisualRectSwapsSidesForQuarterTurns) {
    const PdfRect rect(10, 20, 110, 60);
    // The centre (60, 40) stays and the sides swap: 100 by 40 becomes 40 by 100, so x runs from 40
    // to 80 and y from -10 to 90. Half turns keep the sides and return the rectangle unchanged.
    EXPECT_EQ(edit::_orientedVisualRect(rect, 90), PdfRect(40, -10, 80, 90));
    EXPECT_EQ(edit::_orientedVisualRect(rect, 270), PdfRect(40, -10, 80, 90));
    EXPECT_EQ(edit::_orientedVisualRect(rect, 180), rect);
    EXPECT_EQ(edit::_orientedVisualRect(rect, 0), rect);
}

TEST(AnnotationAuthoring, StandardFontResource) {
    const CosDictionary resource = edit::_standardFont(PdfStandardFont::timesBold);
    ASSERT_EQ(resource.size(), 1u);
    const auto& [name, font] = resource.entries().front();
    // The resource's key must be the font's own resource name, because the content stream selects
    // the font by that name.
    EXPECT_EQ(name.name(), PdfStandardFont(PdfStandardFont::timesBold).resourceName());
    EXPECT_EQ((*font.asDictionary())["BaseFont"]->toString(), "/Times-Bold");
    // 224 is the number of character codes from 32 to 255, one width for each.
    EXPECT_EQ((*font.asDictionary())["Widths"]->asArray()->size(), 224u);
}

// ---- free text ---------------------------------------------------------------------

TEST(FreeText, DictionaryEntriesFollowTheOptions) {
    // One call of `addFreeText` and what it must leave: the default appearance string, the
    // alignment number, and whether an underline and a border are present. The border width stands
    // apart from the options because the call takes it as its own argument.
    struct Case {
        const char* what;
        PdfFreeTextOptions options;
        double borderWidth;
        std::string da;
        std::int64_t q;
        bool underline;
        bool border;
    };
    PdfFreeTextOptions bordered;
    bordered.borderColor = 0xFF0000;
    PdfFreeTextOptions centred;
    centred.align = PdfTextAlign::center;
    centred.underline = true;
    // A border needs both a colour and a width above 0. With the colour alone, the RG operator
    // still goes into /DA, but there is no /BS and no stroked rectangle. /Q is 0 for left and 1
    // for centred.
    const std::vector<Case> cases = {
        {"plain", {}, 0, "0.122 0.216 0.376 rg /Helv 12 Tf", 0, false, false},
        {"border colour without width", bordered, 0, "0.122 0.216 0.376 rg 1 0 0 RG /Helv 12 Tf", 0, false, false},
        {"border", bordered, 1.5, "0.122 0.216 0.376 rg 1 0 0 RG /Helv 12 Tf", 0, false, true},
        {"centred and underlined", centred, 0, "0.122 0.216 0.376 rg /Helv 12 Tf", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = onePage(0);
        PdfEditor editor(*document);
        // The text colour 0x1F3760 has the components 31, 55 and 96; divided by 255 and rounded to
        // three places they are the 0.122 0.216 0.376 of each expected /DA.
        edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), u"Hello", 0x1F3760, c.borderWidth, 12, c.options);
        const CosDictionary annotation = annotationDicts(*document).at(0);
        EXPECT_EQ(entry(*document, annotation, "DA").asString()->text(), std::u16string(c.da.begin(), c.da.end()));
        EXPECT_EQ(entry(*document, annotation, "Q").asInteger(), c.q);
        EXPECT_EQ(annotation.containsKey("TextUnderline"), c.underline);
        EXPECT_EQ(annotation.containsKey("BS"), c.border);
        EXPECT_EQ(entry(*document, annotation, "Contents").asString()->text(), u"Hello");
        const std::string content = appearanceText(*document, annotation);
        // Looks for a rectangle followed at once by a stroke, because the text box writes an `re`
        // of its own even without a border.
        EXPECT_EQ(content.find(" re\nS\n") != std::string::npos, c.border) << content;
        // The one fill in these appearances is the bar under the single line of text.
        EXPECT_EQ(countLinesEndingWith(content, "f"), c.underline ? 1u : 0u) << content;
    }
}

TEST(FreeText, OpacityAddsTheGraphicsState) {
    auto document = onePage(0);
    PdfEditor editor(*document);
    PdfFreeTextOptions options;
    options.opacity = 0.22;
    edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), u"faint", 0, 0, 12, options);
    const CosDictionary annotation = annotationDicts(*document).at(0);
    // The state has to be selected before anything is painted, or what comes earlier would be
    // drawn fully opaque.
    EXPECT_TRUE(appearanceText(*document, annotation).starts_with("/GS0 gs\n"));
    // Follows the name used in the content through the form's own resources: a /GS0 that the form
    // did not define would leave the text without its opacity.
    auto form = entry(*document, *entry(*document, annotation, "AP").asDictionary(), "N").asStream();
    auto resources = entry(*document, form->dictionary(), "Resources").asDictionary();
    auto state = (*(*resources)["ExtGState"]->asDictionary())["GS0"]->asDictionary();
    EXPECT_EQ((*state)["ca"]->asReal(), 0.22);
}

TEST(FreeText, RotatedPagesLayTheLinesAcrossTheHeight) {
    auto document = onePage(90);
    PdfEditor editor(*document);
    // 160 wide, 80 high: on the turned page the text runs along the 80 points.
    edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), u"aaaa bbbb cccc dddd", 0, 0, 12);
    // In Helvetica at 12 points the text is about 114 wide. It would fit on one line along the 160
    // point side, so a wrap shows that the 80 point side was used.
    const std::string content = appearanceText(*document, annotationDicts(*document).at(0));
    const auto l = lines(content);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "q");
    // The matrix sends (x, y) to (340 - y, x + 140), which keeps the centre (100, 240) in place.
    // The visual box's corners (60, 160) and (140, 320) land on (180, 200) and (20, 280), exactly
    // the annotation's rectangle.
    EXPECT_EQ(l[1], "0 1 -1 0 340 140 cm");  // cx + cy, cy - cx about (100, 240)
    EXPECT_EQ(l[2], "q");
    EXPECT_EQ(l[3], "60 160 80 160 re");  // the visual box: 80 wide, 160 high
    // Wrapped at 74 points: more than one line.
    EXPECT_GE(countLinesEndingWith(content, "Tj"), 2u) << content;
    // The outer `q` that holds the turn is closed last, after the box's own.
    EXPECT_EQ(l.back(), "Q");
}

TEST(FreeText, WrapsCrLfLikeLfAndKeepsTheTextWhole) {
    auto wrapped = [](std::u16string_view text) {
        return edit::_wrap(text, PdfStandardFont(PdfStandardFont::helvetica), 12, 100);
    };
    // A CR LF pair is one line break, not two, and a lone CR is a break too.
    EXPECT_EQ(wrapped(u"one two\r\nthree\rfour"), wrapped(u"one two\nthree\nfour"));
    // Empty text still gives one line, an empty one, so the appearance below has one text position
    // and an empty string to show.
    EXPECT_EQ(wrapped(u""), std::vector<std::u16string>{u""});

    auto document = onePage(0);
    PdfEditor editor(*document);
    PdfFreeTextOptions options;
    options.underline = true;
    edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), u"", 0, 0, 12, options);
    const CosDictionary annotation = annotationDicts(*document).at(0);
    const std::string content = appearanceText(*document, annotation);
    EXPECT_EQ(countLinesEndingWith(content, "Td"), 1u);
    EXPECT_NE(content.find("() Tj"), std::string::npos) << content;
    EXPECT_EQ(countLinesEndingWith(content, "f"), 0u) << content;  // no bar under an empty line
}

namespace {

// Reads the raw bytes, white space included. A missing file is reported with its path but does not
// stop the test here; the caller then gets an empty program. The result is shared because the free
// text options hold font programs by shared pointer.
std::shared_ptr<const Bytes> installedFont(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::make_shared<const Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// fonts-dejavu-core, installed by scripts/setup.sh.
std::shared_ptr<const Bytes> dejaVuSans() {
    return installedFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

// The glyph ids of a TJ or Tj string's hex digits, four per glyph.
std::vector<std::uint16_t> glyphIds(const std::string& hex) {
    // Takes whole groups of four digits and drops a shorter rest: "00240045" gives 0x0024 and
    // 0x0045.
    std::vector<std::uint16_t> glyphs;
    for (std::size_t at = 0; at + 4 <= hex.size(); at += 4)
        glyphs.push_back(static_cast<std::uint16_t>(std::stoul(hex.substr(at, 4), nullptr, 16)));
    return glyphs;
}

// Every glyph the content shows in hex strings, in order.
std::vector<std::uint16_t> shownGlyphs(const std::string& content) {
    // Collects what stands between each `<` and the next `>`, so the numbers between the strings
    // of a TJ array are passed over. The content must have no `<` outside hex strings, because the
    // text after it is parsed as hex.
    std::vector<std::uint16_t> glyphs;
    for (std::size_t open = content.find('<'); open != std::string::npos; open = content.find('<', open + 1)) {
        const std::size_t close = content.find('>', open);
        for (std::uint16_t g : glyphIds(content.substr(open + 1, close - open - 1))) glyphs.push_back(g);
    }
    return glyphs;
}

}  // namespace

TEST(FreeText, TextBeyondLatin1IsEmbeddedNeverLeftToTheReadersFonts) {
    const std::u16string text = u"Ab \u0416";
    {
        // Without a font for it there is nothing sound to write: refused, nothing added.
        auto document = onePage(0);
        // The refusal has to come before the first change: the document keeps no annotation and
        // the editor has nothing to save.
        PdfEditor editor(*document);
        EXPECT_THROW(edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), text, 0x1F3760, 0, 12), CosArgumentError);
        EXPECT_TRUE(annotationDicts(*document).empty());
        EXPECT_FALSE(editor.hasChanges());
    }
    const std::shared_ptr<const Bytes> program = dejaVuSans();
    // Parsed from the whole program, as a reference for glyph ids. The codes in the content are
    // compared with these ids, so the embedded subset must keep the font's numbering.
    const PdfEmbeddedFont font = PdfEmbeddedFont::parse(*program, "F1");
    PdfFreeTextOptions options;
    options.unicodeFontPrograms = {program};
    {
        // A character that none of the fonts has (Gothic) is refused and named.
        auto document = onePage(0);
        PdfEditor editor(*document);
        try {
            edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), u"Ab \U00010330", 0, 0, 12, options);
            // Reached only if the call did not throw.
            ADD_FAILURE() << "written";
        } catch (const CosArgumentError& error) {
            EXPECT_EQ(error.name(), "text");
            // The character lies beyond 16 bits and is a surrogate pair in the text. The error
            // must name the whole character, here as its four UTF-8 bytes, and not one half of the
            // pair.
            EXPECT_EQ(error.value(), "\xF0\x90\x8C\xB0");
        }
        EXPECT_TRUE(annotationDicts(*document).empty());
    }
    auto document = onePage(0);
    PdfEditor editor(*document);
    edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), text, 0x1F3760, 0, 12, options);
    const CosDictionary annotation = annotationDicts(*document).at(0);
    // /DA names the embedded font too, in place of the /Helv that Latin text gets.
    EXPECT_EQ(entry(*document, annotation, "DA").asString()->text(), u"0.122 0.216 0.376 rg /F1 12 Tf");
    const std::string content = appearanceText(*document, annotation);
    std::vector<std::uint16_t> expected;
    // One character beyond Latin-1 moves the whole text to the embedded font: A, b and the space
    // are expected as its glyphs as well.
    for (char32_t c : {U'A', U'b', U' ', U'\u0416'}) expected.push_back(font.glyphForRune(c));
    EXPECT_EQ(shownGlyphs(content), expected) << content;
    auto form = entry(*document, *entry(*document, annotation, "AP").asDictionary(), "N").asStream();
    auto fonts =
        *entry(*document, *entry(*document, form->dictionary(), "Resources").asDictionary(), "Font").asDictionary();
    // The font is an object of its own, a tagged subset with a ToUnicode map.
    ASSERT_TRUE(fonts["F1"]->isReference());
    const CosDictionary type0 = *entry(*document, fonts, "F1").asDictionary();
    EXPECT_EQ(type0["Subtype"]->toString(), "/Type0");
    const std::string baseFont(type0["BaseFont"]->asName()->name());
    // A subset's name is six capital letters, a plus sign and the font's name, so the name proper
    // starts after the sixth character.
    EXPECT_EQ(baseFont.substr(6), "+DejaVuSans") << baseFont;
    for (char letter : baseFont.substr(0, 6)) EXPECT_TRUE(letter >= 'A' && letter <= 'Z') << baseFont;
    const CosDictionary descendant =
        *document->cosDocument().resolve((*entry(*document, type0, "DescendantFonts").asArray())[0]).asDictionary();
    const CosDictionary descriptor = *entry(*document, descendant, "FontDescriptor").asDictionary();
    // The descriptor must carry the same tagged name as the Type 0 font, not the plain one.
    EXPECT_EQ(entry(*document, descriptor, "FontName").asName()->name(), baseFont);
    // The program is cut down: far smaller than DejaVu Sans.
    const CosStream file = *entry(*document, descriptor, "FontFile2").asStream();
    EXPECT_LT(document->cosDocument().decodeStreamData(file).size(), program->size() / 4);
    const ToUnicodeMap toUnicode = parseToUnicodeCmap(
        Bytes(document->cosDocument().decodeStreamData(*entry(*document, type0, "ToUnicode").asStream())));
    // Each character here is one UTF-16 unit and one glyph, so the same index serves both the text
    // and the glyph list.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(toUnicode.at(expected[i]), std::u16string(1, text[i]));
    // Widths for exactly the glyphs shown whose advance is not the default 1000.
    std::set<std::int64_t> covered;
    auto widths = entry(*document, descendant, "W").asArray();
    // /W is read as pairs of a glyph id and its array of widths, so every second item is an id.
    // This expects a pair for each glyph: in a joined run only the first id would be seen. The set
    // also merges a glyph that is shown twice.
    for (std::size_t i = 0; i < widths->size(); i += 2) covered.insert(*(*widths)[i].asInteger());
    EXPECT_EQ(covered, (std::set<std::int64_t>(expected.begin(), expected.end())));
}

TEST(FreeText, ShapedClustersReadBackAsTheTextTyped) {
    // Devanagari draws a vowel sign before its consonant, Thai stacks marks: the
    // box reads back as typed all the same.
    const std::string noto = "/usr/share/fonts/truetype/noto/";  // fonts-noto-core
    struct Case {
        std::u16string text;
        std::string font;
    };
    const Case cases[] = {
        {u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
         noto + "NotoSansDevanagari-Regular.ttf"},
        {u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", noto + "NotoSansThai-Regular.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        std::ifstream in(c.font, std::ios::binary);
        // A font that is not installed ends the whole test here, so the cases after it do not run.
        ASSERT_TRUE(in) << c.font;
        PdfFreeTextOptions options;
        options.unicodeFontPrograms = {std::make_shared<const Bytes>(Bytes(std::istreambuf_iterator<char>(in), {}))};
        auto document = onePage(0);
        PdfEditor editor(*document);
        // The box is 260 points wide to keep each text on one line, because only the extracted
        // text up to the first line break is compared.
        edit::addFreeText(editor, 0, PdfRect(20, 200, 280, 280), c.text, 0, 0, 12, options);
        // Extracts from the saved file, so the glyphs' way back to characters is tested as a
        // reader of the file meets it, not from the editor's state.
        const std::string text = pagefix::pdftotext(pagefix::save(editor.save(), "box-clusters.pdf"));
        EXPECT_EQ(text.substr(0, text.find('\n')), toUtf8(c.text)) << text;
    }
}

TEST(FreeText, RightToLeftTextIsRightAlignedAndShownInVisualOrder) {
    const std::shared_ptr<const Bytes> program = dejaVuSans();
    const PdfEmbeddedFont font = PdfEmbeddedFont::parse(*program, "F1");
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD";  // shalom
    PdfFreeTextOptions options;
    options.unicodeFontPrograms = {program};
    {
        auto document = onePage(0);
        PdfEditor editor(*document);
        edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), hebrew, 0, 0, 12, options);
        const CosDictionary annotation = annotationDicts(*document).at(0);
        // No alignment was set in the options, yet /Q is 2, right aligned: the direction of the
        // text decides when the alignment is left at its default.
        EXPECT_EQ(entry(*document, annotation, "Q").asInteger(), 2);
        // The last letter first, from left to right.
        std::vector<std::uint16_t> expected;
        // The string is stored in reading order, 05E9 05DC 05D5 05DD, while the content places
        // glyphs from left to right, so the expected ids are in reverse.
        for (char32_t c : {U'\u05DD', U'\u05D5', U'\u05DC', U'\u05E9'}) expected.push_back(font.glyphForRune(c));
        const std::string content = appearanceText(*document, annotation);
        EXPECT_EQ(shownGlyphs(content), expected) << content;
    }
    {
        auto document = onePage(0);
        PdfEditor editor(*document);
        // An alignment chosen by the caller wins over the text's direction: Hebrew that is centred
        // stays centred, with /Q 1.
        options.align = PdfTextAlign::center;
        edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), hebrew, 0, 0, 12, options);
        EXPECT_EQ(entry(*document, annotationDicts(*document).at(0), "Q").asInteger(), 1);
    }
}

// ---- ink, note, highlight, image stamp ------------------------------------------------------

TEST(InkAnnotations, CurveControlsFollowCatmullRom) {
    // A segment's controls lie a sixth of the way along the chord between the neighbours of each
    // of its ends, and an end point stands in for its missing neighbour. From 0 to 60 the offset
    // is (60 - 0) / 6 = 10, which gives 10 and 50.
    const auto two = pdfInkCurveControls({{0, 0}, {60, 0}});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].first, (PdfPoint{10, 0}));
    EXPECT_EQ(two[0].second, (PdfPoint{50, 0}));
    // One point makes no segment, so there are no controls; the caller has to draw the dot itself.
    EXPECT_TRUE(pdfInkCurveControls({{5, 5}}).empty());
    const auto three = pdfInkCurveControls({{0, 0}, {6, 6}, {12, 0}});
    ASSERT_EQ(three.size(), 2u);
    // At the middle point the neighbours are (0, 0) and (12, 0), so the tangent is level: the
    // control is 12 / 6 = 2 to the left, at (4, 6).
    EXPECT_EQ(three[0].second, (PdfPoint{6 - 12.0 / 6, 6}));
}

TEST(InkAnnotations, OnePointIsADotAndCurvesWidenTheRectangle) {
    {
        auto document = onePage(0);
        PdfEditor editor(*document);
        edit::addInk(editor, 0, {{{10, 10}}});
        const CosDictionary ink = annotationDicts(*document).at(0);
        // The rectangle reaches 2.15 beyond the point on each side: half of the 2.3 line width,
        // 1.15, and a margin of 1.
        EXPECT_EQ(numbers(*ink["Rect"]), "7.85 7.85 12.15 12.15");
        // The line goes from the point to itself. It paints a dot only because the cap style 1 is
        // round, so that must be set before the stroke.
        EXPECT_EQ(appearanceText(*document, ink), "0.122 0.216 0.376 RG\n2.3 w\n1 J\n1 j\n10 10 m\n10 10 l\nS\n");
        EXPECT_EQ(numbers(*ink["InkList"]->asArray()->items()[0].asArray()), "10 10");
        EXPECT_EQ(keysOf(ink),
                  (std::vector<std::string>{"Type", "Subtype", "Rect", "F", "C", "BS", "InkList", "NM", "AP"}));
    }
    {
        auto document = onePage(0);
        PdfEditor editor(*document);
        // Three points are two segments, and each is one curve operator.
        edit::addInk(editor, 0, {{{0, 0}, {6, 6}, {12, 0}}});
        EXPECT_EQ(countLinesEndingWith(appearanceText(*document, annotationDicts(*document).at(0)), "c"), 2u);
    }
    {
        auto document = onePage(0);
        PdfEditor editor(*document);
        // The middle segment's first control lies at (8, 7), above every point.
        edit::addInk(editor, 0, {{{0, 0}, {6, 6}, {12, 6}, {18, 0}}});
        const PdfRect rect = *pdfRectFrom(document->cosDocument(), *annotationDicts(*document).at(0)["Rect"]);
        // The rectangle is measured over the curves' control points as well as the points of the
        // stroke. From the points alone the top would be 6 + 2.15.
        EXPECT_DOUBLE_EQ(rect.top(), 7 + 2.15);
        EXPECT_DOUBLE_EQ(rect.left(), -2.15);
    }
}

TEST(AnnotationKinds, RefusedArgumentsRecordNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case is a call that takes its editor, so that the loop can run it on a new document and
    // a refusal in one case cannot hide a change left by another.
    const std::vector<std::pair<const char*, std::function<void(PdfEditor&)>>> cases = {
        {"no stroke", [](PdfEditor& e) { edit::addInk(e, 0, {}); }},
        {"an empty stroke",
         [](PdfEditor& e) {
             // One good stroke does not save the call: a single empty one refuses them all.
             edit::addInk(e, 0, {{{1, 1}}, {}});
         }},
        {"a NaN point",
         [&](PdfEditor& e) {
             edit::addInk(e, 0, {{{1, nan}}});
         }},
        {"no quads", [](PdfEditor& e) { edit::addHighlight(e, 0, {}); }},
        {"an infinite quad", [&](PdfEditor& e) { edit::addHighlight(e, 0, {PdfRect(0, 0, inf, 10)}); }},
        {"a NaN note corner", [&](PdfEditor& e) { edit::addNote(e, 0, u"x", nan, 10); }},
        {"a NaN font size", [&](PdfEditor& e) { edit::addFreeText(e, 0, PdfRect(0, 0, 50, 50), u"x", 0, 0, nan); }},
        {"an infinite opacity",
         [&](PdfEditor& e) {
             PdfFreeTextOptions options;
             options.opacity = inf;
             edit::addFreeText(e, 0, PdfRect(0, 0, 50, 50), u"x", 0, 0, 12, options);
         }},
        {"a NaN stamp rectangle",
         [&](PdfEditor& e) { edit::addImageStamp(e, 0, PdfRect(nan, 0, 50, 50), PdfEmbeddableImage{}); }},
    };
    for (const auto& [what, call] : cases) {
        SCOPED_TRACE(what);
        auto document = onePage(0);
        PdfEditor editor(*document);
        EXPECT_THROW(call(editor), CosArgumentError);
        // The arguments must be examined before anything is recorded, or a refused call would
        // leave part of an annotation to be saved.
        EXPECT_FALSE(editor.hasChanges());
    }
    auto document = onePage(0);
    PdfEditor editor(*document);
    // The stroke is valid here and the page index is not, which is a different error:
    // `std::out_of_range`, again with nothing recorded.
    EXPECT_THROW(edit::addInk(editor, 3, {{{1, 1}}}), std::out_of_range);
    EXPECT_FALSE(editor.hasChanges());
}

TEST(NoteAnnotations, IconHangsBelowTheCornerAndTurnsWithThePage) {
    auto document = onePage(270, "", {});
    PdfEditor editor(*document);
    edit::addNote(editor, 0, u"remember", 100, 700);
    const CosDictionary note = annotationDicts(*document).at(0);
    // The turn of the page does not move the rectangle: it still hangs from the corner given, in
    // page coordinates, and only the appearance is turned.
    EXPECT_EQ(numbers(*note["Rect"]), "100 680 120 700");
    const auto l = lines(appearanceText(*document, note));
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "q");
    // Sends (x, y) to (y - 580, 800 - x), a quarter turn that keeps the icon's centre (110, 690)
    // in place.
    EXPECT_EQ(l[1], "0 -1 1 0 -580 800 cm");
    EXPECT_EQ(l.back(), "Q");
}

TEST(HighlightAnnotations, QuadPointsAndOneFill) {
    auto document = onePage(0);
    PdfEditor editor(*document);
    edit::addHighlight(editor, 0, {PdfRect(10, 10, 50, 20), PdfRect(10, 25, 30, 35)}, u"why");
    const CosDictionary highlight = annotationDicts(*document).at(0);
    // The rectangle is the union of the quads with no margin, since a fill has no line width to
    // allow for.
    EXPECT_EQ(numbers(*highlight["Rect"]), "10 10 50 35");
    // Each quad lists its corners as top left, top right, bottom left, bottom right, not around
    // the outline. The first, 10 10 to 50 20, becomes 10 20, 50 20, 10 10, 50 10.
    EXPECT_EQ(numbers(*highlight["QuadPoints"]), "10 20 50 20 10 10 50 10 10 35 30 35 10 25 30 25");
    EXPECT_EQ(entry(*document, highlight, "Contents").asString()->text(), u"why");
    // All the rectangles go into one path with a single fill, so an area that two quads share is
    // painted once and does not come out darker.
    EXPECT_EQ(appearanceText(*document, highlight),
              "/GS0 gs\n0.91 0.773 0.278 rg\n10 10 40 10 re\n10 25 20 10 re\nf\n");
}

TEST(ImageStampAnnotations, ImageFillsTheUprightBoxOnATurnedPage) {
    auto document = onePage(90);
    PdfEditor editor(*document);
    PdfEmbeddableImage image;
    image.width = 1;
    image.height = 1;
    image.colorKeys.set("ColorSpace", CosName("DeviceRGB"));
    image.colorKeys.set("BitsPerComponent", CosInteger{8});
    // One pixel of three 8 bit components, which is exactly the three bytes that the width, height
    // and colour keys call for.
    image.data = SharedBytes(Bytes{255, 0, 0});
    edit::addImageStamp(editor, 0, PdfRect(100, 100, 200, 150), image);
    const CosDictionary stamp = annotationDicts(*document).at(0);
    EXPECT_EQ(entry(*document, stamp, "QuenPdfImageStamp").asBoolean(), true);
    EXPECT_EQ(numbers(*stamp["C"]), "0.753 0.188 0.188");
    const auto l = lines(appearanceText(*document, stamp));
    // The box is 100 by 50 about (150, 125), so the upright box is 50 by 100 from (125, 75). The
    // outer matrix turns about that centre; the inner one stretches the image's unit square over
    // the upright box. Each has its own `q` and `Q`, and the turn must come first.
    EXPECT_EQ(
        l, (std::vector<std::string>{"q", "0 1 -1 0 275 -25 cm", "q", "50 0 0 100 125 75 cm", "/Img0 Do", "Q", "Q"}));
}

TEST(FreeText, LatinOneTextKeepsTheStandardFontWhenFontsAreGiven) {
    PdfFreeTextOptions options;
    options.unicodeFontPrograms = {dejaVuSans()};
    auto document = onePage(0);
    PdfEditor editor(*document);
    // The given font programs are a fallback, not a preference: text that the standard font can
    // show does not use them.
    edit::addFreeText(editor, 0, PdfRect(20, 200, 180, 280), u"Latin only", 0, 0, 12, options);
    const CosDictionary annotation = annotationDicts(*document).at(0);
    auto form = entry(*document, *entry(*document, annotation, "AP").asDictionary(), "N").asStream();
    auto fonts =
        *entry(*document, *entry(*document, form->dictionary(), "Resources").asDictionary(), "Font").asDictionary();
    // Nothing is embedded.
    EXPECT_TRUE(fonts.containsKey("Helv"));
    EXPECT_FALSE(fonts.containsKey("F1"));
}
