// In-place replacement of text inside one text element of a page: the element's
// show operations are rewritten in their own font where possible, every other
// operation is kept, and the page content is written again as one stream.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <unordered_set>

#include "pdf_editing/editor.h"
#include "pdf_editing/text/run_codecs.h"
#include "pdf_editing/text/run_rewriter.h"
#include "pdf_editing/text/written_fonts.h"
#include "pdf_model/content_operands.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_model/page.h"
#include "pdf_model/text_layout.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// The font part of the graphics state: q saves it and Q restores it.
struct FontState {
    std::optional<std::string> name;
    std::optional<CosDictionary> dictionary;
    double size = 0;
    // Tz: whether a TJ gap reads as a word space depends on it.
    double horizontalScale = 1;
    // Ts: a Unicode font's glyphs are placed from it and it is put back after them.
    double rise = 0;
    // Tc and Tw, which a line folded into one TJ carries as numbers.
    double charSpacing = 0;
    double wordSpacing = 0;
};

bool beyondLatin1(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit > 0xFF; });
}

// Text whose order the bidirectional algorithm changes.
bool reorders(std::u16string_view text) {
    return pdfVisualText(text, PdfTextDirection::auto_) != text;
}

bool isShow(const ContentOperation& operation) {
    const std::string& name = operation.operatorName();
    return name == "Tj" || name == "TJ";
}

double numberOperand(const ContentOperation& operation, std::size_t i) {
    const detail::Operands operands(operation);
    return i < operands.size() ? operands.number(i) : 0.0;
}

// A line of a simple font as one TJ: the show operations of a text element with
// the character and word spacing and the moves along the baseline between them
// (Ghostscript writes a line so) turned into TJ numbers, so that the run rewriter
// reads and edits the line whole. Every glyph stays where it was drawn. `before`
// and `after` go around the run: spacing off for it, then the spacing, the line
// matrix and the text position that the operations left.
struct FoldedLine {
    ContentRun before;
    ContentRun run;
    ContentRun after;
    double charSpacing = 0;
    double wordSpacing = 0;
};

