#pragma once
// New documents of empty pages of one size.

#include <cstdint>
#include <string>

#include "pdf_objects/bytes.h"

namespace pdf {

// A page size in points.
struct PdfPageSize {
    double width = 0;
    double height = 0;
    // "PdfPageSize(595.28, 841.89)": the shortest text of each number that reads
    // back the same, whole numbers with ".0".
    std::string toString() const;
};

struct PdfBlankDocumentOptions {
    std::int64_t pageCount = 1;
};

class PdfBlankDocument {
public:
    using Options = PdfBlankDocumentOptions;

    // The bytes of a new PDF file of `pageCount` empty pages of the given size.
    // A size that is not finite and positive, or a page count below 1, is a
    // CosArgumentError.
    static Bytes create(const PdfPageSize& pageSize, const Options& options = {});
};

}  // namespace pdf
