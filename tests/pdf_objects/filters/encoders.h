/*
 * Turns plain bytes into the encoded forms that tests feed to the decoders. The functions share no
 * state, so they nest: the encoder applied first is undone last, as in
 * hexEncode(runLengthEncode(data)) for a chain that decodes hex first. The predictors run on raw
 * samples before compression. lzwEncode packs its codes through BitWriter, which keeps the bit
 * position between calls. The LZW, run-length, hex and base-85 encoders close with their end
 * marker even for empty input.
 */
#pragma once
// Test-side encoders for the filters that the tests decode: small, written for
// clarity, and independent of the decoders.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_objects/bytes.h"

namespace testenc {

using pdf::Bytes;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
// Values lie in 0..alphabet-1; a small alphabet makes repeats that compress. alphabet must not be
// 0.
inline Bytes randomBytes(std::size_t size, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() % alphabet);
    return out;
}

inline Bytes zlibCompress(const Bytes& data, int level = 6) {
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 takes
    // size as the capacity and hands it back as the length written, which the resize below relies
    // on.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK) throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

// Writes bits most significant first; "0 1 1" style strings for hand-made codes.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned width) {
        for (unsigned i = width; i-- > 0;) bit((value >> i) & 1u);
    }
    // Characters other than 0 and 1 are skipped, so spaces may separate the codes.
    void bits(std::string_view text) {
        for (char c : text) {
            if (c == '0' || c == '1') bit(c == '1');
        }
    }
    void bit(bool on) {
        // A new byte starts as zero at each eighth bit, so the unused low bits of the last byte
        // are already zero padding.
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (on) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (count_ % 8));
        ++count_;
    }
    void alignToByte() {
        while (count_ % 8) bit(false);
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t count_ = 0;
};

inline Bytes bitsToBytes(std::string_view text) {
    BitWriter w;
    w.bits(text);
    return w.bytes();
}

// LZW as the decoder reads it: 9- to 12-bit codes, a table of at most 3838
// entries, code widths switched early or late. With clearWhenFull the encoder
// sends a clear when the table is full; otherwise it keeps using the full table.
inline Bytes lzwEncode(const Bytes& data, bool earlyChange = true, bool clearWhenFull = true) {
    BitWriter out;
    const unsigned early = earlyChange ? 1 : 0;
    std::map<std::string, unsigned> table;
    auto reset = [&] {
        table.clear();
        for (unsigned i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = i;
    };
    unsigned width = 9;
    // Entries the decoder has by now, not the encoder's table size: the decoder adds nothing for
    // the first code after a clear, so it runs one entry behind. Code widths must follow the
    // decoder's count.
    std::size_t decoderSize = 0;
    bool decoderHasPrevious = false;
    auto emit = [&](unsigned code) {
        out.put(code, width);
        if (code == 256) {
            width = 9;
            decoderSize = 0;
            decoderHasPrevious = false;
            return;
        }
        if (decoderHasPrevious && decoderSize < 3838) ++decoderSize;
        decoderHasPrevious = true;
        // With early change the step to 10 bits comes at 253 entries (258 + 253 + 1 = 512),
        // without it at 254. The width stays at 12 once reached.
        if (width < 12 && 258 + decoderSize + early >= (1u << width)) ++width;
    };
    reset();
    emit(256);
    std::string w;
    for (std::uint8_t byte : data) {
        std::string wc = w + static_cast<char>(byte);
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        emit(table[w]);
        // 3838 entries take the codes 258 to 4095, the last that fits in 12 bits.
        if (table.size() - 256 < 3838) {
            // The right side is evaluated before table[wc] inserts its key, so the first new entry
            // sees size 256 and gets code 258.
            table[wc] = static_cast<unsigned>(table.size() + 2);  // codes 256 and 257 are not in the map
        } else if (clearWhenFull) {
            emit(256);
            reset();
        }
        w = std::string(1, static_cast<char>(byte));
    }
    if (!w.empty()) emit(table[w]);
    // The emit before this may have widened the codes, and the end code must use that new width.
    out.put(257, width);
    return out.bytes();
}

inline Bytes runLengthEncode(const Bytes& data) {
    Bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            // A run of 2 gives 255 and a run of 128 gives 129, so the header never collides with
            // the end marker 128.
            out.push_back(static_cast<std::uint8_t>(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        std::size_t literal = 1;
        // The literal ends before the next pair of equal bytes, which then becomes a run: "abb"
        // encodes as 0 'a' 255 'b' 128.
        while (i + literal < data.size() && literal < 128 &&
               !(i + literal + 1 < data.size() && data[i + literal] == data[i + literal + 1])) {
            ++literal;
        }
        out.push_back(static_cast<std::uint8_t>(literal - 1));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + literal));
        i += literal;
    }
    out.push_back(128);
    return out;
}

