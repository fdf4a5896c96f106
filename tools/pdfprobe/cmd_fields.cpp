// The interactive form: fields, what their appearances show, and appearances
// drawn again after a page rotation.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>

#include "commands.h"
#include "model_text.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/form.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/page.h"
#include "pdf_objects/objects.h"

namespace pdfprobe {

namespace {

// A JSON string, as Python's json.dumps(ensure_ascii=False) writes it.
std::string jsonText(std::u16string_view text) {
    // The text is escaped byte by byte in its UTF-8 form, so each quote, backslash and control
    // character gets its escape while the bytes of longer characters are copied unchanged.
    std::string out = "\"";
    for (char c : pdf::toUtf8(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // The cast matters where char is signed: the bytes of "é", C3 A9, would otherwise
                // be negative, fall below 0x20 and be escaped one by one instead of passing
                // through.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Joins what write returns for each item with ", " inside brackets; no items give "[]". The pieces
// go in as they are, so write must already return valid JSON, which is why callers pass jsonText
// for strings and std::to_string for numbers.
template <typename Items, typename Write>
std::string jsonList(const Items& items, Write write) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += write(item);
    }
    return out + "]";
}

std::string typeName(pdf::PdfFieldType type) {
    const std::string text = pdf::toString(type);
    // Keeps what follows the first dot. Without a dot, find returns npos, and npos + 1 wraps to 0,
    // so the whole text is returned.
    return text.substr(text.find('.') + 1);
}

// 1-based page numbers of the field's widgets, each once, ascending; widgets on
// no page are left out.
std::string widgetPages(pdf::PdfFormField& field) {
    // The set does both jobs: it drops repeats and keeps the numbers ascending. Widgets on pages
    // 3, 1 and 3 give "1 3".
    std::set<std::int64_t> pages;
    for (std::size_t i = 0; i < field.widgets().size(); ++i) {
        const std::int64_t page = field.widgetPageIndex(static_cast<std::int64_t>(i));
        if (page >= 0) pages.insert(page + 1);
    }
    std::string out;
    for (std::int64_t page : pages) out += (out.empty() ? "" : " ") + std::to_string(page);
    return out;
}

// What a field's appearance shows, by kind.
pdf::PdfFieldDisplay displayOf(pdf::PdfFormField& field) {
    using pdf::PdfFieldType;
    switch (field.type()) {
        case PdfFieldType::text:
            return pdf::PdfFormFilling::_variableTextDisplay(field, field.value().value_or(u""));
        case PdfFieldType::comboBox:
            return pdf::PdfFieldDisplay(pdf::PdfFormFilling::_choiceDisplay(field));
        // The selected options are shown by their display texts, joined with ", " in the order
        // selectedIndices gives them. With options present but nothing selected, the text is
        // empty. A list without options has no display texts to look up, so it takes the same path
        // as a combo box.
        case PdfFieldType::listBox: {
            const auto options = field.options();
            if (options.empty()) return pdf::PdfFieldDisplay(pdf::PdfFormFilling::_choiceDisplay(field));
            std::u16string text;
            for (std::int64_t index : field.selectedIndices()) {
                if (!text.empty()) text += u", ";
                text += options[static_cast<std::size_t>(index)].displayText;
            }
            return pdf::PdfFieldDisplay(text);
        }
        case PdfFieldType::checkBox:
        case PdfFieldType::radioGroup:
            // A check box or radio group without a value counts as "Off", so its line in the
            // display listing is never blank for lack of one.
            return pdf::PdfFieldDisplay(field.value().value_or(u"Off"));
        default:
            return pdf::PdfFieldDisplay(u"");
    }
}

}  // namespace

int cmdFields(const Args& args) {
    if (args.size() != 1) throw UsageError{"fields FILE"};
    // keepUntilExit takes the opened model and hands back a reference, so this function holds a
    // plain pointer and must not release the document.
    pdf::PdfDocument* const document = &keepUntilExit(openModel(args[0]));
    const auto form = pdf::PdfAcroForm::of(*document);
    // Written whole at the end: a damaged form gives one error line and nothing else.
    std::ostringstream out;
    if (!form) {
        // A file without a form is a normal result, not an error. The line can go straight to
        // std::cout because nothing has been put into out yet.
        std::cout << "acroform: none\n";
        return 0;
    }
    out << "acroform: yes\n";
    out << "xfa: " << (form->hasXfa() ? "yes" : "no") << "\n";
    out << "fields: " << form->fields().size() << "\n";
    for (const auto& owned : form->fields()) {
        pdf::PdfFormField& field = *owned;
        out << "field: " << jsonText(field.fullName()) << "\n";
        out << "type: " << typeName(field.type()) << "\n";
        out << "ft: " << field.fieldTypeName().value_or("none") << "\n";
        out << "flags: " << field.flags() << "\n";
        const auto value = field.value();
        // A missing value prints a bare null, while an empty one prints as a quoted empty string,
        // so the two can be told apart.
        out << "value: " << (value ? jsonText(*value) : "null") << "\n";
        out << "values: " << jsonList(field.values(), jsonText) << "\n";
        const auto options = field.options();
        out << "options: " << jsonList(options, [](const pdf::PdfFieldOption& o) {
            return "[" + jsonText(o.exportValue) + ", " + jsonText(o.displayText) + "]";
        }) << "\n";
        // The display texts of the same options once more, without their export values, in the
        // same order, so the numbers under "selected" can be read against either list.
        out << "choices: "
                  << jsonList(options, [](const pdf::PdfFieldOption& o) { return jsonText(o.displayText); }) << "\n";
        out << "selected: "
                  << jsonList(field.selectedIndices(), [](std::int64_t i) { return std::to_string(i); }) << "\n";
        // The maxlen, comb, password and states lines appear only when they apply. The number of
        // lines per field therefore varies, and a reader has to go by the labels, not by position.
        if (const auto length = field.maxLength()) out << "maxlen: " << *length << "\n";
        if (field.isComb()) out << "comb: yes\n";
        if (field.isPassword()) out << "password: yes\n";
        if (const auto states = field.onStates(); !states.empty()) {
            // The state names come as byte strings, so they are turned into UTF-16 first, which is
            // what jsonText takes.
            out << "states: " << jsonList(states, [](const std::string& s) {
                return jsonText(pdf::fromUtf8(s));
            }) << "\n";
        }
        // This counts every widget, while the pages line lists distinct pages only. Two widgets on
        // page 1 and one on no page give "widgets: 3" and "pages: 1".
        out << "widgets: " << field.widgets().size() << "\n";
        out << "pages: " << widgetPages(field) << "\n";
    }
    std::cout << out.str();
    return 0;
}

// Prints one line per field: its full name and the text displayOf finds for it, both as JSON
// strings, then the colour if the display carries one. Fields whose kind displayOf does not handle
// still get a line, with an empty text.
int cmdDisplay(const Args& args) {
    if (args.size() != 1) throw UsageError{"display FILE"};
    auto document = openModel(args[0]);
    const auto form = pdf::PdfAcroForm::of(*document);
    // Written whole at the end: a damaged form gives one error line and nothing else.
    std::ostringstream out;
    if (!form) {
        std::cout << "acroform: none\n";
        return 0;
    }
    for (const auto& owned : form->fields()) {
        const pdf::PdfFieldDisplay display = displayOf(*owned);
        out << jsonText(owned->fullName()) << " " << jsonText(display.text());
        if (display.color()) {
            char color[16];
            // The colour is padded to six hex digits, so 0xFF prints as " #0000ff". The leading
            // space separates it from the text.
            std::snprintf(color, sizeof color, " #%06llx", static_cast<unsigned long long>(*display.color()));
            out << color;
        }
        out << "\n";
    }
    std::cout << out.str();
    return 0;
}

// Sets a page's rotation outright, without adding to the one it has, then has the form appearances
// on that page drawn again and saves the result. The arguments are checked before the file is
// opened, except whether the page exists, which needs the document.
int cmdRegen(const Args& args) {
    constexpr const char* kUsage = "regen FILE PAGE ROTATION OUT.pdf   (PAGE counts from 1)";
    if (args.size() != 4) throw UsageError{kUsage};
    const std::optional<std::int64_t> pageNumber = pageNumberArgument(args[1]);
    const double rotation = parseNumber(args[2], kUsage);
    // The rotation is parsed as a double, so it must first prove to be a whole number and then a
    // multiple of 90: "90.0" and "-90" pass, "90.5" and "45" give the usage error.
    if (!pageNumber || rotation != static_cast<double>(static_cast<std::int64_t>(rotation)) ||
        static_cast<std::int64_t>(rotation) % 90 != 0)
        throw UsageError{kUsage};
    auto document = openModel(args[0]);
    const std::int64_t index = pageIndexIn(*document, *pageNumber, args[1]);
    pdf::PdfEditor editor(*document);
    // The page's new rotation, as the editor's page rotation writes it.
    pdf::CosDictionary page = document->page(index)->dictionary();
    // In C++ the remainder keeps the sign of the left side, so 360 is added before the second
    // remainder to land on 0, 90, 180 or 270: -90 stays -90, becomes 270 and stays 270, while 450
    // becomes 90, then 450, then 90.
    page.set("Rotate", pdf::CosInteger{((static_cast<std::int64_t>(rotation) % 360) + 360) % 360});
    // The dictionary was changed directly, not through an editor method, so the updater has to be
    // told, or the new /Rotate could be left out of the saved update. The appearances come after
    // this, because they are drawn for the new rotation.
    editor.updater().markChanged(page);
    pdf::PdfFormFilling::_regenerateFormAppearancesOnPage(editor.formFilling(), index);
    const pdf::Bytes saved = editor.save();
    writeFile(args[3], saved);
    std::cout << "rotation: " << document->page(index)->rotation() << "\n";
    std::cout << "bytes: " << saved.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
