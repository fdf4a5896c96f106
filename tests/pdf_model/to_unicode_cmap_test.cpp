/*
 * Checks the reader and writer of ToUnicode CMaps, which turn a small PostScript-like program into
 * an ordered map from character code to UTF-16 text and back. Tables of programs fix what the
 * reader accepts, what it skips and when it throws, and further tests bound the work a range can
 * ask for. The writer is held to an exact byte layout first and then fed back through the reader,
 * so a change to either side has to keep the round trip equal.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

ToUnicodeMap parse(std::string_view program) { return parseToUnicodeCmap(ByteView(program)); }

struct ParseRow {
    const char* why;
    std::string program;
    ToUnicodeMap expected;
};

TEST(ToUnicodeCmap, ParsesSections) {
    // Text comes from whole groups of four hex digits: <004100> gives one unit and <05> gives
    // none. That explains the array that does not close, where five strings follow the bracket:
    // codes 1 to 5 receive A, B, nothing, nothing and C. In the surrogate row just the second unit
    // is raised, from DE00 to DE01 and DE02, while D83D stays.
    const ParseRow rows[] = {
        {"pairs in order; a text of two units", "beginbfchar <01> <0041> <02> <00410042> endbfchar",
         {{1, u"A"}, {2, u"AB"}}},
        {"a glyph name does not count as a string; the lone last string is ignored",
         "beginbfchar <20> /space <21> <0021> endbfchar", {{0x20, u""}}},
        {"either case of hex digits, sections spanning lines",
         "2 beginbfchar\n<0a> <00e9>\n<0B>\n<00C9>\nendbfchar", {{10, u"\u00e9"}, {11, u"\u00c9"}}},
        {"a final group of fewer than four digits is dropped", "beginbfchar <05> <004100> endbfchar",
         {{5, u"A"}}},
        {"a later entry replaces an earlier one", "beginbfchar <05> <0041> <05> <0042> endbfchar", {{5, u"B"}}},
        {"range with a base text", "beginbfrange <0041> <0043> <0061> endbfrange",
         {{0x41, u"a"}, {0x42, u"b"}, {0x43, u"c"}}},
        {"range with an array runs one past the high code",
         "beginbfrange <0010> <0012> [<0041> <0042> <0043> <0044>] endbfrange",
         {{0x10, u"A"}, {0x11, u"B"}, {0x12, u"C"}, {0x13, u"D"}}},
        {"the last unit grows without carry", "beginbfrange <01> <03> <D83DDE00> endbfrange",
         {{1, u"\U0001F600"}, {2, u"\U0001F601"}, {3, u"\U0001F602"}}},
        {"a base without units gives empty texts", "beginbfrange <01> <02> <00> endbfrange", {{1, u""}, {2, u""}}},
        {"ranges win over single characters for the same code",
         "beginbfrange <01> <01> <0058> endbfrange beginbfchar <01> <0041> <02> <0042> endbfchar",
         {{1, u"X"}, {2, u"B"}}},
        {"an array that does not close: scanning goes on from the first non-string",
         "beginbfrange <01> <01> [<0041> <0042> <05> <05> <0043> endbfrange",
         {{1, u"A"}, {2, u"B"}, {3, u""}, {4, u""}, {5, u"C"}}},
        {"a stray bracket in third place skips the pair",
         "beginbfrange <01> <02> ] <03> <03> <0044> endbfrange", {{3, u"D"}}},
        {"unmatched begin markers give nothing", "beginbfchar <01> <0041> beginbfrange <01> <02> <0041>", {}},
        {"shortest stretches, left to right",
         "beginbfchar <01> <0041> endbfchar junk <02> <0042> beginbfchar <03> <0043> endbfchar", {{1, u"A"}, {3, u"C"}}},
        {"angle brackets without digits, or dictionaries, are not strings",
         "beginbfchar << /A 1 >> <> <01> <0041> < 02> <0042> endbfchar", {{1, u"A"}}},
        {"codes above 0xFFFF in single characters are kept", "beginbfchar <10000> <0041> endbfchar",
         {{0x10000, u"A"}}},
        {"leading zeros do not overflow", "beginbfchar <000000000000000000000041> <0041> endbfchar", {{0x41, u"A"}}},
        {"everything outside the sections is ignored",
         "/CIDInit /ProcSet findresource begin 1 begincodespacerange <0000> <FFFF> endcodespacerange", {}},
    };
    for (const ParseRow& row : rows) EXPECT_EQ(parse(row.program), row.expected) << row.why;
}

TEST(ToUnicodeCmap, CodeTooLargeIsAFormatError) {
    // <8000000000000000> is 2^63, one more than an int64_t holds; the last check takes 2^63 - 1
    // and keeps it as a key. The high code of a range is held to the limit as well.
    EXPECT_THROW(parse("beginbfchar <8000000000000000> <0041> endbfchar"), CosFormatException);
    EXPECT_THROW(parse("beginbfrange <01> <10000000000000000> <0041> endbfrange"), CosFormatException);
    EXPECT_EQ(parse("beginbfchar <7FFFFFFFFFFFFFFF> <0041> endbfchar").count(INT64_MAX), 1u);
}

TEST(ToUnicodeCmap, RangesExpandOnlyToTwoByteCodes) {
    // The range names 131072 codes but stops after 0xFFFF, so 65536 remain. Too wide a range is
    // clipped without an exception, unlike a code that does not fit an int64_t.
    ToUnicodeMap wide = parse("beginbfrange <0000> <1FFFF> <0041> endbfrange");
    EXPECT_EQ(wide.size(), 65536u);
    EXPECT_EQ(wide.rbegin()->first, 0xFFFF);
    // The last unit wraps at 16 bits: 0x41 + 0xFFFF is 0x10040, which the cast cuts to 0x0040.
    EXPECT_EQ(wide.at(0xFFFF), std::u16string(1, static_cast<char16_t>(0x41 + 0xFFFF)));

    // A range that starts above 0xFFFF adds nothing, whether its third part is a text or an array.
    EXPECT_TRUE(parse("beginbfrange <10000> <10010> <0041> endbfrange").empty());
    EXPECT_TRUE(parse("beginbfrange <FFFFFFFF> <FFFFFFFF> [<0041>] endbfrange").empty());
    // An array that starts just below the limit stops at it.
    EXPECT_EQ(parse("beginbfrange <FFFE> <FFFE> [<0041> <0042> <0043>] endbfrange").size(), 2u);
}

// A few hundred bytes must not be able to ask for unbounded work: all ranges of a
// map share one budget.
TEST(ToUnicodeCmap, RangesShareABudget) {
    std::string program = "beginbfrange\n";
    // The 200 full ranges ask for 200 * 65536 = 13107200 assignments. The map's size cannot show
    // that the work stopped early, since the codes repeat; the text at code 0 can, because a later
    // entry would have replaced it with C.
    for (int i = 0; i < 200; ++i) program += "<0000> <FFFF> <00410042>\n";
    program += "endbfrange beginbfrange <0000> <0000> <0043> endbfrange";
    ToUnicodeMap map = parse(program);
    EXPECT_EQ(map.size(), 65536u);
    // The budget ran out before the last section, so the first range's text stands.
    EXPECT_EQ(map.at(0), u"AB");
}

TEST(ToUnicodeCmap, WritesTheSharedLayout) {
    // The entries are listed out of order, and the expected text has them by rising code. Codes
    // take at least four hex digits, so 0x12345 takes five, and U+1F600 is written as its
    // surrogate pair.
    ToUnicodeMap entries = {{0x24, u"A"}, {0x3, u"fi"}, {0x12345, u"\U0001F600"}};
    // Two separate results supply the pointer and the length. Both temporaries live until the end
    // of the full expression, so the pointer is still valid while the string is copied.
    std::string text(reinterpret_cast<const char*>(writeToUnicodeCmap(entries).data()),
                     writeToUnicodeCmap(entries).size());
    EXPECT_EQ(text,
              "/CIDInit /ProcSet findresource begin\n"
              "12 dict begin\n"
              "begincmap\n"
              "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
              "/CMapName /Adobe-Identity-UCS def\n"
              "/CMapType 2 def\n"
              "1 begincodespacerange\n"
              "<0000> <FFFF>\n"
              "endcodespacerange\n"
              "3 beginbfchar\n"
              "<0003> <00660069>\n"
              "<0024> <0041>\n"
              "<12345> <d83dde00>\n"
              "endbfchar\n"
              "endcmap\n"
              "CMapName currentdict /CMap defineresource pop\n"
              "end\n"
              "end\n");
}

TEST(ToUnicodeCmap, WritesBlocksOfAHundredAndReadsThemBack) {
    ToUnicodeMap entries;
    // 250 entries need blocks of 100, 100 and 50.
    for (int i = 0; i < 250; ++i) entries[i * 3] = std::u16string(1, static_cast<char16_t>(0x400 + i));
    Bytes data = writeToUnicodeCmap(entries);
    std::string text(data.begin(), data.end());
    EXPECT_NE(text.find("\n100 beginbfchar\n"), std::string::npos);
    EXPECT_NE(text.find("\n50 beginbfchar\n"), std::string::npos);
    std::size_t blocks = 0;
    for (std::size_t at = text.find("beginbfchar"); at != std::string::npos; at = text.find("beginbfchar", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(parseToUnicodeCmap(data), entries);
}

TEST(ToUnicodeCmap, EmptyMapWritesNoBlockAndStreamCarriesLength) {
    Bytes empty = writeToUnicodeCmap({});
    EXPECT_EQ(std::string(empty.begin(), empty.end()).find("bfchar"), std::string::npos);

    CosStream stream = toUnicodeCmapStream({{1, u"A"}});
    // Length is the sole key: with no /Filter the data is the plain program, which the parser
    // reads without decoding.
    ASSERT_EQ(stream.dictionary().size(), 1u);
    EXPECT_EQ(stream.dictionary()["Length"]->asInteger(), static_cast<std::int64_t>(stream.data().size()));
    EXPECT_EQ(parseToUnicodeCmap(stream.data().view()), (ToUnicodeMap{{1, u"A"}}));
    EXPECT_THROW(writeToUnicodeCmap({{-1, u"A"}}), std::invalid_argument);
}

// A code whose text is empty (a short string, say) must not shift the pairs of
// the entries after it when the map is written again.
TEST(ToUnicodeCmap, EntriesWithoutTextAreNotWritten) {
    // <21> has fewer than four digits, so code 1 is read with an empty text but stays in the map.
    ToUnicodeMap read = parse("beginbfchar <01> <21> <02> <0042> endbfchar");
    ASSERT_EQ(read, (ToUnicodeMap{{1, u""}, {2, u"B"}}));
    Bytes written = writeToUnicodeCmap(read);
    // The block count has to leave out the skipped entry too. Were code 1 written as <0001> <>,
    // the reader would not take <> for a string, would pair <0001> with <0002> and leave <0042>
    // without a partner.
    EXPECT_NE(std::string(written.begin(), written.end()).find("1 beginbfchar\n<0002> <0042>\n"), std::string::npos);
    EXPECT_EQ(parseToUnicodeCmap(written), (ToUnicodeMap{{2, u"B"}}));
}

}  // namespace
}  // namespace pdf
