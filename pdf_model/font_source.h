#pragma once
// What the font readers need of a loaded document: resolving references,
// decoding stream data and finding the reference an object was loaded under.
// CosDocument offers exactly these; the fonts take this narrow view so that they
// can be read from any object store.

#include <optional>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfFontSource {
public:
    virtual ~PdfFontSource() = default;
    // Follows references to a direct value; a reference chain that does not end
    // throws CosParseException ("reference cycle").
    virtual CosObject resolve(const CosObject& value) = 0;
    // The stream's data with its filters applied (data failures propagate).
    virtual Bytes decodeStreamData(const CosStream& stream) = 0;
    // The reference under which this very object (by identity) was loaded or added.
    virtual std::optional<CosReference> referenceTo(const CosObject& object) const = 0;

    CosObject resolve(const std::optional<CosObject>& value) { return value ? resolve(*value) : CosObject(); }
};

}  // namespace pdf
