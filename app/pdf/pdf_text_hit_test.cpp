#include "app/pdf/pdf_text_hit_test.h"

#include <sys/stat.h>
#include <QFile>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_utility_operations.h"
#include "app/pdf/pdf_worker.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"

namespace quorvel {

namespace {

// What a search needs of one interpreted page: its crop box corner, its text
// elements that can be hit (in drawing order) and the counts of the rest.
struct PageSummary {
    struct Text {
        int index = 0;
        QString text;
        double left = 0, bottom = 0, right = 0, top = 0;
        std::optional<double> fontSize;
    };
    PdfPoint cropOrigin;
    std::vector<Text> texts;
    int imageElements = 0;
    int formElements = 0;
};

PageSummary summarize(pdf::PdfDocument& document, int pageIndex) {
    const std::shared_ptr<pdf::PdfPage> page = markup::pageAt(document, pageIndex);
    PageSummary summary;
    summary.cropOrigin = markup::cropOrigin(*page);
    const pdf::PdfPageElements elements =
        withAppFailures([&] { return pdf::PdfPageElements::of(document, pageIndex); });
    for (const pdf::PdfContentElement& element : elements.elements()) {
        switch (element.kind) {
            case pdf::PdfElementKind::image:
            case pdf::PdfElementKind::inlineImage: ++summary.imageElements; continue;
            case pdf::PdfElementKind::form: ++summary.formElements; continue;
            case pdf::PdfElementKind::text: break;
            default: continue;
        }
        if (!element.text || !element.bounds) continue;
        QString text = QString::fromStdU16String(markup::readingOrderOf(*element.text));
        if (text.trimmed().isEmpty()) continue;
        const pdf::PdfRect& b = *element.bounds;
        PageSummary::Text entry;
        entry.index = static_cast<int>(element.index);
        entry.text = std::move(text);
        entry.left = b.left();
        entry.bottom = b.bottom();
        entry.right = b.right();
        entry.top = b.top();
        // The size as the page shows it: a 1-point font under a 24-fold text matrix
        // reads as 24 points.
        if (element.placement) entry.fontSize = element.placement->fontSize * element.placement->scale;
        summary.texts.push_back(std::move(entry));
    }
    return summary;
}

PdfTextHitLookup searchSummary(const PageSummary& page, double x, double y, bool onContent) {
    const double px = x + page.cropOrigin.x;
    const double py = y + page.cropOrigin.y;
    const double toleranceX = onContent ? PdfTextHitTest::kContentToleranceX : PdfTextHitTest::kToleranceX;
    const double toleranceY = onContent ? PdfTextHitTest::kContentToleranceY : PdfTextHitTest::kToleranceY;

    PdfTextHitLookup lookup;
    lookup.textElements = static_cast<int>(page.texts.size());
    lookup.imageElements = page.imageElements;
    lookup.formElements = page.formElements;

    // The element drawn last is met first, and only a strictly nearer one replaces
    // it: among equals the topmost wins.
    const PageSummary::Text* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (auto it = page.texts.rbegin(); it != page.texts.rend(); ++it) {
        const double dx = px < it->left ? it->left - px : (px > it->right ? px - it->right : 0);
        const double dy = py < it->bottom ? it->bottom - py : (py > it->top ? py - it->top : 0);
        if (dx > toleranceX || dy > toleranceY) continue;
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &*it;
        }
    }
    if (best) {
        PdfInlineTextHit hit;
        hit.elementIndex = best->index;
        hit.text = best->text;
        hit.x0 = best->left - page.cropOrigin.x;
        hit.y0 = best->bottom - page.cropOrigin.y;
        hit.x1 = best->right - page.cropOrigin.x;
        hit.y1 = best->top - page.cropOrigin.y;
        hit.fontSize = best->fontSize;
        lookup.hit = std::move(hit);
    }
    return lookup;
}

// What tells one file at a path from the next: a new draft renamed into place is a
// new inode, a rewrite changes the size or the times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    const auto nanoseconds = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                        nanoseconds(status.st_ctim)};
}

}  // namespace

namespace detail {

// The document of the file last searched and the summaries of its pages. One
// worker at a time holds the mutex for its whole lookup, so the document only
// ever belongs to one thread at a time.
struct TextHitCache {
    // Pages kept per document; a reader taps a few pages, not hundreds.
    static constexpr std::size_t kMaxPages = 16;

    std::mutex mutex;
    QString path;
    std::optional<FileIdentity> identity;
    std::unique_ptr<pdf::PdfDocument> document;
    std::map<int, std::shared_ptr<const PageSummary>> pages;
    std::deque<int> pageOrder;

    pdf::PdfDocument& documentFor(const QString& sourcePath) {
        const std::optional<FileIdentity> before = identityOf(sourcePath);
        if (document && path == sourcePath && identity && before == identity) return *document;
        forget();
        std::shared_ptr<const pdf::Bytes> bytes = PdfUtilityOperations::_read(sourcePath);
        const std::optional<FileIdentity> after = identityOf(sourcePath);
        document = markup::openDocument(std::move(bytes));
        path = sourcePath;
        // A file that changed while it was read is searched but not kept.
        identity = before && before == after ? before : std::nullopt;
        return *document;
    }

    const PageSummary& page(pdf::PdfDocument& source, int pageIndex) {
        if (const auto found = pages.find(pageIndex); found != pages.end()) return *found->second;
        auto summary = std::make_shared<const PageSummary>(summarize(source, pageIndex));
        if (pageOrder.size() >= kMaxPages) {
            pages.erase(pageOrder.front());
            pageOrder.pop_front();
        }
        pageOrder.push_back(pageIndex);
        return *pages.emplace(pageIndex, std::move(summary)).first->second;
    }

    void forget() {
        pages.clear();
        pageOrder.clear();
        document.reset();
        identity.reset();
        path.clear();
    }
};

}  // namespace detail

PdfTextHitTest::PdfTextHitTest() : cache_(std::make_shared<detail::TextHitCache>()) {}

QCoro::Task<PdfTextHitLookup> PdfTextHitTest::lookup(QString sourcePath, int pageIndex, double x, double y,
                                                     bool onContent) const {
    auto searching = inPdfWorker([cache = cache_, sourcePath, pageIndex, x, y, onContent] {
        const std::lock_guard<std::mutex> hold(cache->mutex);
        pdf::PdfDocument& document = cache->documentFor(sourcePath);
        return searchSummary(cache->page(document, pageIndex), x, y, onContent);
    });
    co_return co_await searching;
}

PdfTextHitLookup PdfTextHitTest::search(pdf::PdfDocument& document, int pageIndex, double x, double y, bool onContent) {
    return searchSummary(summarize(document, pageIndex), x, y, onContent);
}

}  // namespace quorvel
