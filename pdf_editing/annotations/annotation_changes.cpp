// Changes to annotations already on a page: removal with their popups, moving,
// and contents.
#include <functional>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_model/document.h"
#include "pdf_model/identity_set.h"
#include "pdf_objects/document.h"

namespace pdf::PdfAnnotationEditing {

// Collects the dictionaries to drop first and then filters the page's list once, so an annotation
// and its popup leave together.
void removeAnnotations(PdfEditor& editor, std::int64_t pageIndex,
                       const std::vector<std::shared_ptr<PdfAnnotation>>& annotations) {
    editor._changing([&]() {
        CosDocument& cos = editor.document().cosDocument();
        detail::IdentitySet doomed;
        for (const std::shared_ptr<PdfAnnotation>& annotation : annotations) {
            // Null entries are skipped, and a duplicate adds nothing new to the set.
            if (!annotation) continue;
            doomed.insert(annotation->dictionary());
            // A popup is an entry of its own in /Annots and would stay behind without its parent.
            // A /Popup that does not resolve to a dictionary is ignored.
            if (auto popup = cos.resolve(annotation->dictionary()["Popup"]).asDictionary()) doomed.insert(*popup);
        }
        // An empty list, or one of nulls only, ends here before the page's list is opened.
        if (doomed.size() == 0) return;
        // Entries are usually references while the set holds dictionaries, so the resolved object
        // is compared, not the stored one.
        const bool removed = PdfPageAnnotationList(editor, pageIndex).removeWhere(
            [&](const CosObject&, const CosObject& resolved) { return resolved.isDictionary() && doomed.contains(resolved); });
        if (removed) editor._markAnnotations({pageIndex}, true);
    });
}

void removeAnnotation(PdfEditor& editor, std::int64_t pageIndex, const std::shared_ptr<PdfAnnotation>& annotation) {
    // removeAnnotations opens its own _changing, so the two nest; _changing has to keep allowing
    // that. A null annotation becomes a list whose only entry is skipped.
    editor._changing([&]() {
        removeAnnotations(editor, pageIndex, {annotation});
    });
}

namespace {

using PairFunction = std::function<PdfPoint(PdfPoint)>;

}  // namespace

// A new array of the value's numbers with every complete (x, y) pair mapped;
// none when the value is no array or holds anything but numbers.
std::optional<CosArray> _mapPointPairs(CosDocument& cos, const CosObject& value, const PairFunction& map) {
    std::optional<CosArray> array = cos.resolve(value).asArray();
    if (!array) return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(array->size());
    for (const CosObject& item : *array) {
        std::optional<double> number = cos.resolve(item).asNumber();
        // One item that is not a number discards the whole result, so a caller never stores a
        // half-mapped array.
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    CosArray out;
    // A trailing number without a partner is dropped: [10 20 30 40 50] shifted by (1, 2) gives [11
    // 22 31 42].
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        const PdfPoint mapped = map({numbers[i], numbers[i + 1]});
        out.push(CosReal{mapped.x});
        out.push(CosReal{mapped.y});
    }
    return out;
}

std::optional<CosArray> _mapPoints(CosDocument& cos, const CosObject& value, const std::function<double(double)>& x,
                                   const std::function<double(double)>& y) {
    return _mapPointPairs(cos, value, [&](PdfPoint p) { return PdfPoint{x(p.x), y(p.y)}; });
}

void moveAnnotation(PdfEditor& editor, std::int64_t pageIndex, const PdfAnnotation& annotation, double dx, double dy) {
    editor._changing([&]() {
        _requireFinite("dx", dx);
        _requireFinite("dy", dy);
        // Called only for its range error, which has to come before the dictionary is touched.
        editor.document().page(pageIndex);
        CosDocument& cos = editor.document().cosDocument();
        CosDictionary dict = annotation.dictionary();
        const PdfRect& r = annotation.rect();
        // Both corners shift alike, so the size stays and the existing appearance fits without
        // being redrawn: (10, 10, 30, 20) moved by (5, -3) becomes (15, 7, 35, 17).
        dict.set("Rect", _rectArray(PdfRect(r.left() + dx, r.bottom() + dy, r.right() + dx, r.top() + dy)));

        const auto shiftX = [dx](double x) { return x + dx; };
        const auto shiftY = [dy](double y) { return y + dy; };
        for (const char* key : {"QuadPoints", "L", "Vertices", "CL"}) {
            const std::optional<CosObject> value = dict[key];
            if (!value) continue;
            // A value that cannot be mapped stays as stored, while the other keys still move.
            if (std::optional<CosArray> mapped = _mapPoints(cos, *value, shiftX, shiftY)) dict.set(key, *mapped);
        }
        // /InkList is an array of point arrays, one per stroke, so it needs a level of looping
        // that the flat keys above do not.
        if (std::optional<CosArray> inkList = cos.resolve(dict["InkList"]).asArray()) {
            CosArray moved;
            for (const CosObject& stroke : *inkList) {
                std::optional<CosArray> mapped = _mapPoints(cos, stroke, shiftX, shiftY);
                // An unreadable stroke is kept unmoved, which preserves the number and order of
                // strokes.
                moved.push(mapped ? CosObject(*mapped) : stroke);
            }
            dict.set("InkList", moved);
        }
        // Recorded once, after the last key is set.
        _markAnnotationChanged(editor, pageIndex, dict);
    });
}

void setAnnotationContents(PdfEditor& editor, std::int64_t pageIndex, const PdfAnnotation& annotation,
                           std::u16string_view text) {
    editor._changing([&]() {
        editor.document().page(pageIndex);
        CosDictionary dict = annotation.dictionary();
        if (!text.empty()) {
            dict.set("Contents", CosString::fromText(text));
        } else {
            // The key is removed rather than set to an empty string, so the annotation reads as
            // having no contents.
            dict.remove("Contents");
        }
        _markAnnotationChanged(editor, pageIndex, dict, false);
    });
}

}  // namespace pdf::PdfAnnotationEditing
