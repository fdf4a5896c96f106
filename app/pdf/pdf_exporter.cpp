/*
 * Gives the user a copy of a PDF, either written to a place they pick or handed to the share
 * sheet. Both entry points first check on a background worker that the source is a regular file,
 * then pass the display name through safePdfFilename. Exporting on a desktop platform asks for a
 * target and copies there; on Android and iOS it takes the same route as sharing, which copies the
 * PDF into a working folder and offers that copy. The dialog, the share step and the folder maker
 * are injected as collaborators, and the blocking copies run on workers between the awaits.
 */
#include "app/pdf/pdf_exporter.h"

#include <QFile>
#include <QPointer>
#include <QWidget>
#include <cerrno>
#include <sys/stat.h>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/l10n/app_strings.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/share_sheet.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

bool isRegularFile(const QString& path) { return localFileSystem()->isFile(path); }

// Both paths name one file-system object (links followed).
bool sameFile(const QString& a, const QString& b) {
    // Device and inode together identify the object, so a symbolic or hard link to the source
    // counts as the same file. A path that cannot be examined counts as different.
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

PdfExporter::PdfExporter(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

PdfExporter::Collaborators PdfExporter::defaultCollaborators(QWidget* parent, std::shared_ptr<FileDialogs> dialogs,
                                                             std::shared_ptr<ShareSheet> shareSheet) {
    // The closures may run after the widget is gone; the QPointer then yields null instead of a
    // dangling pointer.
    const QPointer<QWidget> owner(parent);
    Collaborators collaborators;
    // With this value exportPdf takes the save dialog route, while `shareFile` and
    // `makeShareFolder` serve sharePdf.
    collaborators.platform = PdfExportPlatform::linux;
    // The coroutine receives a plain reference to the dialogs, so the shared pointer held in this
    // closure is what keeps them alive while it is suspended.
    collaborators.pickSaveLocation = [owner, dialogs](QString suggestedName) {
        return _pickSaveLocation(*dialogs, owner.data(), std::move(suggestedName));
    };
    collaborators.shareFile = [owner, shareSheet](QString path, QString fileName, Origin origin) {
        return _sharePdf(*shareSheet, owner.data(), std::move(path), std::move(fileName), origin);
    };
    collaborators.makeShareFolder = [] { return makeWorkingFolder(QStringLiteral("pdf-quorvel-share-")); };
    return collaborators;
}

QCoro::Task<std::optional<QString>> PdfExporter::_pickSaveLocation(FileDialogs& dialogs, QWidget* parent,
                                                                   QString suggestedName) {
    SaveFileOptions options;
    options.title = tr(parent, "reader.savePdfCopy");
    options.suggestedName = suggestedName;
    options.types = {pdfFileTypeGroup()};
    auto picking = dialogs.pickSaveLocation(parent, options);
    co_return co_await picking;
}

QCoro::Task<PdfShareOutcome> PdfExporter::_sharePdf(ShareSheet& shareSheet, QWidget* parent, QString path,
                                                    QString /*fileName: the copy already bears it*/, Origin /*origin*/) {
    ShareRequest request;
    request.paths = {path};
    auto sharing = shareSheet.share(parent, request);
    const ShareResult result = co_await sharing;
    // Only an explicit dismissal counts as one; every other result is treated as shared, which
    // makes _shareCopy keep its file.
    co_return result == ShareResult::dismissed ? PdfShareOutcome::dismissed : PdfShareOutcome::shared;
}

// The strings are taken by value so that the coroutine frame owns them across suspensions. `this`
// is not copied, so the exporter must outlive the task.
QCoro::Task<PdfExportResult> PdfExporter::exportPdf(Origin origin, QString sourcePath, QString displayName) const {
    auto checking = inBackground([sourcePath] { return isRegularFile(sourcePath); });
    if (!co_await checking) throw FileSystemError(QStringLiteral("No se encuentra el PDF para exportar"), sourcePath, ENOENT);
    const QString name = safePdfFilename(displayName);
    switch (collaborators_.platform) {
    case PdfExportPlatform::linux:
    case PdfExportPlatform::macOS:
    case PdfExportPlatform::windows: {
        auto picking = collaborators_.pickSaveLocation(name);
        const std::optional<QString> target = co_await picking;
        // No target means the user backed out: a normal result, not an error, and nothing has been
        // written yet.
        if (!target) co_return PdfExportResult{PdfExportStatus::cancelled, std::nullopt};
        const QString chosen = *target;
        auto copying = inBackground([sourcePath, chosen] {
            // Picking the source itself, even through a link, must stop before the copy replaces
            // the very file it reads from. The existence test comes first because a new name has
            // nothing to compare.
            if (entryExistsAt(chosen) && sameFile(chosen, sourcePath))
                throw FileSystemError(QStringLiteral("Selecciona una ubicación diferente al PDF original"), chosen, EEXIST);
            copyReplacingChosenFile(sourcePath, chosen);
        });
        co_await copying;
        co_return PdfExportResult{PdfExportStatus::saved, chosen};
    }
    case PdfExportPlatform::android:
    case PdfExportPlatform::iOS: {
        auto sharing = _shareCopy(sourcePath, name, origin);
        co_return co_await sharing;
    }
    // Leaves the switch for the UnsupportedError below, the one path that reaches it.
    case PdfExportPlatform::fuchsia: break;
    }
    throw UnsupportedError(QStringLiteral("La exportación PDF no admite esta plataforma"));
}

// Goes to the share step whatever `platform` says, unlike exportPdf.
QCoro::Task<PdfExportResult> PdfExporter::sharePdf(Origin origin, QString sourcePath, QString displayName) const {
    auto checking = inBackground([sourcePath] { return isRegularFile(sourcePath); });
    if (!co_await checking) throw FileSystemError(QStringLiteral("No se encuentra el PDF para enviar"), sourcePath, ENOENT);
    auto sharing = _shareCopy(sourcePath, safePdfFilename(displayName), origin);
    co_return co_await sharing;
}

QCoro::Task<PdfExportResult> PdfExporter::_shareCopy(QString sourcePath, QString fileName, Origin origin) const {
    // A copy of the callable goes to the worker, which therefore does not reach back through
    // `this`.
    const TemporaryDirectory makeFolder = collaborators_.makeShareFolder;
    auto copying = inBackground([sourcePath, fileName, makeFolder] {
        // Stays outside the try block: if making the folder throws, there is no path to remove
        // yet.
        const QString folder = makeFolder();
        const QString copy = joinPath(folder, fileName);
        try {
            auto writer = localFileSystem()->createFile(copy);
            localFileSystem()->readFileChunks(sourcePath, [&writer](QByteArrayView chunk) { writer->write(chunk); });
            // Closing inside the try block means that an error reported only at this point also
            // removes the folder.
            writer->close();
        } catch (...) {
            removeTreeNoFollow(folder);
            throw;
        }
        return copy;
    });
    const QString copy = co_await copying;
    // Undoes the joinPath done in the worker, which returns the file path alone. This relies on
    // `fileName` being a single path component; with a separator in it, the cleanup below would
    // remove the wrong level.
    const QString folder = parentPath(copy);
    PdfShareOutcome outcome = PdfShareOutcome::dismissed;
    try {
        auto sharing = collaborators_.shareFile(copy, fileName, origin);
        outcome = co_await sharing;
    } catch (...) {
        // A failed share leaves no reader for the copy, so the folder goes before the error
        // travels on.
        removeTreeNoFollow(folder);
        throw;
    }
    // A program the file was handed to reads it after this call returns: the copy
    // then stays in the private temporary folder until the next start clears it.
    if (outcome == PdfShareOutcome::dismissed) {
        removeTreeNoFollow(folder);
        co_return PdfExportResult{PdfExportStatus::cancelled, std::nullopt};
    }
    // Carries no path, unlike a saved export, because the copy is temporary and not a place the
    // user chose.
    co_return PdfExportResult{PdfExportStatus::shared, std::nullopt};
}

}  // namespace quorvel
