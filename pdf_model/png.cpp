#include "pdf_model/png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

namespace {

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colorType = 0;
    int compression = 0;
    int filter = 0;
    int interlace = 0;
};

struct Chunks {
    Header header;
    ByteView palette;
    ByteView transparency;
    Bytes compressed;
    // The walk met IEND, and no chunk before it ran past the end of the file.
    bool ended = false;
    bool cut = false;
    // Where PLTE and tRNS stood: after the image data, or tRNS before PLTE.
    bool paletteAfterData = false;
    bool transparencyAfterData = false;
    bool transparencyBeforePalette = false;
};

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument(why);
}

// Walks the chunks after the signature. Unless the file must be whole, CRCs are
// not checked and a chunk that runs past the end of the file is cut there:
// damaged files still show what they hold.
Chunks readChunks(ByteView data, bool requireComplete) {
    Chunks chunks;
    bool dataSeen = false;
    std::size_t pos = 8;
    while (data.size() - pos >= 8) {
        const std::uint32_t length = data.be32(pos);
        const ByteView type = data.sub(pos + 4, 4);
        const std::size_t start = pos + 8;
        const ByteView body = data.sub(start, std::min<std::size_t>(length, data.size() - start));
        if (std::uint64_t{length} + 12 > data.size() - pos) chunks.cut = true;
        if (requireComplete && !chunks.cut) {
            const ByteView covered = data.sub(pos + 4, std::size_t{length} + 4);
            const uLong crc = crc32(crc32(0L, Z_NULL, 0), covered.data(), static_cast<uInt>(covered.size()));
            if (crc != data.be32(start + length)) refuse("PNG chunk damaged (checksum mismatch)");
        }
        if (type.startsWith("IHDR")) {
            if (body.size() < 13) throw std::invalid_argument("truncated IHDR");
            chunks.header.width = body.be32(0);
            chunks.header.height = body.be32(4);
            chunks.header.depth = body.u8(8);
            chunks.header.colorType = body.u8(9);
            chunks.header.compression = body.u8(10);
            chunks.header.filter = body.u8(11);
            chunks.header.interlace = body.u8(12);
        } else if (type.startsWith("PLTE")) {
            chunks.palette = body;
            chunks.paletteAfterData = dataSeen;
        } else if (type.startsWith("tRNS")) {
            chunks.transparency = body;
            chunks.transparencyAfterData = dataSeen;
            chunks.transparencyBeforePalette = chunks.palette.empty();
        } else if (type.startsWith("IDAT")) {
            dataSeen = true;
            chunks.compressed.insert(chunks.compressed.end(), body.begin(), body.end());
        } else if (type.startsWith("IEND")) {
            chunks.ended = true;
            break;
        }
        // length + 12 can pass the end (or a 32-bit size_t): then the walk is over.
        if (std::uint64_t{length} + 12 > data.size() - pos) break;
        pos += std::size_t{length} + 12;
    }
    return chunks;
}

int samplesPerPixel(int colorType) {
    switch (colorType) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: throw std::invalid_argument("unsupported PNG color type " + std::to_string(colorType));
    }
}

// The depths that the PNG format allows for each colour type. Other pairs
// (16-bit palette indices, 2-bit RGB) have no meaning, so they are refused
// rather than decoded into noise.
bool depthFitsColorType(int depth, int colorType) {
    switch (depth) {
        case 1:
        case 2:
        case 4: return colorType == 0 || colorType == 3;
        case 8: return true;
        case 16: return colorType != 3;
        default: return false;
    }
}

std::uint64_t rowLength(std::uint64_t width, int spp, int depth) {
    return (width * static_cast<std::uint64_t>(spp * depth) + 7) / 8;
}

struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

std::uint64_t passExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return (std::uint64_t{size} + step - start - 1) / step;
}

// What the inflated IDAT data hold when nothing is missing: a filter byte and
// the row's bytes per row, for every pass. Bounded by the pixel cap, so no
// overflow in 64 bits.
std::uint64_t filteredSize(const Header& h, int spp) {
    auto rows = [&](std::uint64_t w, std::uint64_t rowsCount) {
        return w == 0 || rowsCount == 0 ? 0 : rowsCount * (1 + rowLength(w, spp, h.depth));
    };
    if (h.interlace != 1) return rows(h.width, h.height);
    std::uint64_t total = 0;
    for (const Pass& p : kAdam7) total += rows(passExtent(h.width, p.x0, p.dx), passExtent(h.height, p.y0, p.dy));
    return total;
}

