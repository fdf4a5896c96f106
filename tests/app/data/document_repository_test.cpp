/*
 * Checks who may open a document library, how overlapping operations on it are ordered, and which
 * changes reach the journal. The fixture puts two documents in a temporary folder and loads a
 * repository over it; most access tests then call configureAccountAccess before switching
 * accounts, because the library is open until access is configured. Owner claims and change
 * notifications collect in the fixture and are compared with the repository's answers. Operations
 * are either run to their end or left pending, so that a sign-out, a second operation or the
 * repository's destruction falls in between. The last tests call journalLibraryChange directly,
 * without a repository.
 */
#include "app/data/document_repository.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoroTimer>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/data/library_change_journal.h"
#include "tests/app/data/library_fixture.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::documentFor;
using testing::LibraryDisk;

const QString kAna = QStringLiteral("account-ana");
const QString kBeto = QStringLiteral("account-beto");

// Accepts whatever it is given without looking, so the tiny made-up PDFs of the fixture pass.
QCoro::Task<void> noValidation(QString) { co_return; }

// A loaded repository over a library of two documents, with the owner claims it
// persisted recorded in `claims`.
class DocumentRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryDisk disk(dir_.path());
        // The list is handed over with uno first, while the repository is expected to answer with
        // dos first.
        disk.writeIndex(QStringLiteral("library.json"), {uno_, dos_});
        disk.writeDocumentFile(QStringLiteral("uno"));
        disk.writeDocumentFile(QStringLiteral("dos"));
    }

    // With claimsFail the claim writer throws instead of storing. The flag is captured by value
    // because the writer runs long after this call has returned.
    std::unique_ptr<DocumentRepository> loaded(bool claimsFail = false) {
        DocumentRepository::Options options;
        options.persistOwnerClaim = [this, claimsFail](QString ownerId) -> QCoro::Task<void> {
            // Recorded before the throw, so a failed attempt counts as a claim too and a test can
            // tell that nobody tried again.
            claims_.push_back(ownerId);
            if (claimsFail) throw PlatformCallError(QStringLiteral("secure_storage_unavailable"));
            co_return;
        };
        auto repository = std::make_unique<DocumentRepository>(dir_.path(), noValidation, options);
        testing::runTask(repository->load());
        // Connected only after the load, so notifications_ starts at 0 for the test whatever the
        // load itself emits.
        QObject::connect(repository.get(), &DocumentRepository::changed, [this] { ++notifications_; });
        return repository;
    }

    // Runs the switch to its end, the storing of a claim included, so a claim that fails comes out
    // of here as an exception. An account of nullopt means signed out.
    void activate(DocumentRepository& repository, std::optional<QString> account) {
        testing::runTask(repository.setActiveAccountId(std::move(account)));
    }

    QTemporaryDir dir_;
    // documentFor sets the last opening to 13:30 on the given day of the month, so dos, with day
    // 2, was opened after uno, with day 1.
    const LibraryDocument uno_ = documentFor(QStringLiteral("uno"), QStringLiteral("Uno.pdf"), 1);
    const LibraryDocument dos_ = documentFor(QStringLiteral("dos"), QStringLiteral("Dos.pdf"), 2);
    // Every account id the claim writer was called with, in call order, whether or not storing it
    // succeeded.
    QStringList claims_;
    int notifications_ = 0;
};

TEST_F(DocumentRepositoryTest, IsOpenBeforeAccountAccessIsConfigured) {
    auto repository = loaded();
    EXPECT_TRUE(repository->isAccessible());
    EXPECT_TRUE(repository->canSyncFor(kAna));
    // Newest opened first.
    EXPECT_EQ(repository->documents(), (QList<LibraryDocument>{dos_, uno_}));
    EXPECT_EQ(repository->documentPath(uno_), dir_.path() + QStringLiteral("/documents/") + uno_.id() + ".pdf");
}

