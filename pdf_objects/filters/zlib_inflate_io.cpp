#include "pdf_objects/filters/zlib_inflate_io.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Owns a z_stream set up for a raw deflate body and ends it on every path out.
// The two-byte zlib header and the Adler-32 trailer are read here, not by zlib:
// zlib refuses a body whose checksum is missing or wrong after inflating all of
// it, and readers want that data.
class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream_, -15) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

[[noreturn]] void rejected(const char* message) {
    throw CosFormatException(std::string("FlateDecode: ") + message);
}

struct InflateStep {
    int rc;
    std::size_t written;
};

// One call of inflate over the input left, into `space` bytes at `out`; moves
// the input on past what it took.
InflateStep inflateInto(z_stream& zs, const std::uint8_t*& input, std::size_t& inputLeft, std::uint8_t* out,
                        std::size_t space) {
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(space, UINT_MAX));
    const uInt inBefore = zs.avail_in;
    const uInt outBefore = zs.avail_out;
    // Z_FINISH: a stream that ends within the output given keeps no window
    // (zlib would otherwise allocate one and copy output into it per call).
    const int rc = inflate(&zs, Z_FINISH);
    input += inBefore - zs.avail_in;
    inputLeft -= inBefore - zs.avail_in;
    return {rc, outBefore - zs.avail_out};
}

// Whether the four bytes at `trailer` are the Adler-32 of the data.
bool checksumMatches(const std::uint8_t* data, std::size_t size, const std::uint8_t* trailer, std::size_t left) {
    if (left < 4) return false;
    const std::uint32_t stored = std::uint32_t{trailer[0]} << 24 | std::uint32_t{trailer[1]} << 16 |
                                 std::uint32_t{trailer[2]} << 8 | trailer[3];
    // libdeflate's Adler-32 (the same sum as zlib's, computed several times faster).
    return stored == libdeflate_adler32(1, data, size);
}

using OwnedDecompressor = std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>;

// The workspace's decompressor, else one of its own kept in `own`.
libdeflate_decompressor* decompressorFor(InflateWorkspace* workspace, OwnedDecompressor& own) {
    if (workspace) return workspace->decompressor();
    own.reset(libdeflate_alloc_decompressor());
    if (!own) throw std::bad_alloc();
    return own.get();
}

// The header, checked as zlib checks it and with zlib's messages: false for
// data too short to tell, a CosFormatException for a header zlib rejects.
bool headerAccepted(ByteView data) {
    if (data.size() < 2) return false;
    const unsigned cmf = data.at(0);
    const unsigned flg = data.at(1);
    if (((cmf << 8) | flg) % 31 != 0) rejected("incorrect header check");
    if ((cmf & 0x0F) != Z_DEFLATED) rejected("unknown compression method");
    if ((cmf >> 4) + 8 > 15) rejected("invalid window size");
    if (flg & 0x20) {
        // A preset dictionary, which no PDF stream can supply.
        if (data.size() < 6) return false;
        rejected("invalid zlib data");
    }
    return true;
}

// The sizes of the first pass over a body.
struct FirstPass {
    // Without stopAtLimit, room for one byte past the cap, so that output
    // reaching it exactly is told from output passing it.
    std::size_t room = 0;
    std::size_t usualSize = 0;
    std::size_t chunkSize = 0;
    // Buffers are zeroed when made, so one is made (or a workspace's grown)
    // only for sizes real data reaches: a size expected wrongly must not touch
    // much more memory than the input.
    bool zeroingIsCheap = false;
};

FirstPass firstPass(std::size_t bodySize, const InflateOptions& options) {
    FirstPass pass;
    const std::size_t cap = options.maxOutputBytes;
    pass.room = options.stopAtLimit || cap == SIZE_MAX ? cap : cap + 1;
    // One buffer of a few times the input, which most streams fit.
    pass.usualSize = std::clamp<std::size_t>(bodySize * 8, 4096, 256 * 1024);
    // A larger size the caller expects is taken as far as deflate can expand the
    // body (1032 to 1 at most), so a wrong one cannot make the buffer larger
    // than data of that body could fill.
    std::size_t mostOutput = 0;
    if (__builtin_mul_overflow(bodySize, std::size_t{1032}, &mostOutput)) mostOutput = SIZE_MAX;
    pass.chunkSize =
        std::min(pass.room, std::max(pass.usualSize, std::min(options.expectedBytes, mostOutput)));
    pass.zeroingIsCheap = pass.chunkSize <= pass.usualSize || pass.chunkSize / 64 <= bodySize;
    return pass;
}

}  // namespace

