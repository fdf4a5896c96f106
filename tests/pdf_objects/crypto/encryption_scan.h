#pragma once
// A byte scan that finds the /Encrypt dictionary and /ID of an encrypted file
// without the document loader, so the security handler is tested on its own. It
// reads the last trailer (or the last cross-reference stream's dictionary) and
// objects found by their "N G obj" headers, with a small value reader over
// CosLexer; it knows nothing of cross-reference tables, object streams or damage.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdfprobe {

struct ScannedEncryption {
    pdf::CosDictionary encrypt;
    // The first string of the trailer's /ID.
    std::optional<pdf::Bytes> fileId;
};

// The trailer's /Encrypt dictionary and /ID, or none when the file is not
// encrypted. Data failures (CosParseException, CosRangeException) when no
// trailer can be found or read.
std::optional<ScannedEncryption> scanEncryption(pdf::ByteView file);

// The value of the last object whose header reads "N G obj"; for a stream, a
// CosStream holding its stored payload. Null when there is no such object.
pdf::CosObject scanObject(pdf::ByteView file, std::int64_t objectNumber, std::int64_t generation);

// Every object with a readable "N G obj" header, in file order.
std::vector<pdf::CosIndirectObject> scanAllObjects(pdf::ByteView file);

// Follows a reference by scanObject; other values come back unchanged.
pdf::CosObject scanResolve(pdf::ByteView file, const pdf::CosObject& value);

}  // namespace pdfprobe
