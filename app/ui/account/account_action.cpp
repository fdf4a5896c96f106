/*
 * Draws the account glyphs and runs the header's account button, its badge, its menu and the tasks
 * behind the menu entries. The widget finds its service through the nearest account scope when it
 * is shown or reparented, subscribes to account and photo changes, and starts a first load. State
 * lives in account_, loading_, checkFailed_ and busy_; code that changes them then calls
 * refresh(), which redraws the badge and rebuilds the menu from them. Loads, page openings and
 * sign-outs are coroutines that can outlast the widget, so after a wait they test a QPointer to it
 * before touching members. generation_ marks the newest load, and a load that finds a different
 * number on waking drops its result.
 */
#include "app/ui/account/account_action.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QToolButton>
#include <QWidgetAction>
#include <cmath>

#include "app/account/profile_photo_cache.h"
#include "app/account/quorvel_account_errors.h"
#include "app/core/time_limit.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_selector.h"
#include "app/ui/account/quorvel_account_page.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/theme.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel {
namespace {

const QColor kPrimary = theme::kSeed;
const QColor kError = QColor::fromRgba(0xFFB3261E);
const QColor kMenuInk = QColor::fromRgba(0xFF1F4E8C);

// Uses the pen and brush the caller has set, so the same figure serves both the person glyph and
// the crossed-out one.
void paintPerson(QPainter& p) {
    p.drawEllipse(QPointF(12, 8), 3.6, 3.6);
    QPainterPath body;
    body.moveTo(4.5, 20);
    body.cubicTo(5, 14.5, 19, 14.5, 19.5, 20);
    p.drawPath(body);
}

// With out set, the frame stands at x 4 to 10 with its open side to the right, and the arrow runs
// from 9 to 20.5. Otherwise the frame stands at 14 to 20, open to the left, and the arrow runs
// from 3 to 14.5. The arrow points right in both cases.
void paintArrowThroughDoor(QPainter& p, bool out) {
    // The door frame on the side the arrow leaves or enters.
    QPainterPath door;
    door.moveTo(out ? 10 : 14, 4);
    door.lineTo(out ? 4 : 20, 4);
    door.lineTo(out ? 4 : 20, 20);
    door.lineTo(out ? 10 : 14, 20);
    p.drawPath(door);
    const qreal from = out ? 9 : 3;
    const qreal to = out ? 20.5 : 14.5;
    p.drawLine(QPointF(from, 12), QPointF(to, 12));
    p.drawLine(QPointF(to, 12), QPointF(to - 4, 8));
    p.drawLine(QPointF(to, 12), QPointF(to - 4, 16));
}

// Coordinates stay within 0 to 24 both ways, so the painter must already be scaled to that grid.
// The empty brush leaves closed shapes as outlines.
void paintAccountGlyph(QPainter& p, AccountGlyph glyph, const QColor& ink) {
    p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AccountGlyph::person:
        paintPerson(p);
        break;
    case AccountGlyph::personAdd:
        p.drawEllipse(QPointF(10, 8), 3.6, 3.6);
        p.drawPolyline(QPolygonF({QPointF(3, 20), QPointF(3.5, 16), QPointF(8, 14.5), QPointF(12, 14.5), QPointF(16.5, 16),
                                  QPointF(17, 20)}));
        p.drawLine(QPointF(19, 5), QPointF(19, 11));
        p.drawLine(QPointF(16, 8), QPointF(22, 8));
        break;
    case AccountGlyph::personOff:
        paintPerson(p);
        p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        break;
    case AccountGlyph::hourglass:
        p.drawLine(QPointF(6, 3.5), QPointF(18, 3.5));
        p.drawLine(QPointF(6, 20.5), QPointF(18, 20.5));
        p.drawPolyline(QPolygonF({QPointF(7.5, 3.5), QPointF(7.5, 7), QPointF(16.5, 17), QPointF(16.5, 20.5)}));
        p.drawPolyline(QPolygonF({QPointF(16.5, 3.5), QPointF(16.5, 7), QPointF(7.5, 17), QPointF(7.5, 20.5)}));
        break;
    case AccountGlyph::error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        // The round pen cap turns this single point into a dot as wide as the pen, 2 units.
        p.drawPoint(QPointF(12, 16.8));
        break;
    case AccountGlyph::manageAccount:
        p.drawEllipse(QPointF(10, 8), 3.6, 3.6);
        p.drawPolyline(QPolygonF({QPointF(3, 20), QPointF(3.5, 16), QPointF(8, 14.5), QPointF(12, 14.5)}));
        p.drawEllipse(QPointF(17.5, 17.5), 2.5, 2.5);
        for (int i = 0; i < 4; ++i) {
            // Four short ticks a quarter turn apart, from radius 3.6 to 4.6 around the small ring.
            // For i = 1 the tick runs from (17.5, 21.1) to (17.5, 22.1).
            const qreal angle = i * M_PI / 2;
            p.drawLine(QPointF(17.5 + 3.6 * std::cos(angle), 17.5 + 3.6 * std::sin(angle)),
                       QPointF(17.5 + 4.6 * std::cos(angle), 17.5 + 4.6 * std::sin(angle)));
        }
        break;
    case AccountGlyph::settings:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        for (int i = 0; i < 8; ++i) {
            // Eight teeth 45 degrees apart, reaching from the outer ring at radius 6.5 to radius
            // 9.
            const qreal angle = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6.5 * std::cos(angle), 12 + 6.5 * std::sin(angle)),
                       QPointF(12 + 9 * std::cos(angle), 12 + 9 * std::sin(angle)));
        }
        break;
    case AccountGlyph::chat: {
        QPainterPath bubble;
        bubble.moveTo(5, 4);
        bubble.lineTo(19, 4);
        bubble.quadTo(21, 4, 21, 6);
        bubble.lineTo(21, 15);
        bubble.quadTo(21, 17, 19, 17);
        bubble.lineTo(9, 17);
        bubble.lineTo(4, 21);
        bubble.lineTo(3, 6);
        bubble.quadTo(3, 4, 5, 4);
        p.drawPath(bubble);
        break;
    }
    case AccountGlyph::mail:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3.5, 6.5), QPointF(12, 13), QPointF(20.5, 6.5)}));
        break;
    case AccountGlyph::refresh:
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at 60 degrees and spans 280, leaving a gap of 80. Its start lies at x =
        // 12 + 8 * 0.5 = 16, y = 12 - 8 * 0.866 = 5.07, which is where the tip of the arrowhead
        // below sits.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(14.5, 3), QPointF(16, 5.1), QPointF(13.5, 7)}));
        break;
    case AccountGlyph::reset:
        // A turning arrow around a key's ring.
        p.drawArc(QRectF(4, 4, 16, 16), 120 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(4, 4.5), QPointF(6, 8.3), QPointF(9.8, 6.8)}));
        p.drawEllipse(QPointF(12, 12), 2.2, 2.2);
        break;
    case AccountGlyph::logOut:
        paintArrowThroughDoor(p, true);
        break;
    case AccountGlyph::logIn:
        paintArrowThroughDoor(p, false);
        break;
    }
}

