// JPEG header scan, decoding, encoding and the area-averaging resize.

#include <gtest/gtest.h>

#include "optimizer_fixtures.h"
#include "pdf_editing/optimizer/jpeg_codec.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using namespace test;

// A JPEG file with an extra application segment right after SOI.
Bytes withSegment(const Bytes& jpeg, std::uint8_t marker, const std::string& payload) {
    // The first two bytes are the SOI marker, which has to stay in front. The rest of the file
    // follows the new segment unchanged.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(marker);
    // A segment's length field counts its own two bytes but not the marker, and is stored high
    // byte first. The 32-byte payload from exif() gives 34, written as 00 22.
    const std::size_t length = payload.size() + 2;
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// "Exif\0\0" and a TIFF structure whose first directory holds one entry.
std::string exif(bool little, std::uint16_t tag, std::uint16_t type, std::uint16_t value) {
    auto u16 = [little](std::uint16_t v) {
        return little ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                      : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    };
    // Both halves go through u16, so a single flag decides the whole byte order: 8 becomes 08 00
    // 00 00 in little-endian and 00 00 00 08 in big-endian.
    auto u32 = [little, &u16](std::uint32_t v) {
        return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    // Offsets count from the byte order mark, not from "Exif", so 8 points right behind the TIFF
    // header. There follow the entry count 1, the tag, its type, a value count of 1, the value in
    // the first two bytes of its four-byte slot, two bytes of padding, and 0 for no further
    // directory.
    std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8) + u16(1) + u16(tag) + u16(type) +
                       u32(1) + u16(value) + u16(0) + u32(0);
    // The explicit length keeps the two NUL bytes, since a string built from the bare literal
    // would end after "Exif".
    return std::string("Exif\0\0", 6) + tiff;
}

// The samples of a 3 × 2 picture 1 2 3 / 4 5 6 as each EXIF orientation asks them
// to be shown: mirrored, turned, or both.
TEST(RasterImage, TurnsUprightByEveryExifOrientation) {
    RasterImage image{3, 2, 1, {1, 2, 3, 4, 5, 6}};
    struct Case {
        int orientation;
        std::int64_t width;
        Bytes pixels;
    };
    // Orientations 0 and 9 lie outside the defined 1 to 8 and leave the picture as it is. From 5
    // to 8 the sides swap: 6 is a quarter turn clockwise, so the left column read upwards, 4 1,
    // becomes the first row of a picture 2 wide and 3 high.
    for (const Case& c : std::vector<Case>{{0, 3, {1, 2, 3, 4, 5, 6}},
                                           {1, 3, {1, 2, 3, 4, 5, 6}},
                                           {2, 3, {3, 2, 1, 6, 5, 4}},
                                           {3, 3, {6, 5, 4, 3, 2, 1}},
                                           {4, 3, {4, 5, 6, 1, 2, 3}},
                                           {5, 2, {1, 4, 2, 5, 3, 6}},
                                           {6, 2, {4, 1, 5, 2, 6, 3}},
                                           {7, 2, {6, 3, 5, 2, 4, 1}},
                                           {8, 2, {3, 6, 2, 5, 1, 4}},
                                           {9, 3, {1, 2, 3, 4, 5, 6}}}) {
        const RasterImage upright = uprightByExifOrientation(image, c.orientation);
        EXPECT_EQ(upright.width, c.width) << c.orientation;
        EXPECT_EQ(upright.height, 6 / c.width) << c.orientation;
        EXPECT_EQ(upright.pixels, c.pixels) << c.orientation;
    }
}

TEST(JpegHeader, ReadsFrameOrientationAndProfileBeforeDecoding) {
    const Bytes plain = testJpeg(40, 30, 3);
    struct Case {
        const char* what;
        Bytes data;
        std::optional<int> orientation;
        bool icc;
    };
    // An empty orientation means that no such entry was found, while 0 means that EXIF data is
    // there but cannot be read. The wrong type is 4 (LONG) where orientation needs 3 (SHORT). The
    // cut one has a directory offset of 0x40, far beyond its 8 bytes of TIFF data.
    const Case cases[] = {
        {"no metadata", plain, std::nullopt, false},
        {"little-endian EXIF, orientation 6", withSegment(plain, 0xE1, exif(true, 0x0112, 3, 6)), 6, false},
        {"big-endian EXIF, orientation 1", withSegment(plain, 0xE1, exif(false, 0x0112, 3, 1)), 1, false},
        {"EXIF without the tag", withSegment(plain, 0xE1, exif(true, 0x0100, 3, 6)), std::nullopt, false},
        {"orientation of the wrong type reads as unknown", withSegment(plain, 0xE1, exif(true, 0x0112, 4, 1)), 0,
         false},
        {"EXIF cut short reads as unknown", withSegment(plain, 0xE1, std::string("Exif\0\0II*\0\x40\0\0\0", 14)), 0,
         false},
        {"ICC profile", withSegment(plain, 0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + "profile"),
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<JpegHeader> header = readJpegHeader(c.data);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 40);
        EXPECT_EQ(header->height, 30);
        EXPECT_EQ(header->components, 3);
        EXPECT_EQ(header->bitsPerComponent, 8);
        EXPECT_EQ(header->exifOrientation, c.orientation);
        EXPECT_EQ(header->iccProfile, c.icc);
    }
}

TEST(JpegHeader, RejectsDataWithoutAReadableFrame) {
    const Bytes plain = testJpeg(8, 8, 1);
    Bytes segmentPastEnd = withSegment(plain, 0xE0, "JFIF");
    // Eight bytes hold SOI, the marker, the length and "JF". The length says 6, but only 4 bytes
    // are left from there on.
    segmentPastEnd.resize(8);
    Bytes junkBetweenSegments = plain;
    // Index 2 is the byte right after SOI, where 0xFF has to open the next marker.
    junkBetweenSegments[2] = 0x00;
    // The last entry reaches a start-of-scan marker before any frame header. It needs an explicit
    // length because its data contains a NUL byte.
    const Bytes cases[] = {Bytes{}, bytesOf("\xFF\xD8"), bytesOf("GIF89a"), segmentPastEnd, junkBetweenSegments,
                           bytesOf(std::string_view("\xFF\xD8\xFF\xDA\x00\x02", 6))};
    for (const Bytes& data : cases) EXPECT_FALSE(readJpegHeader(data));
}

TEST(JpegCodec, RoundTripsColourAndGray) {
    for (int channels : {1, 3}) {
        const RasterImage source = testRaster(64, 48, channels);
        const Bytes jpeg = encodeJpeg(source, 95);
        const std::optional<JpegHeader> header = readJpegHeader(jpeg);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->components, channels);
        const RasterImage decoded = decodeJpeg(jpeg, 64, 48, channels, 1 << 20);
        // The loop below indexes both buffers by the source's size, so a mismatch has to end the
        // test here.
        ASSERT_EQ(decoded.pixels.size(), source.pixels.size());
        double error = 0;
        for (std::size_t i = 0; i < source.pixels.size(); ++i)
            error += std::abs(int(decoded.pixels[i]) - int(source.pixels[i]));
        // JPEG is lossy, so the samples are not compared one by one. The mean absolute difference
        // per sample has to stay below 3 of 255 levels.
        EXPECT_LT(error / static_cast<double>(source.pixels.size()), 3.0) << channels;
    }
}

