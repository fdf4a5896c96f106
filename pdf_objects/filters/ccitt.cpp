/*
 * Decodes CCITT fax data into packed one-bit rows. CcittFaxFilter::decode checks the width and
 * hands the parameters to a CcittDecoder, whose decode() loops over the rows: skip EOL codes and
 * fill, choose one- or two-dimensional coding, read the row as a list of colour-change positions,
 * paint it, and keep it as the reference for the next row. The steps share one read position in
 * Bits, so their order matters. Codes are found in tables indexed by the next 13 or 7 bits, which
 * are built from text on first use.
 */
#include "pdf_objects/filters/ccitt.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Raised inside a row that cannot be finished; caught by CcittDecoder::decode.
struct CodingError {};

// The order matters: the code list in _modeLookup is indexed by these values, and _readMode casts
// the stored position back. eol has no entry there and must stay behind the nine that do.
enum class Mode : std::uint8_t { pass, horizontal, v0, vr1, vr2, vr3, vl1, vl2, vl3, eol };

// Distance from b1 to the new change, positive to the right. v0 takes the default of 0;
// _decodeTwoDRow handles pass, horizontal and eol before it calls this.
int verticalOffset(Mode mode) {
    switch (mode) {
        case Mode::vr1: return 1;
        case Mode::vr2: return 2;
        case Mode::vr3: return 3;
        case Mode::vl1: return -1;
        case Mode::vl2: return -2;
        case Mode::vl3: return -3;
        default: return 0;
    }
}

// Reads the encoded bytes most significant bit first.
class Bits {
public:
    explicit Bits(ByteView data) : data(data) {}

    ByteView data;
    std::size_t bytePosition = 0;
    unsigned bitPosition = 0;  // bits of the current byte already consumed

    // The next n bits (n up to 24) without consuming them; none when fewer remain.
    std::optional<std::uint32_t> peek(unsigned n) const {
        // peekFilled asks for 0 bits once the data is used up.
        if (n < 1) return 0u;
        if (remainingBits() < n) return std::nullopt;
        std::uint64_t buffer = 0;
        unsigned have = 0;
        std::size_t position = bytePosition;
        // Gathers whole bytes until the consumed bits and the n wanted ones are covered. At
        // bitPosition 3 with n = 7 that takes 2 bytes; the shift is then 16 - 3 - 7 = 6, and the
        // mask drops the 3 consumed bits.
        while (have < bitPosition + n) {
            buffer = buffer << 8 | data.at(position++);
            have += 8;
        }
        return static_cast<std::uint32_t>((buffer >> (have - bitPosition - n)) & ((std::uint64_t{1} << n) - 1));
    }
    // The next n bits, filled up with zero bits on the right when fewer remain,
    // and how many of them are real.
    std::pair<std::uint32_t, unsigned> peekFilled(unsigned n) const {
        const unsigned available = static_cast<unsigned>(std::min<std::size_t>(n, remainingBits()));
        // peek cannot come back empty here, since available is at most remainingBits(). With 5
        // bits left and n = 13, the 5 real bits move up by 8.
        return {*peek(available) << (n - available), available};
    }
    // Does not check for the end of the data; remainingBits() gives 0 once the position has
    // reached or passed it.
    void skip(std::size_t n) {
        const std::size_t total = bitPosition + n;
        bytePosition += total / 8;
        bitPosition = static_cast<unsigned>(total % 8);
    }
    void skipToEnd() {
        bytePosition = data.size();
        bitPosition = 0;
    }
    void alignToByte() {
        if (bitPosition != 0) skip(8 - bitPosition);
    }
    std::size_t remainingBits() const {
        if (bytePosition >= data.size()) return 0;
        return (data.size() - bytePosition) * 8 - bitPosition;
    }
    bool remainingAllZero() const {
        if (remainingBits() == 0) return true;
        // Bits of the current byte that were already consumed are masked off and do not count.
        if ((data.at(bytePosition) & (0xFFu >> bitPosition)) != 0) return false;
        for (std::uint8_t byte : data.sub(bytePosition + 1)) {
            if (byte != 0) return false;
        }
        return true;
    }
};

// A lookup slot holds run length x 16 + code length (modes: position + 1 instead
// of the run length); 0 is no code.
using RunLookup = std::array<std::uint16_t, 8192>;
using ModeLookup = std::array<std::uint16_t, 128>;