// The menu paints entries marked "errorInk" in the error colour.
class AccountMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        // The base call fills the palette first; the other way round it would overwrite the colour
        // set below.
        QMenu::initStyleOption(option, action);
        if (action && action->property("errorInk").toBool()) {
            // Which of these roles a style reads for the text of an entry depends on the style, so
            // the three are set together. The change stays in this entry's own option and does not
            // reach its neighbours.
            for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                option->palette.setColor(role, kError);
        }
    }
};

// The words of a text reduced to their letters, empty words dropped.
QList<QList<char32_t>> letterWords(const QString& text, bool emailSeparators) {
    QList<QList<char32_t>> words;
    QList<char32_t> word;
    // Skipping an empty word means that separators in a row, or at either end, yield no empty
    // entry. initialsOf relies on this when it takes the front of a word.
    const auto flush = [&] {
        if (!word.isEmpty()) words << word;
        word.clear();
    };
    // Walking UCS-4 code points rather than UTF-16 units keeps a letter outside the basic plane in
    // one piece.
    for (const char32_t point : text.toUcs4()) {
        const bool separator = QChar::isSpace(point) ||
                               (emailSeparators && (point == U'.' || point == U'_' || point == U'+' || point == U'-'));
        if (separator) {
            // A character that is neither separator nor letter is dropped without ending the word:
            // "O'Neil" gives the one word "ONeil", and with emailSeparators "j.smith_99" gives "j"
            // and "smith".
            flush();
        } else if (QChar::isLetter(point)) {
            word << point;
        }
    }
    // The last word has no separator after it, so it is added here.
    flush();
    return words;
}

