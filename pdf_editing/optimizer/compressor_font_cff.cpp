/*
 * Subsets a CFF font program without renumbering its glyphs: outlines that are not kept shrink to
 * a bare endchar, and shorter structures are spliced in where the old ones lay. The constructor
 * reads the header, the INDEXes, the Top DICT and the charset into byte ranges over bytes_, which
 * the subsetting then only reads. subset marks the wanted glyphs, lets _usage follow their
 * charstrings to the subroutines and accent parts they need, and hands both to _subset. That one
 * collects the replacement regions first, then patches offsets in a copy of the old length, and
 * joins copy and replacements last. Patched numbers keep their operand width, so the DICTs keep
 * their length.
 */
#include "pdf_editing/optimizer/compressor_font_cff.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pdf_objects/exceptions.h"

namespace pdf::detail {
namespace {

[[noreturn]] void fail(const char* message) {
    throw CosFormatException(message);
}

// DICT operators as _dict stores them: a one-byte operator is its own key, an escaped one (12, x)
// becomes 12 * 256 + x, which is 3072 + x. The pair 12 30 is therefore found under 3102.
constexpr int kCharset = 15;
constexpr int kEncoding = 16;
constexpr int kCharStrings = 17;
constexpr int kPrivate = 18;
constexpr int kSubrs = 19;
constexpr int kCharstringType = 3072 + 6;
constexpr int kSyntheticBase = 3072 + 20;
constexpr int kPostScript = 3072 + 21;
constexpr int kRos = 3072 + 30;
constexpr int kFdArray = 3072 + 36;
constexpr int kFdSelect = 3072 + 37;

// Codes 161 to 251 that StandardEncoding names, in code order. The standard
// strings list those names in the same order, from SID 96 on.
constexpr std::uint8_t kStandardHighCodes[] = {161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174,
                                               175, 177, 178, 179, 180, 182, 183, 184, 185, 186, 187, 188, 189, 191,
                                               193, 194, 195, 196, 197, 198, 199, 200, 202, 203, 205, 206, 207, 208,
                                               225, 227, 232, 233, 234, 235, 241, 245, 248, 249, 250, 251};
// The highest SID of a StandardEncoding glyph.
constexpr std::uint32_t kLastStandardSid = 95 + std::size(kStandardHighCodes);

// Thrown while rebuilding more than the CharStrings (subroutines, charset,
// FDSelect) when a structure lies where that cannot move it; the subset then
// rebuilds the CharStrings alone.
struct LayoutConflict {};

// A number on a charstring's argument stack; only integers are followed.
struct StackValue {
    std::int32_t value;
    // When false, value is a meaningless 0. A fraction on the stack is harmless until it is used
    // as a subroutine number or an accent code, and only then does the scan give up.
    bool known;
};

// Type 2 charstrings store a subroutine number less a bias that depends on how many subroutines
// the INDEX holds. With 1240 subroutines the operand -1131 calls number 0; with 1239 the same call
// needs -107. An INDEX that changes size across such a limit would redirect its calls.
std::int32_t subrBias(std::size_t count) {
    if (count < 1240) return 107;
    if (count < 33900) return 1131;
    return 32768;
}

// Follows the Type 2 charstring of one glyph through its subroutine calls, to
// learn which subroutines it calls and which glyphs an accented endchar builds
// it from. Anything it cannot follow for sure (arithmetic on the stack, a
// computed or out-of-range subroutine number, reserved operators, deep nesting,
// too much work) makes it give up: the caller then keeps every subroutine.
class CharstringScan {
public:
    struct Subrs {
        // Neither pointer is owned. A null index stands for a font without these subroutines, and
        // a call then ends the scan; otherwise used has one flag for each entry of the index.
        const CffIndex* index = nullptr;
        std::vector<bool>* used = nullptr;
    };

    CharstringScan(ByteView cff, Subrs global) : cff_(cff), global_(global) {}

