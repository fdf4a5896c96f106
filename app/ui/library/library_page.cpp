/*
 * Builds the library's main screen, a header strip over one scrolling column, and runs the
 * operations started from it. What the widgets show comes from a few members (the busy flag, the
 * search text, the favourites filter) and the repository; code that changes one of them calls
 * `_refresh`, which brings the widgets and the folder browser into line. Long operations are
 * coroutines run through `_withBusy`, one at a time, with failures ending in a snack bar. PDF
 * paths received from the system wait in a queue until the page is idle, then are staged and
 * opened together. After a wait, code checks a guard or a `QPointer` before it touches the page.
 */
#include "app/ui/library/library_page.h"
#include "app/library_sync/library_sync_binding.h"
#include "app/ui/library/library_sync_status.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/liveness.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_selector.h"
#include "app/l10n/localized_error.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/global_pdf_actions.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/folder_browser.h"
#include "app/ui/library/library_home_toolbar.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/theme.h"
#include "app/ui/vault/vault_page.h"

namespace quorvel {

namespace {

constexpr int kHeaderSlotHeight = 138;
// Compared with the banner's width inside its margins: narrower than this, the mark stands above
// the texts; from this width on, at their right.
constexpr int kBannerSideMarkBelow = 720;
// The header's actions sit on a white pill over the brand band.
const QColor kOnBrand = QColor::fromRgba(0xFF1F4E8C);

// The corner radius in the style is half the fixed size of 36, which makes the hover background a
// circle; a change of one needs the other. The button carries no text, so its tool tip, set in
// `retranslate`, is what tells a person its purpose.
QToolButton* headerIconButton(LibraryGlyph glyph, const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(22, 22));
    button->setIcon(libraryIcon(glyph, kOnBrand));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; }"
                                         "QToolButton:hover { background: #E6EEFA; }"
                                         "QToolButton:pressed { background: #D5E2F6; }"));
    return button;
}

// Creates the label without text. The texts are set in the `retranslate` methods, so that a change
// of language goes through the same code as the first display.
QLabel* styledLabel(QWidget* parent, const QString& objectName, int pixelSize, QFont::Weight weight,
                    QColor colour) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    theme::setTextStyle(*label, pixelSize, weight, colour);
    return label;
}

QPushButton* textButton(QWidget* parent, const QString& objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #2956A3; border: none;"
                                         " border-radius: 18px; padding: 8px 14px; font-weight: 600; }"
                                         "QPushButton:hover { background: #EEF3FB; }"
                                         "QPushButton:disabled { color: #9AA3AF; }"));
    return button;
}

}  // namespace

