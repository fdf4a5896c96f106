#pragma once
// Vector snapshots: a region of a page taken out of its document as content, the
// appearances of the annotations over it and a detached copy of every resource
// they use, to be pasted onto a page of another document as a Stamp annotation,
// scaled into any rectangle, without rasterising.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pdf_editing/editor.h"
#include "pdf_model/rect.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfPage;

// A plain value: it refers to no document and stays valid after its source is
// dropped; it can be pasted any number of times.
struct PdfVectorSnapshot {
    // The region's size as shown (after the page's rotation), in points.
    double width = 0;
    double height = 0;
    // Content in the source page's own coordinates.
    Bytes content;
    // Detached: no references, streams held directly. Objects that the source
    // reached more than once are one shared value here.
    CosDictionary resources;
    // Maps the source page's coordinates into the snapshot's upright space, where
    // the region runs from (0, 0) to (width, height).
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

namespace detail {

// Copies values out of one document into detached values. Each object is copied
// once per copier: an object reached twice (fonts shared by many forms) gives
// the same copy, so a graph with shared parts does not grow exponentially. A
// reference met again while its own copy is being made is a cycle and becomes
// null; the page tree (a dictionary of /Type /Page or /Pages) is never carried.
class SnapshotCopier {
public:
    // Nesting of containers that a copy follows before it gives up (a data failure).
    static constexpr int kMaxDepth = 512;

    explicit SnapshotCopier(CosDocument& document) : document_(document) {}

    CosObject copy(const CosObject& value) { return copyAt(value, 0); }
    // True when the copy was made of an indirect object of the source.
    bool copiedFromObject(const CosObject& copy) const { return fromObjects_.contains(copy.identity()); }
    // The bytes a copied stream holds: the stored bytes, or in an encrypted file
    // the decrypted bytes still encoded by the stream's filters.
    Bytes _payloadOf(const CosStream& stream);

private:
    CosObject copyAt(const CosObject& value, int depth);
    CosObject copyContainer(const CosObject& value, int depth);

    CosDocument& document_;
    std::unordered_map<CosReference, CosObject> byReference_;
    std::unordered_set<CosReference> inProgress_;
    std::unordered_set<const void*> fromObjects_;
    // Containers already copied, by identity; each entry holds its source so the
    // address stays its own.
    std::unordered_map<const void*, std::pair<CosObject, CosObject>> byIdentity_;
};

}  // namespace detail

namespace PdfVectorSnapshotEditing {

// The whole content of the page, the annotations that overlap the region, and
// their resources. The region only bounds what a paste shows. A page whose
// content did not decode completely fails with CosFormatException.
PdfVectorSnapshot captureVectorSnapshot(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect);

// A Stamp annotation (/QuenPdfVectorSnapshot true) drawing the snapshot scaled
// into the rectangle; gives the object number of the new form XObject, or -1
// (nothing changed) when the snapshot or the rectangle is empty.
std::int64_t pasteVectorSnapshot(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect,
                                 const PdfVectorSnapshot& snapshot);

// Snapshots of many pages of one document pasted into one other document: what the
// pages share (fonts, images, forms) is copied once and written once, where single
// captures and pastes would copy it for every page. The snapshots it captures belong to
// it (pasting writes references into them) and are pasted through it only.
class PdfVectorSnapshotBatch {
public:
    PdfVectorSnapshotBatch(PdfEditor& source, PdfEditor& target);
    PdfVectorSnapshot capture(std::int64_t pageIndex, const PdfRect& rect);
    std::int64_t paste(std::int64_t pageIndex, const PdfRect& rect, const PdfVectorSnapshot& snapshot);

private:
    PdfEditor& source_;
    PdfEditor& target_;
    detail::SnapshotCopier copier_;
    // Containers of the snapshots already written into the target, with what their
    // holders keep (a reference, or the container itself).
    std::unordered_map<const void*, std::pair<CosObject, CosObject>> written_;
};

// Draws the region's annotations; adds their copied appearances to the copied
// resources' /XObject. None when no annotation was taken.
std::optional<Bytes> _snapshotAnnotations(PdfPage& page, const PdfRect& rect, detail::SnapshotCopier& copier,
                                          CosDictionary& resources);

}  // namespace PdfVectorSnapshotEditing

namespace PdfAnnotationClipboard {

// A deep copy of a detached value that keeps its sharing: a container reached
// twice is copied once.
CosObject _copyDetached(const CosObject& value);

// Streams held inside the value become new indirect objects of the editor's
// update, replaced in place by their references; so do dictionaries and arrays
// that the value holds more than once, so that a shared part is written once.
void _hoistStreams(PdfEditor& editor, CosObject& value);
// The same, remembering across calls what was written: a container hoisted by an
// earlier call is not written again. Containers for which `alsoObject` answers true
// become objects too, however often the value holds them.
void _hoistStreams(PdfEditor& editor, CosObject& value,
                   std::unordered_map<const void*, std::pair<CosObject, CosObject>>& written,
                   const std::function<bool(const CosObject&)>& alsoObject);

}  // namespace PdfAnnotationClipboard

// A whole number as an integer, anything else as the shortest plain decimal that
// reads back as the same double; -0 is "0". Non-finite: CosArgumentError.
std::string _fmtNum(double value);

}  // namespace pdf
