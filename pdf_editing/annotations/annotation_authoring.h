#pragma once
// What every annotation the editor writes shares: the common markup dictionary,
// the random annotation name, the appearance form and its resources, the opacity
// state, the standard-font resources, the helpers that keep an appearance upright
// on a rotated page, and the steps that add a new annotation to its page and
// record it. The kinds themselves live in free_text.cpp, annotation_kinds.cpp and
// vector_snapshot.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_editing/editor.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/rect.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/objects.h"

namespace pdf::PdfAnnotationEditing {

// /Type /Annot, /Subtype, /Rect, /F 4 (Print), /C, then /Contents and /T when given.
CosDictionary _markupDict(std::string_view subtype, const PdfRect& rect, std::uint32_t color,
                          const std::optional<std::u16string>& contents, const std::optional<std::u16string>& author);

// A random version-4 UUID in lower-case text form (36 characters), from the
// secure random source.
std::string _generateAnnotationName();

// The appearance form: BBox = the annotation's rectangle (so it maps onto /Rect
// with the identity), no /Matrix, uncompressed.
CosStream _form(const PdfRect& rect, const ContentWriter& content,
                const std::optional<CosDictionary>& resources = std::nullopt);

// None when all three are absent; else ExtGState { GS0: state }, Font, XObject,
// each only when given.
std::optional<CosDictionary> _resources(const std::optional<CosDictionary>& extGState,
                                        const std::optional<CosDictionary>& font = std::nullopt,
                                        const std::optional<CosDictionary>& xObject = std::nullopt);

// None for an opacity of at least 1 without multiply; else /CA and /ca, and
// /BM /Multiply when asked.
std::optional<CosDictionary> _alphaState(double opacity, bool multiply = false);

// /Type /Border, /W width, /S /S.
CosDictionary _borderStyle(double width);

// Four reals: left, bottom, right, top, as given (not normalised).
CosArray _rectArray(const PdfRect& rect);

// { resourceName: a direct Type1 font dictionary with WinAnsiEncoding, codes 32
// to 255 and the given widths }.
CosDictionary _fontResource(std::string_view resourceName, std::string_view baseFont,
                            const std::vector<std::int64_t>& widths);
CosDictionary _standardFont(PdfStandardFont font);

// The page's rotation reduced into 0, 90, 180 or 270.
std::int64_t _appearancePageRotation(PdfEditor& editor, std::int64_t pageIndex);
// For 90 and 270 the rectangle of the same centre with width and height
// exchanged; the rectangle itself otherwise.
PdfRect _orientedVisualRect(const PdfRect& rect, std::int64_t rotation);
// The cm that turns a drawing laid out in _orientedVisualRect upright in the
// rotated view, about the rectangle's centre; nothing for 0.
void _orientedCounterRotation(ContentWriter& writer, const PdfRect& rect, std::int64_t rotation);

// Sets /NM, adds the appearance (then the annotation) as new objects, points
// /AP /N at the appearance and links the annotation as the page's last.
void _addAnnotation(PdfEditor& editor, std::int64_t pageIndex, CosDictionary annotation, const CosStream& appearance);
// Appends to the page's /Annots and marks the page's annotations (and visuals).
void _linkAnnotation(PdfEditor& editor, std::int64_t pageIndex, CosReference reference);
// Records an annotation dictionary changed in place.
void _markAnnotationChanged(PdfEditor& editor, std::int64_t pageIndex, const CosDictionary& annotation,
                            bool visual = true);

// Argument checks shared by the operations: a non-finite value is refused before
// anything is recorded.
void _requireFinite(std::string_view argument, double value);
void _requireFinite(std::string_view argument, const PdfRect& rect);

}  // namespace pdf::PdfAnnotationEditing
