/*
 * Turns JSON text into JsonValue trees and back, and holds the lookup and checked access of those
 * values. Reading is one forward pass over a byte view: open containers sit on an explicit stack,
 * each finished value is attached to the container above it, and a syntax error throws FormatError
 * with the byte position reached. Writing goes the other way by recursion and appends compact
 * UTF-8 to a caller's buffer. The two halves are matched: integers and reals stay distinct, and
 * unpaired surrogates survive as escapes. Members keep the order in which they were added.
 */
#include "app/core/json.h"

#include <QSet>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/errors.h"
#include "app/core/utf8_text.h"

namespace quorvel {

// ---- JsonObject / JsonValue -------------------------------------------------

namespace {
// Exact equality of UTF-16 units; the general QString comparison is far slower for
// the short keys looked up here thousands of times.
bool sameKey(const QString& a, QStringView b) {
    // The size test comes first because std::equal takes its length from b alone and would run
    // past the end of a shorter a.
    return a.size() == b.size() && std::equal(b.utf16(), b.utf16() + b.size(), a.utf16());
}
}  // namespace

// A linear scan that returns the first match, or nullptr when the key is absent. The pointer
// refers to the value inside this object, not to a copy.
const JsonValue* JsonObject::find(QStringView key) const {
    for (const auto& member : members_) {
        if (sameKey(member.first, key)) return &member.second;
    }
    return nullptr;
}

// Replaces the value of an existing key in place, so the member keeps its old position; a new key
// goes to the end. Each call scans the members, so building a large object this way takes
// quadratic time.
void JsonObject::insert(QString key, JsonValue value) {
    for (auto& member : members_) {
        if (sameKey(member.first, key)) {
            member.second = std::move(value);
            return;
        }
    }
    members_.emplace_back(std::move(key), std::move(value));
}

// Skips the search that insert makes, so the caller must know the key is new. A repeated key would
// be stored twice, and find would go on returning the earlier one.
void JsonObject::append(QString key, JsonValue value) { members_.emplace_back(std::move(key), std::move(value)); }

// Order counts: {"a":1,"b":2} and {"b":2,"a":1} are not equal.
bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

namespace {
// Being noreturn lets the accessors below end with this call instead of a return value.
[[noreturn]] void wrongType(const char* expected) {
    throw TypeError(QStringLiteral("Se esperaba un valor JSON de tipo ") + QLatin1String(expected));
}
}  // namespace

bool JsonValue::asBool() const {
    if (const auto* value = std::get_if<bool>(&value_)) return *value;
    wrongType("booleano");
}

// Strict: a real is refused even when it has no fraction, so a value read from 3.0 throws here.
std::int64_t JsonValue::asInteger() const {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    wrongType("entero");
}

// Also accepts an integer, since a number written without a fraction or exponent is stored as one.
// Integers beyond 2^53 may be rounded by the conversion.
double JsonValue::asReal() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*value);
    wrongType("número");
}

const QString& JsonValue::asString() const {
    if (const auto* value = std::get_if<QString>(&value_)) return *value;
    wrongType("texto");
}

const JsonArray& JsonValue::asArray() const {
    if (const auto* value = std::get_if<JsonArray>(&value_)) return *value;
    wrongType("lista");
}

const JsonObject& JsonValue::asObject() const {
    if (const auto* value = std::get_if<JsonObject>(&value_)) return *value;
    wrongType("objeto");
}

// ---- Reader -----------------------------------------------------------------

namespace {

const QString kMalformed = QStringLiteral("JSON no válido");

// One open container on the explicit stack of the reader.
struct Frame {
    // Chooses which of the two containers below is filled and which closing bracket ends the
    // frame.
    bool isObject = false;
    JsonArray array;
    JsonObject object;
    // The key waits here while its value is read. It belongs to the frame because that value may
    // be another object with keys of its own.
    QString pendingKey;
    // Built once an object grows past a few keys, so duplicate checks stay linear.
    std::unique_ptr<QSet<QString>> keys;
};

class Reader {
public:
    Reader(QByteArrayView text, const JsonReadOptions& options)
        : data_(text.data()), size_(text.size()), options_(options) {}

