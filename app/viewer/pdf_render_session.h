#pragma once
// One document open in the rendering library, and everything the viewer asks of
// it: page images, the text under a point, selections and search matches. The
// viewer's engine thread holds one; `appprobe render` uses one directly, so a
// page is drawn the same way in both.
//
// The rendering library serialises all its calls behind one lock, so a session
// belongs to one thread and its calls may take as long as a page takes to draw.
// Closing it (destruction) releases the document before returning; from then on
// nothing reads the source's bytes, and the buffers the session made (the file's
// bytes, a display copy) are wiped.

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>
#include <future>
#include <memory>
#include <vector>

#include "app/viewer/pdf_document_source.h"
#include "app/viewer/pdf_page_geometry.h"
#include "app/viewer/pdf_view_inspection.h"

class QBuffer;
class QPdfDocument;
class QPdfSearchModel;
class QPdfSelection;

namespace quorvel {

// A run of text on one page: the rectangles of its pieces in page space, and the text.
struct PdfTextRange {
    int pageIndex = 0;
    QList<PdfPointRect> rects;
    QString text;
};

class PdfRenderSession {
public:
    // Opens the source; fails with a FormatError when the rendering library cannot
    // open it (damaged, not a PDF, needs a password) or it has no pages, and with a
    // FileSystemError when the file cannot be read.
    explicit PdfRenderSession(const PdfDocumentSource& source, const PdfViewInspectionOptions& options = {});
    ~PdfRenderSession();
    PdfRenderSession(const PdfRenderSession&) = delete;
    PdfRenderSession& operator=(const PdfRenderSession&) = delete;

    int pageCount() const { return pageCount_; }
    // The engine looks at the file on a second thread while the library opens it;
    // what it finds is waited for by the first call that needs it.
    // Every page's geometry (opened with allPages); with a single page asked for,
    // only that page's entry is read from the file.
    const std::vector<PdfPageGeometry>& pages();
    bool allowsCopy();
    // Form fields were drawn into a display copy.
    bool showsDisplayCopy();

    // The size in device pixels of a page drawn at `scale` pixels per point.
    static QSize pagePixelSize(const PdfPageGeometry& page, double scale);
    // The page drawn at `scale` device pixels per point, annotations included, on
    // white; only the part `clip` (in the page's pixels) when it is not null.
    // A null image when the library fails to draw it.
    QImage render(int pageIndex, double scale, const QRect& clip = {});

    // The rectangles of the page's text runs, in page space.
    QList<PdfPointRect> textBoxes(int pageIndex);
    // The text between two points of page space, in reading order; empty when
    // either point lies too far from any character.
    PdfTextRange selection(int pageIndex, QPointF from, QPointF to);
    // The whole text of the page.
    PdfTextRange allText(int pageIndex);

    // The bytes of what is shown (the display copy when there is one) for a search to
    // copy, valid until the session closes; null when the document is borrowed and
    // shown as it is (its bytes are the source's).
    std::shared_ptr<const pdf::Bytes> shownBytes();

    // Search through the rendering library: the text looked for (case ignored), then
    // the matches of one page in the order they appear; each match's piece rectangles
    // in page space.
    void setSearchText(const QString& text);
    QList<QList<PdfPointRect>> searchPage(int pageIndex);

    PdfViewerPage viewerPage(int pageIndex) {
        return PdfViewerPage(pageIndex + 1, pages().at(static_cast<std::size_t>(pageIndex)));
    }

private:
    void finishInspection();
    QImage draw(int pageIndex, QSize full, const QRect& clip);
    // Opens the bytes in the rendering library (replacing what it showed); false
    // when it cannot open them or they hold no page.
    bool openInLibrary(const QByteArray& bytes);
    void readGeometry(const PdfViewInspectionOptions& options, PdfViewInspection& inspection);
    void release();
    PdfTextRange rangeOf(int pageIndex, const QPdfSelection& selection);

    // Declared in this order so that the document and its reader go before the bytes.
    std::shared_ptr<pdf::Bytes> fileBytes_;
    // The engine's own copy of borrowed bytes, wiped once it is done.
    std::shared_ptr<pdf::Bytes> engineCopy_;
    std::shared_ptr<pdf::Bytes> displayCopy_;
    QByteArray original_;
    PdfViewInspectionOptions options_;
    // A thread of its own, not a pool's: busy pools (conversions) must not delay opening.
    std::future<PdfViewInspection> inspecting_;
    bool inspected_ = false;
    std::unique_ptr<QBuffer> device_;
    std::unique_ptr<QPdfDocument> document_;
    std::unique_ptr<QPdfSearchModel> search_;
    int pageCount_ = 0;
    std::vector<PdfPageGeometry> pages_;
    bool allowsCopy_ = true;
};

}  // namespace quorvel