// The first sign-in on a library without an owner stores a claim, and from then on that account
// alone opens it. Signing out hides the contents but does not give up the ownership.
TEST_F(DocumentRepositoryTest, TheFirstAccountToSignInClaimsTheLibraryAndSigningOutClosesIt) {
    auto repository = loaded();
    repository->configureAccountAccess(true, std::nullopt, false);
    EXPECT_TRUE(repository->isAccessible());  // no owner yet, nobody signed in

    activate(*repository, kAna);
    EXPECT_EQ(claims_, QStringList{kAna});
    EXPECT_TRUE(repository->isAccessible());
    EXPECT_TRUE(repository->canSyncFor(kAna));
    EXPECT_EQ(repository->documents().size(), 2);

    activate(*repository, std::nullopt);
    EXPECT_FALSE(repository->isAccessible());
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_TRUE(repository->folders().isEmpty());
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well.
    try {
        repository->documentPath(uno_);
        FAIL();
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"));
    }

    activate(*repository, kBeto);  // another account cannot claim an owned library
    EXPECT_FALSE(repository->isAccessible());
    EXPECT_FALSE(repository->canSyncFor(kBeto));
    EXPECT_FALSE(repository->canSyncFor(kAna));  // the owner, while another account is active
    activate(*repository, kAna);
    EXPECT_TRUE(repository->isAccessible());
    // Still one entry: the owner's return needs no second claim, and the other account's attempt
    // never reached the claim writer.
    EXPECT_EQ(claims_, QStringList{kAna});
    // One step for each switch of account: Ana, signed out, Beto, Ana. The earlier
    // configureAccountAccess does not count.
    EXPECT_EQ(repository->accessGeneration(), 4);
}

// An operation let in while the library was open, whose turn comes only after the
// account signed out, is refused then and changes nothing.
TEST_F(DocumentRepositoryTest, AnOperationWhoseTurnComesAfterSigningOutIsRefused) {
    auto repository = loaded();
    repository->configureAccountAccess(true, std::nullopt, false);
    activate(*repository, kAna);
    bool release = false;
    // The rename holds the turn until its index write is done; the toggle waits.
    repository->journalHook = [&release](LibraryChange) -> QCoro::Task<void> {
        // Keeps the hook pending by re-arming a 1 ms timer, which leaves the event loop free to
        // process the sign-out until release is set.
        while (!release) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1);
            co_await timer;
        }
    };
    // Both operations are started while Ana is signed in and neither is awaited yet, so the
    // sign-out below overtakes the second one.
    auto renaming = repository->renameDocument(uno_.id(), QStringLiteral("Primero"), LibraryChangeOrigin::user);
    auto favoriting = repository->toggleFavorite(dos_.id());
    activate(*repository, std::nullopt);
    release = true;
    // The rename already had its turn when the account signed out, so it must finish without an
    // error.
    EXPECT_NO_THROW(testing::runTask(std::move(renaming)));
    try {
        testing::runTask(std::move(favoriting));
        FAIL() << "the waiting operation ran after signing out";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"));
    }
    // documents() is empty while the library is closed. Without signing in again the loop below
    // would look at nothing.
    activate(*repository, kAna);
    for (const LibraryDocument& document : repository->documents()) EXPECT_FALSE(document.isFavorite());
}

