#include "app/viewer/pdf_text_search.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "app/viewer/pdf_view_inspection.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"
#include "pdf_model/text_layout.h"

namespace quorvel {

namespace {

// A report at least this often while a search runs, so the progress moves; matches
// found after the first wait as long at most.
constexpr qint64 kReportEveryMs = 100;

// Every worker of every run, stopped runs' included: the program waits for them at
// its end, since a worker still reading a page uses tables that the program's exit
// destroys.
struct LiveWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    std::atomic<bool> programEnding = false;
};

LiveWorkers& liveWorkers() {
    static LiveWorkers* workers = new LiveWorkers;  // outlives every worker
    return *workers;
}

// Counts a worker from its start to its end.
class LiveWorker {
public:
    LiveWorker() {
        std::lock_guard hold(liveWorkers().mutex);
        ++liveWorkers().count;
    }
    ~LiveWorker() {
        LiveWorkers& workers = liveWorkers();
        std::lock_guard hold(workers.mutex);
        if (--workers.count == 0) workers.ended.notify_all();
    }
    LiveWorker(const LiveWorker&) = delete;
    LiveWorker& operator=(const LiveWorker&) = delete;
};

bool isLineEnd(char32_t c) {
    return c == 0x0A || c == 0x0D;
}

// Appends the folded form of one character. Most text is ASCII; other characters go
// through Unicode's compatibility form and case folding once per thread.
void appendFolded(std::u16string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return;
    }
    // A soft hyphen is not text one searches for.
    if (c == 0xAD) return;
    thread_local std::unordered_map<char32_t, std::u16string> folded;
    auto found = folded.find(c);
    if (found == folded.end()) {
        // A bound: a page of rare characters must not grow this without end.
        if (folded.size() >= 4096) folded.clear();
        QString form = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC).toCaseFolded();
        // Qt folds one character to one: "ß" (and "ẞ", folded to it) is "ss" in full
        // folding, so that "STRASSE" finds "Straße".
        form.replace(QChar(0xDF), QStringLiteral("ss"));
        found = folded
                    .emplace(c, std::u16string(reinterpret_cast<const char16_t*>(form.utf16()),
                                               static_cast<std::size_t>(form.size())))
                    .first;
    }
    out += found->second;
}

// The rectangles of a match's characters, in the order its text reads them: one per
// line, lines told apart by a line end between them or by boxes that do not share
// the line.
QList<PdfPointRect> rectsOf(const pdf::PdfPageText& page, const std::vector<std::size_t>& indices) {
    QList<PdfPointRect> rects;
    std::optional<PdfPointRect> line;
    bool vertical = false;
    for (const std::size_t index : indices) {
        const pdf::PdfPageChar& c = page.chars[index];
        if (isLineEnd(c.unicode)) {
            if (line) rects.push_back(*line);
            line.reset();
            continue;
        }
        if (pdf::isPdfTextSpace(c.unicode) || !(c.box.width() > 0 || c.box.height() > 0)) continue;
        const PdfPointRect box{c.box.left(), c.box.bottom(), c.box.right(), c.box.top()};
        if (line) {
            // The same line: the boxes share most of their height (their width for
            // text written top to bottom).
            const double shared = vertical ? std::min(line->right, box.right) - std::max(line->left, box.left)
                                           : std::min(line->top, box.top) - std::max(line->bottom, box.bottom);
            const double extent = vertical ? std::min(line->right - line->left, box.right - box.left)
                                           : std::min(line->top - line->bottom, box.top - box.bottom);
            if (shared >= extent / 2) {
                *line = {std::min(line->left, box.left), std::min(line->bottom, box.bottom),
                         std::max(line->right, box.right), std::max(line->top, box.top)};
                continue;
            }
            rects.push_back(*line);
        }
        line = box;
        vertical = pdf::directionOf(page, c) == pdf::PdfTextDirection::vertical;
    }
    if (line) rects.push_back(*line);
    return rects;
}

