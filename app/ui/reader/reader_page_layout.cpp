// The reader tab's controls: the toolbar with its three menus and labelled buttons,
// search, the more-actions menu, the banners, the conversion rail, the viewport with
// its load-error panel, the page bar and the progress overlay. Enabling follows
// readerControlAllowed on every redraw.
#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/ui/reader/reader_document_page.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/pdf_conversion_action.h"

namespace quorvel {

namespace {

// The constant has no alpha byte, and fromRgb ignores alpha anyway, so the colour comes out
// opaque. It tints the PDF icon of the unsaved and text-mode banners and the star of a document
// that is not a favourite.
const QColor kInk = QColor::fromRgb(0x1F4E8C);
// How long typing in the search field pauses before the search starts.
constexpr int kSearchTypingPauseMs = 250;

// Makes a hidden strip whose style applies to the frame alone: the selector is the object name, so
// labels and buttons inside keep their own look. Its layout is a QHBoxLayout, and buildLayout
// casts layout() back to that type to add stretch, so another layout type here would break those
// casts. The strip stays hidden until updateControls or refreshSearchBar shows it.
QFrame* banner(QWidget* parent, const char* name, const char* style) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setStyleSheet(QStringLiteral("#%1 { %2 }").arg(QString::fromLatin1(name), QString::fromLatin1(style)));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(10);
    frame->hide();
    return frame;
}

// A banner whose text wraps and whose buttons always show whole: beside the text while
// the width leaves the text room for a few words, else on rows of their own under it,
// right-aligned, as many to a row as fit. It re-arranges when its width or a button's
// text changes.
class WrappingBanner final : public QFrame {
public:
    // Starts with the same margins and name-bound style as banner(), but on a grid, because the
    // buttons may have to move to rows below the text. Nothing is placed yet: arrange() does that
    // once setLead has given it a text.
    WrappingBanner(QWidget* parent, const char* name, const char* style) : QFrame(parent) {
        setObjectName(QString::fromLatin1(name));
        setStyleSheet(QStringLiteral("#%1 { %2 }").arg(QString::fromLatin1(name), QString::fromLatin1(style)));
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(16, 6, 12, 6);
        grid_->setHorizontalSpacing(10);
        grid_->setVerticalSpacing(6);
        hide();
    }
    // The icon may be null, in which case the text takes column 0 instead of column 1. Buttons
    // added before this call are kept in buttons_ and get their place here, since arrange() does
    // nothing while there is no text.
    void setLead(QWidget* icon, QLabel* text) {
        icon_ = icon;
        text_ = text;
        arrange(true);
    }
    // The arrangement is forced because the number of buttons per row may come out the same as
    // before, for example 0 with one button and still 0 with two. Without force, arrange() would
    // return early and the new button would not enter the grid.
    void addButton(QPushButton* button) {
        buttons_.push_back(button);
        arrange(true);
    }

protected:
    // A resize rebuilds the grid only if the new width gives another number of buttons per row, so
    // dragging the window edge mostly costs the measuring alone.
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        arrange(false);
    }
    // Rebuilding the grid asks for a layout again and so leads back here. That settles by itself:
    // the next arrange(false) computes the same number per row and returns before touching the
    // grid.
    bool event(QEvent* event) override {
        // A button's new text (another language) may need another arrangement.
        if (event->type() == QEvent::LayoutRequest) arrange(false);
        return QFrame::event(event);
    }

private:
    // Width left for the text beside the buttons before they move under it.
    static constexpr int kTextRoom = 240;

    // Buttons per row: all of them beside the text (0), or that many under it.
    int chooseRows() const {
        // Example with a 20 px icon and three 100 px buttons. At a width of 640, 612 is available
        // after the margins, and 30 + 240 + 330 = 600 fits, so the result is 0 (beside the text).
        // At 600, 572 is available, too little for 600, but the buttons alone need 320, so the
        // result is 3. At 300, 272 is available: 100 and 210 fit, 320 does not, so the result is
        // 2.
        const QMargins margins = grid_->contentsMargins();
        const int spacing = grid_->horizontalSpacing();
        const int available = width() - margins.left() - margins.right();
        int lead = icon_ ? icon_->sizeHint().width() + spacing : 0;
        int buttons = 0;
        for (QPushButton* button : buttons_) buttons += button->sizeHint().width() + spacing;
        if (lead + kTextRoom + buttons <= available) return 0;
        int perRow = 0;
        int used = 0;
        // The first button counts even when it is wider than the space, because the break needs
        // perRow above 0. A spacing is added only between buttons, so the first one in the row
        // brings none.
        for (QPushButton* button : buttons_) {
            used += button->sizeHint().width() + (perRow > 0 ? spacing : 0);
            if (perRow > 0 && used > available) break;
            ++perRow;
        }
        // At least 1, because 0 already means "beside the text" and because arrange() uses the
        // number as its loop step. The lower bound matters when there are no buttons and the text
        // alone lacks room.
        return std::max(1, perRow);
    }

    // Measures first, then rebuilds the grid if the number per row changed or the caller forces
    // it. The widgets are kept throughout: they are taken out of the grid and put back in the
    // order of buttons_.
    void arrange(bool force) {
        if (!text_) return;
        // The tab may always shrink to the widest button: the arrangement follows the
        // width, never the other way round.
        const QMargins margins = grid_->contentsMargins();
        int widest = 0;
        for (QPushButton* button : buttons_) widest = std::max(widest, button->sizeHint().width());
        // An explicit minimum width takes precedence over the one the grid would ask for. Without
        // it, a row of buttons beside the text would keep the banner as wide as that row, and the
        // width at which the buttons move down could not be reached. With a widest button of 120
        // px the minimum is 16 + 12 + 120 = 148.
        setMinimumWidth(margins.left() + margins.right() + widest);
        const int perRow = chooseRows();
        // This early return is what ends the chain of layout requests that a rebuild sets off; see
        // event().
        if (!force && perRow == perRow_) return;
        perRow_ = perRow;
        // Deleting a layout item does not delete the widget it held, so icon, text and buttons
        // survive for the new arrangement. The button rows are nested layouts, and their inner
        // items are taken out and deleted before the row itself goes.
        while (QLayoutItem* item = grid_->takeAt(0)) {
            if (QLayout* row = item->layout())
                while (QLayoutItem* inner = row->takeAt(0)) delete inner;
            delete item;
        }
        // The grid keeps its columns and their stretch after its items are taken, so a stretch
        // from an earlier arrangement would still pull on the new one.
        for (int column = 0; column < grid_->columnCount(); ++column) grid_->setColumnStretch(column, 0);
        // Aligned to the top, so the icon stays level with the first line when the text wraps to
        // several.
        if (icon_) grid_->addWidget(icon_, 0, 0, Qt::AlignTop);
        const int textColumn = icon_ ? 1 : 0;
        // One row: icon, text, then the buttons in consecutive columns. Only the text column
        // stretches, so the buttons keep their own width at the right edge.
        if (perRow == 0) {
            grid_->addWidget(text_, 0, textColumn);
            grid_->setColumnStretch(textColumn, 1);
            int column = textColumn + 1;
            for (QPushButton* button : buttons_) grid_->addWidget(button, 0, column++);
            return;
        }
        // A column span of -1 reaches to the last column, so the text uses the whole width and the
        // button rows below can do the same.
        grid_->addWidget(text_, 0, textColumn, 1, -1);
        grid_->setColumnStretch(textColumn, 1);
        int rowIndex = 1;
        // perRow is at least 1 here, because 0 was handled above, so the loop advances. With three
        // buttons and perRow 2, first takes the values 0 and 2: buttons 0 and 1 go to grid row 1,
        // button 2 to grid row 2. The std::min keeps the last, shorter row inside the vector.
        for (std::size_t first = 0; first < buttons_.size(); first += static_cast<std::size_t>(perRow)) {
            auto* row = new QHBoxLayout;
            row->setSpacing(grid_->horizontalSpacing());
            row->addStretch(1);
            for (std::size_t at = first; at < std::min(buttons_.size(), first + static_cast<std::size_t>(perRow)); ++at)
                row->addWidget(buttons_[at]);
            grid_->addLayout(row, rowIndex++, 0, 1, -1);
        }
    }

    QGridLayout* grid_ = nullptr;
    QWidget* icon_ = nullptr;
    QLabel* text_ = nullptr;
    // In the order they were added, which is their order from left to right in either arrangement.
    std::vector<QPushButton*> buttons_;
    // The result of chooseRows() that the grid shows now. It starts at -1, a value chooseRows()
    // does not return, so the first arrangement cannot be mistaken for an unchanged one.
    int perRow_ = -1;
};

