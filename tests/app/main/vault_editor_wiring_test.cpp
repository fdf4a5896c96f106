// The Vault reader's Edit opens the Vault's PDF editor through the application's own
// wiring: the opener the application installs when it starts, with its converters.
// The editor works on its own copy over the Vault page; what it saves is a new Vault
// document, and the reader it came from closes.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>

#include "app/l10n/app_strings.h"
#include "app/ui/account/account_action.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/vault/vault_page.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/ui/vault/vault_reader_title_bar.h"
#include "app/viewer/pdf_viewer_controller.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/main/startup_harness.h"
#include "tests/app/ui/vault_page_test_support.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;

TEST(VaultEditorWiring, TheReadersEditOpensTheApplicationsEditorAndItsSaveBecomesANewDocument) {
    // The application, started: it installs its editor opener for every Vault page.
    testing::StartupHarness app;
    app.start();
    ASSERT_NE(app.app(), nullptr);
    struct ForgetOpener {
        ~ForgetOpener() { VaultPage::setDefaultEditorOpener({}); }
    } forget;

    VaultWorld world;
    // The route's task outlives the window, whose navigator ends it.
    QCoro::Task<QVariant> route;
    auto window = std::make_unique<QStackedWidget>();
    PlatformServices services = PlatformServices::desktop();
    services.clock = &world.clock;
    services.lifecycle = &world.lifecycle;
    new PlatformScope(services, *window);
    auto* navigator = new Navigator(window.get());
    navigator->setHome(new QLabel(QStringLiteral("Biblioteca")));
    window->resize(1100, 800);
    window->show();

    auto* page = new VaultPage(*world.library, {}, world.environment());
    route = navigator->push(page);
    waitUntil([&] { return page->controller().hasPin().has_value(); });
    VaultWorld::type(page->controller(), QStringLiteral("123456"));
    VaultWorld::type(page->controller(), QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());
    const QByteArray original = testing::onePagePdf(QStringLiteral("Informe"));
    runTask(page->controller().importFile(world.writeFile(QStringLiteral("Informe.pdf"), original),
                                          QStringLiteral("Informe.pdf")));
    const VaultDocument document = page->controller().levelDocuments().first();
    runTask(page->controller().openPdf(document));
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    const int changesBefore = page->controller().localChangeCount();

    // Edit, as the user presses it in the reader's title bar.
    QToolButton* edit = page->readerTitleBar()->editButton();
    ASSERT_TRUE(edit->isVisible());
    edit->click();
    VaultPdfEditorPage* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<VaultPdfEditorPage*>(navigator->current())) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return editor->viewerController() && editor->viewerController()->isReady(); }));
    EXPECT_EQ(editor->draft().view(), QByteArrayView(original)) << "the editor holds its own copy of the open document";
    // The application's converters: the rail's conversions are offered.
    QWidget* toPng = editor->control(QStringLiteral("vault-convert-pdfToPng"));
    ASSERT_NE(toPng, nullptr);
    EXPECT_TRUE(toPng->isEnabled());
    // The account button in the editor's bar, made for it by the Vault page.
    auto* account = editor->findChild<AccountAction*>();
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->isVisible());

    // A turned page, saved from the bottom bar.
    runTask(editor->rotateCurrentPage());
    waitUntil([&] { return editor->viewerSettled(); });
    ASSERT_TRUE(editor->isDirty());
    QPointer<VaultPdfEditorPage> editorAlive(editor);
    editor->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return navigator->current() == page && editorAlive.isNull(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !page->controller().openDocument(); }));

    // The Vault holds the saved document in place of the original; the reader closed
    // and the page says so; the change counts for synchronisation.
    const QList<VaultDocument> documents = page->controller().levelDocuments();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_NE(documents.first().id, document.id);
    EXPECT_EQ(SnackBarHost::of(page).currentText(), quorvel::tr(page, "vault.editorSaved"));
    EXPECT_GT(page->controller().localChangeCount(), changesBefore);
    const SecretBytes stored = runTask(page->controller().vault().readPdf(documents.first().id));
    QTemporaryDir check;
    const QString path = check.filePath(QStringLiteral("saved.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(stored.data()), qint64(stored.size()));
    file.close();
    const testing::ProgramRun info = testing::runProgram(QStringLiteral("pdfinfo"), {path});
    EXPECT_EQ(info.exitCode, 0) << info.errors.toStdString();
    EXPECT_TRUE(info.output.contains(QRegularExpression(QStringLiteral("^Page rot:\\s+90$"), QRegularExpression::MultilineOption)))
        << info.output.toStdString();

    page->controller().lockVault();
    window.reset();
    drainEvents();
}

// The idle lock closes the editor over a turned page that was not saved: the lock
// stands and the turn is gone, and the next unlock, on a new Vault page, says that the
// unsaved changes were discarded (once).
TEST(VaultEditorWiring, AnIdleLockInTheEditorDropsItsUnsavedChangesAndTheNextUnlockSaysSo) {
    testing::StartupHarness app;
    app.start();
    ASSERT_NE(app.app(), nullptr);
    struct ForgetOpener {
        ~ForgetOpener() { VaultPage::setDefaultEditorOpener({}); }
    } forget;

    VaultWorld world;
    VaultUnlockNotices notices;
    VaultPageEnvironment environment = world.environment();
    environment.unlockNotices = &notices;
    QCoro::Task<QVariant> route;
    auto window = std::make_unique<QStackedWidget>();
    PlatformServices services = PlatformServices::desktop();
    services.clock = &world.clock;
    services.lifecycle = &world.lifecycle;
    new PlatformScope(services, *window);
    auto* navigator = new Navigator(window.get());
    navigator->setHome(new QLabel(QStringLiteral("Biblioteca")));
    window->resize(1100, 800);
    window->show();

    auto* page = new VaultPage(*world.library, {}, environment);
    route = navigator->push(page);
    waitUntil([&] { return page->controller().hasPin().has_value(); });
    VaultWorld::type(page->controller(), QStringLiteral("123456"));
    VaultWorld::type(page->controller(), QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());
    const QByteArray original = testing::onePagePdf(QStringLiteral("Informe"));
    runTask(page->controller().importFile(world.writeFile(QStringLiteral("Informe.pdf"), original),
                                          QStringLiteral("Informe.pdf")));
    const VaultDocument document = page->controller().levelDocuments().first();
    runTask(page->controller().openPdf(document));
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    page->readerTitleBar()->editButton()->click();
    VaultPdfEditorPage* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<VaultPdfEditorPage*>(navigator->current())) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return editor->viewerController() && editor->viewerController()->isReady(); }));
    runTask(editor->rotateCurrentPage());
    waitUntil([&] { return editor->viewerSettled(); });
    ASSERT_TRUE(editor->isDirty());

    // Nobody touches anything past the idle time: locked, back to the first screen.
    world.clock.advance(std::chrono::minutes(4));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    drainEvents();

    QCoro::Task<QVariant> again;
    page = new VaultPage(*world.library, {}, environment);
    again = navigator->push(page);
    waitUntil([&] { return page->controller().hasPin().has_value(); });
    ASSERT_FALSE(page->controller().isUnlocked());
    VaultWorld::type(page->controller(), QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return page->controller().isUnlocked(); }));
    drainEvents();
    EXPECT_EQ(SnackBarHost::of(page).currentText(), quorvel::tr(page, "vault.editorChangesDiscarded"));
    // The document is as it was: the turn was never saved.
    const QList<VaultDocument> documents = page->controller().levelDocuments();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_EQ(documents.first().id, document.id);
    EXPECT_EQ(runTask(page->controller().vault().readPdf(document.id)).view(), QByteArrayView(original));
    // Said once: the next unlock has nothing to say.
    EXPECT_TRUE(notices.take(page->controller().vault().directory()).isEmpty());

    page->controller().lockVault();
    window.reset();
    drainEvents();
}

}  // namespace
}  // namespace quorvel
