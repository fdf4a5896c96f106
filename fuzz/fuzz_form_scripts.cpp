/*
 * Turns one input into a mode and two texts, then drives one group of form script functions with
 * them. Most results are discarded, so crashes are what these calls can reveal. Two rules are
 * checked by trapping: a parsed script keeps its trigger, and a parsed date has a month and day in
 * range.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_model/form_scripts.h"
#include "pdf_objects/objects.h"

// Field script recognition and the value formats over arbitrary text. The first
// byte picks what is driven; the rest is the text as UTF-8. A "\x01" splits a
// second text (the format or mask) from the value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::u16string text = pdf::fromUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::size_t split = text.find(u'\x01');
    const std::u16string_view first = std::u16string_view(text).substr(0, split);
    // Without a separator the second text must be empty; npos + 1 wraps to 0 and would select the
    // whole text instead.
    const std::u16string_view second =
        split == std::u16string::npos ? std::u16string_view() : std::u16string_view(text).substr(split + 1);
    // A fixed time makes a failing input repeat exactly; it is the last second of a leap day.
    const pdf::PdfLocalClock clock = [] { return pdf::PdfLocalDateTime{2024, 2, 29, 23, 59, 59}; };

    switch (mode % 6) {
        case 0: {
            // Recognise under every trigger; a format record must format anything.
            for (pdf::PdfFieldScriptTrigger trigger : pdf::kPdfFieldScriptTriggers) {
                const auto script = pdf::parsePdfFieldScript(first, trigger);
                // A null script traps too, so arbitrary text must still yield a script object.
                if (!script || script->trigger() != trigger) __builtin_trap();
                if (const auto* format = dynamic_cast<const pdf::PdfFormatScript*>(script.get()))
                    format->format(second, clock);
            }
            break;
        }
        case 1: {
            pdf::PdfNumberStyle style;
            // The fields share bits of mode: 247 picks this case (247 % 6 is 1) and gives decimals
            // 30 % 21 = 9, separator style 0 and negative style 3.
            style.decimals = (mode >> 3) % 21;
            style.separatorStyle = (mode >> 3) % 5;
            style.negativeStyle = (mode >> 5) % 4;
            style.currency = std::u16string(second);
            style.format(first);
            pdf::pdfFormatPercent(style.decimals, style.separatorStyle, mode & 0x80, first);
            if (const auto number = pdf::pdfAfMakeNumber(first)) pdf::pdfFormatDecimal(20, 0, *number);
            break;
        }
        case 2: {
            // Here the first text is the format and the second the value.
            const auto date = pdf::pdfParseDate(second, first, clock);
            if (date) {
                pdf::pdfPrintDate(first, *date);
                // The day is checked against 31 for every month, not against that month's length.
                if (date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31) __builtin_trap();
            }
            break;
        }
        case 3:
            pdf::pdfPrintMask(first, second);
            pdf::pdfFormatSpecial((mode >> 3) % 4, first);
            break;
        case 4:
            pdf::_isValidSimplifiedNotation(first);
            break;
        default:
            pdf::_parseCall(first);
            break;
    }
    return 0;
}
