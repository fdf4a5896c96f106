/*
 * Recognises a photo by its leading bytes and hands it to one walker per format, which steps from
 * marker to marker or chunk to chunk by the lengths the file declares. A declared length is
 * compared with the end of the data before its payload is read, because the small readers at the
 * top do no range check of their own. The walkers share no state: they return a filled PhotoHeader
 * or throw through fail, and sizes go through checkPhotoDimensions as soon as they are read.
 * Offsets are signed 64-bit numbers, so adding a 32-bit length from the file cannot wrap.
 */
#include "app/account/profile_photo_header.h"

#include <cstring>
#include <optional>

#include "app/core/errors.h"

namespace quorvel {
namespace {

using namespace photo_limits;

[[noreturn]] void fail(const char* message) { throw FormatError(QString::fromLatin1(message)); }

// The caller must have compared the offset with the size already. The cast to unsigned matters: a
// plain char holding 0xFF may be negative and would then never equal 0xFF.
std::uint8_t byteAt(QByteArrayView bytes, std::int64_t offset) { return std::uint8_t(bytes[qsizetype(offset)]); }

// Most significant byte first, as JPEG and PNG store numbers: the bytes 01 00 give 256.
std::uint32_t be16(QByteArrayView b, std::int64_t o) { return (std::uint32_t(byteAt(b, o)) << 8) | byteAt(b, o + 1); }

std::uint32_t be32(QByteArrayView b, std::int64_t o) {
    return (std::uint32_t(byteAt(b, o)) << 24) | (std::uint32_t(byteAt(b, o + 1)) << 16) |
           (std::uint32_t(byteAt(b, o + 2)) << 8) | byteAt(b, o + 3);
}

// Least significant byte first, as RIFF stores numbers: the bytes 01 00 give 1.
std::uint32_t le16(QByteArrayView b, std::int64_t o) { return byteAt(b, o) | (std::uint32_t(byteAt(b, o + 1)) << 8); }

std::uint32_t le24(QByteArrayView b, std::int64_t o) { return le16(b, o) | (std::uint32_t(byteAt(b, o + 2)) << 16); }

std::uint32_t le32(QByteArrayView b, std::int64_t o) { return le24(b, o) | (std::uint32_t(byteAt(b, o + 3)) << 24); }

}  // namespace

void checkPhotoDimensions(std::int64_t width, std::int64_t height) {
    // The sides are tested before the product, so the product is at most 16384 * 16384 and cannot
    // overflow. 8000 x 8000 is exactly 64,000,000 and passes; 8001 x 8000 is refused.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        fail("Profile photo dimensions are too large.");
    }
}

bool isPhotoTag(QByteArrayView bytes, std::int64_t offset, const char* tag) {
    const std::int64_t length = std::int64_t(std::strlen(tag));
    if (offset < 0 || offset + length > bytes.size()) return false;
    for (std::int64_t i = 0; i < length; ++i) {
        if (byteAt(bytes, offset + i) != std::uint8_t(tag[i])) return false;
    }
    return true;
}

PhotoHeader readPhotoHeader(QByteArrayView bytes) {
    if (bytes.size() >= 2 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xD8) return readJpegPhotoHeader(bytes);
    static const char kPng[] = "\x89PNG\r\n\x1a\n";
    // 24 bytes cover the signature (8), the first chunk's length and type (8) and the width and
    // height (8). A shorter PNG falls through and is reported as an unsupported format.
    if (bytes.size() >= 24 && std::memcmp(bytes.data(), kPng, 8) == 0) return readPngPhotoHeader(bytes);
    if (bytes.size() >= 12 && isPhotoTag(bytes, 0, "RIFF") && isPhotoTag(bytes, 8, "WEBP")) {
        return readWebpPhotoHeader(bytes);
    }
    fail("Unsupported profile photo format.");
}

