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
    using Apply = std::function<QCoro::Task<void>(QRectF rect)>;

    // The box in page points, from the displayed page's top-left corner, y down.
    const QRectF& rect() const { return rect_; }
    // The drags of the box and the handle, in logical pixels of the page area, and the
    // confirm button.
    virtual void moveBy(QPointF pixels) = 0;
    virtual void resizeBy(QPointF pixels) = 0;
    virtual void confirm() = 0;

    QToolButton* confirmButton() const { return confirm_; }
    QToolButton* cancelButton() const { return cancel_; }
    QToolButton* resizeHandle() const { return handle_; }
    QWidget* box() const { return box_; }

protected:
    // `prefix` names the parts ("<prefix>-resize", "-confirm", "-cancel", "-error",
    // "-toolbar"); the overlay takes `box`. The owner hears of every change of the box,
    // applies the confirmed one and is told of a cancel.
    PdfPlacementOverlay(const QString& prefix, QWidget* box, const Texts& texts, double pageWidth, double pageHeight,
                        std::function<void(QRectF)> onChanged, Apply onApply, std::function<void()> onCancel,
                        QWidget* parent);

    // Places the box and its parts for the page area's size (after every resize).
    virtual void relayout() {}
    void resizeEvent(QResizeEvent*) override { relayout(); }
    // Places the parts around the box's rectangle on screen.
    void placeParts(const QRectF& screen, bool showError);
    void setButtons(bool confirmEnabled, bool cancelEnabled);
    // Runs the owner's apply without waiting for it; `finished` learns whether it
    // failed, and only while this overlay still lives.
    void runApply(std::function<QCoro::Task<void>()> apply, std::function<void(bool failed)> finished);

    bool eventFilter(QObject* watched, QEvent* event) override;

    double pageWidth_;
    double pageHeight_;
    std::function<void(QRectF)> onChanged_;
    Apply onApply_;
    std::function<void()> onCancel_;
    QRectF rect_;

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
