#pragma once
// Writes a new classic PDF file from objects held in memory: objects are
// added one by one and get their references back, then the file is built
// around the catalog. It has the shape of the object layer's document builder
// (add, build) so that the producers of new files can move to that builder
// without other changes; until then this small writer is theirs alone.

#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class NewFileWriter {
public:
    // Object i (from 0) becomes object number i + 1, generation 0. The value is
    // held, not copied: later edits of a container still reach the file.
    CosReference add(CosObject object);

    // Header "%PDF-1.7", the objects (six-decimal reals), a cross-reference
    // table with the free head, a trailer with /Size, /Root and an /ID of the
    // MD5 of everything before the trailer.
    Bytes build(CosReference root) const;

private:
    std::vector<CosObject> objects_;
};

}  // namespace pdf
