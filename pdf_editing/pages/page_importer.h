#pragma once
// Deep copy of pages, and of everything reachable from them, from one document
// into another: into the document of an editor (page import, merge) or into a
// new file (extraction).
//
// The copy is driven by an explicit work list: a container is created empty and
// registered (an indirect one also gets its new reference) before its entries
// are copied, so a structure that reaches itself ends, and a chain of a million
// objects costs no stack. Each source object is copied at most once per
// importer, so what several pages share stays shared in the target.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_model/identity_set.h"
#include "pdf_model/rect.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfDocument;

namespace detail {

// One page in the order that a rebuilt page tree is to have.
struct Leaf {
    CosReference reference;
    CosDictionary dictionary;
    // Materialising copied at least one inherited attribute into the dictionary.
    bool changed = false;
    // A page made by the importer: a new object, already recorded.
    bool imported = false;
};

// Source dictionaries (by identity) and their copies. Holds both, so an address
// cannot be reused by another dictionary while the map lives.
class CopiedDictionaries {
public:
    // The copy of a source dictionary, or null.
    const CosDictionary* find(const CosObject& source) const {
        const void* id = source.identity();
        if (!id) return nullptr;
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : &it->second.second;
    }
    void insert(const CosDictionary& source, const CosDictionary& copy) {
        map_.insert_or_assign(source.identity(), std::make_pair(source, copy));
    }
    std::size_t size() const { return map_.size(); }

private:
    std::unordered_map<const void*, std::pair<CosDictionary, CosDictionary>> map_;
};

class PageImporter {
public:
    // Adds a new object to the target and gives the reference it stands under.
    using Allocate = std::function<CosReference(const CosObject&)>;

    // The source must outlive the importer.
    PageImporter(PdfDocument& source, Allocate allocate, bool documentData = false);
    PageImporter(const PageImporter&) = delete;
    PageImporter& operator=(const PageImporter&) = delete;

    PdfDocument& source;
    Allocate allocate;
    // What each source reference became: a new reference, null, or a direct value.
    std::unordered_map<CosReference, CosObject> _copies;
    // Rewrites destinations onto the new pages and carries form fields along.
    bool documentData;
    // Every dictionary copied so far, the page dictionaries first.
    CopiedDictionaries _copiedDicts;
    // Source page index -> the reference of that page's copy.
    std::unordered_map<std::int64_t, CosReference> _pageRefs;
    // Field and widget dictionaries of the source that lead to the copied pages.
    IdentitySet _included;
    // The tops of those field trees, in the order found, and as a set.
    std::vector<CosDictionary> _rootFields;
    IdentitySet _rootFieldSet;

    // One new page per index, in the given order (an index may repeat); each leaf
    // is `imported` and not `changed`. Its /Parent is left for the caller.
    std::vector<Leaf> importPages(const std::vector<std::int64_t>& indices);
    // The target value for a source value.
    CosObject copyValue(const CosObject& value);
    // A source destination as an explicit destination array on the new pages
    // ([page /Fit ...]; a page that was not imported is null), or null when it
    // does not parse.
    CosObject copyDestination(const CosObject& value);

    // Fills the field selection (`_included`, `_rootFields`) for the selected pages.
    void _prepareForms(const std::vector<std::int64_t>& indices);

private:
    // One container waiting for its entries: created and registered, not filled.
    struct Pending {
        CosObject source;
        // For a stream: its dictionary.
        CosObject copy;
        // For a stream: the payload's length.
        std::int64_t length = 0;
    };

    // The target value for a source value; a new container is queued, not filled.
    CosObject _shallow(const CosObject& value);
    CosObject _copyTarget(const CosReference& reference);
    CosObject _newDictionary(const CosDictionary& source, const std::optional<CosReference>& reference);
    CosObject _copyStream(const CosStream& stream, const std::optional<CosReference>& reference);
    // Copies entries until nothing is queued.
    void _drain();
    void _copyDictionary(const CosDictionary& source, CosDictionary& copy);
    void _copyStreamDictionary(const CosDictionary& source, CosDictionary& copy, std::int64_t length);

    std::vector<Pending> _pending;
};

}  // namespace detail

// The first of `name`, name + "_2", name + "_3", ... that `taken` does not hold;
// it is then taken. For text (field names, named destinations) and for PDF names
// (resource names) alike.
template <class Text>
Text _uniqueImportName(const Text& name, std::unordered_set<Text>& taken) {
    Text candidate = name;
    for (std::uint64_t n = 2; taken.count(candidate) != 0; ++n) {
        candidate = name;
        candidate.push_back(typename Text::value_type('_'));
        for (char digit : std::to_string(n)) candidate.push_back(typename Text::value_type(digit));
    }
    taken.insert(candidate);
    return candidate;
}

}  // namespace pdf
