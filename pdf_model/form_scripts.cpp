/*
 * Turns the JavaScript attached to a form field into typed records by recognising its text; no
 * script is run here. `_readScripts` gathers one text per trigger from the field's dictionary and
 * its widgets, and `parsePdfFieldScript` matches each text either as simplified notation between
 * two markers or as one call with literal arguments. For a call, `JsTokens` does the reading,
 * `Arguments` coerces the values and `_recognise` picks the record. Text that fits neither form
 * becomes an unsupported record, not an error. The result is cached on the field object, and
 * `display` then applies the format record to a value.
 */
#include "pdf_model/form_scripts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/form.h"

namespace pdf {

namespace {

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isIdentifierStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
}
// The dot counts as part of a name, so a dotted path such as "a.b" comes back as one identifier
// and is compared as a whole.
bool isIdentifierPart(char16_t c) { return isIdentifierStart(c) || isAsciiDigit(c) || c == u'.'; }

// The -1 for a non-digit lets the caller reject a bad escape; valid results are 0..15.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The length of the number "[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?" at the start
// of text, 0 when none starts there.
std::size_t numberLength(std::u16string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    // A sign alone does not make a number: "-x" passes this line but ends in the return of 0
    // below.
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (i < n && isAsciiDigit(s[i])) {
        while (i < n && isAsciiDigit(s[i])) ++i;
        if (i < n && s[i] == u'.') {
            ++i;
            while (i < n && isAsciiDigit(s[i])) ++i;
        }
    } else if (i + 1 < n && s[i] == u'.' && isAsciiDigit(s[i + 1])) {
        ++i;
        while (i < n && isAsciiDigit(s[i])) ++i;
    } else {
        return 0;
    }
    // The exponent is taken only when a digit follows it. "2e+5" has length 4, while "2e" has
    // length 1 and leaves the "e" for the caller to deal with.
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        if (j < n && (s[j] == u'+' || s[j] == u'-')) ++j;
        if (j < n && isAsciiDigit(s[j])) {
            while (j < n && isAsciiDigit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

// ---- the one-call tokenizer ---------------------------------------------------------

class JsTokens {
public:
    // Only a view is kept, so the text must outlive the tokenizer.
    explicit JsTokens(std::u16string_view text) : text_(text) {}

    // Moves past blanks and both kinds of comment, looping because they may alternate. It returns
    // once neither is next, which includes the end of the text.
    void skip() {
        for (;;) {
            while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
            if (continuesWith(u"//")) {
                pos_ += 2;
                while (pos_ < text_.size() && text_[pos_] != u'\n' && text_[pos_] != u'\r') ++pos_;
            } else if (continuesWith(u"/*")) {
                const std::size_t close = text_.find(u"*/", pos_ + 2);
                // An unclosed block comment swallows the rest of the text, so the caller then
                // finds itself at the end.
                pos_ = close == std::u16string_view::npos ? text_.size() : close + 2;
            } else {
                return;
            }
        }
    }

    // On a mismatch only blanks and comments have been consumed, so the caller can go on to try a
    // different token at the same place.
    bool take(std::u16string_view token) {
        skip();
        if (!continuesWith(token)) return false;
        pos_ += token.size();
        return true;
    }

    std::optional<std::u16string> identifier() {
        skip();
        if (pos_ >= text_.size() || !isIdentifierStart(text_[pos_])) return std::nullopt;
        const std::size_t start = pos_++;
        while (pos_ < text_.size() && isIdentifierPart(text_[pos_])) ++pos_;
        return std::u16string(text_.substr(start, pos_ - start));
    }

    bool atEnd() {
        skip();
        return pos_ >= text_.size();
    }

    // A value, or none for the failure marker.
    std::optional<PdfScriptValue> value(int depth = 0) {
        // Top-level arguments start at depth 0 and each enclosing list adds one. The limit bounds
        // the recursion between value and list, so a long run of "[" gives none instead of
        // exhausting the stack.
        skip();
        if (pos_ >= text_.size() || depth > kPdfScriptNestingLimit) return std::nullopt;
        const char16_t c = text_[pos_];
        if (c == u'"' || c == u'\'') return string(c);
        if (c == u'[') {
            ++pos_;
            return list(u"]", depth + 1);
        }
        // Numbers are tried before names because a sign, a digit or a dot cannot start an
        // identifier. With length 0 the position is unchanged and the name branch gets its turn.
        if (const std::size_t length = numberLength(text_.substr(pos_))) {
            const auto number = detail::readDecimal(text_.substr(pos_, length));
            pos_ += length;
            if (!number) return std::nullopt;
            return PdfScriptValue::ofNumber(*number);
        }
        // Only literal words and array constructors pass from here on. A variable, a nested call
        // to another function or an expression gives none, which makes the whole script
        // unrecognised.
        const auto name = identifier();
        if (!name) return std::nullopt;
        if (*name == u"true") return PdfScriptValue::ofBoolean(true);
        if (*name == u"false") return PdfScriptValue::ofBoolean(false);
        if (*name == u"null" || *name == u"undefined") return PdfScriptValue{};
        // "Array(1, 2)", "new Array(1, 2)" and "[1, 2]" all give the same two-item list. A single
        // number is an item too, not a length: "new Array(3)" holds just 3.
        bool array = *name == u"Array";
        if (*name == u"new") {
            const auto next = identifier();
            array = next && *next == u"Array";
        }
        if (array && take(u"(")) return list(u")", depth + 1);
        return std::nullopt;
    }

    // Expects the opening bracket to be consumed already. Items must be separated by commas and
    // each comma must be followed by a value, so "[]" is an empty list but "[1,]" and "[1,,2]"
    // give none.
    std::optional<PdfScriptValue> list(std::u16string_view closing, int depth) {
        std::vector<PdfScriptValue> items;
        if (take(closing)) return PdfScriptValue::ofList(std::move(items));
        for (;;) {
            auto item = value(depth);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
            skip();
            if (continuesWith(closing)) {
                pos_ += closing.size();
                return PdfScriptValue::ofList(std::move(items));
            }
            skip();
            if (!continuesWith(u",")) return std::nullopt;
            ++pos_;
        }
    }

    // Enters with the position on the opening quote and leaves it just after the closing one. Only
    // the same kind of quote closes the text, so "it's" in double quotes keeps its apostrophe.
    std::optional<PdfScriptValue> string(char16_t quote) {
        ++pos_;
        std::u16string out;
        while (pos_ < text_.size()) {
            const char16_t c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return PdfScriptValue::ofText(std::move(out));
            }
            // A backslash as the very last character has nothing to escape; it is added as it
            // stands, and the text then ends unclosed and gives none.
            if (c == u'\\' && pos_ + 1 < text_.size()) {
                const char16_t escaped = text_[pos_ + 1];
                pos_ += 2;
                switch (escaped) {
                    case u'n': out += u'\n'; break;
                    case u't': out += u'\t'; break;
                    case u'r': out += u'\r'; break;
                    case u'u': {
                        // The remaining length is checked before four units are indexed. With
                        // fewer than four left the escape degrades to a plain "u"; with four left
                        // but a non-hex one among them, the whole value fails.
                        if (text_.size() - pos_ < 4) {
                            out += u'u';
                            break;
                        }
                        int unit = 0;
                        for (int k = 0; k < 4; ++k) {
                            const int digit = hexValue(text_[pos_ + k]);
                            if (digit < 0) return std::nullopt;
                            // Each digit shifts the earlier ones by four bits: "0041" runs 0, 0,
                            // 4, 4 * 16 + 1 = 65, the letter A. Four digits give at most 65535, so
                            // the result fits one char16_t, and a surrogate pair needs two
                            // escapes.
                            unit = unit * 16 + digit;
                        }
                        out += static_cast<char16_t>(unit);
                        pos_ += 4;
                        break;
                    }
                    // Any other escaped character stands for itself, which is how an escaped quote
                    // or backslash gets into the text.
                    default: out += escaped; break;
                }
                continue;
            }
            out += c;
            ++pos_;
        }
        return std::nullopt;  // not closed
    }

    // Tests at the exact position without skipping blanks, so callers skip first where blanks are
    // allowed. The subtraction cannot wrap because the position never passes the end of the text.
    bool continuesWith(std::u16string_view token) const {
        return text_.size() - pos_ >= token.size() && text_.substr(pos_, token.size()) == token;
    }

private:
    // Tab, line feed, carriage return, space and no-break space: a shorter set than
    // `pdfIsTrimSpace`, which the simplified notation uses.
    static bool isBlank(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == 160; }

    std::u16string_view text_;
    std::size_t pos_ = 0;
};

// ---- simplified field notation ------------------------------------------------------

// Validates "A + B * (C - 2)"; the expression is never evaluated, so no tree is kept.
class SfnParser {
public:
    explicit SfnParser(std::u16string_view text) : text_(text) {}

    // The whole text must be one expression. "A B" fails because the B is left over after the
    // first operand.
    bool parse() {
        if (!expr()) return false;
        ws();
        return pos_ == text_.size();
    }

private:
    void ws() {
        while (pos_ < text_.size() && pdfIsTrimSpace(text_[pos_])) ++pos_;
    }

    // A chain of sums is handled by the loop, not by recursion, so its length costs no stack.
    // Products are read one level down in the same way, and only `factor` nests.
    bool expr() {
        if (!term()) return false;
        for (;;) {
            ws();
            if (pos_ < text_.size() && (text_[pos_] == u'+' || text_[pos_] == u'-')) {
                ++pos_;
                if (!term()) return false;
            } else {
                return true;
            }
        }
    }

    bool term() {
        if (!factor()) return false;
        for (;;) {
            ws();
            if (pos_ < text_.size() && (text_[pos_] == u'*' || text_[pos_] == u'/')) {
                ++pos_;
                if (!factor()) return false;
            } else {
                return true;
            }
        }
    }

    bool factor() {
        // Every nested factor costs a level: "-(-(-(..." may be as long as the file.
        struct Level {
            // Holds a reference to the parser's counter and gives the level back in the
            // destructor, so each of the many returns below leaves the depth balanced.
            int& depth;
            explicit Level(int& d) : depth(d) { ++depth; }
            ~Level() { --depth; }
        } level(depth_);
        if (depth_ > kPdfScriptNestingLimit) return false;
        ws();
        if (pos_ >= text_.size()) return false;
        const char16_t c = text_[pos_];
        // Signs may be stacked, as in "--A"; each one is a further nested factor and counts
        // against the limit.
        if (c == u'-' || c == u'+') {
            ++pos_;
            return factor();
        }
        if (c == u'(') {
            ++pos_;
            if (!expr()) return false;
            ws();
            if (pos_ >= text_.size() || text_[pos_] != u')') return false;
            ++pos_;
            return true;
        }
        return token();
    }

    // Collects an operand up to a blank, an operator or a parenthesis, and leaves that character
    // for the caller. Nothing collected means a missing operand, so "A + * B" fails at the "*".
    bool token() {
        std::u16string token;
        bool escaped = false;
        while (pos_ < text_.size()) {
            const char16_t c = text_[pos_];
            // An escaped character joins the operand whatever it is, so "a\+b" is one name and not
            // a sum.
            if (c == u'\\' && pos_ + 1 < text_.size()) {
                token += text_[pos_ + 1];
                pos_ += 2;
                escaped = true;
                continue;
            }
            if (pdfIsTrimSpace(c) || std::u16string_view(u"+-*/()").find(c) != std::u16string_view::npos) break;
            token += c;
            ++pos_;
        }
        // A number or a field name: either is a valid operand.
        return !token.empty() || escaped;
    }

    std::u16string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// ---- argument accessors -------------------------------------------------------------

class Arguments {
public:
    // Refers to the caller's vector without copying it, so the vector must outlive this object.
    // Indexes past the end are allowed and count as absent arguments.
    explicit Arguments(const std::vector<PdfScriptValue>& values) : values_(values) {}

    std::size_t count() const { return values_.size(); }

    // Coerces loosely: true is 1, false is 0 and the text " 2 " is 2. Null, lists and unreadable
    // text give none.
    std::optional<double> number(std::size_t i) const {
        if (i >= values_.size()) return std::nullopt;
        const PdfScriptValue& v = values_[i];
        switch (v.kind) {
            case PdfScriptValue::Kind::number: return v.number;
            case PdfScriptValue::Kind::boolean: return v.boolean ? 1.0 : 0.0;
            case PdfScriptValue::Kind::text: return readNumberText(v.text);
            default: return std::nullopt;
        }
    }

    // A non-finite number counts as absent: no decimals or style can be infinite.
    std::int64_t integer(std::size_t i, std::int64_t fallback) const {
        const auto n = number(i);
        if (!n || !std::isfinite(*n)) return fallback;
        return truncated(*n);
    }

    // The fallback serves only absent arguments and kinds with no truth value, such as null or a
    // list. Text is always decided here: "true" and "1" are true, while "false", "0" and the empty
    // text are false.
    bool boolean(std::size_t i, bool fallback) const {
        if (i >= values_.size()) return fallback;
        const PdfScriptValue& v = values_[i];
        switch (v.kind) {
            case PdfScriptValue::Kind::boolean: return v.boolean;
            case PdfScriptValue::Kind::number: return v.number != 0;  // NaN is true
            case PdfScriptValue::Kind::text: {
                if (v.text == u"true") return true;
                const auto n = readNumberText(v.text);
                return n && *n != 0;
            }
            default: return fallback;
        }
    }

    // A finite number is written as a script would print it, so 2 gives "2". Booleans, null, lists
    // and non-finite numbers give the empty text, which `_recognise` treats as a missing format.
    std::u16string text(std::size_t i) const {
        if (i >= values_.size()) return {};
        const PdfScriptValue& v = values_[i];
        if (v.kind == PdfScriptValue::Kind::text) return v.text;
        if (v.kind == PdfScriptValue::Kind::number && std::isfinite(v.number)) {
            const std::string ascii = pdfJsNumberToString(v.number);
            // Widening char by char is enough because the text of a finite number is plain ASCII.
            return std::u16string(ascii.begin(), ascii.end());
        }
        return {};
    }

    // number(i)'s integer part when it is a finite number.
    std::optional<std::int64_t> integerPart(std::size_t i) const {
        const auto n = number(i);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        return truncated(*n);
    }

private:
    // Casting a double outside the int64 range is undefined behaviour, so values near the limits
    // saturate first; 9.2e18 lies just under 2^63. The fraction is dropped towards zero: 2.9 gives
    // 2 and -0.5 gives 0. Callers must rule out NaN, which would pass both comparisons and reach
    // the cast.
    static std::int64_t truncated(double n) {
        if (n >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (n <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(n));
    }

    // Blank text gives none, not zero, so an empty argument falls back to its default in
    // `integer`.
    static std::optional<double> readNumberText(std::u16string_view raw) {
        std::u16string_view text = pdfTrimText(raw);
        if (text.empty()) return std::nullopt;
        std::u16string_view unsigned_ = text;
        bool negative = false;
        if (unsigned_.front() == u'+' || unsigned_.front() == u'-') {
            negative = unsigned_.front() == u'-';
            unsigned_.remove_prefix(1);
        }
        // These words are checked before `readDecimal`, which matches only decimals. The decimal
        // itself is read from the text with its sign still on.
        if (unsigned_ == u"Infinity")
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        if (unsigned_ == u"NaN") return std::numeric_limits<double>::quiet_NaN();
        return detail::readDecimal(text);
    }

    const std::vector<PdfScriptValue>& values_;
};

std::int64_t clampTo(std::int64_t value, std::int64_t low, std::int64_t high) { return std::clamp(value, low, high); }

// Absent or unreadable arguments take the defaults given here and the rest are clamped into the
// range the style allows: 25 decimals become 20 and -3 become 0. The argument at index 3 is not
// read, which is why the currency comes from index 4.
PdfNumberStyle numberStyle(const Arguments& args) {
    PdfNumberStyle style;
    style.decimals = clampTo(args.integer(0, 2), 0, 20);
    style.separatorStyle = clampTo(args.integer(1, 0), 0, 4);
    style.negativeStyle = clampTo(args.integer(2, 0), 0, 3);
    style.currency = args.text(4);
    style.currencyPrepend = args.boolean(5, true);
    return style;
}

// The position in the table is the number a script passes: 2 selects "mm/dd/yy". The 14 entries
// must stay in order and in step with the bound 13 in `_recognise`.
constexpr std::u16string_view kDateFormats[] = {
    u"m/d",      u"m/d/yy",      u"mm/dd/yy",     u"mm/yy",          u"d-mmm",
    u"d-mmm-yy", u"dd-mmm-yy",   u"yy-mm-dd",     u"mmm-yy",         u"mmmm-yy",
    u"mmm d, yyyy", u"mmmm d, yyyy", u"m/d/yy h:MM tt", u"m/d/yy HH:MM"};
// Indexed in the same way with 0..3, so 1 selects "h:MM tt"; the bound 3 in `_recognise` depends
// on the four entries.
constexpr std::u16string_view kTimeFormats[] = {u"HH:MM", u"h:MM tt", u"HH:MM:ss", u"h:MM:ss tt"};

// Upper case for the operation names of AFSimple_Calculate: ASCII, plus the two
// letters outside it whose upper case is an ASCII letter.
std::u16string upperForOperation(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c >= u'a' && c <= u'z') out += static_cast<char16_t>(c - 32);
        else if (c == 0x17F) out += u'S';  // long s
        else if (c == 0x131) out += u'I';  // dotless i
        else out += c;
    }
    return out;
}

// The record is created const and shared, so one record can be held in several places without
// anyone changing it.
template <typename T, typename... Args>
PdfFieldScriptPtr make(Args&&... args) {
    return std::make_shared<const T>(std::forward<Args>(args)...);
}

}  // namespace

// ---- triggers and records -----------------------------------------------------------

std::string_view pdfFieldScriptTriggerKey(PdfFieldScriptTrigger trigger) {
    // The one-letter keys under which `_readScripts` looks up each trigger in the
    // additional-actions dictionary.
    switch (trigger) {
        case PdfFieldScriptTrigger::keystroke: return "K";
        case PdfFieldScriptTrigger::format: return "F";
        case PdfFieldScriptTrigger::validate: return "V";
        case PdfFieldScriptTrigger::calculate: return "C";
    }
    return "";
}

std::string toString(PdfFieldScriptTrigger trigger) {
    switch (trigger) {
        case PdfFieldScriptTrigger::keystroke: return "PdfFieldScriptTrigger.keystroke";
        case PdfFieldScriptTrigger::format: return "PdfFieldScriptTrigger.format";
        case PdfFieldScriptTrigger::validate: return "PdfFieldScriptTrigger.validate";
        case PdfFieldScriptTrigger::calculate: return "PdfFieldScriptTrigger.calculate";
    }
    return "";
}

PdfFieldDisplay PdfNumberFormatScript::format(std::u16string_view value, const PdfLocalClock&) const {
    return style_.format(value);
}

PdfFieldDisplay PdfPercentFormatScript::format(std::u16string_view value, const PdfLocalClock&) const {
    return pdfFormatPercent(decimals_, separatorStyle_, percentPrepend_, value);
}

// The clock is handed on because a typed date may leave parts out; the other format records ignore
// it.
PdfFieldDisplay PdfDateFormatScript::format(std::u16string_view value, const PdfLocalClock& clock) const {
    return pdfFormatDateValue(dateFormat_, value, clock);
}

PdfFieldDisplay PdfSpecialFormatScript::format(std::u16string_view value, const PdfLocalClock&) const {
    return pdfFormatSpecial(specialFormat_, value);
}

// One immutable instance serves all fields without scripts. The function-local static is built on
// first use, and its initialisation is thread-safe.
const std::shared_ptr<const PdfFieldScripts>& PdfFieldScripts::empty() {
    static const auto instance = std::make_shared<const PdfFieldScripts>(nullptr, nullptr, nullptr, nullptr);
    return instance;
}

const PdfFieldScriptPtr& PdfFieldScripts::of(PdfFieldScriptTrigger trigger) const {
    switch (trigger) {
        case PdfFieldScriptTrigger::keystroke: return keystroke_;
        case PdfFieldScriptTrigger::format: return format_;
        case PdfFieldScriptTrigger::validate: return validate_;
        case PdfFieldScriptTrigger::calculate: break;
    }
    // Calculate is returned after the switch, so every path yields a reference to a member and
    // none to a temporary.
    return calculate_;
}

PdfFieldDisplay PdfFieldScripts::display(std::u16string_view value, const PdfLocalClock& clock) const {
    // The cast gives null both for an absent record and for one that is not a format script. In
    // either case the value is shown as stored.
    if (const auto* format = dynamic_cast<const PdfFormatScript*>(format_.get())) return format->format(value, clock);
    return PdfFieldDisplay(std::u16string(value));
}

// ---- recognition --------------------------------------------------------------------

std::optional<PdfScriptCall> _parseCall(std::u16string_view text) {
    // Accepts exactly one call, such as `AFNumber_Format(2, 0, 0, 0, "$", true);`, with blanks and
    // comments anywhere between tokens. A second statement, a leading keyword or a non-literal
    // argument gives none, because part of the script's effect would otherwise be lost.
    JsTokens tokens(text);
    auto name = tokens.identifier();
    if (!name || !tokens.take(u"(")) return std::nullopt;
    std::vector<PdfScriptValue> arguments;
    if (!tokens.take(u")")) {
        for (;;) {
            auto value = tokens.value();
            if (!value) return std::nullopt;
            arguments.push_back(std::move(*value));
            tokens.skip();
            if (tokens.continuesWith(u")")) {
                tokens.take(u")");
                break;
            }
            // After the comma the loop demands another value, so a trailing comma as in "f(1,)" is
            // refused.
            if (!tokens.take(u",")) return std::nullopt;
        }
    }
    // The result is ignored on purpose: one semicolon is optional, and a second one fails the end
    // check.
    tokens.take(u";");
    if (!tokens.atEnd()) return std::nullopt;
    return PdfScriptCall{std::move(*name), std::move(arguments)};
}

// Names are matched exactly, including case. Null means an unknown name or arguments that do not
// fit; surplus arguments are tolerated.
PdfFieldScriptPtr _recognise(std::u16string_view name, const std::vector<PdfScriptValue>& values) {
    const Arguments args(values);
    const std::size_t count = args.count();
    // True only for a finite first argument whose integer part lies in 0..high. The branches below
    // rely on it both to dereference `integerPart(0)` and to index the format tables.
    const auto inRange = [&](std::int64_t high) {
        const auto index = args.integerPart(0);
        return index && *index >= 0 && *index <= high;
    };

    if (name == u"AFNumber_Format") {
        if (count >= 1) return make<PdfNumberFormatScript>(numberStyle(args));
    } else if (name == u"AFNumber_Keystroke") {
        if (count >= 1) return make<PdfNumberKeystrokeScript>();
    } else if (name == u"AFPercent_Format") {
        // With only some arguments given, a percentage has 2 decimals, separator style 0 and the
        // sign after the number.
        if (count >= 1)
            return make<PdfPercentFormatScript>(clampTo(args.integer(0, 2), 0, 20), clampTo(args.integer(1, 0), 0, 4),
                                                args.boolean(2, false));
    } else if (name == u"AFPercent_Keystroke") {
        if (count >= 1) return make<PdfPercentKeystrokeScript>();
    } else if (name == u"AFDate_FormatEx" || name == u"AFTime_FormatEx") {
        // Dates and times share one record, since the format text alone tells which parts are
        // shown. An empty format is no match.
        if (auto format = args.text(0); !format.empty()) return make<PdfDateFormatScript>(std::move(format));
    } else if (name == u"AFDate_KeystrokeEx" || name == u"AFTime_KeystrokeEx") {
        if (!args.text(0).empty()) return make<PdfDateKeystrokeScript>();
    } else if (name == u"AFDate_Format") {
        if (inRange(13)) return make<PdfDateFormatScript>(std::u16string(kDateFormats[*args.integerPart(0)]));
    } else if (name == u"AFDate_Keystroke") {
        if (inRange(13)) return make<PdfDateKeystrokeScript>();
    } else if (name == u"AFTime_Format") {
        if (inRange(3)) return make<PdfDateFormatScript>(std::u16string(kTimeFormats[*args.integerPart(0)]));
    } else if (name == u"AFTime_Keystroke") {
        if (inRange(3)) return make<PdfDateKeystrokeScript>();
    } else if (name == u"AFSpecial_Format") {
        if (inRange(3)) return make<PdfSpecialFormatScript>(*args.integerPart(0));
    } else if (name == u"AFSpecial_Keystroke") {
        if (inRange(3)) return make<PdfSpecialKeystrokeScript>();
    } else if (name == u"AFSpecial_KeystrokeEx") {
        if (!args.text(0).empty()) return make<PdfSpecialKeystrokeScript>();
    } else if (name == u"AFRange_Validate") {
        // Only the number of arguments is checked; the record is made without the limits
        // themselves.
        if (count >= 4) return make<PdfRangeValidateScript>();
    } else if (name == u"AFSimple_Calculate") {
        if (count >= 2) {
            // The operation name may come in any case, so "sum" passes, but it must be one of the
            // five listed. The record keeps neither the operation nor the fields.
            const std::u16string operation = upperForOperation(args.text(0));
            if (operation == u"SUM" || operation == u"AVG" || operation == u"PRD" || operation == u"MIN" ||
                operation == u"MAX")
                return make<PdfSimpleCalculateScript>();
        }
    }
    return nullptr;
}

bool _isValidSimplifiedNotation(std::u16string_view text) { return SfnParser(text).parse(); }

PdfFieldScriptPtr parsePdfFieldScript(std::u16string_view script, PdfFieldScriptTrigger trigger) {
    // Every failure below ends here, so the caller gets a record and not null. It carries the
    // trigger, which keeps "has a script we cannot use" distinct from "has no script".
    const auto unsupported = [&] { return make<PdfUnsupportedFieldScript>(trigger); };
    if (pdfIsBlankText(script)) return unsupported();

    // The shortest stretch between the first BVCALC and the next EVCALC.
    if (const std::size_t begin = script.find(u"BVCALC"); begin != std::u16string_view::npos) {
        // The search runs on the raw text, so markers inside a script comment count. The 6 is the
        // length of a marker: in "BVCALC A+B EVCALC" the markers start at 0 and 11, and the
        // expression is the 5 characters from 6 on. Without an end marker the text is still tried
        // as a call.
        const std::size_t end = script.find(u"EVCALC", begin + 6);
        if (end != std::u16string_view::npos) {
            if (trigger != PdfFieldScriptTrigger::calculate) return unsupported();
            if (!_isValidSimplifiedNotation(script.substr(begin + 6, end - begin - 6))) return unsupported();
            return make<PdfSimplifiedCalculateScript>();
        }
    }

    const auto call = _parseCall(script);
    if (!call) return unsupported();
    auto record = _recognise(call->name, call->arguments);
    // A call that belongs to another trigger is not accepted, so a format function stored under
    // the keystroke key does not count as a keystroke script.
    if (!record || record->trigger() != trigger) return unsupported();
    return record;
}

// ---- a field's scripts --------------------------------------------------------------

std::shared_ptr<const PdfFieldScripts> PdfFormFieldScripts::_readScripts(PdfFormField& field) {
    PdfDocument& document = field.form().document();
    CosDocument& cos = document.cosDocument();
    std::map<PdfFieldScriptTrigger, std::u16string> texts;
    // The field's own dictionary goes first and so takes precedence over its widgets. A widget
    // merged with the field is the same dictionary and is left out by the identity check.
    std::vector<CosDictionary> dictionaries{field.dictionary()};
    for (const CosDictionary& widget : field.widgets())
        if (widget.identity() != field.dictionary().identity()) dictionaries.push_back(widget);
    // The first dictionary that has a trigger wins.
    for (const CosDictionary& dictionary : dictionaries) {
        auto actions = cos.resolve(dictionary["AA"]).asDictionary();
        if (!actions) continue;
        for (PdfFieldScriptTrigger trigger : kPdfFieldScriptTriggers) {
            if (texts.count(trigger)) continue;
            const auto entry = (*actions)[pdfFieldScriptTriggerKey(trigger)];
            if (!entry) continue;
            const auto action = PdfAction::parse(document, *entry);
            const auto* script = dynamic_cast<const PdfJavaScriptAction*>(action.get());
            // An entry that is not JavaScript, or has no script text, is still recorded as empty.
            // It therefore blocks later dictionaries for this trigger and is parsed into an
            // unsupported record.
            texts[trigger] = script && script->script() ? *script->script() : std::u16string();
        }
    }
    if (texts.empty()) return PdfFieldScripts::empty();
    const auto read = [&](PdfFieldScriptTrigger trigger) -> PdfFieldScriptPtr {
        const auto found = texts.find(trigger);
        // Null marks a trigger that no dictionary defines, in contrast to the unsupported record
        // for one that is defined but not understood.
        return found == texts.end() ? nullptr : parsePdfFieldScript(found->second, trigger);
    };
    return std::make_shared<const PdfFieldScripts>(read(PdfFieldScriptTrigger::keystroke),
                                                   read(PdfFieldScriptTrigger::format),
                                                   read(PdfFieldScriptTrigger::validate),
                                                   read(PdfFieldScriptTrigger::calculate));
}

std::shared_ptr<const PdfFieldScripts> PdfFormFieldScripts::scripts(PdfFormField& field) {
    // Kept with the field object: read once per field, gone with it. A failure
    // while reading passes through and leaves nothing cached.
    if (!field._scriptCache) field._scriptCache = _readScripts(field);
    return field._scriptCache;
}

PdfFieldDisplay PdfFormFieldScripts::displayFor(PdfFormField& field, std::u16string_view value,
                                                const PdfLocalClock& clock) {
    // No null check is needed: `_readScripts` returns either the shared empty record or a new one.
    return scripts(field)->display(value, clock);
}

}  // namespace pdf
