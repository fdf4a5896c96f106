#pragma once
// Chosen pages of a document written as a new file.

#include <cstdint>
#include <vector>

#include "pdf_objects/bytes.h"

namespace pdf {

class PdfDocument;

namespace PdfPageExtraction {

// A new, unencrypted file holding copies of the pages at the given indices, in
// that order (an index may repeat), with the document information. It has no
// form, outline or named destinations: a destination inside the copied objects
// that pointed at a page left behind points at null. Fails with an argument
// error on an empty list and a range error on an index outside the document,
// before anything is built.
Bytes extractPages(PdfDocument& document, const std::vector<std::int64_t>& indices);

}  // namespace PdfPageExtraction

}  // namespace pdf
