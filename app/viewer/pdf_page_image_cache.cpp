/*
 * Keeps rendered page images in a list ordered from least to most recently used, within a byte
 * budget. Each removal must lower `bytes_` by the image's size, since eviction trusts that sum.
 */
#include "app/viewer/pdf_page_image_cache.h"

#include <algorithm>

namespace quorvel {

void PdfPageImageCache::insert(const PdfRenderRequest& request, QImage image) {
    const std::size_t size = sizeOf(image);
    if (image.isNull() || size > budget_) return;
    // An older image for the same request goes first, so its bytes do not push out others.
    entries_.remove_if([&](const Entry& entry) {
        if (!(entry.request == request)) return false;
        bytes_ -= sizeOf(entry.image);
        return true;
    });
    // With a budget of 100 and images of 40, 30 and 20, inserting 50 drops just the 40.
    while (bytes_ + size > budget_ && !entries_.empty()) {
        bytes_ -= sizeOf(entries_.front().image);
        entries_.pop_front();
    }
    entries_.push_back({request, std::move(image)});
    bytes_ += size;
    peak_ = std::max(peak_, bytes_);
}

bool PdfPageImageCache::contains(const PdfRenderRequest& request) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.request == request; });
}

std::vector<const PdfPageImageCache::Entry*> PdfPageImageCache::imagesOf(int pageIndex) {
    // Iterators are collected first because moving entries to the back during the walk would meet
    // them again. Splicing keeps iterators and pointers valid.
    std::vector<std::list<Entry>::iterator> matching;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->request.pageIndex == pageIndex) matching.push_back(it);
    }
    std::vector<const Entry*> found;
    for (auto it : matching) {
        // To the back (most recently used), keeping their order among themselves.
        entries_.splice(entries_.end(), entries_, it);
        found.push_back(&*it);
    }
    return found;
}

void PdfPageImageCache::keepPages(int first, int last) {
    entries_.remove_if([&](const Entry& entry) {
        if (entry.request.pageIndex >= first && entry.request.pageIndex <= last) return false;
        bytes_ -= sizeOf(entry.image);
        return true;
    });
}

void PdfPageImageCache::clear() {
    entries_.clear();
    bytes_ = 0;
}

}  // namespace quorvel
