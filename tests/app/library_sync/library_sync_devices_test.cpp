// Whole synchronisation runs of two devices of one account against the local
// backend: imports, renames, moves, folder changes and deletions on either side
// converge on both; a run that stops half-way resumes; conflicts are reported
// and never overwrite.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "app/core/exit_drain.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/library_sync/library_sync_binding.h"
#include "app/library_sync/supabase_library_realtime_signal.h"

#include "tests/app/backend/private_standin.h"
#include "tests/app/library_sync/library_sync_backend_fixture.h"
#include "tests/app/support/lossy_proxy.h"

namespace quorvel {
namespace {

using testing::librarySummary;
using testing::makeSync;
using testing::pdfBytes;
using testing::runTask;
using testing::syncAndSettle;
using testing::SyncDevice;
using testing::waitUntil;

// Adds nothing to its base, which supplies environment_ and signedInDevice. In the tests below the
// first sign-in for a fresh address passes true as its second argument, and later ones for the
// same address pass false, whether they stand for another device or for the same one started again
// over its old root directory.
class LibrarySyncDevicesTest : public testing::LibrarySyncBackendTest {};

// What one device's run settled by itself, as the banner names it.
std::string noticeOf(const LibraryAccountSync& sync) {
    // An empty notice becomes the plain word "none", so a table row can expect silence with the
    // same string comparison it uses for a notice. A run that settled nothing by itself and a run
    // that settled a conflict are then told apart by one EXPECT_EQ.
    const std::optional<LibrarySyncNotice>& notice = sync.lastNotice();
    if (!notice) return "none";
    // The position in this array is the numeric value of the notice's kind, so the order has to
    // follow the enum's declaration. A kind added there needs its text at the same place here
    // before a test can print it; these five texts cover the values 0 to 4.
    const char* kinds[] = {"both changes kept", "kept, removed here", "kept, removed elsewhere",
                           "other device's change taken", "folder kept, removed here"};
    // For example, a notice of value 3 about an item called "de la laptop.pdf" reads "other
    // device's change taken: de la laptop.pdf". The name is part of the result, so the tests also
    // pin which name the banner shows when the item was renamed on both sides.
    return std::string(kinds[int(notice->kind)]) + ": " + notice->itemName.toStdString();
}

// Works in rounds: one device changes its library and runs, which sends the changes up, then the
// other runs and takes them in, and the two summaries must match. The order inside a round
// matters, since a device that ran before the other had sent anything would have nothing to pull
// and the comparison would fail.
TEST_F(LibrarySyncDevicesTest, ChangesOnEitherDeviceConvergeOnBoth) {
    const QString email = testing::uniqueEmail("devices");
    auto laptop = signedInDevice(email, true);
    DocumentRepository& laptopLibrary = *laptop->library->repository;
    // Made before the account synchronised on this device: queued as untracked.
    const LibraryFolder work = runTask(laptopLibrary.createFolder(QStringLiteral("Trabajo")));
    // The document is filed in the folder made just before, and neither is in the account yet. The
    // one start below therefore has to bring up a row together with the row it refers to.
    const LibraryDocument report =
        laptop->library->import(pdfBytes(QStringLiteral("informe")), QStringLiteral("informe.pdf"), work.id());
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    // An ASSERT, because everything after it rests on the account holding both rows. The issue is
    // an exception pointer, null when the run had none, so describe and the item's name are only
    // there to make a failure readable.
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue()) << " "
                                          << laptopSync->lastIssueItemName().value_or(QString()).toStdString();
    EXPECT_EQ(laptopSync->pendingCount(), 0);
    // A row starts at revision 1 when it is published, and the tests below count on each accepted
    // change raising it by one: published is 1, a rename then makes it 2. The value here shows
    // that the document went up once and not twice.
    EXPECT_EQ(laptopSync->documentRevisions().value(report.id()), 1);

    // Changes recorded while started go through the journal hook.
    const LibraryDocument invoice =
        laptop->library->import(pdfBytes(QStringLiteral("factura")), QStringLiteral("factura.pdf"));
    // The import is recorded as it is made, before any run: the document counts as new to the
    // account and as one pending item. Both facts have to hold without a call to the sync
    // instance, since only the library was touched.
    EXPECT_TRUE(laptopSync->newDocuments().contains(invoice.id()));
    EXPECT_EQ(laptopSync->pendingCount(), 1);
    syncAndSettle(*laptopSync);
    EXPECT_EQ(laptopSync->pendingCount(), 0);

    // The tablet joins an account that already has content and an empty library of its own, so its
    // start alone must bring everything down. Nothing it receives may count as its own change,
    // which the zero pending count after the comparison checks.
    auto tablet = signedInDevice(email, false);
    DocumentRepository& tabletLibrary = *tablet->library->repository;
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue()) << " "
                                          << tabletSync->lastIssueItemName().value_or(QString()).toStdString();
    // The summaries cover the whole library and not one item, so an item that is missing, doubled
    // or left over on one side fails the test as well as a wrong name does.
    EXPECT_EQ(librarySummary(tabletLibrary), librarySummary(laptopLibrary));
    EXPECT_EQ(tabletSync->pendingCount(), 0);

    // The tablet renames, moves, makes a sub-folder and marks a favourite.
    runTask(tabletLibrary.renameDocument(report.id(), QStringLiteral("informe final.pdf")));
    runTask(tabletLibrary.assignDocumentFolder(invoice.id(), work.id()));
    runTask(tabletLibrary.toggleFavorite(invoice.id()));
    const LibraryFolder archive = runTask(tabletLibrary.createFolder(QStringLiteral("Archivo"), work.id()));
    runTask(tabletLibrary.renameFolder(work.id(), QStringLiteral("Trabajo 2026")));
    // Pending counts items, not operations. Five changes were made above, but the move and the
    // star are both on the invoice, so what waits is the report, the invoice, the folder "Archivo"
    // and the renamed folder: four.
    EXPECT_EQ(tabletSync->pendingCount(), 4);
    syncAndSettle(*tabletSync);
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue()) << " "
                                          << tabletSync->lastIssueItemName().value_or(QString()).toStdString();
    EXPECT_EQ(tabletSync->pendingCount(), 0);
    // The laptop runs only after the tablet has finished sending. It has no changes of its own at
    // this point, so this run is a pure pull and can raise no conflict.
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue()) << " "
                                          << laptopSync->lastIssueItemName().value_or(QString()).toStdString();
    EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
    // The summaries already match, yet this also pins the identity: the sub-folder keeps the id it
    // was given on the tablet. The deletion further down relies on that, as it names the folder on
    // the laptop by this same id.
    EXPECT_TRUE(laptop->library->folder(archive.id()));

    // The laptop deletes a document and the new sub-folder; the tablet follows.
    runTask(laptopLibrary.remove(invoice.id()));
    runTask(laptopLibrary.deleteFolder(archive.id()));
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue()) << " "
                                          << laptopSync->lastIssueItemName().value_or(QString()).toStdString();
    syncAndSettle(*tabletSync);
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue()) << " "
                                          << tabletSync->lastIssueItemName().value_or(QString()).toStdString();
    // The invoice had been renamed into the account by one device and deleted by the other, and
    // the tablet has to lose it through a pull alone. A deletion that was only taken as "not
    // listed any more", without removing the local copy, would show here.
    EXPECT_FALSE(tablet->library->document(invoice.id()));
    EXPECT_FALSE(tablet->library->folder(archive.id()));
    EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));

    // Deleting a folder moves its contents up; both sides end the same.
    runTask(tabletLibrary.deleteFolder(work.id()));
    // At this point the report is the only thing left in the folder, the invoice and the
    // sub-folder being gone. The tablet's run has two facts to send: the folder is deleted, and
    // the report now lies one level up.
    syncAndSettle(*tabletSync);
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue()) << " "
                                          << tabletSync->lastIssueItemName().value_or(QString()).toStdString();
    syncAndSettle(*laptopSync);
    EXPECT_FALSE(laptop->library->folder(work.id()));
    // The folder lay at the top level, so moving its contents up leaves the report with no folder
    // at all. A value still naming the deleted folder would mean that the folder's removal had
    // travelled without the document's move.
    EXPECT_EQ(laptop->library->document(report.id())->folderId(), std::nullopt);
    EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
}

// Shows who wins when one field is changed twice from the same starting point: the change that
// reaches the account first. The loser gives up its value, tells the person through a notice and
// has nothing left pending, so the same clash cannot return on the next run.
TEST_F(LibrarySyncDevicesTest, OneFieldChangedOnTwoDevicesTakesTheAccountsAndTheNextChangeGoesUp) {
    const QString email = testing::uniqueEmail("conflict");
    auto laptop = signedInDevice(email, true);
    const LibraryDocument shared =
        laptop->library->import(pdfBytes(QStringLiteral("comun")), QStringLiteral("comun.pdf"));
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    auto tablet = signedInDevice(email, false);
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());

    // Both renames are made before either device runs, so both start from revision 1. The laptop's
    // run takes the row to 2, and the tablet then comes with a rename made on a revision that has
    // passed.
    runTask(laptop->library->repository->renameDocument(shared.id(), QStringLiteral("de la laptop.pdf")));
    runTask(tablet->library->repository->renameDocument(shared.id(), QStringLiteral("de la tableta.pdf")));
    // Running the laptop first is what decides the outcome. With the two runs swapped, the
    // tablet's name would be in the account first and the laptop would be the one to give way.
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue()) << " "
                                          << laptopSync->lastIssueItemName().value_or(QString()).toStdString();
    // The tablet renamed the revision the laptop had already renamed: the account's
    // name is taken, and the banner says so naming the document, instead of a conflict
    // on every run.
    syncAndSettle(*tabletSync);
    EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    EXPECT_EQ(noticeOf(*tabletSync), "other device's change taken: de la laptop.pdf");
    EXPECT_EQ(tabletSync->pendingCount(), 0);
    EXPECT_EQ(tablet->library->document(shared.id())->name(), QStringLiteral("de la laptop.pdf"));
    // The account of this test holds a single document, so front() is the shared one. Reading the
    // row itself shows that the tablet took the account's name and did not push its own on top
    // before changing its mind locally.
    EXPECT_EQ(runTask(tablet->service->listDocuments()).front().name, QStringLiteral("de la laptop.pdf"));
    // A further run with nothing changed. If the tablet had kept its losing rename in its state,
    // or had not recorded the newer revision, the clash would come up again here.
    syncAndSettle(*tabletSync);
    EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

    // The tablet's next change of it goes up as any other and reaches the laptop.
    runTask(tablet->library->repository->renameDocument(shared.id(), QStringLiteral("de la tableta.pdf")));
    // This rename is the same text that lost before, but it is made on the revision the tablet has
    // now taken, so it is an ordinary change. It shows that the lost clash leaves no mark that
    // would hold back later changes to the item.
    syncAndSettle(*tabletSync);
    EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    EXPECT_EQ(tabletSync->pendingCount(), 0);
    syncAndSettle(*laptopSync);
    EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    EXPECT_EQ(laptop->library->document(shared.id())->name(), QStringLiteral("de la tableta.pdf"));
    EXPECT_EQ(runTask(laptop->service->listDocuments()).front().name, QStringLiteral("de la tableta.pdf"));
}

// Takes an instance away in the middle of use and checks what the next one can rebuild. The new
// instance works over the same library and has the saved state and the journal to go by; whatever
// was held only in the memory of the first is gone.
TEST_F(LibrarySyncDevicesTest, AnInterruptedDeviceResumesFromItsStateAndJournal) {
    const QString email = testing::uniqueEmail("resume");
    // Declared before the devices so that it is destroyed after them: locals go in reverse order,
    // and the directory must still exist while the library and its sync close their files. The
    // other tests that pass a root of their own keep the same order.
    QTemporaryDir roots;
    const QString laptopRoot = roots.path() + QStringLiteral("/laptop");
    auto laptop = signedInDevice(email, true, laptopRoot);
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue()) << " "
                                          << laptopSync->lastIssueItemName().value_or(QString()).toStdString();

    // Changes made after the instance went away reach the journal only.
    laptopSync->dispose();
    const LibraryDocument offline =
        laptop->library->import(pdfBytes(QStringLiteral("sin red")), QStringLiteral("sin red.pdf"));
    // Cleared before the instance is destroyed, so that the repository keeps no callback left over
    // from it. From here on the library changes without anybody recording it, until another
    // instance is made.
    laptop->library->repository->journalHook = nullptr;
    laptopSync.reset();
    // This throwaway instance is never started; it is made just to ask where the journal lies. No
    // file there yet means that the import made after dispose left no record of its own, so the
    // file that appears below comes from the call to recordDurably.
    EXPECT_FALSE(QFile::exists(makeSync(*laptop)->pendingFile()));

    // Made but not started, so it has neither read its state nor talked to the account when the
    // next change arrives. Recording has to work in this phase too, which is why the change is
    // written to a file rather than merely held in memory.
    auto restarted = makeSync(*laptop);
    // A change recorded by a repository that captured the old hook lands in the journal.
    runTask(restarted->recordDurably(
        LibraryChange(LibraryChangeKind::documentSaved, offline.id(), LibraryChangeOrigin::user)));
    // The record is on disk as soon as the task has finished. A program that stopped right here
    // would still find the change at its next start.
    EXPECT_TRUE(QFile::exists(restarted->pendingFile()));
    runTask(restarted->start());
    ASSERT_FALSE(restarted->lastIssue()) << testing::describe(restarted->lastIssue()) << " "
                                         << restarted->lastIssueItemName().value_or(QString()).toStdString();
    // The start takes the journal's entries in and sends them, and the file goes once they are
    // held elsewhere. A file that stayed would make a later start go through the same changes
    // again.
    EXPECT_FALSE(QFile::exists(restarted->pendingFile()));
    EXPECT_EQ(restarted->pendingCount(), 0);
    // The restarted instance says that nothing is pending, but that is its own opinion. A second
    // device that receives the document proves that it reached the account.
    auto tablet = signedInDevice(email, false);
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    EXPECT_TRUE(tablet->library->document(offline.id()));
}

// Goes from the signal alone to whole runs: first what the constructor and start refuse, then one
// publish heard by a counter, then two sync instances that use the signals themselves. In the last
// stage the tablet is never told to run, so a document arriving there can only be due to the
// signal.
TEST_F(LibrarySyncDevicesTest, TheRealtimeSignalWakesTheOtherDevice) {
    const QString email = testing::uniqueEmail("signal");
    auto laptop = signedInDevice(email, true);
    auto tablet = signedInDevice(email, false);
    // The account id is accepted in one written form only, lower case with its dashes; the same id
    // in upper case, or without dashes, is refused in the constructor. Accepting a variant would
    // risk two devices of one account naming the channel differently and not hearing each other.
    EXPECT_THROW(SupabaseLibraryRealtimeSignal(*laptop->accounts, *laptop->client, laptop->userId.toUpper()),
                 FormatError);
    EXPECT_THROW(SupabaseLibraryRealtimeSignal(*laptop->accounts, *laptop->client,
                                               QString(laptop->userId).remove(QLatin1Char('-'))),
                 FormatError);
    // Bound to another account: start does nothing.
    SupabaseLibraryRealtimeSignal stranger(*laptop->accounts, *laptop->client,
                                           QStringLiteral("00000000-0000-4000-8000-000000000000"));
    // The made-up id is well formed, so the constructor takes it; the refusal comes from start,
    // which finds that it is not the account signed in. It does so silently, without throwing, and
    // running() stays false.
    stranger.start([] {});
    EXPECT_FALSE(stranger.running());

    auto tabletSignal =
        std::make_shared<SupabaseLibraryRealtimeSignal>(*tablet->accounts, *tablet->client, tablet->userId);
    int heard = 0;
    tabletSignal->start([&] { ++heard; });
    // Waits for the service to confirm the subscription before anything is published. A message
    // sent earlier would find nobody listening, and the count below would stay at zero for a
    // reason that has nothing to do with the code under test.
    ASSERT_TRUE(testing::waitUntil([&] { return tabletSignal->subscribed(); }, 20000));
    EXPECT_EQ(heard, 0);  // a first subscription within 30 s calls nothing

    // Published while the laptop's own signal is stopped: through the REST endpoint.
    auto laptopSignal =
        std::make_shared<SupabaseLibraryRealtimeSignal>(*laptop->accounts, *laptop->client, laptop->userId);
    runTask(laptopSignal->publish());
    // Exactly one call for one publish is expected, counted from the zero checked above. Twenty
    // seconds is only the upper limit; the wait ends as soon as the call arrives.
    ASSERT_TRUE(testing::waitUntil([&] { return heard == 1; }, 20000));

    // A whole run: the laptop's push publishes, the tablet's instance runs and pulls.
    tabletSignal->stop();
    // The signal was stopped first so that the instance can start it again with a callback of its
    // own in place of the counter. The same object serves both stages, which also shows that a
    // signal can be started anew after a stop.
    auto tabletSync = makeSync(*tablet, tabletSignal);
    runTask(tabletSync->start());
    auto laptopSync = makeSync(*laptop, laptopSignal);
    runTask(laptopSync->start());
    // Both sides must be subscribed before the import below. If the laptop published while the
    // tablet was still connecting, the tablet would miss the message and the wait at the end could
    // pass only through some later run.
    ASSERT_TRUE(testing::waitUntil([&] { return laptopSignal->subscribed() && tabletSignal->subscribed(); }, 20000));
    const LibraryDocument sent =
        laptop->library->import(pdfBytes(QStringLiteral("aviso")), QStringLiteral("aviso.pdf"));
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    // No run is requested on the tablet here, unlike in the other tests: the instance has to be
    // woken, run and pull by itself. The longer limit of 30 seconds covers the delivery of the
    // message and that whole run.
    EXPECT_TRUE(testing::waitUntil([&] { return tablet->library->document(sent.id()).has_value(); }, 30000));

    // After sign-out nothing is published.
    runTask(tablet->accounts->signOut());
    // With the account signed out the publish has to end quietly. runTask hands on whatever a task
    // throws, so an exception here would fail the test even though no value is checked.
    runTask(tabletSignal->publish());
    tabletSync->dispose();
    laptopSync->dispose();
}

