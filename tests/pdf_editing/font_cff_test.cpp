// Reading and subsetting CFF outlines.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "font_builders.h"
#include "pdf_editing/optimizer/compressor_font_cff.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using namespace test;
using detail::Cff;
using detail::CffSubset;

// Returns the message of a format error raised while the constructor reads the bytes, or an empty
// string when reading succeeds. A range error becomes the word "range", which matches no expected
// message, so a case that ends in one fails its comparison instead of passing as a refusal.
std::string readFailure(const Bytes& bytes) {
    try {
        Cff cff(bytes);
    } catch (const CosFormatException& e) {
        return e.what();
    } catch (const CosRangeException&) {
        return "range";
    }
    return "";
}

// Covers both steps, since the Cff is constructed inside the same try block: a message may come
// from reading or from subsetting. The result is discarded, so a subset that returns nothing also
// counts as no failure.
std::string subsetFailure(const Bytes& bytes, const PdfGlyphSet& glyphs) {
    try {
        (void)Cff(bytes).subset(glyphs);
    } catch (const CosFormatException& e) {
        return e.what();
    }
    return "";
}

// Six glyphs: .notdef and five drawings of 30 bytes, with a charset and a Private
// DICT after the CharStrings.
CffSpec sixGlyphs() {
    CffSpec spec;
    // Glyph 0 is a bare endchar, while the others pass their own number to drawing. The charset
    // below has five entries for six glyphs because a CFF charset leaves out glyph 0.
    spec.charStrings = {kEndchar};
    for (std::uint8_t g = 1; g < 6; ++g) spec.charStrings.push_back(drawing(30, g));
    spec.charset = std::vector<std::uint16_t>{34, 35, 36, 37, 38};
    spec.extraPrivate = cat({cffNumber1(50), cffOperator(20)});  // defaultWidthX
    return spec;
}

// The header, one name, the given Top DICT, no strings and no global subroutines,
// then `rest`. The Top DICT's offsets are relative to the start of the data.
Bytes rawCff(const Bytes& top, const Bytes& rest = {}) {
    // The bytes passed as `rest` start exactly at rawHeaderSize(top), so a table placed there can
    // be addressed from the Top DICT.
    return cat({{1, 0, 4, 4}, cffIndex({bytesOf("Test")}), cffIndex({top}), cffIndex({}), cffIndex({}), rest});
}
std::size_t rawHeaderSize(const Bytes& top) {
    // Depends on the length of the Top DICT but not on the values in it. A caller can therefore
    // measure with a placeholder offset and then write the real one, provided both are encoded in
    // the same number of bytes.
    return rawCff(top).size();
}

// The index holds absolute half-open ranges, so `bytes` must be the same data the index was read
// from. An entry whose two ends are equal comes out as empty Bytes, which is how the tests below
// recognise an emptied subroutine.
std::vector<Bytes> entriesOf(const Bytes& bytes, const detail::CffIndex& index) {
    std::vector<Bytes> out;
    for (auto [from, to] : index.entries) out.emplace_back(bytes.begin() + from, bytes.begin() + to);
    return out;
}

