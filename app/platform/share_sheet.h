#pragma once
// Handing files to other programs. Screens take the ShareSheet of their
// PlatformScope (app/ui/shell/platform_scope.h).
//
// The files must stay where they are after the call: receivers (a mail program) read
// them later. Shared copies therefore live in the private temporary folder until the
// next start's clean-up and are never deleted right after sharing.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace quorvel {

class FileDialogs;

struct ShareRequest {
    // Absolute paths of the files to share, at least one.
    QStringList paths;
    // Subject and body for an e-mail; may be empty.
    QString subject;
    QString text;
};

enum class ShareResult {
    // Handed to another program (the mail composer opened).
    shared,
    // The user saved a copy of the files instead.
    savedCopy,
    // Closed without a choice.
    dismissed,
};

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // Fails with a PlatformCallError ("share_failed") when the chosen program could not
    // be started, or with the FileSystemError of a copy that could not be written.
    virtual QCoro::Task<ShareResult> share(QWidget* parent, ShareRequest request) = 0;
};

// The desktop's chooser: e-mail (`xdg-email --attach FILE...`) or "save a copy".
class DesktopShareSheet final : public ShareSheet {
public:
    // Starts a program detached; true when it started. Arguments are passed as they
    // are, never through a shell.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // `dialogs` asks where a copy goes; it must outlive the sheet.
    explicit DesktopShareSheet(FileDialogs& dialogs, Launcher launcher = {});

    QCoro::Task<ShareResult> share(QWidget* parent, ShareRequest request) override;

    // The object names of the chooser's buttons, for tests that press them.
    static inline const char* const kEmailButton = "share.email";
    static inline const char* const kSaveCopyButton = "share.saveCopy";

    // `xdg-email` and its arguments for a request.
    static QStringList emailArguments(const ShareRequest& request);

private:
    QCoro::Task<ShareResult> saveCopies(QWidget* parent, ShareRequest request);

    FileDialogs& dialogs_;
    Launcher launcher_;
};

// Copies `source` to `target`, which must not exist, by the new-file protocol
// (app/core/new_file_write.h): FileSystemError "Ya existe un archivo con ese nombre"
// with EEXIST otherwise. Runs on a worker thread.
QCoro::Task<void> copyToNewFile(QString source, QString target);

}  // namespace quorvel
