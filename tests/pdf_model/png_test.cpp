// The PNG decoder on hand-made files: header checks, row filters, sample
// depths, palettes and transparency, interlacing and damaged data.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "pdf_model/png.h"
#include "pdf_objects/exceptions.h"
#include "png_builder.h"

using namespace pdf;
using namespace pngtest;

namespace {

// Turns the outcome of a decode into a string that tables can compare: the message of an
// std::invalid_argument, or "accepted" when decode returns. An exception of another type passes
// through and fails the test. "accepted" says nothing about the pixels.
std::string rejection(const Bytes& file, const PngLimits& limits = {}) {
    try {
        PngImage::decode(file, limits);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "accepted";
}

// Filter type 0 predicts nothing, so the distance of 1 has no influence; the call just puts a zero
// byte before each row.
Bytes filteredNone(const Bytes& rows, std::size_t rowLength) {
    return filterRows(rows, rowLength, 1, 0);
}

}  // namespace

TEST(PngImage, RecognisesTheSignature) {
    const Bytes png = pngFile(ihdr(1, 1, 8, 0), {0, 0});
    EXPECT_TRUE(PngImage::isPng(png));
    EXPECT_FALSE(PngImage::isPng(Bytes(png.begin(), png.begin() + 8)));  // the signature alone
    EXPECT_FALSE(PngImage::isPng(bytesOf("GIF89a\x01\x00\x01\x00")));
}

TEST(PngImage, RejectsHeadersItCannotDecode) {
    const Bytes pixel = {0, 0};
    Bytes noIhdr = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(noIhdr, "IDAT", zlibOf(pixel));
    Bytes shortIhdr = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // ihdr gives 13 bytes. Dropping one before chunk runs keeps the chunk's own length and
    // checksum consistent, so only the size of the header is wrong.
    Bytes twelve = ihdr(1, 1, 8, 0);
    twelve.pop_back();
    chunk(shortIhdr, "IHDR", twelve);
    // The messages are compared in full, including the numbers in them. A file without IHDR gives
    // the same message as one with a zero dimension. In the largest header, width times height is
    // just under 2^64, so a byte count at eight bytes per pixel would no longer fit 64 bits; the
    // expected refusal names the pixels, not the bytes.
    struct Row {
        const char* what;
        Bytes file;
        const char* message;
    } rows[] = {
        {"a GIF", bytesOf("GIF89a\x01\x00\x01\x00\x00\x00"), "not a PNG (missing signature)"},
        {"an IHDR of 12 bytes", shortIhdr, "truncated IHDR"},
        {"no IHDR at all", noIhdr, "invalid PNG dimensions"},
        {"width 0", pngFile(ihdr(0, 1, 8, 0), pixel), "invalid PNG dimensions"},
        {"height 0", pngFile(ihdr(1, 0, 8, 0), pixel), "invalid PNG dimensions"},
        {"colour type 5", pngFile(ihdr(1, 1, 8, 5), pixel), "unsupported PNG color type 5"},
        {"depth 3", pngFile(ihdr(1, 1, 3, 0), pixel), "unsupported PNG bit depth 3"},
        {"16-bit palette indices", pngFile(ihdr(1, 1, 16, 3), pixel), "unsupported PNG bit depth 16"},
        {"2-bit RGB", pngFile(ihdr(1, 1, 2, 2), pixel), "unsupported PNG bit depth 2"},
        // 20000 x 20000 pixels: refused before anything is allocated.
        {"past 2^28 pixels", pngFile(ihdr(20000, 20000, 8, 6), pixel), "PNG image too large (20000 x 20000 pixels)"},
        {"the largest IHDR", pngFile(ihdr(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), pixel),
         "PNG image too large (4294967295 x 4294967295 pixels)"},
    };
    for (const Row& row : rows) EXPECT_EQ(rejection(row.file), row.message) << row.what;
}

TEST(PngImage, PixelCapComesFromTheLimits) {
    // 100 rows of 101 bytes: one filter byte and 100 grey samples.
    const Bytes file = pngFile(ihdr(100, 100, 8, 0), Bytes(100 * 101, 0));
    // The cap is inclusive: the image has 10000 pixels, so 9999 refuses it and 10000 lets it
    // through.
    EXPECT_EQ(rejection(file, PngLimits{9999}), "PNG image too large (100 x 100 pixels)");
    EXPECT_EQ(rejection(file, PngLimits{10000}), "accepted");
}

// The same pixels take eight times the bytes in 16-bit RGBA as in 8-bit grey; the
// cap on decoded bytes tells them apart where the pixel cap cannot.
TEST(PngImage, DecodedBytesCapComesFromTheLimits) {
    PngLimits limits;
    // The decoded size includes the filter byte of each row, so the grey image needs 100 * 101 =
    // 10100 bytes and sits exactly on the cap.
    limits.maxDecodedBytes = 100 * 101;
    const Bytes grey = pngFile(ihdr(100, 100, 8, 0), Bytes(100 * 101, 0));
    // Four samples of two bytes make 8 bytes per pixel, so a row is 1 + 800 bytes and the image
    // 80100, the number in the message below.
    const Bytes rgba16 = pngFile(ihdr(100, 100, 16, 6), Bytes(100 * 801, 0));
    EXPECT_EQ(rejection(grey, limits), "accepted");
    EXPECT_EQ(rejection(rgba16, limits), "PNG image data too large (80100 bytes decoded, 16 bits per sample)");
    // Raised to exactly the size needed, the cap accepts the same file, so this limit is inclusive
    // too.
    limits.maxDecodedBytes = 100 * 801;
    EXPECT_EQ(rejection(rgba16, limits), "accepted");
}

// Every row filter, at sample depths that give different filter distances.
TEST(PngImage, UndoesEveryRowFilter) {
    // `channels` leaves alpha out, while `bytesPerPixel` counts it: 16-bit RGBA has a distance of
    // 8 but 3 channels, and 8-bit grey with alpha has 2 and 1.
    struct Format {
        int colorType, depth;
        std::size_t bytesPerPixel;  // filter distance
        int channels;
    } formats[] = {{0, 8, 1, 1}, {2, 8, 3, 3}, {6, 16, 8, 3}, {4, 8, 2, 1}};
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(12);
    // Several rows and columns are needed to cover both the edges, where the left or upper
    // neighbour counts as zero, and the inside, where the real neighbours are used.
    const std::uint32_t w = 7, h = 5;
    for (const Format& f : formats) {
        const std::size_t rowLength = w * f.bytesPerPixel;
        Bytes raw(rowLength * h);
        for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
        // The unfiltered file is decoded as the reference instead of comparing with `raw`, because
        // decoding splits off alpha and reduces 16-bit samples to 8 bits.
        const PngImage reference =
            PngImage::decode(pngFile(ihdr(w, h, f.depth, f.colorType), filteredNone(raw, rowLength)));
        ASSERT_EQ(reference.channels, f.channels);
        // The filters encode the same raw bytes, so once undone they must give the same pixels and
        // alpha as the reference.
        for (int filter = 1; filter <= 4; ++filter) {
            const Bytes file =
                pngFile(ihdr(w, h, f.depth, f.colorType), filterRows(raw, rowLength, f.bytesPerPixel, filter));
            const PngImage image = PngImage::decode(file);
            EXPECT_EQ(image.pixels, reference.pixels) << "type " << f.colorType << " filter " << filter;
            EXPECT_EQ(image.alpha, reference.alpha) << "type " << f.colorType << " filter " << filter;
        }
    }
}

TEST(PngImage, ReadsEachSampleDepth) {
    // The first byte of each row in `filtered` is filter type 0. Samples are packed from the high
    // bits down and scaled to the full 0 to 255 range: 2-bit values are multiplied by 85, so 0, 1,
    // 2 give 0, 85, 170, and 4-bit values by 17, so 7 gives 119. In both cases the last bits of
    // the row belong to no pixel.
    struct Row {
        const char* what;
        Bytes header;
        Bytes filtered;
        int channels;
        Bytes pixels;
    } rows[] = {
        // 1-bit grey: 1 0 1 1 0 scaled to 0 and 255; the last byte's spare bits are ignored.
        {"1-bit grey", ihdr(5, 1, 1, 0), {0, 0b10110111}, 1, {255, 0, 255, 255, 0}},
        {"2-bit grey", ihdr(3, 1, 2, 0), {0, 0b00011011}, 1, {0, 85, 170}},
        {"4-bit grey", ihdr(3, 1, 4, 0), {0, 0x0F, 0x70}, 1, {0, 255, 119}},
        {"16-bit grey keeps the high byte", ihdr(2, 1, 16, 0), {0, 0x12, 0xFF, 0xAB, 0x01}, 1, {0x12, 0xAB}},
        {"16-bit RGB keeps the high bytes", ihdr(1, 1, 16, 2), {0, 1, 2, 3, 4, 5, 6}, 3, {1, 3, 5}},
        // Rows of 1-bit samples start on a byte boundary.
        {"1-bit grey, two rows", ihdr(3, 2, 1, 0), {0, 0b01000000, 0, 0b10100000}, 1, {0, 255, 0, 255, 0, 255}},
    };
    for (const Row& row : rows) {
        const PngImage image = PngImage::decode(pngFile(row.header, row.filtered));
        EXPECT_EQ(image.channels, row.channels) << row.what;
        EXPECT_EQ(image.pixels, row.pixels) << row.what;
        // There is neither an alpha channel nor a tRNS chunk here, so no alpha plane may appear.
        EXPECT_FALSE(image.alpha) << row.what;
    }
}

TEST(PngImage, LooksUpPaletteIndices) {
    // Four entries of three bytes each; index 1, for example, is 20, 21, 22.
    const Bytes palette = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    // 2-bit indices 3 2 1 0 and, in a palette of four, nothing for index 3 of a
    // three-entry palette: black.
    const Bytes file = pngFile(ihdr(4, 1, 2, 3), {0, 0b11100100}, {{"PLTE", palette}});
    // 0b11100100 reads from the high bits as 3, 2, 1, 0, so the palette comes out in reverse.
    const PngImage image = PngImage::decode(file);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.pixels, (Bytes{40, 41, 42, 30, 31, 32, 20, 21, 22, 10, 11, 12}));
    EXPECT_FALSE(image.alpha);

