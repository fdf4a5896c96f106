/*
 * Covers Type0 fonts from reading to saving. CID widths are read from /W under a bound on the
 * work, decode gives the text and widths of a font, and forEditing yields one just when its
 * encoding, glyph map, /ToUnicode and program allow new glyphs. Editing runs in order: forEditing,
 * recordGlyph for the glyphs used, then commitFontDict, which reports through two callbacks what
 * to add and what to mark as changed. Dictionary copies share their contents, so the tests damage
 * and inspect a font through the handles kept from its construction.
 */
#include "pdf_model/type0_font.h"

#include <gtest/gtest.h>

#include "memory_document.h"
#include "pdf_objects/exceptions.h"
#include "sfnt_builder.h"

namespace pdf {
namespace {

using namespace test;

std::map<std::int64_t, double> widthsOf(MemoryDocument& source, const CosArray& w) {
    return parseCidWidths(source, dictOf({{"W", w}}));
}

TEST(CidWidths, ReadsArraysAndRanges) {
    MemoryDocument source;
    using Widths = std::map<std::int64_t, double>;
    struct Row {
        const char* why;
        CosArray w;
        Widths expected;
    };
    // A /W array mixes two forms: a first CID with a list of widths, or a first CID, a last CID
    // and one width for the range. So 5 7.6 250 rounds the last CID to 8 and covers 5 to 8, while
    // 1 /x drops both elements, after which 2 [300] is read normally.
    const Row rows[] = {
        {"list and range", arrayOf({integer(1), arrayOf({integer(500), integer(600)}), integer(10), integer(12),
                                    integer(300)}),
         {{1, 500}, {2, 600}, {10, 300}, {11, 300}, {12, 300}}},
        {"a real last CID rounds half away from zero", arrayOf({integer(5), real(7.6), integer(250)}),
         {{5, 250}, {6, 250}, {7, 250}, {8, 250}}},
        {"a last CID below the first assigns nothing", arrayOf({integer(3), integer(2), integer(250)}), {}},
        {"an unreadable pair is skipped", arrayOf({integer(1), nameOf("x"), integer(2), arrayOf({integer(300)})}),
         {{2, 300}}},
        {"a final lone integer is ignored", arrayOf({integer(1), arrayOf({integer(300)}), integer(7)}), {{1, 300}}},
        {"a later width replaces an earlier one",
         arrayOf({integer(1), arrayOf({integer(300)}), integer(1), integer(1), real(250.5)}), {{1, 250.5}}},
        {"non-numbers inside a list count 0", arrayOf({integer(4), arrayOf({nameOf("x"), real(1.5)})}),
         {{4, 0}, {5, 1.5}}},
        {"a range with a trailing real width but no third element",
         arrayOf({integer(1), arrayOf({integer(300)}), integer(2), integer(3)}), {{1, 300}}},
    };
    for (const Row& row : rows) EXPECT_EQ(widthsOf(source, row.w), row.expected) << row.why;
    // A /W that is not an array gives no widths and no exception.
    EXPECT_TRUE(parseCidWidths(source, dictOf({{"W", integer(3)}})).empty());
}

// A range whose last CID lies far above the two-byte codes is clipped, and the
// ranges of one array share a budget.
TEST(CidWidths, RangesAreBounded) {
    MemoryDocument source;
    auto huge = widthsOf(source, arrayOf({integer(0), integer(INT64_MAX), integer(500)}));
    EXPECT_EQ(huge.size(), 65536u);
    // A range wholly below 0 and a list that starts above 0xFFFF both leave the map empty.
    EXPECT_TRUE(widthsOf(source, arrayOf({integer(-5), integer(-1), integer(500)})).empty());
    EXPECT_TRUE(widthsOf(source, arrayOf({integer(70000), arrayOf({integer(1)})})).empty());

    CosArray many;
    for (int i = 0; i < 100; ++i) {
        many.push(integer(0));
        many.push(integer(0xFFFF));
        many.push(integer(i));
    }
    // Three full ranges use 3 * 65536 = 196608 of the 200000, which leaves 3392 for the fourth,
    // whose width is 3. That is enough to reach CID 0; a fifth range would have put 4 there.
    auto bounded = parseCidWidths(source, dictOf({{"W", many}}), CidWidthLimits{0xFFFF, 200000});
    EXPECT_EQ(bounded.size(), 65536u);
    EXPECT_EQ(bounded.at(0), 3) << "the budget runs out in the fourth range";
}

TEST(Type0Font, DecodesTextAndWidths) {
    MemoryDocument source;
    // CID 3 has its own width and CID 4 falls back to /DW. Neither CIDFontType0 nor Identity-V
    // stops decode from reading the font, but glyphForRune and recordGlyph throw on the result.
    CosDictionary cidFont = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("CIDFontType0")},
                                    {"DW", real(500.5)}, {"W", arrayOf({integer(3), arrayOf({integer(250)})})}});
    CosDictionary font = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("Type0")},
                                 {"Encoding", nameOf("Identity-V")},
                                 {"DescendantFonts", arrayOf({ref(source.add(cidFont))})},
                                 {"ToUnicode", ref(source.add(toUnicodeCmapStream({{3, u"A"}})))}});
    Type0Font decoded = Type0Font::decode(source, font);
    EXPECT_EQ(decoded.toUnicode(), (ToUnicodeMap{{3, u"A"}}));
    EXPECT_EQ(decoded.widthOf(3), 250);
    EXPECT_EQ(decoded.widthOf(4), 500.5);
    EXPECT_FALSE(decoded.program());
    EXPECT_THROW(decoded.glyphForRune(U'A'), std::logic_error);
    EXPECT_THROW(decoded.recordGlyph(1, U'A'), std::logic_error);

    // Without a descendant font there is no /DW to read, and the width falls to 1000.
    CosDictionary bare = dictOf({{"Subtype", nameOf("Type0")}});
    Type0Font noDescendant = Type0Font::decode(source, bare);
    EXPECT_EQ(noDescendant.widthOf(7), 1000);
    EXPECT_TRUE(noDescendant.toUnicode().empty());

    // Eighteen hex digits do not fit a code. decode lets the exception out, whereas forEditing
    // answers the same damage with an empty optional.
    font.set("ToUnicode", rawStream(bytesOf("beginbfchar <FFFFFFFFFFFFFFFFFF> <0041> endbfchar")));
    EXPECT_THROW(Type0Font::decode(source, font), CosFormatException) << "decode passes failures on";
}

