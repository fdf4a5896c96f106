// Ink, note, highlight and image stamp annotations, each with a fixed colour and
// an appearance the editor draws.
#include <algorithm>
#include <limits>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/updater.h"

namespace pdf {

namespace {

constexpr std::uint32_t kInkColor = 0x1F3760;
// The one width behind three things that must agree: the drawn line, the BS border style, and the
// padding addInk puts around the strokes.
constexpr double kInkWidth = 2.3;
constexpr std::uint32_t kNoteColor = 0xE8C547;
constexpr std::uint32_t kNoteOutline = 0x404040;
constexpr std::uint32_t kNoteLines = 0x606060;
constexpr std::uint32_t kHighlightColor = 0xE8C547;
constexpr std::uint32_t kImageStampColor = 0xC03030;

PdfPoint operator+(PdfPoint a, PdfPoint b) { return {a.x + b.x, a.y + b.y}; }
PdfPoint operator-(PdfPoint a, PdfPoint b) { return {a.x - b.x, a.y - b.y}; }
PdfPoint operator/(PdfPoint a, double k) { return {a.x / k, a.y / k}; }

}  // namespace

// Turns a stroke into one cubic curve per pair of neighbouring points, passing through every point
// (a Catmull-Rom spline in Bézier form). Entry i holds the two controls of the curve from p[i] to
// p[i + 1], so n points give n - 1 entries, and an empty stroke or a lone point gives none. For
// points at x = 0, 6, 12 the first curve gets controls 1 and 4, the second 8 and 11.
std::vector<std::pair<PdfPoint, PdfPoint>> pdfInkCurveControls(const PdfInkStroke& p) {
    std::vector<std::pair<PdfPoint, PdfPoint>> out;
    const std::size_t n = p.size();
    if (n < 2) return out;
    out.reserve(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // The ends have no neighbour beyond them, so the end point stands in for it: the first
        // curve takes p[0] twice and the last takes p[n - 1] twice.
        const PdfPoint a = i == 0 ? p[0] : p[i - 1];
        const PdfPoint b = p[i];
        const PdfPoint c = p[i + 1];
        const PdfPoint d = i + 2 < n ? p[i + 2] : p[n - 1];
        out.emplace_back(b + (c - a) / 6, c - (d - b) / 6);
    }
    return out;
}

namespace PdfAnnotationEditing {

// Writes one flat x, y array per stroke with the points as given. The curve controls stay out,
// since pdfInkCurveControls derives them from these points.
CosArray _inkListArray(const std::vector<PdfInkStroke>& strokes) {
    CosArray list;
    for (const PdfInkStroke& stroke : strokes) {
        CosArray points;
        for (const PdfPoint& point : stroke) {
            points.push(CosReal{point.x});
            points.push(CosReal{point.y});
        }
        list.push(points);
    }
    return list;
}

// Needs at least one point in each stroke, as stroke[0] is read unchecked, and controls parallel
// to strokes with one pair fewer than the stroke has points. addInk ensures both.
ContentWriter _inkAppearance(const std::vector<PdfInkStroke>& strokes,
                             const std::vector<std::vector<std::pair<PdfPoint, PdfPoint>>>& controls) {
    ContentWriter writer;
    // Colour, width and line ends are set before the first moveTo, because PDF allows no graphics
    // state operators between building a path and painting it.
    writer.strokeColor(kInkColor);
    writer.lineWidth(kInkWidth);
    writer.roundLines();
    for (std::size_t s = 0; s < strokes.size(); ++s) {
        const PdfInkStroke& stroke = strokes[s];
        writer.moveTo(stroke[0].x, stroke[0].y);
        // A lone point is a zero-length line: the round cap draws it as a dot.
        if (stroke.size() == 1) writer.lineTo(stroke[0].x, stroke[0].y);
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            // controls[s][i - 1] belongs to the curve that ends at point i, hence the index one
            // lower.
            const auto& [first, second] = controls[s][i - 1];
            writer.curveTo(first.x, first.y, second.x, second.y, stroke[i].x, stroke[i].y);
        }
        writer.stroke();
    }
    return writer;
}

void addInk(PdfEditor& editor, std::int64_t pageIndex, const std::vector<PdfInkStroke>& strokes) {
    editor._changing([&]() {
        // An empty stroke would make _inkAppearance read a missing first point, and with no points
        // at all the bounds below would stay infinite.
        if (strokes.empty() || std::any_of(strokes.begin(), strokes.end(), [](const auto& s) { return s.empty(); }))
            throw CosArgumentError("strokes", std::to_string(strokes.size()) + " strokes", "must be non-empty");
        for (const PdfInkStroke& stroke : strokes)
            for (const PdfPoint& point : stroke) {
                // The bounds alone would not reveal a NaN: std::min and std::max keep the old
                // value when the new one compares false, while the content and InkList would still
                // carry it.
                _requireFinite("strokes", point.x);
                _requireFinite("strokes", point.y);
            }
        editor.document().page(pageIndex);

        std::vector<std::vector<std::pair<PdfPoint, PdfPoint>>> controls;
        // The bounds start inside out, so the first covered point sets all four.
        double minX = std::numeric_limits<double>::infinity(), minY = minX;
        double maxX = -minX, maxY = -minX;
        auto cover = [&](const PdfPoint& p) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        };
        for (const PdfInkStroke& stroke : strokes) {
            controls.push_back(pdfInkCurveControls(stroke));
            for (const PdfPoint& p : stroke) cover(p);
            // A curve can swing past its points but not past the hull of its ends and controls, so
            // the controls count as well. Points at heights 0, 12, 12, 0 give the middle curve two
            // controls at height 14, and the curve itself rises above 12.
            for (const auto& [first, second] : controls.back()) {
                cover(first);
                cover(second);
            }
        }
        const double pad = kInkWidth / 2 + 1;  // half the line width and a point of room
        const PdfRect rect(minX - pad, minY - pad, maxX + pad, maxY + pad);

        const ContentWriter content = _inkAppearance(strokes, controls);
        CosDictionary dict = _markupDict("Ink", rect, kInkColor, std::nullopt, std::nullopt);
        dict.set("BS", _borderStyle(kInkWidth));
        dict.set("InkList", _inkListArray(strokes));
        _addAnnotation(editor, pageIndex, dict, _form(rect, content));
    });
}

