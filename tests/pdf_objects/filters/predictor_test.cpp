// The TIFF and PNG predictors.
#include <gtest/gtest.h>

#include "encoders.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/predictor.h"

namespace pdf {
namespace {

// Encodes images with the test encoders, or writes rows by hand, and checks that applyPredictor
// restores them under a matching parameter dictionary. PNG rows carry a leading type byte and are
// dropped when incomplete; TIFF rows have none, and an incomplete one is kept. The remaining tests
// cover parameters that switch prediction off or are refused.
CosDictionary predictorParameters(std::int64_t predictor, std::int64_t colors, std::int64_t bits,
                                  std::int64_t columns) {
    CosDictionary d;
    d.set("Predictor", CosInteger{predictor});
    d.set("Colors", CosInteger{colors});
    d.set("BitsPerComponent", CosInteger{bits});
    d.set("Columns", CosInteger{columns});
    return d;
}

// Returns "no error" when nothing is thrown, so a missing exception shows up as a message
// mismatch. Other exception types pass through and fail the test.
std::string parseMessage(const Bytes& data, const CosDictionary& parameters) {
    try {
        applyPredictor(data, &parameters);
    } catch (const CosParseException& e) {
        return e.message();
    }
    return "no error";
}

// The two sizes are written out by hand and go to the encoder, while applyPredictor has to work
// them out from the first three fields. For 13 one-bit columns that is 13 bits, so 2 bytes a row,
// and the pixel still counts as 1 byte.
struct Shape {
    std::int64_t colors, bits, columns;
    std::size_t rowLength, pixelSize;
};

// Row length and pixel size follow from Colors x BitsPerComponent x Columns,
// rounded up to whole bytes.
const Shape kShapes[] = {
    {3, 8, 5, 15, 3},   // RGB
    {1, 8, 7, 7, 1},    // grey
    {4, 16, 3, 24, 8},  // 16-bit CMYK
    {1, 1, 13, 2, 1},   // bilevel: a partial last byte
    {2, 4, 3, 3, 1},    // 4-bit pairs
};

TEST(PngPredictor, UndoesEveryRowTypeForEveryShape) {
    for (const Shape& s : kShapes) {
        const Bytes image = testenc::randomBytes(s.rowLength * 12, static_cast<unsigned>(s.rowLength));
        const CosDictionary parameters = predictorParameters(12, s.colors, s.bits, s.columns);
        for (int type = -1; type <= 4; ++type) {
            EXPECT_EQ(applyPredictor(testenc::pngPredict(image, s.rowLength, s.pixelSize, type), &parameters), image)
                << "row length " << s.rowLength << ", type " << type;
        }
    }
}

TEST(PngPredictor, ReadsTheRowTypeWhateverThePredictorValue) {
    const Bytes image = testenc::randomBytes(30, 4);
    const Bytes encoded = testenc::pngPredict(image, 3, 1, -1);
    // The encoded data stays the same throughout; the row's own type byte decides how it is
    // undone, even for values such as 3 and 99.
    for (std::int64_t predictor : {3, 10, 14, 15, 99}) {
        const CosDictionary parameters = predictorParameters(predictor, 1, 8, 3);
        EXPECT_EQ(applyPredictor(encoded, &parameters), image) << predictor;
    }
}

TEST(PngPredictor, DropsBytesThatDoNotMakeAWholeRow) {
    CosDictionary parameters;
    parameters.set("Predictor", CosInteger{12});
    parameters.set("Columns", CosInteger{4});
    // Rows are 5 bytes: type 0 copies 1 2 3 4, then type 2 adds the row above, giving 2 3 4 5. The
    // lone 9 would be an invalid row type, but it is dropped before being read as one.
    const Bytes data = {0, 1, 2, 3, 4, 2, 1, 1, 1, 1, 9};
    EXPECT_EQ(applyPredictor(data, &parameters), (Bytes{1, 2, 3, 4, 2, 3, 4, 5}));
}

TEST(PngPredictor, RejectsAnUnknownRowType) {
    const CosDictionary parameters = predictorParameters(12, 1, 8, 2);
    EXPECT_EQ(parseMessage({0, 1, 1, 5, 1, 1}, parameters), "invalid PNG predictor filter byte 5");
}

TEST(TiffPredictor, UndoesEightAndSixteenBitSamplesAndKeepsAPartialLastRow) {
    // Picks the shapes with 8 or 16 bits per component, so reordering kShapes would break this
    // test. Half a row is added to each image: 7 bytes for a row of 15.
    for (const Shape& s : {kShapes[0], kShapes[1], kShapes[2]}) {
        Bytes image = testenc::randomBytes(s.rowLength * 9 + s.rowLength / 2, static_cast<unsigned>(s.colors));
        const CosDictionary parameters = predictorParameters(2, s.colors, s.bits, s.columns);
        const Bytes encoded = testenc::tiffPredict(image, s.rowLength, s.pixelSize, static_cast<int>(s.bits));
        // If the encoder changed nothing, a decoder that did nothing would pass as well.
        ASSERT_NE(encoded, image);
        EXPECT_EQ(applyPredictor(encoded, &parameters), image) << "row length " << s.rowLength;
    }
}

TEST(TiffPredictor, RejectsSampleSizesOtherThanEightAndSixteen) {
    EXPECT_EQ(parseMessage({1, 2, 3}, predictorParameters(2, 1, 1, 8)),
              "TIFF predictor with 1 bits per component is not supported yet");
    EXPECT_EQ(parseMessage({1, 2, 3}, predictorParameters(2, 1, 4, 8)),
              "TIFF predictor with 4 bits per component is not supported yet");
}

TEST(Predictor, LeavesDataAloneWithoutAPredictor) {
    const Bytes data = {9, 8, 7, 6};
    EXPECT_EQ(applyPredictor(data, nullptr), data);
    CosDictionary parameters;
    EXPECT_EQ(applyPredictor(data, &parameters), data);
    // A real 12.0 and a reference count as no predictor, just like 1 and negative integers;
    // nothing is converted or resolved.
    for (CosObject value : {CosObject(CosInteger{1}), CosObject(CosInteger{-4}), CosObject(CosReal{12.0}),
                            CosObject(CosReference{4, 0}), CosObject(CosName("PNG"))}) {
        parameters.set("Predictor", value);
        EXPECT_EQ(applyPredictor(data, &parameters), data) << value.toString();
    }
}

TEST(Predictor, RejectsRowsOfNoBytesOrOverflowingSize) {
    const Bytes data = {0, 1, 2, 3};
    // Zero or negative factors give no usable row, and INT64_MAX / 2 times 8 bits already exceeds
    // 64 bits.
    for (const CosDictionary& parameters :
         {predictorParameters(12, 0, 8, 4), predictorParameters(12, 1, 8, -1), predictorParameters(2, -3, 8, 1),
          predictorParameters(12, 1, 0, 4), predictorParameters(12, INT64_MAX / 2, 8, 4),
          predictorParameters(12, 1, 8, INT64_MAX)}) {
        EXPECT_EQ(parseMessage(data, parameters), "invalid predictor parameters") << parameters.toString();
    }
}

TEST(Predictor, HugeButValidRowsLeaveNoWholeRow) {
    const Bytes data = {0, 1, 2, 3};
    const CosDictionary png = predictorParameters(12, 1, 8, 1 << 30);
    EXPECT_EQ(applyPredictor(data, &png), Bytes{});
    const CosDictionary tiff = predictorParameters(2, 1, 8, 1 << 30);
    // The four bytes are a partial row and come back as they are; summing neighbours would have
    // given 0, 1, 3, 6.
    EXPECT_EQ(applyPredictor(data, &tiff), data);
}

}  // namespace
}  // namespace pdf
