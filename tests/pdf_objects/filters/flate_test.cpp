// FlateDecode and inflateZlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoders.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"
#include "pdf_objects/filters/flate.h"
#include "pdf_objects/filters/predictor.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {
namespace {

// A zlib stream whose deflate body is one fixed-Huffman block: a zero byte,
// then `copies` matches of length 258 at distance 1. Each match costs 13 bits
// and yields 258 bytes, so a few megabytes inflate to a gigabyte. With
// `invalidBlockAfter`, the block is not the last one and a block of the reserved
// type follows it.
Bytes zeroBomb(std::size_t copies, bool invalidBlockAfter = false) {
    Bytes out = {0x78, 0x01};
    std::uint32_t buffer = 0;
    unsigned count = 0;
    auto putLsbFirst = [&](std::uint32_t value, unsigned width) {
        buffer |= value << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    };
    // Huffman codes go out most significant bit first.
    auto putCode = [&](std::uint32_t code, unsigned width) {
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < width; ++i) reversed |= ((code >> i) & 1u) << (width - 1 - i);
        putLsbFirst(reversed, width);
    };
    putLsbFirst(invalidBlockAfter ? 0 : 1, 1);  // last block?
    putLsbFirst(1, 2);                          // fixed Huffman codes
    putCode(0x30, 8);   // literal 0
    // Length 258 (code 11000101) then distance 1 (code 00000), bit-reversed once.
    std::uint32_t match = 0;
    for (unsigned i = 0; i < 8; ++i) match |= ((0xC5u >> i) & 1u) << (7 - i);
    for (std::size_t i = 0; i < copies; ++i) putLsbFirst(match, 13);
    putCode(0, 7);  // end of block
    if (invalidBlockAfter) putLsbFirst(0b111, 3);  // last block, reserved type 3
    if (count) out.push_back(static_cast<std::uint8_t>(buffer));
    const std::uint64_t total = 1 + std::uint64_t{258} * copies;
    const std::uint32_t adler = static_cast<std::uint32_t>(total % 65521) << 16 | 1u;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// /DecodeParms of rows of two RGB pixels under the PNG predictors.
CosDictionary pngRowParameters() {
    CosDictionary parameters;
    parameters.set("Predictor", CosInteger{12});
    parameters.set("Colors", CosInteger{3});
    parameters.set("Columns", CosInteger{2});
    return parameters;
}

TEST(InflateZlib, InflatesACompleteStreamAndIgnoresWhatFollows) {
    const Bytes data = testenc::randomBytes(100000, 1, 20);
    Bytes compressed = testenc::zlibCompress(data);
    compressed.push_back('\n');
    compressed.push_back('\r');
    InflateResult result = inflateZlib(compressed);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.data, data);
}

TEST(InflateZlib, TellsTruncatedDataFromComplete) {
    const Bytes data = testenc::randomBytes(100000, 2, 20);
    const Bytes compressed = testenc::zlibCompress(data);
    // Without its checksum the body is whole but unverified: not complete.
    InflateResult noChecksum = inflateZlib(ByteView(compressed.data(), compressed.size() - 4));
    EXPECT_FALSE(noChecksum.complete);
    EXPECT_TRUE(noChecksum.bodyEnded);
    EXPECT_EQ(noChecksum.data, data);

    InflateResult half = inflateZlib(ByteView(compressed.data(), compressed.size() / 2));
    EXPECT_FALSE(half.complete);
    EXPECT_FALSE(half.bodyEnded);
    ASSERT_GT(half.data.size(), 1000u);
    ASSERT_LT(half.data.size(), data.size());
    EXPECT_TRUE(std::equal(half.data.begin(), half.data.end(), data.begin()));

    for (const ByteView& tiny : {ByteView(), ByteView(compressed.data(), 1)}) {
        InflateResult empty = inflateZlib(tiny);
        EXPECT_FALSE(empty.complete);
        EXPECT_FALSE(empty.bodyEnded);
        EXPECT_TRUE(empty.data.empty());
    }
}

