#include "app/platform/macos_document_open.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/safe_pdf_filename.h"
#include "app/platform/host_bridge.h"
#include "app/platform/native_path.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

constexpr int kMarkerWindow = 1024;
constexpr int kDisposeAttempts = 3;
constexpr Milliseconds kDisposeRetryDelay{150};

[[noreturn]] void notAPdf() { throw FormatError(QStringLiteral("El archivo recibido no es un PDF válido")); }

QString nextPreviewId() {
    static std::atomic<long long> counter{0};
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    return QStringLiteral("preview-%1-%2").arg(micros).arg(++counter);
}

// A descriptor closed on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int taken = fd;
        fd = -1;
        return taken;
    }
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset, const QString& path) {
    qint64 total = 0;
    while (total < size) {
        const ssize_t got = ::pread(fd, buffer + total, static_cast<size_t>(size - total), offset + total);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path, errno);
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

struct StagedFiles {
    QString directory;
    QString path;
    int lockFd;
};

bool sameFileSystem(const QString& folder, dev_t device) {
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_dev == device;
}

// The folder a path names, links resolved; empty when it does not resolve.
QByteArray resolvedFolder(const QByteArray& native) {
    char resolved[PATH_MAX];
    return ::realpath(native.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Whether `path` names a file inside `folder`, links in either resolved.
bool liesInside(const QString& path, const QString& folder) {
    QByteArray native = encodeNativePath(path);
    const qsizetype slash = native.lastIndexOf('/');
    native = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
    const QByteArray parent = resolvedFolder(native);
    const QByteArray root = resolvedFolder(encodeNativePath(folder));
    return !parent.isEmpty() && !root.isEmpty() && (parent == root || parent.startsWith(root + '/'));
}

// A private copy of the open `source` at the new path `target`, made as cheaply as the
// file systems allow: a clone sharing the source's blocks (written apart from then on),
// else a streamed copy. A second name of the very file checked serves only for the
// program's own working files (`mayLink`), which are written once and never again: a
// file of the user's may be rewritten in place by another program, and the preview
// would then change under the tab that shows it.
void placeCopy(int source, const QString& target, const QString& sourcePath, bool mayLink) {
    const QByteArray native = QFile::encodeName(target);
    {
        Descriptor clone;
        clone.fd = createExclusiveFile(target);
        if (::ioctl(clone.fd, FICLONE, source) == 0) {
            if (::close(clone.release()) != 0) {
                throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), target, errno);
            }
            return;
        }
    }
    ::unlink(native.constData());
    if (mayLink) {
        // Through the descriptor: the name links the file that was checked, whatever the
        // source path names by now.
        const QByteArray opened = "/proc/self/fd/" + QByteArray::number(source);
        if (::linkat(AT_FDCWD, opened.constData(), AT_FDCWD, native.constData(), AT_SYMLINK_FOLLOW) == 0) return;
    }

    Descriptor copy;
    copy.fd = createExclusiveFile(target);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 got = readAt(source, buffer.data(), buffer.size(), offset, sourcePath);
        if (got == 0) break;
        writeAll(copy.fd, buffer.constData(), got, target);
        offset += got;
    }
    if (::close(copy.release()) != 0) {
        throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), target, errno);
    }
}

// The blocking part of staging, on a worker thread.
StagedFiles stageOnDisk(const QString& sourcePath, const QString& name) {
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
    Descriptor source;
    source.fd = ::open(encodeNativePath(sourcePath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source.fd < 0) throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), sourcePath, errno);
    struct stat info {};
    if (::fstat(source.fd, &info) != 0) {
        throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), sourcePath, errno);
    }
    if (!S_ISREG(info.st_mode)) notAPdf();
    char head[kMarkerWindow];
    const qint64 headSize = readAt(source.fd, head, kMarkerWindow, 0, sourcePath);
    if (QByteArrayView(head, headSize).indexOf(QByteArrayView("%PDF-")) < 0) notAPdf();

    // The program's own working files (scans, conversions, Vault plaintext) are staged
    // beside them: a link or clone there costs nothing and keeps them in the private
    // runtime folder. Files from elsewhere go to the staging folder on disk, so a large
    // PDF never fills the runtime folder, which lives in memory.
    const QString temporary = getAppTemporaryDirectory();
    const QString parent = sameFileSystem(temporary, info.st_dev) ? temporary : getAppStagingDirectory();
    const bool ownWorkingFile = liesInside(sourcePath, temporary);
    const QString directory = makeWorkingFolderIn(parent, QString::fromLatin1(kPreviewFolderPrefix));
    Descriptor lock;
    try {
        lock.fd = createExclusiveFile(directory + QStringLiteral("/.owner.lock"));
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
            throw FileSystemError(QStringLiteral("No se pudo bloquear la vista previa"), directory, errno);
        }
        const QString target = directory + QLatin1Char('/') + name;
        placeCopy(source.fd, target, sourcePath, ownWorkingFile);
        return StagedFiles{directory, target, lock.release()};
    } catch (...) {
        if (lock.fd >= 0) ::close(lock.release());
        removeTreeNoFollow(directory);
        throw;
    }
}

}  // namespace

