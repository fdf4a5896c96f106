#pragma once
// Records the objects changed and added in a loaded document and saves them as
// one incremental update appended to the document's unchanged bytes.
//
// The update takes the form of the file's newest cross-reference section (a
// classic table, or a cross-reference stream) and, in an encrypted file, is
// encrypted again with the file's key. A document rebuilt by damaged-file
// recovery has no cross-reference section worth pointing back to: its update
// carries a complete section for every object that loads, without /Prev, so
// that readers never follow the damaged sections.

#include <cstdint>
#include <map>

#include "pdf_objects/bytes.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

class CosIncrementalUpdater {
public:
    // The document must outlive the updater.
    explicit CosIncrementalUpdater(CosDocument& document);

    CosDocument& document;

    // Records a new object under the next free number, generation 0, and registers
    // it in the document (which then resolves the reference to it).
    CosReference addObject(const CosObject& value);
    // Records value to be written under objectNumber; the document keeps resolving
    // the number to its previous value. Numbers below 1 are std::out_of_range.
    void replaceObject(std::int64_t objectNumber, const CosObject& value);
    // Records an array, dictionary or stream that was loaded from or added to the
    // document, found by identity; std::invalid_argument for any other value.
    CosReference markChanged(const CosObject& object);
    bool hasChanges() const { return !_changed.empty(); }

    // The document's bytes followed by saveTail().
    Bytes save();
    // The update alone. Every call writes everything recorded so far after the
    // same loaded bytes. In the cross-reference stream form each call uses up one
    // object number for the stream.
    Bytes saveTail();

private:
    std::int64_t _generationOf(std::int64_t objectNumber) const;
    CosDictionary _buildTrailer(bool withPrev) const;
    // The value as it is written under (number, generation): encrypted for an
    // encrypted file, with a stream's /Length matching its data.
    CosObject _forWriting(std::int64_t objectNumber, std::int64_t generation, const CosObject& value);
    // Loaded streams inside value whose stored, encrypted payload would be written
    // under a number other than their own are replaced by copies holding the
    // decrypted payload, so that they are encrypted afresh for that number.
    CosObject _withPlainPayloads(const CosObject& value, CosReference writtenAs);
    bool _isStoredPayload(const CosStream& stream) const;
    void _writeXrefStream(Bytes& out, std::map<std::int64_t, CosXrefEntry> entries, std::int64_t xrefOffset,
                          bool withPrev);
    void _writeRecoveredSection(Bytes& out, const std::map<std::int64_t, std::int64_t>& written,
                                std::int64_t xrefOffset);

    std::map<std::int64_t, CosObject> _changed;
    std::int64_t _nextObjectNumber = 1;
};

}  // namespace pdf
