#include "pdf_model/new_file_writer.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace pdf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void writeName(std::string& out, std::string_view name) {
    out += '/';
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = c >= 0x21 && c <= 0x7E && std::string_view("#()<>[]{}/%").find(ch) == std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void writeString(std::string& out, const CosString& string) {
    if (string.isHex()) {
        out += '<';
        for (const std::uint8_t b : string.bytes()) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        out += '>';
        return;
    }
    out += '(';
    for (const std::uint8_t b : string.bytes()) {
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else {
            if (b == '(' || b == ')' || b == '\\') out += '\\';
            out += static_cast<char>(b);
        }
    }
    out += ')';
}

std::string realText(double x) {
    if (!std::isfinite(x)) throw std::invalid_argument("a real to write must be finite");
    if (x == std::trunc(x) && std::fabs(x) < 1e15) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f.0", x == 0 ? 0.0 : x);
        return buffer;
    }
    return roundedDecimal(x, 6);
}

void writeInteger(std::string& out, std::int64_t value) {
    out += std::to_string(value);
}

}  // namespace

std::string roundedDecimal(double x, int places) {
    // Every double is a finite binary fraction, so 1100 decimals print it
    // exactly; the rounding below then works on the exact digits.
    std::string digits(1500, '\0');
    const int n = std::snprintf(digits.data(), digits.size(), "%.1100f", std::fabs(x));
    digits.resize(static_cast<std::size_t>(n));
    const std::size_t point = digits.find('.');
    const std::size_t cut = point + 1 + static_cast<std::size_t>(places);
    // A first dropped digit of 5 rounds up whatever follows: ties go away from zero.
    const bool up = digits[cut] >= '5';
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, static_cast<std::size_t>(places));
    if (up) {
        std::size_t i = kept.size();
        while (i > 0) {
            --i;
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
            if (i == 0) kept.insert(kept.begin(), '1');
        }
    }
    const std::size_t intDigits = kept.size() - static_cast<std::size_t>(places);
    std::string text = kept.substr(0, intDigits);
    std::string fraction = kept.substr(intDigits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += '.' + fraction;
    return std::signbit(x) ? "-" + text : text;
}

void writeObjectSyntax(std::string& out, const CosObject& object) {
    // Recursion is bounded by how deeply this system nests the values it
    // writes itself (a few levels); no file data reaches this writer.
    switch (object.kind()) {
        case CosKind::Null: out += "null"; break;
        case CosKind::Boolean: out += *object.asBoolean() ? "true" : "false"; break;
        case CosKind::Integer: writeInteger(out, *object.asInteger()); break;
        case CosKind::Real: out += realText(*object.asReal()); break;
        case CosKind::Name: writeName(out, object.asName()->name()); break;
        case CosKind::String: writeString(out, *object.asString()); break;
        case CosKind::Array: {
            out += '[';
            bool first = true;
            const CosArray array = *object.asArray();
            for (const CosObject& item : array) {
                if (!first) out += ' ';
                first = false;
                writeObjectSyntax(out, item);
            }
            out += ']';
            break;
        }
        case CosKind::Dictionary: {
            out += "<<";
            const CosDictionary dict = *object.asDictionary();
            for (const auto& [key, value] : dict) {
                out += ' ';
                writeName(out, key.name());
                out += ' ';
                writeObjectSyntax(out, value);
            }
            out += " >>";
            break;
        }
        case CosKind::Stream: {
            const CosStream stream = *object.asStream();
            writeObjectSyntax(out, stream.dictionary());
            out += "\nstream\n";
            out.append(reinterpret_cast<const char*>(stream.data().data()), stream.data().size());
            out += "\nendstream";
            break;
        }
        case CosKind::Reference: {
            const CosReference r = *object.asReference();
            out += std::to_string(r.objectNumber) + ' ' + std::to_string(r.generation) + " R";
            break;
        }
    }
}

CosReference NewFileWriter::add(CosObject object) {
    objects_.push_back(std::move(object));
    return CosReference{static_cast<std::int64_t>(objects_.size()), 0};
}

Bytes NewFileWriter::build(CosReference root) const {
    std::string out = "%PDF-1.7\n\x25\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    offsets.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n";
        writeObjectSyntax(out, objects_[i]);
        out += "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(out.data(), out.size(), digest, &digestLength, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    const CosString id(Bytes(digest, digest + digestLength), true);
    CosDictionary trailer;
    trailer.set("Size", CosInteger{static_cast<std::int64_t>(objects_.size() + 1)});
    trailer.set("Root", root);
    trailer.set("ID", CosArray({id, id}));
    out += "trailer\n";
    writeObjectSyntax(out, trailer);
    out += "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(out.begin(), out.end());
}

}  // namespace pdf
