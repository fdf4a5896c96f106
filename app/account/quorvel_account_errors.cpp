/*
 * Reduces failures of sign-in calls, table and storage calls, connections and the branch store to
 * one set of account codes. rethrowAsAccountFailure is the way in: it reopens a captured
 * exception, matches it by type and throws the account exception instead. For sign-in failures it
 * asks authErrorCode, which looks at the exception's type first, then for a revoked session, then
 * at the service's code text.
 */
#include "app/account/quorvel_account_errors.h"

#include "app/backend/backend_errors.h"

namespace quorvel {

QString accountErrorCodeName(QuorvelAccountErrorCode code) {
    // Without a default label a compiler can warn when a new enumerator has no name here. The
    // return after the switch catches values outside the enumeration.
    switch (code) {
    case QuorvelAccountErrorCode::signedOut: return QStringLiteral("signedOut");
    case QuorvelAccountErrorCode::emailVerificationRequired: return QStringLiteral("emailVerificationRequired");
    case QuorvelAccountErrorCode::invalidCredentials: return QStringLiteral("invalidCredentials");
    case QuorvelAccountErrorCode::invalidRecoveryCode: return QStringLiteral("invalidRecoveryCode");
    case QuorvelAccountErrorCode::passwordChangeUnconfirmed: return QStringLiteral("passwordChangeUnconfirmed");
    case QuorvelAccountErrorCode::weakPassword: return QStringLiteral("weakPassword");
    case QuorvelAccountErrorCode::alreadyRegistered: return QStringLiteral("alreadyRegistered");
    case QuorvelAccountErrorCode::rateLimited: return QStringLiteral("rateLimited");
    case QuorvelAccountErrorCode::invalidInput: return QStringLiteral("invalidInput");
    case QuorvelAccountErrorCode::network: return QStringLiteral("network");
    case QuorvelAccountErrorCode::backendUnavailable: return QStringLiteral("backendUnavailable");
    case QuorvelAccountErrorCode::differentLibraryOwner: return QStringLiteral("differentLibraryOwner");
    case QuorvelAccountErrorCode::libraryOwnerUnavailable: return QStringLiteral("libraryOwnerUnavailable");
    case QuorvelAccountErrorCode::vaultCredentialUnavailable: return QStringLiteral("vaultCredentialUnavailable");
    case QuorvelAccountErrorCode::legacyMigrationRequired: return QStringLiteral("legacyMigrationRequired");
    case QuorvelAccountErrorCode::vaultMigrationRequired: return QStringLiteral("vaultMigrationRequired");
    }
    return QStringLiteral("unknown");
}

QuorvelAccountException::QuorvelAccountException(QuorvelAccountErrorCode code)
    : AppError(QStringLiteral("QuorvelAccountException(%1)").arg(accountErrorCodeName(code)), "QuorvelAccountException"),
      code_(code) {}

// The message already has its final form from the constructor, unlike the configuration exception,
// which adds its prefix here in text().
QString QuorvelAccountException::text() const { return message(); }

QuorvelAccountConfigException::QuorvelAccountConfigException(QString message)
    : AppError(std::move(message), "QuorvelAccountConfigException") {}

QString QuorvelAccountConfigException::text() const {
    return QStringLiteral("QuorvelAccountConfigException: ") + message();
}

QuorvelSecureStorageException::QuorvelSecureStorageException()
    : AppError(QStringLiteral("Secure account storage is unavailable."), "QuorvelSecureStorageException") {}

QuorvelVaultBranchStoreException::QuorvelVaultBranchStoreException()
    : AppError(QStringLiteral("Vault branch secret storage failed."), "QuorvelVaultBranchStoreException") {}

bool isRevokedSession(const BackendAuthError& error) {
    // When the service sent a code, the code alone decides. The message text is consulted only
    // without one, and then only together with status 403.
    if (error.code()) {
        const QString& code = *error.code();
        return code == QLatin1String("session_not_found") || code == QLatin1String("session_expired") ||
               code == QLatin1String("session_missing");
    }
    return error.status() == 403 && error.message().trimmed().toLower() == QLatin1String("session not found");
}

QuorvelAccountErrorCode authErrorCode(const BackendAuthError& error) {
    // This test must stay first: an unreachable service says nothing about the session, so it must
    // not end as signedOut.
    if (dynamic_cast<const BackendAuthRetryableError*>(&error)) return QuorvelAccountErrorCode::network;
    if (isRevokedSession(error)) return QuorvelAccountErrorCode::signedOut;
    // A missing code becomes an empty string, matches none of the cases and ends as
    // backendUnavailable.
    const QString code = error.code().value_or(QString());
    if (code == QLatin1String("email_not_confirmed")) return QuorvelAccountErrorCode::emailVerificationRequired;
    // signInDerivedOrLegacy sends the typed password only after this result. Another code mapped
    // here would widen the cases in which that happens.
    if (code == QLatin1String("invalid_credentials") || code == QLatin1String("invalid_grant")) {
        return QuorvelAccountErrorCode::invalidCredentials;
    }
    // Reusing the old password is reported as a weak one; there is no separate account code for
    // it.
    if (code == QLatin1String("weak_password") || code == QLatin1String("same_password")) {
        return QuorvelAccountErrorCode::weakPassword;
    }
    if (code == QLatin1String("user_already_exists") || code == QLatin1String("email_exists")) {
        return QuorvelAccountErrorCode::alreadyRegistered;
    }
    if (code == QLatin1String("over_email_send_rate_limit") || code == QLatin1String("over_request_rate_limit")) {
        return QuorvelAccountErrorCode::rateLimited;
    }
    return QuorvelAccountErrorCode::backendUnavailable;
}

// `failure` must hold an exception, because rethrowing a null pointer is undefined. A type without
// a clause below, such as QuorvelSecureStorageException, leaves the function as it came.
void rethrowAsAccountFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QuorvelAccountException&) {
        // Already translated: the code chosen where the failure arose is kept.
        throw;
    } catch (const BackendAuthError& error) {
        // authErrorCode gets the caught object by reference, so its dynamic_cast still sees the
        // derived type.
        throw QuorvelAccountException(authErrorCode(error));
    } catch (const ConnectionError&) {
        throw QuorvelAccountException(QuorvelAccountErrorCode::network);
    } catch (const BackendTableError&) {
        throw QuorvelAccountException(QuorvelAccountErrorCode::backendUnavailable);
    } catch (const BackendStorageError&) {
        throw QuorvelAccountException(QuorvelAccountErrorCode::backendUnavailable);
    } catch (const QuorvelVaultBranchStoreException&) {
        throw QuorvelAccountException(QuorvelAccountErrorCode::vaultCredentialUnavailable);
    }
}

}  // namespace quorvel
