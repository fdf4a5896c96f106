#pragma once
// The steps of free text annotations: the drawing font, line breaking,
// measuring and the appearance content.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_model/text_layout.h"
#include "pdf_objects/updater.h"

namespace pdf::PdfAnnotationEditing {

// The fonts a free text is drawn in: the chosen standard font while every code
// unit is Latin-1; else the caller's programs, embedded as F1, F2, ..., each run
// of the text in the first of them that has it, ordered by the bidirectional
// algorithm and shaped. Text beyond Latin-1 without programs, or with a character
// none of them has, is an argument error (CosArgumentError "text"): it is never
// written in a font that readers would have to make up.
class PdfFreeTextFont {
public:
    PdfFreeTextFont(std::u16string_view text, const PdfFreeTextOptions& options);

    // The font the text box opens with (its resource name and ascent).
    const PdfTextFont& textFont() const;
    // The direction of a paragraph (left to right in a standard font).
    bool isRightToLeft(std::u16string_view paragraph) const;
    // The advance of one line in points.
    double measure(std::u16string_view line, double size) const;
    // Writes one line; the fonts record the glyphs it shows.
    void show(ContentWriter& writer, std::u16string_view line, bool rightToLeft, double size);
    // How far the line's ink reaches above and below its baseline (negative), in
    // thousandths of the size; nothing for a standard font.
    std::optional<std::pair<double, double>> inkExtent(std::u16string_view line, bool rightToLeft) const;
    // Makes the font the text box opens with the one the line starts in; false
    // when the line shows nothing, so that the next line decides.
    bool openWith(std::u16string_view line, bool rightToLeft);
    // { name: font } for every font the lines were shown in; after the showing.
    CosDictionary buildResource(PdfEditor& editor) const;

private:
    class LayoutFont final : public PdfTextFont {
    public:
        std::string resourceName() const override { return name; }
        std::int64_t ascent() const override { return ascentValue; }
        double measure(std::u16string_view text, double size) const override {
            return layout->measure(text) * size / 1000.0;
        }
        std::string name = "F1";
        std::int64_t ascentValue = 0;
        const PdfTextLayout* layout = nullptr;
    };

    PdfStandardFont standard_;
    std::vector<std::unique_ptr<PdfEmbeddedFont>> programs_;
    std::unique_ptr<PdfTextLayout> layout_;
    LayoutFont layoutFont_;
};

double _advanceWidth(const PdfTextFont& font, std::u16string_view text, double size);
std::vector<std::u16string> _wrap(std::u16string_view text, const PdfTextFont& font, double size, double maxWidth);
// The lines of a free text in a box of that width (as the page shows it), each
// with the direction of its paragraph.
struct _FreeTextLines {
    std::vector<std::u16string> lines;
    std::vector<bool> rightToLeft;
};
_FreeTextLines _freeTextLines(std::u16string_view text, const PdfFreeTextFont& font, double fontSize, double width);
ContentWriter _freeTextContent(const PdfRect& rect, std::u16string_view text, std::optional<PdfTextAlign> align,
                               std::optional<std::uint32_t> borderColor, std::uint32_t textColor,
                               PdfFreeTextFont& font, double borderWidth, double fontSize, bool hasOpacityState,
                               std::int64_t rotation, bool underline);
// /TextUnderline true when underlined, removed otherwise.
void _writeFreeTextSpacing(CosDictionary& dictionary, bool underline);

}  // namespace pdf::PdfAnnotationEditing
