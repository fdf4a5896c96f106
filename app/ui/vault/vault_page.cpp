/*
 * Shows the Vault as a stack of faces (PIN entry, account waiting, browser, reader and a few plain
 * notices) and turns input into calls on VaultPageController. The controller holds the state and
 * emits changed; refresh() then reads that state, updates one face and brings it to the front.
 * Dialogs and document actions are coroutines, so they check after a wait that the page still
 * exists and that the Vault is still in a fitting state. The reader's viewer borrows the
 * controller's bytes and is closed when documentClosed arrives, before they are wiped.
 */
#include "app/ui/vault/vault_page.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/account/quorvel_account_service.h"
#include "app/core/errors.h"
#include "app/core/own_filter_checked.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_selector.h"
#include "app/pdf/id_card_print_sheet.h"
#include "app/pdf/wiped_buffer.h"
#include "app/ui/account/global_pdf_actions.h"
#include "app/ui/account/quorvel_account_page.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/shell/document_move_destination_dialog.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/library_scan_dialogs.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/tool_icons.h"
#include "app/ui/shell/zoom_controls.h"
#include "app/ui/vault/vault_page_account_hooks.h"
#include "app/ui/vault/vault_reader_title_bar.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_viewer_widget.h"

namespace quorvel {

namespace {

// The static is made on first use, so the order in which globals are set up does not matter. A
// page copies the opener in its constructor; changing the default later does not reach pages that
// already exist.
VaultEditorOpener& defaultEditorOpener() {
    static VaultEditorOpener opener;
    return opener;
}

constexpr QRgb kCoverColour = 0xFF172233;
constexpr QRgb kBrandBlue = 0xFF1F4E8C;

// The eight-character PIN field: shown as bullets, no undo or redo, no context menu
// (nothing of a typed PIN can be brought back or copied out).
class PinField : public QLineEdit {
public:
    explicit PinField(QWidget* parent) : QLineEdit(parent) {
        setEchoMode(QLineEdit::Password);
        setContextMenuPolicy(Qt::NoContextMenu);
        setMaxLength(VaultPinEntry::kCapacity);
        // The pattern starts at zero characters so that an unfinished PIN can be typed; a minimum
        // of eight would not be reachable key by key without passing through shorter texts.
        setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9]{0,8}")), this));
        setObjectName(QStringLiteral("vault-pin-text"));
    }
    // Empties the field and its undo history.
    void wipe() { setText(QString()); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
            // Accepting the event without acting on it also keeps it from travelling on to the
            // parent widgets.
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// The dots of a digit PIN: `length` circles, the first `filled` in brand blue.
class PinDots : public QWidget {
public:
    explicit PinDots(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("vault-pin-dots"));
        setFixedHeight(24);
    }
    // Stores the two counts and asks for a repaint; paintEvent() works from them alone, so the PIN
    // itself does not reach this widget.
    void set(int filled, int length) {
        filled_ = filled;
        length_ = length;
        update();
    }
    int filled() const { return filled_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int size = 16;
        const int gap = 14;
        // There is one gap fewer than there are dots: six dots take 6 * 16 + 5 * 14 = 166 pixels,
        // so in a width of 380 the first one starts at x = 107. The max keeps the gap count at
        // zero when the length is zero.
        const int total = length_ * size + std::max(0, length_ - 1) * gap;
        int x = (width() - total) / 2;
        for (int i = 0; i < length_; ++i) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(i < filled_ ? QColor::fromRgba(kBrandBlue) : QColor(0xD5, 0xDB, 0xE3));
            painter.drawEllipse(QRect(x, 4, size, size));
            x += size + gap;
        }
    }

private:
    int filled_ = 0;
    int length_ = 6;
};

// The full-window cover while the application is away.
class PrivacyCover : public QWidget {
public:
    // The cover is a child of the window and not of the page, so that it also hides the bars and
    // whatever else the window shows. It therefore does not go away with the page, and the page
    // has to delete it.
    explicit PrivacyCover(QWidget* window, std::function<void()> onTap) : QWidget(window), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("vault-privacy-cover"));
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(kCoverColour));
        palette.setColor(QPalette::WindowText, Qt::white);
        setPalette(palette);
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("vault-privacy-cover-text"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        label->setFont(font);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        // No layout of the window manages the cover, so it watches the window's resize events and
        // takes over the new size itself.
        window->installEventFilter(this);
        setGeometry(window->rect());
        raise();
    }
    QLabel* label;

protected:
    void mousePressEvent(QMouseEvent*) override {
        if (onTap_) onTap_();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // Returning false lets the window handle the event as usual; the filter just observes.
        return false;
    }

private:
    std::function<void()> onTap_;
};

