#pragma once
// The document outline (bookmarks) as a tree of items, read-only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_model/annotation.h"
#include "pdf_model/identity_set.h"

namespace pdf {

class PdfDocument;

struct PdfOutlineItem {
    // /Title when it is a string.
    std::optional<std::u16string> title;
    std::optional<PdfDestination> destination;
    // /Count and /F (style flags) when they are integers.
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> flags;
    // /C: red, green and blue.
    std::optional<std::array<double, 3>> color;
    std::vector<PdfOutlineItem> children;
};

class PdfOutline {
public:
    // Items nested deeper than this are left out, as are their children: the
    // tree is freed by recursion, so its depth must stay small.
    static constexpr std::size_t kMaxDepth = 256;

    // The document's outline; empty when the catalog has no /Outlines dictionary.
    static PdfOutline of(PdfDocument& document);

    bool isEmpty() const { return items_.empty(); }
    const std::vector<PdfOutlineItem>& items() const { return items_; }

    // The items under one parent (its /First, then /Next after /Next) with their
    // subtrees. An item met before anywhere in the outline ends its level.
    static std::vector<PdfOutlineItem> _childrenOf(PdfDocument& document, const CosDictionary& parent,
                                                   detail::IdentitySet& visited);
    // /Dest when the item has that key (whatever it gives), else the /D of a GoTo /A.
    static std::optional<PdfDestination> _destinationOf(PdfDocument& document, const CosDictionary& item);
    // The first three items of /C when it has at least three; a non-number reads 0.
    static std::optional<std::array<double, 3>> _color(CosDocument& document, const CosDictionary& item);

private:
    explicit PdfOutline(std::vector<PdfOutlineItem> items) : items_(std::move(items)) {}
    std::vector<PdfOutlineItem> items_;
};

}  // namespace pdf