    // False when the glyph cannot be followed. seac receives (base, accent) codes.
    bool scan(std::size_t begin, std::size_t end, Subrs local, std::optional<std::pair<int, int>>& seac) {
        // The calls are kept as explicit frames instead of recursion. The argument stack and the
        // stem count lie outside the frames, because a subroutine works on its caller's arguments
        // and may declare hints for it.
        struct Frame {
            ByteView code;
            std::size_t position;
        };
        std::vector<Frame> frames{{cff_.sub(begin, end - begin), 0}};
        std::vector<StackValue> stack;
        std::size_t stems = 0;
        while (!frames.empty()) {
            // Counted once for each loop step, including the step that drops a finished frame.
            // work_ is a member, so the scans of all glyphs draw on the same budget, and once it
            // is spent every later scan fails too.
            if (++work_ > kWorkBudget) return false;
            Frame& frame = frames.back();
            // Code that runs out without a return or endchar is treated like a return. When that
            // happens in the glyph's own frame, the loop ends and the scan counts as a success.
            if (frame.position >= frame.code.size()) {
                frames.pop_back();
                continue;
            }
            const ByteView code = frame.code;
            // A reference into frames, valid only until a frame is pushed or popped; the call and
            // return cases leave the switch at once for that reason. It has already moved past the
            // call operator when a subroutine is pushed, so the caller resumes behind it.
            std::size_t& at = frame.position;
            const std::uint8_t b = code.at(at++);
            if (b >= 32 || b == 28) {
                if (stack.size() >= kMaxStack) return false;
                if (b == 28) {
                    // A 16-bit number: CJK faces call most of their thousands of
                    // subroutines by numbers this large.
                    stack.push_back({static_cast<std::int16_t>(code.be16(at)), true});
                    at += 2;
                } else if (b <= 246) {
                    // One byte covers -107 to 107: 139 is 0 and 246 is 107.
                    stack.push_back({b - 139, true});
                } else if (b <= 250) {
                    // Two bytes cover 108 to 1131, so 247 0 is 108 and 250 255 is 3 * 256 + 255 +
                    // 108 = 1131. The branch for 251 to 254 mirrors this for -108 to -1131.
                    stack.push_back({(b - 247) * 256 + code.at(at++) + 108, true});
                } else if (b <= 254) {
                    stack.push_back({-(b - 251) * 256 - code.at(at++) - 108, true});
                } else {
                    (void)code.sub(at, 4);
                    at += 4;
                    // Lead byte 255 is followed by a 16.16 fixed-point number. Its four bytes are
                    // skipped, but an entry must still be pushed, or the stem count and the
                    // operands below would be off.
                    stack.push_back({0, false});
                }
                continue;
            }
            switch (b) {
                case 1:   // hstem
                case 3:   // vstem
                case 18:  // hstemhm
                case 23:  // vstemhm
                    // A stem hint takes two arguments. An odd one left over is the glyph's width,
                    // which the division drops: five arguments are two stems.
                    stems += stack.size() / 2;
                    stack.clear();
                    break;
                case 19:  // hintmask
                case 20:  // cntrmask: arguments left on the stack are vertical stems
                    stems += stack.size() / 2;
                    stack.clear();
                    (void)code.sub(at, (stems + 7) / 8);
                    // The mask follows the operator with one bit for each stem declared so far,
                    // rounded up to bytes: nine stems take two. A wrong stem count here would make
                    // mask bytes be read as operators.
                    at += (stems + 7) / 8;
                    break;
                case 10:    // callsubr
                case 29: {  // callgsubr
                    Subrs subrs = b == 10 ? local : global_;
                    // frames also holds the glyph itself, so with kMaxNesting at 10 a tenth nested
                    // call still passes, and an eleventh finds 11 frames and is refused.
                    if (!subrs.index || stack.empty() || !stack.back().known || frames.size() > kMaxNesting)
                        return false;
                    const std::size_t count = subrs.index->entries.size();
                    // Added in 64 bits and checked on both sides before it serves as an index:
                    // with 50 subroutines the bias is 107, so -107 calls number 0 and -58 would be
                    // number 49, the last one.
                    std::int64_t number = std::int64_t{stack.back().value} + subrBias(count);
                    stack.pop_back();
                    if (number < 0 || static_cast<std::size_t>(number) >= count) return false;
                    (*subrs.used)[static_cast<std::size_t>(number)] = true;
                    auto [from, to] = subrs.index->entries[static_cast<std::size_t>(number)];
                    // Only the number was popped, so what lies under it stays on the stack as the
                    // subroutine's arguments.
                    frames.push_back({cff_.sub(from, to - from), 0});
                    break;
                }
                case 11:  // return
                    frames.pop_back();
                    break;
                case 14:  // endchar; four arguments more build an accented glyph
                    if (stack.size() >= 4) {
                        // Read from the top of the stack, so a width in front of the four
                        // arguments makes no difference. Both values are StandardEncoding codes,
                        // not glyph numbers; _usage translates them.
                        const StackValue& base = stack[stack.size() - 2];
                        const StackValue& accent = stack[stack.size() - 1];
                        if (!base.known || !accent.known) return false;
                        seac = std::pair{base.value, accent.value};
                    }
                    return true;
                case 4:
                case 5:
                case 6:
                case 7:
                case 8:
                case 21:
                case 22:
                case 24:
                case 25:
                case 26:
                case 27:
                case 30:
                case 31:  // path operators
                    stack.clear();
                    break;
                case 12: {
                    const std::uint8_t op = code.at(at++);
                    // dotsection and the flex family clear the stack; the
                    // arithmetic and storage operators are not followed.
                    if (op != 0 && (op < 34 || op > 37)) return false;
                    stack.clear();
                    break;
                }
                default: return false;
            }
        }
        return true;
    }

private:
    static constexpr std::size_t kMaxStack = 48;
    // The call depth that Type 2 charstrings allow.
    static constexpr std::size_t kMaxNesting = 10;
    // Bytes interpreted for all glyphs of one font together: a kept glyph set of
    // a large CJK font needs a few million, a hostile program with nested
    // subroutine calls would need billions.
    static constexpr std::size_t kWorkBudget = std::size_t{1} << 24;

