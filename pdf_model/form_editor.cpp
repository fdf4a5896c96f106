/*
 * Turns a text or choice value into widget appearance streams and records the changed objects with
 * the updater. _regenerateVariableText drives the work: it derives the shown text once and reads
 * font, size and colour from the default appearance. Then, for each widget with a usable size, it
 * settles the rotation, fits the font size, draws into a ContentWriter and stores the stream under
 * /AP /N. One FieldFont serves all widgets of a field. Its glyph usage is cleared before a widget
 * is drawn, and its resources are built after the drawing, so that order must stay.
 */
#include "pdf_model/form_editor.h"

#include <algorithm>
#include <cmath>

#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/fonts/encodings.h"
#include "pdf_model/form_field_font.h"
#include "pdf_model/form_scripts.h"
#include "pdf_model/identity_set.h"
#include "pdf_model/page.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/updater.h"

namespace pdf {

namespace {

// One unit of UTF-16 text to Latin-1 bytes for content: operators and resource
// names of a default appearance are ASCII in every file that works anywhere.
std::string latin1(std::u16string_view text) {
    // The output has one byte per UTF-16 unit; a unit above 0xFF becomes '?', so a surrogate pair
    // gives two of them.
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

// The six white-space characters of PDF syntax: null, tab, line feed, form feed, carriage return
// and space. Delimiters such as '/' are not among them, so a default appearance is split at blanks
// alone.
bool isPdfWhiteSpace(char16_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Counts a surrogate pair once, so limits and masks go by characters and not by UTF-16 units.
std::size_t codePointCount(std::u16string_view text) { return codePointsOf(text).size(); }

}  // namespace

// ---- the font of a field ------------------------------------------------------------

namespace detail {

// Stands in for a font that is drawn by its resource name, with widths supplied by the caller's
// function.
DaFieldFont::DaFieldFont(std::string resourceName, std::function<double(std::u16string_view, double)> measure)
    : resourceName_(std::move(resourceName)), measure_(std::move(measure)) {
    // The ascent comes from the standard font the resource name denotes. A name that tryFromName
    // does not know gets Helvetica's ascent, so vertical placement has a value for any name.
    const auto standard = PdfStandardFont::tryFromName(resourceName_);
    ascent_ = standard ? standard->ascent() : PdfStandardFont(PdfStandardFont::helvetica).ascent();
}

// Looks the name up in the form's /DR and settles how text is encoded and measured. There are
// three outcomes: an embedded program, a font dictionary with or without widths, or no dictionary
// at all, where measuring and resources fall back to Helvetica.
FieldFont::FieldFont(PdfAcroForm& form, const PdfDefaultAppearance& appearance)
    : cos_(&form.cos()), name_(appearance.fontName) {
    dictionary_ = PdfFormFilling::_formFont(form, name_);
    if (dictionary_) {
        metrics_ = PdfFormFilling::_fieldWidthMetrics(*cos_, *dictionary_);
        embedded_ = PdfEmbeddedFont::fromFontDict(*cos_, *dictionary_, name_);
        // A program without a cmap cannot turn the field's text into glyphs.
        if (embedded_ && !embedded_->hasCmap()) embedded_.reset();
    }
}

// An embedded font keeps characters beyond WinAnsi, since it is shown by glyph; the other fonts go
// through the WinAnsi text operator and lose them to blanks. Measure and show the result of this
// function, not the raw text, or widths and glyphs may disagree.
std::u16string FieldFont::drawable(std::u16string_view text) const {
    return embedded_ ? PdfFormFilling::blankControls(text) : PdfFormFilling::sanitizeFieldText(text);
}

double FieldFont::measure(std::u16string_view text, double size) const {
    if (embedded_) return embedded_->measure(text, size);
    return PdfFormFilling::_measureFieldText(*cos_, dictionary_, text, metrics_, size);
}

// Has to take the same branch as measure() and resources(): glyph codes written in hex mean
// nothing to a font resource that was built for WinAnsi text.
void FieldFont::show(ContentWriter& writer, std::u16string_view text) {
    if (embedded_) {
        writer.showGlyphHex(embedded_->encodeHex(text));
    } else {
        writer.showText(text);
    }
}

// Has no effect without an embedded font, as the other kinds keep no record of glyphs.
void FieldFont::resetUsage() {
    if (embedded_) embedded_->resetUsage();
}

// With a fixed size, a font that is not embedded measures at that size whatever size the caller
// asks for; an embedded font ignores the argument. Each call replaces daFont_, so a reference from
// an earlier call then sees the new measure. The stored function captures this object, which must
// therefore stay where it is while the result is in use.
const PdfTextFont& FieldFont::drawingFont(std::optional<double> fixedSize) {
    if (embedded_) return *embedded_;
    daFont_.emplace(name_, [this, fixedSize](std::u16string_view text, double size) {
        return measure(text, fixedSize.value_or(size));
    });
    return *daFont_;
}

// The width and height of the widget's /Rect, or nothing when it cannot be drawn into.
std::optional<std::pair<double, double>> usableWidgetSize(CosDocument& cos, const CosDictionary& widget) {
    const auto rect = pdfRectFrom(cos, widget["Rect"].value_or(CosObject()));
    if (!rect) return std::nullopt;
    const double w = rect->width();
    const double h = rect->height();
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes. Later steps
    // divide by and scale with these numbers.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    return std::make_pair(w, h);
}

// Returns the dictionary for /Font in the widget's resources. Its key must be the name the content
// selects, which is why name_ is used on the paths without an embedded program.
CosDictionary FieldFont::resources(PdfFormFillingContext& editor) {
    if (embedded_) {
        // The program is the font's first object. Every widget after the first
        // refers to the copy added for it, instead of compressing and embedding
        // the program again.
        auto& files = editor._embeddedFontFiles;
        // The key is the address of the font dictionary. The map entry also stores the dictionary
        // itself, which keeps it alive so that no other dictionary can take over the address while
        // the map exists.
        const void* key = dictionary_->identity();
        const PdfAddObject add = [&](const CosObject& object) { return editor.updater.addObject(object); };
        if (auto found = files.find(key); found != files.end()) return embedded_->buildResource(add, found->second.second);
        bool first = true;
        // Passes every object on to the updater but remembers the reference of the first one,
        // which is the font program. Should buildResource add its objects in another order, later
        // widgets would refer to the wrong object.
        const PdfAddObject recording = [&](const CosObject& object) -> CosReference {
            const CosReference reference = editor.updater.addObject(object);
            if (first) files.emplace(key, std::make_pair(CosObject(*dictionary_), reference));
            first = false;
            return reference;
        };
        return embedded_->buildResource(recording);
    }
    if (dictionary_) {
        CosDictionary entry;
        // A font with an object of its own is referred to; one written directly inside /DR has no
        // number to refer to and is placed into the resources as it is.
        if (auto reference = cos_->referenceTo(*dictionary_)) {
            entry.set(name_, CosObject(*reference));
        } else {
            entry.set(name_, *dictionary_);
        }
        return entry;
    }
    // The form has no such font, so Helvetica is entered under the requested name and the Tf
    // operator in the content still finds a font.
    return editor.helvetica(name_);
}

}  // namespace detail

namespace PdfFormFilling {

// ---- texts --------------------------------------------------------------------------

// Blanks what the content writer cannot show in WinAnsiEncoding, and keeps what it
// can: the Euro sign and typographic quotes lie above 255 in UTF-16 but have
// WinAnsi codes, and a value like "€5 “ab”" must not come out as " 5  ab ".
std::u16string sanitizeFieldText(std::u16string_view text) {
    std::u16string out = blankControls(text);
    for (char16_t& c : out)
        if (!winAnsiCodeOf(c)) c = u' ';
    return out;
}

// A tab pasted from a table, or any other control inside a line, stands between
// two words: fonts draw nothing (or a missing-glyph box) for it, so it becomes a
// blank. Line ends stay for the lines to break at.
std::u16string blankControls(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if ((c < 0x20 && c != u'\n' && c != u'\r') || (c >= 0x7F && c < 0xA0)) c = u' ';
    return out;
}

// One asterisk per character, so a character outside the basic plane does not show as two.
std::u16string maskedPasswordText(std::u16string_view text) { return std::u16string(codePointCount(text), u'*'); }

// Cuts to a number of characters without splitting a surrogate pair. A text of "a", one emoji and
// "b" has 4 units but 3 characters: a maximum of 3 returns it whole, and 2 returns "a" with the
// complete emoji, which is 3 units.
std::u16string truncateToMaxLength(std::u16string_view text, std::optional<std::int64_t> maximum) {
    // A text never has more characters than units, so a maximum that covers the units needs no
    // decoding.
    if (!maximum || *maximum >= static_cast<std::int64_t>(text.size())) return std::u16string(text);
    const std::u32string points = codePointsOf(text);
    if (static_cast<std::int64_t>(points.size()) <= *maximum) return std::u16string(text);
    std::u16string out;
    for (std::int64_t i = 0; i < *maximum; ++i) {
        const char32_t c = points[static_cast<std::size_t>(i)];
        if (c >= 0x10000) {
            // Rebuilds the surrogate pair. For 0x1F600 the offset is 0xF600, giving 0xD800 + 0x3D
            // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// ---- default appearance, fonts and measuring ----------------------------------------

PdfDefaultAppearance _parseDefaultAppearance(const std::optional<std::u16string>& text) {
    std::vector<std::u16string_view> pieces;
    const std::u16string_view all = text ? std::u16string_view(*text) : std::u16string_view();
    for (std::size_t i = 0; i < all.size();) {
        while (i < all.size() && isPdfWhiteSpace(all[i])) ++i;
        const std::size_t start = i;
        while (i < all.size() && !isPdfWhiteSpace(all[i])) ++i;
        // Trailing white space ends the scan with i equal to start, and no empty piece is stored.
        if (i > start) pieces.push_back(all.substr(start, i - start));
    }
    PdfDefaultAppearance result;
    std::optional<std::size_t> triple;  // index of the font name of the last "/Name size Tf"
    // Starts at 2 because Tf needs two operands before it, and runs to the end so that the last
    // font selection wins.
    for (std::size_t i = 2; i < pieces.size(); ++i)
        if (pieces[i] == u"Tf" && pieces[i - 2].size() >= 1 && pieces[i - 2][0] == u'/') triple = i - 2;
    if (triple) {
        result.fontName = latin1(pieces[*triple].substr(1));
        const auto size = detail::readDecimal(pieces[*triple + 1]);
        // Size 0 asks for automatic sizing, so an unreadable or infinite number is treated as that
        // request.
        result.fontSize = size && std::isfinite(*size) ? *size : 0;
    }
    std::string operators;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (triple && i >= *triple && i <= *triple + 2) continue;
        if (!operators.empty()) operators += ' ';
        operators += latin1(pieces[i]);
    }
    // Black is the fallback, so the text does not depend on the fill colour that the background
    // painting left behind.
    result.colorOperators = operators.empty() ? "0 g" : operators;
    return result;
}

// Follows /DR, /Font and the name, resolving references on the way. A missing or wrongly typed
// link gives nothing, which FieldFont takes as the sign to use Helvetica.
std::optional<CosDictionary> _formFont(PdfAcroForm& form, std::string_view fontName) {
    const auto resources = form.defaultResources();
    if (!resources) return std::nullopt;
    const auto fonts = form.cos().resolve((*resources)["Font"]).asDictionary();
    if (!fonts) return std::nullopt;
    return form.cos().resolve((*fonts)[fontName]).asDictionary();
}

std::optional<PdfFieldWidthMetrics> _fieldWidthMetrics(CosDocument& cos, const CosDictionary& font) {
    const auto widths = cos.resolve(font["Widths"]).asArray();
    const auto first = cos.resolve(font["FirstChar"]).asInteger();
    // Both entries are needed, since widths without a first code cannot be matched to characters.
    // Without them the text is measured as Helvetica.
    if (!widths || !first) return std::nullopt;
    PdfFieldWidthMetrics metrics{*first, {}};
    metrics.widths.reserve(widths->size());
    // An entry that is no number still takes its place as 500; dropping it would shift the widths
    // of all later codes.
    for (const CosObject& item : *widths) metrics.widths.push_back(cos.resolve(item).asNumber().value_or(500));
    return metrics;
}

double _measureFieldText(CosDocument& cos, const std::optional<CosDictionary>& font, std::u16string_view text,
                         const std::optional<PdfFieldWidthMetrics>& metrics, double size) {
    if (font && metrics) {
        double sum = 0;
        for (char16_t unit : text) {
            // Measured by the code the content writer writes for it.
            const std::optional<std::uint8_t> code = winAnsiCodeOf(unit);
            // With a first code of 32, "A" (65) reads entry 33; a width of 700 there adds 8.4 at
            // size 12. A code outside the table counts as 500, half the font size.
            const std::int64_t index = (code ? *code : static_cast<std::int64_t>(unit)) - metrics->firstCode;
            sum += index >= 0 && index < static_cast<std::int64_t>(metrics->widths.size())
                       ? metrics->widths[static_cast<std::size_t>(index)]
                       : 500;
        }
        return sum * size / 1000;
    }
    if (font) {
        const auto base = cos.resolve((*font)["BaseFont"]).asName();
        // The font has a dictionary but no usable widths, so the name decides between the regular
        // and the bold Helvetica widths.
        const bool bold = base && base->name().find("Bold") != std::string_view::npos;
        return measureHelvetica(text, size, {.bold = bold});
    }
    return measureHelvetica(text, size);
}

// ---- widget rotation ----------------------------------------------------------------

std::int64_t _normalizeWidgetRotation(std::int64_t rotation) { return ((rotation % 360) + 360) % 360; }

// A declared 0 is returned as 0 and not as nothing. _prepareWidgetRotation depends on this
// difference, because a widget that states 0 must not take over the rotation of its page.
std::optional<std::int64_t> _declaredWidgetRotation(CosDocument& cos, const CosDictionary& widget) {
    const auto mk = cos.resolve(widget["MK"]).asDictionary();
    if (!mk) return std::nullopt;
    const CosObject r = cos.resolve((*mk)["R"]);
    if (auto integer = r.asInteger()) return _normalizeWidgetRotation(*integer);
    if (auto real = r.asReal(); real && std::isfinite(*real)) {
        // Halves away from zero; any real past the range of rotations is one of them.
        const double rounded = std::round(std::fmod(*real, 360.0));
        return _normalizeWidgetRotation(static_cast<std::int64_t>(rounded));
    }
    return std::nullopt;
}

std::int64_t _widgetPageRotation(PdfFormFillingContext& editor, PdfFormField& field, std::int64_t widgetIndex) {
    const std::int64_t page = field.widgetPageIndex(widgetIndex);
    // A widget that lies on no page has the index -1 and counts as unrotated.
    if (page < 0 || page >= editor.document.pageCount()) return 0;
    return _normalizeWidgetRotation(editor.document.page(page)->rotation());
}

// Returns the rotation to draw with. When the widget declares none, it takes the page's and writes
// it into /MK /R, so the widget states the rotation its new appearance was drawn for. This changes
// the widget, so the caller has to record it.
std::int64_t _prepareWidgetRotation(PdfFormFillingContext& editor, PdfFormField& field, std::int64_t widgetIndex,
                                    CosDictionary& widget) {
    CosDocument& cos = editor.document.cosDocument();
    if (auto declared = _declaredWidgetRotation(cos, widget)) return *declared;
    const std::int64_t rotation = _widgetPageRotation(editor, field, widgetIndex);
    if (rotation != 0) _setWidgetRotation(cos, widget, rotation);
    return rotation;
}

void _setWidgetRotation(CosDocument& cos, CosDictionary& widget, std::int64_t rotation) {
    // The entries go into a new dictionary instead of changing the resolved one, because /MK may
    // be an object of its own that other widgets share.
    CosDictionary copy;
    if (auto mk = cos.resolve(widget["MK"]).asDictionary())
        for (const auto& [key, value] : *mk) copy.set(key.name(), value);
    rotation = _normalizeWidgetRotation(rotation);
    if (rotation != 0) {
        copy.set("R", CosInteger{rotation});
    } else {
        copy.remove("R");
    }
    // Removing /R may leave nothing, and then /MK goes too rather than staying as an empty
    // dictionary.
    if (copy.empty()) {
        widget.remove("MK");
    } else {
        widget.set("MK", copy);
    }
}

// The rectangle to lay the text out in before it is turned. For a quarter turn, width and height
// swap around the same centre: a 100 by 20 widget gives (40, -40, 60, 60), which is 20 wide and
// 100 high and covers the widget once turned about (50, 10).
PdfRect _orientedWidgetRect(std::int64_t rotation, double w, double h) {
    if (rotation != 0 && rotation != 180) return PdfRect(w / 2 - h / 2, h / 2 - w / 2, w / 2 + h / 2, w / 2 + h / 2);
    return PdfRect(0, 0, w, h);
}

// Turns about the centre of the widget, the point _orientedWidgetRect also keeps fixed. Call
// _endWidgetOrientation with the same rotation, or the saved graphics state is left without its
// restore.
void _beginWidgetOrientation(ContentWriter& writer, std::int64_t rotation, double w, double h) {
    if (rotation == 0) return;
    writer.save();
    writePdfCounterRotation(writer, rotation, w / 2, h / 2);
}

void _endWidgetOrientation(ContentWriter& writer, std::int64_t rotation) {
    if (rotation != 0) writer.restore();
}

// ---- background, border and colours -------------------------------------------------

std::optional<std::uint32_t> _mkColor(CosDocument& cos, const std::optional<CosObject>& object) {
    const auto array = cos.resolve(object).asArray();
    if (!array) return std::nullopt;
    std::vector<double> values;
    for (const CosObject& item : *array) {
        const auto number = cos.resolve(item).asNumber();
        if (!number) return std::nullopt;
        values.push_back(*number);
    }
    double r = 0, g = 0, b = 0;
    if (values.size() == 1) {
        r = g = b = values[0];
    } else if (values.size() == 3) {
        r = values[0];
        g = values[1];
        b = values[2];
    } else if (values.size() == 4) {
        const double k = 1 - values[3];
        r = (1 - values[0]) * k;
        g = (1 - values[1]) * k;
        b = (1 - values[2]) * k;
    } else {
        return std::nullopt;
    }
    if (std::isnan(r) || r < 0) return std::nullopt;
    const auto channel = [](double v) {
        if (std::isnan(v)) v = 0;
        return static_cast<std::uint32_t>(std::round(std::clamp(v, 0.0, 1.0) * 255));
    };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Paints the background first and the border over it. The rectangle is the one from
// _orientedWidgetRect, as the rotation is already in force when this runs.
void _paintWidgetDecorations(CosDocument& cos, ContentWriter& writer, const CosDictionary& widget,
                             const PdfRect& rect) {
    const auto mk = cos.resolve(widget["MK"]).asDictionary();
    if (!mk) return;
    if (auto background = _mkColor(cos, (*mk)["BG"])) {
        writer.fillColor(*background);
        writer.rect(rect.left(), rect.bottom(), rect.width(), rect.height());
        writer.fill();
    }
    if (auto border = _mkColor(cos, (*mk)["BC"])) {
        // A border colour without /BS /W gets a line of width 1; an explicit width of 0 draws no
        // border.
        double width = 1;
        if (auto style = cos.resolve(widget["BS"]).asDictionary()) {
            if (auto w = cos.resolve((*style)["W"]).asNumber()) width = *w;
        }
        if (width > 0) {
            writer.strokeColor(*border);
            writer.lineWidth(width);
            // A stroke is centred on its path, so the path moves in by half the line width and the
            // border stays inside the widget. A width of 2 in a 100 by 20 rectangle strokes (1, 1)
            // with the size 98 by 18.
            writer.rect(rect.left() + width / 2, rect.bottom() + width / 2, rect.width() - width,
                        rect.height() - width);
            writer.stroke();
        }
    }
}

// ---- appearance streams and recording -----------------------------------------------

CosStream _widgetForm(const ContentWriter& writer, double w, double h, const std::optional<CosDictionary>& resources) {
    const Bytes content = writer.takeBytes();
    CosDictionary dictionary;
    dictionary.set("Type", CosName("XObject"));
    dictionary.set("Subtype", CosName("Form"));
    dictionary.set("BBox", CosArray({CosInteger{0}, CosInteger{0}, CosReal{w}, CosReal{h}}));
    dictionary.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});
    if (resources) dictionary.set("Resources", *resources);
    return CosStream(dictionary, SharedBytes(content));
}

// Adds the stream as a new object and points /AP /N at it, leaving other appearances in the
// dictionary alone. When it creates /AP or changes a direct one, the change lies within the widget
// and reaches the file when the widget is staged.
CosReference _setNormalAppearance(PdfFormFillingContext& editor, CosDictionary& widget, const CosStream& stream) {
    CosDocument& cos = editor.document.cosDocument();
    const CosReference reference = editor.updater.addObject(stream);
    const std::optional<CosObject> entry = widget["AP"];
    if (auto appearances = cos.resolve(entry).asDictionary()) {
        appearances->set("N", CosObject(reference));
        // An /AP of its own object is written only when it is recorded itself.
        if (entry && entry->isReference() && cos.referenceTo(*appearances)) editor.updater.markChanged(*appearances);
    } else {
        CosDictionary appearancesNew;
        appearancesNew.set("N", CosObject(reference));
        widget.set("AP", appearancesNew);
    }
    return reference;
}

// Records a changed field or widget with the updater, trying the /Parent chain, then the form
// dictionary and at last the catalog, and stops at the first one that is an indirect object.
void _stageFormDict(PdfFormFillingContext& editor, PdfFormField& field, const CosDictionary& dictionary) {
    CosDocument& cos = editor.document.cosDocument();
    detail::IdentitySet seen;
    std::optional<CosDictionary> node = dictionary;
    // A direct widget or field is saved with the nearest indirect dictionary that holds it.
    while (node && seen.insert(*node)) {
        if (auto reference = cos.referenceTo(*node)) {
            editor.updater.replaceObject(reference->objectNumber, *node);
            return;
        }
        node = cos.resolve((*node)["Parent"]).asDictionary();
    }
    const CosDictionary& acroForm = field.form().dictionary();
    if (auto reference = cos.referenceTo(acroForm)) {
        editor.updater.replaceObject(reference->objectNumber, acroForm);
        return;
    }
    // A catalog written directly into the trailer has no object an update could
    // replace; the change then stays in memory.
    const CosDictionary catalog = editor.document.catalog();
    if (cos.referenceTo(catalog)) editor.updater.markChanged(catalog);
}

// ---- text fields and combo boxes ----------------------------------------------------

PdfFieldDisplay _variableTextDisplay(PdfFormField& field, std::u16string_view value, const PdfLocalClock& clock) {
    if (field.type() != PdfFieldType::text) return PdfFieldDisplay(std::u16string(value));
    const std::u16string cut = truncateToMaxLength(value, field.maxLength());
    if (field.isPassword()) {
        if (!cut.empty()) return PdfFieldDisplay(maskedPasswordText(cut));
        // An empty value with this flag shows eight asterisks, so the field looks filled although
        // the file does not hold the password. The number is fixed and does not reveal a length.
        const auto withheld = field.form().cos().resolve(field.dictionary()["QuenPdfPasswordWithheld"]).asBoolean();
        return PdfFieldDisplay(withheld == true ? u"********" : u"");
    }
    PdfFieldDisplay display = PdfFormFieldScripts::displayFor(field, cut, clock);
    // A comb has one cell per character: a formatted text that does not fit
    // shows the value as stored, in the format's colour.
    if (field.isComb() && static_cast<std::int64_t>(codePointCount(display.text())) > *field.maxLength())
        display = PdfFieldDisplay(cut, display.color());
    return display;
}

// Gives the display text of the first option whose export value matches. A value outside the list,
// as typed into an editable combo box, is shown itself.
std::u16string _choiceDisplay(PdfFormField& field) {
    const auto value = field.value();
    if (!value) return {};
    for (const PdfFieldOption& option : field.options())
        if (option.exportValue == *value) return option.displayText;
    return *value;
}

namespace {

struct Direction {
    PdfTextDirection direction;
    PdfTextAlign align;
};

// /Q 2, or text that reads right to left, is drawn right-aligned right to left.
Direction directionOf(PdfFormField& field, std::u16string_view text) {
    const auto q = field.inherited("Q").asInteger();
    PdfTextDirection direction = PdfTextDirection::ltr;
    if (q == 2 || pdfTextLooksRtl(text)) direction = PdfTextDirection::rtl;
    PdfTextAlign align = PdfTextAlign::left;
    // The order matters: right-to-left text overrides centring, so with /Q 1 it still ends up
    // right-aligned.
    if (q == 1) align = PdfTextAlign::center;
    if (q == 2 || direction == PdfTextDirection::rtl) align = PdfTextAlign::right;
    return {direction, align};
}

std::u16string withoutLineFeeds(std::u16string_view text) {
    std::u16string out(text);
    std::replace(out.begin(), out.end(), u'\n', u' ');
    return out;
}

// Gives one character as UTF-16, so a comb cell can be measured and shown like any other text.
std::u16string fromCodePoint(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
}

// One cell per character, each centred in its share of the width.
void writeCombText(ContentWriter& writer, const PdfRect& d, std::u16string_view text, PdfTextAlign align,
                   std::int64_t cells, detail::FieldFont& font, double size,
                   std::optional<PdfFormTextVerticalAlignment> vertical,
                   const std::function<void(ContentWriter&)>& applyColor) {
    const std::u32string points = codePointsOf(text);
    const std::size_t count = std::min<std::size_t>(points.size(), static_cast<std::size_t>(cells));
    const std::int64_t spare = cells - static_cast<std::int64_t>(count);
    // Decides which cell the text starts in. Three characters in 8 cells leave 5 spare: the first
    // character goes to cell 0 on the left, 2 when centred and 5 on the right.
    const std::int64_t first = align == PdfTextAlign::right ? spare : align == PdfTextAlign::center ? spare / 2 : 0;
    const PdfTextFont& drawing = font.drawingFont();
    const double a = static_cast<double>(drawing.ascent()) * size / 1000;
    double y = 0;
    if (vertical == PdfFormTextVerticalAlignment::top) {
        // The baseline hangs from the top edge or stands on the bottom one with a margin of 2. For
        // a height of 20, size 12 and ascent 750, a is 9: top gives 9, bottom gives 2 + 12 - 9 =
        // 5, and the remaining case gives 5.5.
        y = d.top() - 2 - a;
    } else if (vertical == PdfFormTextVerticalAlignment::bottom) {
        y = d.bottom() + 2 + size - a;
    } else {
        y = d.bottom() + std::max(2.0, (d.height() - a) / 2);
    }
    writer.beginText();
    writer.font(drawing.resourceName(), size);
    applyColor(writer);
    double previousX = 0, previousY = 0;
    const double cellWidth = d.width() / static_cast<double>(cells);
    for (std::size_t i = 0; i < count; ++i) {
        const std::u16string cell = fromCodePoint(points[i]);
        // A blank keeps its cell but writes nothing; the next offset simply spans it.
        if (cell == u" ") continue;
        const double x = d.left() + cellWidth * (static_cast<double>(first + static_cast<std::int64_t>(i)) + 0.5) -
                         font.measure(cell, size) / 2;
        // Td moves relative to the start of the previous line, not to the end of the text shown,
        // so the offsets are differences between cell positions. The first one counts from the
        // origin, where beginText starts.
        writer.op("Td", {x - previousX, y - previousY});
        font.show(writer, cell);
        previousX = x;
        previousY = y;
    }
    writer.endText();
}

}  // namespace

// Redraws every widget of the field for the given value. The value is passed in and not read from
// the field, and this function does not store it.
void _regenerateVariableText(PdfFormFillingContext& editor, PdfFormField& field, std::u16string_view value) {
    CosDocument& cos = editor.document.cosDocument();
    const PdfFieldDisplay display = _variableTextDisplay(field, value, editor.clock);
    const PdfDefaultAppearance appearance = _parseDefaultAppearance(field.defaultAppearance());
    const auto vertical = field.textVerticalAlignment();
    detail::FieldFont font(field.form(), appearance);
    const std::u16string text = font.drawable(display.text());
    // Judged from the display text before blanking: without an embedded font, right-to-left
    // letters have already become blanks in text.
    const Direction direction = directionOf(field, display.text());
    const bool multiline = (field.flags() & PdfFieldFlags::multiline) != 0;
    const bool comb = field.isComb();

    // A colour from the field's scripts takes precedence over the operators of the default
    // appearance.
    const std::function<void(ContentWriter&)> applyColor = [&](ContentWriter& writer) {
        if (display.color()) {
            writer.fillColor(static_cast<std::uint32_t>(*display.color()));
        } else {
            writer.raw(appearance.colorOperators);
        }
    };

    const std::vector<CosDictionary> widgets = field.widgets();
    for (std::size_t j = 0; j < widgets.size(); ++j) {
        CosDictionary widget = widgets[j];
        const auto widgetSize = detail::usableWidgetSize(cos, widget);
        // A widget without a drawable area keeps what it has, and the others are still redrawn.
        if (!widgetSize) continue;
        const double w = widgetSize->first;
        const double h = widgetSize->second;
        const std::int64_t rotation = _prepareWidgetRotation(editor, field, static_cast<std::int64_t>(j), widget);
        const PdfRect d = _orientedWidgetRect(rotation, w, h);
        const double innerWidth = d.width();
        const double innerHeight = d.height();
        font.resetUsage();

        double size = appearance.fontSize;
        std::vector<std::u16string> lines;
        if (multiline) {
            const auto wrapAt = [&](double s) {
                // Measures at the size being tried, since the line breaks depend on it. The 4
                // leaves 2 units free on each side.
                return pdfWrapText(
                    text, [&](std::u16string_view piece) { return font.measure(piece, s); }, innerWidth - 4);
            };
            if (size == 0) {
                // Tries sizes from 12 downwards in half steps. With a height of 34, 30 are usable:
                // two lines at 12 need 27.6 and fit, while three need 41.4 and go down to 8.5,
                // where they need 29.3. If nothing fits, size 4 remains and the overflow is
                // clipped.
                for (size = 12; size > 4; size -= 0.5) {
                    if (static_cast<double>(wrapAt(size).size()) * size * 1.15 <= innerHeight - 4) break;
                }
                size = std::max(size, 4.0);
            }
            lines = wrapAt(size);
        } else {
            lines = {withoutLineFeeds(text)};
            if (size == 0) {
                // Starts with the size at which one line fills the height, 20 for a height of 27.
                // Widths grow in proportion to size, so a single scaling fits the text: 200 wide
                // with 100 available gives 10.
                size = (innerHeight - 4) / 1.15;
                if (comb) {
                    double widest = 0;
                    for (char32_t c : codePointsOf(lines[0])) widest = std::max(widest, font.measure(fromCodePoint(c), size));
                    const double cell = innerWidth / static_cast<double>(*field.maxLength());
                    // In a comb the widest character has to fit one cell. At size 20, a character
                    // 16 wide in a cell of 8 brings the size to 10.
                    if (widest > cell && widest > 0) size = size * cell / widest;
                } else {
                    const double width = font.measure(lines[0], size);
                    if (width > innerWidth - 4 && width > 0) size = size * (innerWidth - 4) / width;
                }
                // Keeps the size readable in a very low widget, where the first formula can even
                // go below zero, and limits it in a very tall one.
                size = std::clamp(size, 4.0, 144.0);
            }
        }

        ContentWriter writer;
        const bool drawn = detail::drawWidget([&] {
            // Marks the content as the variable text of the field. The save, restore and
            // marked-content calls down to EMC must stay in matching order.
            writer.raw("/Tx BMC");
            _beginWidgetOrientation(writer, rotation, w, h);
            writer.save();
            _paintWidgetDecorations(cos, writer, widget, d);
            // The clip is set after the decorations, or it would cut off the outer part of the
            // border. It ends with the restore that follows the text.
            writer.rect(d.left() + 1, d.bottom() + 1, innerWidth - 2, innerHeight - 2);
            writer.clip();
            if (comb) {
                // The text is put into visual order first, because cells are filled from left to
                // right.
                writeCombText(writer, d, pdfVisualText(lines[0], direction.direction), direction.align, *field.maxLength(),
                              font, size, vertical, applyColor);
            } else {
                PdfTextBoxOptions options;
                options.clampVerticalAlign = vertical.has_value();
                // The clip set above already holds the text in.
                options.clip = false;
                options.clampAlign = true;
                if (vertical == PdfFormTextVerticalAlignment::top) {
                    options.vAlign = PdfTextBoxVAlign::top;
                } else if (vertical == PdfFormTextVerticalAlignment::center) {
                    options.vAlign = PdfTextBoxVAlign::centerBlock;
                } else if (vertical == PdfFormTextVerticalAlignment::bottom) {
                    options.vAlign = PdfTextBoxVAlign::bottomBlock;
                } else {
                    options.vAlign = multiline ? PdfTextBoxVAlign::top : PdfTextBoxVAlign::centerLine;
                }
                const double s = size;
                // The line height of 1.15 times the size is the figure the fitting above counted
                // with; change both together, or fitted text no longer fits.
                writePdfTextBox(
                    writer, d, lines, direction.align,
                    [&](ContentWriter& out, std::u16string_view line) {
                        font.show(out, pdfVisualText(line, direction.direction));
                    },
                    font.drawingFont(), s, 1.15 * s, 2, [&](std::u16string_view line) { return font.measure(line, s); },
                    applyColor, options);
            }
            writer.restore();
            _endWidgetOrientation(writer, rotation);
            writer.raw("EMC");
        });
        // Nothing has been added for this widget yet, so it keeps its former appearance.
        if (!drawn) continue;

        CosDictionary resources;
        // Must follow the drawing, since an embedded font learns from the text shown which glyphs
        // its resource has to describe.
        resources.set("Font", font.resources(editor));
        _setNormalAppearance(editor, widget, _widgetForm(writer, w, h, resources));
        // A widget that is the field dictionary itself is not recorded here; that is left to
        // whoever stages the field.
        if (widget.identity() != field.dictionary().identity()) _stageFormDict(editor, field, widget);
    }
}

}  // namespace PdfFormFilling

}  // namespace pdf
