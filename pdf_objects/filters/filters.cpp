/*
 * Runs a stream's data through its filter chain. decodeStream and decodeStreamBytes both rely on
 * runFilters, which reads the filter names and parameters from the dictionary, follows references
 * with the caller's resolver, finds each decoder through filterNamed and feeds the output of one
 * filter to the next. When no filter ran, the two callers fall back on the stored data. The
 * parameter readers and throwOutputLimit serve the filters themselves.
 */
#include "pdf_objects/filters/filters.h"

#include <optional>
#include <string>
#include <vector>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/ascii.h"
#include "pdf_objects/filters/ccitt.h"
#include "pdf_objects/filters/flate.h"
#include "pdf_objects/filters/lzw.h"
#include "pdf_objects/filters/run_length.h"

namespace pdf {

namespace {

// A resolver that hands back references is followed this many times at most, so
// a reference that names itself cannot loop.
constexpr int kMaxResolveHops = 32;

// Without a resolver a reference comes back as it is, and so does one that is still a reference
// after the last hop.
CosObject resolved(CosObject value, const CosResolveFunction& resolve) {
    if (!resolve) return value;
    for (int hop = 0; hop < kMaxResolveHops && value.isReference(); ++hop) value = resolve(value);
    return value;
}

CosObject entry(const CosDictionary& dictionary, std::string_view key) {
    std::optional<CosObject> value = dictionary[key];
    return value ? *value : CosObject();
}

}  // namespace

// Matches full and abbreviated names exactly, case included. The filters are static and shared by
// all callers, so the pointer stays valid and must not be deleted. An unknown name gives nullptr,
// which runFilters turns into UnsupportedFilterException.
const CosFilter* filterNamed(std::string_view name) {
    static const FlateFilter flate;
    static const AsciiHexFilter asciiHex;
    static const Ascii85Filter ascii85;
    static const LzwFilter lzw;
    static const RunLengthFilter runLength;
    static const CcittFaxFilter ccittFax;
    struct Row {
        std::string_view name;
        const CosFilter* filter;
    };
    static const Row table[] = {
        {"FlateDecode", &flate},         {"Fl", &flate},     {"ASCIIHexDecode", &asciiHex}, {"AHx", &asciiHex},
        {"ASCII85Decode", &ascii85},     {"A85", &ascii85},  {"LZWDecode", &lzw},           {"LZW", &lzw},
        {"RunLengthDecode", &runLength}, {"RL", &runLength}, {"CCITTFaxDecode", &ccittFax}, {"CCF", &ccittFax},
    };
    for (const Row& row : table) {
        if (row.name == name) return row.filter;
    }
    return nullptr;
}

namespace {

// The output of the stream's filter chain; nothing when no filter ran (the
// stored data is then the decoded data). With `own`, a chain of one filter that
// decodes into memory of its own (CosFilter::decodeOwn) puts its output there
// and gives nothing.
std::optional<Bytes> runFilters(const CosStream& stream, const DecodeStreamOptions& options,
                                std::optional<SharedBytes>* own = nullptr) {
    const CosDictionary& dictionary = stream.dictionary();
    const std::size_t maxChain = options.limits.maxChainLength;

    std::vector<std::string> names;
    auto addName = [&](const CosObject& value) {
        std::optional<CosName> name = value.asName();
        if (!name) return;
        // Checked before adding, so a chain of exactly maxChain names still passes.
        if (names.size() >= maxChain) {
            throw CosFormatException("a chain of more than " + std::to_string(maxChain) + " filters");
        }
        names.emplace_back(name->name());
    };
    const CosObject filter = resolved(entry(dictionary, "Filter"), options.resolve);
    if (filter.isName()) {
        addName(filter);
    } else if (std::optional<CosArray> array = filter.asArray()) {
        for (const CosObject& item : *array) addName(resolved(item, options.resolve));
    }
    if (names.empty()) return std::nullopt;

    // /DP counts only when /DecodeParms is absent, whatever /DecodeParms holds.
    const CosObject parms =
        resolved(dictionary.containsKey("DecodeParms") ? entry(dictionary, "DecodeParms") : entry(dictionary, "DP"),
                 options.resolve);
    std::vector<std::optional<CosDictionary>> parameters;
    // A lone dictionary goes with the first filter; the others get no parameters.
    if (std::optional<CosDictionary> single = parms.asDictionary()) {
        parameters.push_back(std::move(single));
    } else if (std::optional<CosArray> array = parms.asArray()) {
        // The i-th entry goes with the i-th filter name; entries past the chain are not needed.
        for (std::size_t i = 0; i < array->size() && i < names.size(); ++i) {
            // An entry that is no dictionary is stored as an empty optional, so that the entries
            // after it keep their index.
            parameters.push_back(resolved((*array)[i], options.resolve).asDictionary());
        }
    }

    std::optional<Bytes> data;
    // The size expected is that of the chain's output, which a single filter gives.
    FilterLimits limits = options.limits;
    if (names.size() != 1) limits.expectedOutputBytes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Comes before the lookup, so the chain can stop at a filter that filterNamed does not
        // know. Stopping at the first one leaves data empty, which the callers take as the stored
        // data.
        if (options.stopBeforeFilter && names[i] == *options.stopBeforeFilter) break;
        const CosFilter* decoder = filterNamed(names[i]);
        if (!decoder) throw UnsupportedFilterException(names[i]);
        const CosDictionary* parameter = i < parameters.size() && parameters[i] ? &*parameters[i] : nullptr;
        // Looks into the previous filter's output; the assignment to data below replaces that only
        // after the decoder has returned.
        const ByteView input = data ? ByteView(*data) : stream.data().view();
        // When decodeOwn gives nothing, own stays empty and the ordinary decoding below runs.
        if (own && names.size() == 1 && (*own = decoder->decodeOwn(input, parameter, limits, options.workspace)))
            return std::nullopt;
        data = i == 0 && options.workspace ? decoder->decodeIn(input, parameter, limits, *options.workspace)
                                           : decoder->decode(input, parameter, limits);
    }
    return data;
}

}  // namespace

