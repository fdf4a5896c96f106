/*
 * Cuts a byte buffer into PDF tokens. Each read skips whitespace and comments, chooses a routine
 * from the first byte, and that routine scans with a local index, fills the caller's token buffer
 * and stores the new offset. The offset is the only reading position, so moving it is all that
 * seeking takes. A read that throws leaves the buffer holding its earlier token, because the
 * routines fill it only after their checks pass. Common tokens avoid allocation: reals sit in a
 * plain field outside the variant, and short keywords point to text shared through a constant
 * table and a per-thread one.
 */
#include "pdf_objects/lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/objects.h"

namespace pdf {

namespace {

// Our own byte classes: <cctype> answers differ with the locale.
enum : std::uint8_t { kRegular = 0, kWhite = 1, kDelim = 2 };
// Entries not named here stay zero, which is why kRegular must be 0: letters, digits, signs, '#'
// and bytes from 0x80 up are regular without being listed.
constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    for (std::uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = kWhite;
    for (char c : std::string_view("%()/<>[]{}")) t[static_cast<std::uint8_t>(c)] = kDelim;
    return t;
}
// Each byte has exactly one class, so a run of regular bytes ends at the first whitespace or
// delimiter byte.
constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

// A keyword listed here has one text shared by all threads that lives as long as the program;
// other short keywords get theirs per thread.
constexpr std::string_view kTabledKeywords[] = {
    "m",  "l",  "c",  "v",  "y",  "re", "cm",  "h",   "S",   "s",  "f",  "F",  "f*", "B",  "B*", "b",
    "b*", "n",  "W",  "W*", "q",  "Q",  "w",   "J",   "j",   "M",  "d",  "gs", "ri", "i",  "g",  "G",
    "rg", "RG", "k",  "K",  "cs", "CS", "sc",  "scn", "SC",  "SCN", "BT", "ET", "Tf", "Td", "TD", "Tm",
    "T*", "TL", "Tc", "Tw", "Tz", "Ts", "Tr",  "Tj",  "'",   "\"", "TJ", "Do", "BI", "ID", "EI", "sh",
    "BDC", "BMC", "EMC", "MP", "DP", "BX", "EX", "d0", "d1", "R",  "obj", "end"};
// Adding or removing a keyword means changing this count as well.
static_assert(std::size(kTabledKeywords) == 76);

// The constant keyword table; built once, safely when two threads race to build it.
const std::unordered_map<std::int64_t, std::unique_ptr<const std::string>>& tabledKeywords() {
    // Tokens keep raw pointers to these strings, so entries must never be erased or replaced once
    // the table is built.
    static const auto table = [] {
        std::unordered_map<std::int64_t, std::unique_ptr<const std::string>> t;
        for (std::string_view k : kTabledKeywords) t.emplace(keywordCodeOf(k), std::make_unique<const std::string>(k));
        return t;
    }();
    return table;
}

// Short keywords outside the table, one table per thread (workers never share it).
constexpr std::size_t kInternLimit = 4096;
// Being thread-local, it needs no lock. Its strings die with the thread, so a token that points
// into it must not be read after the thread that lexed it has ended.
std::unordered_map<std::int64_t, std::unique_ptr<const std::string>>& internTable() {
    thread_local std::unordered_map<std::int64_t, std::unique_ptr<const std::string>> table;
    return table;
}

// Indexed by the number of digits after the dot. The fast path in lexNumber admits at most 15
// digits in all, so the index stays within 0 to 15.
constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The -1 for a byte that is no hex digit lets lexName keep a stray '#' as it stands, while
// lexHexString turns it into an error.
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

// ---- tokens ----------------------------------------------------------------------

std::string_view tokenTypeName(CosTokenType type) {
    switch (type) {
        case CosTokenType::integer: return "integer";
        case CosTokenType::real: return "real";
        case CosTokenType::string: return "string";
        case CosTokenType::hexString: return "hexString";
        case CosTokenType::name: return "name";
        case CosTokenType::arrayOpen: return "arrayOpen";
        case CosTokenType::arrayClose: return "arrayClose";
        case CosTokenType::dictOpen: return "dictOpen";
        case CosTokenType::dictClose: return "dictClose";
        case CosTokenType::keyword: return "keyword";
        case CosTokenType::eof: return "eof";
    }
    // Reached by a value the switch does not list.
    return "eof";
}

std::string toString(CosTokenType type) {
    return "CosTokenType." + std::string(tokenTypeName(type));
}

// A keyword's text may be held by the token itself or be a pointer to shared text; callers see no
// difference. The view of held text is valid only while the token lives and keeps its value.
// Tokens without text give an empty view.
std::string_view CosToken::textValue() const {
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* p = std::get_if<const std::string*>(&value)) return **p;
    return {};
}

const Bytes& CosToken::bytesValue() const {
    // Static, so that the reference returned for a token without bytes stays valid after the call.
    static const Bytes empty;
    if (auto* b = std::get_if<Bytes>(&value)) return *b;
    return empty;
}

// Nothing is converted: a real token gives 0 here, just as an integer token gives 0.0 from
// realNumber.
std::int64_t CosToken::integerValue() const {
    if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
    return 0;
}

double CosToken::realNumber() const {
    if (auto* d = std::get_if<double>(&value)) return *d;
    // A real set by setReal leaves the variant empty, so the plain field is the second place to
    // look.
    return hasFastReal_ ? fastReal_ : 0.0;
}

// For diagnostics. The keyword obj at offset 12 gives "CosToken(keyword obj @12)", and the string
// (AB) at offset 5 gives "CosToken(string [65, 66] @5)", its bytes in decimal. Tokens without a
// value show only type and offset.
std::string CosToken::toString() const {
    std::string out = "CosToken(" + std::string(tokenTypeName(type));
    if (auto* i = std::get_if<std::int64_t>(&value)) {
        out += ' ';
        out += std::to_string(*i);
    } else if (auto* d = std::get_if<double>(&value)) {
        out += ' ';
        out += realToDiagnosticText(*d);
    } else if (auto* b = std::get_if<Bytes>(&value)) {
        out += " [";
        for (std::size_t k = 0; k < b->size(); ++k) {
            if (k) out += ", ";
            out += std::to_string((*b)[k]);
        }
        out += "]";
    } else if (std::holds_alternative<std::string>(value) || std::holds_alternative<const std::string*>(value)) {
        out += ' ';
        out += textValue();
    } else if (type == CosTokenType::real && hasFastReal_) {
        out += ' ';
        out += realToDiagnosticText(fastReal_);
    }
    out += " @";
    out += std::to_string(offset);
    out += ')';
    return out;
}

// One buffer is filled again and again, so each setter must also reset the real flag and the
// keyword code; otherwise a token could carry those of the one before it.
void CosTokenBuffer::setToken(CosTokenType t, std::int64_t o, Value v) {
    type = t;
    offset = o;
    value = std::move(v);
    hasFastReal_ = false;
    keywordCode = -1;
}

void CosTokenBuffer::setInteger(std::int64_t o, std::int64_t v) {
    type = CosTokenType::integer;
    offset = o;
    // Runs of integers write over the number already held, without changing which alternative the
    // variant holds.
    if (auto* held = std::get_if<std::int64_t>(&value))
        *held = v;
    else
        value.emplace<std::int64_t>(v);
    hasFastReal_ = false;
    keywordCode = -1;
}

void CosTokenBuffer::setReal(std::int64_t o, double v) {
    type = CosTokenType::real;
    offset = o;
    // The variant must be emptied, since realNumber and toString look there before they look at
    // the plain field. After another real it is already empty and this costs only the test.
    if (hasValue()) value = std::monostate{};
    fastReal_ = v;
    hasFastReal_ = true;
    keywordCode = -1;
}

void CosTokenBuffer::setKeyword(std::int64_t o, Value text, std::int64_t code) {
    type = CosTokenType::keyword;
    offset = o;
    value = std::move(text);
    hasFastReal_ = false;
    keywordCode = code;
}

// ---- lexer -----------------------------------------------------------------------

bool CosLexer::isWhitespace(std::uint8_t byte) {
    return kClasses[byte] == kWhite;
}
bool CosLexer::isDelimiter(std::uint8_t byte) {
    return kClasses[byte] == kDelim;
}
bool CosLexer::isRegular(std::uint8_t byte) {
    return kClasses[byte] == kRegular;
}

// Callers may set offset to anything. A negative one or one past the buffer becomes its end, so
// the scanning code can index from the result after one comparison with the size.
std::size_t CosLexer::position() const {
    if (offset < 0) return bytes.size();
    return std::min(static_cast<std::size_t>(offset), bytes.size());
}

void CosLexer::skipWhitespaceAndComments() {
    std::size_t i = position();
    const std::size_t n = bytes.size();
    const std::uint8_t* b = bytes.data();  // bounded by n in every loop below
    // A comment stops before its line end, which the next round skips as whitespace. The loop
    // therefore passes any mix of blanks and comments, and a comment that the buffer ends inside
    // simply ends there.
    while (i < n) {
        if (kClasses[b[i]] == kWhite) {
            ++i;
        } else if (b[i] == '%') {
            while (i < n && b[i] != '\r' && b[i] != '\n') ++i;
        } else {
            break;
        }
    }
    offset = static_cast<std::int64_t>(i);
}

// With no line end at the position nothing is skipped, though an offset outside the buffer is
// still brought to its end.
void CosLexer::skipEol() {
    std::size_t i = position();
    const std::size_t n = bytes.size();
    if (i < n && bytes.data()[i] == '\r') {
        ++i;
        if (i < n && bytes.data()[i] == '\n') ++i;
    } else if (i < n && bytes.data()[i] == '\n') {
        ++i;
    }
    offset = static_cast<std::int64_t>(i);
}

// Builds a token that stands alone. Only type, offset and value are carried over, so the keyword
// code is available just through the overload that fills a buffer.
CosToken CosLexer::nextToken() {
    CosTokenBuffer buffer;
    nextToken(buffer);
    CosToken token;
    token.type = buffer.type;
    token.offset = buffer.offset;
    token.value = std::move(buffer.value);
    // The buffer keeps a real outside its variant; it has to be moved into the value here or the
    // number would be lost.
    if (token.type == CosTokenType::real && !token.hasValue()) token.value = buffer.realValue();
    return token;
}

CosTokenBuffer& CosLexer::nextToken(CosTokenBuffer& out) {
    skipWhitespaceAndComments();
    const std::size_t i = position();
    const std::size_t n = bytes.size();
    if (i >= n) {
        // Nothing here clears the flag again, so a caller that seeks back and reads on must reset
        // it to learn anything new. A number, name or keyword that merely touches the end of the
        // buffer does not set it.
        endReached = true;
        out.setToken(CosTokenType::eof, static_cast<std::int64_t>(n), std::monostate{});
        return out;
    }
    const std::uint8_t c = bytes.data()[i];
    const auto at = static_cast<std::int64_t>(i);
    // Whitespace and '%' are already behind, and every other delimiter has its own case, so the
    // default sees only regular bytes and lexKeyword takes at least one. Without that, a read
    // could return an empty keyword and never advance.
    switch (c) {
        case '(':
            lexLiteralString(out, i);
            break;
        case ')':
            // The offset still points at the stray byte, so reading again without moving it throws
            // again.
            throw CosParseException("unexpected " + quoted(")"), at);
        case '+':
        case '-':
        case '.':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            lexNumber(out, i);
            break;
        case '/':
            lexName(out, i);
            break;
        case '<':
            // Two signs in a row open a dictionary, a single one a hex string. The bound check
            // lets a '<' as the last byte go to lexHexString, which reports it as unterminated.
            if (i + 1 < n && bytes.data()[i + 1] == '<') {
                out.setToken(CosTokenType::dictOpen, at, std::monostate{});
                offset = at + 2;
            } else {
                lexHexString(out, i);
            }
            break;
        case '>':
            if (i + 1 < n && bytes.data()[i + 1] == '>') {
                out.setToken(CosTokenType::dictClose, at, std::monostate{});
                offset = at + 2;
                break;
            }
            throw CosParseException("unexpected " + quoted(">"), at);
        case '[':
            out.setToken(CosTokenType::arrayOpen, at, std::monostate{});
            offset = at + 1;
            break;
        case ']':
            out.setToken(CosTokenType::arrayClose, at, std::monostate{});
            offset = at + 1;
            break;
        // Braces are delimiters, so lexKeyword would stop before them with empty text; each
        // becomes a keyword of one byte here.
        case '{':
        case '}':
            offset = at + 1;
            fillShortKeyword(out, at, std::string_view(reinterpret_cast<const char*>(bytes.data()) + i, 1));
            break;
        default:
            lexKeyword(out, i);
            break;
    }
    return out;
}

// Takes the longest run of digits, dots and signs, then judges it. No separator is needed after
// it: "12abc" gives the integer 12 and then the keyword abc, and "1e5" gives 1 and then e5, since
// exponents are not part of a number.
void CosLexer::lexNumber(CosTokenBuffer& out, std::size_t start) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = start;
    bool negative = false;
    if (b[i] == '+' || b[i] == '-') {
        negative = b[i] == '-';
        ++i;
    }
    std::int64_t accumulated = 0;
    int digits = 0;
    std::size_t dot = std::string::npos;
    bool simple = true;
    for (; i < n; ++i) {
        std::uint8_t c = b[i];
        if (c >= '0' && c <= '9') {
            // Eighteen nines still fit in 64 bits, so this cannot overflow. Later digits are
            // counted but not added, and the count then sends the number to the slower parse of
            // its text.
            if (digits < 18) accumulated = accumulated * 10 + (c - '0');
            ++digits;
        } else if (c == '.') {
            if (dot != std::string::npos) simple = false;
            else dot = i;
        } else if (c == '+' || c == '-') {
            // A sign after the first position rules out the fast paths. In "1-2" the parse below
            // then stops at the sign and the number is malformed.
            simple = false;
        } else {
            break;
        }
    }
    // Set before any error is thrown, so after a malformed number the lexer already stands past it
    // and a caller that catches the error can read on.
    offset = static_cast<std::int64_t>(i);
    const auto at = static_cast<std::int64_t>(start);
    std::string_view text(reinterpret_cast<const char*>(b + start), i - start);
    auto malformed = [&]() { return CosParseException("malformed number " + quoted(text), at); };

