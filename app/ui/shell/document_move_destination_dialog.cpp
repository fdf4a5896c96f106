/*
 * Asks where to move a document and returns the chosen place, or nothing when cancelled. The
 * folders are first flattened into sorted rows with a depth; the dialog turns the rows into tree
 * items whose data roles carry kind, folder id, identifier and indent. The delegate paints from
 * those roles, and a click reads them back to build the result before the dialog is accepted. The
 * coroutine at the end creates the dialog, waits for it and reads that result.
 */
#include "app/ui/shell/document_move_destination_dialog.h"

#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/alphabetical_order.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_icons.h"

namespace quorvel {

namespace {

constexpr int kWidth = 420;
constexpr int kIconSize = 22;
constexpr int kRightPadding = 12;
// Deeper levels share this indent, so long chains of folders still leave room for the name.
constexpr int kDeepestIndent = 6;
// The delegate recognises the group row by this identifier and draws a chevron on it.
const QString kGroup = QStringLiteral("document-move-library-group");

// Equal keys, such as those of "Été" and "ete", are decided by id, so the order does not depend on
// how the folders were passed in.
bool folderBefore(const MoveDialogFolder& a, const MoveDialogFolder& b) {
    const int byName = compareCodeUnits(alphabeticalKey(a.name), alphabeticalKey(b.name));
    if (byName != 0) return byName < 0;
    return compareCodeUnits(a.id, b.id) < 0;
}

// The name in at most two lines, the second cut with an ellipsis.
QStringList twoLines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes all the text that is left, not just what fits, so that the
            // elision can show that something was cut.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // An empty name still counts as one line, for painting and for the row height.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// Draws a row by hand: background, icon, name in up to two lines, and a chevron on the group. The
// tree's own indentation is 0, so the indent comes from the item's role. Painting and sizeHint
// both break the name with twoLines.
class DestinationDelegate : public QStyledItemDelegate {
public:
    explicit DestinationDelegate(QTreeWidget* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Selection is tested first, so a selected row keeps its colour under the mouse.
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, QColor::fromRgba(0xFFDCE7F8));
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(option.rect, QColor::fromRgba(0xFFF1F6FD));
        }
        const int indent = index.data(DocumentMoveDestinationDialog::kIndentRole).toInt();
        const QRect content = option.rect.adjusted(indent, 0, -kRightPadding, 0);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(painter, QRect(content.left(), content.center().y() - kIconSize / 2, kIconSize, kIconSize));
        int textRight = content.right();
        const bool group = index.data(DocumentMoveDestinationDialog::kIdentifierRole).toString() == kGroup;
        if (group) {
            const bool open = tree_->isExpanded(index);
            const QRect chevron(content.right() - 20, content.center().y() - 10, 20, 20);
            painter->save();
            // Rotation turns about the origin, so the origin is moved to the middle of the chevron
            // and back. Open, it points down.
            painter->translate(chevron.center());
            painter->rotate(open ? 90 : 0);
            painter->translate(-chevron.center());
            libraryIcon(LibraryGlyph::chevronRight).paint(painter, chevron);
            painter->restore();
            textRight -= 24;
        }
        const QRect textArea(content.left() + kIconSize + 12, content.top(), textRight - content.left() - kIconSize - 12,
                             content.height());
        painter->setPen(option.palette.color(QPalette::Text));
        painter->setFont(option.font);
        const QStringList lines = twoLines(index.data(Qt::DisplayRole).toString(), option.font, textArea.width());
        const int lineHeight = option.fontMetrics.height();
        // Centres the block of one or two lines in the row.
        int y = textArea.center().y() - lineHeight * static_cast<int>(lines.size()) / 2;
        for (const QString& line : lines) {
            painter->drawText(QRect(textArea.left(), y, textArea.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            y += lineHeight;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int indent = index.data(DocumentMoveDestinationDialog::kIndentRole).toInt();
        // The last 24 is the chevron's room, taken off in every row although only the group has
        // one. At indent 12 this leaves 420 − 12 − 12 − 22 − 12 − 24 = 338 for the name.
        const int textWidth = kWidth - indent - kRightPadding - kIconSize - 12 - 24;
        const QStringList lines = twoLines(index.data(Qt::DisplayRole).toString(), option.font, textWidth);
        // With a line height of 17, two lines give 54, while one line gives 37 and is raised to
        // 48.
        return {kWidth - 24, std::max(48, option.fontMetrics.height() * static_cast<int>(lines.size()) + 20)};
    }

private:
    QTreeWidget* tree_;
};

}  // namespace

// Flattens the folders into display order, each parent directly followed by its subtree. Every id
// comes out once, even when parents are missing or form a loop; of several folders with the same
// id, only the first one reached is kept.
QList<MoveDialogRow> orderedFolderTree(const QList<MoveDialogFolder>& folders) {
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < folders.size(); ++i) byId.insert(folders[i].id, i);
    QHash<QString, QList<MoveDialogFolder>> children;
    QList<MoveDialogFolder> roots;
    for (const MoveDialogFolder& folder : folders) {
        // A folder whose parent is not in the list becomes a root; otherwise no visit would start
        // at it or above it.
        if (!folder.parentId || !byId.contains(*folder.parentId)) {
            roots.append(folder);
        } else {
            children[*folder.parentId].append(folder);
        }
    }
    for (auto& list : children) std::sort(list.begin(), list.end(), folderBefore);
    std::sort(roots.begin(), roots.end(), folderBefore);

