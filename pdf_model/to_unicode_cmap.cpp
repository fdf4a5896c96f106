// ToUnicode CMap reading and writing (declared in type0_font.h).

#include <stdexcept>
#include <string_view>
#include <vector>

#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class TokenKind { hex, open, close };
struct Token {
    TokenKind kind;
    ByteView digits;  // for hex: the digits between the angle brackets
};

// The tokens of one section: "<" hex-digits ">" strings and, when wanted, the
// brackets "[" and "]". Everything else is skipped byte by byte, so glyph names,
// operators and stray delimiters never stop the scan.
std::vector<Token> sectionTokens(ByteView section, bool withBrackets) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const std::size_t n = section.size();
    while (i < n) {
        std::uint8_t c = section.at(i);
        if (c == '<') {
            std::size_t j = i + 1;
            while (j < n && hexValue(section.at(j)) >= 0) ++j;
            if (j > i + 1 && j < n && section.at(j) == '>') {
                tokens.push_back({TokenKind::hex, section.sub(i + 1, j - i - 1)});
                i = j + 1;
                continue;
            }
        } else if (withBrackets && c == '[') {
            tokens.push_back({TokenKind::open, {}});
        } else if (withBrackets && c == ']') {
            tokens.push_back({TokenKind::close, {}});
        }
        ++i;
    }
    return tokens;
}

std::int64_t codeOf(ByteView digits) {
    std::uint64_t value = 0;
    for (std::uint8_t c : digits) {
        if (value > (static_cast<std::uint64_t>(INT64_MAX) >> 4)) throw CosFormatException("ToUnicode code too large");
        value = (value << 4) | static_cast<std::uint64_t>(hexValue(c));
    }
    if (value > static_cast<std::uint64_t>(INT64_MAX)) throw CosFormatException("ToUnicode code too large");
    return static_cast<std::int64_t>(value);
}

// Four digits per UTF-16 unit, big-endian; a final group of one to three digits is dropped.
std::u16string textOf(ByteView digits) {
    std::u16string text;
    text.reserve(digits.size() / 4);
    for (std::size_t i = 0; i + 4 <= digits.size(); i += 4) {
        unsigned unit = 0;
        for (std::size_t k = 0; k < 4; ++k) unit = (unit << 4) | static_cast<unsigned>(hexValue(digits.at(i + k)));
        text.push_back(static_cast<char16_t>(unit));
    }
    return text;
}

// Calls visit(section) for every shortest stretch between begin and end markers,
// left to right, without overlaps. An unmatched begin marker ends the search.
template <typename Visit>
void forEachSection(ByteView bytes, std::string_view begin, std::string_view end, Visit visit) {
    std::size_t from = 0;
    for (;;) {
        std::size_t b = bytes.find(begin, from);
        if (b == ByteView::npos) return;
        std::size_t contentStart = b + begin.size();
        std::size_t e = bytes.find(end, contentStart);
        if (e == ByteView::npos) return;
        visit(bytes.sub(contentStart, e - contentStart));
        from = e + end.size();
    }
}

class RangeWriter {
public:
    RangeWriter(ToUnicodeMap& map, const ToUnicodeLimits& limits)
        : map_(map), maxCode_(limits.maxRangeCode), remaining_(limits.rangeBudgetUnits) {}
    std::int64_t maxCode() const { return maxCode_; }

    // Assigns text to code when the code can occur and the budget allows; false
    // once the budget is spent.
    bool assign(std::int64_t code, std::u16string text) {
        if (code < 0 || code > maxCode_) return true;
        std::size_t cost = text.empty() ? 1 : text.size();
        if (cost > remaining_) {
            remaining_ = 0;
            return false;
        }
        remaining_ -= cost;
        map_[code] = std::move(text);
        return true;
    }
    bool exhausted() const { return remaining_ == 0; }

private:
    ToUnicodeMap& map_;
    std::int64_t maxCode_;
    std::size_t remaining_;
};

