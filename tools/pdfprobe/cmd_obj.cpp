/*
 * Parses one PDF object given as text and writes it back through the serializer, which shows how
 * the two treat it. The text may be a bare value or a whole indirect object definition.
 */
#include <iostream>

#include "commands.h"
#include "pdf_objects/parser.h"
#include "pdf_objects/serializer.h"

namespace pdfprobe {

int cmdObj(const Args& args) {
    bool exact = false;
    const std::string* text = nullptr;
    for (const std::string& arg : args) {
        // Only the first --exact is the option; a second one is taken as the text to parse.
        if (arg == "--exact" && !exact) {
            exact = true;
        } else if (!text) {
            text = &arg;
        } else {
            throw UsageError{"obj [--exact] TEXT"};
        }
    }
    if (!text) throw UsageError{"obj [--exact] TEXT"};

    pdf::CosParser parser{pdf::SharedBytes(pdf::bytesOf(*text))};
    pdf::Bytes out;
    pdf::CosSerializer serializer(out, exact);
    // "N G obj" starts an indirect object definition; anything else is one value.
    const bool indirect = parser.peekToken(0).type == pdf::CosTokenType::integer &&
                          parser.peekToken(1).type == pdf::CosTokenType::integer &&
                          parser.peekToken(2).isKeyword("obj");
    // Peeking leaves the tokens in place, so the chosen parse still starts at the first one. "1 0
    // obj" takes the first branch, "1 0 R" the second.
    if (indirect)
        serializer.writeIndirectObject(parser.parseIndirectObject());
    else
        serializer.writeObject(parser.parseObject());
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    std::cout.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return 0;
}

}  // namespace pdfprobe
