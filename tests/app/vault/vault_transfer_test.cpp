// Moves between the library and the Vault: a folder tree into the Vault, a document
// out of it. The copy is committed on the target side before the source is removed,
// so no failure or power cut at any step leaves a document in neither place.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_library_transfer.h"
#include "tests/app/data/library_harness.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::LibraryHarness;
using testing::runTask;
using testing::VaultHarness;
using Step = FaultInjectingFileSystem::Step;
using CrashLoss = FaultInjectingFileSystem::CrashLoss;

// Drives real library and Vault repositories over temporary directories, and moves documents in
// both directions between them. The single-outcome tests change a store from inside a move, either
// through the check callback passed to it or through a file-system hook, and then look at both
// stores in memory. The two sweep tests first record the file-system steps of a successful move,
// then repeat the move on new stores with one step failing or followed by a power cut. After each
// such run the old repositories are released and new ones load what is on disk, so the verdict
// rests on persisted state. The sweeps depend on both stores sharing one fault-injecting file
// system, because that gives the steps of a move a single order.
const QString kPin = QStringLiteral("1234");

QString hashOf(QByteArrayView bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Catches only the expected type, so another kind of exception leaves the helper and fails the
// test. The fallback text makes a run that throws nothing fail the comparison visibly instead of
// giving an empty string.
template <typename Failure, typename Run>
QString messageOf(Run&& run) {
    try {
        run();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// A library with "Proyectos" (holding "Cartas" and "Borradores", which holds
// "Detalle") and "Otros"; three documents in the tree and one outside it. And a Vault
// with one folder, both over one fault-injecting file system.
struct Stores {
    LibraryHarness library;
    VaultHarness vaultFiles;
    std::unique_ptr<VaultRepository> vault;
    // A placeholder until the constructor body has opened the library and can create the real
    // folder.
    LibraryFolder proyectos{QString(), QString()};
    QString vaultTarget;
    // Kept in the order uno, dos, tres; a test below relies on index 1 being the document in
    // "Cartas".
    QStringList treeHashes;  // content hashes of the documents in the tree
    QString outsideHash;

    explicit Stores(std::shared_ptr<FileSystem> vaultDisk = nullptr) {
        library.open();
        proyectos = library.createFolder(QStringLiteral("Proyectos"));
        const LibraryFolder cartas = library.createFolder(QStringLiteral("Cartas"), proyectos.id());
        const LibraryFolder borradores = library.createFolder(QStringLiteral("Borradores"), proyectos.id());
        library.createFolder(QStringLiteral("Detalle"), borradores.id());
        library.createFolder(QStringLiteral("Otros"));
        LibraryImportOptions in;
        in.folderId = proyectos.id();
        treeHashes.append(library.import(QStringLiteral("uno"), in).contentHash());
        in.folderId = cartas.id();
        treeHashes.append(library.import(QStringLiteral("dos"), in).contentHash());
        in.folderId = borradores.id();
        treeHashes.append(library.import(QStringLiteral("tres"), in).contentHash());
        // Imported without a folder, so it is no part of the tree. Every folder move must leave it
        // in the library.
        outsideHash = library.import(QStringLiteral("fuera")).contentHash();

        // The Vault is set up through the plain local file system, so neither a hook nor the step
        // record sees its creation. This first repository is released before a second one opens
        // the same directory with the file system under test.
        auto created = vaultFiles.created(kPin);
        vaultTarget = runTask(created->createFolder(QStringLiteral("Destino"))).id;
        created.reset();
        // By default the Vault writes through the library's file system, which puts the steps of
        // both stores into one sequence. A test that passes its own disk replaces it for the Vault
        // alone; the library keeps its own.
        vault = vaultFiles.make(vaultDisk ? vaultDisk : std::shared_ptr<FileSystem>(library.fs));
        runTask(vault->unlock(kPin));
    }

    // The tests use `check` both to stop a move by throwing and to change a store while the move
    // is under way. The task works on this object's repositories, so the object has to outlive it.
    QCoro::Task<LibraryFolderVaultTransferResult> moveIn(std::function<void()> check = {}) {
        return LibraryFolderVaultTransfer::transfer(std::move(check), vaultTarget, *library.repository,
                                                    proyectos.id(), *vault);
    }
};

// Content hashes of every document a library root and a Vault directory hold, read
// back from disk by new repositories (after a crash, from what the disk kept).
struct OnDisk {
    QStringList library;
    QStringList vault;
    QStringList libraryFolders;
    QStringList vaultFolders;
};

// Opens both stores with new repositories, the Vault on the plain local file system, so an armed
// fault cannot disturb the reading. Callers release their own repositories first. The library
// reports content hashes itself, while each Vault document is decrypted and hashed here, which
// makes the two lists comparable.
OnDisk reload(const QString& libraryRoot, const VaultHarness& vaultFiles) {
    OnDisk result;
    DocumentRepository::Options options;
    // The `co_return` is what makes this lambda a coroutine. Without it the body would end without
    // returning the task it promises.
    options.persistOwnerClaim = [](QString) -> QCoro::Task<void> { co_return; };
    DocumentRepository library(libraryRoot, [](QString) -> QCoro::Task<void> { co_return; }, options);
    runTask(library.load());
    for (const LibraryDocument& document : library.documents()) result.library.append(document.contentHash());
    for (const LibraryFolder& folder : library.folders()) result.libraryFolders.append(folder.name());
    auto vault = vaultFiles.make();
    // An ASSERT macro returns from the function without a value, which does not compile in one
    // that returns `OnDisk`; hence EXPECT.
    EXPECT_EQ(runTask(vault->unlock(kPin)).status, VaultUnlockStatus::success);
    for (const VaultDocument& document : vault->documents()) {
        // The decrypted bytes are a temporary that lives until the end of this statement, so the
        // view into them must be used up here and not stored.
        result.vault.append(hashOf(runTask(vault->readPdf(document.id)).view()));
    }
    for (const VaultFolder& folder : vault->folders()) result.vaultFolders.append(folder.name);
    return result;
}

// ---- a folder tree into the Vault -----------------------------------------------------------

TEST(VaultTransfer, AFolderTreeMovesIntoTheVaultAsNewFoldersAndDocuments) {
    Stores stores;
    // Copied before the move, because the moved documents are gone from the library by the time
    // they are compared with their Vault counterparts.
    const QList<LibraryDocument> before = stores.library.repository->documents();
    const LibraryFolderVaultTransferResult result = runTask(stores.moveIn());
    EXPECT_TRUE(result.moved);
    EXPECT_FALSE(result.cleanupFailed);
    EXPECT_FALSE(result.syncPending);

    // The library keeps what was outside the tree only.
    ASSERT_EQ(stores.library.repository->documents().size(), 1);
    EXPECT_EQ(stores.library.repository->documents()[0].contentHash(), stores.outsideHash);
    QStringList libraryFolders;
    for (const LibraryFolder& folder : stores.library.repository->folders()) libraryFolders.append(folder.name());
    EXPECT_EQ(libraryFolders, QStringList{QStringLiteral("Otros")});

    // The Vault holds the same tree under the target, with new ids.
    VaultRepository& vault = *stores.vault;
    QHash<QString, VaultFolder> byName;
    for (const VaultFolder& folder : vault.folders()) byName.insert(folder.name, folder);
    // The target "Destino" plus the four folders of the tree. Indexing by name works because all
    // five names differ; two equal names would collapse into one entry and fail this count.
    ASSERT_EQ(byName.size(), 5);
    EXPECT_EQ(byName[QStringLiteral("Proyectos")].parentId, stores.vaultTarget);
    // Cut to 32 characters, since a longer library id could never equal a 32-character one and the
    // check would then pass without proving anything.
    EXPECT_NE(byName[QStringLiteral("Proyectos")].id, stores.proyectos.id().left(32));
    EXPECT_EQ(byName[QStringLiteral("Cartas")].parentId, byName[QStringLiteral("Proyectos")].id);
    EXPECT_EQ(byName[QStringLiteral("Borradores")].parentId, byName[QStringLiteral("Proyectos")].id);
    EXPECT_EQ(byName[QStringLiteral("Detalle")].parentId, byName[QStringLiteral("Borradores")].id);
    const QList<VaultDocument> documents = vault.documents();
    ASSERT_EQ(documents.size(), 3);
    for (const VaultDocument& document : documents) {
        const auto source = std::find_if(before.begin(), before.end(), [&](const LibraryDocument& d) {
            return d.name() == document.name;
        });
        // Must be an ASSERT: the lines below dereference `source`, which would be the end iterator
        // if the name was not found.
        ASSERT_NE(source, before.end()) << document.name.toStdString();
        EXPECT_TRUE(document.name.endsWith(QStringLiteral(".pdf")));
        // The Vault document takes over the library's import time instead of the time of the move.
        EXPECT_EQ(document.createdAt, source->importedAt());
        EXPECT_EQ(hashOf(runTask(vault.readPdf(document.id)).view()), source->contentHash());
        // Maps each document to the folder it was imported into: uno to "Proyectos", dos to
        // "Cartas", and the remaining one, tres, to "Borradores".
        const QString expectedFolder = source->name() == QStringLiteral("uno.pdf")   ? QStringLiteral("Proyectos")
                                       : source->name() == QStringLiteral("dos.pdf") ? QStringLiteral("Cartas")
                                                                                     : QStringLiteral("Borradores");
        EXPECT_EQ(document.folderId, byName[expectedFolder].id);
    }
}

// Each case interrupts the import before the Vault has committed it. The move then throws, and the
// Vault must hold no new document while the library keeps its own.
TEST(VaultTransfer, AFolderImportStopsAndLeavesNothingWhenTheVaultLocksOrAFileChanged) {
    // Locked while a library file is read.
    {
        auto disk = std::make_shared<testing::HookedFileSystem>();
        Stores stores(disk);
        int reads = 0;
        // Set after the stores are built, so the reads of the first unlock are not counted. The
        // hook runs on a worker thread, and `onEventLoop` holds that thread until the lock is
        // done, so the second read goes on with the Vault already locked. Calling it from the
        // event loop's own thread would deadlock.
        disk->beforeRead = [&] {
            if (++reads == 2) testing::onEventLoop([&] { stores.vault->lock(); });
        };
        const QStringList filesBefore = QDir(stores.vaultFiles.path(QStringLiteral("documents"))).entryList(QDir::Files);
        EXPECT_EQ(messageOf<StateError>([&] { runTask(stores.moveIn()); }),
                  QStringLiteral("La Bóveda se bloqueó durante el traslado."));
        disk->beforeRead = nullptr;
        // The same listing as before the move means that no encrypted document written for the
        // aborted import is left behind.
        EXPECT_EQ(QDir(stores.vaultFiles.path(QStringLiteral("documents"))).entryList(QDir::Files), filesBefore);
        EXPECT_FALSE(QFile::exists(stores.vaultFiles.path(QStringLiteral("manifest.v1.aead.next"))));
        // The Vault was locked by the hook, so it is opened again before its content is checked.
        // One folder is then just "Destino".
        runTask(stores.vault->unlock(kPin));
        EXPECT_EQ(stores.vault->folders().size(), 1);
        EXPECT_TRUE(stores.vault->documents().isEmpty());
        EXPECT_EQ(stores.library.repository->documents().size(), 4);
    }
    // A library file whose bytes no longer match its content hash.
    {
        Stores stores;
        const LibraryDocument victim = stores.library.document(stores.treeHashes[1]);
        QFile file(stores.library.repository->documentPath(victim));
        // Written past the repository, so the library still records the old content hash. The new
        // bytes keep a PDF header, which leaves the changed content, not a lost signature, as the
        // difference.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("%PDF-1.4\n% altered\n");
        file.close();
        EXPECT_EQ(messageOf<FormatError>([&] { runTask(stores.moveIn()); }),
                  QStringLiteral("El PDF original cambió o no es válido."));
        EXPECT_EQ(stores.vault->folders().size(), 1);
        EXPECT_TRUE(stores.vault->documents().isEmpty());
        EXPECT_EQ(QDir(stores.vaultFiles.path(QStringLiteral("documents"))).entryList(QDir::Files).size(), 0);
        EXPECT_EQ(stores.library.repository->documents().size(), 4);
    }
    // The library changed after the capture (a folder added into the tree).
    {
        Stores stores;
        int calls = 0;
        EXPECT_THROW(runTask(stores.moveIn([&] {
                         // The first call passes and the second adds the folder, so the tree
                         // differs from the one the move started with. Testing for exactly 2 also
                         // keeps later calls from adding another.
                         if (++calls == 2) {
                             runTask(stores.library.repository->createFolder(QStringLiteral("Nueva"),
                                                                             stores.proyectos.id()));
                         }
                     })),
                     LibraryFolderTransferChangedException);
        EXPECT_TRUE(stores.vault->documents().isEmpty());
    }
}

// Here the import has already been committed when something goes wrong. The move then returns with
// `moved` false instead of throwing, and both copies stay: three documents in the Vault and all
// four in the library.
TEST(VaultTransfer, AFailedLibraryRemovalLeavesTheTreeInBothStores) {
    // The caller's check stops the move once the Vault holds the tree.
    {
        Stores stores;
        auto result = runTask(stores.moveIn([&] {
            // Before the import the Vault holds only "Destino", so more than one folder shows that
            // the tree has arrived. Throwing earlier would test an aborted import instead.
            if (stores.vault->folders().size() > 1) throw StateError(QStringLiteral("left the page"));
        }));
        EXPECT_FALSE(result.moved);
        EXPECT_EQ(stores.vault->documents().size(), 3);
        EXPECT_EQ(stores.library.repository->documents().size(), 4);
    }
    // An imported Vault folder renamed before the library removal finished.
    {
        Stores stores;
        bool renamed = false;
        auto result = runTask(stores.moveIn([&] {
            // Waits until the imported folders are visible, then acts once. The flag is set before
            // the rename runs, so a further call of the check returns at once.
            if (renamed || stores.vault->folders().size() == 1) return;
            renamed = true;
            for (const VaultFolder& folder : stores.vault->folders()) {
                if (folder.name == QStringLiteral("Cartas")) {
                    runTask(stores.vault->renameFolder(folder.id, QStringLiteral("Otra")));
                }
            }
        }));
        EXPECT_TRUE(renamed);
        EXPECT_FALSE(result.moved);
        EXPECT_EQ(stores.vault->documents().size(), 3);
        EXPECT_EQ(stores.library.repository->documents().size(), 4);
    }
    // Something added into an imported folder.
    {
        Stores stores;
        bool added = false;
        auto result = runTask(stores.moveIn([&] {
            if (added || stores.vault->folders().size() == 1) return;
            added = true;
            for (const VaultFolder& folder : stores.vault->folders()) {
                // "Detalle" holds no document, so the only change is a new folder inside it. That
                // alone must keep the library's tree from being removed.
                if (folder.name == QStringLiteral("Detalle")) {
                    runTask(stores.vault->createFolder(QStringLiteral("Dentro"), folder.id));
                }
            }
        }));
        EXPECT_FALSE(result.moved);
        EXPECT_EQ(stores.library.repository->documents().size(), 4);
    }
}

// Makes the k-th of the recorded steps of a move (counted from now) fail with an I/O
// error, or cuts the power right after it.
void failAtStep(FaultInjectingFileSystem& fs, const QStringList& steps, int k, bool crash) {
    // The file system has already recorded the steps of the setup, so `k` is turned into an
    // absolute position. With 40 steps so far and k = 3, the power is cut after step 43.
    const int before = static_cast<int>(fs.steps().size());
    if (crash) {
        fs.crashAfterStep(before + k, CrashLoss::unflushedDataAndEntries);
        return;
    }
    // The k-th step of the move is the n-th call of its kind from here.
    const QString kind = steps[k - 1].section(u' ', 0, 0);
    // The recorded words are not all the enumerator names: "write" stands for `writeFile` and
    // "flush" for `flushFile`. A kind not listed here falls through to `removeFile`, so a new kind
    // of step needs its own branch.
    const Step step = kind == QStringLiteral("createDirectories") ? Step::createDirectories
                      : kind == QStringLiteral("write")           ? Step::writeFile
                      : kind == QStringLiteral("flush")           ? Step::flushFile
                      : kind == QStringLiteral("flushDirectory")  ? Step::flushDirectory
                      : kind == QStringLiteral("rename")          ? Step::rename
                                                                  : Step::removeFile;
    int nth = 0;
    // Counts the steps of this kind up to and including the k-th. For write, flush, write, flush
    // and k = 3 the kind is write and `nth` becomes 2; if the setup made 7 writes, the 9th write
    // is the one to fail.
    for (int i = 0; i < k; ++i) nth += steps[i].section(u' ', 0, 0) == kind ? 1 : 0;
    fs.failNth(step, fs.calls(step) + nth, EIO);
}

// Every mutating step of a folder move, under an injected I/O error and under a power cut.
TEST(VaultTransfer, AFolderMoveNeverLosesADocumentWhateverStepFails) {
    // A successful move on stores of its own gives the list of steps to break. Subtracting the
    // steps recorded before it leaves out the setup.
    QStringList steps;
    {
        Stores stores;
        const int before = static_cast<int>(stores.library.fs->steps().size());
        ASSERT_TRUE(runTask(stores.moveIn()).moved);
        steps = stores.library.fs->steps().mid(before);
    }
    // With an empty or very short list the loop below would pass while testing next to nothing.
    ASSERT_GE(steps.size(), 10) << steps.join(u'\n').toStdString();
    for (int k = 1; k <= steps.size(); ++k) {
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 step %2: %3").arg(crash ? "power cut after" : "error at").arg(k).arg(steps[k - 1]).toStdString());
            Stores stores;
            // Armed only once the stores are complete, so the fault hits the move and not the
            // setup.
            failAtStep(*stores.library.fs, steps, k, crash);
            // Stays empty when the move throws, which tells a failed import apart from a move that
            // returned with `moved` false.
            std::optional<LibraryFolderVaultTransferResult> result;
            try {
                result = runTask(stores.moveIn());
            } catch (const SimulatedCrash&) {
            } catch (const AppError&) {
            }
            const QString libraryRoot = stores.library.root();
            // Both repositories are released before `reload` opens their directories. `stores`
            // itself has to stay alive, because its temporary folder is removed with it.
            stores.vault.reset();
            stores.library.repository.reset();
            const OnDisk disk = reload(libraryRoot, stores.vaultFiles);
            for (const QString& hash : stores.treeHashes) {
                // Being in both stores is allowed: that is the state between the commit in the
                // Vault and the removal from the library.
                EXPECT_TRUE(disk.library.contains(hash) || disk.vault.contains(hash)) << hash.left(8).toStdString();
            }
            EXPECT_TRUE(disk.library.contains(stores.outsideHash));
            EXPECT_TRUE(disk.libraryFolders.contains(QStringLiteral("Proyectos")) ||
                        disk.vaultFolders.contains(QStringLiteral("Proyectos")));
            if (result && result->moved) {
                EXPECT_EQ(disk.library, QStringList{stores.outsideHash});
                EXPECT_EQ(disk.vault.size(), 3);
            }
            // Only an error that made the move throw promises an untouched Vault. After a power
            // cut the import may or may not have been committed, so just the general checks above
            // apply.
            if (!crash && !result) {
                EXPECT_TRUE(disk.vault.isEmpty()) << "a failed import leaves the Vault as it was";
                EXPECT_EQ(disk.library.size(), 4);
            }
        }
    }
}

// ---- a document out of the Vault --------------------------------------------------------------

struct VaultDocumentStores : Stores {
    VaultDocument document;
    QByteArray content;
    explicit VaultDocumentStores() {
        // `pdfBytes` is deterministic, so two calls with the same size and seed give equal bytes:
        // one set to import, one to compare with later.
        content = testing::toByteArray(testing::pdfBytes(700, 9));
        document = runTask(vault->importPdfBytes(testing::pdfBytes(700, 9), vaultTarget, QStringLiteral("Secreto")));
    }
    QCoro::Task<VaultDocumentLibraryTransferResult> moveOut(std::function<void()> check = {},
                                                            std::optional<QString> target = std::nullopt) {
        return VaultDocumentLibraryTransfer::transfer(std::move(check), std::move(target), document.id,
                                                      *library.repository, *vault);
    }
};

TEST(VaultTransfer, AVaultDocumentMovesIntoTheLibraryAsAnIndependentCopy) {
    VaultDocumentStores stores;
    const VaultDocumentLibraryTransferResult result = runTask(stores.moveOut({}, stores.proyectos.id()));
    EXPECT_TRUE(result.moved);
    EXPECT_TRUE(stores.vault->documents().isEmpty());
    // The encrypted file must go as well, not just the entry in the document list.
    EXPECT_FALSE(QFile::exists(stores.vaultFiles.path(QStringLiteral("documents/") + stores.document.id +
                                                      QStringLiteral(".pdf.aead"))));
    const QList<LibraryDocument> documents = stores.library.repository->documents();
    const auto found = std::find_if(documents.begin(), documents.end(),
                                    [](const LibraryDocument& d) { return d.name() == QStringLiteral("Secreto.pdf"); });
    ASSERT_NE(found, documents.end());
    EXPECT_EQ(found->folderId(), stores.proyectos.id());
    EXPECT_EQ(found->contentHash(), hashOf(stores.content));
    QFile file(stores.library.repository->documentPath(*found));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The library's file holds the plain PDF bytes, readable without the Vault.
    EXPECT_EQ(file.readAll(), stores.content);
}

TEST(VaultTransfer, AVaultDocumentStaysWhenItCannotBeMovedOrChangedMeanwhile) {
    // A restore pending (a Vault bound to an account that lost its manifests): refused
    // before anything happens.
    {
        VaultDocumentStores stores;
        // The device record and the manifests are changed while the Vault is locked, and the
        // unlock that follows meets the new state. `bindToAccount` edits an existing record and
        // would throw if the Vault had not been created first.
        stores.vault->lock();
        stores.vaultFiles.bindToAccount();
        QFile::remove(stores.vaultFiles.path(QStringLiteral("manifest.v1.aead")));
        QFile::remove(stores.vaultFiles.path(QStringLiteral("manifest.v1.aead.bak")));
        runTask(stores.vault->unlock(kPin));
        ASSERT_TRUE(stores.vault->needsRestore());
        const int before = stores.library.repository->documents().size();
        EXPECT_THROW(runTask(stores.moveOut()), VaultRestoreRequiredException);
        EXPECT_EQ(stores.library.repository->documents().size(), before);
    }
    // Renamed in the Vault once the library holds its copy: the copy stays, so does the document.
    {
        VaultDocumentStores stores;
        const int before = stores.library.repository->documents().size();
        // Taken before the move, so any growth of the journal beyond it comes from the move
        // itself.
        const std::size_t announced = stores.library.journal.size();
        bool renamed = false;
        auto result = runTask(stores.moveOut([&] {
            // Once the library has committed and announced its copy.
            if (renamed || stores.library.journal.size() == announced) return;
            renamed = true;
            runTask(stores.vault->renameDocument(stores.document.id, QStringLiteral("Otro")));
        }));
        EXPECT_TRUE(renamed);
        EXPECT_FALSE(result.moved);
        EXPECT_EQ(stores.library.repository->documents().size(), before + 1);
        EXPECT_EQ(stores.vault->documents().size(), 1);
        // The first call accepts a fresh snapshot of the unchanged document. After the lock an
        // empty snapshot is passed, and the message shows that the lock is reported ahead of any
        // mismatch in the snapshot.
        EXPECT_EQ(messageOf<StateError>([&] {
                      stores.vault->requireDocumentTransfer(stores.vault->captureDocumentTransfer(stores.document.id));
                      stores.vault->lock();
                      stores.vault->requireDocumentTransfer(VaultDocumentTransferSnapshot{});
                  }),
                  QStringLiteral("La Bóveda se bloqueó durante el traslado."));
    }
    // Locked before the library saved anything: the move fails, nothing is copied.
    {
        VaultDocumentStores stores;
        const int before = stores.library.repository->documents().size();
        // The check locks the Vault the first time it is called, which comes before the library
        // has stored a copy.
        EXPECT_EQ(messageOf<StateError>([&] { runTask(stores.moveOut([&] { stores.vault->lock(); })); }),
                  QStringLiteral("La Bóveda se bloqueó durante el traslado."));
        EXPECT_EQ(stores.library.repository->documents().size(), before);
    }
    // An unknown document.
    {
        VaultDocumentStores stores;
        // The capture itself refuses an unknown id by throwing directly, without a task to run.
        EXPECT_EQ(messageOf<ArgumentError>([&] { stores.vault->captureDocumentTransfer(QString(32, u'0')); }),
                  QStringLiteral("PDF no encontrado."));
    }
}

// The same sweep as for the folder move, in the other direction: the library commits its copy
// first and the Vault's document is removed afterwards. A step that fails in between may leave the
// document in both stores.
TEST(VaultTransfer, ADocumentMoveNeverLosesTheDocumentWhateverStepFails) {
    QStringList steps;
    {
        VaultDocumentStores stores;
        const int before = static_cast<int>(stores.library.fs->steps().size());
        ASSERT_TRUE(runTask(stores.moveOut()).moved);
        steps = stores.library.fs->steps().mid(before);
    }
    ASSERT_GE(steps.size(), 8) << steps.join(u'\n').toStdString();
    for (int k = 1; k <= steps.size(); ++k) {
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 step %2: %3").arg(crash ? "power cut after" : "error at").arg(k).arg(steps[k - 1]).toStdString());
            VaultDocumentStores stores;
            failAtStep(*stores.library.fs, steps, k, crash);
            std::optional<VaultDocumentLibraryTransferResult> result;
            try {
                result = runTask(stores.moveOut());
            } catch (const SimulatedCrash&) {
            } catch (const AppError&) {
            }
            const QString libraryRoot = stores.library.root();
            stores.vault.reset();
            stores.library.repository.reset();
            const OnDisk disk = reload(libraryRoot, stores.vaultFiles);
            const QString hash = hashOf(stores.content);
            EXPECT_TRUE(disk.library.contains(hash) || disk.vault.contains(hash));
            // A reported move is held to more than survival: the document must be in the library
            // and gone from the Vault, also when the power was cut after the last step.
            if (result && result->moved) {
                EXPECT_TRUE(disk.library.contains(hash));
                EXPECT_FALSE(disk.vault.contains(hash));
            }
            if (!crash && !result) {
                EXPECT_FALSE(disk.library.contains(hash)) << "a failed copy leaves the library as it was";
                EXPECT_TRUE(disk.vault.contains(hash));
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
