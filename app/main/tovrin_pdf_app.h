#pragma once
// The root screen once start-up opened the stores: it ties the library to the account
// service, publishes the account service, the language and the desktop services to
// every screen, and holds the window's route stack whose home is the default-PDF
// prompt over the library page.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

#include "app/ui/shell/platform_scope.h"

class QStackedWidget;

namespace quorvel {

class AccountService;
class DocumentRepository;
class HostBridge;
class LanguageController;
class Navigator;

class TovrinPdfApp : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        // The root screen owns the stores from here on.
        std::unique_ptr<DocumentRepository> repository;
        std::unique_ptr<LanguageController> languageController;
        // None when the account stack could not be built; `accountSetupError` says why.
        std::unique_ptr<AccountService> accountService;
        std::exception_ptr accountSetupError;
        std::optional<QString> libraryOwnerId;
        bool libraryOwnerIdUnavailable = false;
    };

    // `bridge` (may be none) is the host's; `platform` the desktop services.
    TovrinPdfApp(Fields fields, HostBridge* bridge, PlatformServices platform, QWidget* parent = nullptr);
    ~TovrinPdfApp() override;

    DocumentRepository& repository() const { return *fields_.repository; }
    LanguageController& languageController() const { return *fields_.languageController; }
    AccountService* accountService() const { return fields_.accountService.get(); }
    const std::exception_ptr& accountSetupError() const { return fields_.accountSetupError; }
    Navigator& navigator() const { return *navigator_; }

private:
    void applyAccount(std::optional<QString> accountId);

    Fields fields_;
    QStackedWidget* stack_;
    Navigator* navigator_;
};

}  // namespace quorvel
