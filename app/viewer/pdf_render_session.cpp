#include "app/viewer/pdf_render_session.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QFile>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "app/core/errors.h"

namespace quorvel {

namespace {

[[noreturn]] void failToRead(const QString& path, int error) {
    throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path, error);
}

// A buffer of many megabytes is touched page by page, and every first touch of a
// page costs a fault; in huge pages a manual of a few megabytes takes a handful
// instead of thousands. Only a hint: without it nothing changes but the time.
void adviseHugePages(void* data, std::size_t size) {
    constexpr std::uintptr_t kPage = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The whole file; only a regular file is read (a pipe or device never blocks the viewer).
std::shared_ptr<pdf::Bytes> readWholeFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) failToRead(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) failToRead(path, errno);
    if (!S_ISREG(info.st_mode)) failToRead(path, EINVAL);
    auto bytes = std::make_shared<pdf::Bytes>();
    bytes->reserve(static_cast<std::size_t>(info.st_size));
    adviseHugePages(bytes->data(), bytes->capacity());
    bytes->resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t count = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            failToRead(path, errno);
        }
        if (count == 0) break;  // the file shrank while being read
        done += static_cast<std::size_t>(count);
    }
    bytes->resize(done);
    return bytes;
}

QRectF boundsOf(const QPolygonF& polygon) { return polygon.boundingRect(); }

// The library leaves the page's background transparent: the image is laid on
// white paper in place and becomes opaque. In place, because a second image of
// the page costs as much again in fresh memory as the drawing itself.
void layOnPaper(QImage& image) {
    if (image.format() != QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32);
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            const unsigned alpha = qAlpha(pixel);
            if (alpha == 255) continue;
            const unsigned paper = 255 * (255 - alpha) + 127;
            line[x] = qRgb(static_cast<int>((qRed(pixel) * alpha + paper) / 255),
                           static_cast<int>((qGreen(pixel) * alpha + paper) / 255),
                           static_cast<int>((qBlue(pixel) * alpha + paper) / 255));
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

}  // namespace

PdfRenderSession::PdfRenderSession(const PdfDocumentSource& source, const PdfViewInspectionOptions& options)
    : options_(options) {
    if (source.isEmpty()) throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));

    // The engine reads a buffer of its own, on a second thread while the rendering
    // library opens the same bytes in place here. Borrowed bytes are private (a
    // Vault document): the engine's copy of them is wiped as soon as the engine is
    // done with it, on every path, and never while it still reads it.
    std::shared_ptr<const pdf::Bytes> forEngine;
    if (source.isFile()) {
        fileBytes_ = readWholeFile(source.path());
        forEngine = fileBytes_;
        original_ = QByteArray::fromRawData(reinterpret_cast<const char*>(fileBytes_->data()),
                                            static_cast<qsizetype>(fileBytes_->size()));
    } else {
        const auto* data = reinterpret_cast<const std::uint8_t*>(source.data());
        engineCopy_ = std::make_shared<pdf::Bytes>(data, data + source.size());
        forEngine = engineCopy_;
        original_ = QByteArray::fromRawData(source.data(), source.size());
    }
    inspecting_ = std::async(std::launch::async, [forEngine = std::move(forEngine), options]() {
        try {
            return inspectPdfForViewing(forEngine, options);
        } catch (...) {
            // Out of memory: shown as the library draws it, copying refused.
            PdfViewInspection nothing;
            nothing.allowsCopy = false;
            return nothing;
        }
    });
    if (!openInLibrary(original_)) {
        release();
        throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));
    }
    pageCount_ = document_->pageCount();
}

