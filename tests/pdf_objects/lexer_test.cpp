/*
 * Pins down how a byte view is cut into tokens: numbers, names, strings, punctuation and keywords,
 * with the exact text and byte offset of each failure. Two ways of reading are covered. One
 * returns a fresh CosToken per call, and the other refills a CosTokenBuffer that the caller keeps
 * across calls. The small helpers at the top build a new lexer for each input, so those rows share
 * no state, while the buffer tests deliberately carry one buffer through many tokens to show that
 * nothing stale survives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/lexer.h"

using namespace pdf;

namespace {
CosToken firstToken(std::string_view text) {
    CosLexer lexer{ByteView(text)};
    return lexer.nextToken();
}

// Drains the input to eof instead of reading one token, so a failure in a later token is reported
// too. Only CosParseException becomes text; any other exception escapes and fails the calling
// test.
std::string failure(std::string_view text) {
    CosLexer lexer{ByteView(text)};
    try {
        while (lexer.nextToken().type != CosTokenType::eof) {
        }
    } catch (const CosParseException& e) {
        return e.what();
    }
    return "no failure";
}
}  // namespace

// The end column is the lexer's offset after one token, which shows how much input the number
// took. For "1e5" it is 1: exponents are not part of a number, so the integer 1 ends there and e5
// is left for the next call.
TEST(CosLexer, Numbers) {
    struct Row {
        const char* input;
        CosTokenType type;
        double value;
        std::int64_t end;
    };
    const Row rows[] = {
        {"1.5", CosTokenType::real, 1.5, 3},
        {".5", CosTokenType::real, 0.5, 2},
        {"5.", CosTokenType::real, 5.0, 2},
        {".", CosTokenType::real, 0.0, 1},
        {"+7", CosTokenType::integer, 7, 2},
        {"-0", CosTokenType::integer, 0, 2},
        {"-.5", CosTokenType::real, -0.5, 3},
        {"123456789012345678", CosTokenType::integer, 123456789012345678.0, 18},
        {"1e5", CosTokenType::integer, 1, 1},  // then the keyword e5
        {"007", CosTokenType::integer, 7, 3},
    };
    for (const Row& row : rows) {
        CosToken t = firstToken(row.input);
        EXPECT_EQ(t.type, row.type) << row.input;
        double got = t.type == CosTokenType::integer ? static_cast<double>(t.integerValue()) : t.realNumber();
        // Integers are compared here as doubles, which are exact only up to 2^53, so the 18-digit
        // row is checked only to double precision. The INT64_MAX and INT64_MIN checks below
        // compare the integers themselves.
        EXPECT_EQ(got, row.value) << row.input;
        CosLexer lexer{ByteView(std::string_view(row.input))};
        lexer.nextToken();
        EXPECT_EQ(lexer.offset, row.end) << row.input;
    }
    CosToken minusDot = firstToken("-.");
    // A plain comparison cannot see the sign of zero, because -0.0 == 0.0 holds, so signbit is
    // needed. The integer "-0" in the table has no such sign and reads as 0.
    EXPECT_TRUE(std::signbit(minusDot.realNumber()));
    CosToken minusZero = firstToken("-0.0");
    EXPECT_TRUE(std::signbit(minusZero.realNumber()));
    EXPECT_EQ(firstToken("9223372036854775807").integerValue(), INT64_MAX);
    EXPECT_EQ(firstToken("-9223372036854775808").integerValue(), INT64_MIN);
    // Sixteen decimals must give the same double as the compiler's own reading of the literal, so
    // an error in the last bit fails.
    EXPECT_EQ(firstToken("0.1234567890123456").realNumber(), 0.1234567890123456);
    CosLexer lexer{ByteView(std::string_view("1e5"))};
    lexer.nextToken();
    EXPECT_TRUE(lexer.nextToken().isKeyword("e5"));
}

TEST(CosLexer, MalformedNumbers) {
    // The message quotes the whole run and points at its first byte, so "1-2" is one bad number
    // and not 1 followed by -2. The twenty nines fail because they exceed INT64_MAX.
    for (const char* bad : {"1.2.3", "1-2", "--1", "+", "-", "99999999999999999999", "1.-2"}) {
        EXPECT_EQ(failure(bad), std::string("CosParseException at byte 0: malformed number \"") + bad + "\"") << bad;
    }
    // Reals too large for a double are malformed, never infinity.
    std::string huge = "1" + std::string(400, '0') + ".0";
    // The text stands for 1e400, while the largest double is about 1.8e308.
    EXPECT_NE(failure(huge).find("malformed number"), std::string::npos);
}

TEST(CosLexer, Names) {
    struct Row {
        const char* input;
        const char* name;
    };
    // An escape needs two hex digits after the #; otherwise the characters stay as written, as in
    // "A#2" and "A#zz". A slash followed by a space is a valid, empty name, and a second slash
    // ends the first name.
    const Row rows[] = {
        {"/A#20B", "A B"}, {"/A#2", "A#2"}, {"/A#zz", "A#zz"}, {"/ ", ""}, {"/Type/Page", "Type"}, {"/a#41#42", "aAB"},
    };
    for (const Row& row : rows) {
        CosToken t = firstToken(row.input);
        EXPECT_EQ(t.type, CosTokenType::name) << row.input;
        EXPECT_EQ(t.textValue(), row.name) << row.input;
    }
}

TEST(CosLexer, Strings) {
    struct Row {
        std::string input;
        std::string bytes;
    };
    // An octal escape takes at most three digits, so \0053 is byte 5 followed by the character 3,
    // and \777 (511) keeps its low eight bits, 0xFF. A raw CR or CR LF inside a string becomes one
    // LF, while a backslash before a line end removes both. An odd hex digit count is completed
    // with a zero: ABC gives AB C0.
    const Row rows[] = {
        {"(a(b)c)", "a(b)c"},
        {"(a\\\nb)", "ab"},
        {"(a\\\r\nb)", "ab"},
        {"(\\101)", "A"},
        {"(\\0053)", std::string("\x05") + "3"},
        {"(a\r\nb)", "a\nb"},
        {"(a\rb)", "a\nb"},
        {"(\\q)", "q"},
        {"(\\777)", "\xFF"},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "\n\r\t\b\f()\\"},
        {"<48 65 6c6C6F>", "Hello"},
        {"<ABC>", "\xAB\xC0"},
        {"<>", ""},
    };
    for (const Row& row : rows) {
        CosToken t = firstToken(row.input);
        EXPECT_EQ(std::string(t.bytesValue().begin(), t.bytesValue().end()), row.bytes) << row.input;
    }
    EXPECT_EQ(firstToken("<>").type, CosTokenType::hexString);
    // An unterminated string is reported at its opening byte, but a bad hex digit at the digit
    // itself, which is byte 2 in <4G>.
    EXPECT_EQ(failure("(abc"), "CosParseException at byte 0: unterminated string");
    EXPECT_EQ(failure("(abc\\"), "CosParseException at byte 0: unterminated string");
    EXPECT_EQ(failure("<4G>"), "CosParseException at byte 2: invalid hex digit in string");
    EXPECT_EQ(failure("<41"), "CosParseException at byte 0: unterminated hex string");
}

TEST(CosLexer, PunctuationKeywordsAndComments) {
    CosLexer lexer{ByteView(std::string_view("<< >> [ ] { } %comment\n42 true"))};
    std::vector<std::string> seen;
    for (CosToken t = lexer.nextToken(); t.type != CosTokenType::eof; t = lexer.nextToken()) seen.push_back(t.toString());
    // The comment yields no token, yet its bytes still count: it starts at 14, its newline is byte
    // 22, and so 42 is at 23. Braces come out as keywords and have no token type of their own
    // here.
    EXPECT_EQ(seen, (std::vector<std::string>{"CosToken(dictOpen @0)", "CosToken(dictClose @3)", "CosToken(arrayOpen @6)",
                                              "CosToken(arrayClose @8)", "CosToken(keyword { @10)",
                                              "CosToken(keyword } @12)", "CosToken(integer 42 @23)",
                                              "CosToken(keyword true @26)"}));
    EXPECT_EQ(failure(">"), "CosParseException at byte 0: unexpected \">\"");
    EXPECT_EQ(failure(")"), "CosParseException at byte 0: unexpected \")\"");
    CosToken eof = firstToken("");
    EXPECT_EQ(eof.type, CosTokenType::eof);
    EXPECT_EQ(eof.offset, 0);
    EXPECT_EQ(firstToken("(\x01\x02)").toString(), "CosToken(string [1, 2] @0)");
    EXPECT_EQ(toString(CosTokenType::hexString), "CosTokenType.hexString");
}

TEST(CosLexer, BufferFillsCodesWithoutValueObjects) {
    CosLexer lexer{ByteView(std::string_view("re xyz true 1.25 scn \""))};
    CosTokenBuffer buffer;
    lexer.nextToken(buffer);
    // The code packs the characters with the first one in the lowest byte: r is 0x72 and e is
    // 0x65, giving 0x6572. Three characters still get a code, as xyz shows, but the four of "true"
    // give -1, and the text must be used instead.
    EXPECT_EQ(buffer.keywordCode, 0x6572);
    EXPECT_EQ(buffer.textValue(), "re");
    // This pointer is compared after the buffer has been refilled several times, so it has to
    // refer to text that lives outside the buffer.
    const char* shared = buffer.textValue().data();
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.keywordCode, 0x7A7978);
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.keywordCode, -1);
    EXPECT_EQ(buffer.textValue(), "true");
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.type, CosTokenType::real);
    // A real read into a buffer leaves the value slot empty; realValue() is the way to get the
    // number.
    EXPECT_FALSE(buffer.hasValue());
    EXPECT_EQ(buffer.realValue(), 1.25);
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.keywordCode, keywordCodeOf("scn"));
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.textValue(), "\"");
    // Tabled keywords share one text.
    CosLexer again{ByteView(std::string_view("re"))};
    CosTokenBuffer other;
    again.nextToken(other);
    EXPECT_EQ(other.textValue().data(), shared);
}

// An integer written into a buffer that held a value of another kind (bytes,
// text, a shared keyword, a fast real) or an integer before reads back as that
// integer alone.
TEST(CosLexer, BufferIntegersFollowEveryOtherKindOfToken) {
    CosLexer lexer{ByteView(std::string_view(
        "(abc) 12 /Name -7 re +3 true 4 2.5 0 <41> 123456789012345678 -0 1234567890123456789 x"))};
    CosTokenBuffer buffer;
    std::vector<std::int64_t> integers;
    std::vector<std::string> others;
    while (lexer.nextToken(buffer).type != CosTokenType::eof) {
        if (buffer.type == CosTokenType::integer) {
            // Stale fields would show here, because nearly every integer in the input follows a
            // token that set the text, the bytes or the code.
            EXPECT_EQ(buffer.keywordCode, -1);
            EXPECT_EQ(buffer.textValue(), "");
            EXPECT_TRUE(buffer.bytesValue().empty());
            integers.push_back(buffer.integerValue());
        } else {
            others.push_back(buffer.toString());
        }
    }
    EXPECT_EQ(integers, (std::vector<std::int64_t>{12, -7, 3, 4, 0, 123456789012345678, 0, 1234567890123456789}));
    EXPECT_EQ(others, (std::vector<std::string>{"CosToken(string [97, 98, 99] @0)", "CosToken(name Name @9)",
                                                "CosToken(keyword re @18)", "CosToken(keyword true @24)",
                                                "CosToken(real 2.5 @31)", "CosToken(hexString [65] @37)",
                                                "CosToken(keyword x @84)"}));
}

TEST(CosLexer, InternTableIsPerThreadAndBounded) {
    // More distinct short keywords than the table holds: every one still lexes.
    std::string text;
    for (int a = 'a'; a <= 'z'; ++a)
        for (int b = 'a'; b <= 'z'; ++b)
            for (int c : {'x', 'y', 'z', 'w', 'u', 'v', 'o'}) text += std::string{char(a), char(b), char(c), ' '};
    // Runs on two threads at once. Both calls only read the shared text, and each has its own
    // lexer and buffer.
    auto lexAll = [&] {
        CosLexer lexer{ByteView(std::string_view(text))};
        CosTokenBuffer buffer;
        std::size_t count = 0;
        while (lexer.nextToken(buffer).type != CosTokenType::eof) {
            EXPECT_EQ(buffer.textValue().size(), 3u);
            ++count;
        }
        return count;
    };
    std::size_t inThread = 0;
    std::thread worker([&] { inThread = lexAll(); });
    std::size_t here = lexAll();
    worker.join();
    // The join must come before inThread is read, since the worker writes it without a lock. The
    // expected count is 26 * 26 * 7 = 4732 distinct words.
    EXPECT_EQ(here, 26u * 26u * 7u);
    EXPECT_EQ(inThread, here);
}

TEST(CosLexer, SkipEolAndSeekOutsideTheBuffer) {
    CosLexer lexer{ByteView(std::string_view("\r\nx"))};
    lexer.skipEol();
    // CR LF is skipped as one line end. The offset can be set freely, and a position past the end
    // or below zero reads as eof instead of failing.
    EXPECT_EQ(lexer.offset, 2);
    lexer.offset = 1000;
    EXPECT_EQ(lexer.nextToken().type, CosTokenType::eof);
    lexer.offset = -5;
    EXPECT_EQ(lexer.nextToken().type, CosTokenType::eof);
}
