// The library home driven offscreen over a real library on disk: the folder and
// document changes of the folder browser checked in the index file after each, the
// busy guard, files handed over by the desktop, and what the page shows.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "../test_support.h"
#include "app/core/errors.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/platform/host_bridge.h"
#include "app/ui/account/app_information_dialog.h"
#include "app/ui/library/document_row.h"
#include "app/ui/library/folder_browser.h"
#include "app/ui/library/library_page.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "manual_clock.h"
#include "visible_snack_bar.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::ManualClock;
using testing::runTask;
using testing::waitUntil;

const QByteArray kPdf = "%PDF-1.4\n% a page\n";

struct IndexFolder {
    QString name;
    QString parentId;  // empty at the root
};

class LibraryPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        repository = std::make_unique<DocumentRepository>(
            dir_.filePath(QStringLiteral("library")), [](QString) -> QCoro::Task<void> { co_return; });
        runTask(repository->load());
    }
    void TearDown() override {
        delete stack;
        drainEvents();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    // The page as the home of a route stack, `width` wide.
    void openPage(LibraryPageActions actions = {}, int width = 1000) {
        stack = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &clock;
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        page = new LibraryPage(*repository, &bridge, std::move(actions));
        navigator->setHome(page);
        stack->resize(width, 800);
        stack->show();
        drainEvents();
    }
    FolderBrowser& browser() const { return *page->folderBrowser(); }

    // The folders of the index file on disk.
    QMap<QString, IndexFolder> indexFolders() const {
        QFile file(dir_.filePath(QStringLiteral("library/library.json")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QMap<QString, IndexFolder> folders;
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).object().value("folders").toArray()) {
            const QJsonObject folder = value.toObject();
            folders.insert(folder.value("id").toString(),
                           {folder.value("name").toString(), folder.value("parentId").toString()});
        }
        return folders;
    }
    QString indexDocumentFolder(const QString& documentId) const {
        QFile file(dir_.filePath(QStringLiteral("library/library.json")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).object().value("documents").toArray())
            if (value.toObject().value("id").toString() == documentId) return value.toObject().value("folderId").toString();
        return QStringLiteral("<missing>");
    }
    QString idOf(const QString& name) const {
        for (const LibraryFolder& folder : repository->folders())
            if (folder.name() == name) return folder.id();
        return {};
    }

    template <typename Dialog>
    Dialog* openDialog() {
        Dialog* found = nullptr;
        waitUntil([&] {
            for (Dialog* dialog : stack->findChildren<Dialog*>())
                if (dialog->isVisible()) found = dialog;
            return found != nullptr;
        });
        return found;
    }
    void answerName(const QString& name) {
        auto* dialog = openDialog<FolderNameDialog>();
        ASSERT_NE(dialog, nullptr);
        dialog->field()->setText(name);
        dialog->confirmButton()->click();
    }
    void pick(const std::function<QListWidgetItem*(FolderPickerDialog&)>& entry) {
        auto* picker = openDialog<FolderPickerDialog>();
        ASSERT_NE(picker, nullptr);
        QListWidgetItem* item = entry(*picker);
        ASSERT_NE(item, nullptr);
        emit picker->entries()->itemClicked(item);
    }
    // Waits until the browser's change has ended.
    void settle() {
        drainEvents();
        ASSERT_TRUE(waitUntil([&] { return !browser().isBusy(); }));
        drainEvents();
    }
    QString snackText() const { return testing::visibleSnackText(page); }
    QString errorText(const std::exception_ptr& error) const {
        const AppStrings strings;
        return strings.format("common.error", {{QStringLiteral("message"), localizedOperationError(strings, error)}});
    }
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    QTemporaryDir files_;
    QByteArray savedRuntime_;
    ManualClock clock;
    HostBridge bridge;
    std::unique_ptr<DocumentRepository> repository;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    LibraryPage* page = nullptr;
};

