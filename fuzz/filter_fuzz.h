#pragma once
// Shared by the filter fuzz targets: parameters taken from the first bytes of
// the input, and limits low enough that a run never waits on huge outputs.

#include <cstddef>
#include <cstdint>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The next header byte, 0 once the input is used up.
    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    pdf::ByteView rest() const { return {data_, size_}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Small enough that filling outputs does not dominate a run; the limit path
// itself is then reached often.
inline pdf::FilterLimits limits() {
    pdf::FilterLimits l;
    l.maxOutputBytes = 64 << 10;
    return l;
}

// Four bytes: predictor, colors, bits per component, columns; also values the
// predictors reject.
inline pdf::CosDictionary predictorParameters(Input& in) {
    static constexpr std::int64_t predictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 3, 0};
    static constexpr std::int64_t bits[] = {1, 2, 4, 8, 16, 3, 0};
    pdf::CosDictionary d;
    d.set("Predictor", pdf::CosInteger{predictors[in.byte() % 10]});
    d.set("Colors", pdf::CosInteger{in.byte() % 5});
    d.set("BitsPerComponent", pdf::CosInteger{bits[in.byte() % 7]});
    d.set("Columns", pdf::CosInteger{in.byte()});
    return d;
}

inline void decode(const pdf::CosFilter& filter, pdf::ByteView data, const pdf::CosDictionary* parameters) {
    try {
        (void)filter.decode(data, parameters, limits());
    } catch (const pdf::CosDataException&) {
    }
}

}  // namespace fuzz