// Sync start-up applies the cloud's changes through the repository, and the
// journal hook waits for it: the hook must not wait on the operation it records.
TEST_F(DocumentRepositoryTest, AJournalHookMayWaitForChangesAppliedThroughTheRepository) {
    auto repository = loaded();
    QStringList journaled;
    repository->journalHook = [&](LibraryChange change) -> QCoro::Task<void> {
        // Only the two changes made by the user may show up here. If the metadata applied below
        // were journaled too, the hook would call itself again and again.
        journaled.push_back(change.id());
        const LibraryDocument received(dos_.id(), dos_.contentHash(), QStringLiteral("Del servidor.pdf"),
                                       dos_.importedAt(), dos_.lastOpenedAt(), true, std::nullopt, true);
        // This needs a turn of its own in the repository. Were the hook run inside the turn of the
        // rename, both would wait for each other.
        auto applying = repository->applyCloudDocumentMetadata(received);
        co_await applying;
    };
    bool done = false;
    // The lambda is kept in a named variable because a coroutine reads its captures through the
    // lambda object, which has to outlive every suspension.
    auto renaming = [&]() -> QCoro::Task<void> {
        auto first = repository->renameDocument(uno_.id(), QStringLiteral("Primero"), LibraryChangeOrigin::user);
        co_await first;
        auto second = repository->toggleFavorite(uno_.id());
        co_await second;
        done = true;
    };
    auto running = renaming();
    // A deadlock shows as a task that never ends: give it ample time, then look.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    // The coroutine cannot simply quit the loop itself: it may finish before exec() has started,
    // and a quit at that moment is lost. Polling the flag works in either case.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    // The deadline only bounds a hang. A run that succeeds ends at the first 5 ms poll after done
    // is set.
    deadline.start(20000);
    poll.start(5);
    loop.exec();
    ASSERT_TRUE(done) << "the journal hook waited for ever";
    // Both changes were journaled, in the order of their commits.
    EXPECT_EQ(journaled, (QStringList{uno_.id(), uno_.id()}));
    for (const LibraryDocument& document : repository->documents()) {
        if (document.id() == dos_.id()) {
            EXPECT_EQ(document.name(), QStringLiteral("Del servidor.pdf"));
        }
        if (document.id() == uno_.id()) {
            EXPECT_TRUE(document.isFavorite());
        }
    }
}

// Journaled changes reach the journal in the order of their commits even though
// a later operation may commit while an earlier one is being journaled.
TEST_F(DocumentRepositoryTest, JournaledChangesKeepTheOrderOfTheirCommits) {
    auto repository = loaded();
    QStringList order;
    bool firstEntered = false;
    repository->journalHook = [&](LibraryChange change) -> QCoro::Task<void> {
        // The flag is read and set before the first suspension, so only the first entry is slowed
        // down, even if a second one arrives while it sleeps.
        const bool first = !firstEntered;
        firstEntered = true;
        // The first entry takes its time: the second operation commits meanwhile.
        if (first) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(50);
            co_await timer;
        }
        order.push_back(change.id());
    };
    auto renaming = repository->renameDocument(uno_.id(), QStringLiteral("Primero"), LibraryChangeOrigin::user);
    auto favoriting = repository->toggleFavorite(dos_.id());
    // The later operation is awaited first, so the expected order cannot come from the order in
    // which the test waits. If the hook ran for both at once, the toggle would be recorded during
    // the 50 ms and dos would lead the list.
    testing::runTask(std::move(favoriting));
    testing::runTask(std::move(renaming));
    EXPECT_EQ(order, (QStringList{uno_.id(), dos_.id()}));
}

// A record with an id that is no library id must not name a file outside
// "documents".
TEST_F(DocumentRepositoryTest, DocumentPathRefusesIdsThatAreNoLibraryIds) {
    auto repository = loaded();
    // Covers a path that climbs out of the folder, an embedded separator, an empty id, the right
    // digits in upper case, and 65 digits instead of 64.
    for (const QString& id : {QStringLiteral("../../outside"), QStringLiteral("a/b"), QString(),
                              uno_.id().toUpper(), uno_.id() + QStringLiteral("0")}) {
        // Everything but the id and the name is taken from uno, which is accepted below, so the
        // refusal is due to the id.
        const LibraryDocument stranger(id, uno_.contentHash(), QStringLiteral("x.pdf"), uno_.importedAt(),
                                       uno_.lastOpenedAt());
        EXPECT_THROW(repository->documentPath(stranger), ArgumentError) << id.toStdString();
    }
    EXPECT_EQ(repository->documentPath(uno_), dir_.path() + QStringLiteral("/documents/") + uno_.id() + ".pdf");
}