// Decodes one image. columns must be at least 1, because decode() divides by rowBytes_ and
// _renderRow addresses the last byte of a row through it. The read position in bits only moves
// forward, so an object serves a single decode() call.
class CcittDecoder {
public:
    CcittDecoder(std::int64_t k, std::int64_t columns, std::int64_t rows, bool blackIs1, bool encodedByteAlign,
                 ByteView data, std::size_t maxOutputBytes)
        : k(k),
          columns(columns),
          rows(rows),
          blackIs1(blackIs1),
          encodedByteAlign(encodedByteAlign),
          bits(data),
          maxOutputBytes_(maxOutputBytes),
          rowBytes_(static_cast<std::size_t>((columns + 7) / 8)),
          // A real row has at most one change per pixel; a row far past that is
          // damaged data that would otherwise grow without bound.
          maxElements_(static_cast<std::size_t>(2 * columns + 64)) {}

    Bytes decode();

private:
    using Row = std::vector<std::int64_t>;

    // Below 0 the rows are two-dimensional, 0 makes them one-dimensional, and above 0 a tag bit
    // before each row decides.
    const std::int64_t k;
    const std::int64_t columns;
    // 0 means that the height is unknown and the data decides where the image ends.
    const std::int64_t rows;
    const bool blackIs1;
    const bool encodedByteAlign;
    Bits bits;
    const std::size_t maxOutputBytes_;
    const std::size_t rowBytes_;
    const std::size_t maxElements_;

    void _skipEolAndFill();
    std::optional<std::int64_t> _readRunCode(bool white);
    std::optional<Mode> _readMode();
    // Both row readers fill row with the positions where the colour changes. Entries at even
    // indexes start black and those at odd indexes start white, so a row that begins black has 0
    // as its first entry. False means that no row was found here, CodingError that a row broke
    // off.
    bool _decodeOneDRow(Row& row);
    bool _decodeTwoDRow(const Row& reference, const Row& referenceMax, Row& row);
    void _renderRow(const Row& row, std::uint8_t* out) const;
    // Runs of length 0 and vertical moves to the left add entries without moving right, so the
    // position alone does not bound the row. With 1728 columns the limit is 3520 entries.
    void _append(Row& row, std::int64_t position) const {
        if (row.size() >= maxElements_) throw CodingError{};
        row.push_back(position);
    }

    static const std::string_view _whiteCodes;
    static const std::string_view _blackCodes;
    static std::map<std::pair<unsigned, std::uint32_t>, int> _parseTable(std::string_view text);
    static RunLookup _buildRunLookup(std::string_view text);
    static const RunLookup& _whiteLookup();
    static const RunLookup& _blackLookup();
    static const ModeLookup& _modeLookup();
};

// The run-length codes of ITU-T T.4: terminating codes 0-63, make-up codes
// 64-1728, then the extended make-up codes 1792-2560 that both colours share.
const std::string_view CcittDecoder::_whiteCodes =
    "00110101 0|000111 1|0111 2|1000 3|1011 4|1100 5|1110 6|1111 7\n"
    "10011 8|10100 9|00111 10|01000 11|001000 12|000011 13|110100 14|110101 15\n"
    "101010 16|101011 17|0100111 18|0001100 19|0001000 20|0010111 21|0000011 22|0000100 23\n"
    "0101000 24|0101011 25|0010011 26|0100100 27|0011000 28|00000010 29|00000011 30|00011010 31\n"
    "00011011 32|00010010 33|00010011 34|00010100 35|00010101 36|00010110 37|00010111 38|00101000 39\n"
    "00101001 40|00101010 41|00101011 42|00101100 43|00101101 44|00000100 45|00000101 46|00001010 47\n"
    "00001011 48|01010010 49|01010011 50|01010100 51|01010101 52|00100100 53|00100101 54|01011000 55\n"
    "01011001 56|01011010 57|01011011 58|01001010 59|01001011 60|00110010 61|00110011 62|00110100 63\n"
    "11011 64|10010 128|010111 192|0110111 256|00110110 320|00110111 384|01100100 448|01100101 512\n"
    "01101000 576|01100111 640|011001100 704|011001101 768|011010010 832|011010011 896|011010100 960\n"
    "011010101 1024|011010110 1088|011010111 1152|011011000 1216|011011001 1280|011011010 1344\n"
    "011011011 1408|010011000 1472|010011001 1536|010011010 1600|011000 1664|010011011 1728\n"
    "00000001000 1792|00000001100 1856|00000001101 1920|000000010010 1984|000000010011 2048\n"
    "000000010100 2112|000000010101 2176|000000010110 2240|000000010111 2304|000000011100 2368\n"
    "000000011101 2432|000000011110 2496|000000011111 2560";

