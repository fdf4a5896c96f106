/*
 * Checks the object model that parsed values are held in: the CosObject handle, the value kinds it
 * can carry, text decoding of strings, and exception messages. The main split is between plain
 * values, which compare by content, and dictionaries, which are shared through handles and compare
 * by identity. An edit made through one handle is therefore seen through the others. Printed forms
 * are compared literally, so a change in spacing or number format fails here.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/objects.h"

using namespace pdf;

namespace {
CosString str(std::initializer_list<std::uint8_t> bytes) {
    return CosString(Bytes(bytes));
}
}  // namespace

TEST(CosValues, SmallValuesStayInsideTheHandle) {
    // The handle must stay at 16 bytes whatever it carries. Values too big for that, such as the
    // long name or the large generation below, still have to come back whole and survive copying.
    EXPECT_EQ(sizeof(CosObject), 16u);
    CosObject n = CosName("FlateDecode");
    EXPECT_TRUE(n.isName("FlateDecode"));
    CosObject longName = CosName("AVeryLongNameThatDoesNotFitInline");
    EXPECT_EQ(longName.asName()->name(), "AVeryLongNameThatDoesNotFitInline");
    CosObject copy = longName;
    EXPECT_EQ(copy, longName);
    CosObject ref = CosReference{12, 0};
    EXPECT_EQ(ref.toString(), "12 0 R");
    CosObject bigGeneration = CosReference{1, 5'000'000'000LL};
    // 5,000,000,000 does not fit in 32 bits; cut to that width it would read back as 705,032,704.
    EXPECT_EQ(bigGeneration.asReference()->generation, 5'000'000'000LL);
    EXPECT_NE(bigGeneration, CosObject(CosReference{1, 0}));
}

// Kind counts before value: integer 1 and real 1.0 differ, so the set at the end holds three
// members, with only the repeated name merged. The hex flag of a string is ignored in comparison.
// Two empty dictionaries are unequal, while two handles to the same one are equal.
TEST(CosValues, EqualityFollowsKindAndIdentity) {
    EXPECT_NE(CosObject(CosInteger{1}), CosObject(CosReal{1.0}));
    EXPECT_EQ(CosObject(CosReal{0.0}), CosObject(CosReal{-0.0}));
    EXPECT_EQ(CosObject(CosReal{0.0}).hash(), CosObject(CosReal{-0.0}).hash());
    EXPECT_EQ(CosObject(CosString(bytesOf("ab"), true)), CosObject(CosString(bytesOf("ab"), false)));
    EXPECT_EQ(CosObject(CosReference{-3, 0}), CosObject(CosReference{-3, 0}));
    CosDictionary a, b;
    EXPECT_NE(CosObject(a), CosObject(b));
    CosObject alias = a;
    EXPECT_EQ(alias, CosObject(a));
    std::unordered_set<CosObject> set{CosName("A"), CosName("A"), CosInteger{1}, CosReal{1.0}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(CosValues, ContainersAreSharedAndEditedInPlace) {
    CosDictionary dict;
    // The handle is taken while the dictionary is still empty, so finding the entries through it
    // later proves that both share one dictionary.
    CosObject held = dict;
    dict.set("Type", CosName("Page"));
    dict.set("Count", CosInteger{3});
    dict.set("Type", CosName("Pages"));  // keeps its position
    EXPECT_EQ(held.asDictionary()->typeName(), "Pages");
    EXPECT_EQ(dict.entries().front().first.name(), "Type");
    EXPECT_FALSE(dict["Missing"].has_value());
    dict.set("Nothing", CosNull{});
    // A stored null is an entry like any other; only an absent key gives no value. Code that needs
    // to tell the two apart must test has_value() before isNull().
    ASSERT_TRUE(dict["Nothing"].has_value());
    EXPECT_TRUE(dict["Nothing"]->isNull());
    EXPECT_EQ(dict.toString(), "<< /Type /Pages /Count 3 /Nothing null >>");
    EXPECT_EQ(CosDictionary().toString(), "<<  >>");
    EXPECT_TRUE(dict.remove("Count"));
    EXPECT_FALSE(dict.containsKey("Count"));
}

TEST(CosValues, LargeDictionariesKeepOrderAndFindKeys) {
    CosDictionary dict;
    for (int i = 0; i < 200; ++i) dict.set("F" + std::to_string(i), CosInteger{i});
    EXPECT_EQ(dict["F150"]->asInteger(), 150);
    dict.set("F10", CosInteger{-1});
    // F10 was the eleventh key added, so it sits at index 10, and replacing its value must not
    // move it.
    EXPECT_EQ(dict.entries()[10].second.asInteger(), -1);
    // Removing the first entry shifts all the others down by one. Looking up F199 afterwards fails
    // if a key lookup still relies on the old positions.
    EXPECT_TRUE(dict.remove("F0"));
    EXPECT_EQ(dict["F199"]->asInteger(), 199);
    EXPECT_EQ(dict.entries().front().first.name(), "F1");
    EXPECT_EQ(dict.size(), 199u);
}

TEST(CosValues, ArrayIndexOutsideIsARangeFailure) {
    CosArray array({CosInteger{1}, CosName("X")});
    EXPECT_EQ(array.toString(), "[1 /X]");
    // With two elements, 2 is the first index out of range.
    EXPECT_THROW((void)array[2], CosRangeException);
    try {
        (void)array[5];
    } catch (const CosDataException&) {
        SUCCEED();
    }
}

TEST(CosValues, TextForms) {
    struct Row {
        CosObject value;
        const char* text;
    };
    // Whole reals keep a ".0" so they cannot be taken for integers. The rows sit on both sides of
    // the switch to exponent form: 1e20 is written out in full and 1e21 is not; 0.000001 is
    // written out and 1e-7 is not.
    const Row rows[] = {
        {CosBoolean{true}, "true"},
        {CosInteger{-42}, "-42"},
        {CosReal{2.0}, "2.0"},
        {CosReal{0.1}, "0.1"},
        {CosReal{1e21}, "1e+21"},
        {CosReal{1e-7}, "1e-7"},
        {CosReal{1.5e-7}, "1.5e-7"},
        {CosReal{123456.789}, "123456.789"},
        {CosReal{1e20}, "100000000000000000000.0"},
        {CosReal{0.000001}, "0.000001"},
        {CosName("A B"), "/A B"},
        {CosString(bytesOf("hi")), "(hi)"},
        {CosStream(CosDictionary(), SharedBytes(bytesOf("abc"))), "stream(3 bytes) <<  >>"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.value.toString(), row.text);
    CosObject nul;
    for (const Row& row : rows) EXPECT_NE(nul.toString(), row.value.toString());
    CosIndirectObject io{7, 0, CosInteger{5}};
    EXPECT_EQ(io.toString(), "7 0 obj 5");
}

TEST(CosStringText, DecodesTheThreeForms) {
    struct Row {
        CosString value;
        std::u16string text;
        const char* why;
    };
    // The leading bytes choose the decoding: FE FF means UTF-16BE, EF BB BF means UTF-8, and
    // anything else is PDFDocEncoding, one character per byte. In the third row 00 41 gives A and
    // the lone 42 is dropped. In the UTF-8 row C3 A9 gives U+00E9.
    const Row rows[] = {
        {str({}), u"", "empty"},
        {str({0xFE, 0xFF}), u"", "BOM alone"},
        {str({0xFE, 0xFF, 0x00, 0x41, 0x42}), u"A", "odd last byte dropped"},
        {str({0xFF, 0xFE}), u"\u00FF\u00FE", "FF FE is no BOM: PDFDocEncoding"},
        {str({0xEF, 0xBB, 0xBF, 0xFF}), u"\uFFFD", "bad UTF-8 becomes U+FFFD"},
        {str({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), u"\u00E9", "UTF-8"},
        {str({0x80}), u"\u2022", "bullet"},
        {str({0x9F}), u"\u009F", "undefined stays"},
        {str({0xAD}), u"\u00AD", "undefined stays"},
        {str({0xA0}), u"\u20AC", "euro"},
        {str({0x18}), u"\u02D8", "breve"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.value.text(), row.text) << row.why;
}

TEST(CosStringText, FromTextRoundTripsEveryCodeUnit) {
    EXPECT_EQ(CosString::fromText(u"\u00E9").bytes(), Bytes({0xE9}));
    EXPECT_EQ(CosString::fromText(u"\u20AC").bytes(), Bytes({0xFE, 0xFF, 0x20, 0xAC}));
    // One character without a one-byte form moves the whole string to UTF-16BE, so U+00E9 takes
    // two bytes here although alone it takes one.
    EXPECT_EQ(CosString::fromText(u"\u00E9\u20AC").bytes(), Bytes({0xFE, 0xFF, 0x00, 0xE9, 0x20, 0xAC}));
    EXPECT_FALSE(CosString::fromText(u"x").isHex());
    // Code units that PDFDocEncoding reads as other characters go to UTF-16BE,
    // so a no-break space comes back as itself, not as a euro sign.
    for (char16_t u : {char16_t(0xA0), char16_t(0x80), char16_t(0x18), char16_t(0x1F), char16_t(0x9E)}) {
        std::u16string text = u"a";
        text += u;
        CosString s = CosString::fromText(text);
        // A first byte of 0xFE shows that the two-byte form was chosen, even though the leading
        // "a" would fit in one byte.
        EXPECT_EQ(s.bytes()[0], 0xFE) << int(u);
        EXPECT_EQ(s.text(), text) << int(u);
    }
    // Everything else keeps the one-byte form.
    for (char16_t u = 0; u <= 0xFF; ++u) {
        std::u16string text(1, u);
        EXPECT_EQ(CosString::fromText(text).text(), text) << int(u);
    }
    std::u16string astral = u"\U0001F600";
    // This character is the surrogate pair D83D DE00, and both units must come back in order.
    EXPECT_EQ(CosString::fromText(astral).text(), astral);
}

TEST(CosExceptions, TextForms) {
    EXPECT_STREQ(CosParseException("reference cycle").what(), "CosParseException: reference cycle");
    // The byte position appears in the message only when one is given to the constructor.
    EXPECT_STREQ(CosParseException("unterminated array", 17).what(), "CosParseException at byte 17: unterminated array");
    EXPECT_STREQ(CosPasswordException().what(), "CosPasswordException: password required or incorrect");
    EXPECT_STREQ(UnsupportedEncryptionException("x").what(), "UnsupportedEncryptionException: x");
    EXPECT_STREQ(UnsupportedFilterException("JBIG2Decode").what(), "UnsupportedFilterException: JBIG2Decode");
    // The filter name is also available alone, so callers need not cut it out of the message.
    EXPECT_EQ(UnsupportedFilterException("JBIG2Decode").filter(), "JBIG2Decode");
}