    ByteView cff_;
    Subrs global_;
    // Bytes interpreted so far by this object, not by one scan.
    std::size_t work_ = 0;
};

// An FDSelect (formats 0 and 3): the Font DICT of each glyph and where the data ends.
struct FdSelect {
    // One entry for each glyph. Glyphs that a format 3 table does not reach keep the 0 that resize
    // gave them.
    std::vector<std::uint32_t> fds;
    std::size_t end = 0;
};

FdSelect readFdSelect(ByteView cff, std::size_t offset, std::size_t glyphCount) {
    FdSelect select;
    select.fds.resize(glyphCount);
    const std::uint8_t format = cff.at(offset);
    if (format == 0) {
        for (std::size_t g = 0; g < glyphCount; ++g) select.fds[g] = cff.at(offset + 1 + g);
        select.end = offset + 1 + glyphCount;
        return select;
    }
    if (format != 3) fail("invalid CFF FDSelect");
    // Format 3 is a count, then three bytes for each range (first glyph, Font DICT) and a closing
    // two-byte sentinel. Ranges starting at 0 with DICT 0 and at 5 with DICT 1, and a sentinel of
    // 9, give glyphs 0 to 4 DICT 0 and glyphs 5 to 8 DICT 1.
    const std::size_t ranges = cff.be16(offset + 1);
    (void)cff.sub(offset + 3, checkedAdd(checkedMul(ranges, 3), 2));
    for (std::size_t r = 0; r < ranges; ++r) {
        const std::size_t at = offset + 3 + 3 * r;
        const std::size_t first = cff.be16(at);
        const std::size_t last = cff.be16(at + 3);  // the next range's first glyph, or the sentinel
        // Each range ends where the next begins, so a first range at 0 and rising starts leave no
        // gap and no overlap. An empty range (last equal to first) is accepted.
        if (last < first || (r == 0 && first != 0)) fail("invalid CFF FDSelect");
        // A sentinel beyond the glyph count is tolerated; the second condition keeps the write
        // inside fds.
        for (std::size_t g = first; g < last && g < glyphCount; ++g) select.fds[g] = cff.at(at + 2);
    }
    select.end = offset + 3 + 3 * ranges + 2;
    return select;
}

void append16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A charset for glyphs 1 .. values.size() - 1 in format 0 or 2, whichever is shorter.
Bytes writeCharset(const std::vector<std::uint32_t>& values) {
    // Format 2 stores runs of consecutive values as first value and number of followers, two bytes
    // each. For the values 0, 5, 6, 7, 20 the runs are (5, 2) and (20, 0): 9 bytes. The plain list
    // also needs 1 + 4 * 2 = 9, and the runs win a tie. Glyph 0 is implied and not written.
    Bytes ranges{2};
    for (std::size_t g = 1; g < values.size();) {
        std::size_t next = g + 1;
        while (next < values.size() && values[next] == values[next - 1] + 1 && next - g <= 0xFFFF) ++next;
        append16(ranges, values[g]);
        // The follower count must fit 16 bits, which is why a run stops at 65536 glyphs.
        append16(ranges, next - g - 1);
        g = next;
    }
    if (ranges.size() <= 1 + 2 * (values.size() - 1)) return ranges;
    Bytes list{0};
    for (std::size_t g = 1; g < values.size(); ++g) append16(list, values[g]);
    return list;
}

// An FDSelect in format 3.
Bytes writeFdSelect(const std::vector<std::uint32_t>& fds) {
    // The ranges are gathered first because their count is written in front of them. Glyphs with
    // DICTs 0, 0, 1 give the ranges (0, 0) and (2, 1) and the sentinel 3, 11 bytes in all.
    Bytes ranges;
    std::size_t count = 0;
    for (std::size_t g = 0; g < fds.size(); ++g) {
        if (g > 0 && fds[g] == fds[g - 1]) continue;
        append16(ranges, g);
        ranges.push_back(static_cast<std::uint8_t>(fds[g]));
        ++count;
    }
    Bytes out{3};
    append16(out, count);
    out.insert(out.end(), ranges.begin(), ranges.end());
    append16(out, fds.size());
    return out;
}

}  // namespace

// Maps a StandardEncoding code to the SID of its glyph name. Codes 32 to 126 are SIDs 1 to 95, so
// 65 gives 34; code 161 gives 96. A code without a name gives 0, which is .notdef, and callers
// must treat it as not found.
std::uint32_t cffStandardEncodingSid(std::uint32_t code) {
    if (code >= 32 && code <= 126) return code - 31;
    for (std::size_t i = 0; i < std::size(kStandardHighCodes); ++i)
        if (kStandardHighCodes[i] == code) return static_cast<std::uint32_t>(96 + i);
    return 0;
}

// ---- reading -----------------------------------------------------------------------

Cff::Cff(Bytes bytes) : bytes_(std::move(bytes)) {
    ByteView data(bytes_);
    if (data.size() < 4 || data.at(0) != 1 || data.at(2) < 4 || data.at(2) > data.size())
        fail("unsupported CFF version");
    // The Name, Top DICT, String and Global Subr INDEXes follow the header without a gap and no
    // offset names them, so each is found only at the end of the one before. They have to be read
    // in this order.
    CffIndex names = _index(data.at(2));
    CffIndex topDicts = _index(static_cast<std::int64_t>(names.end));
    if (names.entries.size() != 1 || topDicts.entries.size() != 1) fail("CFF font collections are not subset");
    top_ = _dict(topDicts.entries[0].first, topDicts.entries[0].second);
    strings_ = _index(static_cast<std::int64_t>(topDicts.end));
    globalSubrs_ = _index(static_cast<std::int64_t>(strings_.end));

    std::optional<std::int64_t> charStrings = _value(top_, kCharStrings);
    if (!charStrings) fail("CFF has no CharStrings");
    // A CharStrings INDEX in front of this point would lie over structures that were just read,
    // and rebuilding it would destroy them.
    if (*charStrings < static_cast<std::int64_t>(globalSubrs_.end)) fail("CFF CharStrings overlaps the header indexes");
    charStrings_ = _index(*charStrings);
    if (charStrings_.entries.empty()) fail("empty CFF CharStrings");
    if (auto type = _value(top_, kCharstringType); type && *type != 2) fail("CFF Type 1 charstrings are not subset");
    // Has to be set before _charset runs, which refuses the predefined charset for a CID-keyed
    // font. CharStrings comes earlier still, since it supplies the number of glyphs.
    cidKeyed_ = top_.count(kRos) != 0;
    charset_ = _charset(_value(top_, kCharset).value_or(0), glyphCount());
    // In a CID-keyed font the charset holds CIDs instead of string ids. When two glyphs carry the
    // same CID, the later one replaces the earlier one in the map.
    if (cidKeyed_)
        for (std::size_t g = 0; g < charset_.size(); ++g) cidToGlyph_[charset_[g]] = static_cast<std::uint32_t>(g);
}

// Turns an INDEX at an absolute offset into absolute [begin, end) ranges of its entries.
// Everything is checked here, so callers can subtract begin from end and slice the font without
// further tests.
CffIndex Cff::_index(std::int64_t offset) const {
    ByteView data(bytes_);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > data.size() ||
        data.size() - static_cast<std::size_t>(offset) < 2)
        fail("invalid CFF INDEX offset");
    const auto start = static_cast<std::size_t>(offset);
    CffIndex index;
    index.start = start;
    const std::size_t count = data.be16(start);
    // An empty INDEX is the two count bytes alone, with no offSize and no offsets to read.
    if (count == 0) {
        index.end = start + 2;
        return index;
    }
    if (data.size() - start < 3) fail("short CFF INDEX");
    const std::size_t offSize = data.at(start + 2);
    if (offSize < 1 || offSize > 4) fail("invalid CFF offSize");
    // The data begins behind count + 1 offsets, and the stored offsets count from 1. Offsets 1, 4,
    // 4 therefore describe a first entry of three bytes at base and an empty second one.
    const std::size_t base = start + 3 + offSize * (count + 1);
    if (base > data.size()) fail("short CFF offsets");
    std::vector<std::size_t> offsets(count + 1);
    for (std::size_t i = 0; i <= count; ++i) {
        std::size_t value = 0;
        for (std::size_t k = 0; k < offSize; ++k) value = (value << 8) | data.at(start + 3 + i * offSize + k);
        // The first offset must be 1 and none may be lower than the one before or point past the
        // font. This is what guarantees begin <= end for each entry.
        if (value < 1 || value - 1 > data.size() - base || (i == 0 && value != 1) || (i > 0 && value < offsets[i - 1]))
            fail("invalid CFF INDEX range");
        offsets[i] = value;
    }
    index.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        index.entries.emplace_back(base + offsets[i] - 1, base + offsets[i + 1] - 1);
    index.end = base + offsets[count] - 1;
    return index;
}

