// Reading sfnt programs and subsetting TrueType outlines.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "font_builders.h"
#include "pdf_editing/optimizer/compressor_font_program.h"
#include "pdf_model/font_embedder.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using namespace test;

// Runs parsing and subsetting in one go and returns the message of whichever refuses, or an empty
// string. By default only glyph 0 is asked for, which is enough for defects that do not depend on
// the glyphs kept.
std::string refusal(const Bytes& program, const PdfGlyphSet& glyphs = {0}) {
    try {
        PdfSubsetFontProgram p = PdfSubsetFontProgram::parse(ByteView(program));
        (void)p.subset(glyphs);
    } catch (const CosFormatException& e) {
        return e.what();
    }
    return "";
}

// A file that cannot be opened gives empty Bytes and no error, so callers assert that the result
// is not empty.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TrueTypeSpec fiveGlyphs() {
    TrueTypeSpec spec;
    // Glyph lengths of 12, 20, 30, 40 and 50 put the glyph boundaries at 0, 12, 32, 62, 102 and
    // 152. They are all even, so these glyphs need no padding, and the offsets expected below can
    // be worked out from them.
    spec.glyphs = {simpleGlyph(12), simpleGlyph(20), simpleGlyph(30), simpleGlyph(40), simpleGlyph(50)};
    return spec;
}

// A table directory entry written by hand: tag, offset, length.
Bytes rawSfnt(const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>& records, std::size_t size) {
    // The header takes 12 bytes and each record 16, so tables may begin at 28 with one record and
    // at 44 with two. Checksums are left at zero.
    ByteWriter w;
    w.u32(0x00010000).u16(static_cast<std::uint32_t>(records.size())).zeros(6);
    for (const auto& [tag, offset, length] : records) w.text(tag).u32(0).u32(offset).u32(length);
    // Resizing can also cut: one record ends at 28, and a size of 20 leaves a directory longer
    // than the program.
    w.bytes.resize(size, 0);
    return w.bytes;
}

TEST(FontProgram, RefusesWhatItWillNotSubset) {
    auto withTable = [](std::string tag, Bytes table) {
        TrueTypeSpec spec = fiveGlyphs();
        spec.extraTables[tag] = std::move(table);
        return buildTrueType(spec);
    };
    // Changes the tables before assembly, so the directory fits the changed lengths and only the
    // content of the tables is wrong.
    auto mutated = [](auto&& change) {
        auto tables = trueTypeTables(fiveGlyphs());
        change(tables);
        return assembleSfnt(tables);
    };
    struct Case {
        const char* what;
        Bytes program;
        std::string message;
    };
    // A table at 20 starts before the single-record directory ends at 28. Offset 28 with length 40
    // ends at 68, beyond 64. The range 44 to 52 overlaps the one that begins at 48. At byte 8 of
    // OS/2, 0x0108 joins the no-subsetting bit 0x0100 with an embedding permission, so the bit
    // must be tested on its own. A head table of 50 bytes stops just before the location format at
    // byte 50.
    const Case cases[] = {
        {"three bytes", {0, 1, 0}, "short font program"},
        {"neither sfnt nor CFF", bytesOf("wOFF0000"), "unsupported font format"},
        {"no tables", rawSfnt({}, 12), "invalid sfnt directory"},
        {"directory longer than the program", rawSfnt({{"head", 28, 0}}, 20), "invalid sfnt directory"},
        {"table inside the directory", rawSfnt({{"head", 20, 4}}, 64), "invalid sfnt table"},
        {"table past the end", rawSfnt({{"head", 28, 40}}, 64), "invalid sfnt table"},
        {"two tables with one tag", rawSfnt({{"head", 44, 4}, {"head", 48, 4}}, 64), "invalid sfnt table"},
        {"overlapping tables", rawSfnt({{"glyf", 44, 8}, {"head", 48, 8}}, 64), "overlapping sfnt tables"},
        {"embedding bit 0x0100", withTable("OS/2", ByteWriter().zeros(8).u16(0x0108).bytes),
         "font embedding rights prohibit subsetting"},
        {"variable font", withTable("fvar", Bytes(16, 0)), "color and variable fonts are not subset"},
        {"colour font", withTable("COLR", Bytes(16, 0)), "color and variable fonts are not subset"},
        {"no loca", mutated([](auto& t) { t.erase("loca"); }), "missing TrueType outline tables"},
        {"short head", mutated([](auto& t) { t["head"].resize(50); }), "missing TrueType outline tables"},
        {"location format 2", mutated([](auto& t) { t["head"] = headTable(2); }), "invalid TrueType location format"},
        {"loca one entry short", mutated([](auto& t) { t["loca"].resize(t["loca"].size() - 4); }),
         "short TrueType location table"},
        {"offsets going back", mutated([](auto& t) {
             // With four-byte offsets, bytes 8 to 11 are entry 2. Setting it to 2 makes glyph 1
             // run from 12 back to 2. The last case cuts glyf to 100 bytes, although glyph 3 ends
             // at 102.
             ByteWriter w;
             w.bytes = t["loca"];
             w.put16(8, 0);
             w.put16(10, 2);
             t["loca"] = w.bytes;
         }),
         "invalid TrueType glyph range"},
        {"offset past glyf", mutated([](auto& t) { t["glyf"].resize(100); }), "invalid TrueType glyph range"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.program), c.message) << c.what;
}