TEST_F(DocumentRepositoryTest, TheLibraryIsClosedWhileTheClaimIsBeingStored) {
    auto repository = loaded();
    repository->configureAccountAccess(true, std::nullopt, false);
    std::vector<bool> accessibleAtNotifications;
    // Connected after configureAccountAccess, so just the two notifications of the sign-in are
    // recorded: closed while the claim is being stored, open once it is.
    QObject::connect(repository.get(), &DocumentRepository::changed,
                     [&] { accessibleAtNotifications.push_back(repository->isAccessible()); });
    activate(*repository, kAna);
    EXPECT_EQ(accessibleAtNotifications, (std::vector<bool>{false, true}));
}

TEST_F(DocumentRepositoryTest, AClaimThatCannotBeStoredClosesTheLibraryForEveryone) {
    auto repository = loaded(/*claimsFail=*/true);
    repository->configureAccountAccess(true, std::nullopt, false);
    EXPECT_THROW(activate(*repository, kAna), PlatformCallError);
    EXPECT_FALSE(repository->isAccessible());
    // Does not throw, unlike the call before it: after the failed claim a sign-in no longer tries
    // to store one, it merely finds the library closed.
    activate(*repository, kBeto);
    EXPECT_FALSE(repository->isAccessible());
    EXPECT_EQ(claims_, QStringList{kAna});  // nobody else tries to claim it
}

TEST_F(DocumentRepositoryTest, WithoutAClaimWriterTheClaimFailsClosed) {
    // Built by hand because loaded() always supplies a claim writer. A missing writer must count
    // as a failed claim, not as one that needs no storing.
    auto repository = std::make_unique<DocumentRepository>(dir_.path(), noValidation);
    testing::runTask(repository->load());
    repository->configureAccountAccess(true, std::nullopt, false);
    EXPECT_THROW(activate(*repository, kAna), StateError);
    EXPECT_FALSE(repository->isAccessible());
}

TEST_F(DocumentRepositoryTest, AnUnreadableOwnerKeepsTheLibraryClosedAndUnclaimed) {
    auto repository = loaded();
    // The last argument says that the owner could not be read. That differs from having no owner:
    // claiming now could take the library away from an account that already owns it.
    repository->configureAccountAccess(true, std::nullopt, true);
    EXPECT_FALSE(repository->isAccessible());
    activate(*repository, kAna);
    EXPECT_FALSE(repository->isAccessible());
    EXPECT_TRUE(claims_.isEmpty());
}

TEST_F(DocumentRepositoryTest, AKnownOwnerOpensTheLibraryOnlyToItself) {
    auto repository = loaded();
    repository->configureAccountAccess(true, kAna, false);
    EXPECT_FALSE(repository->isAccessible());  // owned, nobody signed in
    activate(*repository, kBeto);
    EXPECT_FALSE(repository->isAccessible());
    activate(*repository, kAna);
    EXPECT_TRUE(repository->isAccessible());
    // The owner was given by configureAccountAccess, so there was nothing to claim.
    EXPECT_TRUE(claims_.isEmpty());
}

TEST_F(DocumentRepositoryTest, OnlyRealChangesNotify) {
    auto repository = loaded();
    repository->configureAccountAccess(false, std::nullopt, false);  // as it was
    EXPECT_EQ(notifications_, 0);
    repository->configureAccountAccess(true, kAna, false);
    EXPECT_EQ(notifications_, 1);
    repository->configureAccountAccess(true, kAna, false);
    EXPECT_EQ(notifications_, 1);

    activate(*repository, kAna);
    activate(*repository, kAna);
    // One notification came from the new configuration and one from the first sign-in. No claim is
    // stored here, so the sign-in notifies once, and repeating it adds neither a notification nor
    // a generation.
    EXPECT_EQ(notifications_, 2);
    EXPECT_EQ(repository->accessGeneration(), 1);
}

