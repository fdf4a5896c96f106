/*
 * Pins down the exact bytes CosSerializer writes for each kind of value, in its compact form and
 * in the form that preserves real precision. Most tests build a value with the small helpers,
 * serialize it through compact or exact, and compare the whole text; the real formatters are also
 * called directly. Others write into a buffer the test owns, which shows that output is appended
 * and that a refused value leaves earlier output standing. The last two use nesting and cycles,
 * and rely on container handles sharing their contents when copied, so they have to take those
 * structures apart before the values are released.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/serializer.h"

using namespace pdf;

namespace {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string compact(const CosObject& value) {
    return text(CosSerializer::serialize(value));
}

std::string exact(const CosObject& value) {
    return text(CosSerializer::serialize(value, {.preserveRealPrecision = true}));
}

// The false flag selects the parenthesised form; true gives hexadecimal in angle brackets, as the
// rows of WritesValues show.
CosString literal(std::string_view bytes) {
    return CosString(bytesOf(bytes), false);
}

CosArray arrayOf(std::initializer_list<CosObject> items) {
    return CosArray(std::vector<CosObject>(items));
}

CosDictionary dictionaryOf(std::initializer_list<std::pair<std::string_view, CosObject>> entries) {
    CosDictionary d;
    // Entries are written in the order they were set, so the order in the list is the order the
    // expected texts have to show.
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}

// Releases a deeply nested chain of one-item arrays from the inside out, so that
// no destructor has to recurse through all of it.
void dismantle(CosArray root) {
    // Handles are gathered from the outside in and cleared from the inside out. For [[[7]]] the
    // chain holds the outer two arrays; clearing the second frees [7], and clearing the first then
    // frees an array that is already empty.
    std::vector<CosArray> chain;
    for (CosArray a = root; !a.empty() && a[0].isArray(); a = *a[0].asArray()) chain.push_back(a);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->clear();
}

}  // namespace

TEST(CosSerializer, CompactReals) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {3.0, "3.0"},
        {-2.0, "-2.0"},
        {-0.0, "0.0"},  // whole numbers lose the sign of zero
        {100.0, "100.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {1.0 / 3.0, "0.333333"},
        {2.0 / 3.0, "0.666667"},
        {-123.4567894, "-123.456789"},
        // Exact ties (odd multiples of 2^-7) round away from zero, never to even.
        {0.125, "0.125"},
        {0.0078125, "0.007813"},
        {-0.0078125, "-0.007813"},
        {0.0390625, "0.039063"},
        {1000000.0078125, "1000000.007813"},
        // Rounded from the double's exact value: these lie just below the tie they print as.
        {0.0000005, "0"},
        {-0.0000005, "-0"},
        {0.4999995, "0.499999"},
        {999999.9999995, "999999.999999"},
        // ... and these just above it.
        {0.0000015, "0.000002"},
        {1.0000005, "1.000001"},
        {std::nextafter(0.0000005, 1.0), "0.000001"},
        // Tiny values round to a zero that keeps the sign of the value.
        {1e-7, "0"},
        {-1e-7, "-0"},
        {4e-7, "0"},
        {std::numeric_limits<double>::denorm_min(), "0"},
        // From 1e15 the digits stand without a point; from 1e21 too, as exact digits.
        {1e15, "1000000000000000"},
        {1e15 + 0.5, "1000000000000000.5"},
        {-(1e15 + 0.5), "-1000000000000000.5"},
        {1e16, "10000000000000000"},
        {9007199254740992.0, "9007199254740992"},  // 2^53
        {1e21, "1000000000000000000000"},
        {1e23, "99999999999999991611392"},
        {-1e21, "-1000000000000000000000"},
    };
    for (const Row& row : rows) EXPECT_EQ(CosSerializer::formatReal(row.value), row.text) << row.value;
    // The largest double is about 1.797e308, so its whole part has 309 digits, and the size check
    // also proves that no point or exponent is written.
    const std::string largest = CosSerializer::formatReal(DBL_MAX);
    EXPECT_EQ(largest.size(), 309u);
    EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
}

TEST(CosSerializer, ExactReals) {
    struct Row {
        double value;
        std::string text;
    };
    // The fewest digits that read back as the same double, spelled without an exponent because PDF
    // numbers have none. The smallest denormal is 5e-324 in shortest digits, hence 323 zeros after
    // the point and then the 5.
    const Row rows[] = {
        {3.0, "3.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {-1.25, "-1.25"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1.5e-7, "0.00000015"},
        {4e-7, "0.0000004"},
        {0.0078125, "0.0078125"},
        {1e16, "10000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e21, "1" + std::string(21, '0') + ".0"},
        {1e23, "1" + std::string(23, '0') + ".0"},  // shortest digits, not the exact value
        {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
    };
    for (const Row& row : rows) EXPECT_EQ(CosSerializer::formatRealExact(row.value), row.text) << row.value;
}

TEST(CosSerializer, RefusesNonFiniteReals) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {std::numeric_limits<double>::quiet_NaN(), "Invalid argument (value): must be finite: NaN"},
        {std::numeric_limits<double>::infinity(), "Invalid argument (value): must be finite: Infinity"},
        {-std::numeric_limits<double>::infinity(), "Invalid argument (value): must be finite: -Infinity"},
    };
    for (const Row& row : rows) {
        // Both formatters share a signature and must refuse with the same message, so one loop
        // checks them through a function pointer.
        for (auto format : {&CosSerializer::formatReal, &CosSerializer::formatRealExact}) {
            try {
                format(row.value);
                // Reached when the formatter returned instead of throwing.
                ADD_FAILURE() << row.text;
            } catch (const CosArgumentError& e) {
                EXPECT_STREQ(e.what(), row.text);
                EXPECT_EQ(e.name(), "value");
            }
        }
        // What was written before the value stays; nothing of the value is written.
        for (bool preserve : {false, true}) {
            Bytes buffer = bytesOf("before ");
            CosSerializer serializer(buffer, preserve);
            // The bad value stands second in an array, so the exception arises after the bracket,
            // the 1 and the separating space are already in the buffer. A caller who wants all or
            // nothing has to cut the buffer back itself.
            EXPECT_THROW(serializer.writeObject(arrayOf({CosInteger{1}, CosReal{row.value}})), std::invalid_argument);
            EXPECT_EQ(text(buffer), "before [1 ");
        }
    }
}

TEST(CosSerializer, WritesValues) {
    struct Row {
        CosObject value;
        std::string text;
    };
    // The dictionary is written as given: /Length 3 comes from the test, and framed below, with an
    // empty dictionary, gets no /Length added.
    CosStream stream(dictionaryOf({{"Length", CosInteger{3}}}), SharedBytes(bytesOf("abc")));
    CosStream framed(CosDictionary(), SharedBytes(bytesOf("\nx\n")));
    // In names, bytes outside the printable range, delimiters and '#' itself become # and two hex
    // digits, so "A B#1" turns into /A#20B#231. Literal strings escape parentheses, backslash, CR
    // and LF, and keep other bytes raw. Texts holding a NUL pass an explicit length, since a plain
    // C string would end there.
    const Row rows[] = {
        {CosNull{}, "null"},
        {CosBoolean{true}, "true"},
        {CosBoolean{false}, "false"},
        {CosInteger{-42}, "-42"},
        {CosInteger{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {CosReference{12, 0}, "12 0 R"},
        {CosReference{-3, 5'000'000'000}, "-3 5000000000 R"},
        {CosName(""), "/"},
        {CosName("Type"), "/Type"},
        {CosName("A B#1"), "/A#20B#231"},
        {CosName("a(b"), "/a#28b"},
        {CosName("()<>[]{}/%"), "/#28#29#3C#3E#5B#5D#7B#7D#2F#25"},
        {CosName("!~\x7F\xE9"), "/!~#7F#E9"},
        {CosName(std::string_view("\0\x0A", 2)), "/#00#0A"},
        {literal("a(b)c\n"), "(a\\(b\\)c\\n)"},
        {literal("\r\\)("), "(\\r\\\\\\)\\()"},
        {literal(std::string_view("\0\t\x80\xFF", 4)), std::string("(\0\t\x80\xFF)", 6)},
        {literal(""), "()"},
        {CosString(Bytes{}, true), "<>"},
        {CosString(Bytes{0x01, 0xAB, 0x00, 0xFF}, true), "<01AB00FF>"},
        {CosArray(), "[]"},
        {CosDictionary(), "<< >>"},
        {arrayOf({CosInteger{1}, arrayOf({CosInteger{2}}), dictionaryOf({{"K", CosArray()}}), CosName("N")}),
         "[1 [2] << /K [] >> /N]"},
        {dictionaryOf({{"Type", CosName("Page")}, {"Count", CosInteger{3}}, {"R", CosReal{0.5}}}),
         "<< /Type /Page /Count 3 /R 0.5 >>"},
        {dictionaryOf({{"A B", CosNull{}}}), "<< /A#20B null >>"},
        {stream, "<< /Length 3 >>\nstream\nabc\nendstream"},
        {framed, "<< >>\nstream\n\nx\n\nendstream"},  // one LF each side, whatever the data holds
        {arrayOf({stream}), "[<< /Length 3 >>\nstream\nabc\nendstream]"},
    };
    for (const Row& row : rows) {
        // One expected text serves both forms, so a row may hold a real such as 0.5, which they
        // spell alike, but not one they spell differently.
        EXPECT_EQ(compact(row.value), row.text) << row.text;
        EXPECT_EQ(exact(row.value), row.text) << row.text;
    }
}

TEST(CosSerializer, ChoosesTheRealForm) {
    // Each item but the last differs between the forms: rounding to six decimals, the point on
    // large whole numbers, and the sign of zero.
    CosArray reals = arrayOf({CosReal{0.1234567}, CosReal{1e16}, CosReal{-0.0}, CosReal{2.0}});
    EXPECT_EQ(compact(reals), "[0.123457 10000000000000000 0.0 2.0]");
    EXPECT_EQ(exact(reals), "[0.1234567 10000000000000000.0 -0.0 2.0]");
}

TEST(CosSerializer, WritesIndirectObjectsIntoASharedBuffer) {
    // Both serializers append to this buffer and neither clears it. The choice of real form
    // belongs to the serializer, so 1/3 comes out in two spellings.
    Bytes buffer = bytesOf("%PDF-1.7\n");
    CosSerializer first(buffer, false);
    first.writeIndirectObject({12, 0, dictionaryOf({{"A", CosReal{1.0 / 3.0}}})});
    CosSerializer second(buffer, true);
    // Number and generation are written as they are, without a range check.
    second.writeIndirectObject({-1, 65535, CosReal{1.0 / 3.0}});
    EXPECT_EQ(text(buffer),
              "%PDF-1.7\n12 0 obj\n<< /A 0.333333 >>\nendobj\n-1 65535 obj\n0.3333333333333333\nendobj\n");
}

TEST(CosSerializer, WritesDeepValuesWithoutRecursion) {
    // Deep enough that one stack frame per level could exhaust the call stack.
    constexpr int kDepth = 200'000;
    CosArray root;
    // Copies of a CosArray share their contents, so pushing through inner grows the structure
    // under root. Each new array is pushed first and then becomes inner; starting at 1 gives
    // kDepth arrays in all, counting root.
    CosArray inner = root;
    for (int i = 1; i < kDepth; ++i) {
        CosArray next;
        inner.push(next);
        inner = next;
    }
    inner.push(CosInteger{7});
    std::string out = compact(root);
    EXPECT_EQ(out, std::string(kDepth, '[') + "7" + std::string(kDepth, ']'));
    // Needed before root goes out of scope, or releasing it would recurse through every level.
    dismantle(root);
}

TEST(CosSerializer, RefusesAValueThatHoldsItself) {
    CosArray loop;
    CosDictionary middle;
    // loop is still empty here; as handles share contents, the later push of middle closes the
    // cycle loop, middle, loop.
    middle.set("Back", loop);
    loop.push(CosInteger{1});
    loop.push(middle);
    EXPECT_THROW(compact(loop), std::invalid_argument);
    // A deep but acyclic value that shares one container in many places is fine.
    CosArray shared = arrayOf({CosInteger{5}});
    CosArray many;
    for (int i = 0; i < 1000; ++i) many.push(shared);
    // Two brackets, a thousand times "[5]" and 999 spaces make 4001 bytes. Meeting a container
    // again is no error as long as it does not lie inside itself.
    EXPECT_EQ(compact(many).size(), 2 + 1000 * 3 + 999);
    middle.remove("Back");  // break the cycle so the values can be freed
}
