/*
 * Turns the scheme's colours into a QPalette and puts it on the application or on a single root
 * widget. apply() and applyTo() both take their colours from palette(), so a change there reaches
 * both. setTextStyle() works on one label and overrides just its font and text colour.
 */
#include "app/ui/shell/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace quorvel::theme {

QPalette palette() {
    // Starts from the application's current palette, so roles not set below keep the values they
    // have there.
    QPalette palette = QApplication::palette();
    const QColor primary = kSeed;
    const QColor onSurface = QColor::fromRgba(0xFF1A1C20);
    palette.setColor(QPalette::Window, kScreenBackground);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor::fromRgba(0xFFEEF2F9));
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::Button, QColor::fromRgba(0xFFE9EEF7));
    palette.setColor(QPalette::ButtonText, QColor::fromRgba(0xFF1F3F7A));
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, primary);
    palette.setColor(QPalette::ToolTipBase, QColor::fromRgba(0xFF2E3036));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(0xFF74777F));
    return palette;
}

void apply(QApplication& application) {
    // create() returns null when the style is not available; the current style then stays and the
    // palette is still set. The application takes ownership of the style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
    application.setPalette(palette());
}

void applyTo(QWidget& root) {
    root.setPalette(palette());
    // Without this a child widget does not paint the palette's Window colour behind itself.
    root.setAutoFillBackground(true);
}

void setTextStyle(QLabel& label, int pixelSize, QFont::Weight weight, const QColor& colour) {
    label.setTextFormat(Qt::PlainText);
    QFont font = label.font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

}  // namespace quorvel::theme