inline std::string hexEncode(const Bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        if (i % 32 == 31) out += '\n';
    }
    return out + ">";
}

inline std::string ascii85Encode(const Bytes& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 4; ++j) value = value << 8 | (j < n ? data[i + j] : 0);
        // Only a full group may shrink to 'z'. A lone zero byte goes on to the digits and gives
        // "!!", which keeps its length known.
        if (n == 4 && value == 0) {
            out += 'z';
            continue;
        }
        char group[5];
        for (int j = 4; j >= 0; --j) {
            group[j] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        // A short group of n bytes, padded with zeros above, needs only its n + 1 leading digits.
        out.append(group, n + 1);
        if (i % 64 == 60) out += '\n';
    }
    return out + "~>";
}

// PNG row filters of the given type for every row (type -1: cycle 0..4).
inline Bytes pngPredict(const Bytes& data, std::size_t rowLength, std::size_t pixelSize, int type) {
    Bytes out;
    Bytes previous(rowLength, 0);
    // data must hold whole rows, since each pass reads rowLength bytes. Each output row is one
    // byte longer, for its type.
    for (std::size_t r = 0; r * rowLength < data.size(); ++r) {
        const std::uint8_t* row = data.data() + r * rowLength;
        const int t = type >= 0 ? type : static_cast<int>(r % 5);
        out.push_back(static_cast<std::uint8_t>(t));
        for (std::size_t i = 0; i < rowLength; ++i) {
            const int left = i >= pixelSize ? row[i - pixelSize] : 0;
            const int above = previous[i];
            const int upperLeft = i >= pixelSize ? previous[i - pixelSize] : 0;
            int predicted = 0;
            switch (t) {
                case 1: predicted = left; break;
                case 2: predicted = above; break;
                case 3: predicted = (left + above) / 2; break;
                case 4: {
                    const int p = left + above - upperLeft;
                    const int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upperLeft);
                    // The order of the tests settles ties: left, then above, then upper left. With
                    // left 10, above 20 and upperLeft 12, p is 18, the distances are 8, 2 and 6,
                    // and above wins.
                    predicted = (pa <= pb && pa <= pc) ? left : (pb <= pc ? above : upperLeft);
                    break;
                }
                default: break;
            }
            // The cast wraps modulo 256: 3 - 5 is stored as 254.
            out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
        }
        previous.assign(row, row + rowLength);
    }
    return out;
}

// TIFF predictor 2 over whole rows; a partial last row stays as it is.
inline Bytes tiffPredict(Bytes data, std::size_t rowLength, std::size_t pixelSize, int bitsPerComponent) {
    for (std::size_t start = 0; start + rowLength <= data.size(); start += rowLength) {
        std::uint8_t* row = data.data() + start;
        if (bitsPerComponent == 8) {
            // Runs from right to left because the row is changed in place: the left neighbour must
            // still hold its original value.
            for (std::size_t i = rowLength; i-- > pixelSize;)
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - pixelSize]);
        } else {
            const auto step = static_cast<std::ptrdiff_t>(pixelSize);
            // Samples are 16-bit, high byte first. The index is signed so that a row shorter than
            // two bytes gives a negative start and no pass, not a huge unsigned one.
            for (auto i = static_cast<std::ptrdiff_t>(rowLength) - 2; i >= step; i -= 2) {
                const unsigned value = unsigned(row[i]) << 8 | row[i + 1];
                const unsigned left = unsigned(row[i - step]) << 8 | row[i - step + 1];
                const unsigned delta = (value - left) & 0xFFFF;
                row[i] = static_cast<std::uint8_t>(delta >> 8);
                row[i + 1] = static_cast<std::uint8_t>(delta);
            }
        }
    }
    return data;
}

}  // namespace testenc
