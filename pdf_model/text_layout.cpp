#include "pdf_model/text_layout.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "pdf_model/fonts/font_program_glyphs.h"

namespace pdf {

struct PdfTextLayout::Shaper {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    double unitsPerEm = 1000;

    explicit Shaper(const PdfEmbeddedFont& program) {
        const Bytes& bytes = program.program();
        blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        face = hb_face_create(blob, 0);
        font = hb_font_create(face);
        const unsigned upem = hb_face_get_upem(face);
        unitsPerEm = upem == 0 ? 1000 : upem;
        // Positions in font units: thousandths come from them without rounding twice.
        hb_font_set_scale(font, static_cast<int>(unitsPerEm), static_cast<int>(unitsPerEm));
    }
    ~Shaper() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;
};

namespace {

constexpr int kInherit = -1;
constexpr int kMissing = -2;

struct CodePoints {
    std::vector<FriBidiChar> points;
    // UTF-16 offset of each code point, and the text's length at the end.
    std::vector<std::size_t> offsets;
};

CodePoints codePointsWithOffsets(std::u16string_view text) {
    CodePoints out;
    for (std::size_t i = 0; i < text.size();) {
        out.offsets.push_back(i);
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.points.push_back(0x10000 + ((static_cast<FriBidiChar>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            i += 2;
        } else {
            out.points.push_back(unit);
            ++i;
        }
    }
    out.offsets.push_back(text.size());
    return out;
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c > 0xFFFF) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

hb_unicode_general_category_t categoryOf(char32_t c) {
    return hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
}

// Controls, format characters (joiners, direction marks) and variation selectors
// draw nothing of their own: they go with the characters around them (a variation
// selector picks its base character's glyph in the base's font).
bool needsNoFace(char32_t c) {
    const hb_unicode_general_category_t category = categoryOf(c);
    return category == HB_UNICODE_GENERAL_CATEGORY_CONTROL || category == HB_UNICODE_GENERAL_CATEGORY_FORMAT ||
           pdfIsDefaultIgnorable(c);
}

std::u16string withoutDefaultIgnorables(std::u16string_view text) {
    std::u16string out;
    for (char32_t c : codePointsOf(text))
        if (!pdfIsDefaultIgnorable(c)) appendUtf16(out, c);
    return out;
}

bool isMark(char32_t c) {
    const hb_unicode_general_category_t category = categoryOf(c);
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

bool separatesWords(char32_t c) {
    const hb_unicode_general_category_t category = categoryOf(c);
    return category == HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR || category == HB_UNICODE_GENERAL_CATEGORY_CONTROL;
}

// The script of each character, those of common and inherited characters taken
// from the characters before them (at the start, from the first that has one).
std::vector<hb_script_t> scriptsOf(const std::vector<FriBidiChar>& points) {
    hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(points.size(), HB_SCRIPT_COMMON);
    hb_script_t first = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < points.size(); ++i) {
        scripts[i] = hb_unicode_script(funcs, points[i]);
        if (first == HB_SCRIPT_COMMON && scripts[i] != HB_SCRIPT_COMMON && scripts[i] != HB_SCRIPT_INHERITED &&
            scripts[i] != HB_SCRIPT_UNKNOWN)
            first = scripts[i];
    }
    hb_script_t current = first;
    for (hb_script_t& script : scripts) {
        if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
            script = current;
        else
            current = script;
    }
    return scripts;
}

// The optional features that a face without a program cannot have either: what
// stays after them is what the script itself needs.
constexpr hb_feature_t kRequiredOnly[] = {
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('h', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

struct Buffer {
    hb_buffer_t* buffer = hb_buffer_create();
    ~Buffer() { hb_buffer_destroy(buffer); }
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

// A buffer holding one piece of the line, the rest of the line around it as
// context (so that joining across the piece's ends is known).
void fill(hb_buffer_t* buffer, std::u16string_view line, std::size_t start, std::size_t length, bool rightToLeft,
          hb_script_t script, const std::string& language) {
    hb_buffer_add_utf16(buffer, reinterpret_cast<const std::uint16_t*>(line.data()), static_cast<int>(line.size()),
                        static_cast<unsigned>(start), static_cast<int>(length));
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, script);
    if (!language.empty()) hb_buffer_set_language(buffer, hb_language_from_string(language.c_str(), -1));
}

struct Run {
    int face;
    FriBidiLevel level;
    hb_script_t script;
    std::size_t first;  // code point indices
    std::size_t end;
};

}  // namespace

PdfTextLayout::PdfTextLayout(std::vector<PdfLayoutFace> faces, std::string language)
    : faces_(std::move(faces)), language_(std::move(language)) {
    for (const PdfLayoutFace& face : faces_)
        shapers_.push_back(face.program ? std::make_unique<Shaper>(*face.program) : nullptr);
}

PdfTextLayout::~PdfTextLayout() = default;

std::int64_t PdfTextLayout::ascent(std::size_t face) const {
    const Shaper* shaper = face < shapers_.size() ? shapers_[face].get() : nullptr;
    if (!shaper) return 0;
    hb_font_extents_t extents{};
    hb_font_get_h_extents(shaper->font, &extents);
    return std::llround(extents.ascender * 1000.0 / shaper->unitsPerEm);
}

std::pair<double, double> PdfTextLayout::inkExtent(std::u16string_view line, std::optional<bool> rightToLeft) const {
    double top = 0;
    double bottom = 0;
    for (const PdfLaidOutRun& run : layOut(line, rightToLeft).runs) {
        const Shaper* shaper = run.face < shapers_.size() ? shapers_[run.face].get() : nullptr;
        if (!shaper) continue;
        const double scale = 1000.0 / shaper->unitsPerEm;
        for (const PdfPlacedGlyph& glyph : run.glyphs) {
            hb_glyph_extents_t extents{};
            if (!hb_font_get_glyph_extents(shaper->font, glyph.glyph, &extents)) continue;
            top = std::max(top, glyph.yOffset + extents.y_bearing * scale);
            bottom = std::min(bottom, glyph.yOffset + (extents.y_bearing + extents.height) * scale);
        }
    }
    return {top, bottom};
}

bool PdfTextLayout::covers(std::size_t face, char32_t codePoint) const {
    const PdfLayoutFace& f = faces_[face];
    if (f.program) return f.program->glyphForRune(codePoint) != 0;
    std::u16string text;
    appendUtf16(text, codePoint);
    return f.draws && f.draws(text);
}

bool PdfTextLayout::coversAll(std::size_t face, std::u16string_view text) const {
    const PdfLayoutFace& f = faces_[face];
    if (!f.program) return f.draws && f.draws(text);
    for (char32_t c : codePointsOf(text))
        if (!needsNoFace(c) && f.program->glyphForRune(c) == 0) return false;
    return true;
}

std::optional<char32_t> PdfTextLayout::missingCharacter(std::u16string_view text) const {
    for (char32_t c : codePointsOf(text)) {
        if (needsNoFace(c)) continue;
        bool found = false;
        for (std::size_t face = 0; face < faces_.size() && !found; ++face) found = covers(face, c);
        if (!found) return c;
    }
    return std::nullopt;
}

PdfLogicalOrder pdfLogicalOrderOfVisual(std::u32string_view visual) {
    PdfLogicalOrder out;
    const std::size_t n = visual.size();
    out.visualIndex.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.visualIndex[i] = i;
    out.inRightToLeftRun.assign(n, false);
    out.text = visual;
    if (n == 0) return out;
    const std::vector<FriBidiChar> points(visual.begin(), visual.end());
    const auto count = static_cast<FriBidiStrIndex>(n);
    std::vector<FriBidiCharType> types(n);
    fribidi_get_bidi_types(points.data(), count, types.data());
    const bool anyRightToLeft = std::any_of(types.begin(), types.end(), [](FriBidiCharType type) {
        return FRIBIDI_IS_LETTER(type) && FRIBIDI_IS_RTL(type);
    });
    if (!anyRightToLeft) return out;
    std::vector<FriBidiBracketType> brackets(n);
    fribidi_get_bracket_types(points.data(), count, types.data(), brackets.data());
    std::vector<FriBidiLevel> levels(n, 0);
    FriBidiParType base = FRIBIDI_PAR_RTL;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &base, levels.data()) == 0)
        return out;
    const std::vector<FriBidiLevel> resolved = levels;
    std::vector<FriBidiStrIndex> map(n);
    for (std::size_t i = 0; i < n; ++i) map[i] = static_cast<FriBidiStrIndex>(i);
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), count, 0, base, levels.data(), nullptr, map.data()) ==
        0)
        return out;
    out.rightToLeft = true;
    for (std::size_t k = 0; k < n; ++k) {
        const auto index = static_cast<std::size_t>(map[k]);
        out.visualIndex[k] = index;
        out.inRightToLeftRun[k] = (resolved[index] & 1) != 0;
        FriBidiChar c = points[index];
        if (out.inRightToLeftRun[k]) fribidi_get_mirror_char(c, &c);
        out.text[k] = c;
    }
    return out;
}