std::optional<FoldedLine> foldLine(std::span<const ContentOperation> range, const FontState& state,
                                   const SimpleFont& font) {
    const double size = state.size;
    const double scale = state.horizontalScale;
    if (range.empty() || !(size > 0) || !(scale > 0)) return std::nullopt;
    std::size_t shows = 0;
    bool spaced = false;
    double charSpacing = state.charSpacing;
    double wordSpacing = state.wordSpacing;
    for (std::size_t k = 0; k < range.size(); ++k) {
        const std::string& name = range[k].operatorName();
        if (name == "Tc") {
            charSpacing = numberOperand(range[k], 0);
        } else if (name == "Tw") {
            wordSpacing = numberOperand(range[k], 0);
        } else if (name == "Td") {
            if (numberOperand(range[k], 1) != 0) return std::nullopt;
        } else if (name == "\"" && k == 0) {
            // Sets the spacing it shows with.
            wordSpacing = numberOperand(range[k], 0);
            charSpacing = numberOperand(range[k], 1);
            ++shows;
            spaced = spaced || charSpacing != 0 || wordSpacing != 0;
        } else if (isShow(range[k]) || (name == "'" && k == 0)) {
            ++shows;
            spaced = spaced || charSpacing != 0 || wordSpacing != 0;
        } else {
            return std::nullopt;
        }
    }
    // One show operation without spacing is a run as it stands.
    if (shows == 0 || (shows == 1 && !spaced)) return std::nullopt;

    FoldedLine folded;
    std::vector<CosObject> items;
    Bytes pending;
    double kern = 0;
    const auto flushString = [&] {
        if (pending.empty()) return;
        items.push_back(CosString(pending, false));
        pending.clear();
    };
    const auto addKern = [&](double thousandths) {
        if (thousandths == 0) return;
        flushString();
        kern += thousandths;
    };
    const auto addGlyph = [&](std::uint8_t code) {
        if (std::abs(kern) >= 0.001) items.push_back(PdfEditor::_numberObject(kern));
        kern = 0;
        pending.push_back(code);
    };
    // From the start of the line, in unscaled text space.
    double x = 0;
    double lineX = 0;
    // The moves themselves, put back after the run as they were written: the
    // line matrix then ends exactly where it did.
    ContentRun moves;
    charSpacing = state.charSpacing;
    wordSpacing = state.wordSpacing;
    const auto showString = [&](const CosString& string) {
        for (std::uint8_t code : string.bytes()) {
            addGlyph(code);
            const double spacing = charSpacing + (code == 32 ? wordSpacing : 0);
            x += (font.widthOf(code) / 1000 * size + spacing) * scale;
            addKern(-spacing * 1000 / size);
        }
    };
    for (const ContentOperation& operation : range) {
        const std::string& name = operation.operatorName();
        if (name == "Tc") {
            charSpacing = numberOperand(operation, 0);
        } else if (name == "Tw") {
            wordSpacing = numberOperand(operation, 0);
        } else if (name == "Td") {
            lineX += numberOperand(operation, 0);
            addKern(-(lineX - x) * 1000 / (size * scale));
            x = lineX;
            moves.push_back(operation);
        } else {
            if (name == "'" || name == "\"") folded.before.emplace_back("T*", std::vector<CosObject>{});
            const std::vector<CosObject>& operands = operation.operands();
            if (name == "\"") {
                if (operands.size() < 3) return std::nullopt;
                wordSpacing = numberOperand(operation, 0);
                charSpacing = numberOperand(operation, 1);
                if (operands[2].isString()) showString(*operands[2].asString());
                continue;
            }
            if (operands.empty()) continue;
            if (name == "TJ" && operands[0].isArray()) {
                const CosArray array = *operands[0].asArray();
                for (const CosObject& item : array) {
                    if (item.isString()) {
                        showString(*item.asString());
                    } else if (auto number = item.asNumber()) {
                        addKern(*number);
                        x -= *number / 1000 * size * scale;
                    }
                }
            } else if (operands[0].isString()) {
                showString(*operands[0].asString());
            }
        }
    }
    flushString();
    if (std::abs(kern) >= 0.001) items.push_back(PdfEditor::_numberObject(kern));
    if (!std::isfinite(x) || !std::isfinite(lineX)) return std::nullopt;
    folded.run.emplace_back("TJ", std::vector<CosObject>{CosArray(std::move(items))});

    if (state.charSpacing != 0) folded.before.emplace_back("Tc", std::vector<CosObject>{CosInteger{0}});
    if (state.wordSpacing != 0) folded.before.emplace_back("Tw", std::vector<CosObject>{CosInteger{0}});
    // Spacing set back as it was read, not rounded: the text after the line is
    // drawn with it.
    const auto unrounded = [](double value) {
        if (value == std::trunc(value) && std::abs(value) < 9.0e15)
            return CosObject(CosInteger{static_cast<std::int64_t>(value)});
        return CosObject(CosReal{value});
    };
    if (charSpacing != 0) folded.after.emplace_back("Tc", std::vector<CosObject>{unrounded(charSpacing)});
    if (wordSpacing != 0) folded.after.emplace_back("Tw", std::vector<CosObject>{unrounded(wordSpacing)});
    if (!moves.empty()) {
        // The line matrix where the last move left it, and the text position
        // past the last operation, whatever width the edited run has.
        folded.after.insert(folded.after.end(), moves.begin(), moves.end());
        const double rest = -(x - lineX) * 1000 / (size * scale);
        if (std::abs(rest) >= 0.001)
            folded.after.emplace_back(
                "TJ", std::vector<CosObject>{CosArray(std::vector<CosObject>{PdfEditor::_numberObject(rest)})});
    }
    folded.charSpacing = charSpacing;
    folded.wordSpacing = wordSpacing;
    return folded;
}

// Looks for the caller's element in a snapshot taken now: the same index, kind,
// text and number of operations. Anything else may be other text.
const PdfContentElement* findAgain(const PdfPageElements& fresh, const PdfContentElement& element) {
    if (element.index < 0 || element.index >= static_cast<std::int64_t>(fresh.elements().size())) return nullptr;
    const PdfContentElement& candidate = fresh.elements()[static_cast<std::size_t>(element.index)];
    if (candidate.kind != element.kind || candidate.text != element.text ||
        candidate.endOperation - candidate.firstOperation != element.endOperation - element.firstOperation)
        return nullptr;
    return &candidate;
}