TEST(FontProgram, RefusesDamagedGlyphsOnlyWhenTheyAreKept) {
    struct Case {
        const char* what;
        Bytes glyph;
        std::string message;
    };
    // The glyph header takes 10 bytes, and a component with byte arguments takes 6: flags, glyph
    // number and two arguments. The first 16 bytes therefore end exactly after the first
    // component, which announces another that is not there.
    const Bytes composite = compositeGlyph({{1}, {2}});
    // Flag 0x0080 announces a two-by-two transform of four 16-bit values after the arguments, so
    // removing one byte cuts the last of them.
    const Bytes twoByTwo = compositeGlyph({{1, 0x0080}});
    const Case cases[] = {
        {"shorter than a header", Bytes(8, 0), "short TrueType glyph"},
        {"second component record cut", Bytes(composite.begin(), composite.begin() + 16), "short composite glyph"},
        {"second component's arguments cut", Bytes(composite.begin(), composite.end() - 1),
         "short composite glyph transform"},
        {"two-by-two transform cut", Bytes(twoByTwo.begin(), twoByTwo.end() - 1), "short composite glyph transform"},
        {"component beyond the glyphs", compositeGlyph({{7}}), "invalid composite glyph dependency"},
    };
    for (const Case& c : cases) {
        TrueTypeSpec spec = fiveGlyphs();
        spec.glyphs[3] = c.glyph;
        // Glyph data is examined only for glyphs that are kept. The same program must pass when
        // glyph 3 is not needed, so one damaged, unused glyph does not block the subset.
        EXPECT_EQ(refusal(buildTrueType(spec), {3}), c.message) << c.what;
        EXPECT_EQ(refusal(buildTrueType(spec), {1}), "") << c.what << " (glyph not kept)";
    }
}

TEST(FontProgram, KeepsRequestedGlyphsAndEndsAfterTheLastOne) {
    Bytes program = buildTrueType(fiveGlyphs());
    PdfSubsetFontProgram p = PdfSubsetFontProgram::parse(ByteView(program));
    // Glyph 9999 does not exist and is ignored; it neither raises an error nor extends the glyph
    // range.
    std::optional<Bytes> subset = p.subset({2, 9999});
    ASSERT_TRUE(subset);
    std::vector<Bytes> glyphs = glyphsOf(*subset);
    ASSERT_EQ(glyphs.size(), 3u);  // glyphs 3 and 4 come after the last kept one
    EXPECT_EQ(glyphs[0], simpleGlyph(12)) << "glyph 0 is always kept";
    // Glyph 1 stays in the numbering with no data, so glyph 2 is still glyph 2.
    EXPECT_TRUE(glyphs[1].empty());
    EXPECT_EQ(glyphs[2], simpleGlyph(30));
    auto tables = readSfnt(*subset);
    // The glyph count is stored in maxp at byte 4 and the number of full metrics in hhea at byte
    // 34. Both have to follow the cut, as does hmtx: three entries of four bytes are 12.
    EXPECT_EQ(ByteView(tables.at("maxp")).be16(4), 3);
    EXPECT_EQ(ByteView(tables.at("hhea")).be16(34), 3);
    EXPECT_EQ(tables.at("hmtx").size(), 12u);
}

