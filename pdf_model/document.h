#pragma once
// The read model of one PDF file over its CosDocument: the catalog, the page tree
// and its pages in document order.
//
// Pages are numbered by a depth-first walk of the page tree that counts each
// dictionary once, at its first position, whatever /Count entries say: a wrong
// /Count in a file must never make two indices name one page. The walk stops
// as soon as the requested page is found and resumes from there for a later
// request, so page 0 costs a descent and no node is read twice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_model/page.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfDocument {
public:
    // Opens the bytes with CosDocument::_open; its failures pass through unchanged.
    static std::unique_ptr<PdfDocument> open(std::shared_ptr<const Bytes> bytes);
    static std::unique_ptr<PdfDocument> open(Bytes bytes);

    explicit PdfDocument(std::unique_ptr<CosDocument> document);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    CosDocument& cosDocument() { return *cos_; }
    CosDictionary catalog() { return cos_->catalog(); }
    std::string version() const { return cos_->version(); }

    // The catalog's /Pages, looked up anew on each call; "catalog has no /Pages
    // tree" when it is not a dictionary.
    CosDictionary _pagesRoot();
    // Every page dictionary in document order; its length is the page count.
    const std::vector<CosDictionary>& _leaves();
    std::int64_t pageCount() { return static_cast<std::int64_t>(_leaves().size()); }

    // The page at a 0-based index: the index-th leaf of the walk. Out of range is
    // std::out_of_range (a caller's error); nothing is cached for it.
    std::shared_ptr<PdfPage> page(std::int64_t index);
    // All pages in document order; the list stays valid after invalidatePageCache.
    std::shared_ptr<const std::vector<std::shared_ptr<PdfPage>>> pages();
    // The index of a page dictionary (by identity), or -1 when it is none of the
    // document's pages.
    std::int64_t pageIndexOf(const CosDictionary& dictionary);
    // Forgets the walk and every page made; for callers that rebuilt the page tree.
    // Pages handed out before stay usable but are no longer the ones returned.
    void invalidatePageCache();

    // The /Names /Dests name tree as a map from decoded key to value (as stored),
    // the first occurrence in tree order winning, as a linear search finds it;
    // null when the catalog has no such tree. Built on first use, again when the
    // tree's root dictionary was replaced. A real manual links thousands of times
    // into a tree of tens of thousands of names: searching it for each link takes
    // minutes.
    const std::unordered_map<std::u16string, CosObject>* _namedDestinationIndex();
    // For callers that changed the /Dests name tree below its root.
    void invalidateNamedDestinations() { namedDestinations_.reset(); }

private:
    struct Walk;
    // Walks until more than `count` leaves are known or the tree ends.
    void _walkPast(std::size_t count);
    std::shared_ptr<PdfPage> _pageAt(std::size_t index);

    std::unique_ptr<CosDocument> cos_;
    std::unique_ptr<Walk> walk_;
    std::vector<CosDictionary> leaves_;
    std::vector<detail::Inherited> leafInherited_;
    // Parallel to leaves_; a page is made on first request.
    std::vector<std::shared_ptr<PdfPage>> pageCache_;
    std::shared_ptr<const std::vector<std::shared_ptr<PdfPage>>> pages_;
    std::unordered_map<const void*, std::int64_t> leafIndex_;
    struct NamedDestinations {
        CosDictionary root;
        std::unordered_map<std::u16string, CosObject> byName;
    };
    std::optional<NamedDestinations> namedDestinations_;
};

}  // namespace pdf