QToolButton* barButton(LibraryGlyph glyph, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(libraryIcon(glyph));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* wrapped(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The lock symbol and, under it, a title label named `name` (the locked faces).
QLabel* addLockHeading(QVBoxLayout* column, QWidget* parent, const char* name) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(libraryIcon(LibraryGlyph::lock, QColor::fromRgba(kBrandBlue)).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* title = wrapped(parent, name);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    return title;
}

QProgressBar* busyBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range from 0 to 0 makes Qt draw a moving busy indicator instead of a share of work done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// A column of at most `width` pixels, centred in a scroll area.
QScrollArea* centredColumn(QWidget* content, int width) {
    // The holder and the scroll area are made without a parent: setWidget() gives the holder to
    // the scroll area, and the caller has to place the scroll area in turn.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->addStretch();
    content->setMaximumWidth(width);
    // The stretch factor of 100 lets the content take the width first, up to its maximum. What is
    // left goes to the two spacers and centres it: with 380 in a row of 1000, about 310 remain on
    // either side, less the margins and spacing.
    row->addWidget(content, 100);
    row->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidget(holder);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    return scroll;
}

}  // namespace

void VaultPage::setDefaultEditorOpener(VaultEditorOpener opener) { defaultEditorOpener() = std::move(opener); }

void VaultPage::setEditorOpener(VaultEditorOpener opener) {
    editorOpener_ = std::move(opener);
    // The reader's edit button depends on whether an opener is set, so the bar is brought up to
    // date at once.
    refresh();
}

VaultPdfActions& VaultPage::pdfActions() {
    if (!pdfActions_) {
        // Made once the page is in its window: the dialogs, share sheet and printer are
        // the window's.
        const PlatformServices& platform = PlatformScope::of(this);
        // Held by a shared pointer because editOpenPdf() hands the same object to the editor,
        // which may keep it while it works.
        pdfActions_ = std::make_shared<VaultPdfActions>(VaultPdfActions::defaultCollaborators(
            this, platform.fileDialogs, platform.shareSheet, platform.printer));
        // Leftovers of an earlier run; a failure is of no concern to the user here.
        [](VaultPdfActions* actions) -> QCoro::Task<void> {
            // The task runs on its own with nobody waiting for it, so an exception has to end
            // here. The pointer is passed as a parameter because parameters are copied into the
            // coroutine's frame, while captures would go with the temporary lambda.
            try {
                auto cleaning = actions->cleanupStaleCopies();
                co_await cleaning;
            } catch (...) {
            }
        }(pdfActions_.get());
    }
    return *pdfActions_;
}

QString VaultPage::text(const char* key) const { return quorvel::tr(this, key); }

PdfViewerWidget* VaultPage::viewer() const { return viewer_.data(); }

VaultPage::VaultPage(DocumentRepository& library, VaultPageArguments arguments, VaultPageEnvironment environment,
                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("vault-page"));
    setFocusPolicy(Qt::StrongFocus);
    const PlatformServices& platform = PlatformScope::of(this);
    // Hooks the caller left empty get defaults here, and those already set are kept. This has to
    // be finished before the environment is moved into the controller below.
    if (!environment.clock) environment.clock = platform.clock;
    if (!environment.lifecycle) environment.lifecycle = platform.lifecycle;
    if (!environment.scanFileName) {
        environment.scanFileName = [this](const QString& date) {
            return trArgs(this, "vault.scanFileName", {{QStringLiteral("date"), date}});
        };
    }
    if (!environment.confirmCreateNewVault) {
        environment.confirmCreateNewVault = [this]() {
            return askConfirmation(this, text("vault.createNewAccountVault"), text("vault.createNewAccountVaultWarning"),
                                   "vault.createNewAccountVault");
        };
    }
    if (!environment.confirmOriginalVault) {
        environment.confirmOriginalVault = [this]() {
            return askConfirmation(this, text("vault.chooseOriginalTitle"), text("vault.chooseOriginalBody"),
                                   "vault.useThisOriginalVault");
        };
    }
    if (!environment.openAccountPage) {
        // The service is captured on its own, by value, because the environment it comes from is
        // moved away further down in this constructor.
        environment.openAccountPage = [this, service = environment.accountService]() -> QCoro::Task<void> {
            Navigator* navigator = Navigator::of(this);
            // Without a navigator there is nowhere to push the account page, so the request ends
            // quietly.
            if (!navigator) co_return;
            auto pushing = navigator->push(QuorvelAccountPage::forService(service, {}), QStringLiteral("account"));
            co_await pushing;
        };
    }
    // Without a scanner and without a hook of the caller's, the scan hook stays empty and is
    // passed to the controller that way.
    if (!environment.scan && environment.scanner) {
        environment.scan = [this, scanner = environment.scanner]() { return scanPages(scanner); };
    }
    // Made before the bars and faces, because accountOptions() reads the controller's library
    // while the title bar is put together.
    controller_ = new VaultPageController(library, std::move(arguments), std::move(environment), this);

    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("vault-reader-back"));
    back_->setIcon(libraryIcon(LibraryGlyph::chevronRight));
    back_->setText(QStringLiteral("←"));
    back_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    back_->setAutoRaise(true);
    connect(back_, &QToolButton::clicked, this, [this] { returnToPreviousPage(); });
    home_ = barButton(LibraryGlyph::home, "vault-reader-home", this);
    connect(home_, &QToolButton::clicked, this, [this] { goHome(); });
    lock_ = barButton(LibraryGlyph::lock, "vault-lock-now", this);
    connect(lock_, &QToolButton::clicked, this, [this] { controller_->lockVault(); });
    title_ = QuorvelBrandAppBar::titleLabel(QString());
    title_->setObjectName(QStringLiteral("vault-heading-title"));
    // The reader's title bar takes the title's place while a document is open.
    titleStack_ = new QStackedWidget(this);
    titleStack_->addWidget(title_);
    readerBar_ = new VaultReaderTitleBar(titleStack_);
    titleStack_->addWidget(readerBar_);
    connect(readerBar_, &VaultReaderTitleBar::renameRequested, this, [this] {
        // The document is looked up when the request arrives and copied into the coroutine's
        // parameter, so the rename dialog can outlast its closing.
        if (controller_->openDocument()) askRenameDocument(*controller_->openDocument());
    });
    connect(readerBar_, &VaultReaderTitleBar::editRequested, this, [this] { editOpenPdf(); });
    connect(readerBar_, &VaultReaderTitleBar::actionChosen, this, [this](const QString& value) { readerAction(value); });
    // The page takes its own copy of the default, which setEditorOpener() can replace for this
    // page alone.
    editorOpener_ = defaultEditorOpener();

    account_ = new AccountAction(accountOptions(true), this);
    connect(account_->languageSelector(), &LanguageSelector::saveFailed, this,
            [this](const QString& message) { SnackBarHost::of(this).show(message); });

    QuorvelBrandAppBar::Options options;
    options.title = titleStack_;
    options.actions = {home_, lock_, account_};
    options.leading = back_;
    options.showTitleRow = true;
    options.titleRowHeight = 48;
    options.onHome = [this] { goHome(); };
    auto* bar = new QuorvelBrandAppBar(options, this);

    body_ = new QStackedWidget(this);
    libraryLocked_ = wrapped(body_, "vault-library-locked");
    away_ = new QWidget(body_);
    away_->setAutoFillBackground(true);
    QPalette dark = away_->palette();
    dark.setColor(QPalette::Window, QColor::fromRgba(kCoverColour));
    away_->setPalette(dark);
    openFailed_ = new QWidget(body_);
    {
        auto* column = new QVBoxLayout(openFailed_);
        column->addStretch();
        column->addWidget(wrapped(openFailed_, "vault-open-failed"));
        auto* retry = new QPushButton(openFailed_);
        retry->setObjectName(QStringLiteral("vault-open-retry"));
        connect(retry, &QPushButton::clicked, this, [this] { controller_->loadConfiguration(); });
        column->addSpacing(12);
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    loading_ = new QWidget(body_);
    {
        auto* column = new QVBoxLayout(loading_);
        column->addStretch();
        // This local bar hides the app bar of the same name outside the block; the outer one is
        // what goes into the page's layout at the end.
        auto* bar = busyBar(loading_);
        bar->setMaximumWidth(200);
        column->addWidget(bar, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    pinScreen_ = buildPinScreen();
    accountWaiting_ = buildAccountWaitingScreen();
    browser_ = buildBrowser();
    reader_ = buildReader();
    // refresh() selects a face by its pointer, so the order in this list has no effect on what
    // shows. A new face must be added here, though, or setCurrentWidget() would not find it.
    for (QWidget* face : {libraryLocked_, away_, openFailed_, loading_, accountWaiting_, pinScreen_, browser_, reader_}) {
        body_->addWidget(face);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(body_, 1);

    connect(controller_, &VaultPageController::changed, this, [this] {
        // A lock takes a scan's question away with the documents: the scan ends there,
        // as a "No" ends it, and its pages wait for the next unlock.
        if (!controller_->isUnlocked()) {
            for (ScanAnotherPageDialog* question : findChildren<ScanAnotherPageDialog*>()) question->reject();
        }
        refresh();
    });
    connect(controller_, &VaultPageController::message, this, [this](const VaultPageController::Message& message) {
        showMessage(message);
    });
    connect(controller_, &VaultPageController::expired, this, [this] { onExpired(); });
    connect(controller_, &VaultPageController::closeRequested, this,
            [this](const QVariant& result) { popRoute(result); });
    connect(controller_, &VaultPageController::documentClosed, this, [this] {
        // The viewer lets go of the bytes before the controller wipes them.
        if (viewer_) {
            // The viewer is deleted at once and not later, so that viewer_ reads null straight
            // away and refreshReader() builds a fresh one for the next document.
            viewer_->closeDocument();
            delete viewer_;
        }
        // The zoom control is not a child of the viewer, so it would stay on screen after the
        // viewer has gone.
        zoom_->hide();
    });
    connect(controller_, &VaultPageController::scanRetryRequested, this,
            [this](const QString& key) { askScanRetry(key); });
    // Activity anywhere in the application keeps the Vault open.
    qApp->installEventFilter(this);
    // The builders leave most texts, tooltips and visibilities unset; this first pass fills them
    // in and picks the face to start with.
    refresh();
}

VaultPage::~VaultPage() {
    // Taking the filter off first keeps events that arise during the teardown below from reaching
    // eventFilter() on a half-destroyed page.
    qApp->removeEventFilter(this);
    if (viewer_) viewer_->closeDocument();
    // The cover is a child of the window, so destroying the page would leave it on top of the
    // window. Deleting a null pointer does nothing, which covers the case where none is shown.
    delete cover_;
}

// ---- activity and keys --------------------------------------------------------------------

bool VaultPage::eventFilter(QObject* watched, QEvent* event) {
    const OwnFilterChecked checked;
    // The zoom control keeps to the viewer's top right corner.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && viewer_ && watched == viewer_) {
        // No filter is set on the viewer itself: the one on the application sees the events of its
        // widgets too, so the viewer's moves and resizes pass through here.
        placeZoom();
    }
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::HoverMove:
            // These kinds count as activity whichever widget they are meant for, a dialog's
            // included. Timers, paints and the like do not, since they also happen when nobody is
            // there.
            controller_->recordActivity();
            break;
        default:
            break;
    }
    // The base class returns false, so the events are noted here but still reach their receivers.
    return QWidget::eventFilter(watched, event);
}

void VaultPage::keyPressEvent(QKeyEvent* event) {
    // Digits are taken from the keyboard just on the PIN screen. Elsewhere the key goes to the
    // base class, so that shortcuts and parent widgets still get it.
    if (controller_->isShown() || controller_->screen() != VaultPageController::Screen::pin) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Testing the text instead of the key code covers the number row and the keypad alike. The
    // eight-character format is left out because its PIN is typed into pinField_, which reports
    // through textEdited.
    if (controller_->pinFormat() != VaultPinFormat::alphanumeric8 && event->text().size() == 1 &&
        event->text().at(0).isDigit()) {
        controller_->digit(event->text().at(0));
        event->accept();
        return;
    }
    // Does for the keyboard what the pad's delete key does, again just for the digit formats; in
    // the other one the field handles Backspace itself.
    if (event->key() == Qt::Key_Backspace && controller_->pinFormat() != VaultPinFormat::alphanumeric8) {
        controller_->deleteDigit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VaultPage::showEvent(QShowEvent* event) {
    // The route stack under the page is known once it shows (the back button).
    refresh();
    // The page is now in its window, so the collaborators can be taken from there. The first call
    // makes the object and starts the cleanup; later calls merely return it.
    pdfActions();
    QWidget::showEvent(event);
}

void VaultPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    QWidget::changeEvent(event);
}

// ---- PIN screen ----------------------------------------------------------------------------

QWidget* VaultPage::buildPinScreen() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vault-pin-screen"));
    auto* column = new QVBoxLayout(content);
    column->setSpacing(10);
    column->addSpacing(24);
    pinTitle_ = addLockHeading(column, content, "vault-pin-title");
    pinBody_ = wrapped(content, "vault-pin-body");
    column->addWidget(pinBody_);

    formatRow_ = new QWidget(content);
    auto* formatLayout = new QHBoxLayout(formatRow_);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    formatLayout->addWidget(new QLabel(QStringLiteral("PIN"), formatRow_));
    format_ = new QComboBox(formatRow_);
    format_->setObjectName(QStringLiteral("vault-pin-format"));
    formatLayout->addWidget(format_, 1);
    // activated fires for a choice by the user and not for setCurrentIndex(), so refreshPin() can
    // select an entry without coming back here. The index is cast straight to VaultPinFormat, so
    // the entries must stay in the order of that enum.
    connect(format_, &QComboBox::activated, this, [this](int index) {
        controller_->selectPinFormat(static_cast<VaultPinFormat>(index));
        // Takes the focus off the box, so that digits typed next reach keyPressEvent() of the
        // page.
        setFocus();
    });
    column->addWidget(formatRow_);

    dots_ = new PinDots(content);
    column->addWidget(dots_);
    auto* field = new PinField(content);
    pinField_ = field;
    // textEdited reports typing but not setText(), so the wipes in refreshPin() do not loop back
    // into the controller.
    connect(pinField_, &QLineEdit::textEdited, this, [this](const QString& typed) { controller_->setPinText(typed); });
    connect(pinField_, &QLineEdit::returnPressed, this, [this] { controller_->submitPin(); });
    column->addWidget(pinField_);

    pinError_ = wrapped(content, "vault-pin-error");
    pinError_->setStyleSheet(QStringLiteral("color: #B3261E;"));
    column->addWidget(pinError_);
    pinProgress_ = busyBar(content);
    column->addWidget(pinProgress_);

    pad_ = new QWidget(content);
    pad_->setFixedWidth(276);
    auto* grid = new QGridLayout(pad_);
    grid->setSpacing(10);
    // The string is the pad read row by row, with the cell being i / 3 and i % 3. The "0" at index
    // 10 lands in row 3, column 1; the space at index 9 leaves the cell to its left empty, and "<"
    // at index 11 is the delete key on its right.
    const QString keys = QStringLiteral("123456789 0<");
    for (int i = 0; i < keys.size(); ++i) {
        const QChar key = keys.at(i);
        if (key == QLatin1Char(' ')) continue;
        auto* button = new QPushButton(pad_);
        button->setMinimumHeight(56);
        // Clicking a pad key leaves the keyboard focus on the page, so clicks and typed digits can
        // be mixed within one PIN.
        button->setFocusPolicy(Qt::NoFocus);
        if (key == QLatin1Char('<')) {
            button->setObjectName(QStringLiteral("vault-pin-delete"));
            button->setText(QStringLiteral("⌫"));
            connect(button, &QPushButton::clicked, this, [this] { controller_->deleteDigit(); });
        } else {
            button->setObjectName(QStringLiteral("vault-pin-key-") + key);
            button->setText(key);
            QFont font = button->font();
            font.setPixelSize(23);
            button->setFont(font);
            connect(button, &QPushButton::clicked, this, [this, key] { controller_->digit(key); });
        }
        grid->addWidget(button, i / 3, i % 3);
    }
    column->addWidget(pad_, 0, Qt::AlignHCenter);
    column->addStretch();
    return centredColumn(content, 380);
}

// Copies the controller's PIN state into the widgets. It stores no state of its own, so it can run
// as often as wanted, for instance after a digit, a failed attempt, a tick of the lock-out or a
// change of language.
void VaultPage::refreshPin() {
    using Stage = VaultPageController::PinStage;
    const Stage stage = controller_->pinStage();
    pinTitle_->setText(text(stage == Stage::create    ? "vault.createPin"
                            : stage == Stage::confirm ? "vault.repeatPin"
                                                      : "vault.enterPin"));
    pinBody_->setText(text(stage == Stage::unlock ? "vault.enterPinBody" : "vault.accountNewPinBody"));
    formatRow_->setVisible(stage == Stage::create);
    // The entries are added on the first pass. Later passes just replace their texts, so a
    // language change does not empty the box or close its list.
    if (format_->count() != 3) {
        format_->clear();
        format_->addItems({text("vault.pin4Option"), text("vault.pin6Option"), text("vault.pin8Option")});
    } else {
        format_->setItemText(0, text("vault.pin4Option"));
        format_->setItemText(1, text("vault.pin6Option"));
        format_->setItemText(2, text("vault.pin8Option"));
    }
    format_->setToolTip(text("vault.pinFormat"));
    format_->setCurrentIndex(static_cast<int>(controller_->pinFormat()));
    format_->setEnabled(!controller_->busy());
    const bool eight = controller_->pinFormat() == VaultPinFormat::alphanumeric8;
    dots_->setVisible(!eight);
    // Passes the number of characters typed and the number needed, which is enough to draw the
    // dots. The accessible name below says the same two numbers, because painted circles mean
    // nothing to a screen reader.
    static_cast<PinDots*>(dots_)->set(controller_->pinLength(),
                                      VaultPageController::formatLength(controller_->pinFormat()));
    dots_->setAccessibleName(trArgs(this, "vault.pinDigitsEntered",
                                    {{QStringLiteral("count"), controller_->pinLength()},
                                     {QStringLiteral("length"),
                                      VaultPageController::formatLength(controller_->pinFormat())}}));
    pinField_->setVisible(eight);
    pinField_->setPlaceholderText(text("vault.pin8Input"));
    pinField_->setToolTip(stage == Stage::create ? text("vault.pin8Requirements") : QString());
    // While a lock-out runs the PIN is not taken, and the time left shows until it is.
    const std::optional<int> lockedOut = controller_->lockOutSecondsLeft();
    pinField_->setReadOnly(controller_->busy() || lockedOut);
    // A controller that holds no PIN while the field still shows one has dropped it, so the field
    // is emptied to match. Without this the bullets would stay and the next key would be added to
    // the old text.
    if (controller_->pinLength() == 0 && !pinField_->text().isEmpty()) static_cast<PinField*>(pinField_)->wipe();
    // In a digit format the field is hidden, and a PIN typed into it before the format changed
    // must not stay behind.
    if (!eight) static_cast<PinField*>(pinField_)->wipe();
    if (lockedOut) {
        // The seconds are padded to two digits: 125 seconds left give "2:05", and 59 give "0:59".
        const QString left = QStringLiteral("%1:%2").arg(*lockedOut / 60).arg(*lockedOut % 60, 2, 10, QLatin1Char('0'));
        pinError_->setText(trArgs(this, "vault.tooManyAttemptsWait", {{QStringLiteral("time"), left}}));
    } else {
        // The lock-out text takes the place of an ordinary error; the controller's error key is
        // looked at when no lock-out runs.
        pinError_->setText(controller_->pinErrorKey().isEmpty() ? QString()
                                                                : quorvel::tr(this, controller_->pinErrorKey()));
    }
    pinError_->setVisible(!pinError_->text().isEmpty());
    pinProgress_->setVisible(controller_->busy());
    pad_->setVisible(!eight);
    for (QPushButton* key : pad_->findChildren<QPushButton*>()) {
        // The pad is blocked during a running check and during a lock-out, the same two conditions
        // that make the text field read-only.
        key->setEnabled(!controller_->busy() && !lockedOut);
        if (key->objectName() == QLatin1String("vault-pin-delete")) key->setAccessibleName(text("vault.deleteDigit"));
    }
}

// ---- browser ---------------------------------------------------------------------------------

QWidget* VaultPage::buildAccountWaitingScreen() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vault-account-waiting"));
    content->setMaximumWidth(420);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    column->addStretch();
    waitingTitle_ = addLockHeading(column, content, "vault-account-waiting-title");
    waitingText_ = wrapped(content, "vault-account-waiting-text");
    column->addWidget(waitingText_);
    waitingError_ = wrapped(content, "vault-account-waiting-error");
    waitingError_->setStyleSheet(QStringLiteral("color: #B3261E;"));
    column->addWidget(waitingError_);
    waitingPrimary_ = new QPushButton(content);
    waitingPrimary_->setObjectName(QStringLiteral("vault-account-waiting-primary"));
    waitingPrimary_->setMinimumHeight(40);
    waitingPrimary_->setStyleSheet(QStringLiteral("QPushButton { background: #1F4E8C; color: white; border: none;"
                                                  " border-radius: 20px; padding: 8px 24px; font-weight: 600; }"));
    connect(waitingPrimary_, &QPushButton::clicked, this, [this] {
        // One button serves two purposes. When the page waits for the source it loads the
        // configuration again; for the other reasons it opens the account page.
        // refreshAccountWaiting() labels the button to match, so the two must be changed together.
        if (controller_->accountStart() == VaultAccountStart::waitingSource) {
            controller_->loadConfiguration();
        } else {
            controller_->openQuorvelAccount();
        }
    });
    column->addWidget(waitingPrimary_, 0, Qt::AlignHCenter);
    waitingCreate_ = new QPushButton(content);
    waitingCreate_->setObjectName(QStringLiteral("vault-account-waiting-create"));
    waitingCreate_->setFlat(true);
    waitingCreate_->setStyleSheet(QStringLiteral("QPushButton { color: #1F4E8C; border: none; padding: 6px 12px; }"));
    connect(waitingCreate_, &QPushButton::clicked, this, [this] { controller_->confirmCreateNewVault(); });
    column->addWidget(waitingCreate_, 0, Qt::AlignHCenter);
    column->addStretch();
    return centredColumn(content, 420);
}