TEST(FontProgram, CompositeGlyphsKeepTheirComponentsToAnyDepth) {
    TrueTypeSpec spec = fiveGlyphs();
    spec.glyphs.push_back(simpleGlyph(16));                        // 5
    // The flags differ so that every record length is walked: 0x0001 has 16-bit arguments, 0x0008
    // one scale, 0x0040 two scales and 0x0080 four values. Skipping the wrong number of bytes
    // would misread the next component.
    spec.glyphs[4] = compositeGlyph({{2, 0x0001 | 0x0008}, {3}});  // 4 -> 2 and 3 (3 is composite)
    spec.glyphs[3] = compositeGlyph({{1, 0x0040}, {2}});           // 3 -> 1 and 2 (2 already kept)
    spec.glyphs.push_back(compositeGlyph({{4, 0x0080}}));          // 6 -> 4
    PdfSubsetFontProgram p = PdfSubsetFontProgram::parse(ByteView(buildTrueType(spec)));
    // From 6 the search reaches 4, then 2 and 3, then 1 and again 2. Only glyph 5 is never
    // reached.
    std::optional<Bytes> subset = p.subset({6});
    ASSERT_TRUE(subset);
    std::vector<Bytes> glyphs = glyphsOf(*subset);
    ASSERT_EQ(glyphs.size(), 7u);
    // Components are named by glyph number inside the composite data. The numbers do not change,
    // so the composites can be compared byte for byte.
    for (std::size_t g : {0, 1, 2, 3, 4, 6}) EXPECT_EQ(glyphs[g], spec.glyphs[g]) << g;
    EXPECT_TRUE(glyphs[5].empty());
}

TEST(FontProgram, KeptGlyphsStayEvenAndTakeShortOffsets) {
    // Long offsets allow a glyph of odd length: it is padded with one zero byte.
    TrueTypeSpec odd = fiveGlyphs();
    // Short offsets are stored halved and can point only to even positions, so 13 bytes must grow
    // to 14 before that form can be used.
    odd.glyphs[1] = simpleGlyph(13);
    std::optional<Bytes> padded = PdfSubsetFontProgram::parse(ByteView(buildTrueType(odd))).subset({1, 3});
    ASSERT_TRUE(padded);
    EXPECT_EQ(glyphsOf(*padded)[1], cat({simpleGlyph(13), {0}}));
    EXPECT_EQ(glyphsOf(*padded)[3], simpleGlyph(40));
    // Padded glyphs fit short offsets, which the subset then uses.
    const auto paddedTables = readSfnt(*padded);
    EXPECT_EQ(ByteView(paddedTables.at("head")).be16(50), 0u);
    // The positions are 0, 12, 26, 26 and 66, halved to 0, 6, 13, 13 and 33. Glyph 2 is empty, so
    // its start and end are equal, and the fifth entry marks the end of glyph 3.
    EXPECT_EQ(paddedTables.at("loca"), ByteWriter().u16(0).u16(6).u16(13).u16(13).u16(33).bytes);

    // Short offsets hold half the position.
    TrueTypeSpec shortSpec = fiveGlyphs();
    // The source now has short offsets too, so they must be doubled on reading and halved on
    // writing.
    shortSpec.longOffsets = false;
    std::optional<Bytes> halves = PdfSubsetFontProgram::parse(ByteView(buildTrueType(shortSpec))).subset({3});
    ASSERT_TRUE(halves);
    auto tables = readSfnt(*halves);
    // Glyph 0 ends at 12, glyphs 1 and 2 are empty, and glyph 3 ends at 52: halved, 6, 6, 6 and
    // 26.
    EXPECT_EQ(tables.at("loca"), ByteWriter().u16(0).u16(6).u16(6).u16(6).u16(26).bytes);
    EXPECT_EQ(glyphsOf(*halves)[3], simpleGlyph(40));
}

