#pragma once
// Where added text boxes, typed signatures and images go on a page, and at what
// size: the numbers the overlay editor hands to the engine. The reader's editor
// and the Vault's in-memory editor both lay out with these, so the two agree.
//
// Everything here is in the displayed frame (pdf_page_frame.h): the page as the
// user sees it, `pageWidth` by `pageHeight`, y upwards from its lower-left corner.

#include <QString>

#include <cstddef>

#include "app/pdf/pdf_page_frame.h"

namespace quorvel::PdfOverlayLayout {

// Lines a text takes when each holds `charactersPerLine` code points: each piece
// between line feeds counts max(1, ceil(code points / charactersPerLine)).
int lineCount(const QString& text, int charactersPerLine);

// The text box whose top-left corner is as close to (x, y) as the page allows:
// about half the page wide, tall enough for the lines of `text` at `size` points
// plus one, kept 6 points inside the page. `text` is counted as given (the editor
// passes it trimmed), at 0.56 of the size a character: an estimate for the box
// drawn while the text is typed.
PdfRect textBox(double pageWidth, double pageHeight, double size, const QString& text, double x, double y);

// The width of a text box on a page that wide: about half the page.
double textBoxWidth(double pageWidth);

// The text box of `textBox` for text that takes `lines` lines as laid out in its
// fonts at `size` in a box `textBoxWidth` wide: what is written is sized so.
PdfRect textBoxOfLines(double pageWidth, double pageHeight, double size, std::size_t lines, double x, double y);

// Whether that many lines at `size` fit, top to bottom, inside the tallest text
// box a page that high takes: the box is no taller, and would cut off the rest.
bool linesFitPage(double pageHeight, double size, std::size_t lines);

// The size a typed signature is written at in a box of that width and height:
// as large as the box allows for its code points, never below 8.
double typedSignatureFontSize(const QString& trimmedText, double width, double height);

// The rectangle an image of pixelWidth by pixelHeight fills inside the requested
// box (top-left corner `left`, `top`), its proportions kept, grown or shrunk to
// the box, moved back onto the page when it would stick out.
PdfRect imageBox(double pageWidth, double pageHeight, double pixelWidth, double pixelHeight, double left, double top,
                 double boxWidth, double boxHeight);

}  // namespace quorvel::PdfOverlayLayout