// Draws a square note sheet with three text lines in the top left corner of the upright rectangle.
// Its side s is the shorter side of that rectangle, so an oblong one leaves the rest empty.
ContentWriter _noteContent(const PdfRect& rect, std::int64_t rotation) {
    ContentWriter writer;
    const PdfRect v = _orientedVisualRect(rect, rotation);
    const double s = std::min(v.width(), v.height());
    // The counter rotation is needed only on a turned page; the save here pairs with the restore
    // under the same condition at the end.
    if (rotation != 0) {
        writer.save();
        _orientedCounterRotation(writer, rect, rotation);
    }
    writer.fillColor(kNoteColor);
    writer.strokeColor(kNoteOutline);
    writer.lineWidth(1);
    // Inset by 1 on each side so that the outline, half a point of it outside the path, stays
    // within the form's box. With s = 20 the sheet is 18 by 18.
    writer.roundedRect(v.left() + 1, v.top() - s + 1, s - 2, s - 2);
    writer.fillAndStroke();
    writer.strokeColor(kNoteLines);
    writer.lineWidth(1);
    for (int k = 0; k < 3; ++k) {
        // The lines sit 6, 10 and 14 points below the top and keep 4 points from either side.
        // These distances are fixed and do not scale with s; they suit the 20 point square that
        // addNote passes.
        const double y = v.top() - 6 - 4 * k;
        writer.moveTo(v.left() + 4, y);
        writer.lineTo(v.left() + s - 4, y);
        writer.stroke();
    }
    if (rotation != 0) writer.restore();
    return writer;
}

void addNote(PdfEditor& editor, std::int64_t pageIndex, std::u16string_view text, double x, double y) {
    editor._changing([&]() {
        _requireFinite("x", x);
        _requireFinite("y", y);
        const std::int64_t rotation = _appearancePageRotation(editor, pageIndex);
        // The given point is the top left corner of a 20 by 20 box, with y growing upwards: x =
        // 100, y = 700 gives left 100, bottom 680, right 120, top 700.
        const PdfRect rect(x, y - 20, x + 20, y);
        CosDictionary dict = _markupDict("Text", rect, kNoteColor, std::u16string(text), std::nullopt);
        // One of the standard icon names, for viewers that draw their own icon instead of the
        // appearance.
        dict.set("Name", CosName("Comment"));
        _addAnnotation(editor, pageIndex, dict, _form(rect, _noteContent(rect, rotation)));
    });
}

// Smallest rectangle around all quads. An empty list is refused first, because the first quad
// seeds the bounds.
PdfRect _boundsOf(const std::vector<PdfRect>& quads) {
    if (quads.empty()) throw CosArgumentError("quads", "0 rectangles", "must be non-empty");
    double left = quads[0].left(), bottom = quads[0].bottom(), right = quads[0].right(), top = quads[0].top();
    for (const PdfRect& q : quads) {
        left = std::min(left, q.left());
        bottom = std::min(bottom, q.bottom());
        right = std::max(right, q.right());
        top = std::max(top, q.top());
    }
    return PdfRect(left, bottom, right, top);
}

