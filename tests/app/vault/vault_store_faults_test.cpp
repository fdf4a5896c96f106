// The Vault store against what a device does to it: a clock that ran ahead during wrong
// PINs, a second program in between (another runtime folder, a refused import), a full
// disk under a damaged manifest, a link at the Vault folder's name. Real files and
// locks; the interleavings are driven through the file system's hooks.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::HookedFileSystem;
using testing::pdfBytes;
using testing::runTask;
using testing::toByteArray;
using testing::VaultHarness;

const QString kDeviceKey = QStringLiteral("pdf_quorvel.vault.device.v1");
const QString kPin = QStringLiteral("1234");

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList setAside(const QString& directory, const QString& name) {
    return QDir(directory).entryList({name + QStringLiteral(".corrupt-*")},
                                     QDir::AllEntries | QDir::System | QDir::Hidden);
}

VaultDeviceRecord storedRecord(const VaultHarness& harness) {
    return VaultDeviceRecord::fromJson(harness.backend->entries.at(kDeviceKey));
}

QString recoveredName(int number) {
    return QStringLiteral("Documento recuperado %1").arg(number);
}

QStringList ids(const QList<VaultDocument>& documents) {
    QStringList result;
    for (const VaultDocument& document : documents) result << document.id;
    result.sort();
    return result;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

DateTime at(std::int64_t milliseconds) {
    return DateTime::fromMicrosecondsSinceEpoch(milliseconds * 1000, true);
}

// ---- the lock-out and the clock ---------------------------------------------------------

// Five wrong PINs while the clock ran ahead, then the right one at the right time: a
// lock-out that ends further off than the longest one (an hour) cannot have been set by
// this clock; it ends an hour from now, stored so, and counts down from there (also
// across a restart). One the clock could have set stays as it is.
TEST(VaultStoreFaults, ALockOutSetWhileTheClockRanAheadEndsAtMostAnHourFromNow) {
    struct Row {
        const char* what;
        std::int64_t aheadSeconds;
    };
    const Row rows[] = {{"five years ahead", 1825LL * 86400}, {"two hours ahead", 7200}, {"half an hour ahead", 1800}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VaultHarness harness;
        harness.created(kPin)->lock();
        auto repository = harness.make();
        harness.clock.advanceSeconds(row.aheadSeconds);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(runTask(repository->unlock(QStringLiteral("0000"))).status, VaultUnlockStatus::wrongPin);
        }
        const VaultUnlockResult fifth = runTask(repository->unlock(QStringLiteral("0000")));
        ASSERT_EQ(fifth.status, VaultUnlockStatus::lockedUntil);
        harness.clock.advanceSeconds(-row.aheadSeconds);

        const std::int64_t now = harness.clock.milliseconds();
        const bool bounded = row.aheadSeconds + 30 > 3600;
        const std::int64_t expected = bounded ? now + 3600 * 1000 : now + (row.aheadSeconds + 30) * 1000;
        const VaultUnlockResult refused = runTask(repository->unlock(kPin));
        EXPECT_EQ(refused, (VaultUnlockResult{VaultUnlockStatus::lockedUntil, at(expected)}));
        EXPECT_EQ(storedRecord(harness).lockedUntilMilliseconds, expected);
        EXPECT_EQ(storedRecord(harness).failures, 5);

        // Half of it later, after a restart: the same end, not pushed on.
        harness.clock.advanceSeconds(1800);
        repository = harness.make();
        EXPECT_EQ(runTask(repository->unlock(kPin)).lockedUntil, refused.lockedUntil);
        harness.clock.advanceSeconds((expected - harness.clock.milliseconds()) / 1000);
        EXPECT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
        EXPECT_EQ(storedRecord(harness).failures, 0);
    }
}

// ---- wrong PINs from programs with other runtime folders ----------------------------------

// A key derivation that takes its time on the event loop, as the real one does on a
// worker: an attempt's read and write of the count are apart.
VaultKeyDerivation slowDerivation() {
    return [](SecretBytes password, QByteArray salt) -> QCoro::Task<SecretBytes> {
        auto waiting = systemClock().sleep(std::chrono::milliseconds(60));
        co_await waiting;
        co_return vault::pbkdf2Sha256(password.view(), salt, 1, 32);
    };
}

QCoro::Task<void> unlockInto(VaultRepository& repository, QString pin, std::optional<VaultUnlockResult>* result) {
    auto unlocking = repository.unlock(std::move(pin));
    *result = co_await unlocking;
}

