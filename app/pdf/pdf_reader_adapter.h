#pragma once
// The reader's side of the PDF viewer component. One adapter per shown file: it
// builds the viewer with the reader's settings, keeps the facts the reader shows
// (page count, current page, zoom percent, load failure, search state), turns
// the viewer's events into one change notification, converts taps, selections
// and search matches into the reader's records in PDF points, and saves and
// restores the view (page and zoom) across a rebuilt viewer.
//
// Notifications (`changed`) are posted, one per event, and never sent after
// `dispose`, so a listener never runs inside the viewer's own layout or painting.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <functional>
#include <memory>
#include <optional>

#include "app/viewer/pdf_viewer_controller.h"
#include "app/viewer/pdf_viewer_types.h"

class QWidget;

namespace quorvel {

struct PdfReaderViewState {
    // 1-based.
    int pageNumber = 1;
    // 1.0 is 100 %.
    double zoom = 1;

    friend bool operator==(const PdfReaderViewState&, const PdfReaderViewState&) = default;
};

// One tap on a page. x and y count from the lower-left corner of the page's
// displayed (crop) box of the unturned page, y upwards; the box's own origin is
// not added.
struct PdfPageTap {
    int pageIndex = 0;
    double x = 0;
    double y = 0;
    // The unturned page's size.
    double pageWidth = 0;
    double pageHeight = 0;
    // The viewer found page text under the tap.
    bool onContent = false;

    friend bool operator==(const PdfPageTap&, const PdfPageTap&) = default;
};

// A rectangle of selected or found text in page space, y upwards; right > left
// and top > bottom.
struct PdfMarkRect {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    friend bool operator==(const PdfMarkRect&, const PdfMarkRect&) = default;
};

struct PdfHighlightTarget {
    // 0-based.
    int pageIndex = 0;
    // Never empty.
    QList<PdfMarkRect> rects;

    friend bool operator==(const PdfHighlightTarget&, const PdfHighlightTarget&) = default;
};

struct PdfReaderAdapterOptions {
    std::optional<PdfReaderViewState> restoreView;
    // After restoring, show the whole page instead of its top-left corner.
    bool fitPageOnRestore = false;
};

class PdfReaderAdapter : public QObject {
    Q_OBJECT

public:
    // Zoom limits and steps of the reader.
    static constexpr double kInitialZoom = 2.0;
    static constexpr double kMaximumZoom = 8.0;
    static constexpr int kZoomStepPercent = 10;
    static constexpr int kPageMoveMs = 200;

    // A null controller makes the viewer component's own.
    explicit PdfReaderAdapter(PdfReaderAdapterOptions options = {}, std::unique_ptr<IPdfViewer> controller = nullptr,
                              QObject* parent = nullptr);
    ~PdfReaderAdapter() override;

    // Answers whether a tap was consumed.
    using TapHandler = std::function<bool(const PdfPageTap& tap)>;

    // The viewer of the file, configured for the reader. The text-mode test answers
    // whether inline text editing is on (the viewer then leaves keys alone).
    QWidget* viewer(const QString& path, TapHandler onTap, PdfPageOverlaysBuilder overlays,
                    std::function<bool()> textMode, QWidget* parent = nullptr);

    const std::optional<PdfReaderViewState>& restoreView() const { return restoreView_; }
    bool fitPageOnRestore() const { return fitPageOnRestore_; }
    bool loadFailed() const { return loadFailed_; }
    std::optional<int> currentPageNumber() const { return currentPageNumber_; }
    std::optional<int> pageCount() const { return pageCount_; }
    // Page count known and no load failure.
    bool isLoaded() const { return pageCount_.has_value() && !loadFailed_; }
    bool isDisposed() const { return disposed_; }

    // Current zoom x 100, or none.
    std::optional<double> zoomPercent() const;
    QCoro::Task<void> zoomIn();
    QCoro::Task<void> zoomOut();
    std::optional<PdfReaderViewState> viewState() const;
    // The current page's (width, height) in points as shown (turn applied), or none.
    std::optional<QSizeF> currentPageSize() const;
    QCoro::Task<void> goToPage(int pageNumber);

    void search(const QString& text);
    const QString& searchQuery() const { return searchQuery_; }
    bool isSearching() const;
    // While searching: the pages searched so far, from the first (0 without a search).
    int searchedPages() const;
    int matchCount() const;
    std::optional<int> currentMatchNumber() const;
    std::optional<PdfHighlightTarget> currentHighlightTarget() const;
    QCoro::Task<void> nextMatch();
    QCoro::Task<void> previousMatch();

    bool hasSelectedText() const;
    QCoro::Task<QString> selectedText();
    QCoro::Task<QList<PdfHighlightTarget>> selectedHighlightTargets();

    void dispose();

    IPdfViewer& controller() const { return *controller_; }

signals:
    void changed();

private:
    // The viewer's tap callback: maps a plain tap on a page to a PdfPageTap for the handler.
    bool _handleTap(const PdfViewerTap& tap, const TapHandler& handler);
    void _onLoadFinished(bool success);
    void _onViewerReady();
    void _onPageChanged();
    void _onTransformChanged();
    void _notify();
    QCoro::Task<void> _ensureDesktopInitialZoom();
    QCoro::Task<void> _restorePreviousView();
    QCoro::Task<void> _zoomByPercentagePoints(int step);
    std::optional<int> _roundedZoomPercent() const;
    // The adapter is gone or disposed, or the viewer is not ready any more.
    static bool _stale(const QPointer<PdfReaderAdapter>& self);

    std::unique_ptr<IPdfViewer> controller_;
    std::optional<PdfReaderViewState> restoreView_;
    bool fitPageOnRestore_ = false;
    std::unique_ptr<IPdfTextSearcher> searcher_;
    bool disposed_ = false;
    bool loadFailed_ = false;
    std::optional<int> currentPageNumber_;
    std::optional<int> pageCount_;
    std::optional<int> lastZoomPercent_;
    QString searchQuery_;
};

// A text range's rectangles as mark rectangles; those without area are dropped.
QList<PdfMarkRect> pdfMarkRects(const QList<PdfPointRect>& rects);

}  // namespace quorvel
