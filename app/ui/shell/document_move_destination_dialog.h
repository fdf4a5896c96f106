#pragma once
// Chooses where a document goes: the library (its root or a folder, in a group that
// opens on demand) or the Vault (its root or a folder). Both trees are ordered by the
// library's alphabetical key; folders caught in a loop of parents are still offered.
// It only returns the choice; the caller moves.

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <optional>

#include "app/data/library_folder.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel {

struct DocumentMoveDestination {
    bool vault = false;
    // None: the root of the chosen side.
    std::optional<QString> folderId;

    static DocumentMoveDestination libraryRoot() { return {}; }
    static DocumentMoveDestination vaultRoot() { return {true, std::nullopt}; }
    bool operator==(const DocumentMoveDestination&) const = default;
};

// A folder of either side as the dialog sees it (the Vault's folders are handed over in
// this form).
struct MoveDialogFolder {
    QString id;
    QString name;
    std::optional<QString> parentId;
};

struct MoveDialogRow {
    int depth = 0;
    MoveDialogFolder folder;
};

// Every folder exactly once: the roots (no parent, or a parent not in the list) in
// folder order, each followed by its children one level deeper; then the folders left
// over (caught in a loop of parents), in folder order, each visited at depth 0. Folder
// order: the alphabetical key of the names by code units, then the ids.
QList<MoveDialogRow> orderedFolderTree(const QList<MoveDialogFolder>& folders);

class DocumentMoveDestinationDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kIdentifierRole = Qt::UserRole;
    static constexpr int kIndentRole = Qt::UserRole + 1;
    // What choosing the entry gives: "group", "libraryRoot", "vaultRoot", "library" or
    // "vault", and for a folder its id.
    static constexpr int kKindRole = Qt::UserRole + 2;
    static constexpr int kFolderIdRole = Qt::UserRole + 3;

    DocumentMoveDestinationDialog(const QList<LibraryFolder>& libraryFolders,
                                  const QList<MoveDialogFolder>& vaultFolders,
                                  std::optional<QString> currentVaultFolderId, QWidget* parent);

    // Opens the dialog over `parent`; nothing when cancelled or dismissed.
    static QCoro::Task<std::optional<DocumentMoveDestination>> choose(QWidget* parent,
                                                                      QList<LibraryFolder> libraryFolders,
                                                                      QList<MoveDialogFolder> vaultFolders,
                                                                      std::optional<QString> currentVaultFolderId);

    QTreeWidget* destinations() const { return tree_; }
    // The entry with that identifier ("document-move-library-group",
    // "document-move-vault-root", "document-move-library-<id>", …); none when absent.
    QTreeWidgetItem* entry(const QString& identifier) const;
    const std::optional<DocumentMoveDestination>& result() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseEntry(QTreeWidgetItem* item);

    QTreeWidget* tree_;
    std::optional<DocumentMoveDestination> result_;
};

}  // namespace quorvel