    // Nine bytes are three entries, which leaves index 3 without a colour.
    const Bytes shortPalette(palette.begin(), palette.begin() + 9);
    // With default limits an index past the palette does not refuse the file; just that pixel
    // turns black.
    const PngImage cut = PngImage::decode(pngFile(ihdr(4, 1, 2, 3), {0, 0b11100100}, {{"PLTE", shortPalette}}));
    EXPECT_EQ(cut.pixels, (Bytes{0, 0, 0, 30, 31, 32, 20, 21, 22, 10, 11, 12}));
}

TEST(PngImage, PaletteTransparency) {
    const Bytes palette = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    // One filter byte, then indices 0, 1 and 2, so the alpha plane lists the opacity of the three
    // entries in order.
    const Bytes indices = {0, 0, 1, 2};
    struct Row {
        const char* what;
        Bytes trns;
        // Empty means that no alpha plane may exist at all, which differs from a plane filled with
        // 255.
        std::optional<Bytes> alpha;
    } rows[] = {
        {"every entry opaque: no mask", {255, 255, 255}, std::nullopt},
        {"one transparent entry", {255, 0}, Bytes{255, 0, 255}},
        {"partial opacity; entries past tRNS are opaque", {128}, Bytes{128, 255, 255}},
    };
    for (const Row& row : rows) {
        const PngImage image =
            PngImage::decode(pngFile(ihdr(3, 1, 8, 3), indices, {{"PLTE", palette}, {"tRNS", row.trns}}));
        EXPECT_EQ(image.alpha, row.alpha) << row.what;
    }
}

