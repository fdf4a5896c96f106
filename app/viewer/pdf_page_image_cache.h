#pragma once
// The page images the viewer keeps, under a fixed budget of bytes. Images of pages
// that left the screen are dropped at once; when a new image would pass the
// budget, the least recently used ones go first.

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "app/viewer/pdf_render_engine.h"

namespace quorvel {

class PdfPageImageCache {
public:
    struct Entry {
        PdfRenderRequest request;
        QImage image;
    };

    explicit PdfPageImageCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

    std::size_t budget() const { return budget_; }
    std::size_t bytes() const { return bytes_; }
    // The most the images ever took together.
    std::size_t peakBytes() const { return peak_; }

    // Keeps the image unless it alone passes the budget; older images make room.
    void insert(const PdfRenderRequest& request, QImage image);
    bool contains(const PdfRenderRequest& request) const;
    // The page's images, least recently used first; marks them used.
    std::vector<const Entry*> imagesOf(int pageIndex);
    // Drops the images of pages outside [first, last].
    void keepPages(int first, int last);
    void clear();

private:
    static std::size_t sizeOf(const QImage& image) { return static_cast<std::size_t>(image.sizeInBytes()); }

    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0;
    // Least recently used at the front.
    std::list<Entry> entries_;
};

}  // namespace quorvel
