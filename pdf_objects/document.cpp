/*
 * Opens a PDF held in memory and serves its indirect objects and decoded streams on demand.
 * Opening reads the cross-reference, sets up decryption and checks that /Root is a dictionary;
 * when the data proves damaged, the file is scanned for object headers and the entries are
 * rebuilt. A request goes from resolve through getObject to a parse at an offset or inside an
 * object stream, and the result is cached with its strings readable. Stream payloads stay as
 * stored and are decrypted when decoded. Encryption must be set up before ordinary objects load,
 * since a cached object is not decrypted afterwards.
 */
#include "pdf_objects/document.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"
#include "pdf_objects/filters/zlib_inflate_io.h"
#include "pdf_objects/parser.h"

namespace pdf {

namespace {
// Loading an object can load others (an indirect /Length, a /Filter held by
// reference, an object stream). Past this many nested loads the inner request
// reads as missing, so a chain of such objects in a hostile file cannot exhaust
// the stack; no real file nests more than a handful.
constexpr std::size_t kMaxNestedLoads = 48;
// Hops resolve follows from one reference to the next. An object that is just a reference to
// itself would otherwise keep it looping on the cached value.
constexpr int kMaxResolveSteps = 1001;

// Tells which of the two caches holds a reference: numbers up to 32 bits with generations up to 16
// bits go into keyCache_, everything else, including negative values, into referenceCache_. Lookup
// and storing must both ask this.
bool fitsKey(std::int64_t n, std::int64_t g) {
    return n >= 0 && n <= 0xFFFFFFFFLL && g >= 0 && g <= 0xFFFF;
}
// Valid just for pairs that pass fitsKey; a larger number would spill into the generation's bits.
// Object 5 generation 1 becomes 0x100000005, which _knowIdentities splits back into 5 and 1.
std::uint64_t packKey(std::int64_t n, std::int64_t g) {
    return static_cast<std::uint64_t>(n) + (static_cast<std::uint64_t>(g) << 32);
}

// The header may follow leading junk, but all five characters must lie within the first 1024
// bytes, so the last accepted position is 1019. The position found becomes the base to which
// cross-reference offsets are added.
std::optional<std::int64_t> findHeader(ByteView bytes) {
    const std::size_t limit = std::min<std::size_t>(bytes.size(), 1024);
    std::size_t at = ByteView(bytes.data(), limit).find("%PDF-");
    if (at == ByteView::npos) return std::nullopt;
    return static_cast<std::int64_t>(at);
}
}  // namespace

// Builds a document from a scan of the bytes instead of the file's own cross-reference, writing
// straight into the CosDocument's entries and recovered_ flag.
class CosRecovery {
public:
    static std::unique_ptr<CosDocument> recover(const SharedBytes& bytes, std::int64_t headerOffset);
};

// ---- opening ---------------------------------------------------------------------

std::unique_ptr<CosDocument> CosDocument::_open(Bytes bytes) {
    return _open(std::make_shared<const Bytes>(std::move(bytes)));
}

std::unique_ptr<CosDocument> CosDocument::_open(std::shared_ptr<const Bytes> bytes) {
    // Checked before the next line, which reads the buffer's size through the pointer.
    if (!bytes) throw std::invalid_argument("CosDocument::_open: no buffer");
    std::unique_ptr<CosDocument> document = _open(SharedBytes(bytes, 0, bytes->size()));
    // Keeps the caller's own buffer, so that bytes() hands it back instead of building another one
    // from all_.
    document->bytes_ = std::move(bytes);
    return document;
}

// Tries the file's cross-reference first and falls back to recovery on damaged data or a /Root
// that does not lead to a dictionary. A missing header is reported before the try block, so it
// goes to the caller and starts no rebuild.
std::unique_ptr<CosDocument> CosDocument::_open(SharedBytes bytes) {
    if (!bytes.owner()) throw std::invalid_argument("CosDocument::_open: no buffer");
    std::optional<std::int64_t> header = findHeader(bytes.view());
    if (!header) throw CosParseException("not a PDF: missing %PDF- header");
    try {
        auto endstreams = std::make_unique<CosKeywordPositions>(bytes.view(), "endstream");
        CosXrefReader reader(bytes, *header, endstreams.get());
        CosXrefChain chain = reader.read();
        auto document = std::make_unique<CosDocument>(bytes, *header, std::move(chain.entries), chain.trailer,
                                                      chain.startxref);
        // What the reader found of "endstream" serves the document's parses too.
        document->endstreams_ = std::move(endstreams);
        // Has to come before the /Root check: that check loads and caches the catalog, whose
        // strings would stay encrypted if no handler existed yet.
        document->_initEncryption();
        if (document->resolve(document->trailer_["Root"]).isDictionary()) return document;
    } catch (const CosPasswordException&) {
        // A password or cipher problem says nothing about the cross-reference, so it goes to the
        // caller; the handlers stand ahead of the one for CosDataException so that it cannot start
        // a rebuild.
        throw;
    } catch (const UnsupportedEncryptionException&) {
        throw;
    } catch (const CosDataException&) {
        // A damaged cross-reference: rebuilt by scanning below.
    }
    return CosRecovery::recover(bytes, *header);
}

CosDocument::CosDocument(std::shared_ptr<const Bytes> bytes, std::int64_t headerOffset, CosXrefEntries entries,
                         CosDictionary trailer, std::int64_t startxref)
    : CosDocument(SharedBytes(bytes, 0, bytes ? bytes->size() : 0), headerOffset, std::move(entries),
                  std::move(trailer), startxref) {
    // The delegated constructor call above still needs the pointer for the view and its size, so
    // it is moved from just here in the body. A null pointer gives an empty view.
    bytes_ = std::move(bytes);
}

// endstreams_ and overrunBudget_ are computed from all_. Members are initialised in the order of
// their declaration, so all_ must stay declared ahead of both.
CosDocument::CosDocument(SharedBytes file, std::int64_t headerOffset, CosXrefEntries entries, CosDictionary trailer,
                         std::int64_t startxref)
    : all_(std::move(file)),
      headerOffset_(headerOffset),
      xrefEntries_(std::move(entries)),
      trailer_(std::move(trailer)),
      startxref_(startxref),
      endstreams_(std::make_unique<CosKeywordPositions>(all_.view(), "endstream")),
      overrunBudget_(all_.size()) {}

// A document opened from a SharedBytes view has no whole buffer of its own; the first call builds
// one from all_ and later calls return that same one.
const std::shared_ptr<const Bytes>& CosDocument::bytes() const {
    if (!bytes_) bytes_ = std::make_shared<const Bytes>(all_.toBytes());
    return bytes_;
}

// Defined here, where the security handler and the inflate workspace are complete types, as
// destroying them through their owning pointers requires.
CosDocument::~CosDocument() = default;

// Leaves securityHandler_ empty when /Encrypt is missing or no dictionary, which the rest of the
// code takes as a plain file. The steps before the handler is made run without decryption, because
// /ID and the /Encrypt dictionary are needed in their stored form to derive the key.
void CosDocument::_initEncryption() {
    auto encryptValue = trailer_["Encrypt"];
    CosObject encrypt = resolve(encryptValue);
    auto dict = encrypt.asDictionary();
    if (!dict) return;
    // getObject skips decryption for this number: the strings of the /Encrypt dictionary are input
    // to the key and are not encrypted with it. A dictionary written directly in the trailer has
    // no number to remember.
    if (encryptValue && encryptValue->isReference()) encryptObjectNumber_ = encryptValue->asReference()->objectNumber;
    std::optional<Bytes> fileId;
    if (auto ids = resolve(trailer_["ID"]).asArray(); ids && !ids->empty()) {
        if (auto first = resolve((*ids)[0]).asString()) fileId = first->bytes();
    }
    bool stop = false;
    inlineEncrypt(*dict, 0, stop);
    // The handler is assigned after fromEncrypt returns, so whatever it resolves meanwhile still
    // takes the undecrypted path in getObject.
    securityHandler_ = std::make_unique<StandardSecurityHandler>(StandardSecurityHandler::fromEncrypt(
        *dict, fileId, [this](const CosObject& value) { return resolve(value); }));
}

// Loads everything the /Encrypt dictionary refers to while no handler exists, so
// those objects keep their strings as stored.
void CosDocument::inlineEncrypt(const CosObject& value, int depth, bool& stop) {
    struct Frame {
        CosObject container;
        int depth;
    };
    std::vector<Frame> work{{value, depth}};
    while (!work.empty() && !stop) {
        Frame frame = std::move(work.back());
        work.pop_back();
        // Ends the whole walk, not just this branch. Containers at depths 0 to 4 are opened; a
        // dictionary that refers back to itself reaches depth 5 and stops here instead of looping.
        if (frame.depth >= 5) {
            stop = true;
            return;
        }
        std::vector<CosObject> children;
        if (auto d = frame.container.asDictionary()) {
            for (const auto& [key, v] : *d) children.push_back(resolve(v));
        } else if (auto a = frame.container.asArray()) {
            for (const CosObject& v : *a) children.push_back(resolve(v));
        }
        // Depth first, in entry order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (it->isDictionary() || it->isArray()) work.push_back({*it, frame.depth + 1});
    }
}

// ---- object access ---------------------------------------------------------------

std::optional<CosObject> CosDocument::cached(std::int64_t n, std::int64_t g) const {
    // A cached null is a hit too: the optional is then engaged and holds a null object, so an
    // object found to be missing or broken is not parsed again.
    if (fitsKey(n, g)) {
        auto it = keyCache_.find(packKey(n, g));
        if (it != keyCache_.end()) return it->second;
    } else {
        auto it = referenceCache_.find(CosReference{n, g});
        if (it != referenceCache_.end()) return it->second;
    }
    return std::nullopt;
}

void CosDocument::_storeLoaded(CosReference reference, const CosObject& object) {
    if (fitsKey(reference.objectNumber, reference.generation))
        keyCache_[packKey(reference.objectNumber, reference.generation)] = object;
    else
        referenceCache_[reference] = object;
    // Until someone asks for a reference by identity, loads skip this map; _knowIdentities fills
    // it from both caches in one go, and from then on each load has to add itself here.
    if (!identitiesKnown_) return;
    if (const void* id = object.identity()) identity_[id] = {object, reference};
}

void CosDocument::_store(CosReference reference, const CosObject& object) {
    // What this replaces or shares keeps the reference it had.
    _knowIdentities();
    _storeLoaded(reference, object);
}

// Builds the map from object identity to reference once. Values without an identity are left out,
// so referenceTo finds nothing for them.
void CosDocument::_knowIdentities() const {
    if (identitiesKnown_) return;
    for (const auto& [key, object] : keyCache_) {
        if (const void* id = object.identity())
            identity_[id] = {object, CosReference{static_cast<std::int64_t>(key & 0xFFFFFFFFu),
                                                  static_cast<std::int64_t>(key >> 32)}};
    }
    for (const auto& [reference, object] : referenceCache_)
        if (const void* id = object.identity()) identity_[id] = {object, reference};
    identitiesKnown_ = true;
}

// Finds the number under which this very object was loaded or stored. It compares identity, not
// content: an equal dictionary built separately has no reference.
std::optional<CosReference> CosDocument::referenceTo(const CosObject& object) const {
    const void* id = object.identity();
    if (!id) return std::nullopt;
    _knowIdentities();
    auto it = identity_.find(id);
    if (it == identity_.end()) return std::nullopt;
    return it->second.second;
}

// Loads on first use and caches the outcome, null included. The cross-reference entry is looked up
// by number alone; the generation serves as part of the cache key and as the reference given to a
// stream. An unknown number gives null.
CosObject CosDocument::getObject(std::int64_t n, std::int64_t g) {
    if (auto hit = cached(n, g)) return *hit;
    const std::optional<CosXrefEntry> entry = xrefEntries_.find(n);
    if (!entry) return CosObject();
    // A number already being loaded would recurse into itself, for instance a stream whose /Length
    // refers to the stream. This null is returned without being cached, so the outer load can
    // still store the real object.
    if (loading_.count(n) || loading_.size() >= kMaxNestedLoads) return CosObject();
    const CosXrefEntry current = *entry;
    loading_.insert(n);
    // Takes the number out again on every way out, exceptions included. A number left behind in
    // loading_ would read as null from then on unless already cached, and would use up one of the
    // nested loads.
    struct Leave {
        std::unordered_set<std::int64_t>& set;
        std::int64_t n;
        ~Leave() { set.erase(n); }
    } leave{loading_, n};

    CosObject value;
    switch (current.type) {
        case CosXrefEntryType::compressed:
            try {
                // No string decryption here: the object stream's payload was decrypted as a whole
                // before its members were parsed, and a second pass would garble them.
                value = objectFromStream(n, current.streamNumber, current.indexInStream);
            } catch (const CosDataException&) {
                value = CosObject();
            }
            break;
        case CosXrefEntryType::inUse: {
            std::optional<CosIndirectObject> parsed = parseAt(n, current.offset);
            // The offset was out of range, held another object or did not parse; a scan of the
            // file may know a better place for this number.
            if (!parsed) parsed = findByScanning(n);
            if (parsed) {
                value = parsed->object;
                // Done once, right after parsing and before the object is cached, since
                // decryptObjectGraph changes the object in place. The generation comes from the
                // object's own header in the file.
                if (securityHandler_ && encryptObjectNumber_ != n)
                    value = securityHandler_->decryptObjectGraph(value, n, parsed->generation);
            }
            break;
        }
        case CosXrefEntryType::free:
            break;
    }
    // _decryptedPayload takes the number and generation for the stream's key from this reference,
    // and treats a stream without one as not encrypted.
    if (auto stream = value.asStream()) stream->setReference(CosReference{n, g});
    _storeLoaded(CosReference{n, g}, value);
    return value;
}

namespace {
// One attempt at parsing within a limit.
template <class T>
struct Attempt {
    // When this is empty, reachedEnd decides whether parseBounded tries again; a failure in the
    // middle of the input would fail the same way with more bytes.
    std::optional<T> value;
    // The parse failed where its limit cut the input short.
    bool reachedEnd = false;
    // How far the parse read.
    std::size_t reach = 0;
};
}  // namespace

// Parses at first only up to the next known start, so that an unterminated string cannot make each
// object read to the end of the file. A start can also be false, such as digits and "obj" inside a
// stream's data, so a parse cut short there gets one longer attempt, paid from overrunBudget_.
template <class Parse>
auto CosDocument::parseBounded(std::size_t position, const std::vector<std::size_t>& starts, std::size_t size,
                               Parse&& parse) {
    // Strictly greater, so the object's own start does not count: with starts 100, 400 and 900, an
    // object at 100 is bounded by 400 and one at 900 by the size. The bound is read before
    // parsing, because a parse can load other objects, and a scan on the way rebuilds the vector
    // behind starts.
    const auto next = std::upper_bound(starts.begin(), starts.end(), position);
    const std::size_t bound = next == starts.end() ? size : *next;
    auto first = parse(bound);
    // The first result stands, even when empty, if it succeeded, failed before its limit, already
    // had the whole input, or no budget is left.
    if (first.value || !first.reachedEnd || bound >= size || overrunBudget_ == 0) return std::move(first.value);
    const std::size_t limit = bound + std::min(overrunBudget_, size - bound);
    auto second = parse(limit);
    // Charges what was read past the first bound. With bound 500, budget 1000 and size 10000 the
    // second limit is 1500: a parse that stops at 700 costs 200, one that runs into the limit
    // again costs the full 1000.
    const std::size_t used = second.value || !second.reachedEnd ? std::max(second.reach, bound) - bound : limit - bound;
    // Loads nested inside the parse may have spent some of the budget already, so the subtraction
    // is capped at what is left instead of wrapping around.
    overrunBudget_ -= std::min(overrunBudget_, used);
    return std::move(second.value);
}

// Sorted, distinct file positions of the in-use objects, as parseBounded's binary search needs.
// Entries hold offsets relative to the header, so headerOffset_ is added; positions that overflow
// or lie beyond the file are dropped. Once headers have been scanned, those positions join in.
const std::vector<std::size_t>& CosDocument::objectStarts() {
    if (objectStartsKnown_) return objectStarts_;
    objectStarts_.clear();
    const auto size = static_cast<std::int64_t>(all_.size());
    auto add = [&](const CosXrefEntries& entries) {
        for (const auto& [number, entry] : entries.inOrder()) {
            std::int64_t position = 0;
            if (entry.type != CosXrefEntryType::inUse || entry.offset < 0 ||
                __builtin_add_overflow(entry.offset, headerOffset_, &position) || position >= size)
                continue;
            objectStarts_.push_back(static_cast<std::size_t>(position));
        }
    };
    add(xrefEntries_);
    if (scannedHeaders_) add(*scannedHeaders_);
    std::sort(objectStarts_.begin(), objectStarts_.end());
    objectStarts_.erase(std::unique(objectStarts_.begin(), objectStarts_.end()), objectStarts_.end());
    objectStartsKnown_ = true;
    return objectStarts_;
}

// Parses the object at an offset relative to the header and accepts it if it carries the number
// asked for. With the header at byte 10, offset 100 means byte 110.
std::optional<CosIndirectObject> CosDocument::parseAt(std::int64_t n, std::int64_t offset) {
    std::int64_t position = 0;
    // Offsets near 2^63 come from damaged files: out of range, never an overflow.
    if (offset < 0 || __builtin_add_overflow(offset, headerOffset_, &position) || position < 0 ||
        position >= static_cast<std::int64_t>(all_.size()))
        return std::nullopt;
    const auto at = static_cast<std::size_t>(position);
    return parseBounded(at, objectStarts(), all_.size(), [&](std::size_t limit) {
        Attempt<CosIndirectObject> attempt;
        CosParserOptions options;
        options.offset = position;
        // Lets the parser fetch an indirect /Length while the stream is being read. This re-enters
        // getObject, which is why loads can nest.
        options.resolver = [this](CosReference r) -> std::optional<CosObject> {
            return getObject(r.objectNumber, r.generation);
        };
        options.limit = limit;
        options.endstreams = endstreams_.get();
        CosParser parser(all_, std::move(options));
        try {
            CosIndirectObject object = parser.parseIndirectObject();
            attempt.reach = static_cast<std::size_t>(parser.position());
            // Another number here means the entry points at the wrong object. The value stays
            // empty and reachedEnd stays false, so there is no second attempt and getObject goes
            // on to the scan.
            if (object.objectNumber == n) attempt.value = std::move(object);
        } catch (const CosDataException&) {
            attempt.reachedEnd = parser.reachedEnd();
            attempt.reach = static_cast<std::size_t>(std::max<std::int64_t>(0, parser.lexer().offset));
        }
        return attempt;
    });
}

// The scan covers the whole file but runs once; its result is kept for every later object that
// cannot be found at its stated offset. Its offsets are relative to the header too, so parseAt can
// take them as they are.
std::optional<CosIndirectObject> CosDocument::findByScanning(std::int64_t n) {
    if (!scannedHeaders_) {
        scannedHeaders_ = scanObjectHeaders(all_.view(), static_cast<std::size_t>(headerOffset_), nullptr);
        // The headers found bound the parses that follow.
        objectStartsKnown_ = false;
    }
    const std::optional<CosXrefEntry> entry = scannedHeaders_->find(n);
    if (!entry) return std::nullopt;
    return parseAt(n, entry->offset);
}

CosObject CosDocument::resolve(const std::optional<CosObject>& value) {
    return value ? resolve(*value) : CosObject();
}

// Follows references until a direct value turns up. A reference to a missing object ends as null;
// a chain that is still a reference after the last step throws.
CosObject CosDocument::resolve(const CosObject& value) {
    CosObject current = value;
    for (int step = 0; step < kMaxResolveSteps && current.isReference(); ++step) {
        CosReference r = *current.asReference();
        current = getObject(r.objectNumber, r.generation);
    }
    if (current.isReference()) throw CosParseException("reference cycle");
    return current;
}

CosDictionary CosDocument::catalog() {
    auto root = resolve(trailer_["Root"]).asDictionary();
    if (!root) throw CosParseException("document has no /Root catalog");
    return *root;
}

std::int64_t CosDocument::declaredSize() {
    return resolve(trailer_["Size"]).asInteger().value_or(0);
}

std::string CosDocument::version() const {
    std::string out;
    // Starts after the five characters of "%PDF-" and stops at the first whitespace byte, so
    // "%PDF-1.7" and a line end give "1.7".
    for (std::size_t i = static_cast<std::size_t>(headerOffset_) + 5; i < all_.size(); ++i) {
        std::uint8_t c = all_.data()[i];
        if (c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20) break;
        out += static_cast<char>(c);
    }
    return out;
}

// ---- object streams --------------------------------------------------------------

namespace {
bool isPdfWhitespace(std::uint8_t c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The head of an object stream: up to `count` pairs of integers (object number,
// offset), as many as stand before the first token that is no integer.
std::vector<std::pair<std::int64_t, std::int64_t>> readObjectStreamHead(const SharedBytes& data,
                                                                        std::int64_t count) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    // Real heads are digits between whitespace, read here directly; any other
    // byte (a sign, a comment, a delimiter, the data's end) sends the whole head
    // through the parser, which reads every form of integer token.
    const std::uint8_t* const begin = data.data();
    const std::uint8_t* const end = begin + data.size();
    // Reads through a pointer kept in a register: this runs over every byte of
    // every head of a large file.
    auto plainInteger = [end](const std::uint8_t*& at, std::int64_t& value) {
        const std::uint8_t* p = at;
        while (p != end && isPdfWhitespace(*p)) ++p;
        const std::uint8_t* const start = p;
        // At most 18 digits are taken, and 999999999999999999 is below 2^63, so v cannot overflow.
        // A longer number stops on a digit instead of whitespace and falls back to the parser.
        const std::uint8_t* const stop = end - p > 18 ? p + 18 : end;
        std::int64_t v = 0;
        while (p != stop && static_cast<unsigned>(*p - '0') <= 9) v = v * 10 + (*p++ - '0');
        at = p;
        value = v;
        // At least one digit and a whitespace byte after it are required. A number that touches
        // the end of the data is therefore left to the parser as well.
        return p != start && p != end && isPdfWhitespace(*p);
    };
    // The shortest pair, such as "1 0 ", takes four bytes, so a huge /N cannot reserve more than
    // the data could hold; a negative one reserves nothing.
    pairs.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(data.size() / 4))));
    const std::uint8_t* at = begin;
    bool plain = true;
    for (std::int64_t i = 0; i < count && plain; ++i) {
        std::int64_t number = 0, offset = 0;
        plain = plainInteger(at, number) && plainInteger(at, offset);
        if (plain) pairs.emplace_back(number, offset);
    }
    if (plain) return pairs;
    // The parser starts over at the first byte, so the pairs read directly must go or they would
    // appear twice.
    pairs.clear();
    try {
        CosParser parser(data);
        for (std::int64_t i = 0; i < count; ++i) {
            if (parser.peekToken().type != CosTokenType::integer) break;
            std::int64_t number = parser.expectInteger();
            // A number without an offset after it is dropped, so the list holds complete pairs.
            if (parser.peekToken().type != CosTokenType::integer) break;
            std::int64_t offset = parser.expectInteger();
            pairs.emplace_back(number, offset);
        }
    } catch (const CosDataException&) {
        // The head ends early; the pairs read so far stand.
    }
    return pairs;
}
}  // namespace

