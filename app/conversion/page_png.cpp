/*
 * Writes a QImage out as PNG bytes: pixels are put in red, green, blue, alpha order, each row is
 * reduced by the one above it, and the whole is compressed in one call and wrapped in three
 * chunks. The working memory lives in State, as a compressor and three Scratch buffers that encode
 * reserves, fills and wipes for each picture. Two calls on one encoder must therefore not overlap,
 * while the returned QByteArray is independent of the encoder.
 */
#include "app/conversion/page_png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// Most significant byte first, the order PNG uses for its numbers: 13 is written as 00 00 00 0D.
void put32(QByteArray& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the body alone, while the checksum covers the four type letters and the body.
// An empty body, as for IEND, gives length 0 and a checksum of the letters only.
void appendChunk(QByteArray& png, const char* type, const std::uint8_t* body, std::size_t size) {
    put32(png, static_cast<std::uint32_t>(size));
    const qsizetype start = png.size();
    png.append(type, 4);
    if (size > 0) png.append(reinterpret_cast<const char*>(body), static_cast<qsizetype>(size));
    // Taken after the appends, since growing the array can move its bytes.
    const auto* typed = reinterpret_cast<const Bytef*>(png.constData() + start);
    put32(png, static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(size + 4))));
}

// A byte buffer that keeps its memory from one picture to the next; never shrinks.
class Scratch {
public:
    ~Scratch() { clear(); }
    // Growing wipes and drops the old memory first, so nothing is copied over and both blocks are
    // never held together. clear() wipes just the size last asked for, so a buffer is cleared
    // before it is reserved again. The pointer holds until a larger request.
    std::uint8_t* reserve(std::size_t size) {
        if (size > bytes_.size()) {
            clear();
            bytes_ = std::vector<std::uint8_t>();
            bytes_.resize(size);
        }
        used_ = size;
        return bytes_.data();
    }
    void clear() {
        if (used_ > 0) explicit_bzero(bytes_.data(), used_);
        used_ = 0;
    }
    std::size_t capacity() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

}  // namespace

struct PagePngEncoder::State {
    // Level 2: on page pictures as small as level 6 within a few percent, at half
    // the time of zlib's fastest level.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(2);
    Scratch rows;
    Scratch filtered;
    Scratch compressed;

    // Also runs when the encoder's constructor throws for a missing compressor; libdeflate accepts
    // the null pointer.
    ~State() { libdeflate_free_compressor(compressor); }
};

PagePngEncoder::PagePngEncoder() : state_(std::make_unique<State>()) {
    if (!state_->compressor) throw std::bad_alloc();
}

PagePngEncoder::~PagePngEncoder() = default;

QByteArray PagePngEncoder::encode(const QImage& source) {
    if (source.isNull()) throw std::invalid_argument("PagePngEncoder: no image");
    State& state = *state_;
    // ARGB32 and RGBA8888 rows are read as they are; other formats go through an
    // RGBA8888 copy, cleared after use.
    const bool direct = source.format() == QImage::Format_ARGB32 || source.format() == QImage::Format_RGBA8888;
    QImage image = direct ? source : source.convertToFormat(QImage::Format_RGBA8888);
    const bool swapped = image.format() == QImage::Format_ARGB32;
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    const std::size_t rowBytes = width * 4;

    // Runs on return and on a throw alike. The image is wiped only if it was converted here: a
    // direct one shares its pixels with the caller's.
    struct Cleared {
        State& state;
        QImage& image;
        bool converted;
        ~Cleared() {
            state.rows.clear();
            state.filtered.clear();
            state.compressed.clear();
            if (converted) explicit_bzero(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
        }
    } cleared{state, image, !direct};

    // Each row filtered by its upper neighbour (filter type 2): rows of empty paper
    // become zeros, which deflate takes almost for free.
    std::uint8_t* rows = state.rows.reserve(2 * rowBytes);
    // PNG treats the row above the first as zeros, so the first row is stored unreduced.
    std::memset(rows, 0, 2 * rowBytes);
    std::uint8_t* above = rows;
    std::uint8_t* current = rows + rowBytes;
    // One filter byte goes before each row: a width of 100 pixels makes 401 bytes.
    const std::size_t filteredSize = height * (rowBytes + 1);
    std::uint8_t* filtered = state.filtered.reserve(filteredSize);
    for (std::size_t y = 0; y < height; ++y) {
        const uchar* row = image.constScanLine(static_cast<int>(y));
        if (swapped) {
            const auto* pixels = reinterpret_cast<const QRgb*>(row);
            for (std::size_t x = 0; x < width; ++x) {
                const QRgb p = pixels[x];
                current[4 * x] = static_cast<std::uint8_t>(qRed(p));
                current[4 * x + 1] = static_cast<std::uint8_t>(qGreen(p));
                current[4 * x + 2] = static_cast<std::uint8_t>(qBlue(p));
                current[4 * x + 3] = static_cast<std::uint8_t>(qAlpha(p));
            }
        } else {
            std::memcpy(current, row, rowBytes);
        }
        std::uint8_t* out = filtered + y * (rowBytes + 1);
        out[0] = 2;
        // The difference wraps at 256: 10 under 250 is stored as 16, and the reader's 250 + 16
        // gives 10 again.
        for (std::size_t x = 0; x < rowBytes; ++x) out[1 + x] = static_cast<std::uint8_t>(current[x] - above[x]);
        std::swap(above, current);
    }

    const std::size_t bound = libdeflate_zlib_compress_bound(state.compressor, filteredSize);
    std::uint8_t* compressed = state.compressed.reserve(bound);
    const std::size_t produced = libdeflate_zlib_compress(state.compressor, filtered, filteredSize, compressed, bound);
    if (produced == 0) throw std::logic_error("PagePngEncoder: deflate passed its bound");

    QByteArray png;
    // The signature, the 13 header bytes and three chunk frames of 12 take 57 bytes, so 64 spares
    // a second allocation.
    png.reserve(static_cast<qsizetype>(produced + 64));
    png.append("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay zero: deflate, the standard filter set, no interlacing.
    std::uint8_t header[13] = {};
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>((w >> (24 - 8 * i)) & 0xFF);
        header[4 + i] = static_cast<std::uint8_t>((h >> (24 - 8 * i)) & 0xFF);
    }
    header[8] = 8;  // bits per sample
    header[9] = 6;  // red, green, blue, alpha
    appendChunk(png, "IHDR", header, sizeof header);
    appendChunk(png, "IDAT", compressed, produced);
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace quorvel