// The characters of the line [first, end) in the order they are read. A line without
// right-to-left letters reads in content order. One with them is put in the order
// the page shows it, left to right along its baseline, whatever order the content
// drew it in (often that very order, with the last letter of a word first); the
// bidirectional algorithm then gives the order it is read in. The characters of one
// glyph (a lam-alef showing two letters) keep their own order.
void appendReadingOrder(const pdf::PdfPageText& page, std::size_t first, std::size_t end,
                        std::vector<std::size_t>& order) {
    bool rightToLeftLetter = false;
    for (std::size_t index = first; index < end && !rightToLeftLetter; ++index)
        rightToLeftLetter = pdf::pdfIsRightToLeftLetter(page.chars[index].unicode);
    if (!rightToLeftLetter) {
        for (std::size_t index = first; index < end; ++index) order.push_back(index);
        return;
    }
    // Glyphs, each as its first character and how many it shows.
    std::vector<std::pair<std::size_t, std::size_t>> glyphs;
    for (std::size_t index = first; index < end; ++index) {
        if (page.chars[index].sameGlyph && !glyphs.empty())
            ++glyphs.back().second;
        else
            glyphs.emplace_back(index, 1);
    }
    const pdf::PdfPageChar& lead = page.chars[first];
    const double length = std::hypot(lead.matrix.a(), lead.matrix.b());
    const double dx = length > 1e-12 ? lead.matrix.a() / length : 1, dy = length > 1e-12 ? lead.matrix.b() / length : 0;
    const auto along = [&](std::size_t index) {
        const pdf::PdfPageChar& c = page.chars[index];
        return c.origin.x * dx + c.origin.y * dy;
    };
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [&](const auto& a, const auto& b) { return along(a.first) < along(b.first); });
    std::u32string visual;
    std::vector<std::size_t> visualIndex;
    std::vector<std::size_t> glyphOf;
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
        for (std::size_t k = 0; k < glyphs[g].second; ++k) {
            visual.push_back(page.chars[glyphs[g].first + k].unicode);
            visualIndex.push_back(glyphs[g].first + k);
            glyphOf.push_back(g);
        }
    }
    const pdf::PdfLogicalOrder logical = pdf::pdfLogicalOrderOfVisual(visual);
    if (!logical.rightToLeft) {
        for (std::size_t index = first; index < end; ++index) order.push_back(index);
        return;
    }
    for (std::size_t k = 0; k < logical.visualIndex.size();) {
        const std::size_t glyph = glyphOf[logical.visualIndex[k]];
        const std::size_t count = glyphs[glyph].second;
        for (std::size_t j = 0; j < count; ++j) order.push_back(glyphs[glyph].first + j);
        k += count;
    }
}

// Every character of the page in the order it is read, line by line.
std::vector<std::size_t> readingOrder(const pdf::PdfPageText& page) {
    std::vector<std::size_t> order;
    order.reserve(page.chars.size());
    std::size_t start = 0;
    for (std::size_t index = 0; index <= page.chars.size(); ++index) {
        if (index < page.chars.size() && !isLineEnd(page.chars[index].unicode)) continue;
        appendReadingOrder(page, start, index, order);
        if (index < page.chars.size()) order.push_back(index);
        start = index + 1;
    }
    return order;
}

}  // namespace

std::u16string pdfSearchKey(const QString& text) {
    std::u16string key;
    bool space = false;
    for (const char32_t c : text.toUcs4()) {
        if (pdf::isPdfTextSpace(c)) {
            space = !key.empty();
            continue;
        }
        if (space) key += u' ';
        space = false;
        appendFolded(key, c);
    }
    return key;
}

QList<QList<PdfPointRect>> pdfTextMatches(const pdf::PdfPageText& page, const std::u16string& key) {
    QList<QList<PdfPointRect>> matches;
    if (key.empty() || page.chars.empty()) return matches;
    // The page's text folded as the key is, in reading order, each unit with the
    // character it comes from.
    std::u16string text;
    std::vector<std::size_t> from;
    text.reserve(page.chars.size());
    from.reserve(page.chars.size());
    // Most pages hold no right-to-left letter and read in content order.
    const bool rightToLeftLetter = std::any_of(page.chars.begin(), page.chars.end(), [](const pdf::PdfPageChar& c) {
        return pdf::pdfIsRightToLeftLetter(c.unicode);
    });
    const std::vector<std::size_t> order = rightToLeftLetter ? readingOrder(page) : std::vector<std::size_t>();
    bool space = true;
    for (std::size_t at = 0; at < page.chars.size(); ++at) {
        const std::size_t index = rightToLeftLetter ? order[at] : at;
        const char32_t c = page.chars[index].unicode;
        if (pdf::isPdfTextSpace(c)) {
            if (!space) {
                text += u' ';
                from.push_back(index);
            }
            space = true;
            continue;
        }
        space = false;
        appendFolded(text, c);
        from.resize(text.size(), index);
    }
    for (std::size_t at = text.find(key); at != std::u16string::npos; at = text.find(key, at + key.size())) {
        std::vector<std::size_t> indices;
        for (std::size_t unit = at; unit < at + key.size(); ++unit)
            if (indices.empty() || indices.back() != from[unit]) indices.push_back(from[unit]);
        QList<PdfPointRect> rects = rectsOf(page, indices);
        if (!rects.isEmpty()) matches.push_back(std::move(rects));
    }
    return matches;
}

// ---- the run ---------------------------------------------------------------------

struct PdfTextSearchRun::Shared {
    // The run's own copy; the documents the workers open read it.
    std::shared_ptr<pdf::Bytes> bytes;
    std::u16string key;
    Reporter reporter;
    int workers = 1;

    std::atomic<bool> stop{false};
    std::atomic<int> next{0};

