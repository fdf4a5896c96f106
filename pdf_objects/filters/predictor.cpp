/*
 * Turns the row differences left after inflate or LZW decoding back into plain bytes, inside the
 * buffer it is given. applyPredictor picks the scheme, rowShape turns the parameters into byte
 * sizes, and undoTiff or undoPng walks the rows from first to last, because a byte is restored
 * from neighbours that must already be restored. sizeBeforePredictor runs the size calculation the
 * other way, before there is any data.
 */
#include "pdf_objects/filters/predictor.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"

namespace pdf {

namespace {

// Sizes in bytes, both at least 1 when rowShape made them; rowLength leaves out the type byte of a
// PNG row.
struct RowShape {
    std::size_t rowLength;
    std::size_t pixelSize;
};

RowShape rowShape(const CosDictionary* parameters, std::int64_t bitsPerComponent) {
    const std::int64_t colors = intParam(parameters, "Colors", 1);
    const std::int64_t columns = intParam(parameters, "Columns", 1);
    std::int64_t pixelBits = 0;
    std::int64_t rowBits = 0;
    // A row must hold at least one byte, and its size must not overflow; such
    // parameters describe no image at all.
    if (colors < 1 || bitsPerComponent < 1 || columns < 1 ||
        __builtin_mul_overflow(colors, bitsPerComponent, &pixelBits) ||
        __builtin_mul_overflow(pixelBits, columns, &rowBits) || rowBits > INT64_MAX - 7) {
        throw CosParseException("invalid predictor parameters");
    }
    // Both round up to whole bytes: 3 colors of 4 bits in 5 columns make 60 bits, so rows of 8
    // bytes and pixels of 2. The 7 held back in the check above keeps this sum from overflowing.
    return {static_cast<std::size_t>((rowBits + 7) / 8), static_cast<std::size_t>((pixelBits + 7) / 8)};
}

// The bounds below come from rows that lie wholly inside data, so the indexing
// of our own buffer stays in range by construction.
void undoTiff(Bytes& data, std::int64_t bitsPerComponent, const RowShape& shape) {
    const std::size_t rowLength = shape.rowLength;
    const std::size_t pixelSize = shape.pixelSize;
    std::uint8_t* bytes = data.data();
    // start never passes data.size(), so the subtraction cannot wrap; a short last row stays as it
    // was stored.
    for (std::size_t start = 0; rowLength <= data.size() - start; start += rowLength) {
        std::uint8_t* row = bytes + start;
        if (bitsPerComponent == 8) {
            for (std::size_t i = pixelSize; i < rowLength; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixelSize]);
        } else {
            // Samples are two bytes, high byte first, added whole so that the carry reaches the
            // high byte: 0x00FF plus 0x0001 gives 0x0100.
            for (std::size_t i = pixelSize; i + 1 < rowLength; i += 2) {
                unsigned sample =
                    (unsigned(row[i]) << 8 | row[i + 1]) + (unsigned(row[i - pixelSize]) << 8 | row[i - pixelSize + 1]);
                row[i] = static_cast<std::uint8_t>(sample >> 8);
                row[i + 1] = static_cast<std::uint8_t>(sample);
            }
        }
    }
}

// Picks the neighbour nearest to the estimate: left 10, above 20 and upper left 5 estimate 25, so
// above wins at distance 5. Ties go to left, then above; another order would restore wrong bytes.
std::uint8_t paeth(int left, int above, int upperLeft) {
    const int estimate = left + above - upperLeft;
    const int toLeft = std::abs(estimate - left);
    const int toAbove = std::abs(estimate - above);
    const int toUpperLeft = std::abs(estimate - upperLeft);
    if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<std::uint8_t>(left);
    if (toAbove <= toUpperLeft) return static_cast<std::uint8_t>(above);
    return static_cast<std::uint8_t>(upperLeft);
}

// Decodes in place: row r is read from r * (rowLength + 1) + 1 and written to
// r * rowLength, which never passes a byte still to be read.
void undoPng(Bytes& data, const RowShape& shape) {
    const std::size_t rowLength = shape.rowLength;
    const std::size_t pixelSize = shape.pixelSize;
    // Each stored row has a type byte in front, so 10 bytes with rowLength 3 hold 2 rows, and the
    // resize at the end drops the 2 bytes over. The SIZE_MAX test keeps the divisor from wrapping
    // to 0.
    const std::size_t rows = rowLength == SIZE_MAX ? 0 : data.size() / (rowLength + 1);
    std::uint8_t* bytes = data.data();
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t type = bytes[r * (rowLength + 1)];
        const std::uint8_t* in = bytes + r * (rowLength + 1) + 1;
        std::uint8_t* out = bytes + r * rowLength;
        const std::uint8_t* up = r > 0 ? out - rowLength : nullptr;
        switch (type) {
            case 0:
                for (std::size_t i = 0; i < rowLength; ++i) out[i] = in[i];
                break;
            case 1:
                for (std::size_t i = 0; i < rowLength; ++i)
                    out[i] = static_cast<std::uint8_t>(in[i] + (i >= pixelSize ? out[i - pixelSize] : 0));
                break;
            case 2:
                for (std::size_t i = 0; i < rowLength; ++i)
                    out[i] = static_cast<std::uint8_t>(in[i] + (up ? up[i] : 0));
                break;
            case 3:
                for (std::size_t i = 0; i < rowLength; ++i) {
                    const unsigned left = i >= pixelSize ? out[i - pixelSize] : 0;
                    const unsigned above = up ? up[i] : 0;
                    // Halved before it is cut to a byte: 200 and 100 give 150, where an 8-bit sum
                    // would give 22.
                    out[i] = static_cast<std::uint8_t>(in[i] + (left + above) / 2);
                }
                break;
            case 4:
                for (std::size_t i = 0; i < rowLength; ++i) {
                    const int left = i >= pixelSize ? out[i - pixelSize] : 0;
                    const int above = up ? up[i] : 0;
                    const int upperLeft = up && i >= pixelSize ? up[i - pixelSize] : 0;
                    out[i] = static_cast<std::uint8_t>(in[i] + paeth(left, above, upperLeft));
                }
                break;
            default: throw CosParseException("invalid PNG predictor filter byte " + std::to_string(type));
        }
    }
    data.resize(rows * rowLength);
}

}  // namespace

