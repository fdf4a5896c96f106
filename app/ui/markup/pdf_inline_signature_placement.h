#pragma once
// The overlay that positions and sizes a visual signature on one page: the mark in
// a framed box that can be dragged and resized with a corner handle (its ratio
// kept), and a small toolbar to confirm or cancel. It works in page points from
// the displayed page's top-left corner, y down, and reports the rectangle to its
// owner, which turns it into PDF coordinates and writes the mark.

#include <QCoroTask>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "app/ui/markup/pdf_placement_overlay.h"
#include "app/ui/markup/signature_dialog.h"

namespace quorvel {

namespace PdfSignaturePlacementGeometry {
// The canvas's width over its height, 3 for a canvas with a side that is not positive.
double ratio(const SignatureDrawing& drawing);
// Against the right (or left) page edge, its bottom 65 points above the page's
// bottom, at most 230 wide.
QRectF defaultRect(const SignatureDrawing& drawing, double pageWidth, double pageHeight);
// The corner and the requested width decide; the height follows the ratio.
QRectF fit(const QRectF& rect, double ratio, double pageWidth, double pageHeight);
QRectF moved(const QRectF& rect, double dx, double dy, double pageWidth, double pageHeight);
QRectF resized(const QRectF& rect, double dx, double dy, double ratio, double pageWidth, double pageHeight);
// Where each point of the drawing surface lands in the PDF rectangle (left, top,
// right, bottom; top above bottom): the surface's top-left corner at (left, top),
// points beyond the surface pulled onto its edge.
QList<QList<QPointF>> strokesOnPage(const SignatureDrawing& drawing, double left, double top, double right,
                                    double bottom);
// The size a typed mark shows at in a box of that size.
double typedPreviewSize(const QString& trimmedText, double width, double height);
}  // namespace PdfSignaturePlacementGeometry

class PdfInlineSignaturePlacement : public PdfPlacementOverlay {
    Q_OBJECT

public:
    using Apply = std::function<QCoro::Task<void>(QRectF rect)>;

    PdfInlineSignaturePlacement(SignatureMark drawing, double pageWidth, double pageHeight,
                                std::optional<QRectF> initialRect, Texts texts, std::function<void(QRectF)> onChanged,
                                Apply onApply, std::function<void()> onCancel, QWidget* parent = nullptr);

    const QRectF& rect() const { return rect_; }
    bool busy() const { return busy_; }
    bool failed() const { return failed_; }

    // Drags of the box and the handle, in logical pixels of the page area.
    void moveBy(QPointF pixels);
    void resizeBy(QPointF pixels);
    void confirm();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void boxDragged(QPointF pixels) override { moveBy(pixels); }
    void handleDragged(QPointF pixels) override { resizeBy(pixels); }
    void confirmPressed() override { confirm(); }
    void cancelPressed() override;

private:
    void change(const QRectF& rect);
    void relayout();

    SignatureMark drawing_;
    double pageWidth_;
    double pageHeight_;
    double ratio_;
    std::function<void(QRectF)> onChanged_;
    Apply onApply_;
    std::function<void()> onCancel_;
    QRectF rect_;
    bool busy_ = false;
    bool failed_ = false;
};

}  // namespace quorvel
