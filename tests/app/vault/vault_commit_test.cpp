// The manifest commit under injected failures and power cuts at every step, and the
// load's choice among the current, next, backup and source manifests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cerrno>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_manifest_files.h"
#include "app/vault/vault_repository.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::pdfBytes;
using testing::runTask;
using testing::VaultHarness;
using Step = FaultInjectingFileSystem::Step;
using CrashLoss = FaultInjectingFileSystem::CrashLoss;

const QString kDeviceKey = QStringLiteral("pdf_quorvel.vault.device.v1");

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

VaultDocument importBytes(VaultRepository& repository, SecretBytes bytes) {
    return runTask(repository.importPdfBytes(std::move(bytes), std::nullopt, QStringLiteral("doc")));
}

QStringList documentIds(VaultRepository& repository) {
    QStringList ids;
    for (const VaultDocument& document : repository.documents()) ids << document.id;
    ids.sort();
    return ids;
}

// The ids in the order the helpers above give them.
QStringList sortedIds(QStringList ids) {
    ids.sort();
    return ids;
}

// A closed Vault holding one document, committed often enough that a current and a
// backup manifest exist.
QString prepareVault(VaultHarness& harness) {
    auto repository = harness.created();
    const QString id = importBytes(*repository, pdfBytes(3000, 1)).id;
    repository->lock();
    return id;
}

Step stepOf(const QString& description) {
    const QString kind = description.section(QLatin1Char(' '), 0, 0);
    if (kind == QStringLiteral("createDirectories")) return Step::createDirectories;
    if (kind == QStringLiteral("write")) return Step::writeFile;
    if (kind == QStringLiteral("flush")) return Step::flushFile;
    if (kind == QStringLiteral("flushDirectory")) return Step::flushDirectory;
    if (kind == QStringLiteral("rename")) return Step::rename;
    if (kind == QStringLiteral("remove")) return Step::removeFile;
    ADD_FAILURE() << "unknown step " << description.toStdString();
    return Step::writeFile;
}

// The mutating steps of one import into a prepared Vault.
QStringList importSteps() {
    VaultHarness harness;
    prepareVault(harness);
    auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    auto repository = harness.make(disk);
    runTask(repository->unlock(QStringLiteral("1234")));
    importBytes(*repository, pdfBytes(5000, 2));
    return disk->steps();
}

const char* lossName(CrashLoss loss) {
    switch (loss) {
        case CrashLoss::nothing: return "nothing lost";
        case CrashLoss::unflushedData: return "unflushed data lost";
        case CrashLoss::unflushedDataAndEntries: return "unflushed data and entries lost";
    }
    return "?";
}