    // Each outer pass either opens a container or reads one complete value. The inner loop then
    // attaches that value and closes containers until a comma asks for another one. For {"a":[1]},
    // the 1 goes into the array, "]" makes the array the value, the next inner pass stores it
    // under "a", "}" makes the object the value, and the empty stack makes it the root.
    JsonValue read() {
        std::vector<Frame> stack;
        JsonValue root;
        bool haveRoot = false;
        while (!haveRoot) {
            skipWhiteSpace();
            JsonValue value;
            bool completed = true;
            const char c = peek();
            if (c == '{' || c == '[') {
                // Checked before the push, so maxDepth is the number of containers that may be
                // open at once: with 2, [[1]] is accepted and [[[1]]] fails at its third bracket.
                if (static_cast<int>(stack.size()) >= options_.maxDepth) {
                    fail(QStringLiteral("JSON anidado a demasiada profundidad"));
                }
                ++pos_;
                stack.emplace_back();
                stack.back().isObject = c == '{';
                skipWhiteSpace();
                // An empty container is recognised only here, straight after its opening bracket.
                // After a comma a value or key is required, so [1,] and {"a":1,} are rejected.
                if (peek() == (c == '{' ? '}' : ']')) {
                    ++pos_;
                    value = takeContainer(stack);
                } else {
                    if (c == '{') readKey(stack.back());
                    completed = false;
                }
            } else {
                value = readScalar();
            }
            // Attach the finished value to its parent; close every container that ends here.
            while (completed) {
                if (stack.empty()) {
                    root = std::move(value);
                    haveRoot = true;
                    break;
                }
                // This reference dies when takeContainer pops the frame below, so nothing may use
                // it after that call; the next pass takes the new top.
                Frame& top = stack.back();
                if (top.isObject) {
                    addMember(top, std::move(value));
                } else {
                    top.array.push_back(std::move(value));
                }
                skipWhiteSpace();
                const char next = peek();
                if (next == ',') {
                    ++pos_;
                    // The next key is read now, so the outer loop finds itself at the start of a
                    // value for objects and arrays alike.
                    if (top.isObject) readKey(top);
                    completed = false;
                } else if (next == (top.isObject ? '}' : ']')) {
                    ++pos_;
                    value = takeContainer(stack);
                } else {
                    fail(kMalformed);
                }
            }
        }
        skipWhiteSpace();
        // Only white space may follow the root, so "1 2" is an error and not the value 1.
        if (pos_ != size_) fail(kMalformed);
        return root;
    }

private:
    [[noreturn]] void fail(const QString& message) const { throw FormatError(message, pos_); }

    // Yields a NUL at the end of the text. No token starts with one, so truncated input falls into
    // the ordinary failure branches without a separate end check.
    char peek() const { return pos_ < size_ ? data_[pos_] : '\0'; }