TEST(PngImage, ColourKeysBecomeAMask) {
    // A tRNS key holds two bytes per sample whatever the depth, so {0, 5} is grey 5. It is
    // compared with the sample as stored, before scaling: the 2-bit key 2 matches the third pixel,
    // whose output is 170. In the 16-bit case the blue samples are 0x0300 and 0x0301; both become
    // 3 in the output, yet only the first matches. A key that no pixel has still gives a mask, all
    // 255, unlike a palette whose entries are all opaque.
    struct Row {
        const char* what;
        Bytes header;
        Bytes filtered;
        Bytes trns;
        Bytes alpha;
    } rows[] = {
        {"8-bit grey key", ihdr(3, 1, 8, 0), {0, 5, 6, 5}, {0, 5}, {0, 255, 0}},
        {"2-bit grey key", ihdr(4, 1, 2, 0), {0, 0b00011011}, {0, 2}, {255, 255, 0, 255}},
        {"8-bit RGB key matches all three samples",
         ihdr(2, 1, 8, 2),
         {0, 1, 2, 3, 1, 2, 4},
         {0, 1, 0, 2, 0, 3},
         {0, 255}},
        // The key is a 16-bit colour: a sample with the same high byte is not it.
        {"16-bit RGB key", ihdr(2, 1, 16, 2), {0, 1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 3, 1}, {1, 0, 2, 0, 3, 0}, {0, 255}},
        {"a key no pixel has", ihdr(2, 1, 8, 0), {0, 1, 2}, {0, 3}, {255, 255}},
    };
    for (const Row& row : rows) {
        const PngImage image = PngImage::decode(pngFile(row.header, row.filtered, {{"tRNS", row.trns}}));
        // Must stop the test when there is no mask, since the next line dereferences it.
        ASSERT_TRUE(image.alpha) << row.what;
        EXPECT_EQ(*image.alpha, row.alpha) << row.what;
    }
}