    if (dot == std::string::npos) {
        if (simple && digits >= 1 && digits <= 18) {
            out.setInteger(at, negative ? -accumulated : accumulated);
            return;
        }
        std::string_view digitsText = text;
        // std::from_chars accepts a leading minus but no plus.
        if (!digitsText.empty() && digitsText[0] == '+') digitsText.remove_prefix(1);
        std::int64_t value = 0;
        auto res = std::from_chars(digitsText.data(), digitsText.data() + digitsText.size(), value);
        // The parse must use up the whole text. Nineteen digits or more may still pass, for
        // example with leading zeros; a value outside 64 bits is malformed, as is a sign alone.
        if (digitsText.empty() || res.ec != std::errc() || res.ptr != digitsText.data() + digitsText.size() ||
            (digitsText[0] == '-' && digitsText.size() == 1))
            throw malformed();
        out.setInteger(at, value);
        return;
    }
    // Up to 15 digits make an integer that a double holds exactly, and so are the powers of ten
    // used here. The one division is then the only rounding, which gives the nearest double, the
    // same as a full parse would.
    if (simple && digits >= 1 && digits <= 15) {
        // For "-12.75" the digits accumulate to 1275 and two follow the dot, so 1275 / 100 gives
        // 12.75 and the sign is applied last. "4." has none after the dot and divides by 1.
        std::size_t k = i - dot - 1;
        double value = static_cast<double>(accumulated) / kPow10[k];
        out.setReal(at, negative ? -value : value);
        return;
    }
    // Each form gets its missing zero by appending, never by inserting.
    std::string normal;
    // Room for the two zeros that may be added: a lone "." becomes "0.0" and reads as zero.
    normal.reserve(text.size() + 2);
    if (!text.empty() && text[0] == '.') {
        normal += '0';
        normal += text;
    } else if (text.size() >= 2 && text[0] == '-' && text[1] == '.') {
        normal += "-0";
        normal += text.substr(1);
    } else {
        normal += text;
    }
    if (!normal.empty() && normal.back() == '.') normal += '0';
    std::string_view parse = normal;
    if (!parse.empty() && parse[0] == '+') parse.remove_prefix(1);
    double value = 0;
    auto res = std::from_chars(parse.data(), parse.data() + parse.size(), value, std::chars_format::fixed);
    // Text left over, as in "1.2.3", or a value beyond the range of a double makes the number
    // malformed.
    if (parse.empty() || res.ec != std::errc() || res.ptr != parse.data() + parse.size() || !std::isfinite(value))
        throw malformed();
    out.setReal(at, value);
}

