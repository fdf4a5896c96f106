// The editor page's life cycle, layout, viewer, lock reaction, edit transaction,
// page navigation, zoom, search and the enabling table of its controls. The tools
// and the file actions are in vault_pdf_editor_actions.cpp.
#include "app/ui/vault/vault_pdf_editor_page.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/ui/markup/pdf_inline_image_placement.h"
#include "app/ui/markup/pdf_inline_signature_placement.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_conversion_action.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/tool_icons.h"
#include "app/ui/shell/zoom_controls.h"
#include "app/vault/pdf/vault_pdf_editor.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_viewer_controller.h"

namespace quorvel {

// ---- enabling table ------------------------------------------------------------------------

bool vaultEditorControlEnabled(VaultEditorControl control, const VaultEditorFlags& flags) {
    // The answer depends on nothing but the control and the flags, and refresh asks it for every
    // binding. The switch has no default branch, which lets a compiler warn about an enumerator
    // left out; a value outside the enumeration falls through to false.
    const bool open = !flags.toolbarLocked();
    switch (control) {
        case VaultEditorControl::save: return open && flags.dirty;
        case VaultEditorControl::print:
        case VaultEditorControl::close:
        case VaultEditorControl::editText:
        case VaultEditorControl::insertImage:
        case VaultEditorControl::watermark:
        case VaultEditorControl::rotate:
        case VaultEditorControl::compress:
        case VaultEditorControl::shareApps:
        case VaultEditorControl::rotateCurrentPage:
        case VaultEditorControl::sign:
        case VaultEditorControl::printButton: return open;
        case VaultEditorControl::saveAs:
        case VaultEditorControl::email:
        case VaultEditorControl::whatsApp:
        case VaultEditorControl::moveTo:
        case VaultEditorControl::compactMove: return flags.canExportCurrent();
        // The tools refuse by themselves while busy.
        case VaultEditorControl::moreActions: return true;
        // Searching needs a document with at least one page. Unlike the tools above it does not
        // ask toolbarLocked, so of the flags only the page count and busy count here.
        case VaultEditorControl::searchField: return flags.pageCount >= 1 && !flags.busy;
        case VaultEditorControl::compactTool:
        case VaultEditorControl::tabButtons:
        case VaultEditorControl::cancel: return !flags.busy;
        case VaultEditorControl::bottomSave:
            // Inline text mode is enough by itself: with dirty false, inlineTextMode true, and
            // busy and placementPending both false, the button is enabled. A pending image or
            // signature blocks it, because that placement has to be applied or cancelled first.
            return (flags.dirty || flags.inlineTextMode) && !flags.busy && !flags.placementPending;
        // On page 1 of 3 this is off and the next button is on; on page 3 it is the reverse. With
        // no pages the comparison below keeps the next button off too.
        case VaultEditorControl::previousPage: return flags.currentPage >= 2 && !flags.busy;
        case VaultEditorControl::nextPage: return flags.currentPage < flags.pageCount && !flags.busy;
        // A pending placement is not looked at here, so the tiles stay enabled during one.
        // exportConverted and importConverted test for it themselves and return without doing
        // anything.
        case VaultEditorControl::conversion: return !flags.busy && flags.pageCount > 0 && flags.vaultUnlocked;
    }
    return false;
}

// ---- life cycle ----------------------------------------------------------------------------

namespace {

// The body of the page while it goes away: nothing of the document shows.
class Cover : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // It draws one flat colour and reads no state of the page. refresh makes it the current face
    // of the stack while vaultClosed_ or closing_ is set.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(VaultPdfEditorPage::kCoverColor));
    }
};

// The object name given here serves more than style sheets: control() finds widgets by it, so
// renaming a button also affects whoever looks it up.
QToolButton* iconButton(QWidget* parent, const char* name, const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(icon);
    button->setAutoRaise(true);
    return button;
}

QIcon brand(LibraryGlyph glyph) { return libraryIcon(glyph); }
QIcon tool(ToolGlyph glyph) { return toolIcon(glyph, QColor::fromRgba(0xFF1F4E8C)); }

}  // namespace

// The layout is built before the viewer because the viewer is placed inside viewerHolder_, and
// refresh comes last because it touches nearly all the widgets. The page count is read first since
// it decides whether a viewer is made at all.
VaultPdfEditorPage::VaultPdfEditorPage(Arguments arguments, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)) {
    setObjectName(QStringLiteral("vault-pdf-editor"));
    // The plaintext moves into draft_, which the page owns and wipes. From here on
    // arguments_.bytes must not be used. currentDocument_ is a separate copy of the document's
    // record, while arguments_.document still supplies the name on the tab.
    draft_ = std::move(arguments_.bytes);
    currentDocument_ = arguments_.document;
    QPointer<VaultPdfEditorPage> self(this);
    vaultListener_ = arguments_.vault->addListener([self] {
        if (self) self->onVaultChanged();
    });
    // A draft that cannot be opened does not fail the constructor. Zero pages means no viewer is
    // made, refresh shows the message that opening failed, and apply refuses to run.
    try {
        pageCount_ = VaultPdfEditor::instance().pageCount(draft_.view());
    } catch (...) {
        pageCount_ = 0;
    }
    buildLayout();
    if (pageCount_ > 0) makeViewer();
    refresh();
}

// The order matters. disposed_ makes late callbacks return early, the listener goes so the Vault
// no longer calls this object, and the searcher and viewer are dropped before the wipe because the
// viewer reads the draft's memory directly.
VaultPdfEditorPage::~VaultPdfEditorPage() {
    disposed_ = true;
    arguments_.vault->removeListener(vaultListener_);
    searcher_.reset();
    dropViewer();
    textDraft_.reset();
    draft_.wipe();
}

bool VaultPdfEditorPage::unlocked() const { return arguments_.vault->isUnlocked(); }

void VaultPdfEditorPage::activity() {
    if (arguments_.onActivity) arguments_.onActivity();
}

QString VaultPdfEditorPage::text(const char* key) const { return quorvel::tr(this, key); }

void VaultPdfEditorPage::showMessage(const QString& message) {
    lastMessage_ = message;
    // A failure or a conversion's result says what to do next: it stays until it
    // can be read, as in the reader.
    SnackBarHost::of(this).show(message, SnackBarHost::readingTime(message));
}

// Rethrowing is how the stored exception is brought back to its type. AppError is caught first so
// that its own message is used even if it derives from std::exception. The pointer must hold an
// exception, since rethrowing a null one is undefined.
void VaultPdfEditorPage::showFailure(std::exception_ptr failure) {
    // The failure's own text, as it describes itself.
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        showMessage(error.message());
    } catch (const std::exception& error) {
        showMessage(QString::fromUtf8(error.what()));
    } catch (...) {
        showMessage(text("vault.actionRetry"));
    }
}

// Starts the action on the next turn of the event loop, after the caller's handler has returned.
// The timer is tied to the page, so it does not fire once the page has been destroyed.
void VaultPdfEditorPage::runLater(std::function<QCoro::Task<void>()> action) {
    QPointer<VaultPdfEditorPage> self(this);
    QTimer::singleShot(0, this, [self, action = std::move(action)] {
        if (self) action();
    });
}

