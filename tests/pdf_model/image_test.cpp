// Embeddable images: JPEG frame headers, the colour keys of JPEG and PNG
// images, soft masks and the image XObject.
#include <gtest/gtest.h>

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_model/image.h"
#include "png_builder.h"

using namespace pdf;

namespace {

// Base of the helpers that build JPEG files in memory: segment adds a marker and length to a body,
// frame and adobeSegment supply bodies, and jpegOf puts the pieces in file order. Each int keeps
// only its low eight bits, so callers split wider numbers into bytes first.
void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

// A segment with a length: FF, the marker, the big-endian length, the body.
void segment(Bytes& out, int marker, const Bytes& body) {
    // The length counts its own two bytes but not the marker, so a 12-byte body is stored with
    // length 14. Two bytes hold at most 65535, which limits a body to 65533 bytes.
    const std::size_t length = body.size() + 2;
    append(out, {0xFF, marker, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
    out.insert(out.end(), body.begin(), body.end());
}

// Body of a start-of-frame segment. Height comes before width, both here and in the file, so
// frame(8, 480, 640, 3) describes an image 640 wide and 480 high.
Bytes frame(int precision, int height, int width, int components) {
    Bytes body;
    append(body, {precision, height >> 8, height & 0xFF, width >> 8, width & 0xFF, components});
    // Three bytes per component: an id counted from 1, sampling factors of 1 x 1, and quantisation
    // table 0.
    for (int c = 0; c < components; ++c) append(body, {c + 1, 0x11, 0});
    return body;
}

// Body of the APP14 segment, written under marker 0xEE: the name, version 100, two empty flag
// words and the colour transform, where 2 stands for YCCK.
Bytes adobeSegment() {
    Bytes body = bytesOf("Adobe");
    append(body, {0, 100, 0, 0, 0, 0, 2});
    return body;
}

struct JpegParts {
    // The second byte of each marker with its body, in file order; segment adds the FF and the
    // length.
    std::vector<std::pair<int, Bytes>> segments;
    Bytes between = {};  // bytes written right before the frame header
};

Bytes jpegOf(const JpegParts& parts, int sofMarker, const Bytes& sof) {
    Bytes out = {0xFF, 0xD8};
    for (const auto& [marker, body] : parts.segments) segment(out, marker, body);
    out.insert(out.end(), parts.between.begin(), parts.between.end());
    segment(out, sofMarker, sof);
    // A scan header with nothing but its length, two bytes of scan data and the end marker. That
    // is no decodable picture, so these files suit only code that reads headers.
    append(out, {0xFF, 0xDA, 0, 2, 0x12, 0x34, 0xFF, 0xD9});
    return out;
}

Bytes inflated(const Bytes& data, std::size_t size) {
    // The spare byte exposes a stream longer than expected: one byte too many changes the length
    // of the result, and more than that makes uncompress return something other than Z_OK.
    Bytes out(size + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
    // uncompress has replaced length with the number of bytes it wrote, so a short stream comes
    // back short and fails the caller's comparison.
    out.resize(length);
    return out;
}

// Turns the outcome into one string that a table row can compare: the exception's message, or
// "accepted" if f returns. Exceptions other than std::invalid_argument pass through.
template <typename F>
std::string rejection(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "accepted";
}

// Keys come in the dictionary's iteration order, so comparing against a list checks their order as
// well as their presence.
std::vector<std::string> keysOf(const CosDictionary& dict) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict) keys.emplace_back(key.name());
    return keys;
}

}  // namespace

TEST(JpegInfo, ReadsTheFrameHeader) {
    const Bytes app0 = bytesOf("JFIF\0\1\1\0\0\1\0\1\0\0");
    // Marker C4 lies among the frame markers C0 to CF but holds a Huffman table, so a plain range
    // test would take its zeros for a frame. D3 is a restart marker, which has no length field;
    // reading one there would lose the frame behind it.
    struct Row {
        const char* what;
        Bytes file;
        // Width comes first here, the reverse of frame's arguments: frame(8, 480, 640, 3) pairs
        // with {640, 480, 3, 8, false}.
        JpegInfo want;
    } rows[] = {
        {"baseline", jpegOf({{{0xE0, app0}}}, 0xC0, frame(8, 480, 640, 3)), {640, 480, 3, 8, false}},
        {"progressive after a Huffman table", jpegOf({{{0xC4, Bytes(30, 0)}}}, 0xC2, frame(8, 7, 9, 3)),
         {9, 7, 3, 8, false}},
        {"grey", jpegOf({}, 0xC1, frame(8, 1, 65535, 1)), {65535, 1, 1, 8, false}},
        {"fill bytes and a restart marker before the frame", jpegOf({{}, {0xFF, 0xFF, 0xFF, 0xD3}}, 0xC0, frame(8, 2, 3, 3)),
         {3, 2, 3, 8, false}},
        {"12-bit samples", jpegOf({}, 0xC0, frame(12, 2, 2, 1)), {2, 2, 1, 12, false}},
        {"Adobe CMYK", jpegOf({{{0xEE, adobeSegment()}}}, 0xC0, frame(8, 5, 6, 4)), {6, 5, 4, 8, true}},
    };
    for (const Row& row : rows) {
        const JpegInfo info = readJpegInfo(row.file);
        EXPECT_EQ(info.width, row.want.width) << row.what;
        EXPECT_EQ(info.height, row.want.height) << row.what;
        EXPECT_EQ(info.components, row.want.components) << row.what;
        EXPECT_EQ(info.bitsPerComponent, row.want.bitsPerComponent) << row.what;
        EXPECT_EQ(info.adobe, row.want.adobe) << row.what;
    }
}

TEST(JpegInfo, RejectsFilesWithoutAFrame) {
    Bytes noFrame = {0xFF, 0xD8};
    segment(noFrame, 0xE0, Bytes(20, 0));
    append(noFrame, {0xFF, 0xD9});
    // A frame header cut off before its component count.
    Bytes cut = jpegOf({}, 0xC0, frame(8, 2, 2, 3));
    // Two bytes of SOI, two of marker, two of length, one of precision and four of height and
    // width make 11, so the component count is the first byte missing.
    cut.resize(11);
    // The first row does begin with FF D8, yet it expects the missing SOI message: a file of three
    // bytes is refused with the same text.
    struct Row {
        const char* what;
        Bytes file;
        const char* message;
    } rows[] = {
        {"three bytes", {0xFF, 0xD8, 0xFF}, "not a JPEG (missing SOI marker)"},
        {"no SOI", {0xFF, 0xD9, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a JPEG (missing SOI marker)"},
        {"no frame", noFrame, "no JPEG start-of-frame marker found"},
        {"a frame cut short", cut, "no JPEG start-of-frame marker found"},
        // A segment length that points past the end ends the scan.
        {"a huge segment", jpegOf({{{0xE1, Bytes(3, 0)}}, {0xFF, 0xE2, 0xFF, 0xFF}}, 0xC0, frame(8, 1, 1, 1)),
         "no JPEG start-of-frame marker found"},
    };
    for (const Row& row : rows) EXPECT_EQ(rejection([&] { readJpegInfo(row.file); }), row.message) << row.what;
}

TEST(PdfEmbeddableImage, JpegColourKeys) {
    struct Row {
        const char* what;
        Bytes file;
        const char* colorSpace;
        bool decodeArray;
    } rows[] = {
        {"grey", jpegOf({}, 0xC0, frame(8, 2, 3, 1)), "DeviceGray", false},
        {"RGB", jpegOf({}, 0xC2, frame(8, 2, 3, 3)), "DeviceRGB", false},
        {"plain CMYK", jpegOf({}, 0xC0, frame(8, 2, 3, 4)), "DeviceCMYK", false},
        {"Adobe's inverted CMYK", jpegOf({{{0xEE, adobeSegment()}}}, 0xC0, frame(8, 2, 3, 4)), "DeviceCMYK", true},
    };
    for (const Row& row : rows) {
        const PdfEmbeddableImage image = PdfEmbeddableImage::jpeg(row.file);
        EXPECT_EQ(image.width, 3) << row.what;
        EXPECT_EQ(image.height, 2) << row.what;
        // The JPEG goes into the PDF byte for byte, headers included, and isn't coded again.
        EXPECT_EQ(image.data.toBytes(), row.file) << row.what;
        EXPECT_FALSE(image.softMask) << row.what;
        const std::vector<std::string> keys = {"ColorSpace", "BitsPerComponent", "Filter"};
        std::vector<std::string> wantKeys = keys;
        if (row.decodeArray) wantKeys.push_back("Decode");
        // Comparing the whole key list also proves that Decode is absent from the rows that don't
        // need it.
        EXPECT_EQ(keysOf(image.colorKeys), wantKeys) << row.what;
        EXPECT_EQ(image.colorKeys["ColorSpace"]->toString(), std::string("/") + row.colorSpace) << row.what;
        EXPECT_EQ(image.colorKeys["BitsPerComponent"]->asInteger(), 8) << row.what;
        EXPECT_TRUE(image.colorKeys["Filter"]->isName("DCTDecode")) << row.what;
        if (row.decodeArray) {
            // Each [1 0] pair flips one of the four inks: a stored 255 maps to 0, no ink, and a
            // stored 0 to full ink.
            EXPECT_EQ(image.colorKeys["Decode"]->toString(), "[1 0 1 0 1 0 1 0]");
        }
    }
}

// readJpegInfo does report 12-bit samples, as its own test shows; the refusal comes from
// PdfEmbeddableImage::jpeg. A frame height of 0 is legal JPEG, with the line count following in a
// DNL segment after the first scan, but no image height can be taken from it here.
TEST(PdfEmbeddableImage, RejectsJpegsAPdfCannotCarry) {
    struct Row {
        const char* what;
        Bytes file;
        const char* message;
    } rows[] = {
        {"12-bit samples", jpegOf({}, 0xC0, frame(12, 2, 2, 3)), "unsupported JPEG sample precision 12"},
        {"two components", jpegOf({}, 0xC0, frame(8, 2, 2, 2)), "unsupported JPEG component count 2"},
        {"height left to a DNL segment", jpegOf({}, 0xC0, frame(8, 0, 2, 3)), "invalid JPEG dimensions"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rejection([&] { PdfEmbeddableImage::jpeg(row.file); }), row.message) << row.what;
    }
}

TEST(PdfEmbeddableImage, DecodeChoosesByTheSignature) {
    const Bytes jpeg = jpegOf({}, 0xC0, frame(8, 1, 1, 3));
    EXPECT_TRUE(PdfEmbeddableImage::decode(jpeg).colorKeys["Filter"]->isName("DCTDecode"));
    // One grey pixel: the row is filter byte 0 followed by the sample 7.
    const Bytes png = pngtest::pngFile(pngtest::ihdr(1, 1, 8, 0), {0, 7});
    EXPECT_TRUE(PdfEmbeddableImage::decode(png).colorKeys["Filter"]->isName("FlateDecode"));
    // A bare FF D8 and an empty file get the same message as a GIF, so input too short to
    // recognise counts as an unknown format.
    for (const Bytes& other : {bytesOf("GIF89a\1\0\1\0\0\0\0"), Bytes{0xFF, 0xD8}, Bytes{}}) {
        EXPECT_EQ(rejection([&] { PdfEmbeddableImage::decode(other); }), "unrecognized image format (expected JPEG or PNG)");
    }
}

TEST(PdfEmbeddableImage, PngBecomesFlateDataAndASoftMask) {
    // 2 x 1 grey with alpha.
    const Bytes file = pngtest::pngFile(pngtest::ihdr(2, 1, 8, 4), {0, 10, 255, 20, 0});
    const PdfEmbeddableImage image = PdfEmbeddableImage::png(file);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.colorKeys.toString(), "<< /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>");
    // After filter byte 0 the row holds the pairs (10, 255) and (20, 0). The greys end up here and
    // the alphas in the mask, and neither stream keeps the filter byte.
    EXPECT_EQ(inflated(image.data.toBytes(), 2), (Bytes{10, 20}));
    ASSERT_TRUE(image.softMask);
    const CosDictionary& mask = image.softMask->dictionary();
    EXPECT_EQ(keysOf(mask), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                                      "BitsPerComponent", "Filter", "Length"}));
    // Length is the size of the compressed data, not of the two samples it inflates to.
    EXPECT_EQ(mask["Length"]->asInteger(), static_cast<std::int64_t>(image.softMask->data().size()));
    EXPECT_EQ(inflated(image.softMask->data().toBytes(), 2), (Bytes{255, 0}));

