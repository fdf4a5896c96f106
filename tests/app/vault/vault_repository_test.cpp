// The Vault repository: creation, unlock and lock-out, locking, the serial queue,
// folder and document operations, reading, biometric unlock.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_folder_pdf_counts.h"
#include "app/vault/vault_repository.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::pdfBytes;
using testing::runTask;
using testing::VaultHarness;

// Returns the text of the Failure that the callable throws. A run that ends normally gives "(no
// failure)", so comparing with an expected message fails instead of passing silently. Types
// derived from Failure are caught too; an exception of another type passes through to the test
// framework.
template <typename Failure, typename Run>
QString messageOf(Run&& run) {
    try {
        run();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// Parses the stored entry anew at each call, so a check sees what has been persisted and not what
// a repository holds in memory. The entry must exist before this is called.
VaultDeviceRecord storedRecord(const VaultHarness& harness) {
    return VaultDeviceRecord::fromJson(harness.backend->entries.at(QStringLiteral("pdf_quorvel.vault.device.v1")));
}

// Takes the bytes by value, so a caller passes a temporary or moves its buffer in. The folder
// comes last here for the sake of its default, while importPdfBytes expects it before the name. A
// failed import surfaces as an exception out of runTask.
VaultDocument importBytes(VaultRepository& repository, SecretBytes bytes, const QString& name = QStringLiteral("doc"),
                          std::optional<QString> folderId = std::nullopt) {
    return runTask(repository.importPdfBytes(std::move(bytes), std::move(folderId), name));
}

QByteArray readBack(VaultRepository& repository, const QString& id) {
    return testing::toByteArray(runTask(repository.readPdf(id)));
}

// ---- creation, unlock, lock ----------------------------------------------------------

TEST(VaultRepository, CreatesOpensLocksAndReopensAfterARestart) {
    VaultHarness harness;
    auto repository = harness.make();
    int notifications = 0;
    repository->addListener([&notifications] { ++notifications; });
    // Both queries answer before there is a Vault, whereas vaultId needs an open one. It is a
    // plain call that throws at once, hence no runTask inside the lambda.
    EXPECT_FALSE(runTask(repository->isConfigured()));
    EXPECT_EQ(runTask(repository->configuredPinFormat()), std::nullopt);
    EXPECT_EQ(messageOf<StateError>([&] { repository->vaultId(); }), QStringLiteral("La Bóveda está bloqueada."));

    runTask(repository->createPin(QStringLiteral("123456")));
    EXPECT_EQ(notifications, 1);
    const QString vaultId = repository->vaultId();
    EXPECT_TRUE(vault::isId(vaultId));
    EXPECT_FALSE(repository->needsRestore());
    EXPECT_FALSE(repository->joinedFromPairing());
    EXPECT_EQ(repository->pairedUserId(), std::nullopt);
    EXPECT_TRUE(repository->documents().isEmpty());
    // Exactly one secure-storage entry, under its fixed key; no key on disk.
    ASSERT_EQ(harness.backend->entries.size(), 1u);
    const VaultDeviceRecord record = storedRecord(harness);
    EXPECT_EQ(record.vaultId, vaultId);
    EXPECT_EQ(record.pinFormat, VaultPinFormat::digits6);
    EXPECT_EQ(record.failures, 0);
    EXPECT_TRUE(QFileInfo(harness.path(QStringLiteral("manifest.v1.aead"))).isFile());
    EXPECT_TRUE(QFileInfo(harness.path(QStringLiteral("documents"))).isDir());
    EXPECT_EQ(runTask(repository->configuredVaultId()), vaultId);
    EXPECT_EQ(runTask(repository->configuredPinFormat()), VaultPinFormat::digits6);

    const VaultDocument document = importBytes(*repository, pdfBytes(4000));
    repository->lock();
    repository->lock();  // locking a locked Vault still counts and notifies
    // One notification for the creation, one for the import and one for each of the two lock calls
    // make 4.
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(messageOf<StateError>([&] { repository->documents(); }), QStringLiteral("La Bóveda está bloqueada."));
    EXPECT_TRUE(runTask(repository->isConfigured()));

    // A second repository on the same harness shares the directory and the secure storage but
    // starts locked. Whatever it shows after the unlock must therefore have come from persisted
    // data.
    auto restarted = harness.make();
    EXPECT_EQ(runTask(restarted->unlock(QStringLiteral("654321"))).status, VaultUnlockStatus::wrongPin);
    EXPECT_EQ(runTask(restarted->unlock(QStringLiteral("123456"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(restarted->vaultId(), vaultId);
    ASSERT_EQ(restarted->documents().size(), 1);
    const VaultDocument reloaded = restarted->documents().front();
    EXPECT_EQ(reloaded.id, document.id);
    // The import was given the name "doc"; the repository added the ending.
    EXPECT_EQ(reloaded.name, QStringLiteral("doc.pdf"));
    // Compared in microseconds, so a manifest that rounded the creation time to milliseconds or
    // seconds would be noticed.
    EXPECT_EQ(reloaded.createdAt.microsecondsSinceEpoch(), document.createdAt.microsecondsSinceEpoch());
    EXPECT_EQ(readBack(*restarted, document.id), testing::toByteArray(pdfBytes(4000)));
    // Open already: no derivation, no check of the PIN against the stored one.
    const int derivations = *harness.derivation.calls;
    EXPECT_EQ(runTask(restarted->unlock(QStringLiteral("0000"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(*harness.derivation.calls, derivations);
    // The format of the PIN is checked even on an open Vault: five digits throw here, although
    // "0000" was accepted just before without being compared.
    EXPECT_THROW(runTask(restarted->unlock(QStringLiteral("12345"))), FormatError);
}

// Creation has to look at both the directory and the secure storage, because either one alone can
// be what is left of an earlier Vault. Each row gets its own harness, so the traces of one row
// cannot cause the refusal in the next.
TEST(VaultRepository, RefusesToCreateWhereAVaultOrItsTracesExist) {
    struct Row {
        const char* what;
        // Returns void because ASSERT_TRUE, used inside some rows, leaves its function with a bare
        // return.
        std::function<void(VaultHarness&)> prepare;
        bool refused;
    };
    const Row rows[] = {
        {"empty sub-directories only", [](VaultHarness& h) { QDir().mkpath(h.path(QStringLiteral("documents/a/b"))); },
         false},
        {"a stray file deep down",
         [](VaultHarness& h) {
             // The file lies two levels down, so a look at the top level, which holds only a
             // directory, would miss it. Together with the row before, this shows that directories
             // are harmless at any depth shown here while a file is not.
             QDir().mkpath(h.path(QStringLiteral("documents/a")));
             QFile file(h.path(QStringLiteral("documents/a/stray")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         true},
        {"a dangling link",
         [](VaultHarness& h) {
             QDir().mkpath(h.vaultDirectory());
             // The target does not exist, so an existence check that follows links would report
             // nothing. The link itself has to count as a trace.
             ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent"), h.path(QStringLiteral("link"))));
         },
         true},
        {"a device record",
         [](VaultHarness& h) { runTask(h.make()->createPin(QStringLiteral("1234"))); QDir(h.vaultDirectory()).removeRecursively(); },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VaultHarness harness;
        row.prepare(harness);
        auto repository = harness.make();
        if (row.refused) {
            EXPECT_EQ(messageOf<StateError>([&] { runTask(repository->createPin(QStringLiteral("1234"))); }),
                      QStringLiteral("Ya existe una Bóveda en este dispositivo."));
            // The refused call must not leave the repository open with a key that belongs to no
            // stored Vault.
            EXPECT_FALSE(repository->isUnlocked());
        } else {
            EXPECT_NO_THROW(runTask(repository->createPin(QStringLiteral("1234"))));
        }
    }

    VaultHarness damaged;
    // The entry is well-formed JSON but has nothing beyond its version. Creation, the configured
    // query and the unlock must all report corruption. Treating the entry as absent would let a
    // new Vault be created over an existing one.
    damaged.backend->entries[QStringLiteral("pdf_quorvel.vault.device.v1")] = QStringLiteral("{\"version\":1}");
    EXPECT_THROW(runTask(damaged.make()->createPin(QStringLiteral("1234"))), VaultCorruptException);
    EXPECT_THROW(runTask(damaged.make()->isConfigured()), VaultCorruptException);
    EXPECT_THROW(runTask(damaged.make()->unlock(QStringLiteral("1234"))), VaultCorruptException);
    // The temporary harness lives until the end of the full expression, so it outlasts the task
    // that runTask drives.
    EXPECT_EQ(messageOf<StateError>([&] { runTask(VaultHarness().make()->unlock(QStringLiteral("1234"))); }),
              QStringLiteral("Todavía no hay una Bóveda."));
}

TEST(VaultRepository, FailedCreationLeavesNothingThatLooksConfigured) {
    VaultHarness harness;
    auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    // The first rename of the creation fails as on a full disk. The secure storage must then hold
    // no record, since a record alone is enough to refuse the next createPin.
    disk->failNth(FaultInjectingFileSystem::Step::rename, 1, ENOSPC);
    EXPECT_THROW(runTask(harness.make(disk)->createPin(QStringLiteral("1234"))), FileSystemError);
    EXPECT_TRUE(harness.backend->entries.empty());
    // Nothing but empty directories remains, so the next attempt may create the Vault.
    EXPECT_NO_THROW(runTask(harness.make()->createPin(QStringLiteral("1234"))));

    VaultHarness storageDown;
    // Now the disk works and the secure storage refuses to write. A manifest left behind would be
    // a stray file in the directory and would block every later creation, so none may remain.
    storageDown.backend->failWrites = true;
    EXPECT_THROW(runTask(storageDown.make()->createPin(QStringLiteral("1234"))), VaultStorageException);
    EXPECT_FALSE(QFileInfo::exists(storageDown.path(QStringLiteral("manifest.v1.aead"))));
    // A storage that cannot be read has to throw. Answering "not configured" would send the user
    // to creation although a Vault may exist.
    storageDown.backend->failReads = true;
    EXPECT_THROW(runTask(storageDown.make()->isConfigured()), VaultStorageException);
}

TEST(VaultRepository, LockOutFollowsTheScheduleAndSurvivesARestart) {
    VaultHarness harness;
    harness.created(QStringLiteral("1234"))->lock();
    auto repository = harness.make();
    const auto attempt = [&](const char* pin) { return runTask(repository->unlock(QString::fromLatin1(pin))); };
    // Builds the expected result from the clock's present reading, so it must be called at the
    // same clock time as the attempt it is compared with. Seconds become milliseconds, are added
    // to the reading, and the sum becomes microseconds: a reading of 5000 ms and 30 s give
    // 35000000.
    const auto lockedAt = [&](std::int64_t seconds) {
        return VaultUnlockResult{VaultUnlockStatus::lockedUntil,
                                 DateTime::fromMicrosecondsSinceEpoch((harness.clock.milliseconds() + seconds * 1000) * 1000, true)};
    };

    // The first four failures cost no waiting time; the fifth starts the first lock-out.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("0000").status, VaultUnlockStatus::wrongPin);
    const VaultUnlockResult fifth = attempt("0000");
    EXPECT_EQ(fifth, lockedAt(30));
    // Within the lock-out nothing is tried or counted, right PIN or wrong.
    const int derivations = *harness.derivation.calls;
    // One second before the end. The attempts below are compared with the saved fifth result,
    // because lockedAt(30) would now name an end 29 seconds too late. Equality also shows that
    // trying again does not push the end back.
    harness.clock.advanceSeconds(29);
    EXPECT_EQ(attempt("1234"), fifth);
    EXPECT_EQ(attempt("0000"), fifth);
    EXPECT_EQ(*harness.derivation.calls, derivations);
    EXPECT_EQ(storedRecord(harness).failures, 5);

    // A restart changes nothing.
    repository = harness.make();
    EXPECT_EQ(attempt("1234"), fifth);
    // 29 and 1 seconds bring the clock exactly to the stored end. The next attempt is tried, so
    // the end itself no longer belongs to the lock-out.
    harness.clock.advanceSeconds(1);
    // The lock-out ran out but the count did not: the next wrong PIN costs 120 s.
    EXPECT_EQ(attempt("0000"), lockedAt(120));
    harness.clock.advanceSeconds(120);
    EXPECT_EQ(attempt("0000"), lockedAt(600));
    harness.clock.advanceSeconds(600);
    EXPECT_EQ(attempt("0000"), lockedAt(3600));
    harness.clock.advanceSeconds(3600);
    // Failures five to nine cost 30, 120, 600, 3600 and 3600 seconds: the ninth repeats the last
    // step instead of growing further.
    EXPECT_EQ(attempt("0000"), lockedAt(3600));
    harness.clock.advanceSeconds(3600);
    EXPECT_EQ(attempt("1234").status, VaultUnlockStatus::success);
    // Success clears both the count and the end time. With the count left at nine, a single later
    // typing error would cost an hour.
    EXPECT_EQ(storedRecord(harness).failures, 0);
    EXPECT_EQ(storedRecord(harness).lockedUntilMilliseconds, std::nullopt);
}

TEST(VaultRepository, LockDuringTheDerivationEndsTheUnlockButResetsTheCounter) {
    VaultHarness harness;
    harness.created()->lock();
    auto repository = harness.make();
    // One wrong PIN first, so that the later reset is visible as a change from 1 to 0.
    EXPECT_EQ(runTask(repository->unlock(QStringLiteral("9999"))).status, VaultUnlockStatus::wrongPin);
    ASSERT_EQ(storedRecord(harness).failures, 1);

    *harness.derivation.during = [&repository] { repository->lock(); };
    // The hook locks the Vault while the PIN is being derived. The unlock must not undo that lock
    // by opening the Vault afterwards, so it throws. The PIN was right all the same, which is why
    // the stored count still goes back to 0.
    EXPECT_EQ(messageOf<StateError>([&] { runTask(repository->unlock(QStringLiteral("1234"))); }),
              QStringLiteral("La Bóveda se bloqueó durante el acceso."));
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_EQ(storedRecord(harness).failures, 0);

    // The same race during creation: the Vault exists, closed, and opens later.
    VaultHarness creating;
    auto fresh = creating.make();
    *creating.derivation.during = [&fresh] { fresh->lock(); };
    // Unlike the unlock, an interrupted creation ends without an error, because its result, a
    // stored Vault, has been reached even though it is closed.
    runTask(fresh->createPin(QStringLiteral("1234")));
    EXPECT_FALSE(fresh->isUnlocked());
    *creating.derivation.during = nullptr;
    EXPECT_EQ(runTask(fresh->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
}

// Bound to an account, the Vault waits for the account's copy. (Without one, see the
// hostile-file tests: the creation is finished instead.)
TEST(VaultRepository, MissingManifestOpensAnEmptyVaultThatMustBeRestored) {
    VaultHarness harness;
    auto repository = harness.created();
    importBytes(*repository, pdfBytes(100));
    repository->lock();
    // Takes away the manifest together with the document files, while the device record stays in
    // the secure storage. The PIN can therefore still be checked.
    ASSERT_TRUE(QDir(harness.vaultDirectory()).removeRecursively());
    const QString deviceKey = QStringLiteral("pdf_quorvel.vault.device.v1");
    // The pairing is written straight into the stored JSON while the repository is locked. The
    // same repository object is used afterwards, so the unlock has to read the record again and
    // may not rely on what it knew from the creation.
    VaultDeviceRecord record = VaultDeviceRecord::fromJson(harness.backend->entries.at(deviceKey));
    record.pairedInstanceUrl = QStringLiteral("https://cloud.example.org");
    record.pairedUserId = QStringLiteral("user-1");
    harness.backend->entries[deviceKey] = record.toJson();

    EXPECT_EQ(runTask(repository->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
    EXPECT_TRUE(repository->needsRestore());
    EXPECT_TRUE(repository->documents().isEmpty());
    // Until the restore, the open Vault can be looked at but not changed. Both a document import
    // and a folder creation are refused.
    EXPECT_THROW(importBytes(*repository, pdfBytes(100)), VaultRestoreRequiredException);
    EXPECT_THROW(runTask(repository->createFolder(QStringLiteral("A"))), VaultRestoreRequiredException);
    repository->lock();
    // The flag belongs to the open Vault, so asking for it after the lock throws instead of
    // returning the last value.
    EXPECT_THROW(repository->needsRestore(), StateError);
}

// ---- the serial queue -----------------------------------------------------------------

TEST(VaultRepository, QueuedOperationsRunInOrderPastFailuresAndNoticeALock) {
    VaultHarness harness;
    // The Vault is created through the ordinary file system and only then opened through the
    // hooked one, so hooks act on the operations under test and not on the set-up.
    harness.created()->lock();
    auto disk = std::make_shared<testing::HookedFileSystem>();
    auto repository = harness.make(disk);
    runTask(repository->unlock(QStringLiteral("1234")));
    // The three calls are made without waiting in between, so they line up in the queue. The
    // middle one names a folder that does not exist and will fail.
    auto first = repository->createFolder(QStringLiteral("Primera"));
    auto failing = repository->renameFolder(QString(32, QLatin1Char('0')), QStringLiteral("X"));
    auto second = repository->createFolder(QStringLiteral("Segunda"));
    // The last task is awaited first. It can finish only once its two predecessors have run, so
    // the queue moves on without anyone waiting for them. The failure of the middle one is kept
    // and comes out only when that task is awaited.
    const VaultFolder made = runTask(std::move(second));
    EXPECT_EQ(made.name, QStringLiteral("Segunda"));
    EXPECT_EQ(messageOf<ArgumentError>([&] { runTask(std::move(failing)); }), QStringLiteral("Carpeta no encontrada."));
    runTask(std::move(first));
    EXPECT_EQ(repository->folders().size(), 2);

    // The Vault locks while an import writes its file and a change waits behind it:
    // the import cannot commit on a locked Vault and takes its file back, and the
    // waiting change fails as locked when its turn comes.
    disk->beforeCreate = [&repository] { testing::onEventLoop([&repository] { repository->lock(); }); };
    auto importing = repository->importPdfBytes(pdfBytes(1000), std::nullopt, QStringLiteral("a"));
    auto queued = repository->createFolder(QStringLiteral("Tarde"));
    EXPECT_EQ(messageOf<StateError>([&] { runTask(std::move(importing)); }), QStringLiteral("La Bóveda está bloqueada."));
    EXPECT_EQ(messageOf<StateError>([&] { runTask(std::move(queued)); }), QStringLiteral("La Bóveda está bloqueada."));
    EXPECT_FALSE(repository->isUnlocked());
    disk->beforeCreate = nullptr;
    // Opening again loads what was committed: no document, still the two earlier folders without
    // "Tarde", and no file left over from the import.
    runTask(repository->unlock(QStringLiteral("1234")));
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_EQ(repository->folders().size(), 2);
    EXPECT_TRUE(QDir(harness.path(QStringLiteral("documents"))).entryList(QDir::Files).isEmpty());
}

// ---- folders -----------------------------------------------------------------------------

TEST(VaultRepository, FolderOperationsKeepHistoriesAndMoveContentUp) {
    VaultHarness harness;
    auto repository = harness.created();
    // Only the outer blanks are trimmed; the one inside the name stays.
    const VaultFolder top = runTask(repository->createFolder(QStringLiteral("  b top  ")));
    EXPECT_EQ(top.name, QStringLiteral("b top"));
    const VaultFolder middle = runTask(repository->createFolder(QStringLiteral("Middle"), top.id));
    const VaultFolder deep = runTask(repository->createFolder(QStringLiteral("deep"), middle.id));
    // The tree is now "b top" > "Middle" > "deep", with one document in "Middle". Deleting
    // "Middle" will thus have both a sub-folder and a document to move.
    const VaultDocument inMiddle = importBytes(*repository, pdfBytes(64), QStringLiteral("m"), middle.id);
    EXPECT_EQ(messageOf<ArgumentError>([&] { runTask(repository->createFolder(QStringLiteral("x"), QString(32, QLatin1Char('f')))); }),
              QStringLiteral("Carpeta no encontrada."));
    EXPECT_EQ(messageOf<FormatError>([&] { runTask(repository->createFolder(QStringLiteral("a/b"))); }),
              QStringLiteral("Nombre no válido."));
    // Code-unit order: capitals first.
    QStringList names;
    for (const VaultFolder& folder : repository->folders()) names << folder.name;
    // 'M' is 0x4D, 'b' 0x62 and 'd' 0x64. The list is flat and follows the names alone, neither
    // the nesting nor the creation order, in which "b top" came first.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Middle"), QStringLiteral("b top"), QStringLiteral("deep")}));

    int notifications = 0;
    repository->addListener([&notifications] { ++notifications; });
    runTask(repository->renameFolder(middle.id, QStringLiteral(" Middle ")));  // same name after trimming
    EXPECT_EQ(notifications, 0);

    // Deleting a folder keeps its content: the sub-folder and the document move to the deleted
    // folder's parent. The deletion and both moves are one commit, hence a single notification.
    runTask(repository->deleteFolder(middle.id));
    EXPECT_EQ(notifications, 1);
    const QList<VaultFolder> folders = repository->folders();
    ASSERT_EQ(folders.size(), 2);
    for (const VaultFolder& folder : folders) {
        if (folder.id == deep.id) {
            EXPECT_EQ(folder.parentId, top.id);
        }
    }
    EXPECT_EQ(repository->documents().front().folderId, top.id);
    EXPECT_EQ(messageOf<ArgumentError>([&] { runTask(repository->renameFolder(middle.id, QStringLiteral("z"))); }),
              QStringLiteral("Carpeta no encontrada."));

    // The tombstone stays in the manifest, and the moved records got new revisions.
    repository->lock();
    // The folders are loaded from the manifest again. The deleted one must not reappear, and the
    // moved document must still open, since its file was sealed under an id that the move does not
    // change.
    runTask(repository->unlock(QStringLiteral("1234")));
    EXPECT_EQ(repository->folders().size(), 2);
    EXPECT_EQ(readBack(*repository, inMiddle.id).size(), 64);

    const std::vector<std::pair<QString, int>> counts =
        vaultFolderPdfCounts(repository->folders(), repository->documents());
    ASSERT_EQ(counts.size(), 2u);
    // The document moved up to the top folder counts once there. The deep folder is listed with 0
    // instead of being left out.
    for (const auto& [id, count] : counts) EXPECT_EQ(count, id == top.id ? 1 : 0);
}

// A null parent makes a top-level folder. The parent id is taken as given, so tests can build
// cycles that the repository's own operations are not needed for.
VaultFolder countedFolder(const char* id, const char* parent) {
    VaultFolder folder;
    folder.id = QString::fromLatin1(id);
    folder.name = folder.id;
    if (parent) folder.parentId = QString::fromLatin1(parent);
    return folder;
}

// Each document gets the same id, which is enough because the counts depend on the folder alone. A
// null folder puts the document at the top level.
VaultDocument countedDocument(const char* folderId) {
    VaultDocument document;
    document.id = QStringLiteral("d");
    document.name = QStringLiteral("d.pdf");
    if (folderId) document.folderId = QString::fromLatin1(folderId);
    return document;
}

TEST(VaultRepository, FolderCountsIncludeSubFoldersAndSurviveCycles) {
    // C and D name each other as parent, so a count that simply followed sub-folders would never
    // end.
    const QList<VaultFolder> folders = {countedFolder("A", nullptr), countedFolder("B", "A"), countedFolder("C", "D"),
                                        countedFolder("D", "C")};
    const QList<VaultDocument> documents = {countedDocument("A"), countedDocument("B"), countedDocument("B"),
                                            countedDocument("C"), countedDocument(nullptr), countedDocument("gone")};
    // A has one document of its own and two from B, which makes 3. C has one and meets D, which
    // has none, and the walk stops where it would return to C. The document without a folder and
    // the one in "gone" are counted nowhere. The pairs keep the order of the folder list.
    const std::vector<std::pair<QString, int>> expected = {
        {QStringLiteral("A"), 3}, {QStringLiteral("B"), 2}, {QStringLiteral("C"), 1}, {QStringLiteral("D"), 0}};  // D was met inside C's count
    EXPECT_EQ(vaultFolderPdfCounts(folders, documents), expected);
}

// ---- documents ----------------------------------------------------------------------------

TEST(VaultRepository, ImportsOnlyPdfsWithinTheLimits) {
    VaultHarness harness;
    auto repository = harness.created();
    struct Row {
        const char* what;
        // A function instead of the bytes themselves, so each buffer is built only when its row
        // runs and the two 30 MiB ones are not all held in the table.
        std::function<SecretBytes()> bytes;
        const char* failure;  // null: imported
    };
    // The rows sit on both sides of each limit: 30 * 1024 * 1024 is 31457280 bytes, and the
    // signature needs all five bytes of "%PDF-". Nothing after the signature is required.
    const Row rows[] = {
        {"exactly 30 MiB", [] { return pdfBytes(31457280); }, nullptr},
        {"one byte more", [] { return pdfBytes(31457281); }, "El PDF es demasiado grande."},
        {"just the signature", [] { return SecretBytes::copyOf("%PDF-"); }, nullptr},
        {"four bytes", [] { return SecretBytes::copyOf("%PDF"); }, "El archivo seleccionado no es un PDF."},
        {"another signature", [] { return SecretBytes::copyOf("%PDX-1.7"); }, "El archivo seleccionado no es un PDF."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SecretBytes bytes = row.bytes();
        // Copied before the import, because the buffer is empty once it has been moved away.
        const QByteArray expected = testing::toByteArray(bytes);
        if (row.failure) {
            EXPECT_EQ(messageOf<FormatError>([&] { importBytes(*repository, std::move(bytes)); }),
                      QString::fromUtf8(row.failure));
        } else {
            const VaultDocument document = importBytes(*repository, std::move(bytes), QStringLiteral("Informe"));
            EXPECT_EQ(document.name, QStringLiteral("Informe.pdf"));
            EXPECT_EQ(readBack(*repository, document.id), expected);
            const QString file = harness.path(QStringLiteral("documents/") + document.id + QStringLiteral(".pdf.aead"));
            // Sealing adds exactly 32 bytes whatever the size: the five-byte document becomes a
            // file of 37.
            EXPECT_EQ(QFileInfo(file).size(), expected.size() + 32);
        }
        // Handed over: the caller's buffer is taken and wiped either way.
        EXPECT_TRUE(bytes.empty());
    }
    // Failed imports leave no file behind.
    EXPECT_EQ(QDir(harness.path(QStringLiteral("documents"))).entryList(QDir::Files).size(), 2);
}

TEST(VaultRepository, ImportsFilesByTheirStatus) {
    VaultHarness harness;
    auto repository = harness.created();
    QTemporaryDir files;
    // The QFile closes when the lambda returns, so the bytes are written out before an import
    // opens the path.
    const auto write = [&files](const QString& name, const QByteArray& bytes) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString pdf = write(QStringLiteral("a.pdf"), testing::toByteArray(pdfBytes(5000)));
    const VaultDocument document = runTask(repository->importPdf(pdf, std::nullopt, QStringLiteral("a.pdf")));
    EXPECT_EQ(readBack(*repository, document.id), testing::toByteArray(pdfBytes(5000)));
    // A file read in many chunks is sealed as one object: its sealed file opens whole.
    const QByteArray large = testing::toByteArray(pdfBytes((std::size_t{5} << 18) + 17, 3));
    // 5 << 18 is 1310720, and 17 more make 1310737. The odd size cannot be a multiple of an even
    // chunk size, so the last chunk is a partial one.
    const VaultDocument big = runTask(repository->importPdf(write(QStringLiteral("big.pdf"), large), std::nullopt,
                                                            QStringLiteral("big.pdf")));
    EXPECT_EQ(readBack(*repository, big.id), large);
    QFile sealed(harness.path(QStringLiteral("documents/") + big.id + QStringLiteral(".pdf.aead")));
    ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
    // The file is opened here without readPdf, with the master key and the additional data made
    // from the Vault and document ids. Data sealed chunk by chunk would not open in this single
    // call.
    const SecretBytes key = repository->exportMasterKeyForBiometricEnrollment();
    EXPECT_EQ(testing::toByteArray(vault::open(sealed.readAll(), key, vault::documentAad(repository->vaultId(), big.id))),
              large);

    // Too short a file, a directory and a missing path all give the same message. It differs from
    // the one for wrong content, so the text tells which of the two checks refused the file.
    for (const QString& bad : {write(QStringLiteral("short.pdf"), "%PDF"), files.path(),
                               files.filePath(QStringLiteral("missing.pdf"))}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(messageOf<FormatError>([&] { runTask(repository->importPdf(bad, std::nullopt, QStringLiteral("x"))); }),
                  QStringLiteral("El PDF no es válido o es demasiado grande."));
    }
    // Big enough by its size but not a PDF: the byte check decides.
    const QString text = write(QStringLiteral("t.pdf"), "hello world");
    EXPECT_EQ(messageOf<FormatError>([&] { runTask(repository->importPdf(text, std::nullopt, QStringLiteral("x"))); }),
              QStringLiteral("El archivo seleccionado no es un PDF."));
    EXPECT_EQ(repository->documents().size(), 2);
    // Failed imports leave no file behind.
    EXPECT_EQ(QDir(harness.path(QStringLiteral("documents"))).entryList(QDir::Files).size(), 2);
}

TEST(VaultRepository, RenamesMovesReplacesAndDeletesDocuments) {
    VaultHarness harness;
    auto repository = harness.created();
    const VaultFolder folder = runTask(repository->createFolder(QStringLiteral("F")));
    const VaultDocument document = importBytes(*repository, pdfBytes(300), QStringLiteral("Contrato"));
    // Fetches the only document anew at each use, since a copy taken earlier would keep its old
    // name and folder.
    const auto current = [&] { return repository->documents().front(); };

    // An ending already present is recognised in capitals too and is kept as typed; a name without
    // one gets ".pdf".
    runTask(repository->renameDocument(document.id, QStringLiteral("Acta.PDF")));
    EXPECT_EQ(current().name, QStringLiteral("Acta.PDF"));
    runTask(repository->renameDocument(document.id, QStringLiteral("Nota")));
    EXPECT_EQ(current().name, QStringLiteral("Nota.pdf"));
    // 118 letters are valid characters, but with the ending they come to 122, which is too long.
    // The length therefore has to be judged with ".pdf" added.
    EXPECT_EQ(messageOf<FormatError>([&] { runTask(repository->renameDocument(document.id, QString(118, QLatin1Char('n')))); }),
              QStringLiteral("Nombre no válido."));

    int notifications = 0;
    repository->addListener([&notifications] { ++notifications; });
    runTask(repository->renameDocument(document.id, QStringLiteral("Nota.pdf")));
    runTask(repository->moveDocument(document.id, std::nullopt));
    EXPECT_EQ(notifications, 0);  // nothing changed, nothing written
    runTask(repository->moveDocument(document.id, folder.id));
    EXPECT_EQ(current().folderId, folder.id);
    EXPECT_EQ(messageOf<ArgumentError>([&] { runTask(repository->moveDocument(document.id, QString(32, QLatin1Char('e')))); }),
              QStringLiteral("Carpeta no encontrada."));

    // The test clock moves only when told to. Without this step the replacement could carry the
    // same creation time and the strict comparison below would fail.
    harness.clock.advanceSeconds(60);
    // Replacing makes a new document under a new id, as a sealed file opens only under its own id.
    // Name and folder are carried over, while the old id is no longer found and its file is
    // removed. Callers must go on with the returned document.
    const VaultDocument replaced = runTask(repository->replacePdfBytes(document.id, pdfBytes(500, 9)));
    EXPECT_NE(replaced.id, document.id);
    EXPECT_EQ(replaced.name, QStringLiteral("Nota.pdf"));
    EXPECT_EQ(replaced.folderId, folder.id);
    EXPECT_GT(replaced.createdAt, document.createdAt);
    EXPECT_EQ(readBack(*repository, replaced.id), testing::toByteArray(pdfBytes(500, 9)));
    EXPECT_EQ(messageOf<ArgumentError>([&] { runTask(repository->readPdf(document.id)); }),
              QStringLiteral("PDF no encontrado."));
    EXPECT_FALSE(QFileInfo::exists(harness.path(QStringLiteral("documents/") + document.id + QStringLiteral(".pdf.aead"))));

    const VaultDocumentRemovalResult removed = runTask(repository->deleteDocument(replaced.id));
    EXPECT_FALSE(removed.cleanupFailed);
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_EQ(QDir(harness.path(QStringLiteral("documents"))).entryList(QDir::Files).size(), 0);
    EXPECT_EQ(messageOf<ArgumentError>([&] { runTask(repository->deleteDocument(replaced.id)); }),
              QStringLiteral("PDF no encontrado."));
}

TEST(VaultRepository, ReadRefusesMissingSwappedAndDamagedFilesAndALockMidway) {
    VaultHarness harness;
    harness.created()->lock();
    auto disk = std::make_shared<testing::HookedFileSystem>();
    auto repository = harness.make(disk);
    runTask(repository->unlock(QStringLiteral("1234")));
    // Both have the same size but different content, so a swap cannot be told from the file
    // length.
    const VaultDocument a = importBytes(*repository, pdfBytes(200, 1));
    const VaultDocument b = importBytes(*repository, pdfBytes(200, 2));
    const auto file = [&harness](const VaultDocument& d) {
        return harness.path(QStringLiteral("documents/") + d.id + QStringLiteral(".pdf.aead"));
    };

    disk->beforeRead = [&repository] { testing::onEventLoop([&repository] { repository->lock(); }); };
    auto reading = repository->readPdf(a.id);
    // The lock falls between the start of the read and its result. The task must fail then and not
    // hand out decrypted content of a Vault that is already closed.
    EXPECT_EQ(messageOf<StateError>([&] { runTask(std::move(reading)); }),
              QStringLiteral("La Bóveda se bloqueó durante la lectura."));
    disk->beforeRead = nullptr;
    EXPECT_FALSE(repository->isUnlocked());
    runTask(repository->unlock(QStringLiteral("1234")));

    // b's file under a's name: it opens only under its own id.
    ASSERT_TRUE(QFile::remove(file(a)));
    // QFile::copy does not overwrite an existing file, hence the removal before it.
    ASSERT_TRUE(QFile::copy(file(b), file(a)));
    EXPECT_THROW(runTask(repository->readPdf(a.id)), VaultCorruptException);
    ASSERT_TRUE(QFile::remove(file(a)));
    // The manifest still lists the document, so its missing file is reported as corruption and not
    // as an unknown PDF.
    EXPECT_THROW(runTask(repository->readPdf(a.id)), VaultCorruptException);
    EXPECT_EQ(readBack(*repository, b.id), testing::toByteArray(pdfBytes(200, 2)));

    // A sealed object that opens but holds no PDF.
    QFile sealed(file(b));
    ASSERT_TRUE(sealed.open(QIODevice::WriteOnly));
    sealed.write(vault::seal("not a pdf", vault::randomSecret(32), "x"));
    sealed.close();
    EXPECT_THROW(runTask(repository->readPdf(b.id)), VaultCorruptException);
}

TEST(VaultRepository, DeletionStandsWhenTheFileCannotBeRemoved) {
    VaultHarness harness;
    harness.created()->lock();
    auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    auto repository = harness.make(disk);
    runTask(repository->unlock(QStringLiteral("1234")));
    const VaultDocument document = importBytes(*repository, pdfBytes(100));
    // The position counts from the creation of the file system object, so the removals already
    // made by the unlock and the import are added first. If those made 3, the fifth would fail.
    disk->failNth(FaultInjectingFileSystem::Step::removeFile, disk->calls(FaultInjectingFileSystem::Step::removeFile) + 2,
                  EACCES);  // the backup manifest is removed first, then the document file
    // The failed removal is reported in the result and not thrown: the document has already left
    // the manifest, and an exception would suggest that it still exists.
    const VaultDocumentRemovalResult result = runTask(repository->deleteDocument(document.id));
    EXPECT_TRUE(result.cleanupFailed);
    EXPECT_TRUE(repository->documents().isEmpty());
    repository->lock();
    runTask(repository->unlock(QStringLiteral("1234")));
    EXPECT_TRUE(repository->documents().isEmpty());
}

TEST(VaultRepository, ACommitStandsWhatEverItsListenersDo) {
    VaultHarness harness;
    auto repository = harness.created();
    repository->addListener([] { throw std::runtime_error("listener failed"); });
    int later = 0;
    repository->addListener([&later] { ++later; });
    // The first listener throws on this commit. The import still returns its document, and the
    // listener registered after it is still called.
    const VaultDocument document = importBytes(*repository, pdfBytes(100));
    EXPECT_EQ(later, 1);
    repository->lock();
    runTask(repository->unlock(QStringLiteral("1234")));
    EXPECT_EQ(readBack(*repository, document.id).size(), 100);

    // A listener that removes itself and the next one while being notified.
    int removedCalls = 0;
    int selfId = 0;
    int nextId = 0;
    // The ids are captured by reference because each is known only after its addListener call has
    // returned. They are read later, when the listener runs, so both variables must still be alive
    // then.
    selfId = repository->addListener([&] { repository->removeListener(selfId); repository->removeListener(nextId); });
    nextId = repository->addListener([&removedCalls] { ++removedCalls; });
    // The notification runs the self-removing listener, which also removes its successor. A pass
    // over a list copied beforehand would still call the successor; a removal must take effect
    // within the running pass.
    repository->lock();
    EXPECT_EQ(removedCalls, 0);
}

TEST(VaultRepository, BiometricUnlockTakesTheKeyItself) {
    VaultHarness harness;
    auto repository = harness.created();
    const SecretBytes key = repository->exportMasterKeyForBiometricEnrollment();
    ASSERT_EQ(key.size(), 32u);
    // Passes a clone, because the call takes the key over and it is needed again below.
    runTask(repository->unlockWithBiometricKey(key.clone()));  // already open: nothing happens
    repository->lock();
    EXPECT_THROW(repository->exportMasterKeyForBiometricEnrollment(), StateError);

    // A key of the wrong length and a random one of the right length fail alike, as corruption and
    // not as a wrong PIN.
    EXPECT_THROW(runTask(repository->unlockWithBiometricKey(SecretBytes(31))), VaultCorruptException);
    EXPECT_THROW(runTask(repository->unlockWithBiometricKey(vault::randomSecret(32))), VaultCorruptException);
    // Five wrong PINs start the lock-out. The results are not looked at here, since the stored end
    // time checked next proves it.
    for (int i = 0; i < 5; ++i) runTask(repository->unlock(QStringLiteral("0000")));
    ASSERT_TRUE(storedRecord(harness).lockedUntilMilliseconds);

    // The right key opens the Vault during a lock-out and clears it.
    runTask(repository->unlockWithBiometricKey(key.clone()));
    EXPECT_TRUE(repository->isUnlocked());
    EXPECT_EQ(storedRecord(harness).failures, 0);
    EXPECT_EQ(storedRecord(harness).lockedUntilMilliseconds, std::nullopt);
}

}  // namespace
}  // namespace quorvel
