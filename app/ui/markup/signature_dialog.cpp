/*
 * Asks for a signature or initials, drawn or typed, and returns the result as a mark, or an empty
 * one if the user does not go through with it. Strokes, mode and result live in one shared state
 * that the widgets' closures hold and the coroutine reads after the answer. Each mode switch,
 * stroke or typed letter runs the same refresh, which derives visibility and enabled buttons from
 * that state. The validator builds the result just before the dialog is answered. The two painting
 * functions draw the surface's content but take any painter.
 */
#include "app/ui/markup/signature_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/reader_dialogs.h"

namespace quorvel {

namespace {

enum class SignatureInputMode { draw, type };

QColor ink() { return QColor::fromRgb(kSignatureInk); }

// The surface: records drags as strokes in draw mode, shows the typed name otherwise.
class SignatureSurface : public QWidget {
public:
    // The surface appends straight into the caller's list, which must outlive it. The callback is
    // called without a check, so it must not be empty.
    SignatureSurface(QList<QList<QPointF>>& strokes, std::function<void()> changed, QWidget* parent)
        : QWidget(parent), strokes_(strokes), changed_(std::move(changed)) {
        setObjectName(QStringLiteral("signature-surface"));
        setCursor(Qt::CrossCursor);
    }
    void setMode(SignatureInputMode mode, QString typed) {
        mode_ = mode;
        typed_ = std::move(typed);
        setCursor(mode_ == SignatureInputMode::draw ? Qt::CrossCursor : Qt::ArrowCursor);
        update();
    }

protected:
    // Only remembers the point; the stroke begins with the first movement.
    void mousePressEvent(QMouseEvent* event) override {
        if (mode_ != SignatureInputMode::draw || event->button() != Qt::LeftButton) return;
        pressed_ = event->position();
        drawing_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // No pressed point means no drag that began with the left button in draw mode, so nothing
        // is recorded.
        if (!pressed_) return;
        // A tap without movement adds nothing.
        if (!drawing_) {
            // The stroke opens with the press position, or its start would be lost: a press at
            // (10, 10) and a move to (12, 11) give one stroke with both points.
            strokes_.push_back({*pressed_});
            drawing_ = true;
        }
        strokes_.last().push_back(event->position());
        update();
        // Reported on every move, so the buttons become usable as soon as the first stroke exists,
        // not when the mouse is let go.
        changed_();
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        pressed_.reset();
        drawing_ = false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        // The half pixel inset lets the one pixel border run along pixel centres and stay inside
        // the widget.
        frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(frame, Qt::white);
        // A drag may leave the surface and its points are kept as they are; the clip only hides
        // what falls outside the rounded frame.
        painter.setClipPath(frame);
        if (mode_ == SignatureInputMode::draw) {
            paintSignatureStrokes(painter, strokes_);
        } else {
            // The 16 leaves 8 pixels free on either side of the centred name.
            paintTypedSignature(painter, typed_.trimmed(), QRectF(rect()), 38, width() - 16);
        }
        // The clip is the frame's own path and would cut off the outer half of the border drawn
        // next.
        painter.setClipping(false);
        painter.setPen(QPen(QColor(0x74, 0x77, 0x7F), 1));
        painter.drawPath(frame);
    }

private:
    QList<QList<QPointF>>& strokes_;
    std::function<void()> changed_;
    SignatureInputMode mode_ = SignatureInputMode::draw;
    QString typed_;
    std::optional<QPointF> pressed_;
    bool drawing_ = false;
};

}  // namespace

// Leaves 128 pixels for what surrounds the canvas: a window of 500 gives 372, one of 800 is capped
// at 440, and a very small one still gives 1 and not a negative width.
double signatureCanvasWidth(double windowWidth) { return std::clamp(windowWidth - 128, 1.0, 440.0); }

// Strokes are drawn at their own coordinates, so scaling or moving them is up to the painter's
// transform. The painter's state is restored at the end.
void paintSignatureStrokes(QPainter& painter, const QList<QList<QPointF>>& strokes) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink(), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const QList<QPointF>& stroke : strokes) {
        if (stroke.isEmpty()) continue;
        // A path with a single point has no line to draw. The dot's radius of 1.25 matches half
        // the pen width, so it looks like a very short stroke.
        if (stroke.size() == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink());
            painter.drawEllipse(stroke.first(), 1.25, 1.25);
            continue;
        }
        QPainterPath path(stroke.first());
        // Points are joined by straight lines; the round joins and caps soften the corners.
        for (qsizetype i = 1; i < stroke.size(); ++i) path.lineTo(stroke[i]);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

