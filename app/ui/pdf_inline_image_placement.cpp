/*
 * Lets the user drag and resize an image over a page and then confirm or cancel it. The rectangle
 * is kept in page units and is turned into widget pixels only in relayout, so a change of widget
 * size never alters the placement. Mouse steps go from eventFilter to moveBy or resizeBy, through
 * the geometry functions that keep the rectangle on the page, and into updateRect, which lays out
 * again and reports the change. The loading, load-failed and applying flags gate these paths and
 * the buttons. The image is read after construction, and confirm runs the owner's asynchronous
 * apply step.
 */
#include "app/ui/pdf_inline_image_placement.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/ui/theme.h"

namespace quorvel {

namespace {

// The upper limit wins when the limits cross: clampTo(5, 10, 8) gives 8. With std::clamp, crossed
// limits would be undefined behaviour.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Decoded no larger than the screen needs.
constexpr int kPreviewPixels = 1600;

// Paints the chosen image inside its frame, or the failure text.
class ImageBox : public QWidget {
public:
    ImageBox(const QImage& image, const QString& failure, QWidget* parent)
        : QWidget(parent), image_(image), failure_(failure) {
        setObjectName(QStringLiteral("pdf-inline-image-preview"));
        setCursor(Qt::SizeAllCursor);
    }
    // Switches the box from the image to the failure text; until an image arrives and no failure
    // is set, it paints a plain pale box.
    void setFailed(bool failed) {
        failed_ = failed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect inner = rect().adjusted(2, 2, -2, -2);
        if (!failed_ && !image_.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(inner), image_);
        } else {
            painter.fillRect(inner, QColor(255, 255, 255, 230));
            if (failed_) painter.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, failure_);
        }
        painter.setPen(QPen(theme::kSeed, 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred 1 pixel inside the edge, so the frame fills exactly the 2
        // pixels that the inner rectangle leaves free.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    // A reference to the owner's image, still null at construction. Once the owner assigns the
    // decoded image, the next paint shows it without a copy being handed over.
    const QImage& image_;
    QString failure_;
    bool failed_ = false;
};

}  // namespace

namespace PdfImagePlacementGeometry {

// Centres a box that takes a share of the page up to a fixed cap. On a page of 612 by 792 both
// caps apply, giving 190 by 130 at (211, 331); on one of 300 by 400 the shares apply, giving 126
// by 112 at (87, 144).
QRectF defaultRect(double pageWidth, double pageHeight) {
    const double width = std::min(0.42 * pageWidth, 190.0);
    const double height = std::min(0.28 * pageHeight, 130.0);
    return {(pageWidth - width) / 2, (pageHeight - height) / 2, width, height};
}

// The size is limited first, because the furthest allowed left and top depend on it. On a page 600
// wide, a rectangle at left 550 with width 100 keeps its width and moves to left 500. The floor of
// 1 keeps the limits in order for an empty page size.
QRectF bound(const QRectF& rect, double pageWidth, double pageHeight) {
    const double w = std::max(pageWidth, 1.0);
    const double h = std::max(pageHeight, 1.0);
    const double width = clampTo(rect.width(), 1, w);
    const double height = clampTo(rect.height(), 1, h);
    return {clampTo(rect.left(), 0, w - width), clampTo(rect.top(), 0, h - height), width, height};
}

// Keeps the top-left corner and the width where possible and derives the height from the ratio,
// which is width over height. With the box (211, 331, 190, 130) on a page of 612 by 792 and ratio
// 0.5, the room is min(401, 230.5), so the width stays 190 and the height becomes 380.
QRectF fitAspectRatio(const QRectF& rect, double ratio, double pageWidth, double pageHeight) {
    const double room = std::min(pageWidth - rect.left(), (pageHeight - rect.top()) * ratio);
    const double width = clampTo(std::min(rect.width(), room), 0.1, pageWidth);
    return bound(QRectF(rect.left(), rect.top(), width, width / ratio), pageWidth, pageHeight);
}

// The drag direction that asks for the larger width change decides, and the top-left corner stays
// put. With ratio 2, a step of 10 across and 8 down compares 10 with 16, so the width grows by 16
// and the height by 8.
QRectF resized(const QRectF& rect, double dx, double dy, double ratio, double pageWidth, double pageHeight) {
    const double a = dx;
    const double b = dy * ratio;
    const double change = std::abs(a) >= std::abs(b) ? a : b;
    const double maxWidth = std::min(pageWidth - rect.left(), (pageHeight - rect.top()) * ratio);
    // Close to the right or bottom edge there may be less room than 24; the minimum then drops to
    // that room, so the image is not pushed off the page.
    const double minWidth = std::min(24.0, maxWidth);
    const double width = clampTo(rect.width() + change, minWidth, maxWidth);
    return bound(QRectF(rect.left(), rect.top(), width, width / ratio), pageWidth, pageHeight);
}

}  // namespace PdfImagePlacementGeometry

PdfInlineImagePlacement::PdfInlineImagePlacement(QString imagePath, double pageWidth, double pageHeight,
                                                 std::optional<QRectF> initialRect, Texts texts,
                                                 std::function<void(QRectF)> onChanged, Apply onApply,
                                                 std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      imagePath_(std::move(imagePath)),
      pageWidth_(pageWidth),
      pageHeight_(pageHeight),
      texts_(std::move(texts)),
      onChanged_(std::move(onChanged)),
      onApply_(std::move(onApply)),
      onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("pdf-inline-image-placement"));
    // A rectangle supplied by the caller is bounded as well, so the placement starts on the page
    // even if it was made for another page size.
    rect_ = PdfImagePlacementGeometry::bound(
        initialRect.value_or(PdfImagePlacementGeometry::defaultRect(pageWidth_, pageHeight_)), pageWidth_,
        pageHeight_);

    preview_ = new ImageBox(image_, texts_.loadError, this);
    preview_->setAccessibleName(texts_.move);
    preview_->installEventFilter(this);
    handle_ = new QToolButton(this);
    handle_->setObjectName(QStringLiteral("pdf-inline-image-resize"));
    handle_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    handle_->setCursor(Qt::SizeFDiagCursor);
    handle_->setToolTip(texts_.resize);
    handle_->setAccessibleName(texts_.resize);
    handle_->setStyleSheet(QStringLiteral("QToolButton { background: white; border: 1px solid #2956A3; }"));
    handle_->installEventFilter(this);

    toolbar_ = new QFrame(this);
    toolbar_->setObjectName(QStringLiteral("pdf-inline-image-toolbar"));
    toolbar_->setStyleSheet(QStringLiteral(
        "#pdf-inline-image-toolbar { background: white; border: 1px solid #C9D3E3; border-radius: 8px; }"));
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(4, 2, 4, 2);
    confirm_ = new QToolButton(toolbar_);
    confirm_->setObjectName(QStringLiteral("pdf-inline-image-confirm"));
    confirm_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    confirm_->setToolTip(texts_.save);
    confirm_->setAccessibleName(texts_.save);
    confirm_->setAutoRaise(true);
    connect(confirm_, &QToolButton::clicked, this, [this] { confirm(); });
    cancel_ = new QToolButton(toolbar_);
    cancel_->setObjectName(QStringLiteral("pdf-inline-image-cancel"));
    cancel_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    cancel_->setToolTip(texts_.cancel);
    cancel_->setAccessibleName(texts_.cancel);
    cancel_->setAutoRaise(true);
    connect(cancel_, &QToolButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    row->addWidget(confirm_);
    row->addWidget(cancel_);

    error_ = new QLabel(texts_.error, this);
    error_->setObjectName(QStringLiteral("pdf-inline-image-error"));
    error_->setStyleSheet(QStringLiteral(
        "background: #F9DEDC; color: #8C1D18; border-radius: 6px; padding: 6px 10px;"));
    error_->hide();

    refreshControls();
    QPointer<PdfInlineImagePlacement> self(this);
    // Waits for the event loop, so that the file is not read inside the constructor and onChanged_
    // is not called before the owner has the finished object.
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadImage();
    });
}