bool pdfIsDefaultIgnorable(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

bool pdfIsRightToLeftLetter(char32_t c) {
    // No right-to-left letter lies below U+0590: most text needs no lookup.
    if (c < 0x0590) return false;
    const FriBidiCharType type = fribidi_get_bidi_type(static_cast<FriBidiChar>(c));
    return FRIBIDI_IS_LETTER(type) && FRIBIDI_IS_RTL(type);
}

bool PdfTextLayout::isRightToLeft(std::u16string_view paragraph) {
    const CodePoints cps = codePointsWithOffsets(paragraph);
    if (cps.points.empty()) return false;
    std::vector<FriBidiCharType> types(cps.points.size());
    fribidi_get_bidi_types(cps.points.data(), static_cast<FriBidiStrIndex>(cps.points.size()), types.data());
    return fribidi_get_par_direction(types.data(), static_cast<FriBidiStrIndex>(types.size())) == FRIBIDI_PAR_RTL;
}

bool PdfTextLayout::needsShaping(std::u16string_view line, std::size_t start, std::size_t length,
                                 bool rightToLeft) const {
    const std::u16string_view word = line.substr(start, length);
    for (std::size_t face = 0; face < faces_.size(); ++face) {
        if (!shapers_[face] || !coversAll(face, word)) continue;
        const Shaper& shaper = *shapers_[face];
        Buffer buffer;
        fill(buffer.buffer, line, start, length, rightToLeft, HB_SCRIPT_INVALID, language_);
        hb_buffer_guess_segment_properties(buffer.buffer);
        hb_shape(shaper.font, buffer.buffer, kRequiredOnly, std::size(kRequiredOnly));
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.buffer, &count);
        const std::u32string points = codePointsOf(word);
        if (count != points.size()) return true;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> byCluster;
        for (unsigned i = 0; i < count; ++i) byCluster.emplace_back(infos[i].cluster, infos[i].codepoint);
        std::sort(byCluster.begin(), byCluster.end());
        for (std::size_t k = 0; k < points.size(); ++k) {
            hb_codepoint_t nominal = 0;
            hb_font_get_nominal_glyph(shaper.font, points[k], &nominal);
            if (byCluster[k].second != nominal) return true;
        }
        return false;
    }
    // No program has the word: nothing to shape it with, so it stays as it is.
    return false;
}

