// Vector snapshots of page regions, and pasting them as stamps.
#include "pdf_editing/pages/vector_snapshot.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_flattening.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

// ---- copying out of the source document ---------------------------------------------

namespace detail {

namespace {

std::optional<std::string> firstFilterName(CosDocument& document, const CosDictionary& dict) {
    const CosObject filter = document.resolve(dict["Filter"]);
    if (auto name = filter.asName()) return std::string(name->name());
    if (auto array = filter.asArray(); array && !array->empty())
        if (auto name = document.resolve((*array)[0]).asName()) return std::string(name->name());
    return std::nullopt;
}

// A copied dictionary of a stream whose payload was taken before its /Crypt
// filter: the filter and its parameters go, as the data no longer need them.
void dropCryptFilter(CosDocument& document, CosDictionary& dict) {
    const CosObject filter = document.resolve(dict["Filter"]);
    if (filter.isName("Crypt")) {
        dict.remove("Filter");
        dict.remove("DecodeParms");
        return;
    }
    std::optional<CosArray> filters = filter.asArray();
    if (!filters || filters->empty() || !document.resolve((*filters)[0]).isName("Crypt")) return;
    std::vector<CosObject> rest(filters->begin() + 1, filters->end());
    dict.set("Filter", CosArray(rest));
    if (auto parms = document.resolve(dict["DecodeParms"]).asArray(); parms && !parms->empty()) {
        std::vector<CosObject> restParms(parms->begin() + 1, parms->end());
        dict.set("DecodeParms", CosArray(restParms));
    }
}

}  // namespace

Bytes SnapshotCopier::_payloadOf(const CosStream& stream) {
    if (!document_.securityHandler()) return stream.data().toBytes();
    // Decrypted but not decoded: the copy keeps /Filter and needs no key.
    return document_.decodeStreamData(stream, firstFilterName(document_, stream.dictionary()));
}

CosObject SnapshotCopier::copyAt(const CosObject& value, int depth) {
    if (depth > kMaxDepth) throw CosParseException("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    if (std::optional<CosReference> reference = value.asReference()) {
        if (auto done = byReference_.find(*reference); done != byReference_.end()) return done->second;
        if (inProgress_.count(*reference)) return CosObject();  // a cycle is cut here
        inProgress_.insert(*reference);
        CosObject copied = copyAt(document_.resolve(value), depth + 1);
        if (copied.identity()) fromObjects_.insert(copied.identity());
        inProgress_.erase(*reference);
        byReference_.emplace(*reference, copied);
        return copied;
    }
    if (value.isDictionary() || value.isArray() || value.isStream()) return copyContainer(value, depth);
    // Numbers, names, booleans, null and strings are values: sharing them is copying.
    return value;
}

CosObject SnapshotCopier::copyContainer(const CosObject& value, int depth) {
    const void* id = value.identity();
    if (auto done = byIdentity_.find(id); done != byIdentity_.end()) return done->second.second;
    CosObject result;
    if (std::optional<CosStream> stream = value.asStream()) {
        const SharedBytes data = document_.securityHandler() ? SharedBytes(_payloadOf(*stream)) : stream->data();
        CosDictionary dict;
        for (const auto& [key, entry] : stream->dictionary()) {
            if (key.name() == "Length") continue;
            dict.set(key.name(), copyAt(entry, depth + 1));
        }
        // An encrypted file's crypt filter has done its work on the payload.
        if (document_.securityHandler()) dropCryptFilter(document_, dict);
        dict.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
        result = CosStream(dict, data);
    } else if (std::optional<CosDictionary> source = value.asDictionary()) {
        const CosObject type = document_.resolve((*source)["Type"]);
        if (type.isName("Page") || type.isName("Pages")) {
            result = CosObject();  // the page tree never comes along
        } else {
            CosDictionary dict;
            for (const auto& [key, entry] : *source) dict.set(key.name(), copyAt(entry, depth + 1));
            result = dict;
        }
    } else {
        CosArray array;
        const CosArray items = *value.asArray();
        for (const CosObject& item : items) array.push(copyAt(item, depth + 1));
        result = array;
    }
    byIdentity_.emplace(id, std::make_pair(value, result));
    return result;
}

}  // namespace detail

