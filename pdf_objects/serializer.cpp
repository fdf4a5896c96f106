/*
 * Writes PDF values as file syntax, appending to a byte buffer. writeObject walks nested
 * containers with its own stack, emits their delimiters and passes the leaves to writeScalar,
 * which formats numbers, names, strings and references. Reals take one of two forms depending on
 * preserveRealPrecision: rounded to six decimals, or the shortest digits that read back as the
 * same double. writeIndirectObject wraps a value in its object header and trailer.
 */
#include "pdf_objects/serializer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "pdf_objects/exact_decimal.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Name bytes written as they are; every other byte becomes #XX.
constexpr std::array<bool, 256> makePlainNameBytes() {
    std::array<bool, 256> t{};
    // Leaves out the space, control bytes and bytes above 0x7E, so a space in a name comes out as
    // #20.
    for (int c = 0x21; c <= 0x7E; ++c) t[c] = true;
    // The # starts an escape and must itself be escaped; the others are delimiters that would end
    // the name early.
    for (char c : std::string_view("#()<>[]{}/%")) t[static_cast<std::uint8_t>(c)] = false;
    return t;
}
constexpr std::array<bool, 256> kPlainNameBytes = makePlainNameBytes();

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Containers nested deeper than this are checked for containing themselves: only
// a caller's bug makes a value cyclic, and a cycle would otherwise write forever.
constexpr std::size_t kCycleCheckDepth = 512;

// PDF has no notation for infinity or NaN. As this does not return, the formatters can take the
// value as finite after calling it.
[[noreturn]] void refuseNonFinite(double value) {
    throw CosArgumentError("value", realToDiagnosticText(value), "must be finite");
}

}  // namespace

CosSerializer::CosSerializer(Bytes& builder, bool preserveRealPrecision)
    : builder(builder), preserveRealPrecision(preserveRealPrecision) {}

// The temporary serializer appends to out, which is returned once the whole value is written. If
// writing throws, the partial text is lost with it.
Bytes CosSerializer::serialize(const CosObject& value, CosSerializeOptions options) {
    Bytes out;
    CosSerializer(out, options.preserveRealPrecision).writeObject(value);
    return out;
}

// ---- numbers -----------------------------------------------------------------------

std::string CosSerializer::formatReal(double value) {
    if (!std::isfinite(value)) refuseNonFinite(value);
    const double magnitude = std::fabs(value);
    // Below 1e15 a whole number fits std::int64_t with room to spare, so the cast is exact: 3
    // becomes "3.0".
    if (magnitude < 1e15 && value == std::trunc(value)) {
        // Whole numbers keep a ".0"; negative zero loses its sign here.
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value)).ptr;
        return std::string(buffer, end) + ".0";
    }

    // The steps below work on the magnitude, so the sign is kept aside and put in front.
    const bool negative = std::signbit(value);
    const auto [mantissa, exponent] = exact_decimal::binaryOf(magnitude);

    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        // A whole number (at least 2^52): there is no fraction to round, and a
        // conversion to zero decimals of a whole number is its exact digits.
        char buffer[320];
        // The largest double has 309 digits, which the buffer can hold.
        auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 0).ptr;
        return out.append(buffer, end);
    }

    // magnitude * 10^6, rounded half away from zero; mantissa * 10^6 < 2^73.
    std::string digits = exact_decimal::digits(exact_decimal::scaledRounded(mantissa, 1000000u, -exponent));
    // At least 7 digits are needed, one before the point and six after it. 0.05 scales to 50000,
    // is padded to 0050000 and splits into "0" and "050000", giving "0.05" once the zeros are
    // stripped.
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    out.append(digits, 0, digits.size() - 6);
    out += '.';
    out.append(digits, digits.size() - 6, 6);
    while (out.back() == '0') out.pop_back();
    // The point stops the zero stripping above, so zeros of the whole part survive. 0.9999999
    // rounds to "1.000000", shrinks to "1." and ends as "1".
    if (out.back() == '.') out.pop_back();
    return out;
}

