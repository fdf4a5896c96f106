// The library's sync banner: when it shows, what it says (in the three languages),
// its sign, and its place on the library page. With QUORVEL_SCREENSHOT_DIR set the
// states are also saved as pictures (scripts/screenshots/library_sync.sh).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "app/data/document_repository.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/library_sync/cloud_library_records.h"
#include "app/library_sync/library_sync_binding.h"
#include "app/ui/library/library_page.h"
#include "app/ui/library/library_sync_status.h"
#include "app/ui/shell/theme.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Wraps the exception without throwing it. The snapshot carries its issue as an exception_ptr, so
// the banner has to find the type out again to choose a text.
std::exception_ptr cloud(CloudLibraryIssue issue) { return std::make_exception_ptr(CloudLibraryException(issue)); }
std::exception_ptr upload(LibraryUploadIssue issue) { return std::make_exception_ptr(LibraryUploadException(issue)); }

// Builds the state of a signed-in account: `active` is always set. The signed-out state is
// therefore a default LibrarySyncSnapshot and not a call to this helper. No notice is set here.
LibrarySyncSnapshot snapshot(bool started, bool syncing, int pending, std::exception_ptr issue = nullptr,
                             std::optional<QString> item = std::nullopt) {
    LibrarySyncSnapshot s;
    s.active = true;
    s.started = started;
    s.syncing = syncing;
    s.pending = pending;
    s.issue = std::move(issue);
    s.issueItemName = std::move(item);
    return s;
}

// A run that has ended without an issue and left a notice about one item. With `pending` above
// zero, changes wait as well, which the precedence case below uses.
LibrarySyncSnapshot settled(LibrarySyncNoticeKind kind, const QString& name, int pending = 0) {
    LibrarySyncSnapshot s = snapshot(true, false, pending);
    s.notice = LibrarySyncNotice{kind, name};
    return s;
}

// The banner in a window of its own, in one language.
struct Host {
    // The language scope is put on the window before the banner is created in it, so the banner
    // can find its language from the start. The locale is fixed for the life of the host, so a
    // test that needs several languages builds several hosts.
    explicit Host(const QLocale& locale) : languages(dir.path(), locale) {
        window.resize(560, 80);
        theme::applyTo(window);
        new LanguageScope(languages, window);
        // No sync is given to the banner. What it shows comes from the snapshots the tests pass to
        // display().
        status = new LibrarySyncStatus(nullptr, &window);
        status->setGeometry(0, 0, 560, 80);
    }
    // The order of these members matters. The controller is built from the path of `dir`, so `dir`
    // comes first. Destruction runs backwards: the window and the banner inside it go while the
    // controller still exists.
    QTemporaryDir dir;
    LanguageController languages;
    QWidget window;
    // Owned by the window through its parent, so it is not deleted here.
    LibrarySyncStatus* status;
};