// Returns the decoded object stream with its head already read, building it on first use. The
// reference holds until the entry is dropped, which a later call for another stream or
// clearObjectCaches can do, so callers must not load other objects while they use it.
const CosDocument::ObjectStream& CosDocument::objectStream(std::int64_t s) {
    if (auto it = objectStreams_.find(s); it != objectStreams_.end()) {
        // Moves the entry to the recent end of the list without invalidating the iterator stored
        // in it; the front is what gets dropped first.
        objectStreamRecency_.splice(objectStreamRecency_.end(), objectStreamRecency_, it->second->recency);
        return *it->second;
    }
    auto stream = getObject(s, 0).asStream();
    if (!stream) throw CosParseException("object stream " + std::to_string(s) + " is not a stream");
    auto built = std::make_unique<ObjectStream>();
    DecodedKey key = decodedKey(*stream, std::nullopt);
    if (auto hit = decodedIndex_.find(key); hit != decodedIndex_.end()) {
        // Moves out of the decoded-stream cache rather than being held twice.
        decodedTotal_ -= hit->second->second.size();
        built->data = SharedBytes(std::move(hit->second->second));
        decodedOrder_.erase(hit->second);
        decodedIndex_.erase(hit);
    } else {
        if (!objectStreamWorkspace_) objectStreamWorkspace_ = std::make_unique<InflateWorkspace>();
        built->data = _decodeStreamShared(*stream, objectStreamWorkspace_.get());
    }
    auto n = resolve(stream->dictionary()["N"]).asInteger();
    auto first = resolve(stream->dictionary()["First"]).asInteger();
    if (!n || !first) throw CosParseException("object stream " + std::to_string(s) + " has invalid /N or /First");
    built->first = *first;
    built->pairs = readObjectStreamHead(built->data, *n);
    for (const auto& [number, offset] : built->pairs) {
        std::int64_t position = 0;
        if (!__builtin_add_overflow(built->first, offset, &position) && position >= 0)
            built->starts.push_back(static_cast<std::size_t>(position));
    }
    std::sort(built->starts.begin(), built->starts.end());
    // Resolving /N or /First may have built this stream already.
    if (auto it = objectStreams_.find(s); it != objectStreams_.end()) return *it->second;
    const std::size_t size = built->data.size();
    // Needing a dropped stream again shows that the budget is too small, so it grows by that
    // stream's size. With a budget of 100 and streams of 60 and 40 bytes held, one of 30 drops the
    // 60; when that one returns the budget becomes 160, and 70 + 60 fits.
    if (droppedObjectStreams_.erase(s)) objectStreamBudget_ += size;
    // Older streams go first; the one being returned is never dropped.
    while (!objectStreamRecency_.empty() && objectStreamBytes_ + size > objectStreamBudget_) {
        const std::int64_t oldest = objectStreamRecency_.front();
        objectStreamRecency_.pop_front();
        auto dropped = objectStreams_.find(oldest);
        objectStreamBytes_ -= dropped->second->data.size();
        objectStreams_.erase(dropped);
        droppedObjectStreams_.insert(oldest);
    }
    // Recency list, byte total and map must change together: the dropping loop looks up each
    // number from the list in the map without checking that it is there.
    built->recency = objectStreamRecency_.insert(objectStreamRecency_.end(), s);
    objectStreamBytes_ += size;
    return *(objectStreams_[s] = std::move(built));
}

