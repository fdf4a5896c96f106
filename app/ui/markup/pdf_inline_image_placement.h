#pragma once
// The overlay that places a chosen PNG or JPEG on a page: the image in a framed box
// that can be dragged and resized with its proportions kept, and a small toolbar
// to confirm or cancel. It works in page points with the origin at the page's
// top-left corner as displayed, y downwards; its owner turns the confirmed
// rectangle into PDF coordinates.

#include <QCoroTask>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "app/ui/markup/pdf_placement_overlay.h"

namespace quorvel {

namespace PdfImagePlacementGeometry {
// About a third of the page, centred.
QRectF defaultRect(double pageWidth, double pageHeight);
// Kept on the page, at least one point each way.
QRectF bound(const QRectF& rect, double pageWidth, double pageHeight);
// The same top-left corner with the image's proportions, as wide as room allows.
QRectF fitAspectRatio(const QRectF& rect, double ratio, double pageWidth, double pageHeight);
// A drag of (dx, dy) points on the resize handle, anchored at the top-left corner.
QRectF resized(const QRectF& rect, double dx, double dy, double ratio, double pageWidth, double pageHeight);
}  // namespace PdfImagePlacementGeometry

class PdfInlineImagePlacement : public PdfPlacementOverlay {
    Q_OBJECT

public:
    struct Texts {
        QString save, cancel, resize, move, loadError, error;
    };
    PdfInlineImagePlacement(QString imagePath, double pageWidth, double pageHeight, std::optional<QRectF> initialRect,
                            Texts texts, std::function<void(QRectF)> onChanged, Apply onApply,
                            std::function<void()> onCancel, QWidget* parent = nullptr);

    std::optional<double> aspectRatio() const { return ratio_; }
    bool loading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    bool applying() const { return applying_; }
    bool applyFailed() const { return applyFailed_; }
    const Texts& texts() const { return texts_; }

    void moveBy(QPointF pixels) override;
    void resizeBy(QPointF pixels) override;
    void confirm() override;

private:
    void loadImage();
    void updateRect(const QRectF& rect);
    void relayout() override;
    void refreshControls();

    QString imagePath_;
    Texts texts_;
    std::optional<double> ratio_;
    bool loading_ = true;
    bool loadFailed_ = false;
    bool applying_ = false;
    bool applyFailed_ = false;
};

}  // namespace quorvel
