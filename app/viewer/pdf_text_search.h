#pragma once
// The viewer's search over a whole document, on the engine's own page text rather
// than the rendering library's: several worker threads, each with its own copy of
// the document opened, read the pages in turn, and what they find is reported in
// page order as soon as the pages before it are done, so the first match shows
// long before the last page is read. A 2,400-page manual is searched in a fraction
// of what reading its text page by page through the rendering library takes.
//
// Matching ignores case and compatibility forms (a ligature matches its letters),
// and any run of white space (a line end included) matches any other.

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/viewer/pdf_page_geometry.h"
#include "pdf_objects/bytes.h"

namespace pdf {
struct PdfPageText;
}

namespace quorvel {

// The folded form of a search text: case and compatibility forms folded, white space
// collapsed to single blanks, none at either end. Empty when nothing is left.
std::u16string pdfSearchKey(const QString& text);

// The matches of a search key on one page, in the order of the page's text; each
// match as the rectangles of its pieces (one per line it spans) in page space.
QList<QList<PdfPointRect>> pdfTextMatches(const pdf::PdfPageText& page, const std::u16string& key);

// One search run over a document's bytes. Reports come from the workers' threads,
// one at a time and in page order: the matches of the pages finished since the last
// report (pages without matches left out), how many pages are searched now, and
// whether that is all of them. A run whose document the engine cannot open reports
// `failed` once and nothing else.
class PdfTextSearchRun {
public:
    struct Report {
        // Page index and its matches.
        std::vector<std::pair<int, QList<QList<PdfPointRect>>>> pages;
        int searchedPages = 0;
        bool finished = false;
        bool failed = false;
    };
    using Reporter = std::function<void(Report report)>;

    // Starts at once. `bytes` is the run's own copy of the document, wiped when the
    // run no longer needs it; `workers` at least 1.
    PdfTextSearchRun(std::shared_ptr<pdf::Bytes> bytes, QString text, int workers, Reporter reporter);
    // Stops at once: no report follows once this returns. A worker still opening the
    // document or reading a page ends on its own later, and the copy is wiped when
    // the last one has.
    ~PdfTextSearchRun();
    PdfTextSearchRun(const PdfTextSearchRun&) = delete;
    PdfTextSearchRun& operator=(const PdfTextSearchRun&) = delete;

    // Worker threads for a search on this machine: most of its cores, at most four.
    static int defaultWorkers();

    // At the program's end: every run stops reporting and searching, and this waits
    // until each worker, stopped runs' included, has ended, or `limit` has passed
    // (false then).
    static bool stopAllAndWait(std::chrono::milliseconds limit);

private:
    struct Shared;
    static void work(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvel
