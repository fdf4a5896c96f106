/*
 * Turns object offsets and rows into the two forms of PDF cross-reference data. For a stream,
 * encode scans the rows for their largest values, fixes the column widths and packs the rows,
 * which withPngUpPredictor can then filter. For a classic table, writeTable, writeTrailer and
 * writeEpilogue append to one caller-owned buffer and belong in that order, as the file format
 * lays them out. The fixed-width helpers trust their callers to have checked the ranges.
 */
#include "pdf_objects/xref_writer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

namespace pdf {

namespace {

// Bytes needed to hold a non-negative value, most significant first.
int bytesFor(std::int64_t value) {
    int n = 0;
    // Zero yields 0 bytes, 255 yields 1 and 256 yields 2. The minimum widths in encode cover the
    // zero case.
    for (auto v = static_cast<std::uint64_t>(value); v != 0; v >>= 8) ++n;
    return n;
}

// Width 4 shifts by 24, 16, 8 and 0, so 258 becomes 00 00 01 02. Higher bytes would be dropped
// silently, so the width must cover the value.
void appendBigEndian(Bytes& out, std::int64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift));
}

// Writes value left-padded with zeros to exactly `width` digits.
void appendPadded(Bytes& out, std::int64_t value, int width) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<int>(end - digits);
    // The value must not have more digits than width: a negative difference would convert to an
    // enormous count. The limits checked in writeTable ensure this.
    out.insert(out.end(), static_cast<std::size_t>(width - length), '0');
    out.insert(out.end(), digits, end);
}

void appendDecimal(Bytes& out, std::int64_t value) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.insert(out.end(), digits, end);
}

void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The largest values that ten and five decimal digits can hold.
constexpr std::int64_t kMaxTableOffset = 9'999'999'999;
constexpr std::int64_t kMaxTableGeneration = 99'999;

}  // namespace

CosXrefStreamRows CosXrefStreamRows::encode(const std::vector<CosXrefRow>& rows) {
    CosXrefStreamRows result;
    std::int64_t largestSecond = 0;
    std::int64_t largestThird = 0;
    for (const CosXrefRow& row : rows) {
        // Checked before sizing, because a negative value read as unsigned would claim all eight
        // bytes.
        if (row.second < 0 || row.third < 0)
            throw std::invalid_argument("cross-reference stream rows hold no negative fields");
        largestSecond = std::max(largestSecond, row.second);
        largestThird = std::max(largestThird, row.third);
    }
    // A largest offset of 5,000,000,000 needs five bytes, giving widths 1, 5, 2 for every row.
    result.widths = {1, std::max(4, bytesFor(largestSecond)), std::max(2, bytesFor(largestThird))};
    result.data.reserve(rows.size() * static_cast<std::size_t>(1 + result.widths[1] + result.widths[2]));
    for (const CosXrefRow& row : rows) {
        result.data.push_back(row.type);
        appendBigEndian(result.data, row.second, result.widths[1]);
        appendBigEndian(result.data, row.third, result.widths[2]);
    }
    return result;
}

Bytes CosXrefStreamRows::withPngUpPredictor() const {
    const auto width = static_cast<std::size_t>(rowWidth());
    const std::size_t rows = data.size() / width;
    Bytes out;
    out.reserve(rows * (width + 1));
    for (std::size_t row = 0; row < rows; ++row) {
        out.push_back(2);  // the PNG filter type Up
        const std::size_t at = row * width;
        // Differences wrap modulo 256: 5 below 240 gives 21. They are taken from the unfiltered
        // data, and the first row counts the row above as zeros.
        for (std::size_t i = 0; i < width; ++i)
            out.push_back(static_cast<std::uint8_t>(data[at + i] - (row ? data[at - width + i] : 0)));
    }
    return out;
}

// Both members refer to the caller's buffer, which must outlive the writer.
CosXrefTableWriter::CosXrefTableWriter(Bytes& builder) : builder(builder), serializer(builder, false) {}

std::vector<CosXrefRun> CosXrefTableWriter::runsOf(const std::vector<std::int64_t>& numbers) {
    std::vector<CosXrefRun> runs;
    for (std::int64_t n : numbers) {
        // 0, 1, 2, 7, 8 gives runs {0, 3} and {7, 2}; a repeated number starts a new run.
        if (!runs.empty() && runs.back().first + runs.back().length == n)
            ++runs.back().length;
        else
            runs.push_back({n, 1});
    }
    return runs;
}

void CosXrefTableWriter::writeTable(const std::map<std::int64_t, std::int64_t>& offsets,
                                    const std::function<std::int64_t(std::int64_t)>& generationOf,
                                    bool includeFreeHead) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(offsets.size() + 1);
    if (includeFreeHead) numbers.push_back(0);
    // The map iterates in ascending order, which runsOf relies on. An entry of its own for 0 is
    // skipped so that the free head is not listed twice.
    for (const auto& [number, offset] : offsets)
        if (!(includeFreeHead && number == 0)) numbers.push_back(number);

    appendText(builder, "xref\n");
    builder.reserve(builder.size() + numbers.size() * 20);
    // Counts across all runs: they keep the order of numbers and their lengths add up to its size.
    std::size_t at = 0;
    for (const CosXrefRun& run : runsOf(numbers)) {
        appendDecimal(builder, run.first);
        builder.push_back(' ');
        appendDecimal(builder, run.length);
        builder.push_back('\n');
        for (std::int64_t k = 0; k < run.length; ++k, ++at) {
            const std::int64_t number = numbers[at];
            if (includeFreeHead && number == 0) {
                appendText(builder, "0000000000 65535 f \n");
                continue;
            }
            const std::int64_t offset = offsets.at(number);
            const std::int64_t generation = generationOf(number);
            // Checked before this entry is written, but the header and earlier entries are already
            // in the buffer when this throws.
            if (offset < 0 || offset > kMaxTableOffset)
                throw std::length_error("offset " + std::to_string(offset) + " of object " + std::to_string(number) +
                                        " does not fit a cross-reference table entry");
            if (generation < 0 || generation > kMaxTableGeneration)
                throw std::length_error("generation " + std::to_string(generation) + " of object " +
                                        std::to_string(number) + " does not fit a cross-reference table entry");
            // Ten digits, a space, five digits and the four closing characters make the 20 bytes
            // that let readers seek to an entry.
            appendPadded(builder, offset, 10);
            builder.push_back(' ');
            appendPadded(builder, generation, 5);
            appendText(builder, " n \n");
        }
    }
}

void CosXrefTableWriter::writeTrailer(const CosDictionary& trailer) {
    appendText(builder, "trailer\n");
    serializer.writeObject(trailer);
    builder.push_back('\n');
}

void CosXrefTableWriter::writeEpilogue(std::int64_t offset) {
    appendText(builder, "startxref\n");
    appendDecimal(builder, offset);
    appendText(builder, "\n%%EOF\n");
}

}  // namespace pdf
