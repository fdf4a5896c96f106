/*
 * Shows the account screen as widgets drawn from a QuorvelAccountPageState, which holds the data,
 * the typed fields and the actions. Buttons call that state directly, or first open a dialog in a
 * coroutine and pass on its answer. The state's changed signal schedules a rebuild, which throws
 * the old widgets away and builds a new tree for the current view, so nothing that must last may
 * live in a widget. Loading waits for the first show, because the texts depend on the window the
 * page sits in. The state must end before the service the page owns.
 */
#include "app/ui/account/quorvel_account_page.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "app/account/quorvel_account_service.h"
#include "app/account/quorvel_password.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_selector.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/account_form_dialog.h"
#include "app/ui/account/quorvel_account_copy.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/theme.h"
#include "app/vault/vault_idle_settings.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_recovery.h"

namespace quorvel {
namespace {

// fromRgba reads 0xAARRGGBB, so the leading FF is full opacity; without it the colour would be
// invisible. The same blue is written as #1F4E8C in the style sheet of the outlined buttons, which
// has to be changed along with it.
const QColor kInk = QColor::fromRgba(0xFF1F4E8C);
const QColor kMuted = QColor::fromRgba(0xFF5A6272);
const QColor kErrorInk = QColor::fromRgba(0xFFB3261E);

// The drawing functions of this page share one scale: their shapes lie inside a 24 by 24 square
// with x = 12 as the middle. Here the head covers y 4 to 12 and the shoulder curve peaks at (21 +
// 3*14 + 3*14 + 21) / 8 = 15.75, which leaves a gap between the two.
void drawPerson(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 8), 4, 4);
    QPainterPath body;
    body.moveTo(4, 21);
    body.cubicTo(4, 14, 20, 14, 20, 21);
    painter.drawPath(body);
}

void drawEnvelope(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
    // The flap starts and ends half a unit inside the side edges and dips to y 13.5, a little
    // below the middle of the 13 unit high body.
    painter.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(12, 13.5), QPointF(20.5, 7)}));
}

void drawCloudOff(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8));
    painter.setBrush(Qt::NoBrush);
    QPainterPath cloud;
    cloud.moveTo(7, 18);
    // Angles count anticlockwise from three o'clock, so a negative sweep runs clockwise. This arc
    // goes from the bottom of the left puff, (6, 18), round its left side to its top; arcTo draws
    // a straight line from the current point to where the next arc begins.
    cloud.arcTo(QRectF(2, 10, 8, 8), 270, -180);
    cloud.arcTo(QRectF(6, 5, 11, 11), 160, -160);
    cloud.arcTo(QRectF(14, 10, 8, 8), 90, -180);
    // The right puff ends at (18, 18), so closing the path back to (7, 18) draws the flat base of
    // the cloud.
    cloud.closeSubpath();
    painter.drawPath(cloud);
    // The stroke across the cloud is drawn last so that it lies over the outline.
    painter.drawLine(QPointF(4, 4), QPointF(20, 21));
}

void drawShield(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8));
    painter.setBrush(Qt::NoBrush);
    QPainterPath shield;
    shield.moveTo(12, 3);
    shield.lineTo(19, 6);
    shield.cubicTo(19, 13, 16, 18, 12, 21);
    // The left side mirrors the right one: each x is 24 minus its partner (16 and 8, 19 and 5). A
    // change to one curve needs the same change in the other, and closing the path adds the top
    // left edge.
    shield.cubicTo(8, 18, 5, 13, 5, 6);
    shield.closeSubpath();
    painter.drawPath(shield);
}

// Takes a plain function pointer, so a lambda with captures does not fit here; the password eye,
// which has one, goes to paintedIcon itself. The pixmap is made once, and a new colour or size
// needs a new label.
QLabel* iconLabel(QWidget* parent, void (*draw)(QPainter&, const QColor&), int size, const QColor& ink = kInk) {
    auto* label = new QLabel(parent);
    label->setPixmap(paintedIcon(draw, ink).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* textLine(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight = QFont::Normal,
                 const QColor& colour = QColor::fromRgba(0xFF1B1F27), Qt::Alignment alignment = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    // The page never scrolls sideways, so long or translated text has to wrap to fit a narrow
    // window.
    label->setWordWrap(true);
    label->setAlignment(alignment);
    theme::setTextStyle(*label, pixelSize, weight, colour);
    return label;
}

QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // QLabel is itself a QFrame, so the selector names this one frame; a bare QFrame rule would
    // draw the border round every label inside the card too. The name goes in unescaped and must
    // therefore hold no dot: "account_profile" works, "account.profile" would be read as a name
    // and a class.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #DCE3EE; "
                                        "border-radius: 16px; }")
                             .arg(name));
    return frame;
}

// The page's rounded buttons: filled in the brand's blue for the main action of a view,
// outlined for the others.
QPushButton* pillButton(QWidget* parent, const QString& text, const QString& name, bool filled) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // The corner radii in the style sheets below are half of these heights, 42 / 2 = 21 and 40 / 2
    // = 20, which makes the ends half circles. Height and radius have to change together.
    button->setMinimumHeight(filled ? 42 : 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: #2956A3; color: white; border-radius: 21px; "
                                                  "padding: 0 20px; font-weight: 600; } "
                                                  "QPushButton:disabled { background: #A9B6CC; }")
                                 : QStringLiteral("QPushButton { background: white; color: #1F4E8C; border: 1px solid "
                                                  "#8FA3C4; border-radius: 20px; padding: 0 18px; font-weight: 600; } "
                                                  "QPushButton:disabled { color: #9AA3B2; border-color: #D0D6E0; }"));
    return button;
}

QPushButton* filledButton(QWidget* parent, const QString& text, const QString& name) {
    return pillButton(parent, text, name, true);
}

QPushButton* outlinedButton(QWidget* parent, const QString& text, const QString& name) {
    return pillButton(parent, text, name, false);
}

// The main button of a view: its icon gives way to a small turning ring while its
// action runs; the label stays where it was.
QPushButton* submitButton(QWidget* parent, const QString& text, const QString& name, AccountGlyph glyph, bool busy) {
    QPushButton* button = filledButton(parent, text, name);
    // A disabled button also ignores click(), which is what the Enter key in the credential fields
    // calls, so a running action cannot be started a second time from here.
    button->setEnabled(!busy);
    button->setIconSize(QSize(18, 18));
    if (!busy) {
        button->setIcon(accountIcon(glyph, Qt::white));
        return button;
    }
    // The timer is a child of the button: when a rebuild deletes the button, the ring stops with
    // it and needs no other clean-up.
    auto* turn = new QTimer(button);
    turn->setObjectName(QStringLiteral("account.busyRing"));
    // One turn takes 360 / 24 = 15 steps of 40 ms, that is 600 ms.
    turn->setInterval(40);
    // The angle lives inside the lambda, which is why it is mutable. connect() copies the lambda
    // after the first call below, so the timer goes on from 24 degrees and does not repeat the
    // first frame.
    auto draw = [button, angle = 0]() mutable {
        const qreal ratio = button->devicePixelRatioF();
        // The pixmap is sized in device pixels and then given the ratio, so the painter still
        // works in an 18 unit square: at ratio 2 it has 36 by 36 pixels and the ring stays sharp.
        // The ratio is read at each frame, which follows a window moved to another screen.
        QPixmap ring(QSize(18, 18) * ratio);
        ring.setDevicePixelRatio(ratio);
        ring.fill(Qt::transparent);
        QPainter painter(&ring);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree. The span is three quarters of a circle, and
        // the negated start makes the gap travel clockwise. With a 2 unit pen the ring reaches
        // from 0.5 to 17.5, so its edge is not cut off.
        painter.drawArc(QRectF(1.5, 1.5, 15, 15), -angle * 16, 270 * 16);
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        QIcon icon;
        // The button is disabled while busy: the ring is drawn as it is, not greyed.
        icon.addPixmap(ring, QIcon::Disabled);
        icon.addPixmap(ring, QIcon::Normal);
        button->setIcon(icon);
        angle = (angle + 24) % 360;
    };
    // The first frame is drawn at once; otherwise the button would stand without an icon until the
    // timer first fires.
    draw();
    // With the button as context the connection ends when the button does, so the pointer captured
    // in the lambda is not used after that.
    QObject::connect(turn, &QTimer::timeout, button, draw);
    turn->start();
    return button;
}