// Four programs at once, each with its runtime folder's lock file (two folders), or with
// none that can be opened: every wrong PIN is counted, as the Vault folder they share is
// what they lock.
TEST(VaultStoreFaults, WrongPinsFromProgramsWithOtherRuntimeFoldersAreAllCounted) {
    for (const bool openable : {true, false}) {
        SCOPED_TRACE(openable ? "two runtime folders" : "no runtime folder to lock in");
        VaultHarness harness;
        harness.created(kPin)->lock();
        const QString runtime = harness.root.path() + QStringLiteral("/run");
        if (openable) {
            for (const char* folder : {"/a", "/b"}) {
                ASSERT_TRUE(QDir().mkpath(runtime + QLatin1String(folder)));
            }
        }
        std::vector<std::unique_ptr<VaultRepository>> programs;
        for (int n = 0; n < 4; ++n) {
            VaultRepositoryOptions options;
            options.secretBackend = harness.backend;
            options.now = harness.clock.function();
            options.keyDerivation = slowDerivation();
            options.deviceRecordLockFile = runtime + (n % 2 ? QStringLiteral("/a") : QStringLiteral("/b")) +
                                           QStringLiteral("/vault-device-record.lock");
            programs.push_back(std::make_unique<VaultRepository>(harness.vaultDirectory(), std::move(options)));
        }
        std::vector<std::optional<VaultUnlockResult>> results(programs.size());
        std::vector<QCoro::Task<void>> attempts;
        for (std::size_t n = 0; n < programs.size(); ++n) {
            attempts.push_back(unlockInto(*programs[n], QStringLiteral("9999"), &results[n]));
        }
        ASSERT_TRUE(testing::waitUntil([&] {
            return std::all_of(results.begin(), results.end(), [](const auto& result) { return result.has_value(); });
        }));
        for (const auto& result : results) EXPECT_EQ(result->status, VaultUnlockStatus::wrongPin);
        EXPECT_EQ(storedRecord(harness).failures, 4);
    }
}

// When the Vault folder cannot be had to lock (its parent is a file), the attempt is
// refused before anything is read, tried or counted: never made without the lock.
TEST(VaultStoreFaults, AnAttemptThatCannotLockTheVaultFolderIsRefusedUncounted) {
    VaultHarness harness;
    harness.created(kPin)->lock();
    const QString blocked = harness.root.path() + QStringLiteral("/blocked");
    writeBytes(blocked, "not a folder");
    VaultRepositoryOptions options;
    options.secretBackend = harness.backend;
    options.now = harness.clock.function();
    options.keyDerivation = harness.derivation.function();
    VaultRepository repository(blocked + QStringLiteral("/vault"), std::move(options));
    const int derivations = *harness.derivation.calls;
    EXPECT_THROW(runTask(repository.unlock(QStringLiteral("9999"))), FileSystemError);
    EXPECT_EQ(*harness.derivation.calls, derivations);
    EXPECT_EQ(storedRecord(harness).failures, 0);
}

// ---- a refused commit never takes the only copy -------------------------------------------