// The name is what control() finds the button by. Tooltip and enabling are left to updateControls,
// and the icon may be empty at first, as for the favourite star, whose icon depends on the
// document.
QToolButton* iconButton(QWidget* parent, const QString& name, const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(40, 40);
    return button;
}

// Filled marks the main action of a banner, flat the others. The object name belongs to this one
// button, while the key given to bindButton may be shared: "reader-unsaved-save" and
// "reader-text-mode-save" are both bound under "reader.save".
QPushButton* textButton(QWidget* parent, const char* name, bool filled) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: #2956A3; color: white; border: none;"
                                                  " border-radius: 16px; padding: 0 16px; font-weight: 600; }"
                                                  "QPushButton:disabled { background: #B9C6D8; }")
                                 : QStringLiteral("QPushButton { background: transparent; color: #2956A3; border: none;"
                                                  " border-radius: 16px; padding: 0 12px; font-weight: 600; }"
                                                  "QPushButton:disabled { color: #9AA6B8; }"));
    return button;
}

QLabel* smallIcon(QWidget* parent, const QIcon& icon) {
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(20, 20));
    return label;
}

}  // namespace

// Turns a command method without parameters into a plain callback for menus, buttons and
// shortcuts. The page can be destroyed between building the callback and its use, so the pointer
// is checked at the trigger and again when the coroutine body starts. Nothing captured is read
// after the co_await, because a coroutine lambda's captures live in the lambda object and not in
// the coroutine frame.
std::function<void()> ReaderDocumentPage::member(QCoro::Task<void> (ReaderDocumentPage::*command)()) {
    QPointer<ReaderDocumentPage> self(this);
    return [self, command] {
        if (!self) return;
        self->startCommand([self, command]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto running = (self.data()->*command)();
            co_await running;
        });
    };
}

// An empty command gives an empty callback, not one that does nothing: bind, bindButton and the
// more-actions menu read emptiness as "not available" and keep the control disabled. The command
// is captured by copy, so the callback does not depend on commands_ later. It runs through
// runExternal, whereas member() uses startCommand.
std::function<void()> ReaderDocumentPage::external(const ReaderExternalCommands::Command& command) {
    if (!command) return {};
    QPointer<ReaderDocumentPage> self(this);
    return [self, command] {
        if (self) self->runExternal(command);
    };
}

// Wraps the shared image-to-PDF command with the file extensions one entry accepts, for instance
// "jpg" and "jpeg". The rail and the more-actions menu both build their entries here. Without the
// command the result is empty, which leaves the entry disabled.
std::function<void()> ReaderDocumentPage::imageConversion(QStringList extensions) {
    if (!commands_->convertImagesInput) return {};
    QPointer<ReaderDocumentPage> self(this);
    // A copy of its own, so the callback can still call the command whatever happens to commands_.
    auto convert = commands_->convertImagesInput;
    return [self, convert, extensions] {
        if (!self) return;
        self->startCommand([self, convert, extensions]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto running = convert(*self, extensions);
            co_await running;
        });
    };
}

// The counterpart of imageConversion for the other direction: pages of the open document out to
// images, with the format ("jpg" or "png") fixed when the entry is built. It follows the same rule
// that an empty result means a disabled entry.
std::function<void()> ReaderDocumentPage::pageImages(QString format) {
    if (!commands_->exportImages) return {};
    QPointer<ReaderDocumentPage> self(this);
    auto exportImages = commands_->exportImages;
    return [self, exportImages, format] {
        if (!self) return;
        self->startCommand([self, exportImages, format]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto running = exportImages(*self, format);
            co_await running;
        });
    };
}

// The action is created without text: updateControls fills it in from the key, so a change of
// language needs no rebuilding. An entry with an empty run still appears in the menu but stays
// disabled.
QAction* ReaderDocumentPage::bind(QMenu* menu, const char* key, const QIcon& icon, ReaderControl control,
                                  std::function<void()> run) {
    QAction* action = menu->addAction(icon, QString());
    action->setObjectName(QString::fromLatin1(key));
    const bool available = static_cast<bool>(run);
    if (available) connect(action, &QAction::triggered, this, [run] { run(); });
    // The binding keeps a raw pointer to an action the menu owns. Anyone who deletes such an
    // action must remove its binding first, or updateControls would touch freed memory.
    bindings_.push_back({QString::fromLatin1(key), action, nullptr, control, available});
    return action;
}

// The same registration for a button, with one difference: updateControls only enables and
// disables bound buttons. Their text or tooltip has to be set there by name, so a new button needs
// a line of its own in updateControls.
void ReaderDocumentPage::bindButton(QAbstractButton* button, const char* key, ReaderControl control,
                                    std::function<void()> run) {
    const bool available = static_cast<bool>(run);
    if (available) connect(button, &QAbstractButton::clicked, this, [run] { run(); });
    bindings_.push_back({QString::fromLatin1(key), nullptr, button, control, available});
}