TEST(CffReading, RefusesWhatItWillNotSubset) {
    // Operator 17 is CharStrings. Offset 0 is never a usable place for them; this DICT serves the
    // cases that are refused for another reason, namely the second font and the operand left over
    // at the end.
    const Bytes charStringsAt0 = cat({cffNumber29(0), cffOperator(17)});
    auto withCharStringsAfterHeader = [](Bytes index, Bytes extraTop = {}) {
        // First pass with offset 0, needed only for its length. The five-byte number form takes
        // the same room for every value, so the DICT built next has the same size and its offset
        // lands on the first byte of `index`.
        Bytes top = cat({cffNumber29(0), cffOperator(17), extraTop});
        Bytes fixed = cat({cffNumber29(static_cast<std::int32_t>(rawHeaderSize(top))), cffOperator(17), extraTop});
        return rawCff(fixed, index);
    };
    // Builds a valid font first and then changes single bytes through the layout's named offsets,
    // which reaches values the builder is not asked to write, such as charset format 3.
    auto mutated = [](CffSpec spec, auto&& change) {
        CffLayout layout = buildCffLayout(spec);
        change(layout);
        return layout.bytes;
    };
    CffSpec cid = sixGlyphs();
    cid.cidKeyed = true;
    // Without a charset entry the font falls back to predefined charset 0, whose entries are glyph
    // names. A CID-keyed font has CIDs instead, so this combination has to be refused.
    cid.charset.reset();
    cid.order = {"charstrings", "fdselect", "fdarray", "private"};
    CffSpec tooMany = sixGlyphs();
    tooMany.charset.reset();
    // Predefined charset 0 names SIDs 1 to 228, which with .notdef makes 229 glyphs. A count of
    // 230 is the first one it cannot cover.
    tooMany.charStrings.assign(230, kEndchar);
    CffSpec expert = sixGlyphs();
    expert.charset.reset();
    // Operator 15 is charset, and the values 0, 1 and 2 select predefined charsets instead of
    // giving an offset. Value 1 is Expert.
    expert.extraTop = cat({cffNumber1(1), cffOperator(15)});
    CffSpec overlong = sixGlyphs();
    // Format 2 stores ranges of consecutive names. SIDs 34 to 39 are six names, while only five
    // glyphs follow .notdef, so the range runs one glyph too far.
    overlong.charsetFormat = 2;
    overlong.charset = std::vector<std::uint16_t>{34, 35, 36, 37, 38, 39};

    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    // The hand-written INDEX bytes are count (two bytes), offSize, offsets, data. {0, 2, 1, 1, 2}
    // promises two entries, which need three offsets, but holds two. {0, 1, 1, 1, 9, 14} claims
    // eight bytes of data and has one. Offsets count from 1, so a first offset of 2 is invalid.
    // Two-byte DICT operators are keyed as 12 * 256 + second byte, which gives the 3072 in 3072 +
    // 6.
    const Case cases[] = {
        {"major version 2", {2, 0, 4, 4, 0, 0}, "unsupported CFF version"},
        {"header size 3", {1, 0, 3, 4, 0, 0}, "unsupported CFF version"},
        {"two fonts",
         cat({{1, 0, 4, 4},
              cffIndex({bytesOf("A"), bytesOf("B")}),
              cffIndex({charStringsAt0}),
              cffIndex({}),
              cffIndex({})}),
         "CFF font collections are not subset"},
        {"no CharStrings", rawCff(cat({cffNumber1(0), cffOperator(15)})), "CFF has no CharStrings"},
        {"CharStrings over the header", rawCff(cat({cffNumber29(4), cffOperator(17)})),
         "CFF CharStrings overlaps the header indexes"},
        {"empty CharStrings", withCharStringsAfterHeader(cffIndex({})), "empty CFF CharStrings"},
        {"CharStrings past the end", rawCff(cat({cffNumber29(5000), cffOperator(17)})), "invalid CFF INDEX offset"},
        {"count without offSize", withCharStringsAfterHeader({0, 1}), "short CFF INDEX"},
        {"offSize 5", withCharStringsAfterHeader({0, 1, 5, 0, 0}), "invalid CFF offSize"},
        {"offsets cut", withCharStringsAfterHeader({0, 2, 1, 1, 2}), "short CFF offsets"},
        {"first offset 2", withCharStringsAfterHeader({0, 1, 1, 2, 3, 14}), "invalid CFF INDEX range"},
        {"offset past the data", withCharStringsAfterHeader({0, 1, 1, 1, 9, 14}), "invalid CFF INDEX range"},
        {"Type 1 charstrings",
         withCharStringsAfterHeader(cffIndex({kEndchar}), cat({cffNumber1(1), cffOperator(3072 + 6)})),
         "CFF Type 1 charstrings are not subset"},
        {"reserved DICT byte", rawCff({22}), "invalid CFF DICT byte"},
        {"DICT ends inside a number", rawCff({28, 1}), "short CFF DICT"},
        {"operand without operator", rawCff(cat({charStringsAt0, cffNumber1(3)})), "trailing CFF operands"},
        {"real without end", rawCff({30, 0x12, 0x34}), "unterminated CFF real"},
        {"CID-keyed with the predefined charset", buildCff(cid), "invalid predefined CFF charset"},
        {"230 glyphs with the predefined charset", buildCff(tooMany), "invalid predefined CFF charset"},
        {"Expert charset", buildCff(expert), "predefined Expert CFF charset is not subset"},
        {"charset format 3", mutated(sixGlyphs(), [](CffLayout& l) { l.bytes[l.offsets["charset"]] = 3; }),
         "invalid CFF charset"},
        {"charset range past the glyphs", buildCff(overlong), "invalid CFF charset range"},
    };
    // Comparing the whole message shows that each font is refused for its own defect and not for
    // an earlier one.
    for (const Case& c : cases) EXPECT_EQ(readFailure(c.bytes), c.message) << c.what;
    // The unmodified font must read without error; otherwise the cases derived from it would prove
    // nothing.
    EXPECT_EQ(readFailure(buildCff(sixGlyphs())), "");
}

