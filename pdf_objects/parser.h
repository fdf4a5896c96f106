#pragma once
// Turns the tokens of a CosLexer into PDF values: direct objects, references,
// arrays, dictionaries, streams and indirect object definitions.
//
// Parsed streams do not copy their payload: their data is a SharedBytes slice of
// the buffer the parser reads. Nesting of arrays and dictionaries is followed with
// an explicit stack and capped, so hostile files fail with a CosParseException
// instead of exhausting the machine stack.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/lexer.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/token.h"

namespace pdf {

// Loads the object a stream's indirect /Length points to; no value when it cannot.
using CosReferenceResolver = std::function<std::optional<CosObject>(CosReference)>;

struct CosParserLimits {
    // Arrays and dictionaries nested deeper than this are a data failure. Real files
    // stay far below it (a few dozen levels at most); fuzz builds may lower it.
    std::size_t maxNestingDepth = 512;
};

// The positions of one keyword in a buffer, found as searches ask for them and
// remembered: many searches from different starts (streams without a usable
// /Length, each looking for its "endstream") read each byte of the buffer once
// in all, instead of once per search.
class CosKeywordPositions {
public:
    CosKeywordPositions(ByteView bytes, std::string_view keyword) : bytes_(bytes), keyword_(keyword) {}

    // The first occurrence at or after `from` that ends at or before `limit`;
    // ByteView::npos when there is none.
    std::size_t find(std::size_t from, std::size_t limit);

private:
    ByteView bytes_;
    std::string keyword_;
    // Every occurrence that starts before scannedTo_, in order.
    std::vector<std::size_t> found_;
    std::size_t scannedTo_ = 0;
};

struct CosParserOptions {
    std::int64_t offset = 0;
    // Used only to read an indirect stream /Length.
    CosReferenceResolver resolver;
    CosParserLimits limits;
    // The parse sees the buffer as if it ended here (the start of the next object,
    // when the caller knows it), so that an unterminated string or a stream
    // without "endstream" costs what lies before that point, not the rest of
    // the file. Stream data whose declared /Length is confirmed by "endstream"
    // may still reach past it.
    std::size_t limit = static_cast<std::size_t>(-1);
    // The positions of "endstream" in the parser's buffer, shared by the parsers
    // of one buffer; searched directly when none.
    CosKeywordPositions* endstreams = nullptr;
};

class CosParser {
public:
    explicit CosParser(SharedBytes bytes, CosParserOptions options = {});

    // The n-th token ahead, not consumed. The reference stays valid until the next
    // call that reads or consumes tokens.
    const CosTokenBuffer& peekToken(std::size_t n = 0);
    CosToken nextToken();
    // Forgets the tokens read ahead and moves the lexer to position.
    void seek(std::int64_t position);
    // Where the next token (or the whitespace before it) starts.
    std::int64_t position() const;

    std::int64_t expectInteger();
    CosToken expectKeyword(std::string_view keyword);

    CosObject parseObject();
    CosIndirectObject parseIndirectObject();

    const SharedBytes& bytes() const { return bytes_; }
    const CosLexer& lexer() const { return lexer_; }
    // Whether the parse ran into its limit (or the end of its buffer): reading
    // further might have completed what failed.
    bool reachedEnd() const { return lexer_.endReached; }

private:
    // An array or dictionary being filled.
    struct Frame {
        std::variant<CosArray, CosDictionary> container;
        std::string key;  // the dictionary key whose value comes next
    };

    const CosTokenBuffer& peek(std::size_t n);
    CosTokenBuffer& front();
    void drop();
    void openFrame(Frame frame, std::int64_t at, std::size_t base);
    CosObject finishDictionary(CosDictionary dictionary);
    std::optional<std::size_t> declaredLength(const CosDictionary& dictionary) const;

    SharedBytes bytes_;
    CosLexer lexer_;
    CosReferenceResolver resolver_;
    CosParserLimits limits_;
    CosKeywordPositions* endstreams_;
    // Lookahead queue: a ring of reusable token buffers, so that lexing ahead
    // creates nothing per token for numbers and tabled keywords.
    std::vector<CosTokenBuffer> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    // Open containers of the objects being parsed; reused between calls.
    std::vector<Frame> frames_;
};

}  // namespace pdf
