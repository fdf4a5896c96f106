/*
 * Gives a field display a hash that takes in both text and colour, and a printable form.
 */
#include "pdf_model/field_display.h"

#include <cstdio>

#include "pdf_objects/objects.h"

namespace pdf {

std::size_t PdfFieldDisplay::hash() const {
    const std::size_t h = std::hash<std::u16string>()(text_);
    // Without the + 1, colour 0 could hash like no colour, which adds 0.
    return h * 31u + (color_ ? std::hash<std::int64_t>()(*color_) + 1 : 0);
}

std::string PdfFieldDisplay::toString() const {
    std::string out = "PdfFieldDisplay(" + toUtf8(text_);
    if (color_) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(*color_));
        out += ", #";
        out += hex;
    }
    return out + ")";
}

}  // namespace pdf
