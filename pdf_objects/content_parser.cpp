/*
 * Turns content-stream bytes into operations and back. The cursor reads tokens into one reused
 * buffer, collects operands until a keyword ends them, and keeps the result as its current
 * operation, which a caller copies out with takeOperation before advancing again. Operands stay
 * plain numbers while they are all numeric and move to an object list at the first one that is
 * not. Inline images leave the token path: their data is found by searching the raw bytes, and the
 * lexer is then set past it. The writer uses the plain numbers directly where they exist and lays
 * out inline images to suit the reader's trimming rules.
 */
#include "pdf_objects/content_parser.h"

#include <charconv>
#include <stdexcept>
#include <utility>
#include <variant>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/serializer.h"

namespace pdf {

namespace {

// Computed at compile time, so that the cursor recognises these two keywords by comparing integers
// instead of text.
constexpr std::int64_t kBI = keywordCodeOf("BI");
constexpr std::int64_t kID = keywordCodeOf("ID");

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// operands() returns a reference, so an operation without operands needs a list that outlives the
// call; one static list serves them all.
const std::vector<CosObject>& emptyOperands() {
    static const std::vector<CosObject> empty;
    return empty;
}

// Moves the bytes out of the token, which must not be used for its value again until the lexer
// refills it. The hex flag records which notation the string was written in. A token that holds no
// byte value gives an empty string.
CosString takeString(CosTokenBuffer& token) {
    const bool hex = token.type == CosTokenType::hexString;
    if (auto* bytes = std::get_if<Bytes>(&token.value)) return CosString(std::move(*bytes), hex);
    return CosString(Bytes{}, hex);
}

// An array or dictionary of an operand being filled.
struct Frame {
    // The constructors tie isArray to the kind of container, so the parser can test the flag
    // instead of asking the object. For a dictionary, an empty key means that a name or the
    // closing token must come next.
    explicit Frame(CosArray a) : container(std::move(a)), isArray(true) {}
    explicit Frame(CosDictionary d) : container(std::move(d)), isArray(false) {}
    CosObject container;
    bool isArray;
    // The dictionary key whose value comes next.
    std::optional<std::string> key;
};

}  // namespace

// ---- ContentNumber / ContentOperation ------------------------------------------------

CosObject ContentNumber::toObject() const {
    if (_isInteger) return CosInteger{_integer};
    return CosReal{_real};
}

ContentOperation::ContentOperation(std::string operatorName, std::vector<CosObject> operands)
    : _operatorName(std::move(operatorName)) {
    // An empty list is not stored; operands() then answers with the shared empty one, which saves
    // an allocation for operators without operands.
    if (!operands.empty()) _operands = std::make_shared<const std::vector<CosObject>>(std::move(operands));
}

// Prefers an existing list, then the empty one, and only then converts the numbers. The converted
// list is kept in the mutable member, so later calls return the same list. Building it does not
// clear the numbers, so numbers() still answers afterwards.
const std::vector<CosObject>& ContentOperation::operands() const {
    if (_operands) return *_operands;
    if (!_hasNumbers) return emptyOperands();
    std::vector<CosObject> made;
    made.reserve(_numberCount);
    const std::span<const ContentNumber> numbers = *this->numbers();
    for (const ContentNumber& n : numbers) made.push_back(n.toObject());
    _operands = std::make_shared<const std::vector<CosObject>>(std::move(made));
    return *_operands;
}

// The span points into this operation, either its inline array or its vector, so it must not be
// used after the operation is destroyed or assigned to. An operation without operands has no
// numbers here, rather than an empty span.
std::optional<std::span<const ContentNumber>> ContentOperation::numbers() const {
    if (!_hasNumbers) return std::nullopt;
    if (_numberCount <= kInlineNumbers) return std::span<const ContentNumber>(_inlineNumbers.data(), _numberCount);
    return std::span<const ContentNumber>(_moreNumbers);
}

// Up to six numbers are copied into the inline array and need no allocation; a seventh sends the
// whole set to the vector. numbers() chooses the storage by the same comparison, so the two must
// change together.
void ContentOperation::setNumbers(std::span<const ContentNumber> numbers) {
    _hasNumbers = true;
    _numberCount = static_cast<std::uint32_t>(numbers.size());
    if (numbers.size() <= kInlineNumbers) {
        std::copy(numbers.begin(), numbers.end(), _inlineNumbers.begin());
    } else {
        _moreNumbers.assign(numbers.begin(), numbers.end());
    }
}

// Goes through operands(), so an operation made of numbers builds and keeps its object list here.
std::string ContentOperation::toString() const {
    std::string out;
    for (const CosObject& o : operands()) {
        out += o.toString();
        out += ' ';
    }
    return out + _operatorName;
}

// ---- cursor ------------------------------------------------------------------------

ContentOperationCursor::ContentOperationCursor(ByteView content) : _content(content), _lexer(content) {
    _values.reserve(8);
}

// The first operand that is not a number switches the operation to an object list. For "0.5 /P1
// scn", 0.5 is waiting in _values when the name arrives; it is converted first and the name
// appended after it, which keeps the operand order. Later numbers see _operands set and go
// straight into the list.
void ContentOperationCursor::_addObject(CosObject operand) {
    if (!_operands) {
        _operands = std::make_shared<std::vector<CosObject>>();
        _operands->reserve(_values.size() + 1);
        for (const ContentNumber& n : _values) _operands->push_back(n.toObject());
        _values.clear();
    }
    _operands->push_back(std::move(operand));
}

// Copies the text into the cursor's own string, because the token it comes from is overwritten by
// the next read. Setting _started is what permits takeOperation.
void ContentOperationCursor::_pend(std::string_view operatorText) {
    _operator.assign(operatorText);
    _started = true;
}

std::optional<std::string_view> ContentOperationCursor::nextOperator() {
    if (_done) return std::nullopt;
    _values.clear();
    // The list is released, not cleared: operations already taken may share it, and clearing would
    // empty their operands as well.
    _operands.reset();
    _pending.reset();
    while (true) {
        _lexer.nextToken(_token);
        switch (_token.type) {
            case CosTokenType::integer:
                if (_operands) _operands->push_back(CosInteger{_token.integerValue()});
                else _values.push_back(ContentNumber::integer(_token.integerValue()));
                continue;
            case CosTokenType::real:
                if (_operands) _operands->push_back(CosReal{_token.realNumber()});
                else _values.push_back(ContentNumber::real(_token.realNumber()));
                continue;
            case CosTokenType::eof:
                // Operands after the last operator have nothing to belong to.
                _done = true;
                // Makes takeOperation fail after the end instead of returning the previous
                // operator.
                _started = false;
                return std::nullopt;
            case CosTokenType::keyword: {
                if (_token.keywordCode == kBI) {
                    ContentOperation image = _parseInlineImage();
                    // Operands written before "BI" belong to nothing and are dropped; the finished
                    // image operation alone answers takeOperation.
                    _values.clear();
                    _operands.reset();
                    _pending.emplace(std::move(image));
                    _pend("BI");
                    return std::string_view(_operator);
                }
                std::string_view text = _token.textValue();
                // Operators of one to three bytes skip the comparisons below.
                if (_token.keywordCode == -1) {
                    if (text == "true") {
                        _addObject(CosBoolean{true});
                        continue;
                    }
                    if (text == "false") {
                        _addObject(CosBoolean{false});
                        continue;
                    }
                    if (text == "null") {
                        _addObject(CosNull{});
                        continue;
                    }
                }
                _pend(text);
                return std::string_view(_operator);
            }
            // Names, strings and opening brackets start an operand here. A stray closing token
            // also arrives here and is rejected by _parseObject.
            default:
                _addObject(_parseObject());
                continue;
        }
    }
}

ContentOperation ContentOperationCursor::takeOperation() const {
    if (!_started) throw std::logic_error("takeOperation called without a current operation");
    if (_pending) return *_pending;
    ContentOperation operation;
    operation._operatorName = _operator;
    operation._parsed = true;
    if (_operands) {
        // Shares the list without copying. This holds because the cursor adds nothing to it once
        // the operator has been read, and the next nextOperator lets go of it before collecting
        // again.
        operation._operands = _operands;
    } else if (!_values.empty()) {
        // The numbers are copied, since _values is reused for the next operation. With no operands
        // at all, neither branch runs and the operation has neither list nor numbers.
        operation.setNumbers(_values);
    }
    return operation;
}

CosObject ContentOperationCursor::_parseObject() {
    // Scalars at once; arrays and dictionaries with an explicit stack so that deep
    // nesting in hostile content cannot exhaust the machine stack.
    std::vector<Frame> stack;
    // Each pass handles the current token in one of three states: a value is expected (at the top,
    // in an array, or after a key), a key is expected, or a container is being closed. On return
    // the current token is still the last one of the operand, so callers must read the next token
    // themselves.
    while (true) {
        CosObject value;
        const bool inArray = !stack.empty() && stack.back().isArray;
        const bool wantsKey = !stack.empty() && !stack.back().isArray && !stack.back().key;
        const std::int64_t at = _token.offset;
        if (wantsKey) {
            if (_token.type == CosTokenType::dictClose) {
                // The container is moved out before pop_back destroys its frame; it then counts as
                // a complete value for the enclosing level.
                value = std::move(stack.back().container);
                stack.pop_back();
            } else if (_token.type == CosTokenType::eof) {
                throw CosParseException("unterminated dictionary", at);
            } else if (_token.type != CosTokenType::name) {
                throw CosParseException("expected name as dictionary key, found " + _token.toString(), at);
            } else {
                // With the key set, the next pass takes the value branch. A dictionary that closes
                // there, as in "<< /A >>", is an error, because the key has no value.
                stack.back().key = std::string(_token.textValue());
                _lexer.nextToken(_token);
                continue;
            }
        } else {
            switch (_token.type) {
                case CosTokenType::integer: value = CosInteger{_token.integerValue()}; break;
                case CosTokenType::real: value = CosReal{_token.realNumber()}; break;
                case CosTokenType::string:
                case CosTokenType::hexString: value = takeString(_token); break;
                case CosTokenType::name: value = CosName(_token.textValue()); break;
                case CosTokenType::keyword: {
                    std::string_view text = _token.textValue();
                    if (text == "true") {
                        value = CosBoolean{true};
                    } else if (text == "false") {
                        value = CosBoolean{false};
                    } else if (text == "null") {
                        value = CosNull{};
                    } else if (inArray) {
                        // Junk words inside arrays are dropped, as other readers do.
                        _lexer.nextToken(_token);
                        continue;
                    } else {
                        throw CosParseException("unexpected keyword " + quoted(text), at);
                    }
                    break;
                }
                case CosTokenType::arrayOpen:
                case CosTokenType::dictOpen:
                    // Checked before the new frame is added, so 512 open containers are accepted
                    // and the 513th fails.
                    if (stack.size() >= kMaxNesting)
                        throw CosParseException("nesting deeper than " + std::to_string(kMaxNesting) + " levels", at);
                    if (_token.type == CosTokenType::arrayOpen) stack.emplace_back(CosArray());
                    else stack.emplace_back(CosDictionary());
                    _lexer.nextToken(_token);
                    continue;
                case CosTokenType::arrayClose:
                    if (!inArray) throw CosParseException("unexpected token " + _token.toString(), at);
                    value = std::move(stack.back().container);
                    stack.pop_back();
                    break;
                case CosTokenType::dictClose:
                    throw CosParseException("unexpected token " + _token.toString(), at);
                case CosTokenType::eof:
                    // For "[1 [2" the inner array closes at the end of the data and is added to
                    // the outer one, which then meets the same end and closes too. A dictionary
                    // still open there fails instead.
                    if (!inArray) throw CosParseException("unexpected end of input", at);
                    // An array left open at the end of the data is closed there.
                    value = std::move(stack.back().container);
                    stack.pop_back();
                    break;
            }
        }
        // A complete value: the operand itself, or an element of the enclosing container.
        if (stack.empty()) return value;
        Frame& top = stack.back();
        if (top.isArray) {
            top.container.asArray()->push(std::move(value));
        } else {
            top.container.asDictionary()->set(*top.key, std::move(value));
            // Clearing the key makes the next token be read as a key or as the end of the
            // dictionary.
            top.key.reset();
        }
        // At the end of the data the lexer keeps answering eof, so enclosing
        // containers see it too.
        _lexer.nextToken(_token);
    }
}

// ---- inline images ---------------------------------------------------------------

ContentOperation ContentOperationCursor::_parseInlineImage() {
    // Reads key and value pairs up to "ID", then works on byte positions. With "ID" at offset 10
    // followed by one blank, the data starts at 13; if an LF stands at 17 and "EI" at 18, the data
    // is the four bytes 13 to 16 and the lexer goes on at 20.
    CosDictionary dictionary;
    while (true) {
        _lexer.nextToken(_token);
        if (_token.type == CosTokenType::keyword && _token.keywordCode == kID) break;
        if (_token.type == CosTokenType::eof) throw CosParseException("unterminated inline image", _token.offset);
        if (_token.type != CosTokenType::name)
            throw CosParseException("expected name in inline image dictionary, found " + _token.toString(),
                                    _token.offset);
        std::string key(_token.textValue());
        // _parseObject starts from the current token, so the value's first token must be read
        // beforehand. A key directly followed by "ID" fails there as an unexpected keyword.
        _lexer.nextToken(_token);
        dictionary.set(key, _parseObject());
    }
    const std::size_t start = _skipInlineImageDataSeparator(static_cast<std::size_t>(_token.offset) + 2);
    const std::size_t end = _inlineImageEnd(dictionary, start);
    // Drop the one end of line or blank that writers put before "EI", and no more:
    // the bytes before it are samples (images may well end in 0x00 or 0x20).
    std::size_t dataEnd = end;
    // Both tests against start keep the trimming inside the data. When "EI" follows at once, the
    // byte before it is the separator after "ID" or part of "ID" itself.
    if (dataEnd > start) {
        const std::uint8_t last = _content.at(dataEnd - 1);
        if (last == '\n') {
            --dataEnd;
            if (dataEnd > start && _content.at(dataEnd - 1) == '\r') --dataEnd;
        } else if (last == '\r' || last == ' ') {
            --dataEnd;
        }
    }
    // The lexer has not seen the image data, so it is moved past "EI" by hand; otherwise it would
    // read the samples as tokens.
    _lexer.offset = static_cast<std::int64_t>(end + 2);
    std::vector<CosObject> operands;
    operands.reserve(2);
    operands.push_back(std::move(dictionary));
    operands.push_back(CosString(_content.sub(start, dataEnd - start).toBytes(), false));
    ContentOperation operation("BI", std::move(operands));
    operation._parsed = true;
    return operation;
}

// Skips at most one separator, counting CR LF as one, since further blanks may already be samples.
// From position 12, CR LF gives 14, a single blank gives 13, and any other byte leaves 12.
std::size_t ContentOperationCursor::_skipInlineImageDataSeparator(std::size_t position) const {
    if (position >= _content.size()) return position;
    const std::uint8_t c = _content.at(position);
    if (c == '\r' && position + 1 < _content.size() && _content.at(position + 1) == '\n') return position + 2;
    if (CosLexer::isWhitespace(c)) return position + 1;
    return position;
}

std::size_t ContentOperationCursor::_inlineImageEnd(const CosDictionary& dictionary, std::size_t start) const {
    // JPEG data may hold " EI " anywhere; its end marker is a safer guide.
    if (_hasDctFilter(dictionary)) {
        // The marker counts only if "EI" follows it, with nothing but whitespace between.
        // Otherwise, for instance when the first marker found lies inside the image, the plain
        // search below starts again from the beginning of the data.
        if (auto after = _jpegEnd(start)) {
            if (auto ei = _nextEiAfter(*after)) return *ei;
        }
    }
    // Steps one byte past each rejected match and takes the first "EI" that stands alone as a
    // word.
    for (std::size_t p = _content.find("EI", start); p != ByteView::npos; p = _content.find("EI", p + 1)) {
        if (_eiAt(start, p)) return p;
    }
    throw CosParseException("unterminated inline image data", static_cast<std::int64_t>(start));
}

// "F" is the short form of the key and is consulted only when "Filter" is absent. In a filter
// array, a DCT entry at any position counts.
bool ContentOperationCursor::_hasDctFilter(const CosDictionary& dictionary) {
    std::optional<CosObject> filter = dictionary["Filter"];
    if (!filter) filter = dictionary["F"];
    if (!filter) return false;
    auto isDct = [](const CosObject& o) { return o.isName("DCTDecode") || o.isName("DCT"); };
    if (isDct(*filter)) return true;
    if (const std::optional<CosArray> array = filter->asArray()) {
        for (const CosObject& item : array->items())
            if (isDct(item)) return true;
    }
    return false;
}

// Returns the position just past the first end-of-image marker (FF D9) at or after start.
std::optional<std::size_t> ContentOperationCursor::_jpegEnd(std::size_t start) const {
    const std::size_t marker = _content.find(std::string_view("\xFF\xD9", 2), start);
    if (marker == ByteView::npos) return std::nullopt;
    return marker + 2;
}

std::optional<std::size_t> ContentOperationCursor::_nextEiAfter(std::size_t position) const {
    std::size_t p = position;
    while (p < _content.size() && CosLexer::isWhitespace(_content.at(p))) ++p;
    // Passing position as the start lets "EI" follow the marker directly, although the byte before
    // it is then not whitespace.
    if (_eiAt(position, p)) return p;
    return std::nullopt;
}

// Whitespace or the end of the data must follow "EI", so "EIx" is refused. Whitespace must also
// precede it, except at start, where the data may be empty. The length test comes first because it
// protects the reads of both letters.
bool ContentOperationCursor::_eiAt(std::size_t start, std::size_t position) const {
    const std::size_t n = _content.size();
    if (position + 1 >= n || _content.at(position) != 'E' || _content.at(position + 1) != 'I') return false;
    if (position != start && !CosLexer::isWhitespace(_content.at(position - 1))) return false;
    return position + 2 == n || CosLexer::isWhitespace(_content.at(position + 2));
}

// ---- parser ------------------------------------------------------------------------

std::vector<ContentOperation> ContentStreamParser::parse(ByteView content) {
    std::vector<ContentOperation> operations;
    ContentOperationCursor cursor(content);
    while (cursor.nextOperator()) operations.push_back(cursor.takeOperation());
    return operations;
}

ContentOperationCursor ContentStreamParser::cursor(ByteView content) {
    return ContentOperationCursor(content);
}

// ---- serializer --------------------------------------------------------------------

namespace {
void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
}  // namespace

// Inline images need their own layout and branch off first. Each operand is followed by a blank,
// which separates it from the next operand and the last one from the operator, as in "1 0 0 RG".
void ContentStreamSerializer::writeOperation(const ContentOperation& operation, Bytes& out) {
    if (operation.operatorName() == "BI") {
        _writeInlineImage(operation, out);
        return;
    }
    const bool exact = operation.isParsed();
    // Writing from the plain numbers avoids building the object list that operands() would create
    // and keep.
    if (const auto numbers = operation.numbers()) {
        for (const ContentNumber& n : *numbers) {
            // Integers are written from the 64-bit value, because value() would round those beyond
            // 2^53. The longest one takes 20 characters, so the buffer always suffices and the
            // conversion result needs no check.
            if (n.isInteger()) {
                char buffer[24];
                auto result = std::to_chars(buffer, buffer + sizeof buffer, n.integerValue());
                out.insert(out.end(), buffer, result.ptr);
            } else {
                appendText(out, exact ? CosSerializer::formatRealExact(n.value()) : CosSerializer::formatReal(n.value()));
            }
            out.push_back(' ');
        }
    } else {
        CosSerializer writer(out, exact);
        for (const CosObject& operand : operation.operands()) {
            writer.writeObject(operand);
            out.push_back(' ');
        }
    }
    appendText(out, operation.operatorName());
    out.push_back('\n');
}

void ContentStreamSerializer::_writeInlineImage(const ContentOperation& operation, Bytes& out) {
    const std::vector<CosObject>& operands = operation.operands();
    // The size is tested before either operand is indexed. Operands beyond the second are accepted
    // but not written.
    if (operands.size() < 2 || !operands[0].isDictionary() || !operands[1].isString())
        throw CosArgumentError("operation", operation.toString(),
                               "BI operation must contain a dictionary and raw image data");
    CosSerializer writer(out, operation.isParsed());
    appendText(out, "BI");
    const CosDictionary dictionary = *operands[0].asDictionary();
    for (const auto& [key, value] : dictionary) {
        out.push_back(' ');
        writer.writeObject(key);
        out.push_back(' ');
        writer.writeObject(value);
    }
    // The reader skips a single separator after "ID", and this LF is it, so data that begins with
    // whitespace keeps its first byte. A CR here would merge with data starting with LF and
    // swallow that byte.
    appendText(out, " ID\n");
    const Bytes& data = operands[1].asString()->bytes();
    out.insert(out.end(), data.begin(), data.end());
    // The reader drops one end of line or blank before "EI". Data ending in CR gets a
    // blank, so that the CR and an LF do not read back as one CR LF.
    out.push_back(!data.empty() && data.back() == '\r' ? ' ' : '\n');
    // The LF after "EI" provides the whitespace the reader requires there and keeps the next
    // operation apart.
    appendText(out, "EI\n");
}

Bytes ContentStreamSerializer::serialize(std::span<const ContentOperation> operations) {
    Bytes out;
    for (const ContentOperation& operation : operations) writeOperation(operation, out);
    return out;
}

}  // namespace pdf
