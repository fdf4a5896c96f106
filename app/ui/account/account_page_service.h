#pragma once
// What the account page reaches of the account service. The program's implementation
// (`QuorvelAccountPageService`) forwards to the service's façade and, for the three
// calls the façade does not forward (sign-in that accepts a typed legacy password, the
// photo upload, the password change), to the wrapped service itself. Tests give the
// page a scripted implementation.
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "app/account/quorvel_account.h"
#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_account_service.h"

namespace quorvel {

class QuorvelAccountServiceAccess;

class AccountPageService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AccountPageService() override = default;

    virtual std::optional<QuorvelAccount> currentAccount() const = 0;
    // Why the last account was dropped (a revoked session, another library owner), if so.
    virtual std::optional<QuorvelAccountErrorCode> disconnectReason() const = 0;
    virtual bool requiresLegacyAccountMigration() const = 0;
    virtual bool needsDerivedReauthentication() const = 0;

    virtual QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() = 0;
    virtual QCoro::Task<std::optional<QByteArray>> loadProfilePhoto() = 0;
    virtual QCoro::Task<QuorvelAccount> signIn(QString email, QString password, bool allowLegacyPassword) = 0;
    virtual QCoro::Task<QuorvelSignUpResult> signUp(QString displayName, QString email, QString password) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<void> resendConfirmation(QString email) = 0;
    virtual QCoro::Task<void> requestPasswordReset(QString email) = 0;
    virtual QCoro::Task<QuorvelAccount> verifyPasswordRecoveryCode(QString code, QString email) = 0;
    virtual QCoro::Task<void> completePasswordRecovery(QString newPassword) = 0;
    virtual QCoro::Task<QuorvelAccount> updateDisplayName(QString name) = 0;
    virtual QCoro::Task<QuorvelAccount> uploadProfilePhoto(QByteArray jpeg) = 0;
    virtual QCoro::Task<void> changePassword(QString currentPassword, QString newPassword,
                                             bool migrateLegacyAccount) = 0;
    virtual QCoro::Task<QuorvelVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(
        QString password) = 0;

signals:
    // The service's current account after every change; none when signed out.
    void accountChanges(const std::optional<quorvel::QuorvelAccount>& account);
};

// The account page's view of the running program's account service.
class QuorvelAccountPageService final : public AccountPageService {
    Q_OBJECT

public:
    // `vaultPreparation` re-seals the account's Vault credentials for a new branch
    // secret before a password change or a recovery sets the new password; empty
    // while the Vault synchronisation is not wired in (nothing to re-seal).
    explicit QuorvelAccountPageService(QuorvelAccountService& service, VaultBranchPreparation vaultPreparation = {},
                                       QObject* parent = nullptr);
    ~QuorvelAccountPageService() override;

    std::optional<QuorvelAccount> currentAccount() const override;
    std::optional<QuorvelAccountErrorCode> disconnectReason() const override;
    bool requiresLegacyAccountMigration() const override;
    bool needsDerivedReauthentication() const override;
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override;
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto() override;
    QCoro::Task<QuorvelAccount> signIn(QString email, QString password, bool allowLegacyPassword) override;
    QCoro::Task<QuorvelSignUpResult> signUp(QString displayName, QString email, QString password) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> resendConfirmation(QString email) override;
    QCoro::Task<void> requestPasswordReset(QString email) override;
    QCoro::Task<QuorvelAccount> verifyPasswordRecoveryCode(QString code, QString email) override;
    QCoro::Task<void> completePasswordRecovery(QString newPassword) override;
    QCoro::Task<QuorvelAccount> updateDisplayName(QString name) override;
    QCoro::Task<QuorvelAccount> uploadProfilePhoto(QByteArray jpeg) override;
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword, bool migrateLegacyAccount) override;
    QCoro::Task<QuorvelVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password) override;

private:
    std::unique_ptr<QuorvelAccountServiceAccess> access_;
    VaultBranchPreparation vaultPreparation_;
};

}  // namespace quorvel
