/*
 * Replaces embedded font programs with smaller subsets in two stages. A scan first walks
 * everything reachable from the trailer and records the codes shown, the font programs, and the
 * dictionaries and arrays that hold them. The main loop then takes one program at a time, turns
 * the codes into glyphs, cuts the program, checks that the cut still draws, compresses it, swaps
 * it in and renames its fonts. The scan has to finish before the first swap, because codes are
 * pooled over the whole document and the recorded holders are found by the identity of the old
 * streams.
 */
#include "pdf_editing/optimizer/compressor_fonts.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "pdf_editing/optimizer/compressor_font_program.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

constexpr const char* kSkipped =
    "Font subsetting was skipped because some document content could not be inspected safely.";
constexpr const char* kFormFont = "Fonts used by editable form fields were retained in full.";
constexpr const char* kAmbiguous =
    "Simple fonts, Type 1 fonts and fonts with custom CMaps were retained because their glyph usage is not "
    "unambiguous.";
constexpr const char* kShared = "A font program shared with another object was retained.";
constexpr const char* kCutDrawsOtherwise =
    "An embedded font was retained: its cut-down program did not draw every glyph as the whole one.";

constexpr const char* kFontFileKeys[] = {"FontFile", "FontFile2", "FontFile3"};

// compressBound gives the largest size the output can need, so compress2 does not run out of room.
// It takes size as the capacity and leaves the real length there, which is why the buffer is cut
// afterwards.
Bytes deflateLevel6(const Bytes& input) {
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), 6) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

void addWarning(PdfFontOptimizationStats& stats, const std::string& warning) {
    if (std::find(stats.warnings.begin(), stats.warnings.end(), warning) == stats.warnings.end())
        stats.warnings.push_back(warning);
}

// A name of the form "ABCDEF+Rest" loses its tag.
std::string_view withoutTag(std::string_view name) {
    // Seven characters are enough, in which case the rest is empty. "ABCDEF+Arial" gives "Arial",
    // while "ABCDE1+Arial" comes back whole because a digit is not a capital letter.
    if (name.size() < 7 || name[6] != '+') return name;
    for (std::size_t i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return name;
    return name.substr(7);
}

}  // namespace

