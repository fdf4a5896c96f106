#include "app/pdf/pdf_printer.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include "app/core/background.h"
#include "app/core/safe_pdf_filename.h"
#include "app/pdf/a4_print_sheet.h"
#include "app/pdf/wiped_buffer.h"
#include "app/platform/printer.h"
#include "app/platform/temporary_directory.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

namespace quorvel {

namespace {

const QString kPrintFolderPrefix = QStringLiteral("pdf-quorvel-print-");

struct PrintFile {
    QString folder;
    QString path;
    // The sheets' pages, for the dialog's range; 0 when they cannot be counted.
    int pageCount = 0;
};

int countPages(const pdf::Bytes& sheets) {
    try {
        // Read in place: the caller's buffer outlives the document.
        const std::shared_ptr<const pdf::Bytes> view(std::shared_ptr<const pdf::Bytes>(), &sheets);
        const std::int64_t count = pdf::PdfDocument::open(view)->pageCount();
        return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
    } catch (const pdf::CosDataException&) {
        // The printer's own reading fails the job with its message.
        return 0;
    }
}

PrintFile writePrintFile(const QString& name, const pdf::Bytes& sheets) {
    PrintFile file{makeWorkingFolder(kPrintFolderPrefix), QString()};
    file.path = file.folder + QLatin1Char('/') + name;
    try {
        const int fd = createExclusiveFile(file.path);
        try {
            writeAll(fd, reinterpret_cast<const char*>(sheets.data()), static_cast<qint64>(sheets.size()), file.path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    } catch (...) {
        removeTreeNoFollow(file.folder);
        throw;
    }
    file.pageCount = countPages(sheets);
    return file;
}

}  // namespace

PdfPrinter::PdfPrinter(std::shared_ptr<Printer> printer, PrepareA4 prepareA4)
    : printer_(std::move(printer)), prepareA4_(prepareA4 ? std::move(prepareA4) : PrepareA4(&PdfPrinter::_prepareA4)) {}

QCoro::Task<pdf::Bytes> PdfPrinter::_prepareA4(pdf::Bytes bytes, bool landscape) {
    const A4PrintSheet sheet;
    auto building = sheet.build(std::move(bytes), landscape);
    co_return co_await building;
}

QCoro::Task<bool> PdfPrinter::print(QWidget* parent, const pdf::Bytes& bytes, bool landscape, QString documentName,
                                    PrintOptions options) const {
    // Taken before the first suspension: the caller's buffer is not needed after
    // this call returns its task.
    pdf::Bytes copy = bytes;
    WipeOnExit wipeCopy(copy);
    pdf::Bytes prepared;
    WipeOnExit wipePrepared(prepared);
    if (!options.alreadyA4) {
        // The sheet step gets (and wipes) a copy of its own.
        auto preparing = prepareA4_(copy, landscape);
        prepared = co_await preparing;
    }
    const pdf::Bytes& sheets = options.alreadyA4 ? copy : prepared;
    auto showing = _showSystemSheet(parent, safePdfFilename(documentName), sheets, landscape);
    co_return co_await showing;
}

QCoro::Task<bool> PdfPrinter::_showSystemSheet(QWidget* parent, QString jobName, const pdf::Bytes& sheets,
                                               bool landscape) const {
    // The caller's frame holds `sheets` until this task ends.
    const pdf::Bytes* data = &sheets;
    auto writing = inBackground([jobName, data] { return writePrintFile(jobName, *data); });
    const PrintFile file = co_await writing;
    PrintRequest request;
    request.pdfPath = file.path;
    request.documentName = jobName;
    request.landscape = landscape;
    request.pageCount = file.pageCount;
    request.preparedSheets = true;
    bool printed = false;
    std::exception_ptr failure;
    try {
        auto printing = printer_->print(parent, request);
        printed = co_await printing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Best effort: the folder is in the private temporary directory, which the
    // next start clears.
    auto clearing = inBackground([folder = file.folder] { wipeAndRemoveTreeNoFollow(folder); });
    co_await clearing;
    if (failure) std::rethrow_exception(failure);
    co_return printed;
}

}  // namespace quorvel
