/*
 * Builds the backend failures by handing AppError the message, a kind name and a short details
 * text, and keeping the codes as members for callers to map. Base classes are initialized before
 * members, so the details text reads each code before it is moved into its member.
 */
#include "app/backend/backend_errors.h"

namespace quorvel {

namespace {
// A missing code is written as "none": no code with status 503 gives "code none, status 503".
QString authDetails(const std::optional<QString>& code, int status) {
    return QStringLiteral("code %1, status %2").arg(code.value_or(QStringLiteral("none"))).arg(status);
}
}  // namespace

BackendAuthError::BackendAuthError(std::optional<QString> code, int status, QString message)
    : BackendAuthError(std::move(code), status, std::move(message), "BackendAuthError") {}

// Lets a derived class pass its own kind name while sharing the details text and members.
BackendAuthError::BackendAuthError(std::optional<QString> code, int status, QString message, const char* kind)
    : AppError(std::move(message), kind, authDetails(code, status)), code_(std::move(code)), status_(status) {}

// Never carries a service code, so code() is empty and only the status tells cases apart.
BackendAuthRetryableError::BackendAuthRetryableError(int status, QString message)
    : BackendAuthError(std::nullopt, status, std::move(message), "BackendAuthRetryableError") {}

BackendTableError::BackendTableError(QString code, int status, QString message, QString details, QString hint)
    : AppError(std::move(message), "BackendTableError", QStringLiteral("code %1, status %2").arg(code).arg(status)),
      code_(std::move(code)),
      status_(status),
      details_(std::move(details)),
      hint_(std::move(hint)) {}

BackendStorageError::BackendStorageError(QString statusCode, QString error, QString message)
    : AppError(std::move(message), "BackendStorageError", QStringLiteral("status %1, %2").arg(statusCode, error)),
      statusCode_(std::move(statusCode)),
      error_(std::move(error)) {}

BackendRealtimeError::BackendRealtimeError(int status, QString message)
    : AppError(std::move(message), "BackendRealtimeError", QStringLiteral("status %1").arg(status)), status_(status) {}

}  // namespace quorvel
