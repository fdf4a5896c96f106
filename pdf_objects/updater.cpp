#include "pdf_objects/updater.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/serializer.h"
#include "pdf_objects/xref_writer.h"

namespace pdf {

namespace {

bool isContainer(const CosObject& value) {
    return value.isArray() || value.isDictionary() || value.isStream();
}

// The stream with its /Length set to its data's length, when it says otherwise
// (stale after an edit, or an indirect length whose object is not written).
CosObject withTrueLength(const CosObject& value) {
    auto stream = value.asStream();
    if (!stream) return value;
    const auto length = static_cast<std::int64_t>(stream->data().size());
    auto declared = stream->dictionary()["Length"];
    if (declared && declared->asInteger() == length) return value;
    CosDictionary dictionary;
    for (const auto& [key, entry] : stream->dictionary()) dictionary.set(key.name(), entry);
    dictionary.set("Length", CosInteger{length});
    return CosStream(dictionary, stream->data());
}

}  // namespace

CosIncrementalUpdater::CosIncrementalUpdater(CosDocument& document) : document(document) {
    std::int64_t declared = 1;
    try {
        declared = document.declaredSize();
    } catch (const CosDataException&) {
        // An unreadable /Size counts as none.
    }
    // A /Size past the largest number a reader accepts would push new objects out
    // of every reader's reach; the entries then decide alone.
    if (declared < 1 || declared > kMaxObjectNumber + 1) declared = 1;
    // A stray header past the largest number a reader accepts (a damaged file)
    // must not leave new objects without a number: such objects are never
    // written, so they do not count.
    std::int64_t largest = 0;
    for (const auto& [number, entry] : document.xrefEntries().inOrder())
        if (number <= kMaxObjectNumber) largest = std::max(largest, number);
    _nextObjectNumber = std::max(declared, largest + 1);
}

namespace {
void requireWritableNumber(std::int64_t objectNumber) {
    if (objectNumber > kMaxObjectNumber)
        throw CosFormatException("object " + std::to_string(objectNumber) +
                                 " has a number past the largest a file may hold");
}
}  // namespace

CosReference CosIncrementalUpdater::addObject(const CosObject& value) {
    // The file uses every number a reader accepts: its data, not the caller, is at fault.
    if (_nextObjectNumber > kMaxObjectNumber) throw CosFormatException("no object number left in this document");
    const CosReference reference{_nextObjectNumber++, 0};
    _changed[reference.objectNumber] = value;
    document._store(reference, value);
    return reference;
}

void CosIncrementalUpdater::replaceObject(std::int64_t objectNumber, const CosObject& value) {
    if (objectNumber < 1) throw std::out_of_range("object number " + std::to_string(objectNumber) + " is out of range");
    // Numbers this large come from the file's own headers.
    requireWritableNumber(objectNumber);
    _changed[objectNumber] = value;
    // /Size must stay above every number written.
    _nextObjectNumber = std::max(_nextObjectNumber, objectNumber + 1);
}

CosReference CosIncrementalUpdater::markChanged(const CosObject& object) {
    std::optional<CosReference> reference = isContainer(object) ? document.referenceTo(object) : std::nullopt;
    if (!reference) throw std::invalid_argument("object was not loaded from this document; use addObject");
    replaceObject(reference->objectNumber, object);
    return *reference;
}

std::int64_t CosIncrementalUpdater::_generationOf(std::int64_t objectNumber) const {
    const std::optional<CosXrefEntry> entry = document.xrefEntry(objectNumber);
    if (!entry || entry->type != CosXrefEntryType::inUse) return 0;
    // A generation no file may hold (negative, or past 65535) is damage: the
    // object is written under generation 0, which every reader accepts, and our
    // own reader finds it whatever generation refers to it.
    const std::int64_t generation = entry->generation;
    return generation >= 0 && generation <= 65535 ? generation : 0;
}

CosDictionary CosIncrementalUpdater::_buildTrailer(bool withPrev) const {
    CosDictionary trailer;
    trailer.set("Size", CosInteger{_nextObjectNumber});
    if (withPrev) trailer.set("Prev", CosInteger{document.startxref()});
    for (const char* key : {"Root", "Info", "Encrypt", "ID"}) {
        // An /Encrypt that led to no security handler (it names a missing object)
        // is dropped: the update is written in the clear, and a later object
        // taking that number would otherwise turn the file into an encrypted one.
        if (std::string_view(key) == "Encrypt" && !document.securityHandler()) continue;
        if (auto value = document.trailer()[key]) trailer.set(key, *value);
    }
    return trailer;
}

Bytes CosIncrementalUpdater::save() {
    Bytes tail = saveTail();
    const ByteView loaded = document.file().view();
    Bytes out;
    out.reserve(loaded.size() + tail.size());
    out.insert(out.end(), loaded.begin(), loaded.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes CosIncrementalUpdater::saveTail() {
    const ByteView loaded = document.file().view();
    // Offsets count from the header, which may follow other bytes.
    const auto base = static_cast<std::int64_t>(loaded.size()) - document.headerOffset();
    Bytes out;
    if (!loaded.empty() && loaded.end()[-1] != '\n' && loaded.end()[-1] != '\r') out.push_back('\n');

    CosSerializer serializer(out, false);
    std::map<std::int64_t, std::int64_t> offsets;
    for (const auto& [number, value] : _changed) {
        offsets[number] = base + static_cast<std::int64_t>(out.size());
        const std::int64_t generation = _generationOf(number);
        serializer.writeIndirectObject({number, generation, _forWriting(number, generation, value)});
    }

    const std::int64_t xrefOffset = base + static_cast<std::int64_t>(out.size());
    if (document.recovered()) {
        _writeRecoveredSection(out, offsets, xrefOffset);
    } else if (auto type = document.trailer()["Type"]; type && type->isName("XRef")) {
        std::map<std::int64_t, CosXrefEntry> entries;
        for (const auto& [number, offset] : offsets)
            entries[number] = CosXrefEntry{CosXrefEntryType::inUse, offset, _generationOf(number), 0, 0};
        _writeXrefStream(out, std::move(entries), xrefOffset, true);
    } else {
        CosXrefTableWriter table(out);
        // A table needs at least one subsection: an update without objects
        // restates the free-list head, which readers otherwise call damaged.
        table.writeTable(offsets, [this](std::int64_t n) { return _generationOf(n); }, offsets.empty());
        table.writeTrailer(_buildTrailer(true));
    }
    CosXrefTableWriter(out).writeEpilogue(xrefOffset);
    return out;
}

void CosIncrementalUpdater::_writeXrefStream(Bytes& out, std::map<std::int64_t, CosXrefEntry> entries,
                                             std::int64_t xrefOffset, bool withPrev) {
    const std::int64_t streamNumber = _nextObjectNumber++;
    entries[streamNumber] = CosXrefEntry{CosXrefEntryType::inUse, xrefOffset, 0, 0, 0};

    std::vector<std::int64_t> numbers;
    std::vector<CosXrefRow> rows;
    numbers.reserve(entries.size());
    rows.reserve(entries.size());
    for (const auto& [number, entry] : entries) {
        numbers.push_back(number);
        switch (entry.type) {
            case CosXrefEntryType::free:
                rows.push_back({0, 0, entry.generation});
                break;
            case CosXrefEntryType::inUse:
                rows.push_back({1, entry.offset, entry.generation});
                break;
            case CosXrefEntryType::compressed:
                rows.push_back({2, entry.streamNumber, entry.indexInStream});
                break;
        }
    }
    CosXrefStreamRows encoded = CosXrefStreamRows::encode(rows);

    CosDictionary dictionary = _buildTrailer(withPrev);
    dictionary.set("Type", CosName("XRef"));
    dictionary.set("W", CosArray({CosInteger{encoded.widths[0]}, CosInteger{encoded.widths[1]},
                                  CosInteger{encoded.widths[2]}}));
    CosArray index;
    for (const CosXrefRun& run : CosXrefTableWriter::runsOf(numbers)) {
        index.push(CosInteger{run.first});
        index.push(CosInteger{run.length});
    }
    dictionary.set("Index", index);
    dictionary.set("Length", CosInteger{static_cast<std::int64_t>(encoded.data.size())});
    CosSerializer(out, false)
        .writeIndirectObject({streamNumber, 0, CosStream(dictionary, SharedBytes(std::move(encoded.data)))});
}

void CosIncrementalUpdater::_writeRecoveredSection(Bytes& out, const std::map<std::int64_t, std::int64_t>& written,
                                                   std::int64_t xrefOffset) {
    std::map<std::int64_t, CosXrefEntry> entries;
    bool anyCompressed = false;
    for (const auto& [number, entry] : document.xrefEntries().inOrder()) {
        if (entry.type == CosXrefEntryType::free || written.count(number)) continue;
        // A stray header past the largest number a reader accepts would make the
        // whole new section unreadable.
        if (number > kMaxObjectNumber) continue;
        // Only what loads: an object this reader treats as missing is left out, so
        // that other readers see the same document rather than the damage.
        try {
            const std::int64_t generation = entry.type == CosXrefEntryType::inUse ? entry.generation : 0;
            if (document.getObject(number, generation).isNull()) continue;
        } catch (const CosDataException&) {
            continue;
        }
        entries[number] = entry;
        anyCompressed = anyCompressed || entry.type == CosXrefEntryType::compressed;
    }
    for (const auto& [number, offset] : written)
        entries[number] = CosXrefEntry{CosXrefEntryType::inUse, offset, _generationOf(number), 0, 0};

    // Objects inside object streams need a cross-reference stream to be listed.
    if (anyCompressed) {
        entries[0] = CosXrefEntry{CosXrefEntryType::free, 0, 65535, 0, 0};
        _writeXrefStream(out, std::move(entries), xrefOffset, false);
        return;
    }
    std::map<std::int64_t, std::int64_t> offsets;
    for (const auto& [number, entry] : entries) offsets[number] = entry.offset;
    CosXrefTableWriter table(out);
    table.writeTable(offsets, [&entries](std::int64_t n) { return entries.at(n).generation; }, true);
    table.writeTrailer(_buildTrailer(false));
}

bool CosIncrementalUpdater::_isStoredPayload(const CosStream& stream) const {
    // Loaded payloads are slices of the document's buffer; data set since then
    // lives elsewhere.
    return stream.data().owner() == document.file().owner();
}

CosObject CosIncrementalUpdater::_forWriting(std::int64_t objectNumber, std::int64_t generation,
                                             const CosObject& value) {
    StandardSecurityHandler* handler = document.securityHandler();
    if (!handler || document.encryptObjectNumber() == objectNumber) return withTrueLength(value);
    const CosReference writtenAs{objectNumber, generation};
    const CosObject plain = _withPlainPayloads(value, writtenAs);
    // A stored payload is already encrypted for exactly the reference it was
    // loaded under; anywhere else it has been decrypted above.
    auto keepPayload = [&](const CosStream& stream) {
        return stream.reference() == writtenAs && _isStoredPayload(stream);
    };
    auto resolve = [this](const CosObject& v) { return document.resolve(v); };
    return withTrueLength(handler->encryptObjectGraph(plain, objectNumber, generation, keepPayload, resolve));
}

CosObject CosIncrementalUpdater::_withPlainPayloads(const CosObject& value, CosReference writtenAs) {
    StandardSecurityHandler& handler = *document.securityHandler();
    auto resolve = [this](const CosObject& v) { return document.resolve(v); };
    auto needsPlain = [&](const CosStream& stream) {
        return stream.reference() && *stream.reference() != writtenAs && _isStoredPayload(stream) &&
               handler.streamPayloadIsEncrypted(stream, resolve);
    };

    // Most values hold no such stream: look before copying anything.
    bool found = false;
    {
        std::vector<CosObject> work{value};
        std::unordered_set<const void*> visited;
        while (!work.empty() && !found) {
            CosObject current = std::move(work.back());
            work.pop_back();
            if (!current.identity() || !visited.insert(current.identity()).second) continue;
            if (auto stream = current.asStream()) {
                found = needsPlain(*stream);
                current = stream->dictionary();
            }
            if (auto array = current.asArray()) {
                for (const CosObject& item : *array)
                    if (isContainer(item)) work.push_back(item);
            } else if (auto dictionary = current.asDictionary()) {
                for (const auto& [key, item] : *dictionary)
                    if (isContainer(item)) work.push_back(item);
            }
        }
    }
    if (!found) return value;

    // A copy of the containers, each made once (shared and cyclic values stay so).
    std::unordered_map<const void*, CosObject> copies;
    std::vector<std::pair<CosObject, CosObject>> work;
    auto copyOf = [&](const CosObject& source) -> CosObject {
        if (!isContainer(source)) return source;
        if (auto found = copies.find(source.identity()); found != copies.end()) return found->second;
        CosObject copy;
        if (source.isArray()) {
            copy = CosArray();
        } else if (source.isDictionary()) {
            copy = CosDictionary();
        } else {
            const CosStream stream = *source.asStream();
            CosStream target(CosDictionary(), stream.data());
            if (needsPlain(stream)) {
                const CosReference loadedAs = *stream.reference();
                target.setData(SharedBytes(
                    handler.decryptStream(stream.data().view(), loadedAs.objectNumber, loadedAs.generation)));
            } else {
                target.setReference(stream.reference());
            }
            copy = target;
        }
        copies.emplace(source.identity(), copy);
        work.emplace_back(source, copy);
        return copy;
    };
    const CosObject result = copyOf(value);
    for (std::size_t next = 0; next < work.size(); ++next) {
        // Copied out: copyOf may grow the list while this entry is handled.
        const CosObject source = work[next].first;
        const CosObject target = work[next].second;
        if (auto array = source.asArray()) {
            CosArray targetArray = *target.asArray();
            for (const CosObject& item : *array) targetArray.push(copyOf(item));
            continue;
        }
        const CosDictionary sourceDictionary =
            source.isStream() ? source.asStream()->dictionary() : *source.asDictionary();
        CosDictionary targetDictionary = target.isStream() ? target.asStream()->dictionary() : *target.asDictionary();
        for (const auto& [key, item] : sourceDictionary) targetDictionary.set(key.name(), copyOf(item));
    }
    return result;
}

}  // namespace pdf