TEST(CffSubsetting, EmptiesUnkeptGlyphsAndMovesWhatFollows) {
    CffSpec spec = sixGlyphs();
    // Byte 11 is the Type 2 return operator, which ends a subroutine. Glyph 2 calls this one, so
    // it must survive and its place relative to the Private DICT can be checked further down.
    spec.localSubrs = {cat({strokes(8, 1), {11}})};
    spec.charStrings[2] = cat({callSubr(0), kEndchar});
    CffLayout before = buildCffLayout(spec);
    Cff cff(before.bytes);
    std::optional<CffSubset> subset = cff.subset({2, 4});
    ASSERT_TRUE(subset);
    // Glyph 0 is kept although it was not requested. The list stops at glyph 4, the last one kept,
    // so its length is also the new glyph count.
    EXPECT_EQ(subset->kept, (std::vector<bool>{true, false, true, false, true}));

    Cff after(subset->bytes);
    ASSERT_EQ(after.glyphCount(), 5u);  // glyph 5 came after the last kept one
    std::vector<Bytes> charStrings = entriesOf(subset->bytes, after.charStrings());
    // Glyphs 1 and 3 shrink to a lone endchar instead of disappearing. Glyph numbers therefore
    // stay valid for whoever refers to them, and each emptied entry is still a well-formed
    // charstring.
    EXPECT_EQ(charStrings,
              (std::vector<Bytes>{kEndchar, kEndchar, spec.charStrings[2], kEndchar, spec.charStrings[4]}));
    // Emptied glyphs keep their standard names 34 and 36. Only 38 goes, together with glyph 5.
    EXPECT_EQ(after.charset(), (std::vector<std::uint32_t>{0, 34, 35, 36, 37}));

    // The Private DICT moved back with everything after the CharStrings; its
    // Subrs operand did not change, as both ends moved together.
    auto privateOf = [](const Cff& c) { return c.topDict().at(18); };
    // Operator 18 is Private, with two operands: the size first, then the offset from the start of
    // the data.
    const std::int64_t oldOffset = privateOf(cff)[1].value, newOffset = privateOf(after)[1].value;
    EXPECT_LT(newOffset, oldOffset);
    // The file shrinks by exactly the distance the Private DICT moves, so every byte saved lies
    // before it and nothing after it changes in length.
    EXPECT_EQ(before.bytes.size() - subset->bytes.size(), static_cast<std::size_t>(oldOffset - newOffset));
    auto privateDict = [](const Cff& c, std::int64_t offset, std::int64_t size) {
        return c._dict(static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + size));
    };
    // The size read from the original also serves for the subset, because offsets are patched
    // within the width they already have and the DICT keeps its length.
    const std::int64_t size = privateOf(cff)[0].value;
    // Operator 19 is Subrs, whose operand counts from the start of the Private DICT and not from
    // the start of the data.
    EXPECT_EQ(privateDict(after, newOffset, size).at(19)[0].value, privateDict(cff, oldOffset, size).at(19)[0].value);
    EXPECT_EQ(privateDict(after, newOffset, size).at(20)[0].value, 50);
}

