/*
 * Shows the library as a folders panel and a documents panel and carries out the folder and
 * document actions started there. deriveFolderBrowserView turns the repository's lists, the open
 * folder and the page's inputs into a plain view; rebuild then recreates the cells and rows from
 * it. Inputs, resizes, language changes and navigation do not touch the widgets themselves: they
 * go through scheduleRebuild, which merges them into one queued build. Actions that change the
 * library run through _change, which lets one run at a time, marks the browser busy meanwhile and
 * reports a failure. Coroutines that wait for a dialog take a guard first and stop if it no longer
 * holds afterwards.
 */
#include "app/ui/library/folder_browser.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <algorithm>

#include "app/core/liveness.h"
#include "app/data/document_repository.h"
#include "app/data/library_folder_pdf_counts.h"
#include "app/l10n/app_strings.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/document_row.h"
#include "app/ui/shell/alphabetical_order.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/library_widgets.h"

namespace quorvel {

namespace {

// The folder name of a cell: an icon and the name on one line, cut with an ellipsis.
class FolderNameButton : public QAbstractButton {
public:
    // The horizontal policy is Ignored, so a long name cannot widen the cell: the layout hands out
    // the width and paintEvent cuts the text to it. The tooltip keeps the full name reachable.
    // WA_Hover makes Qt repaint on enter and leave, which the hover background in paintEvent
    // depends on.
    explicit FolderNameButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setText(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(38);
        QFont bold = font();
        bold.setWeight(QFont::Medium);
        setFont(bold);
    }
    // The 40 pixels beside the text are the 36 to its left, for icon and gaps, plus the 4 to its
    // right in paintEvent; change them together.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 40, 38}; }
    QSize minimumSizeHint() const override { return {40, 38}; }

protected:
    // Draws in layers: hover or pressed background, icon, text, then the focus ring on top. A
    // disabled button gets no background and takes the disabled icon and text colour.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isEnabled() && (underMouse() || isDown())) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(isDown() ? 0xFFE3ECF9 : 0xFFF1F6FD));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 10, 10);
        }
        const QIcon icon = libraryIcon(LibraryGlyph::folder, QColor::fromRgba(0xFF2E6BC6));
        icon.paint(&painter, QRect(8, (height() - 20) / 2, 20, 20), Qt::AlignCenter,
                   isEnabled() ? QIcon::Normal : QIcon::Disabled);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        // In a button 200 pixels wide the text gets 200 - 36 - 4 = 160 pixels. The icon covers x 8
        // to 28, which leaves a gap of 8 before the name.
        const QRect textArea = rect().adjusted(36, 0, -4, 0);
        painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
        if (hasFocus()) {
            painter.setPen(QPen(QColor::fromRgba(0xFF2956A3), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 2.5, -1.5, -2.5), 10, 10);
        }
    }
};

// Returns the folder's own id and those of all its descendants. The list may hold a child before
// its parent, so passes repeat until one adds nothing. With A as the start and the list C (in B),
// B (in A), the first pass adds B, the second C, and the third ends the loop. An id is added once,
// so even parent links that form a ring cannot keep it running.
QSet<QString> folderTreeIds(const QString& folderId, const QList<LibraryFolder>& folders) {
    QSet<QString> ids{folderId};
    for (bool added = true; added;) {
        added = false;
        for (const LibraryFolder& folder : folders) {
            if (folder.parentId() && ids.contains(*folder.parentId()) && !ids.contains(folder.id())) {
                ids.insert(folder.id());
                added = true;
            }
        }
    }
    return ids;
}

// The sort is stable, so folders whose names compare equal keep the order they had in the incoming
// list.
void sortFolders(QList<LibraryFolder>& folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const LibraryFolder& a, const LibraryFolder& b) {
        return compareAlphabetically(a.name(), b.name()) < 0;
    });
}

// Builds the heading label without text; rebuild fills it in. Plain text format matters because a
// folder name can end up here, and a name that looks like markup has to appear as typed.
QLabel* panelHeading(QWidget* parent) {
    auto* heading = new QLabel(parent);
    QFont font = heading->font();
    font.setPixelSize(17);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setFixedHeight(40);
    heading->setTextFormat(Qt::PlainText);
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF073A70));
    heading->setPalette(palette);
    return heading;
}