TEST(JpegCodec, RefusesDamagedOrUnexpectedFrames) {
    const Bytes jpeg = testJpeg(64, 48, 3);
    Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    EXPECT_THROW(decodeJpeg(truncated, 64, 48, 3, 1 << 20), CosFormatException);
    // This call and the next two each spoil one argument of an otherwise valid decode: the width,
    // the channel count, then a limit one below the frame's 64 × 48 = 3,072 pixels.
    EXPECT_THROW(decodeJpeg(jpeg, 65, 48, 3, 1 << 20), CosFormatException);
    EXPECT_THROW(decodeJpeg(jpeg, 64, 48, 1, 1 << 20), CosFormatException);
    EXPECT_THROW(decodeJpeg(jpeg, 64, 48, 3, 64 * 48 - 1), CosFormatException);
    EXPECT_THROW(decodeJpeg(bytesOf("not a jpeg"), 64, 48, 3, 1 << 20), CosFormatException);
    try {
        decodeJpeg(truncated, 64, 48, 3, 1 << 20);
        // Reached only if nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "a truncated JPEG decoded";
    } catch (const CosFormatException& e) {
        EXPECT_STREQ(e.what(), "JPEG decoder returned no image");
    }
    // Wider than the format allows: the image's failure, not a caller's mistake.
    EXPECT_THROW(encodeJpeg(RasterImage{65501, 1, 1, Bytes(65501, 0)}, 75), CosFormatException);
}