// An editable font: Identity-H over a TrueType CIDFont whose program maps A..C to
// glyphs 1..3 (advances 500, 600, 700 of 1000 units).
struct EditableFont {
    MemoryDocument source;
    // These handles stay tied to the objects in source: a set or remove on them after construction
    // shows in the document, which the damage rows and the commit checks rely on.
    CosDictionary cidFont;
    CosDictionary descriptor;
    CosDictionary font;

    // The font dictionary is an indirect object unless direct is set.
    explicit EditableFont(const FontSpec& spec = FontSpec{}, bool direct = false) {
        descriptor = dictOf({{"Type", nameOf("FontDescriptor")}, {"FontFile2", ref(source.add(rawStream(buildFont(spec))))}});
        // CID 1 has 480 in /W against a /DW of 1000, so a test can tell from the number which of
        // them a width came from.
        cidFont = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("CIDFontType2")},
                          {"FontDescriptor", ref(source.add(descriptor))}, {"DW", integer(1000)},
                          {"W", arrayOf({integer(1), arrayOf({integer(480)})})},
                          {"CIDToGIDMap", nameOf("Identity")}});
        font = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("Type0")}, {"BaseFont", nameOf("TestFont")},
                       {"Encoding", nameOf("Identity-H")},
                       {"DescendantFonts", arrayOf({ref(source.add(cidFont))})},
                       {"ToUnicode", ref(source.add(toUnicodeCmapStream({{1, u"A"}})))}});
        // Adding gives the dictionary an identity by which a commit can mark it; a direct one
        // needs a holder for that.
        if (!direct) source.add(font);
    }
};

// Logs what a commit adds and marks, and passes additions on to source so that their references
// resolve. The callbacks capture this, so the Recorder and its source must outlive the update made
// from them.
struct Recorder {
    std::vector<CosObject> added;
    std::vector<CosObject> marked;
    MemoryDocument* source;
    PdfFontUpdate update() {
        return {[this](const CosObject& o) {
                    added.push_back(o);
                    return source->add(o);
                },
                [this](const CosObject& o) { marked.push_back(o); }};
    }
};