TEST(LibrarySyncStatus, ShowsTheStateOfTheSynchronisation) {
    Host host{QLocale(QLocale::Spanish)};
    LibrarySyncStatus& status = *host.status;
    // `visible` and `busy` are separate because a shown banner need not be working: waiting
    // changes and most problems are shown without the busy sign.
    struct Case {
        const char* label;
        LibrarySyncSnapshot snapshot;
        bool visible;
        bool busy;
        QString text;
    };
    // The cases fix an order of precedence. An issue wins over everything else, then a run that
    // has changes to send, then the notice of what was settled. A run with nothing pending stays
    // hidden: started and syncing with 0 pending shows nothing, while the same with 2 pending
    // shows the running text.
    const std::vector<Case> cases = {
        {"signed out", LibrarySyncSnapshot{}, false, false, {}},
        {"just signed in", snapshot(false, false, 0), true, true, QStringLiteral("Preparando la Biblioteca…")},
        {"a run that only pulls", snapshot(true, true, 0), false, false, {}},
        {"a run with changes", snapshot(true, true, 2), true, true, QStringLiteral("Sincronizando la Biblioteca…")},
        {"changes waiting", snapshot(true, false, 3), true, false,
         QStringLiteral("3 cambios esperando sincronización")},
        {"too large", snapshot(true, false, 1, cloud(CloudLibraryIssue::uploadLimit), QStringLiteral("informe.pdf")),
         true, false, QStringLiteral("«informe.pdf»: Un PDF supera el límite de subida de la cuenta.")},
        {"offline", snapshot(true, false, 0, cloud(CloudLibraryIssue::network)), true, false,
         QStringLiteral("Sin conexión. La Biblioteca volverá a intentarlo.")},
        {"an old issue while running again", snapshot(true, true, 1, cloud(CloudLibraryIssue::conflict)), true, true,
         QStringLiteral("Hay un cambio distinto en otro dispositivo. Revisá este PDF antes de reintentar.")},
        {"unreadable state", snapshot(false, false, 0, std::make_exception_ptr(FormatError(QStringLiteral("x")))),
         true, false,
         QStringLiteral("No se pudo leer el estado de sincronización. Tus PDF locales siguen disponibles.")},
        {"settled with another device",
         settled(LibrarySyncNoticeKind::bothChangesKept, QStringLiteral("plano final.pdf")), true, false,
         QStringLiteral("«plano final.pdf» también cambió en otro dispositivo. Se conservaron los dos cambios.")},
        {"a problem before what was settled",
         [] {
             // Carries both a notice and an issue, which neither helper builds alone. The expected
             // text is that of the issue, and the notice is not mentioned.
             LibrarySyncSnapshot s = settled(LibrarySyncNoticeKind::keptRemovedHere, QStringLiteral("hoja.pdf"));
             s.issue = cloud(CloudLibraryIssue::network);
             return s;
         }(),
         true, false, QStringLiteral("Sin conexión. La Biblioteca volverá a intentarlo.")},
        {"a run with changes before what was settled",
         [] {
             // A notice is present, but 2 changes are pending and a run is going on, so the
             // running text is expected in its place.
             LibrarySyncSnapshot s = settled(LibrarySyncNoticeKind::keptRemovedHere, QStringLiteral("hoja.pdf"), 2);
             s.syncing = true;
             return s;
         }(),
         true, true, QStringLiteral("Sincronizando la Biblioteca…")},
    };
    // One banner goes through the cases in turn, so each display() must also clear what the one
    // before it left. The pull-only case, for example, follows a visible and busy one and must end
    // hidden, idle and without text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        status.display(c.snapshot);
        // The window is never shown in this test, so isVisible() would be false in each case.
        // isHidden() reports the banner's own setting whatever its parent does.
        EXPECT_EQ(!status.isHidden(), c.visible);
        EXPECT_EQ(status.isBusy(), c.busy);
        EXPECT_EQ(status.text(), c.text);
    }
}

TEST(LibrarySyncStatus, EachIssueHasItsText) {
    // Several issues share a text. A document deleted elsewhere reads as a conflict, a changed
    // account as signed out, and a missing original as a changed one. A TypeError stands for state
    // that could not be read, while a StateError falls to the general error.
    const std::vector<std::pair<std::exception_ptr, const char*>> cases = {
        {cloud(CloudLibraryIssue::network), "quorvelSync.network"},
        {cloud(CloudLibraryIssue::uploadLimit), "quorvelSync.tooLarge"},
        {cloud(CloudLibraryIssue::conflict), "quorvelSync.conflict"},
        {cloud(CloudLibraryIssue::deleted), "quorvelSync.conflict"},
        {cloud(CloudLibraryIssue::signedOut), "quorvelSync.signedOut"},
        {cloud(CloudLibraryIssue::accountChanged), "quorvelSync.signedOut"},
        {cloud(CloudLibraryIssue::remoteUnavailable), "quorvelSync.error"},
        {upload(LibraryUploadIssue::tooLarge), "quorvelSync.tooLarge"},
        {upload(LibraryUploadIssue::changedOriginal), "quorvelSync.changedOriginal"},
        {upload(LibraryUploadIssue::missingOriginal), "quorvelSync.changedOriginal"},
        {upload(LibraryUploadIssue::invalidName), "quorvelSync.invalidName"},
        {upload(LibraryUploadIssue::notInLibrary), "quorvelSync.error"},
        {std::make_exception_ptr(TypeError()), "quorvelSync.stateError"},
        {std::make_exception_ptr(StateError()), "quorvelSync.error"},
    };
    // The keys are C strings, so their characters are compared and not their addresses.
    for (const auto& [issue, key] : cases) EXPECT_STREQ(LibrarySyncStatus::errorTextKey(issue), key);
}

