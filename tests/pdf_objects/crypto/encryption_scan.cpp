// TEMPORARY stand-in for the document loader; see encryption_scan.h.
#include "encryption_scan.h"

#include <string>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/lexer.h"

namespace pdfprobe {

namespace {

using pdf::ByteView;
using pdf::CosLexer;
using pdf::CosObject;
using pdf::CosToken;
using pdf::CosTokenType;

// read() calls itself once per array or dictionary level, so this bounds the call stack. The
// outermost value has depth 0; depth 64 is still read and 65 throws.
constexpr int kMaxDepth = 64;

bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Recursive reader whose position is lexer_.offset. Looking ahead means saving that offset, taking
// tokens and setting it back. maybeStream() goes on from where read() stopped, so it must follow
// read() on the same reader.
class ValueReader {
public:
    ValueReader(ByteView file, std::int64_t offset) : file_(file), lexer_(file, offset) {}

    // Consumes exactly one value, nested ones included, and throws CosParseException on a token
    // that cannot begin one. Closing brackets are taken by the loops of the enclosing array or
    // dictionary.
    CosObject read(int depth = 0) {
        if (depth > kMaxDepth) throw pdf::CosParseException("nesting too deep", lexer_.offset);
        CosToken token = lexer_.nextToken();
        switch (token.type) {
            case CosTokenType::integer: {
                // "N G R" is a reference; anything else leaves the lexer after N.
                const std::int64_t after = lexer_.offset;
                CosToken second = lexer_.nextToken();
                if (second.type == CosTokenType::integer) {
                    CosToken third = lexer_.nextToken();
                    if (third.isKeyword("R"))
                        return pdf::CosReference{token.integerValue(), second.integerValue()};
                }
                // In "[1 2 3]" the third token is not R, so the lexer returns to just after 1 and
                // 2 is read again as the next item.
                lexer_.offset = after;
                return pdf::CosInteger{token.integerValue()};
            }
            case CosTokenType::real:
                return pdf::CosReal{token.realNumber()};
            case CosTokenType::string:
            case CosTokenType::hexString:
                return pdf::CosString(token.bytesValue(), token.type == CosTokenType::hexString);
            case CosTokenType::name:
                return pdf::CosName(token.textValue());
            case CosTokenType::arrayOpen: {
                pdf::CosArray array;
                while (true) {
                    const std::int64_t at = lexer_.offset;
                    if (lexer_.nextToken().type == CosTokenType::arrayClose) return array;
                    // The token was only a look ahead for the closing bracket; read() needs to see
                    // it again.
                    lexer_.offset = at;
                    array.push(read(depth + 1));
                }
            }
            case CosTokenType::dictOpen: {
                pdf::CosDictionary dictionary;
                while (true) {
                    CosToken key = lexer_.nextToken();
                    // No rewind is needed here, because the key is used directly from this token.
                    if (key.type == CosTokenType::dictClose) return dictionary;
                    if (key.type != CosTokenType::name) throw pdf::CosParseException("expected a name", key.offset);
                    std::string name(key.textValue());
                    dictionary.set(name, read(depth + 1));
                }
            }
            case CosTokenType::keyword:
                if (token.isKeyword("true")) return pdf::CosBoolean{true};
                if (token.isKeyword("false")) return pdf::CosBoolean{false};
                if (token.isKeyword("null")) return pdf::CosNull{};
                break;
            default:
                break;
        }
        throw pdf::CosParseException("unexpected token", token.offset);
    }