QPushButton* textButton(QWidget* parent, const QString& text, const QString& name, const QColor& ink = kInk) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // name() gives the colour as #RRGGBB and drops the alpha, so a translucent ink would come out
    // opaque. The disabled colour needs its own rule because the style sheet colour would
    // otherwise hold in that state too.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; font-weight: 600; } "
                                         "QPushButton:disabled { color: #9AA3B2; }")
                              .arg(ink.name()));
    return button;
}

// A labelled field of the sign-in views, kept in step with `text`.
QLineEdit* formField(QWidget* parent, QVBoxLayout* layout, const QString& label, const QString& name, QString& text,
                     const QString& error) {
    layout->addWidget(textLine(parent, label, 13, QFont::DemiBold, kMuted));
    // The field starts with the text kept in the state, which is how half-typed input survives a
    // rebuild that replaces the widget.
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    // The label above is not tied to the field: assistive technology reads its name.
    edit->setAccessibleName(label);
    edit->setMinimumHeight(38);
    // The slot keeps a reference to `text`, not a copy, so the string must outlive the field; the
    // callers pass members of the state's fields. textEdited fires for the user's typing and not
    // for setText, so filling the field by code does not write back.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [&text](const QString& typed) { text = typed; });
    layout->addWidget(edit);
    // An empty error adds no label at all, so a field without a message takes no extra room. The
    // label's name is built from the field's, as in "quorvel_email.error".
    if (!error.isEmpty()) {
        QLabel* message = textLine(parent, error, 12, QFont::Normal, kErrorInk);
        message->setObjectName(name + QStringLiteral(".error"));
        layout->addWidget(message);
    }
    return edit;
}

// Asks `form`, whose one field `accepted` must accept (the dialog shows `failure` under
// it otherwise). Gives the confirmed value; none when cancelled or when `page` went
// away meanwhile.
QCoro::Task<std::optional<QString>> askOneField(QWidget* page, AccountFormDialog::Form form,
                                                std::function<bool(const QString&)> accepted, QString failure) {
    // The page can be destroyed while the dialog is open, and the raw pointer would not show it.
    QPointer<QWidget> self(page);
    // Copied out before the form is moved into the dialog below. The form must have at least one
    // field, as front() on an empty list is undefined.
    const QString name = form.fields.front().objectName;
    // The check outlives this statement inside the form, so it holds its own copies. An empty
    // result accepts the form; an entry under the field's object name holds the message for that
    // field.
    form.check = [name, accepted = std::move(accepted), failure](const QHash<QString, QString>& values) {
        QHash<QString, QString> failures;
        if (!accepted(values.value(name))) failures.insert(name, failure);
        return failures;
    };
    auto asking = AccountFormDialog::ask(page, std::move(form));
    const auto answer = co_await asking;
    // Callers rely on this test: once they get a value they go straight to state_ without checking
    // the page again.
    if (!answer || !self) co_return std::nullopt;
    co_return answer->value(name);
}

}  // namespace

// Wires the parts together without loading or building the content; the scroll area stays empty
// until the first show. `service` may be null, as forService passes null for a service it does not
// recognise.
QuorvelAccountPage::QuorvelAccountPage(AccountPageService* service, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("accountPage"));
    setAutoFillBackground(true);
    // The shared settings stand in when the caller asks for the settings section without giving
    // its own. A page without that section hands the state a null pointer further down, even if
    // settings were given.
    if (options_.showSettings && !options_.idleSettings) options_.idleSettings = &VaultIdleSettings::shared();
    QuorvelAccountPageState::Hooks hooks;
    // The hooks capture the page, which works because the page deletes the state at the start of
    // its own destruction, while everything they call is still there.
    hooks.text = [this](const char* key) { return t(key); };
    hooks.goHomeAfterAuthentication = [this] { return goHomeAfterAuthentication(); };
    hooks.choosePhoto = [this] { return selectProfilePhoto(); };
    hooks.changeVaultPin = options_.onChangeVaultPin;
    hooks.showShortMessage = [this](const QString& text) { SnackBarHost::of(this).show(text); };
    Clock& clock = options_.clock ? *options_.clock : systemClock();
    state_ = new QuorvelAccountPageState(service, std::move(hooks), clock,
                                         options_.showSettings ? options_.idleSettings : nullptr, this);
    // Buttons mostly just call the state; this connection is what brings the result back to the
    // screen.
    connect(state_, &QuorvelAccountPageState::changed, this, &QuorvelAccountPage::scheduleRebuild);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    QuorvelBrandAppBar::Options bar;
    bar.showTitleRow = true;
    bar.titleRowHeight = 40;
    // Left empty here because the texts cannot be resolved before the page is placed in its
    // window; rebuild() fills it in and renews it after a language change.
    title_ = QuorvelBrandAppBar::titleLabel(QString());
    title_->setObjectName(QStringLiteral("account.title"));
    bar.title = title_;
    auto* language = new LanguageSelector;
    styleHeaderLanguageSelector(*language);
    language_ = language;
    bar.actions = {language_};
    bar.onHome = [this] { goHome(); };
    appBar_ = new QuorvelBrandAppBar(bar, this);
    page->addWidget(appBar_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("account.scroll"));
    // The content follows the width of the scroll area, which the wrapping labels and the centred
    // column need; only its height can grow beyond the view.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->addWidget(scroll_, 1);
}

// Puts an adapter between the account service and the page, and makes the page own the adapter but
// not `service`, which is used through a plain pointer. qobject_cast gives null both for a null
// service and for one of another type, and the page is then built without any service.
QuorvelAccountPage* QuorvelAccountPage::forService(AccountService* service, Options options, QWidget* parent) {
    auto* quorvel = qobject_cast<QuorvelAccountService*>(service);
    std::unique_ptr<AccountPageService> owned;
    if (quorvel) {
        // A password change or recovery first keeps the account's Vault recoverable
        // with the new password.
        auto directory = std::make_shared<const SupabaseAccountVaultDirectory>(quorvel->sharedClient(), quorvel);
        // The coordinator is shared with the preparation given to the page service, which keeps it
        // in use after this function returns.
        auto recovery = std::make_shared<AccountVaultRecoveryCoordinator>(quorvel, std::move(directory));
        owned = std::make_unique<QuorvelAccountPageService>(*quorvel,
                                                            AccountVaultRecoveryCoordinator::preparation(recovery));
    }
    // The page gets the plain pointer first and the ownership right after. Moving a unique_ptr
    // does not move the object, so the pointer the state already holds stays good.
    auto* page = new QuorvelAccountPage(owned.get(), std::move(options), parent);
    page->ownedService_ = std::move(owned);
    return page;
}

