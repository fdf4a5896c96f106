// List boxes, check boxes and radio buttons, and the page driver that redraws
// every field of a page after its rotation changed.

#include <algorithm>
#include <set>

#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/form_field_font.h"
#include "pdf_model/page.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/updater.h"

namespace pdf::PdfFormFilling {

namespace {
// Painted as a filled bar behind a selected row before the row's text is written, so the text
// stays on top.
constexpr std::uint32_t kSelectionColor = 0x99C1DA;
}  // namespace

// The entries, the selection and the first visible row belong to the field, so they are worked out
// once; geometry, rotation and font usage belong to a widget and are redone in the loop. A widget
// without a usable /Rect, or whose drawing fails, is skipped without stopping the others.
void _regenerateListBox(PdfFormFillingContext& editor, PdfFormField& field) {
    CosDocument& cos = editor.document.cosDocument();
    const PdfDefaultAppearance appearance = _parseDefaultAppearance(field.defaultAppearance());
    detail::FieldFont font(field.form(), appearance);

    std::vector<std::u16string> entries;
    for (const PdfFieldOption& option : field.options()) entries.push_back(font.drawable(option.displayText));
    const auto selectedList = field.selectedIndices();
    const std::set<std::int64_t> selected(selectedList.begin(), selectedList.end());
    const auto count = static_cast<std::int64_t>(entries.size());
    // The scroll position is kept inside the list: with 5 options a top index of 9 becomes 4 and
    // one of -2 becomes 0. An empty list gives min(..., -1), which the outer max lifts to 0, and
    // the row loop then does not run.
    const std::int64_t firstRow = std::max<std::int64_t>(0, std::min(field.topIndex(), count - 1));
    // Automatic size (0) becomes 12 here, which makes rows 13.8 high.
    const double size = appearance.fontSize > 0 ? appearance.fontSize : 12;
    const double rowHeight = 1.15 * size;
    const auto q = field.inherited("Q").asInteger();

    const std::vector<CosDictionary> widgets = field.widgets();
    for (std::size_t j = 0; j < widgets.size(); ++j) {
        CosDictionary widget = widgets[j];
        const auto widgetSize = detail::usableWidgetSize(cos, widget);
        if (!widgetSize) continue;
        const double w = widgetSize->first;
        const double h = widgetSize->second;
        const std::int64_t rotation = _prepareWidgetRotation(editor, field, static_cast<std::int64_t>(j), widget);
        const PdfRect d = _orientedWidgetRect(rotation, w, h);
        // Must come after the previous widget's font resources were built and before this widget
        // shows any text, because those resources cover the glyphs shown since the last reset.
        font.resetUsage();
        const PdfTextFont& drawing = font.drawingFont(size);

        ContentWriter writer;
        const bool drawn = detail::drawWidget([&] {
            writer.raw("/Tx BMC");
            if (rotation != 0) {
                writer.save();
                writePdfCounterRotation(writer, rotation, w / 2, h / 2);
            }
            // This inner save holds the clip. It is restored before the one around the rotation,
            // so the two pairs must stay nested in this order.
            writer.save();
            _paintWidgetDecorations(cos, writer, widget, d);
            writer.rect(d.left() + 1, d.bottom() + 1, d.width() - 2, d.height() - 2);
            writer.clip();

            double top = d.top() - 2;
            // Rows run down from 2 below the top edge until one would start within 1 of the
            // bottom. With a height of 50, a bottom of 0 and size 12, rows start at 48, 34.2, 20.4
            // and 6.6; the fourth reaches down to -7.2 and the clip cuts it off at 1.
            for (std::int64_t i = firstRow; i < count && top > d.bottom() + 1; ++i, top -= rowHeight) {
                const std::u16string& entry = entries[static_cast<std::size_t>(i)];
                const PdfRect row(d.left() + 1, top - rowHeight, d.right() - 1, top);
                if (selected.count(i)) {
                    writer.fillColor(kSelectionColor);
                    writer.rect(d.left() + 1, top - rowHeight, d.width() - 2, rowHeight);
                    writer.fill();
                }
                PdfTextDirection direction = PdfTextDirection::ltr;
                if (q == 2 || pdfTextLooksRtl(entry)) direction = PdfTextDirection::rtl;
                PdfTextAlign align = PdfTextAlign::left;
                if (q == 1) align = PdfTextAlign::center;
                // Tested after the centre case, so an entry that looks right-to-left goes to the
                // right even when /Q is 1.
                if (q == 2 || direction == PdfTextDirection::rtl) align = PdfTextAlign::right;
                PdfTextBoxOptions options;
                options.vAlign = PdfTextBoxVAlign::centerLine;
                options.clip = false;
                options.clampAlign = true;
                const std::vector<std::u16string> lines{entry};
                // The text is put into visual order only when it is shown; measuring takes the
                // line as it was laid out.
                writePdfTextBox(
                    writer, row, lines, align,
                    [&](ContentWriter& out, std::u16string_view line) { font.show(out, pdfVisualText(line, direction)); },
                    drawing, size, rowHeight, 1, [&](std::u16string_view line) { return font.measure(line, size); },
                    [&](ContentWriter& out) { out.raw(appearance.colorOperators); }, options);
            }
            writer.restore();
            if (rotation != 0) writer.restore();
            writer.raw("EMC");
        });
        if (!drawn) continue;

        // Built after the drawing, since only then is it known which glyphs this widget uses.
        CosDictionary resources;
        resources.set("Font", font.resources(editor));
        _setNormalAppearance(editor, widget, _widgetForm(writer, w, h, resources));
        // A field with a single widget may share one dictionary with it. The page driver stages
        // the field's own dictionary after this function returns, so only separate widgets are
        // staged here.
        if (widget.identity() != field.dictionary().identity()) _stageFormDict(editor, field, widget);
    }
}

// The state names are the keys of /AP /N. The result is empty when either entry is missing or is
// no dictionary.
std::vector<std::string> _widgetStates(CosDocument& cos, const CosDictionary& widget) {
    std::vector<std::string> states;
    const auto appearances = cos.resolve(widget["AP"]).asDictionary();
    if (!appearances) return states;
    const auto normal = cos.resolve((*appearances)["N"]).asDictionary();
    if (!normal) return states;
    for (const auto& [key, unused] : *normal) states.emplace_back(key.name());
    return states;
}

// The mark is drawn in the largest centred square: in a box of 20 by 12 the side c is 12 and the
// square starts 4 from the left edge. The line is 0.12 of the side, 1.44 here, but at least 1 so
// that it stays visible in tiny boxes.
void _paintCheckMark(ContentWriter& writer, const PdfRect& d) {
    const double c = std::min(d.width(), d.height());
    const double x = d.left() + (d.width() - c) / 2;
    const double y = d.bottom() + (d.height() - c) / 2;
    writer.strokeColor(0x000000);
    writer.lineWidth(std::max(0.12 * c, 1.0));
    writer.roundLines();
    writer.moveTo(x + 0.22 * c, y + 0.52 * c);
    writer.lineTo(x + 0.42 * c, y + 0.3 * c);
    writer.lineTo(x + 0.78 * c, y + 0.72 * c);
    writer.stroke();
}

// Draws one form per state, the same but for the check mark, which "Off" lacks. The result is only
// put into the widget dictionary; the caller has to stage it.
void _regenerateButtonStates(PdfFormFillingContext& editor, PdfFormField& field, std::int64_t widgetIndex,
                             CosDictionary& widget) {
    CosDocument& cos = editor.document.cosDocument();
    const auto widgetSize = detail::usableWidgetSize(cos, widget);
    if (!widgetSize) return;
    const double w = widgetSize->first;
    const double h = widgetSize->second;
    const std::int64_t rotation = _prepareWidgetRotation(editor, field, widgetIndex, widget);
    const PdfRect d = _orientedWidgetRect(rotation, w, h);

    std::vector<std::string> states = _widgetStates(cos, widget);
    // Also true for an empty list, so a widget with no states and one with only "Off" both gain an
    // on state: {"Off"} becomes {"Off", "Yes"} when the field names no on state. The existing
    // names are kept, so a state name stored elsewhere still finds its form.
    if (std::all_of(states.begin(), states.end(), [](const std::string& s) { return s == "Off"; })) {
        const auto on = field.onStates();
        states.push_back(on.empty() ? "Yes" : on.front());
    }
    if (std::find(states.begin(), states.end(), "Off") == states.end()) states.push_back("Off");

    // All states are drawn before any object is added to the updater, so a failure in a later
    // state leaves no unused forms behind and the old /AP in place.
    std::vector<ContentWriter> writers(states.size());
    const bool drawn = detail::drawWidget([&] {
        for (std::size_t i = 0; i < states.size(); ++i) {
            ContentWriter& writer = writers[i];
            _beginWidgetOrientation(writer, rotation, w, h);
            _paintWidgetDecorations(cos, writer, widget, d);
            if (states[i] != "Off") _paintCheckMark(writer, d);
            _endWidgetOrientation(writer, rotation);
        }
    });
    if (!drawn) return;
    CosDictionary normal;
    for (std::size_t i = 0; i < states.size(); ++i)
        normal.set(states[i], CosObject(editor.updater.addObject(_widgetForm(writers[i], w, h, std::nullopt))));
    // The new /AP holds nothing but /N, so other appearances drawn for the earlier rotation go
    // with the old entry.
    CosDictionary appearances;
    appearances.set("N", normal);
    widget.set("AP", appearances);
}

// Expects the page's /Rotate to be changed already, because the rotation is read back from the
// page.
void _regenerateFormAppearancesOnPage(PdfFormFillingContext& editor, std::int64_t pageIndex) {
    const auto form = PdfAcroForm::of(editor.document);
    if (!form) return;
    const std::int64_t rotation = _normalizeWidgetRotation(editor.document.page(pageIndex)->rotation());

    for (const auto& owned : form->fields()) {
        PdfFormField& field = *owned;
        const std::vector<CosDictionary> widgets = field.widgets();
        std::vector<std::size_t> onPage;
        for (std::size_t j = 0; j < widgets.size(); ++j) {
            if (form->_pageIndexOf(widgets[j]) != pageIndex) continue;
            CosDictionary widget = widgets[j];
            onPage.push_back(j);
            // Done for every widget on the page before any drawing, and staged even for field
            // types that are not redrawn below.
            _setWidgetRotation(editor.document.cosDocument(), widget, rotation);
            _stageFormDict(editor, field, widget);
        }
        if (onPage.empty()) continue;
        switch (field.type()) {
            // Text and choice fields are redrawn in all their widgets, also those on other pages,
            // while buttons redraw only the widgets collected in onPage.
            case PdfFieldType::text:
                _regenerateVariableText(editor, field, field.value().value_or(u""));
                _stageFormDict(editor, field, field.dictionary());
                break;
            case PdfFieldType::checkBox:
            case PdfFieldType::radioGroup:
                for (std::size_t j : onPage) {
                    CosDictionary widget = widgets[j];
                    _regenerateButtonStates(editor, field, static_cast<std::int64_t>(j), widget);
                    _stageFormDict(editor, field, widget);
                }
                break;
            case PdfFieldType::listBox:
                // A list box without options has no rows to draw, so it falls through and shows
                // its value the way a combo box does.
                if (!field.options().empty()) {
                    _regenerateListBox(editor, field);
                    _stageFormDict(editor, field, field.dictionary());
                    break;
                }
                [[fallthrough]];
            case PdfFieldType::comboBox:
                _regenerateVariableText(editor, field, _choiceDisplay(field));
                _stageFormDict(editor, field, field.dictionary());
                break;
            // These keep their appearance; only the rotation entry of their widgets was staged
            // above.
            case PdfFieldType::pushButton:
            case PdfFieldType::signature:
            case PdfFieldType::unknown:
                break;
        }
    }
}

}  // namespace pdf::PdfFormFilling