TEST(FontProgram, NothingToGainGivesNone) {
    // Every glyph asked for, glyphs back to back with even lengths.
    Bytes program = buildTrueType(fiveGlyphs());
    // With every glyph kept and no padding to remove there is nothing to save, and an empty result
    // lets the caller keep the original.
    EXPECT_FALSE(PdfSubsetFontProgram::parse(ByteView(program)).subset({0, 1, 2, 3, 4}));
    // A subset of a subset with the same glyphs.
    std::optional<Bytes> once = PdfSubsetFontProgram::parse(ByteView(program)).subset({1, 3});
    ASSERT_TRUE(once);
    // Glyph 2 is already empty and glyph 4 already gone, so a second pass has to recognise its own
    // output as finished.
    EXPECT_FALSE(PdfSubsetFontProgram::parse(ByteView(*once)).subset({1, 3}));
}

TEST(FontProgram, RebuildsTheDirectoryWithChecksums) {
    TrueTypeSpec spec = fiveGlyphs();
    // A DSIG table signs the bytes of the font and cannot hold once they change, so it must not be
    // carried over.
    spec.extraTables["DSIG"] = Bytes(8, 1);
    spec.extraTables["cvt "] = Bytes(6, 7);  // kept, length not a multiple of 4
    std::optional<Bytes> subset = PdfSubsetFontProgram::parse(ByteView(buildTrueType(spec))).subset({1});
    ASSERT_TRUE(subset);
    ByteView v(*subset);
    const std::size_t n = v.be16(4);
    ASSERT_EQ(n, 7u);           // head, maxp, hhea, hmtx, glyf, loca and cvt; no DSIG
    EXPECT_EQ(v.be16(6), 64u);  // searchRange: 16 times 4, the largest power of two in 7
    EXPECT_EQ(v.be16(8), 2u);   // entrySelector
    // The range shift is what the search range leaves over: 7 * 16 - 64 = 48.
    EXPECT_EQ(v.be16(10), 16 * 7u - 64);
    std::string previous;
    std::uint32_t headAdjustment = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t record = 12 + 16 * i;
        std::string tag(v.sub(record, 4).asText());
        EXPECT_NE(tag, "DSIG");
        // Records must ascend by tag, because readers may search the directory by halving.
        // Starting from an empty string lets the first tag pass, and the strict comparison also
        // rules out duplicates.
        EXPECT_LT(previous, tag);
        previous = tag;
        std::size_t offset = v.be32(record + 8), length = v.be32(record + 12);
        // Each table starts on a multiple of four, which the six bytes of `cvt ` put to the test:
        // two bytes of padding must follow that are not counted in its length.
        EXPECT_EQ(offset % 4, 0u) << tag;
        Bytes table = v.sub(offset, length).toBytes();
        // The head checksum is defined with the adjustment at bytes 8 to 11 set to zero, so the
        // field is cleared in a copy before comparing.
        if (tag == "head") {
            headAdjustment = ByteView(table).be32(8);
            ByteWriter w;
            w.bytes = table;
            w.put16(8, 0);
            w.put16(10, 0);
            table = w.bytes;
        }
        EXPECT_EQ(v.be32(record + 4), detail::Sfnt::_checksum(ByteView(table))) << tag;
    }
    EXPECT_EQ(previous, "maxp");
    // The whole program sums to the constant once the adjustment is in.
    EXPECT_EQ(detail::Sfnt::_checksum(v), 0xB1B0AFBAu);
    EXPECT_NE(headAdjustment, 0u);
}

TEST(FontProgram, ChecksumPadsTheLastWord) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x10};
    // The ninth byte, 0x10, counts as the word 0x10000000, with zeros filled in on the right. The
    // addition wraps at 32 bits, so the total is 0x11020303.
    EXPECT_EQ(detail::Sfnt::_checksum(ByteView(bytes)), 0x01020304u + 0xFFFFFFFFu + 0x10000000u);
}

