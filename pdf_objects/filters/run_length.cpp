/*
 * Expands the data in one pass: a length byte announces either bytes to copy or one byte to
 * repeat, and the capped output bounds the growth.
 */
#include "pdf_objects/filters/run_length.h"

#include <algorithm>

namespace pdf {

Bytes RunLengthFilter::decode(ByteView data, const CosDictionary*, const FilterLimits& limits) const {
    CappedOutput out(limits.maxOutputBytes, "RunLengthDecode");
    std::size_t position = 0;
    while (position < data.size()) {
        const std::uint8_t length = data.at(position++);
        if (length == 128) break;
        if (length < 128) {
            const std::size_t count = std::min<std::size_t>(length + 1u, data.size() - position);
            out.append(data.sub(position, count));
            position += count;
        } else {
            if (position >= data.size()) break;
            // Length 254 repeats the byte 3 times; 129 gives the longest run, 128.
            out.appendRepeated(data.at(position++), 257u - length);
        }
    }
    return out.take();
}

}  // namespace pdf
