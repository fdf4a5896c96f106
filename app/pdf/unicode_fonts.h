#pragma once
// Installed Unicode fonts for text that the standard fonts, or the font a line of
// page text is drawn in, cannot show: added text boxes, typed signatures and
// replaced text. Found through fontconfig; blocking, for worker threads.

#include <QString>
#include <memory>

#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"

namespace quorvel::markup {

// True when some character of the text lies above U+00FF.
bool beyondLatin1(const QString& text);

// An installed font program that has a glyph for every character of the text,
// cut down to those glyphs (glyph ids kept): the DejaVu face that stands in for
// `font` when it has them all, else the installed font that fontconfig ranks
// first among those that do (Noto CJK for Chinese, Japanese and Korean where it
// is installed). None when no installed font has every character.
std::shared_ptr<const pdf::Bytes> unicodeFontProgramFor(const QString& text, pdf::PdfStandardFont font);

}  // namespace quorvel::markup
