#pragma once
// Handing a PDF to the user: save as (a copy where the user chooses) and share (the
// share sheet, through a private copy). The copy's name is safePdfFilename's.

#include <QCoroTask>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/safe_pdf_filename.h"

class QWidget;

namespace quorvel {

class FileDialogs;
class ShareSheet;

enum class PdfExportStatus {
    saved,      // a copy was written
    shared,     // the share sheet finished with an action
    cancelled,  // the user dismissed the dialog or the sheet
};

struct PdfExportResult {
    PdfExportStatus status = PdfExportStatus::cancelled;
    // The path written, for `saved` only.
    std::optional<QString> savedPath;
};

// What the share sheet reports.
enum class PdfShareOutcome { shared, dismissed };

// The platforms the exporter tells apart. Every desktop one saves through the save
// dialog; the mobile ones share; the last one is refused.
enum class PdfExportPlatform { android, fuchsia, iOS, linux, macOS, windows };

class PdfExporter {
public:
    // A rectangle in global logical pixels of the control the user pressed, to
    // anchor the sheet; none when there is no such control on screen.
    using Origin = std::optional<QRect>;
    using PickSaveLocation = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
    using ShareFile = std::function<QCoro::Task<PdfShareOutcome>(QString path, QString fileName, Origin origin)>;
    using TemporaryDirectory = std::function<QString()>;

    struct Collaborators {
        PdfExportPlatform platform = PdfExportPlatform::windows;
        PickSaveLocation pickSaveLocation;
        ShareFile shareFile;
        // Makes a new private folder for one share copy (its name begins with
        // "pdf-quorvel-share-").
        TemporaryDirectory makeShareFolder;
    };

    // The exporter and its collaborators must live until the task of a call ends:
    //     PdfExporter exporter(collaborators);
    //     auto saving = exporter.exportPdf(origin, path, name);
    //     const PdfExportResult result = co_await saving;
    explicit PdfExporter(Collaborators collaborators);

    // The desktop's collaborators, as every screen passes them: the save dialog and
    // the share sheet of the screen's platform services, over `parent` (a parent
    // closed meanwhile leaves the dialogs without one), and share folders in the
    // private temporary directory. The services live as long as the collaborators.
    static Collaborators defaultCollaborators(QWidget* parent, std::shared_ptr<FileDialogs> dialogs,
                                              std::shared_ptr<ShareSheet> shareSheet);

    // The save dialog with one file type, "PDF" (*.pdf), opened on the suggested name.
    static QCoro::Task<std::optional<QString>> _pickSaveLocation(FileDialogs& dialogs, QWidget* parent,
                                                                 QString suggestedName);
    // The share sheet with the one file. Any action taken in it (handed to a
    // program, or a copy saved) is `shared`; closing it is `dismissed`.
    static QCoro::Task<PdfShareOutcome> _sharePdf(ShareSheet& shareSheet, QWidget* parent, QString path,
                                                  QString fileName, Origin origin);

    // Save as. Fails with FileSystemError "No se encuentra el PDF para exportar" when
    // the source is missing and "Selecciona una ubicación diferente al PDF original"
    // when the chosen file is the source itself (whatever the form of the paths).
    // Another existing file the user chose is replaced by a complete copy: the copy
    // is written beside it and renamed over it, so a failed copy leaves it intact.
    QCoro::Task<PdfExportResult> exportPdf(Origin origin, QString sourcePath, QString displayName) const;

    // Share through a private copy named by safePdfFilename. FileSystemError "No se
    // encuentra el PDF para enviar" when the source is missing.
    QCoro::Task<PdfExportResult> sharePdf(Origin origin, QString sourcePath, QString displayName) const;

    QCoro::Task<PdfExportResult> _shareCopy(QString sourcePath, QString fileName, Origin origin) const;

private:
    Collaborators collaborators_;
};

}  // namespace quorvel