    void skipWhiteSpace() {
        while (pos_ < size_) {
            const char c = data_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // Moves the frame out before popping it, since pop_back destroys what is left there. The stack
    // must not be empty.
    static JsonValue takeContainer(std::vector<Frame>& stack) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        if (frame.isObject) return JsonValue(std::move(frame.object));
        return JsonValue(std::move(frame.array));
    }

    // Leaves pos_ just after the colon; white space before the value is skipped by the loop in
    // read.
    void readKey(Frame& frame) {
        skipWhiteSpace();
        if (peek() != '"') fail(kMalformed);
        frame.pendingKey = readString(/*isKey=*/true);
        skipWhiteSpace();
        if (peek() != ':') fail(kMalformed);
        ++pos_;
    }

    // Runs once the value has been read, so a rejected duplicate is reported at the position after
    // its value. When duplicates are allowed, the last value wins but stays at the first one's
    // position.
    void addMember(Frame& frame, JsonValue value) {
        constexpr std::size_t kLinearLimit = 16;
        JsonObject& object = frame.object;
        bool duplicate = false;
        if (frame.keys) {
            duplicate = frame.keys->contains(frame.pendingKey);
        } else {
            duplicate = object.contains(frame.pendingKey);
        }
        if (duplicate) {
            if (options_.rejectDuplicateKeys) fail(QStringLiteral("Clave JSON repetida"));
            object.insert(std::move(frame.pendingKey), std::move(value));
            return;
        }
        if (frame.keys) {
            // The set must hold exactly the object's keys, and the key must be copied into it
            // before the append below moves it away.
            frame.keys->insert(frame.pendingKey);
        } else if (object.size() + 1 > kLinearLimit) {
            // Reached with 16 members stored and a 17th arriving: the set takes the 16 existing
            // keys and the new one, and later checks use only the set.
            frame.keys = std::make_unique<QSet<QString>>();
            for (const auto& member : object) frame.keys->insert(member.first);
            frame.keys->insert(frame.pendingKey);
        }
        object.append(std::move(frame.pendingKey), std::move(value));
    }

    JsonValue readScalar() {
        const char c = peek();
        if (c == '"') return JsonValue(readString());
        if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
        // A literal is matched without looking at what follows it. In "truex" the x is then
        // refused by the caller, which expects a separator, a closing bracket or the end.
        if (matchLiteral("true")) return JsonValue(true);
        if (matchLiteral("false")) return JsonValue(false);
        if (matchLiteral("null")) return JsonValue(nullptr);
        fail(kMalformed);
    }

    bool matchLiteral(std::string_view literal) {
        if (size_ - pos_ < static_cast<qsizetype>(literal.size())) return false;
        if (std::string_view(data_ + pos_, literal.size()) != literal) return false;
        pos_ += static_cast<qsizetype>(literal.size());
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Scans the JSON number grammar first and converts afterwards, because from_chars alone would
    // accept forms JSON forbids, such as "1." or "01". After a leading 0 no more digits are taken,
    // so in "01" the 1 is left over and the caller rejects it.
    JsonValue readNumber() {
        const qsizetype start = pos_;
        bool integral = true;
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
        } else if (isDigit(peek())) {
            while (isDigit(peek())) ++pos_;
        } else {
            fail(kMalformed);
        }
        if (peek() == '.') {
            integral = false;
            ++pos_;
            if (!isDigit(peek())) fail(kMalformed);
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) fail(kMalformed);
            while (isDigit(peek())) ++pos_;
        }
        const char* first = data_ + start;
        const char* last = data_ + pos_;
        if (integral) {
            std::int64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            // 9223372036854775807 still fits and stays an integer; 9223372036854775808 does not
            // and goes on to the conversion below.
            if (result.ec == std::errc() && result.ptr == last) return JsonValue(value);
            // Too large for 64 bits: read as a real, as other readers do.
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) {
            // Goes back so that the error points at the start of the number, for example for
            // 1e400, which is beyond the range of a double.
            pos_ = start;
            fail(QStringLiteral("Número JSON no válido"));
        }
        return JsonValue(value);
    }

    // Length of the UTF-8 sequence at `at`, or 0 when it is not valid UTF-8.
    qsizetype utf8SequenceLength(qsizetype at) const { return strictUtf8SequenceLength({data_, size_}, at); }

    // Checks the bounds itself, as the caller asks for four digits ahead without moving pos_.
    int hexDigit(qsizetype at) const {
        if (at >= size_) fail(kMalformed);
        const char c = data_[at];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        fail(kMalformed);
    }