// Three words such as "Ana Maria Silva" give "AS", the single word "Ana" gives "AN", a one-letter
// word gives that letter, and no words give an empty string, which refresh() takes as a sign to
// fall back to the icon.
QString initialsOf(const QList<QList<char32_t>>& words) {
    QList<char32_t> picked;
    if (words.size() >= 2) {
        picked << words.front().front() << words.back().front();
    } else if (words.size() == 1) {
        picked = words.front().mid(0, 2);
    }
    return QString::fromUcs4(picked.constData(), picked.size()).toUpper();
}

// Paints in device pixels and sets the ratio on the finished pixmap, so a fill callback must scale
// its own sizes by the ratio. At a ratio of 1.5 the side is 31 * 1.5 = 46.5, rounded to 47. The
// callback runs before the function returns, so it may capture locals by reference.
QPixmap roundBadge(const std::function<void(QPainter&, const QRectF&)>& fill, qreal ratio) {
    const int side = qRound(AccountAction::kBadgeSize * ratio);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area(0.5, 0.5, side - 1.0, side - 1.0);
    QPainterPath circle;
    circle.addEllipse(area);
    painter.save();
    painter.setClipPath(circle);
    fill(painter, area);
    // Lifts the circular clip before the border is drawn; with it still set, the outer half of the
    // stroke would be cut away.
    painter.restore();
    QColor border = kPrimary;
    border.setAlphaF(0.28);
    painter.setPen(QPen(border, 1.2 * ratio));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(area);
    // The painter must let go of the pixmap before its ratio is changed and it is returned.
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon genericAccountIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps a 24 by 24 drawing grid onto the 64 pixels. The icon is scaled down from there to the
    // size the button asks for.
    painter.scale(64 / 24.0, 64 / 24.0);
    painter.setPen(QPen(kPrimary, 1.8));
    painter.drawEllipse(QRectF(2, 2, 20, 20));
    painter.drawEllipse(QPointF(12, 9.5), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(5.8, 18.5);
    body.cubicTo(7, 14.5, 17, 14.5, 18.2, 18.5);
    painter.drawPath(body);
    painter.end();
    return QIcon(pixmap);
}

// Completes with true once the sign-out ended; if the menu still lives then, its
// account follows the service (also after the menu stopped waiting for it).
QCoro::Task<bool> signOutFollowed(QPointer<AccountService> service, std::function<void()> after) {
    // The service is used unchecked here. QCoro tasks start running at the call, so the test
    // signOut() makes just before calling still holds.
    auto signingOut = service->signOut();
    co_await signingOut;
    // Reached when the sign-out ended normally; an exception from it passes to the awaiting caller
    // and skips this callback.
    if (after) after();
    co_return true;
}

// Gives a task without a result the value true, so that under withTimeLimit a finished action can
// be told from an empty result at the limit. The action is taken by value and so lives in this
// coroutine's frame while it runs.
QCoro::Task<bool> completed(std::function<QCoro::Task<void>()> action) {
    auto running = action();
    co_await running;
    co_return true;
}

}  // namespace

QIcon accountIcon(AccountGlyph glyph, QColor ink) {
    // The glyph is captured by value, so the painting function stays valid after this call has
    // returned.
    return paintedIcon([glyph](QPainter& painter, const QColor& colour) { paintAccountGlyph(painter, glyph, colour); },
                       std::move(ink));
}

QString accountInitials(const std::optional<QString>& displayName, const QString& email) {
    const auto nameWords = letterWords(displayName.value_or(QString()).trimmed(), false);
    // A name without any letters, such as "123", counts as missing and the e-mail decides.
    if (!nameWords.isEmpty()) return initialsOf(nameWords);
    const QString trimmed = email.trimmed();
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    // Without an "@" the whole text is treated as the local part.
    return initialsOf(letterWords(at >= 0 ? trimmed.left(at) : trimmed, true));
}

