/*
 * Passes the account page's requests on to the account service and keeps no account state of its
 * own. Calls go through the access_ façade, or through access_->service() where the wrapped
 * service is needed directly. The methods that return a task are ordinary functions, not
 * coroutines: they hand back the service's own task, so its result or exception reaches the page
 * unchanged. Account changes travel the other way, as a signal relayed from the service.
 */
#include "app/ui/account/account_page_service.h"

#include "app/account/quorvel_account_service_access.h"

namespace quorvel {

// The preparation is needed twice, by the façade and by changePassword() here. access_ is declared
// first and so initialised first: it receives the callback before the next initialiser moves it
// away. Swapping the two members in the class would hand the façade a moved-from callback.
QuorvelAccountPageService::QuorvelAccountPageService(QuorvelAccountService& service,
                                                     VaultBranchPreparation vaultPreparation, QObject* parent)
    : AccountPageService(parent),
      access_(std::make_unique<QuorvelAccountServiceAccess>(service, vaultPreparation)),
      vaultPreparation_(std::move(vaultPreparation)) {
    // Connects signal to signal, so a change reported by the service is emitted again by this
    // object without a slot between.
    connect(&service, &AccountService::accountChanges, this, &AccountPageService::accountChanges);
}

// Defined here because the header only forward-declares QuorvelAccountServiceAccess, and the
// unique_ptr needs the complete type to delete it.
QuorvelAccountPageService::~QuorvelAccountPageService() = default;

std::optional<QuorvelAccount> QuorvelAccountPageService::currentAccount() const { return access_->currentAccount(); }

std::optional<QuorvelAccountErrorCode> QuorvelAccountPageService::disconnectReason() const {
    return access_->service().disconnectReason();
}

bool QuorvelAccountPageService::requiresLegacyAccountMigration() const {
    return access_->requiresLegacyAccountMigration();
}

bool QuorvelAccountPageService::needsDerivedReauthentication() const { return access_->needsDerivedReauthentication(); }

QCoro::Task<std::optional<QuorvelAccount>> QuorvelAccountPageService::loadCurrentAccount() {
    return access_->loadCurrentAccount();
}

QCoro::Task<std::optional<QByteArray>> QuorvelAccountPageService::loadProfilePhoto() {
    return access_->loadProfilePhoto();
}

QCoro::Task<QuorvelAccount> QuorvelAccountPageService::signIn(QString email, QString password,
                                                              bool allowLegacyPassword) {
    // The façade's signIn has no parameter for the legacy permission, so a permitted legacy
    // password goes to the wrapped service; the ordinary case stays on the façade.
    if (allowLegacyPassword) return access_->service().signIn(std::move(email), std::move(password), true);
    return access_->signIn(std::move(email), std::move(password));
}

QCoro::Task<QuorvelSignUpResult> QuorvelAccountPageService::signUp(QString displayName, QString email,
                                                                   QString password) {
    return access_->signUp(std::move(displayName), std::move(email), std::move(password));
}

QCoro::Task<void> QuorvelAccountPageService::signOut() { return access_->signOut(); }

QCoro::Task<void> QuorvelAccountPageService::resendConfirmation(QString email) {
    return access_->resendConfirmation(std::move(email));
}

QCoro::Task<void> QuorvelAccountPageService::requestPasswordReset(QString email) {
    return access_->requestPasswordReset(std::move(email));
}

QCoro::Task<QuorvelAccount> QuorvelAccountPageService::verifyPasswordRecoveryCode(QString code, QString email) {
    return access_->verifyPasswordRecoveryCode(std::move(code), std::move(email));
}

QCoro::Task<void> QuorvelAccountPageService::completePasswordRecovery(QString newPassword) {
    return access_->completePasswordRecovery(std::move(newPassword));
}

QCoro::Task<QuorvelAccount> QuorvelAccountPageService::updateDisplayName(QString name) {
    return access_->updateDisplayName(std::move(name));
}

QCoro::Task<QuorvelAccount> QuorvelAccountPageService::uploadProfilePhoto(QByteArray jpeg) {
    return access_->service().uploadProfilePhoto(std::move(jpeg));
}

QCoro::Task<void> QuorvelAccountPageService::changePassword(QString currentPassword, QString newPassword,
                                                            bool migrateLegacyAccount) {
    ChangePasswordOptions options;
    options.migrateLegacyAccount = migrateLegacyAccount;
    // This call bypasses the façade, so the preparation has to be supplied here. It is copied, not
    // moved, which keeps it available for a later password change; it may be empty.
    options.prepareVaultBranch = vaultPreparation_;
    return access_->service().changePassword(std::move(currentPassword), std::move(newPassword), std::move(options));
}

QCoro::Task<QuorvelVaultPasswordVerification> QuorvelAccountPageService::reverifyCurrentAccountPasswordForVault(
    QString password) {
    return access_->reverifyCurrentAccountPasswordForVault(std::move(password));
}

}  // namespace quorvel
