#pragma once
// The one account service of the running program. It binds one verified backend
// user, trusts nothing it has not just checked (the client may hold another user's
// session, a session may be revoked on the server, the device library may belong to
// another account) and fails closed: an identity that no longer holds after a wait
// ends the operation with `signedOut`.
//
// Every asynchronous operation except `signOut` translates its failures into
// QuorvelAccountException codes (see quorvel_account_errors.h).

#include <QByteArray>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/account/account_branch_store.h"
#include "app/account/account_service.h"
#include "app/account/library_owner_guard.h"
#include "app/account/quorvel_account_config.h"
#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_password.h"
#include "app/account/shared_operation.h"
#include "app/backend/backend_client.h"
#include "app/core/json.h"
#include "app/core/liveness.h"

namespace quorvel {

enum class QuorvelSignUpStatus { signedIn, checkEmail };

struct QuorvelSignUpResult {
    QuorvelSignUpStatus status = QuorvelSignUpStatus::checkEmail;
    // Trimmed and lower-cased.
    QString email;
};

enum class QuorvelVaultPasswordVerification { derived, legacy };

// Runs before the backend password changes, with a copy of the new branch secret:
// completes once the account's Vault credentials open with it (or there is no Vault).
using VaultBranchPreparation = std::function<QCoro::Task<void>(SecretBytes newBranch)>;

struct ChangePasswordOptions {
    bool migrateLegacyAccount = false;
    VaultBranchPreparation prepareVaultBranch;
};

struct QuorvelAccountServiceOptions {
    // Per-account Vault branch secrets; by default the credential store's entries of
    // this project.
    std::shared_ptr<AccountBranchStore> branchStore;
    // Locks a Vault kept open across a route change; called on sign-out and when the
    // server revoked the session.
    std::function<void()> clearVaultRouteGrace;
};

class QuorvelAccountService final : public AccountService {
    Q_OBJECT

public:
    static inline const QString kAuthSchemeKey = QStringLiteral("pdf_quorvel_auth_scheme");
    static inline const QString kDerivedScheme = QStringLiteral("argon2id-hkdf-v1");
    static inline const QString kAvatarBucket = QStringLiteral("pdf-quorvel-avatars");
    static constexpr qsizetype kMaxPhotoBytes = 2097152;

    QuorvelAccountService(std::shared_ptr<BackendClient> client, QuorvelAccountConfig config,
                          std::shared_ptr<LibraryOwnerGuard> ownerGuard, QuorvelAccountServiceOptions options = {},
                          QObject* parent = nullptr);
    ~QuorvelAccountService() override;

    // ---- Identity ------------------------------------------------------------------
    std::optional<QuorvelAccount> currentAccount() const override;
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override;
    QCoro::Task<QString> verifiedAccessToken();
    // The bound derived account's branch secret; the caller owns and wipes the copy.
    QCoro::Task<std::optional<SecretBytes>> loadVaultBranchForCurrentAccount();
    QCoro::Task<std::optional<SecretBytes>> loadPairingVaultBranchForCurrentAccount(QString vaultId);
    bool needsDerivedReauthentication() const;
    bool requiresLegacyAccountMigration() const;
    std::optional<QuorvelAccountErrorCode> disconnectReason() const { return disconnectReason_; }
    const QuorvelAccountConfig& config() const { return config_; }
    BackendClient& client() const { return *client_; }
    // The same client, for helpers that keep it beyond one call.
    std::shared_ptr<BackendClient> sharedClient() const { return client_; }

    // ---- Sign-up, sign-in, sign-out -------------------------------------------------
    QCoro::Task<QuorvelSignUpResult> signUp(QString displayName, QString email, QString password);
    QCoro::Task<QuorvelAccount> signIn(QString email, QString password, bool allowLegacyPassword = false);
    // Concurrent calls share one sign-out; its failures are not translated.
    QCoro::Task<void> signOut() override;

    // ---- Confirmation, recovery, password ------------------------------------------
    QCoro::Task<void> resendConfirmation(QString email);
    QCoro::Task<void> requestPasswordReset(QString email);
    QCoro::Task<QuorvelAccount> verifyPasswordRecoveryCode(QString code, QString email);
    QCoro::Task<void> completePasswordRecovery(QString newPassword, VaultBranchPreparation prepare);
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword, ChangePasswordOptions options = {});
    QCoro::Task<QuorvelVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password);

    // ---- Profile --------------------------------------------------------------------
    QCoro::Task<QuorvelAccount> updateDisplayName(QString displayName);
    QCoro::Task<QuorvelAccount> uploadProfilePhoto(QByteArray jpeg);
    // The photo's bytes, or none (no photo, or a path outside the user's folder).
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount = true) override;

    // "<uid>/avatar.<letters and digits>" exactly.
    static bool isOwnAvatarPath(const QString& userId, const QString& path);