// Collects operands until an operator byte closes them, then files them under that operator. An
// operator that occurs twice keeps its last operands.
CffDict Cff::_dict(std::size_t start, std::size_t end) const {
    // Cut only at the end, not at start, so that the positions recorded with the operands are
    // offsets into the whole font. _patchNumber relies on that when it writes into a copy of it.
    ByteView data = ByteView(bytes_).sub(0, end);
    CffDict dict;
    std::vector<CffOperand> operands;
    std::size_t at = start;
    auto need = [&](std::size_t n) {
        if (end - at < n) fail("short CFF DICT");
    };
    while (at < end) {
        const std::uint8_t b0 = data.at(at);
        const std::size_t position = at;
        if (b0 >= 32 && b0 <= 246) {
            operands.push_back({b0 - 139, position});
            at += 1;
        } else if (b0 >= 247 && b0 <= 254) {
            need(2);
            const std::int64_t b1 = data.at(at + 1);
            operands.push_back({b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108, position});
            at += 2;
        } else if (b0 == 28) {
            need(3);
            operands.push_back({static_cast<std::int16_t>(data.be16(at + 1)), position});
            at += 3;
        } else if (b0 == 29) {
            need(5);
            operands.push_back({static_cast<std::int32_t>(data.be32(at + 1)), position});
            at += 5;
        } else if (b0 == 30) {
            ++at;
            while (true) {
                // A real number is packed in half bytes and ends with the first one that is 15.
                // Its value is not decoded: a placeholder takes its place, and the position still
                // marks where the number starts.
                if (at >= end) fail("unterminated CFF real");
                const std::uint8_t nibbles = data.at(at++);
                if ((nibbles & 0x0F) == 0x0F || (nibbles >> 4) == 0x0F) break;
            }
            operands.push_back({kCffRealPlaceholder, position});
        } else if (b0 <= 21 && b0 != 12) {
            dict[b0] = std::move(operands);
            operands.clear();
            at += 1;
        } else if (b0 == 12) {
            need(2);
            dict[3072 + data.at(at + 1)] = std::move(operands);
            operands.clear();
            at += 2;
        } else {
            fail("invalid CFF DICT byte");
        }
    }
    if (!operands.empty()) fail("trailing CFF operands");
    return dict;
}

// Gives the first operand only. An operator that is absent and one without operands look the same
// to the caller, which then applies the default or refuses.
std::optional<std::int64_t> Cff::_value(const CffDict& dict, int key) {
    auto it = dict.find(key);
    if (it == dict.end() || it->second.empty()) return std::nullopt;
    return it->second.front().value;
}

// Gives the string id, or in a CID-keyed font the CID, of each glyph. end receives the offset
// behind the table and is left untouched for the predefined charset, which has no bytes in the
// font.
std::vector<std::uint32_t> Cff::_charset(std::int64_t offset, std::size_t glyphCount, std::size_t* end) const {
    std::vector<std::uint32_t> charset;
    if (offset == 0) {
        // The predefined charset names glyph g with SID g and stops at SID 228, hence at most 229
        // glyphs.
        if (glyphCount > 229 || cidKeyed_) fail("invalid predefined CFF charset");
        for (std::size_t g = 0; g < glyphCount; ++g) charset.push_back(static_cast<std::uint32_t>(g));
        return charset;
    }
    if (offset == 1 || offset == 2) fail("predefined Expert CFF charset is not subset");
    if (offset < 0) fail("invalid CFF charset");
    ByteView data(bytes_);
    auto at = static_cast<std::size_t>(offset);
    const std::uint8_t format = data.at(at++);
    if (format > 2) fail("invalid CFF charset");
    charset.reserve(glyphCount);
    // Glyph 0 is not stored in the table; it is always 0.
    charset.push_back(0);
    while (charset.size() < glyphCount) {
        if (format == 0) {
            charset.push_back(data.be16(at));
            at += 2;
            continue;
        }
        const std::uint32_t first = data.be16(at);
        const std::uint32_t more = format == 1 ? data.at(at + 2) : data.be16(at + 2);
        at += format == 1 ? 3 : 4;
        // A range may not run past the last glyph or past 16 bits. With 10 glyphs and 8 already
        // read, a range with one follower fits and one with two is refused instead of being cut.
        if (charset.size() + more + 1 > glyphCount || first + more > 65535) fail("invalid CFF charset range");
        for (std::uint32_t k = 0; k <= more; ++k) charset.push_back(first + k);
    }
    if (end) *end = at;
    return charset;
}

