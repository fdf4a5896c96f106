#pragma once
// Reading the operands of content operations the way the page interpreters do:
// numbers without building objects where an operation holds numbers only, any
// other operand as 0 or as no name.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_objects/content_parser.h"
#include "pdf_objects/matrix.h"
#include "pdf_objects/objects.h"

namespace pdf::detail {

// Operators of up to three characters packed into one integer for a switch.
constexpr std::uint32_t opKey(std::string_view name) {
    if (name.empty() || name.size() > 3) return 0;
    std::uint32_t key = 0;
    for (char c : name) key = (key << 8) | static_cast<unsigned char>(c);
    return key;
}

class Operands {
public:
    explicit Operands(const ContentOperation& operation) : operation_(operation) {
        if (auto numbers = operation.numbers()) {
            numbers_ = *numbers;
            count_ = numbers_.size();
            numbersOnly_ = true;
        } else {
            objects_ = &operation.operands();
            count_ = objects_->size();
        }
    }

    std::size_t size() const { return count_; }
    // An integer or real operand's value, 0 for any other operand.
    double number(std::size_t i) const {
        if (numbersOnly_) return numbers_[i].value();
        return (*objects_)[i].asNumber().value_or(0.0);
    }
    const CosObject& object(std::size_t i) const {
        if (!objects_) objects_ = &operation_.operands();
        return (*objects_)[i];
    }
    std::optional<std::string> name(std::size_t i) const {
        if (numbersOnly_) return std::nullopt;
        if (auto n = object(i).asName()) return std::string(n->name());
        return std::nullopt;
    }
    PdfMatrix matrix() const {
        return PdfMatrix(number(0), number(1), number(2), number(3), number(4), number(5));
    }

private:
    const ContentOperation& operation_;
    std::span<const ContentNumber> numbers_;
    mutable const std::vector<CosObject>* objects_ = nullptr;
    std::size_t count_ = 0;
    bool numbersOnly_ = false;
};

// The text parameters of the graphics state.
struct TextParameters {
    double fontSize = 0;
    double leading = 0;
    std::optional<std::string> fontName;
    double charSpacing = 0;
    double wordSpacing = 0;
    // The Tz operand divided by 100.
    double horizontalScale = 1;
    double rise = 0;
    std::int64_t renderMode = 0;
};

// The text and line matrices, which are no part of the graphics state.
struct TextPosition {
    PdfMatrix textMatrix = PdfMatrix::identity;
    PdfMatrix lineMatrix = PdfMatrix::identity;

    // Moves the line matrix by (tx, ty) and starts the text there.
    void moveLine(double tx, double ty) {
        lineMatrix = PdfMatrix(1, 0, 0, 1, tx, ty).concat(lineMatrix);
        textMatrix = lineMatrix;
    }
};

// Applies BT, Tf, Tc, Tw, TL, Ts, Tz, Tr, Td, TD, Tm and T*; false for any other
// operator. An operator with too few operands changes nothing.
inline bool applyTextOperator(std::uint32_t key, const Operands& operands, TextParameters& text, TextPosition& position) {
    const std::size_t n = operands.size();
    switch (key) {
        case opKey("BT"):
            position = TextPosition{};
            return true;
        case opKey("Tf"):
            if (n < 2) return true;
            text.fontSize = operands.number(1);
            text.fontName = operands.name(0);
            return true;
        case opKey("Tc"):
            if (n >= 1) text.charSpacing = operands.number(0);
            return true;
        case opKey("Tw"):
            if (n >= 1) text.wordSpacing = operands.number(0);
            return true;
        case opKey("TL"):
            if (n >= 1) text.leading = operands.number(0);
            return true;
        case opKey("Ts"):
            if (n >= 1) text.rise = operands.number(0);
            return true;
        case opKey("Tz"):
            if (n >= 1) text.horizontalScale = operands.number(0) / 100;
            return true;
        case opKey("Tr"):
            // Clamped: the mode is only kept, and a huge operand must not overflow.
            if (n >= 1) text.renderMode = static_cast<std::int64_t>(std::clamp(operands.number(0), -1e9, 1e9));
            return true;
        case opKey("TD"):
            if (n < 2) return true;
            text.leading = -operands.number(1);
            position.moveLine(operands.number(0), operands.number(1));
            return true;
        case opKey("Td"):
            if (n >= 2) position.moveLine(operands.number(0), operands.number(1));
            return true;
        case opKey("Tm"):
            if (n < 6) return true;
            position.textMatrix = operands.matrix();
            position.lineMatrix = position.textMatrix;
            return true;
        case opKey("T*"):
            position.moveLine(0, -text.leading);
            return true;
        default:
            return false;
    }
}

}  // namespace pdf::detail
