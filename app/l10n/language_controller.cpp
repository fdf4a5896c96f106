#include "app/l10n/language_controller.h"

#include <QCoroFuture>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrent>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/core/errors.h"

namespace quorvel {

namespace {

const QString kFileName = QStringLiteral("language.json");

QLocale spanish() { return QLocale(QLocale::Spanish); }
QLocale english() { return QLocale(QLocale::English); }
QLocale brazilianPortuguese() { return QLocale(QLocale::Portuguese, QLocale::Brazil); }

// The saved member is a bare language code; only the two exact codes choose
// another language than Spanish.
QLocale fromCode(const QString& code) {
    if (code == u"en") return english();
    if (code == u"pt") return brazilianPortuguese();
    return spanish();
}

QByteArray codeOf(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::English: return "en";
    case QLocale::Portuguese: return "pt";
    default: return "es";
    }
}

std::filesystem::path toPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

QString fromPath(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

// The saved code, or none when the file is missing, unreadable or not an object
// with a text member "language".
std::optional<QString> readSavedCode(const QString& dataRoot) {
    QFile file(fromPath(toPath(dataRoot) / toPath(kFileName)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A language choice is a few bytes; anything large is not ours.
    constexpr qint64 kMaxBytes = 4096;
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue language = document.object().value(QStringLiteral("language"));
    if (!language.isString()) return std::nullopt;
    return language.toString();
}

void flushToDisk(QFile& file) {
    if (!file.flush()) throw FileSystemError(QStringLiteral("No se pudo escribir el idioma"), file.fileName());
#ifdef Q_OS_WIN
    const int result = ::_commit(file.handle());
#else
    const int result = ::fsync(file.handle());
#endif
    if (result != 0) throw FileSystemError(QStringLiteral("No se pudo escribir el idioma"), file.fileName(), errno);
}

// Writes the bytes to a fresh temporary sibling, flushes it to disk and renames
// it over "language.json". Runs on the save thread; returns the failure instead
// of throwing it across the thread.
std::exception_ptr writeLanguageFile(const QString& dataRoot, const QByteArray& bytes) {
    const std::filesystem::path root = toPath(dataRoot);
    const std::filesystem::path target = root / toPath(kFileName);
    // Unique per save, so that a save never writes into another one's file.
    const QString tempName = kFileName + QStringLiteral(".tmp-") +
                             QString::number(QRandomGenerator::system()->generate64(), 16);
    const std::filesystem::path temp = root / toPath(tempName);
    try {
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        if (ec) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta de datos"), dataRoot, ec.value());
        {
            QFile file(fromPath(temp));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw FileSystemError(QStringLiteral("No se pudo escribir el idioma"), file.fileName());
            if (file.write(bytes) != bytes.size())
                throw FileSystemError(QStringLiteral("No se pudo escribir el idioma"), file.fileName());
            flushToDisk(file);
        }
        std::filesystem::rename(temp, target, ec);
        if (ec) throw FileSystemError(QStringLiteral("No se pudo guardar el idioma"), fromPath(target), ec.value());
        return nullptr;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::current_exception();
    }
}

}  // namespace

LanguageController::LanguageController(QString dataRoot, const QLocale& locale, QObject* parent)
    : QObject(parent), dataRoot_(std::move(dataRoot)), locale_(normalize(locale)) {
    saves_.setMaxThreadCount(1);
}

LanguageController::~LanguageController() = default;

QCoro::Task<std::unique_ptr<LanguageController>> LanguageController::load(QString dataRoot, QLocale systemLocale) {
    auto controller = std::make_unique<LanguageController>(dataRoot, systemLocale);
    // Temporaries inside a co_await expression are destroyed twice by GCC 12, so
    // the future is a named local.
    QFuture<std::optional<QString>> reading = QtConcurrent::run([dataRoot] { return readSavedCode(dataRoot); });
    const std::optional<QString> saved = co_await reading;
    if (saved) controller->locale_ = fromCode(*saved);
    co_return controller;
}

QCoro::Task<> LanguageController::setLocale(QLocale requested) {
    const QLocale next = normalize(requested);
    if (next == locale_) co_return;
    locale_ = next;
    const QString root = dataRoot_;
    const QByteArray bytes = QByteArrayLiteral("{\"language\":\"") + codeOf(next) + QByteArrayLiteral("\"}");
    QThreadPool* saves = &saves_;
    emit localeChanged();
    // Only values cross to the save thread; nothing below touches `this`.
    QFuture<std::exception_ptr> saving = QtConcurrent::run(saves, [root, bytes] { return writeLanguageFile(root, bytes); });
    const std::exception_ptr failure = co_await saving;
    if (failure) std::rethrow_exception(failure);
}

QLocale LanguageController::normalize(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::English: return english();
    case QLocale::Portuguese: return brazilianPortuguese();
    default: return spanish();
    }
}

}  // namespace quorvel