// Inflates the joined IDAT data, up to `limit` bytes (the filtered size of the
// whole image): what the image needs is decoded, and data past it are ignored
// without ever being inflated, so a bomb costs no more than a real image. Data
// that end early give what they hold.
Bytes inflateImageData(ByteView compressed, std::size_t limit, bool requireComplete) {
    InflateOptions options;
    // A whole stream of exactly the size needed reaches its end below the limit.
    options.maxOutputBytes = requireComplete ? limit + 1 : limit;
    options.stopAtLimit = true;
    InflateResult result = inflateZlib(compressed, options);
    if (requireComplete) {
        if (result.data.size() < limit) throw std::invalid_argument("PNG image data end early");
        // More data than the image needs is left unread, end or not.
        if (result.data.size() == limit && !result.bodyEnded) throw std::invalid_argument("PNG image data have no end");
        result.data.resize(limit);
    }
    return std::move(result.data);
}

// Writes unfiltered rows into the final pixel and alpha planes, applying the
// palette and the transparency rules of the colour type on the way.
class PixelWriter {
public:
    PixelWriter(const Header& h, ByteView palette, ByteView transparency, PngImage& out)
        : h_(h), palette_(palette), transparency_(transparency), out_(out) {
        const std::size_t n = std::size_t{h.width} * h.height;
        const std::uint32_t mask = h.depth == 16 ? 0xFFFF : (1u << h.depth) - 1;
        out.channels = (h.colorType == 0 || h.colorType == 4) ? 1 : 3;
        out.pixels.assign(n * static_cast<std::size_t>(out.channels), 0);
        // Rows the data never reach keep samples of 0; their opacity and
        // colour are those of a 0 sample.
        switch (h.colorType) {
            case 0:
                if (transparency.size() >= 2) {
                    key_[0] = transparency.be16(0) & mask;
                    keyed_ = true;
                    out.alpha.emplace(n, key_[0] == 0 ? 0 : 255);
                }
                break;
            case 2:
                if (transparency.size() >= 6) {
                    for (int c = 0; c < 3; ++c) key_[c] = transparency.be16(2 * static_cast<std::size_t>(c)) & mask;
                    keyed_ = true;
                    out.alpha.emplace(n, key_[0] == 0 && key_[1] == 0 && key_[2] == 0 ? 0 : 255);
                }
                break;
            case 3:
                if (palette.size() >= 3) {
                    const std::uint8_t first[3] = {palette.u8(0), palette.u8(1), palette.u8(2)};
                    for (std::size_t i = 0; i < n; ++i)
                        std::copy(first, first + 3, out.pixels.begin() + static_cast<std::ptrdiff_t>(3 * i));
                }
                if (!transparency.empty()) out.alpha.emplace(n, transparency.u8(0));
                break;
            case 4:
            case 6: out.alpha.emplace(n, 0); break;
        }
    }

    // Places the `count` pixels of one unfiltered row: pixel i goes to column
    // x0 + i * dx of image row y.
    void writeRow(const std::uint8_t* row, std::uint64_t count, std::uint64_t y, std::uint64_t x0, std::uint64_t dx) {
        switch (h_.depth) {
            case 1: return write<1>(row, count, y, x0, dx);
            case 2: return write<2>(row, count, y, x0, dx);
            case 4: return write<4>(row, count, y, x0, dx);
            case 8: return write<8>(row, count, y, x0, dx);
            default: return write<16>(row, count, y, x0, dx);
        }
    }

