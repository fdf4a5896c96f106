#include <cstdint>
#include <string>
#include <vector>

#include "pdf_model/text_layout.h"

// Any text (UTF-16, big-endian pairs of bytes) laid out in a face without a
// program: the bidirectional algorithm, the choice of faces and the words.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size && text.size() < 4096; i += 2)
        text.push_back(static_cast<char16_t>(data[i] << 8 | data[i + 1]));
    pdf::PdfTextLayout layout(std::vector<pdf::PdfLayoutFace>{
        {nullptr, [](std::u16string_view piece) { return piece.size() % 3 != 0; },
         [](std::u16string_view piece) { return 500.0 * static_cast<double>(piece.size()); }}});
    (void)layout.missingCharacter(text);
    (void)layout.layOut(text).width;
    (void)layout.layOut(text, true).width;
    (void)pdf::PdfTextLayout::isRightToLeft(text);
    return 0;
}
