// Which letters the font program an embedded subset carries really draws.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "memory_document.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/document.h"

using namespace pdf;

namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FontProgramGlyphs, ASubsetDrawsOnlyTheLettersItsProgramHolds) {
    // The Octave manual's CMR9 subset: its ToUnicode map and widths cover Z, its
    // program has no glyph for it (nor an encoding entry).
    auto document = PdfDocument::open(readFile("/usr/share/doc/octave/octave.pdf"));
    CosDocument& cos = document->cosDocument();
    const CosDictionary font = *cos.resolve(CosObject(CosReference{3355, 0})).asDictionary();
    ASSERT_EQ(cos.resolve(font["BaseFont"]).asName()->name(), "QUYETN+CMR9");
    const SimpleFont simple = SimpleFont::decode(cos, font);
    ASSERT_TRUE(simple.encode(u"QUIZ"));
    const std::optional<std::array<bool, 256>> drawn = pdfSimpleFontDrawnCodes(cos, font, simple);
    ASSERT_TRUE(drawn);
    EXPECT_TRUE((*drawn)['Q']);
    EXPECT_TRUE((*drawn)['a']);
    EXPECT_FALSE((*drawn)['Z']);
    const SimpleFont restricted = simple.restrictedTo(*drawn);
    EXPECT_TRUE(restricted.encode(u"QUI"));
    EXPECT_FALSE(restricted.encode(u"QUIZ"));
    EXPECT_EQ(restricted.textFor('Z'), u"Z") << "what the page shows reads as before";

    // A font without a program: the encoding is all there is to go by.
    CosDictionary helvetica;
    helvetica.set("Type", CosName("Font"));
    helvetica.set("Subtype", CosName("Type1"));
    helvetica.set("BaseFont", CosName("Helvetica"));
    EXPECT_FALSE(pdfSimpleFontDrawnCodes(cos, helvetica, SimpleFont::decode(cos, helvetica)));
    EXPECT_FALSE(PdfFontProgramGlyphs::open(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}));
}

// A font whose embedded program does not read (overwritten bytes, a stream that
// does not decode) draws none of its letters: written text goes to another font.
TEST(FontProgramGlyphs, AnUnreadableProgramDrawsNoLetter) {
    Bytes deflateGarbage{'x', 0x9c, 0xff, 0xff, 0xff, 0xff};
    CosDictionary flate = test::dictOf({{"Length", test::integer(6)}, {"Filter", test::nameOf("FlateDecode")}});
    const CosStream badFilter(flate, SharedBytes(deflateGarbage));
    const struct {
        const char* what;
        const char* key;
        CosStream program;
    } cases[] = {
        {"overwritten Type 1C bytes", "FontFile3", test::rawStream(Bytes(4000, 0x5a))},
        {"zeroed Type 1 bytes", "FontFile", test::rawStream(Bytes(4000, 0))},
        {"TrueType bytes that do not decode", "FontFile2", badFilter},
    };
    for (const auto& c : cases) {
        test::MemoryDocument source;
        const CosReference program = source.add(c.program);
        CosDictionary font = test::dictOf({{"Type", test::nameOf("Font")},
                                           {"Subtype", test::nameOf("Type1")},
                                           {"BaseFont", test::nameOf("ABCDEF+Times-Roman")},
                                           {"Encoding", test::nameOf("WinAnsiEncoding")}});
        font.set("FontDescriptor", test::dictOf({{"Type", test::nameOf("FontDescriptor")},
                                                 {"FontName", test::nameOf("ABCDEF+Times-Roman")},
                                                 {c.key, test::ref(program)}}));
        const SimpleFont simple = SimpleFont::decode(source, font);
        ASSERT_TRUE(simple.encode(u"Zebra JQX")) << c.what;
        const std::optional<std::array<bool, 256>> drawn = pdfSimpleFontDrawnCodes(source, font, simple);
        ASSERT_TRUE(drawn) << c.what;
        for (int code = 0; code < 256; ++code) EXPECT_FALSE((*drawn)[static_cast<std::size_t>(code)]) << c.what << code;
        EXPECT_FALSE(simple.restrictedTo(*drawn).encode(u"Z")) << c.what;
    }
}