void styleHeaderLanguageSelector(LanguageSelector& selector) {
    // The radius of 18 in the style sheet is half of this height of 36, which makes the ends
    // round; change the two together.
    selector.setFixedSize(44, 36);
    selector.setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; color: #1F4E8C;"
                                          " font-weight: 600; }"
                                          "QToolButton:hover { background: #E6EEFA; }"
                                          "QToolButton::menu-indicator { image: none; }"));
}

// The widgets and the menu must exist before the closing refresh(), which writes to them. No
// service is attached yet at that point, so the button starts with the plain icon and the
// signed-out menu.
AccountAction::AccountAction(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("accountAction"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    language_ = new LanguageSelector(this);
    styleHeaderLanguageSelector(*language_);
    row->addWidget(language_);
    badge_ = new QToolButton(this);
    badge_->setObjectName(QStringLiteral("account.badge"));
    badge_->setFixedSize(40, 36);
    badge_->setIconSize(QSize(kBadgeSize, kBadgeSize));
    badge_->setAutoRaise(true);
    badge_->setCursor(Qt::PointingHandCursor);
    badge_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; }"
                                         "QToolButton:hover { background: #E6EEFA; }"));
    row->addWidget(badge_);
    menu_ = new AccountMenu(this);
    menu_->setObjectName(QStringLiteral("account.menu"));
    connect(badge_, &QToolButton::clicked, this, &AccountAction::toggleMenu);
    refresh();
}

AccountAction::~AccountAction() {
    // The connections are cut here because the QObject base would do so after this class's members
    // are gone, while the slots still use those members.
    ++generation_;
    QObject::disconnect(accountSubscription_);
    QObject::disconnect(photoSubscription_);
}

// The clock from the options wins, then the one of the platform scope, then the system clock. It
// is looked up at each call, so a changed scope takes effect.
Clock& AccountAction::clock() const {
    if (options_.clock) return *options_.clock;
    const PlatformServices& platform = PlatformScope::of(this);
    return platform.clock ? *platform.clock : systemClock();
}

bool AccountAction::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The service is the one of the nearest account scope: looked up again whenever the
    // button moves in the widget tree, and when it is first shown (a header may be built
    // before its screen is placed in the window; the language menu alike).
    if (event->type() == QEvent::ParentChange) attach();
    // Placing an ancestor in the window sends this widget no ParentChange, and one sent during
    // construction does not reach this override. The first show therefore makes up for it, once.
    if (event->type() == QEvent::Show && !attached_) {
        attached_ = true;
        // The language menu's own parent is this widget and does not change when the header is
        // placed, so it is sent the event by hand to make it look up its surroundings again.
        QEvent placed(QEvent::ParentChange);
        QCoreApplication::sendEvent(language_, &placed);
        attach();
    }
    if (event->type() == QEvent::LanguageChange) refresh();
    return handled;
}

// Can be called repeatedly: with an unchanged service it keeps the subscriptions and starts no
// second first load. A missing scope counts as a null service, which clears the account and the
// photo cache.
void AccountAction::attach() {
    const QuorvelAccountScope* scope = QuorvelAccountScope::maybeOf(this);
    AccountService* service = scope ? scope->service() : nullptr;
    if (service != service_) {
        // Makes a load still running for the previous service drop its result.
        ++generation_;
        loadedOnce_ = false;
        QObject::disconnect(accountSubscription_);
        QObject::disconnect(photoSubscription_);
        service_ = service;
        account_ = service ? service->currentAccount() : std::nullopt;
        photoCache_ = service ? ProfilePhotoCache::forService(service, clock()) : nullptr;
        if (photoCache_) photoSubscription_ = connect(photoCache_, &ProfilePhotoCache::changed, this, &AccountAction::refresh);
        if (service) {
            QPointer<AccountService> subscribed(service);
            accountSubscription_ = connect(service, &AccountService::accountChanges, this,
                                           [this, subscribed](const std::optional<QuorvelAccount>& account) {
                                               // Ignores a signal from a service this widget no
                                               // longer follows. A notified account settles the
                                               // state, so the waiting and failed flags are cleared
                                               // with it.
                                               if (subscribed != service_) return;
                                               account_ = account;
                                               loading_ = false;
                                               checkFailed_ = false;
                                               refresh();
                                           });
        }
    }
    if (service_ && !loadedOnce_) {
        loadedOnce_ = true;
        // loadAccount() does not raise this flag itself, so a caller that wants the waiting state
        // shown sets it beforehand.
        loading_ = true;
        // A menu made after another one loaded the account shows it without a backend call.
        loadAccount(false);
    }
    refresh();
}

