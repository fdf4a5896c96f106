#pragma once
// The PNG of a page picture, written by the conversion itself: the pictures are
// large (up to 12 million pixels) and mostly empty paper, where filtering every
// row by its upper neighbour and a fast deflate level make a file about as small
// as the image codec's default in a fraction of its time.

#include <QByteArray>
#include <QImage>
#include <memory>

namespace quorvel {

// Encodes page after page with the same working buffers: fresh memory of that
// size costs more to map than to fill. Used by one thread at a time. The buffers
// are zero-filled after each picture.
class PagePngEncoder {
public:
    PagePngEncoder();
    ~PagePngEncoder();
    PagePngEncoder(const PagePngEncoder&) = delete;
    PagePngEncoder& operator=(const PagePngEncoder&) = delete;

    // An 8-bit RGBA PNG (colour type 6, not interlaced) of an image of any format.
    QByteArray encode(const QImage& image);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