// The Octave reference card's TeX fonts have no /Encoding: their codes are named
// by the programs' built-in encodings, where 11 to 15 are the ligatures.
TEST(FontProgramGlyphs, ABuiltInEncodingNamesTheCodesOfAFontWithoutEncoding) {
    auto document = PdfDocument::open(readFile("/usr/share/doc/octave/refcard-a4.pdf"));
    CosDocument& cos = document->cosDocument();
    const CosDictionary font = *cos.resolve(CosObject(CosReference{8, 0})).asDictionary();
    ASSERT_EQ(cos.resolve(font["BaseFont"]).asName()->name(), "JLHMHT+CMR7");
    ASSERT_FALSE(font.containsKey("Encoding"));
    const std::optional<std::array<std::string, 256>> names = pdfBuiltInGlyphNames(cos, font);
    ASSERT_TRUE(names);
    EXPECT_EQ((*names)[11], "ff");
    EXPECT_EQ((*names)[12], "fi");
    EXPECT_EQ((*names)[13], "fl");
    EXPECT_EQ((*names)[14], "ffi");
    EXPECT_EQ((*names)['a'], "a");
    const SimpleFont simple = SimpleFont::decode(cos, font);
    EXPECT_EQ(simple.textFor(12), u"\uFB01");
    EXPECT_EQ(simple.textFor(13), u"\uFB02");
    EXPECT_EQ(simple.textFor('a'), u"a");
    EXPECT_EQ(simple.glyphNameOf(12), "fi");

    // The line of the card with "FIR filter" reads with its ligature and its word gap.
    const PdfPageElements page = PdfPageElements::of(*document, 2);
    bool found = false;
    for (const PdfContentElement& element : page.elements())
        if (element.text == u"FIR \uFB01lter frequency response") found = true;
    EXPECT_TRUE(found);
}

namespace {

// The decoded program of one of the Octave reference card's TeX fonts, which have
// no /Encoding: their programs' built-in encodings name the codes.
Bytes refcardProgram(std::int64_t fontObject) {
    auto document = PdfDocument::open(readFile("/usr/share/doc/octave/refcard-a4.pdf"));
    CosDocument& cos = document->cosDocument();
    const CosDictionary font = *cos.resolve(CosObject(CosReference{fontObject, 0})).asDictionary();
    const CosDictionary descriptor = *cos.resolve(font["FontDescriptor"]).asDictionary();
    return cos.decodeStreamData(*cos.resolve(descriptor["FontFile"]).asStream());
}

// A TeX-like font without /Encoding over an embedded program, codes 12 and 13
// with widths.
CosDictionary texFont(const std::string& name, CosReference program) {
    const CosDictionary descriptor = test::dictOf({{"Type", test::nameOf("FontDescriptor")},
                                                   {"FontName", test::nameOf(name)},
                                                   {"FontFile", test::ref(program)}});
    return test::dictOf({{"Type", test::nameOf("Font")},
                         {"Subtype", test::nameOf("Type1")},
                         {"BaseFont", test::nameOf(name)},
                         {"FirstChar", test::integer(12)},
                         {"LastChar", test::integer(13)},
                         {"Widths", test::arrayOf({test::integer(556), test::integer(556)})},
                         {"FontDescriptor", descriptor}});
}

std::u16string textOf(const PdfPageElements& page) {
    std::u16string text;
    for (const PdfContentElement& element : page.elements())
        if (element.kind == PdfElementKind::text) text += *element.text;
    return text;
}

}  // namespace

// Every page of a document shares a few font programs: each is read once however
// many pages and font dictionaries use it, and again only when its stream changes.
TEST(FontProgramGlyphs, AProgramSharedByPagesIsReadOncePerDocument) {
    test::MemoryDocument doc;
    const CosReference program = doc.add(test::rawStream(refcardProgram(8)));
    const CosReference first = doc.add(texFont("JLHMHT+CMR7", program));
    const CosReference second = doc.add(texFont("JLHMHT+CMR7", program));
    const CosDictionary resources =
        test::dictOf({{"Font", test::dictOf({{"F1", test::ref(first)}, {"F2", test::ref(second)}})}});
    const std::string content = "BT /F1 10 Tf 10 700 Td <0C0D> Tj ET BT /F2 10 Tf 10 600 Td <0C> Tj ET";
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(textOf(PdfPageElements::ofContent(doc, ByteView(content), resources, page)), u"\uFB01\uFB02\uFB01");
    EXPECT_EQ(pdfFontProgramsRead(doc), 1u);

    // The same reference given another program: its names are read from it.
    const CosDictionary fontOfOther = *doc.resolve(CosObject(second)).asDictionary();
    doc.set(program, test::rawStream(refcardProgram(11)));
    auto otherDocument = PdfDocument::open(readFile("/usr/share/doc/octave/refcard-a4.pdf"));
    CosDocument& other = otherDocument->cosDocument();
    const auto expected = pdfBuiltInGlyphNames(other, *other.resolve(CosObject(CosReference{11, 0})).asDictionary());
    ASSERT_TRUE(expected);
    const auto names = pdfBuiltInGlyphNames(doc, fontOfOther);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, *expected);
    EXPECT_NE((*names)[12], "fi");
    EXPECT_EQ(pdfFontProgramsRead(doc), 2u);
    for (int page = 0; page < 3; ++page) (void)PdfPageElements::ofContent(doc, ByteView(content), resources, page);
    EXPECT_EQ(pdfFontProgramsRead(doc), 2u);
}

