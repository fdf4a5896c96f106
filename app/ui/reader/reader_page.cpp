/*
 * Shows several open documents as tabs of one route, with one page widget per tab that is made
 * when the tab is first selected. `tabs_` keeps the order and the previews, `pages_` the widgets;
 * the document id joins them, and `select` brings both together. Documents handed over from
 * elsewhere go to the newest qualifying workspace, or a new one is pushed. Closing and leaving
 * first ask the pages about pending edits. Those questions suspend, so the coroutines check a
 * QPointer and `left_` and look tabs up again afterwards. `didPop` takes the workspace off the
 * live list and disposes its previews.
 */
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/vault/vault_page.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/date_time.h"
#include "app/data/document_repository.h"
#include "app/data/library_preview_save.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/global_pdf_actions.h"
#include "app/ui/shell/desktop_brand_header.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"

namespace quorvel {

namespace {

// Runs `action` on the workspace's selected document, while the workspace lives.
QCoro::Task<void> onActiveDocument(QPointer<ReaderPage> workspace,
                                   std::function<QCoro::Task<void>(ReaderDocumentPage& page)> action) {
    if (!workspace) co_return;
    auto running = workspace->_withActiveDocument(std::move(action));
    co_await running;
}

// Live workspaces, oldest first.
QList<QPointer<ReaderPage>>& liveWorkspaces() {
    // Entries turn null when a workspace is destroyed, so readers must skip nulls; `didPop`
    // removes its own entry and prunes the null ones.
    static QList<QPointer<ReaderPage>> workspaces;
    return workspaces;
}

// Each workspace copies this shared pointer when it is built, so replacing the default affects
// later workspaces and leaves the open ones with the commands they started with.
std::shared_ptr<const ReaderExternalCommands>& defaultCommands() {
    static std::shared_ptr<const ReaderExternalCommands> commands = std::make_shared<ReaderExternalCommands>();
    return commands;
}

// The folder of a preview goes when its disposal has run; the preview lives in the
// disposal's own frame until then.
void disposePreview(std::shared_ptr<MacOSPdfPreview> preview, Clock& clock) {
    if (!preview) return;
    // The lambda captures nothing and takes the preview and the clock as parameters: parameters
    // move into the coroutine frame, while captures would die with this temporary lambda at the
    // first suspension. The returned task is dropped and the coroutine runs on by itself, so the
    // clock must outlive it.
    [](std::shared_ptr<MacOSPdfPreview> held, Clock* on) -> QCoro::Task<void> {
        auto disposing = held->dispose(*on);
        co_await disposing;
    }(std::move(preview), &clock);
}

// Adds the extension unless the name already ends with it in some letter case: "plan" becomes
// "plan.pdf", "Plan.PDF" stays as it is.
QString withPdfExtension(const QString& name) {
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
}

}  // namespace

// Lets a preview stand in a tab like a library document. The document's id is the preview's id,
// which is how `indexOf`, `page` and the duplicate checks find preview tabs.
LibraryDocument previewPlaceholder(const MacOSPdfPreview& preview) {
    const DateTime now = DateTime::now();
    return LibraryDocument(preview.id(), preview.id(), preview.displayName(), now, now, false, std::nullopt, true);
}

// ---- the tab button ----

ReaderTabButton::ReaderTabButton(QString id, QWidget* parent) : QWidget(parent), id_(std::move(id)) {
    setObjectName(QStringLiteral("reader-tab"));
    setFixedWidth(ReaderPage::kTabWidth);
    setFixedHeight(ReaderPage::kTabStripHeight - 8);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(libraryIcon(LibraryGlyph::pdf, QColor::fromRgb(0xC62828)).pixmap(18, 18));
    row->addWidget(icon);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("reader-tab-name"));
    label_->setMinimumWidth(10);
    // The Ignored policy keeps a long name from widening the fixed-width tab; the label takes the
    // space left over and `elide` cuts the text to it.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label_, 1);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("reader-tab-close"));
    close_->setAutoRaise(true);
    close_->setIcon(libraryIcon(LibraryGlyph::clear));
    close_->setIconSize(QSize(14, 14));
    close_->setFixedSize(26, 26);
    row->addWidget(close_);
    connect(close_, &QToolButton::clicked, this, &ReaderTabButton::closeRequested);
}

// Keeps the full name in `name_` and in the tooltips, since the label itself may show a shortened
// text. The font is set before `elide` because bold text is wider and the cut is measured with the
// label's font.
void ReaderTabButton::set(const QString& name, bool selected, const QString& closeTip) {
    name_ = name;
    selected_ = selected;
    QFont font = label_->font();
    font.setBold(selected);
    label_->setFont(font);
    setToolTip(name);
    label_->setToolTip(name);
    close_->setToolTip(closeTip);
    close_->setAccessibleName(closeTip);
    elide();
    update();
}

// Measures from `name_`, not from the label's current text, so a tab that grows gets its letters
// back. The width is taken as at least 10, which covers a label that has not been laid out yet.
void ReaderTabButton::elide() {
    label_->setText(QFontMetrics(label_->font()).elidedText(name_, Qt::ElideRight, std::max(10, label_->width())));
}

void ReaderTabButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void ReaderTabButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit pressed();
    QWidget::mousePressEvent(event);
}

void ReaderTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 4, -1, 0);
    painter.setPen(QPen(QColor::fromRgb(selected_ ? 0x2956A3 : 0xD3DAE6), 1));
    painter.setBrush(selected_ ? QColor(Qt::white) : QColor::fromRgb(0xEEF2F8));
    // The box is drawn 8 pixels past the bottom edge, as much as the corner radius, so the lower
    // round corners fall outside the widget and the tab looks joined to what is below it.
    painter.drawRoundedRect(box.adjusted(0, 0, 0, 8), 8, 8);
    // The selected tab's bar is 3 pixels high and starts 8 pixels in from both sides, which keeps
    // it clear of the rounded corners.
    if (selected_) painter.fillRect(QRectF(box.left() + 8, box.top(), box.width() - 16, 3), QColor::fromRgb(0x2956A3));
}

// ---- the workspace ----

ReaderPage::ReaderPage(DocumentRepository& repository, Fields fields, QWidget* parent)
    : QWidget(parent), repository_(repository), fields_(std::move(fields)), commands_(defaultCommands()) {
    setObjectName(QStringLiteral("readerPage"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // The generation is remembered here and compared in `_refreshDocumentMetadata` on each
    // repository change; a different number there closes the whole workspace.
    sessionGeneration_ = repository_.accessGeneration();
    connect(&repository_, &DocumentRepository::changed, this, &ReaderPage::_refreshDocumentMetadata);

    // The tabs: the remembered documents, the previews, then the asked document.
    QList<LibraryDocument> candidates = fields_.documents;
    for (const auto& preview : fields_.previews)
        if (preview) candidates.push_back(previewPlaceholder(*preview));
    candidates.push_back(fields_.document);
    for (const LibraryDocument& candidate : candidates) {
        // The first candidate with an id decides the tab's place. When `openPreviews` passes its
        // last preview's placeholder as the asked document, that candidate is skipped here,
        // because the preview itself has already made the tab.
        if (indexOf(candidate.id()) >= 0) continue;
        ReaderTab tab{candidate, std::nullopt, nullptr};
        // The loop runs to its end, so of two previews with the same id the later one is attached
        // to the tab and the earlier one is released below.
        for (const auto& preview : fields_.previews)
            if (preview && preview->id() == candidate.id()) tab.preview = preview;
        // The tool goes to the asked document's tab alone; the other tabs open without one.
        if (candidate.id() == fields_.document.id()) tab.initialTool = fields_.initialTool;
        tabs_.push_back(std::move(tab));
    }
    // Previews that became no tab (a repeated id) are released.
    for (auto& preview : fields_.previews) {
        bool used = false;
        for (const ReaderTab& tab : tabs_) used = used || tab.preview == preview;
        if (!used) releasePreviewLater(preview);
    }
    // The tabs hold the previews from here on. Keeping the list too would leave a second set of
    // owners alive after a tab is closed.
    fields_.previews.clear();
    const bool selectedIsTab = fields_.selectedId && indexOf(*fields_.selectedId) >= 0;
    // A remembered selection counts only if it became a tab; otherwise the asked document is
    // selected, which always has a tab because it was the last candidate.
    selectedId_ = selectedIsTab ? *fields_.selectedId : fields_.document.id();
    liveWorkspaces().push_back(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QuorvelBrandAppBar::Options closingBar;
    closingBar.showTitleRow = true;
    closingBar.title = QuorvelBrandAppBar::titleLabel(QStringLiteral("PDF QUORVEL"));
    closingBar_ = new QuorvelBrandAppBar(closingBar, this);
    // Stays hidden until `_refreshDocumentMetadata` ends the session and shows it in place of
    // `normalView_`.
    closingBar_->hide();
    column->addWidget(closingBar_);

    normalView_ = new QWidget(this);
    column->addWidget(normalView_, 1);
    auto* normal = new QVBoxLayout(normalView_);
    normal->setContentsMargins(0, 0, 0, 0);
    normal->setSpacing(0);
    QPointer<ReaderPage> self(this);
    // The account menu prints and shares the selected document; its way home leaves
    // the workspace as the logo does.
    AccountAction::Options account;
    account.repository = &repository_;
    addComputerPdfActions(account);
    offerVaultPinChange(account);
    account.onPrint = [self] {
        return onActiveDocument(self, [](ReaderDocumentPage& page) { return page._print(); });
    };
    // Both entries run the same share; the destination differs only in the message shown before
    // it. The string is copied into each closure because the loop variables are gone when the menu
    // is used.
    for (auto [action, destination] : {std::pair{&account.onWhatsApp, QStringLiteral("WhatsApp")},
                                       std::pair{&account.onEmail, QStringLiteral("Mail")}}) {
        *action = [self, destination = destination] {
            return onActiveDocument(self, [self, destination](ReaderDocumentPage& page) {
                return self->_shareActiveOnIOS(page, destination);
            });
        };
    }
    account.onNavigateHome = [self] {
        if (self) self->_resolveExit(true);
    };
    account_ = new AccountAction(std::move(account));
    header_ = new DesktopBrandHeader(account_, [self] {
        if (self) self->_resolveExit(true);
    }, normalView_);
    normal->addWidget(header_);

    auto* strip = new QFrame(normalView_);
    strip->setObjectName(QStringLiteral("reader-tab-strip"));
    strip->setFixedHeight(kTabStripHeight);
    strip->setStyleSheet(QStringLiteral("#reader-tab-strip { background: #E4EAF4; border-bottom: 1px solid #C9D3E3; }"));
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(6, 0, 6, 0);
    stripRow->setSpacing(4);
    back_ = new QToolButton(strip);
    back_->setObjectName(QStringLiteral("reader-desktop-back-button"));
    back_->setAutoRaise(true);
    back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back_->setIconSize(QSize(22, 22));
    back_->setFixedSize(40, 40);
    connect(back_, &QToolButton::clicked, this, [self] {
        if (self) self->_resolveExit(false);
    });
    stripRow->addWidget(back_);
    tabScroll_ = new QScrollArea(strip);
    tabScroll_->setObjectName(QStringLiteral("reader-tab-row"));
    tabScroll_->setFrameShape(QFrame::NoFrame);
    tabScroll_->setWidgetResizable(true);
    tabScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabScroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                             "QScrollBar:horizontal { height: 5px; background: transparent; }"
                                             "QScrollBar::handle:horizontal { background: #AEB9CB; border-radius: 2px; }"
                                             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"));
    // Has no parent yet; `setWidget` below hands it to the scroll area, which then owns it.
    tabRow_ = new QWidget;
    tabRowLayout_ = new QHBoxLayout(tabRow_);
    tabRowLayout_->setContentsMargins(0, 4, 0, 0);
    tabRowLayout_->setSpacing(4);
    // The stretch stays the last item and pushes the tabs to the left; `rebuildTabStrip` inserts
    // the buttons by index in front of it.
    tabRowLayout_->addStretch(1);
    tabScroll_->setWidget(tabRow_);
    stripRow->addWidget(tabScroll_, 1);
    normal->addWidget(strip);

    pageStack_ = new QStackedWidget(normalView_);
    pageStack_->setObjectName(QStringLiteral("reader-pages"));
    emptyPage_ = new QWidget(pageStack_);
    pageStack_->addWidget(emptyPage_);
    normal->addWidget(pageStack_, 1);

    // Builds the page of the selected tab only; the other tabs get theirs when they are first
    // selected. Nothing is reported, since opening the workspace does not change the session it
    // was given.
    select(*selectedId_, false);
    redraw();
}

ReaderPage::~ReaderPage() {
    // Covers a workspace that is destroyed without having been popped. After a normal pop `left_`
    // is already set and the call does nothing.
    didPop();
}

QList<ReaderPage*> ReaderPage::workspaces() {
    QList<ReaderPage*> live;
    for (const auto& workspace : liveWorkspaces())
        if (workspace) live.push_back(workspace);
    return live;
}

void ReaderPage::setExternalCommands(std::shared_ptr<const ReaderExternalCommands> commands) {
    // A null argument resets the default to an empty set of commands, so the pointer that
    // workspaces copy is never null.
    defaultCommands() = commands ? std::move(commands) : std::make_shared<ReaderExternalCommands>();
}

// Tells whether the workspace can take documents handed over. Before its first show it has no
// navigator and does not qualify; neither does one that is covered by another route, is closing or
// has been left.
bool ReaderPage::qualifies() const {
    if (left_ || closing_ || !navigator_) return false;
    // Still a route of its navigator: pushed and not popped.
    if (!navigator_->hasRoute(this)) return false;
    return !covered_;
}

QCoro::Task<bool> ReaderPage::openInActiveWorkspace(DocumentRepository& repository, QList<LibraryDocument> documents) {
    const QList<ReaderPage*> live = workspaces();
    // Goes from the newest workspace to the oldest and stops at the first that shares the
    // repository and qualifies. True means that such a workspace was asked to open the documents;
    // false tells the caller to push a new one.
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        ReaderPage* workspace = *it;
        if (&workspace->repository_ != &repository || !workspace->qualifies()) continue;
        QPointer<ReaderPage> taking(workspace);
        // The ids are collected before the list is moved away, because they are still needed after
        // the wait.
        QStringList ids;
        for (const LibraryDocument& document : documents) ids << document.id();
        auto opening = workspace->_openDocuments(std::move(documents));
        co_await opening;
        // An exit question may be on screen while the files arrive. Noting their ids lets
        // `_resolveExit` keep these tabs open instead of leaving with tabs the user was never
        // asked about.
        if (taking && taking->exiting_) taking->handedOverWhileExiting_ << ids;
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> ReaderPage::openPreviewsInActiveWorkspace(DocumentRepository& repository,
                                                            std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                                            std::optional<ReaderTool> initialTool) {
    const QList<ReaderPage*> live = workspaces();
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        ReaderPage* workspace = *it;
        if (&workspace->repository_ != &repository || !workspace->qualifies()) continue;
        QPointer<ReaderPage> taking(workspace);
        QStringList ids;
        // Same order as in `openInActiveWorkspace`: the ids are read while the previews are still
        // here, then the vector is moved into the workspace.
        for (const auto& preview : previews) ids << preview->id();
        auto opening = workspace->_openPreviews(std::move(previews), initialTool);
        co_await opening;
        if (taking && taking->exiting_) taking->handedOverWhileExiting_ << ids;
        co_return true;
    }
    co_return false;
}

QCoro::Task<void> ReaderPage::open(QWidget* context, DocumentRepository& repository, LibraryDocument document,
                                   std::optional<ReaderTool> initialTool) {
    QPointer<QWidget> guard(context);
    // A request with a tool skips the open workspaces and gets a route of its own, because
    // `_openDocuments` has no way to pass a tool on to a tab.
    if (!initialTool) {
        auto handing = openInActiveWorkspace(repository, QList<LibraryDocument>{document});
        if (co_await handing) co_return;
    }
    if (!guard) co_return;
    // Needed only on this path: a workspace that takes the document marks it as opened itself, in
    // `_openDocuments`.
    auto marking = repository.markOpened(document.id());
    co_await marking;
    if (!guard) co_return;
    Navigator* navigator = Navigator::of(guard);
    if (!navigator) throw std::logic_error("the reader opens from a route stack");
    Fields fields{document, initialTool, {}, {}, std::nullopt, {}};
    navigator->push(new ReaderPage(repository, std::move(fields)), QStringLiteral("reader"));
}

QCoro::Task<void> ReaderPage::openPreviews(QWidget* context, DocumentRepository& repository,
                                           std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                           std::optional<ReaderTool> initialTool) {
    if (previews.empty()) co_return;
    QPointer<QWidget> guard(context);
    // The previews are passed as a copy, since the fallback below still needs them when no
    // workspace takes them. The copy shares the same preview objects.
    auto handing = openPreviewsInActiveWorkspace(repository, previews, initialTool);
    if (co_await handing) co_return;
    Navigator* navigator = guard ? Navigator::of(guard) : nullptr;
    if (!navigator) throw std::logic_error("the reader opens from a route stack");
    // The placeholder reads `previews.back()` before the vector is moved from: the items of a
    // braced list are evaluated from left to right. Turning this into an ordinary call with
    // parentheses would lose that order.
    Fields fields{previewPlaceholder(*previews.back()), initialTool, {}, std::move(previews), std::nullopt, {}};
    navigator->push(new ReaderPage(repository, std::move(fields)), QStringLiteral("reader"));
}

bool ReaderPage::anyPendingEdits() {
    for (ReaderPage* workspace : workspaces())
        if (workspace->onScreen() && workspace->_hasPendingEdits()) return true;
    return false;
}

// Asks the workspaces newest first and stops at the first refusal; those that left before it stay
// closed. False therefore means that at least one workspace with pending edits is still open.
QCoro::Task<bool> ReaderPage::resolveExitOfAllWorkspaces() {
    const QList<ReaderPage*> live = workspaces();
    QList<QPointer<ReaderPage>> guarded;
    // Guarded pointers are needed because one exit goes back to the first route, which can destroy
    // workspaces that are still waiting in this list.
    for (auto it = live.rbegin(); it != live.rend(); ++it) guarded.push_back(*it);
    for (const QPointer<ReaderPage>& workspace : guarded) {
        if (!workspace || !workspace->onScreen() || !workspace->_hasPendingEdits()) continue;
        auto exiting = workspace->_resolveExit(true);
        const bool left = co_await exiting;
        if (!left) co_return false;
    }
    co_return true;
}

QStringList ReaderPage::tabIds() const {
    QStringList ids;
    for (const ReaderTab& tab : tabs_) ids.push_back(tab.document.id());
    return ids;
}

// Returns -1 for an unknown id. An index is good only until the next suspension or tab change, so
// coroutines keep the id and ask again.
int ReaderPage::indexOf(const QString& id) const {
    for (int i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].document.id() == id) return i;
    return -1;
}

// Null is a normal answer for a tab that has not been selected yet, because its page does not
// exist so far.
ReaderDocumentPage* ReaderPage::page(const QString& documentId) const {
    for (const auto& entry : pages_)
        if (entry.first == documentId) return entry.second;
    return nullptr;
}

ReaderDocumentPage* ReaderPage::selectedPage() const {
    return selectedId_ ? page(*selectedId_) : nullptr;
}

QList<ReaderTabButton*> ReaderPage::tabButtons() const {
    QList<ReaderTabButton*> buttons;
    // The layout also holds the trailing stretch. It has no widget, and `qobject_cast` gives null
    // for null, so it drops out here.
    for (int i = 0; i < tabRowLayout_->count(); ++i)
        if (auto* button = qobject_cast<ReaderTabButton*>(tabRowLayout_->itemAt(i)->widget())) buttons.push_back(button);
    return buttons;
}

// Looks at pages, not tabs: a tab without a page has never been shown and so has nothing pending.
// Text edit mode counts even when there is no draft yet.
bool ReaderPage::_hasPendingEdits() const {
    for (const auto& entry : pages_)
        if (entry.second && (entry.second->state().pendingDraft || entry.second->state().textEditMode)) return true;
    return false;
}

ReaderDocumentPage* ReaderPage::ensurePage(const ReaderTab& tab) {
    if (ReaderDocumentPage* existing = page(tab.document.id())) return existing;
    // The callbacks hold a guarded pointer and the tab's id instead of a raw pointer and an index:
    // the page can call back after the workspace is gone or after tabs have moved.
    QPointer<ReaderPage> self(this);
    const QString id = tab.document.id();
    ReaderDocumentPage::Callbacks callbacks;
    callbacks.onOpenDocuments = [self](QList<LibraryDocument> documents) -> QCoro::Task<void> {
        if (!self) co_return;
        auto opening = self->_openDocuments(std::move(documents));
        co_await opening;
    };
    callbacks.onOpenPreviews = [self](std::vector<std::shared_ptr<MacOSPdfPreview>> previews) -> QCoro::Task<void> {
        // Throws instead of returning quietly, so that the caller learns its previews were not
        // taken over and are still its own to release.
        if (!self) throw StateError();
        auto opening = self->_openPreviews(std::move(previews));
        co_await opening;
    };
    callbacks.onClose = [self, id]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto closing = self->_closeTab(id);
        co_await closing;
    };
    callbacks.onSavePreviewToLibrary = [self](std::shared_ptr<MacOSPdfPreview> preview, std::optional<QString> folderId,
                                              std::optional<QString> name,
                                              std::optional<QString> sourcePath) -> QCoro::Task<LibraryDocument> {
        // A document has to be returned and there is none without the workspace, so this fails
        // with an exception.
        if (!self) throw StateError();
        auto saving = self->_savePreviewToLibrary(std::move(preview), std::move(folderId), std::move(name),
                                                  std::move(sourcePath));
        LibraryDocument saved = co_await saving;
        co_return saved;
    };
    // The Vault page takes the document (or the view-only file) over; when it answers
    // with what it moved in, the tab has nothing left to show.
    callbacks.onMoveToVault = [self, id](LibraryDocument document,
                                         std::shared_ptr<MacOSPdfPreview> preview) -> QCoro::Task<void> {
        if (!self) co_return;
        Navigator* navigator = Navigator::of(self);
        if (!navigator) co_return;
        VaultPageArguments arguments;
        // A view-only file has no library entry, so it travels as path, name and preview id; a
        // library document is named by its id alone.
        if (preview) {
            arguments.externalPath = preview->path();
            arguments.externalName = preview->displayName();
            arguments.externalPreviewId = preview->id();
        } else {
            arguments.libraryDocumentId = document.id();
        }
        // The account's Vault when the build has accounts: its page synchronises the
        // move before it closes, so other devices get it.
        VaultPageEnvironment environment;
        configureAccountVault(self, environment);
        auto pushing = navigator->push(new VaultPage(self->repository_, std::move(arguments), std::move(environment)),
                                       QStringLiteral("/vault"));
        const QVariant moved = co_await pushing;
        // An invalid result means the Vault page closed without reporting a move, and the tab
        // stays. It also stays when the id that comes back is not the one sent, which is compared
        // below.
        if (!self || !moved.isValid()) co_return;
        const QString expected = preview ? preview->id() : document.id();
        if (moved.toString() != expected) co_return;
        auto closing = self->_closeTab(id);
        co_await closing;
    };
    callbacks.onChanged = [self] {
        if (self) self->redraw();
    };
    ReaderDocumentPage::Tab pageTab{tab.document, tab.preview, tab.initialTool};
    auto* created = new ReaderDocumentPage(repository_, std::move(pageTab), std::move(callbacks), commands_, pageStack_);
    pageStack_->addWidget(created);
    pages_.push_back({id, created});
    return created;
}

// Makes `id` the selected tab, building its page if needed, and does nothing for an unknown id.
// With `report` false the session callback is not called: callers that go on changing tabs pass
// false and call `_notifySession` once at the end.
void ReaderPage::select(const QString& id, bool report) {
    const int index = indexOf(id);
    if (index < 0) return;
    selectedId_ = id;
    ReaderDocumentPage* shown = ensurePage(tabs_[index]);
    // All pages are told, so the one shown before becomes inactive in the same pass as the new one
    // becomes active.
    for (const auto& entry : pages_)
        if (entry.second) entry.second->setActive(entry.second == shown);
    pageStack_->setCurrentWidget(shown);
    redraw();
    if (report) _notifySession();
    emit tabsChanged();
}

void ReaderPage::addTab(ReaderTab tab) {
    tabs_.push_back(std::move(tab));
}

// Reports the library documents only, as a preview is not part of the library. If a preview is
// selected, the last library document is named instead: with tabs A, P (a preview) and B and P
// selected, it reports A and B with B selected. With previews alone the list is empty and there is
// no selection.
void ReaderPage::_notifySession() {
    QList<LibraryDocument> documents;
    for (const ReaderTab& tab : tabs_)
        if (!tab.preview) documents.push_back(tab.document);
    std::optional<QString> selected;
    for (const LibraryDocument& document : documents)
        if (selectedId_ && document.id() == *selectedId_) selected = document.id();
    if (!selected && !documents.isEmpty()) selected = documents.back().id();
    if (fields_.onSessionChanged) fields_.onSessionChanged(documents, selected);
}

QCoro::Task<void> ReaderPage::_openDocuments(QList<LibraryDocument> documents) {
    if (documents.isEmpty() || closing_) co_return;
    QPointer<ReaderPage> self(this);
    // All documents are marked before a tab is added, so the tabs and the selection change in one
    // step, with no suspension between them.
    for (const LibraryDocument& document : documents) {
        auto marking = repository_.markOpened(document.id());
        co_await marking;
        if (!self) co_return;
    }
    if (left_) co_return;
    // The lookup comes after the waits because another call may have added the same document
    // meanwhile. A document that already has a tab is not added again, and the last of the list is
    // selected either way.
    for (const LibraryDocument& document : documents)
        if (indexOf(document.id()) < 0) addTab({document, std::nullopt, nullptr});
    select(documents.back().id(), true);
}

QCoro::Task<void> ReaderPage::_openPreviews(std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                            std::optional<ReaderTool> initialTool) {
    if (previews.empty()) co_return;
    if (left_ || closing_) {
        // The workspace was given these previews but can no longer show them, so it disposes them;
        // nobody else would.
        for (auto& preview : previews) releasePreviewLater(std::move(preview));
        co_return;
    }
    const QString lastId = previews.back()->id();
    for (std::size_t i = 0; i < previews.size(); ++i) {
        auto& preview = previews[i];
        if (indexOf(preview->id()) >= 0) continue;
        // Only the last preview gets the tool, as it is the one selected below. If its id already
        // has a tab, that tab is selected as it is and the tool is not applied.
        const bool last = i + 1 == previews.size();
        addTab({previewPlaceholder(*preview), last ? initialTool : std::nullopt, preview});
    }
    select(lastId, true);
    co_return;
}

void ReaderPage::removePage(const QString& id) {
    for (int i = 0; i < pages_.size(); ++i) {
        if (pages_[i].first != id) continue;
        // `id` may be a reference into the entry being removed, as in the loop that empties
        // `pages_`, so it must not be read after `removeAt`. The entry goes first so that `page`
        // cannot return a page that is being taken down.
        QPointer<ReaderDocumentPage> gone = pages_[i].second;
        pages_.removeAt(i);
        if (gone) {
            gone->dispose();
            pageStack_->removeWidget(gone);
            gone->hide();
            deleteOnceQuestionsClosed(gone);
        }
        return;
    }
}

void ReaderPage::releasePreviewLater(std::shared_ptr<MacOSPdfPreview> preview) {
    if (!preview) return;
    Clock* clock = PlatformScope::of(this).clock;
    // Waits for the next turn of the event loop, so the code that is using the file now can finish
    // first. The timer has no context object on purpose: it must fire even if the workspace is
    // deleted before then, which is why the clock is looked up now and not inside.
    QTimer::singleShot(0, [preview = std::move(preview), clock]() mutable { disposePreview(std::move(preview), *clock); });
}

// Closes one tab after its page has agreed. The tab is kept if the page refuses, and it may be
// gone already when the answer comes, so the index is looked up only after the waits.
QCoro::Task<void> ReaderPage::_closeTab(QString documentId) {
    if (indexOf(documentId) < 0) co_return;
    QPointer<ReaderPage> self(this);
    QPointer<ReaderDocumentPage> shown = page(documentId);
    // Read before the question, because resolving the edits can clear the very state that is
    // tested here.
    const bool hadEdits = shown && (shown->state().pendingDraft || shown->state().textEditMode);
    if (shown) {
        auto resolving = shown->_resolvePendingOnClose();
        const bool mayClose = co_await resolving;
        if (!mayClose || !self) co_return;
    }
    if (hadEdits) {
        auto frame = endOfFrame();
        co_await frame;
        if (!self) co_return;
    }
    if (left_) co_return;
    const int index = indexOf(documentId);
    if (index < 0) co_return;
    // The last tab takes the whole route with it instead of leaving an empty workspace. It stays
    // in `tabs_` so that `didPop` finds its preview and disposes it.
    if (tabs_.size() == 1) {
        if (fields_.onSessionChanged) fields_.onSessionChanged({}, std::nullopt);
        if (navigator_) navigator_->popRoute(this);
        co_return;
    }
    removeResolvedTab(documentId);
    _notifySession();
    emit tabsChanged();
}

// Removes a tab without asking about edits, so callers must have resolved them first. It does not
// report the session either; the callers do that when they are done.
void ReaderPage::removeResolvedTab(const QString& id) {
    const int index = indexOf(id);
    if (index < 0) return;
    const ReaderTab removed = tabs_.takeAt(index);
    removePage(id);
    if (selectedId_ == id && !tabs_.isEmpty()) {
        // Selects the tab that moved into the freed place, or the last one. From A, B, C, closing
        // B (index 1) selects C, now at index 1; closing C (index 2) gives min(2, 1) = 1, which is
        // B.
        const int next = std::min(index, static_cast<int>(tabs_.size()) - 1);
        select(tabs_[next].document.id(), false);
    } else {
        redraw();
    }
    // The preview is released after its page has been disposed, since that page was showing its
    // file.
    releasePreviewLater(removed.preview);
}

// Asks about all pending edits, then pops this route or, with `toHome`, everything above the first
// one. Returns true when the workspace left or had already gone. A second call while one is
// running returns false at once, so a repeated click cannot stack questions.
QCoro::Task<bool> ReaderPage::_resolveExit(bool toHome) {
    if (exiting_) co_return false;
    exiting_ = true;
    handedOverWhileExiting_.clear();
    QPointer<ReaderPage> self(this);
    try {
        auto resolving = _resolvePages();
        const bool resolved = co_await resolving;
        if (!self) co_return false;
        if (!resolved) {
            exiting_ = false;
            co_return false;
        }
        auto frame = endOfFrame();
        co_await frame;
        if (!self) co_return true;
        // Files handed over while the question was up stay open: the answers were given
        // for the tabs shown before, which close as the exit would have closed them.
        QStringList arrived;
        // Keeps the ids that still have a tab, once each; a document can be handed over twice, or
        // closed again while the question is open.
        for (const QString& id : handedOverWhileExiting_)
            if (indexOf(id) >= 0 && !arrived.contains(id)) arrived << id;
        handedOverWhileExiting_.clear();
        if (!left_ && !arrived.isEmpty()) {
            // An arrived tab is selected before the others are removed. Otherwise removing the
            // selected tab would select a neighbour and build a page for a tab that is about to go
            // too.
            select(arrived.back(), false);
            for (const QString& id : tabIds())
                if (!arrived.contains(id)) removeResolvedTab(id);
            _notifySession();
            emit tabsChanged();
            // The workspace stays open with the new files, so the exit counts as not done and
            // callers such as `resolveExitOfAllWorkspaces` stop here.
            exiting_ = false;
            co_return false;
        }
        if (!left_ && navigator_) {
            if (toHome) {
                navigator_->popUntilFirst();
            } else {
                navigator_->popRoute(this);
            }
        }
        // The pop above can destroy this object, so the member may be touched only while the guard
        // still holds.
        if (self) exiting_ = false;
        co_return true;
    } catch (...) {
        // The flag must be cleared on failure as well, or every later attempt to leave would be
        // refused.
        if (self) self->exiting_ = false;
        throw;
    }
}

QCoro::Task<bool> ReaderPage::_resolvePages() {
    QPointer<ReaderPage> self(this);
    QList<QPointer<ReaderDocumentPage>> snapshot;
    // Works on a guarded copy because `pages_` can change while a question is open. Pages added
    // meanwhile are not asked; `_resolveExit` deals with those through `handedOverWhileExiting_`.
    for (const auto& entry : pages_) snapshot.push_back(entry.second);
    for (const QPointer<ReaderDocumentPage>& shown : snapshot) {
        if (!shown) continue;
        auto resolving = shown->_resolvePendingOnClose();
        const bool mayClose = co_await resolving;
        // One refusal ends the round, and the pages after it are not asked. Being left in the
        // meantime also gives false, which `_resolveBeforeBeingLeft` turns back into consent.
        if (!self || !mayClose || left_) co_return false;
    }
    co_return true;
}

// Answers the navigator's leave guard and pops nothing itself. It shares `exiting_` with
// `_resolveExit`, so while one of them is asking, the other answers false.
QCoro::Task<bool> ReaderPage::_resolveBeforeBeingLeft() {
    if (left_ || !_hasPendingEdits()) co_return true;
    if (exiting_) co_return false;
    exiting_ = true;
    QPointer<ReaderPage> self(this);
    bool resolved = false;
    try {
        auto resolving = _resolvePages();
        resolved = co_await resolving;
    } catch (...) {
        if (self) self->exiting_ = false;
        throw;
    }
    if (!self) co_return true;
    exiting_ = false;
    // If the route was popped during the questions, `_resolvePages` gave false, but there is
    // nothing left to protect, so leaving is allowed.
    co_return resolved || left_;
}

// Saves the file into the library and then turns the preview's tab into a tab of the saved
// document. If the workspace went away during the save, the document is still returned and the tab
// is left alone, because `didPop` has taken care of the preview.
QCoro::Task<LibraryDocument> ReaderPage::_savePreviewToLibrary(std::shared_ptr<MacOSPdfPreview> preview,
                                                               std::optional<QString> folderId,
                                                               std::optional<QString> name,
                                                               std::optional<QString> sourcePath) {
    const QString fileName = name ? withPdfExtension(*name) : preview->displayName();
    const QString source = sourcePath ? *sourcePath : preview->path();
    QPointer<ReaderPage> self(this);
    auto saving = saveLibraryPreview(repository_, folderId, fileName, source);
    LibraryDocument saved = co_await saving;
    if (!self || left_) co_return saved;
    const int index = indexOf(preview->id());
    if (index >= 0) {
        // The page is bound to the preview, so it is removed and `select` builds a new one for the
        // saved document. This touches `pages_` only, so `index` into `tabs_` stays valid.
        removePage(preview->id());
        if (indexOf(saved.id()) < 0) {
            // Replacing in place keeps the tab order. If the saved document already has a tab, the
            // preview's tab is dropped instead, so that no id appears twice.
            tabs_[index] = ReaderTab{saved, std::nullopt, nullptr};
        } else {
            tabs_.removeAt(index);
        }
        select(saved.id(), false);
        _notifySession();
    }
    SnackBarHost::of(this).show(trArgs(this, "reader.savedLibraryAt",
                                       {{QStringLiteral("name"), saved.name()},
                                        {QStringLiteral("folder"), _libraryLocation(this, repository_, folderId)}}));
    releasePreviewLater(preview);
    co_return saved;
}

QCoro::Task<void> ReaderPage::_withActiveDocument(std::function<QCoro::Task<void>(ReaderDocumentPage& page)> action) {
    ReaderDocumentPage* shown = selectedPage();
    // The selected page must have its document loaded and no file work running; otherwise a
    // message is shown and the action is not run. `action` is a by-value parameter, so the
    // function object stays in this frame until its task has finished.
    if (!shown || !shown->reader().isLoaded() || shown->_fileBusy()) {
        SnackBarHost::of(this).show(quorvel::tr(this, "reader.waitPdf"));
        co_return;
    }
    auto running = action(*shown);
    co_await running;
}

QCoro::Task<void> ReaderPage::_shareActiveOnIOS(ReaderDocumentPage& page, QString destination) {
    QPointer<ReaderPage> self(this);
    // The reference is turned into a guarded pointer before the first suspension, because the page
    // can be closed during the pause.
    QPointer<ReaderDocumentPage> shown(&page);
    SnackBarHost::of(this).show(trArgs(this, "reader.chooseShareDestination", {{QStringLiteral("destination"), destination}}),
                                Milliseconds(2000));
    // The message gets 600 ms on screen before the share begins. In that time the user may switch
    // tabs, close the document or start file work, so everything is checked again and the share is
    // dropped without a word if something changed.
    auto pause = PlatformScope::of(this).clock->sleep(Milliseconds(600));
    co_await pause;
    if (!self || self->left_ || !shown || self->selectedPage() != shown || shown->_fileBusy()) co_return;
    auto sharing = shown->_sharePdf();
    co_await sharing;
}

// Runs on each repository change. Usually it just redraws, which picks up renamed documents. When
// the access generation differs from the one at opening, it closes all tabs at once without asking
// about pending edits; `closing_` makes that happen a single time.
void ReaderPage::_refreshDocumentMetadata() {
    if (left_) return;
    if (!closing_ && repository_.accessGeneration() != sessionGeneration_) {
        closing_ = true;
        if (fields_.onSessionChanged) fields_.onSessionChanged({}, std::nullopt);
        // The previews are collected first, as clearing `tabs_` would drop them without their
        // disposal. They are disposed after the pages that show them are gone.
        std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
        for (const ReaderTab& tab : tabs_)
            if (tab.preview) previews.push_back(tab.preview);
        tabs_.clear();
        while (!pages_.isEmpty()) removePage(pages_.front().first);
        selectedId_.reset();
        Clock& clock = *PlatformScope::of(this).clock;
        for (auto& preview : previews) disposePreview(std::move(preview), clock);
        normalView_->hide();
        closingBar_->show();
        emit tabsChanged();
        _returnToLibraryWhenVisible();
        return;
    }
    redraw();
}

void ReaderPage::_returnToLibraryWhenVisible() {
    QPointer<ReaderPage> self(this);
    // Popping waits for the next event loop turn because this is reached from inside repository
    // and route notifications. The conditions are checked again then. If another route is on top,
    // nothing is popped, and `didPopNext` calls this method again once that route is gone.
    QTimer::singleShot(0, this, [self] {
        if (!self || self->left_ || !self->closing_ || !self->navigator_) return;
        if (self->navigator_->current() != self) return;
        self->navigator_->popRoute(self);
    });
}

// Called on each show, because the navigator is looked up from the widget and may not be there
// earlier. The same navigator again is a no-op; a different one replaces the old subscription.
void ReaderPage::subscribeRoute() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || navigator == navigator_ || left_) return;
    if (navigator_) navigator_->routeObserver().unsubscribe(this);
    navigator_ = navigator;
    navigator->routeObserver().subscribe(this, this);
    // A screen pushed over this one may take the way home (the Vault's, the brand's),
    // which closes this one too: the tabs' unsaved changes are asked about first.
    QPointer<ReaderPage> self(this);
    navigator->setLeaveGuard(this, [self]() -> QCoro::Task<bool> {
        if (!self) co_return true;
        auto resolving = self->_resolveBeforeBeingLeft();
        co_return co_await resolving;
    });
}