// Members are destroyed before ~QWidget deletes the children, so a state left to its parent would
// outlive ownedService_. Deleting it by hand also takes it off the list of children, and it is not
// deleted twice.
QuorvelAccountPage::~QuorvelAccountPage() {
    // The flows end before the service the page owns goes.
    delete state_;
}

// Looked up anew at each call and never cached, so that a rebuild is enough to show another
// language.
QString QuorvelAccountPage::t(const char* key) const { return QuorvelAccountCopy::of(this, key); }

// An error hides a notice when both are set, and the result is empty when neither is. buildBanner
// follows the same order; keep the two in step.
QString QuorvelAccountPage::bannerText() const {
    const AccountPageData& data = state_->data();
    if (data.errorMessage) return *data.errorMessage;
    if (data.noticeMessage) return *data.noticeMessage;
    return {};
}

void QuorvelAccountPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears, for example after another screen covered
    // it. The account must be started only the first time.
    if (started_) return;
    started_ = true;
    // The language menu finds its scope when its parent changes; the page may have been
    // built before it was placed in the window.
    QEvent placed(QEvent::ParentChange);
    // Sent straight to the selector, not posted, so that it has handled the event before the state
    // starts and the first texts are looked up.
    QCoreApplication::sendEvent(language_, &placed);
    // Started once the page is in the window, so that its texts read the window's language.
    state_->start();
    // Built directly and not through scheduleRebuild(), so that the page is not shown empty.
    // Changes the state announces can still schedule a further rebuild.
    rebuild();
}

void QuorvelAccountPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Labels take their text when they are created, so a new language needs a new tree. Before the
    // first show there is nothing to renew: showEvent builds in whatever language holds by then.
    if (event->type() == QEvent::LanguageChange && started_) scheduleRebuild();
}

void QuorvelAccountPage::scheduleRebuild() {
    // Joins changes that come close together: three signals before the event loop runs again lead
    // to one rebuild, which reads the state as it is at that time.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    // Later, so that a button never disappears inside its own click.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild and not after, so that a change announced during it schedules
        // another one and is not lost.
        rebuildPending_ = false;
        rebuild();
    });
}

// Without a handler the navigator just returns to its first screen, and without a navigator either
// nothing happens. With a handler this page is closed first and the handler runs afterwards.
void QuorvelAccountPage::goHome() {
    Navigator* navigator = Navigator::of(this);
    if (!options_.onNavigateHome) {
        if (navigator) navigator->popUntilFirst();
        return;
    }
    // Copied because closing the route may destroy this page, and options_ with it, before the
    // handler is called.
    const auto onHome = options_.onNavigateHome;
    if (navigator) navigator->popRoute(this);
    // The context is the navigator or the application, not this page, since a timer tied to the
    // page would be dropped with it and the handler would never run. The cast gives both branches
    // of the choice one type.
    QTimer::singleShot(0, navigator ? static_cast<QObject*>(navigator) : qApp, onHome);
}

// Returns true only if the page has already gone home when the call ends. If the user has to be
// asked first, it returns false at once, and a later consent can still lead home after that.
bool QuorvelAccountPage::goHomeAfterAuthentication() {
    Navigator* navigator = Navigator::of(this);
    // Nothing to leave: the page stands outside a navigator, is the only screen, or is itself the
    // first one.
    if (!navigator || !navigator->canPop() || navigator->first() == this) return false;
    // Home closes the screens under this page (the reader it was opened from): one with
    // unsaved work asks first. A cancel keeps them, and this page then shows the account
    // just signed in to.
    auto wentHome = std::make_shared<bool>(false);
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // copies of its parameters, while captures would vanish with the temporary lambda at the end
    // of this statement. It also never touches the page, which may be gone when the answer comes.
    [](QPointer<Navigator> navigator, std::shared_ptr<bool> went) -> QCoro::Task<void> {
        auto asking = navigator->mayLeaveToFirst();
        const bool may = co_await asking;
        // The window may have closed while the question was open, so the navigator is tested again
        // as well as the answer.
        if (!may || !navigator) co_return;
        navigator->popUntilFirst();
        *went = true;
    }(navigator, wentHome);
    // Decided at once when nothing had to be asked.
    return *wentHome;
}

// Gives the path of the picked file, or none when the dialog returns no file. The file is not read
// or checked here.
QCoro::Task<std::optional<QString>> QuorvelAccountPage::selectProfilePhoto() {
    OpenFileOptions options;
    options.title = t("editPhoto");
    options.types.push_back(FileTypeGroup{QStringLiteral("JPEG, PNG, WebP"),
                                          {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                           QStringLiteral("webp")},
                                          {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                           QStringLiteral("image/webp")},
                                          {}});
    // The shared pointer is kept in the coroutine, so the dialogs object lasts until the picker
    // has answered, even if its scope goes meanwhile.
    std::shared_ptr<FileDialogs> dialogs = PlatformScope::of(this).fileDialogs;
    auto picking = dialogs->pickFiles(this, options);
    const QStringList files = co_await picking;
    std::optional<QString> chosen;
    // One photo is needed, so any further files in the answer are ignored.
    if (!files.isEmpty()) chosen = files.front();
    co_return chosen;
}

// ---- Dialogs ---------------------------------------------------------------------------

QCoro::Task<void> QuorvelAccountPage::askAndResetPassword() {
    // Proposes the address already typed in the sign-in form, so that the user need not enter it
    // again, and warns about the Vault before anything is sent. Cancelling leaves the state
    // untouched.
    AccountFormDialog::Form form;
    form.title = t("resetTitle");
    form.fields.push_back({QStringLiteral("quorvel_reset_email"), t("email"), state_->fields().email.trimmed(), false});
    form.texts << t("resetVaultWarning");
    form.cancelText = t("cancel");
    form.confirmText = t("resetAction");
    auto asking = askOneField(this, std::move(form), &QuorvelAccountPageState::isValidEmail, t("emailRequired"));
    const std::optional<QString> email = co_await asking;
    if (!email) co_return;
    auto resetting = state_->resetPassword(email->trimmed());
    co_await resetting;
}

QCoro::Task<void> QuorvelAccountPage::showForgotEmail() {
    // A plain notice with one button and no fields; the answer is ignored, and nothing of the page
    // is used after the wait.
    AccountFormDialog::Form form;
    form.title = t("forgotEmail");
    form.texts << t("forgotEmailHelp");
    form.confirmText = t("understood");
    auto asking = AccountFormDialog::ask(this, std::move(form));
    co_await asking;
}

