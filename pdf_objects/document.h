#pragma once
// One PDF file held in memory: its bytes, cross-reference entries and trailer,
// and the caches through which objects load lazily, resolve, decrypt and decode.
// A document belongs to one thread at a time; even reads fill its caches.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/parser.h"
#include "pdf_objects/xref.h"

namespace pdf {

struct DecodeStreamOptions;
class InflateWorkspace;
class StandardSecurityHandler;

class CosDocument {
public:
    static constexpr std::size_t decodedStreamCacheBudgetBytes = 16777216;
    static constexpr std::size_t decodedStreamCacheItemCapBytes = 1048576;

    // Opens a buffer. Never fails on a damaged cross-reference: the table is then
    // rebuilt by scanning. Fails on a missing header, a password, an unsupported
    // encryption, or a file in which recovery finds nothing.
    static std::unique_ptr<CosDocument> _open(std::shared_ptr<const Bytes> bytes);
    static std::unique_ptr<CosDocument> _open(Bytes bytes);
    // The file's bytes held by any owner (a mapped file), read in place.
    static std::unique_ptr<CosDocument> _open(SharedBytes file);

    CosDocument(std::shared_ptr<const Bytes> bytes, std::int64_t headerOffset, CosXrefEntries entries,
                CosDictionary trailer, std::int64_t startxref);
    CosDocument(SharedBytes file, std::int64_t headerOffset, CosXrefEntries entries, CosDictionary trailer,
                std::int64_t startxref);
    ~CosDocument();
    CosDocument(const CosDocument&) = delete;
    CosDocument& operator=(const CosDocument&) = delete;

    // The loaded file. A document opened from bytes not held in a Bytes makes
    // this copy of them once, when first asked; file() reads them in place.
    const std::shared_ptr<const Bytes>& bytes() const;
    const SharedBytes& file() const { return all_; }
    std::int64_t headerOffset() const { return headerOffset_; }
    const CosXrefEntries& xrefEntries() const { return xrefEntries_; }
    const CosDictionary& trailer() const { return trailer_; }
    std::int64_t startxref() const { return startxref_; }
    // Whether the cross-reference data was rebuilt by scanning the file.
    bool recovered() const { return recovered_; }
    const StandardSecurityHandler* securityHandler() const { return securityHandler_.get(); }
    StandardSecurityHandler* securityHandler() { return securityHandler_.get(); }
    std::optional<std::int64_t> encryptObjectNumber() const { return encryptObjectNumber_; }

    // The object, from the caches or loaded; CosNull for anything missing or unreadable.
    CosObject getObject(std::int64_t objectNumber, std::int64_t generation);
    // Follows references to a direct value ("reference cycle" after 1001 steps).
    CosObject resolve(const CosObject& value);
    CosObject resolve(const std::optional<CosObject>& value);
    // trailer /Root resolved; "document has no /Root catalog" otherwise.
    CosDictionary catalog();
    std::int64_t declaredSize();
    std::string version() const;
    std::optional<CosXrefEntry> xrefEntry(std::int64_t objectNumber) const { return xrefEntries_.find(objectNumber); }
    // The reference under which this very instance was loaded or adopted.
    std::optional<CosReference> referenceTo(const CosObject& object) const;
    // Registers a new or replaced object under a reference.
    void adoptObject(CosReference reference, const CosObject& object) { _store(reference, object); }

    // Decoded stream data through a bounded cache (16 MiB, at most 1 MiB per item).
    Bytes decodeStreamData(const CosStream& stream, const std::optional<std::string>& stopBeforeFilter = std::nullopt);
    // `workspace`: see DecodeStreamOptions::workspace.
    Bytes _decodeStreamUncached(const CosStream& stream, const std::optional<std::string>& stopBeforeFilter,
                                InflateWorkspace* workspace = nullptr);
    // The same, as shared bytes: a decoder that can writes its output once, into
    // memory the result keeps.
    SharedBytes _decodeStreamShared(const CosStream& stream, InflateWorkspace* workspace);
    DecodeStreamOptions _decodeOptions(const std::optional<std::string>& stopBeforeFilter,
                                       InflateWorkspace* workspace);
    // The stream with its payload decrypted, when the file encrypts it.
    std::optional<CosStream> _decryptedPayload(const CosStream& stream);
    struct DecodedKey {
        CosStream stream;
        // The payload the result came from: a stream given new data decodes afresh.
        const std::uint8_t* data;
        std::size_t size;
        std::optional<std::string> stopBeforeFilter;
        bool operator==(const DecodedKey& other) const;
    };
    void _cacheDecoded(const DecodedKey& key, const Bytes& bytes);
    DecodedKey decodedKey(const CosStream& stream, const std::optional<std::string>& stopBeforeFilter) const;
    std::size_t decodedCacheBytes() const { return decodedTotal_; }
    std::size_t decodedCacheEntries() const { return decodedOrder_.size(); }

    void _store(CosReference reference, const CosObject& object);

    // What a higher layer derives from this document's objects and keeps for as
    // long as the document lives (the glyph names read from its font programs):
    // one value of each type, made on first use.
    template <class T>
    T& _derived() {
        std::shared_ptr<void>& slot = derived_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    struct ObjectStream {
        SharedBytes data;
        std::list<std::int64_t>::iterator recency;
        std::int64_t first = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
        // Where the members start in the data, in order: each member's parse ends
        // where the next one starts.
        std::vector<std::size_t> starts;
        // The first pair of each object number, built when an entry's index does
        // not name its object, so that such entries cost one look-up each.
        mutable std::optional<std::unordered_map<std::int64_t, std::size_t>> byNumber;
    };
    struct DecodedKeyHash {
        std::size_t operator()(const DecodedKey& key) const;
    };
    using DecodedList = std::list<std::pair<DecodedKey, Bytes>>;

    friend class CosRecovery;

    void _initEncryption();
    void inlineEncrypt(const CosObject& value, int depth, bool& stop);
    std::optional<CosIndirectObject> parseAt(std::int64_t objectNumber, std::int64_t offset);
    // Runs parse(limit) with limit = where the next known object starts after
    // `position` in `starts`, and once more with a larger limit when it failed for
    // want of bytes, within what is left of overrunBudget_. Every object so costs
    // about its own size to parse, however damaged its neighbours.
    template <class Parse>
    auto parseBounded(std::size_t position, const std::vector<std::size_t>& starts, std::size_t size, Parse&& parse);
    const std::vector<std::size_t>& objectStarts();
    std::optional<CosIndirectObject> findByScanning(std::int64_t objectNumber);
    const ObjectStream& objectStream(std::int64_t streamNumber);
    CosObject objectFromStream(std::int64_t objectNumber, std::int64_t streamNumber, std::int64_t index);
    std::optional<CosObject> cached(std::int64_t objectNumber, std::int64_t generation) const;
    void clearObjectCaches();

    SharedBytes all_;
    mutable std::shared_ptr<const Bytes> bytes_;
    std::int64_t headerOffset_;
    CosXrefEntries xrefEntries_;
    CosDictionary trailer_;
    std::int64_t startxref_;
    bool recovered_ = false;

    std::unordered_map<std::uint64_t, CosObject> keyCache_;
    std::unordered_map<CosReference, CosObject> referenceCache_;
    // Holds the object too, so a node's address is never reused while mapped.
    // Made on the first question (most readers never ask): until then every
    // object stored came from the file under a reference of its own and is
    // still in the caches above, which say the same. A store of anything else
    // (an adopted or added object) makes it first, and it is kept from then on.
    mutable std::unordered_map<const void*, std::pair<CosObject, CosReference>> identity_;
    mutable bool identitiesKnown_ = false;
    void _knowIdentities() const;
    // Stores an object just loaded from the file under its reference.
    void _storeLoaded(CosReference reference, const CosObject& object);
    std::unordered_map<std::int64_t, std::unique_ptr<ObjectStream>> objectStreams_;
    // Decoded object streams are held least recently used first, within
    // objectStreamBudget_ bytes: a walk in file order then reuses the memory of
    // streams it has left instead of touching new memory for every one. A stream
    // decoded again after it was dropped raises the budget by its size, so that
    // reads that keep returning to more streams than the budget holds cost at
    // most about twice the decoding of holding them all. The budget starts small
    // (a few streams): a walk in file order needs little more than the stream it
    // is in, and the fewer buffers circulate, the less memory is ever touched.
    std::list<std::int64_t> objectStreamRecency_;
    std::unordered_set<std::int64_t> droppedObjectStreams_;
    std::size_t objectStreamBytes_ = 0;
    std::size_t objectStreamBudget_ = kObjectStreamBudgetBytes;
    static constexpr std::size_t kObjectStreamBudgetBytes = 65536;
    // What object streams decode in: a walk through many streams writes the
    // same memory again instead of touching new memory for each stream.
    std::unique_ptr<InflateWorkspace> objectStreamWorkspace_;
    DecodedList decodedOrder_;
    std::unordered_map<DecodedKey, DecodedList::iterator, DecodedKeyHash> decodedIndex_;
    std::size_t decodedTotal_ = 0;
    std::unique_ptr<StandardSecurityHandler> securityHandler_;
    std::optional<std::int64_t> encryptObjectNumber_;
    std::unordered_set<std::int64_t> loading_;
    std::optional<CosXrefEntries> scannedHeaders_;
    // The positions of "endstream" in bytes_, found as parses need them.
    std::unique_ptr<CosKeywordPositions> endstreams_;
    // Where the objects that the cross-reference entries and the header scan know
    // of start, sorted; empty until a parse needs it (and again after the scan).
    std::vector<std::size_t> objectStarts_;
    bool objectStartsKnown_ = false;
    // How many bytes parses may read past the next known object start in all:
    // enough for every object of a real file that crosses such a point (a string
    // or a stream holding text that looks like a header), never more than the
    // file's size however many objects try.
    std::size_t overrunBudget_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> derived_;
};

// The header scan of damaged-file recovery: every "N G obj" header from start
// (offsets relative to start), the last definition of a number winning; trailer
// keyword positions (absolute) go to `trailers` when given.
CosXrefEntries scanObjectHeaders(ByteView bytes, std::size_t start, std::vector<std::int64_t>* trailers);

}  // namespace pdf