// A known account comes before the flags, so during a reload or after a failed one the line goes
// on naming the user. rebuildMenu() picks the status icon in the same order; keep the two in step.
QString AccountAction::statusText() const {
    if (account_) {
        const QString name = account_->displayName && !account_->displayName->isEmpty() ? *account_->displayName
                                                                                         : account_->email;
        return trArgs(this, "account.connectedAs", {{QStringLiteral("name"), name}});
    }
    if (loading_) return quorvel::tr(this, "account.checking");
    if (checkFailed_) return quorvel::tr(this, "account.checkFailed");
    return quorvel::tr(this, "account.signedOut");
}

void AccountAction::refresh() {
    badge_->setToolTip(quorvel::tr(this, "account.myAccount"));
    const qreal ratio = devicePixelRatioF();
    std::optional<QByteArray> photo = photoCache_ ? photoCache_->bytes() : std::nullopt;
    QImage image;
    const QString initials = account_ ? accountInitials(account_->displayName, account_->email) : QString();
    // Photo bytes that cannot be decoded fall through to the initials, and an account without
    // usable letters falls through to the icon.
    if (photo && image.loadFromData(*photo)) {
        badgeKind_ = Badge::photo;
        badge_->setIcon(QIcon(roundBadge(
            [&image](QPainter& painter, const QRectF& area) {
                // Scales the photo to cover the circle and centres it, leaving the overhang to the
                // clip. At ratio 1 the area is 30 by 30 from 0.5: a 60 by 40 photo becomes 45 by
                // 30 and is drawn at x = 15.5 - 22.5 = -7, losing 7.5 on each side.
                const QImage cover = image.scaled(area.size().toSize(), Qt::KeepAspectRatioByExpanding,
                                                  Qt::SmoothTransformation);
                painter.drawImage(QPointF(area.center().x() - cover.width() / 2.0, area.center().y() - cover.height() / 2.0),
                                  cover);
            },
            ratio)));
    } else if (!initials.isEmpty()) {
        badgeKind_ = Badge::initials;
        badge_->setIcon(QIcon(roundBadge(
            [&initials, ratio](QPainter& painter, const QRectF& area) {
                painter.fillRect(area, QColor::fromRgba(0xFFD8E2FF));
                QFont font = painter.font();
                // The pixmap is painted in device pixels, so the font size and letter spacing grow
                // with the ratio.
                font.setPixelSize(qRound(12 * ratio));
                font.setWeight(QFont::ExtraBold);
                font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4 * ratio);
                painter.setFont(font);
                painter.setPen(QColor::fromRgba(0xFF001A41));
                painter.drawText(area, Qt::AlignCenter, initials);
            },
            ratio)));
    } else {
        badgeKind_ = Badge::icon;
        badge_->setIcon(genericAccountIcon());
    }
    badge_->setProperty("badge", badgeKind_ == Badge::photo      ? QStringLiteral("account_photo_badge")
                                 : badgeKind_ == Badge::initials ? QStringLiteral("account_initials_badge")
                                                                 : QStringLiteral("account_icon_badge"));
    // The menu shows the same state as the badge, so it is rebuilt here and callers need one call
    // after a change.
    rebuildMenu();
}

