#pragma once
// Microsoft Word driven through Windows PowerShell: open a DOCX for the user, or
// export a DOCX to PDF.
//
// Each request is one job: a private job folder "pdf-quorvel-word-…" in the
// application's temporary folder, one PowerShell process running a fixed script with
// the request embedded (base64 JSON: operation, sourcePath, outputPath,
// ownershipPath, nonce), a one-line JSON reply ({"ok":true} or {"ok":false,
// "code":…}), and, when the script recorded that it started a Word process (the
// owner file "owner.json": nonce, owned, handedOff, pid, startTicks), a second short
// run that kills that process unless it was handed to the user. The script only
// touches a Word process it started itself; a Word the user had open is never used.
//
// Failures are WindowsWordException with the protocol's codes; argument and
// file-system errors of the checks pass on as they are. A job folder outlives its
// job only when the clean-up run failed ("cleanup_failed").
//
// Here (Linux) Word does not exist: Office documents go through LibreOffice
// (office_to_pdf.h). This class is the protocol, tested against a stand-in script
// through its process runner.

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/conversion/office_document_backend.h"
#include "app/conversion/office_process.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/json.h"

namespace quorvel {

class WindowsWordAutomation final : public OfficeDocumentBackend {
public:
    struct Options {
        std::chrono::milliseconds jobTimeLimit{120000};
        std::shared_ptr<OfficeProcessRunner> runner = localOfficeProcessRunner();
        // Where "SystemRoot" is read, and what the child inherits.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };
    WindowsWordAutomation() : WindowsWordAutomation(Options{}) {}
    explicit WindowsWordAutomation(Options options);

    // Opens the DOCX in a visible Word window that then belongs to the user.
    QCoro::Task<DocxOpened> openDocx(QString path) override;
    // Exports the DOCX to PDF through Word and copies the result to `destination`,
    // which must end in ".pdf" and not exist. Gives the destination's absolute path.
    QCoro::Task<QString> convertDocxToPdf(QString source, QString destination) override;

    // ---- the protocol's pieces ----

    // The absolute path of an existing ".docx" file (any letter case). Another
    // extension: ArgumentError "sourcePath"; no file: FileSystemError "No se
    // encuentra el documento" (ENOENT); a path that cannot be looked at:
    // FileSystemError "No se pudo leer el documento" with the system's error number.
    static QString _validateSource(const QString& path, FileSystem& fileSystem = *localFileSystem());
    // The failure for a source document that could not be looked at or read, by the
    // system's error number: missing (ENOENT, ENOTDIR) gives "No se encuentra el
    // documento" with ENOENT; anything else "No se pudo leer el documento" with it.
    static FileSystemError _sourceUnreadable(const QString& path, std::optional<int> osError);
    // FileSystemError "El archivo de destino ya existe" when anything is at the path.
    static void _ensureMissing(const QString& path);
    // <SystemRoot or C:\Windows>\System32\WindowsPowerShell\v1.0\powershell.exe
    QString _executable() const;
    // -NoLogo -NoProfile -NonInteractive -STA -EncodedCommand <script with the request>
    static QStringList _arguments(const QByteArray& requestJson);
    // The reply object in the trimmed standard output, or none.
    static std::optional<JsonObject> _readResponse(const QByteArray& standardOutput);
    // The fixed PowerShell script (without the request line).
    static const char* _script();

private:
    // Runs one job; `onSuccess` runs (in a worker) on the output file of a job that
    // has an output extension.
    QCoro::Task<void> _withJob(QString operation, QString source, std::optional<QString> outputExtension,
                               std::function<void(const QString&)> onSuccess);
    QCoro::Task<OfficeProcessRun> _run(QStringList arguments, std::chrono::milliseconds limit);
    QCoro::Task<bool> _cleanup(QByteArray cleanupRequest);

    Options options_;
};

}  // namespace quorvel