void VaultPage::refreshAccountWaiting() {
    const VaultPageController& c = *controller_;
    waitingTitle_->setText(text("vault.accountVaultTitle"));
    // A refresh may find no reason set; it is then treated as waiting for the source, which offers
    // a retry.
    const VaultAccountStart reason = c.accountStart().value_or(VaultAccountStart::waitingSource);
    const char* reasonKey = "vault.accountVaultWaitingSource";
    // The switch has no default branch, so a compiler can warn when an enumerator is added to
    // VaultAccountStart without a text here.
    switch (reason) {
        case VaultAccountStart::signIn: reasonKey = "vault.accountVaultSignIn"; break;
        case VaultAccountStart::upgradePassword: reasonKey = "vault.accountVaultUpgrade"; break;
        case VaultAccountStart::waitingSource: reasonKey = "vault.accountVaultWaitingSource"; break;
        case VaultAccountStart::pairByEmail: reasonKey = "vault.autoAwaitOriginal"; break;
    }
    waitingText_->setText(text(reasonKey));
    waitingError_->setVisible(!c.pinErrorKey().isEmpty());
    if (!c.pinErrorKey().isEmpty()) waitingError_->setText(quorvel::tr(this, c.pinErrorKey()));
    const bool account = reason == VaultAccountStart::signIn || reason == VaultAccountStart::upgradePassword;
    // Pairing by e-mail has nothing to press on this page, so it shows neither the main button nor
    // the one for a new Vault. The latter appears just while waiting for the source.
    waitingPrimary_->setVisible(reason != VaultAccountStart::pairByEmail);
    waitingPrimary_->setText(text(account ? "vault.openAccount" : "common.retry"));
    waitingCreate_->setVisible(reason == VaultAccountStart::waitingSource);
    waitingCreate_->setText(text("vault.createNewAccountVault"));
}