// A signal that works right after sign-in may fall silent when the token it was opened with
// lapses. The test shortens the token's life to 15 seconds, lets both devices sit for 25 and then
// changes something on one of them.
TEST_F(LibrarySyncDevicesTest, AnIdleDeviceStillHearsTheOtherAfterItsTokensLife) {
    // A stand-in whose access tokens live 15 s: an idle hour, shortened.
    testing::PrivateStandIn standIn(environment_);
    // A backend of its own is needed because the token's life is a setting of the server; the
    // shared one of the fixture keeps its usual value. Its log is printed when it fails to start,
    // as nothing else would tell why.
    ASSERT_TRUE(standIn.start({QStringLiteral("--access-token-seconds"), QStringLiteral("15"), QStringLiteral("--autoconfirm")}))
        << standIn.log().toStdString();
    const QString email = testing::uniqueEmail("idle");
    // Made there: the derived password depends on the backend's address.
    auto laptop = signedInDevice(email, true, {}, standIn.url());
    auto tablet = signedInDevice(email, false, {}, standIn.url());
    auto laptopSignal =
        std::make_shared<SupabaseLibraryRealtimeSignal>(*laptop->accounts, *laptop->client, laptop->userId);
    auto tabletSignal =
        std::make_shared<SupabaseLibraryRealtimeSignal>(*tablet->accounts, *tablet->client, tablet->userId);
    // Each instance gets the signal of its own device, and the start of the instance starts the
    // signal. From then on the test leaves both alone, so any renewal of the tokens has to come
    // from the program itself.
    auto laptopSync = makeSync(*laptop, laptopSignal);
    auto tabletSync = makeSync(*tablet, tabletSignal);
    runTask(laptopSync->start());
    runTask(tabletSync->start());
    ASSERT_TRUE(testing::waitUntil([&] { return laptopSignal->subscribed() && tabletSignal->subscribed(); }, 20000));

    // Both programs idle past the tokens' life and the service's look at lapsed
    // channels; neither makes a request of its own.
    testing::waitUntil([] { return false; }, 25000);
    // By now the first tokens have been dead for about ten seconds: 25 seconds of waiting against
    // a life of 15. The wait above uses a condition that is never true, so it always lasts its
    // full time while events are still handled.
    const LibraryDocument sent =
        laptop->library->import(pdfBytes(QStringLiteral("despues")), QStringLiteral("despues.pdf"));
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    // Ten seconds is short on purpose. The tablet should hear at once over a channel that stayed
    // alive; a device that caught up only by a much later run of its own would be too late here.
    EXPECT_TRUE(testing::waitUntil([&] { return tablet->library->document(sent.id()).has_value(); }, 10000))
        << "the idle tablet did not hear of the laptop's change";
    tabletSync->dispose();
    laptopSync->dispose();
}

// Follows one binding through sign-in, sign-out, a second sign-in and a final unbinding. It owns
// the sync instance and replaces it with the account, so pointers taken from activeSync are good
// only until the account changes.
TEST_F(LibrarySyncDevicesTest, TheBindingFollowsTheCurrentAccount) {
    const QString email = testing::uniqueEmail("binding");
    auto laptop = signedInDevice(email, true);
    // The first number is the delay in milliseconds before a failed restore of the account is
    // tried again. At 600000, ten minutes, no such attempt can fall into this test; the test of
    // the restore below uses 300 instead.
    LibrarySyncBinding binding(*laptop->library->repository, LibrarySyncBindingOptions{600000, {60000, 600000}});
    int relayed = 0;
    QObject::connect(&binding, &LibrarySyncBinding::changed, [&] { ++relayed; });
    binding.bind(laptop->accounts.get());
    ASSERT_TRUE(binding.activeSync());
    EXPECT_EQ(binding.boundAccountId(), laptop->userId);
    LibraryAccountSync* first = binding.activeSync();
    // The binding starts the instance by itself, and the first run goes on after bind has
    // returned. Both conditions are needed: started alone could be true while a run is still under
    // way, and the issue read next would not be final.
    ASSERT_TRUE(testing::waitUntil([&] { return first->started() && !first->syncing(); }, 30000));
    EXPECT_FALSE(first->lastIssue()) << testing::describe(first->lastIssue());
    // More than zero and not an exact count, as the number of state changes during a start is not
    // something callers may rely on. What matters is that listeners of the binding hear the
    // instance without connecting to it.
    EXPECT_GT(relayed, 0);
    binding.bind(laptop->accounts.get());  // the same service: nothing changes
    EXPECT_EQ(binding.activeSync(), first);

    // Offline changes are kept by the instance's state; sign-out drops it.
    const LibraryDocument kept =
        laptop->library->import(pdfBytes(QStringLiteral("guardado")), QStringLiteral("guardado.pdf"));
    // Recorded by the bound instance through the library's hook, and deliberately not sent: no run
    // is asked for before the sign-out. The second instance has to find it in the state file.
    EXPECT_EQ(first->pendingCount(), 1);
    runTask(laptop->accounts->signOut());
    // The instance goes some time after the sign-out task has finished, so this is a wait and not
    // a direct check. After it the pointer called first no longer names a living object and must
    // not be used.
    ASSERT_TRUE(testing::waitUntil([&] { return !binding.activeSync(); }, 10000));
    EXPECT_FALSE(binding.boundAccountId());

    // Signing in again makes a fresh instance that continues from the state file.
    runTask(laptop->accounts->signIn(email, testing::kSyncPassword));
    // The same account service signs in again, with no second call to bind: the binding watches
    // the service it was given. The instance appears on its own, and again only after a short
    // while.
    ASSERT_TRUE(testing::waitUntil([&] { return binding.activeSync() != nullptr; }, 10000));
    LibraryAccountSync* second = binding.activeSync();
    ASSERT_TRUE(testing::waitUntil([&] { return second->started() && !second->syncing(); }, 30000));
    EXPECT_FALSE(second->lastIssue()) << testing::describe(second->lastIssue());
    // The import made before the sign-out is in the account at revision 1, so the second instance
    // published it, and published it once. A pending change that was dropped together with the
    // first instance would leave no revision here at all.
    EXPECT_EQ(second->documentRevisions().value(kept.id()), 1);
    EXPECT_EQ(second->pendingCount(), 0);

    // Binding to nothing takes effect at once, unlike the sign-out above, so the two checks that
    // follow need no wait.
    binding.bind(nullptr);
    EXPECT_FALSE(binding.activeSync());
    EXPECT_FALSE(binding.boundAccountId());
}

// Covers a start without a network although a session is stored. The account cannot be loaded, so
// there is no instance at first, and the binding has to keep trying until the service answers,
// without the person doing anything.
TEST_F(LibrarySyncDevicesTest, TheBindingRestoresTheSessionOnceTheNetworkReturns) {
    // The proxy stands between the client and the backend's real port and can drop answers on
    // their way back. Requests still arrive, which is the difference from a server that is
    // switched off.
    testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
    ASSERT_NE(proxy.port(), 0);
    const QString email = testing::uniqueEmail("restore");
    // The device is made with the proxy's address from the beginning, so that the restarted
    // service below, which is set up with the same address, belongs to the same backend and
    // session.
    auto laptop = signedInDevice(email, true, {}, proxy.url());
    // The program starts again over the stored session, without a network: the
    // account cannot be restored at first.
    proxy.loseEveryReplyTo("GET /auth/v1/user");
    QuorvelAccountServiceOptions serviceOptions;
    // The restarted service gets new stores in memory and shares nothing with the first one except
    // the client, which holds the session. That is the situation of a new program run: the session
    // is known, the account is not yet loaded.
    serviceOptions.branchStore = std::make_shared<testing::MemorySyncBranchStore>();
    QuorvelAccountService restarted(
        laptop->client, QuorvelAccountConfig(proxy.url(), environment_.key, true),
        std::make_shared<LibraryOwnerGuard>(std::make_shared<testing::MemorySyncOwnerRecord>()),
        std::move(serviceOptions));
    // The account is asked for with the request whose replies are lost, so the load fails and
    // leaves the service without a current account. This first failed attempt counts as one of the
    // lost replies checked below.
    EXPECT_THROW(runTask(restarted.loadCurrentAccount()), QuorvelAccountException);
    LibrarySyncBinding binding(*laptop->library->repository, LibrarySyncBindingOptions{300, {60000, 600000}});
    binding.bind(&restarted);
    // Without a current account there is nobody to synchronise for, so binding makes no instance.
    // It must not take this as a final answer, which the rest of the test shows.
    EXPECT_FALSE(binding.activeSync());
    // Well past the first attempts (after 300 ms and 600 ms), the network returns.
    testing::waitUntil([] { return false; }, 2500);
    ASSERT_FALSE(binding.activeSync());
    const int lost = proxy.lostReplies();
    // Three at the least: the load that was tried directly before binding, and the binding's own
    // attempts after 300 ms and after 600 ms more. Fewer would mean that the binding had given up
    // or never tried.
    EXPECT_GE(lost, 3);
    // From here replies pass again. Nothing tells the binding so; its next attempt simply
    // succeeds, and the limit of five seconds below leaves room for the pause it is in at this
    // moment.
    proxy.stopLosing();
    // Tried again until it works: the library's synchronisation for the account follows.
    EXPECT_TRUE(testing::waitUntil([&] { return binding.activeSync() != nullptr; }, 5000));
    EXPECT_EQ(binding.boundAccountId(), laptop->userId);
    binding.dispose();
}

