#include "app/viewer/pdf_render_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QFile>
#include <QPainter>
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
    auto bytes = std::make_shared<pdf::Bytes>(static_cast<std::size_t>(info.st_size));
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

}  // namespace

PdfRenderSession::PdfRenderSession(const PdfDocumentSource& source, const PdfViewInspectionOptions& options) {
    if (source.isEmpty()) throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));

    // The engine reads a buffer of its own; the rendering library reads the file's
    // bytes in place (or the display copy when there is one).
    // Borrowed bytes are private (a Vault document): the engine's copy of them is
    // wiped as soon as the engine is done with it, on every path.
    struct WipeOnExit {
        std::shared_ptr<pdf::Bytes> bytes;
        ~WipeOnExit() {
            if (bytes) wipeBytes(*bytes);
        }
    } engineCopy;
    std::shared_ptr<const pdf::Bytes> forEngine;
    if (source.isFile()) {
        fileBytes_ = readWholeFile(source.path());
        forEngine = fileBytes_;
    } else {
        const auto* data = reinterpret_cast<const std::uint8_t*>(source.data());
        engineCopy.bytes = std::make_shared<pdf::Bytes>(data, data + source.size());
        forEngine = engineCopy.bytes;
    }
    PdfViewInspection inspection = inspectPdfForViewing(forEngine, options);
    forEngine.reset();
    allowsCopy_ = inspection.allowsCopy;
    displayCopy_ = std::move(inspection.displayCopy);
    try {
        load(source, options, inspection);
    } catch (...) {
        release();
        throw;
    }
}

void PdfRenderSession::load(const PdfDocumentSource& source, const PdfViewInspectionOptions& options,
                            PdfViewInspection& inspection) {
    QByteArray shown;

    if (displayCopy_) {
        shown = QByteArray::fromRawData(reinterpret_cast<const char*>(displayCopy_->data()),
                                        static_cast<qsizetype>(displayCopy_->size()));
    } else if (fileBytes_) {
        shown = QByteArray::fromRawData(reinterpret_cast<const char*>(fileBytes_->data()),
                                        static_cast<qsizetype>(fileBytes_->size()));
    } else {
        shown = QByteArray::fromRawData(source.data(), source.size());
    }
    device_ = std::make_unique<QBuffer>();
    device_->setData(shown);
    device_->open(QIODevice::ReadOnly);
    document_ = std::make_unique<QPdfDocument>();
    document_->load(device_.get());
    if (document_->status() != QPdfDocument::Status::Ready || document_->pageCount() <= 0) {
        document_.reset();
        throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));
    }
    pageCount_ = document_->pageCount();

    if (options.allPages && inspection.pages.size() == static_cast<std::size_t>(pageCount_)) {
        pages_ = std::move(inspection.pages);
    } else {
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
            if (inspection.requestedPage && std::abs(inspection.requestedPage->displayedWidth() - size.width()) < 0.01 &&
                std::abs(inspection.requestedPage->displayedHeight() - size.height()) < 0.01) {
                pages_[static_cast<std::size_t>(options.page)] = *inspection.requestedPage;
            } else {
                fill(options.page);
            }
        }
    }
}

PdfRenderSession::~PdfRenderSession() { release(); }

void PdfRenderSession::release() {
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
    const QSize full = pagePixelSize(pages_[static_cast<std::size_t>(pageIndex)], scale);
    const QRect area = clip.isNull() ? QRect(QPoint(0, 0), full) : clip.intersected(QRect(QPoint(0, 0), full));
    if (area.isEmpty()) return {};
    // Always through the scaled path, so the tiles of a page meet without seams.
    QPdfDocumentRenderOptions renderOptions;
    renderOptions.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    renderOptions.setScaledSize(full);
    renderOptions.setScaledClipRect(area);
    const QImage drawn = document_->render(pageIndex, area.size(), renderOptions);
    if (drawn.isNull()) return {};
    // The library leaves the page's background transparent: lay it on paper.
    QImage page(area.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, drawn);
    painter.end();
    return page;
}

PdfTextRange PdfRenderSession::rangeOf(int pageIndex, const QPdfSelection& selection) const {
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