void ReaderPage::didPush() {
    covered_ = false;
}

void ReaderPage::didPop() {
    // Reached from the route observer and from the destructor; the flag lets the work run once. It
    // is set first so that coroutines resuming later see that the workspace has been left.
    if (left_) return;
    left_ = true;
    if (navigator_) navigator_->routeObserver().unsubscribe(this);
    liveWorkspaces().removeAll(this);
    // Goes backwards so that removing an entry does not shift the ones still to be checked.
    for (int i = liveWorkspaces().size() - 1; i >= 0; --i)
        if (!liveWorkspaces()[i]) liveWorkspaces().removeAt(i);
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
    for (const ReaderTab& tab : tabs_)
        if (tab.preview) previews.push_back(tab.preview);
    // The pages are disposed before the previews whose files they show. The widgets themselves are
    // not deleted here.
    for (const auto& entry : pages_)
        if (entry.second) entry.second->dispose();
    Clock& clock = *PlatformScope::of(this).clock;
    for (auto& preview : previews) disposePreview(std::move(preview), clock);
}

void ReaderPage::didPushNext() {
    covered_ = true;
}

void ReaderPage::didPopNext() {
    covered_ = false;
    // The session may have ended while another route covered this one; the return that was held
    // back then happens now.
    if (closing_) _returnToLibraryWhenVisible();
}

