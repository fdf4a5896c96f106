#include "pdf_model/font_embedder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"
#include "sfnt_builder.h"

namespace pdf {
namespace {

using test::buildFont;
using test::cmapFormat12;
using test::cmapFormat4;
using test::FontSpec;

// Gives empty bytes when the file cannot be opened. Callers assert that the result is not empty
// before parsing, so an absent font shows up as a failed assertion and not as a parse error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

PdfEmbeddedFont parseSpec(const FontSpec& spec) { return PdfEmbeddedFont::parse(buildFont(spec), "F0"); }

// Returns the refusal text, or "parsed" when the program is accepted, so a wrongly accepted
// program appears as a readable mismatch. An exception that is not a std::invalid_argument passes
// through and fails the calling test.
std::string messageOf(const Bytes& program) {
    try {
        PdfEmbeddedFont::parse(program, "F0");
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "parsed";
}

TEST(EmbeddedFontParse, RefusesWhatItCannotRead) {
    FontSpec noMaxp;
    noMaxp.withMaxp = false;
    FontSpec noCmap;
    noCmap.cmaps.clear();
    FontSpec onlyFormat6;
    // A format 6 subtable with its five header fields and no entries: format, length 10, language,
    // first code, entry count. It is well formed, so the refusal comes from the format alone.
    onlyFormat6.cmaps = {{1, 0, test::ByteWriter().u16(6).u16(10).u16(0).u16(0).u16(0).bytes}};
    struct Row {
        Bytes program;
        std::string message;
    };
    // The first program carries an accepted tag, so only its length can refuse it. The other
    // literals are 12 characters long, which gets them past the length check to be judged by their
    // tag. The built programs have a good header and fail later, each for one table.
    const Row rows[] = {
        {bytesOf("OTTO\0\0\0\0\0\0\0"), "not a font (too short)"},
        {bytesOf("wOFF00000000"), "WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file"},
        {bytesOf("wOF200000000"), "WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file"},
        {bytesOf("ttcf00000000"), "TrueType collections (.ttc) are not supported"},
        {bytesOf("%PDF-1.7 000"), "unrecognized font format"},
        {buildFont(noMaxp), "font is missing required tables"},
        {buildFont(noCmap), "font has no cmap (cannot map text to glyphs)"},
        {buildFont(onlyFormat6), "font has no supported cmap subtable (need format 4 or 12)"},
    };
    for (const Row& row : rows) EXPECT_EQ(messageOf(row.program), row.message);
}

TEST(EmbeddedFontParse, CountsBeyondTheDataAreRangeErrors) {
    Bytes manyTables = buildFont(FontSpec{});
    // Byte 4 is the high byte of the big-endian count, so the directory now claims at least 0xFF00
    // = 65280 records of 16 bytes, about a megabyte.
    manyTables[4] = 0xFF;  // numTables 0xFF..: far more records than bytes
    EXPECT_THROW(PdfEmbeddedFont::parse(manyTables, "F0"), CosRangeException);

    FontSpec manyMetrics;
    // One advance means one real metric, so the count patched in below has almost nothing behind
    // it: 65535 metrics of 4 bytes would need 262140 bytes.
    manyMetrics.advances = {500};
    Bytes metrics = buildFont(manyMetrics);
    // hhea numberOfHMetrics sits at byte 34 of the table; make it claim 65535.
    std::size_t hhea = ByteView(metrics).find("hhea");
    // A directory record is tag, checksum, offset, length, four bytes each, so the table's offset
    // lies 8 bytes after its tag. The search finds the record first because the directory precedes
    // the tables.
    std::size_t hheaOffset = ByteView(metrics).be32(hhea + 8);
    metrics[hheaOffset + 34] = 0xFF;
    metrics[hheaOffset + 35] = 0xFF;
    EXPECT_THROW(PdfEmbeddedFont::parse(metrics, "F0"), CosRangeException);

    FontSpec groups;
    Bytes table = cmapFormat12({{0x41, 0x41, 1}});
    // In format 12 the group count follows format, reserved, length and language (2 + 2 + 4 + 4 =
    // 12 bytes). Changing its top byte turns 1 into 0x7F000001 groups, while the subtable still
    // holds one.
    table[12] = 0x7F;  // nGroups far beyond the subtable
    groups.cmaps = {{3, 10, table}};
    EXPECT_THROW(parseSpec(groups), CosRangeException);
}

// Which of several cmap subtables maps the text.
TEST(EmbeddedFontParse, ChoosesTheCmapSubtable) {
    // Format 4 adds the delta to the character code: 0x41 is 65, the delta is 1 - 65 = -64, and 65
    // - 64 gives glyph 1. Each supported subtable sends 'A' to a glyph of its own, so the glyph
    // found tells which subtable was chosen.
    const Bytes toOne = cmapFormat4({{0x41, 0x41, static_cast<std::int16_t>(1 - 0x41)}});
    const Bytes toTwo = cmapFormat4({{0x41, 0x41, static_cast<std::int16_t>(2 - 0x41)}});
    const Bytes groupToThree = cmapFormat12({{0x41, 0x41, 3}});
    // This one lists glyph 2 for 'A', as toTwo does, so in its row the glyph alone would not tell
    // the two apart; the expected format 4 does.
    const Bytes format6 = test::ByteWriter().u16(6).u16(10).u16(0).u16(0x41).u16(1).u16(2).bytes;
    struct Row {
        const char* why;
        std::vector<test::CmapSubtable> cmaps;
        std::uint16_t glyphOfA;
        std::int64_t format;
    };
    // The order inside each list matters: subtables are read from left to right, and a later one
    // replaces an earlier one only if it ranks strictly higher. Format 12 outranks format 4
    // whatever the platform; platform and encoding decide between subtables of the same format.
    const Row rows[] = {
        {"format 12 of (3,10) beats format 4 of (3,1)", {{3, 1, toOne}, {3, 10, groupToThree}}, 3, 12},
        {"equal scores: the first read wins", {{0, 3, toOne}, {3, 1, toTwo}}, 1, 4},
        {"a higher score only counts for format 4 or 12", {{3, 10, format6}, {3, 1, toTwo}}, 2, 4},
        {"a symbol cmap is the last resort", {{3, 0, toOne}}, 1, 4},
        {"a better platform replaces the symbol cmap", {{3, 0, toOne}, {0, 3, toTwo}}, 2, 4},
        {"format 12 on a Unicode BMP platform beats format 4 of a full-repertoire one",
         {{3, 10, toOne}, {0, 3, groupToThree}}, 3, 12},
    };
    for (const Row& row : rows) {
        FontSpec spec;
        spec.cmaps = row.cmaps;
        PdfEmbeddedFont font = parseSpec(spec);
        EXPECT_EQ(font.glyphForRune(U'A'), row.glyphOfA) << row.why;
        EXPECT_EQ(font.cmapFormat(), row.format) << row.why;
    }
}

TEST(EmbeddedFontParse, MapsCodePointsThroughFormat4AndFormat12) {
    // Format 4 with a glyph id array: segment 'a'..'c' reads ids 10, 0, 12 (0 stays
    // unmapped); delta 5 is added to the read values.
    test::ByteWriter w;
    // The fourth value is twice the segment count, so 4 means two segments. The length field is
    // left at 0, so the expected glyphs come out only if lookups are not bounded by it.
    w.u16(4).u16(0).u16(0).u16(4).u16(0).u16(0).u16(0);
    w.u16(0x63).u16(0xFFFF).u16(0);                // end codes, pad
    w.u16(0x61).u16(0xFFFF);                       // start codes
    w.s16(5).s16(1);                               // deltas
    // A range offset counts from its own position. The first entry's 4 skips both two-byte entries
    // and lands on the glyph id array. For 'c' the reader goes 2 * (0x63 - 0x61) = 4 bytes
    // further, finds 12 and adds the delta 5, giving 17.
    w.u16(4).u16(0);                               // range offsets: first points past the array
    w.u16(10).u16(0).u16(12);                      // glyph id array
    FontSpec spec;
    spec.cmaps = {{3, 1, w.bytes}};
    PdfEmbeddedFont font = parseSpec(spec);
    EXPECT_EQ(font.glyphForRune(U'a'), 15);
    EXPECT_EQ(font.glyphForRune(U'b'), 0);
    EXPECT_EQ(font.glyphForRune(U'c'), 17);
    // 'd' lies past the end of the first segment and before the start of the second, which is
    // 0xFFFF. The next code point does not fit the 16-bit codes of format 4 at all.
    EXPECT_EQ(font.glyphForRune(U'd'), 0);
    EXPECT_EQ(font.glyphForRune(0x1F600), 0);

    // An offset that points past the end of the program reads as unmapped.
    test::ByteWriter far;
    far.u16(4).u16(0).u16(0).u16(2).u16(0).u16(0).u16(0).u16(0x63).u16(0).u16(0x61).s16(0).u16(0xFFF0);
    spec.cmaps = {{3, 1, far.bytes}};
    // Unlike an oversized count, a stray offset must not throw: one bad segment leaves its
    // characters unmapped and the font stays usable.
    EXPECT_EQ(parseSpec(spec).glyphForRune(U'b'), 0);

    // Each group is first code, last code, glyph of the first code; a code's glyph is that glyph
    // plus its distance from the first code. The checks take one code inside each of the first two
    // groups, then the codes just past the end of the second (0x1F650) and just before the first
    // (0x1F). Cut to 16 bits, the last group's glyph would wrongly become 0xFFF0.
    spec.cmaps = {{3, 10, cmapFormat12({{0x20, 0x7E, 1}, {0x1F600, 0x1F64F, 100}, {0x20000, 0x20000, 0xFFFFFFF0}})}};
    PdfEmbeddedFont wide = parseSpec(spec);
    EXPECT_EQ(wide.glyphForRune(U'A'), 0x41 - 0x20 + 1);
    EXPECT_EQ(wide.glyphForRune(0x1F601), 101);
    EXPECT_EQ(wide.glyphForRune(0x1F650), 0);
    EXPECT_EQ(wide.glyphForRune(0x1F), 0);
    EXPECT_EQ(wide.glyphForRune(0x20000), 0) << "a glyph id above 16 bits names no glyph";
}

TEST(EmbeddedFontParse, ScalesMetricsToThousandths) {
    FontSpec spec;
    // Values are multiplied by 1000 and divided by the units per em: 1229 * 1000 / 2048 = 600.1
    // gives 600, 1000 gives 488, 1901 gives 928, and the box edge -2048 gives -1000.
    spec.unitsPerEm = 2048;
    spec.advances = {1000, 1229};
    spec.bbox[0] = -2048;
    spec.typoAscender = 1901;
    PdfEmbeddedFont font = parseSpec(spec);
    EXPECT_EQ(font.advanceForGlyph(1), 600);
    EXPECT_EQ(font.advanceForGlyph(7), 600) << "glyphs past the metric count take the last advance";
    EXPECT_EQ(font.advanceForGlyph(0), 488);
    EXPECT_EQ(font.boundingBox()[0], -1000);
    EXPECT_EQ(font.ascent(), 928);
    EXPECT_EQ(font.unitsPerEm(), 2048);

    // Zero units per em would divide by zero, so 1000 takes its place, and the advance 1229 then
    // comes back unscaled.
    spec.unitsPerEm = 0;
    EXPECT_EQ(parseSpec(spec).unitsPerEm(), 1000);
    EXPECT_EQ(parseSpec(spec).advanceForGlyph(1), 1229);
}

TEST(EmbeddedFontParse, ReadsDescriptorValuesFromOs2AndPost) {
    struct Row {
        const char* why;
        // A version of -1 leaves the OS/2 table out; osLength sets how many bytes of it are
        // written.
        int osVersion;
        std::size_t osLength;
        std::uint16_t weight;
        std::uint16_t fsSelection;
        // Signed 16.16 fixed point, as the post table stores it: whole degrees sit above bit 16,
        // and 1 << 15 is half a degree.
        std::int32_t italicAngle;
        std::uint32_t fixedPitch;
        std::int64_t ascent, descent, capHeight, stemV, flags, angle;
    };
    // With OS/2 unread, ascent and descent become 750 and -250 from elsewhere, and the cap height
    // is 0.7 * 750 = 525. The 70-byte row also sets weight 700 and selection bits 33, which would
    // show as a wider stem and extra flags if the short table were read. In the flags, 32 is
    // present in every row; fixed pitch adds 1, italic 64 and bold 262144.
    const Row rows[] = {
        {"version 3 gives the cap height", 3, 96, 400, 0, 0, 0, 800, -200, 700, 80, 32, 0},
        {"version 1 (86 bytes): 0.7 of the ascent", 1, 86, 400, 0, 0, 0, 800, -200, 560, 80, 32, 0},
        {"shorter than 78 bytes: OS/2 is ignored", 3, 70, 700, 33, 0, 0, 750, -250, 525, 80, 32, 0},
        {"no OS/2 at all", -1, 0, 0, 0, 0, 0, 750, -250, 525, 80, 32, 0},
        {"bold weight and bold bit", 3, 96, 700, 32, 0, 0, 800, -200, 700, 120, 32 + 262144, 0},
        {"italic bit", 3, 96, 400, 1, 0, 0, 800, -200, 700, 80, 32 + 64, 0},
        {"angle -12.5 rounds down and makes it italic", 3, 96, 400, 0, -(12 << 16) - (1 << 15), 0, 800, -200, 700,
         80, 32 + 64, -13},
        {"fixed pitch", 3, 96, 400, 0, 0, 1, 800, -200, 700, 80, 33, 0},
    };
    for (const Row& row : rows) {
        FontSpec spec;
        spec.osVersion = row.osVersion;
        spec.osLength = row.osLength;
        spec.weight = row.weight;
        spec.fsSelection = row.fsSelection;
        spec.italicAngle = row.italicAngle;
        spec.fixedPitch = row.fixedPitch;
        PdfEmbeddedFont font = parseSpec(spec);
        EXPECT_EQ(font.ascent(), row.ascent) << row.why;
        EXPECT_EQ(font.descent(), row.descent) << row.why;
        EXPECT_EQ(font.capHeight(), row.capHeight) << row.why;
        EXPECT_EQ(font.stemWidth(), row.stemV) << row.why;
        EXPECT_EQ(font.flags(), row.flags) << row.why;
        EXPECT_EQ(font.italicAngle(), row.angle) << row.why;
    }
    FontSpec shortPost;
    // The angle lies in bytes 4 to 7, inside the 16 that are kept, so -12 would be reported if the
    // length were not checked first.
    shortPost.postLength = 16;
    shortPost.italicAngle = -(12 << 16);
    EXPECT_EQ(parseSpec(shortPost).italicAngle(), 0) << "a post table under 20 bytes is not read";
}

TEST(EmbeddedFontParse, TakesThePostScriptNameFromNameRecordSix) {
    using Name = FontSpec::Name;
    // Big-endian UTF-16, as Windows name records hold it. The explicit length is needed because
    // the text starts with a zero byte, at which a plain C string would end.
    const std::string utf16 = std::string("\0W\0i\0n", 6);
    struct Row {
        const char* why;
        std::vector<Name> names;
        std::string expected;
    };
    // Each name is platform, name id, bytes. The two mixed rows hold the same pair in both orders,
    // which shows that the Windows record wins by its platform and not by coming last. In the
    // odd-length row, 7 bytes make three whole characters and the spare one is ignored.
    const Row rows[] = {
        {"Mac record, one byte per character", {{1, 6, "MacName"}}, "MacName"},
        {"a later Windows record replaces it", {{1, 6, "MacName"}, {3, 6, utf16}}, "Win"},
        {"a later Mac record does not", {{3, 6, utf16}, {1, 6, "MacName"}}, "Win"},
        {"other name ids do not count", {{1, 4, "Full Name"}}, "EmbeddedFont"},
        {"an odd final byte is dropped", {{3, 6, utf16 + "x"}}, "Win"},
        {"no name table", {}, "EmbeddedFont"},
    };
    for (const Row& row : rows) {
        FontSpec spec;
        spec.names = row.names;
        EXPECT_EQ(parseSpec(spec).postScriptName(), row.expected) << row.why;
    }
}

TEST(EmbeddedFont, EncodesGlyphIdsAndRecordsUsage) {
    FontSpec spec;
    spec.cmaps = {{3, 10, cmapFormat12({{0x41, 0x43, 1}, {0x1F600, 0x1F600, 0x1234}})}};
    spec.advances = {1000, 500, 600, 700};
    PdfEmbeddedFont font = parseSpec(spec);
    // Each character becomes its glyph id in four hex digits: 'A' is glyph 1 and gives 0001. The
    // emoji is two UTF-16 units but one character, so it gives the single code 1234. Encoding is
    // also what fills the usage map, glyph to character.
    EXPECT_EQ(font.encodeHex(u"A\U0001F600"), "00011234");
    EXPECT_EQ(font.usage(), (std::map<std::uint16_t, char32_t>{{1, U'A'}, {0x1234, 0x1F600}}));
    EXPECT_EQ(font.encodeHex(u"Z"), "0000") << "unmapped characters write glyph 0";
    EXPECT_EQ(font.usage().at(0), U'Z');
    // Glyphs 1 and 2 advance 500 and 600 thousandths, so at size 10 the text is 11 units wide.
    EXPECT_DOUBLE_EQ(font.measure(u"AB", 10), (500 + 600) * 10 / 1000.0);
    EXPECT_DOUBLE_EQ(font.measure(u"Z", 10), 10.0) << "unmapped characters measure as glyph 0";
    font.resetUsage();
    EXPECT_TRUE(font.usage().empty());
}

// Stands in for a document's object table. Numbers start at 1, so objects[0] is what "1 0 R"
// refers to. The callback from add() holds a pointer to this object, which must therefore outlive
// it.
struct Added {
    std::vector<CosObject> objects;
    PdfAddObject add() {
        return [this](const CosObject& o) {
            objects.push_back(o);
            return CosReference{static_cast<std::int64_t>(objects.size()), 0};
        };
    }
};

// Keeps the dictionary's own order, so comparisons with it check the order of the keys as well as
// their presence.
std::vector<std::string> keysOf(const CosDictionary& d) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : d) keys.emplace_back(key.name());
    return keys;
}

TEST(EmbeddedFont, BuildsACompositeFontResource) {
    FontSpec spec;
    spec.advances = {1000, 500, 1000, 700};
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(buildFont(spec), "E1");
    // Must come before building, since only encoded glyphs get widths and text. The letters are
    // out of order on purpose: the width array and the text map are expected by ascending glyph
    // id.
    font.encodeHex(u"CAB");
    Added added;
    CosDictionary resource = font.buildResource(added.add());
    // Fatal on failure, because the checks below index the objects by position: font file,
    // descriptor, CID font, text map, Type0 font. An object is added after the ones it refers to,
    // since it needs their references.
    ASSERT_EQ(added.objects.size(), 5u);

    CosStream file = *added.objects[0].asStream();
    EXPECT_EQ(keysOf(file.dictionary()), (std::vector<std::string>{"Length", "Length1", "Filter"}));
    // The buffer is exactly as large as the original program, so uncompress fails if the stream
    // holds more than that.
    Bytes program(font.program().size());
    uLongf size = static_cast<uLongf>(program.size());
    ASSERT_EQ(uncompress(program.data(), &size, file.data().data(), file.data().size()), Z_OK);
    EXPECT_EQ(program, font.program());
    EXPECT_EQ(file.dictionary()["Length1"]->asInteger(), static_cast<std::int64_t>(program.size()));

    CosDictionary descriptor = *added.objects[1].asDictionary();
    EXPECT_EQ(keysOf(descriptor), (std::vector<std::string>{"Type", "FontName", "Flags", "FontBBox", "ItalicAngle",
                                                            "Ascent", "Descent", "CapHeight", "StemV", "FontFile2"}));
    EXPECT_EQ(descriptor["FontName"]->toString(), "/TestFont");
    EXPECT_EQ(descriptor["FontBBox"]->toString(), "[-100 -200 900 800]");
    EXPECT_EQ(descriptor["FontFile2"]->toString(), "1 0 R");

    CosDictionary cidFont = *added.objects[2].asDictionary();
    EXPECT_EQ(keysOf(cidFont), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "CIDSystemInfo",
                                                         "FontDescriptor", "DW", "W", "CIDToGIDMap"}));
    EXPECT_EQ(cidFont["Subtype"]->toString(), "/CIDFontType2");
    // Glyph 2 is left out as it has the default width, which breaks the run: 1 and 3 each start a
    // new bracketed list.
    EXPECT_EQ(cidFont["W"]->toString(), "[1 [500] 3 [700]]") << "glyph 2 advances 1000, the /DW";
    EXPECT_EQ(cidFont["CIDSystemInfo"]->toString(), "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");

    EXPECT_EQ(parseToUnicodeCmap(added.objects[3].asStream()->data().view()),
              (ToUnicodeMap{{1, u"A"}, {2, u"B"}, {3, u"C"}}));

    ASSERT_EQ(resource.size(), 1u);
    // The Type0 font is an object of its own: readers look fonts up by reference.
    EXPECT_EQ(resource["E1"]->toString(), "5 0 R");
    CosDictionary type0 = *added.objects[4].asDictionary();
    EXPECT_EQ(type0.toString(),
              "<< /Type /Font /Subtype /Type0 /BaseFont /TestFont /Encoding /Identity-H /DescendantFonts [3 0 R] "
              "/ToUnicode 4 0 R >>");
}