// The index from the cross-reference is a hint, used if the pair at that place carries the right
// number; otherwise the pair is searched by number. A failure throws, and getObject turns that
// into null.
CosObject CosDocument::objectFromStream(std::int64_t n, std::int64_t s, std::int64_t index) {
    const ObjectStream& os = objectStream(s);
    const std::pair<std::int64_t, std::int64_t>* pair = nullptr;
    if (index >= 0 && index < static_cast<std::int64_t>(os.pairs.size()) &&
        os.pairs[static_cast<std::size_t>(index)].first == n) {
        pair = &os.pairs[static_cast<std::size_t>(index)];
    } else {
        if (!os.byNumber) {
            os.byNumber.emplace();
            // try_emplace leaves an existing entry alone, so when a number occurs twice in the
            // head the first pair counts.
            for (std::size_t i = 0; i < os.pairs.size(); ++i) os.byNumber->try_emplace(os.pairs[i].first, i);
        }
        if (auto found = os.byNumber->find(n); found != os.byNumber->end()) pair = &os.pairs[found->second];
    }
    if (!pair) throw CosParseException("object " + std::to_string(n) + " not found in its object stream");
    // Offsets in the head count from /First: with /First 20 and offset 35 the object begins at
    // byte 55 of the decoded data.
    std::int64_t position = 0;
    if (__builtin_add_overflow(os.first, pair->second, &position) || position < 0)
        throw CosParseException("object " + std::to_string(n) + " not found in its object stream");
    const SharedBytes& data = os.data;
    std::optional<CosObject> value =
        parseBounded(static_cast<std::size_t>(position), os.starts, data.size(), [&](std::size_t limit) {
            Attempt<CosObject> attempt;
            CosParserOptions options;
            options.offset = position;
            options.limit = limit;
            // No resolver is set, so parsing here loads no other object that could push this
            // object stream out of its cache while os is in use.
            CosParser parser(data, std::move(options));
            try {
                attempt.value = parser.parseObject();
                attempt.reach = static_cast<std::size_t>(parser.position());
            } catch (const CosDataException&) {
                attempt.reachedEnd = parser.reachedEnd();
                attempt.reach = static_cast<std::size_t>(std::max<std::int64_t>(0, parser.lexer().offset));
            }
            return attempt;
        });
    if (!value) throw CosParseException("object " + std::to_string(n) + " could not be parsed in its object stream");
    return *value;
}

