#pragma once
// Page operations on PDF files on disk: page count, extraction, merging whole
// files, merging chosen pages and reordering. Each result is a new file written
// by the new-file protocol (new_file_write.h); nothing is written over.
//
// Every operation checks what it can without files on the calling side, then
// runs in a worker thread that receives only paths and integer lists; no PDF
// document crosses threads. A failure reaches the caller as the worker raised it
// and nothing is left at the destination. The worker checks the destination
// first, so an existing one is refused before any source is read.
//
// The static helpers (the checks and the write) are shared with the other
// services that write new PDF files; their messages are English and fixed: the
// user-facing sentence is chosen from them.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

#include "pdf_objects/bytes.h"

namespace pdf {
class PdfDocument;
}

namespace quorvel {

// One page chosen for mergeSelectedPages: a source file and a 0-based page index.
struct PdfPageSelection {
    QString path;
    int pageIndex = 0;
};

class PdfPageOperations {
public:
    // The number of pages of a PDF file ("PDF has no pages" when it has none).
    QCoro::Task<int> pageCount(QString path) const;

    // A new file of the source's pages at `pageIndices`, in that order. Refused on
    // the calling side: an empty list or one with a repeat ("pageIndices": "select
    // one or more distinct pages"), a blank output path. Refused in the worker: an
    // index outside the document ("pageIndices"), a source with document-level data
    // the copy would lose (_preflightExtraction).
    struct ExtractArguments {
        QString outputPath;
        QList<int> pageIndices;
        QString sourcePath;
    };
    QCoro::Task<QString> extract(ExtractArguments arguments) const;

    // The first file with the pages of the others appended, as an incremental
    // update of the first. At least two paths ("sourcePaths": "select at least two
    // PDFs"); every file after the first passes _preflightImportedDocument.
    struct MergeArguments {
        QString outputPath;
        QList<QString> sourcePaths;
    };
    QCoro::Task<QString> merge(MergeArguments arguments) const;

    // The chosen pages in the order given; a page chosen twice appears twice. Each
    // source is read and opened once however many of its pages are chosen, and
    // passes _preflightExtraction. At least one selection ("pages": "select at least
    // one page"); an index outside its file fails ("pageIndex").
    struct MergeSelectedPagesArguments {
        QString outputPath;
        QList<PdfPageSelection> pages;
    };
    QCoro::Task<QString> mergeSelectedPages(MergeSelectedPagesArguments arguments) const;

    // Page i of the result is the source's page pageOrder[i], as an incremental
    // update of the source. The order must hold each index of the document once
    // ("pageOrder").
    struct ReorderArguments {
        QString outputPath;
        QList<int> pageOrder;
        QString sourcePath;
    };
    QCoro::Task<QString> reorder(ReorderArguments arguments) const;

    // ---- the helpers, blocking, for worker threads ----

    // The output path, untrimmed. Blank: ArgumentError "outputPath" "must not be empty".
    static QString _destination(const QString& outputPath);
    // Anything at the path (links not followed): FileSystemError "Output already
    // exists; choose a new path" with the path.
    static void _ensureNewDestination(const QString& destination);
    // The file's bytes. Blank path: ArgumentError "sourcePath" "must not be empty";
    // no regular file there: FileSystemError "PDF source not found" with the path.
    static std::shared_ptr<pdf::Bytes> _readPdf(const QString& sourcePath);
    // Opens the bytes (the engine's failures as FormatErrors, see pdf_failures.h);
    // a document without pages: FormatError "PDF has no pages".
    static std::unique_ptr<pdf::PdfDocument> _openWithPages(std::shared_ptr<const pdf::Bytes> bytes);
    // Opens a result and compares its page count: "Saved PDF has N pages; expected M".
    static void _checkPageCount(std::shared_ptr<const pdf::Bytes> bytes, std::int64_t expected);
    // Writes the bytes as a new file at the destination; the path written.
    static QString _saveNewFile(const QString& destination, const pdf::Bytes& bytes);
    // Extraction copies pages without document-level data: refuses a source with an
    // outline, a form, named data or page labels (UnsupportedError naming them).
    static void _preflightExtraction(pdf::PdfDocument& document);
    // A merge keeps the first file's document-level data: refuses a further file
    // with an XFA form, attachments, named data the merge does not carry over, or
    // automatic actions (UnsupportedError naming them).
    static void _preflightImportedDocument(pdf::PdfDocument& document);
};

}  // namespace quorvel
