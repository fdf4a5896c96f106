#include "pdf_objects/filters/zlib_inflate_io.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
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

// Output is inflated into an uninitialised buffer and copied out at its exact
// size: a Bytes sized by a guess would be zero-filled and touched far past what
// most streams need, and touching new memory is what inflating many small
// streams (object streams, page contents) costs most.
class Scratch {
public:
    std::uint8_t* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // Room for at least `wanted` bytes, keeping the first `kept`.
    void grow(std::size_t wanted, std::size_t kept) {
        if (wanted <= size_) return;
        const std::size_t size = std::max(wanted, size_ + size_ / 2);
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[size]);
        if (kept) std::memcpy(larger.get(), data_.get(), kept);
        data_ = std::move(larger);
        size_ = size;
    }
private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

}  // namespace

InflateResult inflateZlib(ByteView data, const InflateOptions& options) {
    // The header, checked as zlib checks it and with zlib's messages.
    if (data.size() < 2) return {};
    const unsigned cmf = data.at(0);
    const unsigned flg = data.at(1);
    if (((cmf << 8) | flg) % 31 != 0) rejected("incorrect header check");
    if ((cmf & 0x0F) != Z_DEFLATED) rejected("unknown compression method");
    if ((cmf >> 4) + 8 > 15) rejected("invalid window size");
    if (flg & 0x20) {
        // A preset dictionary, which no PDF stream can supply.
        if (data.size() < 6) return {};
        rejected("invalid zlib data");
    }

    Inflater inflater;
    z_stream& zs = inflater.stream();
    const std::size_t cap = options.maxOutputBytes;
    // Without stopAtLimit, room for one byte past the cap, so that output reaching
    // it exactly is told from output passing it.
    const std::size_t room = options.stopAtLimit || cap == SIZE_MAX ? cap : cap + 1;
    Scratch buffer;
    std::size_t produced = 0;
    const std::uint8_t* input = data.data() + 2;
    std::size_t inputLeft = data.size() - 2;
    bool ended = false;
    while (true) {
        if (produced == buffer.size()) {
            if (produced >= room) {
                if (options.stopAtLimit) break;
                throwOutputLimit("FlateDecode", cap);
            }
            // The first guess is a few times the input; then the buffer doubles
            // (a bomb still stops within one step of the cap). Room not written
            // is never touched, and each regrowth copies, so fewer steps cost less.
            const std::size_t step =
                produced == 0 ? std::clamp<std::size_t>(data.size() / 2 * 8, 4096, 64 * 1024 * 1024) : produced;
            buffer.grow(std::min(room, produced + std::min(step, room - produced)), produced);
        }
        const std::size_t space = std::min(buffer.size(), room) - produced;
        zs.next_in = const_cast<Bytef*>(input);
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
        zs.next_out = buffer.data() + produced;
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(space, UINT_MAX));
        const uInt inBefore = zs.avail_in;
        const uInt outBefore = zs.avail_out;
        // Z_FINISH: a stream that ends within the output given keeps no window
        // (zlib would otherwise allocate one and copy output into it per call).
        const int rc = inflate(&zs, Z_FINISH);
        input += inBefore - zs.avail_in;
        inputLeft -= inBefore - zs.avail_in;
        produced += outBefore - zs.avail_out;
        if (produced > cap) throwOutputLimit("FlateDecode", cap);
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) rejected(zs.msg ? zs.msg : "invalid zlib data");
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (produced == room && options.stopAtLimit) break;
        // Output space was left over, so inflate stopped for want of input
        // (under Z_FINISH an unfinished call says Z_BUF_ERROR either way).
        if (zs.avail_out != 0) break;
    }

    InflateResult result;
    result.data.assign(buffer.data(), buffer.data() + produced);
    result.bodyEnded = ended;
    if (ended && inputLeft >= 4) {
        const std::uint32_t stored = std::uint32_t{input[0]} << 24 | std::uint32_t{input[1]} << 16 |
                                     std::uint32_t{input[2]} << 8 | input[3];
        std::uint32_t computed = 1;
        // adler32 takes at most UINT_MAX bytes at a time.
        for (std::size_t at = 0; at < produced;) {
            const std::size_t part = std::min<std::size_t>(produced - at, UINT_MAX);
            computed = static_cast<std::uint32_t>(adler32(computed, result.data.data() + at, static_cast<uInt>(part)));
            at += part;
        }
        result.complete = stored == computed;
    }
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