// Makes every object load afresh, for use when the way objects are read changes, as when recovery
// finds an /Encrypt dictionary. The cross-reference entries stay, but ObjectStream references
// obtained earlier are no longer valid.
void CosDocument::clearObjectCaches() {
    keyCache_.clear();
    referenceCache_.clear();
    identity_.clear();
    objectStreams_.clear();
    objectStreamRecency_.clear();
    objectStreamBytes_ = 0;
}

// ---- decoded streams -------------------------------------------------------------

bool CosDocument::DecodedKey::operator==(const DecodedKey& other) const {
    // Besides the stream's identity, the payload's address and length count, so a stream whose
    // payload now lies elsewhere or has another length misses the cache. Decoding up to a given
    // filter is kept apart from decoding in full.
    return stream.identity() == other.stream.identity() && data == other.data && size == other.size &&
           stopBeforeFilter == other.stopBeforeFilter;
}

std::size_t CosDocument::DecodedKeyHash::operator()(const DecodedKey& key) const {
    std::size_t h = std::hash<const void*>()(key.stream.identity());
    h = h * 31 + std::hash<const void*>()(key.data) + key.size;
    if (key.stopBeforeFilter) h = h * 31 + std::hash<std::string>()(*key.stopBeforeFilter);
    return h;
}