    QList<MoveDialogRow> rows;
    QSet<QString> visited;
    // Depth first with an explicit stack; a folder met again is skipped, so loops end.
    auto visit = [&](const MoveDialogFolder& start) {
        std::vector<MoveDialogRow> stack{{0, start}};
        while (!stack.empty()) {
            const MoveDialogRow next = stack.back();
            stack.pop_back();
            if (visited.contains(next.folder.id)) continue;
            visited.insert(next.folder.id);
            rows.append(next);
            const QList<MoveDialogFolder> below = children.value(next.folder.id);
            // Pushed last to first, because the stack hands back the latest entry: for children a,
            // b, c, a is on top and its whole subtree is listed before b.
            for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back({next.depth + 1, *it});
        }
    };
    for (const MoveDialogFolder& root : roots) visit(root);
    // Folders in a parent loop, and those below one, have no root above them. If A and B are each
    // other's parent, A is visited at depth 0 and B at depth 1; the second meeting with A is
    // skipped, and so is the later visit to B.
    QList<MoveDialogFolder> leftOver;
    for (const MoveDialogFolder& folder : folders)
        if (!visited.contains(folder.id)) leftOver.append(folder);
    std::sort(leftOver.begin(), leftOver.end(), folderBefore);
    for (const MoveDialogFolder& folder : leftOver) visit(folder);
    return rows;
}

DocumentMoveDestinationDialog::DocumentMoveDestinationDialog(const QList<LibraryFolder>& libraryFolders,
                                                             const QList<MoveDialogFolder>& vaultFolders,
                                                             std::optional<QString> currentVaultFolderId,
                                                             QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("document.moveDestination"));
    const QString title = quorvel::tr(parent, "folder.moveTo");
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
    layout->addWidget(heading);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("document-move-destinations"));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    tree_->setItemDelegate(new DestinationDelegate(tree_));
    tree_->setMouseTracking(true);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setUniformRowHeights(false);
    // A click already toggles the group through chooseEntry; built-in expansion on double click
    // would toggle it once more.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setStyleSheet(QStringLiteral("QTreeWidget { background: white; outline: none; }"));
    tree_->header()->setStretchLastSection(true);
    // The list takes 55% of the parent window's height, at most 480. Without a parent, 720 is
    // assumed, which gives 396.
    const int windowHeight = parent ? parent->window()->height() : 720;
    tree_->setFixedSize(kWidth, std::min(static_cast<int>(windowHeight * 0.55), 480));

    // Fills in the roles that the rest of the dialog relies on: the kind decides what chooseEntry
    // does, the identifier is what entry searches for, and the indent is read by the delegate. A
    // new kind needs a branch in chooseEntry, or clicking it does nothing.
    auto make = [](QTreeWidgetItem* item, LibraryGlyph glyph, const QString& text, const QString& identifier,
                   int indent, const char* kind, const QString& folderId = {}) {
        item->setData(0, kKindRole, QString::fromLatin1(kind));
        item->setData(0, kFolderIdRole, folderId);
        item->setIcon(0, libraryIcon(glyph));
        item->setText(0, text);
        item->setToolTip(0, text);
        item->setData(0, kIdentifierRole, identifier);
        item->setData(0, kIndentRole, indent);
        return item;
    };
    // Depth 0 gives 12, depth 2 gives 44, and depth 6 or more gives 108.
    auto folderIndent = [](int depth) { return 12 + 16 * std::min(depth, kDeepestIndent); };

    QTreeWidgetItem* group =
        make(new QTreeWidgetItem(tree_), LibraryGlyph::folder, quorvel::tr(parent, "folder.library"), kGroup, 12, "group");
    make(new QTreeWidgetItem(group), LibraryGlyph::pdf, quorvel::tr(parent, "home.recent"),
         QStringLiteral("document-move-library-root"), 12, "libraryRoot");
    QList<MoveDialogFolder> library;
    for (const LibraryFolder& folder : libraryFolders) library.append({folder.id(), folder.name(), folder.parentId()});
    // All library folders are direct children of the group, whatever their depth. Nesting shows
    // only as indent, so opening the group reveals them all at once.
    for (const MoveDialogRow& row : orderedFolderTree(library)) {
        make(new QTreeWidgetItem(group), LibraryGlyph::folder, row.folder.name,
             QStringLiteral("document-move-library-") + row.folder.id, folderIndent(row.depth), "library", row.folder.id);
    }
    group->setExpanded(false);

    QTreeWidgetItem* vaultRoot = make(new QTreeWidgetItem(tree_), LibraryGlyph::lock, quorvel::tr(parent, "home.vault"),
                                      QStringLiteral("document-move-vault-root"), 12, "vaultRoot");
    // Without a current folder the document is in the vault root, so that row is preselected. A
    // current id that is not in the list selects nothing here.
    QTreeWidgetItem* selected = currentVaultFolderId ? nullptr : vaultRoot;
    // Vault folders are top-level items, so they stay visible while the library group is closed.
    for (const MoveDialogRow& row : orderedFolderTree(vaultFolders)) {
        QTreeWidgetItem* item = make(new QTreeWidgetItem(tree_), LibraryGlyph::folder, row.folder.name,
                                     QStringLiteral("document-move-vault-") + row.folder.id, folderIndent(row.depth), "vault",
                                     row.folder.id);
        if (currentVaultFolderId && row.folder.id == *currentVaultFolderId && !selected) selected = item;
    }
    if (selected) tree_->setCurrentItem(selected);
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { chooseEntry(item); });
    // Styles that activate on a single click would otherwise toggle the group twice; the
    // keyboard opens it with the arrow keys.
    connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kKindRole).toString() != QLatin1String("group")) chooseEntry(item);
    });
    layout->addWidget(tree_);

    auto* box = new QDialogButtonBox(this);
    auto* cancel = box->addButton(quorvel::tr(parent, "common.cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("common.cancel"));
    // Push buttons in a dialog are auto-default, so Enter could otherwise press Cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(box);
}

void DocumentMoveDestinationDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Scrolling waits until the dialog is shown, when the tree has its final size.
    if (QTreeWidgetItem* current = tree_->currentItem()) tree_->scrollToItem(current);
}