// The nearest indirect object that holds a direct font dictionary of the page:
// the /Font dictionary, the resources, or the page-tree node they belong to.
std::optional<CosObject> indirectHolder(CosDocument& cos, PdfPage& page,
                                        const std::optional<CosDictionary>& fontResources) {
    if (fontResources && cos.referenceTo(*fontResources)) return *fontResources;
    const CosDictionary resources = page.resources();
    if (cos.referenceTo(resources)) return resources;
    // Direct resources live in the page or in the ancestor that passes them down.
    std::unordered_set<const void*> visited;
    CosDictionary node = page.dictionary();
    for (;;) {
        if (!visited.insert(node.identity()).second) break;
        const std::optional<CosObject> own = node["Resources"];
        if (own && own->identity() == resources.identity()) return node;
        const std::optional<CosDictionary> parent = cos.resolve(node["Parent"]).asDictionary();
        if (!parent) break;
        node = *parent;
    }
    return page.dictionary();
}

}  // namespace

std::int64_t PdfEditor::replaceElementText(PdfPageElements& elements, const PdfContentElement& element,
                                           std::u16string_view find, std::u16string_view replacement,
                                           const std::optional<PdfTextStyle>& style,
                                           const UnicodeFontSource& unicodeFontPrograms, PdfTextAnchor anchor) {
    return _changing([&]() -> std::int64_t {
        _keepEnd = anchor == PdfTextAnchor::end;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{_keepEnd};
        const std::vector<PdfContentElement>& list = elements.elements();
        if (element.kind != PdfElementKind::text || element.index < 0 ||
            element.index >= static_cast<std::int64_t>(list.size()) ||
            &list[static_cast<std::size_t>(element.index)] != &element)
            throw CosArgumentError("element", element.toString(), "is not a text element in this snapshot");
        if (find.empty()) throw CosArgumentError("find", toUtf8(find), "is empty");

        const std::int64_t pageIndex = elements.pageIndex();
        // The session may have rewritten this page since the caller's snapshot was
        // taken, or moved pages so that another page stands at its index: its
        // operation ranges may then point at other text.
        if (_impact.content().contains(pageIndex) || _impact.structure()) {
            PdfPageElements fresh = PdfPageElements::of(document_, pageIndex);
            const PdfContentElement* again = findAgain(fresh, element);
            if (!again) return 0;
            const std::pair<std::int64_t, std::int64_t> range{again->firstOperation, again->endOperation};
            return _replaceText(pageIndex, find, replacement, range, fresh, style, unicodeFontPrograms);
        }
        return _replaceText(pageIndex, find, replacement, {element.firstOperation, element.endOperation}, elements,
                            style, unicodeFontPrograms);
    });
}