void AccountAction::rebuildMenu() {
    // Deletes the old entries, which the menu owns. The header box goes with them, as
    // setDefaultWidget() hands it to its action, so repeated rebuilds do not pile up widgets.
    menu_->clear();
    auto* header = new QWidgetAction(menu_);
    auto* box = new QWidget(menu_);
    // toggleMenu() uses the same 284 to place the menu. With margins of 14 on both sides, 256
    // remain for the content.
    box->setFixedWidth(284);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 10, 14, 8);
    column->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("PDF QUORVEL"), box);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #073A70;"));
    column->addWidget(title);
    // The status line, led by the icon of its state.
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    const AccountGlyph statusGlyph = account_    ? AccountGlyph::person
                                  : loading_     ? AccountGlyph::hourglass
                                  : checkFailed_ ? AccountGlyph::error
                                                 : AccountGlyph::personOff;
    auto* statusIcon = new QLabel(box);
    statusIcon->setObjectName(QStringLiteral("account.statusIcon"));
    statusIcon->setPixmap(accountIcon(statusGlyph, kPrimary).pixmap(QSize(15, 15), devicePixelRatioF()));
    statusIcon->setFixedSize(15, 15);
    statusRow->addWidget(statusIcon);
    auto* status = new QLabel(box);
    status->setObjectName(QStringLiteral("account.status"));
    // The text gets what the icon and the spacing leave: 256 - 15 - 6 = 235 pixels. The tooltip
    // carries the uncut text.
    status->setText(status->fontMetrics().elidedText(statusText(), Qt::ElideRight, 256 - 15 - 6));
    status->setToolTip(statusText());
    status->setStyleSheet(QStringLiteral("color: #1F4E8C;"));
    statusRow->addWidget(status, 1);
    column->addLayout(statusRow);
    header->setDefaultWidget(box);
    menu_->addAction(header);
    menu_->addSeparator();

    // Adds one entry and ties its handler to this widget, so the connection ends with it. Handlers
    // drop the task they start; a QCoro task runs on without its handle, so a coroutine cannot
    // count on the widget after a wait.
    const auto entry = [this](const char* key, const char* name, const QIcon& icon, bool enabled, auto&& run) {
        QAction* action = menu_->addAction(icon, quorvel::tr(this, key));
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        QFont font = action->font();
        font.setWeight(QFont::DemiBold);
        action->setFont(font);
        connect(action, &QAction::triggered, this, std::forward<decltype(run)>(run));
        return action;
    };
    entry("account.myQuorvelAccount", "account_page", accountIcon(AccountGlyph::manageAccount), !busy_,
          [this] { openAccountPage(false); });
    entry("account.settings", "account_settings", accountIcon(AccountGlyph::settings), !busy_, [this] { openAccountPage(true); });
    menu_->addSeparator();
    // Enabled when either way of printing exists; runDocumentAction() prefers the host's own. The
    // two sharing entries follow the same rule.
    entry("account.print", "account_print", libraryIcon(LibraryGlyph::print, kMenuInk),
          options_.onPrint || options_.printPickedPdf, [this] { runDocumentAction(options_.onPrint, options_.printPickedPdf); });
    entry("account.whatsapp", "account_whatsapp", accountIcon(AccountGlyph::chat), options_.onWhatsApp || options_.whatsAppPickedPdf,
          [this] { runDocumentAction(options_.onWhatsApp, options_.whatsAppPickedPdf); });
    entry("account.email", "account_email", accountIcon(AccountGlyph::mail), options_.onEmail || options_.emailPickedPdf,
          [this] { runDocumentAction(options_.onEmail, options_.emailPickedPdf); });
    menu_->addSeparator();
    // The retry entry appears when no load is running, so the waiting row and the retry entry
    // exclude each other.
    if (loading_) {
        QAction* loading = menu_->addAction(accountIcon(AccountGlyph::hourglass), quorvel::tr(this, "account.loading"));
        loading->setObjectName(QStringLiteral("account_loading"));
        loading->setEnabled(false);
    } else if (checkFailed_) {
        entry("account.retry", "account_retry", accountIcon(AccountGlyph::refresh), true, [this] { loadAccount(true); });
    }
    entry("account.information", "account_information", toolIcon(ToolGlyph::info, kMenuInk),
          static_cast<bool>(options_.showInformation), [this] { openInformation(); });
    if (account_) {
        // Leaving the account stands out in the error colour, its icon too.
        QAction* out = entry("account.signOut", "account_sign_out", accountIcon(AccountGlyph::logOut, kError), !busy_,
                             [this] { signOut(); });
        // Read back by AccountMenu::initStyleOption() when the entry is painted, so it can be set
        // after the entry was added.
        out->setProperty("errorInk", true);
    } else {
        entry("account.signIn", "account_sign_in", accountIcon(AccountGlyph::logIn), !busy_, [this] { openAccountPage(false); });
    }
}

