#pragma once
// DOCX to PDF, and opening a DOCX for the user, on top of a word-processor back end
// (office_document_backend.h).
//
// Here the back end is LibreOffice, run headless for each conversion: an argument
// vector with absolute paths (no shell), its own profile and temporary folder inside
// a private job folder "pdf-quorvel-word-…" (macros off, links not updated), the
// 120-second limit after which it is killed with every helper it started, and the
// job folder removed on every path. Its failures take the Word automation's codes,
// naming LibreOffice: "word_missing" when LibreOffice is not installed, "timeout",
// "conversion_failed", "invalid_result" for output that is not a PDF,
// "cleanup_failed" when the job folder cannot be removed. Opening a DOCX for the
// user hands it to the desktop's handler (xdg-open) and tells which program the
// desktop opens DOCX files with (xdg-mime's default, by its desktop entry's name);
// its failures name the desktop's opener: "word_missing" when there is no xdg-open,
// "open_failed" for an opener that ends in failure ("no method available", no
// handler), not a success.
//
// Only DOCX sources are taken: a spreadsheet or presentation is refused by the
// source check before any process starts.

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "app/conversion/office_document_backend.h"
#include "app/conversion/office_process.h"
#include "app/core/file_system.h"

namespace quorvel {

class LibreOfficeBackend final : public OfficeDocumentBackend {
public:
    struct Options {
        std::chrono::milliseconds timeLimit{120000};
        std::shared_ptr<OfficeProcessRunner> runner = localOfficeProcessRunner();
        // PATH is searched here for "soffice" and "xdg-open"; the child inherits it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // How long the desktop's opener is given to fail. One that still runs then has
        // started a handler that keeps it waiting until the document is closed.
        std::chrono::milliseconds openerVerdict{5000};
        // The user's document is looked at and read through this; a failure there
        // tells why (missing, not permitted, unreadable).
        std::shared_ptr<FileSystem> fileSystem = localFileSystem();
    };
    LibreOfficeBackend() : LibreOfficeBackend(Options{}) {}
    explicit LibreOfficeBackend(Options options);

    QCoro::Task<QString> convertDocxToPdf(QString source, QString destination) override;
    QCoro::Task<DocxOpened> openDocx(QString path) override;

    // The name of the program the desktop opens DOCX files with; empty when the
    // desktop names none.
    QCoro::Task<QString> _docxHandler() const;

private:
    QString _find(const QString& program) const;

    Options options_;
};

// The platform's back end, made fresh for each call.
using OfficeBackendFactory = std::function<std::unique_ptr<OfficeDocumentBackend>()>;
std::unique_ptr<OfficeDocumentBackend> platformOfficeBackend();

class OfficeToPdfConverter {
public:
    explicit OfficeToPdfConverter(OfficeBackendFactory backend = platformOfficeBackend);

    struct Arguments {
        QString sourcePath;
        QString outputPath;
    };
    // The PDF made from a DOCX at the output path (which must end in ".pdf" and not
    // exist). Failures: ArgumentError "sourcePath" or "outputPath", FileSystemError
    // "No se encuentra el documento", "No se pudo leer el documento" (with the
    // system's error number) or "El archivo de destino ya existe", and
    // WindowsWordException. No output file is left after a failure.
    QCoro::Task<QString> convert(Arguments arguments) const;
    // convert, after a check that the source's name ends in ".docx" (ArgumentError
    // "sourcePath" "Debe ser DOCX").
    QCoro::Task<QString> renderPreview(Arguments arguments) const;

    QCoro::Task<QString> _convert(QString source, QString output, bool preview) const;

private:
    OfficeBackendFactory backend_;
};

// Opens a DOCX for the user; returns once the handler has taken it, saying who did.
QCoro::Task<DocxOpened> openDocxInWord(QString path, OfficeBackendFactory backend = platformOfficeBackend);

}  // namespace quorvel