// Creates the widgets and their connections; translated texts, enabling and most visibility come
// from updateControls. commands_ must already be set, because whether an outside command exists is
// decided here, when each control is bound. updateControls and updateBodyLayout use these widgets
// without null checks, so this has to run before either of them.
void ReaderDocumentPage::buildLayout() {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // ---- toolbar ----
    toolbar_ = new QFrame(this);
    toolbar_->setObjectName(QStringLiteral("reader-desktop-toolbar"));
    toolbar_->setStyleSheet(QStringLiteral(
        "#reader-desktop-toolbar { background: white; border-bottom: 1px solid #D3DAE6; }"
        "#reader-desktop-toolbar QToolButton { padding: 2px 6px; border-radius: 8px; }"
        "#reader-desktop-toolbar QToolButton:hover { background: #EEF3FB; }"));
    auto* toolbarRow = new QHBoxLayout(toolbar_);
    toolbarRow->setContentsMargins(8, 4, 8, 4);
    toolbarRow->setSpacing(4);
    // The menus and labelled buttons sit in a strip that scrolls sideways when the page is narrow.
    // Search, print, star and the overflow button are outside it, so they stay in view.
    auto* leftScroll = new QScrollArea(toolbar_);
    leftScroll->setObjectName(QStringLiteral("reader-toolbar-left"));
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setWidgetResizable(true);
    leftScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    leftScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"
                                             "QScrollBar:horizontal { height: 5px; background: transparent; }"
                                             "QScrollBar::handle:horizontal { background: #AEB9CB; border-radius: 2px; }"
                                             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"));
    auto* left = new QWidget;
    auto* leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->setSpacing(2);
    // The scroll area takes ownership of the strip, which was created without a parent. The strip
    // already has its layout, as QScrollArea needs, and buttons added to that layout afterwards
    // resize it.
    leftScroll->setWidget(left);
    leftScroll->setFixedHeight(52);
    toolbarRow->addWidget(leftScroll, 1);

    // Stores the new menu in the member passed by reference and returns its button. InstantPopup
    // opens the menu on a plain click. The menu's object name gets the suffix "-entries", so a
    // lookup by the plain name finds the button and not the menu.
    auto menuButton = [&](const char* identifier, const QIcon& icon, QMenu*& menu) {
        auto* button = new QToolButton(left);
        button->setObjectName(QString::fromLatin1(identifier));
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMinimumHeight(44);
        menu = new QMenu(button);
        menu->setObjectName(QString::fromLatin1(identifier) + QStringLiteral("-entries"));
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 0 24px 0 12px; }"));
        button->setMenu(menu);
        leftRow->addWidget(button);
        return button;
    };

    // File menu.
    fileMenuButton_ = menuButton("reader-desktop-file-menu", libraryIcon(LibraryGlyph::folderOpen), fileMenu_);
    bind(fileMenu_, "reader.openPdf", libraryIcon(LibraryGlyph::openFile), ReaderControl::openPdf,
         member(&ReaderDocumentPage::_importPdf));
    bind(fileMenu_, "reader.save", style()->standardIcon(QStyle::SP_DialogSaveButton), ReaderControl::save,
         member(&ReaderDocumentPage::_saveCurrentPdf));
    bind(fileMenu_, "reader.saveAs", style()->standardIcon(QStyle::SP_DriveFDIcon), ReaderControl::saveAs,
         member(&ReaderDocumentPage::_exportPdf));
    bind(fileMenu_, "reader.print", libraryIcon(LibraryGlyph::print), ReaderControl::print,
         member(&ReaderDocumentPage::_print));
    fileMenu_->addSeparator();
    {
        QPointer<ReaderDocumentPage> self(this);
        // Close does not go through startCommand: it calls the owner's callback directly. The
        // callback may be empty and is therefore looked up at the click, so the entry counts as
        // available even before one is set.
        bind(fileMenu_, "reader.close", libraryIcon(LibraryGlyph::clear), ReaderControl::close, [self] {
            if (self && self->callbacks_.onClose) self->callbacks_.onClose();
        });
    }

    // Edit menu.
    editMenuButton_ = menuButton("reader-desktop-edit-menu", style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                 editMenu_);
    // These four entries come from outside the page. One whose command was not supplied stays in
    // the menu, greyed out, whatever the state of the document.
    bind(editMenu_, "reader.editText", QIcon(), ReaderControl::editText, external(commands_->editText));
    bind(editMenu_, "reader.addStyledText", QIcon(), ReaderControl::addStyledText, external(commands_->addText));
    bind(editMenu_, "reader.note", QIcon(), ReaderControl::note, external(commands_->addNote));
    bind(editMenu_, "reader.insertImage", QIcon(), ReaderControl::insertImage, external(commands_->insertImage));
    editMenu_->addSeparator();
    bind(editMenu_, "reader.watermark", QIcon(), ReaderControl::watermark, member(&ReaderDocumentPage::_watermarkPdf));
    bind(editMenu_, "reader.combineFiles", QIcon(), ReaderControl::combineFiles,
         member(&ReaderDocumentPage::_combineWithOtherPdfs));
    // The submenu itself has no binding, so it can be opened at any time while its three entries
    // are enabled one by one. updateControls sets its title separately.
    organizeMenu_ = editMenu_->addMenu(libraryIcon(LibraryGlyph::grid), QString());
    organizeMenu_->setObjectName(QStringLiteral("reader.organizePages"));
    bind(organizeMenu_, "reader.reorderPages", QIcon(), ReaderControl::reorderPages,
         member(&ReaderDocumentPage::_reorderPages));
    bind(organizeMenu_, "reader.rotatePages", QIcon(), ReaderControl::rotatePages,
         member(&ReaderDocumentPage::_rotatePdf));
    bind(organizeMenu_, "reader.splitPdf", QIcon(), ReaderControl::splitPdf, member(&ReaderDocumentPage::_splitPdf));

    // Share menu.
    shareMenuButton_ = menuButton("reader-desktop-share-menu", libraryIcon(LibraryGlyph::share), shareMenu_);
    // Mail and WhatsApp run the same _sharePdf command but have separate ReaderControl values, so
    // the rules can allow one without the other. Their keys contain no dot, and updateControls
    // therefore shows them as they are instead of translating them.
    bind(shareMenu_, "Mail", QIcon(), ReaderControl::shareMail, member(&ReaderDocumentPage::_sharePdf));
    bind(shareMenu_, "WhatsApp", QIcon(), ReaderControl::shareWhatsApp, member(&ReaderDocumentPage::_sharePdf));
    bind(shareMenu_, "reader.export", QIcon(), ReaderControl::exportPdf, member(&ReaderDocumentPage::_exportPdf));

    auto* divider = new QFrame(left);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(28);
    divider->setStyleSheet(QStringLiteral("color: #D3DAE6;"));
    leftRow->addWidget(divider);

    auto labelled = [&](const char* identifier, const QIcon& icon) {
        auto* button = new QToolButton(left);
        button->setObjectName(QString::fromLatin1(identifier));
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setMinimumHeight(48);
        leftRow->addWidget(button);
        return button;
    };
    rotateCurrentButton_ = labelled("reader-desktop-rotate-button", style()->standardIcon(QStyle::SP_BrowserReload));
    bindButton(rotateCurrentButton_, "reader.rotateCurrentPage", ReaderControl::rotateCurrentPage,
               member(&ReaderDocumentPage::_rotateCurrentPage));
    signButton_ = labelled("reader-desktop-sign-button", style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    bindButton(signButton_, "reader.sign", ReaderControl::sign, external(commands_->openSignaturePanel));
    moveButton_ = labelled("reader-desktop-move-button", libraryIcon(LibraryGlyph::move));
    bindButton(moveButton_, "reader.moveTo", ReaderControl::moveTo, member(&ReaderDocumentPage::_chooseMoveDestination));
    leftRow->addStretch(1);

    // Right part.
    searchField_ = new QLineEdit(toolbar_);
    searchField_->setObjectName(QStringLiteral("reader-desktop-search-field"));
    searchField_->setFixedHeight(40);
    // The magnifier is a button of the field (Qt makes one of every action): named, it
    // takes a person to the field.
    searchIconAction_ = searchField_->addAction(libraryIcon(LibraryGlyph::search), QLineEdit::LeadingPosition);
    connect(searchIconAction_, &QAction::triggered, searchField_,
            [field = searchField_] { field->setFocus(Qt::OtherFocusReason); });
    // Hidden while the field is empty; setSearchText shows it from the first character on, even if
    // that is a space.
    searchClearAction_ = searchField_->addAction(libraryIcon(LibraryGlyph::clear), QLineEdit::TrailingPosition);
    searchClearAction_->setObjectName(QStringLiteral("reader.clearSearch"));
    searchClearAction_->setVisible(false);
    searchField_->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #B9C6D8; border-radius: 10px; padding: 0 6px; background: white; }"
        "QLineEdit:focus { border: 2px solid #2956A3; }"));
    // A search reads the whole document: it starts once typing pauses, not on every key.
    searchPause_ = new QTimer(this);
    // Starting a running timer again restarts its interval, so the search begins 250 ms after the
    // last key. With keys at 0, 100 and 200 ms it starts at about 450 ms, once.
    searchPause_->setSingleShot(true);
    searchPause_->setInterval(kSearchTypingPauseMs);
    connect(searchPause_, &QTimer::timeout, this, &ReaderDocumentPage::startPendingSearch);
    // textChanged also fires when the code changes the field, so typing, setSearchText and
    // clearSearch share one path for the search state.
    connect(searchField_, &QLineEdit::textChanged, this, &ReaderDocumentPage::setSearchText);
    connect(searchClearAction_, &QAction::triggered, this, &ReaderDocumentPage::clearSearch);
    // Enter in the field starts a search still waiting for the pause, or else goes to
    // the next match, as the bar's arrow does.
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        if (searchPause_->isActive()) {
            startPendingSearch();
            return;
        }
        // Clicking the button instead of calling the reader keeps Enter under the same enabling
        // rule as the arrow. The button is created further down, which is fine here because the
        // member is read when Enter is pressed.
        if (nextMatchButton_->isEnabled()) nextMatchButton_->click();
    });
    toolbarRow->addWidget(searchField_);
    printButton_ = iconButton(toolbar_, QStringLiteral("reader-desktop-print-button"), libraryIcon(LibraryGlyph::print));
    bindButton(printButton_, "reader.printPdf", ReaderControl::printButton, member(&ReaderDocumentPage::_print));
    toolbarRow->addWidget(printButton_);
    favoriteButton_ = iconButton(toolbar_, QStringLiteral("reader-desktop-favorite-button"), QIcon());
    // The star is not in bindings_: its icon, tooltip and enabling all depend on the document, and
    // updateControls sets them together.
    connect(favoriteButton_, &QToolButton::clicked, this, [this] {
        QPointer<ReaderDocumentPage> self(this);
        startCommand([self]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto toggling = self->toggleFavorite();
            co_await toggling;
        });
    });
    toolbarRow->addWidget(favoriteButton_);
    moreButton_ = iconButton(toolbar_, QStringLiteral("reader-desktop-overflow-button"), libraryIcon(LibraryGlyph::more));
    moreButton_->setPopupMode(QToolButton::InstantPopup);
    moreButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    moreMenu_ = new QMenu(moreButton_);
    moreMenu_->setObjectName(QStringLiteral("reader-more-actions"));
    moreMenu_->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 24px 0 16px; }"));
    // The menu is rebuilt at each opening, so its texts and its optional entries match the
    // language and the document at that moment. Nothing has to keep it up to date in between.
    connect(moreMenu_, &QMenu::aboutToShow, this, [this] { buildMoreActionsMenu(); });
    moreButton_->setMenu(moreMenu_);
    toolbarRow->addWidget(moreButton_);
    column->addWidget(toolbar_);

    // ---- banners ----
    previewBanner_ = banner(this, "reader-preview-banner", "background: #FFF4D6;");
    previewBanner_->layout()->addWidget(smallIcon(previewBanner_, libraryIcon(LibraryGlyph::sun, QColor::fromRgb(0x5A4300))));
    previewText_ = new QLabel(previewBanner_);
    previewText_->setObjectName(QStringLiteral("reader-preview-text"));
    previewText_->setWordWrap(true);
    // The text gets the stretch, so it wraps in the free width and pushes the button to the right
    // edge. The cast relies on banner() making a QHBoxLayout.
    static_cast<QHBoxLayout*>(previewBanner_->layout())->addWidget(previewText_, 1);
    toLibraryButton_ = textButton(previewBanner_, "reader.toLibrary", false);
    toLibraryButton_->setIcon(libraryIcon(LibraryGlyph::newFolder));
    {
        QPointer<ReaderDocumentPage> self(this);
        // Written out because member() accepts only methods without parameters. The more-actions
        // menu calls the same method with its default argument, while this button passes true.
        bindButton(toLibraryButton_, "reader.toLibrary", ReaderControl::previewToLibrary, [self] {
            if (!self) return;
            self->startCommand([self]() -> QCoro::Task<void> {
                if (!self) co_return;
                auto saving = self->_savePreviewToLibrary(true);
                co_await saving;
            });
        });
    }
    previewBanner_->layout()->addWidget(toLibraryButton_);
    column->addWidget(previewBanner_);

    searchBar_ = banner(this, "reader-search-bar", "background: #EEF3FB; border-bottom: 1px solid #D3DAE6;");
    searchLabel_ = new QLabel(searchBar_);
    searchLabel_->setObjectName(QStringLiteral("reader.search"));
    searchBar_->layout()->addWidget(searchLabel_);
    matchCounter_ = new QLabel(searchBar_);
    matchCounter_->setObjectName(QStringLiteral("reader-match-counter"));
    QFont counterFont = matchCounter_->font();
    counterFont.setBold(true);
    matchCounter_->setFont(counterFont);
    searchBar_->layout()->addWidget(matchCounter_);
    // A long document takes a while: how far the search is, while it runs.
    searchProgressBar_ = new QProgressBar(searchBar_);
    searchProgressBar_->setObjectName(QStringLiteral("reader-search-progress-bar"));
    searchProgressBar_->setTextVisible(false);
    searchProgressBar_->setFixedSize(120, 6);
    searchProgressBar_->hide();
    searchBar_->layout()->addWidget(searchProgressBar_);
    searchProgress_ = new QLabel(searchBar_);
    searchProgress_->setObjectName(QStringLiteral("reader-search-progress"));
    searchProgress_->hide();
    searchBar_->layout()->addWidget(searchProgress_);
    // Separates the results on the left from the highlight and arrow buttons, which stay at the
    // right edge as the counter and progress texts change length.
    static_cast<QHBoxLayout*>(searchBar_->layout())->addStretch(1);
    highlightMatchButton_ = iconButton(searchBar_, QStringLiteral("reader.highlightResult"),
                                       libraryIcon(LibraryGlyph::starFilled, QColor::fromRgb(0xC89A12)));
    bindButton(highlightMatchButton_, "reader.highlightResult", ReaderControl::highlightMatch,
               external(commands_->highlightCurrentMatch));
    previousMatchButton_ = iconButton(searchBar_, QStringLiteral("reader.previousResult"),
                                      style()->standardIcon(QStyle::SP_ArrowUp));
    nextMatchButton_ = iconButton(searchBar_, QStringLiteral("reader.nextResult"),
                                  style()->standardIcon(QStyle::SP_ArrowDown));
    {
        QPointer<ReaderDocumentPage> self(this);
        // Stepping through matches is done at once on the reader and needs no startCommand. The
        // reader is looked up at the click, because the page can exist without one.
        bindButton(previousMatchButton_, "reader.previousResult", ReaderControl::stepMatches, [self] {
            if (self && self->reader_) self->reader_->previousMatch();
        });
        bindButton(nextMatchButton_, "reader.nextResult", ReaderControl::stepMatches, [self] {
            if (self && self->reader_) self->reader_->nextMatch();
        });
    }
    searchBar_->layout()->addWidget(highlightMatchButton_);
    searchBar_->layout()->addWidget(previousMatchButton_);
    searchBar_->layout()->addWidget(nextMatchButton_);
    column->addWidget(searchBar_);

    unsavedBanner_ = banner(this, "reader-unsaved-banner", "background: #E8F0FE;");
    unsavedBanner_->layout()->addWidget(smallIcon(unsavedBanner_, libraryIcon(LibraryGlyph::pdf, kInk)));
    unsavedText_ = new QLabel(unsavedBanner_);
    unsavedText_->setObjectName(QStringLiteral("reader.unsavedEdits"));
    unsavedText_->setWordWrap(true);
    static_cast<QHBoxLayout*>(unsavedBanner_->layout())->addWidget(unsavedText_, 1);
    unsavedSaveButton_ = textButton(unsavedBanner_, "reader-unsaved-save", true);
    // Saving here and from the File menu is the same command under a different ReaderControl, so
    // the banner's button can follow rules of its own.
    bindButton(unsavedSaveButton_, "reader.save", ReaderControl::unsavedSave,
               member(&ReaderDocumentPage::_saveCurrentPdf));
    unsavedDiscardButton_ = textButton(unsavedBanner_, "reader-unsaved-discard", false);
    bindButton(unsavedDiscardButton_, "reader.discardChanges", ReaderControl::unsavedDiscard,
               member(&ReaderDocumentPage::_discardPendingEdits));
    unsavedBanner_->layout()->addWidget(unsavedDiscardButton_);
    unsavedBanner_->layout()->addWidget(unsavedSaveButton_);
    column->addWidget(unsavedBanner_);

    // Text mode: what a click on the page does now, and how the edits are kept or dropped.
    auto* textMode = new WrappingBanner(this, "reader-text-mode-banner",
                                        "background: #FFF4E5; border-bottom: 1px solid #F0D9B5;");
    textModeBanner_ = textMode;
    textModeHint_ = new QLabel(textModeBanner_);
    textModeHint_->setObjectName(QStringLiteral("reader-inline-text-session-hint"));
    textModeHint_->setWordWrap(true);
    textMode->setLead(smallIcon(textModeBanner_, libraryIcon(LibraryGlyph::pdf, kInk)), textModeHint_);
    textModeSaveAsButton_ = textButton(textModeBanner_, "reader-text-mode-save-as", false);
    bindButton(textModeSaveAsButton_, "reader.saveAs", ReaderControl::textModeSaveAs,
               member(&ReaderDocumentPage::_exportPdf));
    textModeSaveButton_ = textButton(textModeBanner_, "reader-text-mode-save", true);
    bindButton(textModeSaveButton_, "reader.save", ReaderControl::textModeSave,
               member(&ReaderDocumentPage::_saveCurrentPdf));
    textModeDiscardButton_ = textButton(textModeBanner_, "reader-text-mode-discard", false);
    // In text mode, discarding goes to an outside command that handles the text session, not to
    // _discardPendingEdits as in the unsaved banner. If that command is missing, this button stays
    // disabled.
    bindButton(textModeDiscardButton_, "reader.discardChanges", ReaderControl::textModeDiscard,
               external(commands_->discardTextSession));
    textMode->addButton(textModeSaveAsButton_);
    textMode->addButton(textModeSaveButton_);
    textMode->addButton(textModeDiscardButton_);
    column->addWidget(textModeBanner_);

    statusBanner_ = banner(this, "reader-status-banner", "background: #E7F5EC;");
    statusText_ = new QLabel(statusBanner_);
    statusBanner_->layout()->addWidget(statusText_);
    column->addWidget(statusBanner_);
    progressLine_ = new QProgressBar(this);
    progressLine_->setObjectName(QStringLiteral("reader-progress-line"));
    // A range of 0 to 0 makes the bar a moving busy indicator: it says that work is going on, not
    // how much is done.
    progressLine_->setRange(0, 0);
    progressLine_->setTextVisible(false);
    progressLine_->setFixedHeight(3);
    progressLine_->hide();
    column->addWidget(progressLine_);

    // ---- body ----
    auto* body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    rail_ = new QFrame(body);
    rail_->setObjectName(QStringLiteral("reader-tool-rail"));
    rail_->setStyleSheet(QStringLiteral("#reader-tool-rail { background: white; border-right: 1px solid #D3DAE6; }"));
    auto* railColumn = new QVBoxLayout(rail_);
    railColumn->setContentsMargins(8, 10, 8, 10);
    railColumn->setSpacing(6);
    auto* zoomBox = new QFrame(rail_);
    zoomBox->setObjectName(QStringLiteral("reader-zoom-box"));
    zoomBox->setStyleSheet(QStringLiteral("#reader-zoom-box { background: #F1F5FB; border-radius: 10px; }"));
    auto* zoomColumn = new QVBoxLayout(zoomBox);
    zoomColumn->setContentsMargins(4, 6, 4, 6);
    zoomColumn->setSpacing(2);
    railZoomText_ = new QLabel(zoomBox);
    railZoomText_->setObjectName(QStringLiteral("reader-zoom-text"));
    railZoomText_->setAlignment(Qt::AlignCenter);
    QFont zoomFont = railZoomText_->font();
    zoomFont.setBold(true);
    railZoomText_->setFont(zoomFont);
    zoomColumn->addWidget(railZoomText_);
    auto* zoomRow = new QHBoxLayout;
    railZoomOut_ = iconButton(zoomBox, QStringLiteral("reader.zoomOut"), style()->standardIcon(QStyle::SP_ArrowDown));
    // The text is what shows, because the style is text only; the arrow icon given above is not
    // drawn.
    railZoomOut_->setText(QStringLiteral("−"));
    railZoomOut_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    railZoomIn_ = iconButton(zoomBox, QStringLiteral("reader.zoomIn"), style()->standardIcon(QStyle::SP_ArrowUp));
    railZoomIn_->setText(QStringLiteral("+"));
    railZoomIn_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    {
        QPointer<ReaderDocumentPage> self(this);
        bindButton(railZoomOut_, "reader.zoomOut", ReaderControl::zoom, [self] {
            if (self && self->reader_) self->reader_->zoomOut();
        });
        bindButton(railZoomIn_, "reader.zoomIn", ReaderControl::zoom, [self] {
            if (self && self->reader_) self->reader_->zoomIn();
        });
    }
    zoomRow->addWidget(railZoomOut_);
    zoomRow->addWidget(railZoomIn_);
    zoomColumn->addLayout(zoomRow);
    railColumn->addWidget(zoomBox);
    railConvertLabel_ = new PdfConversionSectionLabel(QString(), rail_);
    railConvertLabel_->setObjectName(QStringLiteral("reader.convert"));
    railColumn->addWidget(railConvertLabel_);
    // Only the tiles scroll, so the zoom box and the section label above them stay in place. The
    // area is also kept in railScroll_, because updateControls has to restore its position after
    // changing the tiles.
    auto* tileScroll = railScroll_ = new QScrollArea(rail_);
    tileScroll->setFrameShape(QFrame::NoFrame);
    tileScroll->setWidgetResizable(true);
    tileScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tileScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    auto* tiles = new QWidget;
    auto* tileColumn = new QVBoxLayout(tiles);
    tileColumn->setContentsMargins(0, 0, 0, 0);
    tileColumn->setSpacing(4);
    // One row of the conversion list. label serves three purposes: it is the translation key of
    // the tile's text, the tile's object name and the key of its binding.
    struct Tile {
        const char* source;
        const char* target;
        const char* label;
        ReaderControl control;
        std::function<void()> run;
    };
    auto images = [this](QStringList extensions) { return imageConversion(std::move(extensions)); };
    auto pages = [this](QString format) { return pageImages(std::move(format)); };
    // The order counts, because updateControls pairs tile i with entry i of kTips. Counting from
    // 0, row 2 is "reader.pdfToExcel" and kTips[2] is "reader.pdfToExcelTip". A row added, removed
    // or moved here needs the same change there, or the tooltips end up on the wrong tiles.
    const std::vector<Tile> tileTable = {
        {"PDF", "W", "reader.pdfToWord", ReaderControl::railPdfToWord, external(commands_->openPdfInWord)},
        {"W", "PDF", "reader.wordToPdf", ReaderControl::railConversion, external(commands_->convertWordInput)},
        {"PDF", "X", "reader.pdfToExcel", ReaderControl::railConversion, external(commands_->exportOffice)},
        {"PDF", "JPG", "reader.pdfToJpg", ReaderControl::railConversion, pages(QStringLiteral("jpg"))},
        {"JPG", "PDF", "reader.jpgToPdf", ReaderControl::railConversion, images({"jpg", "jpeg"})},
        {"PDF", "PNG", "reader.pdfToPng", ReaderControl::railConversion, pages(QStringLiteral("png"))},
        {"PNG", "PDF", "reader.pngToPdf", ReaderControl::railConversion, images({"png"})},
        {"TIF", "PDF", "reader.tiffToPdf", ReaderControl::railConversion, images({"tif", "tiff"})},
    };
    for (const Tile& tile : tileTable) {
        const bool available = static_cast<bool>(tile.run);
        auto* action = new PdfConversionAction(
            {QString::fromLatin1(tile.source), QString::fromLatin1(tile.target), QString(), QString(), false, tile.run},
            tiles);
        // Named by its key, as the rest of the reader's controls.
        action->setObjectName(QString::fromLatin1(tile.label));
        // Registered by hand, for enabling only. The tile has already been given run, and
        // bindButton would connect its click to run as well.
        bindings_.push_back({QString::fromLatin1(tile.label), nullptr, action, tile.control, available});
        tileColumn->addWidget(action);
        railTiles_.push_back(action);
    }
    tileColumn->addStretch(1);
    // Done after the tiles have been added. The scroll area takes ownership of the container,
    // which has no parent of its own.
    tileScroll->setWidget(tiles);
    railColumn->addWidget(tileScroll, 1);
    bodyRow->addWidget(rail_);
    // Kept so that _setSidePanel can later insert a panel as the first item of this row.
    bodyRow_ = bodyRow;

    viewport_ = new QWidget(body);
    viewport_->setObjectName(QStringLiteral("reader-viewport"));
    viewportLayout_ = new QStackedLayout(viewport_);
    // Both children stay laid out on top of each other over the whole viewport; neither replaces
    // the other. The error panel therefore has to be hidden here, and updateControls shows and
    // raises it when loading fails.
    viewportLayout_->setStackingMode(QStackedLayout::StackAll);
    viewerHolder_ = new QWidget(viewport_);
    auto* holderLayout = new QVBoxLayout(viewerHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    errorPanel_ = new QFrame(viewport_);
    errorPanel_->setObjectName(QStringLiteral("reader-load-error"));
    errorPanel_->setStyleSheet(QStringLiteral("#reader-load-error { background: #F6F8FC; }"));
    auto* errorColumn = new QVBoxLayout(errorPanel_);
    errorText_ = new QLabel(errorPanel_);
    errorText_->setObjectName(QStringLiteral("reader.pdfOpenError"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    QFont titleFont = errorText_->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    errorText_->setFont(titleFont);
    errorColumn->addWidget(errorText_);
    viewportLayout_->addWidget(errorPanel_);
    viewportLayout_->addWidget(viewerHolder_);
    errorPanel_->hide();
    bodyRow->addWidget(viewport_, 1);
    column->addWidget(body, 1);
    // The column and the body are kept for _setPlacementBanner, which looks up the body's position
    // to insert a banner right above it.
    column_ = column;
    body_ = body;

    // ---- page bar ----
    pageBar_ = new QFrame(this);
    pageBar_->setObjectName(QStringLiteral("reader-page-bar"));
    pageBar_->setStyleSheet(QStringLiteral("#reader-page-bar { background: white; border-top: 1px solid #D3DAE6; }"));
    auto* pageRow = new QHBoxLayout(pageBar_);
    pageRow->setContentsMargins(8, 2, 8, 2);
    pageRow->addStretch(1);
    previousPageButton_ = iconButton(pageBar_, QStringLiteral("reader.previousPage"),
                                     style()->standardIcon(QStyle::SP_ArrowLeft));
    pageCounter_ = new QLabel(pageBar_);
    pageCounter_->setObjectName(QStringLiteral("reader-page-counter"));
    pageCounter_->setMinimumWidth(70);
    pageCounter_->setAlignment(Qt::AlignCenter);
    nextPageButton_ = iconButton(pageBar_, QStringLiteral("reader.nextPage"), style()->standardIcon(QStyle::SP_ArrowRight));
    {
        QPointer<ReaderDocumentPage> self(this);
        bindButton(previousPageButton_, "reader.previousPage", ReaderControl::previousPage, [self] {
            // The current page is read at the click, so the button works from wherever the user
            // has scrolled: on page 5 it asks for page 4. An unknown page counts as 1, as in the
            // page counter.
            if (self && self->reader_) self->reader_->goToPage(self->reader_->currentPageNumber().value_or(1) - 1);
        });
        bindButton(nextPageButton_, "reader.nextPage", ReaderControl::nextPage, [self] {
            if (self && self->reader_) self->reader_->goToPage(self->reader_->currentPageNumber().value_or(1) + 1);
        });
    }
    pageRow->addWidget(previousPageButton_);
    pageRow->addWidget(pageCounter_);
    pageRow->addWidget(nextPageButton_);
    pageRow->addStretch(1);
    pageBar_->hide();
    column->addWidget(pageBar_);

    // ---- progress overlay, above everything ----
    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("reader-progress-overlay"));
    // Makes a plain QWidget paint the background from its style sheet. The alpha of 71 out of 255
    // dims the page to about 28 percent black while leaving it recognisable.
    overlay_->setAttribute(Qt::WA_StyledBackground);
    overlay_->setStyleSheet(QStringLiteral("#reader-progress-overlay { background: rgba(0, 0, 0, 71); }"));
    auto* overlayColumn = new QVBoxLayout(overlay_);
    overlayColumn->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame(overlay_);
    card->setObjectName(QStringLiteral("reader-progress-card"));
    card->setStyleSheet(QStringLiteral("#reader-progress-card { background: white; border-radius: 16px; }"));
    card->setMaximumWidth(kProgressCardMaximumWidth);
    card->setMinimumWidth(280);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(24, 22, 24, 22);
    cardColumn->setSpacing(14);
    auto* spinner = new QProgressBar(card);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(6);
    cardColumn->addWidget(spinner);
    overlayText_ = new QLabel(card);
    overlayText_->setObjectName(QStringLiteral("reader-progress-text"));
    overlayText_->setAlignment(Qt::AlignCenter);
    overlayText_->setWordWrap(true);
    QFont overlayFont = overlayText_->font();
    overlayFont.setPixelSize(16);
    overlayFont.setWeight(QFont::Medium);
    overlayText_->setFont(overlayFont);
    cardColumn->addWidget(overlayText_);
    overlayColumn->addWidget(card, 0, Qt::AlignCenter);
    overlay_->hide();

    // Keys of the tab, under the same rules as their controls.
    QPointer<ReaderDocumentPage> self(this);
    // Several pages can be alive in one window, each with the same keys. The context limits a
    // shortcut to the page that holds the focus, so the keys do not become ambiguous. Enabling is
    // checked at the key press through controlEnabled, and an empty run is ignored.
    auto shortcut = [this, self](const QKeySequence& keys, ReaderControl control, std::function<void()> run) {
        auto* keysOfTab = new QShortcut(keys, this);
        keysOfTab->setContext(Qt::WidgetWithChildrenShortcut);
        connect(keysOfTab, &QShortcut::activated, this, [self, control, run] {
            if (self && run && self->controlEnabled(control)) run();
        });
    };
    // Selecting the old text lets the user type a new search over it straight away.
    shortcut(QKeySequence::Find, ReaderControl::searchField, [self] {
        if (!self) return;
        self->searchField_->setFocus(Qt::ShortcutFocusReason);
        self->searchField_->selectAll();
    });
    shortcut(QKeySequence::Print, ReaderControl::print, member(&ReaderDocumentPage::_print));
    shortcut(QKeySequence::Save, ReaderControl::save, member(&ReaderDocumentPage::_saveCurrentPdf));
    shortcut(QKeySequence::Open, ReaderControl::openPdf, member(&ReaderDocumentPage::_importPdf));
    // Qt maps Qt::CTRL to the Command key on macOS, so this one sequence covers both keyboards. It
    // goes directly to the same callback as the File menu's close entry.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), ReaderControl::close, [self] {
        if (self && self->callbacks_.onClose) self->callbacks_.onClose();
    });
    shortcut(QKeySequence::FindNext, ReaderControl::stepMatches, [self] {
        if (self && self->reader_) self->reader_->nextMatch();
    });
    shortcut(QKeySequence::FindPrevious, ReaderControl::stepMatches, [self] {
        if (self && self->reader_) self->reader_->previousMatch();
    });
    // Escape in the search field clears the search.
    auto* clearKeys = new QShortcut(QKeySequence(Qt::Key_Escape), searchField_);
    // Works only while the field itself has the focus, so Escape elsewhere on the page remains
    // free for other uses.
    clearKeys->setContext(Qt::WidgetShortcut);
    connect(clearKeys, &QShortcut::activated, this, &ReaderDocumentPage::clearSearch);
}

