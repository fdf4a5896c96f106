#pragma once
// Page coordinates of the markup tools.
//
// Positions handed from the viewer to the markup services are PDF points, y
// upwards, from the lower-left corner of the page's crop box in the unrotated page
// (the viewer's page frame). What the user sees is that page turned clockwise by
// its /Rotate: the displayed frame, also y upwards from its lower-left corner.
// Anything placed "at the top-left" or "inside the page" is laid out in the
// displayed frame, then carried into the viewer's page frame, so that it looks
// the same on a turned page as on an upright one.
//
// Plain values: no PDF document is needed, so the screens use them too.

namespace quorvel {

struct PdfPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

// A rectangle in PDF points, y upwards.
struct PdfRect {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    double width() const { return right - left; }
    double height() const { return top - bottom; }
    // The same rectangle moved by (dx, dy).
    PdfRect translated(double dx, double dy) const { return {left + dx, bottom + dy, right + dx, top + dy}; }
    friend bool operator==(const PdfRect&, const PdfRect&) = default;
};

class PdfPageFrame {
public:
    // `width` and `height`: the crop box of the unrotated page; `rotation` is taken
    // modulo 360 and must then be 0, 90, 180 or 270 (anything else counts as 0).
    PdfPageFrame(double width, double height, int rotation);
    // The same page from the size the viewer shows (rotation applied).
    static PdfPageFrame fromDisplayedSize(double displayedWidth, double displayedHeight, int rotation);

    double width() const { return width_; }
    double height() const { return height_; }
    int rotation() const { return rotation_; }
    bool isTurned() const { return rotation_ == 90 || rotation_ == 270; }
    double displayedWidth() const { return isTurned() ? height_ : width_; }
    double displayedHeight() const { return isTurned() ? width_ : height_; }

    // A displayed point in the viewer's page frame (the viewer's tap map).
    PdfPoint toPage(PdfPoint displayed) const;
    // A point of the viewer's page frame as displayed.
    PdfPoint toDisplayed(PdfPoint page) const;
    // Rectangles corner by corner, normalised.
    PdfRect toPage(const PdfRect& displayed) const;
    PdfRect toDisplayed(const PdfRect& page) const;

private:
    double width_;
    double height_;
    int rotation_;
};

}  // namespace quorvel
