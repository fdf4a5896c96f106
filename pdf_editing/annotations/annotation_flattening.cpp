// Flattening: each visible annotation's normal appearance drawn into the page's
// content, and the annotation taken off the page.
#include "pdf_editing/annotations/annotation_flattening.h"

#include <cmath>
#include <string>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_model/document.h"
#include "pdf_model/identity_set.h"
#include "pdf_model/matrix_geometry.h"
#include "pdf_model/page.h"

namespace pdf::PdfAnnotationEditing {

namespace {

// Bit values of /F, tested together: 4 (Print) alone passes, while 6 (Print and Hidden) does not.
constexpr std::int64_t kHiddenFlag = 2;
constexpr std::int64_t kNoViewFlag = 32;

bool finiteMatrix(const PdfMatrix& m) {
    return std::isfinite(m.a()) && std::isfinite(m.b()) && std::isfinite(m.c()) && std::isfinite(m.d()) &&
           std::isfinite(m.e()) && std::isfinite(m.f());
}

// With no /Filter in the dictionary, readers take the bytes as they are, so only uncompressed
// content may be passed.
CosStream lengthOnlyStream(Bytes data) {
    CosDictionary dict;
    dict.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    return CosStream(dict, SharedBytes(std::move(data)));
}

}  // namespace

// Fewer than six entries give the identity. Within a full array, an entry that is not a number
// keeps its identity value: [2 null 0 2 5 5] reads as 2 0 0 2 5 5.
PdfMatrix _formMatrix(CosDocument& document, const CosStream& form) {
    std::optional<CosArray> array = document.resolve(form.dictionary()["Matrix"]).asArray();
    if (!array || array->size() < 6) return PdfMatrix::identity;
    double values[6] = {1, 0, 0, 1, 0, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        if (std::optional<double> number = document.resolve((*array)[i]).asNumber()) values[i] = *number;
    }
    return PdfMatrix::row(values);
}

std::optional<PdfAppearancePlacement> _flattenPlacement(CosDocument& document, const PdfAnnotation& annotation) {
    if (annotation.flags() & (kHiddenFlag | kNoViewFlag)) return std::nullopt;
    if (annotation.subtype() == "Popup") return std::nullopt;
    std::optional<CosStream> appearance = annotation.normalAppearance();
    if (!appearance) return std::nullopt;
    std::optional<PdfRect> bbox = pdfRectFrom(document, appearance->dictionary()["BBox"].value_or(CosObject()));
    if (!bbox) return std::nullopt;
    const PdfRect& rect = annotation.rect();
    // The negated comparison also turns away NaN, which a test for "at most 0" would let through.
    if (!(rect.width() > 0) || !(rect.height() > 0)) return std::nullopt;
    // The Do operator applies the form's /Matrix by itself, so the placement must only fit the
    // already transformed box onto /Rect.
    const PdfMatrix placement = fitFormToRect(*bbox, _formMatrix(document, *appearance), rect);
    // Numbers a file can hold may still overflow once multiplied: such a placement
    // has no form in a content stream.
    if (!finiteMatrix(placement)) return std::nullopt;
    return PdfAppearancePlacement{*appearance, placement};
}

// Opens the save that goes in front of the page's old content; the first operator of the
// flattening stream closes it.
CosStream _rawStream() { return lengthOnlyStream(bytesOf("q\n")); }

// Gathers drawing, names and matches in local objects and changes the page only once an annotation
// has qualified. The new content reads: q, the old streams, Q, then for each annotation q, cm, Do,
// Q.
void flattenAnnotations(PdfEditor& editor, std::int64_t pageIndex) {
    editor._changing([&]() {
        PdfDocument& document = editor.document();
        CosDocument& cos = document.cosDocument();
        std::shared_ptr<PdfPage> page = document.page(pageIndex);
        CosDictionary pageDict = page->dictionary();

        std::optional<CosDictionary> own = cos.resolve(pageDict["Resources"]).asDictionary();
        // The entries are copied into a new dictionary because the source may be inherited or
        // shared with other pages, which must not gain these names. The XObject dictionary below
        // is copied for the same reason.
        const CosDictionary source = own ? *own : page->resources();
        CosDictionary resources;
        for (const auto& [key, value] : source) resources.set(key.name(), value);
        CosDictionary xObjects;
        if (auto existing = cos.resolve(resources["XObject"]).asDictionary())
            for (const auto& [key, value] : *existing) xObjects.set(key.name(), value);

        ContentWriter writer;
        // Undoes whatever graphics state the old content left behind, so the placements start from
        // the page's default coordinates.
        writer.restore();
        detail::IdentitySet flattened;
        std::int64_t counter = 0;
        for (const std::shared_ptr<PdfAnnotation>& annotation : *page->annotations()) {
            std::optional<PdfAppearancePlacement> placed = _flattenPlacement(cos, *annotation);
            if (!placed) continue;
            std::string name;
            do {
                // Names already in use are passed over: if FlatAnnot0 exists from an earlier
                // flattening, the first new one is FlatAnnot1. The counter runs on across
                // annotations.
                name = "FlatAnnot" + std::to_string(counter++);
            } while (xObjects.containsKey(name));
            // An appearance that is already an object of the file is reused by reference; only one
            // without a reference is added.
            std::optional<CosReference> reference = cos.referenceTo(placed->appearance);
            if (!reference) reference = editor.updater().addObject(placed->appearance);
            xObjects.set(name, *reference);
            const PdfMatrix& a = placed->placement;
            writer.save();
            writer.concatMatrix(a.a(), a.b(), a.c(), a.d(), a.e(), a.f());
            writer.drawXObject(name);
            writer.restore();
            flattened.insert(annotation->dictionary());
        }
        // Nothing has been added to the updater at this point, since the loop adds objects only
        // for annotations that end up in the set.
        if (flattened.size() == 0) return;

        editor._markContent({pageIndex});
        editor._markAnnotations({pageIndex}, false);
        resources.set("XObject", xObjects);
        pageDict.set("Resources", resources);

        CosIncrementalUpdater& updater = editor.updater();
        CosArray contents;
        contents.push(updater.addObject(_rawStream()));
        const std::optional<CosObject> stored = pageDict["Contents"];
        const CosObject resolved = cos.resolve(stored);
        if (auto array = resolved.asArray()) {
            // The old items are spliced in one by one, as /Contents may not hold an array within
            // an array.
            for (const CosObject& item : *array) contents.push(item);
        } else if (resolved.isStream()) {
            // A resolved stream means that /Contents was present, so reading the stored value is
            // valid. With no /Contents, only the two new streams are written.
            contents.push(stored->isReference() ? *stored : CosObject(updater.addObject(resolved)));
        }
        contents.push(updater.addObject(lengthOnlyStream(writer.takeBytes())));
        pageDict.set("Contents", contents);

        // Only the drawn annotations match, so the popup of a flattened one stays in the list,
        // unlike in removeAnnotations.
        PdfPageAnnotationList(editor, pageIndex)
            .removeWhere([&](const CosObject&, const CosObject& resolved) { return flattened.contains(resolved); }, true);
        // Comes last so that the recorded page dictionary already has its new /Resources and
        // /Contents.
        editor._recordPage(pageDict);
    });
}

}  // namespace pdf::PdfAnnotationEditing
