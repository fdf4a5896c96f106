#pragma once
// The controller of the PDF viewer component: what the screens read and do
// through it (readiness, page count and pages, zoom and its limits, the view's
// centre, moving to pages, hit tests, the text selection, a text searcher) and
// the viewers it creates. A controller outlives its viewers; a new viewer made
// by it replaces the one before, so a screen can keep one controller for every
// document it shows.
//
// IPdfViewer is the interface; PdfViewerController drives the real widget, and
// tests drive the screens' rules over fakes.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

#include "app/viewer/pdf_document_source.h"
#include "app/viewer/pdf_page_geometry.h"
#include "app/viewer/pdf_render_session.h"
#include "app/viewer/pdf_viewer_types.h"
#include "app/viewer/pdf_viewer_widget.h"

class QPainter;
class QWidget;

namespace quorvel {

// Finds a text in the viewer's document and moves between its matches. Matches
// come in while the search runs (page by page from the first); the first one
// becomes the current match and is brought into view.
class IPdfTextSearcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts a search for the text (case ignored); an empty text resets.
    virtual void startTextSearch(const QString& text) = 0;
    // The same search again over a document shown anew (reloaded), the view left
    // where it is: the current match becomes the first one on page `fromPage`
    // (1-based) or after it, else the first of all, and nothing moves to it.
    virtual void resumeTextSearch(const QString& text, int fromPage) = 0;
    virtual void resetTextSearch() = 0;
    // Move to the next or previous match (wrapping round) and bring it into view;
    // nothing without matches.
    virtual QCoro::Task<void> goToNextMatch() = 0;
    virtual QCoro::Task<void> goToPrevMatch() = 0;
    virtual const QList<PdfTextMatch>& matches() const = 0;
    // Index into matches(), or none.
    virtual std::optional<int> currentIndex() const = 0;
    virtual bool isSearching() const = 0;
    // While searching: the pages searched so far, from the first.
    virtual int searchedPages() const = 0;

    // Paints the page's matches, the current one marked: a page painter.
    virtual void paintPageMatches(QPainter& painter, const QRectF& pageArea, const PdfViewerPage& page) const;

protected:
    void paintMatch(QPainter& painter, const QRectF& pageArea, const PdfViewerPage& page, int index) const;

signals:
    void changed();
};

// A document point on a page: the page, and the point in its PDF page frame
// (unturned, y upwards, from the crop box's lower-left corner).
struct PdfViewerHit {
    PdfViewerPage page;
    QPointF pdfPoint;
};

class IPdfViewer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The page whose laid-out rectangle holds the document point (left and top
    // edges inside), and the point on it; none off the pages.
    std::optional<PdfViewerHit> hitTest(QPointF documentPosition) const;

    // A new viewer of the source with these settings, driven by this controller
    // from now on.
    virtual QWidget* createViewer(const PdfDocumentSource& source, PdfViewerParams params, QWidget* parent) = 0;

    // Document laid out and view sized; everything below answers only then.
    virtual bool isReady() const = 0;
    virtual bool loadFailed() const = 0;
    virtual int pageCount() const = 0;
    // 1-based; none outside the document.
    virtual std::optional<PdfViewerPage> page(int pageNumber) const = 0;
    // The page's laid-out rectangle in document coordinates (1-based).
    virtual std::optional<QRectF> pageRect(int pageNumber) const = 0;
    // The 1-based page whose laid-out rectangle holds the document point.
    virtual std::optional<int> pageAt(QPointF documentPosition) const = 0;
    virtual std::optional<int> currentPageNumber() const = 0;

    virtual double zoom() const = 0;
    // The fit scale (pdfViewerMinimumScale) of the current view and page.
    virtual double minimumScale() const = 0;
    virtual double maximumScale() const = 0;
    // The document point at the centre of the view.
    virtual QPointF viewCenter() const = 0;
    // The zoom, with the document point at the view's centre.
    virtual QCoro::Task<void> setZoom(QPointF documentPosition, double zoom) = 0;
    virtual QCoro::Task<void> goToPage(int pageNumber, PdfPageAnchor anchor, int durationMs) = 0;

    // The author allows copying text; the selection is refused otherwise.
    virtual bool documentAllowsCopy() const = 0;
    // The selected text page by page, in reading order (rectangles in page space).
    virtual QList<PdfTextRange> selectionRanges() const = 0;
    virtual QCoro::Task<QString> selectedText() = 0;
    virtual std::unique_ptr<IPdfTextSearcher> createSearcher() = 0;

signals:
    // Opening ended (with or without success).
    void loadFinished(bool success);
    void ready();
    void currentPageChanged();
    void selectionChanged();
    // Zoom or scroll position changed.
    void transformChanged();
};

class PdfViewerController final : public IPdfViewer {
    Q_OBJECT

public:
    using IPdfViewer::IPdfViewer;

    QWidget* createViewer(const PdfDocumentSource& source, PdfViewerParams params, QWidget* parent) override;
    // The viewer driven now, or null.
    PdfViewerWidget* viewer() const { return viewer_; }

    bool isReady() const override;
    bool loadFailed() const override;
    int pageCount() const override;
    std::optional<PdfViewerPage> page(int pageNumber) const override;
    std::optional<QRectF> pageRect(int pageNumber) const override;
    std::optional<int> pageAt(QPointF documentPosition) const override;
    std::optional<int> currentPageNumber() const override;
    double zoom() const override;
    double minimumScale() const override;
    double maximumScale() const override;
    QPointF viewCenter() const override;
    QCoro::Task<void> setZoom(QPointF documentPosition, double zoom) override;
    QCoro::Task<void> goToPage(int pageNumber, PdfPageAnchor anchor, int durationMs) override;
    bool documentAllowsCopy() const override;
    QList<PdfTextRange> selectionRanges() const override;
    QCoro::Task<QString> selectedText() override;
    std::unique_ptr<IPdfTextSearcher> createSearcher() override;

private:
    void attach(PdfViewerWidget* viewer);

    QPointer<PdfViewerWidget> viewer_;
};

}  // namespace quorvel