    // A palette image whose tRNS leaves every used entry opaque needs no mask.
    void finish() {
        if (h_.colorType == 3 && out_.alpha &&
            std::all_of(out_.alpha->begin(), out_.alpha->end(), [](std::uint8_t a) { return a == 255; })) {
            out_.alpha.reset();
        }
    }

private:
    // Sample j of a row at full precision.
    template <int Depth>
    static std::uint32_t sample(const std::uint8_t* row, std::uint64_t j) {
        if constexpr (Depth == 8) {
            return row[j];
        } else if constexpr (Depth == 16) {
            return (std::uint32_t{row[2 * j]} << 8) | row[2 * j + 1];
        } else {
            const std::uint64_t bit = j * Depth;
            const unsigned shift = 8 - Depth - static_cast<unsigned>(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << Depth) - 1);
        }
    }

    template <int Depth>
    static std::uint8_t to8(std::uint32_t v) {
        if constexpr (Depth == 16) {
            return static_cast<std::uint8_t>(v >> 8);
        } else {
            return static_cast<std::uint8_t>(v * 255 / ((1u << Depth) - 1));
        }
    }

    template <int Depth>
    void write(const std::uint8_t* row, std::uint64_t count, std::uint64_t y, std::uint64_t x0, std::uint64_t dx) {
        std::uint8_t* pixels = out_.pixels.data();
        std::uint8_t* alpha = out_.alpha ? out_.alpha->data() : nullptr;
        const std::size_t rowStart = static_cast<std::size_t>(y * h_.width);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t p = rowStart + static_cast<std::size_t>(x0 + i * dx);
            switch (h_.colorType) {
                case 0: {
                    const std::uint32_t v = sample<Depth>(row, i);
                    pixels[p] = to8<Depth>(v);
                    if (keyed_) alpha[p] = v == key_[0] ? 0 : 255;
                    break;
                }
                case 2: {
                    bool matches = true;
                    for (unsigned c = 0; c < 3; ++c) {
                        const std::uint32_t v = sample<Depth>(row, 3 * i + c);
                        pixels[3 * p + c] = to8<Depth>(v);
                        matches = matches && v == key_[c];
                    }
                    if (keyed_) alpha[p] = matches ? 0 : 255;
                    break;
                }
                case 3: {
                    // Palette indices keep their value: no scaling at low depths.
                    const std::size_t index = sample<Depth>(row, i);
                    if (3 * index + 2 < palette_.size()) {
                        for (unsigned c = 0; c < 3; ++c) pixels[3 * p + c] = palette_.u8(3 * index + c);
                    } else {
                        for (unsigned c = 0; c < 3; ++c) pixels[3 * p + c] = 0;
                    }
                    if (alpha) alpha[p] = index < transparency_.size() ? transparency_.u8(index) : 255;
                    break;
                }
                case 4:
                    pixels[p] = to8<Depth>(sample<Depth>(row, 2 * i));
                    alpha[p] = to8<Depth>(sample<Depth>(row, 2 * i + 1));
                    break;
                case 6:
                    for (unsigned c = 0; c < 3; ++c) pixels[3 * p + c] = to8<Depth>(sample<Depth>(row, 4 * i + c));
                    alpha[p] = to8<Depth>(sample<Depth>(row, 4 * i + 3));
                    break;
            }
        }
    }

    Header h_;
    ByteView palette_;
    ByteView transparency_;
    PngImage& out_;
    std::array<std::uint32_t, 3> key_{};
    bool keyed_ = false;
};

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int{a} + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Undoes the row filters of one picture (the whole image or one Adam7 pass)
// read from `pos`, handing each row to the writer. Stops when the data run
// out; a short last row is padded with zeros. Returns where the picture ended.
std::size_t unfilterPicture(ByteView data, std::size_t pos, std::uint64_t width, std::uint64_t height, int spp,
                            int depth, PixelWriter& writer, const Pass& pass, bool requireComplete) {
    const std::size_t length = static_cast<std::size_t>(rowLength(width, spp, depth));
    const std::size_t distance = static_cast<std::size_t>(std::max(1, (spp * depth + 7) / 8));
    Bytes previous(length, 0);
    Bytes current(length, 0);
    for (std::uint64_t y = 0; y < height && pos < data.size(); ++y) {
        const int filter = data.u8(pos);
        const ByteView raw = data.sub(pos + 1, std::min(length, data.size() - pos - 1));
        std::copy(raw.begin(), raw.end(), current.begin());
        std::fill(current.begin() + static_cast<std::ptrdiff_t>(raw.size()), current.end(), 0);
        pos += 1 + raw.size();
        std::uint8_t* row = current.data();
        const std::uint8_t* up = previous.data();
        switch (filter) {
            case 1:
                for (std::size_t i = distance; i < length; ++i)
                    row[i] = static_cast<std::uint8_t>(row[i] + row[i - distance]);
                break;
            case 2:
                for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
                break;
            case 3:
                for (std::size_t i = 0; i < length; ++i) {
                    const unsigned left = i >= distance ? row[i - distance] : 0;
                    row[i] = static_cast<std::uint8_t>(row[i] + ((left + up[i]) >> 1));
                }
                break;
            case 4:
                for (std::size_t i = 0; i < length; ++i) {
                    const std::uint8_t left = i >= distance ? row[i - distance] : 0;
                    const std::uint8_t upperLeft = i >= distance ? up[i - distance] : 0;
                    row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up[i], upperLeft));
                }
                break;
            case 0: break;
            default:
                // Unknown filter types are read as none, unless the file must be whole.
                if (requireComplete)
                    throw std::invalid_argument("PNG row filter " + std::to_string(filter) + " is unknown");
                break;
        }
        writer.writeRow(row, width, pass.y0 + y * pass.dy, pass.x0, pass.dx);
        std::swap(previous, current);
    }
    return pos;
}

}  // namespace