void readRangeSection(ByteView section, RangeWriter& writer) {
    std::vector<Token> tokens = sectionTokens(section, true);
    std::size_t j = 0;
    const std::size_t n = tokens.size();
    while (j < n && !writer.exhausted()) {
        if (tokens[j].kind != TokenKind::hex || j + 1 >= n || tokens[j + 1].kind != TokenKind::hex) {
            ++j;
            continue;
        }
        std::int64_t low = codeOf(tokens[j].digits);
        std::int64_t high = codeOf(tokens[j + 1].digits);
        if (j + 2 >= n) return;
        const Token& third = tokens[j + 2];
        if (third.kind == TokenKind::hex) {
            std::u16string base = textOf(third.digits);
            // Codes past the last one that can occur are never assigned, which also
            // keeps k - low below 65536.
            std::int64_t last = std::min(high, writer.maxCode());
            for (std::int64_t k = low; k <= last; ++k) {
                std::u16string text = base;
                if (!text.empty()) text.back() = static_cast<char16_t>(text.back() + static_cast<char16_t>(k - low));
                if (!writer.assign(k, std::move(text))) return;
            }
            j += 3;
        } else if (third.kind == TokenKind::open) {
            // The high code does not limit the array: each string takes the next code.
            std::size_t m = j + 3;
            std::int64_t code = low;
            while (m < n && tokens[m].kind == TokenKind::hex) {
                if (code <= writer.maxCode()) {
                    if (!writer.assign(code, textOf(tokens[m].digits))) return;
                    ++code;
                }
                ++m;
            }
            if (m < n && tokens[m].kind == TokenKind::close) ++m;
            j = m;
        } else {
            j += 2;
        }
    }
}

void appendHex(std::string& out, std::uint64_t value, int minDigits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buffer[16];
    int count = 0;
    do {
        buffer[count++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = count; i < minDigits; ++i) out.push_back('0');
    while (count > 0) out.push_back(buffer[--count]);
}

}  // namespace

ToUnicodeMap parseToUnicodeCmap(ByteView bytes, const ToUnicodeLimits& limits) {
    ToUnicodeMap map;
    forEachSection(bytes, "beginbfchar", "endbfchar", [&](ByteView section) {
        std::vector<Token> tokens = sectionTokens(section, false);
        for (std::size_t i = 0; i + 1 < tokens.size(); i += 2)
            map[codeOf(tokens[i].digits)] = textOf(tokens[i + 1].digits);
    });
    // Ranges come after all single characters, so they win for the same code.
    RangeWriter writer(map, limits);
    forEachSection(bytes, "beginbfrange", "endbfrange", [&](ByteView section) { readRangeSection(section, writer); });
    return map;
}

Bytes writeToUnicodeCmap(const ToUnicodeMap& entries) {
    std::string text =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n"
        "<0000> <FFFF>\n"
        "endcodespacerange\n";
    // An empty text would be written as "<>", which is not a string when read, and
    // would pair the next entries the wrong way round; a code without text shows
    // nothing either way, so such entries are left out.
    std::vector<ToUnicodeMap::const_iterator> written;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first < 0) throw std::invalid_argument("ToUnicode code must not be negative");
        if (!it->second.empty()) written.push_back(it);
    }
    for (std::size_t start = 0; start < written.size(); start += 100) {
        std::size_t block = std::min<std::size_t>(written.size() - start, 100);
        text += std::to_string(block) + " beginbfchar\n";
        for (std::size_t i = start; i < start + block; ++i) {
            text += '<';
            appendHex(text, static_cast<std::uint64_t>(written[i]->first), 4);
            text += "> <";
            for (char16_t unit : written[i]->second) appendHex(text, unit, 4);
            text += ">\n";
        }
        text += "endbfchar\n";
    }
    text +=
        "endcmap\n"
        "CMapName currentdict /CMap defineresource pop\n"
        "end\n"
        "end\n";
    return bytesOf(text);
}

CosStream toUnicodeCmapStream(const ToUnicodeMap& entries) {
    Bytes data = writeToUnicodeCmap(entries);
    CosDictionary dictionary;
    dictionary.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    return CosStream(dictionary, SharedBytes(std::move(data)));
}

}  // namespace pdf