// A name that is too long is cut with an ellipsis and not shrunk, so the letter size stays as
// asked. Empty text draws nothing.
void paintTypedSignature(QPainter& painter, const QString& text, const QRectF& box, double pixelSize,
                         double maximumWidth) {
    if (text.isEmpty()) return;
    painter.save();
    QFont font(QStringLiteral("Times New Roman"));
    font.setItalic(true);
    // The floor of 1 is there because QFont rejects a pixel size of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    painter.setFont(font);
    painter.setPen(ink());
    // The text's own direction, as the written signature takes it: a name that
    // starts with a Hebrew or Arabic word reads from the right.
    painter.setLayoutDirection(Qt::LayoutDirectionAuto);
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(std::max(1.0, maximumWidth)));
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

QCoro::Task<SignatureMark> showSignatureDialog(QWidget* context, bool initials) {
    auto* dialog = new ReaderDialog(context, quorvel::tr(context, initials ? "signature.initials" : "signature.title"));
    dialog->setObjectName(QStringLiteral("signature-dialog"));
    // Without a window to measure, 800 is assumed, which gives the full canvas width of 440.
    const double windowWidth = context && context->window() ? context->window()->width() : 800;
    const double canvasWidth = signatureCanvasWidth(windowWidth);

    struct State {
        QList<QList<QPointF>> strokes;
        SignatureInputMode mode = SignatureInputMode::draw;
        SignatureMark result;
    };
    // Shared and not local to a closure, since the result is read after the dialog has answered
    // and may have gone.
    auto state = std::make_shared<State>();

    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    auto* drawMode = new QPushButton(quorvel::tr(context, "signature.draw"), dialog);
    drawMode->setObjectName(QStringLiteral("signature-mode-draw"));
    auto* typeMode = new QPushButton(quorvel::tr(context, "signature.type"), dialog);
    typeMode->setObjectName(QStringLiteral("signature-mode-type"));
    const QString segment = QStringLiteral(
        "QPushButton { border: 1px solid #74777F; padding: 6px 16px; background: white; color: #1B1B1F; }"
        "QPushButton:checked { background: #D8E2FF; color: #001A41; font-weight: 600; }");
    for (QPushButton* button : {drawMode, typeMode}) {
        button->setCheckable(true);
        button->setStyleSheet(segment);
        // Room for the bold label of the selected segment.
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) * 13 / 10 + 36);
        modes->addWidget(button);
    }
    auto* group = new QButtonGroup(dialog);
    group->setExclusive(true);
    group->addButton(drawMode);
    group->addButton(typeMode);
    drawMode->setChecked(true);
    modes->addStretch(1);
    dialog->body()->addLayout(modes);

    auto* hint = new QLabel(dialog);
    hint->setObjectName(QStringLiteral("signature-hint"));
    hint->setWordWrap(true);
    hint->setFixedWidth(static_cast<int>(canvasWidth));
    dialog->body()->addWidget(hint);
    auto* name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("signature-name"));
    name->setPlaceholderText(quorvel::tr(context, initials ? "signature.initialsInput" : "signature.nameInput"));
    name->setAccessibleName(name->placeholderText());
    // The limit is lower for initials, in characters as QLineEdit counts them.
    name->setMaxLength(initials ? 16 : 120);
    name->setFixedWidth(static_cast<int>(canvasWidth));
    dialog->body()->addWidget(name);

    // The closures below outlive this frame only through the dialog, which the
    // awaited `ask` keeps until it answers; they hold what they need by value.
    auto refreshLater = std::make_shared<std::function<void()>>();
    // The surface needs its callback now, but the refresh also touches the buttons created further
    // down. It therefore gets the shared function object, which is filled in once they exist and
    // must not be called before.
    auto* surface = new SignatureSurface(state->strokes, [refreshLater] { (*refreshLater)(); }, dialog);
    surface->setFixedSize(static_cast<int>(canvasWidth), static_cast<int>(kSignatureCanvasHeight));
    dialog->body()->addWidget(surface);

    // The numbers are the answers the validator and the final check below tell apart: 1 cancels, 2
    // accepts, 3 clears.
    QPushButton* clear = dialog->addButton("signature.clear", 3);
    dialog->addButton("common.cancel", 1);
    QPushButton* choose = dialog->addButton("signature.chooseLocation", 2, ReaderDialog::filled);
    *refreshLater = [state, hint, name, context, initials, clear, choose, surface] {
        // Everything is worked out afresh from the state and the name field, so the order of
        // events does not matter. Switching modes discards neither strokes nor name; each is there
        // again on return.
        const bool drawing = state->mode == SignatureInputMode::draw;
        hint->setText(quorvel::tr(context, !drawing  ? "signature.typeHint"
                                           : initials ? "signature.drawInitials"
                                                      : "signature.placeOnPage"));
        name->setVisible(!drawing);
        surface->setMode(state->mode, name->text());
        clear->setVisible(drawing);
        clear->setEnabled(!state->strokes.isEmpty());
        // The same conditions as in the validator, which checks them again before it builds a
        // result. A name of blanks does not count.
        choose->setEnabled(drawing ? !state->strokes.isEmpty() : !name->text().trimmed().isEmpty());
    };
    QObject::connect(drawMode, &QPushButton::clicked, dialog, [state, refreshLater] {
        // The mode has to be set before the refresh, which reads it.
        state->mode = SignatureInputMode::draw;
        (*refreshLater)();
    });
    QObject::connect(typeMode, &QPushButton::clicked, dialog, [state, refreshLater, name] {
        state->mode = SignatureInputMode::type;
        (*refreshLater)();
        // Comes after the refresh, which makes the field visible; a hidden field could not take
        // the focus yet.
        name->setFocus(Qt::OtherFocusReason);
    });
    QObject::connect(name, &QLineEdit::textChanged, dialog, [refreshLater] { (*refreshLater)(); });
    // Runs with the code of the pressed button and returns whether that may stand as the answer.
    dialog->setValidator([state, refreshLater, name, canvasWidth](int code) {
        if (code == 3) {
            // Clearing is an action inside the dialog and not an answer, hence the false after it.
            state->strokes.clear();
            (*refreshLater)();
            return false;
        }
        // Cancelling passes without a check and leaves the result empty.
        if (code != 2) return true;
        SignatureDrawing drawing;
        // The strokes are in canvas pixels, so the canvas size goes with them; without it they
        // could not be scaled to a place on the page.
        drawing.canvasSize = QSizeF(canvasWidth, kSignatureCanvasHeight);
        if (state->mode == SignatureInputMode::draw) {
            if (state->strokes.isEmpty()) return false;
            // Only the content of the current mode is taken over, even if the other one has been
            // filled in as well.
            drawing.strokes = state->strokes;
        } else {
            const QString typed = name->text().trimmed();
            if (typed.isEmpty()) return false;
            drawing.typedText = typed;
        }
        // Set last, once the input has passed, and const from here on, so holders of the mark can
        // share it without copying.
        state->result = std::make_shared<const SignatureDrawing>(std::move(drawing));
        return true;
    });
    (*refreshLater)();

    auto asking = dialog->ask();
    const int answer = co_await asking;
    // Any answer but the accepting one gives an empty mark, which the caller has to check for.
    if (answer != 2) co_return SignatureMark();
    SignatureMark result = state->result;
    co_return result;
}

}  // namespace quorvel
