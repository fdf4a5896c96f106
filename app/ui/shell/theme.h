#pragma once
// The application's colours: a scheme generated from the brand's seed colour on a
// light screen background, applied to the whole application.

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QLabel;
class QWidget;

namespace quorvel::theme {

inline const QColor kSeed = QColor::fromRgba(0xFF2956A3);
inline const QColor kScreenBackground = QColor::fromRgba(0xFFF6F8FC);
// The title text of the brand (the logo's words).
inline const QColor kBrandText = QColor::fromRgba(0xFF073A70);

// The palette of the scheme.
QPalette palette();
// Sets the Fusion style (the same on every desktop) and the palette of the application.
void apply(QApplication& application);
// Gives a root screen the scheme's palette and its screen background.
void applyTo(QWidget& root);
// Plain text in `pixelSize` pixels, of this weight and colour.
void setTextStyle(QLabel& label, int pixelSize, QFont::Weight weight, const QColor& colour);

}  // namespace quorvel::theme
