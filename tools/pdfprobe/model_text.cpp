/*
 * Gives the document-model commands one way to open a file and one spelling for what they print.
 * The text functions build on each other: rectangles and destinations go through numberText, and
 * actions through destinationText or lineText. The two page functions work as a pair, the first
 * checking the argument's form and the second checking it against the document.
 */
#include "model_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "commands.h"

namespace pdfprobe {

std::unique_ptr<pdf::PdfDocument> openModel(const std::string& path) {
    return pdf::PdfDocument::open(std::make_shared<const pdf::Bytes>(readFile(path)));
}

std::string numberText(double value) {
    // The finite test keeps NaN and infinities away from the cast. Below 1e15 the cast fits and is
    // exact, so 612.0 gives "612", while 0.5 takes the other path.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    return pdf::realToDiagnosticText(value);
}

std::string rectText(const pdf::PdfRect& r) {
    return numberText(r.left()) + " " + numberText(r.bottom()) + " " + numberText(r.right()) + " " +
           numberText(r.top());
}

std::string destinationText(const pdf::PdfDestination& d) {
    std::string out = "page " + std::to_string(d.pageIndex() + 1) + " " + d.fitType();
    // An absent parameter is written as null rather than skipped, so the later ones keep their
    // position.
    for (const std::optional<double>& p : d.parameters()) out += " " + (p ? numberText(*p) : std::string("null"));
    return out;
}

std::string actionText(const pdf::PdfAction& action) {
    if (auto uri = dynamic_cast<const pdf::PdfUriAction*>(&action)) return "URI " + lineText(uri->uri());
    if (auto go = dynamic_cast<const pdf::PdfGoToAction*>(&action)) return "GoTo " + destinationText(go->destination());
    if (auto named = dynamic_cast<const pdf::PdfNamedAction*>(&action)) return "Named " + named->name();
    if (auto js = dynamic_cast<const pdf::PdfJavaScriptAction*>(&action)) {
        // Prints the length instead of the script, and tells an absent script from an empty one,
        // which gives "0 chars".
        return js->script() ? "JavaScript " + std::to_string(js->script()->size()) + " chars" : "JavaScript no script";
    }
    return (action.type().empty() ? std::string("(no type)") : action.type()) + " unknown";
}

std::string lineText(std::u16string_view text) {
    std::string utf8 = pdf::toUtf8(text), out;
    for (char c : utf8) {
        switch (c) {
            // Escaping the backslash itself keeps the output unambiguous: a line feed becomes \n,
            // but a backslash followed by n becomes \\n. Bytes of multi-byte UTF-8 characters
            // never equal these ASCII codes.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::int64_t> pageNumberArgument(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses "", "3x", "0" and numbers too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

// Tests just the upper bound, so number must already be at least 1, as pageNumberArgument ensures.
std::int64_t pageIndexIn(pdf::PdfDocument& document, std::int64_t number, const std::string& text) {
    if (number > document.pageCount()) {
        throw std::runtime_error("page " + text + " out of range: document has " +
                                 std::to_string(document.pageCount()) + " pages");
    }
    return number - 1;
}

}  // namespace pdfprobe