void PdfRenderSession::finishInspection() {
    if (inspected_) return;
    inspected_ = true;
    PdfViewInspection inspection = inspecting_.get();
    if (engineCopy_) wipeBytes(*engineCopy_);
    allowsCopy_ = inspection.allowsCopy;
    displayCopy_ = std::move(inspection.displayCopy);
    // A form's fields drawn into the pages: the library shows that copy instead.
    if (displayCopy_) {
        const QByteArray copy = QByteArray::fromRawData(reinterpret_cast<const char*>(displayCopy_->data()),
                                                        static_cast<qsizetype>(displayCopy_->size()));
        if (!openInLibrary(copy) || document_->pageCount() != pageCount_) {
            wipeBytes(*displayCopy_);
            displayCopy_.reset();
            openInLibrary(original_);
        }
    }
    if (!document_) {
        // The library opened the file a moment ago; failing now means memory ran out.
        throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));
    }
    readGeometry(options_, inspection);
}

const std::vector<PdfPageGeometry>& PdfRenderSession::pages() {
    finishInspection();
    return pages_;
}

bool PdfRenderSession::allowsCopy() {
    finishInspection();
    return allowsCopy_;
}

bool PdfRenderSession::showsDisplayCopy() {
    finishInspection();
    return displayCopy_ != nullptr;
}

std::shared_ptr<const pdf::Bytes> PdfRenderSession::shownBytes() {
    finishInspection();
    if (displayCopy_) return displayCopy_;
    return fileBytes_;
}

bool PdfRenderSession::openInLibrary(const QByteArray& bytes) {
    document_.reset();
    device_ = std::make_unique<QBuffer>();
    device_->setData(bytes);
    device_->open(QIODevice::ReadOnly);
    document_ = std::make_unique<QPdfDocument>();
    document_->load(device_.get());
    if (document_->status() == QPdfDocument::Status::Ready && document_->pageCount() > 0) return true;
    document_->close();
    document_.reset();
    device_.reset();
    return false;
}

void PdfRenderSession::readGeometry(const PdfViewInspectionOptions& options, PdfViewInspection& inspection) {
    if (options.allPages && inspection.pages.size() == static_cast<std::size_t>(pageCount_)) {
        pages_ = std::move(inspection.pages);
        return;
    }
    // The engine read the pages differently from the library (a damaged page
    // tree), or only one page was asked for: the library's sizes, unturned.
    pages_.resize(static_cast<std::size_t>(pageCount_));
    const auto fill = [this](int index) {
        const QSizeF size = document_->pagePointSize(index);
        pages_[static_cast<std::size_t>(index)] = PdfPageGeometry{0, 0, size.width(), size.height(), 0};
    };
    if (options.allPages) {
        for (int index = 0; index < pageCount_; ++index) fill(index);
    } else if (options.page >= 0 && options.page < pageCount_) {
        const QSizeF size = document_->pagePointSize(options.page);
        const auto& read = inspection.requestedPage;
        if (read && std::abs(read->displayedWidth() - size.width()) < 0.01 &&
            std::abs(read->displayedHeight() - size.height()) < 0.01) {
            pages_[static_cast<std::size_t>(options.page)] = *read;
        } else {
            fill(options.page);
        }
    }
}

PdfRenderSession::~PdfRenderSession() { release(); }

void PdfRenderSession::release() {
    // The engine may still be reading the bytes on its thread.
    if (inspecting_.valid()) inspecting_.wait();
    if (engineCopy_) wipeBytes(*engineCopy_);
    search_.reset();
    if (document_) document_->close();
    document_.reset();
    device_.reset();
    if (displayCopy_) wipeBytes(*displayCopy_);
    if (fileBytes_) wipeBytes(*fileBytes_);
}

QSize PdfRenderSession::pagePixelSize(const PdfPageGeometry& page, double scale) {
    // Rounded to the nearest pixel, at least one.
    const auto pixels = [scale](double points) {
        const double value = std::round(points * scale);
        return static_cast<int>(std::clamp(value, 1.0, double(std::numeric_limits<int>::max() / 8)));
    };
    return {pixels(page.displayedWidth()), pixels(page.displayedHeight())};
}

