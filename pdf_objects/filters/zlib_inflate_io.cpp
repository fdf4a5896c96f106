#include "pdf_objects/filters/zlib_inflate_io.h"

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

struct ZlibDeflater::State {
    z_stream stream{};
};

ZlibDeflater::ZlibDeflater(int level) : state_(std::make_unique<State>()) {
    if (deflateInit(&state_->stream, level) != Z_OK) throw std::bad_alloc();
}

ZlibDeflater::~ZlibDeflater() {
    deflateEnd(&state_->stream);
}

Bytes ZlibDeflater::deflate(ByteView data) {
    z_stream& zs = state_->stream;
    if (deflateReset(&zs) != Z_OK) throw std::logic_error("deflate: unexpected zlib state");
    // deflateBound covers one Z_FINISH call over the whole input, so the output
    // rarely has to grow; it takes a uLong, hence the chunked input.
    Bytes out(static_cast<std::size_t>(deflateBound(&zs, static_cast<uLong>(data.size()))));
    const std::uint8_t* input = data.data();
    std::size_t inputLeft = data.size();
    std::size_t produced = 0;
    while (true) {
        if (produced == out.size()) out.resize(out.size() + 65536);
        const std::size_t chunk = std::min<std::size_t>(inputLeft, UINT_MAX);
        zs.next_in = const_cast<Bytef*>(input);
        zs.avail_in = static_cast<uInt>(chunk);
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt outBefore = zs.avail_out;
        const int rc = ::deflate(&zs, chunk == inputLeft ? Z_FINISH : Z_NO_FLUSH);
        produced += outBefore - zs.avail_out;
        input += chunk - zs.avail_in;
        inputLeft -= chunk - zs.avail_in;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::logic_error("deflate: unexpected zlib state");
    }
    out.resize(produced);
    return out;
}

Bytes deflateZlib(ByteView data, int level) {
    return ZlibDeflater(level).deflate(data);
}

}  // namespace pdf