    const PdfEmbeddableImage rgb = PdfEmbeddableImage::png(pngtest::pngFile(pngtest::ihdr(1, 1, 8, 2), {0, 1, 2, 3}));
    EXPECT_TRUE(rgb.colorKeys["ColorSpace"]->isName("DeviceRGB"));
    EXPECT_FALSE(rgb.softMask);
}

TEST(PdfEmbeddableImage, XObjectStoresItsMaskFirst) {
    const Bytes file = pngtest::pngFile(pngtest::ihdr(2, 1, 8, 4), {0, 10, 255, 20, 0});
    const PdfEmbeddableImage image = PdfEmbeddableImage::png(file);
    std::vector<CosObject> added;
    // Stands in for a document that stores objects and hands out references. The object is already
    // in added when its number is computed, so the first one gets 1 + 4 = 5, the "5 0 R" expected
    // below.
    const CosStream xobject = image.toXObject([&](const CosObject& object) {
        added.push_back(object);
        return CosReference{static_cast<std::int64_t>(added.size()) + 4, 0};
    });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], CosObject(*image.softMask));
    const CosDictionary& dict = xobject.dictionary();
    EXPECT_EQ(keysOf(dict), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                                      "BitsPerComponent", "Filter", "Length", "SMask"}));
    EXPECT_EQ(dict["SMask"]->toString(), "5 0 R");
    EXPECT_EQ(dict["Length"]->asInteger(), static_cast<std::int64_t>(image.data.size()));
    EXPECT_EQ(xobject.data().toBytes(), image.data.toBytes());

    // Without a mask nothing is added; the decode array is the image's own value.
    Bytes cmyk = {0xFF, 0xD8};
    segment(cmyk, 0xEE, adobeSegment());
    segment(cmyk, 0xC0, frame(8, 1, 1, 4));
    append(cmyk, {0xFF, 0xD9});
    const PdfEmbeddableImage jpeg = PdfEmbeddableImage::jpeg(cmyk);
    // The return type is spelled out because the braces in return {} give the compiler nothing to
    // deduce it from. ADD_FAILURE doesn't stop the test, so the lambda still has to return a
    // reference.
    const CosStream plain = jpeg.toXObject([](const CosObject&) -> CosReference {
        ADD_FAILURE() << "nothing to add";
        return {};
    });
    EXPECT_EQ(plain.dictionary().toString(),
              "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
              "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0] /Length " +
                  std::to_string(cmyk.size()) + " >>");
    // The text comparison above would pass for an equal copy too; identity tells the two cases
    // apart.
    EXPECT_EQ(plain.dictionary()["Decode"]->identity(), jpeg.colorKeys["Decode"]->identity());
}
