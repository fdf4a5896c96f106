#pragma once
// A private data root and a window to run the start-up sequence in.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "app/account/account_service.h"
#include "app/core/errors.h"
#include "app/main/app_startup.h"
#include "app/main/library_startup_error.h"
#include "app/main/tovrin_pdf_app.h"
#include "host/main_window.h"
#include "manual_clock.h"
#include "../test_support.h"

namespace quorvel::testing {

struct StartupHarness {
    QTemporaryDir dir;
    QString dataRoot = dir.filePath(QStringLiteral("pdf-quorvel"));
    // Before the window: the window's snack bar host keeps timers on it until the end.
    ManualClock clock;
    host::MainWindow window;
    StartupEnvironment environment;
    std::unique_ptr<AppStartup> startup;

    StartupHarness() {
        QDir().mkpath(dataRoot);
        environment.dataRoot = [this] { return dataRoot; };
        environment.systemLocale = QLocale(QLocale::English, QLocale::UnitedStates);
        environment.readLibraryOwnerId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    }

    void writeData(const QString& name, const QByteArray& bytes) {
        QFile file(QDir(dataRoot).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }

    // Runs the sequence once, with the harness's clock and no host.
    void start() {
        PlatformServices platform = PlatformServices::desktop();
        platform.clock = &clock;
        startup = std::make_unique<AppStartup>(window, environment, nullptr, platform);
        runTask(startup->openLibrary());
        drainEvents();
    }

    TovrinPdfApp* app() const { return qobject_cast<TovrinPdfApp*>(window.rootScreen()); }
    LibraryStartupError* error() const { return qobject_cast<LibraryStartupError*>(window.rootScreen()); }
};

}  // namespace quorvel::testing