TEST(PngImage, AlphaChannelsSplitOff) {
    // After the filter byte come pairs of grey and alpha: 10 with 255, then 20 with 0.
    const PngImage ga = PngImage::decode(pngFile(ihdr(2, 1, 8, 4), {0, 10, 255, 20, 0}));
    EXPECT_EQ(ga.channels, 1);
    EXPECT_EQ(ga.pixels, (Bytes{10, 20}));
    EXPECT_EQ(ga.alpha, (Bytes{255, 0}));
    // An opaque RGBA image still has its alpha plane.
    const PngImage rgba = PngImage::decode(pngFile(ihdr(1, 1, 16, 6), {0, 1, 9, 2, 9, 3, 9, 255, 255}));
    // The samples are 0x0109, 0x0209 and 0x0309; only their high bytes remain.
    EXPECT_EQ(rgba.pixels, (Bytes{1, 2, 3}));
    EXPECT_EQ(rgba.alpha, (Bytes{255}));
}

TEST(PngImage, InterlacedSinglePixelUsesTheFirstPass) {
    // In a 1 x 1 image just the first Adam7 pass holds a pixel. Empty passes add no rows and thus
    // no filter bytes, so four bytes are the whole image data.
    const PngImage image = PngImage::decode(pngFile(ihdr(1, 1, 8, 2, 1), {0, 7, 8, 9}));
    EXPECT_EQ(image.pixels, (Bytes{7, 8, 9}));
}