// The application's mark, drawn (the icon image is not shipped): a blue card with a
// white folded page and a golden sparkle, `size` logical pixels square.
class BrandMark : public QWidget {
public:
    BrandMark(int size, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("home.brandMark"));
        setFixedSize(size, size);
        setAccessibleName(quorvel::tr(parent, "feedback.logoSemantic"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing below uses a grid of 96 by 96 units whatever the widget's size. The small
        // mark of 54 pixels is painted at a scale of 0.5625, so coordinates here are grid units,
        // not pixels.
        const qreal s = width() / 96.0;
        painter.scale(s, s);
        QLinearGradient card(0, 0, 96, 96);
        card.setColorAt(0, QColor::fromRgba(0xFF8CE1F7));
        card.setColorAt(0.5, QColor::fromRgba(0xFF38B8EA));
        card.setColorAt(1, QColor::fromRgba(0xFF0879C7));
        painter.setPen(Qt::NoPen);
        painter.setBrush(card);
        painter.drawRoundedRect(QRectF(0, 0, 96, 96), 22, 22);
        // The page with its folded corner.
        QPainterPath page;
        // The outline cuts the top right corner between (58, 18) and (72, 32); the `fold` triangle
        // painted next fills the inner side of that cut.
        page.moveTo(28, 18);
        page.lineTo(58, 18);
        page.lineTo(72, 32);
        page.lineTo(72, 78);
        page.lineTo(28, 78);
        page.closeSubpath();
        painter.setBrush(QColor::fromRgba(0xFFFFFFFF));
        painter.drawPath(page);
        QPainterPath fold;
        fold.moveTo(58, 18);
        fold.lineTo(58, 32);
        fold.lineTo(72, 32);
        fold.closeSubpath();
        painter.setBrush(QColor::fromRgba(0xFFBFE3F7));
        painter.drawPath(fold);
        painter.setPen(QPen(QColor::fromRgba(0xFF1F4E8C), 3.2, Qt::SolidLine, Qt::RoundCap));
        // Text lines at heights 46, 55 and 64; the last ends at 54 instead of 64, like the end of
        // a paragraph.
        for (int line = 0; line < 3; ++line) painter.drawLine(QPointF(36, 46 + line * 9), QPointF(line == 2 ? 54 : 64, 46 + line * 9));
        // The sparkle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFF5B301));
        QPainterPath star;
        const QPointF c(74, 72);
        // Four curves between the star's tips, each with the centre as its control point. That
        // pulls the sides inwards and gives a sparkle instead of a diamond.
        star.moveTo(c + QPointF(0, -11));
        star.quadTo(c, c + QPointF(11, 0));
        star.quadTo(c, c + QPointF(0, 11));
        star.quadTo(c, c + QPointF(-11, 0));
        star.quadTo(c, c + QPointF(0, -11));
        painter.drawPath(star);
    }
};

// "BIENVENIDO A PDF QUORVEL", the tagline and the description on a light gradient,
// with the brand mark above the texts when narrow and at the right otherwise.
class WelcomeBanner : public QWidget {
public:
    // Builds both marks, the small one above the texts and the large one beside them; `arrange`
    // then leaves one of the two visible. Neither is created or deleted later, so a change of
    // width only toggles visibility.
    explicit WelcomeBanner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("home-welcome-banner"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(24, 20, 24, 20);
        outer->setSpacing(10);
        topMark_ = new BrandMark(54, this);
        outer->addWidget(topMark_, 0, Qt::AlignLeft);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        auto* welcomeRow = new QHBoxLayout;
        welcomeRow->setSpacing(6);
        sun_ = new QLabel(this);
        sun_->setPixmap(libraryIcon(LibraryGlyph::sun, QColor::fromRgba(0xFFE0A100)).pixmap(16, 16));
        welcomeRow->addWidget(sun_);
        welcome_ = styledLabel(this, QStringLiteral("home.welcome"), 12, QFont::Bold, QColor::fromRgba(0xFF2956A3));
        // Starts from the label's own font, so that the size and weight given by `styledLabel` are
        // kept and only the letter spacing is added.
        QFont spaced = welcome_->font();
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
        welcome_->setFont(spaced);
        welcomeRow->addWidget(welcome_);
        welcomeRow->addStretch(1);
        texts->addLayout(welcomeRow);
        tagline_ = styledLabel(this, QStringLiteral("home.tagline"), 28, QFont::Bold, theme::kBrandText);
        tagline_->setWordWrap(true);
        texts->addWidget(tagline_);
        description_ = styledLabel(this, QStringLiteral("home.description"), 15, QFont::Normal,
                                   QColor::fromRgba(0xFF3C4A5C));
        description_->setWordWrap(true);
        texts->addWidget(description_);
        row->addLayout(texts, 1);
        sideMark_ = new BrandMark(96, this);
        row->addWidget(sideMark_, 0, Qt::AlignVCenter);
        outer->addLayout(row);
        arrange();
    }

    void retranslate() {
        welcome_->setText(quorvel::tr(this, "home.welcome").toUpper());
        tagline_->setText(quorvel::tr(this, "home.tagline"));
        description_->setText(quorvel::tr(this, "home.description"));
    }