// The program is read only for codes that the font's own data leaves without text.
TEST(FontProgramGlyphs, AProgramIsReadOnlyForCodesTheFontLeavesUnread) {
    const struct {
        const char* what;
        ToUnicodeMap toUnicode;
        bool differences;
        std::u16string text;
        std::u16string code12;
        std::size_t reads;
    } cases[] = {
        {"ToUnicode text for every code with a width", {{12, u"fi"}, {13, u"FL"}}, false, u"fiFL", u"fi", 0},
        {"ToUnicode text for 13 only", {{13, u"FL"}}, false, u"\uFB01FL", u"\uFB01", 1},
        {"an empty ToUnicode text for 12", {{12, u""}, {13, u"FL"}}, false, u"\uFB01FL", u"\uFB01", 1},
        {"no ToUnicode map", {}, false, u"\uFB01\uFB02", u"\uFB01", 1},
        {"an /Encoding of its own", {}, true, u"fl", u"f", 0},
    };
    const Bytes cmr7 = refcardProgram(8);
    for (const auto& c : cases) {
        test::MemoryDocument doc;
        CosDictionary font = texFont("JLHMHT+CMR7", doc.add(test::rawStream(cmr7)));
        if (!c.toUnicode.empty()) font.set("ToUnicode", test::ref(doc.add(toUnicodeCmapStream(c.toUnicode))));
        if (c.differences)
            font.set("Encoding", test::dictOf({{"Differences", test::arrayOf({test::integer(12), test::nameOf("f"),
                                                                              test::nameOf("l")})}}));
        const CosDictionary resources =
            test::dictOf({{"Font", test::dictOf({{"F1", test::ref(doc.add(font))}})}});
        const std::string content = "BT /F1 10 Tf 10 700 Td <0C0D> Tj ET";
        EXPECT_EQ(textOf(PdfPageElements::ofContent(doc, ByteView(content), resources)), c.text) << c.what;
        EXPECT_EQ(SimpleFont::decode(doc, font).textFor(12), c.code12) << c.what;
        EXPECT_EQ(pdfFontProgramsRead(doc), c.reads) << c.what;
    }
}

// A ToUnicode map read once for the document is read again when its stream is
// replaced under the same reference or given new data.
TEST(FontProgramGlyphs, AChangedToUnicodeStreamReadsAfresh) {
    test::MemoryDocument doc;
    CosDictionary font = texFont("JLHMHT+CMR7", doc.add(test::rawStream(refcardProgram(8))));
    const CosReference toUnicode = doc.add(toUnicodeCmapStream({{12, u"fi"}, {13, u"FL"}}));
    font.set("ToUnicode", test::ref(toUnicode));
    const CosDictionary resources = test::dictOf({{"Font", test::dictOf({{"F1", test::ref(doc.add(font))}})}});
    const std::string content = "BT /F1 10 Tf 10 700 Td <0C0D> Tj ET";
    const auto read = [&] { return textOf(PdfPageElements::ofContent(doc, ByteView(content), resources)); };
    EXPECT_EQ(read(), u"fiFL");

    doc.set(toUnicode, toUnicodeCmapStream({{12, u"Fi"}, {13, u"Fl"}}));
    EXPECT_EQ(read(), u"FiFl");
    EXPECT_EQ(SimpleFont::decode(doc, font).textFor(13), u"Fl");

    CosStream replaced = *doc.resolve(CosObject(toUnicode)).asStream();
    replaced.setData(toUnicodeCmapStream({{12, u"X"}, {13, u"Y"}}).data());
    EXPECT_EQ(read(), u"XY");
    EXPECT_EQ(SimpleFont::decode(doc, font).textFor(12), u"X");
}
