#pragma once
// The small editor that floats over a page in the reader's text mode: over an
// existing line (replace mode: its wording, font, size, weight) or at a tapped
// point (add mode: new text with font, size, weight, underline and frame).
// `PdfInlineTextDraft` holds the one edit; `PdfInlineTextEditor` shows and changes
// it and never writes a file: the reader commits the edit when the user taps
// elsewhere, saves or leaves text mode, and the close button or Escape cancels it.

#include <QFrame>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_text_hit_test.h"
#include "app/viewer/pdf_page_geometry.h"

class QComboBox;
class QLineEdit;
class QTextEdit;
class QToolButton;

namespace quorvel {

struct PdfInlineTextDraft {
    // The size a draft opens with: the hit's size clamped to 6..72, else 14.
    static double initialSize(const std::optional<PdfInlineTextHit>& hit);

    // `pageWidth`, `pageHeight`: the page as displayed (turn applied); `rotation`
    // its turn. (x, y): the tap in the viewer's page frame.
    PdfInlineTextDraft(int pageIndex, double x, double y, double pageWidth, double pageHeight,
                       std::optional<PdfInlineTextHit> hit, int rotation = 0);

    int pageIndex;
    double x;
    double y;
    double pageWidth;
    double pageHeight;
    int rotation;
    std::optional<PdfInlineTextHit> hit;
    // As typed.
    QString text;
    // None: keep the current font (replace) or Helvetica (add).
    std::optional<PdfOverlayFont> font;
    double size;
    bool sizeChanged = false;
    // None: keep the current weight (replace) or regular (add).
    std::optional<bool> bold;
    bool underline = false;
    bool frame = false;

    bool addMode() const { return !hit.has_value(); }
    bool hasChanges() const;
};

// Where the editor's parts go inside the page's area (logical pixels, y down).
struct PdfInlineTextLayout {
    QRectF text;
    QRectF field;
    QRectF panel;
    bool panelBeside = false;
};

// The sizes the size choice offers.
inline constexpr double kInlineTextSizes[] = {8, 10, 12, 14, 16, 18, 24, 36, 48, 72};

// The text's box on the page: the hit's bounds, or the box the overlay editor will
// write for the text as typed; in the page's area of `areaSize`.
QRectF inlineTextRect(const PdfInlineTextDraft& draft, QSizeF areaSize);
// The text field and the tool panel around the text rectangle T.
PdfInlineTextLayout inlineTextLayout(const QRectF& text, QSizeF areaSize, bool addMode, double size, double scale);
// The caret's position in replace mode for a tap at x.
int inlineTextCaretPosition(const PdfInlineTextDraft& draft, double scale);

class PdfInlineTextEditor : public QFrame {
    Q_OBJECT

public:
    struct Texts {
        QString boldText, underlineText, frameText, textToAdd, keepOriginalStyle, replaceStyleLimit, cancelText;
    };
    // Covers the page's area; only the field and the panel take the pointer.
    PdfInlineTextEditor(PdfInlineTextDraft& edit, Texts texts, std::function<void()> onCancel,
                        QWidget* parent = nullptr);

    PdfInlineTextDraft& edit() const { return edit_; }
    const PdfInlineTextLayout& currentLayout() const { return layout_; }
    QWidget* field() const;
    QWidget* panel() const { return panel_; }
    QComboBox* fontChoice() const { return fontChoice_; }
    QComboBox* sizeChoice() const { return sizeChoice_; }
    QToolButton* boldToggle() const { return bold_; }
    QToolButton* underlineToggle() const { return underline_; }
    QToolButton* frameToggle() const { return frame_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void applyTextStyle();
    void start();

    PdfInlineTextDraft& edit_;
    Texts texts_;
    std::function<void()> onCancel_;
    PdfInlineTextLayout layout_;
    QLineEdit* line_ = nullptr;
    QTextEdit* lines_ = nullptr;
    QFrame* panel_ = nullptr;
    QComboBox* fontChoice_ = nullptr;
    QComboBox* sizeChoice_ = nullptr;
    QToolButton* bold_ = nullptr;
    QToolButton* underline_ = nullptr;
    QToolButton* frame_ = nullptr;
    QToolButton* close_ = nullptr;
};

}  // namespace quorvel
