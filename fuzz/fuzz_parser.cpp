// Parses objects until the end of the input; writes each in both number forms and
// reads it back. The exact form must read back to the same structure.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/parser.h"
#include "pdf_objects/serializer.h"
#include "tests/support/cos_compare.h"

namespace {

// Indirect lengths: odd object numbers resolve to their generation, even ones to nothing.
std::optional<pdf::CosObject> resolve(pdf::CosReference reference) {
    if (reference.objectNumber % 2 == 0) return std::nullopt;
    return pdf::CosInteger{reference.generation};
}

std::optional<std::int64_t> lengthOf(const pdf::CosStream& stream) {
    std::optional<pdf::CosObject> length = stream.dictionary()["Length"];
    if (length && length->isReference()) length = resolve(*length->asReference());
    return length ? length->asInteger() : std::nullopt;
}

// True when every stream inside value has a /Length equal to its data size: then a
// reader of the written form cuts each stream exactly as this one was cut.
bool lengthsWitnessData(const pdf::CosObject& value) {
    std::vector<pdf::CosObject> work{value};
    while (!work.empty()) {
        pdf::CosObject v = std::move(work.back());
        work.pop_back();
        if (auto array = v.asArray()) {
            for (const auto& item : *array) work.push_back(item);
        } else if (auto dictionary = v.asDictionary()) {
            for (const auto& entry : *dictionary) work.push_back(entry.second);
        } else if (auto stream = v.asStream()) {
            auto length = lengthOf(*stream);
            if (!length || *length < 0 || static_cast<std::uint64_t>(*length) != stream->data().size()) return false;
            work.push_back(stream->dictionary());
        }
    }
    return true;
}

pdf::CosObject reparse(const pdf::Bytes& written) {
    pdf::CosParserOptions options;
    options.resolver = resolve;
    pdf::CosParser parser(pdf::SharedBytes(written), options);
    pdf::CosObject value = parser.parseObject();
    if (parser.nextToken().type != pdf::CosTokenType::eof) std::abort();
    return value;
}

void checkRoundTrip(const pdf::CosObject& value) {
    const bool stable = lengthsWitnessData(value);

    const pdf::Bytes exact = pdf::CosSerializer::serialize(value, {.preserveRealPrecision = true});
    const pdf::CosObject again = reparse(exact);  // a failure here escapes as a crash
    if (!pdftest::cosDifference(value, again, {.hexFlag = true, .streamData = stable}).empty()) std::abort();

    // The compact form may turn reals into integers ("-0", whole numbers from 1e15)
    // or into digits too long to read back, so only reading it must be safe.
    const pdf::Bytes compact = pdf::CosSerializer::serialize(value);
    try {
        (void)reparse(compact);
    } catch (const pdf::CosDataException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::CosParserOptions options;
    options.resolver = resolve;
    pdf::CosParser parser(pdf::SharedBytes(pdf::Bytes(data, data + size)), options);
    try {
        while (parser.peekToken().type != pdf::CosTokenType::eof) {
            const bool indirect = parser.peekToken(0).type == pdf::CosTokenType::integer &&
                                  parser.peekToken(1).type == pdf::CosTokenType::integer &&
                                  parser.peekToken(2).isKeyword("obj");
            checkRoundTrip(indirect ? parser.parseIndirectObject().object : parser.parseObject());
        }
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