CosDocument::DecodedKey CosDocument::decodedKey(const CosStream& stream,
                                                const std::optional<std::string>& stopBeforeFilter) const {
    return DecodedKey{stream, stream.data().data(), stream.data().size(), stopBeforeFilter};
}

// Returns the bytes from the cache or decodes and remembers them. The result is the caller's own
// Bytes, so changing it does not touch the cached entry.
Bytes CosDocument::decodeStreamData(const CosStream& stream, const std::optional<std::string>& stopBeforeFilter) {
    DecodedKey key = decodedKey(stream, stopBeforeFilter);
    if (auto hit = decodedIndex_.find(key); hit != decodedIndex_.end()) {
        decodedOrder_.splice(decodedOrder_.end(), decodedOrder_, hit->second);
        return hit->second->second;
    }
    Bytes bytes = _decodeStreamUncached(stream, stopBeforeFilter);
    _cacheDecoded(key, bytes);
    return bytes;
}

Bytes CosDocument::_decodeStreamUncached(const CosStream& stream, const std::optional<std::string>& stopBeforeFilter,
                                         InflateWorkspace* workspace) {
    const DecodeStreamOptions options = _decodeOptions(stopBeforeFilter, workspace);
    if (std::optional<CosStream> decrypted = _decryptedPayload(stream)) return decodeStreamBytes(*decrypted, options);
    return decodeStreamBytes(stream, options);
}