// Runs a table of changes, each of which the backend makes while its answer gets lost. The device
// cannot tell this from a request that never arrived, so it keeps the change pending; the next run
// has to recognise its own work in the account. Some rows add a change here or on the tablet in
// between, to check that the recognition does not hide what came later.
TEST_F(LibrarySyncDevicesTest, AChangeWhoseReplyWasLostIsDoneOnTheNextRun) {
    testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
    ASSERT_NE(proxy.port(), 0);
    const QString email = testing::uniqueEmail("lostreply");
    auto laptop = signedInDevice(email, true, {}, proxy.url());
    DocumentRepository& library = *laptop->library->repository;
    // Everything made up to the start below reaches the account at revision 1, which is the base
    // for the numbers in the table. Most of these items serve one row each; the folder called kept
    // is renamed by one row and is the target of a move in a later one, so it has to stay alive.
    const LibraryFolder kept = runTask(library.createFolder(QStringLiteral("Cartas")));
    const LibraryFolder dropped = runTask(library.createFolder(QStringLiteral("Viejo")));
    const LibraryDocument renamed = laptop->library->import(pdfBytes(QStringLiteral("uno")), QStringLiteral("uno.pdf"));
    const LibraryDocument starred = laptop->library->import(pdfBytes(QStringLiteral("dos")), QStringLiteral("dos.pdf"));
    const LibraryDocument removed =
        laptop->library->import(pdfBytes(QStringLiteral("tres")), QStringLiteral("tres.pdf"));
    const LibraryDocument renamedTwice =
        laptop->library->import(pdfBytes(QStringLiteral("nueve")), QStringLiteral("nueve.pdf"));
    const LibraryDocument starredThenNot =
        laptop->library->import(pdfBytes(QStringLiteral("diez")), QStringLiteral("diez.pdf"));
    const LibraryDocument renamedThenRemoved =
        laptop->library->import(pdfBytes(QStringLiteral("once")), QStringLiteral("once.pdf"));
    const LibraryFolder renamedThenDeleted = runTask(library.createFolder(QStringLiteral("Archivo")));
    const LibraryFolder renamedTwiceFolder = runTask(library.createFolder(QStringLiteral("Recibos")));
    auto sync = makeSync(*laptop);
    runTask(sync->start());
    ASSERT_FALSE(sync->lastIssue()) << testing::describe(sync->lastIssue());
    // Another device of the account (through the proxy, whose address its credentials
    // are derived for, losing nothing while it works): it sees what landed.
    auto tablet = signedInDevice(email, false, {}, proxy.url());
    DocumentRepository& tabletLibrary = *tablet->library->repository;
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    // The tablet takes in what landed, changes it and sends that.
    const auto onTablet = [&](std::function<void()> change) {
        testing::syncAndSettle(*tabletSync);
        change();
        testing::syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    };

    // Items made during the table: new to the account when their publish loses its answer.
    QString fresh;
    // These strings are filled by the change step of a row and read by the steps after it. They
    // are declared outside the table because the lambdas capture them by reference, and the table
    // is built before any item exists.
    QString freshGone;
    QString freshFolder;
    QString freshFolderGone;
    QString starredThere;
    QString renamedThere;
    QString filledThere;
    QString folderRenamedThere;
    QString removedThere;
    QString starredRemovedThere;
    QString folderDeletedThere;
    QString folderFilledHere;
    // One row of the table. The steps run in the order change, elsewhere, meanwhile, check, which
    // is not the order of the members. A row that leaves out the optional members expects revision
    // 2, no notice and an item that is still there unless it is one of the four named in the loop.
    struct Case {
        const char* what;
        std::function<void()> change;
        // Method and start of the path, as the proxy matches them. Publishing is a POST, while
        // renames, moves, stars and also removals are PATCH requests, since a removed row is
        // marked and not taken out.
        QByteArray request;
        // A function and not a value: the id of an item created by the row's own change is known
        // only after that step has run. For items that exist already the helper below wraps the
        // fixed id.
        std::function<QString()> id;
        bool folder;
        // Done offline after the lost answer, before the next run.
        std::function<void()> meanwhile = {};
        // Done on the tablet after the lost answer, before `meanwhile`.
        std::function<void()> elsewhere = {};
        // The revision the row must have after the second run. Publishing gives 1 and each
        // accepted write adds 1, so a change that was sent twice, or one that never arrived, shows
        // up as a number that is too high or too low.
        qint64 revision = 2;
        // Kept here although removed here: another device changed it.
        bool keptAfterRemoval = false;
        // Compared with the text from noticeOf. The default demands silence: finding one's own
        // change already made is no conflict and must not be told to the person as one.
        std::string notice = "none";
        // What both devices and the account hold in the end.
        std::function<void()> check = {};
        // Gone here in the end: removed here, or on the other device.
        bool gone = false;
    };
    // Captures the id by value, so the returned function stays good after the argument is gone. It
    // gives fixed ids the same shape as those that are looked up late.
    const auto id = [](const QString& value) { return [value] { return value; }; };
    const std::vector<Case> cases = {
        {"a removed document", [&] { runTask(library.remove(removed.id())); }, "PATCH /rest/v1/library_documents",
         id(removed.id()), false},
        {"a renamed document", [&] { runTask(library.renameDocument(renamed.id(), QStringLiteral("uno final.pdf"))); },
         "PATCH /rest/v1/library_documents", id(renamed.id()), false},
        {"a favourite", [&] { runTask(library.toggleFavorite(starred.id())); }, "PATCH /rest/v1/library_documents",
         id(starred.id()), false},
        {"a renamed folder", [&] { runTask(library.renameFolder(kept.id(), QStringLiteral("Cartas 2026"))); },
         "PATCH /rest/v1/library_folders", id(kept.id()), true},
        {"a deleted folder", [&] { runTask(library.deleteFolder(dropped.id())); }, "PATCH /rest/v1/library_folders",
         id(dropped.id()), true},
        {"a new document, then renamed",
         [&] { fresh = laptop->library->import(pdfBytes(QStringLiteral("cuatro")), QStringLiteral("b.pdf")).id(); },
         "POST /rest/v1/library_documents", [&] { return fresh; }, false,
         [&] { runTask(library.renameDocument(fresh, QStringLiteral("b final.pdf"))); }},
        {"a new document, then removed",
         [&] { freshGone = laptop->library->import(pdfBytes(QStringLiteral("cinco")), QStringLiteral("c.pdf")).id(); },
         "POST /rest/v1/library_documents", [&] { return freshGone; }, false,
         [&] { runTask(library.remove(freshGone)); }},
        {"a new folder, then renamed",
         [&] { freshFolder = runTask(library.createFolder(QStringLiteral("Nueva"))).id(); },
         "POST /rest/v1/library_folders", [&] { return freshFolder; }, true,
         [&] { runTask(library.renameFolder(freshFolder, QStringLiteral("Nueva 2026"))); }},
        {"a new folder, then deleted",
         [&] { freshFolderGone = runTask(library.createFolder(QStringLiteral("Efímera"))).id(); },
         "POST /rest/v1/library_folders", [&] { return freshFolderGone; }, true,
         [&] { runTask(library.deleteFolder(freshFolderGone)); }},
        {"a new document, starred elsewhere, then renamed",
         [&] {
             // Counted for this row of the table: the publish makes revision 1 although its answer
             // is lost, the tablet's star makes 2, and the laptop's rename, merged with the star,
             // makes 3.
             starredThere = laptop->library->import(pdfBytes(QStringLiteral("seis")), QStringLiteral("d.pdf")).id();
         },
         "POST /rest/v1/library_documents", [&] { return starredThere; }, false,
         [&] { runTask(library.renameDocument(starredThere, QStringLiteral("d final.pdf"))); },
         [&] { onTablet([&] { runTask(tabletLibrary.toggleFavorite(starredThere)); }); }, 3, false,
         "both changes kept: d final.pdf",
         [&] {
             // The tablet's star and this device's name, on both and in the account.
             syncAndSettle(*tabletSync);
             // The two changes touch different fields, so both have to survive on both devices. A
             // laptop that sent its whole old copy along with the new name would clear the star
             // here.
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 const std::optional<LibraryDocument> document = device->library->document(starredThere);
                 ASSERT_TRUE(document);
                 EXPECT_EQ(document->name(), QStringLiteral("d final.pdf"));
                 EXPECT_TRUE(document->isFavorite());
             }
         }},
        {"a new document, renamed elsewhere, then removed",
         [&] {
             // This row ends at revision 2: the publish is 1 and the tablet's rename 2. The
             // removal made here is never sent, because the document was changed by another device
             // after the version that this device removed.
             renamedThere = laptop->library->import(pdfBytes(QStringLiteral("siete")), QStringLiteral("e.pdf")).id();
         },
         "POST /rest/v1/library_documents", [&] { return renamedThere; }, false,
         [&] { runTask(library.remove(renamedThere)); },
         [&] {
             // The rename is in the account before the laptop's removal is even made. When the
             // laptop runs, it finds a row newer than the one it published, and that is what turns
             // the removal into a kept document.
             onTablet([&] { runTask(tabletLibrary.renameDocument(renamedThere, QStringLiteral("e firmado.pdf"))); });
         },
         2, true, "kept, removed here: e firmado.pdf",
         [&] {
             syncAndSettle(*tabletSync);
             // The laptop had taken the document out of its library, so it has to come back there,
             // under the name given on the tablet. On the tablet nothing may change at all.
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 const std::optional<LibraryDocument> document = device->library->document(renamedThere);
                 ASSERT_TRUE(document);
                 EXPECT_EQ(document->name(), QStringLiteral("e firmado.pdf"));
             }
         }},
        {"a new folder, renamed elsewhere, then moved",
         [&] { folderRenamedThere = runTask(library.createFolder(QStringLiteral("Borrador"))).id(); },
         "POST /rest/v1/library_folders", [&] { return folderRenamedThere; }, true,
         [&] { runTask(library.moveFolder(folderRenamedThere, kept.id())); },
         [&] {
             // The tablet's rename makes revision 2 of the folder and the laptop's move into
             // another folder makes 3. Name and place are separate fields, so neither change has
             // to give way.
             onTablet(
                 [&] { runTask(tabletLibrary.renameFolder(folderRenamedThere, QStringLiteral("Borrador final"))); });
         },
         3, false, "both changes kept: Borrador final",
         [&] {
             // The tablet's name and this device's place, on both.
             syncAndSettle(*tabletSync);
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 const std::optional<LibraryFolder> folder = device->library->folder(folderRenamedThere);
                 ASSERT_TRUE(folder);
                 EXPECT_EQ(folder->name(), QStringLiteral("Borrador final"));
                 // The target is the folder renamed by an earlier row of the table. The comparison
                 // is by id, so its new name plays no part.
                 EXPECT_EQ(folder->parentId(), kept.id());
             }
         }},
        {"a new folder, filled elsewhere, then deleted",
         [&] { filledThere = runTask(library.createFolder(QStringLiteral("Compartida"))).id(); },
         "POST /rest/v1/library_folders", [&] { return filledThere; }, true,
         [&] { runTask(library.deleteFolder(filledThere)); },
         [&] {
             // The import adds a document row that names the folder but leaves the folder's own
             // row alone, so the folder stays at revision 1. The laptop cannot see from the
             // revision that the folder was filled; it has to look at what lies in it.
             onTablet([&] {
                 tablet->library->import(pdfBytes(QStringLiteral("ocho")), QStringLiteral("f.pdf"), filledThere);
             });
         },
         1, true, "folder kept, removed here: Compartida",
         [&] {
             syncAndSettle(*tabletSync);
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 ASSERT_TRUE(device->library->folder(filledThere));
                 bool inside = false;
                 for (const LibraryDocument& document : device->library->repository->documents()) {
                     // Found by its file name, as the id of the document imported on the tablet is
                     // not passed out of the lambda. The flag starts as false, so a document that
                     // is missing altogether fails the check just like one in the wrong folder.
                     if (document.name() == QStringLiteral("f.pdf")) inside = document.folderId() == filledThere;
                 }
                 EXPECT_TRUE(inside);
             }
         }},
        {"a renamed document, renamed again",
         [&] { runTask(library.renameDocument(renamedTwice.id(), QStringLiteral("Primero.pdf"))); },
         "PATCH /rest/v1/library_documents",
         id(renamedTwice.id()),
         false,
         [&] { runTask(library.renameDocument(renamedTwice.id(), QStringLiteral("Segundo.pdf"))); },
         {},
         3,
         false,
         "none",
         [&] {
             syncAndSettle(*tabletSync);
             // The first new name landed as revision 2 without the laptop knowing, the second
             // makes 3. No notice may appear: the name found in the account is this device's own
             // earlier one and not a rival's.
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 const std::optional<LibraryDocument> document = device->library->document(renamedTwice.id());
                 ASSERT_TRUE(document);
                 EXPECT_EQ(document->name(), QStringLiteral("Segundo.pdf"));
             }
         }},
        {"a favourite, then unstarred",
         [&] { runTask(library.toggleFavorite(starredThenNot.id())); },
         "PATCH /rest/v1/library_documents",
         id(starredThenNot.id()),
         false,
         [&] { runTask(library.toggleFavorite(starredThenNot.id())); },
         {},
         3,
         false,
         "none",
         [&] {
             syncAndSettle(*tabletSync);
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 const std::optional<LibraryDocument> document = device->library->document(starredThenNot.id());
                 ASSERT_TRUE(document);
                 // Star and then no star leaves the document looking as it did in the beginning.
                 // If the laptop compared only with the row it last knew, it would see no
                 // difference and the star would stay in the account, hence the demand for
                 // revision 3.
                 EXPECT_FALSE(document->isFavorite());
             }
         }},
        {"a renamed document, then removed",
         [&] { runTask(library.renameDocument(renamedThenRemoved.id(), QStringLiteral("Renombrado.pdf"))); },
         "PATCH /rest/v1/library_documents",
         id(renamedThenRemoved.id()),
         false,
         [&] { runTask(library.remove(renamedThenRemoved.id())); },
         {},
         3,
         false,
         "none",
         [&] {
             syncAndSettle(*tabletSync);
             // Revision 2 is the rename whose answer was lost and 3 the removal. The newer row in
             // the account is again the laptop's own work, so the rule that keeps a document
             // changed elsewhere must not apply.
             EXPECT_FALSE(tablet->library->document(renamedThenRemoved.id()));
         },
         true},
        {"a renamed folder, renamed again",
         [&] { runTask(library.renameFolder(renamedTwiceFolder.id(), QStringLiteral("Recibos 1"))); },
         "PATCH /rest/v1/library_folders",
         id(renamedTwiceFolder.id()),
         true,
         [&] { runTask(library.renameFolder(renamedTwiceFolder.id(), QStringLiteral("Recibos 2"))); },
         {},
         3,
         false,
         "none",
         [&] {
             syncAndSettle(*tabletSync);
             // The same double rename as for a document, on the folders' table: "Recibos 1" is in
             // the account at revision 2 before the laptop sends "Recibos 2" as 3.
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 const std::optional<LibraryFolder> folder = device->library->folder(renamedTwiceFolder.id());
                 ASSERT_TRUE(folder);
                 EXPECT_EQ(folder->name(), QStringLiteral("Recibos 2"));
             }
         }},
        {"a renamed folder, then deleted",
         [&] { runTask(library.renameFolder(renamedThenDeleted.id(), QStringLiteral("Archivo viejo"))); },
         "PATCH /rest/v1/library_folders",
         id(renamedThenDeleted.id()),
         true,
         [&] { runTask(library.deleteFolder(renamedThenDeleted.id())); },
         {},
         3,
         false,
         "none",
         [&] {
             syncAndSettle(*tabletSync);
             // The folder counterpart of the row that renames and then removes a document. The
             // folder is empty, so nothing stands in the way of its removal once the laptop has
             // recognised its own rename.
             EXPECT_FALSE(tablet->library->folder(renamedThenDeleted.id()));
         },
         true},
        {"a new document, removed elsewhere",
         [&] {
             // Nothing is done here in between: the publish is revision 1 and the tablet's removal
             // 2. The laptop still holds the document as new and pending, and it must read the
             // removed row as news about its own publish and not publish the file once more.
             removedThere = laptop->library->import(pdfBytes(QStringLiteral("doce")), QStringLiteral("g.pdf")).id();
         },
         "POST /rest/v1/library_documents",
         [&] { return removedThere; },
         false,
         {},
         [&] { onTablet([&] { runTask(tabletLibrary.remove(removedThere)); }); },
         2,
         false,
         "none",
         {},
         true},
        {"a new document, removed elsewhere, then starred",
         [&] {
             // The publish is 1, the tablet's removal 2, and the laptop's run brings the row back
             // with the star as 3. Bringing it back and starring it therefore take one write, not
             // two.
             starredRemovedThere =
                 laptop->library->import(pdfBytes(QStringLiteral("trece")), QStringLiteral("h.pdf")).id();
         },
         "POST /rest/v1/library_documents", [&] { return starredRemovedThere; }, false,
         [&] { runTask(library.toggleFavorite(starredRemovedThere)); },
         [&] { onTablet([&] { runTask(tabletLibrary.remove(starredRemovedThere)); }); }, 3, false,
         "kept, removed elsewhere: h.pdf",
         [&] {
             // Nothing is lost: back on the other device, starred.
             syncAndSettle(*tabletSync);
             for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
                 // The star was set after the document had been removed elsewhere, so the person
                 // here still wanted it. That outweighs the removal, and the tablet gets back a
                 // document it had already dropped.
                 const std::optional<LibraryDocument> document = device->library->document(starredRemovedThere);
                 ASSERT_TRUE(document);
                 EXPECT_TRUE(document->isFavorite());
             }
         }},
        {"a new folder, deleted elsewhere",
         [&] { folderDeletedThere = runTask(library.createFolder(QStringLiteral("Pasajera"))).id(); },
         "POST /rest/v1/library_folders",
         [&] { return folderDeletedThere; },
         true,
         {},
         [&] { onTablet([&] { runTask(tabletLibrary.deleteFolder(folderDeletedThere)); }); },
         2,
         false,
         "none",
         {},
         true},
        {"a new folder, deleted elsewhere, then filled",
         [&] { folderFilledHere = runTask(library.createFolder(QStringLiteral("Llena"))).id(); },
         "POST /rest/v1/library_folders", [&] { return folderFilledHere; }, true,
         [&] {
             // The folder's row goes 1, 2 by the tablet's deletion, and 3 when the laptop brings
             // it back. It has to be live again for the new document, whose row names it as its
             // folder.
             laptop->library->import(pdfBytes(QStringLiteral("catorce")), QStringLiteral("i.pdf"), folderFilledHere);
         },
         [&] { onTablet([&] { runTask(tabletLibrary.deleteFolder(folderFilledHere)); }); }, 3, false,
         "kept, removed elsewhere: Llena",
         [&] {
             // Back on the other device, with what was put in it here.
             syncAndSettle(*tabletSync);
             ASSERT_TRUE(tablet->library->folder(folderFilledHere));
             bool inside = false;
             for (const LibraryDocument& document : tabletLibrary.documents()) {
                 // The tablet never saw this document before, so it must arrive together with the
                 // folder it belongs to. Arriving outside the folder would mean that only half of
                 // the laptop's change was kept.
                 if (document.name() == QStringLiteral("i.pdf")) inside = document.folderId() == folderFilledHere;
             }
             EXPECT_TRUE(inside);
         }},
    };
    // The rows share two devices and one account and run in the order of the table. Each has to
    // leave both devices settled, otherwise the next one would start with more than its own change
    // pending.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The proxy counts lost replies from its start and never goes back to zero, so each row
        // measures against the count it found.
        const int lostBefore = proxy.lostReplies();
        c.change();
        // One item waits, whatever the row did, and this is also the check that the row before
        // left nothing behind.
        ASSERT_EQ(sync->pendingCount(), 1);
        // The backend makes the change; its answer is lost on the way back (a publish
        // sent again is refused as a duplicate, and its answer is lost as well).
        const bool everyReply = c.meanwhile || c.request.startsWith("POST ");
        if (everyReply) {
            proxy.loseEveryReplyTo(c.request);
        } else {
            proxy.loseNextReplyTo(c.request);
        }
        testing::syncAndSettle(*sync);
        // Has to come before the steps that follow: the tablet works through the same proxy and
        // its own requests would lose their answers as well.
        proxy.stopLosing();
        if (everyReply) {
            // At least one reply was lost when all of them are dropped, as the number of repeats
            // is left open. With a single loss the count is exact, for example from 7 to 8, and a
            // second loss would point to a rule that was not switched off.
            ASSERT_GT(proxy.lostReplies(), lostBefore);
        } else {
            ASSERT_EQ(proxy.lostReplies(), lostBefore + 1);
        }
        // The run has to own up to its failure and keep the item pending. A run that took silence
        // for success would pass the rest of the table by luck and lose the change whenever the
        // request had really not arrived.
        EXPECT_TRUE(sync->lastIssue());
        EXPECT_EQ(sync->pendingCount(), 1);
        // The tablet goes first so that its change is already in the account, on the landed row,
        // when the laptop makes its own. Both are then settled by the one run below.
        if (c.elsewhere) c.elsewhere();
        if (c.meanwhile) c.meanwhile();

        // The next run finds the change made: done, at the row's revision, no conflict;
        // what changed offline since reaches the account.
        testing::syncAndSettle(*sync);
        EXPECT_FALSE(sync->lastIssue()) << testing::describe(sync->lastIssue());
        EXPECT_EQ(sync->pendingCount(), 0);
        // Read as late as this because rows that create their item know its id only after the
        // change step.
        const QString itemId = c.id();
        qint64 remoteRevision = 0;
        if (c.folder) {
            std::optional<CloudLibraryFolder> remote;
            // Removed rows are still listed, marked as deleted, so the item is found in each row
            // of the table and a missing one is an error. The comparison with the local copy
            // further down depends on it.
            for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
                if (row.id == itemId) remote = row;
            }
            ASSERT_TRUE(remote);
            remoteRevision = remote->revision;
            // The revision remembered on this device must be the account's. One that lagged behind
            // would turn the next change here into a false conflict with the device's own earlier
            // write.
            EXPECT_EQ(sync->folderRevisions().value(itemId), remoteRevision);
            const std::optional<LibraryFolder> local = laptop->library->folder(itemId);
            // Live in the account exactly when it is present here. This one check serves rows with
            // removals and rows without, since both sides are read after the same run.
            EXPECT_EQ(remote->isDeleted(), !local);
            if (local) {
                EXPECT_EQ(remote->name, local->name());
            }
        } else {
            std::optional<CloudLibraryDocument> remote;
            for (const CloudLibraryDocument& row : runTask(laptop->service->listDocuments())) {
                if (row.id == itemId) remote = row;
            }
            ASSERT_TRUE(remote);
            remoteRevision = remote->revision;
            EXPECT_EQ(sync->documentRevisions().value(itemId), remoteRevision);
            const std::optional<LibraryDocument> local = laptop->library->document(itemId);
            EXPECT_EQ(remote->isDeleted(), !local);
            if (local) {
                EXPECT_EQ(remote->name, local->name());
            }
        }
        // The sum of what really happened to the row, for instance 1 for the folder that was only
        // filled elsewhere and 3 for the document starred there and renamed here. A repeat of a
        // change that had already landed would push it one higher.
        EXPECT_EQ(remoteRevision, c.revision);
        EXPECT_EQ(noticeOf(*sync), c.notice);
        // A second run with nothing new. It would bring back an item that was dropped only from
        // the pending list, or raise an issue that the first run had merely put off.
        testing::syncAndSettle(*sync);
        EXPECT_FALSE(sync->lastIssue()) << testing::describe(sync->lastIssue());
        // What was removed here stays removed, unless another device changed it since.
        if (c.folder) {
            // Kept rows are present in any case. Otherwise the folder is expected unless the row
            // says it is gone or it is one of the two that their own rows delete here without
            // setting that flag, the new one deleted again and the empty one made at the start.
            EXPECT_EQ(laptop->library->folder(itemId).has_value(),
                      c.keptAfterRemoval || (!c.gone && itemId != freshFolderGone && itemId != dropped.id()));
        } else {
            // The same rule for documents, with the two ids that belong to them. An id that was
            // never assigned is an empty string and equals no real one, so a row that has not yet
            // run cannot disturb the comparison.
            EXPECT_EQ(laptop->library->document(itemId).has_value(),
                      c.keptAfterRemoval || (!c.gone && itemId != freshGone && itemId != removed.id()));
        }
        // The checks run the tablet first, and only then can the two summaries be expected to
        // match. In a row without one the tablet has not pulled the outcome yet, so the comparison
        // is left out there.
        if (c.check) {
            c.check();
            EXPECT_EQ(librarySummary(library), librarySummary(tabletLibrary));
        }
    }
}

// The counterpart to the clash over one name: here the two devices change different fields of one
// document from the same revision. The later device has to merge, sending its own field and
// keeping the one the other device changed, and it reports that both were kept.
TEST_F(LibrarySyncDevicesTest, ChangesToDifferentFieldsOnTwoDevicesAreBothKept) {
    const QString email = testing::uniqueEmail("merge");
    auto laptop = signedInDevice(email, true);
    DocumentRepository& laptopLibrary = *laptop->library->repository;
    const LibraryDocument plan =
        laptop->library->import(pdfBytes(QStringLiteral("plano")), QStringLiteral("plano.pdf"));
    const LibraryDocument letter =
        laptop->library->import(pdfBytes(QStringLiteral("carta")), QStringLiteral("carta.pdf"));
    const LibraryFolder drawings = runTask(laptopLibrary.createFolder(QStringLiteral("Planos")));
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    auto tablet = signedInDevice(email, false);
    DocumentRepository& tabletLibrary = *tablet->library->repository;
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

    // A row holds the two changes and the state expected from them together. The name, the star
    // and the folder are all checked in each row, so a merge that damages the field neither device
    // touched is caught too.
    struct Case {
        const char* what;
        QString id;
        std::function<void()> there;  // on the laptop, sent first
        std::function<void()> here;   // on the tablet, on the older revision
        QString name;
        bool favorite;
        std::optional<QString> folder;
    };
    const std::vector<Case> cases = {
        {"starred here, renamed there", plan.id(),
         [&] { runTask(laptopLibrary.renameDocument(plan.id(), QStringLiteral("plano final.pdf"))); },
         [&] { runTask(tabletLibrary.toggleFavorite(plan.id())); }, QStringLiteral("plano final.pdf"), true,
         std::nullopt},
        {"renamed here, moved there", letter.id(),
         [&] { runTask(laptopLibrary.assignDocumentFolder(letter.id(), drawings.id())); },
         [&] { runTask(tabletLibrary.renameDocument(letter.id(), QStringLiteral("carta firmada.pdf"))); },
         QStringLiteral("carta firmada.pdf"), false, drawings.id()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent before the tablet makes its own change and without the tablet pulling in between.
        // For the first row the document goes from revision 1 to 2 in the account while the tablet
        // still builds on 1.
        c.there();
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        c.here();
        // This run finds a newer row and a local change to another field. It takes in the laptop's
        // field and writes the merge, so the row of the example moves on to 3.
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        // The notice uses the name the document has after the merge. In the first row that name
        // came from the laptop, in the second from the tablet itself, so neither side's old name
        // would do.
        EXPECT_EQ(noticeOf(*tabletSync), "both changes kept: " + c.name.toStdString());
        EXPECT_EQ(tabletSync->pendingCount(), 0);
        // Until now only the tablet holds the merged document. The laptop needs this run to
        // receive the tablet's field before the two libraries are compared.
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            const std::optional<LibraryDocument> document = device->library->document(c.id);
            ASSERT_TRUE(document);
            EXPECT_EQ(document->name(), c.name);
            EXPECT_EQ(document->isFavorite(), c.favorite);
            EXPECT_EQ(document->folderId(), c.folder);
        }
        EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
    }
}

// A folder is removed on one device while another has put a document into it. Carrying out the
// removal would leave that document without its folder, so the device that removed it gets the
// folder back, and is told so.
TEST_F(LibrarySyncDevicesTest, AFolderRemovedHereThatAnotherDeviceFilledIsKeptWithWhatItHolds) {
    const QString email = testing::uniqueEmail("filled");
    auto laptop = signedInDevice(email, true);
    const LibraryFolder shared = runTask(laptop->library->repository->createFolder(QStringLiteral("Recibos")));
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    auto tablet = signedInDevice(email, false);
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    ASSERT_TRUE(tablet->library->folder(shared.id()));

    // The tablet files a new document in it; the laptop, not knowing, removes the folder.
    const LibraryDocument filed =
        tablet->library->import(pdfBytes(QStringLiteral("recibo")), QStringLiteral("recibo.pdf"), shared.id());
    // The document has to be in the account before the laptop removes the folder, and the laptop
    // must not run in between. Had it pulled the document first, removing the folder would be a
    // decision made with full knowledge and the document would simply move up.
    syncAndSettle(*tabletSync);
    ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    runTask(laptop->library->repository->deleteFolder(shared.id()));
    // The laptop comes to send a removal and finds a live document filed in the folder. It drops
    // the removal, takes the folder back and brings the document in.
    syncAndSettle(*laptopSync);
    EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    EXPECT_EQ(noticeOf(*laptopSync), "folder kept, removed here: Recibos");
    // The removal counts as settled, not as postponed. If it stayed pending, the run that follows
    // would try it again, and it would succeed as soon as the folder happened to be empty.
    EXPECT_EQ(laptopSync->pendingCount(), 0);
    syncAndSettle(*laptopSync);
    EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    syncAndSettle(*tabletSync);
    EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
        ASSERT_TRUE(device->library->folder(shared.id()));
        const std::optional<LibraryDocument> document = device->library->document(filed.id());
        ASSERT_TRUE(document);
        EXPECT_EQ(document->folderId(), shared.id());
    }
    // The folder's row has to be live in the account and not merely present on the devices; a
    // deleted row would take the folder away from any device that pulls later.
    for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
        if (row.id == shared.id()) {
            EXPECT_FALSE(row.isDeleted());
        }
    }
    EXPECT_EQ(librarySummary(*laptop->library->repository), librarySummary(*tablet->library->repository));
}

