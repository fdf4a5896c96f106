#include "app/l10n/language_controller.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <optional>

#include "app/core/background.h"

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

// The saved code, or none when the file is missing, unreadable or not an object
// with a text member "language".
std::optional<QString> readSavedCode(FileSystem& fileSystem, const QString& dataRoot) {
    try {
        const QString path = joinPath(dataRoot, kFileName);
        if (!fileSystem.isFile(path)) return std::nullopt;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(fileSystem.readFile(path), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
        const QJsonValue language = document.object().value(QStringLiteral("language"));
        if (!language.isString()) return std::nullopt;
        return language.toString();
    } catch (...) {
        return std::nullopt;
    }
}

// Writes the bytes to a fresh temporary sibling, makes them durable and renames
// the sibling over "language.json". A failure leaves the previous file as it was.
void writeLanguageFile(FileSystem& fileSystem, const QString& dataRoot, const QByteArray& bytes) {
    // Unique per save, so that no save writes into another one's file.
    const QString temp = joinPath(dataRoot, kFileName + QStringLiteral(".tmp-") +
                                                QString::number(QRandomGenerator::system()->generate64(), 16));
    try {
        fileSystem.createDirectories(dataRoot);
        fileSystem.writeFile(temp, bytes);
        fileSystem.flushFile(temp);
        fileSystem.rename(temp, joinPath(dataRoot, kFileName));
        fileSystem.flushDirectory(dataRoot);
    } catch (...) {
        try {
            if (fileSystem.isFile(temp)) fileSystem.removeFile(temp);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

}  // namespace

LanguageController::LanguageController(QString dataRoot, const QLocale& locale,
                                       std::shared_ptr<FileSystem> fileSystem, QObject* parent)
    : QObject(parent), dataRoot_(std::move(dataRoot)), locale_(normalize(locale)), fileSystem_(std::move(fileSystem)) {}

QCoro::Task<std::unique_ptr<LanguageController>> LanguageController::load(QString dataRoot, QLocale systemLocale,
                                                                         std::shared_ptr<FileSystem> fileSystem) {
    auto controller = std::make_unique<LanguageController>(dataRoot, systemLocale, fileSystem);
    auto reading = inBackground([fileSystem, dataRoot] { return readSavedCode(*fileSystem, dataRoot); });
    const std::optional<QString> saved = co_await reading;
    if (saved) controller->locale_ = fromCode(*saved);
    co_return controller;
}

QCoro::Task<> LanguageController::setLocale(QLocale requested) {
    const QLocale next = normalize(requested);
    if (next == locale_) co_return;
    locale_ = next;
    const QString root = dataRoot_;
    const std::shared_ptr<FileSystem> fileSystem = fileSystem_;
    const QByteArray bytes = QByteArrayLiteral("{\"language\":\"") + codeOf(next) + QByteArrayLiteral("\"}");
    // Saves take turns in the order of the choices. Nothing after the notification
    // touches `this`: the turn fails with StateError if the controller is gone.
    auto waiting = saves_.acquire();
    emit localeChanged();
    SerialQueue::Turn turn = co_await std::move(waiting);
    auto saving = inBackground([fileSystem, root, bytes] { writeLanguageFile(*fileSystem, root, bytes); });
    co_await saving;
}

QLocale LanguageController::normalize(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::English: return english();
    case QLocale::Portuguese: return brazilianPortuguese();
    default: return spanish();
    }
}

}  // namespace quorvel
