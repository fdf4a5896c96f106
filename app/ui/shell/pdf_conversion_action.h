#pragma once
// The conversion tiles of the reader's (and the Vault editor's) conversion rail: a
// rounded box with the source format's page badge, an arrow and the target's badge,
// and a caption under them; and the rail's section label.

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <functional>

namespace quorvel {

class ElidedLabel;

// The colour of a format badge: "PDF", "W", "X", "PPT" have their own; any other text
// 0xFFB08A27.
QColor formatBadgeColour(const QString& badge);

// A page-shaped outline (folded top-right corner) filled with the colour at 9 % and
// stroked at 1.5, with the badge text centred 8 from the top.
class FormatPageBadge : public QWidget {
    Q_OBJECT

public:
    FormatPageBadge(QString text, bool compact, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QColor colour() const { return formatBadgeColour(text_); }
    // 15 for a one-letter text, else 10 (9 when compact).
    int textPixelSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool compact_;
};

class PdfConversionAction : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString sourceLabel;
        QString targetLabel;
        QString label;
        QString tooltip;
        bool compact = false;
        // None: the tile is drawn at 42 % and does not react.
        std::function<void()> onPressed;
    };

    explicit PdfConversionAction(Fields fields, QWidget* parent = nullptr);
    const Fields& fields() const { return fields_; }
    // Has an action and is enabled: it reacts to the pointer and the keyboard.
    bool isActive() const { return bool(fields_.onPressed) && isEnabled(); }
    // The caption and tooltip in another language.
    void setTexts(const QString& label, const QString& tooltip);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Faded, plain pointer and no focus while inactive.
    void updateLook();

    Fields fields_;
    ElidedLabel* caption_;
    bool hovered_ = false;
};

// A section title of the rail: upper case, centred, small, muted, letter-spaced.
class PdfConversionSectionLabel : public QLabel {
    Q_OBJECT

public:
    explicit PdfConversionSectionLabel(const QString& text, QWidget* parent = nullptr);
    void setSectionText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString full_;
};

}  // namespace quorvel