QCoro::Task<void> QuorvelAccountPage::askAndEditName() {
    // A reference into the state's data, which may change while a dialog is open. It is therefore
    // read only before the first co_await.
    const std::optional<QuorvelAccount>& account = state_->data().account;
    AccountFormDialog::Form form;
    form.title = t("editName");
    form.fields.push_back({QStringLiteral("quorvel_edit_name"), t("name"),
                           account && account->displayName ? *account->displayName : QString(), false});
    form.cancelText = t("cancel");
    form.confirmText = t("save");
    // The check looks at the trimmed name, so a name of blanks alone is refused in the dialog. The
    // same trimming is applied to the value below, so " Ana " is saved as "Ana".
    auto asking = askOneField(
        this, std::move(form), [](const QString& name) { return !name.trimmed().isEmpty(); }, t("nameRequired"));
    const std::optional<QString> name = co_await asking;
    if (!name) co_return;
    auto editing = state_->editName(name->trimmed());
    co_await editing;
}

QCoro::Task<void> QuorvelAccountPage::askAndSignOut() {
    // Tested before the question is put, so the user is not asked to confirm something that could
    // not run.
    if (state_->data().busy || !state_->hasService()) co_return;
    QPointer<QuorvelAccountPage> self(this);
    AccountFormDialog::Form form;
    form.title = t("signOutQuestion");
    form.texts << t("signOutDetail");
    form.cancelText = t("cancel");
    form.confirmText = t("signOut");
    auto asking = AccountFormDialog::ask(this, std::move(form));
    const auto answer = co_await asking;
    // This calls the dialog directly and not through askOneField, so it has to find out for itself
    // whether the page is still there before using state_.
    if (!answer || !self) co_return;
    // Moves the keyboard focus to the page itself before the controls of the signed-in view are
    // replaced.
    setFocus();
    auto signingOut = state_->signOut();
    co_await signingOut;
}

QCoro::Task<void> QuorvelAccountPage::askAndVerifyVaultPassword() {
    AccountFormDialog::Form form;
    form.title = t("vaultPasswordCheckTitle");
    form.texts << t("vaultPasswordCheckDetail");
    form.fields.push_back({QStringLiteral("quorvel_vault_account_password"), t("currentPassword"), {}, true});
    form.cancelText = t("cancel");
    form.confirmText = t("vaultPasswordCheckAction");
    // The dialog only refuses an empty password; whether it is the right one is left to the state.
    // The value is passed on untrimmed, unlike a name or an address, since blanks can be part of a
    // password.
    auto asking = askOneField(
        this, std::move(form), [](const QString& password) { return !password.isEmpty(); }, t("passwordRequired"));
    const std::optional<QString> password = co_await asking;
    if (!password) co_return;
    auto verifying = state_->verifyVaultAccountPassword(*password);
    co_await verifying;
}

// Serves both the ordinary password change and the last stage of a legacy migration; the only
// difference here is the extra explanation in the dialog.
QCoro::Task<void> QuorvelAccountPage::askAndChangePassword() {
    QPointer<QuorvelAccountPage> self(this);
    AccountFormDialog::Form form;
    form.title = t("changePassword");
    if (state_->data().requiresLegacyMigration) form.texts << t("vaultPasswordUpgradeDetail");
    // These names identify the fields in the dialog and are also the keys of the values and
    // failures below, so each one is written only once.
    const QString current = QStringLiteral("quorvel_current_password");
    const QString fresh = QStringLiteral("quorvel_new_password");
    const QString repeat = QStringLiteral("quorvel_new_password_repeat");
    form.fields.push_back({current, t("currentPassword"), {}, true});
    form.fields.push_back({fresh, t("newPassword"), {}, true});
    form.fields.push_back({repeat, t("repeatNewPassword"), {}, true});
    form.cancelText = t("cancel");
    form.confirmText = t("save");
    // The messages are resolved before the check is made, so the check holds finished strings and
    // needs no access to the page while the dialog is open.
    const QString required = t("passwordRequired");
    const QString mustChange = t("passwordMustChange");
    const QString mismatch = t("passwordMismatch");
    form.check = [=](const QHash<QString, QString>& values) {
        QHash<QString, QString> failures;
        if (values.value(current).isEmpty()) failures.insert(current, required);
        // The new password gets at most one message: the policy comes first, and only a password
        // that passes it is compared with the current one.
        if (!QuorvelPasswordPolicy::isValid(values.value(fresh))) {
            failures.insert(fresh, required);
        } else if (values.value(fresh) == values.value(current)) {
            failures.insert(fresh, mustChange);
        }
        // Tested apart from the other rules, so several fields can fail in one go. With the
        // current password empty, a valid new one and a different repeat, the dialog marks the
        // first and the third field.
        if (values.value(repeat) != values.value(fresh)) failures.insert(repeat, mismatch);
        return failures;
    };
    auto asking = AccountFormDialog::ask(this, std::move(form));
    const auto answer = co_await asking;
    if (!answer || !self) co_return;
    // The repeated password has served its purpose in the check and is not passed on.
    auto changing = state_->changePassword(answer->value(current), answer->value(fresh));
    co_await changing;
}

// ---- Views -----------------------------------------------------------------------------

void QuorvelAccountPage::rebuild() {
    // An action starting takes the keyboard focus away from the page's fields.
    if (QWidget* focused = QApplication::focusWidget(); state_->data().busy && focused && isAncestorOf(focused))
        focused->clearFocus();
    // With the settings section the bar says "settings", and the account's own title moves into
    // the column as a heading further down.
    title_->setText(t(options_.showSettings ? "settings" : "title"));
    // Made without a parent and filled completely before it is swapped in; the scroll area takes
    // ownership at the end.
    auto* viewport = new QWidget;
    viewport->setObjectName(QStringLiteral("account.viewport"));
    auto* centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(16, 20, 16, 32);
    auto* column = new QWidget(viewport);
    column->setObjectName(QStringLiteral("account.column"));
    column->setMaximumWidth(kColumnMaximumWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes up to its maximum width, centred by the two stretches.
    centring->addStretch(1);
    // Against two stretches of 1, a share of 1000 gives the column nearly the whole width (1000 of
    // 1002 parts). Once it reaches its maximum, the remaining width is split evenly between the
    // two sides.
    centring->addWidget(column, 1000);
    centring->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // The settings come before the switch over the views, so they are there even when nobody is
    // signed in or no service is available.
    if (options_.showSettings) {
        layout->addWidget(buildVaultSettings(column));
        layout->addWidget(textLine(column, t("title"), 22, QFont::DemiBold, theme::kBrandText));
    }
    QLabel* subtitle = textLine(column, t("subtitle"), 18, QFont::DemiBold, theme::kBrandText);
    subtitle->setObjectName(QStringLiteral("account.subtitle"));
    layout->addWidget(subtitle);
    if (QWidget* banner = buildBanner(column)) layout->addWidget(banner);
    QWidget* view = nullptr;
    // Exactly one view is shown at a time. There is no default branch, so a compiler that checks
    // enum switches can point out a view added later without a case here; such a view would reach
    // the layout as null.
    switch (state_->view()) {
    case AccountPageView::unavailable: view = buildUnavailable(column); break;
    case AccountPageView::loading: view = buildCenterCard(column, t("loading")); break;
    case AccountPageView::signingOut: view = buildCenterCard(column, t("signingOut")); break;
    case AccountPageView::loadFailed: view = buildLoadFailed(column); break;
    case AccountPageView::profile: view = buildProfile(column); break;
    case AccountPageView::confirmation: view = buildConfirmation(column); break;
    case AccountPageView::credentials: view = buildCredentials(column); break;
    case AccountPageView::recovery: view = buildRecovery(column); break;
    }
    layout->addWidget(view);
    // Takes up the spare height, so a short view stays at the top and is not stretched.
    layout->addStretch(1);
    // Read before the swap below, because a new widget starts at the top. Without this the page
    // would jump up at each change, for instance when the eye in the password field is clicked.
    const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    // Deletes the previous content with all its buttons and fields. This is the reason rebuilds
    // run from a timer and not inside a click, and why no pointer into the old tree may be used
    // from here on.
    scroll_->setWidget(viewport);
    // Replaced in the same step as the tree, since the column it pointed to has just been deleted.
    column_ = column;
    // The bar limits the value to its range, so the old position does no harm when the new view is
    // shorter.
    if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(scrolled);
}

QWidget* QuorvelAccountPage::buildBanner(QWidget* parent) {
    const AccountPageData& data = state_->data();
    const bool error = data.errorMessage.has_value();
    // Null means no banner, and rebuild() then adds nothing. Past this point at least one of the
    // two messages is set, so reading the notice whenever there is no error is sound.
    if (!error && !data.noticeMessage) return nullptr;
    auto* banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("account.banner"));
    banner->setProperty("error", error);
    // The dot in the object name is escaped: unescaped, ".banner" would be read as a class and the
    // rule would not match this frame.
    banner->setStyleSheet(QStringLiteral("QFrame#account\\.banner { background: %1; border-radius: 12px; }")
                              .arg(error ? QStringLiteral("#F9DEDC") : QStringLiteral("#D8E2FF")));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 10, 14, 10);
    auto* mark = textLine(banner, error ? QStringLiteral("!") : QStringLiteral("✓"), 16, QFont::Bold,
                          error ? kErrorInk : kInk);
    // "!" and "✓" differ in width; a fixed width lets the text begin at the same place for both.
    mark->setFixedWidth(18);
    row->addWidget(mark, 0, Qt::AlignTop);
    QLabel* text = textLine(banner, error ? *data.errorMessage : *data.noticeMessage, 14, QFont::Normal,
                            error ? QColor::fromRgba(0xFF410E0B) : QColor::fromRgba(0xFF001A41));
    text->setObjectName(QStringLiteral("account.bannerText"));
    row->addWidget(text, 1);
    return banner;
}

