#include "pdf_objects/compactor.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

namespace {

constexpr int kDeflateLevel = 9;
// Below this an empty inflate result is believable: a zlib stream of nothing
// takes 8 bytes, a few more with an odd block layout.
constexpr std::size_t kLongestEmptyFlate = 16;
// Values looked at, at most, to tell whether a container can be shared rather
// than copied; the bound keeps nested containers from being scanned over and
// over at every level.
constexpr std::size_t kSelfContainedScanBudget = 1024;

// Copies the reachable graph of a document into a builder. The walk is the
// pre-order of a depth-first walk (an object's number is taken before its
// contents are copied), run on an explicit stack so that long chains of
// references (/Next, /Parent, /Prev) cannot exhaust the machine stack.
class GraphCopier {
public:
    GraphCopier(CosDocument& document, CosDocumentBuilder& builder, bool recompress)
        : _document(document), _builder(builder), _recompress(recompress) {
        _copies.reserve(document.xrefEntries().size());
    }

    // The copy of a value, with everything it reaches copied into the builder.
    CosObject copyValue(const CosObject& value) {
        CosObject result = _start(value);
        _drain();
        return result;
    }

    std::int64_t copiedObjectCount() const { return _copiedObjectCount; }
    std::int64_t recompressedStreamCount() const { return _recompressedStreamCount; }

private:
    // A container whose entries are being copied.
    struct Frame {
        CosObject source;  // an array or a dictionary (a stream's, for streams)
        CosObject target;
        std::size_t next = 0;
        // A direct container's node, for the check that none holds itself.
        const void* direct = nullptr;
        bool streamDictionary = false;
        // The stream's data is a fresh deflate of unfiltered data.
        bool freshDeflate = false;
        std::int64_t dataLength = 0;
    };

    // The copy of one value. A container's copy is returned at once, still empty;
    // a frame fills it before the walk goes on.
    CosObject _start(const CosObject& value) {
        switch (value.kind()) {
            case CosKind::Reference: {
                const CosReference reference = *value.asReference();
                if (auto found = _copies.find(reference); found != _copies.end()) return found->second;
                return _copyTarget(reference);
            }
            case CosKind::Stream:
                return _copyStream(std::nullopt, *value.asStream());
            case CosKind::Array:
            case CosKind::Dictionary: {
                if (_isSelfContained(value)) return value;
                if (!_open.insert(value.identity()).second)
                    throw std::invalid_argument("a container holds itself; it cannot be written");
                CosObject shell = value.isArray() ? CosObject(CosArray()) : CosObject(CosDictionary());
                _stack.push_back(Frame{value, shell, 0, value.identity(), false, false, 0});
                return shell;
            }
            default:
                // Names, numbers and strings are immutable values: sharing them is copying them.
                return value;
        }
    }

    CosObject _copyTarget(const CosReference& reference) {
        const CosObject target = _document.resolve(CosObject(reference));
        if (auto stream = target.asStream()) return _copyStream(reference, *stream);
        if (target.isDictionary() || target.isArray()) {
            if (_isSelfContained(target)) {
                const CosReference copy = _builder.add(target);
                _copies.emplace(reference, copy);
                ++_copiedObjectCount;
                return copy;
            }
            CosObject shell = target.isArray() ? CosObject(CosArray()) : CosObject(CosDictionary());
            const CosReference copy = _builder.add(shell);
            _copies.emplace(reference, copy);
            ++_copiedObjectCount;
            _stack.push_back(Frame{target, shell, 0, nullptr, false, false, 0});
            return copy;
        }
        // Null (also what a missing or damaged object reads as) and numbers, names
        // and strings kept as objects of their own: written inline.
        _copies.emplace(reference, target);
        return target;
    }

    CosObject _copyStream(const std::optional<CosReference>& reference, const CosStream& stream) {
        const CosDictionary& dictionary = stream.dictionary();
        SharedBytes data = stream.data();
        bool freshDeflate = false;
        if (_recompress && _isUnfiltered(dictionary)) {
            Bytes deflated = _deflater.deflate(data.view());
            if (deflated.size() < data.size()) {
                data = SharedBytes(std::move(deflated));
                freshDeflate = true;
                ++_recompressedStreamCount;
            }
        } else if (_recompress && _isSingleFlate(dictionary)) {
            if (std::optional<Bytes> redeflated = _redeflate(data.view())) {
                data = SharedBytes(std::move(*redeflated));
                ++_recompressedStreamCount;
            }
        }
        CosStream copy(CosDictionary(), data);
        const CosReference copyReference = _builder.add(copy);
        if (reference) _copies.emplace(*reference, copyReference);
        ++_copiedObjectCount;
        _stack.push_back(Frame{dictionary, copy.dictionary(), 0, nullptr, true, freshDeflate,
                               static_cast<std::int64_t>(data.size())});
        return copyReference;
    }

    // Whether a container holds neither references nor streams, so that its copy
    // would be identical to it: the builder then takes the container itself, which
    // it never changes. Large containers are not looked through; they are copied.
    bool _isSelfContained(const CosObject& container) {
        std::size_t budget = kSelfContainedScanBudget;
        _scan.clear();
        _scan.push_back(container);
        while (!_scan.empty()) {
            const CosObject current = std::move(_scan.back());
            _scan.pop_back();
            const std::vector<CosObject>* items = nullptr;
            const std::vector<CosDictionary::Entry>* entries = nullptr;
            if (auto array = current.asArray())
                items = &array->items();
            else
                entries = &current.asDictionary()->entries();
            const std::size_t count = items ? items->size() : entries->size();
            if (count > budget) return false;
            budget -= count;
            for (std::size_t i = 0; i < count; ++i) {
                const CosObject& item = items ? (*items)[i] : (*entries)[i].second;
                switch (item.kind()) {
                    case CosKind::Reference:
                    case CosKind::Stream:
                        return false;
                    case CosKind::Array:
                    case CosKind::Dictionary:
                        _scan.push_back(item);
                        break;
                    default:
                        break;
                }
            }
        }
        return true;
    }