// Reads the regular bytes after the slash and resolves #xx escapes, so the token holds the decoded
// name without its slash: "/A#20B" gives "A B". A slash with no regular byte after it gives an
// empty name, not an error.
void CosLexer::lexName(CosTokenBuffer& out, std::size_t start) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t end = start + 1;
    bool escaped = false;
    while (end < n && kClasses[b[end]] == kRegular) {
        // Names without '#' are copied in one go below; only the others are decoded byte by byte.
        if (b[end] == '#') escaped = true;
        ++end;
    }
    std::string name;
    if (!escaped) {
        name.assign(reinterpret_cast<const char*>(b + start + 1), end - start - 1);
    } else {
        name.reserve(end - start - 1);
        for (std::size_t i = start + 1; i < end; ++i) {
            // The check against the buffer's end is enough, though the name may end sooner: hex
            // digits are regular bytes, so two of them after the '#' always belong to this name.
            // When either is no hex digit, the '#' is kept as an ordinary byte.
            if (b[i] == '#' && i + 2 < n) {
                int hi = hexValue(b[i + 1]);
                int lo = hexValue(b[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    name += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            name += static_cast<char>(b[i]);
        }
    }
    out.setToken(CosTokenType::name, static_cast<std::int64_t>(start), std::move(name));
    offset = static_cast<std::int64_t>(end);
}

// Decodes while it scans. The offset is written only at the end, so an unterminated string throws
// with the offset still at its opening parenthesis, and a caller with more data can start it over.
void CosLexer::lexLiteralString(CosTokenBuffer& out, std::size_t start) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    const auto at = static_cast<std::int64_t>(start);
    Bytes value;
    std::size_t i = start + 1;
    // Counts open parentheses. Balanced inner pairs belong to the string, so "(a(b)c)" yields
    // a(b)c; only the one that brings the count to 0 ends it and is left out.
    std::int64_t depth = 1;
    while (true) {
        if (i >= n) {
            endReached = true;
            throw CosParseException("unterminated string", at);
        }
        std::uint8_t c = b[i];
        if (c == '(') {
            ++depth;
            value.push_back(c);
            ++i;
        } else if (c == ')') {
            if (--depth == 0) {
                ++i;
                break;
            }
            value.push_back(c);
            ++i;
        } else if (c == '\r') {
            // A bare CR and a CR LF pair both become one LF, so the value does not depend on the
            // line ends of the data.
            value.push_back('\n');
            ++i;
            if (i < n && b[i] == '\n') ++i;
        } else if (c == '\\') {
            ++i;
            if (i >= n) {
                endReached = true;
                throw CosParseException("unterminated string", at);
            }
            std::uint8_t e = b[i];
            switch (e) {
                // A backslash before a line end joins the lines: neither goes into the value. The
                // CR case below also takes a following LF, or that LF would remain in the string.
                case '\n': ++i; break;
                case '\r':
                    ++i;
                    if (i < n && b[i] == '\n') ++i;
                    break;
                case 'n': value.push_back(0x0A); ++i; break;
                case 'r': value.push_back(0x0D); ++i; break;
                case 't': value.push_back(0x09); ++i; break;
                case 'b': value.push_back(0x08); ++i; break;
                case 'f': value.push_back(0x0C); ++i; break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned v = 0;
                        // At most three octal digits are taken, so "\0533" is byte 43 followed by
                        // the character 3. Fewer are enough when another byte follows.
                        for (int k = 0; k < 3 && i < n && b[i] >= '0' && b[i] <= '7'; ++k, ++i) v = v * 8 + (b[i] - '0');
                        // Three digits can reach 511; the high bit is dropped, so "\777" gives
                        // 255.
                        value.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    } else {
                        // Before any other byte the backslash is dropped and the byte kept.
                        // Escaped parentheses come this way, which keeps them out of the depth
                        // count.
                        value.push_back(e);
                        ++i;
                    }
            }
        } else {
            // A run of plain bytes, copied at once.
            std::size_t runEnd = i + 1;
            while (runEnd < n && b[runEnd] != '(' && b[runEnd] != ')' && b[runEnd] != '\\' && b[runEnd] != '\r')
                ++runEnd;
            // An LF may be part of the run, since it is stored unchanged; a CR ends the run
            // because it has to be converted.
            value.insert(value.end(), b + i, b + runEnd);
            i = runEnd;
        }
    }
    out.setToken(CosTokenType::string, at, std::move(value));
    offset = static_cast<std::int64_t>(i);
}