void PdfInlineImagePlacement::loadImage() {
    QImageReader reader(imagePath_);
    // The size is asked for before decoding, so a large picture can be scaled while it is read:
    // 4000 by 3000 becomes 1600 by 1200.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kPreviewPixels || size.height() > kPreviewPixels))
        reader.setScaledSize(size.scaled(kPreviewPixels, kPreviewPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    loading_ = false;
    // A failed load is final for this widget: confirming, moving and resizing stay blocked, while
    // cancel still works.
    if (image.isNull() || !size.isValid() || size.height() <= 0) {
        loadFailed_ = true;
        static_cast<ImageBox*>(preview_)->setFailed(true);
        refreshControls();
        return;
    }
    image_ = std::move(image);
    // Uses the size stated by the file, not the decoded one, whose rounding after scaling could
    // shift the ratio slightly.
    ratio_ = static_cast<double>(size.width()) / size.height();
    rect_ = PdfImagePlacementGeometry::fitAspectRatio(rect_, *ratio_, pageWidth_, pageHeight_);
    relayout();
    refreshControls();
    if (onChanged_) onChanged_(rect_);
}

// The one path by which a drag changes the rectangle. A step that bounding cancels entirely causes
// no notification; a real change also withdraws the error of an earlier failed apply.
void PdfInlineImagePlacement::updateRect(const QRectF& rect) {
    const QRectF bounded = PdfImagePlacementGeometry::bound(rect, pageWidth_, pageHeight_);
    if (bounded == rect_) return;
    rect_ = bounded;
    applyFailed_ = false;
    relayout();
    refreshControls();
    if (onChanged_) onChanged_(rect_);
}

// Converts widget pixels to page units. A widget 918 wide showing a page 612 wide has a scale of
// 1.5, so 30 pixels move the image by 20 units. The test for an empty widget prevents a division
// by a zero scale.
void PdfInlineImagePlacement::moveBy(QPointF pixels) {
    if (applying_ || loading_ || loadFailed_ || width() <= 0 || height() <= 0) return;
    const double sx = width() / pageWidth_;
    const double sy = height() / pageHeight_;
    updateRect(rect_.translated(pixels.x() / sx, pixels.y() / sy));
}

void PdfInlineImagePlacement::resizeBy(QPointF pixels) {
    if (applying_ || loading_ || loadFailed_ || width() <= 0 || height() <= 0) return;
    const double sx = width() / pageWidth_;
    const double sy = height() / pageHeight_;
    const double ratio = ratio_.value_or(rect_.width() / rect_.height());
    updateRect(PdfImagePlacementGeometry::resized(rect_, pixels.x() / sx, pixels.y() / sy, ratio, pageWidth_,
                                                  pageHeight_));
}

// Setting applying_ first blocks a second confirm and any drag, so the rectangle on screen stays
// the one being applied. Success does not close the widget here; it just becomes usable again.
void PdfInlineImagePlacement::confirm() {
    if (applying_ || loading_ || loadFailed_) return;
    applying_ = true;
    applyFailed_ = false;
    refreshControls();
    QPointer<PdfInlineImagePlacement> self(this);
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would be lost, because the closure is gone once this statement
    // ends while the coroutine may still be suspended.
    [](QPointer<PdfInlineImagePlacement> self, Apply apply, QRectF rect) -> QCoro::Task<void> {
        bool failed = false;
        try {
            auto applying = apply(rect);
            co_await applying;
        } catch (...) {
            failed = true;
        }
        // The widget may have been destroyed during the wait, so no member may be touched before
        // this test.
        if (!self) co_return;
        self->applyFailed_ = failed;
        self->applying_ = false;
        // Needed after applyFailed_ changes, because the mask built in relayout includes the error
        // label only when that flag is set.
        self->relayout();
        self->refreshControls();
    }(self, onApply_, rect_);
}

void PdfInlineImagePlacement::refreshControls() {
    confirm_->setEnabled(!loading_ && !loadFailed_ && !applying_);
    cancel_->setEnabled(!applying_);
    error_->setVisible(applyFailed_);
}

void PdfInlineImagePlacement::relayout() {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0 || pageWidth_ <= 0 || pageHeight_ <= 0) return;
    const double sx = w / pageWidth_;
    const double sy = h / pageHeight_;
    const QRectF screen(rect_.left() * sx, rect_.top() * sy, rect_.width() * sx, rect_.height() * sy);
    preview_->setGeometry(screen.toAlignedRect());
    // A square of 30 centred on the image's lower right corner and kept inside the widget. With a
    // width of 600 and a right edge at 595, the wanted left of 580 becomes 570.
    const QRect handle(static_cast<int>(clampTo(screen.right() - 15, 0, std::max(0.0, w - 30))),
                       static_cast<int>(clampTo(screen.bottom() - 15, 0, std::max(0.0, h - 30))), 30, 30);
    handle_->setGeometry(handle);
    // The bar is 38 high and starts 43 above the image, which leaves a gap of 5. Near the top of
    // the page it stops at 0 and overlaps the image instead.
    const QRect bar(static_cast<int>(clampTo(screen.left(), 0, std::max(0.0, w - 112))),
                    static_cast<int>(std::max(0.0, screen.top() - 43)), 112, 38);
    toolbar_->setGeometry(bar);
    const QRect error(static_cast<int>(clampTo(screen.left(), 0, std::max(0.0, w - 260))),
                      static_cast<int>(clampTo(screen.bottom() + 8, 0, std::max(0.0, h - 48))), 260, 40);
    error_->setGeometry(error);
    // Outside the mask the widget is neither painted nor hit by the mouse, so the page around the
    // image stays visible and can be clicked.
    QRegion shown = QRegion(screen.toAlignedRect()) | QRegion(handle) | QRegion(bar);
    if (applyFailed_) shown |= QRegion(error);
    setMask(shown);
}

void PdfInlineImagePlacement::resizeEvent(QResizeEvent*) { relayout(); }

bool PdfInlineImagePlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == preview_ || watched == handle_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                dragFrom_ = mouse->globalPosition();
                dragResizes_ = watched == handle_;
                return true;
            }
            if (type == QEvent::MouseMove && dragFrom_) {
                // Global positions are used because the watched widget moves under the pointer
                // during the drag, which would distort local ones. Each step is measured from the
                // previous event, not from the press.
                const QPointF step = mouse->globalPosition() - *dragFrom_;
                dragFrom_ = mouse->globalPosition();
                if (dragResizes_)
                    resizeBy(step);
                else
                    moveBy(step);
                return true;
            }
            if (type == QEvent::MouseButtonRelease && dragFrom_) {
                // Releasing any button ends the drag. Returning true for the handled events keeps
                // them from the resize button, which would otherwise act as pressed.
                dragFrom_.reset();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel
