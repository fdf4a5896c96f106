// Blank and image-only documents: object layout, page geometry, content,
// file identifier and argument checks.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cmath>
#include <limits>
#include <string>

#include "pdf_model/blank_document.h"
#include "pdf_model/image_pdf.h"
#include "pdf_objects/exceptions.h"
#include "png_builder.h"

using namespace pdf;

namespace {

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The text between "N 0 obj\n" and "\nendobj".
std::string objectText(const std::string& file, int number) {
    // The leading newline keeps a search for object 1 from matching the end of "11 0 obj". It also
    // means an object is found only when its header starts a line after the first.
    const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
    const std::size_t start = file.find(head);
    if (start == std::string::npos) return "missing";
    const std::size_t body = start + head.size();
    return file.substr(body, file.find("\nendobj", body) - body);
}

// A JPEG of the given size: the frame header is all that is read.
PdfEmbeddableImage jpegImage(int width, int height) {
    // Both sizes are written high byte first, height before width: a width of 800 becomes 3 and
    // 32, since 3 * 256 + 32 = 800. Sizes above 65535 would lose their upper bits in the casts.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8,
                  static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                  static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3,
                  1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9};
    return PdfEmbeddableImage::jpeg(jpeg);
}

// Turns the outcome of a call into one string, so that table rows can compare it. A
// CosArgumentError gives its bare message, another std::invalid_argument gets the prefix "plain:
// ", and a call that throws nothing gives "accepted". Other exception types pass through and fail
// the test.
std::string argumentError(const std::function<void()>& f) {
    try {
        f();
    } catch (const CosArgumentError& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("plain: ") + e.what();
    }
    return "accepted";
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Whole numbers keep a ".0" in this form. The messages expected in RejectsBadSizesBeforeBadCounts
// embed the same text, so a change of format breaks both tests.
TEST(PdfPageSize, TextForm) {
    EXPECT_EQ((PdfPageSize{595.28, 841.89}).toString(), "PdfPageSize(595.28, 841.89)");
    EXPECT_EQ((PdfPageSize{600, 450}).toString(), "PdfPageSize(600.0, 450.0)");
}

TEST(PdfBlankDocument, OnePageOfTheGivenSize) {
    const std::string file = textOf(PdfBlankDocument::create({595.28, 841.89}));
    // rfind with position 0 can match only at the very start, which makes this a starts-with
    // check. The tests below use the same idiom on object texts.
    EXPECT_EQ(file.rfind("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 0), 0u);
    EXPECT_EQ(objectText(file, 1), "<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
    EXPECT_EQ(objectText(file, 2), "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 595.28 841.89] /Resources << >> >>");
    EXPECT_EQ(objectText(file, 3), "<< /Type /Catalog /Pages 1 0 R >>");
    // /Size is one more than the highest object number because entry 0 of the cross-reference
    // table counts too: three objects give 4. The identifier's value is left open here and checked
    // in a test of its own.
    EXPECT_NE(file.find("trailer\n<< /Size 4 /Root 3 0 R /ID ["), std::string::npos);
}

// The page tree is object 1 and the pages follow from 2, so the catalog lands on pageCount + 2:
// with three pages, object 5.
TEST(PdfBlankDocument, PagesInOrderBeforeTheCatalog) {
    const std::string file = textOf(PdfBlankDocument::create({200, 100}, {.pageCount = 3}));
    EXPECT_EQ(objectText(file, 1), "<< /Type /Pages /Kids [2 0 R 3 0 R 4 0 R] /Count 3 >>");
    for (int page = 2; page <= 4; ++page) {
        EXPECT_EQ(objectText(file, page), "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200.0 100.0] /Resources << >> >>");
    }
    EXPECT_EQ(objectText(file, 5), "<< /Type /Catalog /Pages 1 0 R >>");
}

// The second row breaks both rules at once, with a height of 0 and a count of 0, and expects the
// complaint about the size. That row pins the order of the checks; the first has a good size, so
// the count is what gets reported.
TEST(PdfBlankDocument, RejectsBadSizesBeforeBadCounts) {
    struct Row {
        PdfPageSize size;
        std::int64_t count;
        const char* message;
    } rows[] = {
        {{595.28, 841.89}, 0, "Invalid argument (pageCount): must be positive: 0"},
        {{595.28, 0}, 0, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(595.28, 0.0)"},
        {{kInf, 100}, 1, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(Infinity, 100.0)"},
        {{kNaN, 100}, 1, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(NaN, 100.0)"},
        {{100, -5}, 1, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(100.0, -5.0)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(argumentError([&] { PdfBlankDocument::create(row.size, {.pageCount = row.count}); }), row.message);
    }
}

TEST(PdfBlankDocument, IdentifierIsTheDigestOfWhatPrecedesTheTrailer) {
    const std::string file = textOf(PdfBlankDocument::create({10, 10}));
    // The digest covers the bytes from the start of the file up to, but not including, this
    // keyword. The identifier stands in the trailer itself, so it could not be part of its own
    // input.
    const std::size_t trailer = file.find("trailer\n");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(file.data(), trailer, digest, &length, EVP_md5(), nullptr), 1);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        // Two hex digits and the terminating zero. The digits are upper case because the file is
        // searched for exactly this text.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        hex += pair;
    }
    // In a new document both halves of /ID are expected to be the same digest.
    EXPECT_NE(file.find("/ID [<" + hex + "> <" + hex + ">]"), std::string::npos);
}

// A side in points is pixels * 72 / dpi: 800 pixels at 96 dpi give 600. The page box and the
// matrix in the content are rounded differently: 72 / 7 appears as 10.285714 in the box but as
// 10.286 in the content. In the last row 0.99995 rounds up to 1 and 6.99965 to 7, and the content
// drops the zeros that the box would keep as ".0".
TEST(PdfImageDocument, PageIsTheImageAtItsResolution) {
    struct Row {
        int width, height;
        double dpi;
        const char* mediaBox;
        const char* content;
    } rows[] = {
        {800, 600, 96, "[0 0 600.0 450.0]", "q\n600 0 0 450 0 0 cm\n/Im0 Do\nQ\n"},
        {7, 3, 96, "[0 0 5.25 2.25]", "q\n5.25 0 0 2.25 0 0 cm\n/Im0 Do\nQ\n"},
        {1, 1, 7, "[0 0 10.285714 10.285714]", "q\n10.286 0 0 10.286 0 0 cm\n/Im0 Do\nQ\n"},
        // 0.0625 and 0.6875 are exact: their ties at three decimals round away from zero.
        {1, 11, 1152, "[0 0 0.0625 0.6875]", "q\n0.063 0 0 0.688 0 0 cm\n/Im0 Do\nQ\n"},
        {7, 1, 72.0 / 0.99995, "[0 0 6.99965 0.99995]", "q\n7 0 0 1 0 0 cm\n/Im0 Do\nQ\n"},
    };
    for (const Row& row : rows) {
        const std::string file = textOf(PdfImageDocument::fromImages({jpegImage(row.width, row.height)}, row.dpi));
        // An image without a mask takes three objects in a row: the image is 2, its content 3 and
        // its page 4, after the page tree at 1.
        EXPECT_EQ(objectText(file, 4), std::string("<< /Type /Page /Parent 1 0 R /MediaBox ") + row.mediaBox +
                                           " /Resources << /XObject << /Im0 2 0 R >> >> /Contents 3 0 R >>");
        // /Length counts the content with its final newline, but not the further newline written
        // before endstream.
        const std::string content = row.content;
        EXPECT_EQ(objectText(file, 3),
                  "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
}

TEST(PdfImageDocument, ObjectsFollowTheImagesInOrder) {
    // A transparent PNG, then a JPEG: root, mask, image, content, page, image, content, page, catalog.
    const Bytes png = pngtest::pngFile(pngtest::ihdr(2, 1, 8, 4), {0, 10, 255, 20, 0});
    // At 72 dpi one pixel is one point, so the 2 by 1 PNG must give the page box [0 0 2.0 1.0]
    // checked below.
    const std::string file = textOf(PdfImageDocument::fromImageBytes({png, jpegImage(4, 2).data.toBytes()}, 72));
    EXPECT_EQ(objectText(file, 1), "<< /Type /Pages /Kids [5 0 R 8 0 R] /Count 2 >>");
    EXPECT_EQ(objectText(file, 2).rfind("<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray", 0), 0u);
    // The mask is written before the image that refers to it, so the PNG uses four objects, 2 to
    // 5, and the JPEG three, 6 to 8. That puts the pages at 5 and 8 and the catalog at 9.
    EXPECT_NE(objectText(file, 3).find("/SMask 2 0 R >>"), std::string::npos);
    EXPECT_EQ(objectText(file, 4).rfind("<< /Length ", 0), 0u);
    EXPECT_EQ(objectText(file, 5).rfind("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 2.0 1.0]", 0), 0u);
    EXPECT_NE(objectText(file, 6).find("/Filter /DCTDecode /Length"), std::string::npos);
    // The resource name starts again at /Im0 on the second page, although it stands for object 6
    // there.
    EXPECT_NE(objectText(file, 8).find("/Im0 6 0 R"), std::string::npos);
    EXPECT_EQ(objectText(file, 9), "<< /Type /Catalog /Pages 1 0 R >>");
    EXPECT_NE(file.find("trailer\n<< /Size 10 /Root 9 0 R /ID ["), std::string::npos);
}

TEST(PdfImageDocument, RejectsBadArguments) {
    // A good image, so that in the rows using it alone the resolution is the one thing that can be
    // refused.
    const std::vector<PdfEmbeddableImage> one = {jpegImage(2, 2)};
    // NaN is reported as not positive, while infinity has a message of its own. The value 1e-307
    // is finite and positive, yet 2 * 72 / 1e-307 exceeds the largest double, about 1.8e308, so it
    // is the computed page size that gets refused. The GIF row expects the "plain: " prefix, as an
    // unknown format is not raised as a CosArgumentError.
    struct Row {
        const char* what;
        std::function<void()> call;
        const char* message;
    } rows[] = {
        {"no images, checked before the resolution", [] { PdfImageDocument::fromImages({}, 0); },
         "Invalid argument (images): provide at least one image: []"},
        {"no image bytes", [] { PdfImageDocument::fromImageBytes({}, 72); },
         "Invalid argument (images): provide at least one image: []"},
        {"dpi 0", [&] { PdfImageDocument::fromImages(one, 0); }, "Invalid argument (dpi): must be positive: 0.0"},
        {"negative dpi", [&] { PdfImageDocument::fromImages(one, -72); }, "Invalid argument (dpi): must be positive: -72.0"},
        {"NaN dpi", [&] { PdfImageDocument::fromImages(one, kNaN); }, "Invalid argument (dpi): must be positive: NaN"},
        {"infinite dpi", [&] { PdfImageDocument::fromImages(one, kInf); },
         "Invalid argument (dpi): must be finite and positive: Infinity"},
        {"a dpi that makes the page infinite", [&] { PdfImageDocument::fromImages(one, 1e-307); },
         "Invalid argument (dpi): gives a page size that is not finite: 1e-307"},
        {"a GIF among JPEGs",
         [&] { PdfImageDocument::fromImageBytes({one[0].data.toBytes(), bytesOf("GIF89a\1\0\1\0\0\0"), one[0].data.toBytes()}, 72); },
         "plain: unrecognized image format (expected JPEG or PNG)"},
    };
    for (const Row& row : rows) EXPECT_EQ(argumentError(row.call), row.message) << row.what;
}

