#pragma once
// The viewer's engine: one worker thread that owns the open document and does
// everything that touches the rendering library (opening, page images, text,
// selections), so the user-interface thread never waits on it. Work is taken in
// order of urgency: the document first, then selections and the text of pages, then
// the page images the view asked for (the first first). A search runs beside it on
// threads of its own over the engine's page text (pdf_text_search.h); only a
// document that engine cannot read is searched here, after everything else.
// The view replaces its image requests whenever it moves, so a fast scroll never
// queues images of pages already gone.
//
// Results come back on the user-interface thread as signals. `close` stops the
// work and releases the document before it returns: an image being drawn is
// finished first (the library cannot stop one), nothing else starts, and no
// result of the closed document is delivered afterwards.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/viewer/pdf_document_source.h"
#include "app/viewer/pdf_page_geometry.h"
#include "app/viewer/pdf_render_session.h"
#include "app/viewer/pdf_text_search.h"

class QThread;

namespace quorvel {

struct PdfOpenedDocument {
    std::vector<PdfPageGeometry> pages;
    bool allowsCopy = true;
    bool showsDisplayCopy = false;
    // What a search reads (see PdfRenderSession::shownBytes).
    std::shared_ptr<const pdf::Bytes> shownBytes;
};

// One image: a page, or a tile of it, at a scale in device pixels per point.
struct PdfRenderRequest {
    int pageIndex = 0;
    double scale = 1;
    // In the page's pixels at that scale; null for the whole page.
    QRect clip;

    friend bool operator==(const PdfRenderRequest&, const PdfRenderRequest&) = default;
};

// One page's part of a selection. A missing point stands for the start or the end
// of the page's text; both missing is the whole page.
struct PdfSelectionSpan {
    int pageIndex = 0;
    std::optional<QPointF> from;
    std::optional<QPointF> to;
};

// A page's search matches, each as the rectangles of its pieces in page space.
struct PdfPageMatches {
    int pageIndex = 0;
    QList<QList<PdfPointRect>> matches;
};

class PdfRenderEngine : public QObject {
    Q_OBJECT

public:
    explicit PdfRenderEngine(QObject* parent = nullptr);
    ~PdfRenderEngine() override;

    // Starts opening; `opened` or `openFailed` follows. An open document is closed first.
    void open(const PdfDocumentSource& source);
    // Synchronous: see the header comment.
    void close();
    bool isOpen() const { return thread_ != nullptr; }

    // Replaces the images still waiting to be drawn.
    void setRenderRequests(std::vector<PdfRenderRequest> requests);
    // The text boxes of a page; answered by `textBoxesReady`.
    void requestTextBoxes(int pageIndex);
    // Replaces a selection still waiting; answered by `selectionReady` with the same id.
    void requestSelection(quint64 id, std::vector<PdfSelectionSpan> spans);
    // Starts a search for the text over all pages from the first; an empty text
    // stops the one running. Answered by `searchProgress` with the generation.
    void startSearch(quint64 generation, const QString& text);

signals:
    void opened(const quorvel::PdfOpenedDocument& document);
    // The user-facing reason is the viewer's; `message` is for developers.
    void openFailed(const QString& message);
    void rendered(const quorvel::PdfRenderRequest& request, const QImage& image);
    void textBoxesReady(int pageIndex, const QList<quorvel::PdfPointRect>& boxes);
    void selectionReady(quint64 id, const QList<quorvel::PdfTextRange>& ranges);
    // Matches of the pages searched since the last report, in page order; the pages
    // searched so far (all those before `searchedPages`); `finished` on the last.
    void searchProgress(quint64 generation, const QList<quorvel::PdfPageMatches>& pages, int searchedPages,
                        bool finished);

private:
    struct Shared;
    // Runs on the worker thread until asked to stop.
    static void work(std::shared_ptr<Shared> shared, PdfDocumentSource source, QObject* receiver,
                     quint64 generation);
    // The search through the rendering library, on the worker thread.
    void searchInLibrary(quint64 generation, const QString& text);
    void stopSearch();

    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    // Counts documents opened; a result carries the one it belongs to.
    quint64 generation_ = 0;
    PdfDocumentSource source_;
    std::shared_ptr<const pdf::Bytes> shownBytes_;
    std::unique_ptr<PdfTextSearchRun> searchRun_;
    // Counts search runs; a report carries the one it belongs to.
    quint64 searchRunId_ = 0;
};

}  // namespace quorvel
