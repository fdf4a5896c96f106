#pragma once
// A visual signature (a mark drawn with the mouse or a pen, or a typed name) as it
// travels between the signature dialog, the tools panel and the placement over a
// page. It is not a cryptographic signature and is never stored: it lives as long
// as the screen holding it. Values are shared immutable objects; two marks are the
// same only when they are the same object, which is how owners tell a new mark
// from the one being placed.

#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace quorvel {

struct SignatureDrawing {
    // Points in logical pixels of the drawing surface, origin top-left, y down; they
    // may lie outside it (a drag that leaves the surface keeps adding points).
    QList<QList<QPointF>> strokes;
    QSizeF canvasSize;
    bool alignRight = true;
    // The placed mark's default width as a fraction of the page width.
    double pageWidthFraction = 0.42;
    // Trimmed; none for a drawn mark.
    std::optional<QString> typedText;

    bool isTyped() const { return typedText && !typedText->trimmed().isEmpty(); }
};
using SignatureMark = std::shared_ptr<const SignatureDrawing>;

// The drawing surface's width for a window of that width (its height is 160).
double signatureCanvasWidth(double windowWidth);
inline constexpr double kSignatureCanvasHeight = 160;
inline constexpr std::uint32_t kSignatureInk = 0x1F3760;

// The strokes in the painter's current coordinates: ink 2.5 wide, round ends, a
// single point as a dot.
void paintSignatureStrokes(QPainter& painter, const QList<QList<QPointF>>& strokes);
// A typed mark in Times New Roman italic at `pixelSize`, centred on one line in the box.
void paintTypedSignature(QPainter& painter, const QString& text, const QRectF& box, double pixelSize,
                         double maximumWidth);

// The modal dialog that draws or types a mark; none when cancelled.
QCoro::Task<SignatureMark> showSignatureDialog(QWidget* context, bool initials = false);

}  // namespace quorvel