QWidget* VaultPage::buildBrowser() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vault-content-list"));
    auto* column = new QVBoxLayout(content);
    column->setSpacing(10);
    auto* actions = new QWidget(content);
    actions->setObjectName(QStringLiteral("vault-desktop-actions-row"));
    actions->setMaximumWidth(368);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    add_ = makeOutlinedButton(libraryIcon(LibraryGlyph::openFile), QString(), actions);
    add_->setObjectName(QStringLiteral("vault-add-cell"));
    add_->setMinimumHeight(40);
    // The button stays a plain trigger: showAddActions() checks the Vault's state again, because
    // it may have changed since the last refresh.
    connect(add_, &QPushButton::clicked, this, [this] { showAddActions(); });
    scan_ = makeOutlinedButton(toolIcon(ToolGlyph::scanner, QColor::fromRgba(kBrandBlue)), QString(), actions);
    scan_->setObjectName(QStringLiteral("vault-scan-cell"));
    scan_->setMinimumHeight(40);
    connect(scan_, &QPushButton::clicked, this, [this] { controller_->scanFile(); });
    row->addWidget(add_, 1);
    row->addWidget(scan_, 1);
    column->addWidget(actions, 0, Qt::AlignLeft);

    heading_ = wrapped(content, "vault-private-documents-heading");
    QFont headingFont = heading_->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    heading_->setFont(headingFont);
    column->addWidget(heading_);
    statusRow_ = new QWidget(content);
    statusRow_->setObjectName(QStringLiteral("vault-status-row"));
    {
        // Centred together: the spinner or the cloud, then the text.
        auto* row = new QHBoxLayout(statusRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addStretch(1);
        statusSpinner_ = busyBar(statusRow_);
        statusSpinner_->setFixedWidth(24);
        row->addWidget(statusSpinner_, 0, Qt::AlignVCenter);
        statusIcon_ = new QLabel(statusRow_);
        statusIcon_->setText(QStringLiteral("☁"));
        QFont cloud = statusIcon_->font();
        cloud.setPixelSize(20);
        statusIcon_->setFont(cloud);
        statusIcon_->setStyleSheet(QStringLiteral("color: #1F4E8C;"));
        row->addWidget(statusIcon_, 0, Qt::AlignVCenter);
        status_ = wrapped(statusRow_, "vault-status-line");
        status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The same 760 limits the minimum width worked out in refreshBrowser(); a larger minimum
        // there would override this maximum.
        status_->setMaximumWidth(760);
        row->addWidget(status_, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    column->addWidget(statusRow_);
    noDocs_ = wrapped(content, "vault-no-docs");
    column->addWidget(noDocs_);
    restoreLine_ = wrapped(content, "vault-restore-pending");
    column->addWidget(restoreLine_);
    browserProgress_ = busyBar(content);
    column->addWidget(browserProgress_);
    // An empty slot for the cards. refreshBrowser() takes its contents out and fills it again on
    // each pass, so nothing else should be put into this layout.
    cards_ = new QVBoxLayout;
    cards_->setSpacing(8);
    column->addLayout(cards_);
    column->addStretch();
    return centredColumn(content, 900);
}

namespace {

// The name serves both as object name and as the selector of the style rule. That ties the border
// to this frame; a bare QFrame rule would also reach the labels inside, since QLabel is a QFrame.
// The name therefore has to be valid in a style sheet.
QFrame* card(const QString& name, QWidget* parent, bool folder) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setCursor(Qt::PointingHandCursor);
    frame->setStyleSheet(folder ? QStringLiteral("QFrame#%1 { background: #E8F0FB; border: 1px solid #C9D8EE; "
                                                 "border-radius: 12px; }")
                                      .arg(name)
                                : QStringLiteral("QFrame#%1 { border: 1px solid #D5DBE3; border-radius: 12px; }").arg(name));
    frame->setObjectName(name);
    frame->setMinimumHeight(60);
    return frame;
}

// A card that runs `onClick` when pressed (not on its buttons).
class ClickFilter : public QObject {
public:
    // The filter is a child of the card it watches, which is why callers can create it with new
    // and drop the pointer: it is deleted along with the card.
    ClickFilter(QWidget* target, std::function<void()> onClick) : QObject(target), onClick_(std::move(onClick)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The action can lead to a refresh that throws the card away, so it runs from the
            // event loop once the release has been handled. With the card as context, the timer is
            // dropped if the card is deleted before it fires.
            QTimer::singleShot(0, parent(), onClick_);
            return true;
        }
        return false;
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

// Brings the browser face up to date with the controller: buttons, heading, status row, notices
// and cards. The cards are rebuilt from scratch on each call, so widget state such as an open menu
// does not carry over from one call to the next.
void VaultPage::refreshBrowser() {
    VaultPageController& c = *controller_;
    add_->setText(text("vault.add"));
    add_->setEnabled(c.canStartLocalAction());
    scan_->setText(text("home.scan"));
    scan_->setEnabled(c.canStartScan());
    const std::optional<VaultFolder> folder = c.currentFolder();
    heading_->setText(folder ? folder->name : text("vault.yourPrivateDocs"));
    c.maybeOfferInitialPinChange();
    // The account's line shows unless the Vault is up to date; a page of a Vault kept on
    // this device only shows the line only while a step of its own writes it.
    const std::optional<VaultStatusLine>& line = c.status();
    // The account counts as up to date when it is linked, recovery is ready, the signed-in account
    // fits the Vault, and the last line is one of three success keys. If one of these fails, the
    // row stays in view.
    const bool upToDate = c.accountLinked() && c.accountRecoveryReady() && c.quorvelAccountMatchesVault() && line &&
                          (line->isKey(u"vault.updated") || line->isKey(u"vault.encryptedUpToDate") ||
                           line->isKey(u"vault.encryptedSyncDone"));
    // With an account Vault the row shows even when there is no line, and statusText() then says
    // that it is connecting. With a local Vault a missing line hides the row, so that text is not
    // seen.
    statusRow_->setVisible(c.accountVaultConfigured() ? !upToDate : line.has_value());
    statusSpinner_->setVisible(c.reconciling());
    statusIcon_->setVisible(!c.reconciling() && c.accountVaultConfigured());
    QString lineText = statusText(line);
    // Changes of this device still waiting to be sent are said under any other line.
    if (c.changesWaitingToSend()) lineText += QLatin1Char('\n') + text("vault.changesWaitingToSend");
    status_->setText(lineText);
    // One line while it fits; longer texts wrap within the row.
    int widest = 0;
    // The text can hold two lines once the notice above has been added, so the longer one sets the
    // width.
    for (const QString& part : lineText.split(u'\n')) {
        widest = std::max(widest, status_->fontMetrics().horizontalAdvance(part));
    }
    // A wrapping label would otherwise settle for a narrower width and break early. A text of 300
    // pixels gets a minimum of 308; one of 900 gets 760 and wraps.
    status_->setMinimumWidth(std::min(760, widest + 8));
    const QList<VaultFolder> folders = c.levelFolders();
    const QList<VaultDocument> documents = c.levelDocuments();
    const bool empty = folders.isEmpty() && documents.isEmpty();
    noDocs_->setText(text("vault.noDocs"));
    // While a restore is pending, an empty list does not mean an empty Vault, so the notice waits
    // until it is over.
    noDocs_->setVisible(empty && !c.restorePending());
    // A pending restore says what it holds back, so that no refused control is a mystery.
    restoreLine_->setVisible(c.restorePending());
    if (c.restorePending()) {
        // A Vault that still needs its restore comes first, whether or not documents are listed.
        // After that the text depends on the current level: nothing there says that the download
        // runs, and otherwise the local documents are mentioned.
        restoreLine_->setText(text(c.vault().needsRestore() ? "vault.restoreBeforeAddOrScan"
                                   : empty          ? "vault.downloadingVault"
                                                    : "vault.localDocsWhileSync"));
    }
    browserProgress_->setVisible(c.busy());

    // takeAt() hands over the layout item, which is deleted here, but not the widget in it. That
    // one goes later through the event loop, because this pass may have been started by a button
    // on the very card being removed.
    while (QLayoutItem* item = cards_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Out of the layout, it would still show where it lands until it is deleted.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    QWidget* parent = cards_->parentWidget();
    for (const VaultFolder& each : folders) {
        QFrame* frame = card(QStringLiteral("vault-folder-cell-") + each.id, parent, true);
        auto* row = new QHBoxLayout(frame);
        auto* icon = new QLabel(frame);
        icon->setPixmap(libraryIcon(LibraryGlyph::folder).pixmap(24, 24));
        row->addWidget(icon);
        auto* names = new QVBoxLayout;
        auto* name = new QLabel(each.name, frame);
        name->setObjectName(QStringLiteral("vault-card-name"));
        names->addWidget(name);
        const int count = c.folderPdfCount(each.id);
        // One and many have separate texts, and zero uses the one for many.
        names->addWidget(new QLabel(trArgs(this, count == 1 ? "vault.folderPdfCountOne" : "vault.folderPdfCountMany",
                                           {{QStringLiteral("count"), count}}),
                                    frame));
        row->addLayout(names, 1);
        auto* rename = new QToolButton(frame);
        rename->setObjectName(QStringLiteral("vault-folder-rename"));
        rename->setText(QStringLiteral("✎"));
        rename->setToolTip(trArgs(this, "vault.renameFolderNamed", {{QStringLiteral("name"), each.name}}));
        rename->setEnabled(c.canEdit());
        // The folder is captured by value: the list it comes from is a local of this call and is
        // long gone when the button is clicked.
        connect(rename, &QToolButton::clicked, this, [this, each] { askRenameFolder(each); });
        row->addWidget(rename);
        auto* more = new QToolButton(frame);
        more->setObjectName(QStringLiteral("vault-folder-options"));
        more->setIcon(libraryIcon(LibraryGlyph::more));
        more->setToolTip(trArgs(this, "vault.folderOptionsNamed", {{QStringLiteral("name"), each.name}}));
        more->setEnabled(c.canEdit());
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        connect(menu->addAction(text("vault.renameFolder")), &QAction::triggered, this,
                [this, each] { askRenameFolder(each); });
        connect(menu->addAction(text("vault.deleteFolder")), &QAction::triggered, this,
                [this, each] { askDeleteFolder(each); });
        // setMenu() does not take ownership, so the menu was made as a child of its button and is
        // deleted with it.
        more->setMenu(menu);
        row->addWidget(more);
        // Clicks on the two buttons are consumed by them and do not reach the card, so renaming a
        // folder does not open it as well.
        new ClickFilter(frame, [this, id = each.id] { controller_->openFolder(id); });
        cards_->addWidget(frame);
    }
    for (const VaultDocument& each : documents) {
        QFrame* frame = card(QStringLiteral("vault-document-cell-") + each.id, parent, false);
        auto* row = new QHBoxLayout(frame);
        auto* icon = new QLabel(frame);
        icon->setPixmap(libraryIcon(LibraryGlyph::pdf, QColor(0xB8, 0x46, 0x43)).pixmap(24, 24));
        row->addWidget(icon);
        auto* names = new QVBoxLayout;
        auto* name = new QLabel(each.name, frame);
        name->setObjectName(QStringLiteral("vault-card-name"));
        names->addWidget(name);
        // Its sealed file is missing or damaged here: said before it is opened.
        if (c.isDocumentUnavailable(each.id)) {
            auto* unavailable = new QLabel(text("vault.documentUnavailable"), frame);
            unavailable->setObjectName(QStringLiteral("vault-document-unavailable"));
            unavailable->setWordWrap(true);
            unavailable->setStyleSheet(QStringLiteral("color: #B84643; font-size: 12px;"));
            names->addWidget(unavailable);
        }
        row->addLayout(names, 1);
        auto* rename = new QToolButton(frame);
        rename->setObjectName(QStringLiteral("vault-document-rename"));
        rename->setText(QStringLiteral("✎"));
        rename->setToolTip(trArgs(this, "vault.renamePdfNamed", {{QStringLiteral("name"), each.name}}));
        rename->setEnabled(c.canEdit());
        connect(rename, &QToolButton::clicked, this, [this, each] { askRenameDocument(each); });
        row->addWidget(rename);
        auto* more = new QToolButton(frame);
        more->setObjectName(QStringLiteral("vault-document-options"));
        more->setIcon(libraryIcon(LibraryGlyph::more));
        more->setToolTip(trArgs(this, "vault.pdfOptionsNamed", {{QStringLiteral("name"), each.name}}));
        more->setEnabled(c.canEdit());
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        connect(menu->addAction(text("vault.moveToFolder")), &QAction::triggered, this,
                [this, each] { askMoveDocument(each); });
        connect(menu->addAction(text("vault.deletePdf")), &QAction::triggered, this,
                [this, each] { askDeleteDocument(each); });
        more->setMenu(menu);
        row->addWidget(more);
        // Opens the copy of the document captured when the card was built; a document deleted
        // since then is for the controller to deal with.
        new ClickFilter(frame, [this, each] { controller_->openPdf(each); });
        cards_->addWidget(frame);
    }
    // The placeholder uses the same card look but gets no ClickFilter, so pressing it does
    // nothing.
    if (empty) {
        QFrame* frame = card(QStringLiteral("vault-folder-empty"), parent, false);
        auto* row = new QHBoxLayout(frame);
        auto* label = new QLabel(text("vault.folderEmpty"), frame);
        label->setAlignment(Qt::AlignCenter);
        row->addWidget(label);
        cards_->addWidget(frame);
    }
}

// ---- reader ------------------------------------------------------------------------------------

QWidget* VaultPage::buildReader() {
    // Sets up the empty reader without a viewer, which refreshReader() adds once a document and
    // its bytes are there. The zoom control is a child of this holder but not part of its layout,
    // so that it can float; placeZoom() positions it.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("vault-reader-width"));
    readerLayout_ = new QVBoxLayout(holder);
    readerLayout_->setContentsMargins(0, 0, 0, 0);
    readerProgress_ = busyBar(holder);
    readerLayout_->addWidget(readerProgress_);
    zoom_ = new ZoomControls(holder);
    zoom_->setObjectName(QStringLiteral("vault-reader-zoom"));
    zoom_->hide();
    return holder;
}

void VaultPage::refreshReader() {
    VaultPageController& c = *controller_;
    const std::optional<VaultDocument>& document = c.openDocument();
    readerBar_->setDocumentName(document ? document->name : QString());
    readerBar_->setEnabledStates(c.canEdit(), c.canStartLocalAction());
    // Turns the opener into a yes or no: without one the bar is told that editing is not
    // available.
    readerBar_->setEditAvailable(bool(editorOpener_));
    readerProgress_->setVisible(c.busy());
    std::shared_ptr<SecretBytes> bytes = c.openBytesShared();
    // The viewer is made once for an open document. Later passes find it in place and leave it
    // alone, so a refresh neither reloads the PDF nor loses the reading position.
    if (document && bytes && !viewer_) {
        PdfViewerParams params;
        params.textSelection = false;
        params.renderCacheBytes = 104'857'600;
        // The viewer reads the controller's buffer directly instead of copying it. This is why the
        // documentClosed handler closes the viewer first, and why the page's destructor does too.
        viewer_ = new PdfViewerWidget(
            PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(bytes->data()),
                                             static_cast<qsizetype>(bytes->size()),
                                             QStringLiteral("vault-") + document->id),
            params, reader_);
        viewer_->setObjectName(QStringLiteral("vault-reader-pdf-") + document->id);
        readerLayout_->addWidget(viewer_, 1);
        const auto report = [this] {
            // A transform can change before the document is ready, and its zoom would mean nothing
            // yet. Once ready, a zoom of 1.254 is reported as 125.
            if (!viewer_ || !viewer_->isReady()) return;
            controller_->setOpenZoomPercent(static_cast<int>(std::lround(viewer_->zoom() * 100)));
        };
        // ready gives the first value and transformChanged the later ones. The reported percent
        // reaches the zoom control by way of the controller and the next refresh.
        connect(viewer_, &PdfViewerWidget::ready, this, report);
        connect(viewer_, &PdfViewerWidget::transformChanged, this, report);
    }
    zoom_->setZoomPercent(c.openZoomPercent() ? std::optional<double>(*c.openZoomPercent()) : std::nullopt);
    if (c.canStartLocalAction()) {
        zoom_->setOnZoomOut([this] { zoomOpenPdf(-10); });
        zoom_->setOnZoomIn([this] { zoomOpenPdf(10); });
    } else {
        // Empty actions disable the buttons, so the percent stays readable while another action
        // runs.
        zoom_->setOnZoomOut({});
        zoom_->setOnZoomIn({});
    }
    placeZoom();
}

void VaultPage::placeZoom() {
    // The control belongs to the reader, not to the viewer: it floats over the viewer's
    // top right corner and outlives every viewer, which goes when its document closes.
    if (!viewer_) {
        zoom_->hide();
        return;
    }
    // The control is in no layout, so it has to resize itself when its text grows, for instance
    // from "90 %" to "100 %".
    zoom_->adjustSize();
    // The corner is worked out in the viewer's coordinates and mapped to reader_, the parent of
    // the control. With a viewer 800 wide and a control 140 wide, x is 800 - 140 - 12 - 14 = 634
    // and y is 12, before mapping.
    zoom_->move(viewer_->mapTo(reader_, QPoint(viewer_->width() - zoom_->width() - 12 - 14, 12)));
    zoom_->show();
    // A viewer made after the control would lie above it among the siblings, so the control is
    // brought to the top again.
    zoom_->raise();
}

QCoro::Task<void> VaultPage::zoomOpenPdf(int delta) {
    if (!controller_->canStartLocalAction() || !controller_->openDocument() || !viewer_ || !viewer_->isReady()) {
        co_return;
    }
    // The step starts from the whole percent shown to the user: at a zoom of 1.254 the label reads
    // 125, and a step of 10 leads to 1.35 instead of 1.354.
    const double current = std::round(viewer_->zoom() * 100);
    const double target =
        std::clamp((current + delta) / 100.0, viewer_->gestureMinimumZoom(), viewer_->maximumScale());
    // At a limit the clamp gives back the current zoom, and there is nothing to do. The small
    // tolerance is there because the two are floating-point numbers.
    if (std::abs(target - viewer_->zoom()) < 0.0001) co_return;
    QPointer<PdfViewerWidget> viewer(viewer_);
    auto zooming = viewer->setZoom(viewer->viewCenter(), target);
    co_await zooming;
}

// ---- what shows ------------------------------------------------------------------------------

void VaultPage::refresh() {
    // Updating the face can make the controller emit changed, or move the focus, and so lead back
    // here. The inner call returns at once, and the outer pass goes on with what it has read.
    if (refreshing_) return;
    refreshing_ = true;
    using Screen = VaultPageController::Screen;
    const Screen screen = controller_->screen();
    QWidget* face = pinScreen_;
    // The cases that have a refresh function call it before the face is shown, so the user does
    // not see the old contents for a moment. The local variable already points to the PIN screen,
    // which is what would show for a value without a case.
    switch (screen) {
        case Screen::libraryLocked:
            static_cast<QLabel*>(libraryLocked_)->setText(text("account.libraryLocked"));
            face = libraryLocked_;
            break;
        case Screen::away: face = away_; break;
        case Screen::openFailed:
            openFailed_->findChild<QLabel*>(QStringLiteral("vault-open-failed"))->setText(text("vault.openFailed"));
            openFailed_->findChild<QPushButton*>(QStringLiteral("vault-open-retry"))->setText(text("common.retry"));
            face = openFailed_;
            break;
        case Screen::loading: face = loading_; break;
        case Screen::accountWaiting:
            refreshAccountWaiting();
            face = accountWaiting_;
            break;
        case Screen::reader:
            refreshReader();
            face = reader_;
            break;
        case Screen::browser:
            refreshBrowser();
            face = browser_;
            break;
        case Screen::pin:
            refreshPin();
            face = pinScreen_;
            break;
    }
    body_->setCurrentWidget(face);
    const bool shown = controller_->isShown();
    title_->setText(text("home.vault"));
    titleStack_->setCurrentWidget(screen == Screen::reader ? static_cast<QWidget*>(readerBar_) : title_);
    home_->setVisible(shown);
    home_->setToolTip(text("vault.goHome"));
    lock_->setVisible(shown);
    lock_->setToolTip(text("vault.lockNow"));
    Navigator* navigator = Navigator::of(this);
    // Inside the Vault there is something to step back from when a document or a folder is open.
    // At the top level the button shows just when another route lies below the page.
    const bool open = shown && (controller_->openDocument() || controller_->currentFolderId());
    back_->setVisible(open || (navigator && navigator->canPop()));
    // On a face that shows no Vault contents the button stays enabled, so the user can leave the
    // PIN screen even while the controller allows no local action.
    back_->setEnabled(controller_->canStartLocalAction() || !shown);
    // On the PIN screen the focus follows the format: the text field for eight characters, the
    // page itself for digits. The hasFocus() tests avoid setting it again on each refresh.
    if (screen == Screen::pin && controller_->pinFormat() == VaultPinFormat::alphanumeric8) {
        if (pinField_->isVisible() && !pinField_->hasFocus()) pinField_->setFocus();
    } else if (screen == Screen::pin && !hasFocus()) {
        setFocus();
    }
    // Runs last, so that the cover ends up above whatever this pass has put in place.
    refreshCover();
    refreshing_ = false;
    // Comes after the guard is released, and does no more than set a timer; the offer opens its
    // dialog from the event loop, not from within a refresh.
    scheduleInitialOffer();
}

void VaultPage::refreshCover() {
    if (!controller_->hasCover()) {
        // Later: the cover may be going away from inside its own tap.
        if (cover_) {
            cover_->hide();
            cover_->deleteLater();
            cover_ = nullptr;
        }
        return;
    }
    if (!cover_) {
        QWidget* root = window();
        // The cover belongs to the window, so its callback holds a guarded pointer in case the
        // page has gone by the time it is tapped.
        auto* cover = new PrivacyCover(root, [self = QPointer<VaultPage>(this)] {
            if (self) self->controller_->coverTapped();
        });
        coverText_ = cover->label;
        cover_ = cover;
        cover_->show();
    }
    // Set on each refresh and not just at creation, because the Vault may lock while the cover is
    // up, and the text must then ask for the PIN.
    coverText_->setText(text(controller_->isUnlocked() ? "vault.hiddenTapContinue" : "vault.lockedTapPin"));
    cover_->raise();
}

void VaultPage::showMessage(const VaultPageController::Message& message) {
    // A message that carries its own text is shown as it is; otherwise the key is translated, with
    // the arguments filled in.
    if (!message.text.isEmpty()) {
        SnackBarHost::of(this).show(message.text);
        return;
    }
    StringArgs args;
    for (const auto& [name, value] : message.arguments) args.emplace_back(name, value);
    SnackBarHost::of(this).show(trArgs(this, message.key, args));
}

void VaultPage::popRoute(const QVariant& result) {
    Navigator* navigator = Navigator::of(this);
    // The page may already have been taken off the stack, and asking again must not remove another
    // route.
    if (!navigator || !navigator->hasRoute(this)) return;
    // The controller is told before the route goes, in the same order as in returnToPreviousPage()
    // and leaveToFirstRoute(). A new way out of the page should keep to it.
    controller_->markRouteLeft();
    controller_->holdForRouteReturn();
    navigator->popRoute(this, result);
}

void VaultPage::onExpired() {
    // The lock takes the Vault (and what was opened from it) off the screen at once, but
    // only back to the screen it was opened over: a reader under it keeps its tabs and
    // their unsaved changes.
    if (Navigator* navigator = Navigator::of(this)) navigator->popThrough(this);
}

void VaultPage::goHome() {
    // A request that arrives while the application is in the background is dropped; the tests
    // further down repeat this, since time passes in between.
    if (!controller_->inForeground()) return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        leaveToFirstRoute();
        return;
    }
    // The way home closes the screens under the Vault (the reader it was opened from):
    // one that holds unsaved work asks first, and a cancel leaves everything in place.
    // Without such a screen the answer is there at once.
    [](QPointer<VaultPage> self, QPointer<Navigator> navigator) -> QCoro::Task<void> {
        auto asking = navigator->mayLeaveToFirst();
        const bool may = co_await asking;
        // The question may have been open for a while, so the page and the foreground are checked
        // again before leaving.
        if (may && self && self->controller_->inForeground()) self->leaveToFirstRoute();
    }(this, navigator);
}

void VaultPage::leaveToFirstRoute() {
    controller_->leaveToRoot();
    QPointer<VaultPage> self(this);
    // The stack changes from the event loop, after the handler that asked for it has returned. By
    // then the page may be gone or in the background, so both are tested once more.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->controller_->inForeground()) return;
        Navigator* navigator = Navigator::of(self);
        if (!navigator) return;
        // When the Vault is itself the first route it stays in place, so it is not marked as left;
        // just the routes above it are popped.
        if (navigator->hasRoute(self) && navigator->first() != self) {
            self->controller_->markRouteLeft();
            self->controller_->holdForRouteReturn();
        }
        navigator->popUntilFirst();
    });
}

