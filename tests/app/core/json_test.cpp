/*
 * Checks JSON reading and writing by running text through parseJson and writeJson and comparing
 * exact bytes, error types and fault offsets. Two tables drive the bulk of it: one pairs accepted
 * input with its compact output, the other pairs refused input with the byte position of the
 * fault. The remaining tests cover what a table cannot, namely read options, typed access, and
 * objects built in code instead of parsed.
 */
#include "app/core/json.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"

namespace quorvel {
namespace {

struct RoundTripCase {
    const char* input;
    const char* written;  // what writeJson gives back for the parsed value
    const char* about;
    // GoogleTest finds this by argument-dependent lookup and names the case by its description,
    // not by pointer values.
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.about; }
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JsonRoundTrip, ParsesAndWritesCompactText) {
    const auto& c = GetParam();
    EXPECT_EQ(writeJson(parseJson(QByteArrayView(c.input))), QByteArray(c.written)) << c.about;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRoundTrip,
    ::testing::Values(
        RoundTripCase{R"({ "b" : 1, "a" : [true, false, null] })", R"({"b":1,"a":[true,false,null]})",
                      "white space dropped, key order kept"},
        RoundTripCase{"[3, 3.0, -0, 1e2, 2.5E-1]", "[3,3.0,0,100.0,0.25]", "integers stay integers, reals stay reals"},
        RoundTripCase{"9223372036854775807", "9223372036854775807", "largest 64-bit integer"},
        RoundTripCase{"9223372036854775808", "9223372036854775808.0", "one more is read as a real"},
        RoundTripCase{R"("a\"b\\c\/d\n\t\u0001")", R"("a\"b\\c/d\n\t\u0001")", "escapes"},
        RoundTripCase{"\"\xc3\xb1 \xe2\x82\xac \xf0\x9f\x98\x80\"", "\"\xc3\xb1 \xe2\x82\xac \xf0\x9f\x98\x80\"",
                      "UTF-8 text is kept as UTF-8"},
        RoundTripCase{R"("\u00f1\ud83d\ude00")", "\"\xc3\xb1\xf0\x9f\x98\x80\"", "escaped pair becomes UTF-8"},
        RoundTripCase{R"("\ud800x")", R"("\ud800x")", "a lone surrogate is escaped again"},
        RoundTripCase{"{}", "{}", "empty object"}, RoundTripCase{"[[]]", "[[]]", "nested empty array"}));

struct MalformedCase {
    QByteArray input;
    // Zero-based byte offset. In {"a":1,} the comma is byte 6, so the fault is the brace at 7.
    // Text that ends too early reports its length, as "abc without a closing quote gives 4, while
    // a cut literal or an overflowing number reports where it began.
    qint64 offset;
    const char* about;
    friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.about; }
};

class JsonMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(JsonMalformed, IsAFormatErrorAtTheFault) {
    const auto& c = GetParam();
    try {
        parseJson(c.input);
        FAIL() << c.about;
    } catch (const FormatError& error) {
        EXPECT_EQ(error.offset(), c.offset) << c.about;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonMalformed,
    ::testing::Values(MalformedCase{"", 0, "empty text"}, MalformedCase{"{\"a\":1,}", 7, "trailing comma"},
                      MalformedCase{"[1 2]", 3, "missing comma"}, MalformedCase{"01", 1, "leading zero"},
                      MalformedCase{"1.", 2, "fraction without digits"},
                      MalformedCase{"1e999", 0, "real that overflows to infinity"},
                      MalformedCase{"\"a\nb\"", 2, "raw control character in a string"},
                      MalformedCase{"\"\xff\"", 1, "byte that is never UTF-8"},
                      MalformedCase{"\"\xc0\xaf\"", 1, "overlong UTF-8"},
                      MalformedCase{"\"\xed\xa0\x80\"", 1, "UTF-8 encoded surrogate"},
                      MalformedCase{"\xef\xbb\xbf{}", 0, "byte-order mark"},
                      MalformedCase{"{\"a\":1}x", 7, "text after the value"},
                      MalformedCase{"\"abc", 4, "unterminated string"},
                      MalformedCase{"[\"\\x\"]", 3, "unknown escape"}, MalformedCase{"tru", 0, "cut literal"}));

TEST(Json, NestingPastTheCapIsAFormatErrorNotACrash) {
    // Uses the default options, so this depends on the built-in depth cap stopping the parser long
    // before 100000 levels.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_THROW(parseJson(deep), FormatError);
    JsonReadOptions options;
    options.maxDepth = 3;
    // The cap is inclusive: three open arrays pass with maxDepth 3, and the fourth is refused.
    EXPECT_NO_THROW(parseJson("[[[]]]", options));
    EXPECT_THROW(parseJson("[[[[]]]]", options), FormatError);
}

TEST(Json, DuplicateKeysAreRefusedWhenStrictAndLastWinsInPlaceWhenLenient) {
    EXPECT_THROW(parseJson(R"({"a":1,"b":2,"a":3})"), FormatError);
    JsonReadOptions lenient;
    lenient.rejectDuplicateKeys = false;
    // The later value 3 goes into the slot that the first "a" took, so "a" is still written before
    // "b".
    EXPECT_EQ(writeJson(parseJson(R"({"a":1,"b":2,"a":3})", lenient)), QByteArray(R"({"a":3,"b":2})"));

    // Past the linear-search size the check switches to a hash set; it must still catch it.
    QByteArray many = "{";
    for (int i = 0; i < 40; ++i) many += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    // The loop leaves a trailing comma, which must be cut off here to close valid text. The next
    // line keeps it so that a second k7 can follow the 40 distinct keys.
    EXPECT_NO_THROW(parseJson(many.chopped(1) + "}"));
    EXPECT_THROW(parseJson(many + "\"k7\":0}"), FormatError);
}

TEST(Json, TypedAccessOfTheWrongTypeIsATypeError) {
    const JsonValue value = parseJson(R"({"n":1,"r":1.5,"s":"x"})");
    const JsonObject& object = value.asObject();
    EXPECT_EQ(object.find(u"n")->asInteger(), 1);
    // An integer may be read as a real, but a real is not narrowed to an integer: 1.5 throws
    // below.
    EXPECT_EQ(object.find(u"n")->asReal(), 1.0);
    EXPECT_THROW(object.find(u"r")->asInteger(), TypeError);
    EXPECT_THROW(object.find(u"s")->asBool(), TypeError);
    EXPECT_THROW(value.asArray(), TypeError);
    // An absent key gives a null pointer, not an exception, so a caller must check before
    // dereferencing.
    EXPECT_EQ(object.find(u"missing"), nullptr);
}

TEST(Json, WriterRefusesNonFiniteReals) {
    // JSON has no number form for infinity, so writing has to fail instead of producing text that
    // is not JSON.
    EXPECT_THROW(writeJson(JsonValue(std::numeric_limits<double>::infinity())), ArgumentError);
}

TEST(Json, BuiltObjectsKeepInsertionOrderAndInsertReplacesInPlace) {
    JsonObject object;
    object.insert(QStringLiteral("z"), 1);
    object.insert(QStringLiteral("a"), QStringLiteral("x"));
    // A JSON null is a stored value here, not a removal: "z" stays in first place and is written
    // as null.
    object.insert(QStringLiteral("z"), JsonValue(nullptr));
    EXPECT_EQ(writeJson(JsonValue(object)), QByteArray(R"({"z":null,"a":"x"})"));
}

}  // namespace
}  // namespace quorvel