TEST(LibrarySyncStatus, TheLibraryPageHidesItWithoutAnAccount) {
    QTemporaryDir dir;
    DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
    testing::runTask(repository.load());
    // The page is built with no second argument to sync with, as it is for a user without an
    // account.
    LibraryPage page(repository, nullptr);
    page.resize(900, 700);
    page.show();
    testing::drainEvents();
    // The banner exists even without an account; it is hidden, not left out. The page itself has
    // been shown, so the hidden state below belongs to the banner.
    ASSERT_TRUE(page.syncStatus());
    EXPECT_EQ(page.syncStatus()->objectName(), QStringLiteral("library-sync-status"));
    EXPECT_TRUE(page.syncStatus()->isHidden());
    // The binding is there too, but it has neither an account nor a running sync.
    EXPECT_FALSE(page.syncBinding()->boundAccountId());
    EXPECT_FALSE(page.syncBinding()->activeSync());
}

// What a run settled by itself names the document, in each language, on screen and
// with the sign in the primary colour (nothing went wrong).
TEST(LibrarySyncStatus, WhatARunSettledNamesTheDocumentInEachLanguage) {
    // The same name serves the document notices and the folder ones. It contains a space, so a
    // text that wraps may break inside it.
    const QString name = QStringLiteral("hoja firmada.pdf");
    struct Case {
        QLocale locale;
        LibrarySyncNoticeKind kind;
        QString text;
    };
    // Five kinds of notice in three languages, fifteen cases. The quotation marks change with the
    // language as well: «» in Spanish, “” in English and Portuguese.
    const std::vector<Case> cases = {
        {QLocale(QLocale::Spanish), LibrarySyncNoticeKind::bothChangesKept,
         QStringLiteral("«hoja firmada.pdf» también cambió en otro dispositivo. Se conservaron los dos cambios.")},
        {QLocale(QLocale::Spanish), LibrarySyncNoticeKind::keptRemovedHere,
         QStringLiteral("«hoja firmada.pdf» cambió en otro dispositivo, así que sigue en la Biblioteca aunque lo "
                        "quitaste en este.")},
        {QLocale(QLocale::Spanish), LibrarySyncNoticeKind::keptRemovedElsewhere,
         QStringLiteral("Otro dispositivo quitó «hoja firmada.pdf», pero lo cambiaste en este, así que sigue en la "
                        "Biblioteca.")},
        {QLocale(QLocale::English), LibrarySyncNoticeKind::bothChangesKept,
         QStringLiteral("“hoja firmada.pdf” also changed on another device. Both changes were kept.")},
        {QLocale(QLocale::English), LibrarySyncNoticeKind::keptRemovedHere,
         QStringLiteral("“hoja firmada.pdf” changed on another device, so it stays in your Library although you "
                        "removed it on this one.")},
        {QLocale(QLocale::English), LibrarySyncNoticeKind::keptRemovedElsewhere,
         QStringLiteral("Another device removed “hoja firmada.pdf”, but you changed it on this one, so it stays in "
                        "your Library.")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), LibrarySyncNoticeKind::bothChangesKept,
         QStringLiteral("“hoja firmada.pdf” também foi alterado em outro dispositivo. As duas alterações foram "
                        "mantidas.")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), LibrarySyncNoticeKind::keptRemovedHere,
         QStringLiteral("“hoja firmada.pdf” foi alterado em outro dispositivo, então continua na Biblioteca, embora "
                        "você o tenha removido neste.")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), LibrarySyncNoticeKind::keptRemovedElsewhere,
         QStringLiteral("Outro dispositivo removeu “hoja firmada.pdf”, mas você o alterou neste, então ele continua "
                        "na Biblioteca.")},
        {QLocale(QLocale::Spanish), LibrarySyncNoticeKind::otherDeviceChangeTaken,
         QStringLiteral("«hoja firmada.pdf» también cambió en otro dispositivo y se conservó ese cambio en lugar del "
                        "de este.")},
        {QLocale(QLocale::Spanish), LibrarySyncNoticeKind::folderKeptRemovedHere,
         QStringLiteral("Otro dispositivo guardó PDF en «hoja firmada.pdf», así que la carpeta sigue en la "
                        "Biblioteca aunque la quitaste en este.")},
        {QLocale(QLocale::English), LibrarySyncNoticeKind::otherDeviceChangeTaken,
         QStringLiteral("“hoja firmada.pdf” was also changed on another device, and that device's change was kept "
                        "instead of this one's.")},
        {QLocale(QLocale::English), LibrarySyncNoticeKind::folderKeptRemovedHere,
         QStringLiteral("Another device put PDFs in “hoja firmada.pdf”, so the folder stays in your Library although "
                        "you removed it on this one.")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), LibrarySyncNoticeKind::otherDeviceChangeTaken,
         QStringLiteral("“hoja firmada.pdf” também foi alterado em outro dispositivo, e a alteração desse "
                        "dispositivo foi mantida no lugar da deste.")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), LibrarySyncNoticeKind::folderKeptRemovedHere,
         QStringLiteral("Outro dispositivo colocou PDFs em “hoja firmada.pdf”, então a pasta continua na "
                        "Biblioteca, embora você a tenha removido neste.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new host for each case, since the language is chosen when the host is built.
        Host host{c.locale};
        // Shown for real, unlike in the state test: the checks below depend on layout, visibility
        // and painted pixels.
        host.window.show();
        host.status->display(settled(c.kind, name));
        // Lets the layout settle before the label is measured, as a changed text can change the
        // number of lines.
        testing::drainEvents();
        ASSERT_TRUE(host.status->isVisible());
        EXPECT_FALSE(host.status->isBusy());
        const QList<QLabel*> shown = host.status->findChildren<QLabel*>();
        // The label is found by its text and must be visible, so a hidden label that still holds
        // the sentence does not count.
        const auto label =
            std::find_if(shown.begin(), shown.end(), [&](QLabel* l) { return l->isVisible() && l->text() == c.text; });
        ASSERT_NE(label, shown.end());
        // The whole text fits on screen: the label is as tall as its wrapped lines need.
        EXPECT_GE((*label)->height(), (*label)->heightForWidth((*label)->width()));
        // A label can be tall enough for its text and still reach below the banner, where it would
        // be cut off. This checks its lower edge as well.
        EXPECT_LE((*label)->geometry().bottom(), host.status->height());
        const QImage image = host.status->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // Counts a pixel as red when red is strong and the other two are weak: (200, 40,
                // 40) counts, (200, 120, 40) does not. The whole banner is searched, so red text
                // would be noticed as well as a red sign.
                if (p.red() > 150 && p.green() < 90 && p.blue() < 90) ++red;
            }
        }
        EXPECT_EQ(red, 0);
    }
}

