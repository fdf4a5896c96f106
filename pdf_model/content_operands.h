#pragma once
// Reading the operands of content operations the way the page interpreters do:
// numbers without building objects where an operation holds numbers only, any
// other operand as 0 or as no name.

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

}  // namespace pdf::detail
