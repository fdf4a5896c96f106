// subset-program: one font program file cut to a glyph list, as the font pass does it.
#include <charconv>
#include <iostream>

#include "commands.h"
#include "pdf_editing/optimizer/compressor_font_program.h"

namespace pdfprobe {

namespace {
constexpr const char* kUsage = "subset-program FONT GLYPHS OUT   (GLYPHS: ids and ranges, e.g. 0,3-9,12)";

// Cuts the text at commas, so "0,3-9,12" gives 0, then 3 to 9, then 12. An empty item inside the
// list, as in "1,,2", is a usage error because number() finds no digits in it.
pdf::PdfGlyphSet parseGlyphs(const std::string& text) {
    pdf::PdfGlyphSet glyphs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const std::size_t dash = item.find('-');
        auto number = [&](const std::string& digits) {
            std::uint32_t value = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // from_chars stops at the first character it can't use, so the pointer test refuses
            // "5x". The upper limit refuses 65536 and also keeps ++g in the range loop far from
            // wrapping.
            if (ec != std::errc() || ptr != digits.data() + digits.size() || value > 0xFFFF) throw UsageError{kUsage};
            return value;
        };
        const std::uint32_t first = number(item.substr(0, dash));
        const std::uint32_t last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        for (std::uint32_t g = first; g <= last; ++g) glyphs.insert(g);
        start = end + 1;
    }
    return glyphs;
}
}  // namespace

int cmdSubsetProgram(const Args& args) {
    if (args.size() != 3) throw UsageError{kUsage};
    // Parsed before the font is read, so a bad list is reported without touching a file.
    const pdf::PdfGlyphSet glyphs = parseGlyphs(args[1]);
    const pdf::Bytes input = readFile(args[0]);
    pdf::PdfSubsetFontProgram program = pdf::PdfSubsetFontProgram::parse(pdf::ByteView(input));
    std::optional<pdf::Bytes> subset = program.subset(glyphs);
    std::cout << "bytes before: " << input.size() << "\n";
    // An empty result counts as success: the exit code is 0 and OUT is not written.
    if (!subset) {
        std::cout << "no gain\n";
        return 0;
    }
    writeFile(args[2], *subset);
    std::cout << "bytes after: " << subset->size() << "\n";
    return 0;
}

}  // namespace pdfprobe
