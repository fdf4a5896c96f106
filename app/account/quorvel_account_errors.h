#pragma once
// Failures of the account layer and the translation of backend and platform failures
// into account error codes.

#include <QString>
#include <exception>
#include <optional>

#include "app/core/errors.h"

namespace quorvel {

// Why an account operation failed. Screens turn the code into a sentence.
enum class QuorvelAccountErrorCode {
    signedOut,
    emailVerificationRequired,
    invalidCredentials,
    invalidRecoveryCode,
    passwordChangeUnconfirmed,
    weakPassword,
    alreadyRegistered,
    rateLimited,
    invalidInput,
    network,
    backendUnavailable,
    differentLibraryOwner,
    libraryOwnerUnavailable,
    vaultCredentialUnavailable,
    legacyMigrationRequired,
    vaultMigrationRequired,
};

// "signedOut", "emailVerificationRequired", ...
QString accountErrorCodeName(QuorvelAccountErrorCode code);

class QuorvelAccountException : public AppError {
public:
    explicit QuorvelAccountException(QuorvelAccountErrorCode code);
    QuorvelAccountErrorCode code() const { return code_; }
    // "QuorvelAccountException(<code name>)"
    QString text() const;

private:
    QuorvelAccountErrorCode code_;
};

// The build's backend settings are unusable.
class QuorvelAccountConfigException : public AppError {
public:
    explicit QuorvelAccountConfigException(QString message);
    // "QuorvelAccountConfigException: <message>"
    QString text() const;
};

// The operating system's credential store cannot be used.
class QuorvelSecureStorageException : public AppError {
public:
    QuorvelSecureStorageException();
};

// The store of the accounts' Vault branch secrets failed.
class QuorvelVaultBranchStoreException : public AppError {
public:
    QuorvelVaultBranchStoreException();
};

// The code for a failure of the backend's sign-in service: unreachable → network,
// revoked session → signedOut, then by the service's code; anything else
// backendUnavailable. `error` must be a BackendAuthError.
QuorvelAccountErrorCode authErrorCode(const class BackendAuthError& error);

// The service's answer means that the session no longer stands on the server.
bool isRevokedSession(const class BackendAuthError& error);

// Rethrows `failure` as an account failure where it has a code (backend refusals,
// socket failures, table and storage failures, the branch store); other failures
// pass unchanged.
[[noreturn]] void rethrowAsAccountFailure(std::exception_ptr failure);

}  // namespace quorvel