// The sign's colour: the error colour with an issue, the primary one otherwise.
TEST(LibrarySyncStatus, TheSignTakesTheErrorColourWithAnIssue) {
    Host host{QLocale(QLocale::Spanish)};
    host.window.show();
    // Displays a state and counts the red and blue pixels near the left edge, where the sign is.
    // The order is fixed: display, drain the events so the new state is laid out, then grab.
    const auto inkOf = [&](const LibrarySyncSnapshot& s) {
        host.status->display(s);
        testing::drainEvents();
        const QImage image = host.status->grab().toImage();
        int red = 0, blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Looks at the first 60 columns, which keeps most of the text out of the count. The
            // second condition stops at the edge of a narrower picture.
            for (int x = 0; x < 60 && x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++red;
                // Green is left out of this test, so blues with some green in them count too: (30,
                // 100, 200) does. No pixel can count as both, because red asks for more than 150
                // and blue for less than 90.
                if (c.blue() > 120 && c.red() < 90) ++blue;
            }
        }
        return std::pair{red, blue};
    };
    const auto [problemRed, problemBlue] = inkOf(snapshot(true, false, 0, cloud(CloudLibraryIssue::network)));
    // More than ten pixels are asked for, so a few stray ones from smoothed edges are not taken
    // for a coloured sign.
    EXPECT_GT(problemRed, 10);
    const auto [waitingRed, waitingBlue] = inkOf(snapshot(true, false, 3));
    // The same host showed an issue just before, so this also proves that the error colour goes
    // away with the next state.
    EXPECT_EQ(waitingRed, 0);
    EXPECT_GT(waitingBlue, 10);
}

