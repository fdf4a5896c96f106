#include "pdf_editing/optimizer/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Progressive files may hold any number of scans, each of which makes the
// decoder walk the whole coefficient buffer again; real encoders write about
// ten. Past this many the file is an attempt to burn time.
constexpr int kMaxScans = 100;

bool isStartOfFrame(std::uint8_t marker) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::uint16_t read16(ByteView data, std::size_t at, bool little) {
    return little ? static_cast<std::uint16_t>(data.u8(at) | data.u8(at + 1) << 8) : data.be16(at);
}

std::uint32_t read32(ByteView data, std::size_t at, bool little) {
    if (!little) return data.be32(at);
    return static_cast<std::uint32_t>(data.u8(at)) | static_cast<std::uint32_t>(data.u8(at + 1)) << 8 |
           static_cast<std::uint32_t>(data.u8(at + 2)) << 16 | static_cast<std::uint32_t>(data.u8(at + 3)) << 24;
}

// The orientation tag (0x0112) of the first image directory of the TIFF
// structure inside an APP1 "Exif" segment: none without the tag, 0 when the
// structure cannot be read or the tag is not one SHORT.
std::optional<int> exifOrientation(ByteView tiff) {
    try {
        bool little;
        if (tiff.startsWith("II")) {
            little = true;
        } else if (tiff.startsWith("MM")) {
            little = false;
        } else {
            return 0;
        }
        if (read16(tiff, 2, little) != 42) return 0;
        const std::size_t directory = read32(tiff, 4, little);
        const std::size_t count = read16(tiff, directory, little);
        // Entries of 12 bytes each; a count larger than the data is damage.
        if (count > (tiff.size() - directory - 2) / 12) return 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = directory + 2 + 12 * i;
            if (read16(tiff, entry, little) != 0x0112) continue;
            const std::uint16_t type = read16(tiff, entry + 2, little);
            const std::uint32_t values = read32(tiff, entry + 4, little);
            if (type != 3 || values != 1) return 0;
            return read16(tiff, entry + 8, little);
        }
        return std::nullopt;
    } catch (const CosRangeException&) {
        return 0;
    }
}

// libjpeg reports errors through a callback that must not return. The state of
// one run lives on the heap, owned by the caller, so that jumping back to the
// setjmp point skips no C++ destructor and leaves no local indeterminate.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (level -1) mean damaged data that the decoder papered over; the
// optimiser would bake the damage into a new file, so they end the run too.
// Trace messages (levels above 0) are ignored.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) onError(info);
}

void onProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        auto* manager = reinterpret_cast<ErrorManager*>(info->err);
        std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxScans);
        std::longjmp(manager->jump, 1);
    }
}

struct DecodeRun {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    jpeg_progress_mgr progress{};
    RasterImage image;
    bool created = false;
    ~DecodeRun() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// Returns an empty text on success, else the decoder's message.
std::string runDecode(DecodeRun& run, ByteView data, std::int64_t width, std::int64_t height, int channels,
                      std::size_t maxPixels) {
    run.info.err = jpeg_std_error(&run.error.pub);
    run.error.pub.error_exit = onError;
    run.error.pub.emit_message = onMessage;
    if (setjmp(run.error.jump)) return run.error.message[0] ? run.error.message : "JPEG decoder error";
    jpeg_create_decompress(&run.info);
    run.created = true;
    run.progress.progress_monitor = onProgress;
    run.info.progress = &run.progress;
    jpeg_mem_src(&run.info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&run.info, TRUE) != JPEG_HEADER_OK) return "no JPEG image";
    if (run.info.image_width != width || run.info.image_height != height) return "JPEG frame size differs";
    if (static_cast<std::size_t>(width) > maxPixels / static_cast<std::size_t>(height)) return "JPEG too large";
    if (run.info.num_components != channels) return "JPEG component count differs";
    run.info.out_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_start_decompress(&run.info);
    if (run.info.output_components != channels || run.info.output_width != width ||
        run.info.output_height != height)
        return "JPEG output differs from its header";
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    run.image.pixels.resize(stride * static_cast<std::size_t>(height));
    while (run.info.output_scanline < run.info.output_height) {
        JSAMPROW row = run.image.pixels.data() + stride * run.info.output_scanline;
        if (jpeg_read_scanlines(&run.info, &row, 1) != 1) return "JPEG data ended early";
    }
    jpeg_finish_decompress(&run.info);
    return {};
}

// The check lets damage the decoder can show pass, but not data that end before
// their scans do: the decoder would fill the rest of the picture with grey.
void failAtEarlyEnd(j_common_ptr info, int level) {
    if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) onError(info);
}