// A name-keyed font has no CIDs, so the number is passed through as the glyph number, without a
// range check. In a CID-keyed font an unknown CID gives glyph 0.
std::uint32_t Cff::glyphForCid(std::uint32_t cid) const {
    if (!cidKeyed_) return cid;
    auto it = cidToGlyph_.find(cid);
    return it == cidToGlyph_.end() ? 0 : it->second;
}

// ---- writing -----------------------------------------------------------------------

Bytes Cff::_buildIndex(const std::vector<ByteView>& entries) {
    // An INDEX without entries is its count alone.
    if (entries.empty()) return {0, 0};
    std::size_t total = 0;
    for (const ByteView& e : entries) total += e.size();
    // The largest offset is total + 1, since offsets count from 1. With 254 bytes of data it is
    // 255 and fits one byte; with 255 bytes it is 256 and each offset takes two.
    const std::size_t offSize = total + 1 <= 0xFF ? 1 : total + 1 <= 0xFFFF ? 2 : total + 1 <= 0xFFFFFF ? 3 : 4;
    Bytes out;
    out.reserve(3 + offSize * (entries.size() + 1) + total);
    out.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(entries.size()));
    out.push_back(static_cast<std::uint8_t>(offSize));
    std::size_t offset = 1;
    auto writeOffset = [&] {
        for (std::size_t k = offSize; k-- > 0;) out.push_back(static_cast<std::uint8_t>(offset >> (8 * k)));
    };
    writeOffset();
    for (const ByteView& e : entries) {
        offset += e.size();
        writeOffset();
    }
    for (const ByteView& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

// Overwrites a number in the encoding form it already has, because a longer or shorter form would
// move everything behind it. A value that the form cannot hold is refused, as is a real number.
void Cff::_patchNumber(Bytes& bytes, const CffOperand& operand, std::int64_t value) {
    if (operand.value == value) return;
    const std::size_t at = operand.position;
    const std::uint8_t b0 = bytes.at(at);
    const std::int64_t magnitude = std::llabs(value);
    if (b0 >= 32 && b0 <= 246 && value >= -107 && value <= 107) {
        bytes.at(at) = static_cast<std::uint8_t>(value + 139);
    } else if (b0 >= 247 && b0 <= 254 && magnitude >= 108 && magnitude <= 1131) {
        // For 500 the rest is 392, which gives the bytes 248 and 136; read back, that is 256 + 136
        // + 108 = 500. Magnitudes below 108 do not exist in this form, so an offset cannot shrink
        // from 120 to 90 here.
        bytes.at(at) = static_cast<std::uint8_t>((magnitude - 108) / 256 + (value > 0 ? 247 : 251));
        bytes.at(at + 1) = static_cast<std::uint8_t>((magnitude - 108) % 256);
    } else if (b0 == 28 && value >= -32768 && value <= 32767) {
        bytes.at(at + 1) = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        bytes.at(at + 2) = static_cast<std::uint8_t>(value & 0xFF);
    } else if (b0 == 29 && value >= INT32_MIN && value <= INT32_MAX) {
        for (int k = 0; k < 4; ++k) bytes.at(at + 1 + k) = static_cast<std::uint8_t>((value >> (24 - 8 * k)) & 0xFF);
    } else {
        fail("CFF offset cannot retain its operand width");
    }
}

// ---- subsetting ---------------------------------------------------------------------

struct Cff::Usage {
    // One flag for each global subroutine, set while the charstrings are followed.
    std::vector<bool> global;
    // Local Subr INDEX start to the subroutines used from it.
    std::map<std::size_t, std::vector<bool>> local;
    // The INDEXes that the flags in local belong to, under the same keys.
    std::map<std::size_t, CffIndex> localIndexes;
};

// Finds the subroutines that the kept glyphs call and adds the parts of accented glyphs to kept.
// It gives nullopt when a charstring cannot be followed; parts added before that point stay in
// kept, which only makes the subset larger.
std::optional<Cff::Usage> Cff::_usage(std::vector<bool>& kept) const {
    try {
        Usage usage;
        usage.global.assign(globalSubrs_.entries.size(), false);
        // The Local Subr INDEX of a Font or Top DICT's Private DICT, if any.
        auto localSubrsOf = [&](const CffDict& dict) -> std::optional<std::size_t> {
            auto priv = dict.find(kPrivate);
            if (priv == dict.end()) return std::nullopt;
            if (priv->second.size() != 2) fail("invalid CFF Private");
            const std::int64_t size = priv->second[0].value, offset = priv->second[1].value;
            if (size < 0 || offset < 0 || static_cast<std::uint64_t>(offset + size) > bytes_.size())
                fail("invalid CFF Private range");
            CffDict privateDict = _dict(static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + size));
            auto subrs = _value(privateDict, kSubrs);
            if (!subrs) return std::nullopt;
            // The Subrs operand counts from the start of the Private DICT, not from the start of
            // the font.
            CffIndex index = _index(offset + *subrs);
            std::size_t start = index.start;
            // Keyed by where the INDEX starts, so Font DICTs that share one also share its flags,
            // and a subroutine that one of them needs is not dropped because of the other.
            usage.local.try_emplace(start, index.entries.size(), false);
            usage.localIndexes.try_emplace(start, std::move(index));
            return start;
        };

        std::vector<std::optional<std::size_t>> localOfFd;
        std::vector<std::uint32_t> fdOfGlyph;
        std::optional<std::size_t> topLocal;
        if (cidKeyed_) {
            auto fdArray = _value(top_, kFdArray);
            auto fdSelect = _value(top_, kFdSelect);
            if (!fdArray || !fdSelect || *fdSelect < 0) return std::nullopt;
            CffIndex fonts = _index(*fdArray);
            for (const auto& [from, to] : fonts.entries) localOfFd.push_back(localSubrsOf(_dict(from, to)));
            fdOfGlyph = readFdSelect(ByteView(bytes_), static_cast<std::size_t>(*fdSelect), glyphCount()).fds;
        } else {
            topLocal = localSubrsOf(top_);
        }

        // Subrs point into usage's maps, which no longer change from here on.
        auto subrsOf = [&](std::optional<std::size_t> start) -> CharstringScan::Subrs {
            if (!start) return {};
            return {&usage.localIndexes.at(*start), &usage.local.at(*start)};
        };
        CharstringScan scan(ByteView(bytes_), {&globalSubrs_, &usage.global});
        std::unordered_map<std::uint32_t, std::size_t> glyphOfSid;
        std::vector<std::size_t> work;
        for (std::size_t g = 0; g < kept.size(); ++g)
            if (kept[g]) work.push_back(g);
        while (!work.empty()) {
            const std::size_t g = work.back();
            work.pop_back();
            std::optional<std::size_t> local = topLocal;
            if (cidKeyed_) {
                // The DICT numbers come from the font's data, so each is checked before it selects
                // an entry of localOfFd.
                if (fdOfGlyph[g] >= localOfFd.size()) return std::nullopt;
                local = localOfFd[fdOfGlyph[g]];
            }
            std::optional<std::pair<int, int>> seac;
            const auto [from, to] = charStrings_.entries[g];
            if (!scan.scan(from, to, subrsOf(local), seac)) return std::nullopt;
            if (!seac) continue;
            if (cidKeyed_) return std::nullopt;
            // Built only when the first accented glyph turns up. It runs from the last glyph down,
            // so that the lowest glyph wins where several carry the same SID.
            if (glyphOfSid.empty())
                for (std::size_t k = charset_.size(); k-- > 0;) glyphOfSid[charset_[k]] = k;
            for (int code : {seac->first, seac->second}) {
                const std::uint32_t sid = code < 0 ? 0 : cffStandardEncodingSid(static_cast<std::uint32_t>(code));
                auto it = glyphOfSid.find(sid);
                if (sid == 0 || it == glyphOfSid.end()) return std::nullopt;
                // A newly added part is queued because its own subroutines are needed as well.
                // Parts already kept are not queued again, so glyphs that name each other cannot
                // keep the loop going.
                if (!kept[it->second]) {
                    kept[it->second] = true;
                    work.push_back(it->second);
                }
            }
        }
        return usage;
    } catch (const CosDataException&) {
        // Data that raises this exception here only costs the dropping of subroutines, since the
        // caller goes on without a usage.
        return std::nullopt;
    }
}