// What assistive technology reads of the search field: its name, and a name for each of
// its buttons (the magnifier, and the clear button once there is text to clear).
TEST_F(LibraryPageTest, TheSearchFieldAndItsButtonsHaveNames) {
    openPage();
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("home.searchPdf"));
    ASSERT_NE(search, nullptr);
    const auto nameOf = [](QObject* object) { return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name); };
    EXPECT_EQ(nameOf(search), quorvel::tr(page, "home.searchPdf"));
    search->setText(QStringLiteral("informe"));
    drainEvents();
    QStringList names;
    for (QToolButton* button : search->findChildren<QToolButton*>())
        if (button->isVisible()) names << nameOf(button);
    names.sort();
    EXPECT_EQ(names, (QStringList{quorvel::tr(page, "home.searchClear"), quorvel::tr(page, "home.searchName")}));
}

TEST_F(LibraryPageTest, FolderChangesReachTheIndexOnDisk) {
    openPage();
    // Create: the new folder lands at the root and the browser enters it.
    browser().newFolderButton()->click();
    answerName(QStringLiteral("  Trabajo "));
    settle();
    const QString work = idOf(QStringLiteral("Trabajo"));
    ASSERT_FALSE(work.isEmpty());
    EXPECT_EQ(indexFolders().value(work).parentId, QString());
    EXPECT_EQ(browser().folderId(), work);

    // Inside it, a new folder is its child.
    browser().newFolderButton()->click();
    answerName(QStringLiteral("Clientes"));
    settle();
    const QString clients = idOf(QStringLiteral("Clientes"));
    EXPECT_EQ(indexFolders().value(clients).parentId, work);

    // A blank name is not sent; a 121st character cannot be typed.
    browser().newFolderButton()->click();
    auto* naming = openDialog<FolderNameDialog>();
    ASSERT_NE(naming, nullptr);
    naming->field()->setText(QString(130, QLatin1Char('n')));
    EXPECT_EQ(naming->field()->text().size(), 120);
    naming->field()->setText(QStringLiteral("   "));
    naming->confirmButton()->click();
    settle();
    EXPECT_EQ(indexFolders().size(), 2);

    // Rename.
    browser()._renameFolder(repository->folders().at(1).id() == clients ? repository->folders().at(1)
                                                                        : repository->folders().at(0));
    answerName(QStringLiteral("Clientes 2024"));
    settle();
    EXPECT_EQ(indexFolders().value(clients).name, QStringLiteral("Clientes 2024"));

    // Move Clientes to a new top-level folder; the picker offers neither the folder
    // nor anything below it.
    browser()._browseFolder(std::nullopt);
    const LibraryFolder archive = runTask(repository->createFolder(QStringLiteral("Archivo")));
    settle();
    const auto clientsFolder = [&] {
        for (const LibraryFolder& f : repository->folders())
            if (f.id() == clients) return f;
        return LibraryFolder(QString(), QString());
    };
    browser()._moveFolder(clientsFolder());
    pick([&](FolderPickerDialog& picker) {
        EXPECT_EQ(picker.folderEntry(clients), nullptr);
        EXPECT_NE(picker.folderEntry(work), nullptr);
        return picker.folderEntry(archive.id());
    });
    settle();
    EXPECT_EQ(indexFolders().value(clients).parentId, archive.id());

    // A move that would make a loop is refused and shown; the index keeps its tree.
    // (Trabajo goes below Archivo while the picker for Archivo is open.)
    browser()._moveFolder(archive);
    auto* picker = openDialog<FolderPickerDialog>();
    ASSERT_NE(picker, nullptr);
    runTask(repository->moveFolder(work, archive.id()));
    emit picker->entries()->itemClicked(picker->folderEntry(work));
    settle();
    EXPECT_EQ(indexFolders().value(archive.id()).parentId, QString());
    std::exception_ptr refusal;
    try {
        runTask(repository->moveFolder(archive.id(), work));
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se puede crear un ciclo de carpetas"));
        refusal = std::current_exception();
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(snackText(), errorText(refusal));

    // Deleting the folder being viewed shows its parent; its documents move up.
    LibraryImportOptions inClients;
    inClients.folderId = clients;
    const LibraryDocument invoice =
        runTask(repository->importStream(ByteSource::bytes(kPdf), QStringLiteral("Factura.pdf"), inClients));
    browser()._browseFolder(clients);
    settle();
    browser()._deleteFolder(clientsFolder());
    auto* confirm = openDialog<ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), QString::fromUtf8("Quitar “Clientes 2024”"));
    confirm->confirmButton()->click();
    settle();
    EXPECT_FALSE(indexFolders().contains(clients));
    EXPECT_EQ(indexDocumentFolder(invoice.id()), archive.id());
    EXPECT_EQ(browser().folderId(), archive.id());

    // Moving a document to another folder, then to the root.
    browser()._moveDocument(runTask([&]() -> QCoro::Task<LibraryDocument> {
        for (const LibraryDocument& d : repository->documents())
            if (d.id() == invoice.id()) co_return d;
        throw std::logic_error("missing");
    }()));
    pick([&](FolderPickerDialog& p) {
        EXPECT_EQ(p.entries()->currentItem(), p.folderEntry(archive.id())) << "its folder is selected";
        return p.folderEntry(work);
    });
    settle();
    EXPECT_EQ(indexDocumentFolder(invoice.id()), work);
    browser()._moveDocument(repository->documents().front());
    pick([](FolderPickerDialog& p) { return p.entries()->item(0); });
    settle();
    EXPECT_EQ(indexDocumentFolder(invoice.id()), QString());
}

