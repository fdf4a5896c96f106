/*
 * Shrinks and re-encodes a document's raster images one at a time and puts each shorter result
 * under the old image's reference. optimizePdfImages checks its arguments and lets the placement
 * scan finish before it changes anything, then hands each drawn image that has a reference and is
 * not uncertain to _optimizeImage. That function tests the dictionary first, then the JPEG header
 * or the inflated length, and resamples and encodes only what passes. The two share the skip
 * callback, whose tally of reasons becomes the warnings at the end.
 */
#include "pdf_editing/optimizer/compressor_images.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include "pdf_editing/optimizer/jpeg_codec.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

namespace {

// Re-encoded gray samples are written once and read many times.
constexpr int kGrayDeflateLevel = 9;

// skip groups reasons by comparing their text, so checks that pass the same string share one
// warning line, as the two handlers that report kUndecodable do.
const char* const kUncertain = "unsupported or uncertain placement";
const char* const kUndecodable = "image could not be decoded safely";
// The figure in this text restates kMaxImagePixels and has to change with it.
const char* const kDimensions = "invalid dimensions or more than 16 million pixels";
const char* const kFormat = "color space, bit depth, filter, decode parameters, or masking";
const char* const kJpegHeader = "JPEG dimensions or components disagree with its PDF dictionary";
const char* const kJpegOrientation = "JPEG EXIF orientation";
const char* const kJpegIcc = "JPEG embedded ICC profile";
const char* const kSampleCount = "decoded sample count disagrees with image dimensions";

// Keys that change how samples become colours, mask the image, or point at
// data elsewhere: an image with any of them keeps its bytes.
constexpr std::string_view kBlockingKeys[] = {"Decode", "DecodeParms", "DP",  "Mask", "SMask", "SMaskInData",
                                              "Alternates", "F",       "FFilter", "FDecodeParms", "OPI"};

std::int64_t newSize(std::int64_t size, double scale) {
    const double scaled = std::ceil(static_cast<double>(size) * scale);
    return std::clamp(static_cast<std::int64_t>(scaled), std::int64_t{1}, size);
}

}  // namespace

namespace detail {

std::optional<CosStream> _optimizeImage(CosDocument& document, const CosStream& image,
                                        const ImagePlacement& placement, int jpegQuality,
                                        const std::function<void(const std::string&)>& skip, double targetDpi) {
    const CosDictionary& dictionary = image.dictionary();
    const std::optional<std::int64_t> width = document.resolve(dictionary["Width"]).asInteger();
    const std::optional<std::int64_t> height = document.resolve(dictionary["Height"]).asInteger();
    const CosObject colorSpace = document.resolve(dictionary["ColorSpace"]);
    CosObject filter = document.resolve(dictionary["Filter"]);
    // A filter array with one element means the same as the bare name. A longer chain stays an
    // array and fails the name tests below.
    if (auto array = filter.asArray(); array && array->size() == 1) filter = document.resolve((*array)[0]);

    // Dividing the limit instead of multiplying the sides avoids overflow, and the tests for zero
    // come first so that the division is valid. With height 4000 the quotient is 4000: width 4000
    // passes and 4001 is skipped.
    if (!width || !height || *width <= 0 || *height <= 0 || *width > kMaxImagePixels / *height) {
        skip(kDimensions);
        return std::nullopt;
    }
    const std::int64_t w = *width, h = *height;

    // An absent /BitsPerComponent fails its comparison, while an absent or false /ImageMask
    // passes.
    bool qualifies = document.resolve(dictionary["BitsPerComponent"]).asInteger() == std::optional<std::int64_t>(8) &&
                     (colorSpace.isName("DeviceRGB") || colorSpace.isName("DeviceGray")) &&
                     (filter.isName("DCTDecode") || filter.isName("FlateDecode")) &&
                     document.resolve(dictionary["ImageMask"]).asBoolean() != std::optional<bool>(true);
    // The presence of a blocking key is enough; its value is not looked at, even where it would
    // change nothing.
    for (std::string_view key : kBlockingKeys) qualifies = qualifies && !dictionary.containsKey(key);
    if (!qualifies) {
        skip(kFormat);
        return std::nullopt;
    }

    // One factor for both axes keeps the aspect ratio, and taking the larger
    // keeps both axes at or above the target resolution; never enlarged.
    const double sx = placement.width * targetDpi / 72.0 / static_cast<double>(w);
    // An image of 1200 by 800 drawn at 144 by 72 units for 150 dpi gives sx = 300 / 1200 = 0.25
    // and sy = 150 / 800 = 0.1875. The scale is 0.25, so the new size is 300 by 200.
    const double sy = placement.height * targetDpi / 72.0 / static_cast<double>(h);
    const double scale = std::min(std::max(sx, sy), 1.0);
    const std::int64_t newWidth = newSize(w, scale), newHeight = newSize(h, scale);
    const int channels = colorSpace.isName("DeviceGray") ? 1 : 3;
    const std::size_t sampleCount =
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels);

