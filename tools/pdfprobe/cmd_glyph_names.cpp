// glyph-names: the text that each glyph name given reads as, one line per name:
// the name, then its code points in hex, or "none" when no rule knows it.
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "pdf_model/fonts/encodings.h"

namespace pdfprobe {

int cmdGlyphNames(const Args& args) {
    if (args.empty()) throw UsageError{"glyph-names NAME..."};
    for (const std::string& name : args) {
        std::cout << name;
        const auto text = pdf::glyphNameText(name);
        if (!text) std::cout << " none";
        else
            for (char16_t unit : *text) {
                char hex[8];
                std::snprintf(hex, sizeof hex, " %04X", static_cast<unsigned>(unit));
                std::cout << hex;
            }
        std::cout << "\n";
    }
    return 0;
}

}  // namespace pdfprobe
