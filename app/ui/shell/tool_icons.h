#pragma once
// The line icons of the tool cards and quick action cards, drawn with the painter like
// the library's own (no icon theme is assumed on the desktop).

#include <QColor>
#include <QIcon>

namespace quorvel {

enum class ToolGlyph {
    document,
    pdfFile,
    table,
    image,
    addPhoto,
    photo,
    collection,
    layers,
    slideShow,
    tableChart,
    split,
    merge,
    compress,
    pencil,
    waterDrop,
    rotateRight,
    drawingPen,
    openFile,
    scanner,
    swapArrows,
    addToLibrary,
    chevronLeft,
    chevronRight,
    arrowForward,
    arrowUp,
    arrowDown,
    close,
    plus,
    info,
};

// The glyph in `colour` at any size; a disabled icon is drawn in grey.
QIcon toolIcon(ToolGlyph glyph, QColor colour);

}  // namespace quorvel
