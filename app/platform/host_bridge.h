#pragma once
// What the host program tells the application, in one process: the queue of PDF
// files opened from the desktop (this instance's command line and files forwarded by
// later starts) and whether this program is the desktop's default PDF application.
//
// Queue rules: the host queues paths at any time; the application pulls them with
// `takePendingPaths` once when it starts and again after each `filesAvailable`. That
// signal is sent only after the first pull, and only when new paths were queued.

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>

#include "host/forwarding/forward_protocol.h"

namespace quorvel {

class HostBridge : public QObject {
    Q_OBJECT

public:
    // The desktop file id of the default application for PDF files ("" when none);
    // fails when it cannot be read.
    using DefaultPdfQuery = std::function<QCoro::Task<QString>()>;

    static constexpr int kMaximumPendingPaths = host::forwarding::kMaximumPendingPaths;
    // Twice the queued units plus one NUL per path and one more.
    static constexpr qint64 kMaximumPendingBytes = host::forwarding::kMaximumPendingBytes;
    static inline const QString kDesktopFileId = QStringLiteral("tovrin_pdf.desktop");

    // `query` defaults to `xdg-mime query default application/pdf`.
    explicit HostBridge(DefaultPdfQuery query = {}, QObject* parent = nullptr);

    // ---- document opening ----
    // Application side: the queued paths, oldest first; empties the queue and from
    // now on counts the application as ready.
    QStringList takePendingPaths();
    // Host side: appends the paths, all or nothing: refused (false, nothing queued)
    // when the queue would hold more than 128 paths or more than 262,144 bytes in the
    // forwarding encoding. An empty list is accepted and queues nothing.
    bool enqueuePendingPaths(const QStringList& paths);
    // Whether `enqueuePendingPaths(paths)` would take them now.
    bool canEnqueuePendingPaths(const QStringList& paths) const;
    bool appReady() const { return appReady_; }
    const QStringList& pendingPaths() const { return pending_; }

    // ---- the default PDF application ----
    // True when the desktop opens PDF files with this program (`tovrin_pdf.desktop`),
    // false when another or no program does. Fails with PlatformCallError
    // "default_pdf_query_failed" when the association cannot be read.
    QCoro::Task<bool> isDefaultPdfApp();
    // The desktop has no settings page for this: always false.
    bool openDefaultPdfSettings() { return false; }
    // Makes this program the user's default PDF application (the desktop has no page
    // where the user would choose): installs its desktop entry, sets the association
    // and reads it back. True when the desktop now opens PDF files with this program;
    // fails with PlatformCallError "default_pdf_set_failed" when it cannot be set.
    QCoro::Task<bool> makeDefaultPdfApp();
    // What `makeDefaultPdfApp` runs; the default installs the entry for this executable
    // and runs xdg-mime (desktop_entry.h).
    using DefaultPdfSetter = std::function<QCoro::Task<bool>()>;
    void setDefaultPdfSetter(DefaultPdfSetter setter) { setter_ = std::move(setter); }

    // The size of the forwarding encoding of `paths`: 2 × (1 + Σ(length + 1)).
    static qint64 encodedSize(const QStringList& paths);

signals:
    // New paths wait; pull them with `takePendingPaths`.
    void filesAvailable();

private:
    DefaultPdfQuery query_;
    DefaultPdfSetter setter_;
    QStringList pending_;
    bool appReady_ = false;
};

}  // namespace quorvel