void VaultPage::returnToPreviousPage() {
    // The controller steps back inside the Vault first and returns true when it did. The route is
    // left once there is nothing more to step back from.
    if (controller_->stepBack()) return;
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->canPop() && navigator->hasRoute(this)) {
        controller_->markRouteLeft();
        controller_->holdForRouteReturn();
        navigator->popRoute(this);
    }
}

// ---- dialogs and actions -------------------------------------------------------------------

QCoro::Task<void> VaultPage::showAddActions() {
    QPointer<VaultPage> self(this);
    // The button may be pressed before a refresh has disabled it, so the conditions are tested
    // here as well. An open document rules the dialog out, since adding belongs to the browser.
    if (!controller_->isUnlocked() || !controller_->canStartLocalAction() || controller_->openDocument()) co_return;
    if (controller_->restorePending()) {
        // Nothing can be added until the account's copy is in: said, not silently ignored.
        SnackBarHost::of(this).show(text("vault.restoreBeforeAdd"));
        co_return;
    }
    auto* dialog = new ReaderDialog(this, text("vault.addToVault"), 420);
    dialog->setObjectName(QStringLiteral("vault-add-sheet"));
    // Makes one large button for the dialog whose code becomes the result of ask(). The lambda
    // captures by reference, which is fine as it is used just in the lines below; the click
    // handler copies what it needs.
    const auto choice = [&](const char* name, const char* title, const char* subtitle, int code) {
        auto* button = new QPushButton(text(title) + QStringLiteral("\n") + text(subtitle), dialog);
        button->setObjectName(QString::fromLatin1(name));
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 10px;"));
        connect(button, &QPushButton::clicked, dialog, [dialog, code] { dialog->finish(code); });
        dialog->body()->addWidget(button);
    };
    choice("vault-add-pdf", "vault.addPdf", "vault.chooseDeviceFile", 1);
    choice("vault-add-library", "vault.moveFromLibrary", "vault.saveExistingPdf", 2);
    choice("vault-add-folder", "vault.newFolder", "vault.organizePrivateDocs", 3);
    // Cancel returns 0, which matches none of the three branches at the end, so the coroutine
    // simply finishes.
    dialog->addButton("common.cancel", 0);
    auto asking = dialog->ask();
    const int chosen = co_await asking;
    // The Vault may have locked, or a restore may have begun, while the dialog was open. self is
    // tested first because the controller is read through the page.
    if (!self || !controller_->isUnlocked() || !controller_->canStartLocalAction() || controller_->restorePending()) {
        co_return;
    }
    if (chosen == 1) {
        auto importing = importFile();
        co_await importing;
    } else if (chosen == 2) {
        auto choosing = chooseFromLibrary();
        co_await choosing;
    } else if (chosen == 3) {
        auto creating = askNewFolder();
        co_await creating;
    }
}

