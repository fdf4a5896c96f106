/*
 * Turns mouse drags on a box and its corner handle into pixel steps for a subclass, and lays out
 * the box, handle, toolbar and error line around one rectangle. The subclass owns that rectangle:
 * a drag moves nothing by itself, and the parts follow only when placeParts() is called with the
 * new position. The base keeps just the drag in progress, from press to release. The two buttons
 * lead to the subclass, which can hand its work to runApply() and hear of the outcome through a
 * callback.
 */
#include "app/ui/markup/pdf_placement_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

// The ratio is width over height and must not be zero. A 200 × 100 box with ratio 2 dragged by
// (10, 20) compares 10 with 20 × 2 = 40 and becomes 240 × 120; dragged by (30, -20) it compares 30
// with -40 and shrinks to 160 × 80.
QRectF resizedKeepingRatio(const QRectF& rect, double dx, double dy, double ratio, double pageWidth,
                           double pageHeight) {
    const double a = dx;
    const double b = dy * ratio;
    const double change = std::abs(a) >= std::abs(b) ? a : b;
    // Both limits are expressed as widths. At (100, 100) on a 400 × 300 page with ratio 2 they are
    // 300 and 200 × 2 = 400, so the page's right edge decides.
    const double room = std::min(pageWidth - rect.left(), (pageHeight - rect.top()) * ratio);
    // Near the page's edge the minimum gives way, because staying on the page matters more than 24
    // points of width.
    const double smallest = std::min(24.0, room);
    const double width = clampTo(rect.width() + change, smallest, room);
    return {rect.left(), rect.top(), width, width / ratio};
}

PdfPlacementOverlay::PdfPlacementOverlay(const QString& prefix, QWidget* box, const Texts& texts, QWidget* parent)
    : QWidget(parent), box_(box) {
    // Reparenting hands the box to Qt's ownership, so it is deleted with the overlay.
    box_->setParent(this);
    box_->setCursor(Qt::SizeAllCursor);
    box_->setAccessibleName(texts.move);
    // The filter sees the mouse before the box does, so any widget can serve as the box without
    // knowing about dragging.
    box_->installEventFilter(this);

    handle_ = new QToolButton(this);
    handle_->setObjectName(prefix + QStringLiteral("-resize"));
    handle_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    handle_->setIconSize(QSize(18, 18));
    handle_->setCursor(Qt::SizeFDiagCursor);
    handle_->setToolTip(texts.resize);
    handle_->setAccessibleName(texts.resize);
    handle_->setStyleSheet(QStringLiteral("QToolButton { background: #2956A3; border: none; border-radius: 6px; }"));
    handle_->installEventFilter(this);

    toolbar_ = new QFrame(this);
    toolbar_->setObjectName(prefix + QStringLiteral("-toolbar"));
    // Named by selector, so that the border and the round corners stay off the buttons inside.
    toolbar_->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #C9D3E3; border-radius: 19px; }")
                                .arg(toolbar_->objectName()));
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(8, 2, 8, 2);
    auto button = [&](const char* part, QStyle::StandardPixmap icon, const QString& tip) {
        auto* made = new QToolButton(toolbar_);
        made->setObjectName(prefix + QString::fromLatin1(part));
        made->setIcon(style()->standardIcon(icon));
        made->setToolTip(tip);
        made->setAccessibleName(tip);
        made->setAutoRaise(true);
        row->addWidget(made);
        return made;
    };
    confirm_ = button("-confirm", QStyle::SP_DialogApplyButton, texts.save);
    cancel_ = button("-cancel", QStyle::SP_DialogCancelButton, texts.cancel);
    // The handlers are pure virtual and the subclass is not built yet, so the call is wrapped and
    // resolved only on a click.
    connect(confirm_, &QToolButton::clicked, this, [this] { confirmPressed(); });
    connect(cancel_, &QToolButton::clicked, this, [this] { cancelPressed(); });

    error_ = new QLabel(texts.error, this);
    error_->setObjectName(prefix + QStringLiteral("-error"));
    error_->setStyleSheet(
        QStringLiteral("background: #F9DEDC; color: #8C1D18; border-radius: 8px; padding: 6px 10px;"));
    error_->hide();
}