std::int64_t PdfEditor::_replaceText(std::int64_t pageIndex, std::u16string_view find, std::u16string_view replacement,
                                     std::pair<std::int64_t, std::int64_t> range, PdfPageElements& elements,
                                     const std::optional<PdfTextStyle>& style,
                                     const UnicodeFontSource& unicodeFontPrograms) {
    if (find.empty()) throw CosArgumentError("find", toUtf8(find), "is empty");
    // Content that did not decode completely would lose what the missing streams
    // drew when written back: such a page cannot be edited.
    if (!elements.contentComplete()) return 0;

    const std::shared_ptr<PdfPage> page = document_.page(pageIndex);
    CosDocument& cos = document_.cosDocument();
    const std::optional<CosDictionary> fontResources = cos.resolve(page->resources()["Font"]).asDictionary();
    const bool styled = style && !style->isEmpty();

    const std::vector<ContentOperation>& operations = elements.operations;
    const auto total = static_cast<std::int64_t>(operations.size());
    const std::int64_t first = std::clamp<std::int64_t>(range.first, 0, total);
    const std::int64_t end = std::clamp<std::int64_t>(range.second, first, total);

    FontState current;
    std::vector<FontState> saved;
    std::map<std::optional<std::string>, SimpleFont> simpleFonts;
    std::map<std::optional<std::string>, std::unique_ptr<detail::Type0RunEditor>> type0Editors;
    std::vector<detail::Type0RunEditor*> type0Created;

    const auto simpleFont = [&]() -> const SimpleFont& {
        auto it = simpleFonts.find(current.name);
        if (it == simpleFonts.end()) {
            SimpleFont font = SimpleFont::decode(cos, current.dictionary);
            // Written only with the glyphs its program holds: a subset's widths and
            // ToUnicode map may list letters the subset left out.
            if (current.dictionary)
                if (const auto drawn = pdfSimpleFontDrawnCodes(cos, *current.dictionary, font))
                    font = font.restrictedTo(*drawn);
            it = simpleFonts.emplace(current.name, std::move(font)).first;
        }
        return it->second;
    };
    const auto type0Editor = [&]() -> detail::Type0RunEditor* {
        auto it = type0Editors.find(current.name);
        if (it == type0Editors.end()) {
            // A failed creation is remembered for the rest of the call.
            std::unique_ptr<detail::Type0RunEditor> created = detail::Type0RunEditor::tryCreate(
                *this, current.name, *current.dictionary, indirectHolder(cos, *page, fontResources));
            if (created) type0Created.push_back(created.get());
            it = type0Editors.emplace(current.name, std::move(created)).first;
        }
        return it->second.get();
    };

    // The Unicode fonts, read at the first run that needs them, under resource
    // names that the page does not use yet.
    std::vector<std::unique_ptr<PdfEmbeddedFont>> unicodeFonts;
    std::string language;
    bool unicodeFontsTried = false;
    const auto unicode = [&]() -> std::vector<PdfEmbeddedFont*> {
        if (!unicodeFontsTried && unicodeFontPrograms) {
            unicodeFontsTried = true;
            UnicodeFonts given = unicodeFontPrograms();
            language = std::move(given.language);
            std::size_t n = 0;
            for (const std::shared_ptr<const Bytes>& program : given.programs) {
                if (!program) continue;
                std::string name;
                do name = "UniF" + std::to_string(++n);
                while (fontResources && fontResources->containsKey(name));
                try {
                    unicodeFonts.push_back(std::make_unique<PdfEmbeddedFont>(PdfEmbeddedFont::parse(*program, name)));
                } catch (const std::exception&) {
                    // A program that does not read is no stand-in.
                }
            }
        }
        std::vector<PdfEmbeddedFont*> fonts;
        for (const std::unique_ptr<PdfEmbeddedFont>& font : unicodeFonts) fonts.push_back(font.get());
        return fonts;
    };
    // Text the run's font cannot write alone: laid out in it and the Unicode fonts.
    // Bidirectional text is redrawn whole, so that its order is the algorithm's.
    // A composite font's programs map scripts that must be shaped (a simple font's
    // one-byte codes hardly do): its text beyond Latin-1 goes to the layout, which
    // keeps the words in it that need no shaping.
    const bool mixed = reorders(find) || reorders(replacement);
    const bool complexForType0 = mixed || beyondLatin1(replacement);
    const auto rewriteWithLayout = [&](const ContentRun& run, RunCodec& reader, bool ownFace,
                                       double newSize) -> RunRewrite {
        std::vector<PdfEmbeddedFont*> fonts = unicode();
        if (fonts.empty() && !ownFace) return {run, 0};
        detail::LayoutRunCodec codec({.reader = reader,
                                      .ownFace = ownFace,
                                      .fonts = std::move(fonts),
                                      .language = language,
                                      .newSize = newSize,
                                      .oldSize = current.size,
                                      .oldName = current.name,
                                      .oldRise = current.rise,
                                      .wholeMatch = styled || mixed,
                                      .rightToLeft = mixed && PdfTextLayout::isRightToLeft(replacement)});
        return TextRunRewriter(codec, current.horizontalScale, _keepEnd).rewrite(run, find, replacement);
    };

    // One run of show operations in the current font, rewritten.
    const auto rewriteRun = [&](const ContentRun& run) -> RunRewrite {
        RunRewrite rewrite{run, 0};
        // Text that needs shaping, reordering or another font goes to the layout;
        // the rest is written by the run's own codec first.
        if (_isType0(cos, current.dictionary)) {
            // A composite font's runs take no style: a styled replacement is not
            // made at all rather than made without its style, so that nobody is
            // told of a change of font or size that never happened.
            detail::Type0RunEditor* editor = styled ? nullptr : type0Editor();
            if (editor && !complexForType0)
                rewrite = editor->rewriteRun(run, find, replacement, current.horizontalScale, _keepEnd);
            if (editor && rewrite.count == 0) {
                detail::Type0RunCodec reader(editor->font(), editor->glyphs());
                rewrite = rewriteWithLayout(run, reader, true, current.size);
            }
        } else if (styled) {
            if (!mixed)
                rewrite = _rewriteStyledTextRun(*page, run, current.dictionary, current.name, find, current.size,
                                                replacement, *style, simpleFont(), current.horizontalScale);
            if (rewrite.count == 0) {
                detail::SimpleRunCodec reader(simpleFont());
                rewrite = rewriteWithLayout(run, reader, false, style->size.value_or(current.size));
            }
        } else {
            if (!mixed)
                rewrite =
                    _rewriteTextRun(run, current.dictionary, find, replacement, simpleFont(), current.horizontalScale);
            if (rewrite.count == 0) {
                detail::SimpleRunCodec reader(simpleFont());
                rewrite = rewriteWithLayout(run, reader, true, current.size);
            }
        }
        return rewrite;
    };

    std::vector<ContentOperation> out;
    out.reserve(operations.size());
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < total; ++i) {
        const ContentOperation& operation = operations[static_cast<std::size_t>(i)];
        const std::string& name = operation.operatorName();
        const bool inRange = i >= first && i < end;
        if (name == "q") {
            saved.push_back(current);
        } else if (name == "Q") {
            if (!saved.empty()) {
                current = std::move(saved.back());
                saved.pop_back();
            }
        } else if (name == "Tf" && !operation.operands().empty()) {
            const std::vector<CosObject>& operands = operation.operands();
            current.name.reset();
            if (auto fontName = operands[0].asName()) current.name = std::string(fontName->name());
            current.dictionary.reset();
            if (current.name && fontResources)
                current.dictionary = cos.resolve((*fontResources)[*current.name]).asDictionary();
            if (operands.size() >= 2) current.size = operands[1].asNumber().value_or(0.0);
        } else if (name == "Tz" && !operation.operands().empty()) {
            current.horizontalScale = operation.operands()[0].asNumber().value_or(0.0) / 100;
        } else if (name == "Ts" && !operation.operands().empty()) {
            current.rise = operation.operands()[0].asNumber().value_or(0.0);
        } else if (name == "Tc") {
            current.charSpacing = numberOperand(operation, 0);
        } else if (name == "Tw") {
            current.wordSpacing = numberOperand(operation, 0);
        }
        if (i == first && first < end && !_isType0(cos, current.dictionary)) {
            const std::span<const ContentOperation> range(operations.data() + first,
                                                          static_cast<std::size_t>(end - first));
            if (std::optional<FoldedLine> folded = foldLine(range, current, simpleFont())) {
                const RunRewrite rewrite = rewriteRun(folded->run);
                out.insert(out.end(), folded->before.begin(), folded->before.end());
                out.insert(out.end(), rewrite.operations.begin(), rewrite.operations.end());
                out.insert(out.end(), folded->after.begin(), folded->after.end());
                count += rewrite.count;
                current.charSpacing = folded->charSpacing;
                current.wordSpacing = folded->wordSpacing;
                i = end - 1;
                continue;
            }
        }
        if (name == "\"" && operation.operands().size() >= 3) {
            current.wordSpacing = numberOperand(operation, 0);
            current.charSpacing = numberOperand(operation, 1);
        }
        if ((name == "'" || name == "\"") && inRange && !_isType0(cos, current.dictionary)) {
            // Bytes replaced inside the string: no width compensation, no style.
            const std::size_t at = name == "'" ? 0 : 2;
            const std::vector<CosObject>& operands = operation.operands();
            if (at < operands.size() && operands[at].isString()) {
                const SimpleFont& font = simpleFont();
                const std::optional<Bytes> encodedFind = font.encode(find);
                const std::optional<Bytes> encodedReplacement = font.encode(replacement);
                const CosString old = *operands[at].asString();
                std::optional<Bytes> replaced;
                if (encodedFind && encodedReplacement)
                    replaced = _replaceBytes(old.bytes(), *encodedFind, *encodedReplacement);
                if (replaced) {
                    std::vector<CosObject> changed = operands;
                    changed[at] = CosString(std::move(*replaced), old.isHex());
                    out.emplace_back(name, std::move(changed));
                    count += static_cast<std::int64_t>(_findAll(old.bytes(), *encodedFind).size());
                    continue;
                }
            }
        } else if (isShow(operation) && inRange) {
            std::int64_t runEnd = i + 1;
            while (runEnd < end && isShow(operations[static_cast<std::size_t>(runEnd)])) ++runEnd;
            const std::vector<ContentOperation> run(operations.begin() + i, operations.begin() + runEnd);
            RunRewrite rewrite = rewriteRun(run);
            out.insert(out.end(), std::make_move_iterator(rewrite.operations.begin()),
                       std::make_move_iterator(rewrite.operations.end()));
            count += rewrite.count;
            i = runEnd - 1;
            continue;
        }
        out.push_back(operation);
    }
    if (count == 0) return 0;

    for (detail::Type0RunEditor* editor : type0Created)
        if (editor->font().isDirty()) editor->font().commitFontDict(updater_);
    for (const std::unique_ptr<PdfEmbeddedFont>& font : unicodeFonts) {
        if (font->usedGlyphs().empty()) continue;
        // Only the glyphs written get widths and text.
        const CosDictionary built =
            pdfEmbedWrittenFont(*font, [this](const CosObject& object) { return updater_.addObject(object); });
        CosDictionary fonts = _ownFontResources(*page);
        for (const auto& [name, reference] : built) fonts.set(name.name(), reference);
        _recordPage(page->dictionary());
    }
    elements.operations = std::move(out);
    _setContent(pageIndex, *page, elements.serialize());
    return count;
}

