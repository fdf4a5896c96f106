#pragma once
// The small line icons of the library screens, drawn with the painter so that they look
// the same on every desktop (no icon theme is assumed to be installed).

#include <QColor>
#include <QIcon>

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

}  // namespace quorvel
