// pdfprobe stream FILE OBJ: the decoded bytes of a stream object, raw.
//
// Stand-in lookup: until the document loader reads cross-references, the object
// is found by scanning the file for its last "OBJ G obj" header and reading its
// dictionary with the lexer. That covers files whose streams are top-level
// objects (the object streams and cross-reference streams themselves included),
// not objects stored inside object streams, nor encrypted files. Replace
// findObject/readValue with the document's decodeStreamData when it exists.

#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"
#include "pdf_objects/lexer.h"
#include "pdf_objects/objects.h"

namespace pdfprobe {

namespace {

// Nesting deeper than this in a stream's dictionary is taken as damage.
constexpr std::size_t kMaxDepth = 64;

// The offset just after "N G obj" of the last header for objectNumber, if any.
std::optional<std::int64_t> findObject(pdf::ByteView file, std::int64_t objectNumber) {
    const std::string digits = std::to_string(objectNumber);
    std::optional<std::int64_t> found;
    for (std::size_t at = file.find(digits); at != pdf::ByteView::npos; at = file.find(digits, at + 1)) {
        if (at > 0 && pdf::CosLexer::isRegular(file.at(at - 1))) continue;
        pdf::CosLexer lexer(file, static_cast<std::int64_t>(at));
        try {
            pdf::CosToken number = lexer.nextToken();
            pdf::CosToken generation = lexer.nextToken();
            pdf::CosToken keyword = lexer.nextToken();
            if (number.type == pdf::CosTokenType::integer && number.integerValue() == objectNumber &&
                generation.type == pdf::CosTokenType::integer && keyword.isKeyword("obj")) {
                found = lexer.offset;
            }
        } catch (const pdf::CosDataException&) {
            // Digits inside binary data: not a header.
        }
    }
    return found;
}

[[noreturn]] void malformed(std::int64_t offset) {
    throw pdf::CosParseException("unexpected token while reading a stream dictionary", offset);
}

// One direct value at the lexer's position: numbers, names, strings, booleans,
// null, references, arrays and dictionaries, nested with an explicit stack.
pdf::CosObject readValue(pdf::CosLexer& lexer) {
    struct Open {
        bool dictionary;
        std::vector<pdf::CosObject> items;
    };
    std::vector<Open> stack;
    while (true) {
        pdf::CosToken token = lexer.nextToken();
        pdf::CosObject value;
        bool complete = true;
        switch (token.type) {
            case pdf::CosTokenType::integer: value = pdf::CosInteger{token.integerValue()}; break;
            case pdf::CosTokenType::real: value = pdf::CosReal{token.realNumber()}; break;
            case pdf::CosTokenType::name: value = pdf::CosName(token.textValue()); break;
            case pdf::CosTokenType::string:
            case pdf::CosTokenType::hexString:
                value = pdf::CosString(token.bytesValue(), token.type == pdf::CosTokenType::hexString);
                break;
            case pdf::CosTokenType::arrayOpen:
            case pdf::CosTokenType::dictOpen:
                if (stack.size() >= kMaxDepth) malformed(token.offset);
                stack.push_back({token.type == pdf::CosTokenType::dictOpen, {}});
                complete = false;
                break;
            case pdf::CosTokenType::arrayClose:
            case pdf::CosTokenType::dictClose: {
                const bool dictionary = token.type == pdf::CosTokenType::dictClose;
                if (stack.empty() || stack.back().dictionary != dictionary) malformed(token.offset);
                std::vector<pdf::CosObject> items = std::move(stack.back().items);
                stack.pop_back();
                if (dictionary) {
                    pdf::CosDictionary dict;
                    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                        if (std::optional<pdf::CosName> key = items[i].asName()) dict.set(key->name(), items[i + 1]);
                    }
                    value = dict;
                } else {
                    value = pdf::CosArray(std::move(items));
                }
                break;
            }
            case pdf::CosTokenType::keyword:
                if (token.isKeyword("true") || token.isKeyword("false")) {
                    value = pdf::CosBoolean{token.isKeyword("true")};
                } else if (token.isKeyword("null")) {
                    value = pdf::CosNull{};
                } else if (token.isKeyword("R") && !stack.empty() && stack.back().items.size() >= 2 &&
                           stack.back().items.back().isInteger() && stack.back().items.end()[-2].isInteger()) {
                    std::vector<pdf::CosObject>& items = stack.back().items;
                    value = pdf::CosReference{*items.end()[-2].asInteger(), *items.back().asInteger()};
                    items.resize(items.size() - 2);
                } else {
                    malformed(token.offset);
                }
                break;
            default:
                malformed(token.offset);
        }
        if (!complete) continue;
        if (stack.empty()) return value;
        stack.back().items.push_back(std::move(value));
    }
}

// The value of object objectNumber, for the filter chain's references; null
// when it cannot be found or read.
pdf::CosObject resolveByScan(pdf::ByteView file, const pdf::CosObject& reference) {
    std::optional<pdf::CosReference> target = reference.asReference();
    if (!target) return reference;
    std::optional<std::int64_t> at = findObject(file, target->objectNumber);
    if (!at) return pdf::CosNull{};
    pdf::CosLexer lexer(file, *at);
    return readValue(lexer);
}

std::int64_t parseObjectNumber(const std::string& text) {
    std::int64_t value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) throw UsageError{"stream FILE OBJ"};
    return value;
}

}  // namespace

int cmdStream(const Args& args) {
    if (args.size() != 2) throw UsageError{"stream FILE OBJ"};
    const std::int64_t objectNumber = parseObjectNumber(args[1]);
    auto file = std::make_shared<const pdf::Bytes>(readFile(args[0]));
    const pdf::ByteView bytes(*file);

    std::optional<std::int64_t> at = findObject(bytes, objectNumber);
    if (!at) throw std::runtime_error("object " + args[1] + " not found");
    pdf::CosLexer lexer(bytes, *at);
    std::optional<pdf::CosDictionary> dictionary = readValue(lexer).asDictionary();
    pdf::CosToken keyword = lexer.nextToken();
    if (!dictionary || !keyword.isKeyword("stream")) throw std::runtime_error("object " + args[1] + " is not a stream");
    lexer.skipEol();
    const auto start = static_cast<std::size_t>(lexer.offset);

    // /Length when it is a whole number that fits; otherwise up to "endstream".
    std::optional<std::size_t> length;
    std::optional<pdf::CosObject> lengthEntry = (*dictionary)["Length"];
    if (lengthEntry) {
        std::optional<std::int64_t> value = resolveByScan(bytes, *lengthEntry).asInteger();
        if (value && *value >= 0 && static_cast<std::uint64_t>(*value) <= bytes.size() - start) {
            length = static_cast<std::size_t>(*value);
        }
    }
    if (!length) {
        std::size_t end = bytes.find("endstream", start);
        if (end == pdf::ByteView::npos) throw std::runtime_error("stream " + args[1] + " has no end");
        if (end > start && bytes.at(end - 1) == '\n') --end;
        if (end > start && bytes.at(end - 1) == '\r') --end;
        length = end - start;
    }

    pdf::CosStream stream(*dictionary, pdf::SharedBytes(file, start, *length));
    pdf::DecodeStreamOptions options;
    options.resolve = [bytes](const pdf::CosObject& reference) { return resolveByScan(bytes, reference); };
    pdf::SharedBytes decoded = pdf::decodeStream(stream, options);
    std::cout.write(reinterpret_cast<const char*>(decoded.data()), static_cast<std::streamsize>(decoded.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace pdfprobe
