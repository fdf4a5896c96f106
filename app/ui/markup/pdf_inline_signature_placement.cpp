/*
 * Lets the user position a drawn or typed signature on a page and passes the chosen rectangle to
 * the owner's apply callback. Drags come in as pixels through the base class's hooks, are
 * converted to page points and end in change(), which fits the result to the page and reports it.
 * The ratio is fixed at construction and the height always follows from it. relayout() maps the
 * rectangle back to pixels after each change and each resize. While an apply runs, busy_ blocks
 * further drags and confirms.
 */
#include "app/ui/markup/pdf_inline_signature_placement.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/pdf/pdf_overlay_layout.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

namespace {

// If the limits cross, the upper one wins because it is applied last.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

// The mark inside its frame, as it will be written.
class SignatureBox : public QWidget {
public:
    SignatureBox(SignatureMark drawing, QWidget* parent) : QWidget(parent), drawing_(std::move(drawing)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An alpha of 217 out of 255 is about 85 percent, so the page still shows faintly behind
        // the mark.
        painter.fillRect(rect(), QColor(255, 255, 255, 217));
        const double w = width();
        const double h = height();
        if (drawing_->isTyped()) {
            const QString text = drawing_->typedText->trimmed();
            // The text may use the box width less 8 pixels, but never less than 1, however small
            // the box gets.
            paintTypedSignature(painter, text, QRectF(rect()),
                                PdfSignaturePlacementGeometry::typedPreviewSize(text, w, h), std::max(1.0, w - 8));
        } else if (drawing_->canvasSize.width() > 0 && drawing_->canvasSize.height() > 0) {
            painter.save();
            // Strokes are stored in canvas units. The box keeps the canvas ratio, so both factors
            // agree and the strokes are not distorted. The saved state is restored so that the
            // frame below is drawn in widget pixels.
            painter.scale(w / drawing_->canvasSize.width(), h / drawing_->canvasSize.height());
            paintSignatureStrokes(painter, drawing_->strokes);
            painter.restore();
        }
        painter.setPen(QPen(theme::kSeed, 1.5));
        // Half of the 1.5-pixel pen lies outside its line, hence the inset of 0.75 that keeps the
        // frame from being cut off.
        painter.drawRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }

private:
    SignatureMark drawing_;
};

}  // namespace

namespace PdfSignaturePlacementGeometry {

// The result is positive in every case, which fit() needs because it divides by it.
double ratio(const SignatureDrawing& drawing) {
    const QSizeF canvas = drawing.canvasSize;
    return canvas.width() > 0 && canvas.height() > 0 ? canvas.width() / canvas.height() : 3;
}

// With a fraction of 0.5, ratio 3 and right alignment on a page of 595 by 842, the width is
// min(297.5, 230) = 230, the height 76.67 and the corner (335, 700.33). Small pages are not
// handled here; the constructor passes the result through fit().
QRectF defaultRect(const SignatureDrawing& drawing, double pageWidth, double pageHeight) {
    const double w = std::min(pageWidth * drawing.pageWidthFraction, 230.0);
    const double h = w / ratio(drawing);
    const double left = drawing.alignRight ? pageWidth - w - 30 : 30;
    return {left, pageHeight - h - 65, w, h};
}

// The corner is kept and the size gives way, unlike moved(), which keeps the size. On 595 by 842
// with ratio 3, a 230-wide box at (500, 700) has room for min(95, 426) = 95 and becomes 95 by
// 31.67. The floor of 0.1 keeps the width above zero when the corner lies on an edge.
QRectF fit(const QRectF& rect, double ratio, double pageWidth, double pageHeight) {
    const double w = std::max(1.0, pageWidth);
    const double h = std::max(1.0, pageHeight);
    const double left = clampTo(rect.left(), 0, w);
    const double top = clampTo(rect.top(), 0, h);
    const double room = std::min(w - left, (h - top) * ratio);
    const double width = std::max(0.1, std::min(rect.width(), room));
    return {left, top, width, width / ratio};
}

// The far limit is never below 0, so a box larger than the page is pinned to the top-left. A box
// that fits stays wholly on the page, and the fit() that follows in change() then has nothing to
// shrink.
QRectF moved(const QRectF& rect, double dx, double dy, double pageWidth, double pageHeight) {
    return {clampTo(rect.left() + dx, 0, std::max(0.0, pageWidth - rect.width())),
            clampTo(rect.top() + dy, 0, std::max(0.0, pageHeight - rect.height())), rect.width(), rect.height()};
}

QRectF resized(const QRectF& rect, double dx, double dy, double ratio, double pageWidth, double pageHeight) {
    return resizedKeepingRatio(rect, dx, dy, ratio, pageWidth, pageHeight);
}

QList<QList<QPointF>> strokesOnPage(const SignatureDrawing& drawing, double left, double top, double right,
                                    double bottom) {
    QList<QList<QPointF>> mapped;
    const double cw = drawing.canvasSize.width();
    const double ch = drawing.canvasSize.height();
    for (const QList<QPointF>& stroke : drawing.strokes) {
        QList<QPointF> points;
        for (const QPointF& point : stroke) {
            // A canvas side of zero gives the fraction 0 instead of a division by zero, which puts
            // the points on the left or top edge.
            const double fx = cw > 0 ? clampTo(point.x() / cw, 0, 1) : 0;
            const double fy = ch > 0 ? clampTo(point.y() / ch, 0, 1) : 0;
            // The canvas counts y downwards and the PDF upwards, hence 1 - fy. Point (150, 25) on
            // a 300 by 100 canvas, in a rectangle with left 100, top 200, right 400 and bottom
            // 100, lands at (250, 175).
            points.push_back({left + fx * (right - left), bottom + (1 - fy) * (top - bottom)});
        }
        mapped.push_back(points);
    }
    return mapped;
}

double typedPreviewSize(const QString& trimmedText, double width, double height) {
    // The rule the overlay editor writes typed signatures with.
    return PdfOverlayLayout::typedSignatureFontSize(trimmedText, width, height);
}

}  // namespace PdfSignaturePlacementGeometry