PdfLaidOutLine PdfTextLayout::layOut(std::u16string_view given, std::optional<bool> rightToLeft) const {
    // A control inside a line (a tab from a pasted table) has no glyph in any font:
    // it stands for a blank, drawn and read as one. Offsets stay those of the text.
    std::u16string spaced(given);
    for (char16_t& unit : spaced)
        if (categoryOf(unit) == HB_UNICODE_GENERAL_CATEGORY_CONTROL) unit = u' ';
    const std::u16string_view line(spaced);
    PdfLaidOutLine out;
    const CodePoints cps = codePointsWithOffsets(line);
    const std::size_t n = cps.points.size();
    out.rightToLeft = rightToLeft.value_or(false);
    if (n == 0 || faces_.empty()) return out;
    const auto units = [&](std::size_t first, std::size_t end) {
        return line.substr(cps.offsets[first], cps.offsets[end] - cps.offsets[first]);
    };

    // Directions: levels by the bidirectional algorithm, then the visual order of
    // the line (which also resets trailing blanks to the paragraph's level).
    const auto count = static_cast<FriBidiStrIndex>(n);
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n, 0);
    std::vector<FriBidiStrIndex> map(n);
    fribidi_get_bidi_types(cps.points.data(), count, types.data());
    fribidi_get_bracket_types(cps.points.data(), count, types.data(), brackets.data());
    FriBidiParType base = rightToLeft ? (*rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR) : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &base, levels.data()) == 0) {
        base = FRIBIDI_PAR_LTR;
        std::fill(levels.begin(), levels.end(), 0);
    }
    out.rightToLeft = FRIBIDI_IS_RTL(base);
    for (std::size_t i = 0; i < n; ++i) map[i] = static_cast<FriBidiStrIndex>(i);
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), count, 0, base, levels.data(), nullptr, map.data()) ==
        0)
        for (std::size_t i = 0; i < n; ++i) map[i] = static_cast<FriBidiStrIndex>(i);

    // Faces: each character in the first face that has it, a mark with its base.
    std::vector<int> faceOf(n, kMissing);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = cps.points[i];
        if (needsNoFace(c)) {
            faceOf[i] = kInherit;
            continue;
        }
        if (isMark(c) && i > 0 && faceOf[i - 1] >= 0 && covers(static_cast<std::size_t>(faceOf[i - 1]), c)) {
            faceOf[i] = faceOf[i - 1];
            continue;
        }
        for (std::size_t face = 0; face < faces_.size(); ++face)
            if (covers(face, c)) {
                faceOf[i] = static_cast<int>(face);
                break;
            }
    }
    // A word stays in one face where a face has all of it; a word in a face
    // without a program goes to one with a program when it needs shaping.
    for (std::size_t a = 0; a < n;) {
        if (separatesWords(cps.points[a])) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b < n && !separatesWords(cps.points[b])) ++b;
        std::set<int> used;
        for (std::size_t i = a; i < b; ++i)
            if (faceOf[i] != kInherit) used.insert(faceOf[i]);
        const auto assign = [&](std::size_t face) {
            for (std::size_t i = a; i < b; ++i)
                if (faceOf[i] != kInherit) faceOf[i] = static_cast<int>(face);
            used = {static_cast<int>(face)};
        };
        if (used.size() > 1 || used.count(kMissing)) {
            for (std::size_t face = 0; face < faces_.size(); ++face)
                if (coversAll(face, units(a, b))) {
                    assign(face);
                    break;
                }
        }
        if (used.size() == 1 && *used.begin() >= 0 && !faces_[static_cast<std::size_t>(*used.begin())].program &&
            needsShaping(line, cps.offsets[a], cps.offsets[b] - cps.offsets[a], levels[a] % 2 != 0)) {
            for (std::size_t face = 0; face < faces_.size(); ++face)
                if (faces_[face].program && coversAll(face, units(a, b))) {
                    assign(face);
                    break;
                }
        }
        a = b;
    }
    // Blanks between words go with the word before them where its face has them.
    int firstProgram = kMissing;
    for (std::size_t face = 0; face < faces_.size() && firstProgram == kMissing; ++face)
        if (faces_[face].program) firstProgram = static_cast<int>(face);
    for (std::size_t i = 0; i < n; ++i) {
        if (!separatesWords(cps.points[i]) || faceOf[i] == kInherit) continue;
        const char32_t c = cps.points[i];
        int before = kMissing;
        for (std::size_t k = i; k > 0 && before < 0; --k) before = faceOf[k - 1];
        int after = kMissing;
        for (std::size_t k = i + 1; k < n && after < 0; ++k)
            if (!separatesWords(cps.points[k])) after = faceOf[k];
        if (before >= 0 && covers(static_cast<std::size_t>(before), c))
            faceOf[i] = before;
        else if (after >= 0 && covers(static_cast<std::size_t>(after), c))
            faceOf[i] = after;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (faceOf[i] == kMissing) faceOf[i] = firstProgram >= 0 ? firstProgram : 0;
    for (std::size_t i = 0; i < n; ++i)
        if (faceOf[i] == kInherit && i > 0) faceOf[i] = faceOf[i - 1];
    for (std::size_t i = n; i > 0; --i)
        if (faceOf[i - 1] == kInherit) faceOf[i - 1] = i < n ? faceOf[i] : 0;

    // Runs of one face, level and script.
    const std::vector<hb_script_t> scripts = scriptsOf(cps.points);
    std::vector<Run> runs;
    std::vector<std::size_t> runOf(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool shaped = faces_[static_cast<std::size_t>(faceOf[i])].program != nullptr;
        if (runs.empty() || runs.back().face != faceOf[i] || runs.back().level != levels[i] ||
            (shaped && runs.back().script != scripts[i]))
            runs.push_back({faceOf[i], levels[i], scripts[i], i, i});
        runs.back().end = i + 1;
        runOf[i] = runs.size() - 1;
    }

    std::vector<PdfLaidOutRun> laid(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        PdfLaidOutRun& result = laid[r];
        result.face = static_cast<std::size_t>(run.face);
        result.rightToLeft = run.level % 2 != 0;
        result.start = cps.offsets[run.first];
        result.length = cps.offsets[run.end] - result.start;
        const Shaper* shaper = shapers_[result.face].get();
        if (!shaper) continue;  // its characters come from the visual order below
        Buffer buffer;
        fill(buffer.buffer, line, result.start, result.length, result.rightToLeft, run.script, language_);
        // Joiners, non-joiners and direction marks leave no glyph: HarfBuzz would
        // draw them as the space glyph at no advance, which readers take for a
        // word space. Their text is left out of the cluster beside them: that
        // glyph stands alone elsewhere, and would read a joiner there too.
        hb_buffer_set_flags(buffer.buffer, static_cast<hb_buffer_flags_t>(hb_buffer_get_flags(buffer.buffer) |
                                                                          HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES));
        hb_shape(shaper->font, buffer.buffer, nullptr, 0);
        unsigned glyphCount = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.buffer, &glyphCount);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.buffer, &glyphCount);
        // Each cluster's text runs to the next cluster's start.
        std::set<std::uint32_t> starts;
        for (unsigned i = 0; i < glyphCount; ++i) starts.insert(infos[i].cluster);
        const double scale = 1000.0 / shaper->unitsPerEm;
        result.glyphs.resize(glyphCount);
        std::set<std::uint32_t> named;
        for (unsigned k = 0; k < glyphCount; ++k) {
            // Logical order: the first glyph of a cluster carries its text.
            const unsigned i = result.rightToLeft ? glyphCount - 1 - k : k;
            PdfPlacedGlyph& glyph = result.glyphs[i];
            glyph.glyph = static_cast<std::uint16_t>(infos[i].codepoint);
            glyph.advance = positions[i].x_advance * scale;
            glyph.xOffset = positions[i].x_offset * scale;
            glyph.yOffset = positions[i].y_offset * scale;
            const std::uint32_t cluster = infos[i].cluster;
            glyph.cluster = cluster;
            if (named.insert(cluster).second) {
                const auto next = starts.upper_bound(cluster);
                const std::size_t end = next == starts.end() ? result.start + result.length : *next;
                glyph.text = withoutDefaultIgnorables(line.substr(cluster, end - cluster));
            }
            result.width += glyph.advance;
        }
    }
    // The visual order: runs as the reordered characters first meet them, and the
    // characters of the runs without a program in that order, mirrored where the
    // direction asks.
    std::vector<bool> placed(runs.size(), false);
    std::vector<std::size_t> order;
    order.reserve(runs.size());
    for (std::size_t v = 0; v < n; ++v) {
        const auto logical = static_cast<std::size_t>(map[v]);
        const std::size_t r = runOf[logical];
        if (!shapers_[laid[r].face]) {
            FriBidiChar c = cps.points[logical];
            FriBidiChar mirrored = c;
            if (laid[r].rightToLeft && fribidi_get_mirror_char(c, &mirrored)) c = mirrored;
            appendUtf16(laid[r].visual, c);
        }
        if (placed[r]) continue;
        placed[r] = true;
        order.push_back(r);
    }
    for (std::size_t r : order) {
        PdfLaidOutRun& run = laid[r];
        const PdfLayoutFace& face = faces_[run.face];
        if (!face.program) run.width = face.measure ? face.measure(run.visual) : 0;
        out.width += run.width;
        out.runs.push_back(std::move(run));
    }
    return out;
}