void PdfEditor::_setContent(std::int64_t pageIndex, PdfPage& page, const Bytes& bytes) {
    CosDictionary streamDictionary;
    streamDictionary.set("Length", CosInteger{static_cast<std::int64_t>(bytes.size())});
    const CosReference content = updater_.addObject(CosStream(streamDictionary, SharedBytes(bytes)));
    CosDictionary pageDictionary = page.dictionary();
    pageDictionary.set("Contents", content);
    _recordPage(pageDictionary);
    // Content appended later must bracket the new content again.
    _wrappedPages.erase(pageDictionary.identity());
    _markContent({pageIndex});
}

std::vector<std::pair<std::size_t, std::size_t>> PdfEditor::_findAll(ByteView bytes, ByteView pattern) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (pattern.empty()) return found;
    const std::string_view text = bytes.asText();
    const std::string_view needle = pattern.asText();
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        found.emplace_back(at, at + needle.size());
    return found;
}

std::optional<Bytes> PdfEditor::_replaceBytes(ByteView bytes, ByteView pattern, ByteView replacement) {
    const auto found = _findAll(bytes, pattern);
    if (found.empty()) return std::nullopt;
    Bytes out;
    out.reserve(bytes.size());
    std::size_t from = 0;
    for (const auto& [start, stop] : found) {
        out.insert(out.end(), bytes.begin() + from, bytes.begin() + start);
        out.insert(out.end(), replacement.begin(), replacement.end());
        from = stop;
    }
    out.insert(out.end(), bytes.begin() + from, bytes.end());
    return out;
}

bool PdfEditor::_isType0(CosDocument& document, const std::optional<CosDictionary>& fontDictionary) {
    return fontDictionary && document.resolve((*fontDictionary)["Subtype"]).isName("Type0");
}

CosObject PdfEditor::_numberObject(double value) {
    // The house three-decimal form (ties away from zero), read back.
    const std::string text = ContentWriter::fmt(value);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    if (rounded == std::trunc(rounded) && std::abs(rounded) < 9.0e15)
        return CosInteger{static_cast<std::int64_t>(rounded)};
    return CosReal{rounded};
}

ContentOperation PdfEditor::_tfOp(std::string_view name, double size) {
    return ContentOperation("Tf", {CosName(name), _numberObject(size)});
}

}  // namespace pdf
