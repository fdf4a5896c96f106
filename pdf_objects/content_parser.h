#pragma once
// Content streams (page content, form XObjects, appearance strings such as /DA)
// as sequences of operations: operands in PDF object syntax followed by an
// operator keyword.
//
// ContentStreamParser reads them, either as a whole list or one operation at a
// time through ContentOperationCursor, which scans large streams without
// allocating for operations made of numbers alone. ContentStreamSerializer writes
// operations back.
//
// The parser is lenient where content in the wild is sloppy (unknown operators,
// junk inside arrays, operands left over at the end, inline images whose data
// holds the bytes "EI") and strict where structure would be lost (dictionaries,
// inline image dictionaries).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/lexer.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/token.h"

namespace pdf {

// A plain numeric operand: a 64-bit integer or a real, kept unboxed.
class ContentNumber {
public:
    static ContentNumber integer(std::int64_t value) {
        ContentNumber n;
        n._integer = value;
        n._isInteger = true;
        return n;
    }
    static ContentNumber real(double value) {
        ContentNumber n;
        n._real = value;
        return n;
    }

    bool isInteger() const { return _isInteger; }
    // The exact integer; only meaningful when isInteger().
    std::int64_t integerValue() const { return _isInteger ? _integer : 0; }
    // The value as a double (integers beyond 2^53 round).
    double value() const { return _isInteger ? static_cast<double>(_integer) : _real; }
    // CosInteger or CosReal.
    CosObject toObject() const;

    friend bool operator==(const ContentNumber& a, const ContentNumber& b) {
        return a._isInteger == b._isInteger && (a._isInteger ? a._integer == b._integer : a._real == b._real);
    }

private:
    union {
        std::int64_t _integer;
        double _real = 0.0;
    };
    bool _isInteger = false;
};

// One operation. Made by callers with an operator and an operand list, or by the
// cursor with an operator and plain numbers. An inline image is the operation
// "BI" with exactly two operands: the image dictionary and the image data (a
// CosString that owns a copy of the bytes).
class ContentOperation {
public:
    ContentOperation(std::string operatorName, std::vector<CosObject> operands);

    const std::string& operatorName() const { return _operatorName; }
    // The operand objects; made once from the numbers when the operation holds
    // numbers only.
    const std::vector<CosObject>& operands() const;
    // The plain numbers of an operation that the cursor made from numbers alone;
    // none otherwise. Callers that look only for names and references skip an
    // operation whose numbers are present.
    std::optional<std::span<const ContentNumber>> numbers() const;
    // True for operations read by the parser. Their reals are written back in the
    // exact form, so that content nobody changed keeps its precision when a page
    // is written again; operations built by callers use the compact form.
    bool isParsed() const { return _parsed; }

    // "OPERATOR", or the operands' text forms and the operator joined by blanks.
    std::string toString() const;

private:
    friend class ContentOperationCursor;
    ContentOperation() = default;
    void setNumbers(std::span<const ContentNumber> numbers);

    // Numbers of the usual path, colour and text-positioning operations fit here.
    static constexpr std::size_t kInlineNumbers = 6;

    std::string _operatorName;
    // Shared between copies: calling takeOperation twice gives two operations over one list.
    mutable std::shared_ptr<const std::vector<CosObject>> _operands;
    std::array<ContentNumber, kInlineNumbers> _inlineNumbers{};
    std::vector<ContentNumber> _moreNumbers;
    std::uint32_t _numberCount = 0;
    bool _hasNumbers = false;
    bool _parsed = false;
};

// Reads one operation after another from content bytes, which must stay alive and
// unchanged while the cursor is used. Operations it returns own their data.
class ContentOperationCursor {
public:
    explicit ContentOperationCursor(ByteView content);

    // Advances to the next operation and returns its operator, or none at the end of
    // the data (and on every later call). The text stays valid until the next call.
    // Bad syntax is a CosParseException; the cursor must not be used after one.
    std::optional<std::string_view> nextOperator();
    // The current operation; may be called any number of times after a successful
    // nextOperator, each call giving an operation of the same content.
    ContentOperation takeOperation() const;

    // Arrays and dictionaries nested deeper than this in an operand are a data failure.
    static constexpr std::size_t kMaxNesting = 512;

private:
    // Operands that are not plain numbers, and everything after the first of them.
    void _addObject(CosObject operand);
    void _pend(std::string_view operatorText);
    // The operand that starts with the current token, read to its end.
    CosObject _parseObject();
    ContentOperation _parseInlineImage();
    std::size_t _skipInlineImageDataSeparator(std::size_t position) const;
    std::size_t _inlineImageEnd(const CosDictionary& dictionary, std::size_t start) const;
    static bool _hasDctFilter(const CosDictionary& dictionary);
    std::optional<std::size_t> _jpegEnd(std::size_t start) const;
    std::optional<std::size_t> _nextEiAfter(std::size_t position) const;
    bool _eiAt(std::size_t start, std::size_t position) const;

    ByteView _content;
    CosLexer _lexer;
    CosTokenBuffer _token;
    // Pending numeric operands; reused from one operation to the next.
    std::vector<ContentNumber> _values;
    // Made when the first operand that is not a number arrives.
    std::shared_ptr<std::vector<CosObject>> _operands;
    // A complete operation already made (an inline image).
    std::optional<ContentOperation> _pending;
    std::string _operator;
    bool _started = false;
    bool _done = false;
};

class ContentStreamParser {
public:
    ContentStreamParser() = delete;

    // Every operation in order. Fails as a whole (CosParseException); no partial list.
    static std::vector<ContentOperation> parse(ByteView content);
    static ContentOperationCursor cursor(ByteView content);
};

class ContentStreamSerializer {
public:
    ContentStreamSerializer() = delete;

    static Bytes serialize(std::span<const ContentOperation> operations);
    // Appends one operation: its operands each followed by a blank, then the
    // operator and LF. A "BI" operation without a dictionary and a string as its
    // first two operands is an invalid argument (CosArgumentError).
    static void writeOperation(const ContentOperation& operation, Bytes& out);

private:
    static void _writeInlineImage(const ContentOperation& operation, Bytes& out);
};

}  // namespace pdf
