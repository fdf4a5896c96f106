/*
 * Floats one text edit over a displayed PDF page. The draft is held by reference and is the single
 * state behind the widgets: typing and tool choices write into it, then restyle the field and,
 * where the box can change, lay the parts out again. Geometry runs from the draft to a text
 * rectangle in page-area pixels, from there to field and panel rectangles, and finally to widget
 * geometries and the mask. The scale comes from the editor's own width, so a resize recomputes
 * both font and layout. Focus and caret are set from the event loop after construction, once the
 * owner has had the chance to size the editor.
 */
#include "app/ui/markup/pdf_inline_text_editor.h"

#include <QTextDocument>
#include <QTextOption>

#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/pdf/pdf_overlay_layout.h"
#include "app/pdf/pdf_page_frame.h"
#include "app/ui/shell/text_fields.h"

namespace quorvel {

namespace {

// The upper bound is applied last and so wins if the bounds ever cross, a case std::clamp leaves
// undefined.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

// The display scale: logical pixels per point.
double scaleOf(const PdfInlineTextDraft& draft, QSizeF areaSize) {
    // A page without width gives 0 instead of a division by zero; relayout() stops on the same
    // condition.
    return draft.pageWidth > 0 ? areaSize.width() / draft.pageWidth : 0;
}

// A rectangle of the displayed frame (y up) in the page's area (y down).
QRectF areaOfDisplayed(const PdfRect& rect, double displayedHeight, double scale) {
    // Flipping y is a subtraction from the page height before scaling: on a page 800 high at scale
    // 2, a top of 700 lands at y = 200 and a bottom of 680 at y = 240.
    return QRectF(QPointF(rect.left * scale, (displayedHeight - rect.top) * scale),
                  QPointF(rect.right * scale, (displayedHeight - rect.bottom) * scale))
        .normalized();
}

// No choice also shows as Helvetica, even in replace mode where the draft then means "keep the
// original font"; the preview may therefore differ from the line on the page.
QString fontFamily(std::optional<PdfOverlayFont> font) {
    if (font == PdfOverlayFont::times) return QStringLiteral("Times New Roman");
    if (font == PdfOverlayFont::courier) return QStringLiteral("Courier New");
    return QStringLiteral("Helvetica");
}

// Opaque white: the line being replaced must not show through what is typed over
// it. In add mode the frame shows as it will be written.
QString fieldStyle(bool frame) {
    return QStringLiteral("background: rgb(255, 255, 255); color: #1F3760; padding: 0px; margin: 0px; ") +
           (frame ? QStringLiteral("border: 1px solid #1F3760;") : QStringLiteral("border: none;"));
}

// Only the label is rounded: a draft of 11.5 reads "12" while its size stays 11.5.
QString sizeLabel(double size) { return QString::number(std::lround(size)); }

}  // namespace

// A hit without a size, or with an infinite or NaN one, falls back to 14; a hit of size 4 opens at
// 6.
double PdfInlineTextDraft::initialSize(const std::optional<PdfInlineTextHit>& hit) {
    if (hit && hit->fontSize && std::isfinite(*hit->fontSize)) return clampTo(*hit->fontSize, 6, 72);
    return 14;
}

// Text and size read this->hit because the parameter has been moved from by then. That relies on
// hit being declared before both in the struct, as members are initialised in declaration order.
PdfInlineTextDraft::PdfInlineTextDraft(int pageIndex, double x, double y, double pageWidth, double pageHeight,
                                       std::optional<PdfInlineTextHit> hit, int rotation)
    : pageIndex(pageIndex),
      x(x),
      y(y),
      pageWidth(pageWidth),
      pageHeight(pageHeight),
      rotation(rotation),
      hit(std::move(hit)),
      text(this->hit ? this->hit->text : QString()),
      size(initialSize(this->hit)) {}

// In add mode blank text means nothing to write, whatever the style toggles say. In replace mode a
// style counts as soon as it has been chosen, even if it equals the original, and emptying the
// line is a change too.
bool PdfInlineTextDraft::hasChanges() const {
    if (addMode()) return !text.trimmed().isEmpty();
    return text != hit->text || font.has_value() || sizeChanged || bold.has_value() || underline || frame;
}

// Both branches end in the displayed frame, y up, and only the last step turns that into pixels
// with y down.
QRectF inlineTextRect(const PdfInlineTextDraft& draft, QSizeF areaSize) {
    const double s = scaleOf(draft, areaSize);
    const PdfPageFrame frame = PdfPageFrame::fromDisplayedSize(draft.pageWidth, draft.pageHeight, draft.rotation);
    PdfRect displayed;
    if (draft.hit) {
        displayed = frame.toDisplayed(PdfRect{draft.hit->x0, draft.hit->y0, draft.hit->x1, draft.hit->y1});
    } else {
        // Only the tapped point is turned into the displayed frame. The box is then built there,
        // so it lies upright for the reader on a rotated page as well, and it follows the size and
        // the text typed so far.
        const PdfPoint corner = frame.toDisplayed(PdfPoint{draft.x, draft.y});
        displayed = PdfOverlayLayout::textBox(draft.pageWidth, draft.pageHeight, draft.size, draft.text, corner.x,
                                              corner.y);
    }
    return areaOfDisplayed(displayed, draft.pageHeight, s);
}

// Works in pixels throughout except for the size, which is in points and needs the scale. The text
// rectangle is passed through unchanged, while the field may be shifted or enlarged to stay
// usable.
PdfInlineTextLayout inlineTextLayout(const QRectF& t, QSizeF areaSize, bool addMode, double size, double scale) {
    const double pw = areaSize.width();
    const double ph = areaSize.height();
    PdfInlineTextLayout layout;
    layout.text = t;
    // Keeps a 4 pixel margin and leaves at least 60 pixels to the right of the field's left edge;
    // in an area too narrow for that, the margin of 4 wins.
    const double left = clampTo(t.left(), 4, std::max(pw - 60, 4.0));
    const double top = clampTo(t.top(), 4, std::max(ph - 28, 4.0));
    // Replace mode adds 12 pixels of slack but stops 8 short of the right edge: text at 100 with
    // width 200 in an area of 800 gives min(692, 212) = 212. Add mode keeps the box as it will be
    // written.
    double width = addMode ? t.width() : std::min(pw - t.left() - 8, std::max(t.width() + 12, 36.0));
    // Applied last, so a line close to the right edge still gets a field wide enough to type in.
    width = std::max(width, 36.0);
    // The second term stops a tight hit box from clipping the font: size 12 at scale 2 asks for
    // 37.2 pixels, so a box 20 high becomes 37.2 rather than 34.
    double height = addMode ? t.height() : std::max(t.height() + 14, size * scale * 1.55);
    height = std::min(height, ph - top);
    layout.field = QRectF(left, top, width, height);

    // The 16 is the 8 pixel gap to the field plus 8 at the area's edge.
    const double roomRight = pw - left - width - 16;
    const double roomLeft = left - 16;
    layout.panelBeside = roomRight >= 260 || roomLeft >= 260;
    // The right side is tried first, then the left, then a place above or below. The 358 is the
    // widest panel, 350, plus the gap of 8. With a field at 300 of width 400 in an area of 800,
    // the right has 84 and the left 284, so the panel runs from 8 to 292 and ends 8 before the
    // field.
    double panelLeft;
    if (roomRight >= 260)
        panelLeft = left + width + 8;
    else if (roomLeft >= 260)
        panelLeft = std::max(left - 358, 8.0);
    else
        panelLeft = std::min(left, std::max(pw - 358, 8.0));
    // Above the field the 42 pixel panel leaves a gap of 13, and the test against 58 guarantees 3
    // pixels at the top of the area. A field nearer the top gets the panel underneath.
    double panelTop = layout.panelBeside ? top : top > 58 ? top - 55 : top + height + 5;
    panelTop = clampTo(panelTop, 3, std::max(ph - 45, 3.0));
    const double panelWidth =
        layout.panelBeside ? std::min(std::max(roomRight, roomLeft), 350.0) : std::min(pw - panelLeft - 8, 350.0);
    layout.panel = QRectF(panelLeft, panelTop, panelWidth, 42);
    return layout;
}

// The page's own glyph widths are not known here, so the tap is carried over as a fraction: a tap
// at 150 in a hit from 100 to 200 aims at half the width of the text as laid out in the field's
// font size.
int inlineTextCaretPosition(const PdfInlineTextDraft& draft, double scale) {
    if (!draft.hit) return static_cast<int>(draft.text.size());
    QFont font(QStringLiteral("Helvetica"));
    // Must match the pixel size applyTextStyle() sets, otherwise the boundaries are measured for
    // another text than the one shown.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(clampTo(draft.size * scale, 9, 96)))));
    const QFontMetricsF metrics(font);
    const double laidOut = metrics.horizontalAdvance(draft.text);
    // The floor of 1 keeps an empty-width hit from dividing by zero.
    const double w = std::max(draft.hit->x1 - draft.hit->x0, 1.0);
    const double target = clampTo((draft.x - draft.hit->x0) / w * laidOut, 0, laidOut);
    // The boundary nearest to the target.
    int best = 0;
    // Position 0 is the first candidate, at distance target from the left edge. The strict
    // comparison below keeps the earlier position on a tie.
    double bestDistance = target;
    for (int i = 1; i <= draft.text.size(); ++i) {
        // Measures the whole prefix instead of adding up single characters, so kerning and joined
        // shapes count as they are drawn.
        const double distance = std::abs(metrics.horizontalAdvance(draft.text.left(i)) - target);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return std::clamp(best, 0, static_cast<int>(draft.text.size()));
}

// ---- the editor ----------------------------------------------------------------

PdfInlineTextEditor::PdfInlineTextEditor(PdfInlineTextDraft& edit, Texts texts, std::function<void()> onCancel,
                                         QWidget* parent)
    : QFrame(parent), edit_(edit), texts_(std::move(texts)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("pdf-inline-text-editor"));
    setAttribute(Qt::WA_NoSystemBackground);
    // The selector by object name keeps the transparent background from cascading to the field and
    // the tools.
    setStyleSheet(QStringLiteral("#pdf-inline-text-editor { background: transparent; }"));

    if (edit_.addMode()) {
        // A rich text field that takes plain text only: it lays each paragraph out
        // in its own direction and on its own side, as the text box is written (an
        // Arabic or Hebrew line from the right), where a plain text field would
        // put every line on the left.
        lines_ = new TextField(this);
        lines_->setAcceptRichText(false);
        lines_->setObjectName(QStringLiteral("pdf-inline-text-field"));
        lines_->setAccessibleName(texts_.textToAdd);
        lines_->setPlaceholderText(texts_.textToAdd);
        // Filled before textChanged is connected, because relayout() also places the panel, which
        // has not been created yet.
        lines_->setPlainText(edit_.text);
        
        lines_->setFrameShape(QFrame::NoFrame);
        lines_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lines_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lines_->installEventFilter(this);
        // The box grows with the text in add mode, so every change needs a new layout.
        connect(lines_, &QTextEdit::textChanged, this, [this] {
            edit_.text = lines_->toPlainText();
            relayout();
        });
    } else {
        line_ = new QLineEdit(edit_.text, this);
        line_->setObjectName(QStringLiteral("pdf-inline-text-field"));
        line_->setPlaceholderText(texts_.textToAdd);
        
        line_->setFrame(false);
        line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line_->installEventFilter(this);
        // No layout here, since in replace mode the rectangle comes from the hit and not from what
        // is typed.
        connect(line_, &QLineEdit::textEdited, this, [this](const QString& text) { edit_.text = text; });
    }

    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("pdf-inline-text-panel"));
    panel_->setStyleSheet(QStringLiteral(
        "#pdf-inline-text-panel { background: white; border: 1px solid #C9D3E3; border-radius: 10px; }"));
    auto* outer = new QHBoxLayout(panel_);
    outer->setContentsMargins(6, 4, 4, 4);
    outer->setSpacing(4);
    // The panel may be narrower than its tools, which then scroll sideways. The close button is
    // added to the outer row instead, so it stays in reach.
    auto* scroller = new QScrollArea(panel_);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroller->viewport()->setAutoFillBackground(false);
    auto* row = new QWidget(scroller);
    row->setObjectName(QStringLiteral("pdf-inline-text-tools"));
    row->setStyleSheet(QStringLiteral("#pdf-inline-text-tools { background: transparent; }"));
    auto* controls = new QHBoxLayout(row);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    scroller->setWidget(row);
    outer->addWidget(scroller, 1);

