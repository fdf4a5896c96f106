// The PNG decoder against ImageMagick's reading of the same files: every
// colour type and bit depth, with and without tRNS, interlaced and not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pdf_model/png.h"
#include "png_fixtures.h"

using namespace pdf;

TEST(PngFixtures, DecodedPixelsEqualImageMagicksReading) {
    const std::string dir = pngFixtureDir();
    for (const PngFixture& f : kPngFixtures) {
        SCOPED_TRACE(f.name);
        const Bytes file = readBytes(dir + "/" + f.name + ".png");
        expectHeader(file, f);
        const Bytes rgba = readBytes(dir + "/" + f.name + ".rgba");
        const PngImage image = PngImage::decode(file);
        // The loop below indexes the decoded planes by the size of the reference file, so a
        // mismatch has to end the test here.
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(image.width * image.height * 4));
        EXPECT_EQ(image.channels, f.colorType == 0 || f.colorType == 4 ? 1 : 3);
        EXPECT_EQ(image.alpha.has_value(), f.hasAlpha);
        // Mismatches are counted and checked once per fixture, which avoids a failure message for
        // every wrong pixel.
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
            const std::uint8_t* want = &rgba[4 * p];
            // The reference has four bytes per pixel even for opaque images, so a missing alpha
            // plane is compared as 255.
            const std::uint8_t alpha = image.alpha ? (*image.alpha)[p] : 255;
            bool same = alpha == want[3];
            for (int c = 0; c < 3; ++c) {
                // A grey image stores one sample per pixel, which must equal red, green and blue
                // of the reference alike.
                const std::uint8_t got = image.pixels[p * static_cast<std::size_t>(image.channels) + (image.channels == 1 ? 0 : c)];
                same = same && got == want[c];
            }
            wrong += same ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u);
    }
}