void PdfPlacementOverlay::setButtons(bool confirmEnabled, bool cancelEnabled) {
    confirm_->setEnabled(confirmEnabled);
    cancel_->setEnabled(cancelEnabled);
}

void PdfPlacementOverlay::runApply(std::function<QCoro::Task<void>()> apply,
                                   std::function<void(bool failed)> finished) {
    QPointer<PdfPlacementOverlay> self(this);
    // Everything goes in as parameters, which the coroutine copies into its frame; captures would
    // die with the temporary lambda at the end of this statement. A QCoro task starts at once, so
    // work that does not suspend reports back before runApply() returns.
    [](QPointer<PdfPlacementOverlay> self, std::function<QCoro::Task<void>()> apply,
       std::function<void(bool)> finished) -> QCoro::Task<void> {
        bool failed = false;
        // Covers both a throw from the call itself and one from the awaited task. The exception
        // ends here, and only the fact of failure is passed on.
        try {
            auto applying = apply();
            co_await applying;
        } catch (...) {
            failed = true;
        }
        // The overlay may have been deleted during the wait, and the callback would then reach
        // into a dead object.
        if (self) finished(failed);
    }(self, std::move(apply), std::move(finished));
}

void PdfPlacementOverlay::placeParts(const QRectF& screen, bool showError) {
    const double w = width();
    const double h = height();
    error_->setVisible(showError);
    box_->setGeometry(screen.toAlignedRect());
    // Centres the 30 pixel handle on the corner: a corner at (200, 150) puts it at (185, 135). The
    // clamp keeps it whole inside the overlay even when the corner lies on the edge.
    const QRect handle(static_cast<int>(clampTo(screen.right() - 15, 0, std::max(0.0, w - 30))),
                       static_cast<int>(clampTo(screen.bottom() - 15, 0, std::max(0.0, h - 30))), 30, 30);
    handle_->setGeometry(handle);
    // A bar of 38 placed 43 higher leaves a gap of 5. With less room than that above the box, it
    // stops at 0 and overlaps the box.
    const QRect bar(static_cast<int>(clampTo(screen.left(), 0, std::max(0.0, w - 112))),
                    static_cast<int>(std::max(0.0, screen.top() - 43)), 112, 38);
    toolbar_->setGeometry(bar);
    const QRect error(static_cast<int>(clampTo(screen.left(), 0, std::max(0.0, w - 260))),
                      static_cast<int>(clampTo(screen.bottom() + 8, 0, std::max(0.0, h - 48))), 260, 40);
    error_->setGeometry(error);
    // The mask cuts painting as well as the pointer, so a part left out of it would be invisible.
    // The error line joins only while shown, or its place would block taps on the page.
    QRegion shown = QRegion(screen.toAlignedRect()) | QRegion(handle) | QRegion(bar);
    if (showError) shown |= QRegion(error);
    setMask(shown);
}

bool PdfPlacementOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_ || watched == handle_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                // Global coordinates, because the box moves under the pointer during the drag and
                // positions relative to it would jump.
                dragFrom_ = mouse->globalPosition();
                dragResizes_ = watched == handle_;
                return true;
            }
            if (type == QEvent::MouseMove && dragFrom_) {
                const QPointF step = mouse->globalPosition() - *dragFrom_;
                // Each step counts from the previous one: positions 10, 15 and 22 report 5 and
                // then 7. The receiver has to add them up.
                dragFrom_ = mouse->globalPosition();
                if (dragResizes_)
                    handleDragged(step);
                else
                    boxDragged(step);
                return true;
            }
            // The release of any button ends the drag.
            if (type == QEvent::MouseButtonRelease && dragFrom_) {
                dragFrom_.reset();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel
