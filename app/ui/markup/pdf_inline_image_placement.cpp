/*
 * Lets the user place an image on a page, from reading the file to handing over the final
 * rectangle. The constructor sets a provisional rectangle and queues loadImage(), which decodes a
 * preview, learns the proportions and refits the rectangle. Drags arrive in pixels, are converted
 * to page points and pass through updateRect(), which bounds them and tells the owner. rect_ stays
 * in points, and relayout() turns it into pixels for the current widget size. The loading, failed
 * and applying flags decide which actions are accepted.
 */
#include "app/ui/markup/pdf_inline_image_placement.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/pdf/pdf_overlay_editor.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

namespace {

// The upper limit is applied last, so it wins if the limits cross; std::clamp would be undefined
// there.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Decoded no larger than the screen needs.
constexpr int kPreviewPixels = 1600;

// Paints the chosen image inside its frame, or the failure text.
class ImageBox : public QWidget {
public:
    ImageBox(const QString& failure, QWidget* parent) : QWidget(parent), failure_(failure) {}
    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }
    void setFailed(bool failed) {
        failed_ = failed;
        update();
    }

protected:
    // Until an image arrives the box is a plain, nearly opaque white area; the text appears only
    // after a failure.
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
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    QImage image_;
    QString failure_;
    bool failed_ = false;
};

}  // namespace

namespace PdfImagePlacementGeometry {

// On a page of 595 by 842 both caps apply: 190 by 130 at (202.5, 356). On one of 300 by 400 the
// fractions do, giving 126 by 112.
QRectF defaultRect(double pageWidth, double pageHeight) {
    const double width = std::min(0.42 * pageWidth, 190.0);
    const double height = std::min(0.28 * pageHeight, 130.0);
    return {(pageWidth - width) / 2, (pageHeight - height) / 2, width, height};
}

// The size is limited before the position, so w - width cannot be negative. With a page width of
// 595, a 190-wide box at left 500 moves back to 405. Each side is limited on its own, so callers
// that need a ratio must apply it first.
QRectF bound(const QRectF& rect, double pageWidth, double pageHeight) {
    const double w = std::max(pageWidth, 1.0);
    const double h = std::max(pageHeight, 1.0);
    const double width = clampTo(rect.width(), 1, w);
    const double height = clampTo(rect.height(), 1, h);
    return {clampTo(rect.left(), 0, w - width), clampTo(rect.top(), 0, h - height), width, height};
}

QRectF fitAspectRatio(const QRectF& rect, double ratio, double pageWidth, double pageHeight) {
    // The widest box that fits both to the right of the corner and, through the ratio, below it.
    // For a corner at (202.5, 356) on 595 by 842 and ratio 0.5 that is min(392.5, 243) = 243, so a
    // width of 190 stays and the height becomes 380.
    const double room = std::min(pageWidth - rect.left(), (pageHeight - rect.top()) * ratio);
    const double width = clampTo(std::min(rect.width(), room), 0.1, pageWidth);
    return bound(QRectF(rect.left(), rect.top(), width, width / ratio), pageWidth, pageHeight);
}

QRectF resized(const QRectF& rect, double dx, double dy, double ratio, double pageWidth, double pageHeight) {
    return bound(resizedKeepingRatio(rect, dx, dy, ratio, pageWidth, pageHeight), pageWidth, pageHeight);
}

}  // namespace PdfImagePlacementGeometry

// The base is initialised first, so it reads the texts while they are still whole; texts_ takes
// them by move only afterwards.
PdfInlineImagePlacement::PdfInlineImagePlacement(QString imagePath, double pageWidth, double pageHeight,
                                                 std::optional<QRectF> initialRect, Texts texts,
                                                 std::function<void(QRectF)> onChanged, Apply onApply,
                                                 std::function<void()> onCancel, QWidget* parent)
    : PdfPlacementOverlay(QStringLiteral("pdf-inline-image"), new ImageBox(texts.loadError, nullptr),
                          {texts.save, texts.cancel, texts.resize, texts.move, texts.error}, pageWidth, pageHeight,
                          std::move(onChanged), std::move(onApply), std::move(onCancel), parent),
      imagePath_(std::move(imagePath)),
      texts_(std::move(texts)) {
    setObjectName(QStringLiteral("pdf-inline-image-placement"));
    box()->setObjectName(QStringLiteral("pdf-inline-image-preview"));
    rect_ = PdfImagePlacementGeometry::bound(
        initialRect.value_or(PdfImagePlacementGeometry::defaultRect(pageWidth_, pageHeight_)), pageWidth_,
        pageHeight_);
    refreshControls();
    QPointer<PdfInlineImagePlacement> self(this);
    // Reading and decoding wait for the event loop, so the caller has the finished object, still
    // marked as loading, before onChanged_ can be called.
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadImage();
    });
}

