#pragma once
// Writes a complete new PDF file from objects held in memory, in the classic form
// (plain objects, a cross-reference table and a trailer) or the compressed form
// (object streams and a compressed cross-reference stream).
//
// The object added at position i (from 0) becomes object i + 1, generation 0. The
// builder holds the values without copying and never changes them; it neither
// resolves nor checks references, and a stream's /Length must already be right.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

struct CosBuildOptions {
    // The document information dictionary, when the file has one.
    std::optional<CosReference> info;
    // The compressed form: every object that is not a stream goes into an object
    // stream (at most 128 to a stream, 1024 when grouped by kind), reals are written exactly, and the
    // cross-reference stream is deflated. Deflating always uses level 9.
    bool objectStreams = false;
    // In the compressed form, fills each object stream with objects of one kind
    // (link annotations, destinations, pages, fonts, ...) in their order, rather
    // than in number order: similar neighbours deflate far better. The written
    // file numbers objects afresh in that order (streams after them), so the
    // references add() gave name them only in the objects given to the builder.
    bool groupObjectStreamsByKind = false;
    // The header's version text; the compressed form raises it to at least 1.5.
    std::string version = "1.7";
};

class CosDocumentBuilder {
public:
    // Appends an object and returns the reference it will stand under.
    CosReference add(const CosObject& object);
    std::size_t size() const { return _objects.size(); }

    // The new file, with /ID made from the MD5 digest of the bytes before it.
    Bytes build(CosReference root, const CosBuildOptions& options = {}) const;

private:
    Bytes _buildClassic(CosReference root, const CosBuildOptions& options) const;
    Bytes _buildCompressed(CosReference root, const CosBuildOptions& options) const;
    static void _writeHeader(Bytes& out, std::string_view version);
    // The version itself when it reads as major.minor above 1.4, "1.5" at or below
    // it, and "1.7" for any text of another form.
    static std::string _atLeast15(std::string_view version);

    std::vector<CosObject> _objects;
};

}  // namespace pdf