// ---- numbers ----------------------------------------------------------------------------

std::string _fmtNum(double value) {
    if (!std::isfinite(value)) throw CosArgumentError("value", realToDiagnosticText(value), "must be finite");
    if (value == 0) return "0";
    char buffer[400];
    if (value == std::trunc(value)) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0).ptr;
        return std::string(buffer, end);
    }
    // Fixed notation without a precision is the shortest text that reads back.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

// ---- capture ----------------------------------------------------------------------------

namespace PdfVectorSnapshotEditing {

namespace {

bool isReply(CosDocument& cos, const PdfAnnotation& annotation) {
    if (!annotation.dictionary().containsKey("IRT")) return false;
    if (cos.resolve(annotation.dictionary()["IRT"]).isNull()) return false;
    const std::optional<std::string> type = annotation.replyType();
    return !type || *type == "R";
}

bool overlaps(const PdfRect& a, const PdfRect& region) {
    return a.right() > region.left() && a.left() < region.right() && a.top() > region.bottom() &&
           a.bottom() < region.top();
}

}  // namespace

std::optional<Bytes> _snapshotAnnotations(PdfPage& page, const PdfRect& rect, detail::SnapshotCopier& copier,
                                          CosDictionary& resources) {
    CosDocument& cos = page.document().cosDocument();
    CosDictionary names;
    if (auto existing = resources["XObject"].value_or(CosObject()).asDictionary())
        for (const auto& [key, value] : *existing) names.set(key.name(), value);

    ContentWriter writer;
    bool any = false;
    std::int64_t counter = 0;
    for (const std::shared_ptr<PdfAnnotation>& annotation : *page.annotations()) {
        if (isReply(cos, *annotation)) continue;
        if (annotation->dictionary().containsKey("StateModel")) continue;
        if (!overlaps(annotation->rect(), rect)) continue;
        std::optional<PdfAnnotationEditing::PdfAppearancePlacement> placed =
            PdfAnnotationEditing::_flattenPlacement(cos, *annotation);
        if (!placed) continue;
        const std::optional<CosReference> reference = cos.referenceTo(placed->appearance);
        const CosObject copied = copier.copy(reference ? CosObject(*reference) : CosObject(placed->appearance));
        std::string name;
        do {
            name = "SnapAnnot" + std::to_string(counter++);
        } while (names.containsKey(name));
        names.set(name, copied);
        const PdfMatrix& a = placed->placement;
        writer.save();
        writer.concatMatrix(a.a(), a.b(), a.c(), a.d(), a.e(), a.f());
        writer.drawXObject(name);
        writer.restore();
        any = true;
    }
    if (!any) return std::nullopt;
    resources.set("XObject", names);
    return writer.takeBytes();
}

namespace {

PdfVectorSnapshot capture(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect,
                          detail::SnapshotCopier& copier) {
    PdfAnnotationEditing::_requireFinite("rect", rect);
    CosDocument& cos = editor.document().cosDocument();
    std::shared_ptr<PdfPage> page = editor.document().page(pageIndex);

    PdfPageContent pageContent = page->contentBytes();
    // A snapshot missing part of its page would silently drop what that part drew.
    if (!pageContent.complete()) throw CosFormatException("page content could not be decoded completely");

    PdfVectorSnapshot snapshot;
    const std::optional<CosObject> ownResources = page->dictionary()["Resources"];
    const CosObject resourcesSource =
        cos.resolve(ownResources).isDictionary() ? *ownResources : CosObject(page->resources());
    // A dictionary of the snapshot's own: the annotations' names go into it, and an
    // appearance that shares the page's resources keeps the copier's copy, which must not
    // come to hold that appearance (a reference cycle is never freed).
    const CosDictionary copiedResources = copier.copy(resourcesSource).asDictionary().value_or(CosDictionary());
    for (const auto& [key, value] : copiedResources) snapshot.resources.set(key.name(), value);

    if (std::optional<Bytes> annotations = _snapshotAnnotations(*page, rect, copier, snapshot.resources)) {
        Bytes content = bytesOf("q\n");
        content.insert(content.end(), pageContent.bytes.begin(), pageContent.bytes.end());
        const Bytes close = bytesOf("\nQ\n");
        content.insert(content.end(), close.begin(), close.end());
        content.insert(content.end(), annotations->begin(), annotations->end());
        snapshot.content = std::move(content);
    } else {
        snapshot.content = std::move(pageContent.bytes);
    }

    const double l = rect.left(), b = rect.bottom(), r = rect.right(), t = rect.top();
    const double w = r - l, h = t - b;
    switch (page->rotation()) {
        case 90:
            snapshot.matrix = {0, -1, 1, 0, -b, r};
            snapshot.width = h;
            snapshot.height = w;
            break;
        case 180:
            snapshot.matrix = {-1, 0, 0, -1, r, t};
            snapshot.width = w;
            snapshot.height = h;
            break;
        case 270:
            snapshot.matrix = {0, 1, -1, 0, t, -l};
            snapshot.width = h;
            snapshot.height = w;
            break;
        default:
            snapshot.matrix = {1, 0, 0, 1, -l, -b};
            snapshot.width = w;
            snapshot.height = h;
            break;
    }
    return snapshot;
}

// Resources: the form's /Resources as the target is to hold it; `hoist` writes its
// streams and shared parts as objects of the target.
template <typename Hoist>
std::int64_t paste(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect, const PdfVectorSnapshot& snapshot,
                   const std::function<CosObject()>& resources, Hoist hoist) {
    return editor._changing([&]() -> std::int64_t {
        PdfAnnotationEditing::_requireFinite("rect", rect);
        PdfAnnotationEditing::_requireFinite("snapshot.width", snapshot.width);
        PdfAnnotationEditing::_requireFinite("snapshot.height", snapshot.height);
        for (double v : snapshot.matrix) PdfAnnotationEditing::_requireFinite("snapshot.matrix", v);
        editor.document().page(pageIndex);
        if (!(snapshot.width > 0) || !(snapshot.height > 0) || !(rect.width() > 0) || !(rect.height() > 0)) return -1;

        std::string head = "q ";
        for (std::size_t i = 0; i < snapshot.matrix.size(); ++i) {
            if (i) head += ' ';
            head += _fmtNum(snapshot.matrix[i]);
        }
        head += " cm\n";
        Bytes data = bytesOf(head);
        data.insert(data.end(), snapshot.content.begin(), snapshot.content.end());
        data.push_back('\n');
        data.push_back('Q');

        CosDictionary dict;
        dict.set("Type", CosName("XObject"));
        dict.set("Subtype", CosName("Form"));
        dict.set("BBox", PdfAnnotationEditing::_rectArray(PdfRect(0, 0, snapshot.width, snapshot.height)));
        dict.set("Resources", resources());
        // The page's content, decoded by the capture, is compressed again: a sheet of
        // a whole manual would otherwise be several times the manual's size.
        Bytes encoded = deflateZlib(ByteView(data.data(), data.size()), 6);
        dict.set("Filter", CosName("FlateDecode"));
        dict.set("Length", CosInteger{static_cast<std::int64_t>(encoded.size())});
        CosObject dictObject = dict;
        hoist(dictObject);
        const CosReference formRef = editor.updater().addObject(CosStream(dict, SharedBytes(std::move(encoded))));

        ContentWriter appearance;
        appearance.save();
        appearance.concatMatrix(rect.width() / snapshot.width, 0, 0, rect.height() / snapshot.height, rect.left(),
                                rect.bottom());
        appearance.drawXObject("Cap");
        appearance.restore();
        CosDictionary xObjects;
        xObjects.set("Cap", formRef);

        CosDictionary annotation =
            PdfAnnotationEditing::_markupDict("Stamp", rect, 0x000000, std::nullopt, std::nullopt);
        annotation.set("QuenPdfVectorSnapshot", CosBoolean{true});
        PdfAnnotationEditing::_addAnnotation(
            editor, pageIndex, annotation,
            PdfAnnotationEditing::_form(rect, appearance,
                                        PdfAnnotationEditing::_resources(std::nullopt, std::nullopt, xObjects)));
        return formRef.objectNumber;
    });
}

}  // namespace

PdfVectorSnapshot captureVectorSnapshot(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect) {
    detail::SnapshotCopier copier(editor.document().cosDocument());
    return capture(editor, pageIndex, rect, copier);
}

std::int64_t pasteVectorSnapshot(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect,
                                 const PdfVectorSnapshot& snapshot) {
    // A copy per paste: the snapshot stays a plain value that can be pasted again.
    return paste(
        editor, pageIndex, rect, snapshot,
        [&] { return PdfAnnotationClipboard::_copyDetached(snapshot.resources); },
        [&](CosObject& value) { PdfAnnotationClipboard::_hoistStreams(editor, value); });
}

PdfVectorSnapshotBatch::PdfVectorSnapshotBatch(PdfEditor& source, PdfEditor& target)
    : source_(source), target_(target), copier_(source.document().cosDocument()) {}

PdfVectorSnapshot PdfVectorSnapshotBatch::capture(std::int64_t pageIndex, const PdfRect& rect) {
    return PdfVectorSnapshotEditing::capture(source_, pageIndex, rect, copier_);
}

std::int64_t PdfVectorSnapshotBatch::paste(std::int64_t pageIndex, const PdfRect& rect,
                                           const PdfVectorSnapshot& snapshot) {
    // The snapshot's own resources dictionary goes in as it is: it is made per capture,
    // while what it holds is shared with the other captures and written once.
    return PdfVectorSnapshotEditing::paste(
        target_, pageIndex, rect, snapshot, [&] { return CosObject(snapshot.resources); },
        [&](CosObject& value) {
            // What the source kept as an object stays one, so a font dictionary that every
            // page uses is written once, not inline in every page.
            PdfAnnotationClipboard::_hoistStreams(target_, value, written_, [&](const CosObject& copy) {
                return copier_.copiedFromObject(copy);
            });
        });
}

}  // namespace PdfVectorSnapshotEditing