// Returns an empty text on success, else the decoder's message.
std::string runCheck(DecodeRun& run, ByteView data, std::size_t maxPixels) {
    run.info.err = jpeg_std_error(&run.error.pub);
    run.error.pub.error_exit = onError;
    run.error.pub.emit_message = failAtEarlyEnd;
    if (setjmp(run.error.jump)) return run.error.message[0] ? run.error.message : "JPEG decoder error";
    jpeg_create_decompress(&run.info);
    run.created = true;
    run.progress.progress_monitor = onProgress;
    run.info.progress = &run.progress;
    jpeg_mem_src(&run.info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&run.info, TRUE) != JPEG_HEADER_OK) return "no JPEG image";
    if (run.info.image_width < 1 || run.info.image_height < 1 ||
        static_cast<std::size_t>(run.info.image_width) > maxPixels / static_cast<std::size_t>(run.info.image_height))
        return "JPEG too large";
    // The entropy-coded data are read in full at any scale; only the inverse
    // transforms shrink.
    run.info.scale_num = 1;
    run.info.scale_denom = 8;
    run.info.dct_method = JDCT_IFAST;
    run.info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&run.info);
    const std::size_t stride = static_cast<std::size_t>(run.info.output_width) *
                               static_cast<std::size_t>(run.info.output_components);
    run.image.pixels.resize(stride);
    while (run.info.output_scanline < run.info.output_height) {
        JSAMPROW row = run.image.pixels.data();
        if (jpeg_read_scanlines(&run.info, &row, 1) != 1) return "JPEG data ended early";
    }
    jpeg_finish_decompress(&run.info);
    return {};
}

struct EncodeRun {
    jpeg_compress_struct info{};
    ErrorManager error{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~EncodeRun() {
        if (created) jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

std::string runEncode(EncodeRun& run, const RasterImage& image, int quality) {
    run.info.err = jpeg_std_error(&run.error.pub);
    run.error.pub.error_exit = onError;
    run.error.pub.emit_message = onMessage;
    if (setjmp(run.error.jump)) return run.error.message[0] ? run.error.message : "JPEG encoder error";
    jpeg_create_compress(&run.info);
    run.created = true;
    jpeg_mem_dest(&run.info, &run.buffer, &run.size);
    run.info.image_width = static_cast<JDIMENSION>(image.width);
    run.info.image_height = static_cast<JDIMENSION>(image.height);
    run.info.input_components = image.channels;
    run.info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : image.channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&run.info);
    jpeg_set_quality(&run.info, quality, TRUE);
    run.info.optimize_coding = TRUE;
    jpeg_start_compress(&run.info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    while (run.info.next_scanline < run.info.image_height) {
        // libjpeg's row type is not const; the encoder only reads it.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + stride * run.info.next_scanline);
        jpeg_write_scanlines(&run.info, &row, 1);
    }
    jpeg_finish_compress(&run.info);
    return {};
}

// How the source pixels of one axis contribute to each new pixel.
struct Span {
    std::size_t first = 0;
    std::vector<double> weights;  // of first, first + 1, ...; they sum to 1
};

std::vector<Span> spansFor(std::size_t from, std::size_t to) {
    std::vector<Span> spans(to);
    const double scale = static_cast<double>(from) / static_cast<double>(to);
    for (std::size_t i = 0; i < to; ++i) {
        const double start = static_cast<double>(i) * scale;
        const double end = i + 1 == to ? static_cast<double>(from) : static_cast<double>(i + 1) * scale;
        Span& span = spans[i];
        span.first = std::min(static_cast<std::size_t>(start), from - 1);
        const std::size_t last = std::min(static_cast<std::size_t>(std::ceil(end)), from);
        for (std::size_t j = span.first; j < last; ++j) {
            const double covered = std::min(end, static_cast<double>(j + 1)) - std::max(start, static_cast<double>(j));
            span.weights.push_back(std::max(covered, 0.0) / (end - start));
        }
        if (span.weights.empty()) span.weights.push_back(1.0);
    }
    return spans;
}

}  // namespace

std::optional<JpegHeader> readJpegHeader(ByteView data) {
    try {
        if (data.size() < 4 || data.u8(0) != 0xFF || data.u8(1) != 0xD8) return std::nullopt;
        JpegHeader header;
        bool frame = false;
        bool exifSeen = false;
        std::size_t pos = 2;
        while (true) {
            if (data.u8(pos) != 0xFF) return std::nullopt;
            std::uint8_t marker = data.u8(pos + 1);
            // Fill bytes before a marker.
            while (marker == 0xFF) marker = data.u8(++pos + 1);
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                pos += 2;
                continue;
            }
            if (marker == 0xD8 || marker == 0xD9) return std::nullopt;
            const std::size_t length = data.be16(pos + 2);
            if (length < 2) return std::nullopt;
            const ByteView segment = data.sub(pos + 4, length - 2);
            if (marker == 0xDA) return frame ? std::optional<JpegHeader>(header) : std::nullopt;
            if (isStartOfFrame(marker) && !frame) {
                header.bitsPerComponent = segment.u8(0);
                header.height = segment.be16(1);
                header.width = segment.be16(3);
                header.components = segment.u8(5);
                frame = true;
            } else if (marker == 0xE1 && segment.startsWith(std::string_view("Exif\0\0", 6))) {
                // Only the first EXIF segment counts, as in readers.
                if (!exifSeen) header.exifOrientation = exifOrientation(segment.sub(6));
                exifSeen = true;
            } else if (marker == 0xE2 && segment.startsWith(std::string_view("ICC_PROFILE\0", 12))) {
                header.iccProfile = true;
            }
            pos = checkedAdd(pos + 2, length);
        }
    } catch (const CosRangeException&) {
        return std::nullopt;
    }
}

RasterImage decodeJpeg(ByteView data, std::int64_t expectedWidth, std::int64_t expectedHeight, int channels,
                       std::size_t maxPixels) {
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::invalid_argument("JPEG decoding gives 1, 3 or 4 channels");
    if (expectedWidth < 1 || expectedHeight < 1) throw CosFormatException("invalid JPEG dimensions");
    auto run = std::make_unique<DecodeRun>();
    if (!runDecode(*run, data, expectedWidth, expectedHeight, channels, maxPixels).empty())
        throw CosFormatException("JPEG decoder returned no image");
    run->image.width = expectedWidth;
    run->image.height = expectedHeight;
    run->image.channels = channels;
    return std::move(run->image);
}

void checkJpegDecodes(ByteView data, std::size_t maxPixels) {
    auto run = std::make_unique<DecodeRun>();
    const std::string failure = runCheck(*run, data, maxPixels);
    if (!failure.empty()) throw CosFormatException("JPEG decoding failed: " + failure);
}

Bytes encodeJpeg(const RasterImage& image, int quality) {
    if ((image.channels != 1 && image.channels != 3 && image.channels != 4) || image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<std::size_t>(image.width * image.height * image.channels))
        throw std::invalid_argument("JPEG encoding needs a 1-, 3- or 4-channel image");
    // The size comes from a file's image: one the format cannot hold is that
    // image's problem, not the caller's.
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        throw CosFormatException("JPEG encoding takes at most 65500 pixels a side");
    auto run = std::make_unique<EncodeRun>();
    const std::string failure = runEncode(*run, image, quality);
    if (!failure.empty()) throw CosFormatException("JPEG encoding failed: " + failure);
    return Bytes(run->buffer, run->buffer + run->size);
}

RasterImage resizeAreaAverage(const RasterImage& image, std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > image.width || height > image.height)
        throw std::invalid_argument("resizeAreaAverage only shrinks");
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    const std::size_t sourceStride = static_cast<std::size_t>(image.width) * channels;
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    const std::vector<Span> columns = spansFor(static_cast<std::size_t>(image.width), static_cast<std::size_t>(width));
    const std::vector<Span> rows = spansFor(static_cast<std::size_t>(image.height), static_cast<std::size_t>(height));

