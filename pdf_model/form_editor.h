#pragma once
// Form appearance generation: after a page rotation, the normal appearances of
// the fields on the page are drawn again so that they read upright and show
// their current values (text, multiline, comb and password text, combo boxes,
// list boxes, check boxes and radio buttons), and every changed dictionary is
// recorded with the editor's updater for the next incremental save.
//
// These functions extend the editing engine's editor. So that the model never
// depends on the editing layer, they take what they use of it in a
// PdfFormFillingContext: the document, the updater and the Helvetica resource
// builder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_model/field_display.h"
#include "pdf_model/form.h"
#include "pdf_model/form_formats.h"
#include "pdf_model/rect.h"
#include "pdf_objects/objects.h"

namespace pdf {

class ContentWriter;
class CosIncrementalUpdater;
class PdfDocument;

// What form appearance generation uses of the editor, and what it keeps for the
// editor's one save.
class PdfFormFillingContext {
public:
    // A new one-entry dictionary: the resource name mapped to a Helvetica font
    // dictionary with WinAnsiEncoding and its widths.
    using HelveticaResources = std::function<CosDictionary(std::string_view resourceName)>;

    PdfFormFillingContext(PdfDocument& document, CosIncrementalUpdater& updater, HelveticaResources helvetica,
                          PdfLocalClock clock = pdfSystemLocalNow)
        : document(document), updater(updater), helvetica(std::move(helvetica)), clock(std::move(clock)) {}
    PdfFormFillingContext(const PdfFormFillingContext&) = delete;
    PdfFormFillingContext& operator=(const PdfFormFillingContext&) = delete;

    PdfDocument& document;
    CosIncrementalUpdater& updater;
    HelveticaResources helvetica;
    // Read by date formats for the parts a value leaves out.
    PdfLocalClock clock;

    // The font file added for a font dictionary's program (by the dictionary's
    // identity), so that every widget drawn in that font until the save shares
    // one copy of the program. Holds the dictionary, so its address stays its own.
    std::unordered_map<const void*, std::pair<CosObject, CosReference>> _embeddedFontFiles;
};

// The default appearance string of a field, taken apart.
struct PdfDefaultAppearance {
    // Everything but the font selection, written unchanged into the appearance; never empty.
    std::string colorOperators = "0 g";
    // The font's resource name, without the slash.
    std::string fontName = "Helv";
    // 0 means automatic size.
    double fontSize = 0;
    friend bool operator==(const PdfDefaultAppearance&, const PdfDefaultAppearance&) = default;
};

// Widths of a simple font dictionary: /FirstChar and /Widths.
struct PdfFieldWidthMetrics {
    std::int64_t firstCode = 0;
    std::vector<double> widths;
};

namespace PdfFormFilling {

// ---- texts, without state -----------------------------------------------------------

// Code units that WinAnsiEncoding cannot show become blanks (a character outside
// the BMP two blanks); the Euro sign, typographic quotes and the other characters
// WinAnsi keeps at codes 128 to 159 stay.
std::u16string sanitizeFieldText(std::u16string_view text);
// Controls inside a line as blanks; line ends kept.
std::u16string blankControls(std::u16string_view text);
// One "*" per code point.
std::u16string maskedPasswordText(std::u16string_view text);
// The first `maximum` code points, when the text is longer than that in code units.
std::u16string truncateToMaxLength(std::u16string_view text, std::optional<std::int64_t> maximum);

// ---- shared pieces ------------------------------------------------------------------

PdfDefaultAppearance _parseDefaultAppearance(const std::optional<std::u16string>& text);
// The font dictionary of a resource name in the form's /DR /Font.
std::optional<CosDictionary> _formFont(PdfAcroForm& form, std::string_view fontName);
std::optional<PdfFieldWidthMetrics> _fieldWidthMetrics(CosDocument& document, const CosDictionary& fontDictionary);
// The width of a text at a size without an embedded font: from /Widths, else
// Helvetica (bold when /BaseFont says Bold).
double _measureFieldText(CosDocument& document, const std::optional<CosDictionary>& fontDictionary,
                         std::u16string_view text, const std::optional<PdfFieldWidthMetrics>& metrics, double size);

std::int64_t _normalizeWidgetRotation(std::int64_t rotation);
std::optional<std::int64_t> _declaredWidgetRotation(CosDocument& document, const CosDictionary& widget);
std::int64_t _widgetPageRotation(PdfFormFillingContext& editor, PdfFormField& field, std::int64_t widgetIndex);
std::int64_t _prepareWidgetRotation(PdfFormFillingContext& editor, PdfFormField& field, std::int64_t widgetIndex,
                                    CosDictionary& widget);
void _setWidgetRotation(CosDocument& document, CosDictionary& widget, std::int64_t rotation);
PdfRect _orientedWidgetRect(std::int64_t rotation, double width, double height);
void _beginWidgetOrientation(ContentWriter& writer, std::int64_t rotation, double width, double height);
void _endWidgetOrientation(ContentWriter& writer, std::int64_t rotation);

void _paintWidgetDecorations(CosDocument& document, ContentWriter& writer, const CosDictionary& widget,
                             const PdfRect& rect);
std::optional<std::uint32_t> _mkColor(CosDocument& document, const std::optional<CosObject>& object);

CosStream _widgetForm(const ContentWriter& writer, double width, double height,
                      const std::optional<CosDictionary>& resources);
CosReference _setNormalAppearance(PdfFormFillingContext& editor, CosDictionary& widget, const CosStream& stream);
void _stageFormDict(PdfFormFillingContext& editor, PdfFormField& field, const CosDictionary& dictionary);

// ---- text fields and combo boxes ----------------------------------------------------

// What a text field's appearance shows for a value: cut to /MaxLen, masked for a
// password, formatted by the field's format script; a combo box shows the value.
PdfFieldDisplay _variableTextDisplay(PdfFormField& field, std::u16string_view value,
                                     const PdfLocalClock& clock = pdfSystemLocalNow);
// A combo box's value as the display text of its option, else the value itself.
std::u16string _choiceDisplay(PdfFormField& field);
// Draws every widget of a text field or combo box with the value.
void _regenerateVariableText(PdfFormFillingContext& editor, PdfFormField& field, std::u16string_view value);

// ---- list boxes and buttons ---------------------------------------------------------

void _regenerateListBox(PdfFormFillingContext& editor, PdfFormField& field);
void _regenerateButtonStates(PdfFormFillingContext& editor, PdfFormField& field, std::int64_t widgetIndex,
                             CosDictionary& widget);
std::vector<std::string> _widgetStates(CosDocument& document, const CosDictionary& widget);
void _paintCheckMark(ContentWriter& writer, const PdfRect& rect);

// ---- the page driver ----------------------------------------------------------------

// Redraws every field with a widget on the page, after the page's /Rotate
// changed: its widgets take the page's rotation.
void _regenerateFormAppearancesOnPage(PdfFormFillingContext& editor, std::int64_t pageIndex);

}  // namespace PdfFormFilling

}  // namespace pdf