// Tries a removal against a rename in both orders of arrival. The rename wins each time, as a name
// can be removed again by the person while a lost document cannot be brought back so easily, and
// the device whose run finds the clash reports it.
TEST_F(LibrarySyncDevicesTest, ARemovalAgainstARenameKeepsTheDocumentOnBothDevices) {
    const QString email = testing::uniqueEmail("kept");
    auto laptop = signedInDevice(email, true);
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    auto tablet = signedInDevice(email, false);
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    DocumentRepository& laptopLibrary = *laptop->library->repository;
    DocumentRepository& tabletLibrary = *tablet->library->repository;

    // The laptop always removes and the tablet always renames; the flag only says whose change
    // gets to the account first. The device that comes second is the one that settles, so it is
    // the one whose notice is checked.
    struct Case {
        const char* what;
        const char* label;
        bool removedFirst;  // the laptop's removal reaches the account before the tablet's rename
    };
    const std::vector<Case> cases = {
        {"removed here after it was renamed there", "hoja", false},
        {"renamed here after it was removed there", "nota", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString label = QString::fromLatin1(c.label);
        // The label goes into the bytes as well as into the name. Documents with the same content
        // share an id in this library, so without different bytes the second row would import the
        // first row's document again.
        const LibraryDocument shared = laptop->library->import(pdfBytes(label), label + QStringLiteral(".pdf"));
        syncAndSettle(*laptopSync);
        syncAndSettle(*tabletSync);
        ASSERT_TRUE(tablet->library->document(shared.id()));
        const QString signedName = label + QStringLiteral(" firmada.pdf");
        // Points at the instance of whichever device came second, so that the checks on its issue
        // and its pending items need to be written only once for both orders.
        LibraryAccountSync* settling = nullptr;
        if (c.removedFirst) {
            runTask(laptopLibrary.remove(shared.id()));
            syncAndSettle(*laptopSync);
            runTask(tabletLibrary.renameDocument(shared.id(), signedName));
            syncAndSettle(*tabletSync);
            settling = tabletSync.get();
            // The row is marked as removed when the tablet brings its rename. The tablet brings it
            // back to life under the new name, and the laptop gets the document again in the runs
            // below.
            EXPECT_EQ(noticeOf(*tabletSync), "kept, removed elsewhere: " + signedName.toStdString());
        } else {
            runTask(tabletLibrary.renameDocument(shared.id(), signedName));
            syncAndSettle(*tabletSync);
            // The laptop has not pulled since the rename, so it removes the document under its old
            // name. The notice checked below must nevertheless show the new one, which the laptop
            // learns in the same run.
            runTask(laptopLibrary.remove(shared.id()));
            syncAndSettle(*laptopSync);
            settling = laptopSync.get();
            // Named as the file is called now, never by its id.
            EXPECT_EQ(noticeOf(*laptopSync), "kept, removed here: " + signedName.toStdString());
        }
        EXPECT_FALSE(settling->lastIssue()) << testing::describe(settling->lastIssue());
        EXPECT_EQ(settling->pendingCount(), 0);
        // One run each, so that the device that did not settle the clash takes the outcome in. The
        // order is the same for both rows, and a second run of the settling device must change
        // nothing.
        syncAndSettle(*laptopSync);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        // Nothing lost: the document, renamed, on both devices and live in the account.
        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            const std::optional<LibraryDocument> document = device->library->document(shared.id());
            ASSERT_TRUE(document);
            EXPECT_EQ(document->name(), signedName);
        }
        for (const CloudLibraryDocument& row : runTask(laptop->service->listDocuments())) {
            if (row.id != shared.id()) continue;
            // Live and renamed in the account, whichever change came first. Without this check two
            // devices that agree with each other but not with the account could pass.
            EXPECT_FALSE(row.isDeleted());
            EXPECT_EQ(row.name, signedName);
        }
        EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
    }
}

// The program's end while a run waits for an answer the network withholds: the run
// ends (its request fails as the network would) before the objects it uses go, so
// nothing of it is left behind when they do.
TEST_F(LibrarySyncDevicesTest, TheProgramsEndEndsARunThatWaitsForAnAnswer) {
    // Here the proxy keeps the answer back instead of dropping it, so the connection stays open
    // and the request waits without an error. Only such a wait shows whether the end of the
    // program can break into a run.
    testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
    ASSERT_NE(proxy.port(), 0);
    const QString email = testing::uniqueEmail("exit");
    auto laptop = signedInDevice(email, true, {}, proxy.url());
    auto sync = makeSync(*laptop);
    proxy.loseNextReplyTo("GET /rest/v1/library_", testing::LossyProxy::Loss::hold);
    // The task is kept in a variable and not waited for, since it cannot finish while the answer
    // is held. Its state is looked at again after the drain.
    auto starting = sync->start();
    // A count of one means that the run's first matching request has gone through and its answer
    // is being held. Cancelling earlier might hit a run that has not yet sent anything.
    ASSERT_TRUE(testing::waitUntil([&] { return proxy.lostReplies() == 1; }, 30000));
    ASSERT_TRUE(sync->syncing());

    QElapsedTimer clock;
    clock.start();
    // Cancels what is registered with the drain and waits for it to finish, ten seconds at the
    // longest. True means that all of it ended within the time.
    EXPECT_TRUE(ExitDrain::cancelAndWait(std::chrono::seconds(10)));
    // Well below the ten seconds allowed, which shows that the run was broken off and did not
    // merely have its wait cut short by the limit.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(ExitDrain::holds(), 0);
    EXPECT_FALSE(sync->syncing());
    // The coroutine has run to its end, not only been told to stop. One that still hung would come
    // back to life later and touch a library and a client that no longer exist.
    EXPECT_TRUE(starting.isReady());
    ASSERT_TRUE(sync->lastIssue());
    // Two exception pointers cannot be compared by what they hold, so both are turned into text
    // first. The cancelled request has to look like any network failure, which keeps the change
    // pending and leaves no special case for the next start.
    EXPECT_EQ(testing::describe(sync->lastIssue()),
              testing::describe(std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::network))));
    // Torn down as the program's end does: the synchronisation, then the client.
}

// The folder version of the clashes tested for documents above: removal against rename, rename
// against move, and rename against rename. All rows use the same two devices, with the laptop's
// change always first in the account.
TEST_F(LibrarySyncDevicesTest, AFolderChangedOnTwoDevicesSettlesOnBoth) {
    const QString email = testing::uniqueEmail("folders");
    auto laptop = signedInDevice(email, true);
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    auto tablet = signedInDevice(email, false);
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    DocumentRepository& laptopLibrary = *laptop->library->repository;
    DocumentRepository& tabletLibrary = *tablet->library->repository;
    // The target for the row that moves a folder. It is made once, before the loop, and goes up
    // with the first row's folder, so the tablet knows it long before the move refers to it.
    const LibraryFolder home = runTask(laptopLibrary.createFolder(QStringLiteral("Casa")));

    struct Case {
        const char* what;
        const char* name;
        // The laptop's change reaches the account first; the tablet's is made on the
        // revision before it.
        std::function<void(const QString&)> there;
        // Both steps take the id as an argument, because the folder of a row is created inside the
        // loop, after the table has been built.
        std::function<void(const QString&)> here;
        std::string notice;
        // What both devices hold in the end.
        QString finalName;
        // An empty value means the top level. Only the row with the move expects a parent; the
        // others check that settling a name does not shift the folder.
        std::optional<QString> parent;
    };
    const std::vector<Case> cases = {
        {"removed here after it was renamed there", "Facturas",
         [&](const QString& id) { runTask(laptopLibrary.renameFolder(id, QStringLiteral("Facturas 2026"))); },
         [&](const QString& id) { runTask(tabletLibrary.deleteFolder(id)); }, "kept, removed here: Facturas 2026",
         QStringLiteral("Facturas 2026"), std::nullopt},
        {"renamed here after it was moved there", "Fotos",
         [&](const QString& id) { runTask(laptopLibrary.moveFolder(id, home.id())); },
         [&](const QString& id) { runTask(tabletLibrary.renameFolder(id, QStringLiteral("Fotos viejas"))); },
         "both changes kept: Fotos viejas", QStringLiteral("Fotos viejas"), home.id()},
        {"renamed here after it was renamed there", "Notas",
         [&](const QString& id) { runTask(laptopLibrary.renameFolder(id, QStringLiteral("Notas A"))); },
         [&](const QString& id) { runTask(tabletLibrary.renameFolder(id, QStringLiteral("Notas B"))); },
         "other device's change taken: Notas A", QStringLiteral("Notas A"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row works on a folder of its own and lets both devices take it in before the two
        // changes are made, so that both start from the same revision.
        const LibraryFolder folder = runTask(laptopLibrary.createFolder(QString::fromUtf8(c.name)));
        syncAndSettle(*laptopSync);
        syncAndSettle(*tabletSync);
        ASSERT_TRUE(tablet->library->folder(folder.id()));
        c.there(folder.id());
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        c.here(folder.id());
        // In the last row the account holds "Notas A" when the tablet comes with "Notas B". The
        // field is the same, so the account's name stays and the tablet's is dropped; in the row
        // before, the name and the place are merged.
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        EXPECT_EQ(noticeOf(*tabletSync), c.notice);
        EXPECT_EQ(tabletSync->pendingCount(), 0);
        // The laptop pulls what the tablet settled, then the tablet runs once more to show that
        // its own outcome comes back to it unchanged.
        syncAndSettle(*laptopSync);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            const std::optional<LibraryFolder> now = device->library->folder(folder.id());
            ASSERT_TRUE(now);
            EXPECT_EQ(now->name(), c.finalName);
            EXPECT_EQ(now->parentId(), c.parent);
        }
        for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
            if (row.id != folder.id()) continue;
            EXPECT_FALSE(row.isDeleted());
            EXPECT_EQ(row.name, c.finalName);
        }
        EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
    }
}

// Each of the two moves is fine by itself, but together they put each folder inside the other. No
// single row looks wrong in that case, so the device that comes second has to check the whole tree
// after taking the first move in.
TEST_F(LibrarySyncDevicesTest, FoldersMovedIntoEachOtherOnTwoDevicesLeaveNoCycle) {
    const QString email = testing::uniqueEmail("cycle");
    auto laptop = signedInDevice(email, true);
    DocumentRepository& laptopLibrary = *laptop->library->repository;
    const LibraryFolder first = runTask(laptopLibrary.createFolder(QStringLiteral("Uno")));
    const LibraryFolder second = runTask(laptopLibrary.createFolder(QStringLiteral("Dos")));
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    auto tablet = signedInDevice(email, false);
    DocumentRepository& tabletLibrary = *tablet->library->repository;
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    ASSERT_TRUE(tablet->library->folder(second.id()));

    // The laptop's move reaches the account first; the tablet's is made before it sees it.
    runTask(laptopLibrary.moveFolder(first.id(), second.id()));
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    // On the tablet both folders still lie at the top level, so its library has no reason to
    // refuse the move. The circle arises only when the laptop's move, already in the account, is
    // added to it.
    runTask(tabletLibrary.moveFolder(second.id(), first.id()));
    syncAndSettle(*tabletSync);
    EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
    // The tablet gives up its own move, so the notice names the folder it had tried to move.
    // Sending it would have made the account itself hold the circle.
    EXPECT_EQ(noticeOf(*tabletSync), "other device's change taken: Dos");
    EXPECT_EQ(tabletSync->pendingCount(), 0);
    syncAndSettle(*laptopSync);
    EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());

    // The account, both devices and a device new to the account hold one tree.
    for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
        // "Uno" lies in "Dos" and "Dos" at the top: the laptop's move stands as it was made. The
        // rows are read directly because a device could show a tidy tree while the account does
        // not.
        if (row.id == first.id()) {
            EXPECT_EQ(row.parentId, second.id());
        } else if (row.id == second.id()) {
            EXPECT_EQ(row.parentId, std::nullopt);
        }
    }
    // A device with no history has nothing but the account to build its tree from. If the account
    // held a circle, this one would be the first to get stuck on it or to lose both folders.
    auto phone = signedInDevice(email, false);
    auto phoneSync = makeSync(*phone);
    runTask(phoneSync->start());
    EXPECT_FALSE(phoneSync->lastIssue()) << testing::describe(phoneSync->lastIssue());
    for (testing::SyncDevice* device : {laptop.get(), tablet.get(), phone.get()}) {
        const std::optional<LibraryFolder> inner = device->library->folder(first.id());
        const std::optional<LibraryFolder> outer = device->library->folder(second.id());
        ASSERT_TRUE(inner && outer);
        EXPECT_EQ(inner->parentId(), second.id());
        EXPECT_EQ(outer->parentId(), std::nullopt);
    }
}

// Both devices send their move before either sees the other's: the account holds the
// two folders inside each other until a device's run takes one of them out, the same
// one whichever device runs first.
TEST_F(LibrarySyncDevicesTest, FoldersMovedIntoEachOtherAtTheSameMomentAreTakenOutOfTheCircle) {
    // The whole scenario is played twice with new accounts and devices, once for each order of the
    // repairing runs. The same expectations apply to both, which is how the test shows that the
    // order makes no difference.
    for (const bool tabletFirst : {false, true}) {
        SCOPED_TRACE(tabletFirst ? "the tablet runs first" : "the laptop runs first");
        const QString email = testing::uniqueEmail("circle");
        auto laptop = signedInDevice(email, true);
        DocumentRepository& laptopLibrary = *laptop->library->repository;
        const LibraryFolder first = runTask(laptopLibrary.createFolder(QStringLiteral("Uno")));
        const LibraryFolder second = runTask(laptopLibrary.createFolder(QStringLiteral("Dos")));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->folder(second.id()));
        qint64 secondRevision = 0;
        // The revision of the folder is noted while the account is still quiet. It is needed
        // further down to send the tablet's move as if the tablet had read the account just now.
        for (const CloudLibraryFolder& row : runTask(tablet->service->listFolders())) {
            if (row.id == second.id()) secondRevision = row.revision;
        }
        ASSERT_GT(secondRevision, 0);

        // Each device moves one folder into the other; the laptop's run sends its move, and
        // the tablet's, which pulled before it, sends its own on the row it had.
        runTask(laptopLibrary.moveFolder(first.id(), second.id()));
        runTask(tabletLibrary.moveFolder(second.id(), first.id()));
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        // Sent straight through the service and not by a run, since a run would pull first, see
        // the laptop's move and hold its own back. The backend accepts it because this folder's
        // row still has the noted revision: the laptop changed the other one.
        const CloudLibraryFolder sent =
            runTask(tablet->service->updateSavedFolderMetadata(second.id(), secondRevision));
        // Confirms that the account now holds the circle, with each folder naming the other as its
        // parent. Without it the rest of the test would check a repair that was never needed.
        ASSERT_EQ(sent.parentId, first.id());

        // The folder of the circle with the greatest id goes to the top level.
        const QString top = std::max(first.id(), second.id());
        // With ids that begin with a and b, for instance, the folder of b goes to the top and
        // keeps the folder of a inside it. Which of "Uno" and "Dos" that is changes from run to
        // run, so the name is worked out here too.
        const QString inner = top == first.id() ? second.id() : first.id();
        const QString topName = top == first.id() ? QStringLiteral("Uno") : QStringLiteral("Dos");
        LibraryAccountSync& firstRun = tabletFirst ? *tabletSync : *laptopSync;
        LibraryAccountSync& secondRun = tabletFirst ? *laptopSync : *tabletSync;
        syncAndSettle(firstRun);
        EXPECT_FALSE(firstRun.lastIssue()) << testing::describe(firstRun.lastIssue());
        // The device that repairs the circle reports it about the folder it moved out, even if the
        // move that is undone was its own. The device that runs later just pulls the result.
        EXPECT_EQ(noticeOf(firstRun), "other device's change taken: " + topName.toStdString());
        // Three more runs pass the outcome back and forth. If the second device took out the other
        // folder or undid the repair, the two would keep answering each other and one of these
        // runs or the comparison at the end would show it.
        for (LibraryAccountSync* sync : {&secondRun, &firstRun, &secondRun}) {
            syncAndSettle(*sync);
            EXPECT_FALSE(sync->lastIssue()) << testing::describe(sync->lastIssue());
        }
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        EXPECT_EQ(tabletSync->pendingCount(), 0);

        // The account, both devices and a device new to the account hold one tree.
        int seen = 0;
        for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
            if (row.id == top) {
                EXPECT_EQ(row.parentId, std::nullopt);
                ++seen;
            } else if (row.id == inner) {
                EXPECT_EQ(row.parentId, top);
                ++seen;
            }
        }
        // The loop above checks only rows it finds, so this count makes sure that both folders
        // were among them and not just absent.
        EXPECT_EQ(seen, 2);
        auto phone = signedInDevice(email, false);
        auto phoneSync = makeSync(*phone);
        runTask(phoneSync->start());
        EXPECT_FALSE(phoneSync->lastIssue()) << testing::describe(phoneSync->lastIssue());
        for (testing::SyncDevice* device : {laptop.get(), tablet.get(), phone.get()}) {
            const std::optional<LibraryFolder> outer = device->library->folder(top);
            const std::optional<LibraryFolder> within = device->library->folder(inner);
            ASSERT_TRUE(outer && within);
            EXPECT_EQ(outer->parentId(), std::nullopt);
            EXPECT_EQ(within->parentId(), top);
            EXPECT_EQ(outer->name(), topName);
        }
        EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
    }
}