TEST(VaultCommit, APowerCutAtAnyStepOfAnImportLeavesTheOldOrTheNewVault) {
    const QStringList steps = importSteps();
    // The document's file, its flushes, the next manifest and the two renames at least.
    ASSERT_GE(steps.size(), 9) << steps.join(QLatin1Char('\n')).toStdString();
    const QString keepingCurrent = QStringLiteral("rename manifest.v1.aead manifest.v1.aead.bak");
    ASSERT_TRUE(steps.contains(keepingCurrent)) << steps.join(QLatin1Char('\n')).toStdString();

    for (const CrashLoss loss : {CrashLoss::nothing, CrashLoss::unflushedData, CrashLoss::unflushedDataAndEntries}) {
        for (int k = 1; k <= steps.size(); ++k) {
            SCOPED_TRACE(QStringLiteral("crash after \"%1\", %2")
                             .arg(steps[k - 1], QLatin1String(lossName(loss)))
                             .toStdString());
            VaultHarness harness;
            const QString first = prepareVault(harness);
            auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
            auto repository = harness.make(disk);
            runTask(repository->unlock(QStringLiteral("1234")));
            disk->crashAfterStep(k, loss);
            std::optional<QString> reported;
            try {
                reported = importBytes(*repository, pdfBytes(5000, 2)).id;
            } catch (const SimulatedCrash&) {
            }
            repository.reset();

            auto reopened = harness.make();
            ASSERT_EQ(runTask(reopened->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
            const QStringList ids = documentIds(*reopened);
            ASSERT_TRUE(ids.contains(first));
            EXPECT_EQ(testing::toByteArray(runTask(reopened->readPdf(first))), testing::toByteArray(pdfBytes(3000, 1)));
            if (ids.size() == 2) {
                const QString added = ids[ids[0] == first ? 1 : 0];
                if (reported) {
                    EXPECT_EQ(added, *reported);
                }
                EXPECT_EQ(testing::toByteArray(runTask(reopened->readPdf(added))),
                          testing::toByteArray(pdfBytes(5000, 2)));
                const QList<VaultDocument> documents = reopened->documents();
                const auto listed = std::find_if(documents.begin(), documents.end(),
                                                 [&](const VaultDocument& each) { return each.id == added; });
                if (listed->name == QStringLiteral("doc.pdf")) {
                    // Even between the two renames, where the Vault is on its next
                    // manifest: a Vault kept on this device only has no cloud copy to
                    // wait for.
                    EXPECT_FALSE(reopened->needsRestore());
                } else {
                    // The manifest that listed it was lost with the power: its sealed
                    // file, whole on disk, came back as a recovered document.
                    EXPECT_EQ(listed->name, added + QStringLiteral(".pdf"));
                    EXPECT_FALSE(reported);
                    EXPECT_FALSE(reopened->needsRestore());
                }
            } else {
                ASSERT_EQ(ids.size(), 1);
                EXPECT_FALSE(reported) << "a reported import must survive";
                EXPECT_FALSE(reopened->needsRestore());
            }
        }
    }
}

TEST(VaultCommit, AFailedStepLeavesTheOldVaultAndNoOrphanUnlessTheCommitStood) {
    const QStringList steps = importSteps();
    const int commitAt =
        static_cast<int>(steps.indexOf(QStringLiteral("rename manifest.v1.aead.next manifest.v1.aead")));
    ASSERT_GE(commitAt, 0);
    std::map<Step, int> seen;
    for (int k = 0; k < steps.size(); ++k) {
        const Step step = stepOf(steps[k]);
        const int nth = ++seen[step];
        SCOPED_TRACE(QStringLiteral("failing \"%1\"").arg(steps[k]).toStdString());
        VaultHarness harness;
        const QString first = prepareVault(harness);
        auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        auto repository = harness.make(disk);
        runTask(repository->unlock(QStringLiteral("1234")));
        disk->failNth(step, disk->calls(step) + nth, EIO);

        bool failed = false;
        try {
            importBytes(*repository, pdfBytes(5000, 2));
        } catch (const FileSystemError&) {
            failed = true;
        }
        // Up to the committing rename a failure fails the import; past it nothing does.
        EXPECT_EQ(failed, k <= commitAt);
        const int expectedDocuments = failed ? 1 : 2;
        EXPECT_EQ(repository->documents().size(), expectedDocuments);
        if (failed) {
            EXPECT_EQ(QDir(harness.path(QStringLiteral("documents"))).entryList(QDir::Files).size(), 1);
        }
        // The repository goes on working, and a restart sees what it sees.
        importBytes(*repository, pdfBytes(700, 3));
        repository.reset();
        auto reopened = harness.make();
        runTask(reopened->unlock(QStringLiteral("1234")));
        EXPECT_EQ(reopened->documents().size(), expectedDocuments + 1);
        EXPECT_FALSE(reopened->needsRestore());
    }
}

TEST(VaultCommit, AGuardThatThrowsStopsTheWriteAtItsStepAndPutsTheManifestBack) {
    QTemporaryDir root;
    const VaultPaths paths(root.path() + QStringLiteral("/vault"));
    ASSERT_TRUE(QDir().mkpath(paths.directory));
    writeBytes(paths.manifestFile, "old");
    writeBytes(paths.backupManifest, "older");

    // Count the guard's calls in a complete write first.
    int calls = 0;
    {
        QTemporaryDir other;
        const VaultPaths scratch(other.path());
        writeBytes(scratch.manifestFile, "x");
        runTask(vault::writeManifest(localFileSystem(), scratch, "y", {[&calls] { ++calls; }, {}}));
    }
    ASSERT_EQ(calls, 5);  // before each of the five file steps

    for (int failAt = 1; failAt <= calls; ++failAt) {
        SCOPED_TRACE(failAt);
        int call = 0;
        bool committed = false;
        vault::ManifestWriteHooks hooks{[&] {
                                            if (++call == failAt) throw StateError(QStringLiteral("guard"));
                                        },
                                        [&committed] { committed = true; }};
        EXPECT_THROW(runTask(vault::writeManifest(localFileSystem(), paths, "new", hooks)), StateError);
        EXPECT_FALSE(committed);
        EXPECT_EQ(fileBytes(paths.manifestFile), QByteArray("old"));
        if (failAt == 1) {
            EXPECT_FALSE(QFileInfo::exists(paths.nextManifest));
        }
    }
    // The last guard stood just before the final rename: the next file stays behind.
    EXPECT_EQ(fileBytes(paths.nextManifest), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(paths.backupManifest));

    runTask(vault::writeManifest(localFileSystem(), paths, "new", {}));
    EXPECT_EQ(fileBytes(paths.manifestFile), QByteArray("new"));
    EXPECT_EQ(fileBytes(paths.backupManifest), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(paths.nextManifest));
}

// ---- loading ---------------------------------------------------------------------

// The names of the live documents, by id.
QMap<QString, QString> documentNames(VaultRepository& repository) {
    QMap<QString, QString> names;
    for (const VaultDocument& document : repository.documents()) names.insert(document.id, document.name);
    return names;
}

// Two programs with the same Vault open (the application and a tool that ignores its
// lock): each one's next change keeps what the other committed meanwhile, whatever
// that change is, and nothing needs finding again at the next unlock.
TEST(VaultCommit, ASecondWriterOnTheSameFolderLosesNothingOfTheFirst) {
    struct Row {
        const char* change;
        std::function<void(VaultRepository&, const QString& kept)> run;
        std::function<void(QMap<QString, QString>&, const QString& kept, VaultRepository&)> expect;
    };
    const Row rows[] = {
        {"rename",
         [](VaultRepository& r, const QString& kept) { runTask(r.renameDocument(kept, QStringLiteral("nuevo"))); },
         [](QMap<QString, QString>& names, const QString& kept, VaultRepository&) {
             names[kept] = QStringLiteral("nuevo.pdf");
         }},
        {"import", [](VaultRepository& r, const QString&) { importBytes(r, pdfBytes(900, 9)); },
         [](QMap<QString, QString>& names, const QString&, VaultRepository& r) {
             for (const VaultDocument& document : r.documents()) {
                 if (!names.contains(document.id)) names.insert(document.id, QStringLiteral("doc.pdf"));
             }
         }},
        {"delete", [](VaultRepository& r, const QString& kept) { runTask(r.deleteDocument(kept)); },
         [](QMap<QString, QString>& names, const QString& kept, VaultRepository&) { names.remove(kept); }},
        {"new folder", [](VaultRepository& r, const QString&) { runTask(r.createFolder(QStringLiteral("Carpeta"))); },
         [](QMap<QString, QString>&, const QString&, VaultRepository&) {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        VaultHarness harness;
        const QString kept = prepareVault(harness);
        auto program = harness.make();
        ASSERT_EQ(runTask(program->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
        auto tool = harness.make();
        ASSERT_EQ(runTask(tool->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
        const QString added =
            runTask(tool->importPdfBytes(pdfBytes(700, 7), std::nullopt, QStringLiteral("de otro"))).id;

        row.run(*program, kept);
        QMap<QString, QString> expected{{kept, QStringLiteral("doc.pdf")}, {added, QStringLiteral("de otro.pdf")}};
        row.expect(expected, kept, *program);
        EXPECT_EQ(documentNames(*program), expected);
        if (QString(row.change) == QStringLiteral("new folder")) {
            EXPECT_EQ(program->folders().size(), 1);
        }

        // The tool, still open on what it read, changes again: the program's change stays.
        const QString later = runTask(tool->importPdfBytes(pdfBytes(800, 8), std::nullopt, QStringLiteral("luego"))).id;
        expected.insert(later, QStringLiteral("luego.pdf"));
        EXPECT_EQ(documentNames(*tool), expected);

        program->lock();
        tool->lock();
        auto reopened = harness.make();
        reopened->setRecoveredDocumentName([](int number) { return QStringLiteral("Recuperado %1").arg(number); });
        ASSERT_EQ(runTask(reopened->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
        EXPECT_EQ(documentNames(*reopened), expected);
        EXPECT_EQ(reopened->folders().size(), QString(row.change) == QStringLiteral("new folder") ? 1 : 0);
        EXPECT_EQ(testing::toByteArray(runTask(reopened->readPdf(added))), testing::toByteArray(pdfBytes(700, 7)));
    }
}

// Both programs changed the same document: the later commit is refused with a plain
// word, writes nothing over the other's change, and shows it; the change tried again
// then goes through on top of it.
TEST(VaultCommit, TheSameDocumentChangedByTwoWritersIsRefusedOnceAndThenTakesTheOtherInto) {
    VaultHarness harness;
    const QString kept = prepareVault(harness);
    auto program = harness.make();
    ASSERT_EQ(runTask(program->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
    auto tool = harness.make();
    ASSERT_EQ(runTask(tool->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
    runTask(tool->renameDocument(kept, QStringLiteral("de otro")));
    const QByteArray written = fileBytes(harness.path(QStringLiteral("manifest.v1.aead")));

    try {
        runTask(program->renameDocument(kept, QStringLiteral("mio")));
        ADD_FAILURE() << "the rename went over the other program's";
    } catch (const StateError& refused) {
        EXPECT_EQ(refused.message(), QStringLiteral("Otro programa está usando la Bóveda. Intentá de nuevo."));
    }
    EXPECT_EQ(fileBytes(harness.path(QStringLiteral("manifest.v1.aead"))), written);
    EXPECT_EQ(documentNames(*program), (QMap<QString, QString>{{kept, QStringLiteral("de otro.pdf")}}));

    runTask(program->renameDocument(kept, QStringLiteral("mio")));
    program->lock();
    tool->lock();
    auto reopened = harness.make();
    runTask(reopened->unlock(QStringLiteral("1234")));
    EXPECT_EQ(documentNames(*reopened), (QMap<QString, QString>{{kept, QStringLiteral("mio.pdf")}}));
}

QCoro::Task<void> importInto(VaultRepository& repository, std::optional<QString>* id) {
    auto importing = repository.importPdfBytes(pdfBytes(600, 6), std::nullopt, QStringLiteral("espera"));
    *id = (co_await importing).id;
}

// While another program is in the middle of its commit (it holds the Vault folder's
// lock), this one's commit waits for it instead of writing between its read and its
// write; then it goes through.
TEST(VaultCommit, ACommitWaitsForAnotherProgramsCommitToTheSameFolder) {
    VaultHarness harness;
    prepareVault(harness);
    auto program = harness.make();
    ASSERT_EQ(runTask(program->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
    const QString manifest = harness.path(QStringLiteral("manifest.v1.aead"));
    const QByteArray before = fileBytes(manifest);

    const int other =
        ::open(QFile::encodeName(harness.vaultDirectory()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::optional<QString> id;
    auto importing = importInto(*program, &id);
    EXPECT_FALSE(testing::waitUntil([&] { return id.has_value(); }, 300));
    EXPECT_EQ(fileBytes(manifest), before);
    ::close(other);

    ASSERT_TRUE(testing::waitUntil([&] { return id.has_value(); }));
    EXPECT_NE(fileBytes(manifest), before);
    EXPECT_EQ(program->documents().size(), 2);
}

struct TwoCommits {
    VaultHarness harness;
    QString first;
    QString second;
    QByteArray currentBytes;  // lists both documents
    QByteArray backupBytes;   // lists the first only
};

void prepareTwoCommits(TwoCommits& vault) {
    auto repository = vault.harness.created();
    vault.first = importBytes(*repository, pdfBytes(100, 1)).id;
    vault.second = importBytes(*repository, pdfBytes(100, 2)).id;
    repository->lock();
    vault.currentBytes = fileBytes(vault.harness.path(QStringLiteral("manifest.v1.aead")));
    vault.backupBytes = fileBytes(vault.harness.path(QStringLiteral("manifest.v1.aead.bak")));
}

// The backup is used; a Vault bound to an account then waits for its cloud copy, one
// kept on this device only takes the backup as its state at once, and its newer
// document, still sealed on disk, comes back as a recovered one.
TEST(VaultLoad, FallsBackToTheNewestWholeManifestAndRepairsTheCurrentOne) {
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "bound to an account" : "kept on this device only");
        TwoCommits vault;
        prepareTwoCommits(vault);
        if (bound) vault.harness.bindToAccount();
        const QString current = vault.harness.path(QStringLiteral("manifest.v1.aead"));
        writeBytes(current, "damaged");

        auto repository = vault.harness.make();
        ASSERT_EQ(runTask(repository->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
        EXPECT_EQ(documentIds(*repository), bound ? QStringList{vault.first} : sortedIds({vault.first, vault.second}));
        EXPECT_EQ(repository->needsRestore(), bound);
        // Repaired from the backup (and, on this device only, committed again with the
        // recovered document).
        if (bound) {
            EXPECT_EQ(fileBytes(current), vault.backupBytes);
        }
        const QStringList aside =
            QDir(vault.harness.vaultDirectory()).entryList({QStringLiteral("manifest.v1.aead.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(aside.front().mid(QStringLiteral("manifest.v1.aead.corrupt-").size()).toLongLong() > 0);
        EXPECT_EQ(fileBytes(vault.harness.path(aside.front())), QByteArray("damaged"));
        EXPECT_EQ(fileBytes(vault.harness.path(QStringLiteral("manifest.v1.aead.bak"))), vault.backupBytes);
        if (bound) {
            EXPECT_THROW(importBytes(*repository, pdfBytes(70, 3)), VaultRestoreRequiredException);
        } else {
            EXPECT_EQ(testing::toByteArray(runTask(repository->readPdf(vault.second))),
                      testing::toByteArray(pdfBytes(100, 2)));
            EXPECT_NO_THROW(importBytes(*repository, pdfBytes(70, 3)));
        }
    }
}

// One lost sealed file costs that document only: the newest manifest stays in use (an
// older one would drop later changes), the document is listed as unavailable and the
// rest of the Vault reads and changes as before.
TEST(VaultLoad, AMissingDocumentFileCostsThatDocumentOnly) {
    TwoCommits vault;
    prepareTwoCommits(vault);
    ASSERT_TRUE(
        QFile::remove(vault.harness.path(QStringLiteral("documents/") + vault.first + QStringLiteral(".pdf.aead"))));
    auto repository = vault.harness.make();
    ASSERT_EQ(runTask(repository->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(documentIds(*repository), sortedIds({vault.first, vault.second}));
    EXPECT_FALSE(repository->needsRestore());
    EXPECT_EQ(repository->unavailableDocuments(), QSet<QString>{vault.first});
    EXPECT_EQ(fileBytes(vault.harness.path(QStringLiteral("manifest.v1.aead"))), vault.currentBytes);
    EXPECT_EQ(testing::toByteArray(runTask(repository->readPdf(vault.second))), testing::toByteArray(pdfBytes(100, 2)));
    try {
        runTask(repository->readPdf(vault.first));
        ADD_FAILURE() << "read a lost document";
    } catch (const VaultDocumentUnavailableException& unavailable) {
        EXPECT_EQ(
            unavailable.message(),
            QStringLiteral("Este PDF no está disponible en este dispositivo: falta su archivo cifrado o está dañado."));
    }
    const QString third = importBytes(*repository, pdfBytes(60, 3)).id;
    runTask(repository->deleteDocument(vault.first));
    EXPECT_EQ(documentIds(*repository), sortedIds({vault.second, third}));
    EXPECT_TRUE(repository->unavailableDocuments().isEmpty());
}

TEST(VaultLoad, EveryManifestDamagedFailsTheUnlockAndCountsNothing) {
    TwoCommits vault;
    prepareTwoCommits(vault);
    writeBytes(vault.harness.path(QStringLiteral("manifest.v1.aead")), "x");
    writeBytes(vault.harness.path(QStringLiteral("manifest.v1.aead.bak")), vault.currentBytes.left(40));
    auto repository = vault.harness.make();
    EXPECT_THROW(runTask(repository->unlock(QStringLiteral("1234"))), VaultCorruptException);
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_EQ(VaultDeviceRecord::fromJson(vault.harness.backend->entries.at(kDeviceKey)).failures, 0);
}

TEST(VaultLoad, UsesTheNextAndSourceManifestsWhenTheCurrentOneIsGone) {
    struct Row {
        const char* what;
        const char* candidate;  // where the current manifest is moved
        bool migratedStore;
        bool restoreRequired;
        bool candidateStays;
    };
    // Only a Vault bound to an account may be behind a cloud copy and wait for it.
    const Row rows[] = {
        {"next manifest, default store, bound", "manifest.v1.aead.next", false, true, true},
        {"next manifest, default store, on this device only", "manifest.v1.aead.next", false, false, true},
        {"next manifest of a migration", "manifest.v1.aead.next", true, false, false},
        {"source manifest, bound", "manifest.v1.aead.source-", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TwoCommits vault;
        prepareTwoCommits(vault);
        VaultHarness& harness = vault.harness;
        VaultDeviceRecord record = VaultDeviceRecord::fromJson(harness.backend->entries.at(kDeviceKey));
        QString candidate = harness.path(QString::fromLatin1(row.candidate));
        if (candidate.endsWith(QLatin1Char('-'))) candidate += record.vaultId;
        ASSERT_TRUE(QFile::rename(harness.path(QStringLiteral("manifest.v1.aead")), candidate));
        ASSERT_TRUE(QFile::remove(harness.path(QStringLiteral("manifest.v1.aead.bak"))));
        if (row.restoreRequired) harness.bindToAccount();
        if (row.migratedStore) {
            record.documentStore = QStringLiteral("documents-v2-") + QString(32, QLatin1Char('c'));
            ASSERT_TRUE(QDir(harness.vaultDirectory()).rename(QStringLiteral("documents"), record.documentStore));
            harness.backend->entries[kDeviceKey] = record.toJson();
        }

        auto repository = harness.make();
        runTask(repository->unlock(QStringLiteral("1234")));
        EXPECT_EQ(documentIds(*repository).size(), 2);
        EXPECT_EQ(repository->needsRestore(), row.restoreRequired);
        EXPECT_EQ(fileBytes(harness.path(QStringLiteral("manifest.v1.aead"))), vault.currentBytes);
        EXPECT_EQ(QFileInfo::exists(candidate), row.candidateStays);
        EXPECT_EQ(testing::toByteArray(runTask(repository->readPdf(vault.second))),
                  testing::toByteArray(pdfBytes(100, 2)));
        // A Vault loaded from its migration output may change at once.
        if (!row.restoreRequired) {
            EXPECT_NO_THROW(importBytes(*repository, pdfBytes(50, 4)));
        }
    }
}

}  // namespace
}  // namespace quorvel
