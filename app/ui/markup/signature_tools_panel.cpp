/*
 * Builds a fixed-width side panel with two cards, one for a signature and one for initials, and
 * paints a small preview of the mark each card holds. The constructor creates the widgets and
 * wires the buttons to the owner's callbacks; buildSlot stores a card's widget pointers in its
 * Slot, and showSlot later uses them to show or hide parts of the card. Marks come in through
 * setMarks, which hands them down to the preview widgets. A click changes nothing in the panel
 * itself: it only runs a callback, and a new mark appears once setMarks is called.
 */
#include "app/ui/markup/signature_tools_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"

namespace quorvel {

namespace {

// The card's preview box.
class DrawingPreview : public QWidget {
public:
    explicit DrawingPreview(QWidget* parent) : QWidget(parent) { setFixedHeight(68); }
    void setDrawing(SignatureMark drawing) {
        // Compares pointers, not strokes: the shared object is immutable, so the same pointer
        // means the same picture and no repaint is needed.
        if (drawing_ == drawing) return;
        drawing_ = std::move(drawing);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        if (drawing_) paintDrawingPreview(painter, *drawing_, size());
    }

private:
    SignatureMark drawing_;
};

}  // namespace

// A typed mark is laid out as text in the whole box, so its canvasSize is not looked at. A drawn
// mark is scaled by one factor on both axes, the smaller of the two that fit, and then centred. A
// canvas of 400 by 160 in a box of 200 by 68 gives min(184 / 400, 52 / 160) = 0.325, so it covers
// 130 by 52 and starts at (35, 8).
void paintDrawingPreview(QPainter& painter, const SignatureDrawing& drawing, QSizeF box) {
    const double w = box.width();
    const double h = box.height();
    if (drawing.isTyped()) {
        paintTypedSignature(painter, drawing.typedText->trimmed(), QRectF(0, 0, w, h), 34, w - 16);
        return;
    }
    const double cw = drawing.canvasSize.width();
    const double ch = drawing.canvasSize.height();
    // Without a canvas size there is no scale to compute; leaving here avoids a division by zero
    // and paints nothing.
    if (cw <= 0 || ch <= 0) return;
    const double s = std::min((w - 16) / cw, (h - 16) / ch);
    // Saving the state keeps the shift and scale from leaking into whatever the caller paints
    // next. The shift is set before the scale, so it counts in box pixels and not in canvas units.
    painter.save();
    painter.translate((w - cw * s) / 2, (h - ch * s) / 2);
    painter.scale(s, s);
    paintSignatureStrokes(painter, drawing.strokes);
    painter.restore();
}

SignatureToolsPanel::SignatureToolsPanel(Callbacks callbacks, QWidget* parent)
    : QFrame(parent), callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("signature-tools-panel"));
    setFixedWidth(kWidth);
    setStyleSheet(QStringLiteral("#signature-tools-panel { background: white; border-right: 1px solid #D3DAE6; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 8, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* pen = new QLabel(this);
    pen->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(18, 18));
    header->addWidget(pen);
    auto* title = new QLabel(quorvel::tr(this, "signature.panelTitle"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("signature-panel-close"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setToolTip(quorvel::tr(this, "common.close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        if (callbacks_.onClose) callbacks_.onClose();
    });
    header->addWidget(close);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("signature-panel-body"));
    body->setStyleSheet(QStringLiteral("#signature-panel-body { background: white; }"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 4, 0);
    bodyColumn->setSpacing(10);
    auto* hint = new QLabel(quorvel::tr(this, "signature.panelHint"), body);
    hint->setWordWrap(true);
    bodyColumn->addWidget(hint);
    // The returned lambda holds its own copy of the callback, so it stays valid after the
    // constructor ends. An unset callback makes the click do nothing instead of throwing
    // std::bad_function_call.
    auto call = [](const std::function<void()>& callback) {
        return [callback] {
            if (callback) callback();
        };
    };
    bodyColumn->addWidget(buildSlot(signature_, "signature.title", "signature.create", "signature-slot",
                                    call(callbacks_.onCreateSignature), call(callbacks_.onPlaceSignature)));
    bodyColumn->addWidget(buildSlot(initials_, "signature.initials", "signature.createInitials", "initials-slot",
                                    call(callbacks_.onCreateInitials), call(callbacks_.onPlaceInitials)));
    auto* notice = new QLabel(quorvel::tr(this, "signature.visualOnly"), body);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color: #44474E; font-size: 12px;"));
    bodyColumn->addWidget(notice);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // Must come last, because showSlot dereferences the widgets that the two buildSlot calls
    // stored. With no marks, each card starts with just its heading and its create button.
    setMarks(nullptr, nullptr);
}

// Fills the widget pointers of the given slot and returns the card for the caller to place in a
// layout. The name becomes the card's object name and the prefix of its children's names, as in
// initials-slot-place, so it must differ between cards.
QFrame* SignatureToolsPanel::buildSlot(Slot& slot, const char* title, const char* createLabel, const char* name,
                                       std::function<void()> onCreate, std::function<void()> onPlace) {
    auto* card = new QFrame(this);
    card->setObjectName(QString::fromLatin1(name));
    // The selector names this one frame; a bare rule would also put the border on the labels
    // inside, since QLabel is a QFrame too.
    card->setStyleSheet(QStringLiteral("#%1 { border: 1px solid #C4C6D0; border-radius: 12px; background: #F7F9FF; }")
                            .arg(QString::fromLatin1(name)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto* heading = new QLabel(quorvel::tr(this, title), card);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    slot.kind = new QLabel(card);
    slot.kind->setObjectName(QString::fromLatin1(name) + QStringLiteral("-kind"));
    slot.kind->setStyleSheet(QStringLiteral("color: #44474E; font-size: 11px;"));
    column->addWidget(slot.kind);
    slot.preview = new DrawingPreview(card);
    column->addWidget(slot.preview);
    slot.place = new QPushButton(quorvel::tr(this, "signature.place"), card);
    slot.place->setObjectName(QString::fromLatin1(name) + QStringLiteral("-place"));
    slot.place->setStyleSheet(QStringLiteral(
        "QPushButton { background: #D8E2FF; color: #001A41; border: none; border-radius: 16px; padding: 6px 12px; }"));
    connect(slot.place, &QPushButton::clicked, this, std::move(onPlace));
    column->addWidget(slot.place);
    slot.create = new QPushButton(quorvel::tr(this, createLabel), card);
    slot.create->setObjectName(QString::fromLatin1(name) + QStringLiteral("-create"));
    slot.create->setFlat(true);
    slot.create->setStyleSheet(QStringLiteral("QPushButton { color: #2956A3; border: none; padding: 6px 8px; }"));
    connect(slot.create, &QPushButton::clicked, this, std::move(onCreate));
    column->addWidget(slot.create);
    return card;
}

// A null drawing hides the kind label, the preview and the place button, which leaves the create
// button as the way to get a mark.
void SignatureToolsPanel::showSlot(Slot& slot, SignatureMark drawing) {
    slot.drawing = drawing;
    const bool present = drawing != nullptr;
    slot.kind->setVisible(present);
    slot.preview->setVisible(present);
    slot.place->setVisible(present);
    if (present) slot.kind->setText(quorvel::tr(this, drawing->isTyped() ? "signature.type" : "signature.draw"));
    // The cast holds because buildSlot stores a DrawingPreview in this field. Null is passed on as
    // well, so the preview lets go of the old mark.
    static_cast<DrawingPreview*>(slot.preview)->setDrawing(drawing);
    // A keyboard for a typed mark, a pen otherwise.
    slot.create->setIcon(style()->standardIcon(present && drawing->isTyped() ? QStyle::SP_ComputerIcon
                                                                             : QStyle::SP_FileDialogDetailedView));
}

// Replaces both marks on each call. Null empties a card, so a caller that changes one mark has to
// pass the other one again.
void SignatureToolsPanel::setMarks(SignatureMark signature, SignatureMark initials) {
    showSlot(signature_, std::move(signature));
    showSlot(initials_, std::move(initials));
}

}  // namespace quorvel