namespace {

// For each glyph of the run, how many glyphs its cluster has.
std::vector<std::size_t> clusterSizes(const PdfLaidOutRun& run) {
    std::vector<std::size_t> sizes(run.glyphs.size(), 1);
    for (std::size_t i = 0; i < run.glyphs.size();) {
        std::size_t end = i + 1;
        while (end < run.glyphs.size() && run.glyphs[end].cluster == run.glyphs[i].cluster) ++end;
        for (std::size_t k = i; k < end; ++k) sizes[k] = end - i;
        i = end;
    }
    return sizes;
}

}  // namespace

void pdfRecordShapedRun(const PdfLaidOutRun& run, PdfEmbeddedFont& font) {
    const std::vector<std::size_t> sizes = clusterSizes(run);
    for (std::size_t i = 0; i < run.glyphs.size(); ++i)
        font.recordShaped(run.glyphs[i].glyph, run.glyphs[i].text, sizes[i] > 1);
}

std::vector<PdfShowStep> pdfShowSteps(const PdfLaidOutRun& run, const PdfEmbeddedFont& font) {
    std::vector<PdfShowStep> steps;
    // The shaper's pen, and where the text position stands after the glyphs shown
    // so far (each advancing by its width in the font).
    double pen = 0;
    double shown = 0;
    double rise = 0;
    // The widths are whole thousandths and the shaper's advances are not: a gap
    // below one thousandth is that rounding, carried on until it adds up to one.
    const auto kern = [&steps, &shown](double gap) {
        if (std::abs(gap) < 1) return;
        steps.push_back({PdfShowStep::Kind::kern, 0, -gap, {}});
        shown += gap;
    };
    const std::vector<std::size_t> sizes = clusterSizes(run);
    for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
        const PdfPlacedGlyph& glyph = run.glyphs[i];
        // A glyph whose font maps it to another text (one glyph for two letters
        // alike) carries its own text with it.
        const std::u16string_view mapped = font.shapedText(glyph.glyph);
        const bool otherText = sizes[i] == 1 && !glyph.text.empty() && !mapped.empty() && mapped != glyph.text;
        const bool opens = otherText || (sizes[i] > 1 && (i == 0 || run.glyphs[i - 1].cluster != glyph.cluster));
        const bool closes =
            otherText ||
            (sizes[i] > 1 && (i + 1 == run.glyphs.size() || run.glyphs[i + 1].cluster != glyph.cluster));
        if (opens) {
            std::u16string text;
            for (std::size_t k = i; k < i + sizes[i]; ++k) text += run.glyphs[k].text;
            steps.push_back({PdfShowStep::Kind::beginText, 0, 0, std::move(text)});
        }
        if (std::abs(glyph.yOffset - rise) >= 0.001) {
            rise = glyph.yOffset;
            steps.push_back({PdfShowStep::Kind::rise, 0, rise, {}});
        }
        const double x = pen + glyph.xOffset;
        kern(x - shown);
        steps.push_back({PdfShowStep::Kind::glyph, glyph.glyph, 0, {}});
        shown += static_cast<double>(font.advanceForGlyph(glyph.glyph));
        pen += glyph.advance;
        if (closes) steps.push_back({PdfShowStep::Kind::endText, 0, 0, {}});
    }
    if (rise != 0) steps.push_back({PdfShowStep::Kind::rise, 0, 0, {}});
    kern(pen - shown);
    return steps;
}

}  // namespace pdf
