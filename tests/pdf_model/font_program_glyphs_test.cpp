// Which letters the font program an embedded subset carries really draws.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdf_model/document.h"
#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_model/simple_font.h"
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