namespace detail {

FontScan::FontScan(CosDocument& document, std::vector<CosDictionary> pages, std::size_t objectLimit)
    : document_(document), pages_(std::move(pages)), objectLimit_(objectLimit) {
    // Pages are also known by identity, so a leaf of the page tree counts as a page even when its
    // Type entry is absent or wrong.
    for (const CosDictionary& page : pages_) pageIdentities_.insert(page.identity());
}

bool FontScan::isPageDictionary(const CosDictionary& dictionary) const {
    return pageIdentities_.count(dictionary.identity()) != 0;
}

// Gives none for an absent value as well as for one that is not a name, so callers can compare the
// result with a literal without checking first.
std::optional<std::string> FontScan::_name(const std::optional<CosObject>& value) {
    auto name = document_.resolve(value).asName();
    if (!name) return std::nullopt;
    return std::string(name->name());
}

std::optional<std::int64_t> FontScan::_integer(const std::optional<CosObject>& value) {
    return document_.resolve(value).asInteger();
}

// Uses an explicit stack, so deep nesting cannot exhaust the call stack. References are resolved
// when popped, and identity is tested after that, so two references to one object lead to a single
// visit.
void FontScan::_walk(const CosObject& root, const std::function<void(const CosObject&)>& visit, bool skipBacklinks,
                     bool stopAtStream) {
    std::vector<CosObject> stack{root};
    std::unordered_map<const void*, CosObject> visited;
    while (!stack.empty()) {
        CosObject value = document_.resolve(stack.back());
        stack.pop_back();
        const void* id = value.identity();
        // Numbers, names and strings hold nothing further and are never shared.
        if (!id) continue;
        // Marking the value before its children are pushed is what ends cycles, such as a child
        // that points back to its parent.
        if (!visited.try_emplace(id, value).second) continue;
        // Used for the form walk. A field's widget can point to its page, and following that link
        // would reach the page's resources and count ordinary page fonts as form fonts.
        if (skipBacklinks) {
            if (auto dictionary = value.asDictionary()) {
                auto type = _name((*dictionary)["Type"]);
                if (isPageDictionary(*dictionary) || type == "Page" || type == "Pages") continue;
            }
        }
        // Containers passed over as backlinks are counted too, since they are already in visited.
        // Exactly objectLimit_ containers are accepted; one more fails the walk.
        if (visited.size() > objectLimit_) throw CosFormatException("Document object limit");
        visit(value);
        if (auto dictionary = value.asDictionary()) {
            for (const auto& [key, item] : *dictionary)
                if (item.identity() || item.isReference()) stack.push_back(item);
        } else if (auto array = value.asArray()) {
            for (const CosObject& item : *array)
                if (item.identity() || item.isReference()) stack.push_back(item);
        } else if (auto stream = value.asStream(); stream && !stopAtStream) {
            stack.push_back(stream->dictionary());
        }
    }
}

// Reads each shown string as big-endian two-byte codes and takes an odd last byte as a code of its
// own: the bytes 00 41 05 set codes 65 and 5. The font in force is not tracked, so a font may keep
// glyphs that only another font's text asked for; that costs size, not correctness.
void FontScan::_collectCodes(ByteView bytes) {
    auto addString = [&](const CosObject& operand) {
        auto string = operand.asString();
        if (!string) return;
        const Bytes& b = string->bytes();
        std::size_t i = 0;
        for (; i + 1 < b.size(); i += 2) codes[std::size_t{b[i]} * 256 + b[i + 1]] = true;
        if (i < b.size()) codes[b[i]] = true;
    };
    ContentOperationCursor cursor = ContentStreamParser::cursor(bytes);
    while (auto op = cursor.nextOperator()) {
        // These are the four operators that show text. Operands are taken only for them; TJ
        // carries an array that mixes strings with spacing numbers, and addString ignores the
        // numbers.
        if (*op != "Tj" && *op != "TJ" && *op != "'" && *op != "\"") continue;
        ContentOperation operation = cursor.takeOperation();
        if (operation.numbers()) continue;
        for (const CosObject& operand : operation.operands()) {
            if (auto array = operand.asArray()) {
                for (const CosObject& element : *array) addString(element);
            } else {
                addString(operand);
            }
        }
    }
}

// The index offered is the size before insertion, which is where a new program will land. Fonts
// that share one stream gather under a single Program, so it is cut once for the glyphs of all of
// them.
void FontScan::addProgramEntry(const CosStream& stream, FontEntry entry) {
    auto [it, inserted] = programIndex_.try_emplace(stream.identity(), programs.size());
    if (inserted) programs.push_back({stream, {}});
    programs[it->second].entries.push_back(std::move(entry));
}

// The steps depend on each other: the first walk fills the lists that the font pairing, the
// decoding of content and the final check read. A failure at any step leaves the inventory
// incomplete, and subsetPdfFonts then changes nothing.
void FontScan::collect() {
    std::vector<CosStream> pageContents;
    _walk(document_.trailer(), [&](const CosObject& value) {
        if (auto stream = value.asStream()) {
            streamsMet.add(*stream);
            const CosDictionary& d = stream->dictionary();
            // Form XObjects and tiling patterns (PatternType 1) have content streams of their own,
            // which can show text without being listed in any page's Contents.
            if (_name(d["Subtype"]) == "Form" || _integer(d["PatternType"]) == 1) contentStreams.add(*stream);
            return;
        }
        if (auto array = value.asArray()) {
            // A stream held in an array has no dictionary key to record as a Holder, so it is
            // noted here and sharedWithOthers refuses to replace it.
            for (const CosObject& item : *array)
                if (auto stream = document_.resolve(item).asStream()) arrayStreams.add(*stream);
            return;
        }
        auto dictionary = value.asDictionary();
        if (!dictionary) return;
        dictionariesMet.add(*dictionary);
        // Records each dictionary entry that leads to a stream, directly or by reference. The same
        // records later decide whether a program is shared and show where to put its replacement.
        for (const auto& [key, item] : *dictionary)
            if (auto stream = document_.resolve(item).asStream())
                references[stream->identity()].push_back({*dictionary, std::string(key.name())});

        if (_name((*dictionary)["Type"]) == "Page" || isPageDictionary(*dictionary)) {
            CosObject contents = document_.resolve((*dictionary)["Contents"]);
            if (auto stream = contents.asStream()) {
                contentStreams.add(*stream);
            } else if (auto array = contents.asArray()) {
                // The parts of a Contents array form one content stream, and an operation may have
                // its operands in one part and its operator in the next. They are therefore read
                // joined, with a newline so that tokens at a boundary do not merge. Each part is
                // also read alone later, which can only add codes.
                Bytes joined;
                for (const CosObject& item : *array) {
                    auto part = document_.resolve(item).asStream();
                    if (!part) continue;
                    contentStreams.add(*part);
                    Bytes data = document_.decodeStreamData(*part);
                    joined.insert(joined.end(), data.begin(), data.end());
                    joined.push_back(10);
                }
                _collectCodes(ByteView(joined));
            }
        }
        // Annotation appearances and Type 3 glyph procedures show text too.
        for (const char* key : {"AP", "CharProcs"}) {
            if (auto entry = (*dictionary)[key]) {
                // This walk stops at streams, so only the appearance or glyph streams themselves
                // are taken as content. Going on into their dictionaries would add fonts and
                // images from their resources as if they were content too.
                _walk(
                    *entry,
                    [&](const CosObject& inner) {
                        if (auto stream = inner.asStream()) contentStreams.add(*stream);
                    },
                    false, true);
            }
        }
    });

    auto catalog = document_.resolve(document_.trailer()["Root"]).asDictionary();
    if (catalog) {
        if (auto form = (*catalog)["AcroForm"]) {
            _walk(
                *form,
                [&](const CosObject& value) {
                    auto dictionary = value.asDictionary();
                    if (!dictionary) return;
                    for (const char* key : kFontFileKeys)
                        if (auto stream = document_.resolve((*dictionary)[key]).asStream()) formFonts.add(*stream);
                },
                true);
        }
    }

    // Descendants are collected in a pass of their own, because a CID font may be met before the
    // Type0 font that names it. If it were then handled as a font in its own right, it would fail
    // the Type0 test, add an empty entry and keep its program from being subset.
    std::unordered_set<const void*> descendants;
    for (const CosDictionary& dictionary : dictionariesMet.items()) {
        if (auto array = document_.resolve(dictionary["DescendantFonts"]).asArray())
            for (const CosObject& item : *array)
                if (auto font = document_.resolve(item).asDictionary()) descendants.insert(font->identity());
    }
    for (const CosDictionary& dictionary : dictionariesMet.items()) {
        if (descendants.count(dictionary.identity())) continue;
        CosObject d = document_.resolve(dictionary["DescendantFonts"]);
        auto array = d.asArray();
        // A dictionary without DescendantFonts stands for itself and gets an empty entry if it has
        // a font program. With exactly one descendant, the descriptor and subtype come from that
        // descendant, while the encoding stays with the outer font.
        if (!array || array->size() == 1) {
            CosDictionary font = dictionary;
            if (array)
                if (auto only = document_.resolve((*array)[0]).asDictionary()) font = *only;
            auto descriptor = document_.resolve(font["FontDescriptor"]).asDictionary();
            if (!descriptor) continue;
            auto encoding = _name(dictionary["Encoding"]);
            auto subtype = _name(font["Subtype"]);
            // With an Identity encoding the two-byte code is the CID, so code 65 means CID 65 and
            // the pooled codes can be used directly. Other encodings would need their CMap to be
            // read first.
            const bool unambiguous = _name(dictionary["Subtype"]) == "Type0" &&
                                     (encoding == "Identity-H" || encoding == "Identity-V") &&
                                     (subtype == "CIDFontType2" || subtype == "CIDFontType0");
            for (const char* key : kFontFileKeys)
                if (auto stream = document_.resolve((*descriptor)[key]).asStream())
                    addProgramEntry(*stream, unambiguous ? FontEntry(font) : std::nullopt);
        } else {
            // With several descendants the program of each one is recorded with an empty entry,
            // which makes the main loop retain it.
            for (const CosObject& item : *array) {
                auto font = document_.resolve(item).asDictionary();
                if (!font) continue;
                auto descriptor = document_.resolve((*font)["FontDescriptor"]).asDictionary();
                if (!descriptor) continue;
                for (const char* key : kFontFileKeys)
                    if (auto stream = document_.resolve((*descriptor)[key]).asStream())
                        addProgramEntry(*stream, std::nullopt);
            }
        }
    }

    // The decoded text of forms, patterns, appearances and glyph procedures joins that of the
    // pages here. One stream that cannot be decoded fails the whole scan, since a missed code
    // would mean a missing glyph.
    for (const CosStream& stream : contentStreams.items()) _collectCodes(ByteView(document_.decodeStreamData(stream)));

    // F puts a stream's data in an external file, and PS marks PostScript. Text they show would
    // not be in codes, so a single such stream anywhere stops the pass.
    for (const CosStream& stream : streamsMet.items()) {
        const CosDictionary& d = stream.dictionary();
        if (_name(d["Subtype"]) == "PS" || d.containsKey("F"))
            throw CosFormatException("External or PostScript content");
    }
}

std::string FontScan::subsetTag(ByteView subsetBytes) {
    // The tag depends on the subset bytes alone, so equal input gives equal names from run to run.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(subsetBytes.data(), subsetBytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    const std::uint8_t first[6] = {digest[0], digest[1], digest[2], digest[3], digest[4], digest[5]};
    return tagOfDigest(first);
}

std::string FontScan::tagOfDigest(const std::uint8_t (&digest)[6]) {
    std::string tag;
    // Byte 0 gives A, 25 gives Z, 26 gives A again and 255 gives V (255 = 9 * 26 + 21).
    for (std::uint8_t b : digest) tag.push_back(static_cast<char>('A' + b % 26));
    return tag;
}

void FontScan::renameKey(CosDictionary dictionary, std::string_view key, const std::string& tag) {
    auto name = _name(dictionary[key]);
    if (!name) return;
    // The old tag is removed first, so a font that was already a subset does not collect a second
    // prefix. An entry that is missing or not a name is left alone.
    dictionary.set(key, CosName(tag + "+" + std::string(withoutTag(*name))));
}

void FontScan::renameSubset(const std::vector<CosDictionary>& fontEntries, ByteView subsetBytes) {
    const std::string tag = subsetTag(subsetBytes);
    std::unordered_set<const void*> entries;
    for (const CosDictionary& font : fontEntries) {
        entries.insert(font.identity());
        renameKey(font, "BaseFont", tag);
        if (auto descriptor = document_.resolve(font["FontDescriptor"]).asDictionary())
            renameKey(*descriptor, "FontName", tag);
    }
    // The entries hold only the CID fonts, so their Type0 parents are found by looking for a
    // DescendantFonts array that contains one of them. This keeps the parent's BaseFont in step
    // with its descendant's.
    for (const CosDictionary& dictionary : dictionariesMet.items()) {
        auto array = document_.resolve(dictionary["DescendantFonts"]).asArray();
        if (!array) continue;
        for (const CosObject& item : *array) {
            auto font = document_.resolve(item).asDictionary();
            if (font && entries.count(font->identity())) {
                renameKey(dictionary, "BaseFont", tag);
                break;
            }
        }
    }
}

}  // namespace detail

