/*
 * Asks the host bridge whether this program opens PDFs by default, starts the change, and keeps a
 * small JSON record that the question was settled. Bridge calls that go wrong with a
 * PlatformCallError become an empty or false answer instead of reaching the caller. The record is
 * read and written in the background, and only its writing lets errors out.
 */
#include "app/platform/windows_default_pdf.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/time_limit.h"
#include "app/platform/host_bridge.h"

namespace quorvel {

WindowsDefaultPdf::WindowsDefaultPdf(HostBridge* bridge, Clock& clock, DefaultPdfAction action)
    : bridge_(bridge), clock_(clock), action_(action) {}

QCoro::Task<std::optional<bool>> WindowsDefaultPdf::isDefault() {
    // The bridge is held by a QPointer, which turns null once the object is destroyed, so this
    // also covers a host that has gone away.
    if (!bridge_) co_return std::nullopt;
    try {
        auto asking = bridge_->isDefaultPdfApp();
        auto limited = withTimeLimit(std::move(asking), clock_, kTimeLimit);
        co_return co_await limited;
    } catch (const PlatformCallError&) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> WindowsDefaultPdf::openSettings() {
    if (!bridge_) co_return false;
    if (action_ == DefaultPdfAction::openWindowsSettings) co_return bridge_->openDefaultPdfSettings();
    // No settings page to send the user to: the association is set for the user here.
    try {
        auto setting = bridge_->makeDefaultPdfApp();
        auto limited = withTimeLimit(std::move(setting), clock_, kDesktopActionLimit);
        const std::optional<bool> made = co_await limited;
        // No answer within the limit leaves `made` empty, which counts as not made.
        co_return made.value_or(false);
    } catch (const PlatformCallError&) {
        co_return false;
    }
}

WindowsDefaultPdfPreference::WindowsDefaultPdfPreference(QString directory) : directory_(std::move(directory)) {}

QString WindowsDefaultPdfPreference::filePath() const { return joinPath(directory_, kFileName); }

QCoro::Task<bool> WindowsDefaultPdfPreference::wasHandled() const {
    const QString path = filePath();
    // The path is copied into the closure, so the background work does not depend on this object.
    auto reading = inBackground([path] {
        try {
            const QByteArray text = localFileSystem()->readFile(path);
            const QJsonDocument document = QJsonDocument::fromJson(text);
            // The comparison is by type as well: a missing key, the number 1 or the text "true"
            // all give false.
            return document.isObject() && document.object().value(QStringLiteral("handled")) == QJsonValue(true);
        } catch (const AppError&) {
            return false;
        }
    });
    co_return co_await reading;
}

QCoro::Task<void> WindowsDefaultPdfPreference::markHandled() const {
    const QString directory = directory_;
    const QString path = filePath();
    // Process id and time keep two writers apart: process 41 at millisecond 7 writes to a name
    // ending in ".json.41.7000.tmp".
    const QString temporary = QStringLiteral("%1.%2.%3.tmp")
                                  .arg(path)
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(QDateTime::currentMSecsSinceEpoch() * 1000);
    auto writing = inBackground([directory, path, temporary] {
        auto fileSystem = localFileSystem();
        fileSystem->createDirectories(directory);
        try {
            fileSystem->writeFile(temporary, QByteArrayView("{\"handled\":true}"));
            // Flushed before the rename, so the record's name is not given to contents still
            // waiting to reach the disk.
            fileSystem->flushFile(temporary);
            fileSystem->rename(temporary, path);
        } catch (...) {
            try {
                // An error in this clean-up is swallowed so that the rethrow below reports the
                // original failure.
                if (fileSystem->status(temporary)) fileSystem->removeFile(temporary);
            } catch (...) {
            }
            throw;
        }
        try {
            // The record is already in place here, so trouble with a leftover sibling must not
            // turn success into failure.
            if (fileSystem->status(temporary)) fileSystem->removeFile(temporary);
        } catch (...) {
        }
    });
    co_await writing;
}

}  // namespace quorvel
