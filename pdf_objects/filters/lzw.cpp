#include "pdf_objects/filters/lzw.h"

#include <array>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/predictor.h"

namespace pdf {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstEntry = 258;
// 258 + 3838 entries reach code 4095, the largest 12-bit code.
constexpr std::size_t kMaxEntries = 3838;

// Reads codes most significant bit first.
class CodeReader {
public:
    explicit CodeReader(ByteView data) : data_(data) {}

    // The next code of `width` bits, or -1 when fewer bits remain.
    int nextCode(unsigned width) {
        while (bitCount_ < width) {
            if (position_ >= data_.size()) return -1;
            buffer_ = (buffer_ << 8) | data_.at(position_++);
            bitCount_ += 8;
        }
        bitCount_ -= width;
        return static_cast<int>((buffer_ >> bitCount_) & ((1u << width) - 1));
    }

private:
    ByteView data_;
    std::size_t position_ = 0;
    std::uint32_t buffer_ = 0;
    unsigned bitCount_ = 0;
};

}  // namespace

Bytes LzwFilter::decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const {
    const unsigned earlyChange = intParam(parameters, "EarlyChange", 1) == 0 ? 0 : 1;
    CappedOutput out(limits.maxOutputBytes, "LZWDecode");
    Bytes& bytes = out.bytes();

    // Every table entry is the previous entry plus one byte, and the previous
    // entry was written just before the current one; so each entry is a slice of
    // the output, stored as its start and length.
    struct Slice {
        std::size_t start;
        std::size_t length;
    };
    std::array<Slice, kMaxEntries> table;
    std::size_t tableSize = 0;
    bool havePrevious = false;
    Slice previous{0, 0};
    unsigned width = 9;
    CodeReader reader(data);

    while (true) {
        const int read = reader.nextCode(width);
        if (read < 0 || static_cast<unsigned>(read) == kEnd) break;
        const unsigned code = static_cast<unsigned>(read);
        if (code == kClear) {
            tableSize = 0;
            width = 9;
            havePrevious = false;
            continue;
        }
        const std::size_t start = bytes.size();
        if (code < 256) {
            out.push(static_cast<std::uint8_t>(code));
        } else if (code < kFirstEntry + tableSize || (code == kFirstEntry + tableSize && havePrevious)) {
            // The next-entry case (previous entry plus its own first byte) is the
            // previous slice one byte longer; copying forward fills that last byte
            // from the first byte just written.
            const Slice entry =
                code < kFirstEntry + tableSize ? table[code - kFirstEntry] : Slice{previous.start, previous.length + 1};
            out.reserveMore(entry.length);
            bytes.resize(start + entry.length);
            for (std::size_t i = 0; i < entry.length; ++i) bytes[start + i] = bytes[entry.start + i];
        } else {
            throw CosParseException("LZWDecode: code referenced before it was defined");
        }
        if (havePrevious && tableSize < kMaxEntries) table[tableSize++] = Slice{previous.start, previous.length + 1};
        if (width < 12 && kFirstEntry + tableSize + earlyChange >= (1u << width)) ++width;
        previous = Slice{start, bytes.size() - start};
        havePrevious = true;
    }
    return applyPredictor(out.take(), parameters);
}

}  // namespace pdf