// Used for loading and for signing out. It has no button, so the view changes only when the state
// does.
QWidget* QuorvelAccountPage::buildCenterCard(QWidget* parent, const QString& text) {
    QFrame* frame = card(parent, QStringLiteral("account_center_card"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 28, 24, 28);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(frame, drawPerson, 48));
    QLabel* line = textLine(frame, text, 16, QFont::DemiBold, theme::kBrandText, Qt::AlignCenter);
    line->setObjectName(QStringLiteral("account.cardText"));
    layout->addWidget(line);
    return frame;
}

// Offers no retry, unlike the view for a failed load: the missing service is a matter of how the
// page was set up, and asking again would not change it.
QWidget* QuorvelAccountPage::buildUnavailable(QWidget* parent) {
    QFrame* frame = card(parent, QStringLiteral("account_unavailable"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 28, 24, 28);
    layout->setSpacing(10);
    layout->addWidget(iconLabel(frame, drawPerson, 48));
    layout->addWidget(textLine(frame, t("notReady"), 18, QFont::DemiBold, theme::kBrandText, Qt::AlignCenter));
    layout->addWidget(textLine(frame, t("notReadyDetail"), 14, QFont::Normal, kMuted, Qt::AlignCenter));
    return frame;
}

QWidget* QuorvelAccountPage::buildLoadFailed(QWidget* parent) {
    QFrame* frame = card(parent, QStringLiteral("account_load_failed"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 28, 24, 28);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(frame, drawCloudOff, 48));
    layout->addWidget(textLine(frame, t("loadFailed"), 16, QFont::DemiBold, theme::kBrandText, Qt::AlignCenter));
    QPushButton* retry = filledButton(frame, t("retry"), QStringLiteral("account.retry"));
    connect(retry, &QPushButton::clicked, this, [this] { state_->loadAccount(); });
    layout->addWidget(retry);
    // With an account still at hand only the retry is offered. The way to the sign-in form appears
    // when there is none.
    if (!state_->data().account) {
        QPushButton* signIn = outlinedButton(frame, t("signIn"), QStringLiteral("account.signIn"));
        connect(signIn, &QPushButton::clicked, this, [this] { state_->leaveLoadFailed(); });
        layout->addWidget(signIn);
    }
    return frame;
}

// Builds sign-in and sign-up with the same code: sign-up adds the name above and the repeated
// password below, while sign-in adds the help links. The texts typed so far sit in the state's
// fields, so switching the mode does not depend on the old widgets.
QWidget* QuorvelAccountPage::buildCredentials(QWidget* parent) {
    const AccountPageData& data = state_->data();
    AccountPageFields& fields = state_->fields();
    const bool signUp = data.signUpMode;
    const bool busy = data.busy;
    QFrame* frame = card(parent, QStringLiteral("account_credentials"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(6);
    QLabel* heading = textLine(frame, t(signUp ? "signUp" : "signIn"), 22, QFont::Bold, theme::kBrandText);
    heading->setObjectName(QStringLiteral("account.formHeading"));
    layout->addWidget(heading);
    layout->addWidget(textLine(frame, t(signUp ? "createIntro" : "accountIntro"), 14, QFont::Normal, kMuted));
    layout->addSpacing(8);
    // A field without an entry gives an empty string, which formField takes as no error.
    const auto errorOf = [&data](const char* field) { return data.fieldErrors.value(QString::fromLatin1(field)); };
    // The topmost field, which gets the focus at the end: the name in sign-up, the address in
    // sign-in.
    QLineEdit* first = nullptr;
    if (signUp) {
        first = formField(frame, layout, t("name"), QStringLiteral("quorvel_name"), fields.name, errorOf("name"));
        first->setEnabled(!busy);
    }
    QLineEdit* email = formField(frame, layout, t("email"), QStringLiteral("quorvel_email"), fields.email,
                                 errorOf("email"));
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    email->setEnabled(!busy);
    if (!first) first = email;
    QLineEdit* password = formField(frame, layout, t("password"), QStringLiteral("quorvel_password"),
                                    fields.password, errorOf("password"));
    password->setEchoMode(data.passwordShown ? QLineEdit::Normal : QLineEdit::Password);
    // Asks input methods not to predict the text or capitalise it, as either could change or
    // reveal what is typed. These are hints to the keyboard and do not validate anything.
    password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    password->setEnabled(!busy);
    // The eye at the end of the field; it stays usable while busy.
    QAction* eye = password->addAction(paintedIcon(
                                           [shown = data.passwordShown](QPainter& painter, const QColor& ink) {
                                               painter.setPen(QPen(ink, 1.8));
                                               QPainterPath lid;
                                               lid.moveTo(2, 12);
                                               // A quadratic curve goes only halfway to its control
                                               // point: the lids pass y 7.5 and 16.5, which leaves
                                               // room for the pupil between 9 and 15.
                                               lid.quadTo(12, 3, 22, 12);
                                               lid.quadTo(12, 21, 2, 12);
                                               painter.drawPath(lid);
                                               painter.drawEllipse(QPointF(12, 12), 3, 3);
                                               // The eye is crossed out while the password can be
                                               // read. Like the action's text, it tells what a
                                               // click will do and not what is shown now.
                                               if (shown) painter.drawLine(QPointF(4, 4), QPointF(20, 20));
                                           },
                                           kMuted),
                                       QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("quorvel_password_eye"));
    // The field's button takes the action's text as its name.
    eye->setText(quorvel::tr(this, data.passwordShown ? "account.hidePassword" : "account.showPassword"));
    connect(eye, &QAction::triggered, this, [this] { state_->togglePasswordShown(); });
    if (signUp) {
        QLineEdit* repeat = formField(frame, layout, t("repeatPassword"), QStringLiteral("quorvel_password_repeat"),
                                      fields.passwordRepeat, errorOf("passwordRepeat"));
        // Stays hidden even when the eye shows the first password, so the repeat still has to be
        // typed without reading it.
        repeat->setEchoMode(QLineEdit::Password);
        repeat->setEnabled(!busy);
    }
    layout->addSpacing(10);
    QPushButton* submit = submitButton(frame, t(signUp ? "signUp" : "signIn"), QStringLiteral("quorvel_submit"),
                                       signUp ? AccountGlyph::personAdd : AccountGlyph::logIn, busy);
    connect(submit, &QPushButton::clicked, this, [this] { state_->submitCredentials(); });
    // Finds only the fields that exist by now, so this must stay below the last formField call.
    // Enter goes through the button's click and so follows the same path as the mouse, including
    // being ignored while the button is disabled.
    for (QLineEdit* edit : frame->findChildren<QLineEdit*>()) {
        connect(edit, &QLineEdit::returnPressed, submit, &QPushButton::click);
    }
    layout->addWidget(submit);
    QPushButton* mode = textButton(frame, t(signUp ? "haveAccount" : "newAccount"), QStringLiteral("account.modeSwitch"));
    mode->setEnabled(!busy);
    connect(mode, &QPushButton::clicked, this, [this] { state_->switchMode(); });
    layout->addWidget(mode, 0, Qt::AlignHCenter);
    if (!signUp) {
        // Also shown when the legacy mode is on without being offered any more; otherwise there
        // would be no way back to the standard sign-in.
        if (data.legacySignInOffered || data.legacySignInMode) {
            if (data.legacySignInMode) {
                QLabel* detail = textLine(frame, t("legacySignInDetail"), 13, QFont::Normal, kMuted, Qt::AlignCenter);
                detail->setObjectName(QStringLiteral("account.legacyDetail"));
                layout->addWidget(detail);
            }
            QPushButton* legacy = textButton(frame, t(data.legacySignInMode ? "standardSignIn" : "legacySignIn"),
                                             QStringLiteral("account.legacySwitch"));
            legacy->setEnabled(!busy);
            connect(legacy, &QPushButton::clicked, this, [this] { state_->switchLegacySignIn(); });
            layout->addWidget(legacy, 0, Qt::AlignHCenter);
        }
        auto* row = new QHBoxLayout;
        QPushButton* forgotPassword = textButton(frame, t("forgotPassword"), QStringLiteral("quorvel_forgot_password"));
        forgotPassword->setEnabled(!busy);
        // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
        // without its handle. The other dialog buttons of the page work the same way.
        connect(forgotPassword, &QPushButton::clicked, this, [this] { askAndResetPassword(); });
        QPushButton* forgotEmail = textButton(frame, t("forgotEmail"), QStringLiteral("quorvel_forgot_email"));
        forgotEmail->setEnabled(!busy);
        connect(forgotEmail, &QPushButton::clicked, this, [this] { showForgotEmail(); });
        row->addStretch(1);
        row->addWidget(forgotPassword);
        row->addWidget(forgotEmail);
        row->addStretch(1);
        layout->addLayout(row);
    }
    // The focus is set only when the fields are enabled, no field carries an error and the page is
    // on screen.
    if (!busy && data.fieldErrors.isEmpty() && isVisible()) first->setFocus();
    return frame;
}

QWidget* QuorvelAccountPage::buildConfirmation(QWidget* parent) {
    const AccountPageData& data = state_->data();
    QFrame* frame = card(parent, QStringLiteral("account_confirmation"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(iconLabel(frame, drawEnvelope, 48));
    layout->addWidget(textLine(frame, t("checkEmailTitle"), 20, QFont::Bold, theme::kBrandText, Qt::AlignCenter));
    // The address is optional in the data; if it is missing the line stays empty and the view
    // still works.
    QLabel* address = textLine(frame, data.pendingConfirmationEmail.value_or(QString()), 15, QFont::DemiBold,
                               QColor::fromRgba(0xFF1B1F27), Qt::AlignCenter);
    address->setObjectName(QStringLiteral("account.pendingEmail"));
    layout->addWidget(address);
    layout->addWidget(textLine(frame, t("checkEmailDetail"), 14, QFont::Normal, kMuted, Qt::AlignCenter));
    QPushButton* back = filledButton(frame, t("backToSignIn"), QStringLiteral("account.backToSignIn"));
    back->setEnabled(!data.busy);
    connect(back, &QPushButton::clicked, this, [this] { state_->leaveConfirmation(); });
    layout->addWidget(back);
    QPushButton* resend = textButton(frame, t("resend"), QStringLiteral("account.resend"));
    resend->setEnabled(!data.busy);
    // Stays on this view and asks for another message; leaving goes through the button above.
    connect(resend, &QPushButton::clicked, this, [this] { state_->resendConfirmation(); });
    layout->addWidget(resend, 0, Qt::AlignHCenter);
    return frame;
}

// Covers both steps of a password recovery, told apart by recoveryCodeVerified: first the code
// from the message, then the new password. Neither step gives its fields an error text, so
// messages appear in the banner and, in the second step, once more above the save button.
QWidget* QuorvelAccountPage::buildRecovery(QWidget* parent) {
    const AccountPageData& data = state_->data();
    AccountPageFields& fields = state_->fields();
    const bool busy = data.busy;
    const bool verified = data.recoveryCodeVerified;
    QFrame* frame = card(parent, QStringLiteral("account_recovery"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(frame, drawEnvelope, 48));
    layout->addWidget(textLine(frame, t("resetTitle"), 20, QFont::Bold, theme::kBrandText, Qt::AlignCenter));
    QLabel* address = textLine(frame, data.recoveryEmail.value_or(QString()), 15, QFont::DemiBold,
                               QColor::fromRgba(0xFF1B1F27), Qt::AlignCenter);
    address->setObjectName(QStringLiteral("account.recoveryEmail"));
    layout->addWidget(address);
    layout->addWidget(
        textLine(frame, t(verified ? "recoveryVerified" : "recoveryCodeHelp"), 14, QFont::Normal, kMuted, Qt::AlignCenter));
    if (!verified) {
        QLineEdit* code = formField(frame, layout, t("recoveryCode"), QStringLiteral("quorvel_recovery_code"),
                                    fields.recoveryCode, {});
        // Limits the length while typing. The digits hint below only picks a suitable keyboard and
        // does not keep letters out, so the state cannot count on digits.
        code->setMaxLength(8);
        code->setInputMethodHints(Qt::ImhDigitsOnly);
        code->setEnabled(!busy);
        QPushButton* verify = filledButton(frame, t("verifyRecoveryCode"), QStringLiteral("quorvel_recovery_verify"));
        verify->setEnabled(!busy);
        connect(verify, &QPushButton::clicked, this, [this] { state_->verifyRecoveryCode(); });
        connect(code, &QLineEdit::returnPressed, verify, &QPushButton::click);
        layout->addWidget(verify);
        QPushButton* resend = textButton(frame, t("resendRecoveryCode"), QStringLiteral("account.resendRecoveryCode"));
        resend->setEnabled(!busy);
        connect(resend, &QPushButton::clicked, this, [this] { state_->resendRecoveryCode(); });
        layout->addWidget(resend, 0, Qt::AlignHCenter);
        if (!busy && isVisible()) code->setFocus();
    } else {
        layout->addWidget(textLine(frame, t("createNewPasswordTitle"), 17, QFont::DemiBold, theme::kBrandText));
        QLineEdit* password = formField(frame, layout, t("newPassword"), QStringLiteral("quorvel_recovery_password"),
                                        fields.recoveryPassword, {});
        password->setEchoMode(QLineEdit::Password);
        password->setEnabled(!busy);
        // The password rule is shown from the start as a help line, in the muted colour. Elsewhere
        // the same text serves as an error.
        layout->addWidget(textLine(frame, t("passwordRequired"), 12, QFont::Normal, kMuted));
        QLineEdit* repeat = formField(frame, layout, t("repeatNewPassword"), QStringLiteral("quorvel_recovery_repeat"),
                                      fields.recoveryRepeat, {});
        repeat->setEchoMode(QLineEdit::Password);
        repeat->setEnabled(!busy);
        layout->addWidget(textLine(frame, t("resetVaultWarning"), 13, QFont::Normal, kMuted));
        // Repeats the banner's error close to the button, because the banner stands at the top and
        // may be scrolled out of view in this longer form.
        if (data.errorMessage) layout->addWidget(textLine(frame, *data.errorMessage, 13, QFont::Normal, kErrorInk));
        QPushButton* save = submitButton(frame, t("setNewPassword"), QStringLiteral("quorvel_recovery_submit"),
                                         AccountGlyph::reset, busy);
        connect(save, &QPushButton::clicked, this, [this] { state_->saveRecoveredPassword(); });
        layout->addWidget(save);
    }
    // Both steps leave through the same call; only the wording changes, since after the code is
    // accepted the user gives up a recovery already under way.
    QPushButton* leave = textButton(frame, t(verified ? "cancelPasswordRecovery" : "backToSignIn"),
                                    QStringLiteral("account.leaveRecovery"));
    leave->setEnabled(!busy);
    connect(leave, &QPushButton::clicked, this, [this] { state_->leaveRecovery(); });
    layout->addWidget(leave, 0, Qt::AlignHCenter);
    return frame;
}

QWidget* QuorvelAccountPage::buildProfile(QWidget* parent) {
    const AccountPageData& data = state_->data();
    // Needs an account: reading an empty optional is undefined. rebuild() calls this for the
    // profile view only, so the state must not choose that view without an account.
    const QuorvelAccount& account = *data.account;
    const bool busy = data.busy;
    QFrame* frame = card(parent, QStringLiteral("account_profile"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);

    constexpr int kPhoto = 96;
    auto* photo = new QLabel(frame);
    photo->setObjectName(QStringLiteral("account.photo"));
    photo->setFixedSize(kPhoto, kPhoto);
    QImage image;
    // Missing data and data that cannot be decoded both lead to the drawn figure, so a broken
    // picture does not leave a hole.
    if (data.avatar && image.loadFromData(*data.avatar)) {
        // Painted at twice the size, 192 by 192 pixels. The ratio of 2 is set after painting, so
        // the coordinates here are plain pixels, while the label shows the picture at 96 units.
        QPixmap round(kPhoto * 2, kPhoto * 2);
        round.fill(Qt::transparent);
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, kPhoto * 2, kPhoto * 2));
        painter.setClipPath(circle);
        // Scales until the shorter side fills the square and the longer one sticks out. A photo of
        // 400 by 300 becomes 256 by 192 and is drawn at x = (192 - 256) / 2 = -32, so 32 pixels
        // are cut off on each side.
        const QImage cover = image.scaled(kPhoto * 2, kPhoto * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPointF((kPhoto * 2 - cover.width()) / 2.0, (kPhoto * 2 - cover.height()) / 2.0), cover);
        painter.end();
        round.setDevicePixelRatio(2);
        photo->setPixmap(round);
        photo->setProperty("hasPhoto", true);
    } else {
        photo->setPixmap(paintedIcon(drawPerson, kInk).pixmap(64, 64));
        photo->setAlignment(Qt::AlignCenter);
        // A radius of 48 is half of kPhoto and makes the background a circle; it has to follow if
        // that size changes.
        photo->setStyleSheet(QStringLiteral("background: #D8E2FF; border-radius: 48px;"));
        photo->setProperty("hasPhoto", false);
    }
    layout->addWidget(photo, 0, Qt::AlignHCenter);
    // An empty name counts as a missing one, so the heading falls back to the address and is not
    // left blank.
    const QString shownName = account.displayName && !account.displayName->isEmpty() ? *account.displayName
                                                                                     : account.email;
    QLabel* name = textLine(frame, shownName, 22, QFont::Bold, theme::kBrandText, Qt::AlignCenter);
    name->setObjectName(QStringLiteral("account.displayName"));
    layout->addWidget(name);
    layout->addWidget(textLine(frame, account.email, 14, QFont::Normal, kMuted, Qt::AlignCenter));
    auto* divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #DCE3EE;"));
    layout->addWidget(divider);

    // Captures by reference because it is used only while this function runs. The click handlers
    // inside outlive it and therefore capture nothing but the page.
    const auto credentialCard = [&](const char* title, const char* detail, const char* action, bool upgrade) {
        QFrame* box = card(frame, QStringLiteral("account_vault_credential"));
        // Replaces the white style that card() has just set, as a widget has one style sheet of
        // its own. The selector must repeat the object name given above.
        box->setStyleSheet(QStringLiteral("QFrame#account_vault_credential { background: #FFF4E5; border: 1px solid "
                                          "#F3C98B; border-radius: 12px; }"));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(16, 14, 16, 14);
        inner->addWidget(textLine(box, t(title), 16, QFont::DemiBold, QColor::fromRgba(0xFF5C3B00)));
        inner->addWidget(textLine(box, t(detail), 13, QFont::Normal, QColor::fromRgba(0xFF5C3B00)));
        QPushButton* button = filledButton(box, t(action), QStringLiteral("quorvel_vault_credential_action"));
        button->setEnabled(!busy);
        if (upgrade) {
            connect(button, &QPushButton::clicked, this, [this] { askAndChangePassword(); });
        } else {
            connect(button, &QPushButton::clicked, this, [this] { askAndVerifyVaultPassword(); });
        }
        inner->addWidget(button);
        layout->addWidget(box);
    };
    // The migration has two stages: the user first confirms the current password, and once
    // upgradeStage is set the card opens the change dialog instead.
    if (data.requiresLegacyMigration) {
        if (data.upgradeStage) {
            credentialCard("vaultPasswordUpgradeTitle", "vaultPasswordUpgradeDetail", "vaultPasswordUpgradeAction", true);
        } else {
            credentialCard("vaultPasswordCheckTitle", "vaultPasswordCheckDetail", "vaultPasswordCheckAction", false);
        }
    }
    // Independent of the migration, so both cards can appear together; they then share the same
    // object names.
    if (data.needsReauthentication) {
        credentialCard("vaultReauthenticationTitle", "vaultReauthenticationDetail", "vaultPasswordCheckAction", false);
    }

    layout->addWidget(textLine(frame, t("profile"), 17, QFont::DemiBold, theme::kBrandText));
    const auto detailRow = [&](const char* label, const QString& value, const char* name) {
        auto* row = new QHBoxLayout;
        row->addWidget(textLine(frame, t(label), 14, QFont::Normal, kMuted));
        QLabel* shown = textLine(frame, value, 14, QFont::DemiBold, QColor::fromRgba(0xFF1B1F27), Qt::AlignRight);
        shown->setObjectName(QString::fromLatin1(name));
        row->addWidget(shown, 1);
        layout->addLayout(row);
    };
    // Unlike the heading, this row does not fall back to the address: an account without a name
    // shows an empty value here.
    detailRow("name", account.displayName.value_or(QString()), "account.nameValue");
    detailRow("email", account.email, "account.emailValue");
    layout->addSpacing(6);
    QPushButton* editName = outlinedButton(frame, t("editName"), QStringLiteral("account.editName"));
    editName->setEnabled(!busy);
    connect(editName, &QPushButton::clicked, this, [this] { askAndEditName(); });
    layout->addWidget(editName);
    QPushButton* editPhoto = outlinedButton(frame, t("editPhoto"), QStringLiteral("account.editPhoto"));
    // A photo being handled blocks only this button; the rest of the profile stays usable.
    editPhoto->setEnabled(!busy && !data.photoBusy);
    connect(editPhoto, &QPushButton::clicked, this, [this] { state_->editPhoto(); });
    layout->addWidget(editPhoto);
    layout->addWidget(textLine(frame, t("photoHint"), 12, QFont::Normal, kMuted, Qt::AlignCenter));
    // While a migration is due the ordinary change is hidden, so the password can be changed only
    // from the card above and only once its upgrade stage is reached.
    if (!data.requiresLegacyMigration) {
        QPushButton* change = outlinedButton(frame, t("changePassword"), QStringLiteral("account.changePassword"));
        change->setEnabled(!busy);
        connect(change, &QPushButton::clicked, this, [this] { askAndChangePassword(); });
        layout->addWidget(change);
    }
    QPushButton* signOut = textButton(frame, t("signOut"), QStringLiteral("account.signOut"), kErrorInk);
    signOut->setEnabled(!busy);
    connect(signOut, &QPushButton::clicked, this, [this] { askAndSignOut(); });
    layout->addWidget(signOut, 0, Qt::AlignHCenter);
    return frame;
}

QWidget* QuorvelAccountPage::buildVaultSettings(QWidget* parent) {
    const AccountPageData& data = state_->data();
    VaultIdleSettings* settings = state_->idleSettings();
    QFrame* frame = card(parent, QStringLiteral("quorvel_vault_settings"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->addWidget(iconLabel(frame, drawShield, 26));
    heading->addWidget(textLine(frame, t("vaultSecurity"), 18, QFont::DemiBold, theme::kBrandText), 1);
    layout->addLayout(heading);
    layout->addWidget(textLine(frame, t("vaultTimeoutLabel"), 14));
    // Without settings the default is shown, so the list still has something to select.
    const int stored = settings ? settings->minutes() : VaultIdleSettings::kDefaultMinutes;
    auto* minutes = new QComboBox(frame);
    // The name carries the stored value and whether it is being saved, as in
    // "quorvel_vault_timeout_1_false" for one minute. Code that looks the list up by name has to
    // build it the same way.
    minutes->setObjectName(QStringLiteral("quorvel_vault_timeout_%1_%2")
                               .arg(stored)
                               .arg(data.idleSettingsSaving ? QStringLiteral("true") : QStringLiteral("false")));
    // The minutes are attached to each entry as data, so the order and the wording of the list can
    // change without affecting what is stored.
    for (const int choice : VaultIdleSettings::kAllowedMinutes) {
        minutes->addItem(QStringLiteral("%1 %2").arg(choice).arg(t(choice == 1 ? "minute" : "minutes")), choice);
    }
    // findData gives -1 for a stored value that is not among the allowed ones; the list then shows
    // no selection instead of a wrong one.
    minutes->setCurrentIndex(minutes->findData(stored));
    // Locked until the stored value is known, so a choice cannot be made on top of one that has
    // not been read, and locked during a save so that two do not overlap.
    minutes->setEnabled(!data.idleSettingsLoading && !data.idleSettingsSaving && !data.idleSettingsLoadFailed);
    minutes->setMinimumHeight(36);
    // activated comes from a choice by the user and not from setCurrentIndex above, so building
    // the list does not store anything.
    connect(minutes, &QComboBox::activated, this, [this, minutes](int index) {
        state_->setIdleMinutes(minutes->itemData(index).toInt());
    });
    layout->addWidget(minutes);
    layout->addWidget(textLine(frame, t("vaultTimeoutDetail"), 12, QFont::Normal, kMuted));
    if (data.idleSettingsLoading) layout->addWidget(textLine(frame, t("settingsLoading"), 13, QFont::Normal, kMuted));
    if (data.idleSettingsSaving) layout->addWidget(textLine(frame, t("settingsSaving"), 13, QFont::Normal, kMuted));
    if (data.settingsError) {
        QLabel* error = textLine(frame, *data.settingsError, 13, QFont::Normal, kErrorInk);
        error->setObjectName(QStringLiteral("quorvel_vault_settings_error"));
        layout->addWidget(error);
    }
    // Hidden again while a new attempt is running, so the load is not started twice from here.
    if (data.idleSettingsLoadFailed && !data.idleSettingsLoading) {
        QPushButton* retry = textButton(frame, QStringLiteral("↻ ") + t("retry"), QStringLiteral("quorvel_vault_settings_retry"));
        connect(retry, &QPushButton::clicked, this, [this] { state_->loadIdleSettings(); });
        layout->addWidget(retry, 0, Qt::AlignLeft);
    }
    if (data.settingsSaved) {
        QLabel* saved = textLine(frame, *data.settingsSaved, 13, QFont::Normal, kInk);
        saved->setObjectName(QStringLiteral("quorvel_vault_settings_saved"));
        layout->addWidget(saved);
    }
    // The state decides whether a change of PIN is on offer; the page passed it the caller's
    // handler when it was built.
    if (state_->offersPinChange()) {
        QPushButton* pin = outlinedButton(frame, t("changeVaultPin"), QStringLiteral("quorvel_change_vault_pin"));
        // Disabled while the change is being opened, so a double click does not open it twice.
        pin->setEnabled(!data.openingPinChange && !data.busy);
        connect(pin, &QPushButton::clicked, this, [this] { state_->changeVaultPin(); });
        layout->addWidget(pin);
    }
    return frame;
}

}  // namespace quorvel
