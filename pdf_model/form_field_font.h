#pragma once
// The font that a field's appearance is written with: the default appearance's
// font from the form's /DR, its embedded program when it has a usable one, else
// measured by its /Widths (or Helvetica) and shown as a simple font. Internal to
// form appearance generation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_model/font_embedder.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/exceptions.h"

namespace pdf::detail {

// A default-appearance font that is not embedded: its resource name, the ascent
// of the standard font its name suggests, and the field's own measuring.
class DaFieldFont final : public PdfTextFont {
public:
    DaFieldFont(std::string resourceName, std::function<double(std::u16string_view, double)> measure);

    std::string resourceName() const override { return resourceName_; }
    std::int64_t ascent() const override { return ascent_; }
    double measure(std::u16string_view text, double size) const override { return measure_(text, size); }

private:
    std::string resourceName_;
    std::int64_t ascent_;
    std::function<double(std::u16string_view, double)> measure_;
};

class FieldFont {
public:
    FieldFont(PdfAcroForm& form, const PdfDefaultAppearance& appearance);

    bool embedded() const { return embedded_.has_value(); }
    // The text as it can be drawn: code units above 255 become blanks without an
    // embedded font.
    std::u16string drawable(std::u16string_view text) const;
    double measure(std::u16string_view text, double size) const;
    void show(ContentWriter& writer, std::u16string_view text);
    // Forgets the glyphs written so far: each widget's font objects cover its own glyphs.
    void resetUsage();
    // The font to lay text out with; `fixedSize` makes its measuring ignore the
    // size it is given (list-box rows).
    const PdfTextFont& drawingFont(std::optional<double> fixedSize = std::nullopt);
    // The one entry of an appearance's /Font resources.
    CosDictionary resources(PdfFormFillingContext& editor);

private:
    CosDocument* cos_;
    std::string name_;
    std::optional<CosDictionary> dictionary_;
    std::optional<PdfFieldWidthMetrics> metrics_;
    std::optional<PdfEmbeddedFont> embedded_;
    std::optional<DaFieldFont> daFont_;
};

// The width and height of a widget's /Rect when it is a usable rectangle: both
// positive and finite.
std::optional<std::pair<double, double>> usableWidgetSize(CosDocument& document, const CosDictionary& widget);

// Runs the drawing of one widget's appearance; false when it failed. Numbers of
// absurd size in a file (a width of 1e308) can make a widget's geometry overflow
// to infinity, which has no form in a content stream: the content writer refuses
// it, and the widget keeps its old appearance.
template <typename Draw>
bool drawWidget(Draw&& draw) {
    try {
        draw();
        return true;
    } catch (const CosArgumentError&) {
        return false;
    }
}

}  // namespace pdf::detail