// An import wrote its sealed file and was held there (a stopped process); meanwhile
// another program's unlock found that file, listed by no manifest, and listed it as a
// found document. The import's commit is then refused (both made a record of that id);
// the file is now the other program's only copy of the document and stays. A commit
// refused by a full disk still removes its own file, which nothing lists.
TEST(VaultStoreFaults, ARefusedImportKeepsTheSealedFileAManifestOnDiskLists) {
    for (const bool listedMeanwhile : {true, false}) {
        SCOPED_TRACE(listedMeanwhile ? "found by another program meanwhile" : "refused by a full disk");
        VaultHarness harness;
        harness.created(kPin)->lock();
        auto disk = std::make_shared<HookedFileSystem>();
        auto importer = harness.make(disk);
        importer->setRecoveredDocumentName(recoveredName);
        ASSERT_EQ(runTask(importer->unlock(kPin)).status, VaultUnlockStatus::success);
        const QString documents = harness.path(QStringLiteral("documents"));

        std::atomic<bool> held{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        disk->afterFlushDirectory = [&, released](const QString& path) {
            // Held once its sealed file is durable, before its commit.
            if (path != documents || held.exchange(true)) return;
            released.wait();
        };
        if (!listedMeanwhile) {
            disk->failWrite = [](const QString& path) -> std::optional<int> {
                if (path.endsWith(QStringLiteral(".next"))) return ENOSPC;
                return std::nullopt;
            };
        }
        auto importing = importer->importPdfBytes(pdfBytes(3000, 9), std::nullopt, QStringLiteral("nuevo"));
        ASSERT_TRUE(testing::waitUntil([&] { return held.load(); }));
        const QStringList written = QDir(documents).entryList(QDir::Files);
        ASSERT_EQ(written.size(), 1);
        const QString id = written.front().section(QLatin1Char('.'), 0, 0);
        const QString file = documents + QLatin1Char('/') + written.front();

        if (listedMeanwhile) {
            ::usleep(20000);
            auto other = harness.make();
            other->setRecoveredDocumentName(recoveredName);
            ASSERT_EQ(runTask(other->unlock(kPin)).status, VaultUnlockStatus::success);
            ASSERT_EQ(ids(other->documents()), QStringList{id});
            EXPECT_EQ(other->documents().front().name, QStringLiteral("Documento recuperado 1.pdf"));
            other->lock();
        }
        release.set_value();
        EXPECT_ANY_THROW(runTask(std::move(importing)));
        EXPECT_EQ(QFileInfo::exists(file), listedMeanwhile);

        importer->lock();
        disk->failWrite = nullptr;
        auto later = harness.make();
        ASSERT_EQ(runTask(later->unlock(kPin)).status, VaultUnlockStatus::success);
        if (listedMeanwhile) {
            ASSERT_EQ(ids(later->documents()), QStringList{id});
            EXPECT_EQ(toByteArray(runTask(later->readPdf(id))), toByteArray(pdfBytes(3000, 9)));
            EXPECT_TRUE(later->unavailableDocuments().isEmpty());
        } else {
            EXPECT_TRUE(later->documents().isEmpty());
        }
    }
}

// A lock right after an import or a replacement wrote its sealed file, before any commit
// listed it (the user locked while the program was held there): the file goes again,
// unless another program's unlock found it meanwhile and listed it as a found document;
// then it is that program's only copy of the document and stays, readable.
TEST(VaultStoreFaults, ALockRightAfterTheSealedFileIsWrittenKeepsItWhenAManifestOnDiskListsIt) {
    enum class Change { importFile, importBytes, replace };
    struct Row {
        const char* name;
        Change change;
        bool listedMeanwhile;
    };
    const Row rows[] = {
        {"an import of a file, found meanwhile", Change::importFile, true},
        {"an import of a file, alone", Change::importFile, false},
        {"an import of bytes, found meanwhile", Change::importBytes, true},
        {"an import of bytes, alone", Change::importBytes, false},
        {"a replacement, found meanwhile", Change::replace, true},
        {"a replacement, alone", Change::replace, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VaultHarness harness;
        QString old;
        {
            auto first = harness.created(kPin);
            if (row.change == Change::replace) {
                old = runTask(first->importPdfBytes(pdfBytes(2000, 4), std::nullopt, QStringLiteral("viejo"))).id;
            }
            first->lock();
        }
        const QString source = harness.root.path() + QStringLiteral("/nuevo.pdf");
        writeBytes(source, toByteArray(pdfBytes(3000, 9)));
        auto disk = std::make_shared<HookedFileSystem>();
        auto importer = harness.make(disk);
        importer->setRecoveredDocumentName(recoveredName);
        ASSERT_EQ(runTask(importer->unlock(kPin)).status, VaultUnlockStatus::success);
        const QString documents = harness.path(QStringLiteral("documents"));
        const QStringList before = QDir(documents).entryList(QDir::Files);

        std::atomic<bool> held{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        disk->afterFlushDirectory = [&, released](const QString& path) {
            // Held once its sealed file is durable, before its commit.
            if (path != documents || held.exchange(true)) return;
            released.wait();
        };
        QCoro::Task<VaultDocument> changing =
            row.change == Change::importFile
                ? importer->importPdf(source, std::nullopt, QStringLiteral("nuevo.pdf"))
                : row.change == Change::importBytes
                      ? importer->importPdfBytes(pdfBytes(3000, 9), std::nullopt, QStringLiteral("nuevo"))
                      : importer->replacePdfBytes(old, pdfBytes(3000, 9));
        ASSERT_TRUE(testing::waitUntil([&] { return held.load(); }));
        QStringList written = QDir(documents).entryList(QDir::Files);
        for (const QString& name : before) written.removeOne(name);
        ASSERT_EQ(written.size(), 1);
        const QString id = written.front().section(QLatin1Char('.'), 0, 0);
        const QString file = documents + QLatin1Char('/') + written.front();

        if (row.listedMeanwhile) {
            ::usleep(20000);
            auto other = harness.make();
            other->setRecoveredDocumentName(recoveredName);
            ASSERT_EQ(runTask(other->unlock(kPin)).status, VaultUnlockStatus::success);
            ASSERT_TRUE(ids(other->documents()).contains(id));
            other->lock();
        }
        importer->lock();
        release.set_value();
        EXPECT_THROW(runTask(std::move(changing)), StateError);
        EXPECT_EQ(QFileInfo::exists(file), row.listedMeanwhile);

        auto later = harness.make();
        ASSERT_EQ(runTask(later->unlock(kPin)).status, VaultUnlockStatus::success);
        QStringList expected;
        if (!old.isEmpty()) expected << old;
        if (row.listedMeanwhile) expected << id;
        EXPECT_EQ(ids(later->documents()), sorted(expected));
        if (row.listedMeanwhile) {
            QByteArray read;
            EXPECT_NO_THROW(read = toByteArray(runTask(later->readPdf(id))));
            EXPECT_EQ(read, toByteArray(pdfBytes(3000, 9)));
        }
        EXPECT_TRUE(later->unavailableDocuments().isEmpty());
    }
}

// ---- a full disk under a damaged manifest --------------------------------------------------

// The current manifest damaged (a flipped byte) on a full disk: every unlock opens from
// the whole backup that was read, says the disk is full and refuses changes; none leaves
// a set-aside copy, an empty manifest or a half-written one behind. Once there is space,
// the next change repairs first (one set-aside copy) and goes through.
TEST(VaultStoreFaults, ADamagedManifestOnAFullDiskOpensFromWhatWasReadAndRefusesChangesUntilRepaired) {
    VaultHarness harness;
    QString first;
    QString second;
    {
        auto repository = harness.created(kPin);
        first = runTask(repository->importPdfBytes(pdfBytes(4000, 1), std::nullopt, QStringLiteral("uno"))).id;
        second = runTask(repository->importPdfBytes(pdfBytes(5000, 2), std::nullopt, QStringLiteral("dos"))).id;
        repository->lock();
    }
    const QString current = harness.path(QStringLiteral("manifest.v1.aead"));
    const QString backup = current + QStringLiteral(".bak");
    QByteArray damaged = fileBytes(current);
    damaged[40] = static_cast<char>(damaged[40] ^ 1);
    writeBytes(current, damaged);
    const QByteArray backupBytes = fileBytes(backup);

    auto disk = std::make_shared<HookedFileSystem>();
    disk->failWrite = [](const QString&) -> std::optional<int> { return ENOSPC; };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto repository = harness.make(disk);
        repository->setRecoveredDocumentName(recoveredName);
        ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
        EXPECT_EQ(ids(repository->documents()), QStringList{first});
        EXPECT_TRUE(repository->manifestRepairPending());
        EXPECT_TRUE(repository->manifestRepairWaitsForSpace());
        EXPECT_EQ(toByteArray(runTask(repository->readPdf(first))), toByteArray(pdfBytes(4000, 1)));
        try {
            runTask(repository->createFolder(QStringLiteral("X")));
            ADD_FAILURE() << "a change went through before the repair";
        } catch (const FileSystemError& failure) {
            EXPECT_EQ(failure.osError(), ENOSPC);
        }
        repository->lock();
        EXPECT_TRUE(setAside(harness.vaultDirectory(), QStringLiteral("manifest.v1.aead")).isEmpty());
        EXPECT_EQ(fileBytes(current), damaged);
        EXPECT_EQ(fileBytes(backup), backupBytes);
        EXPECT_EQ(QDir(harness.vaultDirectory()).entryList({QStringLiteral("manifest.v1.aead.*")}, QDir::Files),
                  QStringList{QStringLiteral("manifest.v1.aead.bak")});
        // The second document's sealed file, listed only by the damaged manifest, stays.
        EXPECT_TRUE(
            QFileInfo::exists(harness.path(QStringLiteral("documents/") + second + QStringLiteral(".pdf.aead"))));
    }

    // Space again: the open Vault's next change repairs first, then commits.
    auto repository = harness.make(disk);
    repository->setRecoveredDocumentName(recoveredName);
    ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
    disk->failWrite = nullptr;
    const QString folder = runTask(repository->createFolder(QStringLiteral("X"))).id;
    EXPECT_FALSE(repository->manifestRepairPending());
    EXPECT_EQ(setAside(harness.vaultDirectory(), QStringLiteral("manifest.v1.aead")).size(), 1);
    repository->lock();
    ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
    EXPECT_FALSE(repository->manifestRepairPending());
    ASSERT_EQ(repository->folders().size(), 1);
    EXPECT_EQ(repository->folders().front().id, folder);
    // The document only the damaged manifest listed is found again from its file.
    EXPECT_EQ(ids(repository->documents()), sorted({first, second}));
    EXPECT_EQ(toByteArray(runTask(repository->readPdf(second))), toByteArray(pdfBytes(5000, 2)));
}

// ---- a link at the Vault folder's name ------------------------------------------------------

// A link left at the Vault folder's name, with no Vault on the device: a new Vault is
// made, and the link is set aside unfollowed and told once, with where it went.
TEST(VaultStoreFaults, ALeftoverLinkAtTheVaultFolderGivesWayToANewVaultAndIsToldOnce) {
    VaultHarness harness;
    const QString elsewhere = harness.root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeBytes(elsewhere + QStringLiteral("/keep"), "precious");
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(harness.vaultDirectory()).constData()),
        0);

    auto repository = harness.make();
    runTask(repository->createPin(kPin));
    EXPECT_TRUE(repository->isUnlocked());
    const QList<vault::SetAsideEntry> told = runTask(repository->takeSetAsideVaultFolders());
    ASSERT_EQ(told.size(), 1);
    const vault::SetAsideEntry& aside = told.front();
    EXPECT_TRUE(aside.link);
    EXPECT_EQ(setAside(harness.root.path(), QStringLiteral("vault")),
              QStringList{aside.path.section(QLatin1Char('/'), -1)});
    EXPECT_EQ(QFileInfo(aside.path).symLinkTarget(), elsewhere);
    EXPECT_TRUE(runTask(repository->takeSetAsideVaultFolders()).isEmpty());
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(harness.vaultDirectory()).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{QStringLiteral("keep")});
    EXPECT_EQ(fileBytes(elsewhere + QStringLiteral("/keep")), QByteArray("precious"));
}

