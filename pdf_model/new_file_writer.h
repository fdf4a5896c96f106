#pragma once
// Writes a new classic PDF file from objects held in memory: objects are
// added one by one and get their references back, then the file is built
// around the catalog. It has the shape of the object layer's document builder
// (add, build) so that the producers of new files can move to that builder
// without other changes; until then this small writer is theirs alone.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class NewFileWriter {
public:
    // Object i (from 0) becomes object number i + 1, generation 0. The value is
    // held, not copied: later edits of a container still reach the file.
    CosReference add(CosObject object);

    // Header "%PDF-1.7", the objects, a cross-reference table with the free
    // head, a trailer with /Size, /Root and an /ID of the MD5 of everything
    // before the trailer.
    Bytes build(CosReference root) const;

private:
    std::vector<CosObject> objects_;
};

// The object syntax of one value; reals in the six-decimal form.
void writeObjectSyntax(std::string& out, const CosObject& object);

// x rounded to `places` decimals, ties away from zero, from the double's exact
// value; trailing zeros and a trailing point are removed. A negative value
// that rounds to zero keeps its sign ("-0").
std::string roundedDecimal(double x, int places);

}  // namespace pdf