bool isViewOnlyPreviewFolder(const QString& path) {
    return QFileInfo(path).fileName().startsWith(QLatin1String(kPreviewFolderPrefix));
}

bool previewFolderIsHeld(const QString& folder) {
    const QString lockPath = folder + QStringLiteral("/.owner.lock");
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    // No lock file: the folder is never taken for abandoned.
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // releases the probe's own lock
    return !free;
}

MacOSPdfPreview::MacOSPdfPreview(QString id, QString displayName, QString path, QString directory, int lockFd)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      path_(std::move(path)),
      directory_(std::move(directory)),
      lockFd_(lockFd) {}

MacOSPdfPreview::~MacOSPdfPreview() {
    // Never disposed: the folder stays for the clean-up of a later start.
    if (lockFd_ >= 0) ::close(lockFd_);
}

QCoro::Task<void> MacOSPdfPreview::dispose(Clock& clock) {
    if (lockFd_ < 0) co_return;
    ::close(lockFd_);
    lockFd_ = -1;
    const QString directory = directory_;
    for (int attempt = 1; attempt <= kDisposeAttempts; ++attempt) {
        auto removing = inBackground([directory] { return removeTreeNoFollow(directory); });
        if (co_await removing) co_return;
        if (attempt < kDisposeAttempts) {
            auto waiting = clock.sleep(kDisposeRetryDelay);
            co_await waiting;
        }
    }
}

QCoro::Task<std::shared_ptr<MacOSPdfPreview>> stageMacOSPdfPreview(QString sourcePath,
                                                                   std::optional<QString> displayName) {
    const QString name = safePdfFilename(displayName.value_or(displayableNativeName(QFileInfo(sourcePath).fileName())));
    auto staging = inBackground([sourcePath, name] { return stageOnDisk(sourcePath, name); });
    const StagedFiles staged = co_await staging;
    co_return std::make_shared<MacOSPdfPreview>(nextPreviewId(), name, staged.path, staged.directory, staged.lockFd);
}

int clearStalePreviewFolders() {
    const QStringList prefixes = {QString::fromLatin1(kPreviewFolderPrefix)};
    int removed = clearStaleWorkingEntries(prefixes, previewFolderIsHeld);
    removed += clearStaleWorkingEntriesIn(getAppStagingDirectory(), prefixes, previewFolderIsHeld);
    return removed;
}

QCoro::Task<int> cleanupStaleMacOSPdfPreviews() {
    auto clearing = inBackground([] { return clearStalePreviewFolders(); });
    co_return co_await clearing;
}

MacOSDocumentOpen::MacOSDocumentOpen(HostBridge* bridge, QObject* parent, Cleanup cleanup)
    : QObject(parent), bridge_(bridge), cleanup_(cleanup ? std::move(cleanup) : Cleanup(cleanupStaleMacOSPdfPreviews)) {}

void MacOSDocumentOpen::start() {
    if (started_ || closed_) return;
    started_ = true;
    if (bridge_) {
        announcements_ = connect(bridge_, &HostBridge::filesAvailable, this, [this] { _drain(); });
    }
    // Every pull waits for this clean-up; its errors are ignored.
    auto done = std::make_shared<bool>(false);
    cleanupDone_ = done;
    const Liveness::Token alive = liveness_.token();
    [](Cleanup cleanup, std::shared_ptr<bool> finished, Liveness::Token owner,
       MacOSDocumentOpen* self) -> QCoro::Task<void> {
        try {
            auto clearing = cleanup();
            co_await clearing;
        } catch (...) {
        }
        *finished = true;
        if (owner.alive() && self->waitingForCleanup_) {
            self->waitingForCleanup_ = false;
            self->_drain();
        }
    }(cleanup_, done, alive, this);
    // The first pull waits for the event loop. A clean-up whose worker ends before it is
    // awaited finishes inside this call, and the paths would be handed over (and readers
    // pushed) while the listener is still being built: the library page starts this from
    // its constructor, before the window sets its home route, and setting the home
    // removes every route pushed before it (the reader of a file given at start).
    QTimer::singleShot(0, this, [this] {
        if (!closed_) _drain();
    });
}

void MacOSDocumentOpen::stop() {
    disconnect(announcements_);
    started_ = false;
}

void MacOSDocumentOpen::dispose() {
    stop();
    closed_ = true;
}

QCoro::Task<void> MacOSDocumentOpen::_drain() {
    if (draining_) {
        drainAgain_ = true;
        co_return;
    }
    if (!*cleanupDone_) {
        // The clean-up pulls when it finishes.
        waitingForCleanup_ = true;
        co_return;
    }
    draining_ = true;
    do {
        drainAgain_ = false;
        if (!bridge_) break;  // the host has no document-open channel: end quietly
        const QStringList paths = bridge_->takePendingPaths();
        for (const QString& path : paths) {
            if (closed_) break;
            emit pathReceived(path);
        }
    } while (drainAgain_ && !closed_);
    draining_ = false;
}

}  // namespace quorvel