TEST(EmbeddedFont, ShapedGlyphsAndSubsetsGetTheirTextAndATag) {
    FontSpec spec;
    spec.advances = {1000, 500, 1000, 700};
    // Dereferences without checking, so the object must be a dictionary that holds the key.
    const auto valueOf = [](const CosObject& dictionary, const char* key) { return *(*dictionary.asDictionary())[key]; };
    // Parses afresh on each call, so no recorded glyph carries over from one build to the next.
    // The subset is three arbitrary bytes, enough to show that the given bytes are embedded as
    // they are in place of the parsed program.
    const auto build = [&](const std::vector<std::pair<std::uint16_t, std::u16string>>& shaped, Added& added) {
        PdfEmbeddedFont font = PdfEmbeddedFont::parse(buildFont(spec), "E1");
        for (const auto& [glyph, text] : shaped) font.recordShaped(glyph, text);
        PdfEmbeddedFont::Embedding embedding;
        embedding.subset = std::make_shared<const Bytes>(Bytes{'c', 'u', 't'});
        return font.buildResource(added.add(), std::nullopt, embedding);
    };
    // A ligature's glyph stands for its letters; the second glyph of a cluster
    // takes no text and never clears what a glyph got before.
    Added added;
    build({{3, u"fi"}, {1, u"a"}, {2, u""}, {1, u""}}, added);
    EXPECT_EQ(parseToUnicodeCmap(added.objects[3].asStream()->data().view()), (ToUnicodeMap{{1, u"a"}, {3, u"fi"}}));
    EXPECT_EQ(valueOf(added.objects[2], "W").toString(), "[1 [500] 3 [700]]");
    // The cut-down program is embedded under a tagged name, the same for the same glyphs.
    CosStream file = *added.objects[0].asStream();
    Bytes program(3);
    uLongf size = 3;
    ASSERT_EQ(uncompress(program.data(), &size, file.data().data(), file.data().size()), Z_OK);
    EXPECT_EQ(program, (Bytes{'c', 'u', 't'}));
    const std::string name(valueOf(added.objects[1], "FontName").asName()->name());
    ASSERT_EQ(name.size(), 6 + 1 + 8u) << name;
    EXPECT_EQ(name.substr(6), "+TestFont");
    for (char c : name.substr(0, 6)) EXPECT_TRUE(c >= 'A' && c <= 'Z') << name;
    EXPECT_EQ(valueOf(added.objects[4], "BaseFont").asName()->name(), name);
    Added same;
    // The same three glyphs in another order and without the repeated entry. The tag must depend
    // on which glyphs are used, not on the order of recording; dropping glyphs 2 and 3 below must
    // change it.
    build({{1, u"a"}, {2, u""}, {3, u"fi"}}, same);
    EXPECT_EQ(valueOf(same.objects[1], "FontName").asName()->name(), name);
    Added other;
    build({{1, u"a"}}, other);
    EXPECT_NE(valueOf(other.objects[1], "FontName").asName()->name(), name);
}

