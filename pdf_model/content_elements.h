#pragma once
// Page content as a flat list of elements: every text-showing operation, painted
// path, XObject drawn, inline image and shading becomes one PdfContentElement with
// its kind, the range of operations behind it, its text (text only), its resource
// name and its bounds in default user space. The snapshot keeps the parsed
// operations, so that a caller can rewrite the operations behind an element and
// serialize the content again.
//
// The interpretation is coarse by design: one element per operation (or path),
// text boxes from the total advance and a fixed height, path bounds from control
// points, no descent into form XObjects, no clipping. Show operations that go on
// along one line in one font and size (moved only by Td, or placed by a Tm, along
// the baseline, with character and word spacing between them, and a gap of at
// most one font size, or split only by spans that give a cluster its text and
// carry no MCID) make one text element, as a reader sees one line; so do the
// pieces of a line our editor drew partly in fonts of its own (UniF…).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_model/rect.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/matrix.h"
#include "pdf_objects/objects.h"

namespace pdf {

class CosDocument;
class PdfDocument;

enum class PdfElementKind : std::uint8_t { text, path, image, form, inlineImage, shading };

// "text", "path", ...
std::string_view toString(PdfElementKind kind);

// How far along the baseline of text drawn at the text matrix `start` the text
// matrix `to` stands, in unscaled text space units; none when `to` is more than a
// move along that baseline.
std::optional<double> pdfBaselineOffset(const PdfMatrix& start, const PdfMatrix& to);

struct PdfTextPlacement {
    // The Tf size in effect when the text was shown, not scaled by any matrix.
    double fontSize;
    // How many points of default user space one unit of text space spans
    // vertically (text matrix and current matrix together): fontSize × scale is
    // the size a reader sees. 1 for text drawn unscaled.
    double scale = 1;
    // The text matrix the first glyph was drawn at.
    PdfMatrix textMatrix = PdfMatrix::identity;
    friend bool operator==(const PdfTextPlacement&, const PdfTextPlacement&) = default;
};

struct PdfContentElement {
    // Position in PdfPageElements::elements().
    std::int64_t index = 0;
    PdfElementKind kind = PdfElementKind::text;
    // Index in operations of the element's first operation, and one past its last.
    // A path, and a line of several show operations, span more than one.
    std::int64_t firstOperation = 0;
    std::int64_t endOperation = 0;
    // Text elements: the text of every string the operations show, joined, with a
    // space where the numbers of a TJ array, the character and word spacing or the
    // move to the next operation open a gap between words (word_gaps.h).
    std::optional<std::u16string> text;
    // Text: the font's resource name; image and form: the XObject's name.
    std::optional<std::string> resourceName;
    // Axis-aligned, in default user space (before /Rotate and the crop box).
    std::optional<PdfRect> bounds;
    // Text elements only.
    std::optional<PdfTextPlacement> placement;

    // PdfContentElement#0(PdfElementKind.text "Hello" /F1 PdfRect(...))
    std::string toString() const;
};

class PdfPageElements {
public:
    // Interprets one page: its content (PdfPage::contentBytes) with its resources.
    // An index outside the document is std::out_of_range; a reference cycle met
    // while resolving a resource passes on as CosParseException, as does content
    // that does not parse.
    static PdfPageElements of(PdfDocument& document, std::int64_t pageIndex);
    // Interprets content bytes with a resource dictionary; fonts and XObjects are
    // read through the document. `of` is this over a page.
    static PdfPageElements ofContent(CosDocument& document, ByteView content, const CosDictionary& resources,
                                     std::int64_t pageIndex = 0);

    std::int64_t pageIndex() const { return pageIndex_; }
    // False when some of the page's content streams could not be decoded: the
    // operations then miss what those streams drew, and writing them back as the
    // page's content would erase it.
    bool contentComplete() const { return contentComplete_; }
    // In the order in which each element's last operation occurs.
    const std::vector<PdfContentElement>& elements() const { return elements_; }

    // Every operation of the content, as parsed. Callers may replace the list's
    // contents and serialize; the elements are not updated.
    std::vector<ContentOperation> operations;

    // The operations written one after another with ContentStreamSerializer.
    Bytes serialize() const;

private:
    PdfPageElements() = default;

    std::int64_t pageIndex_ = 0;
    bool contentComplete_ = true;
    std::vector<PdfContentElement> elements_;
};

}  // namespace pdf