bool PngImage::isPng(ByteView data) {
    return data.size() > 8 && data.startsWith("\x89PNG");
}

// What the PNG format forbids in a file that must be whole: a header method it does
// not define, a palette in a grey image or one of a size no palette has, a
// transparency chunk of an image with its own alpha, of the wrong size, or placed
// where it cannot apply.
void checkWhole(const Chunks& chunks) {
    const Header& h = chunks.header;
    if (h.compression != 0 || h.filter != 0) refuse("PNG compression or filter method is unknown");
    if (h.interlace > 1) refuse("PNG interlace method is unknown");
    const std::size_t paletteSize = chunks.palette.size();
    if (paletteSize > 0 || h.colorType == 3) {
        if (h.colorType == 0 || h.colorType == 4) refuse("PNG grey image with a palette");
        const std::size_t entries = paletteSize / 3;
        const std::size_t most = h.colorType == 3 ? std::size_t{1} << std::min(h.depth, 8) : 256;
        if (paletteSize % 3 != 0 || entries == 0 || entries > std::min<std::size_t>(most, 256))
            refuse("PNG palette of an invalid size");
        if (chunks.paletteAfterData) refuse("PNG palette after the image data");
    }
    if (!chunks.transparency.empty()) {
        const std::size_t size = chunks.transparency.size();
        const bool fits = (h.colorType == 0 && size == 2) || (h.colorType == 2 && size == 6) ||
                          (h.colorType == 3 && size <= paletteSize / 3 && !chunks.transparencyBeforePalette);
        if (!fits || chunks.transparencyAfterData) refuse("PNG transparency chunk that does not fit the image");
    }
}

PngImage PngImage::decode(ByteView data, const PngLimits& limits) {
    if (!isPng(data)) throw std::invalid_argument("not a PNG (missing signature)");
    const Chunks chunks = readChunks(data, limits.requireComplete);
    const Header& h = chunks.header;
    if (h.width < 1 || h.height < 1) throw std::invalid_argument("invalid PNG dimensions");
    const int spp = samplesPerPixel(h.colorType);
    if (!depthFitsColorType(h.depth, h.colorType)) {
        throw std::invalid_argument("unsupported PNG bit depth " + std::to_string(h.depth));
    }
    // Both factors are below 2^32, so the product cannot overflow 64 bits.
    const std::uint64_t pixelCount = std::uint64_t{h.width} * h.height;
    if (pixelCount > limits.maxPixels) {
        throw std::invalid_argument("PNG image too large (" + std::to_string(h.width) + " x " +
                                    std::to_string(h.height) + " pixels)");
    }

    const std::uint64_t decodedBytes = filteredSize(h, spp);
    if (decodedBytes > limits.maxDecodedBytes) {
        throw std::invalid_argument("PNG image data too large (" + std::to_string(decodedBytes) + " bytes decoded, " +
                                    std::to_string(h.depth) + " bits per sample)");
    }

    if (limits.requireComplete && (chunks.cut || !chunks.ended))
        throw std::invalid_argument(chunks.cut ? "PNG chunk cut by the end of the file" : "PNG without IEND");
    // Without its palette an indexed image has no colours: every pixel would be black.
    if (limits.requireComplete && h.colorType == 3 && chunks.palette.size() < 3)
        throw std::invalid_argument("PNG palette image without a palette");
    if (limits.requireComplete) checkWhole(chunks);
    const Bytes filtered =
        inflateImageData(chunks.compressed, static_cast<std::size_t>(decodedBytes), limits.requireComplete);

    PngImage image;
    image.width = h.width;
    image.height = h.height;
    PixelWriter writer(h, chunks.palette, chunks.transparency, image);
    if (h.interlace == 1) {
        std::size_t pos = 0;
        for (const Pass& pass : kAdam7) {
            const std::uint64_t w = passExtent(h.width, pass.x0, pass.dx);
            const std::uint64_t rows = passExtent(h.height, pass.y0, pass.dy);
            if (w == 0 || rows == 0) continue;
            pos = unfilterPicture(filtered, pos, w, rows, spp, h.depth, writer, pass, limits.requireComplete);
        }
    } else {
        unfilterPicture(filtered, 0, h.width, h.height, spp, h.depth, writer, Pass{0, 0, 1, 1}, limits.requireComplete);
    }
    writer.finish();
    return image;
}

}  // namespace pdf