TEST(EmbeddedFont, CffProgramsEmbedAsFontFile3) {
    FontSpec spec;
    // Apart from the advances, the spec changes only the version tag, which is what marks the
    // program as CFF.
    spec.version = "OTTO";
    spec.advances = {1000};
    PdfEmbeddedFont font = parseSpec(spec);
    EXPECT_TRUE(font.isCff());
    font.encodeHex(u"A");
    Added added;
    font.buildResource(added.add());
    EXPECT_EQ(added.objects[0].asStream()->dictionary()["Subtype"]->toString(), "/OpenType");
    EXPECT_TRUE(added.objects[1].asDictionary()->containsKey("FontFile3"));
    CosDictionary cidFont = *added.objects[2].asDictionary();
    EXPECT_EQ(cidFont["Subtype"]->toString(), "/CIDFontType0");
    // A glyph map belongs to TrueType-based CID fonts (CIDFontType2) only.
    EXPECT_FALSE(cidFont.containsKey("CIDToGIDMap"));
    EXPECT_EQ(cidFont["W"]->toString(), "[]") << "every used glyph advances 1000";
}

// Real fonts from the Debian packages the project installs.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const std::string kLiberationMono = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
const std::string kNimbusItalic = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Italic.otf";

TEST(EmbeddedFontFiles, DejaVuSansMapsEuropeanAndGreekText) {
    Bytes program = readFile(kDejaVu);
    ASSERT_FALSE(program.empty()) << kDejaVu;
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(program, "F1");
    EXPECT_EQ(font.postScriptName(), "DejaVuSans");
    EXPECT_EQ(font.unitsPerEm(), 2048);
    EXPECT_FALSE(font.isCff());
    // The string object matters: looping over the bare literal would also visit its terminating
    // zero. All these characters are single UTF-16 units, so each unit can be looked up as a code
    // point.
    for (char16_t c : std::u16string(u"Grüße Ωμέγα ¿Qué tal? ção")) EXPECT_NE(font.glyphForRune(c), 0) << int(c);
    EXPECT_EQ(font.glyphForRune(0x10FFFF), 0);
    // 651 * 1000 / 2048 is 317.87, so this also checks that scaling rounds to nearest; cutting off
    // would give 317.
    EXPECT_EQ(font.advanceForGlyph(font.glyphForRune(U' ')), 318);  // 651 / 2048
    EXPECT_EQ(font.flags() & 1, 0);
}

