/*
 * Prints the lexer's view of a raw file, one token per line, without using the cross-reference
 * table or resolving objects. The lexer moves through the bytes by its own offset. After a stream
 * keyword the loop moves that offset itself, because payload bytes would otherwise be read as
 * tokens.
 */
#include <iostream>

#include "commands.h"
#include "pdf_objects/lexer.h"
#include "pdf_objects/objects.h"

namespace pdfprobe {

int cmdTokens(const Args& args) {
    if (args.size() != 1) throw UsageError{"tokens FILE"};
    pdf::Bytes bytes = readFile(args[0]);
    pdf::CosLexer lexer{pdf::ByteView(bytes)};
    pdf::CosTokenBuffer token;
    std::string line;
    while (true) {
        lexer.nextToken(token);
        // A token on its own line: offset, type, value.
        line = std::to_string(token.offset);
        line += ' ';
        line += pdf::tokenTypeName(token.type);
        switch (token.type) {
            case pdf::CosTokenType::integer:
                line += ' ' + std::to_string(token.integerValue());
                break;
            case pdf::CosTokenType::real:
                line += ' ' + pdf::realToDiagnosticText(token.realNumber());
                break;
            case pdf::CosTokenType::name:
                line += " /";
                line += token.textValue();
                break;
            case pdf::CosTokenType::keyword:
                line += ' ';
                line += token.textValue();
                break;
            case pdf::CosTokenType::string:
            case pdf::CosTokenType::hexString: {
                static const char* hex = "0123456789abcdef";
                line += " <";
                // High half first, so the byte 0x4A is written as "4a".
                for (std::uint8_t b : token.bytesValue()) {
                    line += hex[b >> 4];
                    line += hex[b & 15];
                }
                line += '>';
                break;
            }
            default:
                break;
        }
        line += '\n';
        std::cout << line;
        // Tested after the line is printed, so the end-of-file token and its offset appear in the
        // output.
        if (token.type == pdf::CosTokenType::eof) break;
        if (token.isKeyword("stream")) {
            // Stream payloads are not PDF syntax: step over them to "endstream".
            lexer.skipEol();
            // A payload from offset 120 with "endstream" at 170 prints "120 data 50 bytes"; a line
            // end before the keyword counts as data. The declared length is not consulted.
            auto start = static_cast<std::size_t>(lexer.offset);
            std::size_t end = pdf::ByteView(bytes).find("endstream", start);
            if (end == pdf::ByteView::npos) end = bytes.size();
            std::cout << start << " data " << (end - start) << " bytes\n";
            // Leaves "endstream" to be read as the next token, or puts the lexer at the end of the
            // file when none was found.
            lexer.offset = static_cast<std::int64_t>(end);
        }
    }
    return 0;
}

}  // namespace pdfprobe