// Takes one consistent picture of the page for the enabling table and for onVaultChanged. The lock
// state is asked from the Vault at this moment and not remembered. With no text draft open,
// textDraftChanged is simply false.
VaultEditorFlags VaultPdfEditorPage::flags() const {
    VaultEditorFlags flags;
    flags.pageCount = pageCount_;
    flags.currentPage = currentPage_;
    flags.vaultUnlocked = unlocked();
    flags.dirty = dirty_;
    flags.busy = busy_;
    flags.moving = moving_;
    flags.vaultClosed = vaultClosed_;
    flags.closing = closing_;
    flags.leaving = leaving_;
    flags.inlineTextMode = inlineTextMode_;
    flags.findingText = findingText_;
    flags.textDraftOpen = textDraft_ != nullptr;
    flags.textDraftChanged = textDraft_ && textDraft_->hasChanges();
    flags.placementPending = imagePlacement_.has_value() || signaturePlacement_.has_value();
    return flags;
}

// ---- the Vault locks -----------------------------------------------------------------------

void VaultPdfEditorPage::onVaultChanged() {
    // The Vault reports all its changes here, and just the first one that finds it locked goes
    // further. vaultClosed_ then stays set, so unlocking the Vault again does not bring this page
    // back to life.
    if (unlocked() || vaultClosed_) return;
    // The lock stands; what it drops is said once the Vault is open again.
    const VaultEditorFlags before = flags();
    // The flags were read before the resets below, which would erase the very facts being tested.
    // A changed draft, changed open text or a pending placement each count as unsaved work, and
    // the callback runs at most once per page.
    if ((before.dirty || before.textDraftChanged || before.placementPending) && arguments_.onUnsavedDiscarded) {
        arguments_.onUnsavedDiscarded();
    }
    // The viewer lets go of the bytes first; then nothing of the plaintext stays.
    if (searcher_) searcher_->resetTextSearch();
    dropViewer();
    draft_.wipe();
    textDraft_.reset();
    imagePlacement_.reset();
    signaturePlacement_.reset();
    vaultClosed_ = true;
    refresh();
    QPointer<VaultPdfEditorPage> self(this);
    // Closing popups and leaving the route wait for the next turn, when the Vault's notification
    // has returned. Until then the cover, set by refresh above, already hides the document.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Dialogs and menus over the page close without an answer.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        // Not every dialog of the application is closed: it has to be visible and have a parent in
        // this page's window. Dialogs over other windows stay. reject ends them as dismissed, so
        // none of them counts as confirmed.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible() && dialog->parentWidget() &&
                dialog->parentWidget()->window() == self->window())
                dialog->reject();
        }
        self->popRoute(std::nullopt);
    });
}

// With no result the route ends with an empty QVariant, which openVaultPdfEditor turns back into
// an empty optional. If the page stands in no navigator, nothing happens.
void VaultPdfEditorPage::popRoute(std::optional<VaultEditorResult> result) {
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->popRoute(this, result ? QVariant::fromValue(*result) : QVariant());
    }
}

// Counts keys, mouse presses and wheel turns that reach the page itself as use of the Vault, then
// passes the event on unchanged. Child widgets that accept such events keep them, which is why
// search and the inline text editor call activity themselves.
bool VaultPdfEditorPage::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel: activity(); break;
        default: break;
    }
    return QWidget::event(event);
}

// ---- layout --------------------------------------------------------------------------------