    // Records repeat the same few keys thousands of times; handing out one shared
    // QString per distinct key saves an allocation and a decode for each repetition.
    QString internedKey(qsizetype start, qsizetype length) {
        // The lookup compares raw bytes, so a hit needs no decoding. Nothing is evicted: the first
        // 32 distinct keys of up to 64 bytes stay, and other keys are decoded each time.
        const std::string_view bytes(data_ + start, static_cast<std::size_t>(length));
        for (const auto& [cached, key] : keyCache_) {
            if (cached == bytes) return key;
        }
        QString key = QString::fromUtf8(data_ + start, length);
        if (keyCache_.size() < kKeyCacheSize && length <= 64) keyCache_.emplace_back(std::string(bytes), key);
        return key;
    }

    // Expects pos_ at the opening quote and leaves it after the closing one. Plain text is decoded
    // in whole runs between escapes: for "a\nb", the run "a" is added at the backslash, then the
    // line feed, and the run "b" at the closing quote. Keys containing an escape bypass the key
    // cache.
    QString readString(bool isKey = false) {
        ++pos_;  // opening quote
        qsizetype runStart = pos_;
        QString escaped;  // used only once an escape appears
        bool hasEscape = false;
        while (true) {
            if (pos_ >= size_) fail(kMalformed);
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be
            // taken for control characters below.
            const auto c = static_cast<unsigned char>(data_[pos_]);
            if (c == '"') {
                QString result;
                if (!hasEscape) {
                    result = isKey ? internedKey(runStart, pos_ - runStart)
                                   : QString::fromUtf8(data_ + runStart, pos_ - runStart);
                } else {
                    escaped += QString::fromUtf8(data_ + runStart, pos_ - runStart);
                    result = std::move(escaped);
                }
                ++pos_;
                return result;
            }
            if (c < 0x20) fail(kMalformed);
            if (c >= 0x80) {
                const qsizetype length = utf8SequenceLength(pos_);
                // Validated here because QString::fromUtf8 does not fail on bad bytes; it puts
                // replacement characters in their place.
                if (length == 0) fail(QStringLiteral("Texto UTF-8 no válido"));
                pos_ += length;
                continue;
            }
            if (c != '\\') {
                ++pos_;
                continue;
            }
            hasEscape = true;
            escaped += QString::fromUtf8(data_ + runStart, pos_ - runStart);
            ++pos_;
            if (pos_ >= size_) fail(kMalformed);
            const char e = data_[pos_++];
            switch (e) {
                case '"': escaped += QLatin1Char('"'); break;
                case '\\': escaped += QLatin1Char('\\'); break;
                case '/': escaped += QLatin1Char('/'); break;
                case 'b': escaped += QLatin1Char('\b'); break;
                case 'f': escaped += QLatin1Char('\f'); break;
                case 'n': escaped += QLatin1Char('\n'); break;
                case 'r': escaped += QLatin1Char('\r'); break;
                case 't': escaped += QLatin1Char('\t'); break;
                case 'u': {
                    int unit = 0;
                    for (int i = 0; i < 4; ++i) unit = unit * 16 + hexDigit(pos_ + i);
                    pos_ += 4;
                    // Lone surrogates are kept as they are: the text is UTF-16 and the
                    // writer escapes them again.
                    escaped += QChar(static_cast<char16_t>(unit));
                    break;
                }
                // Steps back so that the error points at the unknown escape letter.
                default: --pos_; fail(kMalformed);
            }
            runStart = pos_;
        }
    }

    static constexpr std::size_t kKeyCacheSize = 32;

    const char* data_;
    qsizetype size_;
    qsizetype pos_ = 0;
    // Held by reference, so the options must outlive the reader, as must the bytes behind data_.
    const JsonReadOptions& options_;
    std::vector<std::pair<std::string, QString>> keyCache_;
};

}  // namespace

// The reader lives for this one call, so cached keys are not carried over between documents.
JsonValue parseJson(QByteArrayView text, const JsonReadOptions& options) { return Reader(text, options).read(); }