TEST(Type0Font, OnlyIdentityTrueTypeFontsAreEditable) {
    struct Row {
        const char* why;
        std::function<void(EditableFont&)> damage;
        bool editable;
    };
    const Row rows[] = {
        {"as built", [](EditableFont&) {}, true},
        {"Identity-V", [](EditableFont& f) { f.font.set("Encoding", nameOf("Identity-V")); }, false},
        {"CIDFontType0", [](EditableFont& f) { f.cidFont.set("Subtype", nameOf("CIDFontType0")); }, false},
        {"a CIDToGIDMap stream", [](EditableFont& f) { f.cidFont.set("CIDToGIDMap", rawStream(Bytes{0, 1})); }, false},
        {"another CIDToGIDMap name", [](EditableFont& f) { f.cidFont.set("CIDToGIDMap", nameOf("Foo")); }, false},
        {"no CIDToGIDMap", [](EditableFont& f) { f.cidFont.remove("CIDToGIDMap"); }, true},
        {"no ToUnicode", [](EditableFont& f) { f.font.remove("ToUnicode"); }, false},
        {"an empty ToUnicode", [](EditableFont& f) { f.font.set("ToUnicode", toUnicodeCmapStream({})); }, false},
        {"a damaged ToUnicode",
         [](EditableFont& f) { f.font.set("ToUnicode", rawStream(bytesOf("beginbfchar <FFFFFFFFFFFFFFFFFF> <41> endbfchar"))); },
         false},
        {"a font file that does not open",
         [](EditableFont& f) { f.descriptor.set("FontFile2", rawStream(bytesOf("not a font at all"))); }, false},
        {"no font file", [](EditableFont& f) { f.descriptor.remove("FontFile2"); }, false},
        {"a bare CFF program",
         [](EditableFont& f) {
             // FontFile2 is removed first, so the CFF program is the one font file left to find.
             f.descriptor.remove("FontFile2");
             f.descriptor.set("FontFile3", rawStream(bytesOf("\x01\x00\x04\x02 CFF data")));
         },
         false},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh font, since the damage changes shared dictionaries and would
        // otherwise carry over to the next row.
        EditableFont f;
        row.damage(f);
        std::optional<Type0Font> font = Type0Font::forEditing(f.source, f.font);
        EXPECT_EQ(font.has_value(), row.editable) << row.why;
        if (font) {
            EXPECT_EQ(font->glyphForRune(U'B'), 2) << row.why;
        }
    }
}

TEST(Type0Font, RecordsOnlyGlyphsThatChangeSomething) {
    EditableFont f;
    Type0Font font = *Type0Font::forEditing(f.source, f.font);
    EXPECT_EQ(font.recordGlyph(1, U'A'), 480) << "known text and width: the /W width, nothing recorded";
    EXPECT_FALSE(font.isDirty());
    // The 700 is neither the /DW of 1000 nor a /W entry, so it shows that the program is asked
    // before the default width.
    EXPECT_EQ(font.recordGlyph(2, U'B'), 700) << "no /W entry: the program's advance";
    EXPECT_TRUE(font.isDirty());
    EXPECT_EQ(font.recordGlyph(1, U'Z'), 480) << "known width, other text: recorded, laid out with /W";
    // The first call left no trace: glyph 1 appears with Z, from the third call.
    EXPECT_EQ(font.recordedGlyphs(), (std::map<std::uint16_t, char32_t>{{1, U'Z'}, {2, U'B'}}));
    EXPECT_FALSE(Type0Font::pickFallback(U"\u4E00"));
}

