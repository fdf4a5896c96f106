#include "pdf_objects/filters/zlib_inflate_io.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Owns a z_stream set up for zlib-format inflate and ends it on every path out.
class Inflater {
public:
    Inflater() {
        if (inflateInit(&stream_) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

}  // namespace

InflateResult inflateZlib(ByteView data, const InflateOptions& options) {
    Inflater inflater;
    z_stream& zs = inflater.stream();
    const std::size_t cap = options.maxOutputBytes;
    // Room for one byte past the cap, so that output reaching it exactly is told
    // from output passing it.
    const std::size_t room = cap == SIZE_MAX ? cap : cap + 1;
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kFirstGuessMax = 16 << 20;

    Bytes bytes;
    bytes.resize(std::min(room, std::max(kChunk, std::min(data.size() / 2 * 4, kFirstGuessMax))));
    std::size_t produced = 0;
    const std::uint8_t* input = data.data();
    std::size_t inputLeft = data.size();
    bool complete = false;
    while (true) {
        if (produced == bytes.size()) {
            if (bytes.size() >= room) throwOutputLimit("FlateDecode", cap);
            // Grow geometrically; a bomb still stops within one step of the cap.
            bytes.resize(std::min(room, bytes.size() + std::max(kChunk, bytes.size() / 2)));
        }
        zs.next_in = const_cast<Bytef*>(input);
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
        zs.next_out = bytes.data() + produced;
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(bytes.size() - produced, UINT_MAX));
        const uInt inBefore = zs.avail_in;
        const uInt outBefore = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        input += inBefore - zs.avail_in;
        inputLeft -= inBefore - zs.avail_in;
        produced += outBefore - zs.avail_out;
        if (produced > cap) throwOutputLimit("FlateDecode", cap);
        if (rc == Z_STREAM_END) {
            complete = true;
            break;
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
            throw CosFormatException(std::string("FlateDecode: ") + (zs.msg ? zs.msg : "invalid zlib data"));
        }
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        // Output space was left over, so inflate stopped for want of input.
        if (rc == Z_BUF_ERROR || (inputLeft == 0 && zs.avail_out != 0)) break;
    }
    bytes.resize(produced);
    return {std::move(bytes), complete};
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