void CosLexer::lexHexString(CosTokenBuffer& out, std::size_t start) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    const auto at = static_cast<std::int64_t>(start);
    Bytes value;
    // The first digit of a pair, or -1 between pairs. It outlasts whitespace, so "<4 A>" is the
    // single byte 0x4A.
    int high = -1;
    std::size_t i = start + 1;
    while (true) {
        if (i >= n) {
            endReached = true;
            throw CosParseException("unterminated hex string", at);
        }
        std::uint8_t c = b[i];
        if (c == '>') {
            ++i;
            break;
        }
        if (kClasses[c] == kWhite) {
            ++i;
            continue;
        }
        int v = hexValue(c);
        // Reports the place of the bad byte, while an unterminated string reports where it began.
        // A '%' also ends up here, as comments do not exist inside a string.
        if (v < 0) throw CosParseException("invalid hex digit in string", static_cast<std::int64_t>(i));
        if (high < 0) {
            high = v;
        } else {
            value.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
        ++i;
    }
    // An odd last digit counts as if a 0 followed it: "<4A5>" gives 0x4A and 0x50.
    if (high >= 0) value.push_back(static_cast<std::uint8_t>(high * 16));
    out.setToken(CosTokenType::hexString, at, std::move(value));
    offset = static_cast<std::int64_t>(i);
}

