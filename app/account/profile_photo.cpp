/*
 * Turns the bytes of a chosen image into a small RGB JPEG. The header decides between libjpeg and
 * Qt's reader, and both paths deliver upright pixels together with the size of the full image. The
 * two travel separately because a JPEG may already be decoded at a reduced scale, while the target
 * size must follow from the full one. The pixels are then averaged down, flattened and encoded.
 */
#include "app/account/profile_photo.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <memory>

#include "app/core/errors.h"
#include "pdf_editing/optimizer/jpeg_codec.h"

namespace quorvel {
namespace {

using namespace photo_limits;

[[noreturn]] void fail(const char* message) { throw FormatError(QString::fromLatin1(message)); }

// A decoder fault: not a format error, so the guard turns it into "Invalid profile
// photo.".
struct DecoderFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// pub must stay the first member: libjpeg only holds a pointer to it, and onJpegError casts that
// pointer back to the whole struct.
struct JpegErrors {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
};

// libjpeg requires that this handler does not return, so it jumps back to the setjmp in
// runJpegDecode.
void onJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
// Keeps libjpeg's warnings and traces off the error stream; a warning alone does not stop the
// decoding.
void onJpegMessage(j_common_ptr, int) {}

// Owned by the caller of the decoding function, so its destructor releases libjpeg's memory on
// success, after a jump and after an exception alike. `created` keeps it from destroying a
// decompressor that was never set up.
struct JpegDecode {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    bool created = false;
    pdf::RasterImage image;
    // Lives outside the decoding function: a decoder error jumps out of it.
    std::vector<std::uint8_t> row;
    std::int64_t fullWidth = 0;
    std::int64_t fullHeight = 0;
    ~JpegDecode() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// Decodes at the smallest DCT scale (1/1, 1/2, 1/4 or 1/8) that still keeps the
// longer side at or above `minLongSide`: the 1/8 scale is the mean of each 8×8
// block, so averaging from there matches averaging the full image, at an eighth
// of the memory and time. Returns false on a decoder error.
bool runJpegDecode(JpegDecode& run, const QByteArray& bytes, std::int64_t minLongSide) {
    // The error manager must be in place before the decompressor is created, since creating it can
    // already report an error.
    run.info.err = jpeg_std_error(&run.errors.pub);
    run.errors.pub.error_exit = onJpegError;
    run.errors.pub.emit_message = onJpegMessage;
    // Returns 0 when first called and 1 when onJpegError jumps back. The jump runs no destructors,
    // so no local below may own memory; buffers belong in `run`.
    if (setjmp(run.errors.jump)) return false;
    jpeg_create_decompress(&run.info);
    run.created = true;
    jpeg_mem_src(&run.info, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
    if (jpeg_read_header(&run.info, TRUE) != JPEG_HEADER_OK) return false;
    run.fullWidth = run.info.image_width;
    run.fullHeight = run.info.image_height;
    // Checked before the pixel buffer is sized from these numbers.
    checkPhotoDimensions(run.fullWidth, run.fullHeight);
    const std::int64_t longSide = std::max(run.fullWidth, run.fullHeight);
    // With a minimum of 512, a 4000×3000 photo passes at 2000 and at 1000 but not at 500, so the
    // denominator stays 4 and the decoder delivers 1000×750.
    unsigned denominator = 1;
    while (denominator < 8 && longSide / (denominator * 2) >= minLongSide) denominator *= 2;
    run.info.scale_num = 1;
    run.info.scale_denom = denominator;
    // libjpeg converts four-component images to CMYK but not to RGB, so that last step is done by
    // hand below.
    const bool cmyk = run.info.num_components == 4;
    run.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&run.info);
    const int components = run.info.output_components;
    // The output size reflects the chosen scale only once decompression has started.
    const std::size_t width = run.info.output_width;
    const std::size_t height = run.info.output_height;
    std::vector<std::uint8_t>& row = run.row;
    row.resize(width * std::size_t(components));
    run.image.width = std::int64_t(width);
    run.image.height = std::int64_t(height);
    run.image.channels = 3;
    run.image.pixels.resize(width * height * 3);
    // Adobe's CMYK JPEGs store the inks inverted.
    const bool inverted = cmyk && run.info.saw_Adobe_marker;
    while (run.info.output_scanline < run.info.output_height) {
        // Taken before the read, which advances output_scanline.
        const std::size_t y = run.info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&run.info, rows, 1) != 1) return false;
        std::uint8_t* target = run.image.pixels.data() + y * width * 3;
        if (!cmyk) {
            std::copy(row.begin(), row.end(), target);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row.data() + x * 4;
            // Both branches give 255 for no ink and 0 for full ink, so a channel is the rounded
            // product of two such values: 200 and 128 give (25600 + 127) / 255 = 100.
            const int k = inverted ? p[3] : 255 - p[3];
            for (int c = 0; c < 3; ++c) {
                const int ink = inverted ? p[c] : 255 - p[c];
                target[x * 3 + c] = std::uint8_t((ink * k + 127) / 255);
            }
        }
    }
    jpeg_finish_decompress(&run.info);
    return true;
}

struct Decoded {
    pdf::RasterImage image;  // 3 (RGB) or 4 (RGBA, not premultiplied) channels, upright
    std::int64_t width = 0;  // of the full image, upright
    std::int64_t height = 0;
};

Decoded decodeJpegPhoto(const QByteArray& bytes) {
    auto run = std::make_unique<JpegDecode>();
    if (!runJpegDecode(*run, bytes, kMaxOutputSide)) fail("Invalid profile photo.");
    const pdf::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    const std::optional<pdf::JpegHeader> header = pdf::readJpegHeader(view);
    const int orientation = header && header->exifOrientation ? *header->exifOrientation : 1;
    Decoded decoded;
    decoded.image = pdf::uprightByExifOrientation(run->image, orientation);
    // Orientations 5 to 8 include a quarter turn, so a 4000×3000 photo with orientation 6 is
    // reported as 3000×4000, matching the turned pixels.
    const bool swaps = orientation >= 5 && orientation <= 8;
    decoded.width = swaps ? run->fullHeight : run->fullWidth;
    decoded.height = swaps ? run->fullWidth : run->fullHeight;
    return decoded;
}

Decoded decodeOtherPhoto(const QByteArray& bytes, PhotoFormat format) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format == PhotoFormat::png ? "png" : "webp");
    reader.setAutoTransform(true);  // orientation data, where the format carries it
    const QImage image = reader.read();
    if (image.isNull()) fail("Invalid profile photo.");
    checkPhotoDimensions(image.width(), image.height());
    // This format keeps alpha unmultiplied, which the blending in flattened relies on.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    Decoded decoded;
    decoded.width = rgba.width();
    decoded.height = rgba.height();
    decoded.image.width = rgba.width();
    decoded.image.height = rgba.height();
    decoded.image.channels = 4;
    const std::size_t stride = std::size_t(rgba.width()) * 4;
    decoded.image.pixels.resize(stride * std::size_t(rgba.height()));
    // Copied line by line, so the result is tightly packed whatever line length QImage uses.
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        std::copy(line, line + stride, decoded.image.pixels.data() + stride * std::size_t(y));
    }
    return decoded;
}