    RasterImage out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.pixels.resize(stride * static_cast<std::size_t>(height));
    std::vector<double> sum(stride);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const Span& row = rows[y];
        for (std::size_t k = 0; k < row.weights.size(); ++k) {
            const std::uint8_t* source = image.pixels.data() + (row.first + k) * sourceStride;
            const double rowWeight = row.weights[k];
            for (std::size_t x = 0; x < columns.size(); ++x) {
                const Span& column = columns[x];
                for (std::size_t c = 0; c < channels; ++c) {
                    double value = 0;
                    for (std::size_t j = 0; j < column.weights.size(); ++j)
                        value += column.weights[j] * source[(column.first + j) * channels + c];
                    sum[x * channels + c] += rowWeight * value;
                }
            }
        }
        std::uint8_t* target = out.pixels.data() + y * stride;
        for (std::size_t i = 0; i < stride; ++i)
            target[i] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, std::round(sum[i]))));
    }
    return out;
}

RasterImage uprightByExifOrientation(const RasterImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const std::int64_t w = image.width;
    const std::int64_t h = image.height;
    const bool swaps = orientation >= 5;
    RasterImage out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.channels = image.channels;
    out.pixels.resize(image.pixels.size());
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            std::int64_t tx = x;
            std::int64_t ty = y;
            switch (orientation) {
            case 2: tx = w - 1 - x; break;                  // mirrored
            case 3: tx = w - 1 - x; ty = h - 1 - y; break;  // turned half way
            case 4: ty = h - 1 - y; break;                  // mirrored top to bottom
            case 5: tx = y; ty = x; break;                  // transposed
            case 6: tx = h - 1 - y; ty = x; break;          // needs a quarter turn clockwise
            case 7: tx = h - 1 - y; ty = w - 1 - x; break;  // transversed
            case 8: tx = y; ty = w - 1 - x; break;          // needs a quarter turn anticlockwise
            }
            const auto* from = image.pixels.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * channels;
            auto* to = out.pixels.data() + (std::size_t(ty) * std::size_t(out.width) + std::size_t(tx)) * channels;
            std::copy_n(from, channels, to);
        }
    }
    return out;
}

}  // namespace pdf