TEST(FontProgram, TrimsWhatEmbeddedProgramsDoNotUse) {
    TrueTypeSpec spec = fiveGlyphs();
    // Every glyph has a nonzero advance, so a zero in the subset can come only from clearing the
    // metrics of a dropped glyph.
    spec.advances = {100, 200, 300, 400, 400};
    spec.extraTables["GPOS"] = Bytes(40, 3);
    spec.extraTables["kern"] = Bytes(40, 3);
    // Version 2 of post has a 32-byte header followed by glyph names. Version 3 is that header
    // alone, which is why the result below is 32 bytes with version 0x00030000.
    spec.extraTables["post"] = ByteWriter().u32(0x00020000).zeros(28).u16(5).zeros(20).bytes;
    // A..E map to glyphs 0..4; U+1F600 to glyph 3.
    spec.extraTables["cmap"] = cmapTable({{3, 10, cmapFormat12({{0x41, 0x45, 0}, {0x1F600, 0x1F600, 3}})}});
    // Three records of 12 bytes follow the 6-byte header, so the strings begin at 42. Each record
    // ends with length and offset into them: 2 at 0, 4 at 2 and 1 at 6. The family name starts
    // with a zero byte, so its length is passed explicitly; otherwise the string would end at
    // once.
    spec.extraTables["name"] = ByteWriter()
                                   .u16(0)
                                   .u16(3)
                                   .u16(6 + 36)
                                   .u16(3)
                                   .u16(1)
                                   .u16(0x409)
                                   .u16(1)
                                   .u16(2)
                                   .u16(0)  // family
                                   .u16(3)
                                   .u16(1)
                                   .u16(0x409)
                                   .u16(13)
                                   .u16(4)
                                   .u16(2)  // licence
                                   .u16(1)
                                   .u16(0)
                                   .u16(0)
                                   .u16(1)
                                   .u16(1)
                                   .u16(6)  // Mac family
                                   .text(std::string("\0F", 2))
                                   .text("LLLL")
                                   .text("M")
                                   .bytes;
    std::optional<Bytes> subset = PdfSubsetFontProgram::parse(ByteView(buildTrueType(spec))).subset({1, 3});
    ASSERT_TRUE(subset);
    auto tables = readSfnt(*subset);
    EXPECT_FALSE(tables.count("GPOS"));
    EXPECT_FALSE(tables.count("kern"));
    EXPECT_EQ(tables.at("post").size(), 32u);
    EXPECT_EQ(ByteView(tables.at("post")).be32(0), 0x00030000u);
    // Only the Windows family name remains. With a single record the strings begin at 6 + 12 = 18,
    // so the storage offset has to be rewritten together with the count.
    EXPECT_EQ(tables.at("name"), ByteWriter()
                                     .u16(0)
                                     .u16(1)
                                     .u16(18)
                                     .u16(3)
                                     .u16(1)
                                     .u16(0x409)
                                     .u16(1)
                                     .u16(2)
                                     .u16(0)
                                     .text(std::string("\0F", 2))
                                     .bytes);

    // Metrics: kept glyphs keep theirs, the others read zero.
    ByteView hmtx(tables.at("hmtx"));
    const std::size_t longCount = ByteView(tables.at("hhea")).be16(34);
    // Glyphs 0 to 3 remain, each with a full entry of advance and side bearing, so the advance of
    // glyph g is read at byte 4 * g.
    ASSERT_EQ(longCount, 4u);
    EXPECT_EQ(hmtx.be16(0), 100u);
    EXPECT_EQ(hmtx.be16(4), 200u);
    // Glyph 2 was not kept: its entry holds its place so that glyph 3 is still found at 12, but it
    // reads zero.
    EXPECT_EQ(hmtx.be16(8), 0u);
    EXPECT_EQ(hmtx.be16(12), 400u);

    // The cmap reaches kept glyphs only, which the document model reads back.
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(*subset, "F1");
    EXPECT_EQ(font.glyphForRune(U'B'), 1);
    EXPECT_EQ(font.glyphForRune(U'D'), 3);
    // C pointed to glyph 2, which is now empty. Its mapping is removed, so the lookup gives 0, the
    // missing glyph, and not a blank one.
    EXPECT_EQ(font.glyphForRune(U'C'), 0);
    // This character lies above U+FFFF and cannot be held by a cmap format with 16-bit codes, so
    // it checks that the rebuilt cmap still covers the full range.
    EXPECT_EQ(font.glyphForRune(U'\U0001F600'), 3);
}

