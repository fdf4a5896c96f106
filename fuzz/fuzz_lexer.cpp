/*
 * Reads tokens from one lexer until end of input or a data exception, turning each into text.
 */
#include <cstdint>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::CosLexer lexer(pdf::ByteView(data, size));
    pdf::CosTokenBuffer buffer;
    try {
        // Alternate the two entry points so both are covered.
        for (int i = 0;; ++i) {
            // Both calls advance the same lexer, so even steps return a token and odd ones refill
            // the shared buffer, whose text is taken before the next refill.
            if (i % 2) {
                if (lexer.nextToken(buffer).type == pdf::CosTokenType::eof) break;
                (void)buffer.toString();
            } else {
                pdf::CosToken t = lexer.nextToken();
                if (t.type == pdf::CosTokenType::eof) break;
                (void)t.toString();
            }
        }
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
