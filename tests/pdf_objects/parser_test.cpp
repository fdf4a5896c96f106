/*
 * Drives the parser from text to finished objects and compares the result with its exact written
 * form, or the failure with its exact message and byte. Most tests go through the helpers at the
 * top, which build a parser, take one object and turn the outcome into a string. The parser reads
 * tokens ahead through a queue, so many rows also check where the next token starts after a value.
 * Stream tests cover how the data's start and end are found, with /Length trusted only when
 * "endstream" really follows. The last test checks that stream data points into the input buffer
 * instead of being copied.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/parser.h"
#include "pdf_objects/serializer.h"

using namespace pdf;
using namespace std::literals;

namespace {

// The bytes are copied out of the view, so the parser may outlive the text it was given; several
// tests pass a temporary string and go on parsing after it is gone.
CosParser parserOf(std::string_view text, CosParserOptions options = {}) {
    return CosParser(SharedBytes(bytesOf(text)), std::move(options));
}

// Values are shown in their exact written form, which tells every kind apart.
std::string written(const CosObject& value) {
    Bytes bytes = CosSerializer::serialize(value, {.preserveRealPrecision = true});
    return std::string(bytes.begin(), bytes.end());
}

// Parses a single object, so the failure comes either from that object or from the tokens looked
// at to decide where it ends.
std::string parseFailure(std::string_view text, CosParserOptions options = {}) {
    CosParser parser = parserOf(text, std::move(options));
    try {
        parser.parseObject();
    } catch (const CosParseException& e) {
        return e.what();
    }
    return "no failure";
}

CosStream parseStream(std::string_view text, CosParserOptions options = {}) {
    CosParser parser = parserOf(text, std::move(options));
    CosObject value = parser.parseObject();
    EXPECT_TRUE(value.isStream()) << text;
    // The empty stream keeps a failed expectation from turning into a dereference of a value that
    // is not a stream.
    return value.isStream() ? *value.asStream() : CosStream(CosDictionary(), SharedBytes());
}

std::string dataOf(const CosStream& stream) {
    return std::string(stream.data().begin(), stream.data().end());
}

}  // namespace

TEST(CosParser, ParsesValues) {
    struct Row {
        std::string input;
        std::string value;   // the exact written form
        std::int64_t next;   // offset of the token after the value
    };
    // An integer may begin a reference, so the parser has to see two more tokens before it can
    // settle. When they do not complete one, they must stay unread: after "12 0 S" the value is 12
    // and the next token is the 0 at byte 3. In "[1 2 3 0 R ...]" the 1 and 2 stay plain integers,
    // and only 3 0 R forms a reference.
    const Row rows[] = {
        {"12 0 R", "12 0 R", 6},
        {"12 0 S", "12", 3},  // the 0 and the keyword remain
        {"-3 0 R", "-3 0 R", 6},
        {"1 2", "1", 2},
        {"4 0 R 5", "4 0 R", 6},
        {"1 2 R3", "1", 2},  // R3 is another keyword
        {"2.5", "2.5", 3},
        {"-.5", "-0.5", 3},
        {"(a\\(b)", "(a\\(b)", 6},
        {"<41 42>", "<4142>", 7},
        {"/A#20B", "/A#20B", 6},
        {"true false", "true", 5},
        {"null", "null", 4},
        {"  %comment\n 42 ", "42", 15},
        {"[1 2 3 0 R /N (s) <AB> true false null 1.5]", "[1 2 3 0 R /N (s) <AB> true false null 1.5]", 43},
        {"[]", "[]", 2},
        {"<<>>", "<< >>", 4},
        {"<</A 1 /A 2>>", "<< /A 2 >>", 13},  // a repeated key replaces the value
        {"<</A 1 /B 2 /A 3>>", "<< /A 3 /B 2 >>", 18},  // and keeps the first position
        {"<</Type/Page/Parent 3 0 R/Kids[4 0 R 5 0 R]>>", "<< /Type /Page /Parent 3 0 R /Kids [4 0 R 5 0 R] >>", 45},
        {"[<</K [1 <<>>]>> [[]]]", "[<< /K [1 << >>] >> [[]]]", 22},
        {"[1 2 R]", "[1 2 R]", 7},
        {"<</N null>> 5", "<< /N null >>", 12},
    };
    for (const Row& row : rows) {
        CosParser parser = parserOf(row.input);
        EXPECT_EQ(written(parser.parseObject()), row.value) << row.input;
        // Peeking does not consume anything. When the value was the last thing in the input, this
        // is the eof token, whose offset is the input's length, such as 15 in the row with the
        // comment.
        EXPECT_EQ(parser.peekToken().offset, row.next) << row.input;
    }
}

TEST(CosParser, RefusesMalformedValues) {
    struct Row {
        std::string input;
        std::string failure;
    };
    // Unclosed arrays and dictionaries are reported where the input ends, not where they open: "[1
    // 2" fails at byte 4. An unclosed string inside an array still fails at its own opening byte.
    // In "1 )" the integer is complete, but the look for a reference reaches the bad byte and the
    // whole call fails.
    const Row rows[] = {
        {"[12 R]", "CosParseException at byte 4: unexpected keyword \"R\""},
        {"[1 2", "CosParseException at byte 4: unterminated array"},
        {"<</A 1", "CosParseException at byte 6: unterminated dictionary"},
        {"<<1 2>>", "CosParseException at byte 2: expected name as dictionary key, found CosToken(integer 1 @2)"},
        {"<</A>>", "CosParseException at byte 4: unexpected token CosToken(dictClose @4)"},
        {"]", "CosParseException at byte 0: unexpected token CosToken(arrayClose @0)"},
        {">>", "CosParseException at byte 0: unexpected token CosToken(dictClose @0)"},
        {"", "CosParseException at byte 0: unexpected end of input"},
        {"   ", "CosParseException at byte 3: unexpected end of input"},
        {"{", "CosParseException at byte 0: unexpected keyword \"{\""},
        {"obj", "CosParseException at byte 0: unexpected keyword \"obj\""},
        // Lexical failures propagate unchanged, also from the lookahead after a value.
        {"[(abc", "CosParseException at byte 1: unterminated string"},
        {"1 )", "CosParseException at byte 2: unexpected \")\""},
        {"1 2 <4G>", "CosParseException at byte 6: invalid hex digit in string"},
    };
    for (const Row& row : rows) EXPECT_EQ(parseFailure(row.input), row.failure) << row.input;
}

TEST(CosParser, CapsNesting) {
    const std::string ok = std::string(512, '[') + std::string(512, ']');
    CosParser parser = parserOf(ok);
    CosObject value = parser.parseObject();
    int depth = 0;
    while (value.isArray() && !value.asArray()->empty()) {
        value = (*value.asArray())[0];
        ++depth;
    }
    // The loop stops at the innermost array because it is empty, so 512 nested arrays are counted
    // as 511 steps.
    EXPECT_EQ(depth, 511);

    // The 513th bracket, at byte 512, is the first one over the limit.
    EXPECT_EQ(parseFailure(std::string(513, '[')), "CosParseException at byte 512: nesting deeper than 512 levels");
    std::string dictionaries;
    for (int i = 0; i < 600; ++i) dictionaries += "<</A [";
    // Each repeat is six bytes and opens two levels, a dictionary and an array. After 256 repeats
    // 512 levels are open, so the next opening at 256 * 6 = 1536 fails; both kinds count towards
    // the same limit.
    EXPECT_EQ(parseFailure(dictionaries), "CosParseException at byte 1536: nesting deeper than 512 levels");
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_NE(parseFailure(std::string(2'000'000, '[')).find("nesting deeper"), std::string::npos);

    CosParserOptions shallow;
    shallow.limits.maxNestingDepth = 2;
    EXPECT_EQ(parseFailure("[[1]]", shallow), "no failure");
    // The array, the dictionary and the inner array make three levels, and the third opens at byte
    // 6.
    EXPECT_EQ(parseFailure("[<</A [1]>>]", shallow), "CosParseException at byte 6: nesting deeper than 2 levels");
}

TEST(CosParser, StaysUsableAfterAFailure) {
    CosParser parser = parserOf("[[1 <</A ) 7 [2]");
    EXPECT_THROW(parser.parseObject(), CosParseException);
    // The failure comes from the stray parenthesis at byte 9, with three containers still open.
    // Seeking to 11, where the 7 stands, must drop any tokens read ahead, and nothing of the
    // abandoned containers may leak into the next values.
    parser.seek(11);
    EXPECT_EQ(written(parser.parseObject()), "7");
    EXPECT_EQ(written(parser.parseObject()), "[2]");
}

TEST(CosParser, TokensAheadAndSeeking) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += std::to_string(i) + " ";
    CosParser parser = parserOf(text + "1.25 /N");
    // The index counts from zero, so peekToken(0) would be the next token. Peeking this far ahead
    // consumes nothing: the loop below still starts at 0.
    EXPECT_EQ(parser.peekToken(2).integerValue(), 2);
    EXPECT_EQ(parser.peekToken(15).integerValue(), 15);  // deeper than the initial queue
    for (int i = 0; i < 20; ++i) EXPECT_EQ(parser.nextToken().integerValue(), i);
    CosToken real = parser.nextToken();
    EXPECT_EQ(real.type, CosTokenType::real);
    // A token handed out by the parser carries its real in the value itself, unlike a bare
    // CosTokenBuffer, which keeps fast reals apart.
    EXPECT_TRUE(std::holds_alternative<double>(real.value));
    // Ten one-digit and ten two-digit numbers, each with a space, take 20 + 30 = 50 bytes, so the
    // real starts at 50 and ends at 54.
    EXPECT_EQ(real.toString(), "CosToken(real 1.25 @50)");
    EXPECT_EQ(parser.position(), 54);  // the queue is empty: just after the real
    EXPECT_EQ(parser.nextToken().textValue(), "N");
    EXPECT_EQ(parser.nextToken().type, CosTokenType::eof);

    parser.seek(4);
    EXPECT_EQ(parser.position(), 4);
    // Byte 4 of "0 1 2 ..." is the digit 2. Seeking backwards works even after eof was reached.
    EXPECT_EQ(parser.expectInteger(), 2);
    CosParser keywords = parserOf("obj 5");
    EXPECT_EQ(keywords.expectKeyword("obj").toString(), "CosToken(keyword obj @0)");
    try {
        // The mismatch is reported at the offending token, with both the expected keyword and what
        // was found. If nothing is thrown, ADD_FAILURE marks the test as failed.
        keywords.expectKeyword("endobj");
        ADD_FAILURE();
    } catch (const CosParseException& e) {
        EXPECT_STREQ(e.what(), "CosParseException at byte 4: expected \"endobj\", found CosToken(integer 5 @4)");
    }
    CosParser notInteger = parserOf("/Name");
    try {
        notInteger.expectInteger();
        ADD_FAILURE();
    } catch (const CosParseException& e) {
        EXPECT_STREQ(e.what(), "CosParseException at byte 0: expected integer, found CosToken(name Name @0)");
    }
}

TEST(CosParser, ParsesIndirectObjects) {
    CosParser parser = parserOf("1 0 obj 5");
    CosIndirectObject one = parser.parseIndirectObject();
    EXPECT_EQ(one.toString(), "1 0 obj 5");

    // The closing endobj is optional, and when missing, the following object must remain unread:
    // after [8] the next call still finds 9 0 obj. Reaching eof at the end shows that a present
    // endobj is consumed.
    CosParser two = parserOf("7 2 obj <</A 1>> endobj\n8 0 obj [8] 9 0 obj (x)endobj");
    EXPECT_EQ(two.parseIndirectObject().toString(), "7 2 obj << /A 1 >>");
    EXPECT_EQ(two.parseIndirectObject().toString(), "8 0 obj [8]");  // no endobj
    EXPECT_EQ(two.parseIndirectObject().toString(), "9 0 obj (x)");
    EXPECT_EQ(two.nextToken().type, CosTokenType::eof);

    auto failure = [](std::string_view text) {
        CosParser p = parserOf(text);
        try {
            p.parseIndirectObject();
        } catch (const CosParseException& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure("1 obj 5"), "CosParseException at byte 2: expected integer, found CosToken(keyword obj @2)");
    EXPECT_EQ(failure("1 0 R"), "CosParseException at byte 4: expected \"obj\", found CosToken(keyword R @4)");
    // An object must hold a value; endobj straight after obj is refused as an unexpected keyword.
    EXPECT_EQ(failure("1 0 obj endobj"), "CosParseException at byte 8: unexpected keyword \"endobj\"");
}

TEST(CosParser, CutsStreamsAtTheirLengthOrAtEndstream) {
    struct Row {
        std::string length;   // the dictionary's /Length entry, if any
        std::string between;  // bytes between the data and "endstream"
        std::string data;     // what the stream holds
    };
    // The payload itself mentions endstream, so only an accepted length keeps it whole.
    const std::string payload = "q\nendstream Q";
    // Length 13 is the payload's true size. Length 12 stops before the Q and length 15 lands
    // inside the real keyword, so neither is followed by endstream. Rejected lengths fall back to
    // searching for the first endstream, which here is the one in the payload, leaving just "q".
    const Row rows[] = {
        {"/Length 13", "\n", payload},            // right
        {"/Length 13", "\r\n  ", payload},        // right, whitespace before the keyword
        {"/Length 13", "", payload},              // right, keyword straight after the data
        {"/Length 15", "\n", "q"},                // too long
        {"/Length 12", "\n", "q"},                // too short
        {"/Length -1", "\n", "q"},                // negative
        {"/Length 13.0", "\n", "q"},              // a real
        {"", "\n", "q"},                          // missing
        {"/Length 9 0 R", "\n", "q"},             // a reference and no resolver
        {"/Length 9999", "\n", "q"},              // beyond the buffer
    };
    for (const Row& row : rows) {
        std::string text = "<<" + row.length + ">>stream\n" + payload + row.between + "endstream";
        EXPECT_EQ(dataOf(parseStream(text)), row.data) << text;
    }

    // Found by the search, one end of line before the keyword is not data.
    struct Eol {
        std::string tail;
        std::string data;
    };
    const Eol eols[] = {
        {"abc\r\nendstream", "abc"}, {"abc\nendstream", "abc"}, {"abc\rendstream", "abc"},
        {"abc\n\nendstream", "abc\n"}, {"abc\n\rendstream", "abc\n"}, {"\nendstream", ""}, {"endstream", ""},
    };
    for (const Eol& eol : eols) {
        // A reference without a resolver gives no usable length, which forces the search in every
        // row. Only one line end is removed: LF CR counts as two, so the LF stays in the data.
        std::string text = "<</Length 1 0 R>>stream\n" + eol.tail;
        EXPECT_EQ(dataOf(parseStream(text)), eol.data) << text;
    }
}

TEST(CosParser, ReadsIndirectStreamLengthsThroughTheResolver) {
    std::vector<CosReference> asked;
    CosParserOptions options;
    // The lambda refers to the local list, so every parser given these options must be finished
    // before the list goes away.
    options.resolver = [&](CosReference reference) -> std::optional<CosObject> {
        asked.push_back(reference);
        if (reference.objectNumber == 9) return CosInteger{5};
        if (reference.objectNumber == 8) return CosName("Four");
        return std::nullopt;
    };
    // Accepted, the length keeps the end of line; the search drops it.
    EXPECT_EQ(dataOf(parseStream("<</Length 9 0 R>>stream\nabc\r\nendstream", options)), "abc\r\n");
    EXPECT_EQ(dataOf(parseStream("<</Length 8 0 R>>stream\nabc\r\nendstream", options)), "abc");
    EXPECT_EQ(dataOf(parseStream("<</Length 7 0 R>>stream\nabc\r\nendstream", options)), "abc");
    // Three streams give three questions, so each indirect length is resolved once. The ASSERT
    // stops the test before an empty list could be indexed.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], (CosReference{9, 0}));
}

TEST(CosParser, FindsWhereStreamDataStarts) {
    // No end of line: the data starts right after the keyword (which a delimiter ends).
    EXPECT_EQ(dataOf(parseStream("<</Length 5>>stream[abc]\nendstream")), "[abc]");
    // The sv literal keeps the embedded zero byte; a plain C string would end there. The zero ends
    // the keyword but is not a line end, so it is the first byte of the data.
    EXPECT_EQ(dataOf(parseStream("<</Length 5>>stream\0abc\n\nendstream"sv)), std::string("\0abc\n", 5));
    EXPECT_EQ(dataOf(parseStream("<</Length 3>>stream\r\nabc\nendstream")), "abc");
    EXPECT_EQ(dataOf(parseStream("<</Length 3>>stream\rabc\nendstream")), "abc");
    // Only one line end after the keyword is skipped, so the second one belongs to the data.
    EXPECT_EQ(dataOf(parseStream("<</Length 4>>stream\n\nabc\nendstream")), "\nabc");
    EXPECT_EQ(dataOf(parseStream("<</Length 0>> stream\nendstream")), "");
}

TEST(CosParser, RefusesBrokenStreams) {
    // The length leads right to the letters of endstream, but the keyword runs on to endstreamX
    // and is refused there, at byte 23. When no endstream is found at all, the failure points at
    // the start of the data instead: byte 20 below.
    EXPECT_EQ(parseFailure("<</Length 3>>stream\nabcendstreamX"),
              "CosParseException at byte 23: expected \"endstream\", found CosToken(keyword endstreamX @23)");
    EXPECT_EQ(parseFailure("<</Length 3>>stream\nabc\nendstrea"), "CosParseException at byte 20: missing \"endstream\"");
    EXPECT_EQ(parseFailure("<<>>stream"), "CosParseException at byte 10: missing \"endstream\"");
}

TEST(CosParser, StreamDataSharesTheBuffer) {
    auto buffer = std::make_shared<const Bytes>(
        bytesOf("1 0 obj <</Length 5>>stream\nhello\nendstream endobj 2 0 obj [<<>>stream\nx\nendstream] endobj"));
    CosParser parser(SharedBytes(buffer, 0, buffer->size()));
    CosIndirectObject first = parser.parseIndirectObject();
    ASSERT_TRUE(first.object.isStream());
    const SharedBytes& data = first.object.asStream()->data();
    EXPECT_EQ(data.owner(), buffer);
    // The object header takes 8 bytes, the dictionary 13, the stream keyword 6 and its line end 1,
    // so the data begins at 28. Comparing pointers, not just contents, proves that no copy was
    // made.
    EXPECT_EQ(data.data(), buffer->data() + 28);
    EXPECT_EQ(data.size(), 5u);
    // Parsing an indirect object does not tie its number to the stream; the reference stays unset.
    EXPECT_FALSE(first.object.asStream()->reference().has_value());
    // A stream keyword after any dictionary makes it a stream, also inside an array.
    CosIndirectObject second = parser.parseIndirectObject();
    EXPECT_EQ(second.object.toString(), "[stream(1 bytes) <<  >>]");

    // A parser over a slice sees offsets relative to the slice.
    SharedBytes tail = SharedBytes(buffer, 0, buffer->size()).slice(51, buffer->size() - 51);
    CosParser sliced(tail);
    // The second object starts at byte 51 of the buffer, which is offset 0 for the sliced parser.
    EXPECT_EQ(sliced.parseIndirectObject().objectNumber, 2);
    // The arguments are a start and a length: 2 + 3 = 5 goes past the four bytes of the view, even
    // though the underlying buffer is longer.
    EXPECT_THROW(SharedBytes(buffer, 0, 4).slice(2, 3), CosRangeException);
}
