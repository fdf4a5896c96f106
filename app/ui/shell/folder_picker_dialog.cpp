/*
 * Shows a list of destinations and hands back the one picked. `choose` opens the dialog and waits
 * without blocking; the constructor fills the list from the flattened folder tree; a click or
 * activation goes to `chooseEntry`, which stores the choice in `result_` and accepts. Picking the
 * create entry instead starts `_createFolder`, which asks for a name, runs the caller's callback
 * and ends the same way on success. `result_` has to be set before `accept()`, because `choose`
 * reads it once the dialog has ended.
 */
#include "app/ui/shell/folder_picker_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/liveness.h"
#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/alphabetical_order.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/snack_bar.h"

namespace quorvel {

namespace {

// Entries 48 high, their content indented by the item's indent.
class IndentedEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Works on a copy of the option: the selection or hover band is painted over the full row
    // first, then the base class draws icon and text in a rectangle whose left edge is moved
    // right.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        const int indent = index.data(FolderPickerDialog::kIndentRole).toInt();
        // The selection band spans the whole row; only the content moves.
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, QColor::fromRgba(0xFFDCE7F8));
            // With the flag left on, the base class would paint its own highlight over the band,
            // starting at the indent.
            indented.state &= ~QStyle::State_Selected;
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(option.rect, QColor::fromRgba(0xFFF1F6FD));
        }
        indented.state &= ~QStyle::State_MouseOver;
        indented.state &= ~QStyle::State_HasFocus;
        // Only the left edge moves, so a deeper entry has less room for its text: in a row 400
        // wide with indent 56, 344 remain.
        indented.rect.adjust(indent, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(48);
        // Paint takes the indent away from the content, so the hint adds it back.
        size.setWidth(size.width() + index.data(FolderPickerDialog::kIndentRole).toInt());
        return size;
    }
};

}  // namespace

// Scans the whole list once for the top level and once more for each row, so the cost grows with
// the square of the folder count.
QList<FolderPickerRow> folderPickerRows(const QList<LibraryFolder>& folders) {
    auto childrenOf = [&folders](const std::optional<QString>& parent) {
        QList<LibraryFolder> children;
        for (const LibraryFolder& folder : folders)
            if (folder.parentId() == parent) children.append(folder);
        // The stable sort keeps names that differ only in case, such as "Notes" and "notes", in
        // the order the caller gave them.
        std::stable_sort(children.begin(), children.end(), [](const LibraryFolder& a, const LibraryFolder& b) {
            return compareCodeUnits(a.name().toLower(), b.name().toLower()) < 0;
        });
        return children;
    };
    // Depth first with an explicit stack: a deep chain of folders must not exhaust the
    // call stack. Each folder is reached only from its own parent, so no loop is walked.
    QList<FolderPickerRow> rows;
    struct Pending {
        int depth;
        LibraryFolder folder;
    };
    std::vector<Pending> stack;
    const QList<LibraryFolder> top = childrenOf(std::nullopt);
    // Pushed in reverse so that the first in order is on top of the stack. With roots A and B and
    // C inside A, the stack holds B, A; A is popped and C pushed above B, which gives A at 0, C at
    // 1, B at 0.
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back({0, *it});
    while (!stack.empty()) {
        // A copy, since `pop_back` destroys the element and its id and depth are still needed
        // below.
        Pending next = stack.back();
        stack.pop_back();
        rows.append({next.depth, next.folder});
        const QList<LibraryFolder> children = childrenOf(next.folder.id());
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({next.depth + 1, *it});
    }
    return rows;
}