// A link put at the Vault folder's name of an existing Vault: the unlock sets it aside
// unfollowed and says so once; the unlock after says nothing more.
TEST(VaultStoreFaults, ALinkAtAnExistingVaultsFolderIsToldOnceAtTheUnlock) {
    VaultHarness harness;
    {
        auto repository = harness.created(kPin);
        runTask(repository->importPdfBytes(pdfBytes(1000, 3), std::nullopt, QStringLiteral("uno")));
        repository->lock();
    }
    const QString elsewhere = harness.root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().rename(harness.vaultDirectory(), elsewhere));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(harness.vaultDirectory()).constData()),
        0);
    auto repository = harness.make();
    ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
    const QList<vault::SetAsideEntry> told = runTask(repository->takeSetAsideVaultFolders());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().link);
    EXPECT_EQ(QFileInfo(told.front().path).symLinkTarget(), elsewhere);
    repository->lock();
    ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
    EXPECT_TRUE(runTask(repository->takeSetAsideVaultFolders()).isEmpty());
    EXPECT_EQ(setAside(harness.root.path(), QStringLiteral("vault")).size(), 1);
}

// A link put at the Vault folder's name, set aside by an unlock whose PIN was wrong in
// a program that then ended without a word (a file at the name alike): the next
// program is told where it went, whatever its own PIN, and only once; the note that
// carried it is gone, the set-aside entry stays untouched.
TEST(VaultStoreFaults, WhatAWrongPinsUnlockSetAsideIsToldByTheNextProgramOnce) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        VaultHarness harness;
        {
            auto repository = harness.created(kPin);
            runTask(repository->importPdfBytes(pdfBytes(1000, 3), std::nullopt, QStringLiteral("uno")));
            repository->lock();
        }
        const QString elsewhere = harness.root.path() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().rename(harness.vaultDirectory(), elsewhere));
        if (link) {
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                                QFile::encodeName(harness.vaultDirectory()).constData()),
                      0);
        } else {
            writeBytes(harness.vaultDirectory(), "not a folder");
        }
        {
            auto ended = harness.make();
            EXPECT_EQ(runTask(ended->unlock(QStringLiteral("9999"))).status, VaultUnlockStatus::wrongPin);
        }
        const QStringList aside = setAside(harness.root.path(), QStringLiteral("vault"));
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = harness.root.path() + QLatin1Char('/') + aside.front();

        auto next = harness.make();
        EXPECT_EQ(runTask(next->unlock(QStringLiteral("9999"))).status, VaultUnlockStatus::wrongPin);
        const QList<vault::SetAsideEntry> told = runTask(next->takeSetAsideVaultFolders());
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.front().path, asidePath);
        EXPECT_EQ(told.front().link, link);
        EXPECT_TRUE(runTask(next->takeSetAsideVaultFolders()).isEmpty());
        auto third = harness.make();
        EXPECT_TRUE(runTask(third->takeSetAsideVaultFolders()).isEmpty());
        EXPECT_EQ(QDir(harness.root.path()).entryList({QStringLiteral("vault.notice-*")}, QDir::AllEntries | QDir::System),
                  QStringList());
        if (link) {
            EXPECT_EQ(QFileInfo(asidePath).symLinkTarget(), elsewhere);
        } else {
            EXPECT_EQ(fileBytes(asidePath), QByteArray("not a folder"));
        }
        EXPECT_EQ(QDir(elsewhere + QStringLiteral("/documents")).entryList(QDir::Files).size(), 1);
    }
}

