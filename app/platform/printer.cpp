#include "app/platform/printer.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPageRanges>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

#include "app/core/background.h"
#include "app/core/descriptor.h"
#include "app/core/errors.h"
#include "app/core/secret_bytes.h"
#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/platform/temporary_directory.h"
#include "pdf_editing/pages/page_extraction.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

namespace quorvel {

DesktopPrinter::DesktopPrinter(Configure configure, QString submitProgram, Announce announce)
    : configure_(configure ? std::move(configure) : Configure(&DesktopPrinter::showPrintDialog)),
      submitProgram_(submitProgram.isNull() ? QStandardPaths::findExecutable(QStringLiteral("lp")) : submitProgram),
      announce_(std::move(announce)) {}

namespace {

// Qt's dialog with the document's pages. Qt refuses every page list when it is not
// told the pages there are, and offers no list for a file (its own engine would
// ignore it); here every destination takes the list, so it is offered for all of
// them and checked against the document before the dialog closes.
class DocumentPrintDialog final : public QPrintDialog {
public:
    DocumentPrintDialog(QPrinter* printer, QWidget* parent) : QPrintDialog(printer, parent) {
        setOption(QAbstractPrintDialog::PrintPageRange, true);
        if (printer->toPage() >= 1) setMinMax(1, printer->toPage());
        // Qt turns the list off again whenever another destination is chosen.
        if (auto* destinations = findChild<QComboBox*>(QStringLiteral("printers")))
            connect(destinations, &QComboBox::currentIndexChanged, this, [this] { offerPageList(); });
        // A list typed in is the list chosen: never the whole document printed instead.
        auto* list = findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
        auto* text = findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
        if (list && text) connect(text, &QLineEdit::textEdited, list, [list] { list->setChecked(true); });
    }

    void setVisible(bool visible) override {
        QPrintDialog::setVisible(visible);
        if (visible) offerPageList();
    }