// Eight numbers per rectangle: top left, top right, bottom left, bottom right. This is the row by
// row order viewers commonly expect, not a walk around the outline. A rectangle from (10, 20) to
// (50, 32) gives 10 32 50 32 10 20 50 20.
CosArray _quadPoints(const std::vector<PdfRect>& quads) {
    CosArray out;
    for (const PdfRect& q : quads)
        for (double v : {q.left(), q.top(), q.right(), q.top(), q.left(), q.bottom(), q.right(), q.bottom()})
            out.push(CosReal{v});
    return out;
}

ContentWriter _markupContent(const std::vector<PdfRect>& quads, std::uint32_t color) {
    ContentWriter writer;
    writer.extGState();
    writer.fillColor(color);
    // All rectangles go into one path with a single fill after the loop, so the highlight is
    // painted in one go and not once per rectangle.
    for (const PdfRect& q : quads) writer.rect(q.left(), q.bottom(), q.width(), q.height());
    writer.fill();
    return writer;
}

void _addTextMarkup(PdfEditor& editor, std::int64_t pageIndex, const std::vector<PdfRect>& quads,
                    const std::optional<std::u16string>& contents) {
    // Taking the bounds first also rejects an empty list, which the loop of finite checks would
    // let through.
    const PdfRect rect = _boundsOf(quads);
    for (const PdfRect& q : quads) _requireFinite("quads", q);
    editor.document().page(pageIndex);
    const ContentWriter content = _markupContent(quads, kHighlightColor);
    CosDictionary dict = _markupDict("Highlight", rect, kHighlightColor, contents, std::nullopt);
    dict.set("QuadPoints", _quadPoints(quads));
    // _markupContent selects a graphics state unconditionally, so the resources get one even at
    // opacity 1.
    _addAnnotation(editor, pageIndex, dict, _form(rect, content, _resources(_alphaState(1, true))));
}

void addHighlight(PdfEditor& editor, std::int64_t pageIndex, const std::vector<PdfRect>& quads,
                  const std::optional<std::u16string>& contents) {
    editor._changing([&]() {
        _addTextMarkup(editor, pageIndex, quads, contents);
    });
}

// Stretches the image over the whole upright rectangle; its proportions are not kept, so the
// caller picks a rectangle of the right shape.
ContentWriter _imageStampContent(const PdfRect& rect, std::int64_t rotation) {
    ContentWriter writer;
    const PdfRect v = _orientedVisualRect(rect, rotation);
    if (rotation != 0) {
        writer.save();
        _orientedCounterRotation(writer, rect, rotation);
    }
    writer.save();
    // An image is drawn into the unit square, which this matrix scales and moves onto the
    // rectangle: 100 by 50 at (10, 20) becomes 100 0 0 50 10 20. The inner save and restore
    // confine the scaling, the outer pair the counter rotation.
    writer.concatMatrix(v.width(), 0, 0, v.height(), v.left(), v.bottom());
    writer.drawXObject("Img0");
    writer.restore();
    if (rotation != 0) writer.restore();
    return writer;
}

void addImageStamp(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect, const PdfEmbeddableImage& image) {
    editor._changing([&]() {
        _requireFinite("rect", rect);
        const std::int64_t rotation = _appearancePageRotation(editor, pageIndex);
        CosIncrementalUpdater& updater = editor.updater();
        // The callback lets the image add objects of its own to the same update while its stream
        // is being built.
        const CosStream xObject = image.toXObject([&updater](const CosObject& object) { return updater.addObject(object); });
        // PDF requires a stream to be an indirect object, so the resources hold a reference to the
        // image and not the stream itself.
        const CosReference imageRef = updater.addObject(xObject);
        CosDictionary images;
        // The name has to match the one _imageStampContent draws.
        images.set("Img0", imageRef);
        CosDictionary dict = _markupDict("Stamp", rect, kImageStampColor, std::nullopt, std::nullopt);
        // This key is not among the standard entries of a stamp annotation; viewers that do not
        // know it pass over it.
        dict.set("QuenPdfImageStamp", CosBoolean{true});
        _addAnnotation(editor, pageIndex, dict,
                       _form(rect, _imageStampContent(rect, rotation), _resources(std::nullopt, std::nullopt, images)));
    });
}

}  // namespace PdfAnnotationEditing
}  // namespace pdf
