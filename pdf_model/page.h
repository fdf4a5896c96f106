#pragma once
// One page of a document: its boxes, rotation, resources, content and
// annotations, with the attributes that the page tree passes down to it. The
// page's own entries are read on every access and win over inherited ones.
// A page, like every view made from a document, must not outlive its document.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_model/rect.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfDocument;
class PdfAnnotation;

namespace detail {
// The page attributes that a page inherits from its ancestors; each is absent
// when no ancestor gives one of the right kind.
struct Inherited {
    std::optional<CosDictionary> resources;
    std::optional<CosArray> mediaBox;
    std::optional<CosArray> cropBox;
    std::optional<std::int64_t> rotate;

    // The record for the children of an intermediate node: the node's own
    // /Resources, /MediaBox, /CropBox and /Rotate where they have the expected
    // kind (an integer /Rotate only), this record's values otherwise.
    Inherited mergedWith(const CosDictionary& node, CosDocument& document) const;
};
}  // namespace detail

// A page's content streams, decoded and joined with a newline before each piece.
struct PdfPageContent {
    Bytes bytes;
    // Content streams that could not be decoded and are missing from `bytes`.
    // Content with a gap must not be written back: that would delete the part of
    // the page the missing streams drew.
    std::size_t omittedStreams = 0;

    bool complete() const { return omittedStreams == 0; }
};

using PdfAnnotationList = std::vector<std::shared_ptr<PdfAnnotation>>;

class PdfPage {
public:
    // US Letter, for pages without a usable media box.
    static constexpr PdfRect kDefaultMediaBox{0, 0, 612, 792};
    // Joined content past this size is left out like a stream that fails to
    // decode: a /Contents array can name one large stream many times.
    static constexpr std::size_t kMaxContentBytes = std::size_t{256} << 20;

    PdfPage(PdfDocument& document, CosDictionary dictionary, detail::Inherited inherited);
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    PdfDocument& document() const { return *document_; }
    const CosDictionary& dictionary() const { return dictionary_; }
    const detail::Inherited& inherited() const { return inherited_; }

    // The media box when it has area, else 0 0 612 792.
    PdfRect mediaBox() const;
    // The crop box cut to the media box when that leaves an area, else the media box.
    PdfRect cropBox() const;
    // 0, 90, 180 or 270.
    int rotation() const;
    // The page's resources; a new empty dictionary, not attached to the page, when
    // there are none.
    CosDictionary resources() const;
    // The decoded content. A stream that fails to decode is left out and counted.
    PdfPageContent contentBytes() const;
    // The page's annotations, built again only when /Annots was replaced or its
    // length changed since the last call.
    std::shared_ptr<const PdfAnnotationList> annotations();

    // The page's own entry under key, resolved, when it has the wanted kind; else
    // the inherited value (null when there is none).
    CosObject _own(std::string_view key, const CosObject& inherited, CosKind wanted) const;
    std::optional<CosArray> _mediaBoxArray() const;
    std::optional<CosArray> _cropBoxArray() const;
    // The rectangle of a box array, or none.
    std::optional<PdfRect> _toRect(const std::optional<CosArray>& array) const;
    // Present, with width and height greater than 0.
    static bool _hasArea(const std::optional<PdfRect>& rect);

private:
    CosDocument& cos() const;

    PdfDocument* document_;
    CosDictionary dictionary_;
    detail::Inherited inherited_;
    // The annotation list last built, the /Annots object it came from and that
    // object's length (-1 when it was no array).
    std::shared_ptr<const PdfAnnotationList> annotations_;
    CosObject annotsSource_;
    std::int64_t annotsCount_ = -1;
};

}  // namespace pdf