    void accept() override {
        auto* list = findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
        auto* text = findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
        QPageRanges chosen;
        if (list && text && list->isChecked()) {
            chosen = QPageRanges::fromString(text->text().simplified());
            // Every page named must be in the document: a list that runs past its end
            // would otherwise print less than asked, without a word.
            if (chosen.isEmpty() || (maxPage() >= 1 && chosen.lastPage() > maxPage())) {
                QMessageBox::warning(this, windowTitle(),
                                     trArgs(this, "reader.printPagesInvalid", {{QStringLiteral("count"), maxPage()}}));
                text->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        QPrintDialog::accept();
        // Qt puts a list into the printer only for some destinations; the list chosen
        // is what prints, wherever it goes.
        if (result() == QDialog::Accepted && !chosen.isEmpty()) {
            printer()->setPrintRange(QPrinter::PageRange);
            printer()->setPageRanges(chosen);
        }
    }

private:
    void offerPageList() {
        auto* list = findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
        auto* text = findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
        if (!list || !text) return;
        // Qt's own label for it stays English whatever the language.
        list->setText(quorvel::tr(this, "reader.printPageList"));
        list->setEnabled(true);
        text->setEnabled(true);
    }
};

}  // namespace

QCoro::Task<bool> DesktopPrinter::showPrintDialog(QPrinter& printer, QWidget* parent) {
    QPointer<QPrintDialog> dialog = new DocumentPrintDialog(&printer, parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    deleteDialogLater(dialog);
    co_return answer == QDialog::Accepted;
}

namespace {

const QString kDamaged = QStringLiteral("El PDF está dañado o protegido con contraseña");
const QString kRefused = QStringLiteral("La impresora rechazó el trabajo");
// Pages rendered for a destination that takes no PDF: enough for print, a fraction of
// what a 1200 dpi printer setting would cost.
constexpr int kMaximumRasterDpi = 300;

PrintSides sidesOf(QPrinter::DuplexMode duplex) {
    switch (duplex) {
        case QPrinter::DuplexNone:
            return PrintSides::oneSided;
        case QPrinter::DuplexLongSide:
            return PrintSides::longEdge;
        case QPrinter::DuplexShortSide:
            return PrintSides::shortEdge;
        case QPrinter::DuplexAuto:
            break;
    }
    return PrintSides::printerDefault;
}

[[noreturn]] void refuse() { throw PlatformCallError(QStringLiteral("print_failed"), kRefused); }

// Every copy of the document this printer holds is zero-filled before its memory goes
// back, on every path: the Vault prints through here, and its plaintext must not stay
// in freed memory.
std::mutex copyObserverLock;
DesktopPrinter::CopyReleased copyObserver;

void release(pdf::Bytes& bytes) noexcept {
    if (bytes.capacity() == 0) return;  // never held anything
    wipeMemory(bytes.data(), bytes.size());
    std::lock_guard hold(copyObserverLock);
    if (copyObserver) copyObserver(bytes.data(), bytes.size());
}

class ReleaseOnExit {
public:
    explicit ReleaseOnExit(pdf::Bytes& bytes) : bytes_(bytes) {}
    ~ReleaseOnExit() { release(bytes_); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    pdf::Bytes& bytes_;
};

// Far beyond any sheet the print step makes; a bound, so a strange file is refused
// rather than filling memory.
constexpr std::int64_t kMaximumPrintFileBytes = std::int64_t(2) << 30;

// The prepared PDF (the print step's own file): no link followed, a regular file only,
// read into `bytes`, which the caller releases.
void readPrintFile(const QString& path, pdf::Bytes& bytes) {
    const QByteArray native = QFile::encodeName(path);
    Descriptor file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw FormatError(kDamaged);
    if (info.st_size > kMaximumPrintFileBytes) refuse();
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw FormatError(kDamaged);
        }
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    // A file that shrank meanwhile is read as far as it goes (and the tail wiped).
    if (done < bytes.size()) {
        wipeMemory(bytes.data() + done, bytes.size() - done);
        bytes.resize(done);
    }
}

// How many of each page a file gets, and whether whole sets follow one another.
struct FileCopies {
    int count = 1;
    bool collate = true;
};

// The chosen pages of the prepared PDF `source`, in the chosen order and as many times
// as the copies ask, into `chosen`; every page once in their own order leaves `chosen`
// empty: the file as it is. A damaged file fails here.
void choosePages(const std::shared_ptr<const pdf::Bytes>& source, const QPageRanges& ranges, bool reverse,
                 FileCopies copies, pdf::Bytes& chosen) {
    try {
        auto document = pdf::PdfDocument::open(source);
        const std::int64_t count = document->pageCount();
        if (count < 1) throw FormatError(kDamaged);
        std::vector<std::int64_t> indices;
        for (std::int64_t page = 0; page < count; ++page)
            if (ranges.isEmpty() || ranges.contains(static_cast<int>(page + 1))) indices.push_back(page);
        if (indices.empty()) refuse();
        const int times = std::max(1, copies.count);
        if (static_cast<std::int64_t>(indices.size()) == count && (!reverse || count == 1) && times == 1) return;
        if (reverse) std::reverse(indices.begin(), indices.end());
        // A file has no printer to make the copies: they are pages in it, whole sets one
        // after another when collated, else each page its copies in a row.
        std::vector<std::int64_t> pages;
        pages.reserve(indices.size() * static_cast<std::size_t>(times));
        if (copies.collate) {
            for (int copy = 0; copy < times; ++copy) pages.insert(pages.end(), indices.begin(), indices.end());
        } else {
            for (const std::int64_t page : indices) pages.insert(pages.end(), static_cast<std::size_t>(times), page);
        }
        chosen = pdf::PdfPageExtraction::extractPages(*document, pages);
    } catch (const pdf::CosDataException&) {
        throw FormatError(kDamaged);
    }
}

// "Print to file": the prepared PDF itself, vectors and text as they are, never a page
// image. The file the dialog chose is replaced by a rename, so a link there is replaced,
// not written through. A prepared sheet printed whole is copied as it is: the print
// step made it and has opened it already.
//
// The disk, not a printer, is what fails here: a full disk, a read-only one or a folder
// not ours is a FileSystemError with the system's error number, as a saved copy's is, so
// the user hears what went wrong. The partial file goes on every failure, and the file
// the dialog chose stays as it was.
void writeToFile(const QString& path, const QPageRanges& ranges, bool reverse, FileCopies copies,
                 const QString& destination, bool preparedSheets) {
    // Declared before their guards, so the wipe comes first and the memory goes after.
    auto source = std::make_shared<pdf::Bytes>();
    ReleaseOnExit releaseSource(*source);
    pdf::Bytes chosen;
    ReleaseOnExit releaseChosen(chosen);
    readPrintFile(path, *source);
    if (!preparedSheets || !ranges.isEmpty() || reverse || copies.count > 1)
        choosePages(source, ranges, reverse, copies, chosen);
    const pdf::Bytes& bytes = chosen.empty() ? *source : chosen;
    const QString partial = destination + QStringLiteral(".partial-") + QString::number(QCoreApplication::applicationPid());
    const QByteArray nativePartial = QFile::encodeName(partial);
    const auto fail = [&partial](int error) {
        throw FileSystemError(QStringLiteral("No se pudo guardar el archivo"), partial, error);
    };
    ::unlink(nativePartial.constData());
    int fd = createExclusiveFile(partial);
    try {
        writeAll(fd, reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()), partial);
        if (::fsync(fd) != 0) fail(errno);
        // A full disk may say so only when the file is closed (a network one).
        const int closing = ::close(fd);
        fd = -1;
        if (closing != 0 && errno != EINTR) fail(errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(nativePartial.constData());
        throw;
    }
    if (std::rename(nativePartial.constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        ::unlink(nativePartial.constData());
        throw FileSystemError(QStringLiteral("No se pudo guardar el archivo"), destination, error);
    }
}

// A file that did not come from the print step is opened once before it goes to the
// queue, so a damaged one fails here as in every other way.
void checkBeforeQueue(const QString& path) {
    auto source = std::make_shared<pdf::Bytes>();
    ReleaseOnExit releaseSource(*source);
    pdf::Bytes chosen;
    ReleaseOnExit releaseChosen(chosen);
    readPrintFile(path, *source);
    choosePages(source, {}, false, FileCopies{}, chosen);
}

}  // namespace

// An argument vector, never a shell.
void DesktopPrinter::_submitJob(const QString& program, const QString& path, const QString& title,
                                const PrintJobChoices& choices) {
    QStringList arguments;
    if (!choices.printerName.isEmpty()) arguments << QStringLiteral("-d") << choices.printerName;
    const int copies = std::max(1, choices.copies);
    arguments << QStringLiteral("-n") << QString::number(copies);
    if (!title.isEmpty()) arguments << QStringLiteral("-t") << title;
    if (!choices.ranges.isEmpty()) {
        QStringList parts;
        for (const QPageRanges::Range& range : choices.ranges.toRangeList())
            parts << (range.from == range.to ? QString::number(range.from)
                                             : QStringLiteral("%1-%2").arg(range.from).arg(range.to));
        arguments << QStringLiteral("-o") << QStringLiteral("page-ranges=") + parts.join(QLatin1Char(','));
    }
    switch (choices.sides) {
        case PrintSides::longEdge:
            arguments << QStringLiteral("-o") << QStringLiteral("sides=two-sided-long-edge");
            break;
        case PrintSides::shortEdge:
            arguments << QStringLiteral("-o") << QStringLiteral("sides=two-sided-short-edge");
            break;
        case PrintSides::oneSided:
            arguments << QStringLiteral("-o") << QStringLiteral("sides=one-sided");
            break;
        case PrintSides::printerDefault:
            break;
    }
    if (copies > 1)
        arguments << QStringLiteral("-o")
                  << (choices.collate ? QStringLiteral("collate=true") : QStringLiteral("collate=false"));
    if (choices.reverse) arguments << QStringLiteral("-o") << QStringLiteral("outputorder=reverse");
    arguments << QStringLiteral("--") << path;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The job is spooled, not printed, when the command ends: a minute is plenty.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        refuse();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) refuse();
}

// Runs on a worker thread: QPainter may paint on a QPrinter outside the GUI thread, and
// each worker opens its own document.
void DesktopPrinter::_renderPages(QPrinter* printer, const QString& path, bool actualSize) {
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) throw FormatError(kDamaged);
    if (printer->resolution() > kMaximumRasterDpi) printer->setResolution(kMaximumRasterDpi);
    const int pageCount = document.pageCount();
    const QPageRanges ranges = printer->printRange() == QPrinter::PageRange ? printer->pageRanges() : QPageRanges();
    const bool reverse = printer->pageOrder() == QPrinter::LastPageFirst;
    QPainter painter;
    if (!painter.begin(printer)) refuse();
    bool first = true;
    {
        for (int step = 0; step < pageCount; ++step) {
            const int page = reverse ? pageCount - 1 - step : step;
            if (!ranges.isEmpty() && !ranges.contains(page + 1)) continue;
            if (!first && !printer->newPage()) {
                painter.end();
                refuse();
            }
            first = false;
            // With the full page the painter's origin is the paper's corner.
            const QRect area = actualSize ? printer->pageLayout().fullRectPixels(printer->resolution())
                                          : printer->pageLayout().paintRectPixels(printer->resolution());
            const QSizeF points = document.pagePointSize(page);
            if (points.isEmpty()) continue;
            // Fit the page into the area, keeping its proportions; a prepared sheet
            // keeps its own size where the paper allows.
            double scale = std::min(area.width() / points.width(), area.height() / points.height());
            if (actualSize) scale = std::min(scale, printer->resolution() / 72.0);
            const QSize pixels(std::max(1, int(std::floor(points.width() * scale))),
                               std::max(1, int(std::floor(points.height() * scale))));
            // Opaque: a page with transparent parts would print them as the device likes.
            QImage image(pixels, QImage::Format_RGB32);
            image.fill(Qt::white);
            {
                QPainter onWhite(&image);
                onWhite.drawImage(0, 0, document.render(page, pixels));
            }
            const QPoint origin((area.width() - pixels.width()) / 2, (area.height() - pixels.height()) / 2);
            // A page with text keeps sharp glyph edges: lossless where the destination
            // encodes images (a PDF-taking driver), lossy only for pages of pictures.
            painter.setRenderHint(QPainter::LosslessImageRendering,
                                  !document.getAllText(page).text().trimmed().isEmpty());
            painter.drawImage(origin, image);
        }
    }
    painter.end();
}

void DesktopPrinter::_queueJob(const QString& program, const QString& path, const QString& title,
                               const PrintJobChoices& choices, bool preparedSheets) {
    if (!preparedSheets) checkBeforeQueue(path);
    _submitJob(program, path, title, choices);
}

void DesktopPrinter::_setCopyReleased(CopyReleased observer) {
    std::lock_guard hold(copyObserverLock);
    copyObserver = std::move(observer);
}

QCoro::Task<bool> DesktopPrinter::print(QWidget* parent, PrintRequest request) {
    QPointer<QWidget> screen(parent);
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(request.documentName);
    if (request.preparedSheets) {
        // A4 with 20 mm margins for the dialog to show; the sheets hold their own.
        printer->setPageSize(QPageSize(QPageSize::A4));
        printer->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    }
    printer->setPageOrientation(request.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer->setFullPage(request.preparedSheets);
    // The range the dialog offers: every page, so that any of them can be chosen.
    if (request.pageCount > 0) printer->setFromTo(1, request.pageCount);
    auto configuring = configure_(*printer, parent);
    const bool accepted = co_await configuring;
    if (!accepted) co_return false;
    const QString path = request.pdfPath;
    const QPageRanges ranges = printer->printRange() == QPrinter::PageRange ? printer->pageRanges() : QPageRanges();
    const bool reverse = printer->pageOrder() == QPrinter::LastPageFirst;
    if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
        const QString destination = printer->outputFileName();
        const FileCopies copies{printer->copyCount(), printer->collateCopies()};
        auto writing = inBackground([path, ranges, reverse, copies, destination, prepared = request.preparedSheets] {
            writeToFile(path, ranges, reverse, copies, destination, prepared);
        });
        co_await writing;
        if (announce_ && screen) announce_(screen, destination);
        co_return true;
    }
    if (printer->outputFormat() == QPrinter::NativeFormat && !submitProgram_.isEmpty()) {
        PrintJobChoices choices;
        choices.printerName = printer->printerName();
        choices.copies = printer->copyCount();
        choices.ranges = ranges;
        choices.sides = sidesOf(printer->duplex());
        choices.collate = printer->collateCopies();
        choices.reverse = reverse;
        auto submitting = inBackground([program = submitProgram_, path, title = request.documentName, choices,
                                        prepared = request.preparedSheets] {
            _queueJob(program, path, title, choices, prepared);
        });
        co_await submitting;
        co_return true;
    }
    // No print system that takes a PDF: the pages go as images.
    const bool actualSize = request.preparedSheets;
    // The dialog may have changed the margins' setting; prepared sheets keep the full page.
    if (actualSize) printer->setFullPage(true);
    auto printing = inBackground([printer, path, actualSize] { _renderPages(printer.get(), path, actualSize); });
    co_await printing;
    co_return true;
}

}  // namespace quorvel