    // Asks whether the mark would show if the banner did, so the answer also holds while the page
    // itself is hidden.
    bool markAtSide() const { return sideMark_->isVisibleTo(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by half a pixel because the pen is centred on the path: the border of one pixel
        // then falls on whole pixels and is not clipped at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgba(0xFFEAF1FC));
        gradient.setColorAt(1, QColor::fromRgba(0xFFFDF8EC));
        painter.fillPath(shape, gradient);
        painter.setPen(QPen(QColor::fromRgba(0xFFD3DCE9), 1));
        painter.drawPath(shape);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Outside the layout pass that resized the banner, so that the page lays
        // itself out again around the banner's new height.
        QMetaObject::invokeMethod(this, [this] { arrange(); }, Qt::QueuedConnection);
    }

private:
    // Chooses the mark by the width left inside the layout's margins of 24 on each side. A banner
    // 768 pixels wide has 720 inside and shows the side mark; at 767 it has 719 and shows the top
    // one.
    void arrange() {
        const int content = contentsRect().width() - layout()->contentsMargins().left() -
                            layout()->contentsMargins().right();
        const bool narrow = content < kBannerSideMarkBelow;
        // Leaving early when the right mark already shows ends the cycle in which a new geometry
        // causes a resize and the resize queues another call. Right after construction neither
        // mark is hidden, so the first call does not stop here and hides one of them.
        if (topMark_->isVisibleTo(this) == narrow && sideMark_->isVisibleTo(this) == !narrow) return;
        topMark_->setVisible(narrow);
        sideMark_->setVisible(!narrow);
        updateGeometry();
    }

    BrandMark* topMark_;
    BrandMark* sideMark_;
    QLabel* sun_;
    QLabel* welcome_;
    QLabel* tagline_;
    QLabel* description_;
};

// Builds the page from top to bottom. The order matters: the search field and the Vault shortcut
// must exist before the browser, whose header callback places them in the toolbar, and `_refresh`
// uses nearly every widget without a null check, so the first call to it stands at the end.
LibraryPage::LibraryPage(DocumentRepository& repository, HostBridge* bridge, LibraryPageActions actions,
                         QWidget* parent)
    : QWidget(parent), repository_(repository), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("libraryPage"));
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Header: the brand strip with the main actions.
    auto* headerSlot = new QWidget(this);
    headerSlot->setObjectName(QStringLiteral("home-brand-header"));
    headerSlot->setFixedHeight(kHeaderSlotHeight);
    auto* headerLayout = new QVBoxLayout(headerSlot);
    headerLayout->setContentsMargins(0, 6, 0, 6);
    vaultButton_ = headerIconButton(LibraryGlyph::lock, QStringLiteral("home.vault"), this);
    toolsIcon_ = headerIconButton(LibraryGlyph::grid, QStringLiteral("home.toolsIcon"), this);
    toolsButton_ = new QPushButton(this);
    toolsButton_->setObjectName(QStringLiteral("home.tools"));
    toolsButton_->setIcon(libraryIcon(LibraryGlyph::grid, kOnBrand));
    toolsButton_->setIconSize(QSize(20, 20));
    toolsButton_->setCursor(Qt::PointingHandCursor);
    toolsButton_->setFixedHeight(36);
    toolsButton_->setStyleSheet(QStringLiteral("QPushButton { color: #1F4E8C; background: transparent; border: none;"
                                               " border-radius: 18px; padding: 0 12px; font-weight: 600;"
                                               " font-size: 14px; }"
                                               "QPushButton:hover { background: #E6EEFA; }"
                                               "QPushButton:disabled { color: #9AA3AF; }"));
    busyIndicator_ = new BusyIndicator(this);
    busyIndicator_->setObjectName(QStringLiteral("home.busy"));
    openPdfButton_ = headerIconButton(LibraryGlyph::openFile, QStringLiteral("home.openPdf"), this);
    // The account control stands last, with the language menu it carries, the actions
    // on a PDF from the computer and the information dialog.
    AccountAction::Options accountOptions;
    accountOptions.repository = &repository_;
    addComputerPdfActions(accountOptions);
    offerVaultPinChange(accountOptions);
    auto* account = new AccountAction(std::move(accountOptions), this);
    LanguageSelector* language = account->languageSelector();
    strip_ = new QuorvelBrandStrip({vaultButton_, toolsIcon_, toolsButton_, busyIndicator_, openPdfButton_, account},
                                   {}, headerSlot);
    headerLayout->addWidget(strip_);
    page->addWidget(headerSlot);
    connect(language, &LanguageSelector::saveFailed, this, [this](const QString& message) {
        SnackBarHost::of(this).show(message);
    });
    // The Vault and the tools are opened directly, not through `startBusy`. While another
    // operation runs, `_refresh` keeps these buttons disabled, and without an action the click
    // does nothing.
    connect(vaultButton_, &QToolButton::clicked, this, [this] {
        if (actions_.openVault) actions_.openVault(*this);
    });
    for (QAbstractButton* tools : {static_cast<QAbstractButton*>(toolsIcon_), static_cast<QAbstractButton*>(toolsButton_)})
        connect(tools, &QAbstractButton::clicked, this, [this] {
            if (actions_.openTools) actions_.openTools(*this);
        });
    connect(openPdfButton_, &QToolButton::clicked, this, [this] { startBusy(actions_.importPdf); });

    // Body: one scroll area, the content centred and at most 1120 wide.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("home.scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the width of the content the same whether or not it
    // needs scrolling. The banner and the toolbar choose their layout by width, so a bar that came
    // and went could make them switch back and forth.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* viewport = new QWidget;
    viewport->setObjectName(QStringLiteral("home.viewport"));
    auto* centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(viewport);
    body->setObjectName(QStringLiteral("home.body"));
    body->setMaximumWidth(kBodyMaximumWidth);
    centring->addWidget(body, 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 32);
    column->setSpacing(16);