QCoro::Task<void> VaultPage::importFile() {
    QPointer<VaultPage> self(this);
    if (!controller_->canStartLocalAction()) co_return;
    OpenFileOptions options;
    options.types = {pdfFileTypeGroup()};
    std::optional<QString> path;
    try {
        auto picking = PlatformScope::of(this).fileDialogs->pickFiles(this, options);
        const QStringList files = co_await picking;
        // Cancelling gives an empty list, and path stays unset; with several files the first one
        // is taken.
        if (!files.isEmpty()) path = files.first();
    } catch (...) {
        if (self) SnackBarHost::of(this).show(text("vault.actionRetry"));
        co_return;
    }
    if (!self || !path || !controller_->isUnlocked()) co_return;
    // The last part after a slash becomes the name: "/home/docs/Plan.pdf" gives "Plan.pdf".
    auto importing = controller_->importFile(*path, path->section(QLatin1Char('/'), -1));
    co_await importing;
}

QCoro::Task<void> VaultPage::chooseFromLibrary() {
    QPointer<VaultPage> self(this);
    // Takes a copy of the list, so that the index chosen below still fits even if the library
    // changes while the dialog is open. A library that is not accessible is treated as an empty
    // one.
    const QList<LibraryDocument> documents = controller_->library().isAccessible()
                                                 ? controller_->library().documents()
                                                 : QList<LibraryDocument>();
    if (documents.isEmpty()) {
        SnackBarHost::of(this).show(text("vault.libraryEmpty"));
        co_return;
    }
    auto* dialog = new ReaderDialog(this, text("vault.moveFromLibrary"), 440);
    dialog->setObjectName(QStringLiteral("vault-library-picker"));
    auto* list = new QWidget(dialog);
    auto* rows = new QVBoxLayout(list);
    for (int i = 0; i < documents.size(); ++i) {
        auto* row = new QPushButton(libraryIcon(LibraryGlyph::pdf), documents[i].name(), list);
        row->setObjectName(QStringLiteral("vault-library-pick-") + documents[i].id());
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("text-align: left;"));
        // The codes start at 1 because 0 stands for cancel: the first row returns 1, which is read
        // back as documents[0].
        connect(row, &QPushButton::clicked, dialog, [dialog, i] { dialog->finish(i + 1); });
        rows->addWidget(row);
    }
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(360);
    dialog->body()->addWidget(scroll);
    dialog->addButton("common.cancel", 0);
    auto asking = dialog->ask();
    const int chosen = co_await asking;
    if (!self || chosen <= 0 || !controller_->isUnlocked()) co_return;
    const LibraryDocument document = documents[chosen - 1];
    auto confirming = askConfirmation(this, text("vault.moveToVault"),
                                      trArgs(this, "vault.moveFromLibraryBody", {{QStringLiteral("name"), document.name()}}),
                                      "vault.move");
    const bool confirmed = co_await confirming;
    // A second wait needs a second check: the Vault can lock during the confirmation just as it
    // can during the choice.
    if (!self || !confirmed || !controller_->isUnlocked()) co_return;
    auto moving = controller_->moveFromLibrary(document);
    co_await moving;
}

QCoro::Task<void> VaultPage::askNewFolder() {
    QPointer<VaultPage> self(this);
    auto asking = askFolderName(this, "vault.newFolder", QString(), "vault.save", "vault.name");
    const std::optional<QString> name = co_await asking;
    // A cancelled dialog gives no name, and an empty one is treated the same way; neither makes a
    // folder.
    if (!self || !name || name->isEmpty()) co_return;
    auto creating = controller_->newFolder(*name);
    co_await creating;
}

// The document is taken by value because the coroutine outlives its caller: the card, and the copy
// its button holds, may be deleted by a refresh while the dialog is open.
QCoro::Task<void> VaultPage::askRenameDocument(VaultDocument document) {
    QPointer<VaultPage> self(this);
    auto asking = askFolderName(this, "vault.renamePdf", document.name, "vault.save", "vault.name");
    const std::optional<QString> name = co_await asking;
    if (!self || !name || name->isEmpty() || !controller_->isUnlocked()) co_return;
    auto renaming = controller_->renameDocument(document, *name);
    co_await renaming;
}

QCoro::Task<void> VaultPage::askRenameFolder(VaultFolder folder) {
    QPointer<VaultPage> self(this);
    auto asking = askFolderName(this, "vault.renameFolder", folder.name, "vault.save", "vault.name");
    const std::optional<QString> name = co_await asking;
    if (!self || !name || name->isEmpty() || !controller_->isUnlocked()) co_return;
    auto renaming = controller_->renameFolder(folder, *name);
    co_await renaming;
}

QCoro::Task<void> VaultPage::askDeleteDocument(VaultDocument document) {
    QPointer<VaultPage> self(this);
    auto asking = askConfirmation(this, text("vault.deleteFromVault"),
                                  trArgs(this, "vault.deletePdfBody", {{QStringLiteral("name"), document.name}}),
                                  "vault.delete");
    const bool confirmed = co_await asking;
    if (!self || !confirmed || !controller_->isUnlocked()) co_return;
    auto deleting = controller_->deleteDocument(document);
    co_await deleting;
}

QCoro::Task<void> VaultPage::askDeleteFolder(VaultFolder folder) {
    QPointer<VaultPage> self(this);
    auto asking = askConfirmation(this, text("vault.deleteFolder"),
                                  trArgs(this, "vault.deleteFolderBody", {{QStringLiteral("name"), folder.name}}),
                                  "vault.deleteFolder");
    const bool confirmed = co_await asking;
    // Without a yes, or after a lock during the question, nothing is deleted.
    if (!self || !confirmed || !controller_->isUnlocked()) co_return;
    auto deleting = controller_->deleteFolder(folder);
    co_await deleting;
}

QCoro::Task<bool> VaultPage::askMoveDocument(VaultDocument document) {
    QPointer<VaultPage> self(this);
    if (!controller_->canStartLocalAction() || !controller_->isUnlocked()) co_return false;
    // The session's number is taken before the first dialog and compared after both of them. If it
    // has changed, the move is given up with false, even if the Vault happens to be open at that
    // moment.
    const int generation = controller_->sessionGeneration();
    QList<MoveDialogFolder> vaultFolders;
    // The dialog works with plain entries of id, name and parent id, so it gets a copy of the
    // folder tree rather than the Vault's own objects.
    for (const VaultFolder& folder : controller_->vault().folders()) {
        vaultFolders.append(MoveDialogFolder{folder.id, folder.name, folder.parentId});
    }
    auto choosing = DocumentMoveDestinationDialog::choose(this, controller_->library().folders(), vaultFolders,
                                                          document.folderId);
    const std::optional<DocumentMoveDestination> destination = co_await choosing;
    if (!self || !destination || controller_->sessionGeneration() != generation) co_return false;
    // Within the Vault the document moves without a further question. A move to the library takes
    // it out of the Vault, so that one is confirmed first.
    if (destination->vault) {
        auto moving = controller_->moveDocumentInVault(document, destination->folderId);
        const bool moved = co_await moving;
        co_return moved;
    }
    auto confirming = askConfirmation(this, text("vault.moveToLibrary"),
                                      trArgs(this, "vault.moveToLibraryBody", {{QStringLiteral("name"), document.name}}),
                                      "vault.move");
    const bool confirmed = co_await confirming;
    if (!self || !confirmed || controller_->sessionGeneration() != generation) co_return false;
    auto moving = controller_->moveDocumentToLibrary(document, destination->folderId);
    const bool moved = co_await moving;
    co_return moved;
}

void VaultPage::scheduleInitialOffer() {
    // refresh() calls this on each pass; the flag keeps it to one waiting timer at a time.
    if (offerScheduled_ || !controller_->shouldOfferInitialMove()) return;
    offerScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        offerScheduled_ = false;
        // The state is asked for again when the timer fires, because a lock may have come in
        // between. The offer is marked as made before the dialog opens, so refreshes that run
        // while it is open do not start a second one.
        if (!controller_->shouldOfferInitialMove()) return;
        controller_->markInitialMoveOffered();
        offerInitialMove();
    });
}

