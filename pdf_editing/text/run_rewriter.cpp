#include "pdf_editing/text/run_rewriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "pdf_editing/editor.h"
#include "pdf_model/word_gaps.h"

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

CosString _hexShowString(const Bytes& bytes) {
    return CosString(bytes, true);
}

void _putType0Glyph(std::int64_t code, Bytes& bytes) {
    bytes.push_back(static_cast<std::uint8_t>((code >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(code & 0xFF));
}

namespace {

// A glyph of the run's text: a glyph cell, or the word space that the TJ numbers
// between two glyph cells stand for (its cells are those numbers).
struct TextGlyph {
    std::size_t firstCell;
    std::size_t lastCell;
    std::size_t start;  // offset of its text
    bool wordGap = false;
};

// One change to the run: the cells [firstCell, endCell) give way to the text
// (firstCell == endCell: the text goes in before that cell).
struct RunEdit {
    std::size_t firstCell;
    std::size_t endCell;
    std::u16string text;
    // Word spaces the edit adds.
    std::int64_t addedSpaces = 0;
    // Glyphs of the run follow the match the edit belongs to; the spacing that puts
    // them back goes before spacingCell, the first cell after the match. The
    // unchanged glyphs at the end of the match move with the edit, as they would
    // if the whole match had been written again.
    bool hasFollowing = false;
    std::size_t spacingCell = 0;
    // A word space read from a gap comes right after the match.
    bool beforeWordGap = false;
};

std::int64_t spacesIn(std::u16string_view text) {
    return static_cast<std::int64_t>(std::count(text.begin(), text.end(), u' '));
}

std::size_t commonPrefix(std::u16string_view a, std::u16string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

std::size_t commonSuffix(std::u16string_view a, std::u16string_view b, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

}  // namespace

RunRewrite TextRunRewriter::rewrite(const ContentRun& run, std::u16string_view find, std::u16string_view replacement) {
    const bool twoByte = codec_.twoByteCodes();
    if (twoByte && type0RunHasOddString(run)) return {run, 0};
    const std::vector<Cell> cells = twoByte ? type0RunCells(run) : simpleRunCells(run);

    // The text the run shows, read as the content elements read it, with where
    // each glyph's text starts. Glyph K, one past the last, starts at the end.
    PdfShownText shown(horizontalScale_);
    std::vector<TextGlyph> glyphs;
    // The first cell of the gap since the last glyph that reads; kNoGap while none.
    constexpr std::size_t kNoGap = std::numeric_limits<std::size_t>::max();
    std::size_t gapStart = kNoGap;
    double gapSum = 0;
    std::optional<double> runWordGap;
    // Glyph cells without text since the last glyph that reads. The gap reads
    // across them; one after the gap's first number belongs to the word that
    // follows, so that retyping that word replaces it.
    std::vector<std::size_t> textless;
    std::size_t glyphOrdinal = 0;
    for (std::size_t j = 0; j < cells.size(); ++j) {
        if (!cells[j].isGlyph) {
            if (gapStart == kNoGap) gapStart = j;
            gapSum += cells[j].kern;
            shown.kern(cells[j].kern);
            continue;
        }
        const std::size_t ordinal = glyphOrdinal++;
        const std::u16string glyphText = ordinal < glyphTexts_.size() && glyphTexts_[ordinal]
                                             ? *glyphTexts_[ordinal]
                                             : codec_.textFor(cells[j].glyph);
        if (glyphText.empty()) {
            textless.push_back(j);
            continue;
        }
        const std::size_t before = shown.text().size();
        const bool spaced = shown.glyph(glyphText);
        // A glyph reads as spaced only after a gap, so the gap has a first cell then.
        const std::size_t gapFirst = gapStart == kNoGap ? j : gapStart;
        std::size_t gapEnd = j - 1;
        for (std::size_t c : textless) {
            if (spaced && c > gapFirst)
                gapEnd = std::min(gapEnd, c - 1);
            else
                glyphs.push_back({c, c, before});
        }
        if (spaced) {
            glyphs.push_back({gapFirst, gapEnd, before, true});
            if (!runWordGap) runWordGap = gapSum;
            for (std::size_t c : textless)
                if (c > gapFirst) glyphs.push_back({c, c, before + 1});
            glyphs.push_back({j, j, before + 1});
        } else {
            glyphs.push_back({j, j, before});
        }
        textless.clear();
        gapStart = kNoGap;
        gapSum = 0;
    }
    for (std::size_t c : textless) glyphs.push_back({c, c, shown.text().size()});
    const std::u16string& text = shown.text();
    const std::size_t glyphCount = glyphs.size();
    // A run read through given texts: the whole run gives way to it with every
    // occurrence replaced.
    std::u16string wholeFind, wholeReplacement;
    std::int64_t occurrences = 0;
    if (!glyphTexts_.empty()) {
        std::size_t consumed = 0;
        for (std::size_t at = text.find(find); at != std::u16string::npos; at = text.find(find, consumed)) {
            wholeReplacement.append(text, consumed, at - consumed).append(replacement);
            consumed = at + find.size();
            ++occurrences;
        }
        if (occurrences == 0) return {run, 0};
        wholeReplacement.append(text, consumed);
        wholeFind = text;
        find = wholeFind;
        replacement = wholeReplacement;
    }
    std::vector<std::size_t> glyphStart;
    glyphStart.reserve(glyphCount + 1);
    for (const TextGlyph& g : glyphs) glyphStart.push_back(g.start);
    glyphStart.push_back(text.size());
    if (runWordGap) codec_.setWordGapKern(*runWordGap);

    // Offset to the last glyph starting there: glyphs with empty text before an
    // occurrence stay outside it, those at its end fall inside.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> glyphAt(text.size() + 1, kNone);
    for (std::size_t k = 0; k <= glyphCount; ++k) glyphAt[glyphStart[k]] = k;

    const auto cellOf = [&](std::size_t k) { return k < glyphCount ? glyphs[k].firstCell : cells.size(); };
    std::vector<RunEdit> edits;
    std::int64_t matches = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t p = text.find(find, from);
        if (p == std::u16string::npos) break;
        std::size_t q = glyphAt[p];
        std::size_t r = glyphAt[p + find.size()];
        if (q == kNone || r == kNone || q >= r) {
            // Not on glyph boundaries (part of a ligature): try one unit later.
            from = p + 1;
            continue;
        }
        ++matches;
        from = p + find.size();
        const std::size_t matchEnd = r;
        std::u16string_view piece = replacement;
        if (codec_.keepsUnchangedGlyphs()) {
            // Only the span that differs is rewritten, widened to glyph boundaries:
            // the glyphs kept around it keep their kerning and their gaps.
            const std::size_t prefix = commonPrefix(find, replacement);
            const std::size_t suffix =
                commonSuffix(find, replacement, std::min(find.size(), replacement.size()) - prefix);
            // A glyph without text where the text changes stays inside the span: it
            // is nothing the user typed, and kept it would show among what they did.
            std::size_t k = q;
            while (k < r && glyphStart[k + 1] - p <= prefix && glyphStart[k + 1] > glyphStart[k]) ++k;
            std::size_t k2 = r;
            while (k2 > k && p + find.size() - glyphStart[k2 - 1] <= suffix && glyphStart[k2] > glyphStart[k2 - 1])
                --k2;
            // The span ends where a word does: the spacing that puts what follows
            // back in place would otherwise open a gap inside a word, which reads
            // as a space that nobody typed.
            const auto startsWord = [&](std::size_t g) {
                return g >= glyphCount || glyphs[g].wordGap ||
                       (glyphStart[g] < text.size() && isSpaceLike(text[glyphStart[g]]));
            };
            while (k2 < r && !startsWord(k2)) ++k2;
            if (codec_.widensToWords())
                while (k > q && !startsWord(k - 1)) --k;
            const std::size_t head = glyphStart[k] - p;
            const std::size_t tail = p + find.size() - glyphStart[k2];
            piece = replacement.substr(head, replacement.size() - head - tail);
            q = k;
            r = k2;
            if (q == r && piece.empty()) continue;  // the same text: nothing to write
        }
        if (!codec_.canShow(piece)) return {run, 0};
        const std::size_t firstCell = cellOf(q);
        const std::size_t endCell = q == r ? firstCell : glyphs[r - 1].lastCell + 1;
        const std::u16string_view replaced =
            std::u16string_view(text).substr(glyphStart[q], glyphStart[r] - glyphStart[q]);
        edits.push_back({firstCell, endCell, std::u16string(piece), spacesIn(piece) - spacesIn(replaced),
                         matchEnd < glyphCount, cellOf(matchEnd), matchEnd < glyphCount && glyphs[matchEnd].wordGap});
    }
    if (matches == 0) return {run, 0};
    if (occurrences > 0) matches = occurrences;
    if (edits.empty()) return {run, matches};

    // A wider replacement pulls the gap after it in, since what follows stays in
    // place; a word gap must still read as one, so the spacing gives way where it
    // would close the gap to less than half of what it was (and never below what
    // reads as a space): what follows then moves right by the difference.
    const auto keepWordGap = [&](std::vector<Emit>& out, std::size_t endCell) {
        double gap = 0;
        std::size_t c = endCell;
        for (; c < cells.size() && !cells[c].isGlyph; ++c) gap += cells[c].kern;
        if (c == endCell || c == cells.size() || !isWordGapKern(gap, horizontalScale_)) return;
        // The spacing already written after the last glyph (numbers in a row add up).
        double spacing = 0;
        for (auto it = out.rbegin(); it != out.rend(); ++it) {
            const CellEmit* emitted = std::get_if<CellEmit>(&*it);
            if (!emitted || emitted->cell.isGlyph) break;
            spacing += emitted->cell.kern;
        }
        const double least = std::max(-gap / 2, 151 / std::max(horizontalScale_, 1e-6));
        if (spacing + gap > -least) out.push_back(CellEmit{Cell::ofKern(-least - gap - spacing)});
    };

    std::vector<Emit> emits;
    emits.reserve(cells.size());
    std::size_t m = 0;
    struct Spacing {
        std::size_t cell;
        double kern;
        bool beforeWordGap;
    };
    // The spacing owed before a cell that follows a replacement; none while its cell is
    // past every cell.
    constexpr Spacing kNoSpacing{std::numeric_limits<std::size_t>::max(), 0, false};
    Spacing spacing = kNoSpacing;
    // How far the end of the run moves: replacements with nothing after them.
    double endShift = 0;
    for (std::size_t j = 0;;) {
        if (spacing.cell == j) {
            if (std::isfinite(spacing.kern) && std::abs(spacing.kern) >= 0.001)
                emits.push_back(CellEmit{Cell::ofKern(spacing.kern)});
            if (spacing.beforeWordGap) keepWordGap(emits, j);
            spacing = kNoSpacing;
        }
        if (m < edits.size() && edits[m].firstCell == j) {
            const RunEdit& edit = edits[m];
            double oldWidth = 0;
            for (std::size_t c = edit.firstCell; c < edit.endCell; ++c)
                oldWidth += cells[c].isGlyph ? codec_.widthOf(cells[c].glyph) : -cells[c].kern;
            // A space typed where the font has none is a gap that moves what follows
            // by its width: taken back by the spacing after the replacement, it would
            // leave no space at all. At the end of the run it is part of the width
            // the run's start moves by to keep its end.
            if (codec_.spacesAreGaps() && edit.addedSpaces > 0 && edit.hasFollowing)
                oldWidth -= static_cast<double>(edit.addedSpaces) * codec_.wordGapKern();
            const double kern = codec_.emitReplacement(emits, edit.text, oldWidth);
            if (edit.hasFollowing)
                spacing = Spacing{edit.spacingCell, kern, edit.beforeWordGap};
            else if (std::isfinite(kern))
                endShift += kern;
            j = edit.endCell;
            ++m;
            continue;
        }
        if (j >= cells.size()) break;
        emits.push_back(CellEmit{cells[j]});
        ++j;
    }
    // A number before the first glyph moves the whole run (positive: to the left).
    if (anchor_ == PdfTextAnchor::centre) endShift /= 2;
    if (anchor_ != PdfTextAnchor::start && std::abs(endShift) >= 0.001)
        emits.insert(emits.begin(), CellEmit{Cell::ofKern(endShift)});
    return {codec_.assemble(run, emits), matches};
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