// PDF reals have no exponent form, so the scientific digits are spelled out with the point moved.
// Unlike formatReal it does not round to six decimals, and negative zero keeps its sign.
std::string CosSerializer::formatRealExact(double value) {
    if (!std::isfinite(value)) refuseNonFinite(value);
    // The shortest round-trip digits with their exponent, e.g. "-1.5e-07".
    char buffer[64];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    std::string_view exponentText = text.substr(e + 1);
    // std::from_chars accepts a minus sign but not a plus.
    if (exponentText.front() == '+') exponentText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        // The count of digits before the point. 1234.5 gives digits 12345 and exponent 3, so four
        // go before the point; 100 gives digit 1 and exponent 2, so two zeros are added and the
        // result is "100.0".
        const auto integerLength = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerLength) {
            out += digits;
            out.append(integerLength - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integerLength);
            out += '.';
            out.append(digits, integerLength);
        }
    } else {
        out += "0.";
        // Exponent -1 puts the first digit right after the point, and lower ones need zeros before
        // it. For 1.5e-07 there are six zeros, then 15: "0.00000015".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

// ---- writing -------------------------------------------------------------------------

void CosSerializer::_writeText(std::string_view text) {
    builder.insert(builder.end(), text.begin(), text.end());
}

// Expects the name in decoded form without its slash. A # already in it is written as #23, so
// passing escaped text would escape it twice.
void CosSerializer::_writeName(std::string_view name) {
    builder.push_back('/');
    for (char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (kPlainNameBytes[byte]) {
            builder.push_back(byte);
        } else {
            builder.push_back('#');
            builder.push_back(static_cast<std::uint8_t>(kUpperHex[byte >> 4]));
            builder.push_back(static_cast<std::uint8_t>(kUpperHex[byte & 15]));
        }
    }
}

void CosSerializer::_writeString(const CosString& string) {
    const Bytes& bytes = string.bytes();
    if (string.isHex()) {
        // Two digits for a byte plus the angle brackets, which is the exact size.
        builder.reserve(builder.size() + 2 * bytes.size() + 2);
        builder.push_back('<');
        for (std::uint8_t byte : bytes) {
            builder.push_back(static_cast<std::uint8_t>(kUpperHex[byte >> 4]));
            builder.push_back(static_cast<std::uint8_t>(kUpperHex[byte & 15]));
        }
        builder.push_back('>');
        return;
    }
    // Room for the bytes and both parentheses; escapes may still make the buffer grow.
    builder.reserve(builder.size() + bytes.size() + 2);
    builder.push_back('(');
    for (std::uint8_t byte : bytes) {
        switch (byte) {
            // Readers take a raw CR or CR LF inside a literal string as a single LF, so line ends
            // are written as escapes to keep the exact bytes.
            case '\n':
                builder.push_back('\\');
                builder.push_back('n');
                break;
            case '\r':
                builder.push_back('\\');
                builder.push_back('r');
                break;
            // Balanced parentheses could stand unescaped, but escaping them regardless saves
            // matching pairs.
            case '(':
            case ')':
            case '\\':
                builder.push_back('\\');
                builder.push_back(byte);
                break;
            default:
                builder.push_back(byte);
        }
    }
    builder.push_back(')');
}

void CosSerializer::writeScalar(const CosObject& value) {
    // Large enough for a reference: two 64-bit integers of up to 20 characters and a space take
    // 41.
    char buffer[48];
    switch (value.kind()) {
        case CosKind::Null:
            _writeText("null");
            return;
        case CosKind::Boolean:
            _writeText(*value.asBoolean() ? "true" : "false");
            return;
        case CosKind::Integer: {
            auto end = std::to_chars(buffer, buffer + sizeof buffer, *value.asInteger()).ptr;
            _writeText(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
            return;
        }
        case CosKind::Real: {
            const double real = *value.asReal();
            _writeText(preserveRealPrecision ? formatRealExact(real) : formatReal(real));
            return;
        }
        case CosKind::Name:
            _writeName(value.asName()->name());
            return;
        case CosKind::String:
            _writeString(*value.asString());
            return;
        case CosKind::Reference: {
            const CosReference reference = *value.asReference();
            std::int64_t number = reference.objectNumber;
            // The table is indexed by the old object number: if entry 7 holds 3, "7 0 R" is
            // written as "3 0 R". Object 0, negative numbers and numbers beyond the table stay as
            // they are, and so does the generation.
            if (renumbering && number > 0 && static_cast<std::uint64_t>(number) < renumbering->size())
                number = (*renumbering)[static_cast<std::size_t>(number)];
            char* end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
            *end++ = ' ';
            end = std::to_chars(end, buffer + sizeof buffer, reference.generation).ptr;
            _writeText(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
            _writeText(" R");
            return;
        }
        case CosKind::Array:
        case CosKind::Dictionary:
        case CosKind::Stream:
            break;
    }
    // writeObject opens containers itself, so only a direct call with one gets here.
    throw std::logic_error("CosSerializer::writeScalar given a container");
}

// Walks the value depth first with a stack on the heap, so deep nesting does not use up the call
// stack. A throw on the way leaves the text written so far in the buffer.
void CosSerializer::writeObject(const CosObject& value) {
    // One frame per open container. The pointers stay valid while the walk runs:
    // every container is held by its parent, and nothing edits the value meanwhile.
    struct Frame {
        const std::vector<CosObject>* items = nullptr;               // an array's
        const std::vector<CosDictionary::Entry>* entries = nullptr;  // a dictionary's or a stream's
        const SharedBytes* data = nullptr;                           // a stream's
        const void* identity = nullptr;
        std::size_t next = 0;
    };
    std::vector<Frame> frames;
    std::unordered_set<const void*> deepFrames;

    // Writes a scalar at once, or the opening delimiter of a container, whose frame then makes the
    // main loop write the contents.
    auto open = [&](const CosObject& item) {
        Frame frame;
        switch (item.kind()) {
            case CosKind::Array:
                builder.push_back('[');
                frame.items = &item.asArray()->items();
                break;
            case CosKind::Dictionary:
                _writeText("<<");
                frame.entries = &item.asDictionary()->entries();
                break;
            case CosKind::Stream: {
                _writeText("<<");
                const CosStream stream = *item.asStream();
                frame.entries = &stream.dictionary().entries();
                frame.data = &stream.data();
                break;
            }
            default:
                writeScalar(item);
                return;
        }
        frame.identity = item.identity();
        // The set holds the identities of the frames open beyond the depth limit. A cycle nests
        // without end, so it gets this deep and then meets a container that is still open.
        if (frames.size() >= kCycleCheckDepth && !deepFrames.insert(frame.identity).second)
            throw std::invalid_argument("CosSerializer: a container holds itself");
        frames.push_back(frame);
    };
    auto close = [&]() {
        // Mirrors the test in open: the 513th frame was added to the set when 512 were open and is
        // removed while the size is 513. Thus a container that merely appears twice side by side
        // is not mistaken for a cycle.
        if (frames.size() > kCycleCheckDepth) deepFrames.erase(frames.back().identity);
        frames.pop_back();
    };

    // A scalar pushes no frame, so the loop below is skipped.
    open(value);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.items) {
            if (frame.next == frame.items->size()) {
                builder.push_back(']');
                close();
                continue;
            }
            // The separator goes before items other than the first, so an empty array is "[]" and
            // two items give "[1 2]".
            if (frame.next) builder.push_back(' ');
            open((*frame.items)[frame.next++]);  // may grow frames: frame is not used after
            continue;
        }
        if (frame.next == frame.entries->size()) {
            // The space belongs to the closing delimiter, so an empty dictionary becomes "<< >>".
            _writeText(" >>");
            if (frame.data) {
                _writeText("\nstream\n");
                // The data goes out byte for byte. The /Length entry has been written as the
                // dictionary holds it, so it must already match this size.
                builder.insert(builder.end(), frame.data->begin(), frame.data->end());
                _writeText("\nendstream");
            }
            close();
            continue;
        }
        // The index moves on before open runs, since open may reallocate frames. The entry itself
        // lives in the dictionary and stays valid.
        const CosDictionary::Entry& entry = (*frame.entries)[frame.next++];
        builder.push_back(' ');
        _writeName(entry.first.name());
        builder.push_back(' ');
        open(entry.second);
    }
}

// The object's own number is written as given: renumbering applies to references in writeScalar,
// so the caller has to pass the new number here.
void CosSerializer::writeIndirectObject(const CosIndirectObject& object) {
    char buffer[48];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, object.objectNumber).ptr;
    *end++ = ' ';
    end = std::to_chars(end, buffer + sizeof buffer, object.generation).ptr;
    _writeText(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    _writeText(" obj\n");
    writeObject(object.object);
    _writeText("\nendobj\n");
}

}  // namespace pdf
