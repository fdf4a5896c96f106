#pragma once
// What the account page reaches of the account service: one forwarding member per
// call, and no state of its own. Sign-in from the page never falls back to a typed
// password; the recovery completes with the Vault's preparation step.

#include "app/account/quorvel_account_service.h"

namespace quorvel {

class QuorvelAccountServiceAccess {
public:
    // `recoveryPreparation` re-seals the account's Vault credentials for the new
    // branch secret before a recovered password is set (none: no Vault to prepare).
    explicit QuorvelAccountServiceAccess(QuorvelAccountService& service,
                                         VaultBranchPreparation recoveryPreparation = {})
        : service_(&service), recoveryPreparation_(std::move(recoveryPreparation)) {}

    QuorvelAccountService& service() const { return *service_; }

    std::optional<QuorvelAccount> currentAccount() const { return service_->currentAccount(); }
    bool needsDerivedReauthentication() const { return service_->needsDerivedReauthentication(); }
    bool requiresLegacyAccountMigration() const { return service_->requiresLegacyAccountMigration(); }
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() { return service_->loadCurrentAccount(); }
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto() { return service_->loadProfilePhoto(true); }
    QCoro::Task<QuorvelAccount> signIn(QString email, QString password) {
        return service_->signIn(std::move(email), std::move(password), false);
    }
    QCoro::Task<QuorvelSignUpResult> signUp(QString displayName, QString email, QString password) {
        return service_->signUp(std::move(displayName), std::move(email), std::move(password));
    }
    QCoro::Task<void> signOut() { return service_->signOut(); }
    QCoro::Task<void> resendConfirmation(QString email) { return service_->resendConfirmation(std::move(email)); }
    QCoro::Task<void> requestPasswordReset(QString email) { return service_->requestPasswordReset(std::move(email)); }
    QCoro::Task<QuorvelAccount> verifyPasswordRecoveryCode(QString code, QString email) {
        return service_->verifyPasswordRecoveryCode(std::move(code), std::move(email));
    }
    QCoro::Task<void> completePasswordRecovery(QString newPassword) {
        return service_->completePasswordRecovery(std::move(newPassword), recoveryPreparation_);
    }
    QCoro::Task<QuorvelAccount> updateDisplayName(QString name) { return service_->updateDisplayName(std::move(name)); }
    QCoro::Task<QuorvelVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password) {
        return service_->reverifyCurrentAccountPasswordForVault(std::move(password));
    }

private:
    QuorvelAccountService* service_;
    VaultBranchPreparation recoveryPreparation_;
};

}  // namespace quorvel