// Removes and deletes every item of a layout. Only called from the event loop (a
// scheduled build), never from a handler of one of the widgets it deletes.
void clearLayout(QLayout* layout) {
    // A layout item does not own its widget, so both are deleted. The widget goes at once rather
    // than through deleteLater, so old cells are gone before the new ones are added.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
}

}  // namespace

// Computes what both panels show without touching a widget or the repository. An id that is not in
// the list sets folderGone and leaves current empty, so the rest comes out as for the library
// root.
FolderBrowserView deriveFolderBrowserView(const QList<LibraryFolder>& folders,
                                          const QList<LibraryDocument>& documents,
                                          const std::optional<QString>& folderId, const QString& query,
                                          bool favoritesOnly) {
    FolderBrowserView view;
    // The pointers refer into the caller's list and are used only inside this function; the view
    // receives copies, so it can outlive that list.
    QHash<QString, const LibraryFolder*> byId;
    for (const LibraryFolder& folder : folders) byId.insert(folder.id(), &folder);
    if (folderId) {
        if (const LibraryFolder* found = byId.value(*folderId)) {
            view.current = *found;
        } else {
            view.folderGone = true;
        }
    }
    // A query of nothing but spaces counts as no query, so it does not switch the view to
    // filtering.
    const QString trimmedQuery = query.trimmed();
    view.filtering = !trimmedQuery.isEmpty() || favoritesOnly;
    view.counts = libraryFolderPdfCounts(folders, documents);

    if (view.current) {
        // Parent links form a tree; the visited set only keeps a damaged list from
        // looping here.
        QSet<QString> seen;
        // Walks from the open folder up to its root and prepends each step, so the path reads from
        // the root down: with C open inside B inside A it visits C, B, A and yields A, B, C. A
        // parent id without a record ends the walk.
        for (const LibraryFolder* at = &*view.current; at && !seen.contains(at->id());
             at = at->parentId() ? byId.value(*at->parentId()) : nullptr) {
            seen.insert(at->id());
            view.path.prepend(*at);
        }
    }
    // The top-level folder that contains the open one is left out of the folders panel: with B
    // open inside A, A is missing there, and the ancestors row offers it instead. While filtering,
    // the ancestors row is hidden, so every top-level folder stays listed.
    if (!view.filtering && !view.path.isEmpty()) view.hiddenTopLevel = view.path.front().id();

    for (const LibraryFolder& folder : folders) {
        if (!folder.parentId() && folder.id() != view.hiddenTopLevel) view.topLevel.append(folder);
    }
    sortFolders(view.topLevel);
    if (!view.filtering && view.current) {
        for (const LibraryFolder& folder : folders)
            if (folder.parentId() == view.current->id()) view.subfolders.append(folder);
        sortFolders(view.subfolders);
    }

    view.queryKey = alphabeticalKey(trimmedQuery);
    // Empty at the library root, which makes the comparison in the loop below match the documents
    // that have no folder.
    const std::optional<QString> currentId = view.current ? std::optional<QString>(view.current->id()) : std::nullopt;
    for (const LibraryDocument& document : documents) {
        // Only an unfiltered view is limited to the open folder. A search or the favourites filter
        // looks through the documents of the whole library.
        if (!view.filtering && document.folderId() != currentId) continue;
        if (favoritesOnly && !document.isFavorite()) continue;
        if (!view.filtering && !currentId && document.isFavorite()) continue;
        if (!alphabeticalKey(document.name()).contains(view.queryKey)) continue;
        view.documents.append(document);
    }
    // Documents with equal names are ordered by id, so their order does not depend on how the
    // repository happens to list them.
    std::stable_sort(view.documents.begin(), view.documents.end(),
                     [](const LibraryDocument& a, const LibraryDocument& b) {
                         const int byName = compareAlphabetically(a.name(), b.name());
                         if (byName != 0) return byName < 0;
                         return compareCodeUnits(a.id(), b.id()) < 0;
                     });
    return view;
}

