#pragma once
// Merging whole PDF files into the first one.

#include <vector>

#include "pdf_objects/bytes.h"

namespace pdf {

class PdfMerger {
public:
    // The first file followed by one incremental update that appends the pages of
    // every further file, in order, with their forms, named destinations,
    // optional content and outlines. When nothing was appended (one file, or only
    // files without pages) the first file's bytes unchanged. Every file is opened
    // before anything is merged; a file that does not open fails the merge.
    // Fails with an argument error on an empty list.
    static Bytes merge(std::vector<Bytes> pdfs);
};

}  // namespace pdf