TEST(LibrarySyncStatusScreens, SavesEveryState) {
    // Without the variable the test is reported as skipped and not as passed, so a run that saved
    // no pictures can be told apart.
    const QString out = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QUORVEL_SCREENSHOT_DIR not set";
    // Creates missing parent folders too, and succeeds if the folder is already there.
    QDir().mkpath(out);
    const std::vector<std::pair<const char*, QLocale>> languages = {
        {"es", QLocale(QLocale::Spanish)}, {"en", QLocale(QLocale::English)}, {"pt", QLocale(QLocale::Portuguese, QLocale::Brazil)}};
    // The first part of each pair becomes part of the file name, so the names must differ from one
    // another or a later picture would replace an earlier one.
    const std::vector<std::pair<const char*, LibrarySyncSnapshot>> states = {
        {"preparing", snapshot(false, false, 0)},
        {"running", snapshot(true, true, 2)},
        {"pending", snapshot(true, false, 3)},
        {"too-large-item", snapshot(true, false, 1, cloud(CloudLibraryIssue::uploadLimit), QStringLiteral("informe.pdf"))},
        {"network", snapshot(true, false, 0, cloud(CloudLibraryIssue::network))},
        {"state-error", snapshot(false, false, 0, std::make_exception_ptr(FormatError(QStringLiteral("x"))))},
        {"both-changes-kept", settled(LibrarySyncNoticeKind::bothChangesKept, QStringLiteral("plano final.pdf"))},
        {"kept-removed-here", settled(LibrarySyncNoticeKind::keptRemovedHere, QStringLiteral("hoja firmada.pdf"))},
        {"kept-removed-elsewhere",
         settled(LibrarySyncNoticeKind::keptRemovedElsewhere, QStringLiteral("hoja firmada.pdf"))},
    };
    // Three languages by nine states give 27 pictures. The host is built once for each language
    // and its states replace one another in it.
    for (const auto& [language, locale] : languages) {
        Host host{locale};
        host.window.show();
        for (const auto& [name, state] : states) {
            host.status->display(state);
            // Poll until the banner is laid out and painted.
            QImage image;
            // Tries for up to 5000 milliseconds. A pixel outside a picture has an invalid colour,
            // so asking for (2, 2) also rejects a grab that came back empty or too small.
            ASSERT_TRUE(testing::waitUntil([&] {
                image = host.window.grab().toImage();
                return host.status->isVisible() && image.pixelColor(2, 2).isValid();
            }, 5000));
            testing::drainEvents();
            // Grabbed again after the remaining events, so the saved picture shows the final
            // layout and not the one that ended the polling.
            image = host.window.grab().toImage();
            // English with three pending changes gives sync-en-pending.png. A picture that cannot
            // be written ends the test at once.
            ASSERT_TRUE(image.save(out + QStringLiteral("/sync-%1-%2.png").arg(QLatin1String(language), QLatin1String(name))));
        }
    }
}

}  // namespace
}  // namespace quorvel
