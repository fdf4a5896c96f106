#pragma once
// What a form field's appearance shows: a text and, for some formatted values
// (negative amounts in red), a colour of its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pdf {

class PdfFieldDisplay {
public:
    explicit PdfFieldDisplay(std::u16string text, std::optional<std::int64_t> color = std::nullopt)
        : text_(std::move(text)), color_(color) {}

    const std::u16string& text() const { return text_; }
    // 0xRRGGBB; none means the field's own text colour.
    const std::optional<std::int64_t>& color() const { return color_; }

    friend bool operator==(const PdfFieldDisplay&, const PdfFieldDisplay&) = default;
    std::size_t hash() const;
    // "PdfFieldDisplay(text)" or "PdfFieldDisplay(text, #ff0000)" (UTF-8).
    std::string toString() const;

private:
    std::u16string text_;
    std::optional<std::int64_t> color_;
};

}  // namespace pdf

template <>
struct std::hash<pdf::PdfFieldDisplay> {
    std::size_t operator()(const pdf::PdfFieldDisplay& d) const { return d.hash(); }
};