TEST(CffSubsetting, LocalSubrsAfterTheCharStringsComeCloser) {
    CffSpec spec = sixGlyphs();
    spec.localSubrs = {cat({strokes(8, 1), {11}})};
    spec.charStrings[2] = cat({callSubr(0), kEndchar});
    // Puts the CharStrings between the Private DICT and its subroutines. Shrinking them now
    // changes a distance that stayed constant in the previous test, so the operand inside the
    // Private DICT has to be patched as well.
    spec.order = {"charset", "private", "charstrings", "subrs"};
    CffLayout before = buildCffLayout(spec);
    Cff cff(before.bytes);
    // The last glyph is kept, so the charset before the Private DICT stays as it is.
    std::optional<CffSubset> subset = cff.subset({2, 5});
    ASSERT_TRUE(subset);
    Cff after(subset->bytes);
    // Follows Top DICT to Private to Subrs and returns the raw relative operand, so that the
    // patched number itself can be compared.
    auto subrsOperand = [](const Cff& c) {
        const auto& priv = c.topDict().at(18);
        auto offset = static_cast<std::size_t>(priv[1].value);
        return c._dict(offset, offset + static_cast<std::size_t>(priv[0].value)).at(19)[0].value;
    };
    EXPECT_EQ(after.topDict().at(18)[1].value, cff.topDict().at(18)[1].value) << "the Private DICT stays";
    const std::int64_t saved = static_cast<std::int64_t>(before.bytes.size() - subset->bytes.size());
    // The Private DICT stands still while the subroutines move up by everything saved, so the
    // relative operand drops by that full amount.
    EXPECT_EQ(subrsOperand(after), subrsOperand(cff) - saved);
    const auto privateOffset = after.topDict().at(18)[1].value;
    // Reading the INDEX at Private offset plus operand proves that the patched number leads to the
    // real subroutines, not just that the arithmetic agrees.
    EXPECT_EQ(entriesOf(subset->bytes, after._index(privateOffset + subrsOperand(after))), spec.localSubrs);
}

TEST(CffSubsetting, KeepsOnlyTheSubroutinesThatKeptGlyphsCall) {
    CffSpec spec = sixGlyphs();
    spec.globalSubrs = {cat({strokes(6, 1), {11}}), cat({strokes(6, 2), {11}}), cat({strokes(6, 3), {11}})};
    // Local subroutine 1 calls global subroutine 1.
    spec.localSubrs = {cat({strokes(6, 4), {11}}), cat({callGsubr(1), {11}}), cat({strokes(6, 6), {11}})};
    // Glyph 1 needs global 0 directly, local 1 directly and global 1 only through local 1. A
    // search that looked at glyphs alone would lose global 1.
    spec.charStrings[1] = cat({callGsubr(0), callSubr(1), kEndchar});
    // Glyph 3 is the sole caller of the other three subroutines, so dropping it leaves global 2,
    // local 0 and local 2 without a caller.
    spec.charStrings[3] = cat({callGsubr(2), callSubr(0), callSubr(2), kEndchar});
    Cff cff(buildCff(spec));
    std::optional<CffSubset> subset = cff.subset({1});
    ASSERT_TRUE(subset);
    Cff after(subset->bytes);
    // Unused subroutines are empty; the unused one at the end of the global INDEX goes.
    EXPECT_EQ(entriesOf(subset->bytes, after.globalSubrs()),
              (std::vector<Bytes>{spec.globalSubrs[0], spec.globalSubrs[1]}));
    const auto& priv = after.topDict().at(18);
    auto offset = static_cast<std::size_t>(priv[1].value);
    auto subrs = after._dict(offset, offset + static_cast<std::size_t>(priv[0].value)).at(19)[0].value;
    // Local 0 becomes empty to hold its number, since local 1 must still be found as 1. Local 2
    // has nothing after it and can go.
    EXPECT_EQ(entriesOf(subset->bytes, after._index(static_cast<std::int64_t>(offset) + subrs)),
              (std::vector<Bytes>{Bytes(), spec.localSubrs[1]}));
    // The calling bytes are unchanged. Type 2 call numbers are biased by the subroutine count, and
    // the bias is the same for every count below 1240, so going from three entries to two does not
    // redirect a call.
    EXPECT_EQ(entriesOf(subset->bytes, after.charStrings())[1], spec.charStrings[1]);
}