void VaultPdfEditorPage::buildLayout() {
    // The order of the build methods is part of the contract: editorBody_ must exist before them
    // as their parent, and buildBottomBar registers the two buttons that buildTabStrip creates.
    // Texts are mostly left empty here, because refresh fills them in.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QuorvelBrandAppBar::Options bar;
    if (arguments_.accountAction) bar.actions << arguments_.accountAction;
    QPointer<VaultPdfEditorPage> self(this);
    bar.onHome = [self] {
        if (self) self->leave(true);
    };
    auto* appBar = new QuorvelBrandAppBar(bar, this);
    appBar->setObjectName(QStringLiteral("vault-editor-app-bar"));
    outer->addWidget(appBar);

    auto* facesHolder = new QWidget(this);
    // Two faces share the space under the app bar: the whole editor and the plain cover. Switching
    // between them hides the document without destroying its widgets.
    faces_ = new QStackedLayout(facesHolder);
    editorBody_ = new QWidget(facesHolder);
    cover_ = new Cover(facesHolder);
    cover_->setObjectName(QStringLiteral("vault-editor-cover"));
    faces_->addWidget(editorBody_);
    faces_->addWidget(cover_);
    outer->addWidget(facesHolder, 1);

    column_ = new QVBoxLayout(editorBody_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addWidget(buildTabStrip());
    toolbar_ = buildToolbar();
    column_->addWidget(toolbar_);
    searchResults_ = buildSearchResults();
    column_->addWidget(searchResults_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail_ = new QFrame(editorBody_);
    rail_->setObjectName(QStringLiteral("vault-conversion-rail"));
    rail_->setFixedWidth(160);
    rail_->setStyleSheet(QStringLiteral("#vault-conversion-rail { background: #F3F5F9; border-right: 1px solid #DCE1EA; }"));
    auto* railColumn = new QVBoxLayout(rail_);
    railColumn->setContentsMargins(8, 12, 8, 12);
    zoomControls_ = new ZoomControls(rail_);
    zoomControls_->setObjectName(QStringLiteral("vault-editor-zoom"));
    railColumn->addWidget(zoomControls_, 0, Qt::AlignHCenter);
    buildConversionRail(railColumn);
    row->addWidget(rail_);

    auto* editing = new QWidget(editorBody_);
    auto* editingColumn = new QVBoxLayout(editing);
    editingColumn->setContentsMargins(0, 0, 0, 0);
    editingColumn->setSpacing(0);
    compactTools_ = buildCompactTools();
    editingColumn->addWidget(compactTools_);
    hint_ = new QLabel(editing);
    hint_->setObjectName(QStringLiteral("vault-editor-inline-hint"));
    hint_->setContentsMargins(16, 8, 16, 8);
    hint_->setStyleSheet(QStringLiteral("background: #E8F0FE; color: #1F3760;"));
    editingColumn->addWidget(hint_);
    progress_ = new QProgressBar(editing);
    progress_->setObjectName(QStringLiteral("vault-editor-progress"));
    // Equal limits make Qt draw a moving bar with no percentage, which suits work whose length is
    // not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    editingColumn->addWidget(progress_);
    auto* area = new QWidget(editing);
    // This inner stack holds either the viewer or the message that the document could not be
    // opened; refresh chooses by pageCount_. viewerHolder_ gets its layout now because makeViewer
    // adds the viewer to it and assumes it is there.
    viewerArea_ = new QStackedLayout(area);
    viewerHolder_ = new QWidget(area);
    auto* holderLayout = new QVBoxLayout(viewerHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    openFailed_ = new QLabel(area);
    openFailed_->setObjectName(QStringLiteral("vault-editor-open-failed"));
    openFailed_->setAlignment(Qt::AlignCenter);
    viewerArea_->addWidget(viewerHolder_);
    viewerArea_->addWidget(openFailed_);
    editingColumn->addWidget(area, 1);
    bottomBar_ = buildBottomBar();
    editingColumn->addWidget(bottomBar_);
    row->addWidget(editing, 1);
    column_->addLayout(row, 1);
}

// The arrow and the cross both call leave with its default argument. They are not registered for
// enabling here; buildBottomBar does that for both.
QWidget* VaultPdfEditorPage::buildTabStrip() {
    auto* strip = new QFrame(editorBody_);
    strip->setObjectName(QStringLiteral("vault-editor-tab-strip"));
    strip->setFixedHeight(48);
    strip->setStyleSheet(QStringLiteral("#vault-editor-tab-strip { background: #E9EDF4; }"
                                        "#vault-editor-tab { background: white; border-top-left-radius: 8px;"
                                        " border-top-right-radius: 8px; }"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 6, 8, 0);
    back_ = iconButton(strip, "vault-editor-back", tool(ToolGlyph::chevronLeft));
    row->addWidget(back_);
    auto* tab = new QFrame(strip);
    tab->setObjectName(QStringLiteral("vault-editor-tab"));
    tab->setFixedWidth(250);
    auto* tabRow = new QHBoxLayout(tab);
    tabRow->setContentsMargins(10, 0, 4, 0);
    auto* icon = new QLabel(tab);
    icon->setPixmap(brand(LibraryGlyph::pdf).pixmap(18, 18));
    tabRow->addWidget(icon);
    tabName_ = new ElidedLabel(tab);
    tabName_->setObjectName(QStringLiteral("vault-editor-tab-name"));
    QFont bold = tabName_->font();
    bold.setBold(true);
    tabName_->setFont(bold);
    // refresh sets the full document name as the tooltip itself, so the label's automatic one is
    // switched off.
    tabName_->setAutoToolTip(false);
    tabRow->addWidget(tabName_, 1);
    closeTab_ = iconButton(tab, "vault-editor-close-tab", tool(ToolGlyph::close));
    tabRow->addWidget(closeTab_);
    row->addWidget(tab);
    row->addStretch(1);
    QPointer<VaultPdfEditorPage> self(this);
    for (QToolButton* button : {back_, closeTab_}) {
        connect(button, &QToolButton::clicked, this, [self] {
            if (self) self->leave();
        });
    }
    return strip;
}

// Buttons and entries store a text key as a property in place of a text. refresh looks the keys up
// again each time, which is how a change of language reaches them. A new control also needs an
// entry in bindings_, or its enabled state will not follow the page's.
QWidget* VaultPdfEditorPage::buildToolbar() {
    auto* bar = new QFrame(editorBody_);
    bar->setObjectName(QStringLiteral("vault-editor-desktop-toolbar"));
    bar->setStyleSheet(QStringLiteral("#vault-editor-desktop-toolbar { background: white;"
                                      " border-bottom: 1px solid #DCE1EA; }"));
    auto* outerRow = new QHBoxLayout(bar);
    outerRow->setContentsMargins(8, 4, 8, 4);
    // The menus and buttons scroll sideways when the window is narrow.
    auto* scroller = new QScrollArea(bar);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidgetResizable(true);
    scroller->setStyleSheet(QStringLiteral("QScrollArea, #vault-editor-toolbar-row { background: transparent; }"));
    auto* left = new QWidget(scroller);
    left->setObjectName(QStringLiteral("vault-editor-toolbar-row"));
    auto* row = new QHBoxLayout(left);
    row->setContentsMargins(0, 0, 0, 0);
    QPointer<VaultPdfEditorPage> self(this);
    // The menu's parent is its button, which makes it a descendant of the page, so the search for
    // menus in refresh finds it. The pointer is handed back through the last argument for the
    // calls that fill the menu.
    const auto menuButton = [&](const char* name, const QIcon& icon, QMenu** menu) {
        auto* button = iconButton(left, name, icon);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setPopupMode(QToolButton::InstantPopup);
        *menu = new QMenu(button);
        button->setMenu(*menu);
        row->addWidget(button);
        return button;
    };
    // The text key also becomes the object name unless the caller sets another one on the returned
    // action. The action must be a member function without arguments that returns a task, so
    // Close, which passes a value to leave, is built by hand further down.
    const auto entry = [&](QMenu* menu, const char* key, VaultEditorControl control,
                           QCoro::Task<void> (VaultPdfEditorPage::*action)()) {
        QAction* item = menu->addAction(QString());
        item->setObjectName(QString::fromLatin1(key));
        item->setProperty("textKey", QString::fromLatin1(key));
        connect(item, &QAction::triggered, this, [self, action] {
            if (self) (self->*action)();
        });
        bindings_.push_back({item, control});
        return item;
    };
    menuButton("vault-editor-file-menu", brand(LibraryGlyph::folder), &fileMenu_)->setProperty("textKey", "reader.fileMenu");
    entry(fileMenu_, "reader.save", VaultEditorControl::save, &VaultPdfEditorPage::save);
    entry(fileMenu_, "reader.print", VaultEditorControl::print, &VaultPdfEditorPage::print);
    entry(fileMenu_, "reader.saveAs", VaultEditorControl::saveAs, &VaultPdfEditorPage::saveCopy)
        ->setObjectName(QStringLiteral("vault-editor-save-as"));
    fileMenu_->addSeparator();
    QAction* close = fileMenu_->addAction(QString());
    close->setProperty("textKey", QStringLiteral("reader.close"));
    connect(close, &QAction::triggered, this, [self] {
        if (self) self->leave(false);
    });
    bindings_.push_back({close, VaultEditorControl::close});

    menuButton("vault-editor-edit-menu", tool(ToolGlyph::pencil), &editMenu_)
        ->setProperty("textKey", "reader.edit");
    entry(editMenu_, "vault.editorText", VaultEditorControl::editText, &VaultPdfEditorPage::editText);
    entry(editMenu_, "vault.editorInsertImage", VaultEditorControl::insertImage, &VaultPdfEditorPage::insertImage);
    editMenu_->addSeparator();
    entry(editMenu_, "vault.editorWatermark", VaultEditorControl::watermark, &VaultPdfEditorPage::watermark);
    entry(editMenu_, "vault.editorRotate", VaultEditorControl::rotate, &VaultPdfEditorPage::rotate);
    entry(editMenu_, "vault.editorCompress", VaultEditorControl::compress, &VaultPdfEditorPage::compress);

    menuButton("vault-editor-share-menu", brand(LibraryGlyph::share), &shareMenu_)->setProperty("textKey", "reader.share");
    // Three entries call the same share method but follow different rules in the table: the first
    // two need canExportCurrent, while the third needs no more than an unlocked toolbar.
    entry(shareMenu_, "reader.emailViaApps", VaultEditorControl::email, &VaultPdfEditorPage::share)
        ->setObjectName(QStringLiteral("vault-editor-email"));
    QAction* whatsApp = entry(shareMenu_, "", VaultEditorControl::whatsApp, &VaultPdfEditorPage::share);
    whatsApp->setObjectName(QStringLiteral("vault-editor-whatsapp"));
    // This label is the same in all languages. refresh looks at fixedText before textKey, and the
    // empty key given above is never looked up.
    whatsApp->setProperty("fixedText", QStringLiteral("WhatsApp…"));
    entry(shareMenu_, "reader.shareWithApps", VaultEditorControl::shareApps, &VaultPdfEditorPage::share)
        ->setObjectName(QStringLiteral("vault-editor-share-apps"));

    auto* separator = new QFrame(left);
    separator->setFrameShape(QFrame::VLine);
    separator->setStyleSheet(QStringLiteral("color: #DCE1EA;"));
    row->addWidget(separator);
    const auto button = [&](const char* name, const char* key, const QIcon& icon, VaultEditorControl control,
                            QCoro::Task<void> (VaultPdfEditorPage::*action)()) {
        auto* b = iconButton(left, name, icon);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setProperty("textKey", QString::fromLatin1(key));
        connect(b, &QToolButton::clicked, this, [self, action] {
            if (self) (self->*action)();
        });
        bindings_.push_back({b, control});
        row->addWidget(b);
        return b;
    };
    button("vault-editor-rotate-current", "reader.rotateCurrentPage", tool(ToolGlyph::rotateRight),
           VaultEditorControl::rotateCurrentPage, &VaultPdfEditorPage::rotateCurrentPage);
    button("vault-editor-sign", "reader.sign", tool(ToolGlyph::drawingPen), VaultEditorControl::sign,
           &VaultPdfEditorPage::sign);
    button("vault-editor-move", "reader.moveTo", brand(LibraryGlyph::move), VaultEditorControl::moveTo,
           &VaultPdfEditorPage::move);
    row->addStretch(1);
    scroller->setWidget(left);
    // Room for the horizontal scroll bar is reserved from the start, so it does not cover the
    // buttons when it appears. A row 30 pixels high with a bar of 16 gives 30 + 16 + 2 = 48.
    scroller->setFixedHeight(left->sizeHint().height() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2);
    outerRow->addWidget(scroller, 1);
    // From here row names the outer layout. The search field, the print button and the last menu
    // are added beside the scrolling part, so they stay in view when the buttons on the left have
    // to scroll.
    row = outerRow;

    searchField_ = new QLineEdit(bar);
    searchField_->setObjectName(QStringLiteral("vault-editor-search-field"));
    searchField_->setFixedSize(245, 34);
    searchField_->setClearButtonEnabled(true);
    searchField_->addAction(brand(LibraryGlyph::search), QLineEdit::LeadingPosition);
    // The signal comes with each change of the text, including a press of the clear button, which
    // therefore ends the search by sending an empty string.
    connect(searchField_, &QLineEdit::textChanged, this, [self](const QString& value) {
        if (self) self->search(value);
    });
    bindings_.push_back({searchField_, VaultEditorControl::searchField});
    row->addWidget(searchField_);
    auto* printButton = iconButton(bar, "vault-editor-print", brand(LibraryGlyph::print));
    printButton->setProperty("tooltipKey", QStringLiteral("reader.printPdf"));
    connect(printButton, &QToolButton::clicked, this, [self] {
        if (self) self->print();
    });
    bindings_.push_back({printButton, VaultEditorControl::printButton});
    row->addWidget(printButton);
    auto* more = iconButton(bar, "vault-editor-more", brand(LibraryGlyph::more));
    more->setProperty("tooltipKey", QStringLiteral("reader.moreActions"));
    more->setPopupMode(QToolButton::InstantPopup);
    auto* moreMenu = new QMenu(more);
    QAction* compressItem = moreMenu->addAction(QString());
    compressItem->setProperty("textKey", QStringLiteral("vault.editorCompress"));
    compressItem->setData(QStringLiteral("compress"));
    QAction* watermarkItem = moreMenu->addAction(QString());
    watermarkItem->setProperty("textKey", QStringLiteral("vault.editorWatermark"));
    watermarkItem->setData(QStringLiteral("watermark"));
    connect(compressItem, &QAction::triggered, this, [self] {
        if (self) self->compress();
    });
    connect(watermarkItem, &QAction::triggered, this, [self] {
        if (self) self->watermark();
    });
    more->setMenu(moreMenu);
    // The button alone is registered, and the table keeps it enabled at all times. The two entries
    // in its menu are not in bindings_, so refresh renews their texts but does not disable them.
    bindings_.push_back({more, VaultEditorControl::moreActions});
    row->addWidget(more);
    return bar;
}

// The tools of the narrow form, shown by refreshLayoutForm in place of the toolbar and the rail.
// Apart from the move button they share one rule, enabled unless busy, so each tool has to check
// the rest of the page's state itself.
QWidget* VaultPdfEditorPage::buildCompactTools() {
    auto* holder = new QWidget(editorBody_);
    holder->setObjectName(QStringLiteral("vault-editor-compact-tools"));
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(8, 6, 8, 6);
    QPointer<VaultPdfEditorPage> self(this);
    int index = 0;
    const auto add = [&](const char* name, const char* key, VaultEditorControl control,
                         QCoro::Task<void> (VaultPdfEditorPage::*action)()) {
        auto* button = new QPushButton(holder);
        button->setObjectName(QString::fromLatin1(name));
        button->setProperty("textKey", QString::fromLatin1(key));
        connect(button, &QPushButton::clicked, this, [self, action] {
            if (self) (self->*action)();
        });
        bindings_.push_back({button, control});
        // Buttons fill rows of four: index 3 lands in row 0, column 3, and index 5 in row 1,
        // column 1. The eight buttons make two full rows.
        grid->addWidget(button, index / 4, index % 4);
        ++index;
        return button;
    };
    add("vault-compact-convert", "reader.convert", VaultEditorControl::compactTool,
        &VaultPdfEditorPage::showCompactConversions);
    // This button is kept in a member because its text depends on inlineTextMode_. refresh first
    // gives it the text of its key, as for the others, and afterwards writes the text of the
    // current mode over it.
    compactText_ = add("vault-compact-text", "vault.editorText", VaultEditorControl::compactTool,
                       &VaultPdfEditorPage::editText);
    add("vault-compact-image", "vault.editorInsertImage", VaultEditorControl::compactTool,
        &VaultPdfEditorPage::insertImage);
    add("vault-compact-rotate", "vault.editorRotate", VaultEditorControl::compactTool, &VaultPdfEditorPage::rotate);
    add("vault-compact-watermark", "vault.editorWatermark", VaultEditorControl::compactTool,
        &VaultPdfEditorPage::watermark);
    add("vault-compact-compress", "vault.editorCompress", VaultEditorControl::compactTool,
        &VaultPdfEditorPage::compress);
    add("vault-compact-sign", "reader.sign", VaultEditorControl::compactTool, &VaultPdfEditorPage::sign);
    add("vault-compact-move", "reader.moveTo", VaultEditorControl::compactMove, &VaultPdfEditorPage::move);
    return holder;
}

// Both handlers test searcher_ because it exists only between a viewer becoming ready and that
// viewer being dropped. During an edit the bar can stay on screen without a searcher behind it.
QWidget* VaultPdfEditorPage::buildSearchResults() {
    auto* bar = new QFrame(editorBody_);
    bar->setObjectName(QStringLiteral("vault-editor-search-results"));
    bar->setStyleSheet(QStringLiteral("#vault-editor-search-results { background: #F7F9FC;"
                                      " border-bottom: 1px solid #DCE1EA; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 2, 12, 2);
    auto* icon = new QLabel(bar);
    icon->setPixmap(brand(LibraryGlyph::search).pixmap(16, 16));
    row->addWidget(icon);
    matchCounter_ = new QLabel(bar);
    matchCounter_->setObjectName(QStringLiteral("vault-editor-match-counter"));
    row->addWidget(matchCounter_);
    previousMatch_ = iconButton(bar, "vault-editor-previous-result", tool(ToolGlyph::arrowUp));
    nextMatch_ = iconButton(bar, "vault-editor-next-result", tool(ToolGlyph::arrowDown));
    row->addWidget(previousMatch_);
    row->addWidget(nextMatch_);
    row->addStretch(1);
    QPointer<VaultPdfEditorPage> self(this);
    connect(previousMatch_, &QToolButton::clicked, this, [self]() -> void {
        if (self && self->searcher_) self->searcher_->goToPrevMatch();
    });
    connect(nextMatch_, &QToolButton::clicked, this, [self]() -> void {
        if (self && self->searcher_) self->searcher_->goToNextMatch();
    });
    return bar;
}

// Creates and connects the widgets of the bar but does not place them. Their position depends on
// the width, so refreshLayoutForm puts them in the grid when the page is resized.
QWidget* VaultPdfEditorPage::buildBottomBar() {
    auto* bar = new QFrame(editorBody_);
    bar->setObjectName(QStringLiteral("vault-editor-bottom-bar"));
    bar->setStyleSheet(QStringLiteral("#vault-editor-bottom-bar { background: white; border-top: 1px solid #DCE1EA; }"
                                      "#vault-editor-save { background: #1F3760; color: white; border-radius: 6px;"
                                      " padding: 6px 14px; }"
                                      "#vault-editor-save:disabled { background: #B8C1D1; }"));
    status_ = new QLabel(bar);
    status_->setObjectName(QStringLiteral("vault-editor-status"));
    status_->setWordWrap(true);
    navigator_ = new QWidget(bar);
    navigator_->setObjectName(QStringLiteral("vault-editor-page-navigation"));
    auto* nav = new QHBoxLayout(navigator_);
    nav->setContentsMargins(0, 0, 0, 0);
    previous_ = iconButton(navigator_, "vault-editor-previous-page", tool(ToolGlyph::chevronLeft));
    pageLabel_ = new QLabel(navigator_);
    pageLabel_->setObjectName(QStringLiteral("vault-editor-page-label"));
    next_ = iconButton(navigator_, "vault-editor-next-page", tool(ToolGlyph::chevronRight));
    nav->addWidget(previous_);
    nav->addWidget(pageLabel_);
    nav->addWidget(next_);
    cancel_ = new QPushButton(bar);
    cancel_->setObjectName(QStringLiteral("vault-editor-cancel"));
    cancel_->setFlat(true);
    saveButton_ = new QPushButton(bar);
    saveButton_->setObjectName(QStringLiteral("vault-editor-save"));
    saveButton_->setIcon(libraryIcon(LibraryGlyph::lock, Qt::white));
    bindings_.push_back({previous_, VaultEditorControl::previousPage});
    bindings_.push_back({next_, VaultEditorControl::nextPage});
    bindings_.push_back({cancel_, VaultEditorControl::cancel});
    bindings_.push_back({saveButton_, VaultEditorControl::bottomSave});
    // These two come from buildTabStrip, which must have run already. Registering them before that
    // would store pointers not yet set.
    bindings_.push_back({back_, VaultEditorControl::tabButtons});
    bindings_.push_back({closeTab_, VaultEditorControl::tabButtons});
    QPointer<VaultPdfEditorPage> self(this);
    connect(previous_, &QToolButton::clicked, this, [self] {
        if (self) self->pageStep(-1);
    });
    connect(next_, &QToolButton::clicked, this, [self] {
        if (self) self->pageStep(1);
    });
    connect(cancel_, &QPushButton::clicked, this, [self] {
        if (self) self->leave();
    });
    connect(saveButton_, &QPushButton::clicked, this, [self] {
        if (self) self->save();
    });
    auto* layout = new QGridLayout(bar);
    layout->setContentsMargins(12, 6, 12, 6);
    return bar;
}

// Applies the width to the layout: below kDesktopFrom the compact tools replace the toolbar, the
// rail and the search results. compact_ is stored because refresh needs it to decide about the
// results bar. The cast further down relies on buildBottomBar having installed a grid.
void VaultPdfEditorPage::refreshLayoutForm() {
    const bool compact = width() < kDesktopFrom;
    compact_ = compact;
    toolbar_->setVisible(!compact);
    rail_->setVisible(!compact);
    compactTools_->setVisible(compact);
    searchResults_->setVisible(!compact && searchActive_);
    // The bottom bar: one row when wide enough, else a column.
    auto* grid = static_cast<QGridLayout*>(bottomBar_->layout());
    // All four widgets leave the grid before they are placed again, so none keeps its cell from
    // the other form. On the first run they are not in it yet, and removing them has no effect.
    for (QWidget* widget : {static_cast<QWidget*>(status_), navigator_, static_cast<QWidget*>(cancel_),
                            static_cast<QWidget*>(saveButton_)})
        grid->removeWidget(widget);
    if (width() >= kBottomBarRowFrom) {
        grid->addWidget(status_, 0, 0);
        grid->addWidget(navigator_, 0, 1);
        grid->addWidget(cancel_, 0, 2);
        grid->addWidget(saveButton_, 0, 3);
        grid->setColumnStretch(0, 1);
    } else {
        // Three rows for a narrow window: navigation centred over all columns, the status below
        // it, then the two buttons. Column 0 of the last row is empty and takes the spare width,
        // which pushes the buttons to the right.
        grid->addWidget(navigator_, 0, 0, 1, 3, Qt::AlignHCenter);
        grid->addWidget(status_, 1, 0, 1, 3);
        grid->addWidget(cancel_, 2, 1, Qt::AlignRight);
        grid->addWidget(saveButton_, 2, 2, Qt::AlignRight);
        grid->setColumnStretch(0, 1);
    }
}

void VaultPdfEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if ((width() < kDesktopFrom) != compact_ || true) refreshLayoutForm();
}

void VaultPdfEditorPage::changeEvent(QEvent* event) {
    // A page made before it is placed on a route reads its texts again under the
    // language of the window it lands in.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refresh();
    QWidget::changeEvent(event);
}

// The one place where the page's state reaches its widgets. Code that changes busy_, dirty_, a
// placement or the page number calls it afterwards, and calling it again without a change does no
// harm. It needs the finished layout and does nothing once destruction has begun.
void VaultPdfEditorPage::refresh() {
    if (disposed_) return;
    faces_->setCurrentWidget(vaultClosed_ || closing_ ? cover_ : editorBody_);
    const VaultEditorFlags now = flags();
    tabName_->setFullText(arguments_.document.name);
    tabName_->setToolTip(arguments_.document.name);
    back_->setToolTip(QApplication::translate("QPlatformTheme", "Back"));
    closeTab_->setToolTip(text("reader.close"));
    // Translates by property, so widgets without a key are skipped. A text key takes effect on
    // buttons alone, while a tooltip key works on any widget.
    for (QWidget* widget : findChildren<QWidget*>()) {
        const QVariant key = widget->property("textKey");
        if (key.isValid()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                button->setText(quorvel::tr(this, key.toString()));
        }
        const QVariant tip = widget->property("tooltipKey");
        if (tip.isValid()) widget->setToolTip(quorvel::tr(this, tip.toString()));
    }
    for (QMenu* menu : findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            const QVariant fixed = action->property("fixedText");
            const QVariant key = action->property("textKey");
            if (fixed.isValid())
                action->setText(fixed.toString());
            else if (key.isValid() && !key.toString().isEmpty())
                action->setText(quorvel::tr(this, key.toString()));
        }
    }
    if (railLabel_) railLabel_->setSectionText(text("reader.convert"));
    for (const auto& [tile, option] : railTiles_) tile->setTexts(text(option->titleKey), text(option->tipKey));
    compactText_->setText(text(inlineTextMode_ ? "vault.editorFinishText" : "vault.editorText"));
    previous_->setToolTip(text("reader.previousPage"));
    next_->setToolTip(text("reader.nextPage"));
    previousMatch_->setToolTip(text("reader.previousResult"));
    nextMatch_->setToolTip(text("reader.nextResult"));
    searchField_->setPlaceholderText(text("reader.searchHere"));
    // Qt creates this action inside the line edit and gives it this internal object name. If a Qt
    // release names it otherwise, the lookup returns null and the tooltip is simply not set.
    if (auto* clear = searchField_->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setToolTip(text("reader.clearSearch"));
    hint_->setText(text("vault.editorInlineHint"));
    hint_->setVisible(inlineTextMode_);
    // A move sets moving_ to keep the bar hidden even while busy_ is true.
    progress_->setVisible(busy_ && !moving_);
    openFailed_->setText(text("vault.openFailed"));
    viewerArea_->setCurrentWidget(pageCount_ > 0 ? viewerHolder_ : static_cast<QWidget*>(openFailed_));
    status_->setText(text(dirty_ ? "vault.editorCopyHint" : "vault.editorOriginalSafe"));
    cancel_->setText(text("common.cancel"));
    saveButton_->setText(text("vault.editorSaveCopy"));
    pageLabel_->setText(QStringLiteral("%1 / %2").arg(currentPage_).arg(pageCount_));
    // A target can be a menu action or a widget, which share no method for enabling in a common
    // base, so both casts are tried. All bindings are judged by the same flags taken at the top,
    // not by state that might change on the way.
    for (const Binding& binding : bindings_) {
        const bool enabled = vaultEditorControlEnabled(binding.control, now);
        if (auto* action = qobject_cast<QAction*>(binding.target))
            action->setEnabled(enabled);
        else if (auto* widget = qobject_cast<QWidget*>(binding.target))
            widget->setEnabled(enabled);
    }
    // Search results.
    searchResults_->setVisible(!compact_ && searchActive_);
    if (searcher_) {
        const int count = static_cast<int>(searcher_->matches().size());
        if (searcher_->isSearching()) {
            matchCounter_->setText(QStringLiteral("…"));
        } else {
            // The searcher counts from zero and may have no current match. Index 2 of 7 matches
            // shows as "3/7", and no current match as "0/7".
            const int current = searcher_->currentIndex() ? *searcher_->currentIndex() + 1 : 0;
            matchCounter_->setText(QStringLiteral("%1/%2").arg(current).arg(count));
        }
        previousMatch_->setEnabled(count > 0);
        nextMatch_->setEnabled(count > 0);
    } else {
        matchCounter_->setText(QStringLiteral("0/0"));
        previousMatch_->setEnabled(false);
        nextMatch_->setEnabled(false);
    }
    // Zoom.
    zoomControls_->setZoomPercent(zoomPercent_);
    QPointer<VaultPdfEditorPage> self(this);
    // The zoom handlers exist only while a viewer is ready and no work is running; otherwise empty
    // functions take them away. The step is 10 percentage points, not a factor.
    if (!busy_ && controller_ && controller_->isReady()) {
        zoomControls_->setOnZoomOut([self] {
            if (self) self->zoom(-10);
        });
        zoomControls_->setOnZoomIn([self] {
            if (self) self->zoom(10);
        });
    } else {
        zoomControls_->setOnZoomOut({});
        zoomControls_->setOnZoomIn({});
    }
    // Sent after all widgets are up to date, so a receiver sees the finished state.
    emit redrawn();
}

QWidget* VaultPdfEditorPage::control(const QString& name) const { return findChild<QWidget*>(name); }

// ---- viewer ----------------------------------------------------------------------------------

void VaultPdfEditorPage::makeViewer() {
    // Needs draft_ in its final place and the previous viewer already dropped. Assigning over a
    // controller still in use would delete it at once, while dropViewer lets its queued work
    // finish.
    controller_ = std::make_unique<PdfViewerController>();
    PdfViewerParams params;
    params.margin = 8;
    params.minZoom = 0.1;
    params.maxZoom = 8.0;
    params.initialZoom = 1.0;
    // Taps go to the editing tools, not to a selection.
    params.textSelection = false;
    params.panning = true;
    // Shifting 100 by 20 bits gives 104,857,600 bytes, that is 100 MiB for rendered pages.
    params.renderCacheBytes = std::size_t{100} << 20;
    // This callback and those below hold a plain pointer to the page, which relies on the viewer
    // being dropped in the destructor before the page's members go.
    params.onTap = [this](const PdfViewerTap& tap) { return onTap(tap); };
    params.overlays = [this](const QRectF& area, const PdfViewerPage& page) { return overlays(area, page); };
    params.pagePainters.push_back([this](QPainter& painter, const QRectF& area, const PdfViewerPage& page) {
        if (searcher_) searcher_->paintPageMatches(painter, area, page);
    });
    params.keysDeclined = [this] { return inlineTextMode_; };
    const QString name =
        QStringLiteral("vault-edit-%1-%2").arg(arguments_.document.id).arg(viewerGeneration_);
    // The viewer borrows the bytes and does not own them. While it is open draft_ must not be
    // moved, replaced or wiped, which is why apply, the lock reaction and the destructor all call
    // dropViewer first. The generation in the name sets each new draft apart from the one before.
    QWidget* viewer = controller_->createViewer(
        PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(draft_.data()),
                                         static_cast<qsizetype>(draft_.size()), name),
        std::move(params), viewerHolder_);
    viewer->setObjectName(QStringLiteral("vault-editor-%1").arg(viewerGeneration_));
    viewerHolder_->layout()->addWidget(viewer);
    viewer_ = viewer;
    PdfViewerController* controller = controller_.get();
    connect(controller, &IPdfViewer::ready, this, [this] { onViewerReady(); });
    connect(controller, &IPdfViewer::transformChanged, this, [this] { onViewerChanged(); });
    connect(controller, &IPdfViewer::currentPageChanged, this, [this, controller] {
        // A signal from a controller that has since been replaced is ignored, so an old viewer
        // cannot change the page number of the new one.
        if (controller != controller_.get()) return;
        const int number = controller->currentPageNumber().value_or(1);
        if (number != currentPage_) {
            currentPage_ = number;
            refresh();
        }
    });
}

// Releases the searcher, the viewer and the controller in that order and may be called when none
// of them exists. Every path that wipes or replaces draft_ goes through here first.
void VaultPdfEditorPage::dropViewer() {
    searcher_.reset();
    if (viewer_) {
        // Nothing reads the draft after this returns.
        if (auto* widget = qobject_cast<PdfViewerWidget*>(viewer_.data())) widget->closeDocument();
        // Deletion is left to the event loop because one of the viewer's own handlers may still be
        // running. Without a parent the widget would count as a window of its own, so it is hidden
        // before it is detached.
        viewer_->hide();
        viewer_->deleteLater();
        viewer_->setParent(nullptr);
    }
    viewer_ = nullptr;
    if (controller_) {
        // Signals stop reaching the page now, although the controller itself lives until the loop
        // deletes it.
        controller_->disconnect(this);
        // The controller's queued work may still name it: let it go with the loop.
        controller_.release()->deleteLater();
    }
}

void VaultPdfEditorPage::onViewerReady() {
    // Runs for the first viewer and again after each edit, since apply makes a new one. It
    // attaches a fresh searcher, takes up the search still in the field, and brings back the page
    // that was in view.
    if (disposed_ || !controller_) return;
    searcher_ = controller_->createSearcher();
    QPointer<VaultPdfEditorPage> self(this);
    // The update waits one turn, so it does not run inside the searcher's own signal. The pages
    // are repainted as well, because the matches are drawn by the painter given to the viewer and
    // not by refresh.
    connect(searcher_.get(), &IPdfTextSearcher::changed, this, [self] {
        if (!self) return;
        QTimer::singleShot(0, self, [self] {
            if (self) {
                self->refresh();
                if (auto* viewer = qobject_cast<PdfViewerWidget*>(self->viewer_.data())) viewer->repaintPages();
            }
        });
    });
    // The field keeps its text while the draft is replaced, so the same words are searched again
    // in the new document. This also starts a search typed before the viewer was ready.
    const QString trimmed = searchField_->text().trimmed();
    if (!trimmed.isEmpty()) searcher_->startTextSearch(trimmed);
    onViewerChanged();
    // Back on the page in view before the edit, at 100 %.
    runLater([self]() -> QCoro::Task<void> {
        if (!self || !self->controller_ || !self->controller_->isReady()) co_return;
        PdfViewerController* controller = self->controller_.get();
        // The page saved by apply wins over the viewer's own. If page 5 is wanted and 3 remain,
        // the result is 3; the inner maximum keeps the upper limit at 1 or more, as clamp requires
        // a range that is not reversed.
        const int target = std::clamp(
            self->pendingInitialPage_.value_or(controller->currentPageNumber().value_or(1)), 1,
            std::max(1, self->pageCount_));
        auto moving = controller->goToPage(target, PdfPageAnchor::topLeft, 0);
        co_await moving;
        // An edit during the wait replaces the controller. This run then stops and leaves
        // pendingInitialPage_ alone, because that value now belongs to the new viewer.
        if (!self || self->controller_.get() != controller || !controller->isReady()) co_return;
        auto zooming = controller->setZoom(controller->viewCenter(), 1.0);
        co_await zooming;
        if (!self || self->controller_.get() != controller) co_return;
        // Clearing this is the last step, and viewerSettled stays false until it is done.
        self->pendingInitialPage_.reset();
    });
}

void VaultPdfEditorPage::onViewerChanged() {
    // Scrolling and zooming can send many changes in a row. The flag lets the first one schedule
    // the work and drops the rest until it has run, so a burst costs at most one refresh per turn.
    if (disposed_ || !controller_ || !controller_->isReady() || viewerChangeScheduled_) return;
    viewerChangeScheduled_ = true;
    QPointer<VaultPdfEditorPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->viewerChangeScheduled_ = false;
        if (!self->controller_ || !self->controller_->isReady()) return;
        const double percent = self->controller_->zoom() * 100;
        // Mere scrolling leaves the zoom as it was and stops here without a refresh. A zoom of
        // 1.25 is stored as 125.
        if (!self->zoomPercent_ || *self->zoomPercent_ != percent) {
            self->zoomPercent_ = percent;
            self->refresh();
        }
    });
}

bool VaultPdfEditorPage::onTap(const PdfViewerTap& tap) {
    // Returning false leaves the tap unhandled by the page; that happens outside inline text mode,
    // for taps that are not plain, and for taps that hit no page.
    if (!inlineTextMode_ || tap.kind != PdfViewerTapKind::plain || !controller_) return false;
    const std::optional<PdfViewerHit> hit = controller_->hitTest(tap.documentPosition);
    if (!hit) return false;
    // The editing side counts pages from zero, the viewer from one, so page 1 becomes index 0. The
    // position is in PDF coordinates and goes with the page's size before rotation, not the size
    // on screen.
    const PdfPageTap pageTap{hit->page.pageNumber() - 1, hit->pdfPoint.x(), hit->pdfPoint.y(),
                             hit->page.unrotatedWidth(), hit->page.unrotatedHeight(), false};
    runLater([this, pageTap]() -> QCoro::Task<void> { return beginInlineTextAt(pageTap); });
    return true;
}

bool VaultPdfEditorPage::viewerSettled() const {
    // True once the new viewer is ready, has returned to its page and has reported a zoom. apply
    // clears the zoom and sets the pending page, so after each edit this is false until both steps
    // are done again.
    return controller_ && controller_->isReady() && !pendingInitialPage_ && zoomPercent_.has_value();
}

int VaultPdfEditorPage::viewerPageOrCurrent() const {
    // Prefers what the viewer shows now over currentPage_, which follows by signal. Without a
    // ready viewer the last known number stands in.
    if (controller_ && controller_->isReady()) {
        if (const std::optional<int> number = controller_->currentPageNumber()) return *number;
    }
    return currentPage_;
}

std::optional<QSizeF> VaultPdfEditorPage::shownPageSize(int pageNumber) const {
    // The size is the one the page is displayed with, unlike the unrotated size used in onTap.
    // There is no value when the viewer is not ready or does not know the page.
    if (!controller_ || !controller_->isReady()) return std::nullopt;
    const std::optional<PdfViewerPage> page = controller_->page(pageNumber);
    if (!page) return std::nullopt;
    return QSizeF(page->width(), page->height());
}

// The viewer asks this for a page, and the answer comes from the state at that moment: open text,
// a pending image or a pending signature lying on that page. Each layer has a key and a function
// that builds its widget. After a lock the list is empty.
std::vector<PdfPageOverlayLayer> VaultPdfEditorPage::overlays(const QRectF&, const PdfViewerPage& page) {
    std::vector<PdfPageOverlayLayer> layers;
    if (disposed_ || vaultClosed_) return layers;
    const int index = page.pageNumber() - 1;
    QPointer<VaultPdfEditorPage> self(this);
    if (textDraft_ && textDraft_->pageIndex == index) {
        std::shared_ptr<PdfInlineTextDraft> edit = textDraft_;
        // The key comes from the draft's address, so it stays the same as long as the same text is
        // edited and differs for the next one. The function shares ownership of the draft, which
        // keeps it alive even if textDraft_ is reset meanwhile.
        layers.push_back({QStringLiteral("vault-inline-text-%1").arg(quintptr(edit.get())), [self, edit] {
                              PdfInlineTextEditor::Texts texts{
                                  self->text("reader.boldText"),          self->text("reader.underlineText"),
                                  self->text("reader.textFrame"),         self->text("reader.textToAdd"),
                                  self->text("reader.keepOriginalStyle"), self->text("reader.replaceStyleLimit"),
                                  self->text("reader.cancel")};
                              // Posted: cancelling removes this very editor.
                              auto cancel = [self] {
                                  QTimer::singleShot(0, self, [self] {
                                      if (self) self->cancelInlineTextDraft();
                                  });
                              };
                              auto* editor = new PdfInlineTextEditor(*edit, texts, cancel);
                              // Every change of the text counts as activity and may
                              // change what the page offers (save, leave prompt).
                              const auto changed = [self] {
                                  if (!self) return;
                                  self->activity();
                                  QTimer::singleShot(0, self, [self] {
                                      if (self) self->refresh();
                                  });
                              };
                              // The editor's field may be a single line or a block of text. The
                              // two types have separate signals, so both casts are tried and the
                              // one that matches is connected.
                              if (auto* line = qobject_cast<QLineEdit*>(editor->field()))
                                  QObject::connect(line, &QLineEdit::textChanged, editor, changed);
                              if (auto* lines = qobject_cast<QTextEdit*>(editor->field()))
                                  QObject::connect(lines, &QTextEdit::textChanged, editor, changed);
                              return editor;
                          }});
    }
    if (imagePlacement_ && imagePlacement_->pageIndex == index) {
        // A copy is taken because imagePlacement_ can be reset while the function that builds the
        // widget still exists.
        const ImagePlacement placement = *imagePlacement_;
        layers.push_back({QStringLiteral("vault-inline-image-") + placement.path, [self, placement] {
                              PdfInlineImagePlacement::Texts texts{self->text("reader.save"),
                                                                   self->text("reader.cancel"),
                                                                   self->text("reader.imageResize"),
                                                                   self->text("reader.imageMove"),
                                                                   self->text("reader.imageLoadFailed"),
                                                                   self->text("reader.imageApplyFailed")};
                              auto changed = [self, path = placement.path](QRectF rect) {
                                  // A rectangle reported by the overlay of an earlier image is
                                  // ignored: the path has to match the placement that is pending
                                  // now. Storing the rectangle lets an overlay built later start
                                  // where the user left this one.
                                  if (self && self->imagePlacement_ && self->imagePlacement_->path == path)
                                      self->imagePlacement_->rect = rect;
                              };
                              auto apply = [self](QRectF rect) -> QCoro::Task<void> {
                                  if (!self) co_return;
                                  auto applying = self->applyImage(rect);
                                  co_await applying;
                              };
                              auto cancel = [self] {
                                  QTimer::singleShot(0, self, [self] {
                                      if (!self) return;
                                      // Resetting the placement frees the controls that a pending
                                      // one blocks, hence the refresh, and updateOverlays then
                                      // asks overlays again, which no longer returns this layer.
                                      // It runs one turn later because it removes the widget that
                                      // called it.
                                      self->imagePlacement_.reset();
                                      self->refresh();
                                      if (auto* v = qobject_cast<PdfViewerWidget*>(self->viewer_.data()))
                                          v->updateOverlays();
                                  });
                              };
                              return new PdfInlineImagePlacement(placement.path, placement.width, placement.height,
                                                                 placement.rect, texts, changed, apply, cancel);
                          }});
    }
    if (signaturePlacement_ && signaturePlacement_->pageIndex == index) {
        const SignaturePlacement placement = *signaturePlacement_;
        layers.push_back(
            {QStringLiteral("vault-inline-signature-%1").arg(quintptr(placement.drawing.get())), [self, placement] {
                 PdfPlacementOverlay::Texts texts{self->text("reader.save"), self->text("reader.cancel"),
                                                  QStringLiteral("Cambiar tamaño de firma"),
                                                  QStringLiteral("Mover firma"),
                                                  QStringLiteral("No se pudo aplicar la firma. Intentá otra vez.")};
                 auto changed = [self, drawing = placement.drawing](QRectF rect) {
                     // A signature has no path, so the address of its shared drawing tells the
                     // current placement from an earlier one.
                     if (self && self->signaturePlacement_ && self->signaturePlacement_->drawing == drawing)
                         self->signaturePlacement_->rect = rect;
                 };
                 auto apply = [self](QRectF rect) -> QCoro::Task<void> {
                     if (!self) co_return;
                     auto applying = self->applySignature(rect);
                     co_await applying;
                 };
                 auto cancel = [self] {
                     QTimer::singleShot(0, self, [self] {
                         if (!self) return;
                         self->signaturePlacement_.reset();
                         self->refresh();
                         if (auto* v = qobject_cast<PdfViewerWidget*>(self->viewer_.data())) v->updateOverlays();
                     });
                 };
                 return new PdfInlineSignaturePlacement(placement.drawing, placement.width, placement.height,
                                                        placement.rect, texts, changed, apply, cancel);
             }});
    }
    return layers;
}

// ---- the edit transaction -----------------------------------------------------------------

QCoro::Task<bool> VaultPdfEditorPage::apply(DraftOperation operation) {
    // Replaces the draft as a whole or not at all: the operation builds new bytes from a view of
    // the old, and the swap comes after those have opened successfully. False means the draft was
    // not changed by this call. busy_ keeps a second edit from starting during the wait.
    if (busy_ || !unlocked() || pageCount_ == 0 || vaultClosed_ || closing_) co_return false;
    QPointer<VaultPdfEditorPage> self(this);
    activity();
    busy_ = true;
    refresh();
    // Every exit after busy_ was raised goes through this, except when the page no longer exists.
    const auto release = [self] {
        if (!self) return;
        self->busy_ = false;
        self->refresh();
    };
    // One turn of the loop: the progress bar shows before the work.
    auto waiting = endOfFrame();
    co_await waiting;
    if (!self) co_return false;
    // The Vault may have locked during that turn. draft_ is then already wiped, so the operation
    // must not be given its view.
    if (!stillOpen()) {
        release();
        co_return false;
    }
    SecretBytes next;
    int count = 0;
    try {
        next = operation(draft_.view());
        // Counting the pages also proves that the result opens as a PDF. If it does not, the
        // exception is shown, the new bytes are wiped and the old draft and its viewer stay as
        // they were.
        count = VaultPdfEditor::instance().pageCount(next.view());
    } catch (...) {
        next.wipe();
        showFailure(std::current_exception());
        release();
        co_return false;
    }
    if (!stillOpen()) {
        next.wipe();
        release();
        co_return false;
    }
    // Read before dropViewer, because afterwards there is no controller left to ask.
    const int kept = viewerPageOrCurrent();
    // The old viewer lets go of the old draft before it is wiped.
    dropViewer();
    // The old bytes move to a local variable so they can be wiped explicitly once the new ones are
    // in place, instead of being overwritten by the assignment.
    SecretBytes old = std::move(draft_);
    draft_ = std::move(next);
    old.wipe();
    zoomPercent_.reset();
    pageCount_ = count;
    // An edit can shorten the document: from page 10 with 8 pages left, the view goes to page 8.
    // The same number is kept as pending, and onViewerReady scrolls there once the new viewer is
    // up.
    currentPage_ = std::clamp(kept, 1, pageCount_);
    pendingInitialPage_ = currentPage_;
    // Raised before makeViewer, which builds the source name and the widget's name from it.
    ++viewerGeneration_;
    dirty_ = true;
    makeViewer();
    release();
    co_return true;
}

// ---- navigation, zoom, search --------------------------------------------------------------

QCoro::Task<void> VaultPdfEditorPage::pageStep(int delta) {
    if (busy_ || !controller_ || !controller_->isReady()) co_return;
    // Stepping back from page 1 gives 0 and is held at 1; stepping past the end is held at the
    // last page. currentPage_ is not set here, it follows from the viewer's signal.
    const int target = std::clamp(currentPage_ + delta, 1, std::max(1, pageCount_));
    auto moving = controller_->goToPage(target, PdfPageAnchor::topLeft, 0);
    co_await moving;
}

QCoro::Task<void> VaultPdfEditorPage::zoom(int delta) {
    if (busy_ || !controller_ || !controller_->isReady()) co_return;
    // The viewer works with factors and the step is in percentage points: 1.25 with a step of 10
    // becomes 1.35. At a limit the clamp returns the current value, and the comparison below ends
    // the call without asking for a zoom.
    const double current = controller_->zoom();
    const double target =
        std::clamp((current * 100 + delta) / 100.0, controller_->minimumScale(), controller_->maximumScale());
    if (std::abs(target - current) < 0.0001) co_return;
    auto zooming = controller_->setZoom(controller_->viewCenter(), target);
    co_await zooming;
}

void VaultPdfEditorPage::search(const QString& value) {
    // Runs at each change of the search field, which takes the keys itself, so the activity is
    // reported here. Without a searcher the search is just marked active, and onViewerReady starts
    // it from the field's text later.
    activity();
    const QString trimmed = value.trimmed();
    if (searcher_) searcher_->startTextSearch(trimmed);
    searchActive_ = !trimmed.isEmpty();
    refresh();
}

// Opens the editor as a route and waits until it is popped. The page is made without a parent and
// handed to the navigator. The result is empty when the context has no navigator, in which case no
// page is made, or when the page was left without one, as after a lock.
QCoro::Task<std::optional<VaultEditorResult>> openVaultPdfEditor(QWidget* context,
                                                                 VaultPdfEditorPage::Arguments arguments) {
    Navigator* navigator = Navigator::of(context);
    if (!navigator) co_return std::nullopt;
    auto* page = new VaultPdfEditorPage(std::move(arguments));
    auto pushing = navigator->push(page, QStringLiteral("vault-pdf-editor"));
    const QVariant result = co_await pushing;
    if (!result.canConvert<VaultEditorResult>()) co_return std::nullopt;
    co_return result.value<VaultEditorResult>();
}

}  // namespace quorvel
