/*
 * Turns the bytes of a JPEG or PNG file into the pieces of a PDF image XObject. The bytes are told
 * apart by signature; a JPEG is only scanned for its frame header and kept compressed as it is,
 * while a PNG is decoded and its samples deflated again, with alpha going to a separate gray soft
 * mask. Both paths fill the same record of size, colour keys, data and optional mask, from which
 * the stream dictionary is built last. Input that cannot be embedded is reported by exceptions.
 */
#include "pdf_model/image.h"

#include <zlib.h>

#include <new>
#include <stdexcept>
#include <string>

namespace pdf {

namespace {

// zlib format at zlib's default level 6: images are written once and read
// often, and level 9 buys little on photographic samples.
Bytes deflateBytes(ByteView bytes) {
    // On input size is the capacity of the buffer, on return the length written. compressBound
    // gives the worst case, so the buffer cannot be too small, and the resize below drops the
    // unused tail.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    const int rc = compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw std::logic_error("zlib compress2 failed");
    out.resize(size);
    return out;
}

bool isStartOfFrame(std::uint8_t marker) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

CosDictionary imageKeys(const char* colorSpace) {
    CosDictionary keys;
    keys.set("ColorSpace", CosName(colorSpace));
    keys.set("BitsPerComponent", CosInteger{8});
    return keys;
}

}  // namespace

// Walks the marker segments from just after SOI and stops at the first frame header. The adobe
// flag is therefore set only by an Adobe segment that precedes that header.
JpegInfo readJpegInfo(ByteView data) {
    if (data.size() < 4 || data.u8(0) != 0xFF || data.u8(1) != 0xD8) {
        throw std::invalid_argument("not a JPEG (missing SOI marker)");
    }
    JpegInfo info;
    std::size_t pos = 2;
    // The furthest read in the loop is at pos + 9, the component count, so this bound covers every
    // access below.
    while (pos + 9 < data.size()) {
        if (data.u8(pos) != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t marker = data.u8(pos + 1);
        if (marker == 0xFF) {
            // A fill byte before a marker.
            ++pos;
        } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            // Markers without a length: TEM, RST0..7, SOI.
            pos += 2;
        } else if (isStartOfFrame(marker)) {
            // Offsets count from the 0xFF: length at 2, precision at 4, height at 5, width at 7,
            // components at 9. FF C0 00 11 08 02 58 03 20 03 gives 8 bits, height 600, width 800,
            // 3 components.
            info.bitsPerComponent = data.u8(pos + 4);
            info.height = data.be16(pos + 5);
            info.width = data.be16(pos + 7);
            info.components = data.u8(pos + 9);
            return info;
        } else {
            const std::size_t length = data.be16(pos + 2);
            // The length counts its own two bytes, so 7 is the least that holds the five letters.
            if (marker == 0xEE && length >= 7 && data.startsWith("Adobe", pos + 4)) info.adobe = true;
            // The length leaves out the two marker bytes: a segment at 2 with length 16 ends at
            // 20.
            pos += length + 2;
        }
    }
    throw std::invalid_argument("no JPEG start-of-frame marker found");
}

PdfEmbeddableImage PdfEmbeddableImage::decode(ByteView bytes, const PngLimits& limits) {
    if (PngImage::isPng(bytes)) return png(bytes, limits);
    if (bytes.size() >= 3 && bytes.u8(0) == 0xFF && bytes.u8(1) == 0xD8) return jpeg(bytes);
    throw std::invalid_argument("unrecognized image format (expected JPEG or PNG)");
}

PdfEmbeddableImage PdfEmbeddableImage::jpeg(ByteView bytes) {
    const JpegInfo info = readJpegInfo(bytes);
    // The DCT filter of PDF carries 8-bit samples of one, three or four
    // components; anything else would embed as a picture no reader can show.
    if (info.components != 1 && info.components != 3 && info.components != 4) {
        throw std::invalid_argument("unsupported JPEG component count " + std::to_string(info.components));
    }
    if (info.bitsPerComponent != 8) {
        throw std::invalid_argument("unsupported JPEG sample precision " + std::to_string(info.bitsPerComponent));
    }
    // JPEG lets a header give height 0 and define it later in the stream; such files are refused
    // here too.
    if (info.width < 1 || info.height < 1) throw std::invalid_argument("invalid JPEG dimensions");

    PdfEmbeddableImage image;
    image.width = info.width;
    image.height = info.height;
    const char* space = info.components == 1 ? "DeviceGray" : info.components == 3 ? "DeviceRGB" : "DeviceCMYK";
    image.colorKeys = imageKeys(space);
    image.colorKeys.set("Filter", CosName("DCTDecode"));
    if (info.components == 4 && info.adobe) {
        // Adobe's CMYK JPEGs hold inverted samples; the decode array turns
        // them back so they render with their true colours.
        CosArray decode;
        // One pair per ink: 1 0 maps sample 0 to 1.0 and 255 to 0.0.
        for (int i = 0; i < 4; ++i) {
            decode.push(CosInteger{1});
            decode.push(CosInteger{0});
        }
        image.colorKeys.set("Decode", decode);
    }
    image.data = SharedBytes(bytes.toBytes());
    return image;
}

PdfEmbeddableImage PdfEmbeddableImage::png(ByteView bytes, const PngLimits& limits) {
    const PngImage decoded = PngImage::decode(bytes, limits);
    PdfEmbeddableImage image;
    image.width = decoded.width;
    image.height = decoded.height;
    image.colorKeys = imageKeys(decoded.channels == 1 ? "DeviceGray" : "DeviceRGB");
    image.colorKeys.set("Filter", CosName("FlateDecode"));
    image.data = SharedBytes(deflateBytes(decoded.pixels));
    if (decoded.alpha) {
        Bytes mask = deflateBytes(*decoded.alpha);
        CosDictionary dict;
        dict.set("Type", CosName("XObject"));
        dict.set("Subtype", CosName("Image"));
        dict.set("Width", CosInteger{decoded.width});
        dict.set("Height", CosInteger{decoded.height});
        dict.set("ColorSpace", CosName("DeviceGray"));
        dict.set("BitsPerComponent", CosInteger{8});
        dict.set("Filter", CosName("FlateDecode"));
        // The size must be read before the mask is moved into its stream below.
        dict.set("Length", CosInteger{static_cast<std::int64_t>(mask.size())});
        image.softMask.emplace(dict, SharedBytes(std::move(mask)));
    }
    return image;
}

// The mask goes through add first because SMask needs its reference. Each call adds the mask anew.
CosStream PdfEmbeddableImage::toXObject(const CosObjectAdder& add) const {
    std::optional<CosReference> mask;
    if (softMask) mask = add(*softMask);
    CosDictionary dict;
    dict.set("Type", CosName("XObject"));
    dict.set("Subtype", CosName("Image"));
    dict.set("Width", CosInteger{width});
    dict.set("Height", CosInteger{height});
    for (const auto& [key, value] : colorKeys) dict.set(key.name(), value);
    dict.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    if (mask) dict.set("SMask", *mask);
    return CosStream(dict, data);
}

}  // namespace pdf
