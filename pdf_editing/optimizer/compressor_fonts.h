#pragma once
// The optimiser's font pass: embedded programs of composite fonts are replaced by
// subsets that keep only the glyphs the document's text can reach, and the fonts
// of a subset program are renamed with a six-letter tag.
//
// Fonts whose glyph use cannot be told for sure (simple fonts, custom CMaps,
// programs shared with other objects or with form fields) are kept and explained
// by a warning; content that cannot be inspected stops the whole pass.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_model/document.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

struct PdfFontOptimizationStats {
    // Font programs replaced by subsets.
    std::int64_t subsetCount = 0;
    // Why fonts were kept: each text once, in the order first met.
    std::vector<std::string> warnings;
};

// Runs the pass over a document. Objects change in place (new programs take the
// old ones' references); the caller writes the whole document afterwards.
PdfFontOptimizationStats subsetPdfFonts(PdfDocument& document);

namespace detail {

// Objects of a walk keyed by identity, in the order first added.
template <typename T>
class IdentityList {
public:
    bool add(const T& object) {
        if (!index_.try_emplace(object.identity(), items_.size()).second) return false;
        items_.push_back(object);
        return true;
    }
    bool contains(const CosObject& object) const { return index_.count(object.identity()) != 0; }
    const std::vector<T>& items() const { return items_; }

private:
    std::vector<T> items_;
    std::unordered_map<const void*, std::size_t> index_;
};

// The inventory of one document: which codes its text shows, which font
// programs it embeds and who refers to them.
class FontScan {
public:
    // A font that names a program: its CID font dictionary when its glyph use is
    // unambiguous, else none.
    using FontEntry = std::optional<CosDictionary>;
    struct Program {
        CosStream stream;
        std::vector<FontEntry> entries;
    };
    struct Holder {
        CosDictionary dictionary;
        std::string key;
    };

    // More containers than this in one walk is a data failure.
    static constexpr std::size_t kObjectLimit = 1'000'000;

    FontScan(CosDocument& document, std::vector<CosDictionary> pages, std::size_t objectLimit = kObjectLimit);

    // Fills the inventory; a data failure when some content cannot be inspected.
    void collect();

    // Depth-first over the values reachable from root, each container once.
    void _walk(const CosObject& root, const std::function<void(const CosObject&)>& visit, bool skipBacklinks = false,
               bool stopAtStream = false);
    void _collectCodes(ByteView bytes);
    // Gives the fonts of a replaced program the tag of the subset bytes.
    void renameSubset(const std::vector<CosDictionary>& fontEntries, ByteView subsetBytes);
    std::optional<std::string> _name(const std::optional<CosObject>& value);
    std::optional<std::int64_t> _integer(const std::optional<CosObject>& value);

    // The subset tag: six capital letters from the SHA-256 digest of the bytes,
    // each the letter of its digest byte modulo 26.
    static std::string subsetTag(ByteView subsetBytes);
    static std::string tagOfDigest(const std::uint8_t (&digest)[6]);

    // codes[c]: some text-showing operation uses code c.
    std::vector<bool> codes = std::vector<bool>(65536, false);
    std::vector<Program> programs;
    std::unordered_map<const void*, std::vector<Holder>> references;
    IdentityList<CosStream> formFonts;
    IdentityList<CosStream> arrayStreams;
    IdentityList<CosDictionary> dictionariesMet;
    IdentityList<CosStream> streamsMet;
    IdentityList<CosStream> contentStreams;

private:
    void addProgramEntry(const CosStream& stream, FontEntry entry);
    bool isPageDictionary(const CosDictionary& dictionary) const;
    void renameKey(CosDictionary dictionary, std::string_view key, const std::string& tag);

    CosDocument& document_;
    std::vector<CosDictionary> pages_;
    std::size_t objectLimit_;
    std::unordered_set<const void*> pageIdentities_;
    std::unordered_map<const void*, std::size_t> programIndex_;
};

}  // namespace detail
}  // namespace pdf