QCoro::Task<void> VaultPage::offerInitialMove() {
    QPointer<VaultPage> self(this);
    const VaultPageArguments& arguments = controller_->arguments();
    QList<VaultFolder> folders = controller_->vault().folders();
    // Sorts by the whole path without regard to case, so that subfolders follow their parent and
    // "bills" stands next to "Bills". The dialog lists the folders in this order and its codes
    // refer to it.
    std::stable_sort(folders.begin(), folders.end(), [this](const VaultFolder& a, const VaultFolder& b) {
        return controller_->folderPath(a).toLower() < controller_->folderPath(b).toLower();
    });
    const bool folderMove = arguments.libraryFolderId.has_value();
    // A folder move has no item name; for a single item a missing name means that it cannot be
    // read, and the offer ends with a message.
    const std::optional<QString> name = folderMove ? std::optional<QString>() : controller_->initialItemName();
    if (!folderMove && !name) {
        SnackBarHost::of(this).show(text("vault.pdfUnavailable"));
        co_return;
    }
    // Where to: the root, a new folder (not for a library folder), or a Vault folder.
    auto* dialog = new ReaderDialog(this, text(folderMove ? "vault.chooseFolderMoveDestination" : "vault.chooseFolder"), 440);
    dialog->setObjectName(QStringLiteral("vault-choose-folder"));
    const auto entry = [&](const QString& label, const QString& objectName, int code) {
        auto* button = new QPushButton(label, dialog);
        button->setObjectName(objectName);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
        connect(button, &QPushButton::clicked, dialog, [dialog, code] { dialog->finish(code); });
        dialog->body()->addWidget(button);
    };
    entry(text("vault.rootFolder"), QStringLiteral("vault-choose-root"), 1);
    if (!folderMove) entry(text("vault.newFolderEllipsis"), QStringLiteral("vault-choose-new"), 2);
    for (int i = 0; i < folders.size(); ++i) {
        // Codes 0 to 2 are taken by cancel, root and new folder, so folders start at 3: the third
        // one has i = 2 and code 5, and is found again as folders[5 - 3].
        entry(controller_->folderPath(folders[i]), QStringLiteral("vault-choose-") + folders[i].id, 3 + i);
    }
    dialog->addButton("common.cancel", 0);
    auto asking = dialog->ask();
    const int chosen = co_await asking;
    if (!self || !controller_->isShown()) co_return;
    // The page was opened for this item, so a cancel leaves the page as well instead of stopping
    // in the browser.
    if (chosen == 0) {
        popRoute(QVariant());
        co_return;
    }
    controller_->startIdleTimer();
    // Both the root and a new folder leave the target empty; what tells them apart is newFolder,
    // which is set just for the latter.
    std::optional<QString> target = chosen >= 3 ? std::optional<QString>(folders[chosen - 3].id) : std::nullopt;
    std::optional<QString> newFolder;
    if (chosen == 2) {
        auto naming = askFolderName(this, "vault.newVaultFolder", QString(), "vault.save", "vault.name");
        newFolder = co_await naming;
        if (!self || !controller_->isShown()) co_return;
        // Cancelling the name, or leaving it empty, counts as cancelling the whole offer.
        if (!newFolder || newFolder->isEmpty()) {
            popRoute(QVariant());
            co_return;
        }
    }
    QString title;
    QString body;
    const char* confirmKey = "vault.move";
    if (folderMove) {
        const QString folderId = *arguments.libraryFolderId;
        QString folderName;
        for (const LibraryFolder& folder : controller_->library().folders()) {
            if (folder.id() == folderId) folderName = folder.name();
        }
        int count = 0;
        try {
            // The transfer is captured here just to count its documents for the question. If that
            // throws, the move is called off with a message before anything has been changed.
            count = static_cast<int>(controller_->library().captureFolderTransfer(folderId).documents.size());
        } catch (...) {
            SnackBarHost::of(this).show(text("vault.folderMoveFailedOriginalSafe"));
            co_return;
        }
        title = text("vault.moveFolderToVault");
        body = trArgs(this, "vault.moveFolderToVaultBody",
                      {{QStringLiteral("name"), folderName}, {QStringLiteral("count"), count}});
    } else if (arguments.libraryDocumentId) {
        title = text("vault.moveToVault");
        body = trArgs(this, "vault.moveToVaultBody", {{QStringLiteral("name"), *name}});
    } else {
        title = text("vault.saveToVault");
        // An item without a library id comes either from an outside path or from a scan, and the
        // two have different texts. Both are saved, not moved, and so the button's label changes
        // too.
        body = trArgs(this, arguments.externalPath ? "vault.saveToVaultBody" : "vault.saveScanToVaultBody",
                      {{QStringLiteral("name"), *name}});
        confirmKey = "vault.save";
    }
    auto confirming = askConfirmation(this, title, body, confirmKey);
    const bool confirmed = co_await confirming;
    if (!self || !controller_->isShown()) co_return;
    if (!confirmed) {
        popRoute(QVariant());
        co_return;
    }
    if (folderMove) {
        auto moving = controller_->moveInitialFolder(target);
        // newFolder is not passed on here, as the dialog does not offer a new folder for a folder
        // move.
        co_await moving;
    } else {
        auto saving = controller_->saveInitialItem(target, newFolder);
        co_await saving;
    }
}

QCoro::Task<void> VaultPage::askScanRetry(QString failureKey) {
    QPointer<VaultPage> self(this);
    // Waits for the current frame to finish before the dialog opens. The key is a by-value
    // parameter, so it stays valid after the signal that brought it has returned.
    auto waiting = endOfFrame();
    co_await waiting;
    if (!self) co_return;
    auto* dialog = new ReaderDialog(this, text("vault.scanSaveFailedTitle"), 420);
    dialog->setObjectName(QStringLiteral("vault-scan-retry"));
    auto* label = new QLabel(quorvel::tr(this, failureKey), dialog);
    label->setWordWrap(true);
    dialog->body()->addWidget(label);
    dialog->addButton("vault.discardScan", 1);
    dialog->addButton("common.retry", 2, ReaderDialog::filled);
    auto asking = dialog->ask();
    const int chosen = co_await asking;
    if (!self) co_return;
    // Just the retry code counts as a yes. Closing the dialog in another way passes false, like
    // the discard button, so the controller gets its answer in either case.
    controller_->answerScanRetry(chosen == 2);
}

// ---- scanning ----------------------------------------------------------------------------------

QCoro::Task<std::optional<SecretBytes>> VaultPage::scanPages(std::function<WindowsWiaScanner()> scanner) {
    // The factory is called for each scan, so a scan starts with a scanner of its own and no state
    // is carried over from the one before.
    auto scanning = scanWithProgress(this, scanner());
    std::optional<QByteArray> scanned = co_await scanning;
    // None means that the scan gave no pages, and it is passed on as none so that the caller need
    // not handle an empty buffer.
    if (!scanned) co_return std::nullopt;
    // The page keeps the scan in a buffer of its own; the scanner's is wiped here.
    std::optional<SecretBytes> bytes = SecretBytes::copyOf(*scanned);
    wipe(*scanned);
    co_return bytes;
}

// ---- reader actions ----------------------------------------------------------------------------

QCoro::Task<void> VaultPage::shareOpenPdf() {
    QPointer<VaultPage> self(this);
    VaultPageController& c = *controller_;
    if (!c.openDocument() || !c.canStartLocalAction() || !c.isShown()) co_return;
    // A copy, since the controller's document may change or vanish during the question; the copy's
    // id is then compared with what is open.
    const VaultDocument document = *c.openDocument();
    auto asking = askConfirmation(this, text("vault.sharePrivatePdf"),
                                  trArgs(this, "vault.shareWarning", {{QStringLiteral("name"), document.name}}),
                                  "vault.share");
    const bool confirmed = co_await asking;
    // After the wait the page, the answer and the controller's state are all tested again. A
    // different id means that another document has been opened in the meantime, and the consent
    // was not given for that one.
    if (!self || !confirmed || !c.isShown() || !c.canStartLocalAction() || !c.openDocument() ||
        c.openDocument()->id != document.id || !c.openBytesShared()) {
        co_return;
    }
    // The task shares ownership of the buffer, so closing the document does not free the memory
    // while sharing still reads it.
    std::shared_ptr<SecretBytes> bytes = c.openBytesShared();
    const int generation = c.sessionGeneration();
    const QRect area = window()->geometry();
    // The share sheet wants a rectangle to start from, and the menu entry that led here may be
    // gone; a single pixel in the middle of the window serves instead.
    const QRect origin(area.center(), QSize(1, 1));
    VaultPdfActions* actions = &pdfActions();
    auto running = c.run(
        [self, actions, bytes, document, origin, generation]() -> QCoro::Task<void> {
            try {
                auto sharing = actions->sharePdf(bytes->view(), document.name, origin);
                co_await sharing;
            } catch (const VaultShareCleanupException&) {
                // This failure concerns the temporary copy, not the sharing itself, so it becomes
                // a warning. It is shown just in the session it belongs to; other exceptions pass
                // through to the controller's run().
                if (self && self->controller_->sessionGeneration() == generation) {
                    SnackBarHost::of(self).show(self->text("vault.tempCleanupWarning"));
                }
            }
        },
        {.allowLocalRead = true});
    co_await running;
}

QCoro::Task<void> VaultPage::printOpenPdf() {
    QPointer<VaultPage> self(this);
    VaultPageController& c = *controller_;
    if (!c.openDocument() || !c.openBytesShared() || !c.inForeground() || !c.canStartLocalAction()) co_return;
    const VaultDocument document = *c.openDocument();
    std::shared_ptr<SecretBytes> bytes = c.openBytesShared();
    // Without a ready viewer the number of pages is not known, and 0 is passed to the dialog.
    const int pages = viewer_ && viewer_->isReady() ? viewer_->pageCount() : 0;
    auto choosing = choosePdfPrintLayout(this, pages);
    const std::optional<PdfPrintOptions> options = co_await choosing;
    // Comparing the pointers as well as the id is stricter: the same document closed and opened
    // again has a new buffer, and the printing is then given up.
    if (!self || !options || !c.isShown() || !c.openDocument() || c.openDocument()->id != document.id ||
        c.openBytesShared() != bytes) {
        co_return;
    }
    VaultPdfActions* actions = &pdfActions();
    auto running = c.run(
        [self, actions, bytes, document, options]() -> QCoro::Task<void> {
            // The original layout prints the open bytes as they are. The other path first builds a
            // new PDF in memory, which is one more plaintext copy to clear.
            if (options->layout == PdfPrintLayout::original) {
                auto printing = actions->printPdf(bytes->view(), options->landscape, document.name);
                co_await printing;
                co_return;
            }
            // build() takes its input over, so it gets a copy and the open document's buffer stays
            // intact.
            pdf::Bytes copy(bytes->data(), bytes->data() + bytes->size());
            IdCardPrintSheet sheets;
            auto building = sheets.build(std::move(copy), options->landscape);
            pdf::Bytes sheet = co_await building;
            // Building the sheet takes time, in which the Vault may have locked or the document
            // closed. The sheet is then not printed, but it is still wiped below.
            const bool still = self && self->controller_->isUnlocked() && self->controller_->openDocument() &&
                               self->controller_->openDocument()->id == document.id;
            try {
                if (still) {
                    auto printing = actions->printPdf(
                        QByteArrayView(reinterpret_cast<const char*>(sheet.data()), static_cast<qsizetype>(sheet.size())),
                        options->landscape, document.name, true);
                    co_await printing;
                }
            } catch (...) {
                // Wipes the sheet on the way out of a failure and throws on, so that run() still
                // learns of it. The line after the block does the same for a print that went
                // through or was skipped.
                wipeMemory(sheet.data(), sheet.size());
                throw;
            }
            wipeMemory(sheet.data(), sheet.size());
        },
        {.allowLocalRead = true});
    co_await running;
}

