#include "app/main/tovrin_pdf_app.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/account/account_service.h"
#include "app/data/document_repository.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/l10n/toolkit_translations.h"
#include "app/main/app_startup.h"
#include "app/platform/windows_default_pdf.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/library_actions.h"
#include "app/ui/library/library_page.h"
#include "app/ui/reader/reader_conversion_commands.h"
#include "app/ui/reader/reader_markup.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/theme.h"
#include "app/ui/shell/windows_default_pdf_prompt.h"
#include "app/ui/vault/vault_page.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"

namespace quorvel {

namespace {
// True when start-up found no account settings in this build (as opposed to a
// configured account stack that failed to start).
bool accountsNotConfigured(const std::exception_ptr& setupError) {
    if (!setupError) return false;
    try {
        std::rethrow_exception(setupError);
    } catch (const AccountsNotConfiguredError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Account changes are applied at once, in arrival order; a claim that cannot be made
// durable leaves the library closed, which the library page shows.
QCoro::Task<void> setActiveAccount(QPointer<DocumentRepository> repository, std::optional<QString> accountId) {
    if (!repository) co_return;
    try {
        auto applying = repository->setActiveAccountId(std::move(accountId));
        co_await applying;
    } catch (...) {
    }
}

// The Vault reader's Edit: the Vault's PDF editor over the Vault page, with the
// application's converters.
QCoro::Task<std::optional<VaultDocument>> openVaultEditor(VaultEditorLaunch launch) {
    QWidget* page = launch.page;
    VaultPdfEditorPage::Arguments arguments;
    arguments.vault = std::move(launch.vault);
    arguments.document = launch.document;
    arguments.bytes = std::move(launch.bytes);
    arguments.pdfActions = std::move(launch.pdfActions);
    arguments.conversionService = std::make_shared<VaultPdfConversionService>();
    arguments.onChanged = std::move(launch.onChanged);
    arguments.onMove = std::move(launch.onMove);
    arguments.onActivity = std::move(launch.onActivity);
    arguments.onHome = std::move(launch.onHome);
    arguments.onUnsavedDiscarded = std::move(launch.onUnsavedDiscarded);
    arguments.accountAction = new AccountAction(std::move(launch.accountOptions));
    auto editing = openVaultPdfEditor(page, std::move(arguments));
    const std::optional<VaultEditorResult> saved = co_await editing;
    if (!saved) co_return std::nullopt;
    const VaultDocument document = saved->document;
    co_return document;
}
}  // namespace

TovrinPdfApp::TovrinPdfApp(Fields fields, HostBridge* bridge, PlatformServices platform, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)) {
    setObjectName(QStringLiteral("tovrinPdfApp"));
    theme::applyTo(*this);
    DocumentRepository& repository = *fields_.repository;
    // Without account settings the library is used as on a device without an account:
    // no owner to sign in as, no account features on the screens.
    const bool accountsEnabled = !accountsNotConfigured(fields_.accountSetupError);
    repository.configureAccountAccess(accountsEnabled, fields_.libraryOwnerId, fields_.libraryOwnerIdUnavailable);
    if (AccountService* service = fields_.accountService.get()) {
        connect(service, &AccountService::accountChanges, this, [this](const std::optional<QuorvelAccount>& account) {
            applyAccount(account ? std::optional<QString>(account->id) : std::nullopt);
        });
    }
    const std::optional<QuorvelAccount> current =
        fields_.accountService ? fields_.accountService->currentAccount() : std::nullopt;
    applyAccount(current ? std::optional<QString>(current->id) : std::nullopt);

    new QuorvelAccountScope(fields_.accountService.get(), fields_.accountSetupError, *this, accountsEnabled);
    new LanguageScope(*fields_.languageController, *this);
    followToolkitTranslations(*fields_.languageController);
    new PlatformScope(std::move(platform), *this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    navigator_ = new Navigator(stack_);

    // The reader's conversion and markup commands, for every workspace from now on.
    auto commands = std::make_shared<ReaderExternalCommands>();
    addConversionCommands(*commands);
    addMarkupCommands(*commands);
    ReaderPage::setExternalCommands(commands);
    VaultPage::setDefaultEditorOpener(openVaultEditor);

    WindowsDefaultPdfPreference preference(fields_.languageController->dataRoot());
    WindowsDefaultPdf defaultPdf(bridge, *PlatformScope::of(this).clock);
    auto* home = new WindowsDefaultPdfPrompt(
        preference, defaultPdf,
        [&repository, bridge, dataRoot = fields_.languageController->dataRoot()](QWidget* parent) {
            LibraryActionsOptions options;
            options.dataRoot = dataRoot;
            options.saveScanToVault = saveScanInVault;
            return new LibraryPage(repository, bridge, makeLibraryPageActions(std::move(options)), parent);
        },
        stack_);
    navigator_->setHome(home, QStringLiteral("/"));
}

TovrinPdfApp::~TovrinPdfApp() {
    // The routes go before the stores they show.
    delete stack_;
}

void TovrinPdfApp::applyAccount(std::optional<QString> accountId) {
    setActiveAccount(fields_.repository.get(), std::move(accountId));
}

}  // namespace quorvel