TEST(InflateZlib, RejectsDataThatZlibRejects) {
    Bytes compressed = testenc::zlibCompress(bytesOf("some text that compresses, some text that compresses"));
    Bytes badHeader = compressed;
    badHeader[1] ^= 1;
    Bytes unknownMethod = compressed;
    unknownMethod[0] = 0x79;
    unknownMethod[1] = 0x18;  // (0x79 << 8 | 0x18) % 31 == 0
    const Bytes badBlockType = {0x78, 0x01, 0x07};
    const Bytes presetDictionary = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
    struct Case {
        const char* what;
        Bytes data;
        const char* message;
    };
    for (const Case& c : {Case{"header check", badHeader, "FlateDecode: incorrect header check"},
                          Case{"method", unknownMethod, "FlateDecode: unknown compression method"},
                          Case{"block type", badBlockType, "FlateDecode: invalid block type"},
                          Case{"preset dictionary", presetDictionary, "FlateDecode: invalid zlib data"}}) {
        try {
            inflateZlib(c.data);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const CosFormatException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

// A damaged checksum, or none, after a body that inflates to its end: other
// readers show such streams, and the data is all there is. A real manual with
// one byte of a checksum changed lost most of its pages to this.
TEST(InflateZlib, TakesAWholeBodyWhoseChecksumIsMissingOrWrong) {
    const Bytes data = testenc::randomBytes(20000, 7, 20);
    const Bytes compressed = testenc::zlibCompress(data);
    Bytes wrong = compressed;
    wrong[wrong.size() - 2] ^= 0x40;
    struct Case {
        const char* what;
        Bytes stored;
    };
    for (const Case& c : {Case{"wrong checksum", wrong},
                          Case{"no checksum", Bytes(compressed.begin(), compressed.end() - 4)},
                          Case{"part of a checksum", Bytes(compressed.begin(), compressed.end() - 1)}}) {
        InflateResult result = inflateZlib(c.stored);
        EXPECT_TRUE(result.bodyEnded) << c.what;
        // Never complete: the compactor and the optimiser leave such data as stored.
        EXPECT_FALSE(result.complete) << c.what;
        EXPECT_EQ(result.data, data) << c.what;
        EXPECT_EQ(FlateFilter().decode(c.stored, nullptr, {}), data) << c.what;
    }
    EXPECT_TRUE(inflateZlib(compressed).complete);
}

TEST(InflateZlib, StopsAtTheOutputLimit) {
    const Bytes compressed = testenc::zlibCompress(Bytes(5000, 'x'));
    EXPECT_EQ(inflateZlib(compressed, {5000}).data.size(), 5000u);
    EXPECT_THROW(inflateZlib(compressed, {4999}), CosFormatException);
    // Readers that need only the first bytes stop there without an error.
    InflateResult first = inflateZlib(compressed, {4999, true});
    EXPECT_EQ(first.data, Bytes(4999, 'x'));
    EXPECT_FALSE(first.bodyEnded);
    EXPECT_FALSE(first.complete);
    EXPECT_TRUE(inflateZlib(compressed, {5000, true}).complete);
}

// Output many times larger than its input is counted first and inflated again
// into a result of its exact size: that second pass must give the same data and
// keep every limit and error of the first.
TEST(InflateZlib, OutputFarLargerThanTheInputKeepsItsDataLimitsAndErrors) {
    const Bytes block = testenc::randomBytes(5000, 11);
    Bytes data;
    for (int i = 0; i < 600; ++i) {
        data.insert(data.end(), block.begin(), block.end());
        data[data.size() - 1 - static_cast<std::size_t>(i) * 7] ^= 0x5A;
    }
    const Bytes compressed = testenc::zlibCompress(data);
    ASSERT_LT(compressed.size() * 64, data.size());

    InflateResult whole = inflateZlib(compressed);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.data, data);

    Bytes wrong = compressed;
    wrong.back() ^= 1;
    InflateResult unchecked = inflateZlib(wrong);
    EXPECT_TRUE(unchecked.bodyEnded);
    EXPECT_FALSE(unchecked.complete);
    EXPECT_EQ(unchecked.data, data);

    InflateResult half = inflateZlib(ByteView(compressed.data(), compressed.size() / 2));
    EXPECT_FALSE(half.bodyEnded);
    ASSERT_GT(half.data.size(), data.size() / 4);
    ASSERT_LT(half.data.size(), data.size());
    EXPECT_TRUE(std::equal(half.data.begin(), half.data.end(), data.begin()));

    EXPECT_EQ(inflateZlib(compressed, {data.size()}).data, data);
    EXPECT_THROW(inflateZlib(compressed, {data.size() - 1}), CosFormatException);
    InflateResult prefix = inflateZlib(compressed, {data.size() - 1000, true});
    EXPECT_FALSE(prefix.bodyEnded);
    EXPECT_EQ(prefix.data, Bytes(data.begin(), data.end() - 1000));

    // Two megabytes of good output, then a block zlib refuses: refused whole.
    try {
        inflateZlib(zeroBomb(8000, true));
        ADD_FAILURE() << "no error";
    } catch (const CosFormatException& e) {
        EXPECT_STREQ(e.what(), "FlateDecode: invalid block type");
    }
    EXPECT_EQ(inflateZlib(zeroBomb(8000)).data, Bytes(1 + 258 * 8000, 0));
}

// With a workspace, the first pass writes into the workspace's buffer, which
// stays for the next inflate; every result is copied out at its own size and
// is that of a one-off inflate.
TEST(InflateZlib, AWorkspaceKeepsItsBufferAndGivesExactResults) {
    const Bytes data = testenc::randomBytes(20000, 5, 12);
    const Bytes compressed = testenc::zlibCompress(data);
    InflateWorkspace workspace;
    InflateOptions options;
    options.workspace = &workspace;

    // Left-over contents are written over.
    workspace.buffer.assign(300 * 1024, 7);
    const std::uint8_t* memory = workspace.buffer.data();
    InflateResult first = inflateZlib(compressed, options);
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.data, data);
    EXPECT_EQ(first.data.capacity(), data.size());
    EXPECT_EQ(workspace.buffer.data(), memory);
    InflateResult again = inflateZlib(compressed, options);
    EXPECT_EQ(again.data, data);
    EXPECT_EQ(workspace.buffer.data(), memory);

    // A buffer smaller than the first pass wants is grown, then kept.
    workspace.buffer.assign(64, 1);
    Bytes repeated;
    for (int i = 0; i < 200; ++i) repeated.insert(repeated.end(), data.begin(), data.begin() + 3000);
    const Bytes packed = testenc::zlibCompress(repeated);
    ASSERT_LT(packed.size() * 16, repeated.size());
    InflateResult grown = inflateZlib(packed, options);
    EXPECT_TRUE(grown.complete);
    EXPECT_EQ(grown.data, repeated);
    EXPECT_GT(workspace.buffer.size(), 64u);
    const std::uint8_t* kept = workspace.buffer.data();
    EXPECT_EQ(inflateZlib(compressed, options).data, data);
    EXPECT_EQ(workspace.buffer.data(), kept);

    // Errors and limits: every answer is that of a one-off inflate.
    Bytes bad = compressed;
    bad[2] = 0xFF;  // a reserved block type
    EXPECT_THROW(inflateZlib(bad, options), CosFormatException);
    options.maxOutputBytes = data.size() - 1;
    EXPECT_THROW(inflateZlib(compressed, options), CosFormatException);
    options.stopAtLimit = true;
    InflateResult prefix = inflateZlib(compressed, options);
    EXPECT_FALSE(prefix.bodyEnded);
    EXPECT_EQ(prefix.data, Bytes(data.begin(), data.end() - 1));
    options = {};
    options.workspace = &workspace;
    const ByteView half(compressed.data(), compressed.size() / 2);
    InflateResult halfInWorkspace = inflateZlib(half, options);
    EXPECT_FALSE(halfInWorkspace.bodyEnded);
    EXPECT_EQ(halfInWorkspace.data, inflateZlib(half).data);

    // Through a filter chain, with a predictor after the inflate.
    const Bytes image = testenc::randomBytes(6 * 400, 4);
    const CosDictionary parameters = pngRowParameters();
    CosDictionary dictionary;
    dictionary.set("Filter", CosName("FlateDecode"));
    dictionary.set("DecodeParms", parameters);
    const CosStream stream(dictionary, SharedBytes(testenc::zlibCompress(testenc::pngPredict(image, 6, 3, -1))));
    DecodeStreamOptions decoding;
    decoding.workspace = &workspace;
    EXPECT_EQ(decodeStreamBytes(stream, decoding), image);
    EXPECT_EQ(decodeStreamBytes(stream), image);
}

// The size a caller expects only decides the first buffer: right, short,
// long, absurd or absent, every answer (data, flags, errors) is the same.
TEST(InflateZlib, AnExpectedSizeChangesNoAnswer) {
    // Runs of one random block, each with a byte changed: output many times the
    // input, past the first buffer made without a size.
    const Bytes block = testenc::randomBytes(3000, 3);
    Bytes data;
    for (int i = 0; i < 100; ++i) {
        data.insert(data.end(), block.begin(), block.end());
        data[data.size() - 1 - static_cast<std::size_t>(i)] ^= 0x5A;
    }
    const Bytes compressed = testenc::zlibCompress(data);
    ASSERT_GT(data.size(), 8 * compressed.size());
    Bytes wrongChecksum = compressed;
    wrongChecksum.back() ^= 0x01;
    Bytes reserved = compressed;
    reserved[2] = 0xFF;  // a reserved block type
    const Bytes bomb = zeroBomb(4000);
    struct Case {
        const char* name;
        Bytes input;
        std::size_t cap;
        bool stopAtLimit;
    };
    const std::vector<Case> cases = {
        {"whole", compressed, FilterLimits::kDefaultMaxOutputBytes, false},
        {"wrong checksum", wrongChecksum, FilterLimits::kDefaultMaxOutputBytes, false},
        {"truncated", Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2),
         FilterLimits::kDefaultMaxOutputBytes, false},
        {"reserved block", reserved, FilterLimits::kDefaultMaxOutputBytes, false},
        {"cap met", compressed, data.size(), false},
        {"cap passed", compressed, data.size() - 1, false},
        {"stop at limit", compressed, 1000, true},
        {"bomb", bomb, FilterLimits::kDefaultMaxOutputBytes, false},
    };
    auto outcome = [](const Case& c, std::size_t expected, InflateWorkspace* workspace, bool fastPassTried = false) {
        InflateOptions options{c.cap, c.stopAtLimit, workspace, expected, fastPassTried};
        try {
            InflateResult result = inflateZlib(c.input, options);
            return std::string(result.complete ? "complete " : "") + (result.bodyEnded ? "ended " : "") +
                   std::to_string(result.data.size()) + " " +
                   std::to_string(std::hash<std::string_view>()(std::string_view(
                       reinterpret_cast<const char*>(result.data.data()), result.data.size())));
        } catch (const CosFormatException& e) {
            return std::string("error: ") + e.what();
        }
    };
    // The inflate into memory of its own answers only what inflateZlib answers
    // as complete, and says nothing otherwise.
    auto whole = [](const Case& c, std::size_t expected, InflateWorkspace* workspace) {
        InflateOptions options{c.cap, c.stopAtLimit, workspace, expected};
        try {
            std::optional<SharedBytes> result = inflateZlibWhole(c.input, options);
            if (!result) return std::string("nothing");
            return std::string("complete ended ") + std::to_string(result->size()) + " " +
                   std::to_string(std::hash<std::string_view>()(
                       std::string_view(reinterpret_cast<const char*>(result->data()), result->size())));
        } catch (const CosFormatException& e) {
            return std::string("error: ") + e.what();
        }
    };
    InflateWorkspace workspace;
    for (const Case& c : cases) {
        const std::string plain = outcome(c, 0, nullptr);
        const std::size_t exact = c.name == std::string("bomb") ? 1 + 258 * 4000 : data.size();
        for (std::size_t expected : {std::size_t{0}, exact, exact - 1, exact + 1, exact / 3, exact * 5,
                                     std::size_t{1}, std::size_t{1} << 40, SIZE_MAX}) {
            EXPECT_EQ(outcome(c, expected, nullptr), plain) << c.name << ", expected " << expected;
            EXPECT_EQ(outcome(c, expected, &workspace), plain) << c.name << " in a workspace, expected " << expected;
            EXPECT_EQ(outcome(c, expected, &workspace, true), plain) << c.name << " by zlib alone, expected " << expected;
            for (InflateWorkspace* in : {static_cast<InflateWorkspace*>(nullptr), &workspace}) {
                const std::string answer = whole(c, expected, in);
                if (answer != "nothing") {
                    EXPECT_EQ(answer, plain) << c.name << " whole, expected " << expected;
                }
            }
        }
    }
    // A size expected that holds the output lets it inflate whole; without one
    // this output (over 8 times the input) passes the first buffer.
    std::optional<SharedBytes> inflated =
        inflateZlibWhole(compressed, {FilterLimits::kDefaultMaxOutputBytes, false, nullptr, data.size()});
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->toBytes(), data);
    EXPECT_FALSE(inflateZlibWhole(compressed));
    EXPECT_FALSE(inflateZlibWhole(wrongChecksum, {FilterLimits::kDefaultMaxOutputBytes, false, nullptr, data.size()}));
    EXPECT_THROW(inflateZlibWhole(bytesOf("xx")), CosFormatException);
    // The plain answers themselves.
    EXPECT_EQ(inflateZlib(compressed, {FilterLimits::kDefaultMaxOutputBytes, false, nullptr, data.size()}).data,
              data);
    EXPECT_TRUE(inflateZlib(wrongChecksum).bodyEnded);
    EXPECT_FALSE(inflateZlib(wrongChecksum).complete);
}

