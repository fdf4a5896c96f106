#pragma once
// The steps of free text annotations: the drawing font, line breaking,
// measuring and the appearance content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/updater.h"

namespace pdf::PdfAnnotationEditing {

// The font a free text is drawn in: the chosen standard font while every code
// unit is Latin-1; else the caller's embedded program, or the non-embedded
// Unicode font over the standard font.
class PdfFreeTextFont {
public:
    PdfFreeTextFont(std::u16string_view text, const PdfFreeTextOptions& options);

    const PdfTextFont& textFont() const;
    // One line, already in visual order; a Unicode font records what it showed.
    void show(ContentWriter& writer, std::u16string_view visualLine);
    // { name: font dictionary }; call after every line was shown.
    CosDictionary buildResource(CosIncrementalUpdater& updater) const;

private:
    std::variant<PdfStandardFont, PdfUnicodeFont, PdfEmbeddedFont> font_;
};

double _advanceWidth(const PdfTextFont& font, std::u16string_view text, double size);
std::vector<std::u16string> _wrap(std::u16string_view text, const PdfTextFont& font, double size, double maxWidth);
ContentWriter _freeTextContent(const PdfRect& rect, std::u16string_view text, std::optional<PdfTextAlign> align,
                               std::optional<std::uint32_t> borderColor, std::uint32_t textColor,
                               PdfFreeTextFont& font, double borderWidth, double fontSize, bool hasOpacityState,
                               std::int64_t rotation, bool underline);
// /TextUnderline true when underlined, removed otherwise.
void _writeFreeTextSpacing(CosDictionary& dictionary, bool underline);

}  // namespace pdf::PdfAnnotationEditing