void ReaderDocumentPage::retranslate() {
    // Texts are set on every redraw.
}

// Brings the page in line with its state. The enabling rules all use one snapshot, c, so controls
// cannot disagree within a pass. Values are set afresh each time and not compared with the
// previous ones, so running it twice in a row gives the same result.
void ReaderDocumentPage::updateControls() {
    updateBodyLayout();
    const ReaderConditions c = conditions();
    // A focused tile that turns off hands its focus on, and the rail would scroll to
    // the tile that takes it: the rail stays where the user left it.
    const int railScrolled = railScroll_ ? railScroll_->verticalScrollBar()->value() : 0;
    for (const Binding& binding : bindings_) {
        // Both conditions must hold. A control whose command was not supplied at build time stays
        // off even when the document's state would allow it.
        const bool enabled = binding.available && readerControlAllowed(binding.control, c);
        // The dot tells translation keys from literal names: "reader.save" is looked up, "Mail"
        // and "WhatsApp" are shown unchanged. A new key without a dot would appear in the menu
        // untranslated.
        const QString text = binding.key.contains(QLatin1Char('.')) ? quorvel::tr(this, binding.key) : binding.key;
        if (binding.action) {
            binding.action->setEnabled(enabled);
            binding.action->setText(text);
        }
        if (binding.button) binding.button->setEnabled(enabled);
    }
    if (railScroll_) railScroll_->verticalScrollBar()->setValue(railScrolled);
    fileMenuButton_->setText(quorvel::tr(this, "reader.fileMenu"));
    editMenuButton_->setText(quorvel::tr(this, "reader.edit"));
    shareMenuButton_->setText(quorvel::tr(this, "reader.share"));
    // An open menu is announced by the name of the button that opened it.
    for (auto [menu, button] : {std::pair{fileMenu_, fileMenuButton_}, std::pair{editMenu_, editMenuButton_},
                                std::pair{shareMenu_, shareMenuButton_}})
        menu->setAccessibleName(button->text());
    moreMenu_->setAccessibleName(quorvel::tr(this, "reader.moreActions"));
    organizeMenu_->setTitle(quorvel::tr(this, "reader.organizePages"));
    rotateCurrentButton_->setText(quorvel::tr(this, "reader.rotateCurrentPage"));
    rotateCurrentButton_->setToolTip(quorvel::tr(this, "reader.rotateCurrentPage"));
    signButton_->setText(quorvel::tr(this, "reader.sign"));
    signButton_->setToolTip(quorvel::tr(this, "reader.addVisualSignature"));
    moveButton_->setText(quorvel::tr(this, "reader.moveTo"));
    moveButton_->setToolTip(quorvel::tr(this, "reader.moveLibraryVault"));
    searchField_->setPlaceholderText(quorvel::tr(this, "reader.searchHere"));
    searchField_->setAccessibleName(quorvel::tr(this, "reader.searchHere"));
    searchIconAction_->setText(quorvel::tr(this, "reader.search"));
    searchField_->setEnabled(readerControlAllowed(ReaderControl::searchField, c));
    searchClearAction_->setToolTip(quorvel::tr(this, "reader.clearSearch"));
    // The field's clear button takes the action's text as its name.
    searchClearAction_->setText(quorvel::tr(this, "reader.clearSearch"));
    printButton_->setToolTip(quorvel::tr(this, "reader.printPdf"));
    moreButton_->setToolTip(quorvel::tr(this, "reader.moreActions"));
    moreButton_->setEnabled(readerControlAllowed(ReaderControl::moreActions, c));

    // The favourite star.
    const LibraryDocument document = _document();
    // A view-only copy shows the empty star whatever its placeholder record says, since favourites
    // belong to library documents.
    const bool favourite = !tab_.preview && document.isFavorite();
    favoriteButton_->setIcon(libraryIcon(favourite ? LibraryGlyph::starFilled : LibraryGlyph::star,
                                         favourite ? QColor::fromRgb(0xE0A800) : kInk));
    favoriteButton_->setEnabled(readerControlAllowed(ReaderControl::favorite, c));
    favoriteButton_->setToolTip(tab_.preview ? quorvel::tr(this, "reader.saveLibrary")
                                             : quorvel::tr(this, favourite ? "reader.unfavorite" : "reader.favorite"));
    // What the star does, for assistive technology; on a view-only copy (off, since only
    // library documents are favourites) its tooltip says how to get there, and as its
    // name it sounded like a second "Guardar en biblioteca" button.
    favoriteButton_->setAccessibleName(quorvel::tr(this, favourite ? "reader.unfavorite" : "reader.favorite"));

    // Banners.
    previewBanner_->setVisible(tab_.preview != nullptr);
    // A view-only copy with pending edits gets a different message from one that has not been
    // changed.
    previewText_->setText(quorvel::tr(this, state_.pendingDraft ? "reader.previewDraft" : "reader.viewOnly"));
    toLibraryButton_->setText(quorvel::tr(this, "reader.toLibrary"));
    refreshSearchBar();
    // This banner and the text-mode banner exclude each other: in text mode that banner offers
    // save and discard itself, so only one pair of these buttons is visible at a time.
    unsavedBanner_->setVisible(state_.pendingDraft.has_value() && !state_.textEditMode);
    unsavedText_->setText(quorvel::tr(this, "reader.unsavedEdits"));
    unsavedSaveButton_->setText(quorvel::tr(this, "reader.save"));
    unsavedDiscardButton_->setText(quorvel::tr(this, "reader.discardChanges"));
    textModeBanner_->setVisible(state_.textEditMode);
    textModeHint_->setText(quorvel::tr(this, state_.addTextMode ? "reader.inlineAddTextHint" : "reader.inlineTextHint"));
    textModeSaveAsButton_->setText(quorvel::tr(this, "reader.saveAs"));
    textModeSaveButton_->setText(quorvel::tr(this, "reader.save"));
    textModeDiscardButton_->setText(quorvel::tr(this, "reader.discardChanges"));
    // The status banner and the thin progress line also exclude each other. A Word message takes
    // the place of the line, except during an export, when the line shows even if a message is
    // set.
    const bool wordBanner = state_.wordProgressMessage && !state_.exporting;
    statusBanner_->setVisible(wordBanner);
    if (wordBanner) statusText_->setText(*state_.wordProgressMessage);
    progressLine_->setVisible(!wordBanner && (state_.savingEdit || state_.fileOperationRunning || state_.exporting));

    // Rail.
    const std::optional<double> zoom = reader_ && !reader_->isDisposed() ? reader_->zoomPercent() : std::nullopt;
    // Zoom is unknown without a live reader, and a value that is not finite or not positive counts
    // as unknown too, so lround gets only usable numbers. 124.6 shows as "125 %", an unknown zoom
    // as "— %".
    railZoomText_->setText(zoom && std::isfinite(*zoom) && *zoom > 0
                               ? QStringLiteral("%1 %").arg(std::lround(*zoom))
                               : QStringLiteral("— %"));
    railZoomOut_->setToolTip(quorvel::tr(this, "reader.zoomOut"));
    railZoomIn_->setToolTip(quorvel::tr(this, "reader.zoomIn"));
    railConvertLabel_->setSectionText(quorvel::tr(this, "reader.convert"));
    // Matched by position with tileTable in buildLayout. The loop below runs over the tiles, not
    // over this array, so it needs at least as many entries as there are tiles.
    static const char* const kTips[] = {"reader.saveWordEditableTip", "reader.wordToPdfTip", "reader.pdfToExcelTip",
                                        "reader.pdfToJpgTip",        "reader.jpgToPdfTip",  "reader.pdfToPngTip",
                                        "reader.pngToPdfTip",        "reader.tiffToPdfTip"};
    for (int i = 0; i < railTiles_.size(); ++i) {
        PdfConversionAction* tile = railTiles_[i];
        // The tile's object name is its translation key, so renaming the tile would also change
        // the text it looks up.
        tile->setTexts(quorvel::tr(this, tile->objectName()), quorvel::tr(this, kTips[i]));
    }

    // Viewport and page bar.
    errorPanel_->setVisible(c.loadFailed);
    // The panel and the viewer lie on top of each other, so being visible is not enough: raise()
    // puts the panel in front of the viewer.
    if (c.loadFailed) errorPanel_->raise();
    errorText_->setText(quorvel::tr(this, "reader.pdfOpenError"));
    pageBar_->setVisible(c.documentReady());
    // Unknown numbers are shown as 1, giving "1 / 1"; the bar itself is hidden until the document
    // is ready.
    pageCounter_->setText(QStringLiteral("%1 / %2").arg(c.currentPageNumber.value_or(1)).arg(c.pageCount.value_or(1)));
    previousPageButton_->setToolTip(quorvel::tr(this, "reader.previousPage"));
    nextPageButton_->setToolTip(quorvel::tr(this, "reader.nextPage"));

    // Overlay.
    const std::optional<QString> progress = _activeProgressMessage();
    // The message alone decides: the overlay is visible exactly while _activeProgressMessage
    // returns one.
    overlay_->setVisible(progress.has_value());
    if (progress) {
        overlayText_->setText(*progress);
        overlay_->setAccessibleName(*progress);
        overlayText_->setAccessibleName(*progress);
        // Needed whenever the overlay appears, because resizeEvent skips a hidden overlay and its
        // geometry may still be that of an earlier page size.
        placeOverlay();
    }
    updateBodyLayout();
}