const std::string_view CcittDecoder::_blackCodes =
    "0000110111 0|010 1|11 2|10 3|011 4|0011 5|0010 6|00011 7\n"
    "000101 8|000100 9|0000100 10|0000101 11|0000111 12|00000100 13|00000111 14|000011000 15\n"
    "0000010111 16|0000011000 17|0000001000 18|00001100111 19|00001101000 20|00001101100 21\n"
    "00000110111 22|00000101000 23|00000010111 24|00000011000 25|000011001010 26|000011001011 27\n"
    "000011001100 28|000011001101 29|000001101000 30|000001101001 31|000001101010 32|000001101011 33\n"
    "000011010010 34|000011010011 35|000011010100 36|000011010101 37|000011010110 38|000011010111 39\n"
    "000001101100 40|000001101101 41|000011011010 42|000011011011 43|000001010100 44|000001010101 45\n"
    "000001010110 46|000001010111 47|000001100100 48|000001100101 49|000001010010 50|000001010011 51\n"
    "000000100100 52|000000110111 53|000000111000 54|000000100111 55|000000101000 56|000001011000 57\n"
    "000001011001 58|000000101011 59|000000101100 60|000001011010 61|000001100110 62|000001100111 63\n"
    "0000001111 64|000011001000 128|000011001001 192|000001011011 256|000000110011 320\n"
    "000000110100 384|000000110101 448|0000001101100 512|0000001101101 576|0000001001010 640\n"
    "0000001001011 704|0000001001100 768|0000001001101 832|0000001110010 896|0000001110011 960\n"
    "0000001110100 1024|0000001110101 1088|0000001110110 1152|0000001110111 1216|0000001010010 1280\n"
    "0000001010011 1344|0000001010100 1408|0000001010101 1472|0000001011010 1536|0000001011011 1600\n"
    "0000001100100 1664|0000001100101 1728\n"
    "00000001000 1792|00000001100 1856|00000001101 1920|000000010010 1984|000000010011 2048\n"
    "000000010100 2112|000000010101 2176|000000010110 2240|000000010111 2304|000000011100 2368\n"
    "000000011101 2432|000000011110 2496|000000011111 2560";

// Maps code length and code value to the run length. The length is part of the key because codes
// such as 011 and 0011 share the value 3. A piece that is not two words parted by one space is
// skipped.
std::map<std::pair<unsigned, std::uint32_t>, int> CcittDecoder::_parseTable(std::string_view text) {
    std::map<std::pair<unsigned, std::uint32_t>, int> table;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("|\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // For the last piece end is text.size(), so start passes it and the loop ends.
        start = end + 1;
        const std::size_t space = piece.find(' ');
        if (space == std::string_view::npos || space == 0 || space + 1 >= piece.size() ||
            piece.find(' ', space + 1) != std::string_view::npos) {
            continue;
        }
        const std::string_view code = piece.substr(0, space);
        const std::string_view run = piece.substr(space + 1);
        std::uint32_t value = 0;
        for (char c : code) value = value << 1 | static_cast<std::uint32_t>(c == '1');
        table[{static_cast<unsigned>(code.size()), value}] = std::stoi(std::string(run));
    }
    return table;
}

// Fills each slot whose 13-bit index begins with a given code, so that one array read finds the
// run whatever bits follow. The white code 0111 for run 2 has value 7 and length 4: slots 3584 to
// 4095 get 2 * 16 + 4 = 36.
RunLookup CcittDecoder::_buildRunLookup(std::string_view text) {
    RunLookup lookup{};
    // The map orders codes by length, so shorter codes are written first.
    for (const auto& [key, run] : _parseTable(text)) {
        const auto [length, value] = key;
        const std::uint32_t first = value << (13 - length);
        const std::uint32_t count = 1u << (13 - length);
        for (std::uint32_t slot = first; slot < first + count; ++slot) {
            // The largest entry, run 2560 with a 12-bit code, is 40972 and fits 16 bits. Run 0
            // still gives a nonzero entry because of its length.
            if (lookup[slot] == 0) lookup[slot] = static_cast<std::uint16_t>(run * 16 + static_cast<int>(length));
        }
    }
    return lookup;
}