PhotoHeader readJpegPhotoHeader(QByteArrayView bytes) {
    const char* const invalid = "Invalid JPEG header.";
    const std::int64_t end = bytes.size();
    std::int64_t offset = 2;
    bool frameSeen = false;
    PhotoHeader header;
    header.format = PhotoFormat::jpeg;
    for (;;) {
        // `offset` must stand on a 0xFF here; further 0xFF bytes are fill and are skipped until
        // the marker code itself.
        if (offset >= end || byteAt(bytes, offset) != 0xFF) fail(invalid);
        while (offset < end && byteAt(bytes, offset) == 0xFF) ++offset;
        if (offset >= end) fail(invalid);
        const std::uint8_t marker = byteAt(bytes, offset);
        ++offset;
        // 0xD9 ends the image and 0x00 is no marker, so neither may come before the scan.
        if (marker == 0x00 || marker == 0xD9) fail(invalid);
        // These markers stand alone without a length field; reading one would misplace the rest of
        // the walk.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (offset + 2 > end) fail(invalid);
        const std::int64_t length = be16(bytes, offset);
        // The length counts its own two bytes, so anything below 2 is impossible. `offset` stays
        // on the length field until the end of the loop, where adding 17, for example, lands on
        // the next marker.
        if (length < 2 || offset + length > end) fail(invalid);
        // The walk ends at the start of the scan, so compressed data is never read as markers. A
        // frame must have supplied the dimensions by then.
        if (marker == 0xDA) {
            if (!frameSeen) fail(invalid);
            return header;
        }
        // Baseline, extended sequential and progressive frames. Another frame type is stepped over
        // like an ordinary segment, and the file then fails at the scan because no frame was seen.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // A length of at least 8 keeps the reads up to offset + 7 inside the segment.
            if (frameSeen || length < 8 || byteAt(bytes, offset + 2) != 8) fail(invalid);
            header.height = be16(bytes, offset + 3);
            header.width = be16(bytes, offset + 5);
            checkPhotoDimensions(header.width, header.height);
            const int components = byteAt(bytes, offset + 7);
            // The exact length, 17 for three components, also keeps the sampling reads below
            // inside the segment.
            if (components < 1 || components > 4 || length != 8 + 3 * components) fail(invalid);
            for (int i = 0; i < components; ++i) {
                const std::uint8_t sampling = byteAt(bytes, offset + 9 + 3 * i);
                // One byte holds both factors: 0x21 means 2 horizontally and 1 vertically.
                const int horizontal = sampling >> 4;
                const int vertical = sampling & 0x0F;
                if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4) fail("Invalid JPEG sampling.");
            }
            frameSeen = true;
        }
        offset += length;
    }
}

PhotoHeader readPngPhotoHeader(QByteArrayView bytes) {
    const char* const invalid = "Invalid PNG header.";
    if (bytes.size() < 24) fail(invalid);
    if (be32(bytes, 8) != 13 || !isPhotoTag(bytes, 12, "IHDR")) fail(invalid);
    PhotoHeader header;
    header.format = PhotoFormat::png;
    header.width = be32(bytes, 16);
    header.height = be32(bytes, 20);
    checkPhotoDimensions(header.width, header.height);
    const std::int64_t end = bytes.size();
    std::int64_t offset = 8;
    bool imageData = false;
    // 12 bytes are the length, type and checksum around a chunk's data. The first chunk at 8 with
    // 13 bytes of data therefore leads to 33.
    while (offset + 12 <= end) {
        const std::int64_t length = be32(bytes, offset);
        const std::int64_t next = offset + 12 + length;
        if (next > end) fail(invalid);
        const std::int64_t type = offset + 4;
        // The acTL chunk marks an animated PNG.
        if (isPhotoTag(bytes, type, "acTL")) fail("Animated profile photos are not supported.");
        if (isPhotoTag(bytes, type, "IHDR") && offset != 8) fail(invalid);
        if (isPhotoTag(bytes, type, "IDAT")) imageData = true;
        if (isPhotoTag(bytes, type, "IEND")) {
            if (length != 0 || !imageData) fail(invalid);
            return header;
        }
        offset = next;
    }
    // The data ran out before an IEND chunk was reached.
    fail(invalid);
}

