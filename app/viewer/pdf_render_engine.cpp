/*
 * Passes jobs from the user-interface thread to one worker thread through a small mailbox, and
 * posts the results back as queued calls. Public methods put work in the mailbox under its mutex
 * and wake the worker. The worker takes one job per turn, unlocks, runs it in the library session
 * that it alone owns, and looks at the mailbox afresh, so newer urgent work overtakes older slow
 * work. Two counters, touched only on the user-interface thread once the work is under way, decide
 * whether a late result still counts: one for documents, one for search runs. Closing has to end
 * the search run and join the worker before the shared state goes.
 */
#include "app/viewer/pdf_render_engine.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace {

// A search reports back after this long, so matches appear while it runs.
constexpr qint64 kSearchSliceMs = 30;

// The point lies just inside the left edge at mid-height. A box 10 wide is inset by 0.5; one 1
// wide by 0.25, so start and end stay apart even in a narrow box.
QPointF startOf(const PdfPointRect& box) {
    const double inset = std::min(0.5, (box.right - box.left) / 4);
    return {box.left + inset, (box.top + box.bottom) / 2};
}

QPointF endOf(const PdfPointRect& box) {
    const double inset = std::min(0.5, (box.right - box.left) / 4);
    return {box.right - inset, (box.top + box.bottom) / 2};
}

// Zero inside the box. Page space grows upwards, so top is the larger y: for a box 100 to 200 wide
// and 700 to 712 high, the point (97, 716) gives dx 3, dy 4 and a distance of 5.
double distanceTo(const PdfPointRect& box, QPointF point) {
    const double dx = std::max({box.left - point.x(), 0.0, point.x() - box.right});
    const double dy = std::max({box.bottom - point.y(), 0.0, point.y() - box.top});
    return std::hypot(dx, dy);
}

// A point off the text (in a margin, between columns) moves onto the nearest text
// box, so that a selection dragged from there starts at the nearest text.
QPointF snapToText(const QList<PdfPointRect>& boxes, QPointF point) {
    const PdfPointRect* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const PdfPointRect& box : boxes) {
        const double distance = distanceTo(box, point);
        // The strict comparison keeps the first of equally near boxes.
        if (distance < best) {
            best = distance;
            nearest = &box;
        }
    }
    // Without boxes, or within 2 units of one, the point stays as it is, so a press on the text
    // keeps its exact place.
    if (!nearest || best <= 2) return point;
    const QPointF start = startOf(*nearest);
    const QPointF end = endOf(*nearest);
    // For a box from 100 to 200, a point at x 40 moves to 100.5, and one at x 150 keeps its x;
    // both take the box's mid-height. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp does not allow.
    return {std::clamp(point.x(), start.x(), std::max(start.x(), end.x())), start.y()};
}

}  // namespace

// The mailbox, owned jointly by the engine and its worker. Every field after the mutex is read and
// written with it held. Each opening gets a fresh one, so stop starts out false.
struct PdfRenderEngine::Shared {
    // A search in the library is done in slices; nextPage is where the next slice resumes, and
    // started tells whether the session already has the text.
    struct Search {
        quint64 generation = 0;
        QString text;
        bool started = false;
        int nextPage = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::vector<PdfRenderRequest> renders;
    std::deque<int> textPages;
    std::optional<std::pair<quint64, std::vector<PdfSelectionSpan>>> selection;
    std::optional<Search> search;

    // Call with the mutex held; the worker's wait does so.
    bool hasWork() const { return !renders.empty() || !textPages.empty() || selection || search; }
};

PdfRenderEngine::PdfRenderEngine(QObject* parent) : QObject(parent) {}

PdfRenderEngine::~PdfRenderEngine() { close(); }

void PdfRenderEngine::open(const PdfDocumentSource& source) {
    close();
    source_ = source;
    shared_ = std::make_shared<Shared>();
    // Taken before the thread starts, so the worker carries a fixed number. Closing raises the
    // counter too: a first document gets 1, and the one opened over it gets 3.
    const quint64 generation = ++generation_;
    thread_ = QThread::create(&PdfRenderEngine::work, shared_, source, this, generation);
    thread_->setObjectName(QStringLiteral("pdf-render"));
    thread_->start();
}

void PdfRenderEngine::close() {
    if (!thread_) return;
    // Comes before the block below because it locks the same mutex, which is not recursive.
    stopSearch();
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the lock: otherwise the worker could test its condition, miss this change and
        // the wake-up after it, and sleep on while the wait below blocks.
        shared_->stop = true;
        shared_->renders.clear();
        shared_->textPages.clear();
        shared_->selection.reset();
        shared_->search.reset();
    }
    shared_->wake.notify_all();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    shared_.reset();
    shownBytes_.reset();
    source_ = PdfDocumentSource();
    // Results of the closed document still queued for this thread are dropped.
    ++generation_;
}

void PdfRenderEngine::setRenderRequests(std::vector<PdfRenderRequest> requests) {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        // An empty list just cancels what waits. An image the worker has already taken is still
        // delivered.
        shared_->renders = std::move(requests);
    }
    shared_->wake.notify_all();
}