// Covers the search bar alone, so search progress can be shown without going through the other
// controls. The bar appears as soon as there is something to search for, even before the search
// has started or found anything.
void ReaderDocumentPage::refreshSearchBar() {
    searchBar_->setVisible(state_.hasSearchText);
    searchLabel_->setText(quorvel::tr(this, "reader.search"));
    bool searching = false;
    if (reader_ && !reader_->isDisposed()) {
        searching = reader_->isSearching();
        const int count = reader_->matchCount();
        // With the third of 12 matches selected this gives "3/12", and "3/12…" while the search
        // still runs. Before the first match a running search shows only "…"; a finished one
        // without matches shows "0/0".
        const QString counted =
            QStringLiteral("%1/%2").arg(reader_->currentMatchNumber().value_or(0)).arg(count);
        // Matches show as they are found; "…" says more may come.
        const QString running = count > 0 ? counted + QStringLiteral("…") : QStringLiteral("…");
        matchCounter_->setText(searching ? running : counted);
        const int pages = reader_->pageCount().value_or(0);
        // From here on, searching means "progress can be shown". The counter above has already
        // used the plain value. Without a page count the bar would get the range 0 to 0, which Qt
        // draws as a busy indicator.
        searching = searching && pages > 0;
        if (searching) {
            const QString progress = quorvel::trArgs(this, "reader.searchProgress",
                                            {{QStringLiteral("page"), reader_->searchedPages()},
                                             {QStringLiteral("count"), pages}});
            searchProgress_->setText(progress);
            // The range comes before the value, because QProgressBar ignores a value outside its
            // current range. With 300 pages and 45 searched, the bar stands at 15 percent.
            searchProgressBar_->setRange(0, pages);
            searchProgressBar_->setValue(reader_->searchedPages());
            searchProgressBar_->setAccessibleName(progress);
        }
    }
    searchProgress_->setVisible(searching);
    searchProgressBar_->setVisible(searching);
    highlightMatchButton_->setToolTip(quorvel::tr(this, "reader.highlightResult"));
    previousMatchButton_->setToolTip(quorvel::tr(this, "reader.previousResult"));
    nextMatchButton_->setToolTip(quorvel::tr(this, "reader.nextResult"));
}

