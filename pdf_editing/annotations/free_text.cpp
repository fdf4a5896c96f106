// Free text annotations: text wrapped into a box, in a standard font or, for text
// beyond Latin-1, in a Unicode font, upright on rotated pages.
#include <optional>
#include <variant>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/annotations/free_text.h"
#include "pdf_model/font_embedder.h"

namespace pdf::PdfAnnotationEditing {

namespace {

bool needsUnicodeFont(std::u16string_view text) {
    for (char16_t unit : text)
        if (unit > 255) return true;
    return false;
}

}  // namespace

PdfFreeTextFont::PdfFreeTextFont(std::u16string_view text, const PdfFreeTextOptions& options)
    : font_(options.font) {
    if (!needsUnicodeFont(text)) return;
    if (options.unicodeFontProgram) {
        font_ = PdfEmbeddedFont::parse(*options.unicodeFontProgram, "F1");
    } else {
        font_ = PdfUnicodeFont(options.font);
    }
}

const PdfTextFont& PdfFreeTextFont::textFont() const {
    return std::visit([](const auto& font) -> const PdfTextFont& { return font; }, font_);
}

void PdfFreeTextFont::show(ContentWriter& writer, std::u16string_view visualLine) {
    if (auto* unicode = std::get_if<PdfUnicodeFont>(&font_)) {
        writer.showGlyphHex(unicode->encodeHex(visualLine));
    } else if (auto* embedded = std::get_if<PdfEmbeddedFont>(&font_)) {
        writer.showGlyphHex(embedded->encodeHex(visualLine));
    } else {
        writer.showText(visualLine);
    }
}

CosDictionary PdfFreeTextFont::buildResource(CosIncrementalUpdater& updater) const {
    const PdfAddObject add = [&updater](const CosObject& object) { return updater.addObject(object); };
    if (auto* unicode = std::get_if<PdfUnicodeFont>(&font_)) return unicode->buildResource(add);
    if (auto* embedded = std::get_if<PdfEmbeddedFont>(&font_)) return embedded->buildResource(add);
    return _standardFont(std::get<PdfStandardFont>(font_));
}

double _advanceWidth(const PdfTextFont& font, std::u16string_view text, double size) {
    return font.measure(text, size);
}

std::vector<std::u16string> _wrap(std::u16string_view text, const PdfTextFont& font, double size, double maxWidth) {
    return pdfWrapText(
        text, [&](std::u16string_view piece) { return _advanceWidth(font, piece, size); }, maxWidth,
        PdfWrapOptions{.tolerance = 0.000001});
}

ContentWriter _freeTextContent(const PdfRect& rect, std::u16string_view text, std::optional<PdfTextAlign> align,
                               std::optional<std::uint32_t> borderColor, std::uint32_t textColor,
                               PdfFreeTextFont& font, double borderWidth, double fontSize, bool hasOpacityState,
                               std::int64_t rotation, bool underline) {
    ContentWriter writer;
    if (hasOpacityState) writer.extGState();
    const PdfRect box = _orientedVisualRect(rect, rotation);
    if (rotation != 0) {
        writer.save();
        _orientedCounterRotation(writer, rect, rotation);
    }
    if (borderColor && borderWidth > 0) {
        const double b = borderWidth;
        writer.strokeColor(*borderColor);
        writer.lineWidth(b);
        writer.rect(box.left() + b / 2, box.bottom() + b / 2, box.width() - b, box.height() - b);
        writer.stroke();
    }
    const PdfTextFont& textFont = font.textFont();
    const std::vector<std::u16string> lines = _wrap(text, textFont, fontSize, box.width() - 6);
    const PdfTextDirection direction = PdfTextDirectionResolution::resolve(PdfTextDirection::auto_, text);
    const PdfTextAlign alignment =
        align ? *align : (direction == PdfTextDirection::rtl ? PdfTextAlign::right : PdfTextAlign::left);

    writer.save();
    PdfTextBoxOptions boxOptions;
    boxOptions.clip = true;
    boxOptions.leading = true;
    boxOptions.vAlign = PdfTextBoxVAlign::top;
    if (underline) boxOptions.underlineColor = textColor;
    writePdfTextBox(
        writer, box, lines, alignment,
        // Every font shows the line in visual order: right-to-left runs reversed.
        [&](ContentWriter& w, std::u16string_view line) { font.show(w, pdfVisualText(line, direction)); }, textFont,
        fontSize, 1.2 * fontSize, 3, [&](std::u16string_view line) { return _advanceWidth(textFont, line, fontSize); },
        [&](ContentWriter& w) { w.fillColor(textColor); }, boxOptions);
    writer.restore();
    if (rotation != 0) writer.restore();
    return writer;
}

void _writeFreeTextSpacing(CosDictionary& dictionary, bool underline) {
    if (underline) {
        dictionary.set("TextUnderline", CosBoolean{true});
    } else {
        dictionary.remove("TextUnderline");
    }
}

void addFreeText(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect, std::u16string_view text,
                 std::uint32_t textColor, double borderWidth, double fontSize, const PdfFreeTextOptions& options) {
    editor._changing([&]() {
        _requireFinite("rect", rect);
        _requireFinite("borderWidth", borderWidth);
        _requireFinite("fontSize", fontSize);
        _requireFinite("opacity", options.opacity);

        const std::int64_t rotation = _appearancePageRotation(editor, pageIndex);
        PdfFreeTextFont font(text, options);
        const std::optional<CosDictionary> state = _alphaState(options.opacity);
        const ContentWriter content = _freeTextContent(rect, text, options.align, options.borderColor, textColor, font,
                                                       borderWidth, fontSize, state.has_value(), rotation,
                                                       options.underline);

        std::string da;
        auto components = [&da](std::uint32_t color, std::string_view op) {
            const auto rgb = ContentWriter::rgbComponents(color);
            da += ContentWriter::fmt(rgb[0]) + " " + ContentWriter::fmt(rgb[1]) + " " + ContentWriter::fmt(rgb[2]);
            da += op;
        };
        components(textColor, " rg ");
        if (options.borderColor) components(*options.borderColor, " RG ");
        da += "/" + font.textFont().resourceName() + " " + ContentWriter::fmt(fontSize) + " Tf";

        CosDictionary dict = _markupDict("FreeText", rect, textColor, std::u16string(text), options.author);
        dict.set("DA", CosString::fromText(std::u16string(da.begin(), da.end())));
        std::int64_t q = 0;
        if (options.align) {
            q = quadding(*options.align);
        } else if (PdfTextDirectionResolution::resolve(PdfTextDirection::auto_, text) == PdfTextDirection::rtl) {
            q = 2;
        }
        dict.set("Q", CosInteger{q});
        _writeFreeTextSpacing(dict, options.underline);
        if (options.borderColor && borderWidth > 0) dict.set("BS", _borderStyle(borderWidth));

        // After the drawing: a Unicode font's widths cover what was shown.
        const CosDictionary fontResource = font.buildResource(editor.updater());
        _addAnnotation(editor, pageIndex, dict, _form(rect, content, _resources(state, fontResource)));
    });
}

}  // namespace pdf::PdfAnnotationEditing
