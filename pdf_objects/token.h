#pragma once
// Tokens of PDF syntax.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "pdf_objects/bytes.h"

namespace pdf {

enum class CosTokenType { integer, real, string, hexString, name, arrayOpen, arrayClose, dictOpen, dictClose, keyword, eof };

// "integer", "real", ...
std::string_view tokenTypeName(CosTokenType type);
// "CosTokenType.integer", ...
std::string toString(CosTokenType type);

struct CosToken {
    // No value; an integer; a real; the bytes of a string; the text of a name or a
    // fresh keyword; a keyword's shared text (tabled or interned, never freed while
    // the thread lives).
    using Value = std::variant<std::monostate, std::int64_t, double, Bytes, std::string, const std::string*>;

    CosTokenType type = CosTokenType::eof;
    std::int64_t offset = 0;
    Value value;

    bool hasValue() const { return !std::holds_alternative<std::monostate>(value); }
    // The text of a name or keyword (empty for other tokens).
    std::string_view textValue() const;
    // The bytes of a string token (empty for other tokens).
    const Bytes& bytesValue() const;
    std::int64_t integerValue() const;
    // The value of a real token; also correct for a CosTokenBuffer's fast-path real.
    double realNumber() const;
    bool isKeyword(std::string_view text) const { return type == CosTokenType::keyword && textValue() == text; }
    // "CosToken(keyword obj @14)"
    std::string toString() const;

protected:
    // Set by CosTokenBuffer for reals filled without a value object.
    double fastReal_ = 0.0;
    bool hasFastReal_ = false;
};

// A token that the caller owns and the lexer fills again and again, so that
// numbers and common operators create nothing per token.
class CosTokenBuffer : public CosToken {
public:
    // The packed bytes of a keyword of one to three bytes (first byte lowest); -1 otherwise.
    std::int64_t keywordCode = -1;

    double realValue() const { return fastReal_; }

    void setToken(CosTokenType type, std::int64_t offset, Value value);
    // An integer token, written over the value held without making a new one.
    void setInteger(std::int64_t offset, std::int64_t value);
    void setReal(std::int64_t offset, double value);
    void setKeyword(std::int64_t offset, Value text, std::int64_t code);
};

// Packs up to three keyword bytes little-endian: "re" is 0x6572.
constexpr std::int64_t keywordCodeOf(std::string_view text) {
    std::int64_t code = 0;
    for (std::size_t i = 0; i < text.size() && i < 3; ++i)
        code |= static_cast<std::int64_t>(static_cast<std::uint8_t>(text[i])) << (8 * i);
    return code;
}

}  // namespace pdf
