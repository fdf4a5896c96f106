#pragma once
// The start-up sequence: under one data root it opens the stores in a fixed order,
// builds the account stack (or keeps why it could not), and shows the root screen;
// when a store cannot be opened it shows the start-up error screen, whose Retry runs
// the whole sequence again.

#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/data/document_repository.h"
#include "app/ui/shell/platform_scope.h"

class QWidget;

namespace quorvel {

class AccountService;
class HostBridge;

// Where start-up puts its screen: the main window's content.
class RootHost {
public:
    virtual ~RootHost() = default;
    // Replaces the current root screen (which is deleted) with `screen`.
    virtual void setRootScreen(QWidget* screen) = 0;
    virtual QWidget* rootScreen() const = 0;
};

// What start-up calls; each member has the program's own default. Tests replace them.
struct StartupEnvironment {
    // The data root (the application-support directory).
    std::function<QString()> dataRoot;
    // The PDF check handed to the library.
    DocumentRepository::PdfValidator validatePdf;
    // The language of the system.
    QLocale systemLocale = QLocale::system();
    // Loads the Vault idle setting; failures are ignored.
    std::function<QCoro::Task<void>(QString dataRoot)> loadVaultIdleSettings;
    // Removes the Vault's stored diagnostic traces; never fails.
    std::function<QCoro::Task<void>(QString dataRoot)> removeDiagnosticTraces;
    // Discards an interrupted profile-photo operation; the result is not used.
    std::function<QCoro::Task<bool>()> discardInterruptedProfilePhoto;
    // The device's library owner id from secure storage (none when absent); fails when
    // the secure storage fails.
    std::function<QCoro::Task<std::optional<QString>>()> readLibraryOwnerId;
    // Builds the account service: configuration, session storage probe, backend
    // client, owner guard. Any failure leaves the program without accounts. The default
    // builds the service of the build's backend settings and fails without them.
    std::function<QCoro::Task<std::unique_ptr<AccountService>>()> buildAccountService;

    // The program's own: the data root under XDG_DATA_HOME, the Qt PDF check, the
    // secure-storage owner id, the account service of the build's backend (none
    // without backend settings).
    static StartupEnvironment desktop();
};

// The failure of the default account builder: no backend was configured when this
// program was built.
class AccountsNotConfiguredError : public StateError {
public:
    AccountsNotConfiguredError();
};

class AppStartup : public QObject {
    Q_OBJECT

public:
    // `host` shows the screens; `bridge` (may be none) goes to the root screen.
    AppStartup(RootHost& host, StartupEnvironment environment, HostBridge* bridge, PlatformServices platform,
               QObject* parent = nullptr);

    // Runs the sequence once; it never fails (a failure ends in the error screen).
    QCoro::Task<void> openLibrary();

signals:
    // A root screen (the application or the error screen) was shown.
    void rootScreenShown(QWidget* screen);

private:
    static QCoro::Task<void> restoreAccountInBackground(QPointer<AccountService> service);

    RootHost& host_;
    StartupEnvironment environment_;
    QPointer<HostBridge> bridge_;
    PlatformServices platform_;
    Liveness liveness_;
};

}  // namespace quorvel
