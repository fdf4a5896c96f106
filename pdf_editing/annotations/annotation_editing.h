#pragma once
// Annotations that the editor writes with appearances it draws itself (free
// text, ink, notes, highlights, image stamps), and the changes it makes to
// annotations already on a page: removal with their popups, moving, contents,
// and flattening into the page's content. Every operation records what it
// changes in the editor's incremental update; geometry is in the page's default
// user space, before /Rotate.
//
// Non-finite coordinates, sizes and opacities are argument errors
// (CosArgumentError) raised before anything is recorded, as is a page index
// outside the document (std::out_of_range).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf_editing/editor.h"
#include "pdf_model/annotation.h"
#include "pdf_model/image.h"
#include "pdf_model/matrix_geometry.h"
#include "pdf_model/rect.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/bytes.h"

namespace pdf {

struct PdfFreeTextOptions {
    // None: right for right-to-left text, left otherwise.
    std::optional<PdfTextAlign> align;
    std::optional<std::u16string> author;
    // A border is drawn when this is given and the border width is above 0.
    std::optional<std::uint32_t> borderColor;
    PdfStandardFont font = PdfStandardFont::helvetica;
    double opacity = 1;
    bool underline = false;
    // TrueType or OpenType programs for text beyond Latin-1, in the order they
    // are to be tried: such text is ordered by the bidirectional algorithm,
    // shaped, and each run drawn in the first program that has it, embedded as
    // F1, F2, ... cut down to the glyphs used, so every viewer shows the same
    // glyphs. The application supplies the bytes (whole programs: shaping needs
    // their tables). Text beyond Latin-1 without them is refused.
    std::vector<std::shared_ptr<const Bytes>> unicodeFontPrograms;
    // The text's language as a BCP 47 tag ("zh-CN"), for language-specific
    // forms; empty when unknown.
    std::string language;
};

// One freehand stroke: points in the order drawn.
using PdfInkStroke = std::vector<PdfPoint>;

namespace PdfAnnotationEditing {

// A FreeText annotation: the text wrapped into the rectangle (inside 3 points
// of padding), upright on a rotated page. The text is also its /Contents.
void addFreeText(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect, std::u16string_view text,
                 std::uint32_t textColor, double borderWidth, double fontSize, const PdfFreeTextOptions& options = {});

// How many lines addFreeText breaks the text into in a box of that width (as the
// page shows it) at the size, in the fonts the options give: a box is sized from
// its lines as laid out. Errors as addFreeText's for text it cannot write.
std::size_t freeTextLineCount(std::u16string_view text, double boxWidth, double fontSize,
                              const PdfFreeTextOptions& options = {});

// The size, at most `fontSize`, at which each paragraph of the text, as shaped in
// the fonts the options give, fits on one line of a box of that width, and the
// ink of those lines within the box's height.
double freeTextSizeOnOneLine(std::u16string_view text, double boxWidth, double boxHeight, double fontSize,
                             const PdfFreeTextOptions& options = {});

// An Ink annotation of smoothed strokes ("strokes": "must be non-empty" when
// there is no stroke or a stroke has no point).
void addInk(PdfEditor& editor, std::int64_t pageIndex, const std::vector<PdfInkStroke>& strokes);

// A Text (note) annotation: a 20-point icon whose top-left corner is (x, y).
void addNote(PdfEditor& editor, std::int64_t pageIndex, std::u16string_view text, double x, double y);

// A Highlight over one rectangle per line piece ("quads": "must be non-empty").
void addHighlight(PdfEditor& editor, std::int64_t pageIndex, const std::vector<PdfRect>& quads,
                  const std::optional<std::u16string>& contents = std::nullopt);

// A Stamp (/QuenPdfImageStamp true) showing the image stretched over the
// rectangle, upright on a rotated page.
void addImageStamp(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect, const PdfEmbeddableImage& image);

// Takes the annotations (matched by the identity of their dictionaries) and
// their popups off the page's /Annots. Nothing is recorded when none was there.
void removeAnnotations(PdfEditor& editor, std::int64_t pageIndex,
                       const std::vector<std::shared_ptr<PdfAnnotation>>& annotations);
void removeAnnotation(PdfEditor& editor, std::int64_t pageIndex, const std::shared_ptr<PdfAnnotation>& annotation);

// Shifts /Rect, /QuadPoints, /L, /Vertices, /CL and /InkList by (dx, dy); the
// appearance follows /Rect.
void moveAnnotation(PdfEditor& editor, std::int64_t pageIndex, const PdfAnnotation& annotation, double dx, double dy);

// Sets /Contents, or removes it for an empty text; not a visual change.
void setAnnotationContents(PdfEditor& editor, std::int64_t pageIndex, const PdfAnnotation& annotation,
                           std::u16string_view text);

// Draws the normal appearance of every visible annotation into the page's
// content and takes those annotations off the page. Popups, hidden annotations
// and annotations without a usable appearance stay. Nothing changes when no
// annotation qualifies.
void flattenAnnotations(PdfEditor& editor, std::int64_t pageIndex);

}  // namespace PdfAnnotationEditing

// The two cubic control points of each segment of a stroke (uniform Catmull-Rom):
// one pair per segment, none for a single point.
std::vector<std::pair<PdfPoint, PdfPoint>> pdfInkCurveControls(const PdfInkStroke& points);

}  // namespace pdf
