#pragma once
// What the image and signature placements share: a box on the page that is dragged
// to move it, a corner handle dragged to resize it, a small toolbar above it to
// confirm or cancel, and an error line below it. Only those parts take the
// pointer; the rest of the page area lets taps through.

#include <QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace quorvel {

// A drag of (dx, dy) points on a resize handle anchored at the top-left corner: the
// larger of the two width changes wins (dy counts as dy × ratio), the width stays
// between min(24, room) and the room the page leaves, the height follows the ratio.
QRectF resizedKeepingRatio(const QRectF& rect, double dx, double dy, double ratio, double pageWidth,
                           double pageHeight);

class PdfPlacementOverlay : public QWidget {
    Q_OBJECT

public:
    struct Texts {
        QString save, cancel, resize, move, error;
    };

    QToolButton* confirmButton() const { return confirm_; }
    QToolButton* cancelButton() const { return cancel_; }
    QToolButton* resizeHandle() const { return handle_; }
    QWidget* box() const { return box_; }

protected:
    // `prefix` names the parts ("<prefix>-resize", "-confirm", "-cancel", "-error",
    // "-toolbar"); the overlay takes `box`.
    PdfPlacementOverlay(const QString& prefix, QWidget* box, const Texts& texts, QWidget* parent);

    // Drags in logical pixels of the page area, and the two buttons.
    virtual void boxDragged(QPointF pixels) = 0;
    virtual void handleDragged(QPointF pixels) = 0;
    virtual void confirmPressed() = 0;
    virtual void cancelPressed() = 0;

    // Places the parts around the box's rectangle on screen.
    void placeParts(const QRectF& screen, bool showError);
    void setButtons(bool confirmEnabled, bool cancelEnabled);
    // Runs the owner's apply without waiting for it; `finished` learns whether it
    // failed, and only while this overlay still lives.
    void runApply(std::function<QCoro::Task<void>()> apply, std::function<void(bool failed)> finished);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* box_;
    QToolButton* handle_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QToolButton* confirm_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QLabel* error_ = nullptr;
    std::optional<QPointF> dragFrom_;
    bool dragResizes_ = false;
};

}  // namespace quorvel