InflateWorkspace::InflateWorkspace() : decompressor_(libdeflate_alloc_decompressor()) {
    if (!decompressor_) throw std::bad_alloc();
}

InflateWorkspace::~InflateWorkspace() {
    libdeflate_free_decompressor(decompressor_);
}

std::optional<SharedBytes> inflateZlibWhole(ByteView data, const InflateOptions& options) {
    if (options.stopAtLimit || !headerAccepted(data)) return std::nullopt;
    const std::uint8_t* const body = data.data() + 2;
    const std::size_t bodySize = data.size() - 2;
    const FirstPass pass = firstPass(bodySize, options);
    if (pass.room == 0 || !pass.zeroingIsCheap) return std::nullopt;
    // Memory from malloc is not zeroed: only what the output fills is touched,
    // once, by the inflate itself.
    std::unique_ptr<void, void (*)(void*)> buffer(std::malloc(pass.chunkSize), std::free);
    if (!buffer) throw std::bad_alloc();
    OwnedDecompressor own(nullptr, libdeflate_free_decompressor);
    libdeflate_decompressor* const decompressor = decompressorFor(options.workspace, own);
    auto* const out = static_cast<std::uint8_t*>(buffer.get());
    std::size_t taken = 0;
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(decompressor, body, bodySize, out, pass.chunkSize, &taken, &produced) !=
            LIBDEFLATE_SUCCESS ||
        produced > options.maxOutputBytes || !checksumMatches(out, produced, body + taken, bodySize - taken))
        return std::nullopt;
    // Shrinking gives the unused tail back without moving the output.
    if (produced > 0 && produced < pass.chunkSize) {
        if (void* smaller = std::realloc(buffer.get(), produced)) {
            buffer.release();
            buffer.reset(smaller);
        }
    }
    const auto* const bytes = static_cast<const std::uint8_t*>(buffer.get());
    return SharedBytes(std::shared_ptr<const void>(buffer.release(), std::free), ByteView(bytes, produced));
}