    // Flate data inflated and deflated again at level 9, when that is shorter. Only
    // data that inflates to its very end is replaced: a truncated or damaged
    // stream keeps what readers may still get out of it.
    std::optional<Bytes> _redeflate(ByteView data) {
        InflateResult inflated;
        try {
            inflated = inflateZlib(data);
        } catch (const CosDataException&) {
            return std::nullopt;
        }
        if (!inflated.complete) return std::nullopt;
        if (inflated.data.empty() && data.size() > kLongestEmptyFlate) return std::nullopt;
        Bytes deflated = _deflater.deflate(inflated.data);
        if (deflated.size() >= data.size()) return std::nullopt;
        return deflated;
    }

    bool _isUnfiltered(const CosDictionary& dictionary) {
        const CosObject filter = _document.resolve(dictionary["Filter"]);
        if (filter.isNull()) return true;
        if (auto array = filter.asArray()) return array->empty();
        return false;
    }

    bool _isSingleFlate(const CosDictionary& dictionary) {
        CosObject filter = _document.resolve(dictionary["Filter"]);
        if (auto array = filter.asArray(); array && array->size() == 1) filter = _document.resolve((*array)[0]);
        return filter.isName("FlateDecode") || filter.isName("Fl");
    }

    void _drain() {
        while (!_stack.empty()) {
            Frame& frame = _stack.back();
            if (auto source = frame.source.asArray()) {
                if (frame.next == source->size()) {
                    _close();
                    continue;
                }
                const CosObject item = (*source)[frame.next++];
                CosArray target = *frame.target.asArray();
                // _start may push a frame: `frame` is not used after it.
                target.push(_start(item));
                continue;
            }
            const CosDictionary source = *frame.source.asDictionary();
            if (frame.next == source.size()) {
                _close();
                continue;
            }
            const auto& [key, item] = source.entries()[frame.next++];
            CosDictionary target = *frame.target.asDictionary();
            if (frame.streamDictionary) {
                const std::string_view name = key.name();
                if (name == "Length") continue;
                if (frame.freshDeflate && (name == "DecodeParms" || name == "DP")) continue;
                if (frame.freshDeflate && name == "Filter") {
                    target.set("Filter", CosName("FlateDecode"));
                    continue;
                }
            }
            target.set(key.name(), _start(item));
        }
    }

    void _close() {
        Frame& frame = _stack.back();
        if (frame.direct) _open.erase(frame.direct);
        if (frame.streamDictionary) {
            CosDictionary target = *frame.target.asDictionary();
            if (frame.freshDeflate && !target.containsKey("Filter")) target.set("Filter", CosName("FlateDecode"));
            target.set("Length", CosInteger{frame.dataLength});
        }
        _stack.pop_back();
    }

    CosDocument& _document;
    CosDocumentBuilder& _builder;
    bool _recompress;
    std::unordered_map<CosReference, CosObject> _copies;
    std::int64_t _copiedObjectCount = 0;
    std::int64_t _recompressedStreamCount = 0;
    std::vector<Frame> _stack;
    std::unordered_set<const void*> _open;
    ZlibDeflater _deflater{kDeflateLevel};
    std::vector<CosObject> _scan;
};

// The header's version when it reads as a number above 1.7, else "1.7".
std::string compactedVersion(const std::string& version) {
    double value = 0;
    const char* end = version.data() + version.size();
    auto [stop, error] = std::from_chars(version.data(), end, value);
    if (error != std::errc() || stop != end || !(value > 1.7)) return "1.7";
    return version;
}

const char* const kNoRootMessage = "document has no indirect /Root catalog to compact";

}  // namespace

CosCompactor::CosCompactor(CosDocument& document, CosCompactOptions options)
    : document(document), recompress(options.recompress), groupObjectStreamsByKind(options.groupObjectStreamsByKind) {}

CosCompactionResult CosCompactor::run() {
    if (document.securityHandler())
        throw std::invalid_argument("cannot compact an encrypted document; decrypt it first");
    const std::optional<CosObject> rootValue = document.trailer()["Root"];
    if (!rootValue || !rootValue->isReference()) throw std::logic_error(kNoRootMessage);

    CosDocumentBuilder builder;
    GraphCopier copier(document, builder, recompress);
    const std::optional<CosReference> root = copier.copyValue(*rootValue).asReference();
    // A /Root that leads to no container leaves the new file nothing to name.
    if (!root) throw std::logic_error(kNoRootMessage);

    CosBuildOptions options;
    options.objectStreams = true;
    options.groupObjectStreamsByKind = groupObjectStreamsByKind;
    options.version = compactedVersion(document.version());
    if (auto info = document.trailer()["Info"]; info && info->isReference() && document.resolve(*info).isDictionary())
        options.info = copier.copyValue(*info).asReference();

    CosCompactionResult result;
    result.bytes = builder.build(*root, options);
    result.originalObjectCount = static_cast<std::int64_t>(document.xrefEntries().size());
    result.copiedObjectCount = copier.copiedObjectCount();
    result.recompressedStreamCount = copier.recompressedStreamCount();
    return result;
}

}  // namespace pdf
