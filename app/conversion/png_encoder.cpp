/*
 * Builds a complete PNG in memory from rows of 8-bit samples. The image overload picks grey, RGB
 * or RGBA, converts the picture and hands its scan lines to the general overload through a
 * callback. That one pulls the rows from top to bottom, filters each against the raw row above it,
 * deflates all filtered rows as one stream and wraps the result in chunks. The whole filtered
 * image is held in memory before compression starts.
 */
#include "app/conversion/png_encoder.h"

#include <QImage>
#include <array>
#include <cstdlib>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "pdf_objects/filters/zlib_inflate_io.h"

namespace quorvel {

namespace {

void be32(QByteArray& out, std::uint32_t value) {
    out.append(char(value >> 24));
    out.append(char(value >> 16));
    out.append(char(value >> 8));
    out.append(char(value));
}

// The length field counts the data alone, while the CRC covers type and data. `start` is therefore
// taken after the length has been written.
void chunk(QByteArray& out, const char* type, const std::uint8_t* data, std::size_t size) {
    be32(out, std::uint32_t(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), qsizetype(size));
    be32(out, std::uint32_t(libdeflate_crc32(0, out.constData() + start, std::size_t(out.size() - start))));
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. With a = 10,
// b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and 20 is returned. Ties go to
// a, then b; a decoder repeats this order, so changing it would corrupt images.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// Filters `row` against `previous` (zeros for the first row) into out[0] (the
// filter type) and out[1 ...], choosing the filter with the smallest sum of the
// outputs read as signed bytes.
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t length, int bpp,
               std::array<std::vector<std::uint8_t>, 5>& candidates, std::uint8_t* out) {
    std::array<std::uint64_t, 5> cost{};
    for (std::size_t i = 0; i < length; ++i) {
        const int x = row[i];
        const int a = i >= std::size_t(bpp) ? row[i - std::size_t(bpp)] : 0;
        const int b = previous[i];
        const int c = i >= std::size_t(bpp) ? previous[i - std::size_t(bpp)] : 0;
        // Differences wrap modulo 256, which a decoder undoes by adding modulo 256. The average is
        // taken in int, so 200 and 100 give 150 without losing the carry.
        const std::uint8_t values[5] = {std::uint8_t(x), std::uint8_t(x - a), std::uint8_t(x - b),
                                        std::uint8_t(x - ((a + b) >> 1)), std::uint8_t(x - paeth(a, b, c))};
        for (int f = 0; f < 5; ++f) {
            candidates[std::size_t(f)][i] = values[f];
            // Read as signed, an output of 255 is -1 and costs 1, so small steps down count as
            // little as small steps up.
            cost[std::size_t(f)] += std::uint64_t(std::abs(int(std::int8_t(values[f]))));
        }
    }
    std::size_t best = 0;
    // The strict comparison keeps the lowest filter number on a tie; a row of zeros stays
    // unfiltered.
    for (std::size_t f = 1; f < 5; ++f)
        if (cost[f] < cost[best]) best = f;
    out[0] = std::uint8_t(best);
    std::copy(candidates[best].begin(), candidates[best].begin() + std::ptrdiff_t(length), out + 1);
}

}  // namespace

QByteArray encodePng(int width, int height, int channels, const std::function<void(int, std::uint8_t*)>& row, int level) {
    if (width < 1 || height < 1 || (channels != 1 && channels != 3 && channels != 4))
        throw std::invalid_argument("PNG encoding needs a grey, RGB or RGBA image of at least one pixel");
    const std::size_t length = std::size_t(width) * std::size_t(channels);
    // Each row takes one byte more than its samples, for the filter type in front.
    std::vector<std::uint8_t> filtered((length + 1) * std::size_t(height));
    std::vector<std::uint8_t> current(length), previous(length, 0);
    std::array<std::vector<std::uint8_t>, 5> candidates;
    for (auto& candidate : candidates) candidate.resize(length);
    for (int y = 0; y < height; ++y) {
        row(y, current.data());
        filterRow(current.data(), previous.data(), length, channels, candidates,
                  filtered.data() + std::size_t(y) * (length + 1));
        // The raw row just read becomes the predecessor of the next. `current` then holds older
        // samples, so the callback has to fill the whole row each time.
        current.swap(previous);
    }
    pdf::ZlibDeflater deflater(std::min(level, 9));
    const pdf::Bytes compressed = deflater.deflate(pdf::ByteView(filtered.data(), filtered.size()));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    std::uint8_t header[13];
    for (int i = 0; i < 4; ++i) {
        header[i] = std::uint8_t(std::uint32_t(width) >> (24 - 8 * i));
        header[4 + i] = std::uint8_t(std::uint32_t(height) >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per sample
    // PNG colour types: 0 is grey, 2 is RGB, 6 is RGBA.
    header[9] = channels == 1 ? 0 : channels == 3 ? 2 : 6;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    // Beyond the compressed data the file needs 57 bytes: 8 of signature, 13 of header data and 12
    // for each of three chunks.
    png.reserve(qsizetype(compressed.size()) + 64);
    chunk(png, "IHDR", header, sizeof header);
    chunk(png, "IDAT", compressed.data(), compressed.size());
    chunk(png, "IEND", nullptr, 0);
    return png;
}

QByteArray encodePng(const QImage& image) {
    if (image.isGrayscale() && !image.hasAlphaChannel()) {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        return encodePng(grey.width(), grey.height(), 1, [&](int y, std::uint8_t* out) {
            // Only the samples are copied, because QImage pads its scan lines to a multiple of
            // four bytes.
            std::copy_n(grey.constScanLine(y), grey.width(), out);
        });
    }
    if (!image.hasAlphaChannel()) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        return encodePng(rgb.width(), rgb.height(), 3, [&](int y, std::uint8_t* out) {
            std::copy_n(rgb.constScanLine(y), std::size_t(rgb.width()) * 3, out);
        });
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    return encodePng(rgba.width(), rgba.height(), 4, [&](int y, std::uint8_t* out) {
        std::copy_n(rgba.constScanLine(y), std::size_t(rgba.width()) * 4, out);
    });
}

}  // namespace quorvel
