/*
 * Runs start-up as one coroutine, openLibrary(), which fills a TovrinPdfApp::Fields step by step
 * and moves it into the root screen. The helpers in the unnamed namespace are defaults that
 * desktop() puts into a StartupEnvironment; the constructor uses them for callbacks the caller
 * left empty. The lock on the data root comes first, because clean-up and loading follow it.
 * Failures of the idle setting, the owner id and the account stack are absorbed where they occur,
 * while others reach the outer catch and become the error screen.
 */
#include "app/main/app_startup.h"

#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/account/account_service.h"
#include "app/account/account_stack.h"
#include "app/account/profile_photo.h"
#include "app/account/quorvel_account_config.h"
#include "app/account/secure_library_owner_store.h"
#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/data/library_pdf_check.h"
#include "app/diagnostics/vault_face_id_trace.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/main/library_startup_error.h"
#include "app/main/tovrin_pdf_app.h"
#include "app/platform/data_root.h"
#include "app/platform/host_bridge.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/vault_idle_settings.h"

namespace quorvel {

namespace {

// The shared idle setting of the Vault, read from the data root once per run.
QCoro::Task<void> loadVaultIdleSetting(QString) {
    auto loading = VaultIdleSettings::shared().load();
    co_await loading;
}

// The Vault store's Face ID trace files, removed when present; never fails.
QCoro::Task<void> removeVaultTraces(QString dataRoot) {
    // The lambda holds its own copy of the path, so the background work does not depend on this
    // coroutine's parameter.
    auto removing = inBackground([dataRoot] { VaultFaceIdTrace(dataRoot).removeStoredTracesIfDisabled(); });
    co_await removing;
}

QCoro::Task<std::optional<QString>> readOwnerFromSecureStorage() {
    SecureLibraryOwnerStore store;
    // The store lives in the coroutine frame, so it outlasts the read it starts.
    auto reading = store.readOwnerId();
    co_return co_await reading;
}

// The build's backend, when it has one; its settings are checked here, so an invalid
// one leaves the program without accounts like a missing one.
QCoro::Task<std::unique_ptr<AccountService>> buildConfiguredAccountService() {
    // The exception type matters: TovrinPdfApp rethrows the kept error and switches the account
    // features off for this type, whereas another failure leaves them on with the error attached.
    if (!QuorvelAccountConfig::hasBuildSettings()) throw AccountsNotConfiguredError();
    QuorvelAccountConfig config = QuorvelAccountConfig::fromEnvironment();
    auto building = buildAccountStack(std::move(config));
    std::unique_ptr<QuorvelAccountService> service = co_await building;
    co_return std::unique_ptr<AccountService>(std::move(service));
}

}  // namespace

// Returns how many entries were removed; a folder that is absent or cannot be opened gives 0. With
// "convertido-7.pdf" and "notes.pdf" inside, only the first is taken.
int clearInterruptedOfficeConversions(const QString& dataRoot) {
    const QString folder = dataRoot + QStringLiteral("/office-conversion");
    const QByteArray native = QFile::encodeName(folder);
    // O_NOFOLLOW refuses a symbolic link in the folder's place and O_DIRECTORY refuses a plain
    // file, so either one ends in the early return.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns the descriptor and closedir() closes it; only on failure must it
    // be closed here.
    if (!dir) {
        ::close(fd);
        return 0;
    }
    // The names are gathered first and removed after the listing is closed, so the directory does
    // not change while it is being read.
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1String("convertido-")) && name.endsWith(QLatin1String(".pdf"))) names << name;
    }
    ::closedir(dir);
    int removed = 0;
    for (const QString& name : names) {
        // A document's converted text: overwritten before it goes (a link only goes).
        if (wipeAndRemoveTreeNoFollow(folder + QLatin1Char('/') + name)) ++removed;
    }
    return removed;
}

AccountsNotConfiguredError::AccountsNotConfiguredError()
    : StateError(QStringLiteral("No hay un servicio de cuentas configurado")) {}

StartupEnvironment StartupEnvironment::desktop() {
    StartupEnvironment environment;
    environment.dataRoot = applicationDataRoot;
    environment.validatePdf = checkLibraryPdf;
    environment.loadVaultIdleSettings = loadVaultIdleSetting;
    environment.removeDiagnosticTraces = removeVaultTraces;
    // The qualification is needed: inside this member function the bare name would find the field
    // of the same name, not the free function.
    environment.discardInterruptedProfilePhoto = quorvel::discardInterruptedProfilePhoto;
    environment.readLibraryOwnerId = readOwnerFromSecureStorage;
    environment.buildAccountService = buildConfiguredAccountService;
    return environment;
}

AppStartup::AppStartup(RootHost& host, StartupEnvironment environment, HostBridge* bridge, PlatformServices platform,
                       QObject* parent)
    : QObject(parent), host_(host), environment_(std::move(environment)), bridge_(bridge), platform_(std::move(platform)) {
    // Only empty callbacks are filled, so a test can replace one and keep the rest. The locale
    // needs no check, as its member initializer already gives it a value.
    const StartupEnvironment defaults = StartupEnvironment::desktop();
    if (!environment_.dataRoot) environment_.dataRoot = defaults.dataRoot;
    if (!environment_.validatePdf) environment_.validatePdf = defaults.validatePdf;
    if (!environment_.loadVaultIdleSettings) environment_.loadVaultIdleSettings = defaults.loadVaultIdleSettings;
    if (!environment_.removeDiagnosticTraces) environment_.removeDiagnosticTraces = defaults.removeDiagnosticTraces;
    if (!environment_.discardInterruptedProfilePhoto) {
        environment_.discardInterruptedProfilePhoto = defaults.discardInterruptedProfilePhoto;
    }
    if (!environment_.readLibraryOwnerId) environment_.readLibraryOwnerId = defaults.readLibraryOwnerId;
    if (!environment_.buildAccountService) environment_.buildAccountService = defaults.buildAccountService;
}

