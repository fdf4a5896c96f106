#pragma once
// Installed Unicode fonts for text that the standard fonts, or the font a line of
// page text is drawn in, cannot show: added text boxes, typed signatures,
// watermarks and replaced text. Found through fontconfig; blocking, for worker
// threads.

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"

namespace pdf {
struct PdfFreeTextOptions;
}

namespace quorvel::markup {

// True when some character of the text lies above U+00FF.
bool beyondLatin1(const QString& text);

// The language that tells apart the faces of a script that several languages
// write, as a BCP 47 tag: Japanese for text with kana, Korean for text with
// Hangul, Chinese for other Han text (the traditional forms where the system's
// locale reads them, Japanese or Korean where it is set to those); empty for
// text without Han.
std::string textLanguage(const QString& text);

struct UnicodeFontPrograms {
    // Whole programs (shaping reads their tables; the PDF layers cut them down to
    // what they write), in the order to try them.
    std::vector<std::shared_ptr<const pdf::Bytes>> programs;
    std::string language;
    // The first character that no installed font has; none when every one is.
    std::optional<char32_t> missing;
    // The text needs more fonts than are read for one text (the programs cover
    // only its start).
    bool tooManyFonts = false;
};

// The installed fonts that draw the text: the DejaVu face that stands in for
// `font` first, so that the letters look alike, then for each character the
// fonts so far lack, the installed font that fontconfig ranks first for it in the
// text's language (Noto CJK SC for Chinese, JP for Japanese; collections
// included).
UnicodeFontPrograms unicodeFontProgramsFor(const QString& text, pdf::PdfStandardFont font);

// For text beyond Latin-1, the fonts that draw it into the options (font chosen
// first). A character that no installed font has is refused with an argument
// error naming it, and text that needs more fonts than are read for one text with
// an argument error saying so, before anything is written.
void provideUnicodeFonts(pdf::PdfFreeTextOptions& options, const QString& text);

// The refusal's message: the character in quotes.
QString noFontForCharacterMessage(char32_t character);
// The refusal of text that needs too many fonts.
QString tooManyFontsMessage();

}  // namespace quorvel::markup