// ---- Writer -----------------------------------------------------------------

namespace {

void appendString(QByteArray& out, QStringView text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the worst case (every unit escaped as \uXXXX), written through a raw
    // pointer and cut back afterwards: appending byte by byte costs more than the text.
    const qsizetype length = text.size();
    const qsizetype start = out.size();
    // Two units reserve 6 * 2 + 2 = 14 bytes, the 2 being the quotes. Nothing else may grow the
    // buffer while p points into it, since a reallocation would leave p dangling.
    out.resize(start + 6 * length + 2);
    char* p = out.data() + start;
    const char16_t* units = text.utf16();
    *p++ = '"';
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            switch (unit) {
                case '"': *p++ = '\\'; *p++ = '"'; break;
                case '\\': *p++ = '\\'; *p++ = '\\'; break;
                case '\b': *p++ = '\\'; *p++ = 'b'; break;
                case '\f': *p++ = '\\'; *p++ = 'f'; break;
                case '\n': *p++ = '\\'; *p++ = 'n'; break;
                case '\r': *p++ = '\\'; *p++ = 'r'; break;
                case '\t': *p++ = '\\'; *p++ = 't'; break;
                default:
                    if (unit < 0x20) {
                        *p++ = '\\';
                        *p++ = 'u';
                        *p++ = '0';
                        *p++ = '0';
                        *p++ = kHex[unit >> 4];
                        *p++ = kHex[unit & 0xF];
                    } else {
                        *p++ = static_cast<char>(unit);
                    }
            }
            continue;
        }
        char32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i then skips the low half.
            codePoint = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            *p++ = '\\';
            *p++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[(unit >> shift) & 0xF];
            continue;
        }
        // The code point's size decides the number of bytes: U+00E9 takes two, C3 A9, and U+1F600
        // takes four, F0 9F 98 80.
        if (codePoint < 0x800) {
            *p++ = static_cast<char>(0xC0 | (codePoint >> 6));
            *p++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (codePoint >> 12));
            *p++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (codePoint >> 18));
            *p++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    *p++ = '"';
    out.truncate(p - out.constData());
}

void appendReal(QByteArray& out, double value) {
    // JSON has no form for infinity or NaN. The throw can come in the middle of a document, and
    // the buffer then keeps what was already appended.
    if (!std::isfinite(value)) {
        throw ArgumentError(QStringLiteral("value"), QStringLiteral("Número no finito"), QString::number(value));
    }
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, at
    // most 24 characters. It may choose an exponent, as in 1e+22, which already marks the number
    // as a real.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out.append(text.data(), static_cast<qsizetype>(text.size()));
    // Keep a real a real when it is read back: 3.0 must not come back as the integer 3.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

// Calls itself for each nested value, so stack use grows with the depth of the tree. Output is
// appended and never clears what the buffer holds.
void appendJson(QByteArray& out, const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::Type::null: out += "null"; break;
        case JsonValue::Type::boolean: out += value.asBool() ? "true" : "false"; break;
        case JsonValue::Type::integer: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters.
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.asInteger());
            out.append(buffer, result.ptr - buffer);
            break;
        }
        case JsonValue::Type::real: appendReal(out, value.asReal()); break;
        case JsonValue::Type::string: appendString(out, value.asString()); break;
        case JsonValue::Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.asArray()) {
                if (!first) out += ',';
                first = false;
                appendJson(out, element);
            }
            out += ']';
            break;
        }
        case JsonValue::Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.asObject()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key);
                out += ':';
                appendJson(out, member);
            }
            out += '}';
            break;
        }
    }
}

// Writes a quoted and escaped string directly, for callers who assemble JSON text without building
// a JsonValue.
void appendJsonString(QByteArray& out, QStringView text) { appendString(out, text); }

QByteArray writeJson(const JsonValue& value) {
    QByteArray out;
    appendJson(out, value);
    return out;
}

}  // namespace quorvel
