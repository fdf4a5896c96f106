/*
 * Builds new PDF files from existing ones by extracting, merging or reordering pages, and counts
 * the pages of a file. The writing operations follow one path in a worker: refuse an existing
 * destination, read and open the sources, refuse what the copy would lose, build the result in
 * memory, reopen it to check its page count, then write it. The order matters, because a failure
 * in any step before the write leaves the disk untouched. Documents are released as soon as their
 * pages are taken, since whole files are held in memory.
 */
#include "app/pdf/pdf_page_operations.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <utility>
#include <vector>

#include "app/pdf/pdf_worker.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/pdf/pdf_failures.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/merger.h"
#include "pdf_editing/pages/page_extraction.h"
#include "pdf_model/attachment.h"
#include "pdf_model/document.h"
#include "pdf_model/form.h"
#include "pdf_model/outline.h"

namespace quorvel {

namespace {

const QString kOutputExists = QStringLiteral("Output already exists; choose a new path");
const QString kNoPages = QStringLiteral("PDF has no pages");

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

std::vector<std::int64_t> toIndices(const QList<int>& list) { return {list.begin(), list.end()}; }

QString listText(const QList<int>& list) {
    QStringList parts;
    for (int value : list) parts.append(QString::number(value));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The index range error of the page operations: the index, the valid length and
// the parameter's name.
[[noreturn]] void failIndex(const QString& name, std::int64_t index, std::int64_t count) {
    throw RangeError(name, QStringLiteral("Index out of range; the document has %1 pages").arg(count),
                     QString::number(index));
}

// Reports the first bad index it meets. With 5 pages, 4 passes and 5 fails, because indices start
// at 0.
void checkIndices(const QList<int>& indices, std::int64_t count, const QString& name) {
    for (int index : indices)
        if (index < 0 || index >= count) failIndex(name, index, count);
}

QString unsupportedList(const QString& opening, const QStringList& phrases) {
    return opening + phrases.join(QStringLiteral(", ")) + QStringLiteral(" que no se conservarían en la copia.");
}

// True when the catalog's /Names holds anything a merge does not carry over. The
// merge carries named destinations (/Dests) into the result, so a name dictionary
// of destinations only loses nothing; refusing it would refuse nearly every file a
// typesetter writes with links.
bool hasNamedDataLostByMerge(pdf::PdfDocument& document, const pdf::CosDictionary& catalog) {
    const auto names = catalog["Names"];
    if (!names) return false;
    const auto dictionary = document.cosDocument().resolve(*names).asDictionary();
    // A /Names entry that is not a dictionary cannot be judged, so it counts as data that would be
    // lost. An empty dictionary loses nothing.
    if (!dictionary) return true;
    return std::any_of(dictionary->begin(), dictionary->end(),
                       [](const pdf::CosDictionary::Entry& entry) { return entry.first.name() != "Dests"; });
}

bool hasEmbeddedFiles(pdf::PdfDocument& document, const pdf::CosDictionary& catalog) {
    // The name tree of embedded files lives under /Names; without it the list is
    // empty, and the walk over every page that the attachment list makes is spared.
    const auto names = catalog["Names"];
    if (!names) return false;
    const auto dictionary = document.cosDocument().resolve(*names).asDictionary();
    // A malformed /Names gives false here, but the import check still refuses it through
    // hasNamedDataLostByMerge.
    if (!dictionary || !dictionary->containsKey("EmbeddedFiles")) return false;
    return !pdf::PdfAttachments::of(document).embeddedFiles().empty();
}

// The file's bytes, read straight into one buffer of the file's size: sources are
// manuals of many megabytes, and growing a buffer chunk by chunk copied each one
// several times over.
pdf::Bytes readWholeFile(const QString& path) {
    const QString failed = QStringLiteral("No se pudo leer el archivo");
    int fd;
    // A signal can interrupt open before it finishes, which is no failure of the file, so the call
    // is repeated. O_CLOEXEC keeps the descriptor out of programs the process starts.
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileSystemError(failed, path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno and the error would then name the wrong
        // cause.
        const int error = errno;
        ::close(fd);
        throw FileSystemError(failed, path, error);
    }
    // The reported size is a starting guess and not a limit; the loop below decides where the file
    // ends.
    pdf::Bytes bytes(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    std::size_t filled = 0;
    // The buffer must have free room before each read: a read of zero bytes returns 0, which would
    // pass for the end of the file. A 100-byte file fills the buffer, which grows to 65636 bytes,
    // and the next read returns 0 and ends the loop.
    for (;;) {
        // A file that grew meanwhile is read to its end.
        if (filled == bytes.size()) bytes.resize(bytes.size() + (std::size_t{1} << 16));
        const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw FileSystemError(failed, path, error);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
    // Cuts off the unused tail, so that the size equals the bytes really read, also when the file
    // shrank after fstat.
    bytes.resize(filled);
    return bytes;
}

// Takes the bytes out of a buffer that nothing else holds any more, else copies them.
pdf::Bytes takeBytes(std::shared_ptr<pdf::Bytes>& bytes) {
    // A use count of 1 means that the caller's pointer is the last owner, so moving the contents
    // out affects nobody else. Callers should release a document opened on these bytes first, or
    // its share may force a full copy.
    pdf::Bytes taken = bytes.use_count() == 1 ? std::move(*bytes) : *bytes;
    bytes.reset();
    return taken;
}

}  // namespace

// ---- helpers ----

QString PdfPageOperations::_destination(const QString& outputPath) {
    if (isBlank(outputPath)) throw ArgumentError(QStringLiteral("outputPath"), QStringLiteral("must not be empty"), outputPath);
    return outputPath;
}

void PdfPageOperations::_ensureNewDestination(const QString& destination) { ensureNoEntryAt(destination, kOutputExists); }

std::shared_ptr<pdf::Bytes> PdfPageOperations::_readPdf(const QString& sourcePath) {
    if (isBlank(sourcePath)) throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("must not be empty"), sourcePath);
    // A folder at the path is reported with ENOENT too. Failures while opening or reading a
    // regular file keep their own error code from readWholeFile.
    if (!localFileSystem()->isFile(sourcePath)) throw FileSystemError(QStringLiteral("PDF source not found"), sourcePath, ENOENT);
    return std::make_shared<pdf::Bytes>(readWholeFile(sourcePath));
}

std::unique_ptr<pdf::PdfDocument> PdfPageOperations::_openWithPages(std::shared_ptr<const pdf::Bytes> bytes) {
    // The page count is taken inside the wrapper as well, so that a failure while counting is
    // translated like a failure while opening.
    return withAppFailures([&] {
        auto document = pdf::PdfDocument::open(std::move(bytes));
        if (document->pageCount() == 0) throw FormatError(kNoPages);
        return document;
    });
}

void PdfPageOperations::_checkPageCount(std::shared_ptr<const pdf::Bytes> bytes, std::int64_t expected) {
    // Parses the finished bytes afresh instead of trusting the document they were made from. The
    // temporary document is gone once the count is taken.
    const std::int64_t found = withAppFailures([&] { return _openWithPages(std::move(bytes))->pageCount(); });
    if (found != expected)
        throw FormatError(QStringLiteral("Saved PDF has %1 pages; expected %2").arg(found).arg(expected));
}

QString PdfPageOperations::_saveNewFile(const QString& destination, const pdf::Bytes& bytes) {
    // The view borrows the bytes without copying them, so they must stay alive until the write
    // returns. The existing-file message goes along because an entry can appear after the early
    // check.
    writeNewFile(destination, QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), kOutputExists);
    return destination;
}

void PdfPageOperations::_preflightExtraction(pdf::PdfDocument& document) {
    withAppFailures([&] {
        // All findings are collected before anything is thrown, so one error names everything that
        // stands in the way.
        QStringList phrases;
        if (!pdf::PdfOutline::of(document).isEmpty()) phrases.append(QStringLiteral("marcadores"));
        if (pdf::PdfAcroForm::of(document)) phrases.append(QStringLiteral("formularios"));
        const pdf::CosDictionary catalog = document.catalog();
        // Stricter than the check for merging: a /Names that holds nothing but destinations is
        // refused here. Old files may keep their destinations directly under /Dests in the
        // catalog, so that key is tested too.
        if (catalog.containsKey("Names") || catalog.containsKey("Dests"))
            phrases.append(QStringLiteral("destinos, adjuntos u otros datos con nombre"));
        if (catalog.containsKey("PageLabels")) phrases.append(QStringLiteral("etiquetas de página"));
        if (!phrases.isEmpty())
            throw UnsupportedError(unsupportedList(QStringLiteral("No se pueden extraer páginas de este PDF porque contiene "), phrases));
    });
}

void PdfPageOperations::_preflightImportedDocument(pdf::PdfDocument& document) {
    withAppFailures([&] {
        QStringList phrases;
        const auto form = pdf::PdfAcroForm::of(document);
        // An ordinary form without XFA passes this check.
        if (form && form->hasXfa()) phrases.append(QStringLiteral("un formulario XFA"));
        const pdf::CosDictionary catalog = document.catalog();
        // /AF lists associated files and /Collection marks a portfolio; either can be present
        // without an embedded-files name tree.
        if (hasEmbeddedFiles(document, catalog) || catalog.containsKey("AF") || catalog.containsKey("Collection"))
            phrases.append(QStringLiteral("adjuntos del documento"));
        // Embedded files under /Names also count as named data, so such a source gets both
        // phrases.
        if (hasNamedDataLostByMerge(document, catalog))
            phrases.append(QStringLiteral("datos con nombre o JavaScript del documento"));
        // These entries hold actions that a viewer runs by itself, on opening the document or on
        // other document events.
        if (catalog.containsKey("OpenAction") || catalog.containsKey("AA"))
            phrases.append(QStringLiteral("acciones automáticas del documento"));
        if (!phrases.isEmpty())
            throw UnsupportedError(unsupportedList(QStringLiteral("No se puede unir este PDF porque contiene "), phrases));
    });
}

// ---- operations ----

QCoro::Task<int> PdfPageOperations::pageCount(QString path) const {
    // The lambda holds its own copy of the path and calls static helpers, so the worker needs
    // nothing from this object.
    auto counting = inPdfWorker([path] { return static_cast<int>(_openWithPages(_readPdf(path))->pageCount()); });
    co_return co_await counting;
}

QCoro::Task<QString> PdfPageOperations::extract(ExtractArguments arguments) const {
    // The set drops repeats, so a smaller size reveals them: [2, 0, 2] has three entries but two
    // distinct ones and is refused. Being in a coroutine, the error reaches the caller when it
    // awaits the task.
    if (arguments.pageIndices.isEmpty() || QSet<int>(arguments.pageIndices.begin(), arguments.pageIndices.end()).size() !=
                                                arguments.pageIndices.size())
        throw ArgumentError(QStringLiteral("pageIndices"), QStringLiteral("select one or more distinct pages"),
                            listText(arguments.pageIndices));
    // Called just for its check, so that a blank path fails before a worker is started.
    _destination(arguments.outputPath);
    auto extracting = inPdfWorker([arguments] {
        const QString destination = _destination(arguments.outputPath);
        _ensureNewDestination(destination);
        auto document = _openWithPages(_readPdf(arguments.sourcePath));
        // Needs the opened document, because the valid range is known only from its page count.
        checkIndices(arguments.pageIndices, document->pageCount(), QStringLiteral("pageIndices"));
        _preflightExtraction(*document);
        auto extracted = std::make_shared<const pdf::Bytes>(withAppFailures(
            [&] { return pdf::PdfPageExtraction::extractPages(*document, toIndices(arguments.pageIndices)); }));
        // Releases the source before the result is opened for checking, so that the two documents
        // are not in memory together.
        document.reset();
        _checkPageCount(extracted, arguments.pageIndices.size());
        return _saveNewFile(destination, *extracted);
    });
    co_return co_await extracting;
}

QCoro::Task<QString> PdfPageOperations::merge(MergeArguments arguments) const {
    if (arguments.sourcePaths.size() < 2)
        throw ArgumentError(QStringLiteral("sourcePaths"), QStringLiteral("select at least two PDFs"),
                            QString::number(arguments.sourcePaths.size()));
    _destination(arguments.outputPath);
    auto merging = inPdfWorker([arguments] {
        const QString destination = _destination(arguments.outputPath);
        _ensureNewDestination(destination);
        std::vector<pdf::Bytes> sources;
        std::int64_t total = 0;
        // A path listed twice is read and appended twice. Files of 3, 5 and 2 pages make a total
        // of 10, which the merged result must match.
        for (qsizetype i = 0; i < arguments.sourcePaths.size(); ++i) {
            auto bytes = _readPdf(arguments.sourcePaths[i]);
            auto document = _openWithPages(bytes);
            // The first file is exempt because the merge builds on it and keeps its document-level
            // data.
            if (i > 0) _preflightImportedDocument(*document);
            total += document->pageCount();
            // Must come before takeBytes, which can move the buffer only when no document shares
            // it.
            document.reset();
            sources.push_back(takeBytes(bytes));
        }
        // The sources are moved into the merger, so the vector must not be used after this.
        auto merged = std::make_shared<const pdf::Bytes>(
            withAppFailures([&] { return pdf::PdfMerger::merge(std::move(sources)); }));
        _checkPageCount(merged, total);
        return _saveNewFile(destination, *merged);
    });
    co_return co_await merging;
}

// Extracts the distinct pages of each path as one part, adds repeats as further parts, merges the
// parts and then reorders the pages. For A2, B0, A2, A1 the parts are A[2, 1], B[0] and A[2],
// holding merged positions 0-1, 2 and 3. The order becomes [0, 2, 3, 1], which puts the pages back
// in the sequence chosen.
QCoro::Task<QString> PdfPageOperations::mergeSelectedPages(MergeSelectedPagesArguments arguments) const {
    if (arguments.pages.isEmpty())
        throw ArgumentError(QStringLiteral("pages"), QStringLiteral("select at least one page"), QStringLiteral("0"));
    _destination(arguments.outputPath);
    auto merging = inPdfWorker([arguments] {
        const QString destination = _destination(arguments.outputPath);
        _ensureNewDestination(destination);

        // Each path is read and opened once, at its first selection; its distinct
        // pages keep the order in which they were first chosen.
        struct Source {
            // Kept open after the first part is cut, because repeats are extracted from it again.
            std::unique_ptr<pdf::PdfDocument> document;
            std::vector<std::int64_t> distinctPages;
            std::int64_t partStart = 0;
        };
        // Keyed by the path text as given, so two spellings of one file count as two sources.
        std::map<QString, Source> sources;
        // The map sorts by path, so the order of first use is kept separately; the parts are laid
        // out in this order.
        QList<QString> pathOrder;
        std::vector<bool> isFirstOccurrence;
        std::map<std::pair<QString, int>, std::int64_t> pagePositionInList;
        for (const PdfPageSelection& selection : arguments.pages) {
            auto found = sources.find(selection.path);
            if (found == sources.end()) {
                Source source;
                source.document = _openWithPages(_readPdf(selection.path));
                _preflightExtraction(*source.document);
                found = sources.emplace(selection.path, std::move(source)).first;
                pathOrder.append(selection.path);
            }
            Source& source = found->second;
            const std::int64_t count = source.document->pageCount();
            // Checked for the whole selection before any page is extracted.
            if (selection.pageIndex < 0 || selection.pageIndex >= count)
                failIndex(QStringLiteral("pageIndex"), selection.pageIndex, count);
            const auto key = std::make_pair(selection.path, selection.pageIndex);
            const bool first = !pagePositionInList.count(key);
            isFirstOccurrence.push_back(first);
            if (first) {
                // The list's size before the push is the position the page is about to take, so
                // these two lines must stay in this order.
                pagePositionInList[key] = static_cast<std::int64_t>(source.distinctPages.size());
                source.distinctPages.push_back(selection.pageIndex);
            }
        }

        // One part per path with its distinct pages, then one single-page part per
        // repeat, in the order the repeats occur.
        std::vector<pdf::Bytes> parts;
        // The next free page position in the merged file. It runs on through the repeats below, so
        // parts must be appended in the same order as it advances.
        std::int64_t position = 0;
        for (const QString& path : pathOrder) {
            Source& source = sources.at(path);
            source.partStart = position;
            parts.push_back(withAppFailures(
                [&] { return pdf::PdfPageExtraction::extractPages(*source.document, source.distinctPages); }));
            position += static_cast<std::int64_t>(source.distinctPages.size());
        }
        std::vector<std::int64_t> order;
        order.reserve(static_cast<std::size_t>(arguments.pages.size()));
        for (qsizetype i = 0; i < arguments.pages.size(); ++i) {
            const PdfPageSelection& selection = arguments.pages[i];
            Source& source = sources.at(selection.path);
            if (isFirstOccurrence[static_cast<std::size_t>(i)]) {
                // Start of the path's part plus the page's place in it: A1 in the example is 0 +
                // 1.
                order.push_back(source.partStart + pagePositionInList.at({selection.path, selection.pageIndex}));
            } else {
                parts.push_back(withAppFailures([&] {
                    return pdf::PdfPageExtraction::extractPages(*source.document, {selection.pageIndex});
                }));
                order.push_back(position++);
            }
        }
        // The parts hold their own bytes by now, so the source documents are released before the
        // merge needs memory.
        sources.clear();

        const std::int64_t expected = arguments.pages.size();
        // A single part means one path without repeats. It already holds the pages in the chosen
        // order, so neither the merge nor the reordering below is needed.
        auto result = std::make_shared<const pdf::Bytes>(
            parts.size() == 1 ? std::move(parts.front())
                              : withAppFailures([&] { return pdf::PdfMerger::merge(std::move(parts)); }));
        _checkPageCount(result, expected);
        // Entry i of the order names the merged position of result page i. When each entry equals
        // its own index the pages already stand right, and a second rewrite is spared.
        bool identity = true;
        for (std::size_t i = 0; i < order.size(); ++i) identity = identity && order[i] == static_cast<std::int64_t>(i);
        if (!identity) {
            result = std::make_shared<const pdf::Bytes>(withAppFailures([&] {
                // The old bytes stay alive until the new ones are complete, because result is
                // replaced only after the lambda returns.
                auto document = pdf::PdfDocument::open(result);
                pdf::PdfEditor editor(*document);
                editor.reorderPages(order);
                return editor.save();
            }));
            // The reordering wrote new bytes, which the earlier check has not seen.
            _checkPageCount(result, expected);
        }
        return _saveNewFile(destination, *result);
    });
    co_return co_await merging;
}

QCoro::Task<QString> PdfPageOperations::reorder(ReorderArguments arguments) const {
    // The order itself cannot be checked on the calling side, because that takes the document's
    // page count.
    _destination(arguments.outputPath);
    auto reordering = inPdfWorker([arguments] {
        const QString destination = _destination(arguments.outputPath);
        _ensureNewDestination(destination);
        auto document = _openWithPages(_readPdf(arguments.sourcePath));
        const std::int64_t count = document->pageCount();
        const QSet<int> distinct(arguments.pageOrder.begin(), arguments.pageOrder.end());
        const bool inRange = std::all_of(arguments.pageOrder.begin(), arguments.pageOrder.end(),
                                         [count](int index) { return index >= 0 && index < count; });
        // Together these conditions demand a permutation. With 3 pages, [2, 0, 1] passes, [0, 1]
        // is too short, [0, 1, 1] has a repeat and [0, 1, 3] is out of range. An empty order fails
        // too, since an opened document has at least one page.
        if (arguments.pageOrder.size() != count || distinct.size() != count || !inRange)
            throw ArgumentError(QStringLiteral("pageOrder"),
                                QStringLiteral("must contain each page index from 0 to %1 once").arg(count - 1),
                                listText(arguments.pageOrder));
        auto reordered = std::make_shared<const pdf::Bytes>(withAppFailures([&] {
            // The editor works on the open document and ends with this lambda, before the document
            // is released below.
            pdf::PdfEditor editor(*document);
            editor.reorderPages(toIndices(arguments.pageOrder));
            return editor.save();
        }));
        document.reset();
        _checkPageCount(reordered, count);
        return _saveNewFile(destination, *reordered);
    });
    co_return co_await reordering;
}

}  // namespace quorvel