TEST_F(LibraryPageTest, CancelledDialogsChangeNothing) {
    const LibraryFolder folder = runTask(repository->createFolder(QStringLiteral("Viajes")));
    openPage();
    browser()._deleteFolder(folder);
    openDialog<ConfirmDialog>()->cancelButton()->click();
    browser()._moveFolder(folder);
    openDialog<FolderPickerDialog>()->reject();
    browser()._renameFolder(folder);
    openDialog<FolderNameDialog>()->cancelButton()->click();
    settle();
    EXPECT_EQ(indexFolders().value(folder.id()).name, QStringLiteral("Viajes"));
    EXPECT_FALSE(browser().isBusy());
}

// An action that waits until the test's clock moves one second, counting its runs.
struct HeldAction {
    ManualClock* clock;
    int runs = 0;
    bool fail = false;
    std::function<QCoro::Task<void>(LibraryPage&)> action() {
        return [this](LibraryPage&) -> QCoro::Task<void> {
            ++runs;
            auto waiting = clock->sleep(std::chrono::seconds(1));
            co_await waiting;
            if (fail) throw StateError(QStringLiteral("No se pudo abrir el PDF"));
        };
    }
};

TEST_F(LibraryPageTest, BusyGuardRunsOneActionAndOpensShellFilesAfterIt) {
    HeldAction held{&clock};
    LibraryPageActions actions;
    actions.importPdf = held.action();
    openPage(std::move(actions));
    auto* openPdf = page->findChild<QToolButton*>(QStringLiteral("home.openPdf"));
    ASSERT_NE(openPdf, nullptr);
    openPdf->click();
    drainEvents();
    EXPECT_TRUE(page->isBusy());
    EXPECT_FALSE(openPdf->isEnabled());
    EXPECT_FALSE(browser().newFolderButton()->isEnabled());
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("home.busy"))->isVisible());
    // A second request while busy is dropped, not remembered.
    runTask(page->_withBusy([&]() -> QCoro::Task<void> {
        ++held.runs;
        co_return;
    }));
    EXPECT_EQ(held.runs, 1);

    // A file handed over meanwhile waits for the action to end.
    ASSERT_TRUE(bridge.enqueuePendingPaths({source(QStringLiteral("Informe.pdf"), kPdf)}));
    ASSERT_TRUE(waitUntil([&] { return !page->pendingFinderPaths().isEmpty(); }));
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
    auto* previews = qobject_cast<ReaderPage*>(navigator->current());
    ASSERT_NE(previews, nullptr);
    ASSERT_EQ(previews->tabButtons().size(), 1);
    EXPECT_EQ(previews->tabButtons()[0]->name(), QStringLiteral("Informe.pdf"));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(held.runs, 1);

    // A failed action is shown and leaves the page usable.
    navigator->pop();
    held.fail = true;
    openPdf->click();
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(snackText(), errorText(std::make_exception_ptr(StateError(QStringLiteral("No se pudo abrir el PDF")))));
    EXPECT_TRUE(openPdf->isEnabled());
}

