#pragma once
// The file open, save and folder dialogs, behind one seam so that tests can script
// the user's choice. Screens take the FileDialogs of their PlatformScope
// (app/ui/shell/platform_scope.h); `DesktopFileDialogs` shows Qt's dialogs.
//
// Every call is a wait: the caller checks its ContinuationGuard after it returns.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QWidget;

namespace quorvel {

// One entry of a dialog's type filter: "PDF" with {"pdf"}. `mimeTypes` and
// `typeIdentifiers` are kept for platforms that filter by them; Qt filters by the
// extensions.
struct FileTypeGroup {
    QString label;
    QStringList extensions;  // without the dot, lower case
    QStringList mimeTypes;
    QStringList typeIdentifiers;
};

// The PDF group every PDF picker uses.
FileTypeGroup pdfFileTypeGroup();

struct OpenFileOptions {
    QString title;
    // Empty: any file.
    std::vector<FileTypeGroup> types;
    // Empty: the dialog's own choice (the last folder, or the home folder).
    QString initialDirectory;
    bool allowMultiple = false;
};

struct SaveFileOptions {
    QString title;
    QString suggestedName;
    std::vector<FileTypeGroup> types;
    QString initialDirectory;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // The chosen files (absolute paths); empty when the user cancelled.
    virtual QCoro::Task<QStringList> pickFiles(QWidget* parent, OpenFileOptions options) = 0;
    // Where to save; none when cancelled. The dialog asks before naming an existing
    // file, but callers still write a new file only (never over one).
    virtual QCoro::Task<std::optional<QString>> pickSaveLocation(QWidget* parent, SaveFileOptions options) = 0;
    // A folder; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, QString title,
                                                              QString initialDirectory) = 0;
};

// Qt's dialogs, window-modal over `parent`, shown without blocking the event loop.
class DesktopFileDialogs final : public FileDialogs {
public:
    QCoro::Task<QStringList> pickFiles(QWidget* parent, OpenFileOptions options) override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QWidget* parent, SaveFileOptions options) override;
    QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, QString title,
                                                      QString initialDirectory) override;
};

// The name filter Qt's dialogs take: "PDF (*.pdf *.PDF)" per group, ";;"-separated.
QString fileDialogNameFilter(const std::vector<FileTypeGroup>& types);

}  // namespace quorvel