// openLibrary() does not await this task, so a slow restore does not hold back the screen.
// Exceptions end here because no caller would receive them.
QCoro::Task<void> AppStartup::restoreAccountInBackground(QPointer<AccountService> service) {
    if (!service) co_return;
    try {
        auto loading = service->loadCurrentAccount();
        co_await loading;
    } catch (...) {
    }
}

// Root and lock are stored together so that a retry can tell whether it already holds the lock for
// the same root. The parameter has been moved from by the time of the clean-up, which therefore
// reads the member.
void AppStartup::adoptDataRootLock(QString root, DataRootLock lock) {
    lockedRoot_ = std::move(root);
    dataRootLock_ = std::move(lock);
    // Only the holder of the root may clear what a run before it left there.
    clearInterruptedOfficeConversions(lockedRoot_);
}

QCoro::Task<void> AppStartup::openLibrary() {
    // The token stays in the coroutine frame and can be asked after this object is gone. Each
    // await below is a point where that may happen, so members are touched again only after the
    // test.
    const Liveness::Token alive = liveness_.token();
    try {
        const QString dataRoot = environment_.dataRoot();
        // One process per data root, on a retry too: two writers would corrupt the
        // library and the Vault.
        if (!dataRootLock_ || lockedRoot_ != dataRoot) {
            std::optional<DataRootLock> lock = DataRootLock::tryAcquire(dataRoot);
            if (!lock) {
                // The translated text itself is thrown and the outer catch takes it. The saved
                // language is not loaded yet, so the system's is used.
                throw AppStrings(LanguageController::normalize(environment_.systemLocale)).t("startup.alreadyRunning");
            }
            adoptDataRootLock(dataRoot, std::move(*lock));
        }

        try {
            // A failed load must not keep the library shut; the liveness test after the catch
            // covers both outcomes.
            auto loadingIdle = environment_.loadVaultIdleSettings(dataRoot);
            co_await loadingIdle;
        } catch (...) {
        }
        if (!alive) co_return;

        // Neither this step nor the photo clean-up has an inner catch, so an exception from either
        // would end in the error screen.
        auto removingTraces = environment_.removeDiagnosticTraces(dataRoot);
        co_await removingTraces;
        if (!alive) co_return;

        auto discarding = environment_.discardInterruptedProfilePhoto();
        co_await discarding;
        if (!alive) co_return;

        // Local to this run: a failure drops the half-filled stores during unwinding and keeps
        // only the lock, so Retry builds new ones.
        TovrinPdfApp::Fields fields;
        // The first account to bind claims the library; the owner guard has recorded it
        // in secure storage by then, so the claim reads back that record.
        DocumentRepositoryOptions repositoryOptions;
        repositoryOptions.persistOwnerClaim = [](QString ownerId) {
            return SecureLibraryOwnerStore().claimOwnerId(std::move(ownerId));
        };
        // The validator is passed without a move, because a retry needs it again.
        fields.repository =
            std::make_unique<DocumentRepository>(dataRoot, environment_.validatePdf, std::move(repositoryOptions));
        auto loadingLibrary = fields.repository->load();
        co_await loadingLibrary;
        if (!alive) co_return;

        auto loadingLanguage = LanguageController::load(dataRoot, environment_.systemLocale);
        fields.languageController = co_await loadingLanguage;
        if (!alive) co_return;

        // The account stack: a failure here leaves the program without accounts.
        try {
            auto readingOwner = environment_.readLibraryOwnerId();
            fields.libraryOwnerId = co_await readingOwner;
        } catch (...) {
            // The flag keeps "could not be read" apart from "no owner recorded"; the root screen
            // passes both values to the repository.
            fields.libraryOwnerId.reset();
            fields.libraryOwnerIdUnavailable = true;
        }
        if (!alive) co_return;
        try {
            auto building = environment_.buildAccountService();
            fields.accountService = co_await building;
        } catch (...) {
            fields.accountService.reset();
            // Kept as a pointer because the root screen later examines its type.
            fields.accountSetupError = std::current_exception();
        }
        if (!alive) co_return;

        // Taken before the move below, which empties the field. It becomes null if the service is
        // destroyed while the screen is being shown.
        QPointer<AccountService> service = fields.accountService.get();
        auto* app = new TovrinPdfApp(std::move(fields), bridge_, platform_);
        host_.setRootScreen(app);
        emit rootScreenShown(app);
        // Started after the root screen has connected to accountChanges, so a change announced by
        // the restore finds its listener.
        if (service) restoreAccountInBackground(service);
        co_return;
    } catch (...) {
        if (!alive) co_return;
        const std::exception_ptr failure = std::current_exception();
        auto* error = new LibraryStartupError(
            failure, [this] { return openLibrary(); }, environment_.systemLocale);
        // On a retry this replaces the older error screen, whose _retry() is still awaiting this
        // coroutine; its guard then stops it from touching the deleted widget.
        host_.setRootScreen(error);
        emit rootScreenShown(error);
    }
}

}  // namespace quorvel