    banner_ = new WelcomeBanner(body);
    column->addWidget(banner_);
    whatDo_ = styledLabel(body, QStringLiteral("home.whatDo"), 20, QFont::DemiBold, theme::kBrandText);
    column->addWidget(whatDo_);
    if (actions_.quickActions) {
        // The builder runs in the middle of the constructor: the search field, the browser and the
        // empty card do not exist yet. It may keep the page for later clicks but must not start an
        // operation on it here. A null result simply adds no cards.
        if (QWidget* cards = actions_.quickActions(*this)) column->addWidget(cards);
    }
    locked_ = new OutlinedCard(body);
    locked_->setObjectName(QStringLiteral("account.libraryLocked"));
    auto* lockedRow = new QHBoxLayout(locked_);
    lockedRow->setContentsMargins(16, 14, 16, 14);
    lockedRow->setSpacing(12);
    auto* lockIcon = new QLabel(locked_);
    lockIcon->setPixmap(libraryIcon(LibraryGlyph::lock).pixmap(24, 24));
    lockedRow->addWidget(lockIcon, 0, Qt::AlignTop);
    lockedText_ = new QLabel(locked_);
    lockedText_->setObjectName(QStringLiteral("account.libraryLocked.text"));
    lockedText_->setWordWrap(true);
    lockedRow->addWidget(lockedText_, 1);
    column->addWidget(locked_);
    // How the synchronisation with the account stands; hidden when there is nothing to say.
    syncBinding_ = new LibrarySyncBinding(repository_, LibrarySyncBindingOptions(), this);
    syncStatus_ = new LibrarySyncStatus(syncBinding_, body);
    column->addWidget(syncStatus_);