private:
    enum class AuthScheme { unknown, derived, legacy };

    template <typename T>
    static QCoro::Task<T> translated(QCoro::Task<T> body);

    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccountBody();
    QCoro::Task<QString> verifiedAccessTokenBody();
    QCoro::Task<std::optional<SecretBytes>> loadVaultBranchBody();
    QCoro::Task<std::optional<SecretBytes>> loadPairingBranchBody(QString vaultId);
    QCoro::Task<QuorvelSignUpResult> signUpBody(QString displayName, QString email, QString password);
    QCoro::Task<QuorvelAccount> signInBody(QString email, QString password, bool allowLegacyPassword);
    struct PasswordSignIn {
        BackendAuthResponse answer;
        bool legacy = false;
    };
    // Signs in with the derived password; where that is refused and a legacy account
    // is allowed, with the typed one.
    QCoro::Task<PasswordSignIn> signInDerivedOrLegacy(std::shared_ptr<BackendClient> client, QString email,
                                                      QString derivedPassword, QString typedPassword,
                                                      bool legacyAllowed);
    QCoro::Task<void> signOutLocally();
    QCoro::Task<void> resendBody(QString email);
    QCoro::Task<void> resetBody(QString email);
    QCoro::Task<QuorvelAccount> verifyRecoveryBody(QString code, QString email);
    QCoro::Task<void> completeRecoveryBody(QString newPassword, VaultBranchPreparation prepare);
    QCoro::Task<void> changePasswordBody(QString currentPassword, QString newPassword, ChangePasswordOptions options);
    QCoro::Task<QuorvelVaultPasswordVerification> reverifyBody(QString password);
    QCoro::Task<QuorvelAccount> updateDisplayNameBody(QString displayName);
    QCoro::Task<QuorvelAccount> uploadPhotoBody(QByteArray jpeg);
    QCoro::Task<std::optional<QByteArray>> loadPhotoBody(bool refreshAccount);

    QCoro::Task<BackendUser> verifiedUser(bool allowUnbound = false);
    void ensureActiveSession(const BackendUser& user) const;
    QCoro::Task<void> acceptVerifiedUser(BackendUser user);
    void deactivate();
    QCoro::Task<void> discardUntrustedSession();
    QCoro::Task<void> rejectRevokedSession(QString accessToken);
    QCoro::Task<void> waitForLocalSignOut();
    QCoro::Task<void> storeBranchOrDiscard(QString userId, SecretBytes secret);
    QCoro::Task<void> deleteBranchOrDiscard(QString userId);
    QCoro::Task<JsonObject> updateProfileField(BackendUser user, QString column, JsonValue value);
    // Runs the preparation with a copy of the branch, wiped afterwards whatever happens.
    static QCoro::Task<void> runPreparation(VaultBranchPreparation prepare, const SecretBytes& branch);
    QuorvelAccount accountFromUser(const BackendUser& user, const std::optional<JsonObject>& row) const;
    void publish(std::optional<QuorvelAccount> account);
    void onAuthStateChanged(BackendAuthEvent event);
    std::optional<QString> sessionUserId() const;

    std::shared_ptr<BackendClient> client_;
    QuorvelAccountConfig config_;
    std::shared_ptr<LibraryOwnerGuard> ownerGuard_;
    std::shared_ptr<AccountBranchStore> branchStore_;
    std::function<void()> clearVaultRouteGrace_;
    QString projectOrigin_;
    QuorvelPasswordDerivation derivation_;

    std::optional<QString> boundUserId_;
    std::optional<JsonObject> cachedRow_;
    std::optional<QuorvelAccountErrorCode> disconnectReason_;
    AuthScheme scheme_ = AuthScheme::unknown;
    bool branchAvailable_ = false;
    SharedOperation<void> runningSignOut_;
    Liveness liveness_;
};

// Confirmed: not anonymous, with an e-mail address and a confirmation time.
bool isConfirmedUser(const BackendUser& user);

}  // namespace quorvel