SharedBytes decodeStream(const CosStream& stream, const DecodeStreamOptions& options) {
    std::optional<SharedBytes> own;
    std::optional<Bytes> decoded = runFilters(stream, options, &own);
    // Tested first because runFilters also returns nothing when it has filled own.
    if (own) return std::move(*own);
    return decoded ? SharedBytes(std::move(*decoded)) : stream.data();
}

// Passes no own, so decodeOwn is not tried and the output arrives as Bytes.
Bytes decodeStreamBytes(const CosStream& stream, const DecodeStreamOptions& options) {
    std::optional<Bytes> decoded = runFilters(stream, options);
    return decoded ? std::move(*decoded) : stream.data().toBytes();
}

// A missing dictionary, a missing key and a value that asInteger() does not accept all give the
// default. References are not resolved here.
std::int64_t intParam(const CosDictionary* parameters, std::string_view key, std::int64_t defaultValue) {
    if (!parameters) return defaultValue;
    std::optional<CosObject> value = (*parameters)[key];
    if (!value) return defaultValue;
    return value->asInteger().value_or(defaultValue);
}

// Only a boolean true counts; an absent key or another kind of value gives false.
bool trueParam(const CosDictionary* parameters, std::string_view key) {
    if (!parameters) return false;
    std::optional<CosObject> value = (*parameters)[key];
    return value && value->asBoolean().value_or(false);
}

// Does not return. The exception derives from CosDataException, so code that tolerates damaged
// files catches it as a data failure.
void throwOutputLimit(std::string_view filterName, std::size_t cap) {
    throw CosFormatException(std::string(filterName) + ": decoded data passes the limit of " + std::to_string(cap) +
                             " bytes");
}

}  // namespace pdf