TEST(FontProgram, RealTrueTypeFontsRoundTrip) {
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"}) {
        Bytes original = readFile(path);
        ASSERT_FALSE(original.empty()) << path;
        PdfEmbeddedFont full = PdfEmbeddedFont::parse(original, "F1");
        PdfGlyphSet glyphs;
        // Characters are turned into glyph numbers through the whole font. The accented letters
        // bring in composite glyphs, and the Greek ones are far from the Latin in the character
        // map.
        for (char32_t c : std::u32string(U"Façade ÅÉ Ωμέγα 0123")) glyphs.insert(full.glyphForRune(c));
        std::optional<Bytes> subset = PdfSubsetFontProgram::parse(ByteView(original)).subset(glyphs);
        ASSERT_TRUE(subset) << path;
        // The subset must be less than a tenth of the font.
        EXPECT_LT(subset->size() * 10, original.size()) << path;
        PdfEmbeddedFont small = PdfEmbeddedFont::parse(*subset, "F1");
        for (char32_t c : std::u32string(U"Façade ÅÉ Ωμέγα 0123")) {
            // Glyph numbers do not change in a subset, so both fonts must give the same number for
            // a character and the same advance for that glyph.
            EXPECT_EQ(small.glyphForRune(c), full.glyphForRune(c)) << path << " U+" << std::hex << std::uint32_t(c);
            EXPECT_EQ(small.advanceForGlyph(small.glyphForRune(c)), full.advanceForGlyph(full.glyphForRune(c)));
        }
        // The letter z is not in the text, so its mapping must be gone although the whole font has
        // it.
        EXPECT_EQ(small.glyphForRune(U'z'), 0) << path;
        // Composite glyphs keep the glyphs they are built from.
        std::vector<Bytes> before = glyphsOf(original), after = glyphsOf(*subset);
        // Glyph data must match byte for byte. The checked access throws if the subset was cut
        // before a requested glyph, instead of reading past the end.
        for (std::uint32_t g : glyphs) EXPECT_EQ(after.at(g), before.at(g)) << path << " glyph " << g;
        EXPECT_FALSE(PdfSubsetFontProgram::parse(ByteView(*subset)).subset(glyphs)) << path;
    }
}

// A CID-keyed OpenType-CFF face, cut down for a few Han characters: its glyphs
// call their subroutines by 16-bit numbers, each through its own Font DICT. The
// cut must draw every glyph kept as the whole face does, and be far smaller.
TEST(FontProgram, CidKeyedCjkFacesCutDownDrawTheirGlyphsWhole) {
    const Bytes collection = readFile("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    ASSERT_FALSE(collection.empty());
    // A collection holds several faces that may share tables, with offsets counted from the start
    // of the collection. One face has to be taken out as a program of its own before it can be
    // parsed and subset.
    const std::optional<Bytes> face = sfntFaceOfCollection(ByteView(collection), 0);
    ASSERT_TRUE(face);
    const PdfEmbeddedFont font = PdfEmbeddedFont::parse(*face, "F1");
    const struct {
        const char* what;
        std::u32string text;
    } cases[] = {
        {"Japanese", U"日本語"},
        {"Chinese", U"中文字体"},
        {"kana and Latin", U"ひらがな Kana"},
    };
    for (const auto& c : cases) {
        // Names the text in the output of any failure inside the loop. This matters because a
        // failed ASSERT leaves the whole test and the remaining texts are not tried.
        SCOPED_TRACE(c.what);
        // Glyph 0 is put in the set so that it is compared as well, since a subset keeps it in any
        // case.
        PdfGlyphSet glyphs{0};
        for (char32_t ch : c.text) glyphs.insert(font.glyphForRune(ch));
        std::optional<Bytes> cut = PdfSubsetFontProgram::parse(ByteView(*face)).subset(glyphs);
        ASSERT_TRUE(cut);
        // Takes the whole face first, then the cut one, and compares the drawings of the listed
        // glyphs, not the charstring bytes as the CFF tests do.
        EXPECT_TRUE(PdfSubsetFontProgram::drawsAsWhole(*face, *cut, glyphs));
        // The cut must be under an eighth of the face, which shows that subroutines were removed
        // along with glyphs and not all kept by a fallback.
        EXPECT_LT(cut->size() * 8, face->size()) << cut->size();
    }
}

}  // namespace
}  // namespace pdf
