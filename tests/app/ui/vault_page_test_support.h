#pragma once
// A Vault page's world for the tests: a library on disk, the Vault beside it with an
// in-memory secret store and a one-round key derivation, a clock that stands still,
// a life cycle the test moves, and the idle setting and route grace of their own.

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <memory>

#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/platform/app_lifecycle.h"
#include "app/platform/file_dialogs.h"
#include "app/ui/vault/vault_page_controller.h"
#include "app/vault/vault_idle_settings.h"
#include "app/vault/vault_repository.h"
#include "manual_clock.h"
#include "tests/app/vault/vault_test_support.h"

class QStackedWidget;

namespace quorvel {
class Navigator;
}

namespace quorvel::testing {

// A small PDF that the library accepts and Qt PDF shows (one page with a line of text).
QByteArray onePagePdf(const QString& line);
// A PDF of these objects (numbered from 1, the first the catalog) with its cross-reference table.
QByteArray pdfFromObjects(const QList<QByteArray>& objects);

class VaultWorld {
public:
    VaultWorld()
        : idle([root = data.path()] { return root; }),
          grace(idle, clock, lifecycle) {
        library = std::make_unique<DocumentRepository>(data.path(), [](QString) -> QCoro::Task<void> { co_return; });
        runTask(library->load());
    }
    ~VaultWorld() { grace.clear(); }

    VaultPageEnvironment environment() {
        VaultPageEnvironment environment;
        environment.idleSettings = &idle;
        environment.routeGrace = &grace;
        environment.clock = &clock;
        environment.lifecycle = &lifecycle;
        environment.makeRepository = [this](const QString& directory) {
            VaultRepositoryOptions options;
            if (fileSystem) options.fileSystem = fileSystem;
            options.secretBackend = vault.backend;
            options.now = vault.clock.function();
            options.deviceRecordLockWait = deviceRecordLockWait;
            // While `slowDerivation` is set a derivation waits one second of the clock, so
            // that a test can act while a PIN submission runs.
            options.keyDerivation = [this, quick = vault.derivation.function()](SecretBytes password,
                                                                                  QByteArray salt) -> QCoro::Task<SecretBytes> {
                if (slowDerivation) {
                    auto waiting = clock.sleep(std::chrono::seconds(1));
                    co_await waiting;
                }
                auto deriving = quick(std::move(password), std::move(salt));
                SecretBytes key = co_await deriving;
                co_return key;
            };
            return std::make_shared<VaultRepository>(directory, std::move(options));
        };
        environment.signedInAccountId = [this] { return account; };
        environment.syncBeforeClose = syncBeforeClose;
        return environment;
    }

    // A controller whose configuration load has finished.
    std::unique_ptr<VaultPageController> page(VaultPageArguments arguments = {}) {
        auto controller = std::make_unique<VaultPageController>(*library, std::move(arguments), environment());
        waitUntil([&] { return controller->hasPin().has_value() || controller->loadFailed(); });
        return controller;
    }

    // Types `pin` digit by digit and waits until the submission ends.
    static void type(VaultPageController& page, const QString& pin) {
        for (const QChar digit : pin) page.digit(digit);
        waitUntil([&] { return !page.busy(); });
    }

    // A page with a created, open Vault (PIN 123456).
    std::unique_ptr<VaultPageController> unlockedPage(VaultPageArguments arguments = {}) {
        auto controller = page(std::move(arguments));
        if (controller->pinStage() == VaultPageController::PinStage::create) {
            type(*controller, QStringLiteral("123456"));
        }
        type(*controller, QStringLiteral("123456"));
        return controller;
    }

    // Writes a PDF file outside the library and returns its path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = outside.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // Makes `window` a window of routes whose platform scope has this world's clock and
    // life cycle (and `dialogs` when given), with `home` as the first route, and shows
    // it at `size`.
    Navigator* showRoutes(QStackedWidget& window, QWidget* home, QSize size,
                          std::shared_ptr<FileDialogs> dialogs = nullptr);

    LibraryDocument importIntoLibrary(const QString& name, const QString& line,
                                      std::optional<QString> folderId = std::nullopt) {
        LibraryImportOptions options;
        options.folderId = std::move(folderId);
        return runTask(library->importStream(ByteSource::bytes(onePagePdf(line)), name, options));
    }

    QTemporaryDir data;
    QTemporaryDir outside;
    // The Vault's file system when set (the local one otherwise).
    std::shared_ptr<FileSystem> fileSystem;
    VaultHarness vault;
    ManualClock clock;
    AppLifecycle lifecycle;
    VaultIdleSettings idle;
    VaultRouteGrace grace;
    std::optional<QString> account;
    bool slowDerivation = false;
    // How long an unlock waits for another process's hold on the device record.
    std::chrono::milliseconds deviceRecordLockWait{10000};
    // The run a page makes before it closes after moving an item in; none: the page's own.
    std::function<QCoro::Task<bool>()> syncBeforeClose;
    std::unique_ptr<DocumentRepository> library;
};

}  // namespace quorvel::testing