// ---- the clipboard ------------------------------------------------------------------

namespace PdfAnnotationClipboard {

namespace {

bool isContainer(const CosObject& value) { return value.isDictionary() || value.isArray() || value.isStream(); }

// With a work list, as the other graph copies: a value may nest as deeply as the
// file did. Each container's copy is recorded before its children are copied,
// so a container reached again, even from inside itself, gives the same copy.
CosObject copyDetached(const CosObject& value) {
    std::unordered_map<const void*, std::pair<CosObject, CosObject>> done;
    std::vector<std::pair<CosObject, CosObject>> work;  // (source, its empty copy)
    auto copyOf = [&](const CosObject& source) -> CosObject {
        if (!isContainer(source)) return source;
        if (auto hit = done.find(source.identity()); hit != done.end()) return hit->second.second;
        CosObject copy;
        if (auto stream = source.asStream()) {
            CosStream empty(CosDictionary(), stream->data());
            empty.setReference(std::nullopt);
            copy = empty;
        } else if (source.isDictionary()) {
            copy = CosDictionary();
        } else {
            copy = CosArray();
        }
        done.emplace(source.identity(), std::make_pair(source, copy));
        work.emplace_back(source, copy);
        return copy;
    };
    const CosObject result = copyOf(value);
    while (!work.empty()) {
        const auto [source, copy] = work.back();
        work.pop_back();
        if (auto stream = source.asStream()) {
            CosDictionary dict = copy.asStream()->dictionary();
            for (const auto& [key, entry] : stream->dictionary()) dict.set(key.name(), copyOf(entry));
        } else if (auto dict = source.asDictionary()) {
            CosDictionary target = *copy.asDictionary();
            for (const auto& [key, entry] : *dict) target.set(key.name(), copyOf(entry));
        } else {
            CosArray target = *copy.asArray();
            const CosArray items = *source.asArray();
            for (const CosObject& item : items) target.push(copyOf(item));
        }
    }
    return result;
}

// The containers inside a value, each with the number of places that hold it.
std::unordered_map<const void*, std::pair<CosObject, int>> holderCounts(const CosObject& root) {
    std::unordered_map<const void*, std::pair<CosObject, int>> counts;
    std::vector<CosObject> work{root};
    while (!work.empty()) {
        const CosObject value = work.back();
        work.pop_back();
        auto [entry, first] = counts.try_emplace(value.identity(), value, 0);
        ++entry->second.second;
        if (!first) continue;
        auto push = [&work](const CosObject& child) {
            if (isContainer(child)) work.push_back(child);
        };
        if (auto stream = value.asStream()) {
            for (const auto& [key, child] : stream->dictionary()) push(child);
        } else if (auto dict = value.asDictionary()) {
            for (const auto& [key, child] : *dict) push(child);
        } else if (auto array = value.asArray()) {
            for (const CosObject& child : *array) push(child);
        }
    }
    return counts;
}

class Hoister {
public:
    using Written = std::unordered_map<const void*, std::pair<CosObject, CosObject>>;
    Hoister(PdfEditor& editor, const CosObject& root, Written& done,
            std::function<bool(const CosObject&)> alsoObject = {})
        : editor_(editor), counts_(holderCounts(root)), done_(done), alsoObject_(std::move(alsoObject)) {}