FolderBrowser::FolderBrowser(DocumentRepository& repository, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), repository_(repository), callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("folderBrowser"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    favorites_ = makeOutlinedButton(libraryIcon(LibraryGlyph::star), QString(), this);
    favorites_->setObjectName(QStringLiteral("library-favorites"));
    favorites_->setCheckable(true);
    // A checkable button flips itself before clicked arrives, so the flip is undone first. The new
    // state shows once the page has sent it back through setInputs and a build has run.
    connect(favorites_, &QPushButton::clicked, this, [this] {
        // The button shows the page's filter, not its own toggled state.
        favorites_->setChecked(inputs_.favoritesOnly);
        if (isActive()) _toggleFavorites();
    });
    newFolder_ = makeOutlinedButton(libraryIcon(LibraryGlyph::newFolder), QString(), this);
    newFolder_->setObjectName(QStringLiteral("library-new-folder"));
    connect(newFolder_, &QPushButton::clicked, this, [this] {
        if (isActive()) _createFolder();
    });
    navigation_ = makeOutlinedButton(QIcon(), QString(), this);
    navigation_->setObjectName(QStringLiteral("library-navigation"));
    connect(navigation_, &QPushButton::clicked, this, [this] {
        if (isActive()) _browseFolder(std::nullopt);
    });
    // The page's builder arranges the three buttons made above, so they have to exist before this
    // call. The state that belongs in the header follows from the rebuild at the end of the
    // constructor.
    if (callbacks_.headerBuilder) {
        header_ = callbacks_.headerBuilder(favorites_, newFolder_, navigation_, true);
        column->addWidget(header_);
    }

    auto* panelsHolder = new QWidget(this);
    panels_ = new QBoxLayout(QBoxLayout::LeftToRight, panelsHolder);
    panels_->setContentsMargins(0, 0, 0, 0);
    panels_->setSpacing(12);

    foldersPanel_ = new QWidget(panelsHolder);
    foldersPanel_->setObjectName(QStringLiteral("library-folders-panel"));
    // With the width hint ignored in both panels and an equal stretch of 1 for each, they share
    // the width evenly, whatever the length of the names inside.
    foldersPanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    foldersLayout_ = new QVBoxLayout(foldersPanel_);
    foldersLayout_->setContentsMargins(0, 0, 0, 0);
    foldersLayout_->setSpacing(8);
    rootEntry_ = new QPushButton(libraryIcon(LibraryGlyph::home), QString(), foldersPanel_);
    rootEntry_->setObjectName(QStringLiteral("library-root"));
    rootEntry_->setFixedHeight(40);
    rootEntry_->setIconSize(QSize(20, 20));
    rootEntry_->setCursor(Qt::PointingHandCursor);
    rootEntry_->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; border-radius: 12px; color: #2956A3;"
        " font-weight: 600; text-align: left; padding: 0 12px; }"
        "QPushButton:hover { background: #EAF1FB; }"
        "QPushButton:disabled { color: #9AA3AF; }"));
    connect(rootEntry_, &QPushButton::clicked, this, [this] {
        if (isActive()) _browseFolder(std::nullopt);
    });
    foldersLayout_->addWidget(rootEntry_);
    folderList_ = new QWidget(foldersPanel_);
    folderListLayout_ = new QVBoxLayout(folderList_);
    folderListLayout_->setContentsMargins(0, 0, 0, 0);
    folderListLayout_->setSpacing(8);
    foldersLayout_->addWidget(folderList_);
    foldersLayout_->addStretch(1);

    documentsPanel_ = new QWidget(panelsHolder);
    documentsPanel_->setObjectName(QStringLiteral("library-documents-panel"));
    documentsPanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    documentsLayout_ = new QVBoxLayout(documentsPanel_);
    documentsLayout_->setContentsMargins(0, 0, 0, 0);
    documentsLayout_->setSpacing(8);
    heading_ = panelHeading(documentsPanel_);
    heading_->setObjectName(QStringLiteral("library-documents-heading"));
    documentsLayout_->addWidget(heading_);
    ancestors_ = new QWidget(documentsPanel_);
    ancestors_->setObjectName(QStringLiteral("library-ancestors"));
    ancestorsLayout_ = new FlowLayout(ancestors_, 8, 8);
    documentsLayout_->addWidget(ancestors_);
    documentList_ = new QWidget(documentsPanel_);
    documentListLayout_ = new QVBoxLayout(documentList_);
    documentListLayout_->setContentsMargins(0, 0, 0, 0);
    documentListLayout_->setSpacing(8);
    documentsLayout_->addWidget(documentList_);
    documentsLayout_->addStretch(1);

    panels_->addWidget(foldersPanel_, 1);
    panels_->addWidget(documentsPanel_, 1);
    column->addWidget(panelsHolder);

    // Built directly rather than queued, so the browser has its content as soon as it exists. The
    // width may not be final yet; resizeEvent schedules another build if the panel arrangement
    // turns out different.
    rebuild();
}

