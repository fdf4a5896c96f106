#pragma once
// The signed signature fields of a document. Editing a signed document would
// break its signatures, so editors refuse a document for which this list is not
// empty.

#include <vector>

namespace pdf {

class PdfDocument;

class PdfSignature {
public:
    // One entry per signature field whose own /V is a dictionary (a signature);
    // empty when the document has no form.
    static std::vector<PdfSignature> of(PdfDocument& document);
};

}  // namespace pdf