// Liberation Sans has the metrics of Helvetica: its scaled advances are the
// standard table's widths.
TEST(EmbeddedFontFiles, LiberationSansMeasuresLikeHelvetica) {
    Bytes program = readFile(kLiberationSans);
    ASSERT_FALSE(program.empty()) << kLiberationSans;
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(program, "F1");
    EXPECT_EQ(font.postScriptName(), "LiberationSans");
    PdfStandardFont helvetica = PdfStandardFont::helvetica;
    for (char16_t c = 32; c <= 126; ++c)
        EXPECT_EQ(font.advanceForGlyph(font.glyphForRune(c)), helvetica.widthOfUnit(c)) << char(c);
    std::u16string text = u"Quorvel measures text";
    // Compared with a tolerance because the two classes may sum in a different order and differ in
    // the last floating-point digits.
    EXPECT_NEAR(font.measure(text, 12), helvetica.measure(text, 12), 1e-9);
}

TEST(EmbeddedFontFiles, MonoAndCffFaces) {
    Bytes mono = readFile(kLiberationMono);
    ASSERT_FALSE(mono.empty()) << kLiberationMono;
    PdfEmbeddedFont monoFont = PdfEmbeddedFont::parse(mono, "F1");
    EXPECT_EQ(monoFont.flags() & 1, 1) << "fixed pitch";
    // A narrow letter is the telling one: in a proportional face it would advance far less.
    EXPECT_EQ(monoFont.advanceForGlyph(monoFont.glyphForRune(U'i')), 600);

    Bytes otf = readFile(kNimbusItalic);
    ASSERT_FALSE(otf.empty()) << kNimbusItalic;
    PdfEmbeddedFont italic = PdfEmbeddedFont::parse(otf, "F1");
    EXPECT_TRUE(italic.isCff());
    EXPECT_EQ(italic.postScriptName(), "NimbusSans-Italic");
    EXPECT_LT(italic.italicAngle(), 0);
    EXPECT_EQ(italic.flags() & 64, 64);
    EXPECT_EQ(italic.advanceForGlyph(italic.glyphForRune(U'A')), 667);
}