PhotoHeader readWebpPhotoHeader(QByteArrayView bytes) {
    const char* const invalid = "Invalid WebP header.";
    if (bytes.size() < 12) fail(invalid);
    // The RIFF size counts from byte 8, so a stored 100 means the container ends at 108.
    const std::int64_t riffEnd = 8 + std::int64_t(le32(bytes, 4));
    if (riffEnd > bytes.size() || riffEnd < 12) fail(invalid);
    struct Size {
        std::int64_t width = 0, height = 0;
    };
    std::optional<Size> canvas;
    std::optional<Size> frame;
    std::int64_t offset = 12;
    bool stopped = false;
    while (!stopped) {
        // Leaving by `break` keeps `stopped` false, but `offset` is then short of `riffEnd` and
        // the check after the loop refuses the file.
        if (offset + 8 > riffEnd) break;
        const std::int64_t size = le32(bytes, offset + 4);
        // Chunks are padded to an even size: a payload of 5 bytes takes 8 + 5 + 1 = 14.
        const std::int64_t next = offset + 8 + size + (size % 2);
        if (next > riffEnd) break;
        const std::int64_t payload = offset + 8;
        if (isPhotoTag(bytes, offset, "VP8X")) {
            if (size != 10 || canvas || (byteAt(bytes, payload) & 0x02)) {
                stopped = true;
                continue;
            }
            // The canvas sides are stored minus one in 24 bits: 511 means 512.
            Size s{1 + std::int64_t(le24(bytes, payload + 4)), 1 + std::int64_t(le24(bytes, payload + 7))};
            checkPhotoDimensions(s.width, s.height);
            canvas = s;
        } else if (isPhotoTag(bytes, offset, "VP8L")) {
            if (frame || size < 5 || byteAt(bytes, payload) != 0x2F) {
                stopped = true;
                continue;
            }
            // One 32-bit word packs width minus one (14 bits), height minus one (14 bits), an
            // alpha bit and a 3-bit version, which must be 0.
            const std::uint32_t v = le32(bytes, payload + 1);
            if (v >> 29) {
                stopped = true;
                continue;
            }
            Size s{std::int64_t(v & 0x3FFF) + 1, std::int64_t((v >> 14) & 0x3FFF) + 1};
            checkPhotoDimensions(s.width, s.height);
            frame = s;
        } else if (isPhotoTag(bytes, offset, "VP8 ")) {
            if (frame || size < 10 || (byteAt(bytes, payload) & 0x01) || byteAt(bytes, payload + 3) != 0x9D ||
                byteAt(bytes, payload + 4) != 0x01 || byteAt(bytes, payload + 5) != 0x2A) {
                stopped = true;
                continue;
            }
            // The upper two bits of each field are a scaling hint and are masked off. These sides
            // are stored as they are, so a 0 is possible and is refused by checkPhotoDimensions.
            Size s{std::int64_t(le16(bytes, payload + 6) & 0x3FFF), std::int64_t(le16(bytes, payload + 8) & 0x3FFF)};
            checkPhotoDimensions(s.width, s.height);
            frame = s;
        } else if (isPhotoTag(bytes, offset, "ANIM") || isPhotoTag(bytes, offset, "ANMF")) {
            stopped = true;
            continue;
        }
        offset = next;
    }
    // The chunks must fill the container exactly and hold an image; a canvas alone is not enough.
    if (stopped || offset != riffEnd || !frame) fail(invalid);
    if (canvas && (canvas->width != frame->width || canvas->height != frame->height)) fail(invalid);
    PhotoHeader header;
    header.format = PhotoFormat::webp;
    header.width = frame->width;
    header.height = frame->height;
    return header;
}

}  // namespace quorvel