// Through FlateDecode, the size expected is that of the output after the
// predictor; a PNG predictor's rows carry one byte more before it.
TEST(FlateDecode, AnExpectedSizeGoesThroughThePredictor) {
    const Bytes image = testenc::randomBytes(6 * 50000, 4);
    const CosDictionary parameters = pngRowParameters();
    const Bytes compressed = testenc::zlibCompress(testenc::pngPredict(image, 6, 3, -1));
    for (std::size_t expected : {std::size_t{0}, image.size(), image.size() - 1, image.size() * 2, std::size_t{7}}) {
        FilterLimits limits;
        limits.expectedOutputBytes = expected;
        EXPECT_EQ(FlateFilter().decode(compressed, &parameters, limits), image) << expected;
        InflateWorkspace workspace;
        EXPECT_EQ(FlateFilter().decodeIn(compressed, &parameters, limits, workspace), image) << expected;
    }
    EXPECT_EQ(sizeBeforePredictor(image.size(), &parameters), image.size() + image.size() / 6);
    EXPECT_EQ(sizeBeforePredictor(image.size() + 1, &parameters), image.size() + 1 + image.size() / 6 + 1);
    EXPECT_EQ(sizeBeforePredictor(100, nullptr), 100u);
    CosDictionary tiff;
    tiff.set("Predictor", CosInteger{2});
    EXPECT_EQ(sizeBeforePredictor(100, &tiff), 100u);
    CosDictionary noRows;
    noRows.set("Predictor", CosInteger{12});
    noRows.set("Columns", CosInteger{0});
    EXPECT_EQ(sizeBeforePredictor(100, &noRows), 0u);
    EXPECT_EQ(sizeBeforePredictor(SIZE_MAX, &parameters), 0u);
}