TEST(UnicodeFont, EncodesCodePointsAndRecordsWidths) {
    PdfUnicodeFont font(PdfStandardFont::helvetica);
    EXPECT_EQ(font.resourceName(), "F1");
    EXPECT_EQ(font.ascent(), 718);
    // The codes here are the characters' own code points and not glyph ids, so é (U+00E9) is
    // written 00e9 and no font program is needed.
    EXPECT_EQ(font.encodeHex(u"é"), "00e9");
    EXPECT_EQ(font.encodeHex(u"AΩ"), "004103a9");
    using Record = std::vector<std::pair<char32_t, std::int64_t>>;
    // Characters appear in the order they were first written, across both calls.
    EXPECT_EQ(font.widthRecord(), (Record{{U'é', 500}, {U'A', 667}, {U'Ω', 500}}));
    EXPECT_DOUBLE_EQ(font.measure(u"éA", 10), (500 + 667) / 100.0);

    Added added;
    CosDictionary resource = font.buildResource(added.add());
    // Three objects, not five: there is no font file, and the Type0 dictionary sits directly in
    // the resource instead of being added as an object.
    ASSERT_EQ(added.objects.size(), 3u);
    CosDictionary descriptor = *added.objects[0].asDictionary();
    EXPECT_EQ(descriptor.toString(),
              "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] /ItalicAngle 0 "
              "/Ascent 718 /Descent -225 /CapHeight 718 /StemV 80 >>");
    CosDictionary cidFont = *added.objects[1].asDictionary();
    EXPECT_EQ(cidFont["W"]->toString(), "[65 [667]]") << "only widths other than 500, in the order written";
    EXPECT_EQ(cidFont["DW"]->toString(), "500");
    EXPECT_FALSE(cidFont.containsKey("CIDToGIDMap"));
    EXPECT_EQ(parseToUnicodeCmap(added.objects[2].asStream()->data().view()),
              (ToUnicodeMap{{0x41, u"A"}, {0xE9, u"é"}, {0x3A9, u"Ω"}}));
    EXPECT_EQ(resource["F1"]->asDictionary()->toString(),
              "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [2 0 R] "
              "/ToUnicode 3 0 R >>");
}