TEST(CffSubsetting, AccentedGlyphsKeepTheirParts) {
    CffSpec spec = sixGlyphs();
    spec.charset = std::vector<std::uint16_t>{34, 125, 400, 36, 37};  // A, acute, a custom name, C, D
    // An endchar with four operands builds an accented glyph: accent offset x and y, then the
    // StandardEncoding codes of base and accent. Code 65 is SID 34, glyph 1 here, and 194 is SID
    // 125, glyph 2. The value 194 takes the two-byte form because one byte reaches only 107.
    spec.charStrings[3] = cat({csNumber(0), csNumber(0), csNumber(65), cffNumber2(194), kEndchar});  // A + acute
    std::optional<CffSubset> subset = Cff(buildCff(spec)).subset({3});
    ASSERT_TRUE(subset);
    // Only glyph 3 was requested; glyphs 1 and 2 come in through the codes, looked up by name in
    // the charset.
    EXPECT_EQ(subset->kept, (std::vector<bool>{true, true, true, true}));

    // A charstring that computes on the stack cannot be followed: every glyph that
    // StandardEncoding names stays, and so does every subroutine.
    spec.charset = std::vector<std::uint16_t>{34, 125, 400, 401, 37};
    // No glyph calls these two, so they can survive only through the fallback.
    spec.globalSubrs = {cat({strokes(6, 1), {11}}), cat({strokes(6, 2), {11}})};
    spec.charStrings[3] = cat({csNumber(1), csNumber(2), {12, 10}, kEndchar});  // 1 2 add
    std::optional<CffSubset> fallback = Cff(buildCff(spec)).subset({3});
    ASSERT_TRUE(fallback);
    // SIDs 34, 125 and 37 have StandardEncoding codes, so glyphs 1, 2 and 5 might be parts of an
    // accent and stay. Glyph 4 has the custom name 401, which no code can reach, and is emptied.
    EXPECT_EQ(fallback->kept, (std::vector<bool>{true, true, true, true, false, true}));
    Cff after(fallback->bytes);
    EXPECT_EQ(entriesOf(fallback->bytes, after.globalSubrs()), spec.globalSubrs);

    std::vector<std::uint16_t> custom{400, 401, 402, 403, 404};
    spec.charset = custom;
    std::optional<CffSubset> customNames = Cff(buildCff(spec)).subset({3});
    ASSERT_TRUE(customNames);
    // With no standard names there are no possible parts, so only glyphs 0 and 3 stay. The list
    // still has six entries, unlike the first subset of this test, which ended at glyph 3.
    EXPECT_EQ(customNames->kept, (std::vector<bool>{true, false, false, true, false, false}));
}

