#pragma once
// Inflate of zlib-format data (RFC 1950 header, deflate body, Adler-32 trailer),
// and the deflate that the writers use to produce it.

#include <cstddef>
#include <memory>
#include <optional>

#include "pdf_objects/bytes.h"
#include "pdf_objects/filters/filters.h"

struct libdeflate_decompressor;

namespace pdf {

// What a reader that inflates many streams one after another keeps between
// them. Touching new memory is what inflating costs most: the decompressor's
// tables and an output buffer kept here are written again instead of new
// memory each time, and each result is copied out at its own size.
class InflateWorkspace {
public:
    InflateWorkspace();
    ~InflateWorkspace();
    InflateWorkspace(const InflateWorkspace&) = delete;
    InflateWorkspace& operator=(const InflateWorkspace&) = delete;

    libdeflate_decompressor* decompressor() { return decompressor_; }
    // Where the first pass writes: grown to the size the inflate tries first
    // when smaller (unless a size expected makes that far more than the input
    // could need: fresh memory is used then), written over, never handed to a
    // result.
    Bytes buffer;

private:
    libdeflate_decompressor* decompressor_;
};

struct InflateResult {
    Bytes data;
    // True when the deflate body reached the end of its last block and the
    // Adler-32 trailer after it matched. Callers that replace stored data
    // (recompression) must only do so for complete results.
    bool complete = false;
    // True when the deflate body reached the end of its last block, whatever
    // the trailer: the data is then all there is, even when its checksum is
    // missing or wrong. Readers take such data; writers never rewrite it.
    bool bodyEnded = false;
};

struct InflateOptions {
    std::size_t maxOutputBytes = FilterLimits::kDefaultMaxOutputBytes;
    // Output reaching maxOutputBytes ends inflation without an error; the data
    // then holds exactly maxOutputBytes bytes (for readers that need no more).
    bool stopAtLimit = false;
    // Kept by a reader that inflates many streams one after another (see
    // InflateWorkspace); null for a one-off inflate.
    InflateWorkspace* workspace = nullptr;
    // The output size the caller expects, or 0. No limit: output of this size is
    // inflated in one pass into a buffer made for it; other sizes inflate as
    // without it.
    std::size_t expectedBytes = 0;
    // The caller's inflateZlibWhole already ran libdeflate over this data and
    // these options without an answer: zlib decides at once (the same answer,
    // without that pass made twice).
    bool fastPassTried = false;
};

// Throws CosFormatException when zlib rejects the data (bad header, bad code, a
// preset dictionary) and when the output would pass options.maxOutputBytes
// (unless options.stopAtLimit). A missing or wrong checksum is no error: see
// InflateResult. Bytes after the end of the zlib stream are ignored.
InflateResult inflateZlib(ByteView data, const InflateOptions& options = {});

// The output of data that inflates whole at the first try: its body ends within
// the first buffer with its checksum right and its output within the cap. It
// is written once, into memory the result keeps (never zeroed first nor copied
// out). Nothing for any other data, which inflateZlib then decides; a header
// zlib rejects throws as there.
std::optional<SharedBytes> inflateZlibWhole(ByteView data, const InflateOptions& options = {});

// Deflates data into the zlib format at a level from 0 to 9 (std::invalid_argument
// otherwise). Any input is accepted; only allocation can fail (std::bad_alloc).
Bytes deflateZlib(ByteView data, int level);

// A deflater kept for many inputs: it sets up the compressor's state (a few
// hundred kilobytes at level 9) once instead of once per input.
class ZlibDeflater {
public:
    explicit ZlibDeflater(int level);
    ~ZlibDeflater();
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;

    // One complete zlib stream of data.
    Bytes deflate(ByteView data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pdf