// Also finds rows inside the closed group; returns null when no row has the identifier.
QTreeWidgetItem* DocumentMoveDestinationDialog::entry(const QString& identifier) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        if ((*it)->data(0, kIdentifierRole).toString() == identifier) return *it;
    }
    return nullptr;
}

// The group only opens or closes and leaves the dialog up. Each other known kind stores its
// destination and accepts.
void DocumentMoveDestinationDialog::chooseEntry(QTreeWidgetItem* item) {
    if (!item) return;
    const QString kind = item->data(0, kKindRole).toString();
    const QString folderId = item->data(0, kFolderIdRole).toString();
    if (kind == QLatin1String("group")) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    if (kind == QLatin1String("libraryRoot")) {
        result_ = DocumentMoveDestination::libraryRoot();
    } else if (kind == QLatin1String("vaultRoot")) {
        result_ = DocumentMoveDestination::vaultRoot();
    } else if (kind == QLatin1String("library")) {
        // The flag tells the two stores apart: false for a library folder, true for a vault
        // folder.
        result_ = DocumentMoveDestination{false, folderId};
    } else if (kind == QLatin1String("vault")) {
        result_ = DocumentMoveDestination{true, folderId};
    } else {
        return;
    }
    // Comes after result_ is set, because choose reads it once the dialog reports acceptance.
    accept();
}

QCoro::Task<std::optional<DocumentMoveDestination>> DocumentMoveDestinationDialog::choose(
    QWidget* parent, QList<LibraryFolder> libraryFolders, QList<MoveDialogFolder> vaultFolders,
    std::optional<QString> currentVaultFolderId) {
    // The parent owns the dialog and may destroy it during the wait. The pointer is then null and
    // the answer is none, as after a cancel.
    QPointer<DocumentMoveDestinationDialog> dialog =
        new DocumentMoveDestinationDialog(libraryFolders, vaultFolders, std::move(currentVaultFolderId), parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<DocumentMoveDestination> chosen;
    if (dialog) {
        if (answer == QDialog::Accepted) chosen = dialog->result();
        // Deletion is left to the event loop, in case a handler of the dialog is still on the call
        // stack.
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace quorvel