// Equal inputs are dropped, so the page may call this freely without causing builds. The open
// folder is not touched: when a search is emptied, the view returns to the folder that was open
// before it.
void FolderBrowser::setInputs(const Inputs& inputs) {
    if (inputs == inputs_) return;
    inputs_ = inputs;
    scheduleRebuild();
}

// Any number of calls before the event loop runs again give one build, which reads the state as it
// is by then. Queueing also keeps a click handler from deleting the cell it was called from. The
// call is tied to this object, so Qt drops it if the browser is destroyed first.
void FolderBrowser::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// Compares against the arrangement last applied, so dragging the window edge causes a build only
// when the width crosses kSideBySideWidth. A full build is needed because the document rows are
// also created for one arrangement or the other.
void FolderBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool sideBySide = width() >= kSideBySideWidth;
    if (sideBySide != sideBySide_) scheduleRebuild();
}

void FolderBrowser::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) scheduleRebuild();
    QWidget::changeEvent(event);
}

void FolderBrowser::arrangePanels() {
    sideBySide_ = width() >= kSideBySideWidth;
    panels_->setDirection(sideBySide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    panels_->setSpacing(sideBySide_ ? 12 : 10);
    // Side by side, each panel keeps its own height and sits at the top instead of being stretched
    // to the taller one. Stacked, the alignment is cleared so that each fills its place.
    panels_->setAlignment(foldersPanel_, sideBySide_ ? Qt::AlignTop : Qt::Alignment());
    panels_->setAlignment(documentsPanel_, sideBySide_ ? Qt::AlignTop : Qt::Alignment());
}

// Brings the header buttons and the root entry in line with the language, the inputs and the
// active state. Calling setChecked here emits no clicked signal, so it cannot set off the
// favourites handler.
void FolderBrowser::retranslateHeader(bool atLibraryRoot) {
    favorites_->setText(quorvel::tr(this, "home.favoritesOnly"));
    favorites_->setIcon(libraryIcon(inputs_.favoritesOnly ? LibraryGlyph::starFilled : LibraryGlyph::star));
    favorites_->setChecked(inputs_.favoritesOnly);
    favorites_->setAccessibleName(favorites_->text());
    setOutlinedButtonSelected(favorites_, inputs_.favoritesOnly);
    newFolder_->setText(quorvel::tr(this, "home.newFolder"));
    newFolder_->setAccessibleName(newFolder_->text());
    navigation_->setText(quorvel::tr(this, atLibraryRoot ? "folder.library" : "home.backToLibrary"));
    const bool active = isActive();
    for (QPushButton* button : {favorites_, newFolder_, navigation_, rootEntry_}) button->setEnabled(active);
    rootEntry_->setText(quorvel::tr(this, "folder.library"));
    if (header_ && callbacks_.headerRefresh) callbacks_.headerRefresh(header_, atLibraryRoot);
}

// Replaces the content of both panels from a freshly derived view. The view has to be stored
// before any cell is made, since makeFolderCell reads the counts from it.
void FolderBrowser::rebuild() {
    // Cleared before the work starts, so a change that arrives during the build can schedule the
    // next one instead of being lost.
    rebuildScheduled_ = false;
    view_ = deriveFolderBrowserView(repository_.folders(), repository_.documents(), folderId_, inputs_.query,
                                    inputs_.favoritesOnly);
    // The open folder no longer exists, so the browser falls back to the root. This has to come
    // before atLibraryRoot is computed, or the header would still be set up for a folder.
    if (view_.folderGone) folderId_.reset();
    arrangePanels();
    const bool atLibraryRoot = !folderId_ && !inputs_.favoritesOnly;
    retranslateHeader(atLibraryRoot);
    const bool active = isActive();

    clearLayout(folderListLayout_);
    for (const LibraryFolder& folder : view_.topLevel) folderListLayout_->addWidget(makeFolderCell(folder, folderList_));
    // A hidden widget takes no space or spacing in a Qt layout, so an empty list leaves no gap.
    folderList_->setVisible(!view_.topLevel.isEmpty());

    // The favourites filter comes before the query, so with both set the heading names the
    // favourites; the name of the open folder appears only when neither filter is on.
    if (inputs_.favoritesOnly) {
        heading_->setText(quorvel::tr(this, "home.favoritesOnly"));
    } else if (!inputs_.query.trimmed().isEmpty()) {
        heading_->setText(quorvel::tr(this, "home.searchResults"));
    } else if (view_.current) {
        heading_->setText(view_.current->name());
    } else {
        heading_->setText(quorvel::tr(this, "home.recent"));
    }
    heading_->setToolTip(heading_->text());

    clearLayout(ancestorsLayout_);
    const bool showAncestors = !view_.filtering && view_.path.size() > 1;
    if (showAncestors) {
        // Stops one short of the end because the last entry is the open folder, which the heading
        // already names. For the path A, B, C the row offers A and B.
        for (qsizetype i = 0; i + 1 < view_.path.size(); ++i) {
            const LibraryFolder& ancestor = view_.path[i];
            QPushButton* button = makeOutlinedButton(libraryIcon(LibraryGlyph::chevronRight), ancestor.name(), ancestors_);
            button->setObjectName(QStringLiteral("library-ancestor-") + ancestor.id());
            // The chevron follows the name.
            button->setLayoutDirection(Qt::RightToLeft);
            button->setMaximumWidth(320);
            button->setEnabled(active);
            const QString id = ancestor.id();
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (isActive()) _browseFolder(id);
            });
            ancestorsLayout_->addWidget(button);
        }
    }
    ancestors_->setVisible(showAncestors);

    clearLayout(documentListLayout_);
    for (const LibraryFolder& folder : view_.subfolders)
        documentListLayout_->addWidget(makeFolderCell(folder, documentList_));
    int number = 0;
    for (const LibraryDocument& document : view_.documents) {
        DocumentRow::Callbacks row;
        // The row's callbacks hold a guarded pointer to the browser and a copy of the record,
        // since a later build replaces both the row and view_.
        QPointer<FolderBrowser> self(this);
        row.onOpen = [self, document] {
            if (self && self->callbacks_.onOpen) self->callbacks_.onOpen(document);
        };
        row.onFavorite = [self, document] {
            if (!self) return;
            DocumentRepository* repository = &self->repository_;
            const QString id = document.id();
            // Captures the repository and the id rather than the browser, so the coroutine does
            // not touch the browser after its wait.
            self->_change([repository, id]() -> QCoro::Task<void> {
                auto toggling = repository->toggleFavorite(id);
                co_await toggling;
            });
        };
        row.onMove = [self, document] {
            if (self) self->_moveDocument(document);
        };
        // The optional callbacks are tested here, when the row is built, and not again inside the
        // lambdas. An action the page does not provide stays an empty function, and the
        // availability below disables its menu entry.
        if (callbacks_.onRemove) {
            row.onRemove = [self, document] {
                if (self) self->callbacks_.onRemove(document);
            };
        }
        if (callbacks_.onPrint) {
            row.onPrint = [self, document] {
                if (self) self->callbacks_.onPrint(document);
            };
        }
        if (callbacks_.onShare) {
            row.onShare = [self, document] {
                if (self) self->callbacks_.onShare(document);
            };
        }
        // Filled by position in the order print, share, move, remove. All four are bool, so a
        // swapped pair would compile and disable the wrong entry.
        DocumentRow::MenuAvailability availability{bool(callbacks_.onPrint), bool(callbacks_.onShare), true,
                                                    bool(callbacks_.onRemove)};
        documentListLayout_->addWidget(
            new DocumentRow(++number, document, sideBySide_, active, std::move(row), availability, documentList_));
    }
    // Depends on the documents alone, so a folder that has subfolders but no documents shows their
    // cells with this card below them.
    if (inputs_.hasLibraryContent && view_.documents.isEmpty()) {
        auto* card = new OutlinedCard(documentList_);
        card->setObjectName(QStringLiteral("library-empty-filter"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(16, 18, 16, 18);
        auto* text = new QLabel(quorvel::tr(this, view_.filtering ? "home.noFilterMatch" : "folder.empty"), card);
        text->setObjectName(QStringLiteral("library-empty-filter.text"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        layout->addWidget(text);
        // A word found in no name may still be inside a PDF: say what is searched.
        if (!inputs_.query.trimmed().isEmpty()) {
            auto* hint = new QLabel(quorvel::tr(this, "home.searchInsideHint"), card);
            hint->setObjectName(QStringLiteral("library-empty-filter.hint"));
            hint->setAlignment(Qt::AlignCenter);
            hint->setWordWrap(true);
            layout->addWidget(hint);
        }
        documentListLayout_->addWidget(card);
    }
    documentList_->setVisible(documentListLayout_->count() > 0);
    // Emitted last, when both panels hold their new content and visibility.
    emit rebuilt();
}

// Builds the cell for a folder in either panel: the name opens the folder, the button at the end
// opens its menu. The handlers keep copies of the id or the record, because the reference points
// into view_, which the next build replaces.
QWidget* FolderBrowser::makeFolderCell(const LibraryFolder& folder, QWidget* parent) {
    auto* cell = new OutlinedCard(parent);
    cell->setObjectName(QStringLiteral("library-folder-") + folder.id());
    cell->setFixedHeight(40);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(2, 0, 0, 0);
    row->setSpacing(4);
    const bool active = isActive();
    auto* name = new FolderNameButton(folder.name(), cell);
    name->setObjectName(QStringLiteral("folder.open"));
    name->setEnabled(active);
    const QString id = folder.id();
    connect(name, &QAbstractButton::clicked, this, [this, id] {
        if (isActive()) _browseFolder(id);
    });
    row->addWidget(name, 1);
    // A folder without an entry in the counts shows 0. Only a count of exactly 1 uses the singular
    // text; 0 takes the same text as 2 or more.
    const int count = view_.counts.value(folder.id(), 0);
    auto* countLabel = new QLabel(
        quorvel::trArgs(this, count == 1 ? "folder.pdfCountOne" : "folder.pdfCount", {{QStringLiteral("count"), count}}),
        cell);
    countLabel->setObjectName(QStringLiteral("folder.count"));
    QPalette muted = countLabel->palette();
    muted.setColor(QPalette::WindowText, QColor::fromRgba(0xFF5B6B80));
    countLabel->setPalette(muted);
    row->addWidget(countLabel);
    auto* options = new QToolButton(cell);
    options->setObjectName(QStringLiteral("folder.options"));
    options->setAutoRaise(true);
    options->setFixedSize(40, 40);
    options->setIconSize(QSize(20, 20));
    options->setIcon(libraryIcon(LibraryGlyph::more));
    options->setToolTip(quorvel::tr(this, "folder.options"));
    options->setEnabled(active);
    connect(options, &QToolButton::clicked, this, [this, folder, options] { openFolderMenu(folder, options); });
    row->addWidget(options);
    return cell;
}

void FolderBrowser::openFolderMenu(const LibraryFolder& folder, QWidget* anchor) {
    // The check is repeated when an entry is chosen, since the browser can become inactive while
    // the menu is open.
    if (!isActive()) return;
    // The menu belongs to the browser, not to the cell that a build may replace.
    QMenu* menu = makeEntryMenu(this, QStringLiteral("folder.menu"));
    struct Entry {
        const char* value;
        LibraryGlyph glyph;
        const char* key;
    };
    const Entry entries[] = {
        {"rename", LibraryGlyph::newFolder, "folder.renameShort"},
        {"move", LibraryGlyph::move, "folder.moveEntireTo"},
        {"delete", LibraryGlyph::remove, "folder.remove"},
    };
    for (const Entry& entry : entries) {
        QAction* action = menu->addAction(libraryIcon(entry.glyph), quorvel::tr(this, entry.key));
        action->setObjectName(QString::fromLatin1(entry.value));
        const QString value = QString::fromLatin1(entry.value);
        connect(action, &QAction::triggered, this, [this, folder, value] {
            // From the event loop, once the menu has closed.
            QMetaObject::invokeMethod(
                this,
                [this, folder, value] {
                    if (!isActive()) return;
                    if (value == QLatin1String("rename")) {
                        _renameFolder(folder);
                    } else if (value == QLatin1String("move")) {
                        _moveFolder(folder);
                    } else {
                        _deleteFolder(folder);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    // Opens with its corner at the bottom left of the button and returns at once; the choice
    // arrives later through the triggered handlers.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// Opening a folder also ends the favourites filter and the search, because a filtered view ignores
// the open folder. If the callbacks change the inputs right away, that and the new folder still
// lead to a single build, since builds are queued. An empty id means the library root.
void FolderBrowser::_browseFolder(std::optional<QString> folderId) {
    if (inputs_.favoritesOnly && callbacks_.onFavoritesOnlyChanged) callbacks_.onFavoritesOnlyChanged(false);
    if (callbacks_.onClearSearch) callbacks_.onClearSearch();
    folderId_ = std::move(folderId);
    scheduleRebuild();
}

// Switching the filter in either direction returns to the library root. Only the wanted value is
// reported here; inputs_ keeps the old one until the page calls setInputs.
void FolderBrowser::_toggleFavorites() {
    folderId_.reset();
    scheduleRebuild();
    if (callbacks_.onFavoritesOnlyChanged) callbacks_.onFavoritesOnlyChanged(!inputs_.favoritesOnly);
}

// Runs one change at a time; a call while another is running, or while the inputs are disabled, is
// dropped silently. The action is taken by value so that it lives in this coroutine's frame: a
// coroutine lambda reads its captures from the lambda object, which must therefore outlast the
// wait.
QCoro::Task<void> FolderBrowser::_change(std::function<QCoro::Task<void>()> action) {
    if (busy_ || !inputs_.enabled) co_return;
    ContinuationGuard alive(this);
    busy_ = true;
    // Builds once now, so the controls reflect the busy state, and once more when the change has
    // ended, with or without an error.
    scheduleRebuild();
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        // The exception is kept instead of being reported here, so that busy_ is cleared first and
        // onError finds a browser that accepts the next change.
        failure = std::current_exception();
    }
    // The browser may have been destroyed during the wait; from here on its members are touched
    // only if it still exists.
    if (!alive) co_return;
    busy_ = false;
    scheduleRebuild();
    if (failure && callbacks_.onError) callbacks_.onError(failure);
}

QCoro::Task<void> FolderBrowser::_createFolder() {
    // Taken before the dialog opens, so that it covers the whole time the user spends there. A
    // cancelled dialog or an empty name ends the action without a change.
    ContinuationGuard current = screenGuard(this, &repository_);
    auto asking = askFolderName(this, "folder.new", QString(), "folder.save");
    const std::optional<QString> name = co_await asking;
    if (!name || name->isEmpty() || !current) co_return;
    auto changing = _change([this, name = *name, current]() -> QCoro::Task<void> {
        // The parent is the folder open when the change starts, and the library root if there is
        // none. On success the new folder is opened, which also clears the filters.
        auto creating = repository_.createFolder(name, folderId_);
        const LibraryFolder created = co_await creating;
        if (current) _browseFolder(created.id());
    });
    co_await changing;
}

QCoro::Task<void> FolderBrowser::_renameFolder(LibraryFolder folder) {
    ContinuationGuard current = screenGuard(this, &repository_);
    auto asking = askFolderName(this, "folder.rename", folder.name(), "folder.save");
    const std::optional<QString> name = co_await asking;
    if (!name || name->isEmpty() || !current) co_return;
    DocumentRepository* repository = &repository_;
    auto changing = _change([repository, id = folder.id(), name = *name]() -> QCoro::Task<void> {
        auto renaming = repository->renameFolder(id, name);
        co_await renaming;
    });
    co_await changing;
}

QCoro::Task<void> FolderBrowser::_moveFolder(LibraryFolder folder) {
    if (!repository_.isAccessible()) co_return;
    // Remembers the access and account generations: a move chosen after the account
    // changed is dropped without a word.
    ContinuationGuard current = screenGuard(this, &repository_);
    // The folder and everything below it are left out of the choices, so it cannot be moved into
    // its own tree. The same set later tells whether the user is looking at something inside it.
    const QSet<QString> excluded = folderTreeIds(folder.id(), repository_.folders());
    FolderPickerOptions options;
    for (const LibraryFolder& candidate : repository_.folders())
        if (!excluded.contains(candidate.id())) options.folders.append(candidate);
    options.title = quorvel::tr(this, "folder.moveEntireTo");
    options.rootLabel = quorvel::tr(this, "folder.library");
    options.selectedFolderId = folder.parentId();
    options.allowVault = bool(callbacks_.onMoveFolderToVault);
    auto choosing = FolderPickerDialog::choose(this, options);
    const std::optional<FolderDestination> destination = co_await choosing;
    if (!destination || !current || !repository_.isAccessible()) co_return;
    auto changing = _change([this, folder, destination = *destination, excluded, current]() -> QCoro::Task<void> {
        if (!current || !repository_.isAccessible()) co_return;
        // Noted before the move, because the open folder may have been reset by the time the wait
        // ends.
        const bool viewInside = folderId_ && excluded.contains(*folderId_);
        if (destination.vault) {
            auto moving = callbacks_.onMoveFolderToVault(folder);
            co_await moving;
        } else {
            auto moving = repository_.moveFolder(folder.id(), destination.folderId);
            co_await moving;
        }
        if (!current || !viewInside) co_return;
        const QList<LibraryFolder> folders = repository_.folders();
        const auto after = std::find_if(folders.begin(), folders.end(),
                                        [&folder](const LibraryFolder& f) { return f.id() == folder.id(); });
        // Leaves for the root only if the folder really went elsewhere. With the user inside X,
        // moving X from P to Q opens the root, while choosing P again changes nothing in the view.
        // A folder that is no longer in the list counts as moved.
        if (after == folders.end() || after->parentId() != folder.parentId()) _browseFolder(std::nullopt);
    });
    co_await changing;
}

QCoro::Task<void> FolderBrowser::_deleteFolder(LibraryFolder folder) {
    ContinuationGuard current = screenGuard(this, &repository_);
    auto asking = askConfirmation(this, quorvel::trArgs(this, "folder.removeNamed", {{QStringLiteral("name"), folder.name()}}),
                                  quorvel::tr(this, "folder.removePrompt"), "folder.remove");
    const bool confirmed = co_await asking;
    if (!confirmed || !current) co_return;
    auto changing = _change([this, folder, current]() -> QCoro::Task<void> {
        // Noted before the wait: the build that the change announces may already have
        // left the removed folder for the root.
        const bool viewing = folderId_ == folder.id();
        auto deleting = repository_.deleteFolder(folder.id());
        co_await deleting;
        // Goes up to the parent of the deleted folder, or to the root if it had none. This covers
        // only the folder itself being open; if a subfolder was open and vanished too, rebuild
        // finds it gone and falls back to the root.
        if (current && viewing) {
            folderId_ = folder.parentId();
            scheduleRebuild();
        }
    });
    co_await changing;
}

// Takes the record by value because the row and the view it came from can be replaced while the
// picker is open.
QCoro::Task<void> FolderBrowser::_moveDocument(LibraryDocument document) {
    ContinuationGuard current = screenGuard(this, &repository_);
    FolderPickerOptions options;
    options.folders = repository_.folders();
    options.selectedFolderId = document.folderId();
    options.allowVault = bool(callbacks_.onMoveToVault);
    auto choosing = FolderPickerDialog::choose(this, options);
    const std::optional<FolderDestination> destination = co_await choosing;
    if (!destination || !current) co_return;
    // This destination goes to the page's callback instead of the repository. The picker is told
    // to allow it only when that callback is set, so it is called without another test.
    if (destination->vault) {
        auto changing = _change([this, document]() -> QCoro::Task<void> {
            auto moving = callbacks_.onMoveToVault(document);
            co_await moving;
        });
        co_await changing;
        co_return;
    }
    DocumentRepository* repository = &repository_;
    auto changing = _change([repository, id = document.id(), folderId = destination->folderId]() -> QCoro::Task<void> {
        auto assigning = repository->assignDocumentFolder(id, folderId);
        co_await assigning;
    });
    co_await changing;
}

}  // namespace quorvel