// Built on the first call and kept; C++ guards the initialisation of a local static against
// concurrent first calls.
const RunLookup& CcittDecoder::_whiteLookup() {
    static const RunLookup lookup = _buildRunLookup(_whiteCodes);
    return lookup;
}

const RunLookup& CcittDecoder::_blackLookup() {
    static const RunLookup lookup = _buildRunLookup(_blackCodes);
    return lookup;
}

// Works like _buildRunLookup with a 7-bit index. Code 011 stands at position 3 and fills slots 48
// to 63 with (3 + 1) * 16 + 3 = 67, which _readMode turns back into Mode::vr1.
const ModeLookup& CcittDecoder::_modeLookup() {
    static const ModeLookup lookup = [] {
        // In the order of Mode, without eol (found by its own 12-bit test).
        constexpr std::string_view codes[] = {"0001",    "001", "1",      "011",    "000011",
                                              "0000011", "010", "000010", "0000010"};
        ModeLookup table{};
        std::vector<std::pair<std::size_t, int>> byLength;
        for (int i = 0; i < 9; ++i) byLength.emplace_back(codes[i].size(), i);
        std::sort(byLength.begin(), byLength.end());
        for (const auto& [length, mode] : byLength) {
            std::uint32_t value = 0;
            for (char c : codes[mode]) value = value << 1 | static_cast<std::uint32_t>(c == '1');
            const std::uint32_t first = value << (7 - length);
            for (std::uint32_t slot = first; slot < first + (1u << (7 - length)); ++slot) {
                if (table[slot] == 0)
                    table[slot] = static_cast<std::uint16_t>((mode + 1) * 16 + static_cast<int>(length));
            }
        }
        return table;
    }();
    return lookup;
}

// Moves past any number of EOL codes (eleven zeros and a one) and the zero fill before them. Fill
// goes one bit at a time so that the zeros belonging to the EOL stay in view: with 14 zeros and a
// one, three single skips leave a window equal to 1.
void CcittDecoder::_skipEolAndFill() {
    while (true) {
        const std::optional<std::uint32_t> next = bits.peek(12);
        if (!next) {
            // With fewer than 12 bits left, an all-zero tail is dropped so that decode() sees the
            // end of the data; other bits may still hold a short last row and are left alone.
            if (bits.remainingAllZero()) bits.skipToEnd();
            return;
        }
        if (*next == 1) {
            bits.skip(12);
        } else if (*next == 0) {
            bits.skip(1);
        } else {
            return;
        }
    }
}

// Reads one whole run: make-up codes, 64 and above, are added up until a terminating code below 64
// ends it. A white run of 200 is 010111 for 192 and then 10011 for 8. Gives nothing on an unknown
// code or when the data ends inside one.
std::optional<std::int64_t> CcittDecoder::_readRunCode(bool white) {
    const RunLookup& lookup = white ? _whiteLookup() : _blackLookup();
    std::int64_t run = 0;
    while (true) {
        const auto [index, available] = bits.peekFilled(13);
        const std::uint16_t slot = lookup[index];
        const unsigned length = slot & 15u;
        // A match longer than the real bits rests on the zeros that peekFilled added and does not
        // count.
        if (slot == 0 || length > available) return std::nullopt;
        bits.skip(length);
        const int part = slot >> 4;
        run += part;
        if (part < 64) return run;
    }
}

std::optional<Mode> CcittDecoder::_readMode() {
    // Must come before the table, where seven zeros have no slot: taken for an unknown code, an
    // EOL would make _decodeTwoDRow throw and lose the row it had begun.
    if (bits.peek(12) == std::optional<std::uint32_t>(1)) {
        bits.skip(12);
        return Mode::eol;
    }
    const auto [index, available] = bits.peekFilled(7);
    const std::uint16_t slot = _modeLookup()[index];
    const unsigned length = slot & 15u;
    if (slot == 0 || length > available) return std::nullopt;
    bits.skip(length);
    return static_cast<Mode>((slot >> 4) - 1);
}

