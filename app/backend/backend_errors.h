#pragma once
// Failures the hosted backend reports, with its own codes kept exactly, so that each
// caller can map them (a duplicate key "23505", a missing procedure "PGRST202", a
// storage conflict "409", a revoked session "session_not_found", ...).
//
// A backend that cannot be reached at all is a ConnectionError for tables, storage
// and realtime, and a BackendAuthRetryableError for the sign-in service.

#include <QString>
#include <optional>

#include "app/core/errors.h"

namespace quorvel {

// The sign-in service refused: `code` is its error code ("invalid_credentials",
// "email_not_confirmed", "session_not_found", ...) when it gave one, `status` the
// HTTP status (0 when no answer came).
class BackendAuthError : public AppError {
public:
    BackendAuthError(std::optional<QString> code, int status, QString message);
    const std::optional<QString>& code() const { return code_; }
    int status() const { return status_; }

protected:
    BackendAuthError(std::optional<QString> code, int status, QString message, const char* kind);

private:
    std::optional<QString> code_;
    int status_;
};

// The sign-in service could not be reached (no answer, or a gateway said it is
// down); trying again later may work.
class BackendAuthRetryableError : public BackendAuthError {
public:
    BackendAuthRetryableError(int status, QString message);
};

// A table or procedure request failed: `code` is the database's error code
// ("23505", "23503", "P0001", "42P01", "42883", "42501", ...) or the REST layer's
// ("PGRST202", "PGRST205", "PGRST116", "PGRST301", ...).
class BackendTableError : public AppError {
public:
    BackendTableError(QString code, int status, QString message, QString details = {}, QString hint = {});
    const QString& code() const { return code_; }
    int status() const { return status_; }
    const QString& details() const { return details_; }
    const QString& hint() const { return hint_; }

private:
    QString code_;
    int status_;
    QString details_;
    QString hint_;
};

// A storage request failed: `statusCode` is the storage service's status as text
// ("404", "409", "413", ...), `error` its short error name.
class BackendStorageError : public AppError {
public:
    BackendStorageError(QString statusCode, QString error, QString message);
    const QString& statusCode() const { return statusCode_; }
    const QString& error() const { return error_; }

private:
    QString statusCode_;
    QString error_;
};

// The realtime service refused a broadcast sent over HTTP (status as given).
class BackendRealtimeError : public AppError {
public:
    BackendRealtimeError(int status, QString message);
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace quorvel