// Chooses what stands beside the document from the page's width. With the signature panel closed,
// the rail shows from kSideColumnFrom on. With it open, the larger limit applies to both: below it
// neither is shown, from it on the panel replaces the rail. If the state says open but no panel
// has been set, the rail keeps its place.
void ReaderDocumentPage::updateBodyLayout() {
    const int bodyWidth = width();
    const int windowWidth = window() ? window()->width() : bodyWidth;
    const int sideFrom = state_.signaturePanelOpen ? kSideColumnWithSignaturePanelFrom : kSideColumnFrom;
    // The signature panel takes the rail's place while it is open and there is room.
    const bool panelShown = sidePanel_ && state_.signaturePanelOpen && bodyWidth >= kSideColumnWithSignaturePanelFrom;
    if (sidePanel_) sidePanel_->setVisible(panelShown);
    rail_->setVisible(bodyWidth >= sideFrom && !panelShown);
    rail_->setFixedWidth(bodyWidth < kCompactRailBelow ? kCompactRailWidth : kRailWidth);
    // About 23 percent of the window's width, kept between 150 and 270 px: a window of 1000 gives
    // 230, one of 600 gives 150 instead of 138, and one of 1400 gives 270 instead of 322.
    searchField_->setFixedWidth(std::clamp(static_cast<int>(std::lround(windowWidth * 0.23)), 150, 270));
}