    // The library controls around the browser's own.
    vaultShortcut_ = makeOutlinedButton(libraryIcon(LibraryGlyph::lock), QString(), this);
    vaultShortcut_->setObjectName(QStringLiteral("home-vault-shortcut"));
    connect(vaultShortcut_, &QPushButton::clicked, this, [this] {
        if (actions_.openVault) actions_.openVault(*this);
    });
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("home.searchPdf"));
    search_->setClearButtonEnabled(false);
    search_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #C4CFDF; border-radius: 12px;"
                                          " padding: 0 6px; background: white; font-size: 14px; }"
                                          "QLineEdit:focus { border: 2px solid #2956A3; padding: 0 5px; }"));
    // The magnifier is a button of the field (Qt makes one of every action): named, it
    // takes a person to the field.
    searchIcon_ = search_->addAction(libraryIcon(LibraryGlyph::search), QLineEdit::LeadingPosition);
    connect(searchIcon_, &QAction::triggered, search_, [field = search_] { field->setFocus(Qt::OtherFocusReason); });
    searchClear_ = new QToolButton(search_);
    searchClear_->setObjectName(QStringLiteral("home.searchClear"));
    searchClear_->setAutoRaise(true);
    searchClear_->setCursor(Qt::ArrowCursor);
    searchClear_->setIcon(libraryIcon(LibraryGlyph::clear));
    searchClear_->setIconSize(QSize(18, 18));
    searchClear_->setFixedSize(30, 30);
    searchClear_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 15px; }"
                                               "QToolButton:hover { background: #EEF3FB; }"));
    searchClear_->hide();
    // Keeps the typed text clear of the clear button, which lies over the right end of the field
    // and is 30 pixels wide.
    search_->setTextMargins(0, 0, 30, 0);
    // The filter places the clear button when the field is resized and handles Escape; both are in
    // `eventFilter`.
    search_->installEventFilter(this);
    // Each edit stores the text as the page's query and refreshes. Code that sets the field's text
    // itself blocks the field's signals, so this runs for a person's edits and not for the page's
    // own.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchQuery_ = text;
        _refresh();
    });
    connect(searchClear_, &QToolButton::clicked, this, &LibraryPage::_clearLibrarySearch);
    // Ctrl+F goes to the search; Escape in it clears it.
    auto* find = new QShortcut(QKeySequence::Find, this);
    // Works while the focus is on the page or a widget inside it, so the shortcut is not taken
    // from another page of the same window.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });

    FolderBrowser::Callbacks callbacks;
    // The callbacks hold the page weakly and test it first: one that arrives, or resumes, after
    // the page has gone does nothing.
    QPointer<LibraryPage> self(this);
    callbacks.onOpen = [self](LibraryDocument document) {
        if (!self) return;
        if (self->actions_.open) {
            self->actions_.open(*self, std::move(document));
            return;
        }
        // Without an action of its own the page opens the document in the reader.
        [](QPointer<LibraryPage> page, LibraryDocument opened) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto opening = ReaderPage::open(page, page->repository_, std::move(opened));
                co_await opening;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && page) page->_showError(failure);
        }(self, std::move(document));
    };
    // The callbacks for removing, moving, printing and sharing are set only when the action record
    // has the operation; otherwise they stay empty. Removing is refused while the page is busy but
    // does not make it busy itself.
    if (actions_.remove) {
        callbacks.onRemove = [self](LibraryDocument document) {
            if (self && !self->busy_) self->actions_.remove(*self, std::move(document));
        };
    }
    callbacks.onError = [self](std::exception_ptr error) {
        if (self) self->_showError(std::move(error));
    };
    if (actions_.moveToVault) {
        // The move is awaited and its task returned, so the browser can follow the operation to
        // its end and receives its failure. The page's busy flag is not set here.
        callbacks.onMoveToVault = [self](LibraryDocument document) -> QCoro::Task<void> {
            if (!self) co_return;
            auto moving = self->actions_.moveToVault(*self, std::move(document));
            co_await moving;
        };
    }
    if (actions_.moveFolderToVault) {
        callbacks.onMoveFolderToVault = [self](LibraryFolder folder) -> QCoro::Task<void> {
            if (!self) co_return;
            auto moving = self->actions_.moveFolderToVault(*self, std::move(folder));
            co_await moving;
        };
    }
    if (actions_.print) {
        callbacks.onPrint = [self](LibraryDocument document) {
            if (!self) return;
            // The document is copied into the task because printing can outlast this callback's
            // parameter. If the page is already busy, `_withBusy` returns without running the
            // task, and the request is dropped, not queued.
            self->_withBusy([self, document]() -> QCoro::Task<void> {
                if (!self) co_return;
                auto printing = self->actions_.print(*self, document);
                co_await printing;
            });
        };
    }
    if (actions_.share) {
        callbacks.onShare = [self](LibraryDocument document) {
            if (!self) return;
            self->_withBusy([self, document]() -> QCoro::Task<void> {
                if (!self) co_return;
                auto sharing = self->actions_.share(*self, document);
                co_await sharing;
            });
        };
    }
    callbacks.onFavoritesOnlyChanged = [self](bool on) {
        if (!self) return;
        self->favoritesOnly_ = on;
        self->_refresh();
    };
    callbacks.onClearSearch = [self] {
        if (self) self->_clearLibrarySearch();
    };
    // The browser supplies three buttons of its own, and the page puts them in one toolbar with
    // its Vault shortcut and search field.
    callbacks.headerBuilder = [self](QPushButton* favorites, QPushButton* newFolder, QPushButton* navigation,
                                     bool atLibraryRoot) -> QWidget* {
        return self ? self->libraryControls(favorites, newFolder, navigation, atLibraryRoot) : nullptr;
    };
    // Only the width of the navigation label depends on the folder, so the existing toolbar is
    // arranged again instead of being rebuilt; the search field keeps its focus and text.
    callbacks.headerRefresh = [self](QWidget*, bool atLibraryRoot) {
        if (self && self->toolbar_) self->toolbar_->setAtLibraryRoot(atLibraryRoot);
    };
    browser_ = new FolderBrowser(repository_, std::move(callbacks), body);
    column->addWidget(browser_);

    emptyCard_ = new OutlinedCard(body);
    emptyCard_->setObjectName(QStringLiteral("home.emptyLibrary"));
    auto* emptyColumn = new QVBoxLayout(emptyCard_);
    emptyColumn->setContentsMargins(24, 24, 24, 20);
    emptyColumn->setSpacing(8);
    auto* emptyIcon = new QLabel(emptyCard_);
    emptyIcon->setPixmap(libraryIcon(LibraryGlyph::folderOpen, QColor::fromRgba(0xFF2E6BC6)).pixmap(56, 56));
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyTitle_ = styledLabel(emptyCard_, QStringLiteral("home.libraryStarts"), 18, QFont::DemiBold, theme::kBrandText);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptyHint_ = new QLabel(emptyCard_);
    emptyHint_->setObjectName(QStringLiteral("home.libraryStartHint"));
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyColumn->addWidget(emptyHint_);
    auto* emptyActions = new QHBoxLayout;
    emptyActions->addStretch(1);
    tryExample_ = textButton(emptyCard_, QStringLiteral("home.tryExample"));
    convertOffice_ = textButton(emptyCard_, QStringLiteral("home.convertOffice"));
    emptyActions->addWidget(tryExample_);
    emptyActions->addWidget(convertOffice_);
    emptyActions->addStretch(1);
    emptyColumn->addLayout(emptyActions);
    connect(tryExample_, &QPushButton::clicked, this, [this] { startBusy(actions_.openExample); });
    connect(convertOffice_, &QPushButton::clicked, this, [this] { startBusy(actions_.importOfficeAsPdf); });
    column->addWidget(emptyCard_);
    column->addStretch(1);

    scroll_->setWidget(viewport);
    page->addWidget(scroll_, 1);

    connect(&repository_, &DocumentRepository::changed, this, &LibraryPage::_refresh);
    // Only noted here; the notice is shown once, after the page first appears, from `showEvent`.
    if (repository_.recoveryNotice()) recoveryNoticeDue_ = true;

    documentOpen_ = new MacOSDocumentOpen(bridge, this);
    connect(documentOpen_, &MacOSDocumentOpen::pathReceived, this, &LibraryPage::enqueueFinderPath);
    connect(documentOpen_, &MacOSDocumentOpen::pullFailed, this,
            [this](const std::exception_ptr& error) { _showError(error); });
    // Started after its signals are connected and the widgets are built, so that a path which
    // arrives at once finds its slot and everything that slot uses.
    documentOpen_->start();

    // The texts first, then the state: `_refresh` decides what is visible and enabled, and needs
    // every widget created above.
    retranslate();
    _refresh();
}