TEST(CffSubsetting, KeepsOnlyTheStringsThatRemainNamed) {
    CffSpec spec = sixGlyphs();
    // CFF has 391 standard strings, numbered 0 to 390, so the font's own begin at 391: Alpha is
    // 391, Beta 392, Gamma 393 and Test Font 394.
    spec.strings = {"Alpha", "Beta", "Gamma", "Test Font"};
    spec.charset = std::vector<std::uint16_t>{391, 392, 393, 36, 37};  // glyphs 4 and 5: C and D
    spec.extraTop = cat({cffNumber2(394), cffOperator(2)});            // FullName
    std::optional<CffSubset> subset = Cff(buildCff(spec)).subset({2, 5});
    ASSERT_TRUE(subset);
    Cff after(subset->bytes);
    // Beta survives as the name of glyph 2 and Test Font through the Top DICT. They close up to
    // 391 and 392, so both the charset and the FullName operand must be renumbered to match.
    EXPECT_EQ(entriesOf(subset->bytes, after.strings()), (std::vector<Bytes>{bytesOf("Beta"), bytesOf("Test Font")}));
    EXPECT_EQ(after.topDict().at(2)[0].value, 392);
    // Glyphs without outline keep standard names only.
    EXPECT_EQ(after.charset(), (std::vector<std::uint32_t>{0, 0, 391, 0, 36, 37}));
}

TEST(CffSubsetting, NothingSavedGivesNone) {
    CffSpec spec = sixGlyphs();
    EXPECT_FALSE(Cff(buildCff(spec)).subset({0, 1, 2, 3, 4, 5}));
    std::optional<CffSubset> once = Cff(buildCff(spec)).subset({1, 3});
    ASSERT_TRUE(once);
    // The second pass finds glyph 2 already emptied and the tail already cut, so it must report no
    // gain instead of returning an equal copy.
    EXPECT_FALSE(Cff(once->bytes).subset({1, 3}));
}

TEST(CffSubsetting, RefusesLayoutsItCannotPatch) {
    // A two-byte offset that would have to move below 108.
    CffSpec narrow;
    narrow.charStrings = {kEndchar};
    for (std::uint8_t g = 1; g < 6; ++g) narrow.charStrings.push_back(drawing(40, g));
    // The two-byte form holds magnitudes from 108 to 1131. Keeping only glyph 0 removes five
    // 40-byte drawings and pulls the Private DICT below 108, where that form cannot express its
    // offset; emptying glyph 1 alone does not.
    narrow.privateOffsetWidth = 2;
    narrow.extraPrivate = cat({cffNumber1(50), cffOperator(20)});
    EXPECT_EQ(subsetFailure(buildCff(narrow), {0}), "CFF offset cannot retain its operand width");
    EXPECT_EQ(subsetFailure(buildCff(narrow), {2, 3, 4, 5}), "") << "nothing moves far enough";

    CffSpec inside = sixGlyphs();
    CffLayout layout = buildCffLayout(inside);
    // An Encoding offset that points into the CharStrings.
    const auto charStringsAt = static_cast<std::int32_t>(layout.offsets["charstrings"]);
    // The added operand and operator take six bytes and push the CharStrings back by as much, so
    // eight bytes past their old start is still inside them. An offset into data that is being
    // rewritten has no definite new value.
    inside.extraTop = cat({cffNumber29(charStringsAt + 8), cffOperator(16)});
    EXPECT_EQ(subsetFailure(buildCff(inside), {1}), "CFF table overlaps CharStrings");

    CffSpec privateInside = sixGlyphs();
    // The operands are size and then offset: a Private DICT of four bytes that overlaps the
    // CharStrings.
    privateInside.extraTop = cat({cffNumber29(4), cffNumber29(charStringsAt + 8), cffOperator(18)});
    EXPECT_EQ(subsetFailure(buildCff(privateInside), {1}), "invalid CFF Private range");

    CffSpec synthetic = sixGlyphs();
    // Two-byte operator 12 20 is SyntheticBase, which marks a font derived from another.
    synthetic.extraTop = cat({cffNumber1(0), cffOperator(3072 + 20)});
    EXPECT_EQ(subsetFailure(buildCff(synthetic), {1}), "synthetic or PostScript CFF is not subset");
}