// Reads white and black runs in turn, white first, and records where each one ends. With 10
// columns, runs of 3, 4 and 3 give the entries 3, 7, 10.
bool CcittDecoder::_decodeOneDRow(Row& row) {
    row.clear();
    bool white = true;
    std::int64_t position = 0;
    while (position < columns) {
        const std::optional<std::int64_t> run = _readRunCode(white);
        if (!run) {
            // Failure on the first code means that no row starts here; later it means a row cut
            // short. decode() stops in both cases without painting it.
            if (row.empty() && position == 0) return false;
            throw CodingError{};
        }
        // The last run may pass columns; _renderRow clamps it.
        position += *run;
        _append(row, position);
        white = !white;
    }
    return true;
}

// Reads a row as changes relative to the line above. a0 is the position reached so far, b1 and b2
// are two successive changes of the reference. If that has changes at 3 and 7, a row starts with
// b1 = 3 and b2 = 7, so vr1 records 4 and turns to black.
bool CcittDecoder::_decodeTwoDRow(const Row& reference, const Row& referenceMax, Row& row) {
    row.clear();
    // Starts at -1 rather than 0 so that a reference change at pixel 0 still lies right of a0.
    std::int64_t a0 = -1;
    bool white = true;
    while (a0 < columns) {
        const std::optional<Mode> mode = _readMode();
        if (!mode) {
            if (row.empty() && a0 < 1) return false;
            throw CodingError{};
        }
        // An EOL ends the row early: changes already read are kept, and without any there is no
        // row.
        if (*mode == Mode::eol) return !row.empty();

        // b1: the first changing element of the reference line right of a0 whose
        // colour change is opposite to a0's colour. referenceMax (the running
        // maximum of the line) is ascending even when the line is not, and the
        // first element greater than a0 is where the running maximum first passes it.
        std::size_t index = static_cast<std::size_t>(std::upper_bound(referenceMax.begin(), referenceMax.end(), a0) -
                                                     referenceMax.begin());
        // Even indexes turn to black and odd ones to white, so b1 needs an even index while a0 is
        // white and an odd one while it is black. The wrong parity moves on by one.
        if ((index % 2 == 1) == white) ++index;
        const std::int64_t b1 = index < reference.size() ? reference[index] : columns;
        const std::int64_t b2 = index + 1 < reference.size() ? reference[index + 1] : columns;

        switch (*mode) {
            // The current run continues past b2, so nothing is recorded and the colour stays.
            case Mode::pass: a0 = b2; break;
            case Mode::horizontal: {
                const std::optional<std::int64_t> first = _readRunCode(white);
                const std::optional<std::int64_t> second = first ? _readRunCode(!white) : std::nullopt;
                if (!second) throw CodingError{};
                // max turns the -1 of the row's start into pixel 0, where the first run begins.
                // The two runs bring the colour back to what it was, so white is left alone.
                const std::int64_t a1 = std::max<std::int64_t>(a0, 0) + *first;
                const std::int64_t a2 = a1 + *second;
                _append(row, a1);
                _append(row, a2);
                a0 = a2;
                break;
            }
            default: {
                // An offset to the left can put a1 before a0, so entries need not ascend; this is
                // why decode() keeps referenceMax.
                const std::int64_t a1 = b1 + verticalOffset(*mode);
                _append(row, a1);
                a0 = a1;
                white = !white;
                break;
            }
        }
    }
    return true;
}