    // After a dictionary: its stream payload when "stream" follows.
    CosObject maybeStream(const CosObject& value) {
        if (!value.isDictionary()) return value;
        const std::int64_t at = lexer_.offset;
        if (!lexer_.nextToken().isKeyword("stream")) {
            lexer_.offset = at;
            return value;
        }
        // The payload starts after the line end that follows the keyword.
        lexer_.skipEol();
        const auto start = static_cast<std::size_t>(lexer_.offset);
        pdf::CosDictionary dictionary = *value.asDictionary();
        std::optional<std::int64_t> length;
        // A reference is not followed here. Without a non-negative integer the size comes from the
        // search for endstream.
        if (auto l = dictionary["Length"]) length = l->asInteger();
        std::size_t size;
        if (length && *length >= 0) {
            size = static_cast<std::size_t>(*length);
        } else {
            std::size_t end = file_.find("endstream", start);
            if (end == ByteView::npos) throw pdf::CosParseException("stream without endstream", at);
            // A line end in front of endstream counts as payload in this case.
            size = end - start;
        }
        // sub() checks that the payload lies inside the file.
        pdf::SharedBytes payload(file_.sub(start, size).toBytes());
        return pdf::CosStream(dictionary, payload);
    }

private:
    ByteView file_;
    CosLexer lexer_;
};

// Reads "N G obj" backwards from the position of "obj"; the header's start, or
// npos when the bytes before "obj" are not a header.
std::size_t headerStart(ByteView file, std::size_t objAt, std::int64_t& number, std::int64_t& generation) {
    // i walks backwards from "obj". For "12 0 obj" it passes the space, reads 0 as the generation,
    // passes the next space, reads 12 as the number and ends on the 1.
    std::size_t i = objAt;
    auto skipSpaces = [&] {
        std::size_t spaces = 0;
        while (i > 0 && CosLexer::isWhitespace(file.at(i - 1))) --i, ++spaces;
        return spaces;
    };
    // Stops after 18 digits, which keeps std::stoll within 64 bits. If more digits stand in front,
    // the checks for a space or delimiter below refuse the header.
    auto readDigits = [&](std::int64_t& out) {
        std::size_t end = i;
        while (i > 0 && isDigit(file.at(i - 1)) && end - i < 18) --i;
        if (i == end) return false;
        out = std::stoll(std::string(file.sub(i, end - i).asText()));
        return true;
    };
    // The generation comes first because the walk runs backwards. Requiring a space also refuses
    // "endobj", where a letter stands directly before "obj".
    if (skipSpaces() == 0 || !readDigits(generation)) return ByteView::npos;
    if (skipSpaces() == 0 || !readDigits(number)) return ByteView::npos;
    // A number that is the tail of a longer word, as in "x12 0 obj", is no header.
    if (i > 0 && !CosLexer::isWhitespace(file.at(i - 1)) && !CosLexer::isDelimiter(file.at(i - 1)))
        return ByteView::npos;
    return i;
}

// True when the keyword stops at this position, so "obj<<" counts and "object" does not. The end
// of the file also ends a keyword.
bool endsKeyword(ByteView file, std::size_t at) {
    return at >= file.size() || !CosLexer::isRegular(file.at(at));
}

// The argument is evaluated first, so the lexer stands just behind the value when maybeStream()
// looks for "stream".
CosObject readObjectAt(ByteView file, std::size_t valueStart) {
    ValueReader reader(file, static_cast<std::int64_t>(valueStart));
    return reader.maybeStream(reader.read());
}

// The dictionary of the last cross-reference stream, with its position.
std::optional<std::pair<std::size_t, pdf::CosDictionary>> lastXrefStream(ByteView file) {
    // Each hit becomes the next upper bound, so the search moves towards the start of the file.
    // This needs rfind to return hits that begin before the given position.
    std::size_t before = file.size();
    while (true) {
        std::size_t hit = file.rfind("/XRef", before);
        if (hit == ByteView::npos) return std::nullopt;
        before = hit;
        // The nearest "obj" may belong to an "endobj", which headerStart() refuses; the search
        // then goes on with an earlier /XRef.
        std::size_t obj = file.rfind("obj", hit);
        std::int64_t number = 0, generation = 0;
        if (obj == ByteView::npos || headerStart(file, obj, number, generation) == ByteView::npos) continue;
        try {
            CosObject value = ValueReader(file, static_cast<std::int64_t>(obj + 3)).read();
            if (value.isDictionary()) {
                // The text found may sit in a nested value or begin a longer name, so the object's
                // own /Type decides.
                auto type = (*value.asDictionary())["Type"];
                if (type && type->isName("XRef")) return std::make_pair(obj, *value.asDictionary());
            }
        } catch (const pdf::CosDataException&) {
        }
    }
}

}  // namespace

// Searches from the end, so of several objects with the same header the last one in the file wins.
CosObject scanObject(ByteView file, std::int64_t objectNumber, std::int64_t generation) {
    const std::string header = std::to_string(objectNumber) + " " + std::to_string(generation) + " obj";
    std::size_t before = file.size();
    while (true) {
        std::size_t hit = file.rfind(header, before);
        if (hit == ByteView::npos) return pdf::CosNull{};
        before = hit;
        // Keeps "12 0 obj" from matching inside "112 0 obj".
        if (hit > 0 && (isDigit(file.at(hit - 1)) || CosLexer::isRegular(file.at(hit - 1)))) continue;
        if (!endsKeyword(file, hit + header.size())) continue;
        return readObjectAt(file, hit + header.size());
    }
}

// Moves on by one "obj" at a time, whether or not it was a header, so stream payloads are searched
// too and an object written twice appears twice.
std::vector<pdf::CosIndirectObject> scanAllObjects(ByteView file) {
    std::vector<pdf::CosIndirectObject> objects;
    std::size_t from = 0;
    while (true) {
        std::size_t hit = file.find("obj", from);
        if (hit == ByteView::npos) return objects;
        from = hit + 3;
        std::int64_t number = 0, generation = 0;
        if (!endsKeyword(file, hit + 3) || headerStart(file, hit, number, generation) == ByteView::npos) continue;
        try {
            objects.push_back({number, generation, readObjectAt(file, hit + 3)});
        } catch (const pdf::CosDataException&) {
            // Bytes inside a stream payload that happen to look like a header.
        }
    }
}

// Goes one step only: if the object found is itself a reference, that reference is returned.
CosObject scanResolve(ByteView file, const CosObject& value) {
    if (auto reference = value.asReference()) return scanObject(file, reference->objectNumber, reference->generation);
    return value;
}

std::optional<ScannedEncryption> scanEncryption(ByteView file) {
    std::optional<pdf::CosDictionary> trailer;
    std::size_t trailerAt = file.rfind("trailer", file.size());
    auto xref = lastXrefStream(file);
    // Whichever starts later in the file is used: a cross-reference stream at 9000 wins over a
    // trailer at 4000.
    if (xref && (trailerAt == ByteView::npos || xref->first > trailerAt)) {
        trailer = xref->second;
    } else if (trailerAt != ByteView::npos) {
        // Skips the seven letters of "trailer".
        CosObject value = ValueReader(file, static_cast<std::int64_t>(trailerAt + 7)).read();
        if (value.isDictionary()) trailer = *value.asDictionary();
    }
    if (!trailer) throw pdf::CosParseException("no trailer found");

    auto encryptEntry = (*trailer)["Encrypt"];
    if (!encryptEntry) return std::nullopt;
    // The entry may be a reference or the dictionary itself.
    CosObject encrypt = scanResolve(file, *encryptEntry);
    if (!encrypt.isDictionary()) throw pdf::CosParseException("/Encrypt is not a dictionary");

    ScannedEncryption result{*encrypt.asDictionary(), std::nullopt};
    // A missing, empty or malformed /ID is no failure: fileId simply stays without a value.
    if (auto id = (*trailer)["ID"]; id && id->isArray() && !id->asArray()->empty()) {
        if (auto first = (*id->asArray())[0].asString()) result.fileId = first->bytes();
    }
    return result;
}

}  // namespace pdfprobe
