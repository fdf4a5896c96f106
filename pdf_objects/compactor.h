#pragma once
// Rewrites a loaded document as a new file holding only the objects reachable
// from the trailer's /Root and /Info, renumbered from 1 in the order a depth-first
// walk first meets them, in the builder's compressed form (object streams, a
// deflated cross-reference stream, exact reals). Unreachable objects, earlier
// revisions and free entries disappear. With recompression, stream data is
// deflated, or inflated and deflated again, where that makes it shorter.

#include <cstdint>

#include "pdf_objects/bytes.h"
#include "pdf_objects/document.h"

namespace pdf {

struct CosCompactOptions {
    // Lets the stream rules replace stream data by a shorter deflated form.
    bool recompress = false;
    // Object streams hold objects of one kind each (CosBuildOptions).
    bool groupObjectStreamsByKind = false;
};

struct CosCompactionResult {
    Bytes bytes;
    // Entries of every type in the source's cross-reference data.
    std::int64_t originalObjectCount = 0;
    // Indirect objects written (dictionaries, arrays and streams copied as objects).
    std::int64_t copiedObjectCount = 0;
    // Streams whose data was replaced by a shorter deflated form.
    std::int64_t recompressedStreamCount = 0;
};

class CosCompactor {
public:
    // The document must outlive the compactor; it is only read.
    CosCompactor(CosDocument& document, CosCompactOptions options = {});

    CosDocument& document;
    bool recompress;
    bool groupObjectStreamsByKind;

    // Fails with std::invalid_argument for an encrypted document and with
    // std::logic_error when /Root is not an indirect reference to a container;
    // errors of resolving objects (a reference cycle) propagate.
    CosCompactionResult run();
};

}  // namespace pdf