namespace {

// The glyphs that the document's codes reach through one font's CIDToGIDMap.
void addGlyphsOf(CosDocument& document, const detail::FontScan& scan, const CosDictionary& font,
                 const PdfSubsetFontProgram& program, PdfGlyphSet& glyphs) {
    CosObject map = document.resolve(font["CIDToGIDMap"]);
    if (auto stream = map.asStream()) {
        Bytes data = document.decodeStreamData(*stream);
        // The map holds two bytes per CID, high byte first. CID 3 is read from bytes 6 and 7, and
        // 01 02 there means glyph 258. A CID beyond the end of the map adds no glyph.
        if (data.size() % 2 != 0) throw CosFormatException("Odd CIDToGIDMap length");
        for (std::size_t c = 0; c < scan.codes.size() && 2 * c + 1 < data.size(); ++c)
            if (scan.codes[c]) glyphs.insert(std::uint32_t{data[2 * c]} * 256 + data[2 * c + 1]);
        return;
    }
    if (!map.isNull() && !map.isName("Identity")) throw CosFormatException("Unsupported CIDToGIDMap");
    for (std::size_t c = 0; c < scan.codes.size(); ++c) {
        if (!scan.codes[c]) continue;
        const auto cid = static_cast<std::uint32_t>(c);
        // Without a map stream, a TrueType program takes the CID as the glyph id, while CFF
        // outlines need their own lookup from CID to glyph.
        glyphs.insert(program.hasCffOutlines() ? program.cffGlyphForCid(cid) : cid);
    }
}

// A stream under any key other than FontFile2 or FontFile3 counts as shared, FontFile included,
// because that holder may need the program whole or in another format.
bool sharedWithOthers(const detail::FontScan& scan, const CosStream& stream) {
    if (scan.arrayStreams.contains(stream)) return true;
    auto it = scan.references.find(stream.identity());
    if (it == scan.references.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [](const detail::FontScan::Holder& holder) {
        return holder.key != "FontFile2" && holder.key != "FontFile3";
    });
}

}  // namespace