// Replaces the side panel; null removes it. The page takes over the panel, since the layout
// reparents it and the next call disposes of it. Passing the current panel again does nothing,
// which matters because it would otherwise be deleted. Setting a panel does not make it visible:
// updateBodyLayout also needs signaturePanelOpen and enough width.
void ReaderDocumentPage::_setSidePanel(QWidget* panel) {
    if (sidePanel_ == panel) return;
    // deleteLater waits for the event loop, so a call that comes from one of the panel's own
    // handlers can still return into it.
    if (sidePanel_) sidePanel_->deleteLater();
    sidePanel_ = panel;
    if (panel) bodyRow_->insertWidget(0, panel);
    updateBodyLayout();
}

// Same ownership as _setSidePanel: the page disposes of the old banner, null just removes it, and
// the current one passed again is left alone.
void ReaderDocumentPage::_setPlacementBanner(QWidget* banner) {
    if (placementBanner_ == banner) return;
    if (placementBanner_) placementBanner_->deleteLater();
    placementBanner_ = banner;
    if (!banner) return;
    // The body's index is looked up at each call, so the banner lands directly above the document
    // and below the other banners and the progress line, however many items the column holds by
    // then.
    column_->insertWidget(column_->indexOf(body_), banner);
    // A layout shows a new child only from the event loop.
    banner->show();
}

