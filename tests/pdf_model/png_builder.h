/*
 * Assembles PNG files byte by byte. Callers pass rows that already carry their filter bytes,
 * either written by hand or made by filterRows; pngFile compresses them with zlibOf and wraps
 * them, the header from ihdr and optional extra chunks in chunk, which adds length and checksum.
 * Values are not checked, so a test can ask for a header or row that PNG does not allow and still
 * get correct framing around it.
 */
#pragma once
// Builds small PNG files in tests: rows filtered by the test itself, chunks
// written by hand, so each case can hold exactly the damage it is about.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_objects/bytes.h"

namespace pngtest {

using pdf::Bytes;

// Most significant byte first, the order PNG uses: 1 becomes 0, 0, 0, 1.
inline void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the body alone, while the checksum covers type and body together, hence the
// joined copy.
inline void chunk(Bytes& png, const std::string& type, const Bytes& body) {
    put32(png, static_cast<std::uint32_t>(body.size()));
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

inline Bytes zlibOf(const Bytes& data) {
    // `size` goes in as the room available and comes back as the bytes written, so the buffer is
    // trimmed afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

inline Bytes ihdr(std::uint32_t width, std::uint32_t height, int depth, int colorType, int interlace = 0) {
    Bytes body;
    put32(body, width);
    put32(body, height);
    body.push_back(static_cast<std::uint8_t>(depth));
    body.push_back(static_cast<std::uint8_t>(colorType));
    body.push_back(0);
    body.push_back(0);
    body.push_back(static_cast<std::uint8_t>(interlace));
    return body;
}

struct Extra {
    std::string type;
    Bytes body;
};

// A PNG file around already filtered (and, unless `raw`, not yet compressed) image data.
inline Bytes pngFile(const Bytes& header, const Bytes& filtered, const std::vector<Extra>& before = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(png, "IHDR", header);
    // Extras keep the caller's order and land between IHDR and IDAT.
    for (const Extra& e : before) chunk(png, e.type, e.body);
    chunk(png, "IDAT", zlibOf(filtered));
    chunk(png, "IEND", {});
    return png;
}

inline std::uint8_t paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties go to a, then b, then c; a decoder must break them the same way.
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Filters rows of `rowLength` bytes with one filter type; `distance` is the
// bytes per complete pixel (at least 1).
inline Bytes filterRows(const Bytes& rows, std::size_t rowLength, std::size_t distance, int filter) {
    Bytes out;
    // The row above the first one counts as zeros. Later it holds the unfiltered row, since
    // prediction works on original bytes.
    Bytes previous(rowLength, 0);
    for (std::size_t start = 0; start < rows.size(); start += rowLength) {
        const std::uint8_t* row = rows.data() + start;
        out.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < rowLength; ++i) {
            const int left = i >= distance ? row[i - distance] : 0;
            const int up = previous[i];
            const int upLeft = i >= distance ? previous[i - distance] : 0;
            int predicted = 0;
            switch (filter) {
                case 1: predicted = left; break;
                case 2: predicted = up; break;
                case 3: predicted = (left + up) / 2; break;
                case 4: predicted = paethPredictor(left, up, upLeft); break;
                default: break;
            }
            // The difference wraps modulo 256: 5 predicted as 10 is stored as 251.
            out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
        }
        previous.assign(row, row + rowLength);
    }
    return out;
}

}  // namespace pngtest