TEST(CffSubsetting, CidKeyedFontsMapCidsAndKeepTheirFontDicts) {
    CffSpec spec = sixGlyphs();
    spec.cidKeyed = true;
    // For a CID-keyed font these numbers are CIDs, not names. Glyphs 2 and 4 share CID 600 on
    // purpose.
    spec.charset = std::vector<std::uint16_t>{34, 600, 35, 600, 900};
    spec.localSubrs = {cat({strokes(6, 4), {11}}), cat({strokes(6, 5), {11}})};
    spec.charStrings[2] = cat({callSubr(1), kEndchar});
    // FDSelect lies before the CharStrings and the FDArray and Private DICT after them, so one
    // table is shortened in place while the others have to move.
    spec.order = {"charset", "fdselect", "charstrings", "fdarray", "private"};
    Cff cff(buildCff(spec));
    EXPECT_TRUE(cff.isCidKeyed());
    EXPECT_EQ(cff.glyphForCid(34), 1u);
    EXPECT_EQ(cff.glyphForCid(600), 4u) << "a later glyph with the same CID wins";
    // CID 601 is not in the charset and maps to glyph 0, .notdef.
    EXPECT_EQ(cff.glyphForCid(601), 0u);

    std::optional<CffSubset> subset = cff.subset({2});
    ASSERT_TRUE(subset);
    Cff after(subset->bytes);
    EXPECT_EQ(after.glyphCount(), 3u);
    // Glyph 1 is emptied but keeps CID 34, unlike a dropped custom name, which would read 0.
    EXPECT_EQ(after.charset(), (std::vector<std::uint32_t>{0, 34, 600}));
    EXPECT_EQ(entriesOf(subset->bytes, after.charStrings())[2], spec.charStrings[2]);
    // The Font DICT's Private moved back; its subroutines are still found.
    detail::CffIndex fonts = after._index(after.topDict().at(3072 + 36)[0].value);
    // In a CID-keyed font Private hangs from a Font DICT and not from the Top DICT, so the path
    // goes through the FDArray (operator 12 36), the Font DICT and then Private. Each offset on
    // that path has to be right for the last check to succeed.
    ASSERT_EQ(fonts.entries.size(), 1u);
    detail::CffDict font = after._dict(fonts.entries[0].first, fonts.entries[0].second);
    const auto offset = static_cast<std::size_t>(font.at(18)[1].value);
    detail::CffDict priv = after._dict(offset, offset + static_cast<std::size_t>(font.at(18)[0].value));
    EXPECT_EQ(entriesOf(subset->bytes, after._index(static_cast<std::int64_t>(offset) + priv.at(19)[0].value)),
              (std::vector<Bytes>{Bytes(), spec.localSubrs[1]}));
    // The FDSelect covers the glyphs that remain.
    const auto fdSelect = static_cast<std::size_t>(after.topDict().at(3072 + 37)[0].value);
    // Format 3, one range, first glyph 0, Font DICT 0, then a sentinel of 3 that must equal the
    // new glyph count.
    EXPECT_EQ(Bytes(subset->bytes.begin() + static_cast<std::ptrdiff_t>(fdSelect),
                    subset->bytes.begin() + static_cast<std::ptrdiff_t>(fdSelect) + 8),
              (Bytes{3, 0, 1, 0, 0, 0, 0, 3}));
}