TEST_F(LibraryPageTest, ShellFilesOpenAsViewOnlyTabsAndANonPdfIsRefused) {
    openPage();
    const QStringList paths{source(QStringLiteral("Uno.pdf"), kPdf), source(QStringLiteral("notas.pdf"), "hola"),
                            source(QStringLiteral("Dos.pdf"), kPdf)};
    ASSERT_TRUE(bridge.enqueuePendingPaths(paths));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2 && !page->isBusy(); }));
    auto* previews = qobject_cast<ReaderPage*>(navigator->current());
    ASSERT_NE(previews, nullptr);
    ASSERT_EQ(previews->tabButtons().size(), 2);
    EXPECT_EQ(previews->selectedId(), previews->tabIds().back());
    EXPECT_EQ(previews->tabButtons()[1]->name(), QStringLiteral("Dos.pdf"));
    EXPECT_TRUE(previews->tabButtons()[1]->isSelected());
    // Seen over the reader that opened the other files.
    EXPECT_EQ(snackText(),
              errorText(std::make_exception_ptr(FormatError(QStringLiteral("El archivo recibido no es un PDF válido")))));
    EXPECT_TRUE(snackText().contains(AppStrings().t("feedback.invalidPdf")));
    // The copies are private; the library did not change.
    ReaderDocumentPage* shown = previews->selectedPage();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->tab().preview, nullptr);
    EXPECT_TRUE(QFileInfo::exists(shown->tab().preview->path()));
    EXPECT_TRUE(repository->documents().isEmpty());

    // A later file joins the live workspace.
    ASSERT_TRUE(bridge.enqueuePendingPaths({source(QStringLiteral("Tres.pdf"), kPdf)}));
    ASSERT_TRUE(waitUntil([&] { return previews->tabIds().size() == 3; }));
    EXPECT_EQ(navigator->depth(), 2);

    // Closing the tabs releases the copies and the screen.
    const QString folder = previews->selectedPage()->tab().preview->directory();
    QPointer<ReaderPage> workspace(previews);
    while (workspace && !workspace->tabIds().isEmpty() && navigator->depth() == 2)
        runTask(workspace->_closeTab(workspace->tabIds().front()));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1 && !QFileInfo::exists(folder); }));
}

TEST_F(LibraryPageTest, HeaderSearchCardsAndNotices) {
    openPage({}, 819);
    EXPECT_TRUE(page->isCompactHeader());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("home.toolsIcon"))->isVisible());
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("home.tools"))->isVisible());
    stack->resize(820, 800);
    drainEvents();
    EXPECT_FALSE(page->isCompactHeader());
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("home.tools"))->isVisible());

    // The header's menu carries the actions on a PDF from the computer and the
    // information dialog.
    for (const char* entry : {"account_email", "account_whatsapp", "account_print", "account_information"}) {
        const QAction* action = page->findChild<QAction*>(QString::fromLatin1(entry));
        ASSERT_NE(action, nullptr) << entry;
        EXPECT_TRUE(action->isEnabled()) << entry;
    }
    page->findChild<QAction*>(QStringLiteral("account_information"))->trigger();
    AppInformationDialog* information = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        information = page->findChild<AppInformationDialog*>();
        return information && information->isVisible();
    }));
    information->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->findChild<AppInformationDialog*>() == nullptr; }));

    // An empty library shows its card; a library with only folders does not.
    EXPECT_TRUE(page->emptyLibraryCard()->isVisible());
    runTask(repository->createFolder(QStringLiteral("Solo carpetas")));
    drainEvents();
    EXPECT_FALSE(page->emptyLibraryCard()->isVisible());

    // The clear button shows only with a query; clearing empties field and query.
    EXPECT_FALSE(page->searchClearButton()->isVisible());
    page->searchField()->setText(QStringLiteral("plan"));
    EXPECT_EQ(page->searchQuery(), QStringLiteral("plan"));
    EXPECT_TRUE(page->searchClearButton()->isVisible());
    page->searchClearButton()->click();
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    EXPECT_TRUE(page->searchQuery().isEmpty());
    EXPECT_FALSE(page->searchClearButton()->isVisible());

    // Escape in the field clears it too.
    page->searchField()->setText(QStringLiteral("plan"));
    page->searchField()->setFocus();
    QTest::keyClick(page->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(page->searchQuery().isEmpty());

    // Entering a folder clears the search.
    page->searchField()->setText(QStringLiteral("plan"));
    browser()._browseFolder(idOf(QStringLiteral("Solo carpetas")));
    EXPECT_TRUE(page->searchQuery().isEmpty());

    // A library that needs another account: the locked notice, Vault controls and the
    // browser disabled.
    EXPECT_FALSE(page->lockedNotice()->isVisible());
    repository->configureAccountAccess(true, QStringLiteral("owner-ana"), false);
    runTask(repository->setActiveAccountId(std::nullopt));
    drainEvents();
    ASSERT_FALSE(repository->isAccessible());
    EXPECT_TRUE(page->lockedNotice()->isVisible());
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("home-vault-shortcut"))->isEnabled());
    EXPECT_FALSE(browser().newFolderButton()->isEnabled());
}