PdfFontOptimizationStats subsetPdfFonts(PdfDocument& pdfDocument) {
    PdfFontOptimizationStats stats;
    CosDocument& document = pdfDocument.cosDocument();
    std::optional<detail::FontScan> scanned;
    try {
        scanned.emplace(document, pdfDocument._leaves());
        scanned->collect();
    } catch (const CosDataException&) {
        // Nothing has been changed at this point, so a failed scan leaves the document as it was,
        // with one warning.
        return {0, {kSkipped}};
    }
    detail::FontScan& scan = *scanned;

    for (const detail::FontScan::Program& entry : scan.programs) {
        const CosStream& old = entry.stream;
        if (scan.formFonts.contains(old)) {
            addWarning(stats, kFormFont);
            continue;
        }
        // A single font of unknown glyph use is enough to retain the program, even when the other
        // fonts sharing it are unambiguous.
        if (std::any_of(entry.entries.begin(), entry.entries.end(), [](const auto& e) { return !e.has_value(); })) {
            addWarning(stats, kAmbiguous);
            continue;
        }
        if (sharedWithOthers(scan, old)) {
            addWarning(stats, kShared);
            continue;
        }
        try {
            Bytes decoded = document.decodeStreamData(old);
            PdfSubsetFontProgram program = PdfSubsetFontProgram::parse(ByteView(decoded));
            // Starts with glyph 0, the one shown for missing characters, and then gathers the
            // glyphs of all the fonts that share the program.
            PdfGlyphSet glyphs{0};
            std::vector<CosDictionary> fonts;
            for (const auto& font : entry.entries) {
                fonts.push_back(*font);
                addGlyphsOf(document, scan, *font, program, glyphs);
            }
            std::optional<Bytes> subset = program.subset(glyphs);
            if (!subset) continue;
            if (!PdfSubsetFontProgram::drawsAsWhole(decoded, *subset, glyphs)) {
                addWarning(stats, kCutDrawsOtherwise);
                continue;
            }
            Bytes compressed = deflateLevel6(*subset);
            // Compares with the old stream's undecoded data, because a smaller program can still
            // compress to more bytes than before. Like a cut without gain, this is passed over
            // without a warning.
            if (compressed.size() >= old.data().size()) continue;

            // DecodeParms described the old filter and would make the new data decode wrongly, so
            // it is left out. Filter and Length are overwritten, and Length1, the uncompressed
            // length, is updated only where it was present.
            CosDictionary streamDictionary;
            for (const auto& [key, value] : old.dictionary())
                if (key.name() != "DecodeParms") streamDictionary.set(key.name(), value);
            streamDictionary.set("Filter", CosName("FlateDecode"));
            streamDictionary.set("Length", CosInteger{static_cast<std::int64_t>(compressed.size())});
            if (old.dictionary().containsKey("Length1"))
                streamDictionary.set("Length1", CosInteger{static_cast<std::int64_t>(subset->size())});
            CosStream replacement(streamDictionary, SharedBytes(std::move(compressed)));

            // The indirect object is replaced under its own reference. The holders are then
            // checked as well, since an entry can contain the stream itself; the identity test
            // leaves alone entries that no longer do.
            if (auto reference = document.referenceTo(old)) document.adoptObject(*reference, replacement);
            if (auto it = scan.references.find(old.identity()); it != scan.references.end()) {
                for (const detail::FontScan::Holder& holder : it->second) {
                    CosDictionary dictionary = holder.dictionary;
                    auto held = dictionary[holder.key];
                    if (held && held->identity() == old.identity()) dictionary.set(holder.key, replacement);
                }
            }
            // Renaming comes last, so a program retained by any of the checks above keeps its font
            // names. The tag is taken from the bytes before compression.
            scan.renameSubset(fonts, ByteView(*subset));
            ++stats.subsetCount;
        } catch (const CosFormatException& e) {
            // A refusal passes its own text into the warning, while other data failures get a
            // general one. The loop then goes on with the next program.
            addWarning(stats, std::string("An embedded font was retained: ") + e.what() + ".");
        } catch (const CosDataException&) {
            addWarning(stats, "An embedded font was retained: unsupported or malformed font program.");
        }
    }
    return stats;
}

}  // namespace pdf
