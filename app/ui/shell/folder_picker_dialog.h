#pragma once
// Chooses a library folder as the destination of a move, a scan or a save: the library
// root, optionally the Vault, optionally a folder created on the way, or one of the
// folders offered, shown as a tree. It only returns the choice; the caller moves.

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/data/library_folder.h"

class QListWidget;
class QListWidgetItem;

namespace quorvel {

// The choice: a library folder (none for the library root), or the Vault.
struct FolderDestination {
    std::optional<QString> folderId;
    bool vault = false;

    static FolderDestination libraryRoot() { return {}; }
    static FolderDestination vaultDestination() { return {std::nullopt, true}; }
    bool operator==(const FolderDestination&) const = default;
};

struct FolderPickerOptions {
    // The folders offered (a caller may leave some out).
    QList<LibraryFolder> folders;
    // None: "folder.choose" ("Elegir carpeta").
    std::optional<QString> title;
    // None: "folder.libraryRoot" ("General").
    std::optional<QString> rootLabel;
    // None selects the root entry.
    std::optional<QString> selectedFolderId;
    // When given, the dialog offers to create a folder; it gets the typed name (trimmed)
    // and gives the created folder or fails.
    std::function<QCoro::Task<LibraryFolder>(QString name)> onCreateFolder;
    bool allowVault = false;
};

// One entry of the picker's tree.
struct FolderPickerRow {
    int depth = 0;
    LibraryFolder folder;
};

// The tree from the root down: children sorted by lower-cased name in UTF-16 code unit
// order (no accent folding, no further tie-break), each followed by its own children
// one level deeper. A folder whose parent is not among `folders` is not shown, nor is
// anything below it.
QList<FolderPickerRow> folderPickerRows(const QList<LibraryFolder>& folders);

class FolderPickerDialog : public QDialog {
    Q_OBJECT

public:
    // The entry kinds, stored in each list item (`Qt::UserRole`).
    enum class EntryKind { root, vault, create, folder };
    static constexpr int kKindRole = Qt::UserRole;
    static constexpr int kFolderIdRole = Qt::UserRole + 1;
    static constexpr int kIndentRole = Qt::UserRole + 2;

    FolderPickerDialog(FolderPickerOptions options, QWidget* parent);

    // Opens the dialog over `parent` and completes with the choice, or nothing when it
    // was cancelled or dismissed (or the parent went away).
    static QCoro::Task<std::optional<FolderDestination>> choose(QWidget* parent, FolderPickerOptions options);

    QListWidget* entries() const { return list_; }
    // The entry of a folder; none when the folder is not offered.
    QListWidgetItem* folderEntry(const QString& folderId) const;
    const std::optional<FolderDestination>& result() const { return result_; }

private:
    void chooseEntry(QListWidgetItem* item);
    QCoro::Task<void> _createFolder();

    FolderPickerOptions options_;
    QListWidget* list_;
    std::optional<FolderDestination> result_;
    bool creating_ = false;
};

}  // namespace quorvel