void PdfInlineImagePlacement::loadImage() {
    // The chosen file is read as the image is put on the page: through a descriptor that
    // never waits on a FIFO or a device (refused as not a regular file), no larger than
    // the page takes.
    QByteArray bytes;
    try {
        FileSystem& files = *localFileSystem();
        const std::optional<FileStatus> status = files.status(imagePath_);
        if (status && status->kind == DirectoryEntry::Kind::file && status->size <= PdfOverlayEditor::kMaxImageFileBytes) {
            // One spare byte lets a file that has grown since the status call be noticed. With
            // 5000 bytes reported, a result of 5001 empties the buffer, while 4000 keeps those
            // 4000 bytes.
            bytes.resize(static_cast<qsizetype>(status->size) + 1);
            const std::size_t read = files.readFileInto(imagePath_, reinterpret_cast<std::uint8_t*>(bytes.data()),
                                                        static_cast<std::size_t>(status->size));
            bytes.resize(read > static_cast<std::size_t>(status->size) ? 0 : static_cast<qsizetype>(read));
        }
    } catch (const FileSystemError&) {
        // An empty buffer makes the decoder return a null image, so read errors and refused files
        // end in the same failure branch below.
        bytes.clear();
    }
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    // A phone photo shows as its EXIF orientation says, as it is written on the page.
    reader.setAutoTransform(true);
    // This is the size before any EXIF rotation, which is also what the scaled size refers to. A
    // photo of 4000 by 3000 is decoded at 1600 by 1200.
    const QSize stored = reader.size();
    if (stored.isValid() && (stored.width() > kPreviewPixels || stored.height() > kPreviewPixels))
        reader.setScaledSize(stored.scaled(kPreviewPixels, kPreviewPixels, Qt::KeepAspectRatio));
    // The 270-degree value contains the 90-degree bit, so this test catches every quarter turn. A
    // stored 4000 by 3000 then counts as 3000 by 4000, ratio 0.75. Using the full size keeps the
    // rounding of the preview out of the ratio.
    const QSize size = reader.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
    QImage image = reader.read();
    loading_ = false;
    if (image.isNull() || !size.isValid() || size.height() <= 0) {
        loadFailed_ = true;
        static_cast<ImageBox*>(box())->setFailed(true);
        refreshControls();
        return;
    }
    static_cast<ImageBox*>(box())->setImage(std::move(image));
    ratio_ = static_cast<double>(size.width()) / size.height();
    // The corner stays and the provisional shape gives way to the image's own, so the owner is
    // told the new rectangle even though nobody dragged.
    rect_ = PdfImagePlacementGeometry::fitAspectRatio(rect_, *ratio_, pageWidth_, pageHeight_);
    relayout();
    refreshControls();
    if (onChanged_) onChanged_(rect_);
}

void PdfInlineImagePlacement::updateRect(const QRectF& rect) {
    const QRectF bounded = PdfImagePlacementGeometry::bound(rect, pageWidth_, pageHeight_);
    // A drag that pushes against the page edge changes nothing and so causes no callback. A real
    // change also clears the message of an earlier failed apply.
    if (bounded == rect_) return;
    rect_ = bounded;
    applyFailed_ = false;
    relayout();
    refreshControls();
    if (onChanged_) onChanged_(rect_);
}

// A page 595 points wide shown at 1190 pixels has a scale of 2, so a drag of 20 pixels moves the
// box 10 points.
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

void PdfInlineImagePlacement::confirm() {
    if (applying_ || loading_ || loadFailed_) return;
    // Set before the work starts: it turns away a second confirm and freezes the rectangle against
    // drags until the callback below resets it.
    applying_ = true;
    applyFailed_ = false;
    refreshControls();
    // The callback and rectangle are copied into the task, so it does not read them from this
    // object later.
    runApply([apply = onApply_, rect = rect_] { return apply(rect); },
             [this](bool failed) {
                 applyFailed_ = failed;
                 applying_ = false;
                 refreshControls();
             });
}

void PdfInlineImagePlacement::refreshControls() {
    // The first flag follows the same three conditions under which confirm() refuses; the second
    // drops only while applying, so a failed load can still be cancelled.
    setButtons(!loading_ && !loadFailed_ && !applying_, !applying_);
    relayout();
}

void PdfInlineImagePlacement::relayout() {
    const double w = width();
    const double h = height();
    // Without a positive size there is no scale to compute, so the parts stay where they were.
    if (w <= 0 || h <= 0 || pageWidth_ <= 0 || pageHeight_ <= 0) return;
    const double sx = w / pageWidth_;
    const double sy = h / pageHeight_;
    placeParts(QRectF(rect_.left() * sx, rect_.top() * sy, rect_.width() * sx, rect_.height() * sy), applyFailed_);
}

}  // namespace quorvel