SharedBytes CosDocument::_decodeStreamShared(const CosStream& stream, InflateWorkspace* workspace) {
    const DecodeStreamOptions options = _decodeOptions(std::nullopt, workspace);
    if (std::optional<CosStream> decrypted = _decryptedPayload(stream)) return decodeStream(*decrypted, options);
    return decodeStream(stream, options);
}

DecodeStreamOptions CosDocument::_decodeOptions(const std::optional<std::string>& stopBeforeFilter,
                                                InflateWorkspace* workspace) {
    // The resolver captures this document, so the options must not outlive it. A null workspace is
    // what decodeStreamData ends up with unless its helper is given one; object streams pass
    // theirs so that it is reused from one to the next.
    DecodeStreamOptions options;
    options.workspace = workspace;
    // One hop per reference, as the filter chain reads /Filter and /DecodeParms.
    options.resolve = [this](const CosObject& v) {
        auto r = v.asReference();
        return r ? getObject(r->objectNumber, r->generation) : v;
    };
    options.stopBeforeFilter = stopBeforeFilter;
    return options;
}

// Gives a temporary stream with the decrypted payload, or nothing when the stored payload can be
// decoded directly: no handler, a stream without a reference, or one the handler reports as
// unencrypted.
std::optional<CosStream> CosDocument::_decryptedPayload(const CosStream& stream) {
    if (!securityHandler_ || !stream.reference() ||
        !securityHandler_->streamPayloadIsEncrypted(stream, [this](const CosObject& v) { return resolve(v); }))
        return std::nullopt;
    const CosReference ref = *stream.reference();
    Bytes plain = securityHandler_->decryptStream(stream.data().view(), ref.objectNumber, ref.generation);
    // The filters are read from the same dictionary, while the original stream keeps its encrypted
    // payload; replacing that one would have it decrypted twice on the next decode.
    return CosStream(stream.dictionary(), SharedBytes(std::move(plain)));
}

void CosDocument::_cacheDecoded(const DecodedKey& key, const Bytes& bytes) {
    // One large result would push out many small ones, so it is handed to the caller without being
    // cached.
    if (bytes.size() > decodedStreamCacheItemCapBytes) return;
    // Decoding can resolve objects and so reach this cache again. An entry stored under the same
    // key meanwhile is taken out first, or decodedTotal_ would count it twice.
    if (auto hit = decodedIndex_.find(key); hit != decodedIndex_.end()) {
        decodedTotal_ -= hit->second->second.size();
        decodedOrder_.erase(hit->second);
        decodedIndex_.erase(hit);
    }
    decodedOrder_.emplace_back(key, bytes);
    decodedIndex_[key] = std::prev(decodedOrder_.end());
    decodedTotal_ += bytes.size();
    // Drops the least recently used entries from the front until the total fits, but keeps the
    // newest even if it alone exceeds the budget.
    while (decodedTotal_ > decodedStreamCacheBudgetBytes && decodedOrder_.size() >= 2) {
        auto oldest = decodedOrder_.begin();
        decodedTotal_ -= oldest->second.size();
        // The index entry goes first, because the key used to find it lives in the list node that
        // the next line destroys.
        decodedIndex_.erase(oldest->first);
        decodedOrder_.erase(oldest);
    }
}

// ---- recovery --------------------------------------------------------------------

namespace {
// Drives one left-to-right search for "obj" and "tra" at once, on the last byte
// of a three-byte window.
constexpr std::array<std::uint8_t, 256> makeSkipTable() {
    // Each value says how far the window may move when this byte is its last: 3 if the byte is in
    // neither word, 2 for a first letter, 1 for a middle one, and 0 where a match may end. In "5 0
    // obj" the window goes from 0 to 3 on '0', to 4 on 'b', and stops there on 'j'.
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 3;
    t['o'] = 2;
    t['b'] = 1;
    t['j'] = 0;
    t['t'] = 2;
    t['r'] = 1;
    t['a'] = 0;
    return t;
}
constexpr std::array<std::uint8_t, 256> kSkip = makeSkipTable();

bool isWhite(std::uint8_t c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}
bool isRegularByte(std::uint8_t c) {
    if (isWhite(c)) return false;
    switch (c) {
        case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
            return false;
        default:
            return true;
    }
}

// numberStart is a position in the whole buffer, not relative to the PDF header.
struct Header {
    std::size_t numberStart;
    std::int64_t number;
    std::int64_t generation;
};

// The "N G" before an "obj" at p, never reading below start.
std::optional<Header> headerBefore(const std::uint8_t* b, std::size_t start, std::size_t p) {
    // Walks backwards: whitespace, generation, whitespace, object number. For "12 0 obj" it yields
    // number 12, generation 0 and the position of the '1'. The "obj" inside "endobj" fails at
    // once, as no whitespace stands before it.
    std::size_t i = p;
    std::size_t white = 0;
    while (i > start && isWhite(b[i - 1])) --i, ++white;
    if (white == 0) return std::nullopt;
    std::size_t genEnd = i;
    while (i > start && isDigit(b[i - 1]) && genEnd - i < 6) --i;
    std::size_t genLen = genEnd - i;
    // The loop above takes up to six digits so that a generation of more than five is noticed here
    // and refused, not cut down to its last five.
    if (genLen < 1 || genLen > 5 || (i > start && isDigit(b[i - 1]))) return std::nullopt;
    std::int64_t generation = 0;
    for (std::size_t k = i; k < genEnd; ++k) generation = generation * 10 + (b[k] - '0');
    white = 0;
    while (i > start && isWhite(b[i - 1])) --i, ++white;
    if (white == 0) return std::nullopt;
    std::size_t numEnd = i;
    while (i > start && isDigit(b[i - 1]) && numEnd - i < 11) --i;
    std::size_t numLen = numEnd - i;
    if (numLen < 1 || numLen > 10 || (i > start && isDigit(b[i - 1]))) return std::nullopt;
    // The number must begin a token: "x12 0 obj" is refused, while ">>12 0 obj" passes because '>'
    // is a delimiter.
    if (i > start && isRegularByte(b[i - 1])) return std::nullopt;
    std::int64_t number = 0;
    for (std::size_t k = i; k < numEnd; ++k) number = number * 10 + (b[k] - '0');
    // Object number 0 is reserved in a PDF for the head of the free list and names no real object.
    if (number == 0) return std::nullopt;
    return Header{i, number, generation};
}
}  // namespace

// Finds object headers by their text, without parsing anything, so it works on a file whose
// structure is broken; it can also pick up text inside a stream that looks like a header. Entry
// offsets are relative to start, but the trailer positions are absolute.
CosXrefEntries scanObjectHeaders(ByteView bytes, std::size_t start, std::vector<std::int64_t>* trailers) {
    CosXrefEntries entries;
    const std::uint8_t* b = bytes.data();  // every index below is checked against n
    const std::size_t n = bytes.size();
    std::size_t p = start;
    // Guarantees that all three bytes of the window can be read; the checks further on for longer
    // words test their own length.
    while (p + 3 <= n) {
        const std::uint8_t c = b[p + 2];
        if (std::uint8_t skip = kSkip[c]) {
            p += skip;
            continue;
        }
        // Just 'a' and 'j' have a skip of 0, so the other branch deals with 'j'. Callers that want
        // no trailers pass null.
        if (c == 'a') {
            if (trailers && p + 7 <= n && std::memcmp(b + p, "trailer", 7) == 0) {
                trailers->push_back(static_cast<std::int64_t>(p));
                p += 7;
                continue;
            }
        } else if (b[p] == 'o' && b[p + 1] == 'b') {
            // The word has to end here: "obj<<" or "obj" at the end of the data counts, "object"
            // does not.
            const bool keyword = !(p + 3 < n && isRegularByte(b[p + 3]));
            if (keyword) {
                if (auto h = headerBefore(b, start, p)) {
                    entries.set(h->number, CosXrefEntry{CosXrefEntryType::inUse,
                                                        static_cast<std::int64_t>(h->numberStart - start),
                                                        h->generation, 0, 0});
                }
            }
        }
        ++p;
    }
    return entries;
}

