/*
 * Gives access to one page, combining its own dictionary entries with values inherited from the
 * page tree. Boxes and resources share one lookup that prefers an own entry of the right kind,
 * then fall back to defaults. Content streams are decoded and joined on each call, while the
 * annotation list is cached and rebuilt when its source array changes.
 */
#include "pdf_model/page.h"

#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/field_chains.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace detail {
// Works on a copy, so siblings that start from the same record do not affect each other. An entry
// of the wrong kind leaves the ancestor's value in place.
Inherited Inherited::mergedWith(const CosDictionary& node, CosDocument& document) const {
    Inherited merged = *this;
    if (auto v = document.resolve(node["Resources"]).asDictionary()) merged.resources = *v;
    if (auto v = document.resolve(node["MediaBox"]).asArray()) merged.mediaBox = *v;
    if (auto v = document.resolve(node["CropBox"]).asArray()) merged.cropBox = *v;
    if (auto v = document.resolve(node["Rotate"]).asInteger()) merged.rotate = *v;
    return merged;
}
}  // namespace detail

namespace {
template <typename T>
CosObject orNull(const std::optional<T>& value) {
    return value ? CosObject(*value) : CosObject();
}
}  // namespace

PdfPage::PdfPage(PdfDocument& document, CosDictionary dictionary, detail::Inherited inherited)
    : document_(&document), dictionary_(std::move(dictionary)), inherited_(std::move(inherited)) {}

CosDocument& PdfPage::cos() const {
    return document_->cosDocument();
}

// Only the kind is compared, not the content. An own /MediaBox array without area therefore still
// hides the inherited one, and mediaBox() then returns the default.
CosObject PdfPage::_own(std::string_view key, const CosObject& inherited, CosKind wanted) const {
    CosObject own = cos().resolve(dictionary_[key]);
    return own.kind() == wanted ? own : inherited;
}

std::optional<CosArray> PdfPage::_mediaBoxArray() const {
    return _own("MediaBox", orNull(inherited_.mediaBox), CosKind::Array).asArray();
}

std::optional<CosArray> PdfPage::_cropBoxArray() const {
    return _own("CropBox", orNull(inherited_.cropBox), CosKind::Array).asArray();
}

std::optional<PdfRect> PdfPage::_toRect(const std::optional<CosArray>& array) const {
    if (!array) return std::nullopt;
    return pdfRectFrom(cos(), *array);
}

bool PdfPage::_hasArea(const std::optional<PdfRect>& rect) {
    // Written so that NaN widths and heights fail.
    return rect && rect->width() > 0 && rect->height() > 0;
}

PdfRect PdfPage::mediaBox() const {
    std::optional<PdfRect> box = _toRect(_mediaBoxArray());
    return _hasArea(box) ? *box : kDefaultMediaBox;
}

// A crop box of 0 0 700 700 on a media box of 0 0 612 792 gives 0 0 612 700. One that lies wholly
// outside leaves no area, so the media box is returned.
PdfRect PdfPage::cropBox() const {
    const PdfRect media = mediaBox();
    std::optional<PdfRect> crop = _toRect(_cropBoxArray());
    if (!_hasArea(crop)) return media;
    PdfRect cut = crop->intersect(media);
    return _hasArea(cut) ? cut : media;
}

int PdfPage::rotation() const {
    std::optional<std::int64_t> value = cos().resolve(dictionary_["Rotate"]).asInteger();
    if (!value) value = inherited_.rotate;
    // The remainder keeps the sign of the value, so -90 stays -90 here and becomes 270 below.
    std::int64_t degrees = value.value_or(0) % 360;
    if (degrees < 0) degrees += 360;
    // Rounds down to a quarter turn: 100 gives 100 - 10 = 90.
    return static_cast<int>(degrees - degrees % 90);
}

CosDictionary PdfPage::resources() const {
    if (auto own = _own("Resources", orNull(inherited_.resources), CosKind::Dictionary).asDictionary()) return *own;
    return CosDictionary();
}

PdfPageContent PdfPage::contentBytes() const {
    // /Contents may be a single stream or an array of them; both end up in this list, in drawing
    // order.
    std::vector<CosStream> streams;
    CosObject contents = cos().resolve(dictionary_["Contents"]);
    if (auto stream = contents.asStream()) {
        streams.push_back(*stream);
    } else if (auto array = contents.asArray()) {
        for (const CosObject& item : *array) {
            if (auto stream = cos().resolve(item).asStream()) streams.push_back(*stream);
        }
    }
    PdfPageContent content;
    for (const CosStream& stream : streams) {
        Bytes piece;
        try {
            piece = cos().decodeStreamData(stream);
        } catch (const CosDataException&) {
            ++content.omittedStreams;
            continue;
        }
        // The newline keeps the last token of one stream from running into the first token of the
        // next. It counts towards the size limit.
        const std::size_t separator = content.bytes.empty() ? 0 : 1;
        // The subtraction cannot wrap around, because this test keeps the joined bytes within the
        // limit. A piece that does not fit is skipped, but a smaller one after it may still be
        // added.
        if (piece.size() + separator > kMaxContentBytes - content.bytes.size()) {
            ++content.omittedStreams;
            continue;
        }
        if (separator) content.bytes.push_back('\n');
        content.bytes.insert(content.bytes.end(), piece.begin(), piece.end());
    }
    return content;
}

// A change builds a new list and leaves the old one untouched, so callers that still hold the
// earlier pointer keep a valid list.
std::shared_ptr<const PdfAnnotationList> PdfPage::annotations() {
    CosObject annots = cos().resolve(dictionary_["Annots"]);
    std::optional<CosArray> array = annots.asArray();
    // The value -1 tells a missing or wrong /Annots from an empty array, which has length 0.
    const std::int64_t count = array ? static_cast<std::int64_t>(array->size()) : -1;
    // Identity and length: an editor that appends to the array or puts a new one
    // in its place gets a fresh list.
    if (annotations_ && annotsSource_.identity() == annots.identity() && annotsCount_ == count) return annotations_;
    auto list = std::make_shared<PdfAnnotationList>();
    if (array) {
        // One helper serves all annotations of this pass and goes away with it.
        detail::FieldChains chains(cos());
        for (const CosObject& item : *array) {
            if (auto dictionary = cos().resolve(item).asDictionary()) {
                list->push_back(PdfAnnotation::fromDict(*document_, *dictionary, &chains));
            }
        }
    }
    annotations_ = std::move(list);
    // Source and length are stored together with the list, as the next call compares both to
    // decide whether the list can be reused.
    annotsSource_ = annots;
    annotsCount_ = count;
    return annotations_;
}

}  // namespace pdf