// The library writes its index before it hands a change over for recording: a program
// stopped in between leaves a change that the state does not know of. The next run
// finds it against the row last synced, and settles it with what another device did
// meanwhile by the rules of any other change.
TEST_F(LibrarySyncDevicesTest, AChangeTheProgramStoppedBeforeRecordingReachesTheAccount) {
    // What the tablet does to the document while the laptop holds its unrecorded rename. A move
    // touches another field and is merged; a rename touches the same one and wins, because it is
    // in the account first.
    enum class Elsewhere { nothing, renamed, moved };
    struct Case {
        const char* what;
        bool folder;   // the folder is renamed, else the document
        bool stopped;  // renamed in "library.json" while the program is stopped, else
                       // by a running program whose record never came
        Elsewhere elsewhere;
        const char* name;  // what the item is called everywhere in the end
        bool inFolder;     // the document ends in the folder
        const char* notice;
    };
    // The first three rows have no rival and must simply arrive in silence. The last two show that
    // a change found late is judged like one recorded in time, down to the wording of the notice.
    const std::vector<Case> cases = {
        {"document renamed in the index", false, true, Elsewhere::nothing, "editado.pdf", false, "none"},
        {"document renamed without its record", false, false, Elsewhere::nothing, "editado.pdf", false, "none"},
        {"folder renamed in the index", true, true, Elsewhere::nothing, "Editada", false, "none"},
        {"document renamed here and moved on the tablet", false, true, Elsewhere::moved, "editado.pdf", true,
         "both changes kept: editado.pdf"},
        {"document renamed here and on the tablet", false, true, Elsewhere::renamed, "de la tableta.pdf", false,
         "other device's change taken: de la tableta.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("unrecorded");
        QTemporaryDir roots;
        // A fixed root, so that the second device object below can open the very library the first
        // one left behind. Without it each sign-in would get a directory of its own.
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto laptop = signedInDevice(email, true, root);
        const LibraryFolder folder = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        const LibraryDocument document =
            laptop->library->import(pdfBytes(QStringLiteral("comun")), QStringLiteral("comun.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        auto tablet = signedInDevice(email, false);
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->document(document.id()));

        const QString id = c.folder ? folder.id() : document.id();
        const QString newName = QString::fromUtf8(c.folder ? "Editada" : "editado.pdf");
        if (c.stopped) {
            // The instance goes first, then the device with its library, so that nothing holds the
            // index in memory or writes it while the file is edited by hand.
            laptopSync->dispose();
            laptopSync.reset();
            laptop.reset();
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            QByteArray text = index.readAll();
            index.close();
            const QByteArray before = QStringLiteral(R"("id":"%1","name":"%2")")
                                          .arg(id, c.folder ? QStringLiteral("Carpeta") : QStringLiteral("comun.pdf"))
                                          .toUtf8();
            // The pattern relies on the index being written compactly with the name right after
            // the id. Exactly one match is demanded, as none would leave the index unchanged and
            // the test would then pass or fail for the wrong reason.
            ASSERT_EQ(text.count(before), 1) << text.toStdString();
            text.replace(before, QStringLiteral(R"("id":"%1","name":"%2")").arg(id, newName).toUtf8());
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write(text);
            index.close();
            // The same address and the same root: this is the laptop after a restart. It loads the
            // edited index as if the library had written it, while the sync state still knows only
            // the old name.
            laptop = signedInDevice(email, false, root);
            laptopSync = makeSync(*laptop);
        } else {
            DocumentRepository& library = *laptop->library->repository;
            const DocumentRepository::JournalHook hook = library.journalHook;
            // With the hook taken out the library commits the rename and tells nobody. It is put
            // back right after, so that the running instance is whole again but has missed exactly
            // this one change.
            library.journalHook = nullptr;
            if (c.folder) {
                runTask(library.renameFolder(id, newName));
            } else {
                runTask(library.renameDocument(id, newName));
            }
            library.journalHook = hook;
            // The instance knows nothing of the rename yet, so the next run has to discover it by
            // comparing the library with the row last synced.
            EXPECT_EQ(laptopSync->pendingCount(), 0);
        }
        // Both changes are made on the state from before the laptop's rename, and the tablet sends
        // its own first in the run below.
        if (c.elsewhere == Elsewhere::renamed) {
            runTask(tablet->library->repository->renameDocument(document.id(), QStringLiteral("de la tableta.pdf")));
        } else if (c.elsewhere == Elsewhere::moved) {
            runTask(tablet->library->repository->assignDocumentFolder(document.id(), folder.id()));
        }
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

        if (c.stopped) {
            // A restarted laptop has an instance that was never started, and the start includes
            // the first run. In the other case the old instance is still going and needs only to
            // be asked for one.
            runTask(laptopSync->start());
        } else {
            syncAndSettle(*laptopSync);
        }
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        EXPECT_EQ(noticeOf(*laptopSync), c.notice);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        EXPECT_EQ(tabletSync->pendingCount(), 0);

        const QString expected = QString::fromUtf8(c.name);
        // The document starts at the top level, so it can be in the folder only through the
        // tablet's move. Rows without that move check that the rename did not carry the document
        // anywhere.
        const std::optional<QString> expectedFolder = c.inFolder ? std::optional<QString>(folder.id()) : std::nullopt;
        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            if (c.folder) {
                ASSERT_TRUE(device->library->folder(id));
                EXPECT_EQ(device->library->folder(id)->name(), expected);
            } else {
                ASSERT_TRUE(device->library->document(id));
                EXPECT_EQ(device->library->document(id)->name(), expected);
                EXPECT_EQ(device->library->document(id)->folderId(), expectedFolder);
            }
        }
        if (c.folder) {
            for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
                if (row.id == id) {
                    EXPECT_EQ(row.name, expected);
                }
            }
        } else {
            for (const CloudLibraryDocument& row : runTask(laptop->service->listDocuments())) {
                if (row.id != id) continue;
                EXPECT_EQ(row.name, expected);
                EXPECT_EQ(row.folderId, expectedFolder);
            }
        }
        EXPECT_EQ(librarySummary(*laptop->library->repository), librarySummary(*tablet->library->repository));
        // Both instances are ended at the close of each row, before the devices and the directory
        // they work in go out of scope.
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// A pulled change goes into the library's index before its row is recorded here: a
// program stopped in between finds the pulled value in the index with the row it last
// took still recorded. That value is the other device's, not a change made here: once
// the other device takes its change back, the undo stands on both devices and in the
// account (a folder removed there stays removed). A change made here meanwhile still
// goes up.
TEST_F(LibrarySyncDevicesTest, AChangePulledJustBeforeTheProgramStoppedIsNotSentBackOverItsUndo) {
    using Step = std::function<void(DocumentRepository&, const QString& document, const QString& folder)>;
    // The steps are played in this order: here on the laptop, change on the tablet, the stop of
    // the laptop, renamedHere in its index, undo on the tablet, and then the restart. The expected
    // values describe the end, after the undo, on both devices and in the account.
    struct Case {
        const char* what;
        Step change;              // on the tablet, pulled by the laptop when it stops
        Step undo;                // on the tablet, while the laptop is stopped
        const char* renamedHere;  // the document renamed in the laptop's index meanwhile
        const char* name;         // what the document is called everywhere in the end
        bool favorite;
        const char* folderName;  // the folder's name everywhere in the end; none: removed
        bool moveOnly = false;   // the laptop stops with the folder moved, not yet renamed
        // Unlike renamedHere, this change is recorded properly and waits when the pull arrives.
        // The index written at the stop therefore holds values from both devices, and the restart
        // has to know which of them are its own.
        Step here = {};          // on the laptop, pending when it pulls: the pull merges
    };
    // Serves as a change and as its undo, as toggling twice leads back to the start. One row also
    // uses it as the laptop's own change.
    const Step favorite = [](DocumentRepository& library, const QString& document, const QString&) {
        runTask(library.toggleFavorite(document));
    };
    const std::vector<Case> cases = {
        {"favourite, then not", favorite, favorite, nullptr, "comun.pdf", false, "Carpeta"},
        {"document renamed, then back",
         [](DocumentRepository& library, const QString& document, const QString&) {
             runTask(library.renameDocument(document, QStringLiteral("borrador.pdf")));
         },
         [](DocumentRepository& library, const QString& document, const QString&) {
             runTask(library.renameDocument(document, QStringLiteral("comun.pdf")));
         },
         nullptr, "comun.pdf", false, "Carpeta"},
        {"folder renamed, then back",
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Dos")));
         },
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Carpeta")));
         },
         nullptr, "comun.pdf", false, "Carpeta"},
        {"document moved into the folder, then back out",
         [](DocumentRepository& library, const QString& document, const QString& folder) {
             runTask(library.assignDocumentFolder(document, folder));
         },
         [](DocumentRepository& library, const QString& document, const QString&) {
             runTask(library.assignDocumentFolder(document, std::nullopt));
         },
         nullptr, "comun.pdf", false, "Carpeta"},
        {"document moved into the folder, then out and the folder removed",
         [](DocumentRepository& library, const QString& document, const QString& folder) {
             runTask(library.assignDocumentFolder(document, folder));
         },
         [](DocumentRepository& library, const QString& document, const QString& folder) {
             runTask(library.assignDocumentFolder(document, std::nullopt));
             runTask(library.deleteFolder(folder));
         },
         nullptr, "comun.pdf", false, nullptr},
        {"folder renamed, then removed",
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Dos")));
         },
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.deleteFolder(folder));
         },
         nullptr, "comun.pdf", false, nullptr},
        {"favourite, then not, renamed here meanwhile", favorite, favorite, "mio.pdf", "mio.pdf", false, "Carpeta"},
        // The laptop stops after the move, before the rename of the same row.
        {"folder moved and renamed, then both back",
         [](DocumentRepository& library, const QString&, const QString& folder) {
             // A step receives only the ids of the document and of the main folder, so the second
             // folder is looked up by its name. The loop runs over the tablet's library, which has
             // received that folder from the laptop's first start.
             for (const LibraryFolder& other : library.folders()) {
                 if (other.name() == QLatin1String("Otra")) runTask(library.moveFolder(folder, other.id()));
             }
             runTask(library.renameFolder(folder, QStringLiteral("Dos")));
         },
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.moveFolder(folder, std::nullopt));
             runTask(library.renameFolder(folder, QStringLiteral("Carpeta")));
         },
         nullptr, "comun.pdf", false, "Carpeta", true},
        // The laptop holds a change of its own to another field (or the same one) of the
        // same item when it pulls: it stops right when its index holds the merge.
        {"favourite, then not, renamed here before the pull", favorite, favorite, nullptr, "mio.pdf", false,
         "Carpeta", false,
         [](DocumentRepository& library, const QString& document, const QString&) {
             // The name is changed here and the star there, so the pull merges them. After the
             // undo the star has to go while the new name has to go up: one item, with one value
             // of each origin.
             runTask(library.renameDocument(document, QStringLiteral("mio.pdf")));
         }},
        {"document moved into the folder, then out and the folder removed, favourite here before the pull",
         [](DocumentRepository& library, const QString& document, const QString& folder) {
             // The folder is gone in the end, and the document must be at the top level with the
             // laptop's star. A restart that took the pulled folder for its own change would try
             // to file the document in a folder that is removed.
             runTask(library.assignDocumentFolder(document, folder));
         },
         [](DocumentRepository& library, const QString& document, const QString& folder) {
             runTask(library.assignDocumentFolder(document, std::nullopt));
             runTask(library.deleteFolder(folder));
         },
         nullptr, "comun.pdf", true, nullptr, false, favorite},
        {"folder renamed there and here, then back there",
         [](DocumentRepository& library, const QString&, const QString& folder) {
             // Both devices rename the same folder, so the pull replaces "Mia" with "Dos" here.
             // The undo then makes it "Carpeta", and neither of the two earlier names may come
             // back from the laptop.
             runTask(library.renameFolder(folder, QStringLiteral("Dos")));
         },
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Carpeta")));
         },
         nullptr, "comun.pdf", false, "Carpeta", false,
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Mia")));
         }},
        {"folder renamed there and here, then removed there",
         [](DocumentRepository& library, const QString&, const QString& folder) {
             // The laptop's rename lost to the tablet's before the stop, so it is no reason left
             // to keep the folder. If it were still counted as a change made here, the removal
             // would be answered by bringing the folder back.
             runTask(library.renameFolder(folder, QStringLiteral("Dos")));
         },
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.deleteFolder(folder));
         },
         nullptr, "comun.pdf", false, nullptr, false,
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Mia")));
         }},
    };
    // The newest copy of the laptop's sync state damaged after the stop: the older copy
    // must do as well. A change the laptop's index alone holds is still sent.
    for (size_t round = 0; round < 2 * cases.size(); ++round) {
        const Case& c = cases[round % cases.size()];
        const bool stateLost = round >= cases.size();
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(stateLost ? "newest state copy damaged after the stop" : "state intact");
        const QString email = testing::uniqueEmail("undone");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        // A layer over the real disk that can stop writing at a chosen point. It is handed to the
        // laptop only; the restarted laptop further down gets the ordinary file system again.
        auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        auto laptop = signedInDevice(email, true, root, {}, disk);
        const LibraryFolder folder = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        // The target for the row that moves the folder. It exists in each row, so the summaries
        // compared at the end have the same shape throughout.
        runTask(laptop->library->repository->createFolder(QStringLiteral("Otra")));
        const LibraryDocument document =
            laptop->library->import(pdfBytes(QStringLiteral("comun")), QStringLiteral("comun.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->document(document.id()));
        ASSERT_TRUE(tablet->library->folder(folder.id()));

        c.change(tabletLibrary, document.id(), folder.id());
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        // What the laptop's index should show if it stops with the pulled change fully in place.
        // It is taken from the tablet, the only device that surely has the change at this moment.
        const QStringList changed = librarySummary(tabletLibrary);
        QStringList mergedFrom;
        if (c.here) {
            c.here(*laptop->library->repository, document.id(), folder.id());
            ASSERT_GT(laptopSync->pendingCount(), 0);
            // The laptop's library with its own change but before the pull. Comparing with it
            // after the restart tells whether the merge really got into the index.
            mergedFrom = librarySummary(*laptop->library->repository);
        }

        // The laptop stops right when its index holds the pulled change.
        disk->crashAfterNext(QStringLiteral("rename library.json.next library.json"),
                             FaultInjectingFileSystem::CrashLoss::nothing);
        syncAndSettle(*laptopSync);
        // The run returns although the disk has failed under it, so this has to be asked
        // explicitly. A pull that wrote no index would otherwise let the row go on without any
        // stop.
        ASSERT_TRUE(disk->crashed());
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();
        // Adds a change of the laptop's own to the index after the stop, with no record of it
        // anywhere. The pulled star in the same entry is not its own, so the restart must tell the
        // two apart within one document.
        if (c.renamedHere) {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            QByteArray text = index.readAll();
            index.close();
            const QByteArray before = QStringLiteral(R"("id":"%1","name":"comun.pdf")").arg(document.id()).toUtf8();
            ASSERT_EQ(text.count(before), 1) << text.toStdString();
            text.replace(before, QStringLiteral(R"("id":"%1","name":"%2")")
                                     .arg(document.id(), QString::fromUtf8(c.renamedHere))
                                     .toUtf8());
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write(text);
            index.close();
        }
        if (stateLost) {
            const QDir states(root + QStringLiteral("/account-library-sync"));
            const QStringList newest = states.entryList({QStringLiteral("*.json")}, QDir::Files);
            // The pattern matches names that end in .json, so the backup copy with its further
            // suffix is not counted. One file is expected because the directory holds the state of
            // this one account.
            ASSERT_EQ(newest.size(), 1) << newest.join(u' ').toStdString();
            // The damage below makes sense only if an older copy is there to fall back on; without
            // one the round would test a lost state and not a damaged copy.
            ASSERT_TRUE(QFile::exists(states.filePath(newest[0] + QStringLiteral(".bak"))));
            QFile state(states.filePath(newest[0]));
            ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Text that breaks off in the middle of a key, as a write cut short would leave it. It
            // cannot be parsed, so the loader has to turn to the older copy.
            state.write("{\"version\": 1, \"own");
            state.close();
        }
        laptop = signedInDevice(email, false, root);
        // These checks make sure that the stop fell where the row wants it. With two writes for
        // one folder, the first has moved it and the second would have renamed it, so a parent
        // together with the old name means that only the first took place.
        if (c.moveOnly) {
            const std::optional<LibraryFolder> moved = laptop->library->folder(folder.id());
            ASSERT_TRUE(moved && moved->parentId());
            EXPECT_EQ(moved->name(), QStringLiteral("Carpeta"));
        } else if (c.here) {
            // The merge is in the index.
            ASSERT_NE(librarySummary(*laptop->library->repository), mergedFrom);
        } else if (!c.renamedHere) {
            ASSERT_EQ(librarySummary(*laptop->library->repository), changed);
        }

        c.undo(tabletLibrary, document.id(), folder.id());
        // The undo reaches the account while the laptop has not yet looked. The row is now two
        // changes ahead of the one the laptop remembers, yet its values are the old ones again,
        // which looks very much like a change made on the laptop alone.
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

        laptopSync = makeSync(*laptop);
        // The start compares three things: the index with the pulled value, the row last recorded
        // with the old value, and the account with the old value at a newer revision. Going by the
        // index alone it would send the pulled value back up.
        runTask(laptopSync->start());
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        EXPECT_EQ(tabletSync->pendingCount(), 0);

        const QString name = QString::fromUtf8(c.name);
        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            const std::optional<LibraryDocument> here = device->library->document(document.id());
            ASSERT_TRUE(here);
            EXPECT_EQ(here->name(), name);
            EXPECT_EQ(here->isFavorite(), c.favorite);
            // No row leaves the document in a folder: where it was moved, the undo moved it out
            // again. A leftover value here would be the pulled one coming back.
            EXPECT_EQ(here->folderId(), std::nullopt);
            const std::optional<LibraryFolder> kept = device->library->folder(folder.id());
            if (c.folderName) {
                ASSERT_TRUE(kept);
                EXPECT_EQ(kept->name(), QString::fromUtf8(c.folderName));
                EXPECT_EQ(kept->parentId(), std::nullopt);
            } else {
                // The removed folder must be gone on both devices. The name in the message tells
                // which of the earlier names it came back with, which points to the change that
                // revived it.
                EXPECT_FALSE(kept) << kept->name().toStdString();
            }
        }
        bool documentSeen = false;
        for (const CloudLibraryDocument& row : runTask(tablet->service->listDocuments())) {
            if (row.id != document.id()) continue;
            documentSeen = true;
            EXPECT_FALSE(row.isDeleted());
            EXPECT_EQ(row.name, name);
            EXPECT_EQ(row.isFavorite, c.favorite);
            EXPECT_EQ(row.folderId, std::nullopt);
        }
        // Shows that the loop met the row at all; its checks are skipped silently for a row that
        // is missing.
        EXPECT_TRUE(documentSeen);
        bool folderSeen = false;
        for (const CloudLibraryFolder& row : runTask(tablet->service->listFolders())) {
            if (row.id != folder.id()) continue;
            folderSeen = true;
            // A removed folder keeps its row with a mark, so even there the row has to be found.
            // Its name and parent are checked only while it is alive.
            EXPECT_EQ(row.isDeleted(), !c.folderName);
            if (c.folderName) {
                EXPECT_EQ(row.name, QString::fromUtf8(c.folderName));
                EXPECT_EQ(row.parentId, std::nullopt);
            }
        }
        EXPECT_TRUE(folderSeen);
        EXPECT_EQ(librarySummary(*laptop->library->repository), librarySummary(tabletLibrary));
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// The library's index unusable after a pull went through: the library comes back from
// its backup copy, one write older, with the value from before the pull. That older
// value is no change made here: the account keeps the other device's, and this device
// takes it again.
TEST_F(LibrarySyncDevicesTest, ALibraryRecoveredFromItsBackupCopyTakesTheAccountsValuesInsteadOfSendingOlderOnes) {
    using Step = std::function<void(DocumentRepository&, const QString& document, const QString& folder)>;
    // Each row changes one field on the tablet only. The laptop makes no change at all, so
    // anything it sends after the recovery is by definition an old value.
    struct Case {
        const char* what;
        Step change;  // on the tablet, pulled by the laptop before its index is damaged
    };
    const std::vector<Case> cases = {
        {"document renamed",
         [](DocumentRepository& library, const QString& document, const QString&) {
             runTask(library.renameDocument(document, QStringLiteral("de la tableta.pdf")));
         }},
        {"document made a favourite",
         [](DocumentRepository& library, const QString& document, const QString&) {
             runTask(library.toggleFavorite(document));
         }},
        {"document moved into the folder",
         [](DocumentRepository& library, const QString& document, const QString& folder) {
             runTask(library.assignDocumentFolder(document, folder));
         }},
        {"folder renamed",
         [](DocumentRepository& library, const QString&, const QString& folder) {
             runTask(library.renameFolder(folder, QStringLiteral("Dos")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("recovered");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto laptop = signedInDevice(email, true, root);
        const LibraryFolder folder = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        const LibraryDocument document =
            laptop->library->import(pdfBytes(QStringLiteral("comun")), QStringLiteral("comun.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        // The state that the backup will bring back. Comparing it later with the recovered library
        // proves that the recovery really went back behind the pull.
        const QStringList before = librarySummary(*laptop->library->repository);
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_EQ(librarySummary(tabletLibrary), before);

        c.change(tabletLibrary, document.id(), folder.id());
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        const QStringList changed = librarySummary(tabletLibrary);
        // The pull writes the index once more, and the copy kept beside it is then the one from
        // before. That is why a single change per row is made: several writes would move the
        // backup past the state noted above.
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        ASSERT_EQ(librarySummary(*laptop->library->repository), changed);
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();

        {
            // The inner block ends the life of the file object and so closes the file before the
            // library opens it again. The text breaks off in the middle, so it cannot be read as
            // an index.
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write("{\"version\": 2, \"docu");
        }
        laptop = signedInDevice(email, false, root);
        // The library itself says that it came from the backup, and that is the hint the sync goes
        // by. From the values alone an older name cannot be told from a rename made here.
        ASSERT_TRUE(laptop->library->repository->recoveryNotice());
        ASSERT_EQ(librarySummary(*laptop->library->repository), before);

        laptopSync = makeSync(*laptop);
        // The laptop's recorded row is newer than its library. Taken as a local change, the
        // difference would send the old value up over the tablet's; with the recovery known, the
        // account's value is written back into the library.
        runTask(laptopSync->start());
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        EXPECT_EQ(tabletSync->pendingCount(), 0);

        // The tablet is checked against the state from before the damage and not just against the
        // laptop. If the old value had gone up, both devices would agree on it and a plain
        // comparison of the two would still pass.
        EXPECT_EQ(librarySummary(tabletLibrary), changed);
        EXPECT_EQ(librarySummary(*laptop->library->repository), changed);
        // And the account, as a library that never held anything sees it.
        auto fresh = signedInDevice(email, false);
        auto freshSync = makeSync(*fresh);
        runTask(freshSync->start());
        EXPECT_FALSE(freshSync->lastIssue()) << testing::describe(freshSync->lastIssue());
        EXPECT_EQ(librarySummary(*fresh->library->repository), changed);

        // A change made here after the recovery goes up as any other.
        runTask(laptop->library->repository->renameDocument(document.id(), QStringLiteral("despues.pdf")));
        // The rule that the account's values win applies once, to what the backup gave. This
        // rename comes after it and must go up, otherwise the laptop would have stopped sending
        // for good.
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        ASSERT_TRUE(tablet->library->document(document.id()));
        EXPECT_EQ(tablet->library->document(document.id())->name(), QStringLiteral("despues.pdf"));
        freshSync->dispose();
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// The library's index rewritten from its backup copy looks healthy at the next start:
// a program stopped after that load and before its sync recorded the account's values
// as the ones to take (or never signed in to run sync) still takes them at the next
// start instead of sending the older values over the other device's newer ones. Once
// they are taken, a change made here goes up again as any other.
TEST_F(LibrarySyncDevicesTest, ALibraryRecoveredFromItsBackupCopyTakesTheAccountsValuesAfterAStopBeforeItsSync) {
    struct Case {
        const char* what;
        // Both ways end with an index that is whole again and old. They differ in who was there to
        // notice: a device with an account whose sync had not yet begun, or a library opened with
        // no account at all.
        bool signedIn;  // the recovering load ran signed in, else with no account at all
    };
    const std::vector<Case> cases = {
        {"stopped after the library's load, before sync ran", true},
        {"recovered while signed out, then started signed in", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("recoveredstop");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto laptop = signedInDevice(email, true, root);
        const LibraryFolder folder = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        const LibraryDocument document =
            laptop->library->import(pdfBytes(QStringLiteral("comun")), QStringLiteral("comun.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        const QStringList before = librarySummary(*laptop->library->repository);
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_EQ(librarySummary(tabletLibrary), before);

        // Every field of the document changed on the tablet, pulled by the laptop in one
        // write of its index before that index is lost.
        runTask(tabletLibrary.renameDocument(document.id(), QStringLiteral("de la tableta.pdf")));
        // Three changes, but a single run sends them and a single run on the laptop takes them in.
        // The laptop's index is therefore written once for the pull, and its backup holds none of
        // the three.
        runTask(tabletLibrary.toggleFavorite(document.id()));
        runTask(tabletLibrary.assignDocumentFolder(document.id(), folder.id()));
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        const QStringList changed = librarySummary(tabletLibrary);
        ASSERT_NE(changed, before);
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        ASSERT_EQ(librarySummary(*laptop->library->repository), changed);
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();

        {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write("{\"version\": 2, \"docu");
        }
        // The load rewrites the index from the backup; the program stops before any sync.
        if (c.signedIn) {
            // Lives only inside this branch, which stands for a program that loads the library and
            // ends. No sync instance is made for it, so nothing can be recorded in the sync state.
            auto stopped = signedInDevice(email, false, root);
            ASSERT_TRUE(stopped->library->repository->recoveryNotice());
            ASSERT_EQ(librarySummary(*stopped->library->repository), before);
        } else {
            // The library without any account. Its load repairs the index all the same, so the
            // knowledge that the values are old has to be kept with the library and not with the
            // sync.
            testing::SyncLibrary signedOut(root);
            ASSERT_TRUE(signedOut.repository->recoveryNotice());
            ASSERT_EQ(librarySummary(*signedOut.repository), before);
        }

        laptop = signedInDevice(email, false, root);
        // This load finds a readable index and has nothing to report, although the values are
        // still the old ones checked in the next line. The sync has to learn of the earlier
        // recovery from what was left on disk.
        ASSERT_FALSE(laptop->library->repository->recoveryNotice());
        ASSERT_EQ(librarySummary(*laptop->library->repository), before);
        laptopSync = makeSync(*laptop);
        // For the document the name, the star and the folder all differ from the recorded row.
        // Each of them has to be taken from the account, and none may be sent.
        runTask(laptopSync->start());
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        EXPECT_EQ(tabletSync->pendingCount(), 0);

        EXPECT_EQ(librarySummary(tabletLibrary), changed);
        EXPECT_EQ(librarySummary(*laptop->library->repository), changed);
        // And the account, as a library that never held anything sees it.
        auto fresh = signedInDevice(email, false);
        auto freshSync = makeSync(*fresh);
        runTask(freshSync->start());
        EXPECT_FALSE(freshSync->lastIssue()) << testing::describe(freshSync->lastIssue());
        EXPECT_EQ(librarySummary(*fresh->library->repository), changed);
        freshSync->dispose();

        // The values taken, the mark is gone: a rename the program stopped before
        // recording is this device's change again and reaches the account.
        laptopSync->dispose();
        // Again the instance goes before the device, so that the index is free to be edited. This
        // stop comes after the account's values were taken, which is the point where the special
        // treatment has to have ended.
        laptopSync.reset();
        laptop.reset();
        {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            QByteArray text = index.readAll();
            index.close();
            const QByteArray named = QStringLiteral(R"("name":"de la tableta.pdf")").toUtf8();
            // The name is enough as a pattern here because a single document carries it. Finding
            // it also confirms that the taken value was written to the index on disk and not
            // merely held in memory.
            ASSERT_EQ(text.count(named), 1) << text.toStdString();
            text.replace(named, QStringLiteral(R"("name":"despues.pdf")").toUtf8());
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write(text);
        }
        laptop = signedInDevice(email, false, root);
        laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        // The same situation as an unrecorded rename in an ordinary library: the index differs
        // from the row last synced. If the mark of the recovery were still there, the account's
        // name would overwrite the new one.
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        ASSERT_TRUE(tablet->library->document(document.id()));
        EXPECT_EQ(tablet->library->document(document.id())->name(), QStringLiteral("despues.pdf"));
        ASSERT_TRUE(laptop->library->document(document.id()));
        EXPECT_EQ(laptop->library->document(document.id())->name(), QStringLiteral("despues.pdf"));
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// A document imported here while no run went, whose entry was lost with the newest
// index: the library adopts its file back under a name of its own, kept out of the
// account. It is still the person's document: it reaches the account and the other
// device (under the account's name when the account holds it already) and nothing
// stays pending; removed there meanwhile, it does not come back and stays here alone.
TEST_F(LibrarySyncDevicesTest, ADocumentImportedOfflineWhoseEntryWasLostWithTheIndexSettlesOnBothDevices) {
    // The three fates of the file in the account while the laptop is stopped. Only the last leads
    // to a document that stays on one device alone.
    enum class Account { nothing, sameFile, sameFileRemoved };
    struct Case {
        const char* what;
        Account account;  // what the tablet did with the same file meanwhile
    };
    const std::vector<Case> cases = {
        {"the account never saw it", Account::nothing},
        {"the tablet published the same file", Account::sameFile},
        {"the tablet published the same file and removed it", Account::sameFileRemoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("adopted");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        const QString indexFile = root + QStringLiteral("/library.json");
        auto laptop = signedInDevice(email, true, root);
        // A document that both devices know from the start, so that the older index is not empty
        // and the recovery has something ordinary beside the adopted file.
        laptop->library->import(pdfBytes(QStringLiteral("uno")), QStringLiteral("uno.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

        // The index before the import: what its backup holds once the newest is lost.
        QByteArray older;
        {
            QFile index(indexFile);
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            older = index.readAll();
        }
        // Recorded to go up; no run goes before the program stops.
        const LibraryDocument offline =
            laptop->library->import(pdfBytes(QStringLiteral("sin conexion")), QStringLiteral("sin conexion.pdf"));
        EXPECT_EQ(laptopSync->pendingCount(), 1);
        if (c.account != Account::nothing) {
            // The same bytes give the same id on both devices, so this import makes the very row
            // that the laptop's lost import would have made, under another name. The laptop's id
            // can therefore be used on the tablet below.
            tablet->library->import(pdfBytes(QStringLiteral("sin conexion")), QStringLiteral("de la tableta.pdf"));
            syncAndSettle(*tabletSync);
            if (c.account == Account::sameFileRemoved) {
                // Uses the laptop's id for the tablet's document, which is the same one. The row
                // then exists and is marked as removed, which is different from never having
                // existed.
                runTask(tabletLibrary.remove(offline.id()));
                syncAndSettle(*tabletSync);
            }
            ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
            ASSERT_EQ(tabletSync->pendingCount(), 0);
        }
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();
        {
            QFile index(indexFile);
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The newest index is cut short and the backup is set by hand to the state from before
            // the import. The file of the document itself stays in its place, so the library finds
            // a file that no entry speaks of.
            index.write("{\"version\": 3, \"docu");
            QFile backup(indexFile + QStringLiteral(".bak"));
            ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
            backup.write(older);
        }
        laptop = signedInDevice(email, false, root);
        // The name is built from a fixed Spanish text and the first eight characters of the id.
        // Those eight characters are used again at the end to find the document's line in the
        // summary.
        const QString adoptedName = QStringLiteral("Documento recuperado ") + offline.id().left(8) + ".pdf";
        {
            const std::optional<LibraryDocument> adopted = laptop->library->document(offline.id());
            ASSERT_TRUE(adopted);
            ASSERT_EQ(adopted->name(), adoptedName);
            // An adopted file starts outside the account, since the library cannot know whether
            // the person ever wanted it there. The pending record of the import, kept by the sync,
            // is what may bring it in.
            ASSERT_FALSE(adopted->cloudEligible());
        }

        laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        // What holds after the first pass has to hold after the second. A document that wavered
        // between being adopted and being removed would change sides from one run to the next.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            syncAndSettle(*laptopSync);
            EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
            EXPECT_EQ(laptopSync->pendingCount(), 0);
            syncAndSettle(*tabletSync);
            EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
            EXPECT_EQ(tabletSync->pendingCount(), 0);
        }

        const std::optional<LibraryDocument> here = laptop->library->document(offline.id());
        const std::optional<LibraryDocument> there = tablet->library->document(offline.id());
        std::optional<CloudLibraryDocument> row;
        for (const CloudLibraryDocument& listed : runTask(laptop->service->listDocuments())) {
            if (listed.id == offline.id()) row = listed;
        }
        // Both values are dereferenced further down, so a missing one ends this row here. It is
        // reported as a failure, and the instances are closed as at the normal end.
        if (!here || !row) {
            // The next cases still run.
            ADD_FAILURE() << "kept here: " << here.has_value() << ", in the account: " << row.has_value();
            laptopSync->dispose();
            tabletSync->dispose();
            continue;
        }
        QStringList laptopSummary = librarySummary(*laptop->library->repository);
        if (c.account == Account::sameFileRemoved) {
            // Not brought back: kept on this device alone, out of the account.
            EXPECT_TRUE(row->isDeleted());
            EXPECT_FALSE(there);
            EXPECT_FALSE(here->cloudEligible());
            EXPECT_EQ(here->name(), adoptedName);
            // The laptop has one document more than the tablet in this case. Its line contains the
            // eight characters that are part of its name, so it can be taken out and the rest
            // compared as usual.
            laptopSummary.removeIf([&](const QString& line) { return line.contains(offline.id().left(8)); });
        } else {
            // If the account had no row, the made-up name is the only one there is and goes up. If
            // the tablet had published the file, its name is a real one and replaces the made-up
            // one here.
            const QString name = c.account == Account::nothing ? adoptedName : QStringLiteral("de la tableta.pdf");
            EXPECT_FALSE(row->isDeleted());
            EXPECT_EQ(row->name, name);
            EXPECT_TRUE(here->cloudEligible());
            EXPECT_EQ(here->name(), name);
            ASSERT_TRUE(there);
            EXPECT_EQ(there->name(), name);
        }
        EXPECT_EQ(laptopSummary, librarySummary(tabletLibrary));
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// What the person changes after a load from the backup copy, before any sync took the
// account's values (signed out, or in a program stopped between the library's commit
// and its record for sync), is the person's and reaches the account; the items left
// as the backup gave them take the account's values.
TEST_F(LibrarySyncDevicesTest, ChangesMadeAfterALoadFromTheBackupCopyReachTheAccount) {
    struct Case {
        const char* what;
        bool signedIn;  // the recovering load and the changes ran signed in, with no sync
    };
    const std::vector<Case> cases = {
        {"changed while signed out", false},
        {"changed signed in, the program stopped before recording them", true},
    };
    // Four documents with four fates: one renamed here after the tablet had renamed it too, one
    // starred, one moved, and one left alone. The last shows that taking the person's changes as
    // they are does not mean taking the whole old library.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("afterbackup");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto laptop = signedInDevice(email, true, root);
        const LibraryFolder folder = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        const LibraryDocument renamed = laptop->library->import(pdfBytes(QStringLiteral("a")), QStringLiteral("a.pdf"));
        const LibraryDocument starred = laptop->library->import(pdfBytes(QStringLiteral("b")), QStringLiteral("b.pdf"));
        const LibraryDocument moved = laptop->library->import(pdfBytes(QStringLiteral("c")), QStringLiteral("c.pdf"));
        const LibraryDocument untouched =
            laptop->library->import(pdfBytes(QStringLiteral("d")), QStringLiteral("d.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        QByteArray older;
        {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            // Copied after the first run and before the tablet's renames. Written over the backup
            // later, it fixes what the recovery brings back, no matter how many writes of the
            // index lie in between.
            older = index.readAll();
        }
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        // The tablet renames two documents and the laptop takes that in; then its index
        // is lost and the backup holds the values from before.
        runTask(tabletLibrary.renameDocument(renamed.id(), QStringLiteral("a de la tableta.pdf")));
        // Left alone by the person afterwards, so this name has to come back to the laptop from
        // the account. The other rename is the one the person replaces.
        runTask(tabletLibrary.renameDocument(untouched.id(), QStringLiteral("d de la tableta.pdf")));
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        ASSERT_EQ(laptop->library->document(untouched.id())->name(), QStringLiteral("d de la tableta.pdf"));
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();
        {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write("{\"version\": 2, \"docu");
            QFile backup(root + QStringLiteral("/library.json.bak"));
            ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
            backup.write(older);
        }
        // One set of changes for both rows. It works on a library alone, so it can be used with a
        // signed-in device and with a library that has no account. A failed ASSERT leaves only
        // this lambda.
        const auto changeHere = [&](testing::SyncLibrary& library) {
            ASSERT_TRUE(library.repository->recoveryNotice());
            ASSERT_EQ(library.document(untouched.id())->name(), QStringLiteral("d.pdf"));
            runTask(library.repository->renameDocument(renamed.id(), QStringLiteral("trabajo de hoy.pdf")));
            runTask(library.repository->toggleFavorite(starred.id()));
            runTask(library.repository->assignDocumentFolder(moved.id(), folder.id()));
        };
        if (c.signedIn) {
            // Signed in, but no sync instance is made, so the changes are committed by the library
            // and recorded nowhere else. The object is gone at the end of the branch, as if the
            // program had stopped.
            auto stopped = signedInDevice(email, false, root);
            changeHere(*stopped->library);
        } else {
            testing::SyncLibrary signedOut(root);
            changeHere(signedOut);
        }

        laptop = signedInDevice(email, false, root);
        laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        // For each field the sync has to decide between the account's value and the local one. A
        // field that still has the backup's value takes the account's; one that was changed since
        // the recovery goes up.
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        auto fresh = signedInDevice(email, false);
        auto freshSync = makeSync(*fresh);
        runTask(freshSync->start());
        EXPECT_FALSE(freshSync->lastIssue()) << testing::describe(freshSync->lastIssue());
        for (testing::SyncDevice* device : {laptop.get(), tablet.get(), fresh.get()}) {
            const testing::SyncLibrary& library = *device->library;
            ASSERT_TRUE(library.document(renamed.id()) && library.document(starred.id()) &&
                        library.document(moved.id()) && library.document(untouched.id()));
            // The tablet's name for this document had been taken in here before the index was
            // lost, so the person's later name is no clash with it. It simply follows and replaces
            // it everywhere.
            EXPECT_EQ(library.document(renamed.id())->name(), QStringLiteral("trabajo de hoy.pdf"));
            EXPECT_TRUE(library.document(starred.id())->isFavorite());
            EXPECT_EQ(library.document(moved.id())->folderId(), folder.id());
            EXPECT_EQ(library.document(untouched.id())->name(), QStringLiteral("d de la tableta.pdf"));
        }
        EXPECT_EQ(librarySummary(*laptop->library->repository), librarySummary(tabletLibrary));
        // The note that the library came from its backup lies in a file beside the index. It has
        // to go once the account's values are taken, or each later start would go on doubting the
        // library's own values.
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/library.json.from-backup")));
        freshSync->dispose();
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// An item whose row fails on every run keeps its own values of the backup load
// pending without holding the others: a change made later to another item, one the
// program never recorded, still reaches the account, even back to the value the
// backup had given it.
TEST_F(LibrarySyncDevicesTest, OneItemsLastingIssueAfterALoadFromTheBackupCopyHoldsNoOtherItem) {
    // One document is made to fail for good, and the other has to get through the same recovery
    // normally. The note about the backup's values must therefore be kept for each item and not
    // for the library as a whole.
    const QString email = testing::uniqueEmail("backupissue");
    QTemporaryDir roots;
    const QString root = roots.path() + QStringLiteral("/laptop");
    auto laptop = signedInDevice(email, true, root);
    const LibraryDocument failing = laptop->library->import(pdfBytes(QStringLiteral("a")), QStringLiteral("a.pdf"));
    const LibraryDocument other = laptop->library->import(pdfBytes(QStringLiteral("b")), QStringLiteral("b.pdf"));
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    QByteArray older;
    {
        QFile index(root + QStringLiteral("/library.json"));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        older = index.readAll();
    }
    auto tablet = signedInDevice(email, false);
    DocumentRepository& tabletLibrary = *tablet->library->repository;
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    // Only this document is changed on the tablet. Its backup value "b.pdf" then differs from the
    // account's, which gives the recovery something to take and the person something to go back
    // to.
    runTask(tabletLibrary.renameDocument(other.id(), QStringLiteral("b de la tableta.pdf")));
    syncAndSettle(*tabletSync);
    syncAndSettle(*laptopSync);
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    laptopSync->dispose();
    laptopSync.reset();
    laptop.reset();
    // The backup names another content for the first document than its row does:
    // that row fails on every run.
    const QByteArray failingId = failing.id().toUtf8();
    ASSERT_EQ(older.count("\"id\":\"" + failingId + "\""), 1) << older.toStdString();
    older.replace("\"id\":\"" + failingId + "\"",
                  "\"id\":\"" + failingId + "\",\"contentHash\":\"" + QByteArray(64, 'e') + "\"");
    ASSERT_TRUE(older.contains("\"version\":3"));
    // The number of the format goes from 3 to 4 together with the added field. The check before it
    // makes sure that there is something to replace.
    older.replace("\"version\":3", "\"version\":4");
    {
        QFile index(root + QStringLiteral("/library.json"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write("{\"version\": 2, \"docu");
        QFile backup(root + QStringLiteral("/library.json.bak"));
        ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
        backup.write(older);
    }
    laptop = signedInDevice(email, false, root);
    ASSERT_TRUE(laptop->library->repository->recoveryNotice());
    laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    syncAndSettle(*laptopSync);
    // The issue is expected and must be there, as without it the first document would not be
    // failing and the test would show nothing. The next check is the main one: the other document
    // took the account's name all the same.
    ASSERT_TRUE(laptopSync->lastIssue());
    ASSERT_EQ(laptop->library->document(other.id())->name(), QStringLiteral("b de la tableta.pdf"));
    laptopSync->dispose();
    laptopSync.reset();
    laptop.reset();

    // Back to the name the backup gave it, while signed out.
    {
        testing::SyncLibrary signedOut(root);
        // The hard case: the new name is the one the backup had given. If the backup's values were
        // still on record for this document, the rename would look like an untouched old value and
        // be overwritten with the tablet's name.
        runTask(signedOut.repository->renameDocument(other.id(), QStringLiteral("b.pdf")));
    }
    laptop = signedInDevice(email, false, root);
    laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    syncAndSettle(*laptopSync);
    // The lasting issue of the first document does not count as a pending change, so the count is
    // zero. lastIssue is not checked here, because that document goes on failing.
    EXPECT_EQ(laptopSync->pendingCount(), 0);
    syncAndSettle(*tabletSync);
    ASSERT_TRUE(laptop->library->document(other.id()));
    EXPECT_EQ(laptop->library->document(other.id())->name(), QStringLiteral("b.pdf"));
    ASSERT_TRUE(tablet->library->document(other.id()));
    EXPECT_EQ(tablet->library->document(other.id())->name(), QStringLiteral("b.pdf"));
    laptopSync->dispose();
    tabletSync->dispose();
}

// A file imported on a device that never took its row, after another device removed
// that row: the person brought the file back, so its row comes back with this
// device's fields, as on a device that knew the row, on the first run and on every
// later one; a row brought back elsewhere meanwhile settles as any other change. A
// file removed here again stays removed.
TEST_F(LibrarySyncDevicesTest, AFileImportedAgainOnADeviceThatNeverKnewItsRemovedRowComesBack) {
    // Says how the file comes to the tablet and what happens until its next run. It covers an
    // import with a run at once, without one, with its entry lost, with no sync in the program,
    // with a rival on the laptop, and one taken back.
    enum class Import { online, offline, offlineIndexLost, unrecordedLiveElsewhere, offlineLiveElsewhere, removedHere };
    struct Case {
        const char* what;
        Import import;
    };
    const std::vector<Case> cases = {
        {"imported online", Import::online},
        {"imported offline", Import::offline},
        {"imported offline, then the index lost", Import::offlineIndexLost},
        {"imported with no sync running, the row live again elsewhere with other fields",
         Import::unrecordedLiveElsewhere},
        {"imported offline, the row live again elsewhere with other fields", Import::offlineLiveElsewhere},
        {"imported and removed here before a run", Import::removedHere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("reimport");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/tablet");
        const QString indexFile = root + QStringLiteral("/library.json");
        auto laptop = signedInDevice(email, true);
        DocumentRepository& laptopLibrary = *laptop->library->repository;
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        auto tablet = signedInDevice(email, false, root);
        // Gives both devices a document in common before the tablet's first start, so that its
        // state is an ordinary one with a past. The row tested below is then unknown to a device
        // that is otherwise up to date.
        laptop->library->import(pdfBytes(QStringLiteral("otro")), QStringLiteral("otro.pdf"));
        syncAndSettle(*laptopSync);
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

        // The laptop imports the file and removes it; the tablet never hears of its row.
        const LibraryDocument file =
            laptop->library->import(pdfBytes(QStringLiteral("archivo")), QStringLiteral("archivo.pdf"));
        syncAndSettle(*laptopSync);
        runTask(laptopLibrary.remove(file.id()));
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        ASSERT_EQ(laptopSync->pendingCount(), 0);
        QByteArray older;
        {
            // The tablet's index from before its import, to be put in the place of the backup in
            // the row that loses the index.
            QFile index(indexFile);
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            older = index.readAll();
        }

        if (c.import == Import::unrecordedLiveElsewhere) {
            // A program with no sync at all: the import is recorded nowhere.
            tabletSync->dispose();
            tabletSync.reset();
            tablet.reset();
            // The same library opened again with no sync instance. The import that follows is only
            // in the index, with neither state nor journal to tell that the person made it.
            tablet = signedInDevice(email, false, root);
        }
        // The same bytes as on the laptop, so the document gets the id of the removed row, and
        // publishing it as new would meet a row that is already there. The name differs to show
        // later whose fields won.
        tablet->library->import(pdfBytes(QStringLiteral("archivo")), QStringLiteral("de la tableta.pdf"));
        if (c.import == Import::online) {
            syncAndSettle(*tabletSync);
        } else if (c.import == Import::removedHere) {
            // Imported and removed without a run in between: for the account nothing has happened.
            // The row was removed before and must stay so, without a short return in the middle.
            runTask(tablet->library->repository->remove(file.id()));
        }
        if (c.import == Import::unrecordedLiveElsewhere || c.import == Import::offlineLiveElsewhere) {
            // Brought back on the laptop meanwhile, in a folder of its own.
            const LibraryFolder folder = runTask(laptopLibrary.createFolder(QStringLiteral("Otra")));
            laptop->library->import(pdfBytes(QStringLiteral("archivo")), QStringLiteral("del portatil.pdf"));
            // The laptop's own import brings the row back to life with another name and a folder.
            // The tablet then meets a live row that it never took, holding a document of its own
            // with the same id.
            runTask(laptopLibrary.assignDocumentFolder(file.id(), folder.id()));
            syncAndSettle(*laptopSync);
            ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        }
        // In the row without sync the instance is already gone, hence the check. The device is
        // closed after it, and only then may the files be changed by hand.
        if (tabletSync) tabletSync->dispose();
        tabletSync.reset();
        tablet.reset();
        if (c.import == Import::offlineIndexLost) {
            QFile index(indexFile);
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write("{\"version\": 3, \"docu");
            QFile backup(indexFile + QStringLiteral(".bak"));
            ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
            backup.write(older);
        }
        tablet = signedInDevice(email, false, root);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        tabletSync = makeSync(*tablet);
        // Each row goes through a restart, also the one that had already run. This is where a
        // return that was held only in memory would be lost.
        runTask(tabletSync->start());
        // The first pass may settle things and the second must find nothing more to do. An answer
        // from the laptop that removed the file again would show in the tablet's second run.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            syncAndSettle(*tabletSync);
            EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
            EXPECT_EQ(tabletSync->pendingCount(), 0);
            syncAndSettle(*laptopSync);
            EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
            EXPECT_EQ(laptopSync->pendingCount(), 0);
        }
        auto phone = signedInDevice(email, false);
        auto phoneSync = makeSync(*phone);
        runTask(phoneSync->start());
        EXPECT_FALSE(phoneSync->lastIssue()) << testing::describe(phoneSync->lastIssue());

        std::optional<CloudLibraryDocument> row;
        for (const CloudLibraryDocument& listed : runTask(laptop->service->listDocuments())) {
            if (listed.id == file.id()) row = listed;
        }
        QStringList tabletSummary = librarySummary(tabletLibrary);
        const std::optional<LibraryDocument> here = tablet->library->document(file.id());
        // The document has to be here in each case except the one that removed it. Stopping before
        // the comparisons avoids reading an empty value, and the failure is still counted.
        if (!row || (c.import != Import::removedHere && !here)) {
            // The next cases still run.
            ADD_FAILURE() << "kept here: " << here.has_value() << ", in the account: " << row.has_value();
        } else if (c.import == Import::removedHere) {
            EXPECT_TRUE(row->isDeleted());
            EXPECT_FALSE(here);
        } else if (c.import == Import::offlineIndexLost) {
            // Adopted back under a name of its own, it stays on this device alone while
            // its row is removed, as any adopted file whose row went meanwhile.
            EXPECT_FALSE(here->cloudEligible());
            EXPECT_TRUE(row->isDeleted());
            // Kept on the tablet alone, it makes the tablet's summary one line longer than the
            // laptop's. The line is found by the start of the id, which is part of the adopted
            // name.
            tabletSummary.removeIf([&](const QString& line) { return line.contains(file.id().left(8)); });
        } else {
            EXPECT_FALSE(row->isDeleted());
            EXPECT_TRUE(here->cloudEligible());
            // Compared with the row and not with a fixed name, since in the cases with a rival the
            // outcome follows the usual rules for a clash. What counts here is that the tablet and
            // the account agree.
            EXPECT_EQ(here->name(), row->name);
            EXPECT_EQ(here->folderId(), row->folderId);
            EXPECT_TRUE(laptop->library->document(file.id()));
        }
        EXPECT_EQ(tabletSummary, librarySummary(laptopLibrary));
        // The phone has only the account to go by, so it shows whether the row is really live or
        // really removed for a newcomer.
        EXPECT_EQ(librarySummary(*phone->library->repository), librarySummary(laptopLibrary));
        phoneSync->dispose();
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// A service that cannot be reached: every request fails as without a network.
class UnreachableGateway final : public LibraryCloudGateway {
public:
    // The co_return after the throwing call is never reached, but it makes the function a
    // coroutine. The exception is therefore stored in the task and comes out when the task is
    // awaited, as a failed request's would, and not at the moment of the call. The other methods
    // are built the same way.
    QCoro::Task<QList<CloudLibraryDocument>> listDocuments() override {
        unreachable();
        co_return {};
    }
    QCoro::Task<QList<CloudLibraryFolder>> listFolders() override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString, qint64) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString, qint64) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString, qint64) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString, qint64) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryDocument> restoreDeletedDocument(QString, qint64) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryFolder> restoreDeletedFolder(QString, qint64) override {
        unreachable();
        co_return {};
    }
    QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString, QString) override {
        unreachable();
        co_return {};
    }

private:
    // Shared by all the requests so that they fail with one and the same issue, the one a run
    // takes for a missing network. It never returns, so the empty results above cannot be mistaken
    // for answers.
    [[noreturn]] static void unreachable() { throw CloudLibraryException(CloudLibraryIssue::network); }
};

// After a load from the backup copy an item the person changed in one field, while
// another device had changed another field before (taken here, then lost with the
// index), keeps both: the fields still as the backup gave them take the account's
// values, and only the one changed here goes up.
TEST_F(LibrarySyncDevicesTest, AFieldChangedAfterALoadFromTheBackupCopyKeepsAnotherDevicesChangeOfAnotherField) {
    // The field changed here always differs from the one changed there. Documents are tested with
    // the name against the star and against the folder, and folders with the place against the
    // name.
    enum class Change { favoriteHereRenameThere, renameHereMoveThere, folderMoveHereFolderRenameThere };
    struct Case {
        const char* what;
        Change change;
        bool recordedOffline;  // made signed in with the service out of reach, else signed out
    };
    std::vector<Case> cases;
    // Builds six rows from three kinds of change and two ways of making them, first the three made
    // signed out and then the three recorded while the service is out of reach.
    for (const bool offline : {false, true}) {
        cases.push_back({"favourite here, renamed there", Change::favoriteHereRenameThere, offline});
        cases.push_back({"renamed here, moved there", Change::renameHereMoveThere, offline});
        cases.push_back({"folder moved here, renamed there", Change::folderMoveHereFolderRenameThere, offline});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.recordedOffline ? ", recorded offline" : ", signed out"));
        const QString email = testing::uniqueEmail("fieldafterbackup");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto laptop = signedInDevice(email, true, root);
        const LibraryFolder carpeta = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        const LibraryFolder sub = runTask(laptop->library->repository->createFolder(QStringLiteral("Sub")));
        const LibraryDocument doc = laptop->library->import(pdfBytes(QStringLiteral("doc")), QStringLiteral("doc.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        QByteArray older;
        {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            // Taken before the tablet's change and used as the backup later, so the recovered
            // library has the old value in the field the tablet changed.
            older = index.readAll();
        }
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->document(doc.id()));

        // The other device's change, taken in here before the index is lost.
        switch (c.change) {
            case Change::favoriteHereRenameThere:
                runTask(tabletLibrary.renameDocument(doc.id(), QStringLiteral("nombre-de-B.pdf")));
                break;
            case Change::renameHereMoveThere:
                runTask(tabletLibrary.assignDocumentFolder(doc.id(), carpeta.id()));
                break;
            case Change::folderMoveHereFolderRenameThere:
                runTask(tabletLibrary.renameFolder(sub.id(), QStringLiteral("Sub de B")));
                break;
        }
        syncAndSettle(*tabletSync);
        ASSERT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        // The laptop must really have taken the other device's change before its index is lost.
        // Its recorded row then has the new value while the recovered library has the old, which
        // is the difference that must not be read as a change made here.
        ASSERT_EQ(librarySummary(*laptop->library->repository), librarySummary(tabletLibrary));
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();
        {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write("{\"version\": 2, \"docu");
            QFile backup(root + QStringLiteral("/library.json.bak"));
            ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
            backup.write(older);
        }

        // Makes only the laptop's half of the row's change, on a library that has just come back
        // from its backup. The tablet's half is missing from it at this moment.
        const auto changeHere = [&](DocumentRepository& library) {
            ASSERT_TRUE(library.recoveryNotice());
            switch (c.change) {
                case Change::favoriteHereRenameThere: runTask(library.toggleFavorite(doc.id())); break;
                case Change::renameHereMoveThere:
                    runTask(library.renameDocument(doc.id(), QStringLiteral("nombre-de-A.pdf")));
                    break;
                case Change::folderMoveHereFolderRenameThere:
                    runTask(library.moveFolder(sub.id(), carpeta.id()));
                    break;
            }
        };
        if (c.recordedOffline) {
            auto offline = signedInDevice(email, false, root);
            auto isCurrent = [] { return true; };
            // Built by hand because makeSync connects to the device's real service. The gateway
            // fails each request, so this instance can record changes but cannot take any of the
            // account's values.
            auto offlineSync = std::make_shared<LibraryAccountSync>(
                std::make_shared<UnreachableGateway>(), offline->userId, isCurrent, nullptr,
                *offline->library->repository, LibrarySyncStateOptions{60000, 600000});
            // The run inside fails and the start still ends. The instance is now ready to record,
            // with the old values of the backup still waiting for the account.
            runTask(offlineSync->start());
            changeHere(*offline->library->repository);
            // Lets events that the change left waiting be handled before the count is read. One
            // pending item is expected then, although the item differs from its row in two fields.
            testing::drainEvents();
            ASSERT_EQ(offlineSync->pendingCount(), 1);
            offlineSync->dispose();
        } else {
            testing::SyncLibrary signedOut(root);
            changeHere(*signedOut.repository);
        }

        laptop = signedInDevice(email, false, root);
        laptopSync = makeSync(*laptop);
        // The service is within reach again. The item is known as changed, either from the record
        // or by comparison, but only one of its fields was changed here; the other has to be taken
        // from the account before the item is sent.
        runTask(laptopSync->start());
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

        std::optional<CloudLibraryDocument> docRow;
        for (const CloudLibraryDocument& row : runTask(laptop->service->listDocuments())) {
            if (row.id == doc.id()) docRow = row;
        }
        std::optional<CloudLibraryFolder> subRow;
        for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
            if (row.id == sub.id()) subRow = row;
        }
        ASSERT_TRUE(docRow && subRow);
        // Each row is checked on both devices and in the account. Sending the whole item as the
        // library had it would show as the old value in the tablet's field, while taking the whole
        // row from the account would lose the laptop's.
        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            const std::optional<LibraryDocument> here = device->library->document(doc.id());
            const std::optional<LibraryFolder> folder = device->library->folder(sub.id());
            ASSERT_TRUE(here && folder);
            switch (c.change) {
                case Change::favoriteHereRenameThere:
                    EXPECT_EQ(here->name(), QStringLiteral("nombre-de-B.pdf"));
                    EXPECT_TRUE(here->isFavorite());
                    EXPECT_EQ(docRow->name, QStringLiteral("nombre-de-B.pdf"));
                    EXPECT_TRUE(docRow->isFavorite);
                    break;
                case Change::renameHereMoveThere:
                    EXPECT_EQ(here->name(), QStringLiteral("nombre-de-A.pdf"));
                    EXPECT_EQ(here->folderId(), carpeta.id());
                    EXPECT_EQ(docRow->name, QStringLiteral("nombre-de-A.pdf"));
                    EXPECT_EQ(docRow->folderId, carpeta.id());
                    break;
                case Change::folderMoveHereFolderRenameThere:
                    EXPECT_EQ(folder->name(), QStringLiteral("Sub de B"));
                    EXPECT_EQ(folder->parentId(), carpeta.id());
                    EXPECT_EQ(subRow->name, QStringLiteral("Sub de B"));
                    EXPECT_EQ(subRow->parentId, carpeta.id());
                    break;
            }
        }
        EXPECT_EQ(librarySummary(*laptop->library->repository), librarySummary(tabletLibrary));
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// A folder that another device removed while this one, offline, put documents in it:
// it stays here and its row comes back, so that what was put in it reaches the account
// and the other device instead of failing on every run.
TEST_F(LibrarySyncDevicesTest, AFolderRemovedElsewhereThatThisDeviceFilledComesBackWithWhatItHolds) {
    // Whether the folder was filled with a document that moved in, with a new one or with a whole
    // sub-folder, its row has to be live again before the rows that name it can be accepted. The
    // second case adds a new folder between the two, so three rows depend on each other in a
    // chain.
    struct Case {
        const char* what;
        bool renamedAndNested;  // renamed here too, and the new document lies in a new folder inside
    };
    const std::vector<Case> cases = {
        {"a document moved in and a new one imported into it", false},
        {"renamed, with a new folder and a new document inside", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("refilled");
        auto laptop = signedInDevice(email, true);
        DocumentRepository& laptopLibrary = *laptop->library->repository;
        const LibraryFolder dos = runTask(laptopLibrary.createFolder(QStringLiteral("Dos")));
        const LibraryDocument one = laptop->library->import(pdfBytes(QStringLiteral("uno")), QStringLiteral("uno.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        auto tablet = signedInDevice(email, false);
        DocumentRepository& tabletLibrary = *tablet->library->repository;
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->folder(dos.id()));
        ASSERT_TRUE(tablet->library->document(one.id()));

        // The tablet, offline: its changes are recorded and wait.
        QString folderName = QStringLiteral("Dos");
        // The place where the new document goes: the folder itself, or in the second case a new
        // folder inside it. The checks at the end use the same variable, so they fit both.
        std::optional<QString> freshFolder = dos.id();
        if (c.renamedAndNested) {
            folderName = QStringLiteral("Dos bis");
            runTask(tabletLibrary.renameFolder(dos.id(), folderName));
            freshFolder = runTask(tabletLibrary.createFolder(QStringLiteral("Tres"), dos.id())).id();
        } else {
            runTask(tabletLibrary.assignDocumentFolder(one.id(), dos.id()));
        }
        const LibraryDocument fresh =
            tablet->library->import(pdfBytes(QStringLiteral("nuevo")), QStringLiteral("nuevo.pdf"), freshFolder);
        // Counted by item again. In the second case they are the renamed folder, the new
        // sub-folder and the new document; in the first, the moved document and the new one, as
        // filing something in a folder does not change the folder.
        EXPECT_EQ(tabletSync->pendingCount(), c.renamedAndNested ? 3 : 2);

        // On the laptop the folder is still empty, so its removal is sent without any objection.
        // The tablet learns of it only when its three or two changes are on their way.
        runTask(laptopLibrary.deleteFolder(dos.id()));
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());

        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue()) << " "
                                              << tabletSync->lastIssueItemName().value_or(QString()).toStdString();
        EXPECT_EQ(tabletSync->pendingCount(), 0);
        // The single notice is about the folder, by the name it has on the tablet, and not about
        // each thing inside it. In the second case this also shows that the tablet's rename
        // survived the return.
        EXPECT_EQ(noticeOf(*tabletSync), "kept, removed elsewhere: " + folderName.toStdString());
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);

        for (testing::SyncDevice* device : {laptop.get(), tablet.get()}) {
            ASSERT_TRUE(device->library->folder(dos.id()));
            EXPECT_EQ(device->library->folder(dos.id())->name(), folderName);
            ASSERT_TRUE(device->library->document(fresh.id()));
            // The document has to lie in the folder it was put in. Moving it up to the top would
            // also have kept it from failing, but would have lost the person's filing.
            EXPECT_EQ(device->library->document(fresh.id())->folderId(), freshFolder);
        }
        for (const CloudLibraryFolder& row : runTask(laptop->service->listFolders())) {
            if (row.id == dos.id()) {
                EXPECT_FALSE(row.isDeleted());
            }
        }
        bool freshInAccount = false;
        for (const CloudLibraryDocument& row : runTask(laptop->service->listDocuments())) {
            if (row.id != fresh.id()) continue;
            // Live and in the right folder at once, and the flag stays false if the row is not
            // listed at all.
            freshInAccount = !row.isDeleted() && row.folderId == freshFolder;
        }
        EXPECT_TRUE(freshInAccount);
        EXPECT_EQ(librarySummary(laptopLibrary), librarySummary(tabletLibrary));
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// Whether the account lists the row live.
bool liveDocumentRow(SyncDevice& device, const QString& id) {
    // The first row with the id decides, and a removed one gives false. An id that is not listed
    // gives false as well, so a caller cannot tell from this whether the row was removed or never
    // existed.
    for (const CloudLibraryDocument& row : runTask(device.service->listDocuments())) {
        if (row.id == id) return !row.isDeleted();
    }
    return false;
}

// The folder version of the function above, with the same answer for a row that is removed and one
// that is missing.
bool liveFolderRow(SyncDevice& device, const QString& id) {
    for (const CloudLibraryFolder& row : runTask(device.service->listFolders())) {
        if (row.id == id) return !row.isDeleted();
    }
    return false;
}

// The library commits a removal before the cloud library records it: a program
// killed in between finds the item gone here with nothing pending, while the account
// and the other device still hold it. The removal, recorded by the library before
// its commit, still reaches them at the next start.
TEST_F(LibrarySyncDevicesTest, ARemovalKilledBeforeItsRecordStillReachesTheAccountAndTheOtherDevice) {
    // The third kind takes the folder out of the library together with what it holds, while the
    // second removes just the folder. The expectations for the document inside differ accordingly.
    enum class Removal { document, folder, folderToVault };
    struct Case {
        const char* what;
        Removal removal;
    };
    const std::vector<Case> cases = {
        {"document removed", Removal::document},
        {"folder deleted (its document moves up)", Removal::folder},
        {"folder moved into the Vault with its document", Removal::folderToVault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("cutremoval");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        auto laptop = signedInDevice(email, true, root, {}, disk);
        const LibraryFolder folder = runTask(laptop->library->repository->createFolder(QStringLiteral("Carpeta")));
        // The document inside shows what a folder's removal does to its contents; the loose one is
        // the item removed in the first row and the untouched witness in the other two.
        const LibraryDocument inside =
            laptop->library->import(pdfBytes(QStringLiteral("dentro")), QStringLiteral("dentro.pdf"), folder.id());
        const LibraryDocument loose =
            laptop->library->import(pdfBytes(QStringLiteral("suelto")), QStringLiteral("suelto.pdf"));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        auto tablet = signedInDevice(email, false);
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->document(loose.id()));
        ASSERT_TRUE(tablet->library->document(inside.id()));
        ASSERT_TRUE(tablet->library->folder(folder.id()));

        // Killed right when the index without the item is in place.
        DocumentRepository& library = *laptop->library->repository;
        disk->crashAfterNext(QStringLiteral("rename library.json.next library.json"),
                             FaultInjectingFileSystem::CrashLoss::nothing);
        // The stop may come out of the library's call as an exception, which is part of the
        // experiment and is swallowed. Whether it really happened is asked of the disk afterwards,
        // so a call that simply succeeds does not pass for a stop.
        try {
            switch (c.removal) {
                case Removal::document: runTask(library.remove(loose.id())); break;
                case Removal::folder: runTask(library.deleteFolder(folder.id())); break;
                case Removal::folderToVault:
                    // The removal for the Vault works in two steps: the folder's content is
                    // captured first and then taken out by that capture. The callback has nothing
                    // to do in this test.
                    runTask(library.removeTransferredFolder(library.captureFolderTransfer(folder.id()), [] {}));
                    break;
            }
        } catch (const SimulatedCrash&) {
        }
        ASSERT_TRUE(disk->crashed());
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();

        laptop = signedInDevice(email, false, root);
        // Two flags describe the outcome for all three rows. With the folder deleted neither
        // document is gone, as the one inside moves up; with the move into the Vault the inside
        // one goes and the loose one stays.
        const bool looseGone = c.removal == Removal::document;
        const bool insideGone = c.removal == Removal::folderToVault;
        ASSERT_EQ(!laptop->library->document(loose.id()), looseGone);
        ASSERT_EQ(!laptop->library->document(inside.id()), insideGone);
        // These checks read the library before any sync exists. They confirm that the index
        // without the item was in place at the stop, so that the item is missing here while the
        // account still has it.
        ASSERT_EQ(!laptop->library->folder(folder.id()), c.removal != Removal::document);
        laptopSync = makeSync(*laptop);
        // From the missing item alone the sync could not tell a removal from a loss or from an
        // item it had not received yet. It goes by the intent that the library had written down
        // before its commit.
        runTask(laptopSync->start());
        syncAndSettle(*laptopSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        // Held by sync, the removals leave the library's record.
        EXPECT_TRUE(laptop->library->repository->removalIntents().isEmpty());
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());
        EXPECT_EQ(tabletSync->pendingCount(), 0);

        // The account and then the tablet are asked about each of the three items, also about
        // those that must have stayed. A removal that reached too far, for example to the document
        // that moved up, would show here.
        EXPECT_EQ(liveDocumentRow(*laptop, loose.id()), !looseGone);
        EXPECT_EQ(liveDocumentRow(*laptop, inside.id()), !insideGone);
        EXPECT_EQ(liveFolderRow(*laptop, folder.id()), c.removal == Removal::document);
        EXPECT_EQ(!tablet->library->document(loose.id()), looseGone);
        EXPECT_EQ(!tablet->library->document(inside.id()), insideGone);
        EXPECT_EQ(!tablet->library->folder(folder.id()), c.removal != Removal::document);
        EXPECT_EQ(librarySummary(*laptop->library->repository), librarySummary(*tablet->library->repository));
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

// The local disk, with the write of the index's next file held at the test's word and
// then failed as a full disk fails it (or failed at once).
class HeldIndexWrite final : public FileSystem {
public:
    // The flags are atomic because the held write waits in a loop on one thread while the test
    // goes on handling events on another. The test sets armed and released, and holding tells it
    // that the write has arrived.
    std::atomic<bool> armed{false};
    // The simple form of the failure, without a wait. It is used where only the refusal matters
    // and no run has to take place in the meantime.
    std::atomic<bool> failAtOnce{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};

    bool isFile(const QString& p) override { return disk_->isFile(p); }
    bool isDirectory(const QString& p) override { return disk_->isDirectory(p); }
    QByteArray readFile(const QString& p) override { return disk_->readFile(p); }
    void readFileChunks(const QString& p, const std::function<void(QByteArrayView)>& sink) override {
        disk_->readFileChunks(p, sink);
    }
    std::size_t readFileInto(const QString& p, std::uint8_t* buffer, std::size_t size) override {
        return disk_->readFileInto(p, buffer, size);
    }
    std::vector<DirectoryEntry> listDirectory(const QString& p) override { return disk_->listDirectory(p); }
    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& p) override {
        return disk_->lastModifiedMicrosecondsSinceEpoch(p);
    }
    std::optional<FileStatus> status(const QString& p) override { return disk_->status(p); }
    std::optional<FileStatus> entryStatus(const QString& p) override { return disk_->entryStatus(p); }
    QByteArray readStoredFile(const QString& p, std::size_t maxBytes) override {
        return disk_->readStoredFile(p, maxBytes);
    }
    void createDirectories(const QString& p) override { disk_->createDirectories(p); }
    void writeFile(const QString& p, QByteArrayView bytes) override {
        // Only the index's next file is meant, so other writes, such as the documents and the sync
        // state, go through. The flag is cleared before the throw, which makes the failure happen
        // once; the next write of the index works.
        if (failAtOnce && p.endsWith(QStringLiteral("/library.json.next"))) {
            failAtOnce = false;
            throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), p, ENOSPC);
        }
        if (armed && p.endsWith(QStringLiteral("/library.json.next"))) {
            // Cleared at once, so that only this one write is held and an index write that comes
            // after it is passed on to the disk. Setting holding comes second and is the sign for
            // the test that the removal is now stuck.
            armed = false;
            holding = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Being released does not mean success: the write fails anyway, with nothing written.
            // The index in place stays the old one, which still has the item.
            throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), p, ENOSPC);
        }
        disk_->writeFile(p, bytes);
    }
    std::unique_ptr<FileWriter> createFile(const QString& p) override { return disk_->createFile(p); }
    void flushFile(const QString& p) override { disk_->flushFile(p); }
    void flushDirectory(const QString& p) override { disk_->flushDirectory(p); }
    void rename(const QString& from, const QString& to) override { disk_->rename(from, to); }
    void renameNoReplace(const QString& from, const QString& to) override { disk_->renameNoReplace(from, to); }
    void removeFile(const QString& p) override { disk_->removeFile(p); }

private:
    // The real disk does all the work that is not held or failed, so the library's files are
    // ordinary files that a later device can open.
    std::shared_ptr<FileSystem> disk_ = localFileSystem();
};

// While a removal's index write is under way the item is gone from the library's lists
// already: a run then must not take the removal as made, or a write that fails (a full
// disk) leaves the item here and removed everywhere else.
TEST_F(LibrarySyncDevicesTest, ARunDuringARemovalsIndexWriteThatFailsRemovesNothing) {
    // Places a whole sync run inside the gap between the library dropping an item from its lists
    // and the index write that makes it final. The write then fails and the library takes the item
    // back, so a run that had believed the lists would have removed it from the account.
    const QString email = testing::uniqueEmail("heldremoval");
    QTemporaryDir roots;
    auto disk = std::make_shared<HeldIndexWrite>();
    auto laptop = signedInDevice(email, true, roots.path() + QStringLiteral("/laptop"), {}, disk);
    const LibraryDocument document =
        laptop->library->import(pdfBytes(QStringLiteral("comun")), QStringLiteral("comun.pdf"));
    auto laptopSync = makeSync(*laptop);
    runTask(laptopSync->start());
    ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    auto tablet = signedInDevice(email, false);
    auto tabletSync = makeSync(*tablet);
    runTask(tabletSync->start());
    ASSERT_TRUE(tablet->library->document(document.id()));

    // Armed only now, when import and both starts are over, so that the write held is the one of
    // the removal.
    disk->armed = true;
    // Not waited for, as it cannot finish before the test releases it. The task is kept so that
    // its failure can be collected below.
    auto removing = laptop->library->repository->remove(document.id());
    // From here the document is gone from the lists but not from the index. This is the state the
    // run started next will find.
    ASSERT_TRUE(waitUntil([&] { return disk->holding.load(); }));
    // Also kept without waiting. The wait after it is bounded by three seconds and its result is
    // not checked, because a run that holds back until the removal is decided is still going at
    // that point.
    auto running = laptopSync->syncNow();
    // A run that takes the removal as made ends here; one that does not waits for the
    // library to bring the document back.
    waitUntil([&] { return !laptopSync->syncing(); }, 3000);
    disk->released = true;
    // The person who asked for the removal is told that it failed. The library can only bring the
    // document back after this, and the run that was waiting goes on from there.
    EXPECT_THROW(runTask(std::move(removing)), FileSystemError);
    ASSERT_TRUE(waitUntil([&] { return !laptopSync->syncing(); }, 60000));
    // A further run, begun when the document is back. It must not find a removal left over from
    // the first one.
    syncAndSettle(*laptopSync);
    EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
    EXPECT_EQ(laptopSync->pendingCount(), 0);
    syncAndSettle(*tabletSync);
    EXPECT_FALSE(tabletSync->lastIssue()) << testing::describe(tabletSync->lastIssue());

    EXPECT_TRUE(laptop->library->document(document.id()));
    EXPECT_TRUE(liveDocumentRow(*laptop, document.id()));
    EXPECT_TRUE(tablet->library->document(document.id()));
    // The intent was written down before the write that failed, so it has to be withdrawn with it.
    // Left in place, it would remove the document at a later start, long after the person was told
    // that the removal had failed.
    EXPECT_TRUE(laptop->library->repository->removalIntents().isEmpty());
    laptopSync->dispose();
    tabletSync->dispose();
}

}  // namespace

// A removal the library refused (its index write failed) is no removal: whatever befalls
// the item here later (its file lost, the index damaged and its backup read) must never
// reach the account as one.
TEST_F(LibrarySyncDevicesTest, ARefusedRemovalNeverReachesTheAccountWhateverHappensHereLater) {
    // What the library refused. The kind without a removal is the control: it shows that the loss
    // of the file alone is no removal either.
    enum class Refused { nothing, document, folder, emptyFolder };
    enum class Later { indexDamaged, fileLost };
    // The refusal comes first in each row and the damage later, across a restart. Each pair is a
    // way for an item to be missing or old on this device while an earlier attempt to remove it
    // might still be remembered.
    const struct {
        const char* what;
        Refused refused;
        Later later;
    } cases[] = {
        {"empty folder's removal refused, then the index damaged", Refused::emptyFolder, Later::indexDamaged},
        {"filled folder's removal refused, then the index damaged", Refused::folder, Later::indexDamaged},
        {"document's removal refused, then the index damaged", Refused::document, Later::indexDamaged},
        {"document's removal refused, then its file lost", Refused::document, Later::fileLost},
        {"no removal, the document's file lost", Refused::nothing, Later::fileLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString email = testing::uniqueEmail("refusedremoval");
        QTemporaryDir roots;
        const QString root = roots.path() + QStringLiteral("/laptop");
        auto disk = std::make_shared<HeldIndexWrite>();
        auto laptop = signedInDevice(email, true, root, {}, disk);
        // A plain pointer to the repository of the first device object. It is good only until that
        // object is reset below, and the code after the restart goes through the new device
        // instead.
        DocumentRepository* library = laptop->library->repository.get();
        const LibraryFolder filled = runTask(library->createFolder(QStringLiteral("Carpeta")));
        const LibraryFolder empty = runTask(library->createFolder(QStringLiteral("Vacia")));
        // The folder the row speaks about. Rows that concern a document use the filled one, so
        // that the checks on the folder have something real to look at there as well.
        const LibraryFolder folder = c.refused == Refused::emptyFolder ? empty : filled;
        laptop->library->import(pdfBytes(QStringLiteral("dentro")), QStringLiteral("dentro.pdf"), filled.id());
        const LibraryDocument loose = laptop->library->import(pdfBytes(QStringLiteral("suelto")), QStringLiteral("suelto.pdf"));
        // A second commit, so that the backup copy lists the document too.
        runTask(library->renameDocument(loose.id(), QStringLiteral("Mi informe.pdf")));
        auto laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        syncAndSettle(*laptopSync);
        ASSERT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        auto tablet = signedInDevice(email, false);
        auto tabletSync = makeSync(*tablet);
        runTask(tabletSync->start());
        ASSERT_TRUE(tablet->library->folder(folder.id()));
        // Taken from the tablet, which plays no further part of its own: it makes no change in
        // this test, so any difference at the end has come from the laptop through the account.
        const QStringList before = librarySummary(*tablet->library->repository);

        // Applies to the next write of the index. In the row without a removal nothing writes it,
        // and the flag is cleared again below so that it cannot hit a later write.
        disk->failAtOnce = true;
        if (c.refused == Refused::document) {
            EXPECT_THROW(runTask(library->remove(loose.id())), FileSystemError);
        } else if (c.refused != Refused::nothing) {
            EXPECT_THROW(runTask(library->deleteFolder(folder.id())), FileSystemError);
        }
        disk->failAtOnce = false;
        // After the refusal both items have to be in the library again. The run that follows sees
        // them present and must not send anything about them.
        ASSERT_TRUE(laptop->library->folder(folder.id()));
        ASSERT_TRUE(laptop->library->document(loose.id()));
        syncAndSettle(*laptopSync);
        laptopSync->dispose();
        laptopSync.reset();
        laptop.reset();

        if (c.later == Later::indexDamaged) {
            QFile index(root + QStringLiteral("/library.json"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // An index that breaks off after the opening of its list. The next load goes to the
            // backup copy, and whatever that copy lacks must not be taken as removed.
            index.write("{\"version\":3,\"documents\":[");
        } else {
            // The document's file is stored under its id. The index still lists the document, so
            // the library has an entry without a file, which is a loss to be made good from the
            // account.
            ASSERT_TRUE(QFile::remove(root + QStringLiteral("/documents/") + loose.id() + QStringLiteral(".pdf")));
        }
        laptop = signedInDevice(email, false, root);
        laptopSync = makeSync(*laptop);
        runTask(laptopSync->start());
        // Two runs on the laptop, since the first may only take the account's values and the
        // second would be the one to send a wrong conclusion. The tablet runs last and would then
        // receive the removal.
        syncAndSettle(*laptopSync);
        syncAndSettle(*laptopSync);
        syncAndSettle(*tabletSync);
        EXPECT_FALSE(laptopSync->lastIssue()) << testing::describe(laptopSync->lastIssue());
        EXPECT_EQ(laptopSync->pendingCount(), 0);
        EXPECT_TRUE(liveFolderRow(*laptop, folder.id())) << "the folder left the account";
        EXPECT_TRUE(liveDocumentRow(*laptop, loose.id())) << "the document left the account";
        EXPECT_EQ(librarySummary(*tablet->library->repository), before);
        // The laptop also has to end as it was, with the lost file's document back and the folders
        // in place. Keeping the account right by merely doing nothing would not be enough.
        EXPECT_EQ(librarySummary(*laptop->library->repository), before);
        laptopSync->dispose();
        tabletSync->dispose();
    }
}

}  // namespace quorvel
