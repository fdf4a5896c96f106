// pdfprobe fonts FILE PAGE: the fonts of a page's /Resources, one per line:
// resource name, subtype (a composite font's with its descendant's, as
// "Type0/CIDFontType2"), base font, encoding and whether a program is embedded.
// Names are printed in their PDF form (#xx for bytes outside the printable range).
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "model_text.h"
#include "pdf_model/page.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

namespace {
constexpr const char* kUsage = "fonts FILE PAGE";

std::string nameText(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && byte != '#') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "#%02X", byte);
            out += hex;
        }
    }
    return out.empty() ? "-" : out;
}

std::string nameOf(pdf::CosDocument& cos, const pdf::CosDictionary& dict, std::string_view key) {
    const std::optional<pdf::CosName> name = cos.resolve(dict[key]).asName();
    return name ? nameText(name->name()) : "-";
}

// A font descriptor's program: any of the three font file streams.
bool hasProgram(pdf::CosDocument& cos, const pdf::CosDictionary& font) {
    const std::optional<pdf::CosDictionary> descriptor = cos.resolve(font["FontDescriptor"]).asDictionary();
    if (!descriptor) return false;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        if (cos.resolve((*descriptor)[key]).asStream()) return true;
    }
    return false;
}

// The /Encoding name; a differences dictionary shows as "custom" with its base
// encoding; no entry shows as "builtin" (the font program's own encoding).
std::string encodingText(pdf::CosDocument& cos, const pdf::CosDictionary& font) {
    const pdf::CosObject encoding = cos.resolve(font["Encoding"]);
    if (const auto name = encoding.asName()) return nameText(name->name());
    if (const auto dict = encoding.asDictionary()) {
        const std::string base = nameOf(cos, *dict, "BaseEncoding");
        return base == "-" ? "custom" : "custom/" + base;
    }
    if (encoding.asStream()) return "cmap-stream";
    return "builtin";
}

// The descendant CIDFont of a composite font, read through the font class; a
// damaged ToUnicode map keeps the class from reading it, and the listing then
// takes the first /DescendantFonts entry itself.
std::optional<pdf::CosDictionary> descendantOf(pdf::CosDocument& cos, const pdf::CosDictionary& font) {
    try {
        const pdf::Type0Font decoded = pdf::Type0Font::decode(cos, font);
        if (decoded.descendant().identity() != font.identity()) return decoded.descendant();
        return std::nullopt;
    } catch (const pdf::CosDataException&) {
        const std::optional<pdf::CosArray> descendants = cos.resolve(font["DescendantFonts"]).asArray();
        if (!descendants || descendants->empty()) return std::nullopt;
        return cos.resolve((*descendants)[0]).asDictionary();
    }
}
}  // namespace

int cmdFonts(const Args& args) {
    if (args.size() != 2) throw UsageError{kUsage};
    const std::optional<std::int64_t> pageNumber = pageNumberArgument(args[1]);
    if (!pageNumber) throw UsageError{kUsage};
    auto document = openModel(args[0]);
    const std::int64_t pageIndex = pageIndexIn(*document, *pageNumber, args[1]);
    pdf::CosDocument& cos = document->cosDocument();
    const pdf::CosDictionary resources = document->page(pageIndex)->resources();
    const std::optional<pdf::CosDictionary> fonts = cos.resolve(resources["Font"]).asDictionary();
    if (!fonts) return 0;
    for (const auto& [resourceName, value] : *fonts) {
        const std::optional<pdf::CosDictionary> font = cos.resolve(value).asDictionary();
        if (!font) {
            std::cout << nameText(resourceName.name()) << " not-a-font\n";
            continue;
        }
        std::string subtype = nameOf(cos, *font, "Subtype");
        bool embedded = false;
        if (subtype == "Type0") {
            const std::optional<pdf::CosDictionary> descendant = descendantOf(cos, *font);
            subtype += "/" + (descendant ? nameOf(cos, *descendant, "Subtype") : std::string("-"));
            embedded = descendant && hasProgram(cos, *descendant);
        } else {
            // A Type3 font's glyphs are content streams inside the font itself.
            embedded = subtype == "Type3" || hasProgram(cos, *font);
        }
        std::cout << nameText(resourceName.name()) << " " << subtype << " " << nameOf(cos, *font, "BaseFont") << " "
                  << encodingText(cos, *font) << " " << (embedded ? "embedded" : "not-embedded") << "\n";
    }
    return 0;
}

}  // namespace pdfprobe
