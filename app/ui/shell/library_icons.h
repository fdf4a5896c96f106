#pragma once
// The small line icons of the library screens, drawn with the painter so that they look
// the same on every desktop (no icon theme is assumed to be installed).

#include <QColor>
#include <QIcon>
#include <functional>

class QPainter;

namespace quorvel {

enum class LibraryGlyph {
    lock,
    grid,
    openFile,
    search,
    clear,
    folder,
    folderOpen,
    newFolder,
    star,
    starFilled,
    home,
    chevronRight,
    more,
    print,
    share,
    pdf,
    sun,
    move,
    remove,
};

// The glyph in `colour` (the brand's dark blue by default) at any size; a disabled
// icon is drawn in grey.
QIcon libraryIcon(LibraryGlyph glyph, QColor colour = QColor::fromRgba(0xFF1F4E8C));

// An icon drawn by `paint` in a 24 × 24 design space with the given ink (grey when
// disabled), sharp at any size.
QIcon paintedIcon(std::function<void(QPainter&, const QColor&)> paint, QColor colour);

}  // namespace quorvel