LibraryPage::~LibraryPage() {
    // Both helpers are given the page as parent, and Qt deletes children only in the base class
    // destructor, after this class's members have gone. They are therefore shut down here, while
    // the queue and the repository reference can still be used.
    syncBinding_->dispose();
    // Paths still queued are dropped; the client stops before the page's state goes.
    pendingFinderPaths_.clear();
    documentOpen_->dispose();
}

QWidget* LibraryPage::emptyLibraryCard() const { return emptyCard_; }
QWidget* LibraryPage::lockedNotice() const { return locked_; }

QWidget* LibraryPage::libraryControls(QPushButton* favorites, QPushButton* newFolder, QPushButton* navigation,
                                      bool atLibraryRoot) {
    // The toolbar becomes the parent of the page's Vault shortcut and search field. If the header
    // is built again, this has to happen before the previous toolbar is deleted, as Qt would
    // delete the two along with it.
    toolbar_ = new LibraryHomeToolbar(vaultShortcut_, favorites, navigation, search_, newFolder, atLibraryRoot);
    return toolbar_;
}

// Runs an action of the record under the busy guard; an empty action is ignored, so callers need
// not test it. The action is copied into the task, which keeps it alive until it ends even if the
// page and its record go first.
void LibraryPage::startBusy(const std::function<QCoro::Task<void>(LibraryPage&)>& action) {
    if (!action) return;
    QPointer<LibraryPage> self(this);
    _withBusy([self, action]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = action(*self);
        co_await running;
    });
}

// Runs one operation at a time: a call made while another runs returns at once and its action is
// lost. The flag is set before the first wait, so two clicks in a row cannot both get through.
// Failures are caught and shown here and do not reach the caller. `action` is taken by value
// because the lambda's captures must outlive every wait inside it.
QCoro::Task<void> LibraryPage::_withBusy(std::function<QCoro::Task<void>()> action) {
    if (busy_) co_return;
    ContinuationGuard shown(this);
    busy_ = true;
    _refresh();
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        // With the page gone there is nowhere to show the failure, and it is dropped.
        if (shown) {
            try {
                _showError(std::current_exception());
            } catch (...) {
                // Showing the failure failed; the page must still leave its busy state.
            }
        }
    }
    // After the wait the members may no longer exist, so the guard is tested before the flag is
    // cleared.
    if (!shown) co_return;
    busy_ = false;
    _refresh();
    // Paths that arrived during the operation could not start a drain, as the page was busy.
    // Without this they would wait until the next path came.
    if (!pendingFinderPaths_.empty()) _drainFinderPaths();
}

// Turns the exception into a message in the page's language and puts it into the common error text
// of the snack bar.
void LibraryPage::_showError(std::exception_ptr error) {
    const QString message = localizedOperationError(AppStrings::of(this), error);
    SnackBarHost::of(this).show(quorvel::trArgs(this, "common.error", {{QStringLiteral("message"), message}}));
}

void LibraryPage::_clearLibrarySearch() {
    if (!search_->text().isEmpty()) {
        // With signals on, clearing would refresh once through `textChanged` and once more below.
        const QSignalBlocker quiet(search_);
        search_->clear();
    }
    searchQuery_.clear();
    _refresh();
}

// Queues the path and tries to drain. The attempt ends at once when the page is busy or already
// draining; the path then stays in the queue, and the end of that work picks it up.
void LibraryPage::enqueueFinderPath(const QString& path) {
    pendingFinderPaths_.push_back(path);
    _drainFinderPaths();
}

// Empties the queue as one busy operation. It needs its own flag besides `busy_`: `_withBusy`
// clears `busy_` and calls this method again before the outer call has finished, and the flag
// turns that inner call away. The outer call then clears it and starts a new round if paths are
// left.
QCoro::Task<void> LibraryPage::_drainFinderPaths() {
    if (drainingFinderPaths_ || busy_) co_return;
    ContinuationGuard shown(this);
    drainingFinderPaths_ = true;
    std::exception_ptr failure;
    try {
        auto draining = _withBusy([this]() -> QCoro::Task<void> {
            auto once = drainOnce();
            co_await once;
        });
        co_await draining;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown) co_return;
    drainingFinderPaths_ = false;
    // Takes the paths that came after the loop in `drainOnce` had ended, for example while the
    // previews were being opened in the reader.
    if (!pendingFinderPaths_.empty()) _drainFinderPaths();
    if (failure) std::rethrow_exception(failure);
}