void AccountAction::toggleMenu() {
    if (menu_->isVisible()) {
        menu_->close();
        return;
    }
    // A load already under way is left to finish; a second one would outdate it through
    // generation_.
    const bool startLoad = !loading_;
    if (startLoad) {
        loading_ = true;
        checkFailed_ = false;
    }
    // Comes after the flags are set, so the menu opens with the waiting row rather than with the
    // last result.
    rebuildMenu();
    // Lines up the right edges while the menu is as wide as its header box: with a badge 40 wide,
    // x is 40 - 284 = -244 from the badge's left edge.
    menu_->popup(badge_->mapToGlobal(QPoint(badge_->width() - 284, badge_->height())));
    // Every opening refreshes the account from the backend.
    if (startLoad) loadAccount(true);
}

QCoro::Task<void> AccountAction::loadAccount(bool refreshAccount) {
    QPointer<AccountAction> self(this);
    // The newest call wins. If a load holding 4 wakes after another has raised the number to 5, it
    // returns without touching the state. attach() and signOut() raise it too, to cut off a
    // running load.
    const std::int64_t generation = ++generation_;
    QPointer<AccountService> service = service_;
    if (!service) {
        account_.reset();
        loading_ = false;
        checkFailed_ = true;
        refresh();
        co_return;
    }
    QPointer<ProfilePhotoCache> cache = photoCache_;
    // The outer optional is empty when the time limit ran out or the load threw; the inner one is
    // empty when the load ended without an account.
    std::optional<std::optional<QuorvelAccount>> loaded;
    std::exception_ptr failure;
    try {
        auto loading = cache->loadAccount(refreshAccount);
        auto limited = withTimeLimit(std::move(loading), clock(), kLoadLimit);
        loaded = co_await limited;
    } catch (...) {
        // Kept rather than handled at once, so that the check below comes first and a failure of
        // an outdated load changes nothing.
        failure = std::current_exception();
    }
    // The pointer is tested first because generation_ is itself a member of the widget.
    if (!self || generation_ != generation) co_return;
    if (loaded) {
        // When the service is destroyed both pointers turn null and compare equal, so the second
        // test is needed as well.
        if (service_ != service || !service) co_return;
        // The loaded value serves to show that the load ended; the account is read from the
        // service, which holds its present state.
        account_ = service->currentAccount();
        loading_ = false;
        checkFailed_ = false;
    } else {
        bool signedOut = false;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const QuorvelAccountException& error) {
                // Being signed out is an answer and not a failed check: the menu then offers to
                // sign in, not to retry.
                signedOut = error.code() == QuorvelAccountErrorCode::signedOut;
            } catch (...) {
            }
        }
        loading_ = false;
        if (signedOut) {
            account_ = service ? service->currentAccount() : std::nullopt;
            checkFailed_ = false;
        } else {
            // A failure or the time limit: the menu offers to try again.
            checkFailed_ = true;
        }
    }
    refresh();
}

QCoro::Task<void> AccountAction::openAccountPage(bool showSettings) {
    // The widget may be destroyed during the waits below, so this pointer is tested after them.
    QPointer<AccountAction> self(this);
    menu_->close();
    if (options_.beforeLeave) {
        auto leaving = options_.beforeLeave();
        co_await leaving;
    }
    if (!self) co_return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    QuorvelAccountPage::Options page;
    page.showSettings = showSettings;
    page.onNavigateHome = options_.onNavigateHome;
    page.clock = options_.clock;
    // The PIN change is handed to the page when the settings are shown and a factory exists.
    // openChangeVaultPin() calls that factory unchecked and relies on this condition.
    if (showSettings && options_.makeVaultPinChangePage) {
        // Captures the guarded pointer and not the widget, since the page may call this after the
        // header is gone.
        page.onChangeVaultPin = [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto opening = self->openChangeVaultPin();
            co_await opening;
        };
    }
    const QuorvelAccountScope* scope = QuorvelAccountScope::maybeOf(this);
    auto pushing = navigator->push(QuorvelAccountPage::forService(scope ? scope->service() : nullptr, std::move(page)),
                                   QStringLiteral("account"));
    co_await pushing;
    if (!self) co_return;
    // The page may have changed the account, so it is loaded anew once the push has ended. The
    // flag and the refresh come first so that the waiting state shows meanwhile.
    loading_ = true;
    refresh();
    auto reloading = loadAccount(true);
    co_await reloading;
}

