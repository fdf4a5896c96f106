#pragma once
// The account button at the right end of the screen headers: the language menu, then a
// round badge with the signed-in user's photo, initials or an account icon. Its menu
// shows the account's status and opens the account page and its settings, prints or
// shares a PDF, shows the application's information and signs in or out.
//
// Every header makes its own; they share the account load and the photo through the
// service's ProfilePhotoCache, so several menus on screen cause one backend load.
#include <QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/account/quorvel_account.h"
#include "app/core/clock.h"

class QMenu;
class QToolButton;

namespace quorvel {

class AccountService;
class DocumentRepository;
class LanguageSelector;
class ProfilePhotoCache;

// Two letters for a badge: the first letters of the first and last words of the
// display name, the first two of a single word, else the same from the e-mail's local
// part split at ".", "_", "+", "-" and blanks; only letters count; upper-cased. Empty
// when nothing is left.
QString accountInitials(const std::optional<QString>& displayName, const QString& email);

// The account screens' own icons, drawn in `ink` (grey when disabled).
enum class AccountGlyph {
    person,
    personOff,
    personAdd,
    hourglass,
    error,
    manageAccount,
    settings,
    chat,
    mail,
    refresh,
    reset,
    logOut,
    logIn,
};
QIcon accountIcon(AccountGlyph glyph, QColor ink = QColor::fromRgba(0xFF1F4E8C));

// The language menu of a header as the account button shows it: the language code in
// the brand's blue on a round button, without the menu arrow.
void styleHeaderLanguageSelector(LanguageSelector& selector);

class AccountAction : public QWidget {
    Q_OBJECT

public:
    static constexpr Milliseconds kLoadLimit{15000};
    static constexpr Milliseconds kBeforeLeaveLimit{15000};
    static constexpr Milliseconds kSignOutLimit{20000};
    static constexpr int kBadgeSize = 31;

    struct Options {
        // The library's store (for the Vault page a PIN change opens).
        DocumentRepository* repository = nullptr;
        // Runs before the account page opens and before a sign-out (the Vault screens
        // lock the Vault).
        std::function<QCoro::Task<void>()> beforeLeave;
        // The host's own print and share actions (the reader acts on its document).
        std::function<QCoro::Task<void>()> onPrint;
        std::function<QCoro::Task<void>()> onWhatsApp;
        std::function<QCoro::Task<void>()> onEmail;
        std::function<void()> onNavigateHome;
        // Without a host action: pick a PDF, then print it or share it.
        std::function<QCoro::Task<void>(QWidget*)> printPickedPdf;
        std::function<QCoro::Task<void>(QWidget*)> whatsAppPickedPdf;
        std::function<QCoro::Task<void>(QWidget*)> emailPickedPdf;
        // The application's information dialog.
        std::function<QCoro::Task<void>(QWidget*)> showInformation;
        // The Vault page in its PIN-change mode over `repository`, opened from the
        // settings (`context` is this menu). The Vault family, above this one, fills it
        // in (`offerVaultPinChange`); left empty, the settings offer no PIN change.
        std::function<QWidget*(DocumentRepository*, const QWidget* context)> makeVaultPinChangePage;
        // For the time limits (the platform scope's clock by default).
        Clock* clock = nullptr;
    };

    enum class Badge { photo, initials, icon };

    explicit AccountAction(Options options, QWidget* parent = nullptr);
    ~AccountAction() override;

    QToolButton* badgeButton() const { return badge_; }
    LanguageSelector* languageSelector() const { return language_; }
    QMenu* menu() const { return menu_; }
    Badge badge() const { return badgeKind_; }
    // The status line of the menu's header.
    QString statusText() const;
    const std::optional<QuorvelAccount>& account() const { return account_; }
    bool isLoading() const { return loading_; }
    bool checkFailed() const { return checkFailed_; }
    bool isBusy() const { return busy_; }

    void toggleMenu();
    QCoro::Task<void> loadAccount(bool refresh = true);
    QCoro::Task<void> openAccountPage(bool showSettings = false);
    QCoro::Task<void> signOut();

protected:
    bool event(QEvent* event) override;

private:
    Clock& clock() const;
    void attach();
    void refresh();
    void rebuildMenu();
    QCoro::Task<void> openChangeVaultPin();
    QCoro::Task<void> runDocumentAction(std::function<QCoro::Task<void>()> host,
                                        std::function<QCoro::Task<void>(QWidget*)> fallback);
    QCoro::Task<void> openInformation();
    void showMessage(const QString& text);

    Options options_;
    LanguageSelector* language_;
    QToolButton* badge_;
    QMenu* menu_;
    QPointer<AccountService> service_;
    QPointer<ProfilePhotoCache> photoCache_;
    std::optional<QuorvelAccount> account_;
    Badge badgeKind_ = Badge::icon;
    bool loading_ = false;
    bool checkFailed_ = false;
    bool busy_ = false;
    bool loadedOnce_ = false;
    bool attached_ = false;
    std::int64_t generation_ = 0;
    QMetaObject::Connection accountSubscription_;
    QMetaObject::Connection photoSubscription_;
};

}  // namespace quorvel
