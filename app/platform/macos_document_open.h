#pragma once
// Files the desktop hands over (opened from a file manager, forwarded by a second
// start) and view-only previews: private copies of PDFs that are not part of the
// library, each locked by its owner while it is shown.
//
// The library page creates one MacOSDocumentOpen, listens to `pathReceived`, stages
// each path with `stageMacOSPdfPreview` and opens the preview in the reader; readers,
// conversions and the Vault stage previews of their own and dispose of them when
// their tab or screen closes.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/clock.h"
#include "app/core/liveness.h"

namespace quorvel {

class HostBridge;

inline constexpr char kPreviewFolderPrefix[] = "pdfquorvel-solo-ver-";

// A staged view-only copy. Alive from staging until `dispose`: while alive its lock
// keeps every clean-up (of this or another instance) from deleting it.
class MacOSPdfPreview {
public:
    MacOSPdfPreview(QString id, QString displayName, QString path, QString directory, int lockFd);
    ~MacOSPdfPreview();
    MacOSPdfPreview(const MacOSPdfPreview&) = delete;
    MacOSPdfPreview& operator=(const MacOSPdfPreview&) = delete;

    // "preview-" + microseconds since the epoch + "-" + a counter of this process.
    const QString& id() const { return id_; }
    // The safe file name shown to the user (ends in ".pdf").
    const QString& displayName() const { return displayName_; }
    const QString& path() const { return path_; }
    const QString& directory() const { return directory_; }
    bool isLocked() const { return lockFd_ >= 0; }

    // Releases the lock and deletes the folder: up to 3 attempts 150 ms apart on
    // `clock`, then the folder is left for a later clean-up. A second call does nothing.
    QCoro::Task<void> dispose(Clock& clock = systemClock());

private:
    QString id_;
    QString displayName_;
    QString path_;
    QString directory_;
    int lockFd_ = -1;
};

// Makes a private copy of `sourcePath` in a new folder and locks it: beside the
// program's own working files when the source lies on their file system, else in the
// staging directory on disk; a clone or a second name of the file where the file
// system allows, a streamed copy otherwise. The source must be a regular file with "%PDF-" wholly within its first
// 1024 bytes, checked on the descriptor the copy is read from (a FIFO or device never
// blocks): otherwise FormatError "El archivo recibido no es un PDF válido". The name
// is safePdfFilename of `displayName`, or of the source's file name. On any failure
// the folder is removed and the failure rethrown.
QCoro::Task<std::shared_ptr<MacOSPdfPreview>> stageMacOSPdfPreview(QString sourcePath,
                                                                   std::optional<QString> displayName = std::nullopt);

// Deletes the preview folders, in the temporary and the staging directory, whose owner
// lock is free (their owner is gone); a folder without a lock file, and every entry of
// another user or that is a link, is left. Returns how many were deleted.
QCoro::Task<int> cleanupStaleMacOSPdfPreviews();
int clearStalePreviewFolders();

// For the clean-ups: true when `folder`'s ".owner.lock" is locked by a live process,
// or when the folder has no lock file (it is then never taken for abandoned).
bool previewFolderIsHeld(const QString& folder);
bool isViewOnlyPreviewFolder(const QString& path);

// The application side of the host's document-open queue: hands each path the host
// accepted to `pathReceived`, once, in the host's order.
class MacOSDocumentOpen : public QObject {
    Q_OBJECT

public:
    // The clean-up every pull waits for; the default is cleanupStaleMacOSPdfPreviews.
    using Cleanup = std::function<QCoro::Task<int>()>;

    // Without a bridge (no host channel) pulls end quietly and nothing is received.
    explicit MacOSDocumentOpen(HostBridge* bridge, QObject* parent = nullptr, Cleanup cleanup = {});

    // The listener arrived: follows the host's announcements, starts the stale-preview
    // clean-up (errors ignored) and pulls; no path is handed over before the clean-up
    // has finished, nor before the event loop has run once after this call (the
    // listener is usually still being built into its window).
    void start();
    // The listener left: the host's announcements are no longer followed.
    void stop();
    // Stops and closes: later paths are dropped.
    void dispose();

    bool isDraining() const { return draining_; }
    bool isClosed() const { return closed_; }

signals:
    void pathReceived(const QString& path);
    // A pull failed; the next announcement pulls again.
    void pullFailed(const std::exception_ptr& error);

private:
    QCoro::Task<void> _drain();

    QPointer<HostBridge> bridge_;
    Cleanup cleanup_;
    QMetaObject::Connection announcements_;
    bool started_ = false;
    bool draining_ = false;
    bool drainAgain_ = false;
    bool closed_ = false;
    bool waitingForCleanup_ = false;
    std::shared_ptr<bool> cleanupDone_ = std::make_shared<bool>(true);
    Liveness liveness_;
};

}  // namespace quorvel
