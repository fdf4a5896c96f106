// The filter chain: /Filter, /DecodeParms, stopping, resolving and limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "encoders.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {
namespace {

CosArray names(std::initializer_list<const char*> list) {
    CosArray array;
    for (const char* n : list) array.push(CosName(n));
    return array;
}

// Sets only the given entries; /Length is not added for the caller.
CosStream streamOf(Bytes data, std::initializer_list<std::pair<const char*, CosObject>> entries) {
    CosDictionary dictionary;
    for (const auto& [key, value] : entries) dictionary.set(key, value);
    return CosStream(dictionary, SharedBytes(std::move(data)));
}

Bytes decoded(const CosStream& stream, const DecodeStreamOptions& options = {}) {
    return decodeStream(stream, options).toBytes();
}

// Parameters matching lzwEncode(..., false). Without them LZW decoding assumes early change, so a
// test can tell from the output whether they arrived.
CosDictionary earlyChangeZero() {
    CosDictionary d;
    d.set("EarlyChange", CosInteger{0});
    return d;
}

// Long enough that early and late code-width changes decode differently.
const Bytes kText = testenc::randomBytes(5000, 21, 30);

TEST(DecodeStream, ReturnsTheStoredDataWhenNoFilterApplies) {
    const Bytes data = bytesOf("<not encoded>");
    // None of these values is a name or holds one: null, an integer, a reference with no resolver,
    // an empty array and a string that merely spells a filter. Each must count as no filter, not
    // as an error.
    for (CosObject filter : {CosObject(), CosObject(CosInteger{3}), CosObject(CosReference{9, 0}),
                             CosObject(CosArray()), CosObject(CosString(bytesOf("FlateDecode")))}) {
        CosStream stream = streamOf(data, {{"Filter", filter}});
        SharedBytes result = decodeStream(stream);
        // Compares addresses, not contents: the result must share the stream's buffer instead of
        // copying it.
        EXPECT_EQ(result.data(), stream.data().data()) << "not the stored buffer for " << filter.toString();
        EXPECT_EQ(result.toBytes(), data);
    }
    EXPECT_EQ(decoded(streamOf(data, {{"Length", CosInteger{13}}})), data);
}

TEST(DecodeStream, RunsTheFiltersInOrderUnderFullAndShortNames) {
    const Bytes data = testenc::randomBytes(400, 5, 4);
    // The encoders nest in reverse of the chain: the hex layer is put on last and so is decoded
    // first. The alphabet of 4 gives both runs and literals to the run-length code.
    const std::string hexOfRunLength = testenc::hexEncode(testenc::runLengthEncode(data));
    for (auto chain : {names({"ASCIIHexDecode", "RunLengthDecode"}), names({"AHx", "RL"})}) {
        EXPECT_EQ(decoded(streamOf(bytesOf(hexOfRunLength), {{"Filter", chain}})), data);
    }
    const std::string a85OfFlateOfLzw = testenc::ascii85Encode(testenc::zlibCompress(testenc::lzwEncode(kText)));
    EXPECT_EQ(decoded(streamOf(bytesOf(a85OfFlateOfLzw), {{"Filter", names({"A85", "Fl", "LZW"})}})), kText);
}

TEST(DecodeStream, ASingleParametersDictionaryGoesToTheFirstFilterOnly) {
    // LZW with early change inside Flate: /EarlyChange 0 must not reach LZW.
    const Bytes data = testenc::zlibCompress(testenc::lzwEncode(kText, true));
    // Flate has no use for /EarlyChange, so the dictionary is harmless there. If it were also
    // applied to LZW, the early-change data would be read with late widths and would not give
    // kText.
    CosStream stream =
        streamOf(data, {{"Filter", names({"FlateDecode", "LZWDecode"})}, {"DecodeParms", earlyChangeZero()}});
    EXPECT_EQ(decoded(stream), kText);
}

TEST(DecodeStream, ParametersFollowTheListOfNamesNotTheArray) {
    // The integer in /Filter is skipped, so the second parameters entry belongs to LZW.
    const Bytes data = testenc::zlibCompress(testenc::lzwEncode(kText, false));
    // The names reduce to Flate and LZW, which pair with null and /EarlyChange 0. Pairing by
    // position in /Filter would give the dictionary to the integer and leave LZW with its early
    // default, which misreads this late-change data.
    CosArray filters = names({"FlateDecode"});
    filters.push(CosInteger{5});
    filters.push(CosName("LZWDecode"));
    CosArray parms;
    parms.push(CosNull{});
    parms.push(earlyChangeZero());
    EXPECT_EQ(decoded(streamOf(data, {{"Filter", filters}, {"DecodeParms", parms}})), kText);
}

// /DP serves only when /DecodeParms is absent. In the second half /DecodeParms is an integer,
// useless as parameters, yet it still shadows /DP: LZW must fall back to early change, which is
// how that data was encoded.
TEST(DecodeStream, DecodeParmsHidesDPWhateverItHolds) {
    const Bytes late = testenc::lzwEncode(kText, false);
    EXPECT_EQ(decoded(streamOf(late, {{"Filter", CosName("LZW")}, {"DP", earlyChangeZero()}})), kText);
    const Bytes early = testenc::lzwEncode(kText, true);
    EXPECT_EQ(decoded(streamOf(
                  early, {{"Filter", CosName("LZW")}, {"DecodeParms", CosInteger{1}}, {"DP", earlyChangeZero()}})),
              kText);
}

TEST(DecodeStream, StopsBeforeTheNamedFilter) {
    const Bytes jpegLike = bytesOf("\xFF\xD8 pretend JPEG \xFF\xD9");
    CosStream stream = streamOf(testenc::zlibCompress(jpegLike), {{"Filter", names({"FlateDecode", "DCTDecode"})}});
    DecodeStreamOptions options;
    // DCTDecode has no decoder, so this passes only if the chain halts before looking for one; the
    // result is the output of Flate.
    options.stopBeforeFilter = "DCTDecode";
    EXPECT_EQ(decoded(stream, options), jpegLike);
    // Stopping at the first filter runs nothing, so the bytes come back still compressed.
    options.stopBeforeFilter = "FlateDecode";
    EXPECT_EQ(decoded(stream, options), stream.data().toBytes());
}

TEST(DecodeStream, NamesWithoutADecoderAreUnsupported) {
    const Bytes data = testenc::zlibCompress(bytesOf("x"));
    // The last two show that names are matched by exact case: "AHX" is not the short name "AHx".
    for (const char* name : {"DCTDecode", "JPXDecode", "JBIG2Decode", "Crypt", "flatedecode", "AHX"}) {
        try {
            // The Flate layer is valid, so the only thing that can fail is the second name, and
            // the exception must report that one.
            decoded(streamOf(data, {{"Filter", names({"FlateDecode", name})}}));
            ADD_FAILURE() << name << ": no error";
        } catch (const UnsupportedFilterException& e) {
            EXPECT_EQ(e.filter(), name);
            EXPECT_EQ(std::string(e.what()), std::string("UnsupportedFilterException: ") + name);
        }
    }
}

TEST(DecodeStream, FollowsReferencesOnlyWithAResolver) {
    const Bytes data = testenc::lzwEncode(kText, false);
    CosArray parms;
    parms.push(CosReference{8, 0});
    CosArray filters;
    filters.push(CosReference{7, 0});
    // Each level goes through a reference: /DecodeParms is 6, an array whose entry is 8, and the
    // /Filter entry is 7, which leads to 77 and then to the name. The data uses late change, so
    // kText comes out only if reference 8 is followed too.
    CosStream stream = streamOf(data, {{"Filter", filters}, {"DecodeParms", CosReference{6, 0}}});

    DecodeStreamOptions options;
    options.resolve = [&](const CosObject& object) -> CosObject {
        // asReference() is used unchecked, so the test also relies on resolve being called with
        // references only.
        const std::int64_t number = object.asReference()->objectNumber;
        if (number == 6) return parms;
        if (number == 7) return CosReference{77, 0};  // resolved again
        if (number == 77) return CosName("LZWDecode");
        return earlyChangeZero();
    };
    EXPECT_EQ(decoded(stream, options), kText);
    EXPECT_EQ(decoded(stream), data) << "without a resolver the reference is no filter name";

    // Following this reference never reaches a value. Resolving has to give up, and the entry then
    // counts as no filter, so the stored data comes back.
    options.resolve = [](const CosObject& object) { return object; };  // a reference to itself
    EXPECT_EQ(decoded(stream, options), data);
}

TEST(DecodeStream, RejectsAChainLongerThanTheLimit) {
    const Bytes data = bytesOf("41");
    DecodeStreamOptions options;
    options.limits.maxChainLength = 3;
    // Three names meet the limit exactly. As run-length data, '4' (52) announces 53 literal bytes
    // and only one follows; the chain is expected to end in empty output, not in an error.
    EXPECT_EQ(decoded(streamOf(data, {{"Filter", names({"RL", "AHx", "RL"})}}), options), Bytes{});
    EXPECT_THROW(decoded(streamOf(data, {{"Filter", names({"RL", "AHx", "RL", "RL"})}}), options), CosFormatException);
    // Names without a decoder count too: the limit is checked before decoding.
    EXPECT_THROW(decoded(streamOf(data, {{"Filter", names({"DCTDecode", "A", "B", "C"})}}), options),
                 CosFormatException);
}

TEST(DecodeStream, EveryDecoderStopsAtTheOutputLimit) {
    CosDictionary manyRows;
    manyRows.set("Columns", CosInteger{80});
    manyRows.set("K", CosInteger{-1});
    struct Case {
        const char* filter;
        Bytes data;
        CosObject parameters;
    };
    // Each input decodes to more than 1000 bytes. Flate and LZW give 2000. The 20 run-length bytes
    // are 10 pairs of 128 copies each, 1280 bytes. 2002 hex digits give 1001 bytes, one too many,
    // and 300 'z' give 1200. The fax data has 800 one-bit rows of 80 pixels, 10 bytes each, so
    // 8000.
    const Case cases[] = {
        {"FlateDecode", testenc::zlibCompress(Bytes(2000, 0)), CosNull{}},
        {"LZWDecode", testenc::lzwEncode(Bytes(2000, 0)), CosNull{}},
        {"RunLengthDecode", Bytes(20, 0x81), CosNull{}},
        {"ASCIIHexDecode", bytesOf(std::string(2002, 'a')), CosNull{}},
        {"ASCII85Decode", bytesOf(std::string(300, 'z')), CosNull{}},
        {"CCITTFaxDecode", Bytes(100, 0xFF), manyRows},  // every bit one all-white row (V0)
    };
    DecodeStreamOptions options;
    options.limits.maxOutputBytes = 1000;
    for (const Case& c : cases) {
        try {
            decoded(streamOf(c.data, {{"Filter", CosName(c.filter)}, {"DecodeParms", c.parameters}}), options);
            ADD_FAILURE() << c.filter << ": no error";
        } catch (const CosFormatException& e) {
            // The message names the filter that hit the limit, so a failure inside a chain can be
            // traced to its step.
            EXPECT_EQ(std::string(e.what()), std::string(c.filter) + ": decoded data passes the limit of 1000 bytes");
        }
    }
}

TEST(DecodeStream, ASingleFlateGivesTheChainsAnswerWhateverMemoryItDecodesIn) {
    // decodeStream may inflate into memory of its own; decodeStreamBytes runs
    // the chain as always. Both must answer alike on every kind of data.
    const Bytes text = testenc::randomBytes(6000, 7, 20);
    const Bytes compressed = testenc::zlibCompress(text);
    Bytes wrongChecksum = compressed;
    // The last byte belongs to the Adler-32 checksum, so the compressed body itself stays intact.
    wrongChecksum.back() ^= 0x10;
    CosDictionary png;
    // Each PNG row carries its own type byte, so predictor 12 also decodes the rows that
    // pngPredict writes with types cycling from 0 to 4. 6000 bytes make 60 rows of 100.
    png.set("Predictor", CosInteger{12});
    png.set("Columns", CosInteger{100});
    CosDictionary none;
    none.set("Predictor", CosInteger{1});
    struct Case {
        const char* name;
        Bytes data;
        CosObject parameters;
        std::size_t cap;
    };
    // The cap cases sit on both sides of the boundary: 6000 bytes are allowed under a cap of 6000
    // and refused under 5999. "truncated" loses the 4-byte checksum and 36 bytes of the body.
    const Case cases[] = {
        {"plain", compressed, CosNull{}, FilterLimits::kDefaultMaxOutputBytes},
        {"predictor 1", compressed, none, FilterLimits::kDefaultMaxOutputBytes},
        {"PNG rows", testenc::zlibCompress(testenc::pngPredict(text, 100, 1, -1)), png,
         FilterLimits::kDefaultMaxOutputBytes},
        {"wrong checksum", wrongChecksum, CosNull{}, FilterLimits::kDefaultMaxOutputBytes},
        {"truncated", Bytes(compressed.begin(), compressed.end() - 40), CosNull{}, FilterLimits::kDefaultMaxOutputBytes},
        {"bad header", bytesOf("xy"), CosNull{}, FilterLimits::kDefaultMaxOutputBytes},
        {"cap met", compressed, CosNull{}, text.size()},
        {"cap passed", compressed, CosNull{}, text.size() - 1},
        {"large", testenc::zlibCompress(Bytes(3 << 20, 'a')), CosNull{}, FilterLimits::kDefaultMaxOutputBytes},
    };
    // Reduces a decode to one string, either size and hash or the error text, so that results and
    // failures are compared in the same way. Any exception other than CosDataException escapes and
    // fails the test.
    auto answer = [](auto decode) {
        try {
            const Bytes bytes = decode();
            return std::to_string(bytes.size()) + " " +
                   std::to_string(std::hash<std::string_view>()(
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        } catch (const CosDataException& e) {
            return std::string("error: ") + e.what();
        }
    };
    // Shared by all cases on purpose of the check: anything left in it by an earlier case,
    // including one that failed, must not change a later answer.
    InflateWorkspace workspace;
    for (const Case& c : cases) {
        const CosStream stream = streamOf(c.data, {{"Filter", CosName("FlateDecode")}, {"DecodeParms", c.parameters}});
        for (InflateWorkspace* in : {static_cast<InflateWorkspace*>(nullptr), &workspace}) {
            DecodeStreamOptions options;
            options.limits.maxOutputBytes = c.cap;
            options.workspace = in;
            // The expected answer uses the same options, workspace and cap, so the two calls
            // differ only in the function that decodes.
            const std::string expected = answer([&] { return decodeStreamBytes(stream, options); });
            EXPECT_EQ(answer([&] { return decodeStream(stream, options).toBytes(); }), expected) << c.name;
            // Agreement alone would also hold if both functions were wrong in the same way; this
            // ties one case to the original text.
            if (std::string(c.name) == "plain") {
                EXPECT_EQ(decoded(stream, options), text);
            }
        }
    }
}

// The default of 1 differs from the 7 stored in each entry, so a result of 1 shows that the value
// was ignored. A real is not rounded, a reference is not followed, and a null dictionary acts like
// a missing key. For trueParam a nonzero integer does not count as true.
TEST(FilterParameters, CountOnlyDirectValuesOfTheirType) {
    CosDictionary d;
    d.set("Int", CosInteger{7});
    d.set("Real", CosReal{7.0});
    d.set("Ref", CosReference{7, 0});
    d.set("Yes", CosBoolean{true});
    d.set("No", CosBoolean{false});
    EXPECT_EQ(intParam(&d, "Int", 1), 7);
    EXPECT_EQ(intParam(&d, "Real", 1), 1);
    EXPECT_EQ(intParam(&d, "Ref", 1), 1);
    EXPECT_EQ(intParam(&d, "Missing", 1), 1);
    EXPECT_EQ(intParam(nullptr, "Int", 1), 1);
    EXPECT_TRUE(trueParam(&d, "Yes"));
    EXPECT_FALSE(trueParam(&d, "No"));
    EXPECT_FALSE(trueParam(&d, "Int"));
    EXPECT_FALSE(trueParam(nullptr, "Yes"));
}

}  // namespace
}  // namespace pdf