// ---- the local sweep never takes a file the Vault lists again ------------------------------

// A deleted document's sealed file outlived its unlink; an unlock's load found it listed as
// deleted, and the run stopped there. Meanwhile the manifest on disk changed: another
// program listed the document live again (its manifest of before the deletion), or the
// manifest was damaged. When the run goes on, the sweep removes the file only while the
// manifest on disk still has the document deleted.
TEST(VaultStoreFaults, TheSweepOfADeletedDocumentsFileGoesByTheManifestOnDiskNotByAnOldLoad) {
    enum class Meanwhile { nothing, listedAgain, damaged };
    const std::pair<const char*, Meanwhile> rows[] = {{"nothing changed", Meanwhile::nothing},
                                                      {"listed live again", Meanwhile::listedAgain},
                                                      {"manifest damaged", Meanwhile::damaged}};
    for (const auto& [what, meanwhile] : rows) {
        SCOPED_TRACE(what);
        VaultHarness harness;
        auto repository = harness.created(kPin);
        const QString kept =
            runTask(repository->importPdfBytes(pdfBytes(2000, 1), std::nullopt, QStringLiteral("a"))).id;
        const QString gone =
            runTask(repository->importPdfBytes(pdfBytes(3000, 2), std::nullopt, QStringLiteral("b"))).id;
        const QString current = harness.path(QStringLiteral("manifest.v1.aead"));
        const QString file = harness.path(QStringLiteral("documents/") + gone + QStringLiteral(".pdf.aead"));
        const QByteArray listingIt = fileBytes(current);
        const QByteArray sealed = fileBytes(file);
        runTask(repository->deleteDocument(gone));
        writeBytes(file, sealed);  // the unlink that failed
        const SecretBytes key = repository->exportMasterKeyForBiometricEnrollment();
        const QString vaultId = repository->vaultId();
        repository->lock();

        const VaultPaths paths(harness.vaultDirectory());
        const std::optional<vault::ManifestLoad> load =
            runTask(vault::loadManifest(localFileSystem(), paths, vaultId, key, QStringLiteral("documents"), false));
        ASSERT_TRUE(load.has_value());
        ASSERT_TRUE(load->complete);
        ASSERT_TRUE(load->manifest.documents.find(gone)->deleted);
        switch (meanwhile) {
            case Meanwhile::nothing: break;
            case Meanwhile::listedAgain: writeBytes(current, listingIt); break;
            case Meanwhile::damaged: {
                QByteArray damaged = fileBytes(current);
                damaged[40] = static_cast<char>(damaged[40] ^ 1);
                writeBytes(current, damaged);
                break;
            }
        }
        const vault::DocumentStoreSweep sweep =
            vault::sweepDocumentStore(*localFileSystem(), paths, QStringLiteral("documents"), vaultId, key, *load,
                                      DateTime::nowMicrosecondsSinceEpoch() * 1000);
        EXPECT_EQ(QFileInfo::exists(file), meanwhile != Meanwhile::nothing);
        EXPECT_EQ(sweep.removed, meanwhile == Meanwhile::nothing ? 1 : 0);
        EXPECT_TRUE(QFileInfo::exists(harness.path(QStringLiteral("documents/") + kept + QStringLiteral(".pdf.aead"))));
    }
}

}  // namespace
}  // namespace quorvel
