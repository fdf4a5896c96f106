/*
 * Holds the queue of paths waiting for the application, and reads or changes the desktop's default
 * PDF program. The queue's limits are judged by host::forwarding, both when a caller asks
 * beforehand and when paths are added. The desktop calls go through the stored functions query_
 * and setter_, and an exception from either reaches the caller as a PlatformCallError with a fixed
 * code.
 */
#include "app/platform/host_bridge.h"

#include <QProcess>

#include "app/core/errors.h"
#include "app/core/process_wait.h"
#include "app/platform/desktop_entry.h"

#include <QCoreApplication>

namespace quorvel {

namespace {

QCoro::Task<QString> queryXdgMime() {
    QProcess process;
    process.setProgram(QStringLiteral("xdg-mime"));
    process.setArguments({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    process.start();
    const bool started = co_await processStarted(process);
    if (!started) throw StateError(QStringLiteral("xdg-mime no está disponible"));
    const bool finished = co_await processFinished(process, std::chrono::milliseconds(30000));
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw StateError(QStringLiteral("xdg-mime falló"));
    }
    // Empty output after a normal exit is a valid answer, which isDefaultPdfApp() turns into
    // false.
    co_return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

// An empty query selects xdg-mime. The setter looks up the executable's path when it runs, not
// here, so constructing the bridge does not depend on an application object for it.
HostBridge::HostBridge(DefaultPdfQuery query, QObject* parent)
    : QObject(parent),
      query_(query ? std::move(query) : DefaultPdfQuery(queryXdgMime)),
      setter_([] { return makeDefaultPdfApplication(QCoreApplication::applicationFilePath()); }) {}

qint64 HostBridge::encodedSize(const QStringList& paths) {
    return static_cast<qint64>(host::forwarding::encodedBytes(paths));
}

QStringList HostBridge::takePendingPaths() {
    // Set even when nothing is queued, because this first pull is what enables filesAvailable.
    appReady_ = true;
    QStringList taken;
    taken.swap(pending_);
    return taken;
}

bool HostBridge::canEnqueuePendingPaths(const QStringList& paths) const {
    return host::forwarding::pendingQueueAccepts(pending_, paths);
}

bool HostBridge::enqueuePendingPaths(const QStringList& paths) {
    // The list is judged as a whole before anything is appended: with 127 paths queued and a limit
    // of 128, two more are both refused.
    if (!canEnqueuePendingPaths(paths)) return false;
    pending_ += paths;
    // Sent after the append, so a slot that pulls at once finds the new paths. Before the first
    // pull no signal is needed, as that pull collects whatever waits.
    if (!paths.isEmpty() && appReady_) emit filesAvailable();
    return true;
}

QCoro::Task<bool> HostBridge::isDefaultPdfApp() {
    QString current;
    try {
        auto asking = query_();
        current = co_await asking;
    } catch (...) {
        throw PlatformCallError(QStringLiteral("default_pdf_query_failed"),
                                QStringLiteral("Windows could not read the current PDF association."));
    }
    co_return current == kDesktopFileId;
}

QCoro::Task<bool> HostBridge::makeDefaultPdfApp() {
    bool made = false;
    try {
        // Calling an empty setter throws std::bad_function_call, which the handler below converts
        // like any other failure.
        auto setting = setter_();
        made = co_await setting;
    } catch (...) {
        throw PlatformCallError(QStringLiteral("default_pdf_set_failed"),
                                QStringLiteral("The desktop could not make this program the default PDF application."));
    }
    co_return made;
}

}  // namespace quorvel