// The box takes its copy of the mark before drawing_ moves it. ratio_ reads the member, not the
// emptied parameter, which relies on drawing_ being declared before it.
PdfInlineSignaturePlacement::PdfInlineSignaturePlacement(SignatureMark drawing, double pageWidth, double pageHeight,
                                                         std::optional<QRectF> initialRect, Texts texts,
                                                         std::function<void(QRectF)> onChanged, Apply onApply,
                                                         std::function<void()> onCancel, QWidget* parent)
    : PdfPlacementOverlay(QStringLiteral("pdf-inline-signature"), new SignatureBox(drawing, nullptr), texts, parent),
      drawing_(std::move(drawing)),
      pageWidth_(pageWidth),
      pageHeight_(pageHeight),
      ratio_(PdfSignaturePlacementGeometry::ratio(*drawing_)),
      onChanged_(std::move(onChanged)),
      onApply_(std::move(onApply)),
      onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("pdf-inline-signature-placement"));
    box()->setObjectName(QStringLiteral("pdf-inline-signature-box"));
    // A rectangle supplied by the caller is fitted too, so its height is replaced by the one the
    // ratio gives. onChanged_ is not called for this first value.
    rect_ = PdfSignaturePlacementGeometry::fit(
        initialRect.value_or(PdfSignaturePlacementGeometry::defaultRect(*drawing_, pageWidth_, pageHeight_)), ratio_,
        pageWidth_, pageHeight_);
}

void PdfInlineSignaturePlacement::cancelPressed() {
    if (onCancel_) onCancel_();
}

// Both kinds of drag end here. An unchanged result returns early, so the owner hears only of real
// changes, and a real one clears an earlier failure.
void PdfInlineSignaturePlacement::change(const QRectF& rect) {
    const QRectF fitted = PdfSignaturePlacementGeometry::fit(rect, ratio_, pageWidth_, pageHeight_);
    if (fitted == rect_) return;
    rect_ = fitted;
    failed_ = false;
    relayout();
    if (onChanged_) onChanged_(rect_);
}

void PdfInlineSignaturePlacement::moveBy(QPointF pixels) {
    // The sizes are tested because they become divisors: the widget size gives the scale, and the
    // page size is what it is divided by.
    if (busy_ || width() <= 0 || height() <= 0 || pageWidth_ <= 0 || pageHeight_ <= 0) return;
    const double sx = width() / pageWidth_;
    const double sy = height() / pageHeight_;
    change(PdfSignaturePlacementGeometry::moved(rect_, pixels.x() / sx, pixels.y() / sy, pageWidth_, pageHeight_));
}

void PdfInlineSignaturePlacement::resizeBy(QPointF pixels) {
    if (busy_ || width() <= 0 || height() <= 0 || pageWidth_ <= 0 || pageHeight_ <= 0) return;
    const double sx = width() / pageWidth_;
    const double sy = height() / pageHeight_;
    change(PdfSignaturePlacementGeometry::resized(rect_, pixels.x() / sx, pixels.y() / sy, ratio_, pageWidth_,
                                                  pageHeight_));
}

void PdfInlineSignaturePlacement::confirm() {
    if (busy_) return;
    // Set before the task starts so that a second press returns at once; the callback clears it
    // after success and failure alike.
    busy_ = true;
    failed_ = false;
    relayout();
    runApply([apply = onApply_, rect = rect_] { return apply(rect); },
             [this](bool failed) {
                 failed_ = failed;
                 busy_ = false;
                 relayout();
             });
}

void PdfInlineSignaturePlacement::relayout() {
    // Done before the size check, so the buttons follow busy_ even while the widget has no area.
    setButtons(!busy_, !busy_);
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0 || pageWidth_ <= 0 || pageHeight_ <= 0) {
        // An empty region removes the mask, so none made for an earlier size stays in force.
        setMask(QRegion());
        return;
    }
    const double sx = w / pageWidth_;
    const double sy = h / pageHeight_;
    placeParts(QRectF(rect_.left() * sx, rect_.top() * sy, rect_.width() * sx, rect_.height() * sy), failed_);
}

// The constructor places nothing, so the first resize is what puts the box and toolbar in
// position.
void PdfInlineSignaturePlacement::resizeEvent(QResizeEvent*) { relayout(); }

}  // namespace quorvel