    fontChoice_ = new QComboBox(row);
    fontChoice_->setObjectName(QStringLiteral("pdf-inline-text-font"));
    fontChoice_->setFixedWidth(100);
    // The value -1 stands for "no font chosen" and is offered only where there is an original font
    // to keep.
    if (!edit_.addMode()) fontChoice_->addItem(texts_.keepOriginalStyle, -1);
    fontChoice_->addItem(QStringLiteral("Helvetica"), static_cast<int>(PdfOverlayFont::helvetica));
    fontChoice_->addItem(QStringLiteral("Times"), static_cast<int>(PdfOverlayFont::times));
    fontChoice_->addItem(QStringLiteral("Courier"), static_cast<int>(PdfOverlayFont::courier));
    const int fontValue = edit_.font ? static_cast<int>(*edit_.font) : -1;
    // In replace mode -1 finds the first entry. In add mode it finds nothing, and the index is
    // raised from -1 to 0, which is Helvetica, the font a new text gets.
    fontChoice_->setCurrentIndex(std::max(0, fontChoice_->findData(fontValue)));
    // The signal activated comes from the user's choice only, so the index set above does not
    // write to the draft.
    connect(fontChoice_, &QComboBox::activated, this, [this](int index) {
        const int value = fontChoice_->itemData(index).toInt();
        if (value < 0)
            edit_.font.reset();
        else
            edit_.font = static_cast<PdfOverlayFont>(value);
        applyTextStyle();
    });
    controls->addWidget(fontChoice_);