// Raised each time because widgets added to the page later, such as a placement banner, would
// otherwise lie above the overlay and stay clickable during the work.
void ReaderDocumentPage::placeOverlay() {
    overlay_->setGeometry(rect());
    overlay_->raise();
}

void ReaderDocumentPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateBodyLayout();
    if (overlay_->isVisible()) placeOverlay();
}

// Entry point for typed text as well as for text set by code. If the text differs from the
// field's, it is only written to the field; the rest happens in the nested call. Without the
// return, the steps below would run twice for one change.
void ReaderDocumentPage::setSearchText(const QString& text) {
    if (searchField_->text() != text) {
        searchField_->setText(text);  // comes back here through textChanged
        return;
    }
    // Blank text is not a search, though the clear button still appears for it: with three spaces
    // the bar stays hidden while the field can be cleared.
    state_.hasSearchText = !text.trimmed().isEmpty();
    searchClearAction_->setVisible(!text.isEmpty());
    if (state_.hasSearchText) {
        // The search bar opens with the redraw below, before the search itself, which waits for
        // the typing pause.
        searchPause_->start();
    } else {
        // Nothing to look for: the search before stops at once.
        searchPause_->stop();
        if (reader_) reader_->search(text);
    }
    redraw();
}

// Reached when the pause ends or when Enter cuts it short. In the second case the timer must be
// stopped, or the same search would start again moments later. The text is read from the field, so
// the search uses what stands there now.
void ReaderDocumentPage::startPendingSearch() {
    searchPause_->stop();
    if (reader_) reader_->search(searchField_->text());
    redraw();
}

// If the field holds text, clear() already runs setSearchText with an empty string. On an empty
// field it emits nothing, so the search, the flag and the redraw are handled here as well and the
// result does not depend on what the field held. The focus stays in the field for the next search.
void ReaderDocumentPage::clearSearch() {
    searchPause_->stop();
    searchField_->clear();
    if (reader_) reader_->search(QString());
    state_.hasSearchText = false;
    searchField_->setFocus(Qt::OtherFocusReason);
    redraw();
}

QCoro::Task<void> ReaderDocumentPage::toggleFavorite() {
    // A view-only copy is not in the library, so there is no record to mark.
    if (tab_.preview) co_return;
    QPointer<ReaderDocumentPage> self(this);
    auto toggling = repository_.toggleFavorite(tab_.document.id());
    co_await toggling;
    // The tab can be closed while the repository works, so the page is touched again only if it
    // still exists.
    if (self) redraw();
}

// Fills the same menu anew and returns it. The loop runs backwards because removeAt shifts the
// entries behind the removed one; going forwards would skip bindings.
QMenu* ReaderDocumentPage::buildMoreActionsMenu() {
    // Entries of an earlier opening go; the bindings of the menu with them.
    for (int i = bindings_.size() - 1; i >= 0; --i)
        if (bindings_[i].action && moreMenu_->actions().contains(bindings_[i].action)) bindings_.removeAt(i);
    // clear() deletes the actions the menu owns. Bindings that point to them must therefore be
    // gone by now, as the loop above ensures.
    moreMenu_->clear();
    const ReaderConditions c = conditions();
    QPointer<ReaderDocumentPage> self(this);
    // Entries are not added to bindings_, so their state is fixed when the menu is built and a
    // redraw while it is open does not change them. An entry without a command is listed but
    // disabled. The key is both object name and translation key, and value is stored as the
    // action's data.
    auto add = [&](const char* key, const char* value, std::function<void()> run, bool enabled = true) {
        QAction* action = moreMenu_->addAction(quorvel::tr(this, key));
        action->setObjectName(QString::fromLatin1(key));
        action->setData(QString::fromLatin1(value));
        action->setEnabled(enabled && static_cast<bool>(run));
        if (run) connect(action, &QAction::triggered, this, [run] { run(); });
    };
    auto images = [this](QStringList extensions) { return imageConversion(std::move(extensions)); };
    auto pages = [this](QString format) { return pageImages(std::move(format)); };
    add("reader.openAnotherPdf", "open", member(&ReaderDocumentPage::_importPdf));
    add("reader.printPdf", "print", member(&ReaderDocumentPage::_print));
    add("reader.sharePdf", "share", member(&ReaderDocumentPage::_sharePdf));
    if (tab_.preview) {
        add("reader.saveLibrary", "save-preview", [self] {
            if (!self) return;
            self->startCommand([self]() -> QCoro::Task<void> {
                if (!self) co_return;
                auto saving = self->_savePreviewToLibrary();
                co_await saving;
            });
        });
    }
    moreMenu_->addSeparator();
    add("reader.editPdf", "edit", external(commands_->chooseEditAction));
    add("reader.renamePdf", "rename", member(&ReaderDocumentPage::_renamePdf));
    add("reader.moveLibraryVault", "move-document", member(&ReaderDocumentPage::_chooseMoveDestination));
    add("reader.addNote", "note", external(commands_->addNote));
    add("reader.visualSignature", "sign", external(commands_->sign));
    moreMenu_->addSeparator();
    add("reader.pdfToWord", "word", external(commands_->openPdfInWord));
    add("reader.wordToPdf", "word-to-pdf", external(commands_->convertWordInput));
    add("reader.tablesToExcel", "excel", external(commands_->exportOffice));
    add("reader.pagesToJpg", "jpg", pages(QStringLiteral("jpg")));
    add("reader.jpgToPdf", "jpg-to-pdf", images({"jpg", "jpeg"}));
    add("reader.pagesToPng", "png", pages(QStringLiteral("png")));
    add("reader.pngToPdf", "png-to-pdf", images({"png"}));
    add("reader.tiffToPdf", "tiff-to-pdf", images({"tif", "tiff"}));
    moreMenu_->addSeparator();
    // Needs a selection at the moment the menu opens, in addition to the command itself.
    add("reader.highlightSelection", "highlight-selection", external(commands_->highlightSelection),
        c.hasSelectedText);
    add("reader.manageMarks", "manage-marks", external(commands_->manageAnnotations));
    add("reader.splitPdf", "split", member(&ReaderDocumentPage::_splitPdf));
    add("reader.compressPdf", "compress", member(&ReaderDocumentPage::_compressPdf));
    add("reader.watermark", "watermark", member(&ReaderDocumentPage::_watermarkPdf));
    add("reader.rotatePages", "rotate", member(&ReaderDocumentPage::_rotatePdf));
    // Offered from two pages on, as a single page has no order to change. An unknown page count
    // counts as 0 and leaves the entry out.
    if (c.pageCount.value_or(0) > 1) add("reader.reorderPages", "reorder", member(&ReaderDocumentPage::_reorderPages));
    return moreMenu_;
}

// Searches all descendants by object name and returns null if there is none. Only widgets match,
// so "reader.pdfToWord" gives the rail's tile and not the menu entry of the same name.
QWidget* ReaderDocumentPage::control(const QString& identifier) const {
    return findChild<QWidget*>(identifier);
}

// The fixed menus come first, then the more-actions menu as it was last built. "reader.watermark"
// is in both and gives the Edit menu's action, while "reader.printPdf" is bound only to a button
// and is found in the second loop. Null means neither has the key. An action from the more-actions
// menu is valid only until that menu is built again.
QAction* ReaderDocumentPage::menuAction(const QString& key) const {
    for (const Binding& binding : bindings_)
        if (binding.action && binding.key == key) return binding.action;
    for (QAction* action : moreMenu_->actions())
        if (action->objectName() == key) return action;
    return nullptr;
}

}  // namespace quorvel
