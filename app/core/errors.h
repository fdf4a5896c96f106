#pragma once
// Failure kinds of the application layers.
//
// Every failure the application throws is one of these kinds or an area's own
// exception type. Each carries a fixed message text (Spanish); the user never sees
// it directly: the localized-error mapping chooses a sentence by the kind, by codes
// and by words of the message, so those words are part of the interface.
//
// `message()` is the fixed text exactly as given; `what()` adds the details (argument
// name and value, path, error number, code) for developers.

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace quorvel {

// Common base: code that must turn any application failure into text catches this.
class AppError : public std::exception {
public:
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.constData(); }

protected:
    // `kind` names the type in `what()`; `details` may be empty.
    AppError(QString message, const char* kind, const QString& details = {});

private:
    QString message_;
    QByteArray what_;
};

// Malformed data or input; `offset` is the byte position of the fault in the input
// when one is known.
class FormatError : public AppError {
public:
    explicit FormatError(QString message = QStringLiteral("Formato no válido"),
                         std::optional<qint64> offset = std::nullopt);
    const std::optional<qint64>& offset() const { return offset_; }

private:
    std::optional<qint64> offset_;
};

// A rejected argument: its name, the message and the rejected value (none when the
// value is not worth showing).
class ArgumentError : public AppError {
public:
    ArgumentError(QString name, QString message, std::optional<QString> value = std::nullopt);
    const QString& name() const { return name_; }
    const std::optional<QString>& value() const { return value_; }

protected:
    ArgumentError(QString name, QString message, std::optional<QString> value, const char* kind);

private:
    QString name_;
    std::optional<QString> value_;
};

// An index outside its range; a kind of argument error.
class RangeError : public ArgumentError {
public:
    RangeError(QString name, QString message = QStringLiteral("Valor fuera de rango"),
               std::optional<QString> value = std::nullopt);
};

// The operation is not allowed now.
class StateError : public AppError {
public:
    explicit StateError(QString message = QStringLiteral("Operación no permitida en este estado"));
};

// The operation is not supported (including an unknown newer format version).
class UnsupportedError : public AppError {
public:
    explicit UnsupportedError(QString message = QStringLiteral("Operación no admitida"));
};

// A stored value of the wrong type.
class TypeError : public AppError {
public:
    explicit TypeError(QString message = QStringLiteral("Tipo de dato no válido"));
};

// A wait that ran out of time.
class TimeoutError : public AppError {
public:
    explicit TimeoutError(QString message = QStringLiteral("Se agotó el tiempo de espera"));
};

// A network connection that could not be made or broke.
class ConnectionError : public AppError {
public:
    explicit ConnectionError(QString message = QStringLiteral("No se pudo conectar"));
};

// A violation of the HTTP protocol (including a failed redirect).
class HttpError : public AppError {
public:
    explicit HttpError(QString message = QStringLiteral("Error del protocolo HTTP"));
};

// A file-system call that failed: the path concerned and the operating system's
// error number when known (POSIX numbers: ENOENT, EACCES, ENOSPC, ...).
class FileSystemError : public AppError {
public:
    FileSystemError(QString message, QString path, std::optional<int> osError = std::nullopt);
    const QString& path() const { return path_; }
    const std::optional<int>& osError() const { return osError_; }

private:
    QString path_;
    std::optional<int> osError_;
};

// A failure returned by a platform call: a code and an optional message.
class PlatformCallError : public AppError {
public:
    explicit PlatformCallError(QString code, std::optional<QString> message = std::nullopt);
    const QString& code() const { return code_; }
    // The message as the platform gave it; none when it gave none (`message()` is
    // then empty).
    const std::optional<QString>& platformMessage() const { return platformMessage_; }

private:
    QString code_;
    std::optional<QString> platformMessage_;
};

// No handler is registered for a platform call.
class MissingPlatformHandlerError : public AppError {
public:
    MissingPlatformHandlerError(QString channel, QString method);
    const QString& channel() const { return channel_; }
    const QString& method() const { return method_; }

private:
    QString channel_;
    QString method_;
};

}  // namespace quorvel
