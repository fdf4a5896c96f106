// Profile photos: header checks on crafted JPEG, PNG and WebP headers, and the
// whole preparation on real images (size, orientation, transparency, limits).
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>
#include <gtest/gtest.h>

#include "app/account/profile_photo.h"
#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Gives the refusal message as plain text, or "accepted" when nothing is thrown. Only FormatError
// is caught, so an exception of another kind fails the test instead of passing as a refusal.
QString refusal(const QByteArray& bytes) {
    try {
        prepareProfilePhotoBytes(bytes);
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

// Runs the header check alone, without decoding, so crafted headers with no usable pixel data can
// still come out as "accepted".
QString headerRefusal(const QByteArray& bytes) {
    try {
        readPhotoHeader(bytes);
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

// High byte first, as JPEG and EXIF fields here need it: 16384 becomes 40 00.
QByteArray be16(int v) { return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xff)); }
QByteArray be32(quint32 v) { QByteArray b(4, 0); qToBigEndian(v, b.data()); return b; }
QByteArray le32(quint32 v) { QByteArray b(4, 0); qToLittleEndian(v, b.data()); return b; }
// Keeps the three low bytes, which come first in little-endian order: 19 becomes 13 00 00. Values
// of 2^24 and above would lose their top byte.
QByteArray le24(quint32 v) { return le32(v).left(3); }
QByteArray le16(quint32 v) { return le32(v).left(2); }

// The length field counts its own two bytes but not the marker. A 10-byte body therefore gets
// length 12 and takes 14 bytes in all.
QByteArray segment(int marker, const QByteArray& body) {
    return QByteArray("\xff") + char(marker) + be16(int(body.size()) + 2) + body;
}

// SOI, a frame header and the start of a scan.
QByteArray jpegHeader(int frameMarker, int precision, int height, int width, QByteArray sampling = "\x22\x11\x11") {
    // JPEG stores height before width, and the parameters follow that order. Each byte of
    // `sampling` stands for one colour component, so its size is also the component count.
    QByteArray frame = QByteArray(1, char(precision)) + be16(height) + be16(width) + char(sampling.size());
    // Three bytes per component: an id counted from 1, the sampling factors and quantisation table
    // 0. Three components give a body of 6 + 9 = 15 bytes and a segment of 19, the number the
    // two-frame case copies.
    for (int i = 0; i < sampling.size(); ++i) frame += QByteArray(1, char(i + 1)) + sampling[i] + char(0);
    return QByteArray("\xff\xd8") + segment(0xE0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0") + segment(frameMarker, frame) +
           segment(0xDA, QByteArray(10, 0));
}

// The checksum is left as four zero bytes. The header check accepts that, as the "png" case shows,
// so these chunks suit header tests but are no model for a decodable file.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    return be32(quint32(data.size())) + QByteArray(type) + data + QByteArray(4, 0);
}

QByteArray png(int width, int height, QList<QByteArray> after = {pngChunk("IDAT", "x"), pngChunk("IEND", "")}) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The IHDR body is 13 bytes: width, height, then bit depth 8, colour type 6 and three zeros.
    // The explicit size 5 is needed because the literal contains zero bytes and would otherwise be
    // cut at the first one.
    out += pngChunk("IHDR", be32(quint32(width)) + be32(quint32(height)) + QByteArray("\x08\x06\0\0\0", 5));
    for (const QByteArray& chunk : after) out += chunk;
    return out;
}

QByteArray webpChunk(const char* type, const QByteArray& data, bool pad = true) {
    QByteArray out = QByteArray(type) + le32(quint32(data.size())) + data;
    // RIFF chunks start on even offsets, so odd data gets one filler byte that the size field does
    // not count. "abc" keeps size 3 but takes 4 bytes; with `pad` false the next chunk starts one
    // byte early.
    if (pad && data.size() % 2) out += '\0';
    return out;
}

// The RIFF size covers the "WEBP" tag and the chunks, but not the eight bytes before it, hence the
// added 4.
QByteArray riff(const QByteArray& chunks) { return QByteArray("RIFF") + le32(quint32(chunks.size() + 4)) + "WEBP" + chunks; }

QByteArray vp8(int width, int height) {
    // Ten bytes: a three-byte frame tag, the start code 9d 01 2a, then width and height as two
    // little-endian bytes each.
    return webpChunk("VP8 ", QByteArray("\x10\x02\x00\x9d\x01\x2a", 6) + le16(quint32(width)) + le16(quint32(height)));
}

QByteArray vp8x(int width, int height, int flags = 0) {
    // The extended header stores each side minus one in 24 bits, so a width of 20 is written as
    // 19. A width or height of 0 cannot be expressed this way.
    return webpChunk("VP8X", QByteArray(1, char(flags)) + QByteArray(3, 0) + le24(quint32(width - 1)) + le24(quint32(height - 1)));
}

TEST(ProfilePhotoHeader, CraftedHeaders) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* expected;  // "accepted" or the message
    };
    const QByteArray lossless = jpegHeader(0xC3, 8, 10, 10);
    QByteArray twoFrames = jpegHeader(0xC0, 8, 10, 10);
    const qsizetype frame = twoFrames.indexOf("\xff\xc0");
    // Copies the 19-byte frame segment in front of itself. Both frames are well formed, so only
    // their number can cause the refusal.
    twoFrames.insert(frame, twoFrames.mid(frame, 19));
    // Lossless WebP packs width minus one into the low 14 bits and height minus one into the next
    // 14, after the signature byte 0x2f.
    const QByteArray vp8l = webpChunk("VP8L", QByteArray("\x2f", 1) + le32((quint32(9) << 14) | 19));  // 20 × 10
    // The two large JPEG cases enclose the pixel limit: 3906 × 16384 is 63,995,904 and passes,
    // while one more row makes 64,012,288 and fails. "ends before scan" removes 14 bytes, exactly
    // the scan segment that jpegHeader() appends.
    const Case cases[] = {
        {"1 byte", QByteArray("\xff"), "Unsupported profile photo format."},
        {"GIF", QByteArray("GIF89a......"), "Unsupported profile photo format."},
        {"baseline", jpegHeader(0xC0, 8, 3906, 16384), "accepted"},
        {"progressive", jpegHeader(0xC2, 8, 20, 30), "accepted"},
        {"one pixel too many", jpegHeader(0xC0, 8, 3907, 16384), "Profile photo dimensions are too large."},
        {"zero height", jpegHeader(0xC0, 8, 0, 10), "Profile photo dimensions are too large."},
        {"12-bit", jpegHeader(0xC1, 12, 10, 10), "Invalid JPEG header."},
        {"lossless only", lossless, "Invalid JPEG header."},
        {"sampling 0x51", jpegHeader(0xC0, 8, 10, 10, "\x51\x11\x11"), "Invalid JPEG sampling."},
        {"sampling 0x10", jpegHeader(0xC0, 8, 10, 10, "\x10"), "Invalid JPEG sampling."},
        {"two frames", twoFrames,
         "Invalid JPEG header."},
        {"ends before scan", jpegHeader(0xC0, 8, 10, 10).chopped(14), "Invalid JPEG header."},
        {"EOI first", QByteArray("\xff\xd8\xff\xd9"), "Invalid JPEG header."},
        {"fill and restart markers", QByteArray("\xff\xd8\xff\xff\xd0") + jpegHeader(0xC0, 8, 5, 5).mid(2), "accepted"},
        {"segment past the end", QByteArray("\xff\xd8\xff\xe0\x7f\xff"), "Invalid JPEG header."},
        {"png", png(20, 10), "accepted"},
        {"png width 0", png(0, 10), "Profile photo dimensions are too large."},
        {"apng after the data", png(20, 10, {pngChunk("IDAT", "x"), pngChunk("acTL", QByteArray(8, 0)), pngChunk("IEND", "")}),
         "Animated profile photos are not supported."},
        {"png without IEND", png(20, 10, {pngChunk("IDAT", "x")}), "Invalid PNG header."},
        {"png IEND with data", png(20, 10, {pngChunk("IDAT", "x"), pngChunk("IEND", "z")}), "Invalid PNG header."},
        {"png without IDAT", png(20, 10, {pngChunk("IEND", "")}), "Invalid PNG header."},
        {"png second IHDR", png(20, 10, {pngChunk("IHDR", QByteArray(13, 0)), pngChunk("IDAT", "x"), pngChunk("IEND", "")}),
         "Invalid PNG header."},
        {"png chunk past the end", png(20, 10, {be32(1000) + "IDAT"}), "Invalid PNG header."},
        {"webp lossy", riff(vp8(20, 10)), "accepted"},
        {"webp lossless", riff(vp8l), "accepted"},
        {"webp extended", riff(vp8x(20, 10) + vp8(20, 10)), "accepted"},
        {"webp canvas differs", riff(vp8x(21, 10) + vp8(20, 10)), "Invalid WebP header."},
        {"webp animated", riff(vp8x(20, 10, 2) + vp8(20, 10)), "Invalid WebP header."},
        {"webp odd chunk padded", riff(webpChunk("EXIF", "abc") + vp8(20, 10)), "accepted"},
        {"webp odd chunk unpadded", riff(webpChunk("EXIF", "abc", false) + vp8(20, 10)), "Invalid WebP header."},
        {"webp no frame", riff(webpChunk("ICCP", "ab")), "Invalid WebP header."},
        {"webp RIFF past the end", riff(vp8(20, 10)).chopped(1), "Invalid WebP header."},
        {"webp too large", riff(vp8(16384, 16383)), "Profile photo dimensions are too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headerRefusal(c.bytes), QString::fromLatin1(c.expected));
    }
    // Height comes first in jpegHeader(), so getting 16384 as the width shows that the two fields
    // are not swapped when read.
    EXPECT_EQ(readPhotoHeader(jpegHeader(0xC0, 8, 3906, 16384)).width, 16384);
    EXPECT_EQ(readPhotoHeader(riff(vp8l)).width, 20);
    EXPECT_EQ(readPhotoHeader(riff(vp8l)).height, 10);
    EXPECT_TRUE(isPhotoTag("RIFF", 0, "RIFF"));
    // The tag must fit in full; three bytes cannot match a four-letter tag.
    EXPECT_FALSE(isPhotoTag("RIF", 0, "RIFF"));
}