TEST_F(DocumentRepositoryTest, DestroyingTheRepositoryDuringAClaimDropsTheRestQuietly) {
    bool release = false;
    DocumentRepository::Options options;
    options.persistOwnerClaim = [&release](QString) -> QCoro::Task<void> {
        while (!release) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1);
            co_await timer;
        }
    };
    auto repository = std::make_unique<DocumentRepository>(dir_.path(), noValidation, options);
    testing::runTask(repository->load());
    repository->configureAccountAccess(true, std::nullopt, false);
    auto claiming = repository->setActiveAccountId(kAna);
    // The claim is still pending here, since release is false. When the writer ends, the rest of
    // the switch has to notice that its repository is gone and stop without touching it or
    // throwing.
    repository.reset();
    release = true;
    EXPECT_NO_THROW(testing::runTask(std::move(claiming)));
}

// ---- journal ----------------------------------------------------------------

struct JournalCase {
    LibraryChangeOrigin origin;
    bool journaled;
    // Found by GoogleTest through the argument type, so failures show the name of the origin
    // instead of raw bytes.
    friend void PrintTo(const JournalCase& c, std::ostream* os) {
        *os << libraryChangeOriginName(c.origin).toStdString();
    }
};

class ChangeJournal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(ChangeJournal, ReceivesOnlyTheChangesOfJournaledOrigins) {
    std::vector<LibraryChange> recorded;
    auto journal = [&recorded](LibraryChange change) -> QCoro::Task<void> {
        recorded.push_back(change);
        co_return;
    };
    const LibraryChange change(LibraryChangeKind::documentSaved, testing::fakeId('a'), GetParam().origin);
    // The empty last argument means that there is no error callback.
    testing::runTask(journalLibraryChange(change, journal, {}));
    EXPECT_EQ(recorded.size(), GetParam().journaled ? 1u : 0u);
    if (!recorded.empty()) {
        EXPECT_EQ(recorded.front(), change);
    }
}

// Changes made by the user or coming from Nextcloud are journaled, the other three origins listed
// are not. A new origin needs a row here to be covered.
INSTANTIATE_TEST_SUITE_P(Origins, ChangeJournal,
                         ::testing::Values(JournalCase{LibraryChangeOrigin::user, true},
                                           JournalCase{LibraryChangeOrigin::nextcloud, true},
                                           JournalCase{LibraryChangeOrigin::tool, false},
                                           JournalCase{LibraryChangeOrigin::quorvelCloud, false},
                                           JournalCase{LibraryChangeOrigin::accountSyncRepair, false}),
                         [](const auto& info) { return libraryChangeOriginName(info.param.origin).toStdString(); });

TEST(ChangeJournal, AFailingJournalGoesOnlyToTheErrorCallback) {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore stored in the task and surfaces when that is awaited, not at the
    // call.
    auto journal = [](LibraryChange) -> QCoro::Task<void> {
        throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), QStringLiteral("journal"), 28);
        co_return;
    };
    const LibraryChange change(LibraryChangeKind::folderCreated, testing::fakeId('b', 32), LibraryChangeOrigin::user);
    // Even without a callback the error must not reach the caller.
    EXPECT_NO_THROW(testing::runTask(journalLibraryChange(change, journal, {})));

    std::exception_ptr reported;
    testing::runTask(journalLibraryChange(change, journal, [&reported](std::exception_ptr e) { reported = e; }));
    // Must stop the test when nothing was reported, because rethrowing a null exception_ptr is
    // undefined.
    ASSERT_TRUE(reported);
    EXPECT_THROW(std::rethrow_exception(reported), FileSystemError);
}

}  // namespace
}  // namespace quorvel
