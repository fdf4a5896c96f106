/*
 * Builds the application's exceptions, each with a message and a diagnostic text. A constructor
 * passes its message, its kind and any details up to AppError, which joins them through describe;
 * the more specific classes also keep their values as fields. Bases are initialized before
 * members, so the details are composed from the parameters before these are moved into the fields.
 */
#include "app/core/errors.h"

namespace quorvel {

namespace {
// A RangeError for argument microseconds with value 5 reads "RangeError: Fecha no válida (argument
// microseconds, value 5)". Without details the parentheses are left out.
QByteArray describe(const char* kind, const QString& message, const QString& details) {
    QString text = QLatin1String(kind) + QStringLiteral(": ") + message;
    if (!details.isEmpty()) text += QStringLiteral(" (") + details + QLatin1Char(')');
    return text.toUtf8();
}

QString argumentDetails(const QString& name, const std::optional<QString>& value) {
    QString details = QStringLiteral("argument ") + name;
    // Tests presence, not content: an empty value is still mentioned, and so is OS error 0 in
    // fileDetails.
    if (value) details += QStringLiteral(", value ") + *value;
    return details;
}

QString fileDetails(const QString& path, const std::optional<int>& osError) {
    QString details = QStringLiteral("path ") + path;
    if (osError) details += QStringLiteral(", OS error ") + QString::number(*osError);
    return details;
}
}  // namespace

// what_ is made from message_, since the parameter has been moved from by then; message_ must
// therefore stay declared before what_.
AppError::AppError(QString message, const char* kind, const QString& details)
    : message_(std::move(message)), what_(describe(kind, message_, details)) {}

FormatError::FormatError(QString message, std::optional<qint64> offset)
    : AppError(std::move(message), "FormatError", offset ? QStringLiteral("at byte ") + QString::number(*offset) : QString()),
      offset_(offset) {}

ArgumentError::ArgumentError(QString name, QString message, std::optional<QString> value)
    : ArgumentError(std::move(name), std::move(message), std::move(value), "ArgumentError") {}

// Takes the kind so that RangeError can show its own name and still be caught as an ArgumentError.
ArgumentError::ArgumentError(QString name, QString message, std::optional<QString> value, const char* kind)
    : AppError(std::move(message), kind, argumentDetails(name, value)),
      name_(std::move(name)),
      value_(std::move(value)) {}

RangeError::RangeError(QString name, QString message, std::optional<QString> value)
    : ArgumentError(std::move(name), std::move(message), std::move(value), "RangeError") {}

StateError::StateError(QString message) : AppError(std::move(message), "StateError") {}

UnsupportedError::UnsupportedError(QString message) : AppError(std::move(message), "UnsupportedError") {}

TypeError::TypeError(QString message) : AppError(std::move(message), "TypeError") {}

TimeoutError::TimeoutError(QString message) : AppError(std::move(message), "TimeoutError") {}

ConnectionError::ConnectionError(QString message) : AppError(std::move(message), "ConnectionError") {}

HttpError::HttpError(QString message) : AppError(std::move(message), "HttpError") {}

FileSystemError::FileSystemError(QString message, QString path, std::optional<int> osError)
    : AppError(std::move(message), "FileSystemError", fileDetails(path, osError)),
      path_(std::move(path)),
      osError_(osError) {}

// An absent message becomes an empty one for AppError, while platformMessage_ keeps the difference
// between absent and empty.
PlatformCallError::PlatformCallError(QString code, std::optional<QString> message)
    : AppError(message.value_or(QString()), "PlatformCallError", QStringLiteral("code ") + code),
      code_(std::move(code)),
      platformMessage_(std::move(message)) {}

MissingPlatformHandlerError::MissingPlatformHandlerError(QString channel, QString method)
    : AppError(QStringLiteral("No hay un controlador de plataforma para ") + method + QStringLiteral(" en ") + channel,
               "MissingPlatformHandlerError"),
      channel_(std::move(channel)),
      method_(std::move(method)) {}

}  // namespace quorvel