QCoro::Task<void> VaultPage::saveOpenPdfCopy() {
    QPointer<VaultPage> self(this);
    VaultPageController& c = *controller_;
    if (!c.openDocument() || !c.openBytesShared() || !c.canStartLocalAction() || !c.isShown()) co_return;
    const VaultDocument document = *c.openDocument();
    std::shared_ptr<SecretBytes> bytes = c.openBytesShared();
    const int generation = c.sessionGeneration();
    const std::int64_t access = c.library().accessGeneration();
    // Tells whether the page, the session, the library access, the document and its buffer are
    // still those the user agreed to. It captures by value because it is also handed to
    // saveCopy(), which can ask it again while it works.
    const auto sessionValid = [self, document, bytes, generation, access] {
        if (!self) return false;
        const VaultPageController& now = *self->controller_;
        return now.inForeground() && now.isUnlocked() && now.library().isAccessible() &&
               now.sessionGeneration() == generation && now.library().accessGeneration() == access &&
               now.openDocument() && now.openDocument()->id == document.id && now.openBytesShared() == bytes;
    };
    auto asking = askConfirmation(this, text("reader.saveAs"),
                                  trArgs(this, "vault.copyOutsideBody", {{QStringLiteral("name"), document.name}}),
                                  "reader.saveAs");
    const bool confirmed = co_await asking;
    // The full test runs once more before the work starts, as the question may have stayed open
    // through a lock.
    if (!self || !confirmed || !sessionValid()) co_return;
    VaultPdfActions* actions = &pdfActions();
    auto running = c.run(
        [self, actions, bytes, document, sessionValid]() -> QCoro::Task<void> {
            try {
                auto saving = actions->saveCopy(bytes->view(), sessionValid, document.name);
                const std::optional<QString> saved = co_await saving;
                // No path means that the user chose no place, which needs no message.
                // sessionValid() also covers the page pointer, so self can be used once it returns
                // true.
                if (saved && sessionValid()) SnackBarHost::of(self).show(self->text("vault.copyOutsideSaved"));
            } catch (const VaultCopyAlreadyExistsException&) {
                // A name that is already taken is told to the user here; other errors go on to
                // run().
                if (sessionValid()) SnackBarHost::of(self).show(self->text("vault.duplicateName"));
            }
        },
        {.allowLocalRead = true});
    co_await running;
}

QCoro::Task<void> VaultPage::shareOpenPdfVia(QString destination) {
    QPointer<VaultPage> self(this);
    VaultPageController& c = *controller_;
    if (!c.openDocument() || !c.canStartLocalAction() || !c.isShown()) co_return;
    // Just the id is kept, as this function needs nothing but to recognise the document after the
    // pause; shareOpenPdf() makes its own copy.
    const QString id = c.openDocument()->id;
    SnackBarHost::of(this).show(
        trArgs(this, "vault.chooseShareDestination", {{QStringLiteral("destination"), destination}}), Milliseconds(2000));
    // The pause of 600 ms lets the hint be noticed before the confirmation covers it; the hint
    // itself stays for 2000 ms. The destination appears in that hint alone, and the user picks the
    // real target in the share sheet.
    auto waiting = PlatformScope::of(this).clock->sleep(Milliseconds(600));
    co_await waiting;
    if (!self || !c.isShown() || !c.canStartLocalAction() || !c.openDocument() || c.openDocument()->id != id) {
        co_return;
    }
    // Goes through the ordinary sharing, with its question and its checks, so this way round does
    // not skip the warning.
    auto sharing = shareOpenPdf();
    co_await sharing;
}

namespace {

// A free coroutine: a lambda's captures would go with the callback that started it.
QCoro::Task<void> lockBeforeLeaving(QPointer<VaultPage> page) {
    // Returns a task because the option it serves expects one, though the lock is called directly
    // and nothing is awaited.
    if (page) page->controller().lockVault();
    co_return;
}

bool showsDocument(const VaultPage& page) {
    return page.controller().isShown() && page.controller().openDocument().has_value();
}

// Chooses between the page's own action and the fallback at the moment of the click, not when the
// menu was built. That way one set of options fits both the browser and the reader. With no
// document and no fallback, nothing happens.
QCoro::Task<void> onOpenDocument(QPointer<VaultPage> page, QCoro::Task<void> (VaultPage::*action)(),
                                 std::function<QCoro::Task<void>(QWidget*)> otherwise) {
    if (!page) co_return;
    if (showsDocument(*page)) {
        // The action is a pointer to a member function and is called on the guarded page, which
        // the lines above have found to be alive.
        auto running = (page.data()->*action)();
        co_await running;
    } else if (otherwise) {
        auto running = otherwise(page);
        co_await running;
    }
}

QCoro::Task<void> shareOpenDocumentVia(QPointer<VaultPage> page, QString destination,
                                       std::function<QCoro::Task<void>(QWidget*)> otherwise) {
    if (!page) co_return;
    if (showsDocument(*page)) {
        auto sharing = page->shareOpenPdfVia(std::move(destination));
        co_await sharing;
    } else if (otherwise) {
        auto running = otherwise(page);
        co_await running;
    }
}

}  // namespace

AccountAction::Options VaultPage::accountOptions(bool documentActions) {
    QPointer<VaultPage> self(this);
    AccountAction::Options options;
    options.repository = &controller_->library();
    addComputerPdfActions(options);
    offerVaultPinChange(options);
    // Opening the account page or signing out locks the Vault first.
    options.beforeLeave = [self] { return lockBeforeLeaving(self); };
    // The options may be kept by a menu or an editor for longer than the page lives, so the
    // callbacks hold a guarded pointer.
    options.onNavigateHome = [self] {
        if (self) self->goHome();
    };
    // The editor asks for the options without the document actions and stops here; the page's own
    // bar goes on.
    if (!documentActions) return options;
    // While a document is open, the menu prints and shares it; otherwise it offers its
    // own actions on a PDF picked from the computer.
    options.onPrint = [self, otherwise = options.printPickedPdf] {
        return onOpenDocument(self, &VaultPage::printOpenPdf, otherwise);
    };
    options.onWhatsApp = [self, otherwise = options.whatsAppPickedPdf] {
        return shareOpenDocumentVia(self, QStringLiteral("WhatsApp"), otherwise);
    };
    options.onEmail = [self, otherwise = options.emailPickedPdf] {
        return shareOpenDocumentVia(self, QStringLiteral("Mail"), otherwise);
    };
    return options;
}

namespace {

// A free coroutine: a lambda's captures would go with the callback that started it.
QCoro::Task<bool> moveFromEditor(QPointer<VaultPage> page, VaultDocument document) {
    // A page that has gone answers false, which the editor can read as not moved.
    if (!page) co_return false;
    auto moving = page->askMoveDocument(std::move(document));
    const bool moved = co_await moving;
    co_return moved;
}

}  // namespace

QCoro::Task<void> VaultPage::editOpenPdf() {
    QPointer<VaultPage> self(this);
    VaultPageController& c = *controller_;
    // openBytes() is tested as well as the document, because its buffer is cloned below and a null
    // pointer could not be.
    if (!editorOpener_ || !c.openDocument() || !c.openBytes() || !c.canEdit() || !c.isShown()) co_return;
    c.recordActivity();
    VaultEditorLaunch launch;
    launch.page = this;
    launch.vault = c.vaultShared();
    launch.document = *c.openDocument();
    // The editor gets a buffer of its own, so it neither depends on the reader's bytes nor changes
    // them.
    launch.bytes = c.openBytes()->clone();
    // Called for its effect: it makes sure that pdfActions_ exists before the shared pointer is
    // copied into the launch.
    pdfActions();
    launch.pdfActions = pdfActions_;
    launch.onChanged = [self] {
        // Lets the editor report a change that the page did not make itself, as long as the page
        // is still there.
        if (self) self->controller_->markLocalChange();
    };
    launch.onActivity = [self] {
        if (self) self->controller_->recordActivity();
    };
    launch.onHome = [self] {
        if (self) self->goHome();
    };
    // The editor's own account button: it locks before leaving and goes home, with no
    // print or share of its own (the editor has them).
    launch.accountOptions = accountOptions(false);
    launch.onMove = [self](VaultDocument document) { return moveFromEditor(self, std::move(document)); };
    // The page may be gone by the next unlock (an idle lock returns to the first screen):
    // the notice waits with the Vault's, not the page's.
    launch.onUnsavedDiscarded = [self] {
        if (self) self->controller_->noticeAfterUnlock(QStringLiteral("vault.editorChangesDiscarded"));
    };
    std::optional<VaultDocument> saved;
    try {
        // The launch is moved, so the clone has one owner from here on. The wait lasts as long as
        // the editor is open.
        auto editing = editorOpener_(std::move(launch));
        saved = co_await editing;
    } catch (...) {
        // The launch (and its copy, wiped on its way out) is gone; the reader stays open.
        if (self) c.showActionRetry();
        co_return;
    }
    if (!self || !c.isShown()) co_return;
    // A saved edit is a new document: the reader closes either way.
    c.closePdf();
    // The message depends on a returned document; leaving the editor without saving closes the
    // reader silently.
    if (saved) SnackBarHost::of(this).show(text("vault.editorSaved"));
}

void VaultPage::readerAction(const QString& value) {
    const std::optional<VaultDocument>& document = controller_->openDocument();
    if (!document) return;
    if (value == QLatin1String("move")) {
        // Moving checks here whether editing is allowed, while the other actions test their own
        // conditions when they start. The document is passed by value, so the reference above may
        // go stale afterwards. A value that is not listed has no effect.
        if (controller_->canEdit()) askMoveDocument(*document);
    } else if (value == QLatin1String("save-as")) {
        saveOpenPdfCopy();
    } else if (value == QLatin1String("print")) {
        printOpenPdf();
    } else if (value == QLatin1String("share")) {
        shareOpenPdf();
    } else if (value == QLatin1String("mail")) {
        shareOpenPdfVia(text("reader.emailViaApps"));
    } else if (value == QLatin1String("whatsapp")) {
        shareOpenPdfVia(QStringLiteral("WhatsApp"));
    }
}

}  // namespace quorvel

namespace quorvel {

QString VaultPage::statusText(const std::optional<VaultStatusLine>& line) const {
    // No line yet is read as still connecting. A line of kind message already holds finished text,
    // and the other kind holds a key to translate.
    if (!line) return text("vault.accountVaultConnecting");
    if (line->kind == VaultStatusLine::Kind::message) return line->value;
    return quorvel::tr(this, line->value);
}

void configureAccountVault(const QWidget* context, VaultPageEnvironment& environment) {
    const QuorvelAccountScope* scope = QuorvelAccountScope::maybeOf(context);
    // A build without account settings keeps its Vault on this device only; a build
    // whose account stack failed to start still refuses to open an account Vault.
    if (!scope || !scope->accountsEnabled()) return;
    environment.accountVaultConfigured = true;
    // The cast gives null when the scope's service is of another class; the flag above stays set,
    // so the Vault still counts as an account Vault.
    environment.accountService = qobject_cast<QuorvelAccountService*>(scope->service());
    environment.mergeLocalVault = mergeLocalVaultOnPage;
    environment.offerPinChange = offerPinChangeOnPage;
}

void offerVaultPinChange(AccountAction::Options& options) {
    // A hook that is already set is kept, and without a repository there is no library for the
    // page to refer to. Calling this twice on the same options therefore changes nothing the
    // second time.
    if (options.makeVaultPinChangePage || !options.repository) return;
    options.makeVaultPinChangePage = [](DocumentRepository* repository, const QWidget* context) -> QWidget* {
        VaultPageArguments arguments;
        // The page is the ordinary Vault page, told by this flag to go on to the PIN change. It is
        // set up for accounts from the context widget, as it has no parent yet.
        arguments.openPinChange = true;
        VaultPageEnvironment environment;
        configureAccountVault(context, environment);
        // Returned without a parent, so the caller has to place it or delete it. The repository is
        // passed by reference and must outlive the page.
        return new VaultPage(*repository, std::move(arguments), std::move(environment));
    };
}

}  // namespace quorvel