// Rebuilds in a fixed order: headers and trailers from the scan, then trailer keys from
// cross-reference streams, then encryption, then the members of object streams, and last a catalog
// if /Root is still unusable. Each stage relies on what the earlier ones found.
std::unique_ptr<CosDocument> CosRecovery::recover(const SharedBytes& bytes, std::int64_t headerOffset) {
    std::vector<std::int64_t> trailerPositions;
    CosXrefEntries entries =
        scanObjectHeaders(bytes.view(), static_cast<std::size_t>(headerOffset), &trailerPositions);
    if (entries.empty()) throw CosParseException("cross-reference recovery found no objects in the file");

    CosDictionary trailer;
    const SharedBytes& all = bytes;
    // Each trailer's parse ends where the next object or trailer begins: thousands
    // of trailers with an unterminated string must not each read to the end.
    std::vector<std::size_t> starts(trailerPositions.begin(), trailerPositions.end());
    // Scanned offsets are relative to the header, while the trailer positions beside them are
    // absolute, so the header offset is added to make them comparable.
    for (const auto& [number, entry] : entries.inOrder())
        starts.push_back(static_cast<std::size_t>(entry.offset + headerOffset));
    std::sort(starts.begin(), starts.end());
    for (std::int64_t position : trailerPositions) {
        try {
            const auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<std::size_t>(position));
            // Skips the seven characters of "trailer", so that parsing starts at the dictionary.
            CosParserOptions options{position + 7, {}, {}};
            options.limit = next == starts.end() ? bytes.size() : *next;
            CosParser parser(all, std::move(options));
            // Trailers are merged key by key in file order: a later one replaces the keys it
            // repeats, and keys found just in an earlier one remain. One that does not parse is
            // passed over.
            if (auto dict = parser.parseObject().asDictionary())
                for (const auto& [key, value] : *dict) trailer.set(key.name(), value);
        } catch (const CosDataException&) {
        }
    }

    auto document = std::make_unique<CosDocument>(bytes, headerOffset, std::move(entries), trailer, 0);
    document->recovered_ = true;
    CosDocument& doc = *document;

    // Files that use cross-reference streams may have no "trailer" keyword; these streams'
    // dictionaries carry the same keys. An object that fails to load is skipped, as one bad object
    // must not end the recovery.
    for (const auto& [number, entry] : doc.xrefEntries_.inOrder().toVector()) {
        try {
            auto stream = doc.getObject(number, entry.generation).asStream();
            if (stream && stream->dictionary()["Type"].value_or(CosObject()).isName("XRef")) {
                for (const char* key : {"Root", "Info", "Encrypt", "ID"})
                    if (auto v = stream->dictionary()[key]) trailer.set(key, *v);
            }
        } catch (const CosDataException&) {
        }
    }

    // Everything loaded so far was read without decryption: read again once a
    // security handler exists. A file without one keeps what it loaded, so that
    // recovery parses each object once.
    if (doc.resolve(trailer["Encrypt"]).isDictionary()) doc.clearObjectCaches();
    // Runs before the object streams below are opened, since an encrypted payload has to be
    // decrypted before it can be decompressed. A password or cipher exception is not caught here
    // and reaches the caller of _open.
    doc._initEncryption();

    // Loops over a copy of the entries, because the members found are added to xrefEntries_ on the
    // way.
    for (const auto& [number, entry] : doc.xrefEntries_.inOrder().toVector()) {
        try {
            auto stream = doc.getObject(number, entry.generation).asStream();
            if (!stream || !stream->dictionary()["Type"].value_or(CosObject()).isName("ObjStm")) continue;
            const auto& os = doc.objectStream(number);
            for (std::size_t i = 0; i < os.pairs.size(); ++i) {
                const std::int64_t member = os.pairs[i].first;
                if (member < 0 || member > kMaxObjectNumber) continue;
                // An object found directly in the file keeps its entry, and of several object
                // streams holding the same number the first one visited counts.
                doc.xrefEntries_.addIfAbsent(
                    member, CosXrefEntry{CosXrefEntryType::compressed, 0, 0, number, static_cast<std::int64_t>(i)});
            }
        } catch (const CosDataException&) {
        }
    }

    // Without a usable /Root, the first loadable dictionary whose /Type is Catalog takes its
    // place. If there is none, the document is still returned, and catalog() throws when asked for
    // it.
    if (!doc.resolve(trailer["Root"]).isDictionary()) {
        trailer.remove("Root");
        for (const auto& [number, entry] : doc.xrefEntries_.inOrder().toVector()) {
            try {
                auto dict = doc.getObject(number, entry.generation).asDictionary();
                if (dict && doc.resolve((*dict)["Type"]).isName("Catalog")) {
                    trailer.set("Root", CosReference{number, entry.generation});
                    break;
                }
            } catch (const CosDataException&) {
            }
        }
    }

    // /Size is one more than the highest object number, so a file whose largest object is 42 gets
    // 43. A value taken from a trailer is left as it is.
    if (!trailer.containsKey("Size")) trailer.set("Size", CosInteger{doc.xrefEntries_.largestObjectNumber() + 1});
    return document;
}

}  // namespace pdf
