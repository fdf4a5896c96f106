#pragma once
// Two passes of the optimiser over a compacted document's objects:
// - pruning drops resource entries (fonts, XObjects, colour spaces, graphics
//   states, patterns, shadings, property lists) whose names nothing uses;
// - deduplication points every reference to an image, embedded font program or
//   ICC profile that has an identical twin at the first copy.
// Both decide conservatively: a name counts as used wherever it appears, and
// streams merge only when everything describing them could be compared. Neither
// writes bytes; the optimiser's next compaction drops what became unreachable.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_model/document.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

struct PdfResourceOptimizationStats {
    std::int64_t removedEntries = 0;
    std::vector<std::string> warnings;
};

// Removes unused resource entries in place. Content that cannot be analysed
// leaves everything as it was, with a warning.
PdfResourceOptimizationStats prunePdfResources(PdfDocument& document);

// Redirects references to duplicate streams; the number of duplicates.
std::int64_t deduplicatePdfResources(PdfDocument& document);

namespace detail {
std::vector<CosObject> _reachable(CosDocument& document);
}

// The same, over a list that _reachable gave for the document as it stands (a
// caller that runs both passes on an unchanged document walks it once).
PdfResourceOptimizationStats prunePdfResources(PdfDocument& document, const std::vector<CosObject>& reachable);
std::int64_t deduplicatePdfResources(PdfDocument& document, const std::vector<CosObject>& reachable);

namespace detail {

// Every array, dictionary and stream (and a stream's dictionary, separately)
// reachable from the catalog and the information dictionary, each once, plus
// the values that references lead to when those are not containers. Depth-first
// from an explicit stack: a container's later children come before its earlier
// ones. The order decides which of two duplicates survives.
std::vector<CosObject> _reachable(CosDocument& document);

// A canonical description of a value by content, not by object numbers; none
// when something cannot be compared (a cycle on the current path, nesting past
// 64, an optional-content or structure key, or too large a graph).
std::optional<std::string> _fingerprint(CosDocument& document, const CosObject& value,
                                        std::unordered_set<const void*>& visiting, int depth);

}  // namespace detail
}  // namespace pdf