    std::mutex mutex;
    // Set by the first worker that opened the document; -1 before.
    int pageCount = -1;
    int workersDone = 0;
    // The matches of the pages read beyond the frontier (a few: the workers take the
    // pages in order).
    std::map<int, QList<QList<PdfPointRect>>> found;
    // Pages before it are all read; their matches are in `pending` or reported.
    int frontier = 0;
    Report pending;
    bool matchReported = false;
    bool ended = false;
    QElapsedTimer sinceReport;

    // The last owner is the run or the last worker to end, whichever goes later: the
    // run's copy of the document is wiped once nothing reads it.
    ~Shared() {
        if (bytes) wipeBytes(*bytes);
    }

    // Under the mutex: the pages read up to the frontier go into the pending report,
    // which goes out when it is time to.
    void advance() {
        for (auto page = found.find(frontier); page != found.end(); page = found.find(frontier)) {
            if (!page->second.isEmpty()) pending.pages.emplace_back(frontier, std::move(page->second));
            found.erase(page);
            ++frontier;
        }
        pending.searchedPages = frontier;
        pending.finished = frontier >= pageCount;
        // The first match goes out at once; then matches and progress now and then.
        const bool firstMatch = !matchReported && !pending.pages.empty();
        if (!pending.finished && !firstMatch && sinceReport.elapsed() < kReportEveryMs) return;
        if (stop || ended || liveWorkers().programEnding) return;
        matchReported = matchReported || !pending.pages.empty();
        ended = pending.finished;
        sinceReport.restart();
        reporter(std::move(pending));
        pending = Report();
    }
};

PdfTextSearchRun::PdfTextSearchRun(std::shared_ptr<pdf::Bytes> bytes, QString text, int workers, Reporter reporter)
    : shared_(std::make_shared<Shared>()) {
    shared_->bytes = std::move(bytes);
    shared_->key = pdfSearchKey(text);
    shared_->reporter = std::move(reporter);
    shared_->workers = std::max(1, workers);
    shared_->sinceReport.start();
    for (int index = 0; index < shared_->workers; ++index) {
        threads_.emplace_back([shared = shared_]() mutable {
            const LiveWorker counted;
            work(shared);
            // Let go of the run's state (the last owner wipes the document's copy) before
            // the worker counts as ended: the program's end waits for all of it.
            shared.reset();
        });
    }
}

PdfTextSearchRun::~PdfTextSearchRun() {
    bool allEnded = false;
    {
        // Under the mutex, as every report is: none follows once this is set.
        std::lock_guard hold(shared_->mutex);
        shared_->stop = true;
        allEnded = shared_->workersDone == shared_->workers;
    }
    // A worker may still be opening the document or reading a page, which cannot be
    // cut short: it is left to end on its own with the state it shares, so that the
    // thread that stops a search (the window's, on every keystroke) never waits.
    for (std::thread& thread : threads_) {
        if (allEnded)
            thread.join();
        else
            thread.detach();
    }
}

int PdfTextSearchRun::defaultWorkers() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 4);
}

bool PdfTextSearchRun::stopAllAndWait(std::chrono::milliseconds limit) {
    LiveWorkers& workers = liveWorkers();
    workers.programEnding = true;
    std::unique_lock hold(workers.mutex);
    return workers.ended.wait_for(hold, limit, [&workers] { return workers.count == 0; });
}

void PdfTextSearchRun::work(const std::shared_ptr<Shared>& shared) {
    std::unique_ptr<pdf::PdfDocument> document;
    int count = 0;
    try {
        document = pdf::PdfDocument::open(std::shared_ptr<const pdf::Bytes>(shared->bytes));
        count = static_cast<int>(std::clamp<std::int64_t>(document->pageCount(), 0, 1 << 24));
    } catch (const std::exception&) {
        // Damaged beyond the engine's reading, or out of memory: the last worker that
        // gives up without a document says so.
        document.reset();
    }
    {
        std::lock_guard hold(shared->mutex);
        if (!document) {
            if (++shared->workersDone == shared->workers && shared->pageCount < 0 && !shared->stop) {
                shared->ended = true;
                Report failed;
                failed.failed = true;
                shared->reporter(std::move(failed));
            }
            return;
        }
        if (shared->pageCount < 0) {
            shared->pageCount = count;
            if (count == 0) shared->advance();
        }
    }
    pdf::PdfPageTextReader reader(*document);
    while (!shared->stop && !liveWorkers().programEnding) {
        const int page = shared->next.fetch_add(1);
        if (page >= shared->pageCount) break;
        QList<QList<PdfPointRect>> matches;
        try {
            matches = pdfTextMatches(reader.read(page), shared->key);
        } catch (const std::exception&) {
            // A page the engine cannot read (damaged, beyond its limits, memory ran
            // out) holds nothing it can find; the other pages are still searched.
        }
        std::lock_guard hold(shared->mutex);
        shared->found.emplace(page, std::move(matches));
        shared->advance();
    }
    std::lock_guard hold(shared->mutex);
    ++shared->workersDone;
}

}  // namespace quorvel