TEST(Type0Font, CommitRewritesWidthsAndToUnicode) {
    FontSpec spec;
    // With 2048 units per em an advance is scaled by 1000 / 2048: glyph 1 has 1479, which is about
    // 722.17 and is written as 722, while glyph 3 has 2048, which is 1000.
    spec.unitsPerEm = 2048;
    spec.advances = {2048, 1479, 1024, 2048};  // 722.16.., 500, 1000 in thousandths
    EditableFont f(spec);
    f.cidFont.set("W", arrayOf({integer(7), arrayOf({real(722.2219)}), integer(8), arrayOf({real(500.0004)}),
                                integer(9), arrayOf({integer(1000)})}));
    Type0Font font = *Type0Font::forEditing(f.source, f.font);
    font.recordGlyph(1, U'A');
    font.recordGlyph(3, 0x1F600);
    Recorder recorder{{}, {}, &f.source};
    font.commitFontDict(recorder.update());

    // New widths are merged in CID order. 722.2219 becomes 722.222, 500.0004 becomes 500, and CID
    // 9 disappears because its 1000 equals /DW.
    EXPECT_EQ(f.cidFont["W"]->toString(), "[1 [722] 7 [722.222] 8 [500]]")
        << "glyph 3 advances 1000, the /DW; /W widths written with three decimals";
    // The widths change inside the existing CIDFont, so the /ToUnicode stream is the one new
    // object. The font, which now points to that stream, and the CIDFont are marked in that order.
    ASSERT_EQ(recorder.added.size(), 1u);
    EXPECT_EQ(parseToUnicodeCmap(recorder.added[0].asStream()->data().view()),
              (ToUnicodeMap{{1, u"A"}, {3, u"\U0001F600"}}));
    EXPECT_EQ(f.source.resolve(f.font["ToUnicode"]).identity(), recorder.added[0].identity());
    ASSERT_EQ(recorder.marked.size(), 2u);
    EXPECT_EQ(recorder.marked[0].identity(), f.font.identity());
    EXPECT_EQ(recorder.marked[1].identity(), f.cidFont.identity());

    // Still dirty: a second commit writes a further ToUnicode stream.
    EXPECT_TRUE(font.isDirty());
    font.commitFontDict(recorder.update());
    ASSERT_EQ(recorder.added.size(), 2u);
    EXPECT_EQ(f.source.resolve(f.font["ToUnicode"]).identity(), recorder.added[1].identity());
}

// A font dictionary held directly inside /Resources is saved through its holder;
// without one the commit refuses rather than lose the new glyphs.
TEST(Type0Font, DirectFontDictionaryIsRecordedThroughItsHolder) {
    EditableFont f(FontSpec{}, true);
    // F1 holds the font as a direct value, so resources is the object around it that has an
    // identity to mark.
    CosDictionary fonts = dictOf({{"F1", f.font}});
    CosDictionary resources = dictOf({{"Font", fonts}});
    CosReference resourcesRef = f.source.add(resources);
    (void)resourcesRef;

    Type0Font held = *Type0Font::forEditing(f.source, f.font, CosObject(resources));
    held.recordGlyph(2, U'B');
    Recorder recorder{{}, {}, &f.source};
    held.commitFontDict(recorder.update());
    ASSERT_EQ(recorder.marked.size(), 2u);
    // The holder is marked in the place an indirect font would take itself; the CIDFont is
    // indirect in either case and is marked as usual.
    EXPECT_EQ(recorder.marked[0].identity(), resources.identity());
    EXPECT_EQ(recorder.marked[1].identity(), f.cidFont.identity());

    Type0Font orphan = *Type0Font::forEditing(f.source, f.font);
    orphan.recordGlyph(3, U'C');
    Recorder second{{}, {}, &f.source};
    // The refusal has to come before the first callback: a stream added and then abandoned would
    // stay in the document with nothing pointing to it.
    EXPECT_THROW(orphan.commitFontDict(second.update()), std::logic_error);
    EXPECT_TRUE(second.added.empty()) << "nothing written for a commit that cannot be saved";
}

TEST(Type0Font, CommitWithoutRecordedGlyphsDoesNothing) {
    EditableFont f;
    Type0Font font = *Type0Font::forEditing(f.source, f.font);
    Recorder recorder{{}, {}, &f.source};
    // With no glyph recorded neither callback runs, so opening a font for editing does not by
    // itself change the file.
    font.commitFontDict(recorder.update());
    EXPECT_TRUE(recorder.added.empty());
    EXPECT_TRUE(recorder.marked.empty());
}

TEST(EmbeddedFont, FromFontDictionary) {
    EditableFont f;
    std::optional<PdfEmbeddedFont> font = PdfEmbeddedFont::fromFontDict(f.source, f.font, "F9");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->resourceName(), "F9");
    EXPECT_EQ(font->postScriptName(), "TestFont");

    // The descendant font and its program are still in place; the changed subtype alone makes the
    // font be refused.
    f.font.set("Subtype", nameOf("TrueType"));
    EXPECT_FALSE(PdfEmbeddedFont::fromFontDict(f.source, f.font, "F9"));
}

}  // namespace
}  // namespace pdf
