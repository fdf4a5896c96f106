#pragma once
// Stream filters: the decoders of a stream's /Filter chain and the chain itself.
//
// Decoding works on whole buffers: the complete payload goes in, the complete
// result comes out. Every decoder writes through a capped output, so a small
// payload can never expand without bound.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class InflateWorkspace;

// Limits on decoding; the document passes its own, the fuzz build lowers them.
struct FilterLimits {
    static constexpr std::size_t kDefaultMaxOutputBytes = std::size_t{256} << 20;
    // Real files chain two or three filters; a long chain is a deliberate
    // attempt to multiply work.
    static constexpr std::size_t kDefaultMaxChainLength = 16;

    // A decoder whose output would pass this many bytes fails with CosFormatException.
    std::size_t maxOutputBytes = kDefaultMaxOutputBytes;
    // A /Filter list with more names than this fails with CosFormatException.
    std::size_t maxChainLength = kDefaultMaxChainLength;
    // No limit: the size the caller expects the decoded data to have, or 0. A
    // decoder may make its first output buffer this size, so that data of the
    // size expected is decoded in one pass; any other size decodes as usual.
    std::size_t expectedOutputBytes = 0;
};

// A decoder of one filter name. The instances have no state and are shared.
class CosFilter {
public:
    virtual ~CosFilter() = default;
    // Decodes data with this filter's parameters dictionary (null when the chain
    // has none for it). Throws a CosDataException on bad data.
    virtual Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const = 0;
    // The same, for a reader that decodes many streams in turn and keeps a
    // workspace between them (see DecodeStreamOptions::workspace); decoders that
    // have no use for it decode as above.
    virtual Bytes decodeIn(ByteView data, const CosDictionary* parameters, const FilterLimits& limits,
                           InflateWorkspace& workspace) const {
        (void)workspace;
        return decode(data, parameters, limits);
    }
    // The same output written once into memory the result keeps, for decoders
    // that can do that for these data and parameters; nothing otherwise (decode
    // then gives the answer). The workspace may be null.
    virtual std::optional<SharedBytes> decodeOwn(ByteView data, const CosDictionary* parameters,
                                                 const FilterLimits& limits, InflateWorkspace* workspace) const {
        (void)data, (void)parameters, (void)limits, (void)workspace;
        return std::nullopt;
    }
};

// The decoder of a filter name or its abbreviation ("FlateDecode", "Fl", ...);
// null for every other name. Names compare case-sensitively.
const CosFilter* filterNamed(std::string_view name);

struct DecodeStreamOptions {
    // Follows references in /Filter and /DecodeParms; without it a reference
    // stays a reference (and so counts as no filter or no parameters).
    CosResolveFunction resolve;
    // The chain stops before the first filter of this name and returns the data
    // decoded so far (callers that want a JPEG's compressed bytes stop before
    // "DCTDecode").
    std::optional<std::string> stopBeforeFilter;
    FilterLimits limits;
    // Kept by a reader that decodes many streams in turn, for the first filter
    // of the chain: it then writes into memory the reader already uses (new
    // memory is what decoding costs most). Null for a one-off decode.
    InflateWorkspace* workspace = nullptr;
};

// The decoded data of a stream: runs the stream's /Filter chain with its
// /DecodeParms (or /DP) over the stored data. A stream without filters gives its
// stored data unchanged. Throws UnsupportedFilterException for a filter without
// a decoder (also DCTDecode, JPXDecode, JBIG2Decode and Crypt), and
// CosParseException or CosFormatException for data the decoders reject.
SharedBytes decodeStream(const CosStream& stream, const DecodeStreamOptions& options = {});
// The same as an owned buffer: a filter's output is handed over, not copied
// (a stream without filters gives a copy of its stored data).
Bytes decodeStreamBytes(const CosStream& stream, const DecodeStreamOptions& options = {});

// The integer under key when it is a direct integer, else the default (also
// without a dictionary).
std::int64_t intParam(const CosDictionary* parameters, std::string_view key, std::int64_t defaultValue);
// True only when the entry is the direct boolean true.
bool trueParam(const CosDictionary* parameters, std::string_view key);

// Throws the CosFormatException of a decoder whose output would pass its cap.
[[noreturn]] void throwOutputLimit(std::string_view filterName, std::size_t cap);

// A growing output buffer that refuses to pass its cap.
class CappedOutput {
public:
    explicit CappedOutput(std::size_t cap, std::string_view filterName) : cap_(cap), filterName_(filterName) {}

    void push(std::uint8_t byte) {
        if (bytes_.size() >= cap_) overflow();
        bytes_.push_back(byte);
    }
    void append(const std::uint8_t* data, std::size_t length) {
        reserveMore(length);
        bytes_.insert(bytes_.end(), data, data + length);
    }
    void append(ByteView data) { append(data.data(), data.size()); }
    void appendRepeated(std::uint8_t byte, std::size_t count) {
        reserveMore(count);
        bytes_.insert(bytes_.end(), count, byte);
    }
    // Checks that length more bytes fit under the cap.
    void reserveMore(std::size_t length) {
        if (length > cap_ - bytes_.size()) overflow();
    }
    std::size_t size() const { return bytes_.size(); }
    Bytes& bytes() { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    [[noreturn]] void overflow() const { throwOutputLimit(filterName_, cap_); }

    Bytes bytes_;
    std::size_t cap_;
    std::string_view filterName_;
};

}  // namespace pdf