TEST(CffSubsetting, PatchesNumbersInTheirOwnWidth) {
    struct Case {
        const char* what;
        Bytes number;
        std::int64_t value;
        Bytes expected;  // empty: refused
    };
    // One byte stores value + 139, so -107 gives 32. Two bytes store the magnitude less 108: for
    // -1131 that is 1023, or 3 * 256 + 255, giving 251 + 3 and 255. The value 70000 is 0x00011170,
    // written after the marker 29.
    const Case cases[] = {
        {"one byte", cffNumber1(100), -107, {32}},
        {"one byte, too large", cffNumber1(100), 108, {}},
        {"two bytes, positive", cffNumber2(1000), 108, {247, 0}},
        {"two bytes, negative", cffNumber2(1000), -1131, {254, 255}},
        {"two bytes, too small", cffNumber2(1000), 107, {}},
        {"three bytes", cffNumber28(1000), -32768, {28, 0x80, 0x00}},
        {"three bytes, too large", cffNumber28(1000), 32768, {}},
        {"five bytes", cffNumber29(1000), 70000, {29, 0, 1, 0x11, 0x70}},
    };
    for (const Case& c : cases) {
        // A byte on either side places the number at position 1. Cutting both off again also shows
        // that the patch did not change the length.
        Bytes bytes = cat({{0}, c.number, {0}});
        // The operand carries 1000 even where the bytes encode 100, and it is the same in all
        // cases, so the width to keep has to be found from the bytes at position 1.
        const detail::CffOperand operand{1000, 1};
        try {
            Cff::_patchNumber(bytes, operand, c.value);
            EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.end() - 1), c.expected) << c.what;
        } catch (const CosFormatException& e) {
            // Reached only on refusal, which is right just for cases with no expected bytes. If
            // such a case is patched after all, the comparison above fails, since the slice is not
            // empty.
            EXPECT_TRUE(c.expected.empty()) << c.what;
            EXPECT_STREQ(e.what(), "CFF offset cannot retain its operand width");
        }
    }
}

TEST(CffSubsetting, IndexOffsetsUseTheFewestBytes) {
    // An empty INDEX is its two-byte count alone, with neither offSize nor offsets.
    EXPECT_EQ(Cff::_buildIndex({}), (Bytes{0, 0}));
    const Bytes small(254, 7), large(255, 7);
    // Byte 2 is offSize. Offsets start at 1, so the last one is the data length plus 1: 254 bytes
    // end at 255, which fits one byte, while 255 bytes end at 256 and need two.
    EXPECT_EQ(Cff::_buildIndex({ByteView(small)})[2], 1);
    Bytes two = Cff::_buildIndex({ByteView(large)});
    EXPECT_EQ(two[2], 2);
    // Count and offSize take three bytes, one entry needs two offsets of two bytes each, and then
    // comes the data.
    EXPECT_EQ(two.size(), 3 + 2 * 2 + 255u);
    EXPECT_EQ(Cff::_buildIndex({ByteView(Bytes(70000, 1))})[2], 3);
}

TEST(CffSubsetting, RealOpenTypeFontRoundTrips) {
    std::ifstream in("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", std::ios::binary);
    Bytes otf(std::istreambuf_iterator<char>(in), {});
    // The test relies on an installed system font. A missing file reads as empty and fails here
    // instead of being skipped.
    ASSERT_FALSE(otf.empty());
    Bytes table = readSfnt(otf).at("CFF ");
    Cff cff(table);
    // The highest number requested, 133, fixes the expected glyph count of 134.
    PdfGlyphSet glyphs{3, 36, 37, 68, 69, 70, 100, 133};
    std::optional<CffSubset> subset = cff.subset(glyphs);
    ASSERT_TRUE(subset);
    EXPECT_LT(subset->bytes.size() * 3, table.size());
    Cff after(subset->bytes);
    EXPECT_EQ(after.glyphCount(), 134u);
    std::vector<Bytes> before = entriesOf(table, cff.charStrings()),
                       now = entriesOf(subset->bytes, after.charStrings());
    // Byte equality means that the subroutine numbers inside the charstrings were left alone as
    // well.
    for (std::uint32_t g : glyphs) EXPECT_EQ(now[g], before[g]) << g;
    // Holds because these glyphs carry standard names; a custom name on an emptied glyph would
    // turn into 0, as the test on strings shows.
    EXPECT_EQ(std::vector<std::uint32_t>(cff.charset().begin(), cff.charset().begin() + 134), after.charset());
    EXPECT_FALSE(after.subset(glyphs));
}

}  // namespace
}  // namespace pdf