// Entries appear in the order they are added: root, then Vault and create when offered, then the
// folder tree. From here on only `options_` may be read, as the parameter has been moved from.
FolderPickerDialog::FolderPickerDialog(FolderPickerOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("folder.picker"));
    const QString title = options_.title.value_or(quorvel::tr(parent, "folder.choose"));
    styleLibraryDialog(this, title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialog.title"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setMaximumWidth(400);
    layout->addWidget(heading);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("folder.pickerEntries"));
    list_->setFixedSize(400, 360);
    // A view does not take ownership of its delegate; making the list its parent ties their
    // lifetimes.
    list_->setItemDelegate(new IndentedEntryDelegate(list_));
    list_->setIconSize(QSize(22, 22));
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: white; outline: none; }"));
    // Constructing an item with the list as parent appends it. The id role is filled for folders
    // only, so readers must check the kind before relying on it.
    auto add = [this](EntryKind kind, LibraryGlyph glyph, const QString& text, int indent,
                      const std::optional<QString>& folderId) {
        auto* item = new QListWidgetItem(libraryIcon(glyph), text, list_);
        item->setData(kKindRole, static_cast<int>(kind));
        item->setData(kIndentRole, indent);
        if (folderId) item->setData(kFolderIdRole, *folderId);
        item->setToolTip(text);
        return item;
    };
    QListWidgetItem* selected =
        add(EntryKind::root, LibraryGlyph::home, options_.rootLabel.value_or(quorvel::tr(parent, "folder.libraryRoot")),
            16, std::nullopt);
    if (options_.allowVault) add(EntryKind::vault, LibraryGlyph::lock, quorvel::tr(parent, "home.vault"), 16, std::nullopt);
    if (options_.onCreateFolder)
        add(EntryKind::create, LibraryGlyph::newFolder, quorvel::tr(parent, "folder.newEllipsis"), 16, std::nullopt);
    // True from the start when no folder was asked for, which keeps the root entry selected.
    // Otherwise the loop has to find the folder, and the first match wins.
    bool selectionFound = !options_.selectedFolderId.has_value();
    for (const FolderPickerRow& row : folderPickerRows(options_.folders)) {
        // A top-level folder gets 16, level with the root entry; one at depth 2 gets 16 + 40 = 56.
        QListWidgetItem* item =
            add(EntryKind::folder, LibraryGlyph::folder, row.folder.name(), 16 + 20 * row.depth, row.folder.id());
        if (!selectionFound && row.folder.id() == options_.selectedFolderId) {
            selected = item;
            selectionFound = true;
        }
    }
    // A selected folder that is not offered leaves no entry selected.
    if (selectionFound) {
        list_->setCurrentItem(selected);
        list_->scrollToItem(selected);
    } else {
        list_->setCurrentItem(nullptr);
        list_->clearSelection();
    }
    // Both signals are needed: clicks arrive through the first, the keyboard through the second.
    // One gesture may raise both, and `creating_` then keeps a second name dialog from opening.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { chooseEntry(item); });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { chooseEntry(item); });
    layout->addWidget(list_);

    auto* box = new QDialogButtonBox(this);
    auto* cancel = box->addButton(quorvel::tr(parent, "common.cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("common.cancel"));
    // As an auto-default button it could receive Enter pressed in the list and cancel the dialog.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(box);
}

// The kind is compared too, because entries without an id read back as an empty string and would
// match an empty `folderId`.
QListWidgetItem* FolderPickerDialog::folderEntry(const QString& folderId) const {
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        if (item->data(kKindRole).toInt() == static_cast<int>(EntryKind::folder) &&
            item->data(kFolderIdRole).toString() == folderId)
            return item;
    }
    return nullptr;
}

// While a folder is being named or created every choice is ignored, so `result_` cannot change
// under the running creation.
void FolderPickerDialog::chooseEntry(QListWidgetItem* item) {
    if (!item || creating_) return;
    switch (static_cast<EntryKind>(item->data(kKindRole).toInt())) {
    case EntryKind::root:
        result_ = FolderDestination::libraryRoot();
        accept();
        break;
    case EntryKind::vault:
        result_ = FolderDestination::vaultDestination();
        accept();
        break;
    case EntryKind::create:
        // The task is not awaited: a QCoro task starts at once and runs on after its handle is
        // dropped. Nobody receives its outcome, so failures are handled inside it.
        _createFolder();
        break;
    case EntryKind::folder:
        result_ = FolderDestination{item->data(kFolderIdRole).toString(), false};
        accept();
        break;
    }
}

// After each wait `current` is tested before any member is touched, since the dialog may have gone
// in the meantime. `creating_` is cleared on every path that leaves the picker open, or its
// entries would stay dead.
QCoro::Task<void> FolderPickerDialog::_createFolder() {
    ContinuationGuard current(this);
    creating_ = true;
    auto asking = askFolderName(this, "folder.new", QString(), "folder.create");
    const std::optional<QString> name = co_await asking;
    if (!current) co_return;
    creating_ = false;
    // Cancelling the name only returns to the picker, which stays open with nothing chosen.
    if (!name) co_return;
    // An empty name is passed on: the library's folder-name rule decides.
    std::optional<LibraryFolder> created;
    // Whatever the callback throws ends up as an empty `created`, so one branch below reports
    // failure and the user can try again.
    try {
        creating_ = true;
        auto creating = options_.onCreateFolder(*name);
        created = co_await creating;
    } catch (...) {
    }
    if (!current) co_return;
    creating_ = false;
    if (!created) {
        SnackBarHost::of(this).show(quorvel::tr(this, "folder.createFailed"));
        co_return;
    }
    result_ = FolderDestination{created->id(), false};
    accept();
}

// The `QPointer` turns null if the parent destroys the dialog during the wait, and the outcome is
// then nothing. `result()` is this class's own, hiding the integer `QDialog::result()`.
// `deleteLater` leaves destruction to the event loop, so the dialog does not vanish beneath one of
// its own handlers.
QCoro::Task<std::optional<FolderDestination>> FolderPickerDialog::choose(QWidget* parent,
                                                                         FolderPickerOptions options) {
    QPointer<FolderPickerDialog> dialog = new FolderPickerDialog(std::move(options), parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<FolderDestination> chosen;
    if (dialog) {
        if (answer == QDialog::Accepted) chosen = dialog->result();
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace quorvel