// Takes whole runs of regular bytes, so digits after the first byte belong to the keyword: "d0" is
// one token.
void CosLexer::lexKeyword(CosTokenBuffer& out, std::size_t start) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t end = start;
    while (end < n && kClasses[b[end]] == kRegular) ++end;
    const auto at = static_cast<std::int64_t>(start);
    std::string_view text(reinterpret_cast<const char*>(b + start), end - start);
    offset = static_cast<std::int64_t>(end);
    // Longer keywords, such as "endobj", carry their own copy of the text and the code -1, so they
    // can be told apart only by text.
    if (text.size() > 3) {
        out.setToken(CosTokenType::keyword, at, std::string(text));
        return;
    }
    fillShortKeyword(out, at, text);
}

// The code alone is the key in both tables, so texts passed here must have distinct codes; a clash
// would give one keyword the text of another.
void CosLexer::fillShortKeyword(CosTokenBuffer& out, std::int64_t at, std::string_view text) {
    const std::int64_t code = keywordCodeOf(text);
    const auto& tabled = tabledKeywords();
    if (auto it = tabled.find(code); it != tabled.end()) {
        out.setKeyword(at, it->second.get(), code);
        return;
    }
    auto& interned = internTable();
    if (auto it = interned.find(code); it != interned.end()) {
        out.setKeyword(at, it->second.get(), code);
        return;
    }
    // Damaged or binary data can produce endless different short keywords; the limit bounds what a
    // thread keeps for them. Past it a new one holds its own text but still gets its code, so
    // callers notice no difference.
    if (interned.size() < kInternLimit) {
        const std::string* shared = interned.emplace(code, std::make_unique<const std::string>(text)).first->second.get();
        out.setKeyword(at, shared, code);
        return;
    }
    out.setKeyword(at, std::string(text), code);
}

}  // namespace pdf