// Characters above U+FFFF do not fit two-byte codes: they are written, measured
// and mapped as U+FFFD, and never take more than four hex digits.
TEST(UnicodeFont, WritesCharactersAboveTheBmpAsTheReplacementCharacter) {
    PdfUnicodeFont font(PdfStandardFont::courier);
    std::u16string text = u"A\U0001F600";
    EXPECT_EQ(font.encodeHex(text), "0041fffd");
    using Record = std::vector<std::pair<char32_t, std::int64_t>>;
    EXPECT_EQ(font.widthRecord(), (Record{{U'A', 600}, {0xFFFD, 500}}));
    // The surrogate pair counts once, as U+FFFD with width 500, giving 1.1; counting each half
    // would give 1.6. Measuring must agree with what encoding writes.
    EXPECT_DOUBLE_EQ(font.measure(text, 1), (600 + 500) / 1000.0) << "one character, as written";
    EXPECT_EQ(font.encodeHex(u"\xD83D"), "d83d") << "an unpaired surrogate stands for itself";
}

// A collection of the given programs as font packages ship them ("ttcf"): each
// face's table directory, then every table, at offsets from the collection's start.
Bytes collectionOf(const std::vector<Bytes>& fonts) {
    // Writes big-endian over bytes that already exist; it does not grow the output.
    const auto put32 = [](Bytes& out, std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
    };
    // The table count is the 16-bit number at bytes 4 and 5 of a font.
    const auto tablesOf = [](const Bytes& font) { return (std::size_t{font[4]} << 8) | font[5]; };
    // Twelve header bytes, then one four-byte offset per face. With two fonts the first directory
    // therefore starts at 12 + 8 = 20.
    Bytes out(12 + 4 * fonts.size(), 0);
    out[0] = 't', out[1] = 't', out[2] = 'c', out[3] = 'f';
    put32(out, 4, 0x00010000);
    put32(out, 8, static_cast<std::uint32_t>(fonts.size()));
    std::vector<std::size_t> directories;
    // First pass: copy each directory (12 bytes plus 16 per table) and note where it begins. The
    // copied records still hold offsets into the separate fonts until the second pass rewrites
    // them.
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        directories.push_back(out.size());
        put32(out, 12 + 4 * i, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), fonts[i].begin(), fonts[i].begin() + static_cast<std::ptrdiff_t>(12 + 16 * tablesOf(fonts[i])));
    }
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        for (std::size_t t = 0; t < tablesOf(fonts[i]); ++t) {
            const std::size_t record = 12 + 16 * t;
            const ByteView view(fonts[i]);
            // Read from the source font, where the offset is still valid for finding the table's
            // bytes.
            const std::size_t offset = view.be32(record + 8), length = view.be32(record + 12);
            while (out.size() % 4) out.push_back(0);
            // Patches the copied record after padding to a multiple of four and before the table
            // is appended, so the current size is exactly where the table will start. Length and
            // checksum stay as copied.
            put32(out, directories[i] + record + 8, static_cast<std::uint32_t>(out.size()));
            out.insert(out.end(), fonts[i].begin() + static_cast<std::ptrdiff_t>(offset),
                       fonts[i].begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
    }
    return out;
}

