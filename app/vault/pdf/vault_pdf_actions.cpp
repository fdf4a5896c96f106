/*
 * Carries plaintext PDF bytes out through a share sheet, a printer or a save dialog, with the
 * outside steps supplied as functions in Collaborators. Each operation copies the bytes before its
 * first wait, lends that copy to its steps and wipes it afterwards. sharePdf and saveCopy keep a
 * failure aside, clean up the disk in a worker, and rethrow last, because co_await is not allowed
 * inside a catch handler. sharePdf and the clean-up methods meet in one process-wide set of
 * folders in use, read and changed on the event loop.
 */
#include "app/vault/pdf/vault_pdf_actions.h"

#include <QPointer>
#include <QWidget>
#include <cerrno>
#include <exception>

#include "app/core/background.h"
#include "app/core/safe_pdf_filename.h"
#include "app/core/secret_bytes.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/pdf_printer.h"
#include "app/pdf/wiped_buffer.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/printer.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/pdf/vault_plaintext_files.h"

namespace quorvel {

namespace {

// One set for the whole process, built on first use and returned by reference, so that shares and
// clean-ups started from different VaultPdfActions objects see each other's folders.
QSet<QString>& activeShares() {
    // Touched on the event loop only.
    static QSet<QString> folders;
    return folders;
}

QString sharePrefix() { return QString::fromLatin1(VaultPdfActions::kSharePrefix); }

// Lists in a worker, then removes, each in a worker, the folders that are still not
// in use when their turn comes (a share may have started meanwhile). Removal
// failures are left for the next clean-up; a listing failure passes on.
QCoro::Task<void> removeStaleShares(QString directory) {
    // The in-use set is passed empty because this lambda runs in a worker, where activeShares must
    // not be read; the loop below filters the result on the event loop.
    auto listing = inBackground([directory] { return vault_plaintext::staleFolders(directory, sharePrefix(), {}); });
    const QStringList candidates = co_await listing;
    for (const QString& folder : candidates) {
        // Asked anew for each folder, since other tasks can run during the wait for the removal
        // before it.
        if (activeShares().contains(folder)) continue;
        auto removing = inBackground([folder] { return vault_plaintext::wipeAndRemoveFolder(folder); });
        co_await removing;
    }
}

// Parameters are taken by value so that they live in the coroutine's frame while the dialog is
// open. The QPointer turns null if the widget is destroyed, where a plain pointer would dangle.
QCoro::Task<std::optional<QString>> pickPdfLocation(std::shared_ptr<FileDialogs> dialogs, QPointer<QWidget> parent,
                                                   QString suggestedName) {
    SaveFileOptions options;
    options.title = tr(parent.data(), "reader.savePdfCopy");
    options.suggestedName = suggestedName;
    options.types = {pdfFileTypeGroup()};
    auto picking = dialogs->pickSaveLocation(parent.data(), options);
    co_return co_await picking;
}

QCoro::Task<ShareResult> shareOneFile(std::shared_ptr<ShareSheet> sheet, QPointer<QWidget> parent, QString path) {
    ShareRequest request;
    request.paths = {path};
    auto sharing = sheet->share(parent.data(), request);
    co_return co_await sharing;
}

// The shared pointer keeps the buffer alive until the print sheet is done, as print receives a
// plain reference to it. It is the very buffer printPdf wipes, so nothing may use it after this
// task ends.
QCoro::Task<bool> printOnA4(std::shared_ptr<Printer> printer, QPointer<QWidget> parent,
                            std::shared_ptr<const pdf::Bytes> bytes, bool landscape, QString name, bool a4) {
    const PdfPrinter sheets(printer);
    PdfPrinter::PrintOptions options;
    options.alreadyA4 = a4;
    auto printing = sheets.print(parent.data(), *bytes, landscape, name, options);
    co_return co_await printing;
}

const QString kNeedsPdfEnding = QStringLiteral("Elegí un nombre terminado en .pdf.");

}  // namespace

VaultShareCleanupException::VaultShareCleanupException() : AppError(QString(), "VaultShareCleanupException") {}

VaultCopyAlreadyExistsException::VaultCopyAlreadyExistsException()
    : AppError(QString(), "VaultCopyAlreadyExistsException") {}

VaultPdfActions::VaultPdfActions(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

VaultPdfActions::Collaborators VaultPdfActions::defaultCollaborators(QWidget* parent,
                                                                     std::shared_ptr<FileDialogs> dialogs,
                                                                     std::shared_ptr<ShareSheet> shareSheet,
                                                                     std::shared_ptr<Printer> printer) {
    const QPointer<QWidget> owner(parent);
    Collaborators collaborators;
    collaborators.platform = VaultPdfPlatform::linux;
    // The origin is dropped here: the request built by shareOneFile carries just the path.
    collaborators.share = [owner, shareSheet](QString path, Origin) { return shareOneFile(shareSheet, owner, path); };
    collaborators.pickSaveLocation = [owner, dialogs](QString suggestedName) {
        return pickPdfLocation(dialogs, owner, suggestedName);
    };
    collaborators.temporaryDirectory = &getAppTemporaryDirectory;
    collaborators.print = [owner, printer](std::shared_ptr<const pdf::Bytes> bytes, bool landscape, QString name,
                                           bool a4) {
        return printOnA4(printer, owner, bytes, landscape, name, a4);
    };
    return collaborators;
}

const QSet<QString>& VaultPdfActions::_activeShareDirectories() { return activeShares(); }

QCoro::Task<void> VaultPdfActions::cleanupStaleCopies() const {
    // Read before the first wait; nothing after it touches this object.
    const QString directory = collaborators_.temporaryDirectory();
    auto removing = removeStaleShares(directory);
    co_await removing;
}

int VaultPdfActions::wipeStaleShareCopiesNow(const QString& directory) {
    int removed = 0;
    try {
        const QString folderDirectory = directory.isEmpty() ? getAppTemporaryDirectory() : directory;
        // Runs on the event loop without waiting, so it can hand over the live set directly and no
        // share can start between listing and removal.
        for (const QString& folder : vault_plaintext::staleFolders(folderDirectory, sharePrefix(), activeShares())) {
            // The count survives an exception: if the first folder is removed and the second
            // throws, the result is 1.
            if (vault_plaintext::wipeAndRemoveFolder(folder)) ++removed;
        }
    } catch (...) {
        // Best effort: the next start clears what is left.
    }
    return removed;
}

QCoro::Task<ShareResult> VaultPdfActions::sharePdf(QByteArrayView bytes, QString name, Origin origin) const {
    // Copied before the first wait: the caller's view need not outlive this line.
    auto copy = std::make_shared<SecretBytes>(SecretBytes::copyOf(bytes));
    // Past the first wait the task must use this copy and no member.
    const Collaborators collaborators = collaborators_;
    const QString fileName = safePdfFilename(name);

    QString folder;
    std::optional<ShareResult> status;
    std::exception_ptr failure;
    try {
        const QString directory = collaborators.temporaryDirectory();
        auto cleaning = removeStaleShares(directory);
        co_await cleaning;
        // Creating and registering the folder have no wait between them. A wait here would let
        // another task's clean-up find the folder unregistered and wipe it before the file is
        // shared.
        folder = vault_plaintext::makeFolder(directory, sharePrefix());
        activeShares().insert(folder);
        const QString path = folder + QLatin1Char('/') + fileName;
        auto writing = inBackground([copy, path] {
            const std::shared_ptr<Descriptor> file = vault_plaintext::createFile(path);
            vault_plaintext::writeFlushed(*file, copy->view(), path);
        });
        co_await writing;
        auto sharing = collaborators.share(path, origin);
        status = co_await sharing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before the folder is dealt with, as that part can throw.
    copy->wipe();

    if (!folder.isEmpty()) {
        // A program the file went to reads it after the sheet returns: that copy
        // stays, out of the set, for the next share or start to clear.
        const bool handedOver = !failure && status == ShareResult::shared;
        bool removed = true;
        if (!handedOver) {
            auto removing = inBackground([folder] { return vault_plaintext::wipeAndRemoveFolder(folder); });
            removed = co_await removing;
        }
        // Unregistered only after the wipe, so that no other clean-up works on the folder at the
        // same time. A folder that was handed over becomes stale at this point.
        activeShares().remove(folder);
        // Takes precedence over an earlier failure, since plaintext left on disk matters more to
        // the caller than why the share failed.
        if (!removed) throw VaultShareCleanupException();
    }
    if (failure) std::rethrow_exception(failure);
    // With no failure the share step has completed, so status holds a value.
    co_return *status;
}

QCoro::Task<bool> VaultPdfActions::printPdf(QByteArrayView bytes, bool landscape, QString name, bool a4) const {
    auto copy = std::make_shared<pdf::Bytes>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size());
    const Print print = collaborators_.print;
    bool printed = false;
    try {
        auto printing = print(copy, landscape, name, a4);
        printed = co_await printing;
    } catch (...) {
        // No wait is needed to wipe memory, so this can happen inside the handler, before the
        // exception goes on to the caller.
        wipe(*copy);
        throw;
    }
    wipe(*copy);
    co_return printed;
}

// Asks isStillAllowed after the dialog, after creating the file and after writing it, because the
// answer can change during a wait. From creation on, a non-null created means the file must be
// deleted; only the fully approved path resets it.
QCoro::Task<std::optional<QString>> VaultPdfActions::saveCopy(QByteArrayView bytes, StillAllowed isStillAllowed,
                                                              QString name) const {
    auto copy = std::make_shared<SecretBytes>(SecretBytes::copyOf(bytes));
    const PickSaveLocation pick = collaborators_.pickSaveLocation;

    // The file this call made, while it may still have to go.
    std::shared_ptr<Descriptor> created;
    QString createdPath;
    std::optional<QString> saved;
    std::exception_ptr failure;
    try {
        auto picking = pick(safePdfFilename(name));
        const std::optional<QString> chosen = co_await picking;
        // A cancelled dialog gives no path, so nothing is asked or created and the result is none.
        if (chosen && isStillAllowed()) {
            const QString path = *chosen;
            // Checked before the file is made, so a refused name leaves nothing on disk.
            // "Copia.PDF" passes.
            if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) throw FormatError(kNeedsPdfEnding);
            auto creating = inBackground([path] {
                try {
                    return vault_plaintext::createFile(path);
                } catch (const FileSystemError& error) {
                    // The existing file was not made by this call: created stays null and the
                    // removal below is skipped. Other system errors pass unchanged.
                    if (error.osError() == EEXIST) throw VaultCopyAlreadyExistsException();
                    throw;
                }
            });
            created = co_await creating;
            createdPath = path;
            if (isStillAllowed()) {
                auto writing = inBackground([file = created, copy, path] {
                    vault_plaintext::writeFlushed(*file, copy->view(), path);
                });
                co_await writing;
                if (isStillAllowed()) {
                    saved = path;
                    created->close();
                    // Reset after close, so that if close throws, the file is still deleted below
                    // and the failure is reported instead of the path.
                    created.reset();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    copy->wipe();
    if (created) {
        // Deletion failures are not reported over the first failure or a refusal.
        auto removing = inBackground([created, createdPath] {
            vault_plaintext::discardCreatedFile(*created, createdPath);
            created->close();
        });
        co_await removing;
    }
    if (failure) std::rethrow_exception(failure);
    co_return saved;
}

}  // namespace quorvel
