#pragma once
// Splits PDF syntax into tokens. Knows nothing of objects; never joins tokens.

#include <cstdint>
#include <string_view>

#include "pdf_objects/bytes.h"
#include "pdf_objects/token.h"

namespace pdf {

class CosLexer {
public:
    explicit CosLexer(ByteView bytes, std::int64_t offset = 0) : bytes(bytes), offset(offset) {}

    ByteView bytes;
    // The current position; callers move it to seek. Positions outside the buffer
    // read as its end.
    std::int64_t offset;
    // Set once a token ran into the end of the buffer: the end of input, or a
    // string that the buffer ends inside. A caller that handed over part of a
    // larger buffer then knows whether more of it might have helped.
    bool endReached = false;

    // Skips whitespace and comments, reads one token and leaves offset just after it.
    CosToken nextToken();
    CosTokenBuffer& nextToken(CosTokenBuffer& buffer);

    void skipWhitespaceAndComments();
    // One end of line at offset: CR LF, a lone CR or a lone LF.
    void skipEol();

    static bool isWhitespace(std::uint8_t byte);
    static bool isDelimiter(std::uint8_t byte);
    static bool isRegular(std::uint8_t byte);

private:
    void lexNumber(CosTokenBuffer& out, std::size_t start);
    void lexName(CosTokenBuffer& out, std::size_t start);
    void lexLiteralString(CosTokenBuffer& out, std::size_t start);
    void lexHexString(CosTokenBuffer& out, std::size_t start);
    void lexKeyword(CosTokenBuffer& out, std::size_t start);
    // Keywords of one to three bytes: their shared text from the keyword or intern table.
    static void fillShortKeyword(CosTokenBuffer& out, std::int64_t at, std::string_view text);
    std::size_t position() const;
};

}  // namespace pdf