void PdfRenderEngine::requestTextBoxes(int pageIndex) {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        // A page already waiting is not queued twice. One the worker has taken can be queued again
        // and is then usually answered from its cache.
        if (std::find(shared_->textPages.begin(), shared_->textPages.end(), pageIndex) != shared_->textPages.end()) {
            return;
        }
        shared_->textPages.push_back(pageIndex);
    }
    shared_->wake.notify_all();
}

void PdfRenderEngine::requestSelection(quint64 id, std::vector<PdfSelectionSpan> spans) {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        // There is one slot, so a selection replaced here before the worker takes it gets no
        // answer for its id.
        shared_->selection.emplace(id, std::move(spans));
    }
    shared_->wake.notify_all();
}

void PdfRenderEngine::stopSearch() {
    // Joins the run's threads (each finishes the page it reads); its reports still
    // queued are dropped by the id.
    searchRun_.reset();
    ++searchRunId_;
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    // A slice under way in the worker finds this empty when it locks again, and drops its matches.
    shared_->search.reset();
}

// Needs an open document. startSearch checks that itself, and a report from a run gets here only
// if its id is current, which closing would have changed.
void PdfRenderEngine::searchInLibrary(quint64 generation, const QString& text) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->search = Shared::Search{generation, text, false, 0};
    }
    shared_->wake.notify_all();
}

void PdfRenderEngine::startSearch(quint64 generation, const QString& text) {
    if (!shared_) return;
    stopSearch();
    if (text.isEmpty()) return;
    // The run reads a copy of its own, so that closing the document never waits on
    // more than the pages being read, and a borrowed document's copy is wiped when
    // the run ends.
    std::shared_ptr<pdf::Bytes> copy;
    // shownBytes_ is null until the document has opened, and stays null for a borrowed document
    // shown without a display copy; the next branch then copies the source itself.
    if (shownBytes_ && !shownBytes_->empty()) {
        copy = std::make_shared<pdf::Bytes>(*shownBytes_);
    } else if (!source_.isFile() && !source_.isEmpty()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(source_.data());
        copy = std::make_shared<pdf::Bytes>(data, data + source_.size());
    }
    if (!copy) {
        // Not open yet: the rendering library searches once it is.
        searchInLibrary(generation, text);
        return;
    }
    // Read after stopSearch has raised it, so reports of earlier runs cannot match.
    const quint64 run = searchRunId_;
    const int workers = PdfTextSearchRun::defaultWorkers();
    // Reports come from the run's threads; the run ends (in stopSearch) before this
    // engine does.
    searchRun_ = std::make_unique<PdfTextSearchRun>(
        std::move(copy), text, workers, [this, run, generation, text](PdfTextSearchRun::Report report) {
            // Queued, so that the run is destroyed on the user-interface thread: destroying it
            // joins its threads, which one of them could not do from inside its own report.
            QMetaObject::invokeMethod(
                this,
                [this, run, generation, text, report = std::move(report)]() mutable {
                    if (run != searchRunId_) return;
                    if (report.failed) {
                        // A document the engine cannot read: the rendering library's way.
                        searchRun_.reset();
                        searchInLibrary(generation, text);
                        return;
                    }
                    QList<PdfPageMatches> pages;
                    for (auto& [index, matches] : report.pages) pages.push_back({index, std::move(matches)});
                    // Released before the signal, so that a slot which starts another search does
                    // not have its new run destroyed here.
                    if (report.finished) searchRun_.reset();
                    emit searchProgress(generation, pages, report.searchedPages, report.finished);
                },
                Qt::QueuedConnection);
        });
}