    sizeChoice_ = new QComboBox(row);
    sizeChoice_->setObjectName(QStringLiteral("pdf-inline-text-size"));
    sizeChoice_->setFixedWidth(62);
    for (double size : kInlineTextSizes) sizeChoice_->addItem(sizeLabel(size), size);
    // A size taken from a hit need not be in the list: 11.5 is not found, the index becomes -1,
    // and the placeholder below shows "12" without altering the draft.
    sizeChoice_->setCurrentIndex(sizeChoice_->findData(edit_.size));
    sizeChoice_->setPlaceholderText(sizeLabel(edit_.size));
    connect(sizeChoice_, &QComboBox::activated, this, [this](int index) {
        edit_.size = sizeChoice_->itemData(index).toDouble();
        // Marks the choice itself, because hasChanges() has no original size to compare with.
        edit_.sizeChanged = true;
        applyTextStyle();
        // The layout depends on the size but not on font, weight, underline or frame, so the other
        // tools only restyle.
        relayout();
    });
    controls->addWidget(sizeChoice_);

    auto toggle = [&](const char* name, const QString& label, bool bold, bool underline) {
        auto* button = new QToolButton(row);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(label);
        button->setCheckable(true);
        button->setAutoRaise(true);
        QFont font = button->font();
        font.setBold(bold);
        font.setUnderline(underline);
        button->setFont(font);
        controls->addWidget(button);
        return button;
    };
    bold_ = toggle("pdf-inline-text-bold", QStringLiteral("B"), true, false);
    bold_->setToolTip(texts_.boldText);
    bold_->setChecked(edit_.bold == true);
    connect(bold_, &QToolButton::clicked, this, [this] {
        // An unset weight counts as not bold, so the first click gives true and the next false. A
        // click does not lead back to unset, and the draft then counts as changed.
        edit_.bold = !(edit_.bold == true);
        bold_->setChecked(*edit_.bold);
        applyTextStyle();
    });
    underline_ = toggle("pdf-inline-text-underline", QStringLiteral("U"), false, true);
    frame_ = toggle("pdf-inline-text-frame", QStringLiteral("▢"), false, false);
    underline_->setEnabled(edit_.addMode());
    frame_->setEnabled(edit_.addMode());
    underline_->setToolTip(edit_.addMode() ? texts_.underlineText : texts_.replaceStyleLimit);
    frame_->setToolTip(edit_.addMode() ? texts_.frameText : texts_.replaceStyleLimit);
    underline_->setChecked(edit_.underline);
    frame_->setChecked(edit_.frame);
    connect(underline_, &QToolButton::clicked, this, [this] {
        edit_.underline = !edit_.underline;
        underline_->setChecked(edit_.underline);
        applyTextStyle();
    });
    connect(frame_, &QToolButton::clicked, this, [this] {
        edit_.frame = !edit_.frame;
        frame_->setChecked(edit_.frame);
        applyTextStyle();
    });
    controls->addStretch(1);

