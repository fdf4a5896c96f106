#pragma once
// The state of one open account page and every account action it runs, without
// painting: which view shows, the account load with its time limit, the avatar, the
// sign-in, sign-up, confirmation and recovery flows, the profile edits, the password
// change and the sign-out. The page (quorvel_account_page.h) draws it and asks the
// user through dialogs; tests drive it directly.
//
// One account action runs at a time behind `busy`; results that arrive after the page
// closed or after the account changed are dropped by the liveness token and the
// account and avatar generations.
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "app/account/quorvel_account.h"
#include "app/core/clock.h"
#include "app/core/liveness.h"
#include "app/ui/account/account_page_service.h"

namespace quorvel {

class VaultIdleSettings;

enum class AccountPageView { unavailable, loading, signingOut, loadFailed, profile, confirmation, credentials, recovery };

// The seven text fields of the signed-out views.
struct AccountPageFields {
    QString email;
    QString password;
    QString passwordRepeat;
    QString name;
    QString recoveryCode;
    QString recoveryPassword;
    QString recoveryRepeat;
};

struct AccountPageData {
    std::optional<QuorvelAccount> account;
    std::optional<QByteArray> avatar;
    std::optional<QString> pendingConfirmationEmail;
    std::optional<QString> recoveryEmail;
    bool recoveryCodeVerified = false;
    std::optional<QString> errorMessage;
    std::optional<QString> noticeMessage;
    bool loading = false;
    bool loadFailed = false;
    bool busy = false;
    bool photoBusy = false;
    bool signingOut = false;
    bool signUpMode = false;
    bool passwordShown = false;
    bool legacySignInMode = false;
    bool legacySignInOffered = false;
    bool requiresLegacyMigration = false;
    bool needsReauthentication = false;
    bool upgradeStage = false;
    bool idleSettingsLoading = true;
    bool idleSettingsLoadFailed = false;
    bool idleSettingsSaving = false;
    bool openingPinChange = false;
    std::optional<QString> settingsError;
    std::optional<QString> settingsSaved;
    // Messages shown under the fields of the sign-in and sign-up form, by field
    // ("name", "email", "password", "passwordRepeat").
    QHash<QString, QString> fieldErrors;
};

class QuorvelAccountPageState : public QObject {
    Q_OBJECT

public:
    static constexpr Milliseconds kLoadLimit{20000};
    static constexpr Milliseconds kSignOutLimit{20000};
    static constexpr qint64 kMaximumPhotoFileBytes = 20971520;

    struct Hooks {
        // The text of a key in the page's language.
        std::function<QString(const char* key)> text;
        // After a successful sign-in, sign-up or recovery: true when the page went home
        // (the caller closed the routes above the first one); false when the page is
        // itself the first route and stays.
        std::function<bool()> goHomeAfterAuthentication;
        // The photo file the user chose; none when cancelled. Fails when the chooser
        // cannot be opened.
        std::function<QCoro::Task<std::optional<QString>>()> choosePhoto;
        // Starts a Vault PIN change; none: the settings have no PIN button.
        std::function<QCoro::Task<void>()> changeVaultPin;
        // A short message at the bottom of the screen.
        std::function<void(const QString&)> showShortMessage;
    };

    // `service` may be none (no account stack: the unavailable card). `idleSettings`
    // is given when the page is opened as settings.
    QuorvelAccountPageState(AccountPageService* service, Hooks hooks, Clock& clock,
                            VaultIdleSettings* idleSettings = nullptr, QObject* parent = nullptr);
    ~QuorvelAccountPageState() override;

    // Takes the current account, follows the account changes and starts the load (and
    // the idle settings' load when opened as settings).
    void start();

    const AccountPageData& data() const { return data_; }
    AccountPageFields& fields() { return fields_; }
    const AccountPageFields& fields() const { return fields_; }
    AccountPageView view() const;
    bool hasService() const { return service_ != nullptr; }
    bool showsSettings() const { return idleSettings_ != nullptr; }
    bool offersPinChange() const { return static_cast<bool>(hooks_.changeVaultPin); }
    VaultIdleSettings* idleSettings() const { return idleSettings_; }
    std::int64_t accountGeneration() const { return accountGeneration_; }
    std::int64_t avatarGeneration() const { return avatarGeneration_; }

    // The banner text of a failure.
    QString messageFor(std::exception_ptr failure) const;

    // ---- Loading ---------------------------------------------------------------------
    QCoro::Task<void> loadAccount();
    QCoro::Task<void> loadAvatar(std::optional<QuorvelAccount> account);
    void refreshVaultCredentialState();
    // The load-failed view's sign-in button: shows the sign-in view, calls nothing.
    void leaveLoadFailed();
    // Runs `action` as the one account action (nothing while busy or without a
    // service); a failure becomes the banner's error message.
    QCoro::Task<void> perform(std::function<QCoro::Task<void>()> action);

    // ---- Signed out --------------------------------------------------------------------
    QCoro::Task<void> submitCredentials();
    void switchMode();
    void switchLegacySignIn();
    void togglePasswordShown();
    // `email` is the address the reset dialog returned.
    QCoro::Task<void> resetPassword(QString email);
    QCoro::Task<void> resendConfirmation();
    void leaveConfirmation();
    QCoro::Task<void> verifyRecoveryCode();
    QCoro::Task<void> resendRecoveryCode();
    QCoro::Task<void> saveRecoveredPassword();
    void leaveRecovery();

    // ---- Signed in ---------------------------------------------------------------------
    QCoro::Task<void> editName(QString name);
    QCoro::Task<void> editPhoto();
    // After the user confirmed.
    QCoro::Task<void> signOut();
    QCoro::Task<void> verifyVaultAccountPassword(QString password);
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword);

    // ---- Vault settings ----------------------------------------------------------------
    QCoro::Task<void> loadIdleSettings();
    QCoro::Task<void> setIdleMinutes(std::optional<int> minutes);
    QCoro::Task<void> changeVaultPin();

    // The e-mail rule of the forms: no blanks, one "@" with text before it, and a dot
    // with text on both sides after it (after trimming).
    static bool isValidEmail(const QString& email);
    // Exactly eight decimal digits (after trimming).
    static bool isValidRecoveryCode(const QString& code);

signals:
    // The state changed: the page rebuilds.
    void changed();

private:
    QString t(const char* key) const { return hooks_.text ? hooks_.text(key) : QString::fromLatin1(key); }
    void returnToHomeAfterAuthentication();
    void onAccountChanged(const std::optional<QuorvelAccount>& account);
    void clearMessages();
    bool photoOperationCurrent(const Liveness::Token& alive, std::int64_t generation, const QString& userId) const;

    Liveness liveness_;
    QPointer<AccountPageService> service_;
    Hooks hooks_;
    Clock& clock_;
    VaultIdleSettings* idleSettings_;
    int idleListener_ = -1;
    AccountPageData data_;
    AccountPageFields fields_;
    std::int64_t accountGeneration_ = 0;
    std::int64_t avatarGeneration_ = 0;
    QMetaObject::Connection subscription_;
};

}  // namespace quorvel