std::optional<CffSubset> Cff::subset(const PdfGlyphSet& glyphs) const {
    std::vector<bool> kept(glyphCount(), false);
    // Glyph 0 is .notdef and stays whatever was asked for. This also means the kept glyphs are
    // never an empty set.
    kept[0] = true;
    for (std::uint32_t g : glyphs)
        if (g < kept.size()) kept[g] = true;
    std::optional<Usage> usage = _usage(kept);
    if (!usage && !cidKeyed_) {
        // Accented glyphs may name any glyph of StandardEncoding as a part; without
        // following the charstrings, all of those stay.
        for (std::size_t g = 0; g < kept.size(); ++g)
            if (charset_[g] >= 1 && charset_[g] <= kLastStandardSid) kept[g] = true;
    }
    if (usage) {
        // Dropping subroutines moves more structures; when one of them sits where
        // that cannot be done, the subset keeps every subroutine instead.
        try {
            return _subset(kept, &*usage);
        } catch (const LayoutConflict&) {
        }
    }
    // Without a usage no glyph or subroutine is dropped, so CharStrings is the only region.
    // Overlaps are then reported through fail, and no LayoutConflict can leave this call.
    return _subset(kept, nullptr);
}

// Builds the new font, or gives nullopt when the emptied CharStrings is not shorter than the old
// one. A null usage restricts it to CharStrings.
std::optional<CffSubset> Cff::_subset(const std::vector<bool>& kept, const Usage* usage) const {
    // A stretch [start, end) of the old font and the bytes that take its place. charStrings tells
    // a broken font from a mere layout problem: hitting that region is an error, hitting another
    // one makes subset try again without a usage.
    struct Region {
        std::size_t start, end;
        Bytes replacement;
        bool charStrings;
        // Rebuilt structures never grow: a charset or FDSelect that would is
        // written for fewer glyphs, an INDEX for fewer or shorter entries.
        std::int64_t saved() const {
            return static_cast<std::int64_t>(end - start) - static_cast<std::int64_t>(replacement.size());
        }
    };
    const ByteView data(bytes_);
    // Static because the view below points at this byte. A charstring that is nothing but endchar
    // is a valid glyph without an outline.
    static constexpr std::uint8_t kEndchar = 14;
    const ByteView endchar(&kEndchar, 1);

    auto charStringsFor = [&](std::size_t count) {
        std::vector<ByteView> entries;
        entries.reserve(count);
        for (std::size_t g = 0; g < count; ++g) {
            const auto [from, to] = charStrings_.entries[g];
            entries.push_back(kept[g] ? data.sub(from, to - from) : endchar);
        }
        return _buildIndex(entries);
    };
    Bytes sameCount = charStringsFor(glyphCount());
    if (charStrings_.end - charStrings_.start <= sameCount.size()) return std::nullopt;

    // Glyphs after the last kept one are left out, unless a custom Encoding
    // could still name them.
    std::size_t count = glyphCount();
    // Encoding values 0 and 1 select predefined encodings; anything higher is the offset of a
    // custom one. Only trailing glyphs can go, because leaving out one in the middle would
    // renumber those behind it.
    if (usage && _value(top_, kEncoding).value_or(0) <= 1)
        while (count > 1 && !kept[count - 1]) --count;
    std::vector<Region> regions;
    regions.push_back({charStrings_.start, charStrings_.end,
                       count == glyphCount() ? std::move(sameCount) : charStringsFor(count), true});

    // Unused subroutines become empty: nothing calls them. Trailing ones go when
    // the shorter INDEX keeps the bias that the kept ones are called with.
    auto addSubrs = [&](const CffIndex& index, const std::vector<bool>& used) {
        // Of 1300 subroutines with only number 100 used, trimming stops at 1240, since 1239 would
        // change the bias from 1131 to 107. Of 500 with the same one used, 101 remain.
        std::size_t subrs = index.entries.size();
        while (subrs > 0 && !used[subrs - 1] && subrBias(subrs - 1) == subrBias(index.entries.size())) --subrs;
        std::vector<ByteView> entries;
        for (std::size_t i = 0; i < subrs; ++i) {
            const auto [from, to] = index.entries[i];
            entries.push_back(used[i] ? data.sub(from, to - from) : ByteView());
        }
        Region region{index.start, index.end, _buildIndex(entries), false};
        // An INDEX that gains nothing stays as it is, with its unused subroutines.
        if (region.end - region.start > region.replacement.size()) regions.push_back(std::move(region));
    };
    if (usage) {
        addSubrs(globalSubrs_, usage->global);
        for (const auto& [start, used] : usage->local) addSubrs(usage->localIndexes.at(start), used);
    }
    // A name-keyed font with its own charset keeps only the strings that the Top
    // DICT and the kept glyphs name; the others go and the rest are renumbered.
    const std::int64_t charsetOffset = _value(top_, kCharset).value_or(0);
    // Top DICT operands, pointing into top_, and the string ids they are to be given.
    std::vector<std::pair<const CffOperand*, std::uint32_t>> sidPatches;
    std::vector<std::uint32_t> newCharset(charset_.begin(), charset_.begin() + static_cast<std::ptrdiff_t>(count));
    if (usage && !cidKeyed_ && charsetOffset > 2) {
        // SIDs 0 to 390 are the standard strings that fonts do not store, so SID 391 is the first
        // entry of the String INDEX.
        constexpr std::uint32_t kFirstCustomSid = 391;
        const std::size_t stringCount = strings_.entries.size();
        std::vector<bool> named(stringCount, false);
        // Cleared when an SID points past the strings or an operator has more or fewer than one
        // operand. The strings are then left alone, as renumbering could miss a reference.
        bool plain = true;
        auto name = [&](std::int64_t sid) {
            if (sid < 0 || static_cast<std::uint64_t>(sid) >= kFirstCustomSid + stringCount)
                plain = false;
            else if (sid >= kFirstCustomSid)
                named[static_cast<std::size_t>(sid) - kFirstCustomSid] = true;
        };
        // The Top DICT operators whose operand is a string id: 0 to 4, and the escaped 0, 21 and
        // 22. The loop further down must use the same list, or an operator would keep an id that
        // now means another string.
        for (int key : {0, 1, 2, 3, 4, 3072 + 0, kPostScript, 3072 + 22}) {
            auto it = top_.find(key);
            if (it == top_.end()) continue;
            if (it->second.size() != 1) plain = false;
            for (const CffOperand& operand : it->second) name(operand.value);
        }
        for (std::size_t g = 0; g < count; ++g)
            if (kept[g]) name(charset_[g]);
        if (plain) {
            // With three strings of which the middle one is unused, SID 391 stays and 393 becomes
            // 392. Entries of dropped strings stay 0 and are not looked up, because only named ids
            // reach sidAfter.
            std::vector<std::uint32_t> renumbered(stringCount);
            std::vector<ByteView> keptStrings;
            for (std::size_t i = 0; i < stringCount; ++i) {
                if (!named[i]) continue;
                renumbered[i] = kFirstCustomSid + static_cast<std::uint32_t>(keptStrings.size());
                const auto [from, to] = strings_.entries[i];
                keptStrings.push_back(data.sub(from, to - from));
            }
            auto sidAfter = [&](std::uint32_t sid) {
                return sid < kFirstCustomSid ? sid : renumbered[sid - kFirstCustomSid];
            };
            for (int key : {0, 1, 2, 3, 4, 3072 + 0, kPostScript, 3072 + 22}) {
                auto it = top_.find(key);
                if (it != top_.end())
                    sidPatches.emplace_back(&it->second[0], sidAfter(static_cast<std::uint32_t>(it->second[0].value)));
            }
            // Glyphs that lost their outline keep a standard name, or none.
            for (std::size_t g = 0; g < count; ++g)
                newCharset[g] = kept[g] ? sidAfter(charset_[g]) : charset_[g] < kFirstCustomSid ? charset_[g] : 0;
            regions.push_back({strings_.start, strings_.end, _buildIndex(keptStrings), false});
        }
    }
    if (charsetOffset > 2 && (count < glyphCount() || !sidPatches.empty())) {
        // The charset is parsed again just to learn where its bytes end.
        std::size_t end = 0;
        (void)_charset(charsetOffset, glyphCount(), &end);
        regions.push_back({static_cast<std::size_t>(charsetOffset), end, writeCharset(newCharset), false});
    }
    // Only needed when trailing glyphs were left out. The DICT numbers themselves stay valid,
    // since the FDArray keeps all its entries.
    if (auto fdSelect = _value(top_, kFdSelect); fdSelect && cidKeyed_ && count < glyphCount()) {
        if (*fdSelect < 0) throw LayoutConflict{};
        FdSelect select = readFdSelect(data, static_cast<std::size_t>(*fdSelect), glyphCount());
        select.fds.resize(count);
        regions.push_back({static_cast<std::size_t>(*fdSelect), select.end, writeFdSelect(select.fds), false});
    }
    // The overlap test, which compares neighbours only, and the final joining both need the
    // regions in ascending order.
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < regions.size(); ++i)
        if (regions[i].start < regions[i - 1].end) throw LayoutConflict{};

    // Where an offset into the old data lies in the new data.
    auto moved = [&](std::int64_t v) -> std::int64_t {
        // With a region 100 to 500 replaced by 150 bytes, 250 are saved: offset 600 becomes 350,
        // and 100 stays 100 because the replacement starts there too. An offset of 300 would point
        // into rebuilt data and has no counterpart.
        std::int64_t shift = 0;
        for (const Region& r : regions) {
            if (v > static_cast<std::int64_t>(r.start) && v < static_cast<std::int64_t>(r.end)) {
                if (r.charStrings) fail("CFF table overlaps CharStrings");
                throw LayoutConflict{};
            }
            if (v >= static_cast<std::int64_t>(r.end)) shift += r.saved();
        }
        return v - shift;
    };
    // A structure of the old data [start, end) must not cut into a rebuilt INDEX.
    auto clear = [&](std::size_t start, std::size_t end, const char* message) {
        for (const Region& r : regions) {
            if (start < r.end && r.start < end) {
                if (r.charStrings) fail(message);
                throw LayoutConflict{};
            }
        }
    };

    // Patching keeps the length, so region bounds and operand positions, both taken from the old
    // font, still fit the copy until the pieces are joined.
    Bytes copy = bytes_;
    for (const auto& [operand, sid] : sidPatches) _patchNumber(copy, *operand, sid);
    auto patchOffset = [&](int key, std::int64_t above) {
        auto it = top_.find(key);
        if (it == top_.end()) return;
        if (it->second.empty()) fail("short CFF DICT");
        const CffOperand& operand = it->second.front();
        // Charset values up to 2 and Encoding values up to 1 are numbers of predefined tables, not
        // offsets, and must not be moved. The other operators are always offsets, hence the lowest
        // possible limit for them.
        if (operand.value > above) _patchNumber(copy, operand, moved(operand.value));
    };
    patchOffset(kCharset, 2);
    patchOffset(kEncoding, 1);
    patchOffset(kCharStrings, INT64_MIN);
    patchOffset(kFdArray, INT64_MIN);
    patchOffset(kFdSelect, INT64_MIN);

    auto patchPrivate = [&](const CffDict& dict) {
        auto priv = dict.find(kPrivate);
        if (priv == dict.end()) return;
        if (priv->second.size() != 2) fail("invalid CFF Private");
        const CffOperand& sizeOperand = priv->second[0];
        const CffOperand& offsetOperand = priv->second[1];
        const std::int64_t size = sizeOperand.value, offset = offsetOperand.value;
        if (size < 0 || offset < 0 || static_cast<std::uint64_t>(offset) > data.size() ||
            static_cast<std::uint64_t>(size) > data.size() - static_cast<std::uint64_t>(offset))
            fail("invalid CFF Private range");
        // An empty Private DICT occupies no bytes and cannot collide with a region, wherever its
        // offset points.
        if (size > 0)
            clear(static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + size),
                  "invalid CFF Private range");
        CffDict privateDict = _dict(static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + size));
        if (auto subrs = privateDict.find(kSubrs); subrs != privateDict.end()) {
            if (subrs->second.size() != 1) fail("invalid CFF Subrs");
            const std::int64_t relative = subrs->second[0].value;
            (void)_index(offset + relative);
            // The operand is a distance, so both ends are moved: if 10 bytes between the DICT and
            // its subroutines go, 50 becomes 40. Values are read from bytes_ and written to copy,
            // so Font DICTs sharing one Private DICT just write the same number twice.
            _patchNumber(copy, subrs->second[0], moved(offset + relative) - moved(offset));
        }
        _patchNumber(copy, offsetOperand, moved(offset));
    };
    patchPrivate(top_);
    if (auto fdArray = _value(top_, kFdArray)) {
        CffIndex fonts = _index(*fdArray);
        // The FDArray is not rebuilt; its Private offsets are patched in place in the copy. A
        // region over it would throw those patches away.
        clear(fonts.start, fonts.end, "CFF FDArray overlaps CharStrings");
        for (const auto& [from, to] : fonts.entries) patchPrivate(_dict(from, to));
    }
    if (top_.count(kSyntheticBase) || top_.count(kPostScript)) fail("synthetic or PostScript CFF is not subset");

    CffSubset result;
    // Has count entries, which is fewer than the old font had glyphs when trailing ones were left
    // out.
    result.kept.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count));
    std::size_t at = 0;
    for (const Region& r : regions) {
        // The stretch between two regions comes from the patched copy, not from bytes_, so that it
        // carries the new offsets. The bytes behind the last region follow after the loop.
        result.bytes.insert(result.bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at),
                            copy.begin() + static_cast<std::ptrdiff_t>(r.start));
        result.bytes.insert(result.bytes.end(), r.replacement.begin(), r.replacement.end());
        at = r.end;
    }
    result.bytes.insert(result.bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at), copy.end());
    return result;
}

}  // namespace pdf::detail