    // The value as its holder keeps it: a reference for a stream or a shared
    // container, the value itself otherwise. Children are hoisted before their
    // holder (so they take the lower numbers), with a work list rather than
    // recursion: a value may nest as deeply as the file did. A container met
    // again inside itself is left where it is.
    CosObject visit(const CosObject& root) {
        if (!isContainer(root)) return root;
        std::unordered_set<const void*> entered;
        std::vector<Frame> stack;
        auto enter = [&](const CosObject& value) {
            entered.insert(value.identity());
            Frame frame{value, value, {}, 0};
            if (auto stream = value.asStream()) frame.holder = stream->dictionary();
            if (auto dict = frame.holder.asDictionary())
                for (const auto& [key, child] : *dict) frame.keys.emplace_back(key.name());
            stack.push_back(std::move(frame));
        };
        enter(root);
        CosObject result;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const std::optional<CosDictionary> dict = frame.holder.asDictionary();
            const std::optional<CosArray> array = dict ? std::nullopt : frame.holder.asArray();
            const std::size_t count = dict ? frame.keys.size() : array ? array->size() : 0;
            if (frame.next < count) {
                const CosObject child = dict ? (*dict)[frame.keys[frame.next]].value_or(CosObject()) : (*array)[frame.next];
                if (isContainer(child) && !done_.contains(child.identity()) && !entered.contains(child.identity())) {
                    enter(child);  // its result lands at frame.next when it is done
                    continue;
                }
                if (auto hit = done_.find(child.identity()); isContainer(child) && hit != done_.end())
                    place(frame, hit->second.second);
                ++frame.next;
                continue;
            }
            const CosObject value = frame.value;
            const bool isRoot = stack.size() == 1;
            CosObject kept = value;
            if (!isRoot &&
                (value.isStream() || counts_[value.identity()].second > 1 || (alsoObject_ && alsoObject_(value))))
                kept = editor_.updater().addObject(value);
            done_.emplace(value.identity(), std::make_pair(value, kept));
            stack.pop_back();
            if (stack.empty()) {
                result = kept;
            } else {
                place(stack.back(), kept);
                ++stack.back().next;
            }
        }
        return result;
    }

private:
    struct Frame {
        CosObject value;
        CosObject holder;               // the value, or a stream's dictionary
        std::vector<std::string> keys;  // a dictionary's keys when it was entered
        std::size_t next = 0;
    };

    // A child that became a reference replaces the child in its holder.
    static void place(const Frame& frame, const CosObject& replaced) {
        if (!replaced.isReference()) return;
        if (auto dict = frame.holder.asDictionary()) {
            dict->set(frame.keys[frame.next], replaced);
        } else if (auto array = frame.holder.asArray()) {
            array->set(frame.next, replaced);
        }
    }

    PdfEditor& editor_;
    std::unordered_map<const void*, std::pair<CosObject, int>> counts_;
    Written& done_;
    std::function<bool(const CosObject&)> alsoObject_;
};

}  // namespace

CosObject _copyDetached(const CosObject& value) { return copyDetached(value); }

void _hoistStreams(PdfEditor& editor, CosObject& value) {
    Hoister::Written written;
    Hoister hoister(editor, value, written);
    value = hoister.visit(value);
}

void _hoistStreams(PdfEditor& editor, CosObject& value, Hoister::Written& written,
                   const std::function<bool(const CosObject&)>& alsoObject) {
    Hoister hoister(editor, value, written, alsoObject);
    value = hoister.visit(value);
}

}  // namespace PdfAnnotationClipboard

}  // namespace pdf