// Stages every queued path and opens the results in one call, so several files chosen together
// reach the reader together. A file that fails is reported and skipped: of three paths with a bad
// second one, two previews open and one error shows. Until opening succeeds the previews belong to
// this method, which must dispose of them on the other ways out.
QCoro::Task<void> LibraryPage::drainOnce() {
    ContinuationGuard current = screenGuard(this, &repository_);
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
    // Looked up before the first wait, because releasing previews may happen after the page has
    // gone and its scope can no longer be asked.
    Clock& clock = *PlatformScope::of(this).clock;
    // Refers to locals of `drainOnce`, which stay alive because each call is awaited there; it
    // must not be started without waiting for it.
    const auto release = [&previews, &clock]() -> QCoro::Task<void> {
        for (auto& preview : previews) {
            auto disposing = preview->dispose(clock);
            co_await disposing;
        }
        previews.clear();
    };
    while (!pendingFinderPaths_.empty()) {
        const QString path = pendingFinderPaths_.front();
        // Taken off the queue before staging, so a path that fails is not tried again and the loop
        // comes to an end. Paths added during the wait are taken by the same loop.
        pendingFinderPaths_.pop_front();
        std::exception_ptr failure;
        try {
            auto staging = stageMacOSPdfPreview(path);
            previews.push_back(co_await staging);
        } catch (...) {
            failure = std::current_exception();
        }
        // Tested after every staging and before the failure is shown, since showing it needs the
        // page. Paths not yet taken stay in the queue and, if the page still lives, are handled by
        // the next drain.
        if (!current) {
            // The page left (or the account changed): nothing is opened.
            auto releasing = release();
            co_await releasing;
            co_return;
        }
        if (failure) _showError(failure);
    }
    // Every file failed and was reported, so the reader is not opened for nothing.
    if (previews.empty()) co_return;
    std::exception_ptr failure;
    try {
        // Passes a copy of the list. The previews are thus still held here if opening fails and
        // can be disposed of; on success the list is only cleared, and they are left to the
        // reader.
        auto opening = openPreviews(previews);
        co_await opening;
        previews.clear();
    } catch (...) {
        failure = std::current_exception();
    }
    // Stands outside the handler because C++ does not allow `co_await` inside a catch block. The
    // previews are released first, then the failure goes on to `_withBusy`, which shows it.
    if (failure) {
        auto releasing = release();
        co_await releasing;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> LibraryPage::openPreviews(std::vector<std::shared_ptr<MacOSPdfPreview>> previews) {
    if (actions_.openPreviews) {
        auto opening = actions_.openPreviews(*this, std::move(previews));
        co_await opening;
        co_return;
    }
    // A live reader workspace takes them, else a new one opens.
    auto opening = ReaderPage::openPreviews(this, repository_, std::move(previews));
    co_await opening;
}

void LibraryPage::showEvent(QShowEvent* event) {
    // The texts follow the scope the page is shown in, which it may have joined after
    // it was built; so does the account the library synchronises with.
    QuorvelAccountScope* accounts = QuorvelAccountScope::maybeOf(this);
    // Done at each showing; outside an account scope, the binding gets a null service.
    syncBinding_->bind(accounts ? accounts->service() : nullptr);
    retranslate();
    _refresh();
    QWidget::showEvent(event);
    if (recoveryNoticeDue_) {
        // Cleared before the timer is set, so a page hidden and shown again does not repeat the
        // notice.
        recoveryNoticeDue_ = false;
        // After the first frame, when the page is still there.
        QPointer<LibraryPage> self(this);
        QTimer::singleShot(0, this, [self] {
            // Asks the repository again, because the notice may have been withdrawn between the
            // showing and the timer.
            if (!self || !self->repository_.recoveryNotice()) return;
            SnackBarHost::of(self).show(localizedRecoveryNotice(AppStrings::of(self), *self->repository_.recoveryNotice()),
                                        Milliseconds(kRecoveryNoticeMilliseconds));
        });
    }
}

void LibraryPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The texts are replaced before the refresh, which also has the folder browser rebuilt.
        retranslate();
        _refresh();
    }
    QWidget::changeEvent(event);
}

void LibraryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateHeader();
}

