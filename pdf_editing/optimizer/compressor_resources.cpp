/*
 * Shrinks a document's resources in two independent passes over a list of its reachable objects.
 * Pruning first collects every name that content or name values mention, together with the
 * resource dictionaries, and only then removes entries whose names were not met; trouble while
 * collecting ends the pass with nothing changed. Deduplication describes images, font programs and
 * ICC profiles as text, hashes the text, and points references to later equal streams at the first
 * one. Callers may pass the reachable list themselves or let the short overloads gather it.
 */
#include "pdf_editing/optimizer/compressor_resources.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/serializer.h"

namespace pdf {

namespace {

// Pruning looks only inside these categories. Other keys of a resource dictionary, such as
// /ProcSet, stay as they are.
constexpr std::string_view kCategories[] = {"Font", "XObject", "ColorSpace", "ExtGState",
                                            "Pattern", "Shading", "Properties"};
// The outermost value has depth 0, so 65 nested levels can be described before a value is refused.
constexpr int kFingerprintDepthLimit = 64;
// Values described per fingerprint, at most. Shared subgraphs are described
// again at each use, so a small file could otherwise ask for an exponential
// amount of text; a candidate past the budget is simply not merged.
constexpr std::size_t kFingerprintBudget = 100000;

// Gives two lowercase digits per byte, high half first, so byte 0xAF becomes "af" and a SHA-256
// digest becomes 64 characters.
std::string hexDigest(const std::uint8_t* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

std::string base64(const Bytes& bytes) {
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte; the resize below cuts
    // it off. Four input bytes reserve 4 * 2 + 1 = 9 characters and keep 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// A name's bytes as a JSON string. Bytes above 127 pass unchanged: the text is
// only hashed, and the mapping stays one-to-one.
std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping quotes and backslashes keeps the end of a name unambiguous, so a name holding a
        // quote cannot look like the end of one name and the start of the next.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Removes an object from the current path when its description is done, also
// when an error passes.
struct PathEntry {
    // Holds the containers on the path from the root to the current value, not everything seen. An
    // object used twice side by side is therefore described twice, and only one that contains
    // itself is refused.
    std::unordered_set<const void*>& visiting;
    const void* identity;
    ~PathEntry() {
        if (identity) visiting.erase(identity);
    }
};

// Builds a text that is equal for values with equal content, following references so that object
// numbers play no part. None means that the value must not be merged, and a none from any nested
// value passes up to the root. The budget is shared by the whole recursion and drops by one for
// each value, scalars included.
std::optional<std::string> fingerprintWithin(CosDocument& document, const CosObject& value,
                                             std::unordered_set<const void*>& visiting, int depth,
                                             std::size_t& budget) {
    if (depth > kFingerprintDepthLimit || budget == 0) return std::nullopt;
    --budget;
    const CosObject resolved = document.resolve(value);
    const void* identity = resolved.identity();
    // A repeat on the current path is a cycle. This return comes before the PathEntry exists, so
    // the outer call's mark is not erased too early.
    if (identity && !visiting.insert(identity).second) return std::nullopt;
    PathEntry entry{visiting, identity};

    switch (resolved.kind()) {
        case CosKind::Stream:
        case CosKind::Dictionary: {
            const auto stream = resolved.asStream();
            const CosDictionary dictionary = stream ? stream->dictionary() : *resolved.asDictionary();
            // Optional content membership and structure parent keys tie an object to its own place
            // in the document, so two objects that look alike may not stand in for each other. The
            // test applies at each nested level.
            if (dictionary.containsKey("OC") || dictionary.containsKey("StructParent") ||
                dictionary.containsKey("StructParents"))
                return std::nullopt;
            std::vector<const CosDictionary::Entry*> entries;
            for (const auto& item : dictionary.entries()) {
                // The data hash appended below already covers the length. In a plain dictionary, a
                // /Length key is an ordinary entry and stays in the text.
                if (stream && item.first.name() == "Length") continue;
                entries.push_back(&item);
            }
            // Sorting makes the order of keys irrelevant: << /B 1 /A 2 >> and << /A 2 /B 1 >> both
            // become {"A":v:2,"B":v:1}.
            std::sort(entries.begin(), entries.end(),
                      [](const auto* a, const auto* b) { return a->first.name() < b->first.name(); });
            std::string text = "{";
            for (std::size_t i = 0; i < entries.size(); ++i) {
                auto item = fingerprintWithin(document, entries[i]->second, visiting, depth + 1, budget);
                if (!item) return std::nullopt;
                if (i) text += ',';
                text += jsonString(entries[i]->first.name());
                text += ':';
                text += *item;
            }
            text += '}';
            // The stored bytes are hashed without decoding, so equal content that was compressed
            // differently does not match. The suffix also tells a stream from a dictionary with
            // the same entries.
            if (stream) text += ":" + hexDigest(stream->data().data(), stream->data().size());
            return text;
        }
        case CosKind::Array: {
            std::string text = "[";
            bool first = true;
            for (const CosObject& item : resolved.asArray()->items()) {
                auto part = fingerprintWithin(document, item, visiting, depth + 1, budget);
                if (!part) return std::nullopt;
                if (!first) text += ',';
                first = false;
                text += *part;
            }
            return text + "]";
        }
        // The prefixes keep kinds apart: the name /A gives n:"A" while the string (A) gives
        // s:QQ==.
        case CosKind::Name:
            return "n:" + jsonString(resolved.asName()->name());
        case CosKind::String:
            return "s:" + base64(resolved.asString()->bytes());
        case CosKind::Real:
            return "v:" + CosSerializer::formatRealExact(*resolved.asReal());
        case CosKind::Integer:
            return "v:" + std::to_string(*resolved.asInteger());
        case CosKind::Boolean:
            return *resolved.asBoolean() ? "true" : "false";
        default:
            return "null";
    }
}

// Names used anywhere: in content, in default appearances, as name values.
class NameUse {
public:
    // Viewers apply these default colour spaces to device colours without content naming them, so
    // they count as used from the start.
    explicit NameUse(CosDocument& document) : document_(document) {
        for (const char* name : {"DefaultGray", "DefaultRGB", "DefaultCMYK"}) used.insert(name);
    }

    // One set serves all categories and all resource dictionaries. A name used only as a font on
    // one page also keeps an XObject of that name on another, which errs towards keeping.
    std::unordered_set<std::string> used;

    // A name adds its text; arrays and dictionaries add the names they hold.
    void names(const CosObject& root) {
        // An explicit stack keeps deeply nested operands from using up the call stack. Dictionary
        // values are followed, but keys are not recorded.
        std::vector<CosObject> stack{root};
        while (!stack.empty()) {
            const CosObject value = std::move(stack.back());
            stack.pop_back();
            if (auto name = value.asName()) {
                used.emplace(name->name());
            } else if (auto array = value.asArray()) {
                for (const CosObject& item : array->items()) stack.push_back(item);
            } else if (auto dictionary = value.asDictionary()) {
                for (const auto& [key, item] : dictionary->entries()) stack.push_back(item);
            }
        }
    }

    void content(ByteView bytes) {
        ContentOperationCursor cursor(bytes);
        while (cursor.nextOperator()) {
            const ContentOperation operation = cursor.takeOperation();
            // Path, colour and positioning operations hold numbers only.
            if (operation.numbers()) continue;
            for (const CosObject& operand : operation.operands()) names(operand);
        }
    }

    // Content-bearing streams are decoded and scanned once each.
    void stream(const CosObject& value) {
        // A value that does not resolve to a stream is ignored. A decoding failure passes to
        // prunePdfResources, which then gives up as a whole, since the names in that stream stay
        // unknown.
        auto resolved = document_.resolve(value).asStream();
        if (!resolved || !scanned_.insert(resolved->identity()).second) return;
        // Keeps the stream alive, so that its address cannot be reused by another object while
        // scanned_ records it.
        held_.push_back(*resolved);
        content(document_.decodeStreamData(*resolved));
    }

    // Follows an /AP value through its nested state dictionaries down to the streams and scans
    // those. The seen set stops reference cycles, and a stream shared with another appearance is
    // still scanned once because stream() checks again.
    void appearances(const CosObject& root) {
        std::unordered_set<const void*> seen;
        std::vector<CosObject> stack{root};
        while (!stack.empty()) {
            const CosObject value = document_.resolve(stack.back());
            stack.pop_back();
            const void* identity = value.identity();
            if (!identity || !seen.insert(identity).second) continue;
            if (value.isStream()) {
                stream(value);
            } else if (auto dictionary = value.asDictionary()) {
                for (const auto& [key, item] : dictionary->entries()) stack.push_back(item);
            }
        }
    }

private:
    CosDocument& document_;
    std::unordered_set<const void*> scanned_;
    std::vector<CosStream> held_;
};

// Resource dictionaries by identity, in the order first met.
class DictionarySet {
public:
    // Keeps the dictionary as well as its address, so the address stays valid as a key for the
    // life of the set.
    bool add(const CosDictionary& dictionary) {
        if (!index_.insert(dictionary.identity()).second) return false;
        items_.push_back(dictionary);
        return true;
    }
    bool contains(const CosDictionary& dictionary) const { return index_.count(dictionary.identity()) != 0; }
    const std::vector<CosDictionary>& items() const { return items_; }

private:
    std::vector<CosDictionary> items_;
    std::unordered_set<const void*> index_;
};

// Whether an owner's /Resources describe only what its own content draws.
bool ownsContentResources(CosDocument& document, const CosDictionary& owner) {
    // An owner that matches none of these tests, including one with no type at all, gets false,
    // and prunePdfResources then keeps its resources whole.
    const CosObject type = document.resolve(owner["Type"]);
    const CosObject subtype = document.resolve(owner["Subtype"]);
    return type.isName("Page") || type.isName("Pages") || subtype.isName("Form") || subtype.isName("Type3") ||
           document.resolve(owner["PatternType"]).asInteger() == std::optional<std::int64_t>(1);
}

const char* const kPostScriptWarning = "Resources used by PostScript XObjects were preserved.";
const char* const kUnanalysedWarning =
    "Unused-resource cleanup was skipped because some content could not be analysed safely.";

}  // namespace

namespace detail {

// Walks from the catalog and the /Info dictionary with an explicit stack and lists each container
// once, by identity, direct ones included. References are resolved as they are popped, and the
// visited set ends cycles such as a page pointing back to its parent.
std::vector<CosObject> _reachable(CosDocument& document) {
    std::vector<CosObject> result;
    std::unordered_set<const void*> visited;
    std::vector<CosObject> stack;
    stack.push_back(document.catalog());
    stack.push_back(document.resolve(document.trailer()["Info"]));
    while (!stack.empty()) {
        const CosObject value = document.resolve(stack.back());
        stack.pop_back();
        const void* identity = value.identity();
        if (!identity) {
            // Only what a reference led to arrives here without identity; names
            // and numbers inside containers are read from their containers.
            if (!value.isNull()) result.push_back(value);
            continue;
        }
        if (!visited.insert(identity).second) continue;
        result.push_back(value);
        // Direct names and numbers are dropped here, so a caller that needs them has to read the
        // entries of each listed container, as prunePdfResources does.
        const auto push = [&stack](const CosObject& item) {
            if (item.isReference() || item.identity()) stack.push_back(item);
        };
        if (auto stream = value.asStream()) {
            // A stream's entries are reached through its dictionary, which is listed as an object
            // of its own. Callers therefore meet that dictionary twice, and their work on it must
            // bear repeating.
            stack.push_back(stream->dictionary());
        } else if (auto dictionary = value.asDictionary()) {
            for (const auto& [key, item] : dictionary->entries()) push(item);
        } else if (auto array = value.asArray()) {
            for (const CosObject& item : array->items()) push(item);
        }
    }
    return result;
}

std::optional<std::string> _fingerprint(CosDocument& document, const CosObject& value,
                                        std::unordered_set<const void*>& visiting, int depth) {
    // Each call starts with a full budget, so one costly candidate does not use up the allowance
    // of the next.
    std::size_t budget = kFingerprintBudget;
    return fingerprintWithin(document, value, visiting, depth, budget);
}

}  // namespace detail

PdfResourceOptimizationStats prunePdfResources(PdfDocument& document) {
    return prunePdfResources(document, detail::_reachable(document.cosDocument()));
}

std::int64_t deduplicatePdfResources(PdfDocument& document) {
    return deduplicatePdfResources(document, detail::_reachable(document.cosDocument()));
}

PdfResourceOptimizationStats prunePdfResources(PdfDocument& document, const std::vector<CosObject>& reachable) {
    CosDocument& cos = document.cosDocument();
    NameUse use(cos);
    DictionarySet candidates, keptWhole;
    PdfResourceOptimizationStats stats;

    // Nothing in this block changes the document. Removal waits until all names are known, because
    // a name met last may be needed by a dictionary met first.
    try {
        for (const CosObject& object : reachable) {
            if (auto name = object.asName()) {
                use.used.emplace(name->name());
                continue;
            }
            if (auto array = object.asArray()) {
                // Only direct items need a look here: nested containers and the targets of
                // references are entries of the reachable list themselves.
                for (const CosObject& item : array->items()) {
                    if (auto name = item.asName()) use.used.emplace(name->name());
                }
                continue;
            }
            const auto stream = object.asStream();
            const std::optional<CosDictionary> dictionary = stream ? stream->dictionary() : object.asDictionary();
            if (!dictionary) continue;
            for (const auto& [key, item] : dictionary->entries()) {
                if (auto name = item.asName()) use.used.emplace(name->name());
            }
            // Default form resources are looked up by name from field appearances that may be
            // written later, so none of their entries can be ruled out.
            if (auto defaults = cos.resolve((*dictionary)["DR"]).asDictionary()) keptWhole.add(*defaults);
            if (auto resources = cos.resolve((*dictionary)["Resources"]).asDictionary()) {
                candidates.add(*resources);
                // The same dictionary may also be a candidate through another owner. Being in
                // keptWhole wins over that when entries are removed.
                if (!ownsContentResources(cos, *dictionary)) keptWhole.add(*resources);
            }
            // A default appearance is a string of content operators, such as "/Helv 12 Tf", so it
            // goes through the same parser as page content.
            if (auto appearance = cos.resolve((*dictionary)["DA"]).asString()) use.content(appearance->bytes());
            if (auto appearances = (*dictionary)["AP"]) use.appearances(*appearances);
            if (auto procedures = cos.resolve((*dictionary)["CharProcs"]).asDictionary()) {
                for (const auto& [key, item] : procedures->entries()) use.stream(item);
            }
            if (stream && (cos.resolve((*dictionary)["Subtype"]).isName("Form") ||
                           cos.resolve((*dictionary)["PatternType"]).asInteger() == std::optional<std::int64_t>(1)))
                use.stream(*stream);
            // The names that embedded PostScript uses are not visible to the content parser, so a
            // single such object ends the pass before anything is removed.
            if (cos.resolve((*dictionary)["Subtype"]).isName("PS")) {
                stats.warnings.push_back(kPostScriptWarning);
                return stats;
            }
        }
        for (const auto& page : *document.pages()) {
            candidates.add(page->resources());
            const CosObject contents = cos.resolve(page->dictionary()["Contents"]);
            std::vector<CosObject> items;
            // /Contents may be one stream or an array of them; a missing entry becomes a single
            // null item, which the loop skips.
            if (auto array = contents.asArray())
                items = array->items();
            else
                items.push_back(contents);
            // The parts are parsed as one text because operands may end one stream and their
            // operator begin the next. The newline added after each part keeps tokens apart: "/F1
            // 12" followed by "Tf" must not read as "/F1 12Tf".
            Bytes joined;
            for (const CosObject& item : items) {
                const CosObject part = cos.resolve(item);
                if (part.isNull()) continue;
                auto stream = part.asStream();
                if (!stream) throw CosFormatException("Invalid page content stream");
                const Bytes decoded = cos.decodeStreamData(*stream);
                joined.insert(joined.end(), decoded.begin(), decoded.end());
                joined.push_back(10);
            }
            use.content(joined);
        }
    } catch (const CosDataException&) {
        // Returns fresh stats, so only this warning is reported, with a count of zero.
        return PdfResourceOptimizationStats{0, {kUnanalysedWarning}};
    }

    for (const CosDictionary& candidate : candidates.items()) {
        if (keptWhole.contains(candidate)) continue;
        for (std::string_view category : kCategories) {
            auto entries = cos.resolve(candidate[category]).asDictionary();
            if (!entries) continue;
            CosDictionary kept;
            std::int64_t dropped = 0;
            for (const auto& [key, value] : entries->entries()) {
                // With F1, F2 and F3 present and F2 never named, kept receives F1 and F3 and
                // dropped becomes 1. If no name is used, the category remains as an empty
                // dictionary.
                if (use.used.count(std::string(key.name())))
                    kept.set(key.name(), value);
                else
                    ++dropped;
            }
            // A shared category dictionary stays as it is for its other owners:
            // this owner gets its own direct copy.
            if (dropped) CosDictionary(candidate).set(category, kept);
            // Counts entries per owner: two resource dictionaries sharing one font dictionary with
            // a single unused entry add 2.
            stats.removedEntries += dropped;
        }
    }
    return stats;
}

// Works in three steps: collect candidate streams, map each later copy to the first equal one,
// then rewrite the references. All fingerprints are taken before the first rewrite, so they
// describe an unchanged document. The redundant streams are not deleted here, only no longer
// pointed at by the listed containers.
std::int64_t deduplicatePdfResources(PdfDocument& document, const std::vector<CosObject>& reachable) {
    CosDocument& cos = document.cosDocument();

    std::vector<CosStream> candidates;
    std::unordered_set<const void*> candidateSet;
    // Several dictionaries may lead to the same stream; the set lets it in once, so it is not
    // compared with itself.
    const auto addCandidate = [&](const CosObject& value) {
        auto stream = cos.resolve(value).asStream();
        if (stream && candidateSet.insert(stream->identity()).second) candidates.push_back(*stream);
    };
    for (const CosObject& object : reachable) {
        if (auto stream = object.asStream()) {
            if (auto subtype = stream->dictionary()["Subtype"]; subtype && subtype->isName("Image"))
                addCandidate(*stream);
        } else if (auto dictionary = object.asDictionary()) {
            for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
                if (auto program = (*dictionary)[key]) addCandidate(*program);
            }
        } else if (auto array = object.asArray()) {
            // An ICC colour space is an array of the name and its profile stream, so the profile
            // is the second item.
            if (array->size() >= 2 && cos.resolve((*array)[0]).isName("ICCBased")) addCandidate((*array)[1]);
        }
    }

    std::unordered_map<std::string, CosReference> firstCopies;
    std::unordered_map<CosReference, CosReference> replacements;
    for (const CosStream& candidate : candidates) {
        const std::optional<CosReference> reference = cos.referenceTo(candidate);
        // Merging works by redirecting references, so a stream without one cannot take part.
        if (!reference) continue;
        const CosDictionary& dictionary = candidate.dictionary();
        // The fingerprint would refuse these too; testing here avoids building text for nothing.
        if (dictionary.containsKey("StructParent") || dictionary.containsKey("StructParents")) continue;
        std::unordered_set<const void*> visiting;
        const std::optional<std::string> fingerprint = detail::_fingerprint(cos, candidate, visiting, 0);
        if (!fingerprint) continue;
        // The map is keyed by the digest instead of the text, which can be long, so each key has
        // 64 characters.
        std::string digest =
            hexDigest(reinterpret_cast<const std::uint8_t*>(fingerprint->data()), fingerprint->size());
        // The first candidate with a given digest becomes the surviving copy, so the order of the
        // reachable list decides which one stays. Targets are first copies and not replaced
        // themselves, so replacements never chain: equal streams 5, 8 and 9 give 8 to 5 and 9 to
        // 5, and one lookup is enough.
        auto [first, added] = firstCopies.try_emplace(std::move(digest), *reference);
        if (!added && !(first->second == *reference)) replacements.emplace(*reference, first->second);
    }
    if (replacements.empty()) return 0;

    // Gives the surviving copy for a reference to a duplicate, and none for direct values and for
    // references that stay as they are.
    const auto replacementOf = [&replacements](const CosObject& value) -> std::optional<CosReference> {
        auto reference = value.asReference();
        if (!reference) return std::nullopt;
        auto found = replacements.find(*reference);
        if (found == replacements.end()) return std::nullopt;
        return found->second;
    };
    for (const CosObject& object : reachable) {
        if (auto array = object.asArray()) {
            for (std::size_t i = 0; i < array->size(); ++i) {
                if (auto target = replacementOf((*array)[i])) array->set(i, *target);
            }
            continue;
        }
        // A stream's dictionary also comes up as a separate object in the list. The second visit
        // finds its references already redirected and changes nothing.
        const auto stream = object.asStream();
        std::optional<CosDictionary> dictionary = stream ? stream->dictionary() : object.asDictionary();
        if (!dictionary) continue;
        // Collected first: a dictionary is not changed while its entries are walked.
        std::vector<std::pair<std::string, CosReference>> changes;
        for (const auto& [key, value] : dictionary->entries()) {
            if (auto target = replacementOf(value)) changes.emplace_back(std::string(key.name()), *target);
        }
        for (const auto& [key, target] : changes) dictionary->set(key, target);
    }
    // This is the number of duplicate streams, not of rewritten references; one duplicate used in
    // ten places counts once.
    return static_cast<std::int64_t>(replacements.size());
}

}  // namespace pdf