QImage PdfRenderSession::render(int pageIndex, double scale, const QRect& clip) {
    if (pageIndex < 0 || pageIndex >= pageCount_ || !(scale > 0)) return {};
    if (!inspected_) {
        // Drawn from the file at once while the engine still looks at it; kept
        // unless the engine finds form fields to draw into the page.
        const QSizeF size = document_->pagePointSize(pageIndex);
        const PdfPageGeometry shown{0, 0, size.width(), size.height(), 0};
        QImage early = draw(pageIndex, pagePixelSize(shown, scale), clip);
        finishInspection();
        if (!displayCopy_) return early;
    }
    if (!options_.allPages && pageIndex != options_.page) {
        // Opened for another page: this one's size comes from the library.
        const QSizeF size = document_->pagePointSize(pageIndex);
        return draw(pageIndex, pagePixelSize(PdfPageGeometry{0, 0, size.width(), size.height(), 0}, scale), clip);
    }
    return draw(pageIndex, pagePixelSize(pages_[static_cast<std::size_t>(pageIndex)], scale), clip);
}

QImage PdfRenderSession::draw(int pageIndex, QSize full, const QRect& clip) {
    const QRect area = clip.isNull() ? QRect(QPoint(0, 0), full) : clip.intersected(QRect(QPoint(0, 0), full));
    if (area.isEmpty()) return {};
    // Always through the scaled path, so the tiles of a page meet without seams.
    QPdfDocumentRenderOptions renderOptions;
    renderOptions.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    renderOptions.setScaledSize(full);
    renderOptions.setScaledClipRect(area);
    QImage drawn = document_->render(pageIndex, area.size(), renderOptions);
    if (drawn.isNull()) return {};
    layOnPaper(drawn);
    return drawn;
}

PdfTextRange PdfRenderSession::rangeOf(int pageIndex, const QPdfSelection& selection) {
    PdfTextRange range;
    range.pageIndex = pageIndex;
    if (!selection.isValid()) return range;
    const PdfViewerPage page = viewerPage(pageIndex);
    for (const QPolygonF& piece : selection.bounds()) range.rects.push_back(page.pageSpaceFromTextEngine(boundsOf(piece)));
    range.text = selection.text();
    return range;
}

QList<PdfPointRect> PdfRenderSession::textBoxes(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= pageCount_) return {};
    return rangeOf(pageIndex, document_->getAllText(pageIndex)).rects;
}

PdfTextRange PdfRenderSession::selection(int pageIndex, QPointF from, QPointF to) {
    if (pageIndex < 0 || pageIndex >= pageCount_) return {pageIndex, {}, {}};
    const PdfViewerPage page = viewerPage(pageIndex);
    return rangeOf(pageIndex,
                   document_->getSelection(pageIndex, page.textEnginePoint(from), page.textEnginePoint(to)));
}

PdfTextRange PdfRenderSession::allText(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= pageCount_) return {pageIndex, {}, {}};
    return rangeOf(pageIndex, document_->getAllText(pageIndex));
}

void PdfRenderSession::setSearchText(const QString& text) {
    if (!search_) {
        search_ = std::make_unique<QPdfSearchModel>();
        search_->setDocument(document_.get());
    }
    search_->setSearchString(text);
}

QList<QList<PdfPointRect>> PdfRenderSession::searchPage(int pageIndex) {
    QList<QList<PdfPointRect>> matches;
    if (!search_ || search_->searchString().isEmpty() || pageIndex < 0 || pageIndex >= pageCount_) return matches;
    const PdfViewerPage page = viewerPage(pageIndex);
    for (const QPdfLink& link : search_->resultsOnPage(pageIndex)) {
        QList<PdfPointRect> rects;
        for (const QRectF& rect : link.rectangles()) rects.push_back(page.pageSpaceFromTextEngine(rect));
        matches.push_back(std::move(rects));
    }
    return matches;
}

}  // namespace quorvel
