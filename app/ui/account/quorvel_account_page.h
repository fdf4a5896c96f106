#pragma once
// The account page: a full-screen route on which the user signs in, creates an
// account, confirms the address, recovers a password, edits the profile (name, photo,
// password), prepares the account for the Vault and signs out; opened as settings it
// also shows the Vault's idle time and the PIN change. The flows live in
// QuorvelAccountPageState; this widget draws the chosen view and asks through dialogs.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/ui/account/quorvel_account_page_state.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class AccountService;
class QuorvelBrandAppBar;
class VaultIdleSettings;

class QuorvelAccountPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kColumnMaximumWidth = 580;

    struct Options {
        // Starts a Vault PIN change; none: no PIN button.
        std::function<QCoro::Task<void>()> onChangeVaultPin;
        // Called by the brand logo after the page has closed.
        std::function<void()> onNavigateHome;
        bool showSettings = false;
        // The Vault idle setting the settings card shows (the shared one by default).
        VaultIdleSettings* idleSettings = nullptr;
        // For the time limits (the platform scope's clock by default).
        Clock* clock = nullptr;
    };

    // `service` may be none: the page then shows that accounts are not available.
    QuorvelAccountPage(AccountPageService* service, Options options, QWidget* parent = nullptr);
    // Over the account service of the program (the scope's): a QuorvelAccountService is
    // reached through its page façade, which the page owns; any other (or none) gives
    // the unavailable card.
    static QuorvelAccountPage* forService(AccountService* service, Options options, QWidget* parent = nullptr);
    ~QuorvelAccountPage() override;

    QuorvelAccountPageState& state() const { return *state_; }
    // The banner's text (error or notice); empty when none is shown.
    QString bannerText() const;
    // Asks with the dialogs, then runs the action (for the buttons and for tests).
    QCoro::Task<void> askAndResetPassword();
    QCoro::Task<void> askAndEditName();
    QCoro::Task<void> askAndSignOut();
    QCoro::Task<void> askAndVerifyVaultPassword();
    QCoro::Task<void> askAndChangePassword();
    QCoro::Task<void> showForgotEmail();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString t(const char* key) const;
    void scheduleRebuild();
    void rebuild();
    void goHome();
    bool goHomeAfterAuthentication();
    QCoro::Task<std::optional<QString>> selectProfilePhoto();

    QWidget* buildBanner(QWidget* parent);
    QWidget* buildUnavailable(QWidget* parent);
    QWidget* buildCenterCard(QWidget* parent, const QString& text);
    QWidget* buildLoadFailed(QWidget* parent);
    QWidget* buildCredentials(QWidget* parent);
    QWidget* buildConfirmation(QWidget* parent);
    QWidget* buildRecovery(QWidget* parent);
    QWidget* buildProfile(QWidget* parent);
    QWidget* buildVaultSettings(QWidget* parent);

    std::unique_ptr<AccountPageService> ownedService_;
    Options options_;
    QuorvelAccountPageState* state_;
    QuorvelBrandAppBar* appBar_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* language_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> column_;
    bool started_ = false;
    bool rebuildPending_ = false;
};

}  // namespace quorvel