    close_ = new QToolButton(panel_);
    close_->setObjectName(QStringLiteral("pdf-inline-text-cancel"));
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setToolTip(texts_.cancelText);
    close_->setAccessibleName(texts_.cancelText);
    close_->setAutoRaise(true);
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    outer->addWidget(close_);
    // Escape has to work wherever the focus is, so nested widgets are covered as well. Installing
    // the filter on the field a second time only moves it; it does not run twice.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    applyTextStyle();
    QPointer<PdfInlineTextEditor> self(this);
    // Waits for the event loop so that the owner can size and show the editor first: the caret is
    // computed from its width. The guard covers an editor deleted in the meantime.
    QTimer::singleShot(0, this, [self] {
        if (self) self->start();
    });
}

// The constructor creates exactly one of the two, by mode.
QWidget* PdfInlineTextEditor::field() const {
    if (lines_) return lines_;
    return line_;
}

void PdfInlineTextEditor::applyTextStyle() {
    const double s = scaleOf(edit_, size());
    QFont font(fontFamily(edit_.font));
    // Size 14 at scale 1.5 shows at 21 pixels. The bounds keep text legible on a tiny page and the
    // field manageable at high zoom, so at the extremes the preview is not to scale.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(clampTo(edit_.size * s, 9, 96)))));
    font.setBold(edit_.bold == true);
    font.setUnderline(edit_.underline);
    field()->setFont(font);
    field()->setStyleSheet(fieldStyle(edit_.frame));
}

void PdfInlineTextEditor::relayout() {
    const QSizeF area = size();
    // Without an area or a page width there is no scale, and the last layout stays in place.
    if (area.width() <= 0 || area.height() <= 0 || edit_.pageWidth <= 0) return;
    const double s = scaleOf(edit_, area);
    layout_ = inlineTextLayout(inlineTextRect(edit_, area), area, edit_.addMode(), edit_.size, s);
    field()->setGeometry(layout_.field.toAlignedRect());
    panel_->setGeometry(layout_.panel.toAlignedRect());
    // Taps outside the field and the panel reach the page below.
    setMask(QRegion(layout_.field.toAlignedRect()) | QRegion(layout_.panel.toAlignedRect()));
}

// The area's width sets the scale, so the font's pixel size has to follow along with the
// positions.
void PdfInlineTextEditor::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    applyTextStyle();
    relayout();
}

void PdfInlineTextEditor::start() {
    QWidget* target = field();
    target->setFocus(Qt::OtherFocusReason);
    if (line_) {
        line_->setCursorPosition(inlineTextCaretPosition(edit_, scaleOf(edit_, size())));
        line_->deselect();
    }
}

bool PdfInlineTextEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (onCancel_) onCancel_();
        // Consumed here, so Escape does not also act on the focused widget or on a parent.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace quorvel
