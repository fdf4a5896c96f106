// tovrin_pdf: the desktop program. It hands its PDF arguments to an instance that
// already runs, or becomes the running instance: it takes the data root for itself,
// clears working folders an earlier run left, opens the main window and runs the
// application's start-up in it.

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/main/app_startup.h"
#include "app/platform/app_lifecycle.h"
#include "app/platform/data_root.h"
#include "app/platform/host_bridge.h"
#include "app/platform/working_folders.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/theme.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "host/icon_button_names.h"
#include "host/main_window.h"
#include "host/single_instance.h"

using namespace quorvel;

namespace {

// Says that another process owns this library, on the terminal and in a dialog.
void refuseSecondLibraryOwner() {
    const AppStrings strings(LanguageController::normalize(QLocale::system()));
    const QString message = strings.t("startup.alreadyRunning");
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox::warning(nullptr, QStringLiteral("PDF QUORVEL"), message);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovrin_pdf"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tovrin_pdf"));

    const QStringList paths = host::collectStartupPdfPaths(application.arguments().mid(1), QDir::currentPath());

    // One running instance per executable and user: forward and leave when one runs.
    int instanceLock = -1;
    std::optional<host::InstanceEndpoint> endpoint;
    try {
        endpoint = host::InstanceEndpoint::forExecutable(host::ownExecutablePath());
    } catch (...) {
        // Without a private runtime folder this start runs on its own.
    }
    if (endpoint && host::forwardToRunningInstance(*endpoint, paths, instanceLock)) return 0;

    // One process per data root: another instance (another copy of the program) may
    // hold it; two writers would corrupt the library and the Vault.
    std::optional<DataRootLock> dataRootLock;
    try {
        dataRootLock = DataRootLock::tryAcquire(applicationDataRoot());
        if (!dataRootLock) {
            refuseSecondLibraryOwner();
            if (instanceLock >= 0) ::close(instanceLock);
            return 1;
        }
    } catch (...) {
        // The data root is unusable: start-up shows why, with Retry.
    }

    const WorkingFoldersClaim workingFolders = WorkingFoldersClaim::startAndClearStale();

    theme::apply(application);
    host::IconButtonNames iconButtonNames;
    iconButtonNames.install();
    HostBridge bridge;
    bridge.enqueuePendingPaths(paths);
    host::MainWindow window;
    host::InstanceServer server([&bridge, &window](const QStringList& forwarded) {
        if (!bridge.enqueuePendingPaths(forwarded)) return false;
        window.bringToFront();
        return true;
    });
    if (endpoint && instanceLock >= 0) server.listen(endpoint->socketPath);

    AppLifecycle& lifecycle = AppLifecycle::instance();
    AppStartup startup(window, StartupEnvironment::desktop(), &bridge, PlatformServices::desktop());
    QObject::connect(&startup, &AppStartup::rootScreenShown, &window,
                     [&lifecycle, &window] { lifecycle.watchMainWindow(&window); });
    startup.openLibrary();

    const int exitCode = application.exec();
    // Vault plaintext handed to another program goes with the program.
    VaultPdfActions::wipeStaleShareCopiesNow();
    if (instanceLock >= 0) ::close(instanceLock);
    return exitCode;
}