TEST(EmbeddedFontFiles, AFaceOfACollectionReadsAsAFontOfItsOwn) {
    const Bytes sans = readFile(kDejaVu);
    const Bytes mono = readFile(kLiberationMono);
    ASSERT_FALSE(sans.empty());
    ASSERT_FALSE(mono.empty());
    const Bytes collection = collectionOf({sans, mono});
    struct Case {
        int index;
        const char* postScriptName;
        const Bytes* original;
    };
    // The originals are held by pointer to avoid copying whole fonts; both outlive the loop.
    for (const Case& c : {Case{0, "DejaVuSans", &sans}, Case{1, "LiberationMono", &mono}}) {
        SCOPED_TRACE(c.postScriptName);
        const std::optional<Bytes> face = sfntFaceOfCollection(ByteView(collection), c.index);
        ASSERT_TRUE(face);
        const PdfEmbeddedFont font = PdfEmbeddedFont::parse(*face, "F1");
        const PdfEmbeddedFont original = PdfEmbeddedFont::parse(*c.original, "F1");
        EXPECT_EQ(font.postScriptName(), c.postScriptName);
        for (char16_t ch : std::u16string(u"Grüße ção"))
            EXPECT_EQ(font.glyphForRune(ch), original.glyphForRune(ch)) << int(ch);
    }
    // Not a collection, a face past the last, a directory cut short.
    EXPECT_FALSE(sfntFaceOfCollection(ByteView(sans), 0));
    EXPECT_FALSE(sfntFaceOfCollection(ByteView(collection), 2));
    EXPECT_FALSE(sfntFaceOfCollection(ByteView(collection), -1));
    // Forty bytes hold the 20-byte collection header and only the beginning of the first
    // directory, so the second face's offset points past the end.
    const Bytes cut(collection.begin(), collection.begin() + 40);
    EXPECT_FALSE(sfntFaceOfCollection(ByteView(cut), 1));
}

}  // namespace
}  // namespace pdf