Bytes applyPredictor(Bytes data, const CosDictionary* parameters) {
    const std::int64_t predictor = intParam(parameters, "Predictor", 1);
    if (predictor <= 1) return data;
    const std::int64_t bitsPerComponent = intParam(parameters, "BitsPerComponent", 8);
    if (predictor == 2) {
        if (bitsPerComponent != 8 && bitsPerComponent != 16) {
            throw CosParseException("TIFF predictor with " + std::to_string(bitsPerComponent) +
                                    " bits per component is not supported yet");
        }
        undoTiff(data, bitsPerComponent, rowShape(parameters, bitsPerComponent));
    } else {
        undoPng(data, rowShape(parameters, bitsPerComponent));
    }
    return data;
}

std::size_t sizeBeforePredictor(std::size_t outputSize, const CosDictionary* parameters) {
    const std::int64_t predictor = intParam(parameters, "Predictor", 1);
    if (predictor <= 2) return outputSize;
    RowShape shape{};
    try {
        shape = rowShape(parameters, intParam(parameters, "BitsPerComponent", 8));
    } catch (const CosParseException&) {
        // The size is only a hint, so bad parameters give 0 here; applyPredictor throws for them.
        return 0;
    }
    // A partial last row counts as a row: 1000 bytes in rows of 300 need 4 type bytes, so 1004.
    const std::size_t rows = outputSize / shape.rowLength + (outputSize % shape.rowLength != 0);
    std::size_t size = 0;
    if (__builtin_add_overflow(outputSize, rows, &size)) return 0;
    return size;
}

}  // namespace pdf
