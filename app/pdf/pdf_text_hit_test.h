#pragma once
// Finds the run of existing page text under a tap, so that the inline text
// editor can open over it, and counts what else the page holds so that a miss can
// be explained (text elsewhere, text turned into images, nothing at all).
//
// A lookup runs in a worker over the file's path. The file shown is parsed once
// and kept, with the pages already interpreted, until the file at that path
// changes (a new draft is a new file): a tap costs a walk over the page's
// elements, not a parse of the whole document. The kept document lives inside
// this object and is only ever touched by one worker at a time.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace pdf {
class PdfDocument;
}

namespace quorvel {

// The text run found under a tap.
struct PdfInlineTextHit {
    // Position in the page's element list; text replacement names the element by it.
    int elementIndex = 0;
    // The element's text exactly as the page shows it (not trimmed).
    QString text;
    // The element's bounds (left, bottom, right, top) relative to the lower-left
    // corner of the page's crop box, like the tap.
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    // The font size the text was set in, when known.
    std::optional<double> fontSize;

    friend bool operator==(const PdfInlineTextHit&, const PdfInlineTextHit&) = default;
};

struct PdfTextHitLookup {
    std::optional<PdfInlineTextHit> hit;
    // Text elements with bounds whose text is not blank, anywhere on the page.
    int textElements = 0;
    // Image and inline-image elements.
    int imageElements = 0;
    // Form XObjects drawn by the page.
    int formElements = 0;

    friend bool operator==(const PdfTextHitLookup&, const PdfTextHitLookup&) = default;
};

namespace detail {
struct TextHitCache;
}

class PdfTextHitTest {
public:
    // How far from a text box a tap may land and still hit it, in points.
    static constexpr double kContentToleranceX = 9;
    static constexpr double kContentToleranceY = 9;
    static constexpr double kToleranceX = 3;
    static constexpr double kToleranceY = 4;

    PdfTextHitTest();

    // The text element nearest to (x, y) on the page, within the tolerance, and the
    // page's counts. (x, y) is a tap in the viewer's page frame; `onContent` (the
    // viewer saw text under the tap) widens the tolerance. A missing file, a file
    // that is no PDF, and a page outside the document fail ("pageIndex").
    QCoro::Task<PdfTextHitLookup> lookup(QString sourcePath, int pageIndex, double x, double y, bool onContent) const;

    // The same search over a document already open, blocking (for editors that hold
    // their document in memory); the page is interpreted afresh.
    static PdfTextHitLookup search(pdf::PdfDocument& document, int pageIndex, double x, double y, bool onContent);

private:
    std::shared_ptr<detail::TextHitCache> cache_;
};

}  // namespace quorvel