void PdfRenderEngine::work(std::shared_ptr<Shared> shared, PdfDocumentSource source, QObject* receiver,
                           quint64 generation) {
    auto* engine = static_cast<PdfRenderEngine*>(receiver);
    // Hands a result to the user-interface thread, where it is dropped when the
    // engine has closed this document (or was destroyed) meanwhile.
    const auto deliver = [engine, generation](auto function) {
        QMetaObject::invokeMethod(
            engine,
            [engine, generation, function = std::move(function)]() {
                if (engine->generation_ == generation) function(engine);
            },
            Qt::QueuedConnection);
    };

    std::unique_ptr<PdfRenderSession> session;
    try {
        session = std::make_unique<PdfRenderSession>(source);
        // The first of these calls waits for the inspection and may replace the document the
        // library shows, so the values all describe the final state. A failure here also ends in
        // openFailed.
        PdfOpenedDocument opened{session->pages(), session->allowsCopy(), session->showsDisplayCopy(),
                                 session->shownBytes()};
        deliver([opened = std::move(opened)](PdfRenderEngine* e) {
            // Stored before the signal, so a slot that starts a search at once already finds the
            // bytes.
            e->shownBytes_ = opened.shownBytes;
            emit e->opened(opened);
        });
    } catch (const std::exception& error) {
        // With no session the wait below ignores all work, and the thread sleeps until it is told
        // to stop.
        session.reset();
        const QString message = QString::fromUtf8(error.what());
        deliver([message](PdfRenderEngine* e) { emit e->openFailed(message); });
    }

    std::unordered_map<int, QList<PdfPointRect>> boxCache;
    const auto boxesOf = [&](int pageIndex) -> const QList<PdfPointRect>& {
        auto found = boxCache.find(pageIndex);
        // The text of the pages near the view is what selections ask for again.
        if (found == boxCache.end() && boxCache.size() >= 256) boxCache.clear();
        // The reference holds until a later call empties the full cache, so use it before asking
        // for another page.
        if (found == boxCache.end()) found = boxCache.emplace(pageIndex, session->textBoxes(pageIndex)).first;
        return found->second;
    };

    while (true) {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || (session && shared->hasWork()); });
        if (shared->stop) break;
        try {
            if (shared->selection) {
                const quint64 id = shared->selection->first;
                // Taken out under the lock, then worked on without it, so the user-interface
                // thread can post new work meanwhile.
                const std::vector<PdfSelectionSpan> spans = std::move(shared->selection->second);
                shared->selection.reset();
                lock.unlock();
                QList<PdfTextRange> ranges;
                for (const PdfSelectionSpan& span : spans) {
                    const QList<PdfPointRect>& boxes = boxesOf(span.pageIndex);
                    if (boxes.isEmpty()) continue;
                    PdfTextRange range;
                    if (!span.from && !span.to) {
                        range = session->allText(span.pageIndex);
                    } else {
                        // In a selection from page 2 to page 4, page 2 has only a start and runs
                        // to its last box, page 3 has neither, and page 4 has only an end and runs
                        // from its first box.
                        const QPointF from = span.from ? snapToText(boxes, *span.from) : startOf(boxes.first());
                        const QPointF to = span.to ? snapToText(boxes, *span.to) : endOf(boxes.last());
                        range = session->selection(span.pageIndex, from, to);
                    }
                    if (!range.rects.isEmpty()) ranges.push_back(std::move(range));
                }
                // Sent even when no range was found, so the id is still answered.
                deliver([id, ranges = std::move(ranges)](PdfRenderEngine* e) { emit e->selectionReady(id, ranges); });
                continue;
            }

            if (!shared->textPages.empty()) {
                const int pageIndex = shared->textPages.front();
                shared->textPages.pop_front();
                lock.unlock();
                // A copy, because the cache keeps its own list for later selections.
                QList<PdfPointRect> boxes = boxesOf(pageIndex);
                deliver([pageIndex, boxes = std::move(boxes)](PdfRenderEngine* e) { emit e->textBoxesReady(pageIndex, boxes); });
                continue;
            }

            if (!shared->renders.empty()) {
                const PdfRenderRequest request = shared->renders.front();
                shared->renders.erase(shared->renders.begin());
                lock.unlock();
                QImage image = session->render(request.pageIndex, request.scale, request.clip);
                deliver([request, image = std::move(image)](PdfRenderEngine* e) { emit e->rendered(request, image); });
                continue;
            }

            if (shared->search) {
                // A copy, since the user-interface thread may replace or clear the search while
                // the pages are read.
                Shared::Search search = *shared->search;
                lock.unlock();
                if (!search.started) session->setSearchText(search.text);
                QList<PdfPageMatches> found;
                QElapsedTimer slice;
                slice.start();
                int page = search.nextPage;
                // The time is checked between pages: at 12 ms a page, pages start at 0, 12 and 24
                // ms and the slice ends after three, at about 36 ms.
                while (page < session->pageCount() && slice.elapsed() < kSearchSliceMs) {
                    QList<QList<PdfPointRect>> matches = session->searchPage(page);
                    if (!matches.isEmpty()) found.push_back({page, std::move(matches)});
                    ++page;
                    // Interactive work waiting goes first.
                    std::lock_guard peek(shared->mutex);
                    if (shared->stop || shared->selection || !shared->textPages.empty() || !shared->renders.empty()) break;
                }
                const bool finished = page >= session->pageCount();
                lock.lock();
                // A search replaced or stopped meanwhile: its pages are not reported.
                if (!shared->search || shared->search->generation != search.generation) continue;
                // Written back only for the same search; a replacement keeps its own false and 0,
                // so its text is set and it begins at the first page.
                shared->search->started = true;
                shared->search->nextPage = page;
                if (finished) shared->search.reset();
                lock.unlock();
                const quint64 searchGeneration = search.generation;
                // page is the next one to read, which equals the number searched so far: after
                // pages 0 to 2 it reports 3.
                deliver([searchGeneration, found = std::move(found), page, finished](PdfRenderEngine* e) {
                    emit e->searchProgress(searchGeneration, found, page, finished);
                });
                continue;
            }
        } catch (const std::exception&) {
            // A job that failed (memory ran out) is dropped; the engine goes on.
        }
    }
    // Released here, on its own thread, before close() returns.
    session.reset();
}

}  // namespace quorvel
