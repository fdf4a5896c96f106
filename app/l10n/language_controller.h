#pragma once
// The language of the user interface and its persistence in "language.json" in
// the data root: {"language":"es"|"en"|"pt"}, compact, the country not stored.

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>
#include <memory>

#include "app/core/file_system.h"
#include "app/core/serial_queue.h"

namespace quorvel {

class LanguageController : public QObject {
    Q_OBJECT

public:
    // The locale is reduced with `normalize`.
    explicit LanguageController(QString dataRoot, const QLocale& locale = QLocale::system(),
                                std::shared_ptr<FileSystem> fileSystem = localFileSystem(), QObject* parent = nullptr);

    // The controller for the data root: the system locale reduced with
    // `normalize`, replaced by the saved choice when "language.json" holds an
    // object whose "language" member is text. Never fails: an unreadable or
    // malformed file is ignored. Listeners are not notified.
    static QCoro::Task<std::unique_ptr<LanguageController>> load(
        QString dataRoot, QLocale systemLocale = QLocale::system(),
        std::shared_ptr<FileSystem> fileSystem = localFileSystem());

    // Switches to the language at once (listeners are notified before anything is
    // written), then saves the choice. A failed save keeps the new language for
    // this run, leaves the file as it was and throws the FileSystemError. Choosing
    // the language in effect does nothing. Saves run one after another in the
    // order of the choices, so the latest choice is the one left on disk.
    QCoro::Task<> setLocale(QLocale locale);

    // en -> en, pt (any country) -> pt_BR, anything else -> es.
    static QLocale normalize(const QLocale& locale);

    const QString& dataRoot() const { return dataRoot_; }
    const QLocale& locale() const { return locale_; }

signals:
    void localeChanged();

private:
    QString dataRoot_;
    QLocale locale_;
    std::shared_ptr<FileSystem> fileSystem_;
    SerialQueue saves_;
};

}  // namespace quorvel