QByteArray encoded(const QImage& image, const char* format, int quality = 90, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage decoded(const QByteArray& bytes) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes, "JPEG"));
    return image;
}

// A JPEG with an EXIF block whose first directory holds Orientation = `value`.
QByteArray withExifOrientation(const QByteArray& jpeg, int value) {
    // A big-endian TIFF header: "MM", the number 42 and the offset 8, where the first directory
    // follows directly. The size is given because the text contains zero bytes.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    // One directory entry: tag 0x0112, type 3 for a 16-bit number, count 1. The value fills the
    // first half of its four-byte field, and the last zero says that no further directory follows.
    tiff += be16(1) + be16(0x0112) + be16(3) + be32(1) + be16(value) + be16(0) + be32(0);
    // The new segment goes right after the two SOI bytes and ahead of the encoder's own segments.
    return jpeg.left(2) + segment(0xE1, QByteArray("Exif\0\0", 6) + tiff) + jpeg.mid(2);
}

TEST(ProfilePhoto, SizesOrientationAndTransparency) {
    struct Size {
        int w, h, expectedW, expectedH;
    };
    // The longer side is brought down to 512 and the other follows: 3000 × 512 / 4000 = 384. For
    // 10000 × 1 the short side would be about 0.05 and is kept at 1. An image already within 512
    // is not enlarged.
    for (const Size& s : {Size{4000, 3000, 512, 384}, Size{10000, 1, 512, 1}, Size{300, 200, 300, 200}, Size{3000, 4000, 384, 512}}) {
        QImage image(s.w, s.h, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        const QImage out = decoded(prepareProfilePhotoBytes(encoded(image, "JPEG")));
        EXPECT_EQ(out.size(), QSize(s.expectedW, s.expectedH)) << s.w << "x" << s.h;
        const QColor centre = out.pixelColor(out.width() / 2, out.height() / 2);
        EXPECT_NEAR(centre.blue(), 200, 6);
        EXPECT_NEAR(centre.red(), 30, 6);
    }

    // Orientation 6: rotated 90° clockwise, width and height swapped. The source's
    // top row is red and its bottom row blue: upright, red is on the right.
    QImage source(600, 400, QImage::Format_RGB32);
    source.fill(Qt::white);
    for (int x = 0; x < 600; ++x) {
        for (int y = 0; y < 100; ++y) source.setPixelColor(x, y, Qt::red);
        for (int y = 300; y < 400; ++y) source.setPixelColor(x, y, Qt::blue);
    }
    const QImage upright = decoded(prepareProfilePhotoBytes(withExifOrientation(encoded(source, "JPEG", 95, true), 6)));
    // Turned upright the image is 400 × 600. Scaled to a height of 512, the width is 400 × 512 /
    // 600 = 341.3, so 341.
    ASSERT_EQ(upright.size(), QSize(341, 512));
    // Each coloured band is a quarter of the width, about 85 pixels. Red thus covers roughly x 256
    // to 340 and blue 0 to 85, and both samples lie well inside their band.
    EXPECT_GT(upright.pixelColor(330, 256).red(), 200);
    EXPECT_LT(upright.pixelColor(330, 256).blue(), 60);
    EXPECT_GT(upright.pixelColor(10, 256).blue(), 200);

    // Transparency over white: clear → white, black at alpha 128 → 127.
    QImage clear(40, 20, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    for (int x = 20; x < 40; ++x) {
        for (int y = 0; y < 20; ++y) clear.setPixelColor(x, y, QColor(0, 0, 0, 128));
    }
    for (const char* format : {"PNG", "WEBP"}) {
        SCOPED_TRACE(format);
        const QByteArray source = encoded(clear, format, 100);
        ASSERT_EQ(readPhotoHeader(source).width, 40);
        const QImage flat = decoded(prepareProfilePhotoBytes(source));
        ASSERT_EQ(flat.size(), QSize(40, 20));
        // x = 5 is in the clear half and x = 34 in the half-transparent one. Both keep away from
        // the border at 20, where JPEG compression would blend the two.
        EXPECT_NEAR(flat.pixelColor(5, 10).red(), 255, 2);
        EXPECT_NEAR(flat.pixelColor(5, 10).green(), 255, 2);
        EXPECT_NEAR(flat.pixelColor(34, 10).green(), 127, 3);
    }
}

TEST(ProfilePhoto, RefusalsAndLimits) {
    EXPECT_EQ(refusal(QByteArray()), QStringLiteral("Invalid profile photo size."));
    // One byte more than 20 MiB. The size is judged before the format, since these bytes would
    // otherwise be refused as an unsupported format.
    EXPECT_EQ(refusal(QByteArray(20971521, 'x')), QStringLiteral("Invalid profile photo size."));
    EXPECT_EQ(refusal(QByteArray("x")), QStringLiteral("Unsupported profile photo format."));
    // A sound header over data no decoder accepts.
    EXPECT_EQ(refusal(jpegHeader(0xC0, 8, 10, 10) + QByteArray(64, '\x13')), QStringLiteral("Invalid profile photo."));
    // The header check accepts this image, but its IDAT holds the single byte "x", so it is the
    // decoding that fails.
    EXPECT_EQ(refusal(png(20, 10)), QStringLiteral("Invalid profile photo."));
    // A header that understates the frame the decoder finds.
    QImage big(600, 400, QImage::Format_RGB32);
    big.fill(Qt::gray);
    QByteArray lying = encoded(big, "PNG");
    // The width of a PNG starts at offset 16, after the 8-byte signature and the length and type
    // of IHDR. It now says 20 instead of 600, and the chunk's checksum is left as it was.
    qToBigEndian<quint32>(20, lying.data() + 16);
    const QString lie = refusal(lying);
    // Either result is allowed here. What must not appear is a different message or an exception
    // of another type.
    EXPECT_TRUE(lie == QStringLiteral("Invalid profile photo.") || lie == QStringLiteral("accepted")) << lie.toStdString();
    const QByteArray result = prepareProfilePhotoBytes(encoded(big, "JPEG"));
    EXPECT_EQ(readPhotoHeader(result).width, 512);
    // The prepared photo has to stay within 2 MiB.
    EXPECT_LE(result.size(), 2097152);
    EXPECT_FALSE(testing::runTask(discardInterruptedProfilePhoto()));
}

}  // namespace
}  // namespace quorvel