// Paints each pair of an even and the following odd entry as a black span. A last entry without a
// partner paints nothing, which suits a row whose white runs to the right edge. Clamping keeps
// positions beyond the row from reaching other memory.
void CcittDecoder::_renderRow(const Row& row, std::uint8_t* out) const {
    // The row arrives all white; black spans set bits (BlackIs1) or clear them.
    auto clamp = [this](std::int64_t position) { return std::clamp<std::int64_t>(position, 0, columns); };
    for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
        std::int64_t from = clamp(row[i]);
        const std::int64_t to = clamp(row[i + 1]);
        // Single bits up to a byte boundary, then whole bytes, then the remaining bits: a span
        // from 3 to 21 paints bits 3 to 7 of byte 0, all of byte 1 and the first 5 bits of byte 2.
        for (; from < to && (from % 8) != 0; ++from) {
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (from % 8));
            out[from / 8] = blackIs1 ? out[from / 8] | bit : out[from / 8] & ~bit;
        }
        for (; from + 8 <= to; from += 8) out[from / 8] = blackIs1 ? 0xFF : 0x00;
        for (; from < to; ++from) {
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (from % 8));
            out[from / 8] = blackIs1 ? out[from / 8] | bit : out[from / 8] & ~bit;
        }
    }
    // Clears the bits after the last pixel, which the white fill had set; with BlackIs1 they are 0
    // already. For columns % 8 = 3 the mask is 0xE0.
    if (!blackIs1 && columns % 8 != 0) out[rowBytes_ - 1] &= static_cast<std::uint8_t>(0xFF00u >> (columns % 8));
}

Bytes CcittDecoder::decode() {
    const std::uint8_t whiteByte = blackIs1 ? 0x00 : 0xFF;
    // Refuses too great a known height before decoding anything. Dividing instead of multiplying
    // avoids overflow, and the check also bounds the product used for padding at the end.
    if (rows > 0 && (static_cast<std::uint64_t>(rows) > maxOutputBytes_ / rowBytes_)) {
        throwOutputLimit("CCITTFaxDecode", maxOutputBytes_);
    }
    CappedOutput out(maxOutputBytes_, "CCITTFaxDecode");
    // The first row is coded against an imaginary white line, which has no change before the right
    // edge.
    Row reference{columns, columns};
    Row referenceMax = reference;
    Row row;
    std::int64_t decoded = 0;
    while (rows == 0 || decoded < rows) {
        // The leftover bits of the previous row must go before the search for EOL codes, which
        // would otherwise take them for code.
        if (encodedByteAlign) bits.alignToByte();
        _skipEolAndFill();
        if (bits.bytePosition >= bits.data.size()) break;
        bool twoD = k < 0;
        if (k > 0) {
            const std::optional<std::uint32_t> tag = bits.peek(1);
            if (!tag) break;
            bits.skip(1);
            // A tag of 1 announces a one-dimensional row, 0 a two-dimensional one.
            twoD = *tag == 0;
        }
        try {
            // Nothing is appended until the row has been read, so a broken one leaves no partial
            // output.
            if (!(twoD ? _decodeTwoDRow(reference, referenceMax, row) : _decodeOneDRow(row))) break;
        } catch (const CodingError&) {
            break;
        }
        // The row is remembered by its offset and the pointer taken after the append, so nothing
        // depends on the buffer staying in place while it grows.
        const std::size_t at = out.size();
        out.appendRepeated(whiteByte, rowBytes_);
        _renderRow(row, out.bytes().data() + at);

        reference.assign(row.begin(), row.end());
        // The two extra entries stand for the right edge, as b1 and b2 when no real change is
        // left.
        reference.push_back(columns);
        reference.push_back(columns);
        referenceMax.resize(reference.size());
        // Entries 5, 3, 8 give 5, 5, 8, the ascending order that upper_bound needs.
        std::int64_t runningMax = INT64_MIN;
        for (std::size_t i = 0; i < reference.size(); ++i)
            referenceMax[i] = runningMax = std::max(runningMax, reference[i]);
        ++decoded;
    }
    if (rows > 0 && decoded < rows) out.appendRepeated(whiteByte, static_cast<std::size_t>(rows - decoded) * rowBytes_);
    return out.take();
}

}  // namespace

Bytes CcittFaxFilter::decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const {
    const std::int64_t columns = intParam(parameters, "Columns", 1728);
    // Must precede the construction of the decoder, whose sizes derive from columns; 0 would make
    // rowBytes_ 0.
    if (columns < 1 || columns > kMaxColumns) {
        throw CosFormatException("CCITTFaxDecode: Columns " + std::to_string(columns) + " out of range");
    }
    CcittDecoder decoder(intParam(parameters, "K", 0), columns, intParam(parameters, "Rows", 0),
                         trueParam(parameters, "BlackIs1"), trueParam(parameters, "EncodedByteAlign"), data,
                         limits.maxOutputBytes);
    return decoder.decode();
}

}  // namespace pdf