TEST(FlateDecode, RejectsTruncatedData) {
    const Bytes compressed = testenc::zlibCompress(testenc::randomBytes(1000, 3, 5));
    try {
        FlateFilter().decode(ByteView(compressed.data(), compressed.size() - 8), nullptr, {});
        FAIL() << "no error";
    } catch (const CosFormatException& e) {
        EXPECT_STREQ(e.what(), "FlateDecode: truncated zlib data");
    }
}

TEST(FlateDecode, AppliesThePredictorOfItsParameters) {
    const Bytes image = testenc::randomBytes(6 * 40, 4);
    const CosDictionary parameters = pngRowParameters();
    const Bytes compressed = testenc::zlibCompress(testenc::pngPredict(image, 6, 3, -1));
    EXPECT_EQ(FlateFilter().decode(compressed, &parameters, {}), image);
}

TEST(FlateDecode, ABombOfAFewKilobytesFailsAtTheDefaultLimit) {
    // A gigabyte of zeros deflated twice: the inner stream is megabytes of one
    // repeating pattern, which deflates again to a few kilobytes.
    const Bytes inner = zeroBomb(std::size_t{1} << 22);
    const Bytes outer = testenc::zlibCompress(inner, 9);
    ASSERT_LT(outer.size(), 16u * 1024);
    CosDictionary dictionary;
    CosArray chain;
    chain.push(CosName("FlateDecode"));
    chain.push(CosName("FlateDecode"));
    dictionary.set("Filter", chain);
    CosStream stream(dictionary, SharedBytes(outer));
    try {
        decodeStream(stream);
        FAIL() << "no error";
    } catch (const CosFormatException& e) {
        EXPECT_EQ(std::string(e.what()), "FlateDecode: decoded data passes the limit of 268435456 bytes");
    }
}

