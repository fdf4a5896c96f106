#pragma once
// Cross-reference sections written by the incremental updater and the document
// builder: classic tables with their trailer and the "startxref" epilogue, and
// the rows of cross-reference streams.
//
// A position that does not fit its field is never cut short: a classic table
// refuses it (std::length_error), a stream widens the field.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/serializer.h"

namespace pdf {

// One row of a cross-reference stream.
struct CosXrefRow {
    // 0 free (second: next free number, third: generation), 1 in use (offset,
    // generation), 2 compressed (object stream number, index in it).
    std::uint8_t type = 1;
    std::int64_t second = 0;
    std::int64_t third = 0;
};

// The data and /W of a cross-reference stream. The second field takes four bytes
// and the third two, or more where a value needs them.
struct CosXrefStreamRows {
    std::array<int, 3> widths{1, 4, 2};
    Bytes data;

    // Rows in the order they are listed; negative fields are a caller's bug
    // (std::invalid_argument).
    static CosXrefStreamRows encode(const std::vector<CosXrefRow>& rows);

    // The row width, the /Columns of the predictor below.
    int rowWidth() const { return widths[0] + widths[1] + widths[2]; }
    // The data under the PNG Up predictor (/Predictor 12): each row is the byte
    // differences to the row above, after a tag byte. Neighbouring rows differ in a
    // few low bytes, so the result deflates to a fraction of the plain rows.
    Bytes withPngUpPredictor() const;
};

// A run of consecutive object numbers: one subsection of a table, or one pair of
// a stream's /Index.
struct CosXrefRun {
    std::int64_t first = 0;
    std::int64_t length = 0;
    friend bool operator==(const CosXrefRun&, const CosXrefRun&) = default;
};

class CosXrefTableWriter {
public:
    // Writes into builder; its serializer (six-decimal reals, for trailers) shares
    // the buffer.
    explicit CosXrefTableWriter(Bytes& builder);

    Bytes& builder;
    CosSerializer serializer;

    // One classic section: "xref", then a subsection per run of the offsets' numbers,
    // each entry 20 bytes. includeFreeHead puts the free-list head of number 0 first.
    // Offsets of 10^10 and beyond and generations above 99999 do not fit an entry:
    // std::length_error.
    void writeTable(const std::map<std::int64_t, std::int64_t>& offsets,
                    const std::function<std::int64_t(std::int64_t)>& generationOf, bool includeFreeHead = false);
    // Runs of ascending numbers: a number starts a new run unless it follows the
    // last number of the current run.
    static std::vector<CosXrefRun> runsOf(const std::vector<std::int64_t>& numbers);
    // "trailer\n", the dictionary, "\n".
    void writeTrailer(const CosDictionary& trailer);
    // "startxref\n", the offset, "\n%%EOF\n".
    void writeEpilogue(std::int64_t offset);
};

}  // namespace pdf