// A search finds names only: a word that is in no name says so, since it may well be
// inside a PDF; the favourites filter alone does not.
TEST_F(LibraryPageTest, ASearchThatFindsNoNameSaysItLooksAtNames) {
    runTask(repository->importStream(ByteSource::bytes(kPdf), QStringLiteral("Plan.pdf")));
    openPage();
    const auto emptyTexts = [&] {
        QStringList texts;
        if (auto* card = page->findChild<QWidget*>(QStringLiteral("library-empty-filter")); card && card->isVisible())
            for (QLabel* label : card->findChildren<QLabel*>()) texts << label->text();
        return texts;
    };
    page->searchField()->setText(QStringLiteral("regresión"));
    ASSERT_TRUE(waitUntil([&] { return !emptyTexts().isEmpty(); }));
    EXPECT_EQ(emptyTexts(), (QStringList{QStringLiteral("No hay PDF con ese filtro."),
                                         QStringLiteral("La búsqueda mira los nombres de los PDF, no su contenido.")}));
    page->searchField()->clear();
    browser().favoritesButton()->click();
    ASSERT_TRUE(waitUntil([&] { return emptyTexts() == QStringList{QStringLiteral("No hay PDF con ese filtro.")}; }))
        << emptyTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(LibraryPageTest, RowsShowTheDocumentAndActOnlyWhenEnabled) {
    const LibraryDocument document =
        runTask(repository->importStream(ByteSource::bytes(kPdf), QStringLiteral("Plan.pdf")));
    int opened = 0;
    LibraryPageActions actions;
    actions.open = [&](LibraryPage&, LibraryDocument d) { opened += d.id() == document.id(); };
    openPage(std::move(actions));
    ASSERT_TRUE(waitUntil([&] { return page->findChild<DocumentRow*>() != nullptr; }));
    DocumentRow* row = page->findChild<DocumentRow*>();
    EXPECT_EQ(row->numberLabel()->text(), QStringLiteral("1."));
    EXPECT_EQ(row->numberLabel()->width(), 30) << "side by side: compact";
    EXPECT_EQ(row->objectName(), QStringLiteral("library-document-") + document.id());
    emit row->clicked();
    EXPECT_EQ(opened, 1);
    // The star flips the favourite through the browser; the row then leaves the root
    // list (favourites are reached through the filter).
    row->starButton()->click();
    ASSERT_TRUE(waitUntil([&] { return repository->documents().front().isFavorite(); }));
    settle();
    EXPECT_TRUE(browser().view().documents.isEmpty());
    browser().favoritesButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->favoritesOnly() && browser().view().documents.size() == 1; }));

    // Narrow: stacked panels, wider number column.
    stack->resize(600, 800);
    ASSERT_TRUE(waitUntil([&] {
        auto* r = page->findChild<DocumentRow*>();
        return r && r->isVisible() && r->numberLabel()->width() == 32;
    }));
}

}  // namespace
}  // namespace quorvel