TEST(FlateDecode, TheHandMadeBombIsValidZlib) {
    InflateResult result = inflateZlib(zeroBomb(1000));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.data, Bytes(1 + 258 * 1000, 0));
}

// Decodes with zlib itself, so the deflater is checked against a decoder other
// than its own library's.
Bytes zlibUncompress(const Bytes& compressed, std::size_t size) {
    Bytes out(size);
    uLongf produced = size;
    if (uncompress(out.data(), &produced, compressed.data(), compressed.size()) != Z_OK)
        throw std::runtime_error("uncompress");
    out.resize(produced);
    return out;
}

TEST(DeflateZlib, WritesZlibStreamsThatZlibInflatesBackAtEveryLevel) {
    Bytes text;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "BT /F1 12 Tf 72 " + std::to_string(700 - i % 600) + " Td (line) Tj ET\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const std::vector<Bytes> inputs = {Bytes{}, Bytes{'x'}, text, testenc::randomBytes(100000, 7),
                                       testenc::randomBytes(300000, 9, 4)};
    for (int level : {0, 1, 6, 8, 9}) {
        ZlibDeflater reused(level);
        for (const Bytes& input : inputs) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(input.size()) + " bytes");
            const Bytes deflated = deflateZlib(input, level);
            ASSERT_GE(deflated.size(), 6u);
            EXPECT_EQ(deflated[0], 0x78);  // deflate with a 32 KB window
            EXPECT_EQ((deflated[0] * 256 + deflated[1]) % 31, 0);
            EXPECT_EQ(zlibUncompress(deflated, input.size()), input);
            EXPECT_EQ(reused.deflate(input), deflated);
            EXPECT_TRUE(inflateZlib(deflated).complete);
        }
    }
}

TEST(DeflateZlib, HigherLevelsCompressRepetitiveTextFurther) {
    Bytes text;
    for (int i = 0; i < 5000; ++i) {
        const std::string entry = "<< /Type /Annot /Rect [" + std::to_string(i % 97) + " 0 10 10] >>\n";
        text.insert(text.end(), entry.begin(), entry.end());
    }
    const std::size_t stored = deflateZlib(text, 0).size();
    const std::size_t fast = deflateZlib(text, 1).size();
    const std::size_t best = deflateZlib(text, 9).size();
    EXPECT_GT(stored, text.size());
    EXPECT_LT(fast, text.size() / 10);
    EXPECT_LE(best, fast);
}

TEST(DeflateZlib, RejectsLevelsOutsideZeroToNine) {
    EXPECT_THROW(ZlibDeflater(-1), std::invalid_argument);
    EXPECT_THROW(ZlibDeflater(10), std::invalid_argument);
}

}  // namespace
}  // namespace pdf