// The check decode passes whole files and damage the decoder shows, but not data
// cut inside the scans, which the decoder would finish in grey.
TEST(JpegCodec, CheckRefusesDataThatEndInsideTheScans) {
    const Bytes jpeg = testJpeg(64, 48, 3);
    EXPECT_NO_THROW(checkJpegDecodes(jpeg, 1 << 20));
    // Stray bytes before the end marker: a warning, the picture is whole.
    Bytes stray(jpeg.begin(), jpeg.end() - 2);
    // The copy dropped the last two bytes, the end marker FF D9. Two stray bytes go in and the
    // marker is put back, so the file grows by two and still ends properly.
    stray.insert(stray.end(), {0x12, 0x34, 0xFF, 0xD9});
    EXPECT_NO_THROW(checkJpegDecodes(stray, 1 << 20));
    // The cuts go from half the file down to the loss of the end marker alone, and even that
    // smallest one must be refused.
    for (std::size_t keep : {jpeg.size() / 2, jpeg.size() - 40, jpeg.size() - 2}) {
        const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep));
        try {
            checkJpegDecodes(cut, 1 << 20);
            ADD_FAILURE() << "a JPEG cut at " << keep << " of " << jpeg.size() << " bytes passed";
        } catch (const CosFormatException& e) {
            EXPECT_NE(std::string(e.what()).find("Premature end of JPEG file"), std::string::npos) << e.what();
        }
    }
}

TEST(AreaAverageResize, EachPixelIsTheMeanOfTheAreaItCovers) {
    // 4 x 2 gray to 2 x 1: each new pixel averages a 2 x 2 block.
    const RasterImage halved = resizeAreaAverage(RasterImage{4, 2, 1, {0, 100, 10, 20, 200, 40, 30, 40}}, 2, 1);
    // The blocks take two samples from each row: (0 + 100 + 200 + 40) / 4 = 85 and (10 + 20 + 30 +
    // 40) / 4 = 25.
    EXPECT_EQ(halved.pixels, (Bytes{85, 25}));
    // 3 x 1 to 2 x 1: the middle pixel is split half and half.
    const RasterImage thirds = resizeAreaAverage(RasterImage{3, 1, 1, {0, 90, 180}}, 2, 1);
    // Each new pixel covers 1.5 old ones: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150.
    EXPECT_EQ(thirds.pixels, (Bytes{30, 150}));
    // Channels stay apart.
    const RasterImage rgb = resizeAreaAverage(RasterImage{2, 1, 3, {10, 20, 30, 30, 40, 50}}, 1, 1);
    EXPECT_EQ(rgb.pixels, (Bytes{20, 30, 40}));
    // Asking for 3 pixels from 2 would enlarge the picture. That counts as a caller's mistake,
    // hence std::invalid_argument and not the CosFormatException used for bad image data.
    EXPECT_THROW(resizeAreaAverage(RasterImage{2, 1, 1, {1, 2}}, 3, 1), std::invalid_argument);
}

}  // namespace
}  // namespace pdf
