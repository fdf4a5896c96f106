#pragma once
// The steps of annotation flattening that vector snapshots share: which
// annotations have an appearance worth drawing, and where it goes.

#include <optional>

#include "pdf_model/annotation.h"
#include "pdf_objects/document.h"
#include "pdf_objects/matrix.h"
#include "pdf_objects/objects.h"

namespace pdf::PdfAnnotationEditing {

// The form's /Matrix; an element that is no number takes the identity's value,
// an array of fewer than six the identity.
PdfMatrix _formMatrix(CosDocument& document, const CosStream& form);

struct PdfAppearancePlacement {
    CosStream appearance;
    // Draws the appearance (with its own /Matrix applied by Do) onto /Rect.
    PdfMatrix placement;
};

// The normal appearance and its placement, or none when the annotation is
// hidden or not for viewing, a popup, without an appearance, with an unusable
// BBox, or with a rectangle of no area.
std::optional<PdfAppearancePlacement> _flattenPlacement(CosDocument& document, const PdfAnnotation& annotation);

// A new stream holding "q" and a line feed.
CosStream _rawStream();

}  // namespace pdf::PdfAnnotationEditing