QCoro::Task<void> AccountAction::openChangeVaultPin() {
    QPointer<AccountAction> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    // The navigator can disappear during the wait below just as this widget can, so both are
    // guarded.
    QPointer<Navigator> routes(navigator);
    routes->pop();
    // After the current frame, so that the account page is gone first.
    auto frame = systemClock().sleep(Milliseconds(0));
    co_await frame;
    if (!self || !routes) co_return;
    QWidget* vaultPage = options_.makeVaultPinChangePage(options_.repository, this);
    if (!vaultPage) co_return;
    auto pushing = routes->push(vaultPage, QStringLiteral("/vault"));
    // The push is deliberately not awaited: this task ends once the page has been handed over, and
    // the push goes on by itself.
    Q_UNUSED(pushing);
}

// Both actions are taken by value, so they stay alive in this coroutine's frame even if the widget
// and its options go away during the wait. The host's action wins, and with neither set nothing
// happens beyond closing the menu.
QCoro::Task<void> AccountAction::runDocumentAction(std::function<QCoro::Task<void>()> host,
                                                   std::function<QCoro::Task<void>(QWidget*)> fallback) {
    QPointer<AccountAction> self(this);
    menu_->close();
    bool failed = false;
    try {
        if (host) {
            auto running = host();
            co_await running;
        } else if (fallback) {
            auto running = fallback(this);
            co_await running;
        }
    } catch (...) {
        failed = true;
    }
    // A failure is reported through the widget's window, so it is dropped silently when the widget
    // is gone.
    if (failed && self) showMessage(quorvel::tr(this, "account.actionError"));
}

QCoro::Task<void> AccountAction::openInformation() {
    menu_->close();
    if (!options_.showInformation) co_return;
    auto showing = options_.showInformation(this);
    // Nothing of the widget is used after this wait, so no guard is needed here.
    co_await showing;
}

void AccountAction::showMessage(const QString& text) { SnackBarHost::of(window()).show(text); }

QCoro::Task<void> AccountAction::signOut() {
    // Returns at once without a service or an account, or while another sign-out is running.
    if (!service_ || busy_ || !account_) co_return;
    QPointer<AccountAction> self(this);
    menu_->close();
    auto asking = askConfirmation(window(), quorvel::tr(this, "account.signOut"), quorvel::tr(this, "account.signOutQuorvelPrompt"),
                                  "account.signOut");
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    // A load still running must not write its result over the outcome of the sign-out.
    ++generation_;
    // rebuildMenu() disables the account page, settings and sign-in or sign-out entries while this
    // is set, so the refresh must follow it.
    busy_ = true;
    refresh();
    QPointer<AccountService> service = service_;
    enum class Outcome { done, timedOut, failed } outcome = Outcome::done;
    try {
        if (options_.beforeLeave) {
            auto leaving = completed(options_.beforeLeave);
            auto limited = withTimeLimit(std::move(leaving), clock(), kBeforeLeaveLimit);
            // If the preparation runs out of time, the outcome is no longer done and the sign-out
            // below is not started.
            if (!(co_await limited)) outcome = Outcome::timedOut;
        }
        if (outcome == Outcome::done && self && service) {
            // The callback tests both pointers again because it may run after this coroutine has
            // given up waiting, when either object may be gone.
            auto signingOut = signOutFollowed(service, [self, service] {
                if (!self || !service) return;
                self->account_ = service->currentAccount();
                self->refresh();
            });
            auto limited = withTimeLimit(std::move(signingOut), clock(), kSignOutLimit);
            if (!(co_await limited)) outcome = Outcome::timedOut;
        }
    } catch (...) {
        outcome = Outcome::failed;
    }
    if (!self) co_return;
    if (outcome == Outcome::done) {
        account_ = service ? service->currentAccount() : std::nullopt;
        showMessage(quorvel::tr(this, "account.signOutDone"));
    } else if (outcome == Outcome::timedOut) {
        // Running out of time does not settle whether the user is still signed in, so the service
        // is asked: without a current account the message reports success, otherwise the timeout.
        const bool gone = !service || !service->currentAccount();
        showMessage(quorvel::tr(this, gone ? "account.signOutDone" : "account.signOutTimeout"));
    } else {
        showMessage(quorvel::tr(this, "account.signOutError"));
    }
    // Reached for done, timed out and failed alike, since exceptions were caught above; the
    // refresh then enables the entries again.
    busy_ = false;
    refresh();
}

}  // namespace quorvel