void ReaderPage::showEvent(QShowEvent* event) {
    subscribeRoute();
    redraw();
    QWidget::showEvent(event);
}

void ReaderPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
}

void ReaderPage::keyPressEvent(QKeyEvent* event) {
    // Alt+Left leaves like the back control.
    if (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) {
        // The task runs on by itself after the handler returns, and a repeated key press is
        // refused by `exiting_`. The base class is not called, so the key goes no further.
        _resolveExit(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ReaderPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) redraw();
    QWidget::changeEvent(event);
}

void ReaderPage::redraw() {
    back_->setToolTip(quorvel::tr(this, "common.back"));
    back_->setAccessibleName(quorvel::tr(this, "common.back"));
    rebuildTabStrip();
}

// Keeps the buttons as long as the ids and their order match the tabs, and then only updates name,
// selection and tooltip. Any difference rebuilds the whole row.
void ReaderPage::rebuildTabStrip() {
    QList<ReaderTabButton*> buttons = tabButtons();
    // One button per tab, in tab order.
    bool same = buttons.size() == tabs_.size();
    for (int i = 0; same && i < tabs_.size(); ++i) same = buttons[i]->id() == tabs_[i].document.id();
    if (!same) {
        for (ReaderTabButton* button : buttons) {
            tabRowLayout_->removeWidget(button);
            button->hide();
            // Deletion is deferred because closing a tab can lead here from a button's own signal,
            // with that button still on the call stack. Being out of the layout already, it is no
            // longer found by `tabButtons`.
            button->deleteLater();
        }
        buttons.clear();
        QPointer<ReaderPage> self(this);
        for (int i = 0; i < tabs_.size(); ++i) {
            const QString id = tabs_[i].document.id();
            auto* button = new ReaderTabButton(id, tabRow_);
            connect(button, &ReaderTabButton::pressed, this, [self, id] {
                if (!self || self->selectedId_ == id) return;
                self->select(id, true);
            });
            connect(button, &ReaderTabButton::closeRequested, this, [self, id] {
                if (self) self->_closeTab(id);
            });
            // Position `i` is in front of the trailing stretch, which moves to the right with each
            // insertion.
            tabRowLayout_->insertWidget(i, button);
            buttons.push_back(button);
        }
    }
    const QList<LibraryDocument> library = repository_.documents();
    for (int i = 0; i < tabs_.size(); ++i) {
        const ReaderTab& tab = tabs_[i];
        QString name = tab.document.name();
        ReaderDocumentPage* shown = page(tab.document.id());
        // Chooses the name in three steps: the pending name of a page with a draft, then the
        // library's current name, which follows renames, then the name stored in the tab. The last
        // applies to previews and to documents the library no longer lists.
        if (shown && shown->state().pendingDraft && shown->state().pendingName) {
            name = *shown->state().pendingName;
        } else if (!tab.preview) {
            for (const LibraryDocument& document : library)
                if (document.id() == tab.document.id()) name = document.name();
        }
        buttons[i]->set(name, selectedId_ == tab.document.id(),
                        trArgs(this, "reader.closeNamed", {{QStringLiteral("name"), name}}));
    }
}

}  // namespace quorvel