TEST(PngImage, InterlacedPassesLandOnTheirPixels) {
    // A 3 x 3 grey image: passes 1 (0,0), 4 (2,0), 5 (0,2 and 2,2), 6 (1,0 / 1,2), 7 (row 1).
    const Bytes filtered = {0, 1, 0, 3, 0, 7, 9, 0, 2, 0, 8, 0, 4, 5, 6};
    // The data reads as 0 1 for pass 1, 0 3 for pass 4, 0 7 9 for pass 5, 0 2 and 0 8 for pass 6,
    // and 0 4 5 6 for pass 7. Passes 2 and 3 start at column 4 and row 4, so they are empty.
    const PngImage image = PngImage::decode(pngFile(ihdr(3, 3, 8, 0, 1), filtered));
    // Each value is the pixel's place in reading order, so a pixel put in the wrong spot shows up
    // at once.
    EXPECT_EQ(image.pixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PngImage, MissingDataLeavesZeroSamples) {
    // Two rows of three promised, the second cut short.
    const PngImage grey = PngImage::decode(pngFile(ihdr(2, 3, 8, 0), {0, 1, 2, 0, 3}));
    // The image needs 9 bytes and gets 5: the sample 3 that did arrive is kept, and the rest of
    // its row and the whole third row are zero.
    EXPECT_EQ(grey.pixels, (Bytes{1, 2, 3, 0, 0, 0}));
    // In a palette image a zero sample is index 0, with its colour and opacity.
    const Bytes palette = {50, 60, 70, 1, 1, 1};
    // Only the first row exists, with index 1 twice. Index 1 lies past the single tRNS entry and
    // is opaque; the missing row becomes index 0, which has opacity 9.
    const PngImage indexed = PngImage::decode(pngFile(ihdr(2, 2, 8, 3), {0, 1, 1}, {{"PLTE", palette}, {"tRNS", {9}}}));
    EXPECT_EQ(indexed.pixels, (Bytes{1, 1, 1, 1, 1, 1, 50, 60, 70, 50, 60, 70}));
    EXPECT_EQ(indexed.alpha, (Bytes{255, 255, 9, 9}));
}

TEST(PngImage, UnknownFilterTypeLeavesTheRow) {
    // Type 9 is not a PNG filter. By default the bytes pass through as with type 0; with
    // requireComplete an unknown type is refused, as a later test shows.
    const PngImage image = PngImage::decode(pngFile(ihdr(2, 1, 8, 0), {9, 40, 50}));
    EXPECT_EQ(image.pixels, (Bytes{40, 50}));
}

TEST(PngImage, JoinsIdatChunksAndToleratesCutChunks) {
    const Bytes compressed = zlibOf({0, 1, 2, 3, 0, 4, 5, 6});
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(png, "IHDR", ihdr(1, 2, 8, 2));
    // The cut falls inside the zlib stream, so neither part can be inflated alone; the decoder has
    // to join the IDAT bodies and skip the text chunk between them.
    chunk(png, "IDAT", Bytes(compressed.begin(), compressed.begin() + 5));
    chunk(png, "tEXt", bytesOf("Comment\0x"));
    chunk(png, "IDAT", Bytes(compressed.begin() + 5, compressed.end()));
    chunk(png, "IEND", {});
    EXPECT_EQ(PngImage::decode(png).pixels, (Bytes{1, 2, 3, 4, 5, 6}));

    // The last IDAT claims more bytes than the file has: the rest of the file is its data.
    Bytes cut = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(cut, "IHDR", ihdr(1, 2, 8, 2));
    // Written by hand because chunk would store the true length. Neither a checksum nor an IEND
    // follows the data.
    put32(cut, 0x7FFFFFFF);
    cut.insert(cut.end(), {'I', 'D', 'A', 'T'});
    cut.insert(cut.end(), compressed.begin(), compressed.end());
    EXPECT_EQ(PngImage::decode(cut).pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(PngImage, DamagedImageDataFailsAndDataPastTheImageIsIgnored) {
    Bytes damaged = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(damaged, "IHDR", ihdr(1, 1, 8, 0));
    // The chunk itself is well formed with a matching checksum, so the failure comes from
    // inflating its body. It is a CosDataException, which is why rejection is not used here.
    chunk(damaged, "IDAT", bytesOf("not zlib data"));
    EXPECT_THROW(PngImage::decode(damaged), CosDataException);
    // Twenty rows of data for a one-row image: the first row is the image, the
    // rest is never inflated.
    Bytes rows(40, 0);
    // Byte 0 is the filter type of the first row, byte 1 its only sample.
    rows[1] = 77;
    EXPECT_EQ(PngImage::decode(pngFile(ihdr(1, 1, 8, 0), rows)).pixels, (Bytes{77}));
    // A megabyte of zeros for an image that needs 3 bytes: one filter byte and two samples.
    EXPECT_EQ(PngImage::decode(pngFile(ihdr(2, 1, 8, 0), Bytes(1 << 20, 0))).pixels, (Bytes{0, 0}));
}

// A file that must be whole: each kind of missing or undefined data is refused,
// while the same files decode leniently without the requirement; whole files pass
// either way.
TEST(PngImage, CompleteFilesAreRequiredWhenAsked) {
    // Two rows of one RGB pixel, four bytes each with the filter byte. Most of the damaged files
    // below start from these rows.
    const Bytes rows = {0, 1, 2, 3, 0, 4, 5, 6};
    const Bytes compressed = zlibOf(rows);
    const Bytes header = ihdr(1, 2, 8, 2);
    // An empty `idat` leaves the chunk out altogether instead of writing one with no data.
    const auto file = [&](const Bytes& idat, bool withEnd) {
        Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        chunk(png, "IHDR", header);
        if (!idat.empty()) chunk(png, "IDAT", idat);
        if (withEnd) chunk(png, "IEND", {});
        return png;
    };
    const Bytes whole = file(compressed, true);
    // The first 33 bytes: signature and header only.
    const Bytes headerOnly(whole.begin(), whole.begin() + 33);
    // A zlib stream of one row only, complete in itself.
    const Bytes oneRow = file(zlibOf(Bytes(rows.begin(), rows.begin() + 4)), true);
    // The whole image's deflate data without the final block's end and checksum:
    // a stream flushed but never finished.
    Bytes open;
    {
        // Zeroed fields make zlib use its default allocator. compress2 cannot produce this stream
        // because it always finishes it.
        z_stream z{};
        deflateInit(&z, 9);
        Bytes out(256);
        // A copy, because next_in takes a pointer to non-const bytes here.
        Bytes in = rows;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // A sync flush writes out all pending input but marks no block as final, so both rows can
        // be inflated and yet the stream has no end.
        deflate(&z, Z_SYNC_FLUSH);
        // avail_out is the part of the 256 bytes left unused; the rest is the stream.
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        open = file(out, true);
    }
    Bytes cutChunk = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(cutChunk, "IHDR", header);
    // The claimed length runs far past the end of the file, and the real data is complete, so the
    // cut chunk is the one thing that lenient decoding has to overlook.
    put32(cutChunk, 0x7FFFFFFF);
    cutChunk.insert(cutChunk.end(), {'I', 'D', 'A', 'T'});
    cutChunk.insert(cutChunk.end(), compressed.begin(), compressed.end());
    // A whole file whose image data chunk carries a wrong checksum.
    Bytes badChecksum = whole;
    // 33 bytes of signature and IHDR, 8 of length and type, then the data: this is the first byte
    // of the IDAT checksum. Flipping one bit guarantees a mismatch while the data stays intact.
    badChecksum[33 + 8 + compressed.size()] ^= 0x01;
    // A header whose byte at `offset` (10 compression, 11 filter, 12 interlace) is `value`.
    const auto headerWith = [&](std::size_t offset, std::uint8_t value) {
        // `header` is the bare IHDR body, so offsets count from the width; chunk computes the
        // checksum after the change, which keeps the file valid apart from this byte.
        Bytes changed = header;
        changed[offset] = value;
        return changed;
    };
    // Two entries, black and white.
    const Bytes palette = {0, 0, 0, 255, 255, 255};
    // Two rows of a filter byte and one index, 0 and then 1, so both entries are used.
    const Bytes indexRows = {0, 0, 0, 1};
    // A palette file whose chunks after the header are these, then the image data.
    const auto indexed = [&](const std::vector<Extra>& before) { return pngFile(ihdr(1, 2, 8, 3), indexRows, before); };
    // The palette after the image data.
    Bytes lateDataPalette = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(lateDataPalette, "IHDR", ihdr(1, 2, 8, 3));
    chunk(lateDataPalette, "IDAT", zlibOf(indexRows));
    chunk(lateDataPalette, "PLTE", palette);
    chunk(lateDataPalette, "IEND", {});
    // A palette must be a multiple of three bytes and no longer than the depth can index: nine
    // bytes are three entries, but 1-bit samples reach only two. A tRNS chunk has to suit the
    // colour type: RGB needs six bytes, so two are refused; a palette image may have fewer entries
    // than its palette but not more, and the palette has to come first. Surplus image data is no
    // defect: 40 bytes where 8 are needed still pass.
    struct Row {
        const char* what;
        Bytes png;
        // What decoding reports with requireComplete set. A new row needs a file that default
        // limits accept, because the loop below checks that as well.
        const char* message;
    } rowsOfCases[] = {
        {"header only", headerOnly, "PNG without IEND"},
        {"no image data", file({}, true), "PNG image data end early"},
        {"one row of two", oneRow, "PNG image data end early"},
        {"no zlib end", open, "PNG image data have no end"},
        {"no IEND", file(compressed, false), "PNG without IEND"},
        {"a chunk cut by the file's end", cutChunk, "PNG chunk cut by the end of the file"},
        {"a row of filter type 7", pngFile(header, Bytes{0, 1, 2, 3, 7, 4, 5, 6}), "PNG row filter 7 is unknown"},
        {"an indexed image without its palette", pngFile(ihdr(1, 2, 8, 3), Bytes{0, 0, 0, 0}),
         "PNG palette image without a palette"},
        {"a chunk whose checksum does not match", badChecksum, "PNG chunk damaged (checksum mismatch)"},
        {"a compression method PNG does not define", pngFile(headerWith(10, 1), rows),
         "PNG compression or filter method is unknown"},
        {"a filter method PNG does not define", pngFile(headerWith(11, 1), rows),
         "PNG compression or filter method is unknown"},
        {"an interlace method PNG does not define", pngFile(headerWith(12, 2), rows),
         "PNG interlace method is unknown"},
        {"a grey image with a palette", pngFile(ihdr(1, 2, 8, 0), Bytes{0, 1, 0, 2}, {{"PLTE", palette}}),
         "PNG grey image with a palette"},
        {"a palette of a length no palette has", indexed({{"PLTE", Bytes{0, 0, 0, 255}}}),
         "PNG palette of an invalid size"},
        {"more palette entries than the depth can index",
         pngFile(ihdr(1, 2, 1, 3), Bytes{0, 0, 0, 0x80}, {{"PLTE", Bytes(9, 7)}}), "PNG palette of an invalid size"},
        {"the palette after the image data", lateDataPalette, "PNG palette after the image data"},
        {"transparency in an image with alpha",
         pngFile(ihdr(1, 1, 8, 6), Bytes{0, 1, 2, 3, 4}, {{"tRNS", Bytes{0, 0}}}),
         "PNG transparency chunk that does not fit the image"},
        {"transparency of the wrong size", pngFile(header, rows, {{"tRNS", Bytes{0, 0}}}),
         "PNG transparency chunk that does not fit the image"},
        {"more transparency entries than palette entries", indexed({{"PLTE", palette}, {"tRNS", Bytes{0, 0, 0}}}),
         "PNG transparency chunk that does not fit the image"},
        {"transparency before the palette", indexed({{"tRNS", Bytes{0}}, {"PLTE", palette}}),
         "PNG transparency chunk that does not fit the image"},
        {"whole", whole, "accepted"},
        {"whole with palette and transparency", indexed({{"PLTE", palette}, {"tRNS", Bytes{0}}}), "accepted"},
        {"more data than the image needs", pngFile(header, Bytes(40, 0)), "accepted"},
    };
    // Just this flag is changed; the size limits keep their defaults.
    PngLimits complete;
    complete.requireComplete = true;
    for (const Row& row : rowsOfCases) {
        // The same bytes are decoded twice, so the difference in outcome can come only from
        // requireComplete.
        EXPECT_EQ(rejection(row.png, complete), row.message) << row.what;
        EXPECT_EQ(rejection(row.png), "accepted") << row.what;
    }
    // The strict setting decides whether a file is refused; for a whole file it must not change
    // the pixels.
    EXPECT_EQ(PngImage::decode(whole, complete).pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}