// Composites over opaque white: 255 × (c × a + 1 − a), rounded half away from zero.
pdf::RasterImage flattened(const pdf::RasterImage& image) {
    if (image.channels == 3) return image;
    pdf::RasterImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 3;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    out.pixels.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = image.pixels.data() + i * 4;
        const double a = std::clamp(p[3] / 255.0, 0.0, 1.0);
        for (int c = 0; c < 3; ++c) {
            const double value = std::clamp(p[c] / 255.0, 0.0, 1.0);
            // A colour value of 200 with alpha 128 gives 100.4 + 127 = 227; alpha 0 gives 255
            // whatever the colour.
            out.pixels[i * 3 + std::size_t(c)] = std::uint8_t(std::round(255.0 * (value * a + 1.0 - a)));
        }
    }
    return out;
}

}  // namespace

// For example 4000×3000 becomes 512×384. A strip of 10000×5 would round to a height of 0, so it is
// raised to 512×1.
std::pair<std::int64_t, std::int64_t> profilePhotoSize(std::int64_t width, std::int64_t height) {
    const std::int64_t longSide = std::max(width, height);
    if (longSide <= kMaxOutputSide) return {width, height};
    auto scaled = [longSide](std::int64_t side) {
        return std::max<std::int64_t>(1, std::int64_t(std::round(double(side) * kMaxOutputSide / double(longSide))));
    };
    return {scaled(width), scaled(height)};
}

QByteArray prepareProfilePhotoBytes(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxInputBytes) fail("Invalid profile photo size.");
    try {
        const PhotoHeader header = readPhotoHeader(bytes);
        Decoded decoded = header.format == PhotoFormat::jpeg ? decodeJpegPhoto(bytes) : decodeOtherPhoto(bytes, header.format);
        checkPhotoDimensions(decoded.width, decoded.height);
        const auto [width, height] = profilePhotoSize(decoded.width, decoded.height);
        pdf::RasterImage image = std::move(decoded.image);
        // Compares with the pixels at hand, not the full size: the 4000×3000 JPEG arrives here as
        // 1000×750 and is averaged to 512×384. The decoder's scale never falls below the target,
        // so a JPEG is not enlarged.
        if (width != image.width || height != image.height) image = pdf::resizeAreaAverage(image, width, height);
        const pdf::Bytes jpeg = pdf::encodeJpeg(flattened(image), kJpegQuality);
        if (jpeg.empty() || std::int64_t(jpeg.size()) > kMaxOutputBytes) fail("Profile photo could not be reduced.");
        return QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
    } catch (const FormatError&) {
        throw;
    } catch (...) {
        fail("Invalid profile photo.");
    }
}

QCoro::Task<bool> discardInterruptedProfilePhoto() { co_return false; }

}  // namespace quorvel