    RasterImage raster;
    if (filter.isName("DCTDecode")) {
        const Bytes jpeg = document.decodeStreamData(image, std::string("DCTDecode"));
        // Everything that decides whether the image may change is read from the
        // header before a single pixel is decoded.
        const std::optional<JpegHeader> header = readJpegHeader(jpeg);
        if (!header || header->width != w || header->height != h || header->components != channels ||
            header->bitsPerComponent != 8) {
            skip(kJpegHeader);
            return std::nullopt;
        }
        // Re-encoding drops the EXIF data, so an orientation other than the normal 1 would be lost
        // with it. The profile test below has the same reason.
        if (header->exifOrientation && *header->exifOrientation != 1) {
            skip(kJpegOrientation);
            return std::nullopt;
        }
        if (header->iccProfile) {
            skip(kJpegIcc);
            return std::nullopt;
        }
        raster = decodeJpeg(jpeg, w, h, channels, static_cast<std::size_t>(kMaxImagePixels));
    } else {
        // A decompression bomb stops one byte past the size the dictionary
        // promises; the optimiser's documents are compacted, never encrypted, so
        // the stored data is the Flate data itself.
        InflateOptions options;
        options.maxOutputBytes = sampleCount + 1;
        InflateResult inflated = inflateZlib(image.data().view(), options);
        if (!inflated.complete) throw CosFormatException("image data ends early");
        // Output that reaches the cap is one byte too long and fails here, as does output that is
        // too short. A 10 by 10 RGB image must give exactly 300 bytes.
        if (inflated.data.size() != sampleCount) {
            skip(kSampleCount);
            return std::nullopt;
        }
        raster.width = w;
        raster.height = h;
        raster.channels = channels;
        raster.pixels = std::move(inflated.data);
    }

    if (newWidth != w || newHeight != h) raster = resizeAreaAverage(raster, newWidth, newHeight);
    // A decoded raster carries no EXIF or other metadata; nothing of it reaches
    // the new encoding.
    const bool gray = channels == 1;
    // The colour space picks the codec, whatever the source used: a gray JPEG becomes Flate data,
    // and RGB Flate data becomes a JPEG.
    Bytes encoded = gray ? deflateZlib(raster.pixels, kGrayDeflateLevel) : encodeJpeg(raster, jpegQuality);
    // Equal length also keeps the old image. No reason is recorded, so this case adds no warning.
    if (encoded.size() >= image.data().size()) return std::nullopt;

    CosDictionary replaced;
    // Entries are copied into a fresh dictionary, so the old image stays intact if a later step
    // fails. /ColorSpace and /BitsPerComponent carry over unchanged because the checks above
    // already tie them to 8-bit gray or RGB.
    for (const auto& [key, value] : dictionary.entries()) replaced.set(key.name(), value);
    replaced.set("Width", CosInteger{newWidth});
    replaced.set("Height", CosInteger{newHeight});
    replaced.set("Filter", CosName(gray ? "FlateDecode" : "DCTDecode"));
    replaced.set("Length", CosInteger{static_cast<std::int64_t>(encoded.size())});
    return CosStream(replaced, SharedBytes(std::move(encoded)));
}

}  // namespace detail

PdfImageOptimizationStats optimizePdfImages(PdfDocument& document, int jpegQuality, double targetDpi) {
    if (!std::isfinite(targetDpi) || !(targetDpi > 0))
        throw CosArgumentError("targetDpi", realToDiagnosticText(targetDpi), "must be finite and > 0");
    if (jpegQuality < 1 || jpegQuality > 100)
        throw std::out_of_range("Invalid value (jpegQuality): Not in inclusive range 1..100: " +
                                std::to_string(jpegQuality));
    CosDocument& cos = document.cosDocument();
    // _optimizeImage inflates stored stream bytes directly, which works only if they are not
    // encrypted.
    if (cos.securityHandler()) throw std::invalid_argument("the image pass works on decrypted documents only");

    PdfImageOptimizationStats stats;
    detail::ImagePlacementScan scan(document);
    try {
        scan.scan();
    } catch (const CosDataException&) {
        stats.warnings.push_back(
            "Images were preserved because their placements could not be fully inspected within the optimization "
            "limits.");
        return stats;
    }

    std::vector<std::pair<std::string, std::int64_t>> reasons;
    const auto skip = [&reasons](const std::string& reason) {
        // A linear search over the few distinct reasons keeps the warnings in the order in which
        // the reasons first came up.
        for (auto& [text, count] : reasons) {
            if (text == reason) {
                ++count;
                return;
            }
        }
        reasons.emplace_back(reason, 1);
    };
    for (const auto& [image, placement] : scan.placements()) {
        const std::optional<CosReference> reference = cos.referenceTo(image);
        // Without a reference there is nothing to store a replacement under.
        if (!reference || scan.isUncertain(image)) {
            skip(kUncertain);
            continue;
        }
        try {
            if (std::optional<CosStream> replaced =
                    detail::_optimizeImage(cos, image, placement, jpegQuality, skip, targetDpi)) {
                // Storing comes last, after the new stream is complete, so an image that throws on
                // the way is still the original.
                cos._store(*reference, *replaced);
                ++stats.replacedCount;
            }
        } catch (const CosDataException&) {
            // One image the codecs cannot take leaves that image alone, not the pass.
            skip(kUndecodable);
        } catch (const std::bad_alloc&) {
            skip(kUndecodable);
        }
    }
    for (const auto& [reason, count] : reasons)
        stats.warnings.push_back(std::to_string(count) + " image(s) preserved: " + reason + ".");
    if (scan.inlineImagesSeen()) stats.warnings.push_back("Inline images were preserved.");
    return stats;
}

}  // namespace pdf
