#pragma once
// The image pass's survey of a document: for each image XObject that page
// content draws, the largest size at which any page draws it, and the set of
// images that must not be changed because something other than page drawing
// reaches them (annotations, forms, masks, patterns, fonts...), because a
// default colour space would remap them, or because the content of a page that
// reaches them cannot be followed to its end within the limits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_model/document.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/matrix.h"
#include "pdf_objects/objects.h"

namespace pdf::detail {

// The largest displayed size of one image, in default user-space units scaled by
// the page's /UserUnit: the longest unit x-axis and unit y-axis over all its
// placements.
struct ImagePlacement {
    double width = 0;
    double height = 0;
    void include(const PdfMatrix& matrix);
};

// An integer as a double, a finite real as itself, anything else none.
std::optional<double> _number(const CosObject& value);

class ImagePlacementScan {
public:
    static constexpr std::size_t kGraphObjectLimit = 100000;
    static constexpr int kGraphDepthLimit = 128;
    static constexpr std::size_t kOperationLimit = 1000000;
    static constexpr std::size_t kSavedStateLimit = 1024;
    static constexpr std::size_t kFormNestingLimit = 64;

    explicit ImagePlacementScan(PdfDocument& document);

    // Fills placements, uncertain images and the inline-image flag. A
    // CosFormatException ("Resource graph limit", a reference cycle) when the
    // scan cannot be completed; trouble inside one page's content only makes
    // that page's images uncertain.
    void scan();

    struct Entry {
        CosStream image;
        ImagePlacement placement;
    };
    // In order of first placement.
    const std::vector<Entry>& placements() const { return placements_; }
    bool isUncertain(const CosStream& image) const { return uncertain_.count(image.identity()) != 0; }
    bool inlineImagesSeen() const { return inlineImagesSeen_; }

private:
    void _content(ByteView bytes, const CosDictionary& resources, const PdfMatrix& matrix,
                  std::vector<CosStream>& formPath);
    void _invoke(const std::vector<CosObject>& operands, const CosObject& xobjects, const CosObject& colorSpaces,
                 const CosDictionary& resources, const PdfMatrix& matrix, std::vector<CosStream>& formPath);
    PdfMatrix _matrix(const std::vector<CosObject>& numbers);
    Bytes _pageBytes(const CosObject& contents);
    void _blockGraph(const CosObject& value);
    ImagePlacement& _placementOf(const CosStream& image);
    void _markUncertain(const CosStream& image);

    PdfDocument& document_;
    CosDocument& cos_;
    std::vector<Entry> placements_;
    std::unordered_map<const void*, std::size_t> placementIndex_;
    // Holds the streams too, so that an address is never reused while recorded.
    std::unordered_map<const void*, CosStream> uncertain_;
    std::unordered_set<const void*> visited_;
    std::vector<CosObject> visitedHold_;
    std::size_t operationCount_ = 0;
    std::size_t graphCount_ = 0;
    bool inlineImagesSeen_ = false;
};

}  // namespace pdf::detail