InflateResult inflateZlib(ByteView data, const InflateOptions& options) {
    if (!headerAccepted(data)) return {};
    const std::size_t cap = options.maxOutputBytes;
    const std::uint8_t* const body = data.data() + 2;
    const std::size_t bodySize = data.size() - 2;

    // First pass: into one buffer of a few times the input, which most streams
    // fit; output past it is only counted (the buffer is written over again).
    // Touching new memory is what inflating costs most here, so a stream that
    // outgrows the buffer is inflated a second time, straight into a result of
    // its exact size, rather than into buffers grown and copied on the way.
    const auto [room, usualSize, chunkSize, zeroingIsCheap] = firstPass(bodySize, options);
    // With a workspace, the first pass writes into its buffer, memory already
    // touched by the inflates before.
    InflateWorkspace* const workspace = options.workspace;
    std::unique_ptr<std::uint8_t[]> fresh;
    // A buffer of the size expected becomes the result when the output fits
    // it: the output is then written once, into memory it keeps. A larger one
    // is fresh memory, of which only what the output fills is touched.
    Bytes expected;
    std::uint8_t* chunk = nullptr;
    if (!workspace && chunkSize > usualSize && zeroingIsCheap) {
        expected.resize(chunkSize);
        chunk = expected.data();
    } else if (workspace && zeroingIsCheap) {
        Bytes& buffer = workspace->buffer;
        // What the buffer holds is written over: grown without being copied.
        if (buffer.size() < std::max<std::size_t>(chunkSize, 1)) {
            buffer.clear();
            buffer.resize(std::max<std::size_t>(chunkSize, 1));
        }
        chunk = buffer.data();
    } else {
        fresh.reset(new std::uint8_t[std::max<std::size_t>(chunkSize, 1)]);
        chunk = fresh.get();
    }
    std::size_t produced = 0;
    const std::uint8_t* input = body;
    std::size_t inputLeft = bodySize;
    bool ended = false;
    // libdeflate first: on a whole buffer it inflates about twice as fast as
    // zlib. Anything but a body that ends within the buffer with its checksum
    // right (output past the buffer, damaged or truncated data, a missing or
    // wrong checksum) is left to zlib below, which decides it as before.
    bool whole = false;
    if (room > 0 && !options.fastPassTried) {
        OwnedDecompressor own(nullptr, libdeflate_free_decompressor);
        libdeflate_decompressor* const decompressor = decompressorFor(workspace, own);
        std::size_t taken = 0;
        if (libdeflate_deflate_decompress_ex(decompressor, body, bodySize, chunk, chunkSize, &taken, &produced) ==
            LIBDEFLATE_SUCCESS) {
            // Taken only with its checksum right: data zlib might judge otherwise
            // (a damaged body that happens to decode) goes to zlib, as before.
            whole = checksumMatches(chunk, produced, body + taken, bodySize - taken);
        }
        if (whole) {
            ended = true;
            input = body + taken;
            inputLeft = bodySize - taken;
            if (produced > cap) throwOutputLimit("FlateDecode", cap);
        } else {
            produced = 0;
        }
    }
    std::optional<Inflater> inflater;
    if (!whole) {
        z_stream& zs = inflater.emplace().stream();
        while (true) {
            if (produced >= room) {
                if (options.stopAtLimit) break;
                throwOutputLimit("FlateDecode", cap);
            }
            const auto [rc, written] =
                inflateInto(zs, input, inputLeft, chunk, std::min(chunkSize, room - produced));
            produced += written;
            if (produced > cap) throwOutputLimit("FlateDecode", cap);
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) rejected(zs.msg ? zs.msg : "invalid zlib data");
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            // Output space was left over, so inflate stopped for want of input
            // (under Z_FINISH an unfinished call says Z_BUF_ERROR either way).
            if (zs.avail_out != 0) break;
        }
    }

    InflateResult result;
    if (produced <= chunkSize) {
        // Everything is still in the buffer: later calls, if any, added nothing.
        if (!expected.empty()) {
            expected.resize(produced);
            result.data = std::move(expected);
        } else {
            result.data.assign(chunk, chunk + produced);
        }
    } else {
        // Only zlib's pass counts past the buffer.
        z_stream& zs = inflater->stream();
        fresh.reset();
        result.data.resize(produced);
        if (inflateReset(&zs) != Z_OK) throw std::bad_alloc();
        const std::uint8_t* again = body;
        std::size_t againLeft = bodySize;
        std::size_t filled = 0;
        while (filled < produced) {
            const std::size_t leftBefore = againLeft;
            const auto [rc, written] =
                inflateInto(zs, again, againLeft, result.data.data() + filled, produced - filled);
            filled += written;
            // The same data gives the same output; anything else ends the pass
            // with what was written (never a loop without progress).
            if (rc != Z_OK && rc != Z_BUF_ERROR) break;
            if (written == 0 && againLeft == leftBefore) break;
        }
        if (filled < produced) {
            result.data.resize(filled);
            ended = false;
        }
    }
    result.bodyEnded = ended;
    result.complete = whole || (ended && checksumMatches(result.data.data(), result.data.size(), input, inputLeft));
    return result;
}

}  // namespace pdf

namespace pdf {

// libdeflate rather than zlib: on whole buffers, as the writers have them, it
// finds shorter matches at the same level and runs faster, so page contents and
// object streams come out several percent smaller for no extra time.
struct ZlibDeflater::State {
    libdeflate_compressor* compressor = nullptr;
};

ZlibDeflater::ZlibDeflater(int level) : state_(std::make_unique<State>()) {
    if (level < 0 || level > 9) throw std::invalid_argument("deflate: level must be from 0 to 9");
    state_->compressor = libdeflate_alloc_compressor(level);
    if (state_->compressor == nullptr) throw std::bad_alloc();
}

ZlibDeflater::~ZlibDeflater() {
    libdeflate_free_compressor(state_->compressor);
}

Bytes ZlibDeflater::deflate(ByteView data) {
    // The bound covers every input, so the one call always fits.
    Bytes out(libdeflate_zlib_compress_bound(state_->compressor, data.size()));
    const std::size_t produced =
        libdeflate_zlib_compress(state_->compressor, data.data(), data.size(), out.data(), out.size());
    if (produced == 0) throw std::logic_error("deflate: output passed its bound");
    out.resize(produced);
    return out;
}

Bytes deflateZlib(ByteView data, int level) {
    return ZlibDeflater(level).deflate(data);
}

}  // namespace pdf