// Watches the search field on the page's behalf. In a field 300 pixels wide and 40 high the clear
// button of 30 goes to (265, 5), 5 pixels from the right edge and centred vertically.
bool LibraryPage::eventFilter(QObject* watched, QEvent* event) {
    // The clear button sits inside the search field, after the text.
    if (watched == search_ && event->type() == QEvent::Resize)
        searchClear_->move(search_->width() - searchClear_->width() - 5,
                           (search_->height() - searchClear_->height()) / 2);
    // Escape is consumed only when there is a search to clear. With an empty query it goes on to
    // its usual handling.
    if (watched == search_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !searchQuery_.isEmpty()) {
        _clearLibrarySearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Sets the page's texts for the current language and can be repeated at any time. Buttons with
// only an icon get theirs as a tool tip. A widget added to the page with text of its own needs a
// line here, or it keeps the old language.
void LibraryPage::retranslate() {
    vaultButton_->setToolTip(quorvel::tr(this, "home.vault"));
    toolsIcon_->setToolTip(quorvel::tr(this, "home.tools"));
    toolsButton_->setText(quorvel::tr(this, "home.tools"));
    openPdfButton_->setToolTip(quorvel::tr(this, "home.openPdf"));
    banner_->retranslate();
    whatDo_->setText(quorvel::tr(this, "home.whatDo"));
    lockedText_->setText(quorvel::tr(this, "account.libraryLocked"));
    vaultShortcut_->setText(quorvel::tr(this, "home.vault"));
    search_->setPlaceholderText(quorvel::tr(this, "home.searchPdf"));
    search_->setAccessibleName(quorvel::tr(this, "home.searchPdf"));
    searchIcon_->setText(quorvel::tr(this, "home.searchName"));
    searchClear_->setToolTip(quorvel::tr(this, "home.searchClear"));
    searchClear_->setAccessibleName(quorvel::tr(this, "home.searchClear"));
    emptyTitle_->setText(quorvel::tr(this, "home.libraryStarts"));
    emptyHint_->setText(quorvel::tr(this, "home.libraryStartHint"));
    tryExample_->setText(quorvel::tr(this, "home.tryExample"));
    convertOffice_->setText(quorvel::tr(this, "home.convertOffice"));
}

void LibraryPage::updateHeader() {
    // The window's width decides, as the page fills it.
    const QWidget* window = this->window();
    // Exactly one of the two tools buttons is visible: the icon below the limit, the labelled
    // button from it on. `_refresh` enables both alike, so a switch of width does not change what
    // can be clicked.
    compactHeader_ = (window ? window->width() : width()) < kCompactHeaderBelow;
    toolsIcon_->setVisible(compactHeader_);
    toolsButton_->setVisible(!compactHeader_);
}

// Derives all widget states from the page's members and the repository. It keeps nothing of its
// own, so calling it more often than needed does no harm, while leaving it out after a change
// leaves the widgets out of date.
void LibraryPage::_refresh() {
    const bool accessible = repository_.isAccessible();
    // A library with folders but no documents counts as having content, so the card for an empty
    // library stays hidden.
    const bool hasContent = !repository_.documents().isEmpty() || !repository_.folders().isEmpty();
    // The Vault needs an accessible library as well as an action and an idle page; the tools and
    // opening a PDF stay available when the library is locked.
    vaultButton_->setEnabled(!busy_ && accessible && bool(actions_.openVault));
    vaultShortcut_->setEnabled(!busy_ && accessible && bool(actions_.openVault));
    toolsIcon_->setEnabled(!busy_ && bool(actions_.openTools));
    toolsButton_->setEnabled(!busy_ && bool(actions_.openTools));
    openPdfButton_->setEnabled(!busy_ && bool(actions_.importPdf));
    busyIndicator_->setVisible(busy_);
    updateHeader();
    locked_->setVisible(!accessible);
    searchClear_->setVisible(!searchQuery_.isEmpty());
    // Writes to the field only when it differs from the query, since setting the text would move
    // the cursor while a person types. The signals are blocked because `textChanged` would call
    // this method again.
    if (search_->text() != searchQuery_) {
        const QSignalBlocker quiet(search_);
        search_->setText(searchQuery_);
    }
    emptyCard_->setVisible(!hasContent);
    tryExample_->setEnabled(!busy_ && bool(actions_.openExample));
    convertOffice_->setEnabled(!busy_ && bool(actions_.importOfficeAsPdf));
    FolderBrowser::Inputs inputs;
    inputs.query = searchQuery_;
    inputs.favoritesOnly = favoritesOnly_;
    // Browsing is disabled while an operation runs as well as when the library is locked.
    inputs.enabled = !busy_ && accessible;
    inputs.hasLibraryContent = hasContent;
    browser_->setInputs(inputs);
    browser_->scheduleRebuild();
    // Sent last, so that a listener finds the page's own widgets already updated.
    emit refreshed();
}

}  // namespace quorvel
