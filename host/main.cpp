// tovrin_pdf: the desktop program. It hands its PDF arguments to an instance that
// already runs, or becomes the running instance: it takes the data root for itself,
// clears working folders an earlier run left, opens the main window and runs the
// application's start-up in it.

#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/core/exit_drain.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/toolkit_translations.h"
#include "app/main/app_startup.h"
#include "app/platform/app_lifecycle.h"
#include "app/platform/data_root.h"
#include "app/platform/host_bridge.h"
#include "app/platform/native_path.h"
#include "app/platform/working_folders.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/theme.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "app/viewer/pdf_text_search.h"
#include "host/application.h"
#include "host/icon_button_names.h"
#include "host/main_window.h"
#include "host/menu_accessibility.h"
#include "host/scroll_area_accessibility.h"
#include "host/single_instance.h"

using namespace quorvel;

namespace {

AppStrings systemStrings() {
    return AppStrings(LanguageController::normalize(QLocale::system()));
}

// Says why this start ends, on the terminal and in a dialog.
void refuseStart(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox::warning(nullptr, QStringLiteral("PDF QUORVEL"), message);
}

// Names on the terminal the PDF arguments this start cannot open.
void reportUnopened(const QStringList& unopened) {
    const AppStrings strings = systemStrings();
    for (const QString& argument : unopened) {
        const QString line =
            strings.format("startup.fileNotOpened", {{QStringLiteral("path"), displayableNativeName(argument)}});
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
    std::fflush(stderr);
}

// How many left-out files a dialog names before "and N more".
constexpr int kNamedLeftOutFiles = 5;

// A file's name as it is, whatever it holds: control and direction characters are
// written as escapes (a name could otherwise break a line or show another name), and on
// screen the name is isolated so a right-to-left name keeps its place in the sentence.
QString exactName(const QString& name, bool onScreen) {
    QString shown;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool direction = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
                               u == 0x200F || u == 0x061C;
        if (c.category() == QChar::Other_Control || direction) {
            shown += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return onScreen ? QChar(0x2068) + shown + QChar(0x2069) : shown;
}

// The files of `leftOut` named in one message: on screen by their file names (the first
// few), on the terminal by their whole paths.
QString leftOutMessage(const AppStrings& strings, const QStringList& leftOut, bool wholePaths) {
    QStringList names;
    const int named = wholePaths ? int(leftOut.size()) : std::min(int(leftOut.size()), kNamedLeftOutFiles);
    for (int i = 0; i < named; ++i) {
        const QString& path = leftOut[i];
        names << exactName(displayableNativeName(wholePaths ? QStringView(path)
                                                            : QStringView(path).mid(path.lastIndexOf('/') + 1)),
                           !wholePaths);
    }
    QString files = names.join(QStringLiteral(", "));
    if (named < leftOut.size()) {
        files = strings.format("startup.filesLeftOutMore", {{QStringLiteral("files"), files},
                                                            {QStringLiteral("count"), int(leftOut.size()) - named}});
    }
    return strings.format("startup.filesLeftOut", {{QStringLiteral("files"), files}});
}

// The language the person chose in the program, else the system's, with Qt's own button
// texts in it: for a start that hands its files over and leaves.
std::unique_ptr<LanguageController> chosenLanguage() {
    std::unique_ptr<LanguageController> language;
    try {
        auto loading = LanguageController::load(applicationDataRoot());
        language = QCoro::waitFor(loading);
    } catch (...) {
        // No data root: the system's language.
        language = std::make_unique<LanguageController>(QString());
    }
    followToolkitTranslations(*language);
    return language;
}

// Names on the terminal the files this start did not hand over for want of room.
void reportLeftOut(const QStringList& leftOut) {
    if (leftOut.isEmpty()) return;
    std::fprintf(stderr, "%s\n", leftOutMessage(systemStrings(), leftOut, true).toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    host::Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovrin_pdf"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tovrin_pdf"));

    // The arguments as bytes: Qt's own list would lose a file name that is not UTF-8.
    const QStringList arguments = host::nativeArguments(argc, argv);
    const QStringList paths = host::collectStartupPdfPaths(arguments, QDir::currentPath());
    reportUnopened(host::unopenedPdfArguments(arguments, QDir::currentPath()));
    // Files past what one start hands over: named, on the terminal and on screen.
    const QStringList leftOut = host::leftOutStartupPdfPaths(arguments, QDir::currentPath());
    reportLeftOut(leftOut);

    // One running instance per executable and user: forward and leave when one runs.
    int instanceLock = -1;
    std::optional<host::InstanceEndpoint> endpoint;
    try {
        endpoint = host::InstanceEndpoint::forExecutable(host::ownExecutablePath());
    } catch (...) {
        // Without a private runtime folder this start runs on its own.
    }
    if (endpoint && host::forwardToRunningInstance(*endpoint, paths, instanceLock)) {
        // The running instance opens what was handed over; this start names the rest
        // before it leaves.
        if (!leftOut.isEmpty()) {
            const std::unique_ptr<LanguageController> language = chosenLanguage();
            QMessageBox box(QMessageBox::Warning, QStringLiteral("PDF QUORVEL"),
                            leftOutMessage(AppStrings(language->locale()), leftOut, false), QMessageBox::Ok);
            // File names are not markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return 0;
    }

    // One process per data root: another instance (another copy of the program) may
    // hold it; two writers would corrupt the library and the Vault.
    QString dataRoot;
    std::optional<DataRootLock> dataRootLock;
    try {
        dataRoot = applicationDataRoot();
        dataRootLock = DataRootLock::tryAcquire(dataRoot);
        if (!dataRootLock) {
            refuseStart(systemStrings().t("startup.alreadyRunning"));
            if (instanceLock >= 0) ::close(instanceLock);
            return 1;
        }
    } catch (...) {
        // The data root is unusable: start-up shows why, with Retry, and takes the
        // lock itself once the root opens.
    }

    const WorkingFoldersClaim workingFolders = WorkingFoldersClaim::startAndClearStale();

    theme::apply(application);
    host::IconButtonNames iconButtonNames;
    iconButtonNames.install();
    host::installScrollAreaAccessibility();
    host::installMenuAccessibility();
    HostBridge bridge;
    bridge.enqueuePendingPaths(paths);
    host::MainWindow window;
    host::InstanceServer server(
        [&bridge, &window](const QStringList& forwarded) {
            if (!bridge.enqueuePendingPaths(forwarded)) return false;
            window.bringToFront();
            return true;
        },
        [&bridge](const QStringList& forwarded) { return bridge.canEnqueuePendingPaths(forwarded); });
    // The instance lock tells every later start that this one receives its files: one
    // that cannot would leave them all waiting for nothing.
    if (endpoint && instanceLock >= 0 && !server.listen(endpoint->socketPath)) {
        refuseStart(systemStrings().t("startup.instanceFailed"));
        ::close(instanceLock);
        return 1;
    }

    AppLifecycle& lifecycle = AppLifecycle::instance();
    AppStartup startup(window, StartupEnvironment::desktop(), &bridge, PlatformServices::desktop());
    if (dataRootLock) startup.adoptDataRootLock(dataRoot, std::move(*dataRootLock));
    QObject::connect(&startup, &AppStartup::rootScreenShown, &window,
                     [&lifecycle, &window] { lifecycle.watchMainWindow(&window); });
    if (!leftOut.isEmpty()) {
        // Once, over the first screen, in the language the program shows; it leaves the
        // window usable while the files that fit open behind it.
        auto shown = std::make_shared<QMetaObject::Connection>();
        *shown = QObject::connect(
            &startup, &AppStartup::rootScreenShown, &window, [shown, &window, leftOut](QWidget* screen) {
                QObject::disconnect(*shown);
                auto* box =
                    new QMessageBox(QMessageBox::Warning, QStringLiteral("PDF QUORVEL"),
                                    leftOutMessage(AppStrings::of(screen), leftOut, false), QMessageBox::Ok, &window);
                box->setTextFormat(Qt::PlainText);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setWindowModality(Qt::NonModal);
                box->show();
            });
    }
    startup.openLibrary();

    const int exitCode = application.exec();
    // Synchronisation runs still waiting on the network end (their requests fail at
    // once) while everything they use still stands.
    ExitDrain::cancelAndWait(std::chrono::seconds(3));
    // Vault plaintext handed to another program goes with the program.
    VaultPdfActions::wipeStaleShareCopiesNow();
    // A stopped search may still be reading a page; the program's exit would pull its
    // tables from under it. A page that takes longer than this is left to the end of
    // the process, without the exit's clean-up.
    const bool searchesEnded = PdfTextSearchRun::stopAllAndWait(std::chrono::seconds(10));
    if (instanceLock >= 0) ::close(instanceLock);
    if (!searchesEnded) std::_Exit(exitCode);
    return exitCode;
}
