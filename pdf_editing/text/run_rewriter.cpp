#include "pdf_editing/text/run_rewriter.h"

#include <cmath>
#include <utility>

#include "pdf_editing/editor.h"

namespace pdf {

namespace {

// Walks the strings and numbers a run shows, in order.
template <typename OnString, typename OnNumber>
void walkRun(const ContentRun& run, OnString onString, OnNumber onNumber) {
    for (const ContentOperation& operation : run) {
        if (operation.numbers()) continue;  // numbers alone show nothing
        const std::vector<CosObject>& operands = operation.operands();
        if (operands.empty()) continue;
        if (operation.operatorName() == "TJ" && operands[0].isArray()) {
            const CosArray items = *operands[0].asArray();
            for (const CosObject& item : items) {
                if (item.isString()) {
                    const CosString string = *item.asString();
                    onString(string.bytes());
                } else if (auto number = item.asNumber()) {
                    onNumber(*number);
                }
            }
        } else if (operands[0].isString()) {
            const CosString string = *operands[0].asString();
            onString(string.bytes());
        }
    }
}

}  // namespace

std::vector<Cell> simpleRunCells(const ContentRun& run) {
    std::vector<Cell> cells;
    walkRun(
        run,
        [&](const Bytes& bytes) {
            for (std::uint8_t b : bytes) cells.push_back(Cell::ofGlyph(b));
        },
        [&](double number) { cells.push_back(Cell::ofKern(number)); });
    return cells;
}

std::vector<Cell> type0RunCells(const ContentRun& run) {
    std::vector<Cell> cells;
    walkRun(
        run,
        [&](const Bytes& bytes) {
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                cells.push_back(Cell::ofGlyph((std::int64_t{bytes[i]} << 8) | bytes[i + 1]));
        },
        [&](double number) { cells.push_back(Cell::ofKern(number)); });
    return cells;
}

bool type0RunHasOddString(const ContentRun& run) {
    bool odd = false;
    walkRun(
        run, [&](const Bytes& bytes) { odd = odd || bytes.size() % 2 != 0; }, [](double) {});
    return odd;
}

CosString _hexShowString(const Bytes& bytes) { return CosString(bytes, true); }

void _putType0Glyph(std::int64_t code, Bytes& bytes) {
    bytes.push_back(static_cast<std::uint8_t>((code >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(code & 0xFF));
}

RunRewrite TextRunRewriter::rewrite(const ContentRun& run, std::u16string_view find, std::u16string_view replacement) {
    const bool twoByte = codec_.twoByteCodes();
    if (twoByte && type0RunHasOddString(run)) return {run, 0};
    const std::vector<Cell> cells = twoByte ? type0RunCells(run) : simpleRunCells(run);

    // The text the run shows, with where each glyph's text starts. Glyph K, one
    // past the last, starts at the end of the text.
    std::u16string text;
    std::vector<std::size_t> glyphCell;
    std::vector<std::size_t> glyphStart;
    for (std::size_t j = 0; j < cells.size(); ++j) {
        if (!cells[j].isGlyph) continue;
        glyphCell.push_back(j);
        glyphStart.push_back(text.size());
        text += codec_.textFor(cells[j].glyph);
    }
    const std::size_t glyphCount = glyphCell.size();
    glyphStart.push_back(text.size());

    // Offset to the last glyph starting there: glyphs with empty text before an
    // occurrence stay outside it, those at its end fall inside.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> glyphAt(text.size() + 1, kNone);
    for (std::size_t k = 0; k <= glyphCount; ++k) glyphAt[glyphStart[k]] = k;

    std::vector<std::pair<std::size_t, std::size_t>> matches;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t p = text.find(find, from);
        if (p == std::u16string::npos) break;
        const std::size_t q = glyphAt[p];
        const std::size_t r = glyphAt[p + find.size()];
        if (q == kNone || r == kNone || q >= r) {
            // Not on glyph boundaries (part of a ligature): try one unit later.
            from = p + 1;
            continue;
        }
        matches.emplace_back(q, r);
        from = p + find.size();
    }
    if (matches.empty()) return {run, 0};

    std::vector<Emit> emits;
    emits.reserve(cells.size());
    std::size_t m = 0;
    for (std::size_t j = 0; j < cells.size();) {
        if (m < matches.size() && glyphCell[matches[m].first] == j) {
            const auto [q, r] = matches[m];
            const std::size_t last = glyphCell[r - 1];
            double oldWidth = 0;
            for (std::size_t c = j; c <= last; ++c)
                oldWidth += cells[c].isGlyph ? codec_.widthOf(cells[c].glyph) : -cells[c].kern;
            codec_.emitReplacement(emits, replacement, r < glyphCount, oldWidth);
            j = last + 1;
            ++m;
            continue;
        }
        emits.push_back(CellEmit{cells[j]});
        ++j;
    }
    return {codec_.assemble(run, emits), static_cast<std::int64_t>(matches.size())};
}

ContentRun RunCodec::coalesce(const ContentRun& run, const std::vector<Emit>& emits, const MakeString& makeString,
                              const PutGlyph& putGlyph) {
    ContentRun out;
    std::vector<CosObject> items;
    Bytes pending;
    double kern = 0;

    const auto flushString = [&] {
        if (pending.empty()) return;
        items.push_back(makeString(pending));
        pending.clear();
    };
    const auto flushKern = [&] {
        // A sum of huge numbers from a damaged file can overflow; it is dropped.
        if (std::isfinite(kern) && std::abs(kern) >= 0.001) items.push_back(PdfEditor::_numberObject(kern));
        kern = 0;
    };
    const auto flushShow = [&] {
        flushString();
        flushKern();
        if (items.empty()) return;
        if (items.size() == 1 && items[0].isString()) {
            out.emplace_back("Tj", std::vector<CosObject>{items[0]});
        } else {
            out.emplace_back("TJ", std::vector<CosObject>{CosArray(std::move(items))});
        }
        items.clear();
    };

    for (const Emit& emit : emits) {
        if (const auto* cellEmit = std::get_if<CellEmit>(&emit)) {
            if (cellEmit->cell.isGlyph) {
                flushKern();
                putGlyph(cellEmit->cell.glyph, pending);
            } else {
                flushString();
                kern += cellEmit->cell.kern;
            }
        } else {
            flushShow();
            out.push_back(std::get<OpEmit>(emit).operation);
        }
    }
    flushShow();

    // One Tj in, one Tj out: keep the operation and the form (hex or literal) of its string.
    if (run.size() == 1 && run[0].operatorName() == "Tj" && out.size() == 1 && out[0].operatorName() == "Tj" &&
        !run[0].numbers() && !run[0].operands().empty() && run[0].operands()[0].isString()) {
        std::vector<CosObject> operands = run[0].operands();
        const bool hex = operands[0].asString()->isHex();
        operands[0] = CosString(out[0].operands()[0].asString()->bytes(), hex);
        return {ContentOperation("Tj", std::move(operands))};
    }
    return out;
}

}  // namespace pdf
