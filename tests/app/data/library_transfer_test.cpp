// The guards of transfers with the Vault: folder snapshots, the removal of a captured
// subtree, and the proof that a saved document is in place.

#include <gtest/gtest.h>
#include <QFile>

#include "app/data/content_hash.h"
#include "app/data/library_index.h"
#include "tests/app/data/library_harness.h"

namespace quorvel {
namespace {

using testing::change;
using testing::documentFor;
using testing::LibraryHarness;
using testing::runTask;
using Kind = LibraryChangeKind;
using Changes = std::vector<LibraryChange>;

const QString kChanged =
    QStringLiteral("La carpeta o la cuenta cambió durante el traslado. La Biblioteca se conserva.");
const QString kFinishing = QStringLiteral("Se está terminando el traslado de una carpeta.");

// A: "Proyectos" at the top, holding C and B; B holds D; E at the top.
const LibraryFolder kA(testing::fakeId('a', 32), QStringLiteral("Proyectos"));
// The third argument is the parent's id. B and C sit in A, and D sits in B, so a capture of A has
// to go down through B to reach D.
const LibraryFolder kB(testing::fakeId('b', 32), QStringLiteral("Borradores"), kA.id());
const LibraryFolder kC(testing::fakeId('c', 32), QStringLiteral("Cartas"), kA.id());
const LibraryFolder kD(testing::fakeId('d', 32), QStringLiteral("Detalle"), kB.id());
const LibraryFolder kE(testing::fakeId('e', 32), QStringLiteral("Otros"));
// Uno lies in A itself, Dos in D and Tres in C, so three documents are inside A's subtree; Cuatro,
// at the top, and Cinco, in E, are outside. The counts in the tests (3 * 3 checks, 5 documents, 4
// left) rest on this split.
const LibraryDocument kUno = documentFor(QStringLiteral("uno"), QStringLiteral("Uno.pdf"), 1, kA.id());
const LibraryDocument kDos = documentFor(QStringLiteral("dos"), QStringLiteral("Dos.pdf"), 2, kD.id());
const LibraryDocument kTres = documentFor(QStringLiteral("tres"), QStringLiteral("Tres.pdf"), 3, kC.id());
const LibraryDocument kCuatro = documentFor(QStringLiteral("cuatro"), QStringLiteral("Cuatro.pdf"), 4);
const LibraryDocument kCinco = documentFor(QStringLiteral("cinco"), QStringLiteral("Cinco.pdf"), 5, kE.id());

// Takes the list by value and returns the sorted copy. Expected lists pass through it because the
// order uno, dos, tres says nothing about the order of the ids.
QList<LibraryDocument> byId(QList<LibraryDocument> documents) {
    std::sort(documents.begin(), documents.end(), [](const auto& a, const auto& b) { return a.id() < b.id(); });
    return documents;
}

QString fileOf(const LibraryDocument& document) {
    return QStringLiteral("documents/") + document.id() + ".pdf";
}

class LibraryTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders are stored as A, C, B, D, E, while a capture of A must give A, B, D, C; a
        // capture that merely filtered the index would fail the depth-first test.
        h.disk.writeIndex(QStringLiteral("library.json"), {kUno, kDos, kTres, kCuatro, kCinco}, {kA, kC, kB, kD, kE});
        for (const char* label : {"uno", "dos", "tres", "cuatro", "cinco"}) {
            h.disk.writeDocumentFile(QString::fromLatin1(label));
        }
        h.open();
    }

    LibraryFolderTransferSnapshot capture(const LibraryFolder& folder) {
        return h.repository->captureFolderTransfer(folder.id());
    }
    // Runs the removal to its end and lets its failure out as an exception. The repository calls
    // check many times on the way, and a throw from it aborts the removal.
    LibraryFolderTransferRemovalResult removeCaptured(
        const LibraryFolderTransferSnapshot& snapshot, std::function<void()> check = [] {}) {
        return runTask(h.repository->removeTransferredFolder(snapshot, std::move(check)));
    }

    LibraryHarness h;
};

TEST_F(LibraryTransfer, CapturesTheSubtreeDepthFirstWithItsDocumentsById) {
    const LibraryFolderTransferSnapshot snapshot = capture(kA);
    EXPECT_EQ(snapshot.folderId, kA.id());
    EXPECT_EQ(snapshot.folderName, QStringLiteral("Proyectos"));
    // Every folder after its parent; the children of each by id.
    EXPECT_EQ(snapshot.folders, (QList<LibraryFolder>{kA, kB, kD, kC}));
    EXPECT_EQ(snapshot.documents, byId({kUno, kDos, kTres}));

    // Rebuilds the hashed text by hand: an object with folders first and documents second, each in
    // snapshot order. Another order of keys or entries gives another text and so another hash.
    JsonArray folders, documents;
    for (const auto& f : snapshot.folders) folders.emplace_back(f.toJson());
    for (const auto& d : snapshot.documents) documents.emplace_back(d.toJson());
    JsonObject tree;
    tree.append(QStringLiteral("folders"), folders);
    tree.append(QStringLiteral("documents"), documents);
    EXPECT_EQ(snapshot.treeHash, testing::sha256Hex(writeJson(tree)));

    const LibraryFolderTransferSnapshot leaf = capture(kC);
    EXPECT_EQ(leaf.folders, QList<LibraryFolder>{kC});
    EXPECT_EQ(leaf.documents, QList<LibraryDocument>{kTres});
    // An id that no folder has counts as a changed library, not as an empty snapshot.
    EXPECT_THROW(h.repository->captureFolderTransfer(testing::fakeId('9', 32)), LibraryFolderTransferChangedException);
}

// One change made after a capture, and whether the snapshot must then be refused. The text in
// about also becomes the test's name, so it has to be unique and made of letters and digits.
struct SnapshotChangeCase {
    const char* about;
    std::function<void(DocumentRepository&)> change;
    bool invalidates;
    friend void PrintTo(const SnapshotChangeCase& c, std::ostream* os) { *os << c.about; }
};

class LibraryTransferSnapshot : public LibraryTransfer, public ::testing::WithParamInterface<SnapshotChangeCase> {};

TEST_P(LibraryTransferSnapshot, IsInvalidatedOnlyByChangesInsideTheSubtree) {
    const LibraryFolderTransferSnapshot snapshot = capture(kA);
    GetParam().change(*h.repository);
    if (GetParam().invalidates) {
        EXPECT_THROW(h.repository->validateFolderTransfer(snapshot), LibraryFolderTransferChangedException);
    } else {
        EXPECT_NO_THROW(h.repository->validateFolderTransfer(snapshot));
    }
}

// The first two cases touch only the top level, outside A, and keep the snapshot valid. Changes to
// a record alone, such as opening Dos or marking Tres, spoil it as much as moves do, since the
// snapshot holds whole records.
INSTANTIATE_TEST_SUITE_P(
    Changes, LibraryTransferSnapshot,
    ::testing::Values(
        SnapshotChangeCase{"RenamingADocumentOutside",
                           [](DocumentRepository& r) { runTask(r.renameDocument(kCuatro.id(), QStringLiteral("x"))); },
                           false},
        SnapshotChangeCase{"AFolderOutside",
                           [](DocumentRepository& r) { runTask(r.createFolder(QStringLiteral("Nueva"))); }, false},
        SnapshotChangeCase{"OpeningADocumentInside", [](DocumentRepository& r) { runTask(r.markOpened(kDos.id())); },
                           true},
        SnapshotChangeCase{"FavouriteInside", [](DocumentRepository& r) { runTask(r.toggleFavorite(kTres.id())); },
                           true},
        SnapshotChangeCase{"ADocumentMovedIn",
                           [](DocumentRepository& r) { runTask(r.assignDocumentFolder(kCuatro.id(), kD.id())); }, true},
        SnapshotChangeCase{"ADocumentMovedOut",
                           [](DocumentRepository& r) { runTask(r.assignDocumentFolder(kUno.id(), std::nullopt)); },
                           true},
        SnapshotChangeCase{"ASubfolderAdded",
                           [](DocumentRepository& r) { runTask(r.createFolder(QStringLiteral("Nueva"), kD.id())); },
                           true},
        SnapshotChangeCase{"ASubfolderRenamed",
                           [](DocumentRepository& r) { runTask(r.renameFolder(kC.id(), QStringLiteral("Notas"))); },
                           true},
        SnapshotChangeCase{"SigningOutAndInAgain",
                           [](DocumentRepository& r) {
                               // Neither folder nor document is touched here, and the snapshot
                               // must still be refused: passing through another account is enough.
                               runTask(r.setActiveAccountId(testing::kAna));
                               runTask(r.setActiveAccountId(std::nullopt));
                           },
                           true}),
    [](const auto& info) { return std::string(info.param.about); });

TEST_F(LibraryTransfer, RemovesExactlyTheCapturedSubtree) {
    const LibraryFolderTransferSnapshot snapshot = capture(kA);
    int checks = 0;
    const LibraryFolderTransferRemovalResult result = removeCaptured(snapshot, [&checks] { ++checks; });
    EXPECT_FALSE(result.cleanupFailed);
    EXPECT_FALSE(result.journalFailed);
    EXPECT_GT(checks, 3 * 3);  // before and after every step of every document, and at the commit

    EXPECT_EQ(h.documentsById(), byId({kCuatro, kCinco}));
    EXPECT_EQ(h.repository->folders(), QList<LibraryFolder>{kE});
    // The names are compared as a sorted list with nothing extra allowed, so a captured file still
    // lying there under a parked name would fail the test too.
    QStringList remainingFiles{kCinco.id() + ".pdf", kCuatro.id() + ".pdf"};
    remainingFiles.sort();
    EXPECT_EQ(h.documentFiles(), remainingFiles);
    // Reads the file itself, because the repository's lists above could be right in memory with an
    // old index on disk.
    const LibraryIndex index = library_index::parse(h.index());
    EXPECT_EQ(byId(index.documents), byId({kCuatro, kCinco}));
    EXPECT_EQ(index.folders, QList<LibraryFolder>{kE});

    // Documents come first, in the snapshot's id order. The folders follow as C, D, B, A, the
    // captured order A, B, D, C reversed, so that no folder is reported removed before its
    // children.
    Changes expected;
    for (const auto& d : snapshot.documents) expected.push_back(change(Kind::documentRemoved, d.id()));
    for (const auto& f : {kC, kD, kB, kA}) expected.push_back(change(Kind::folderRemoved, f.id()));
    EXPECT_EQ(h.journal, expected);

    // The library works normally afterwards.
    EXPECT_NO_THROW(h.createFolder(QStringLiteral("Después")));
}

TEST_F(LibraryTransfer, RemovingAnEmptyFolderWritesAnIndexWithoutIt) {
    const LibraryFolder empty = h.createFolder(QStringLiteral("Vacía"));
    // Drops whatever creating the folder reported, so that the journal compared below holds the
    // removal alone.
    h.journal.clear();
    const LibraryFolderTransferSnapshot snapshot = capture(empty);
    EXPECT_EQ(snapshot.folders, QList<LibraryFolder>{empty});
    EXPECT_TRUE(snapshot.documents.isEmpty());
    removeCaptured(snapshot);
    // Compared without sorting: the remaining folders must keep the order in which SetUp stored
    // them.
    EXPECT_EQ(library_index::parse(h.index()).folders, (QList<LibraryFolder>{kA, kC, kB, kD, kE}));
    EXPECT_EQ(h.journal, Changes{change(Kind::folderRemoved, empty.id())});
}

// Every way the removal gives up leaves every file and record where it was, and the
// library usable.
struct AbortCase {
    const char* about;
    // The owner is signed in before the capture.
    bool signedIn;
    // Prepares the abort; may return the caller's check.
    std::function<std::function<void()>(LibraryTransfer&, LibraryHarness&)> prepare;
    std::function<void(const std::exception_ptr&)> expect;
    friend void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.about; }
};

// Builds a check that rethrows the failure to find out its type. E is caught first, because the
// handler for std::exception would otherwise take any E derived from it; another standard
// exception is reported with its text and does not escape the test.
template <typename E>
std::function<void(const std::exception_ptr&)> failsWith(QString message) {
    return [message](const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const E& error) {
            EXPECT_EQ(error.message(), message);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "other failure: " << other.what();
        }
    };
}

// The last document of the snapshot, by id: the others are parked before it fails.
LibraryDocument lastCaptured() {
    return byId({kUno, kDos, kTres}).back();
}

class LibraryTransferAbort : public LibraryTransfer, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(LibraryTransferAbort, MovesEveryParkedFileBack) {
    // Signing in comes before the capture, since a change of account after it would spoil the
    // snapshot by itself and hide what the case is after.
    if (GetParam().signedIn) h.signIn(testing::kAna, testing::kAna);
    const LibraryFolderTransferSnapshot snapshot = capture(kA);
    // The preparation runs after the capture and before the state is noted. What it changes, such
    // as Uno's record or a file's bytes, thus belongs to the state before, and the comparisons
    // below show only what the removal did.
    const std::function<void()> check = GetParam().prepare(*this, h);
    const QStringList filesBefore = h.documentFiles();
    const QByteArray indexBefore = h.index();
    // Drops anything reported by the sign-in or the preparation, so that an empty journal at the
    // end speaks of the removal.
    h.journal.clear();
    std::exception_ptr failure;
    try {
        // A case without a check of its own returns an empty std::function, and calling that would
        // throw std::bad_function_call; it is replaced by one that does nothing.
        removeCaptured(
            snapshot, check ? check : [] {});
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to stop the test here: rethrowing a null exception_ptr in the case's expectation is
    // undefined behaviour.
    ASSERT_TRUE(failure);
    GetParam().expect(failure);
    EXPECT_EQ(h.documentFiles(), filesBefore);
    EXPECT_EQ(h.index(), indexBefore);
    EXPECT_FALSE(h.disk.exists(QStringLiteral("library.json.next")));
    EXPECT_TRUE(h.journal.empty());
    EXPECT_EQ(library_index::parse(h.index()).folders.size(), 5);
    // After the signing-out case the repository may no longer give access, and then the checks on
    // disk above have to do.
    if (h.repository->isAccessible()) {
        EXPECT_EQ(h.repository->folders().size(), 5);
        EXPECT_EQ(h.repository->documents().size(), 5);
        EXPECT_NO_THROW(h.createFolder(QStringLiteral("Después")));  // no longer finishing
    }
}

INSTANTIATE_TEST_SUITE_P(
    Aborts, LibraryTransferAbort,
    ::testing::Values(AbortCase{"OpeningACapturedDocumentMeanwhile", false,
                                [](LibraryTransfer&, LibraryHarness& h) -> std::function<void()> {
                                    runTask(h.repository->markOpened(kUno.id()));
                                    return {};
                                },
                                failsWith<LibraryFolderTransferChangedException>(kChanged)},
                      AbortCase{"ACapturedFileChangedOnDisk", false,
                                [](LibraryTransfer&, LibraryHarness& h) -> std::function<void()> {
                                    // Only the bytes change. The record still equals the captured
                                    // one, so the removal has to look at the file itself to
                                    // notice.
                                    h.disk.write(fileOf(lastCaptured()), "%PDF-1.4 otro contenido");
                                    return {};
                                },
                                failsWith<LibraryFolderTransferChangedException>(kChanged)},
                      AbortCase{"TheCallersCheckFailsAtTheCommit", false,
                                [](LibraryTransfer&, LibraryHarness&) -> std::function<void()> {
                                    // Kept behind a shared_ptr so that copies of the check, which
                                    // std::function allows, go on with one count.
                                    auto calls = std::make_shared<int>(0);
                                    // Three checks per document and one before the index is built.
                                    return [calls] {
                                        // The first 1 + 3 * 3 + 1 = 11 calls pass and the twelfth
                                        // throws, when all three documents are already parked.
                                        if (++*calls > 1 + 3 * 3 + 1) throw LibraryFolderTransferChangedException();
                                    };
                                },
                                failsWith<LibraryFolderTransferChangedException>(kChanged)},
                      AbortCase{"SigningOutDuringTheTransfer", true,
                                [](LibraryTransfer&, LibraryHarness& h) -> std::function<void()> {
                                    auto calls = std::make_shared<int>(0);
                                    DocumentRepository* repository = h.repository.get();
                                    return [calls, repository] {
                                        // Signs out once, at the fourth call. The check itself
                                        // does not throw, so the repository has to notice the lost
                                        // account. A QCoro task starts running when it is called,
                                        // so nothing waits for it here.
                                        if (++*calls == 4) auto out = repository->setActiveAccountId(std::nullopt);
                                    };
                                },
                                failsWith<LibraryFolderTransferChangedException>(kChanged)},
                      AbortCase{"TheIndexWriteFails", false,
                                [](LibraryTransfer&, LibraryHarness& h) -> std::function<void()> {
                                    // The next file write fails as on a full disk. The
                                    // FileSystemError must reach the caller as it is, not turned
                                    // into a changed library.
                                    h.failNext(testing::Step::writeFile, 1, ENOSPC);
                                    return {};
                                },
                                failsWith<FileSystemError>(QStringLiteral("Fallo inyectado en write"))}),
    [](const auto& info) { return std::string(info.param.about); });

TEST_F(LibraryTransfer, OtherOperationsFailAtOnceWhileTheRemovalFinishes) {
    const LibraryFolderTransferSnapshot snapshot = capture(kC);
    // The check is called again and again; the flag lets only the first call try the operations.
    bool tried = false;
    removeCaptured(snapshot, [&] {
        if (tried) return;
        tried = true;
        testing::expectFailure<StateError>([&] { h.import(QStringLiteral("seis")); }, kFinishing);
        // Cuatro lies outside C, the folder being removed, and is refused all the same: the
        // refusal is not limited to the captured folder.
        testing::expectFailure<StateError>(
            [&] { runTask(h.repository->renameDocument(kCuatro.id(), QStringLiteral("x"))); }, kFinishing);
        testing::expectFailure<StateError>([&] { h.createFolder(QStringLiteral("x")); }, kFinishing);
        // Viewing still works.
        EXPECT_EQ(h.repository->documents().size(), 5);
    });
    // Without this the test could pass with its inner expectations never run, had the check not
    // been called.
    EXPECT_TRUE(tried);
    EXPECT_EQ(h.repository->documents().size(), 4);
}

TEST_F(LibraryTransfer, ACommittedRemovalReportsCleanUpAndJournalFailuresWithoutUndoingAnything) {
    ASSERT_FALSE(h.disk.exists(QStringLiteral("library.json.bak")));  // the commit removes no backup
    // Only the first deletion fails. The assertion about the backup matters here: deleting a
    // backup would use up the injected failure before a document's file is reached.
    h.failNext(testing::Step::removeFile, 1, EACCES);
    h.repository->journalHook = [](LibraryChange) -> QCoro::Task<void> {
        throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), QStringLiteral("journal"), EIO);
        // Never reached, but its presence makes the lambda a coroutine, so the error is thrown
        // inside the task and surfaces when that is awaited, not at the call.
        co_return;
    };
    const LibraryFolderTransferRemovalResult result = removeCaptured(capture(kA));
    EXPECT_TRUE(result.cleanupFailed);
    EXPECT_TRUE(result.journalFailed);
    EXPECT_EQ(h.documentsById(), byId({kCuatro, kCinco}));
    // Of the three parked files one could not be deleted and the other two are gone, so one
    // failure does not stop the cleaning up.
    EXPECT_EQ(h.documentFiles().filter(QStringLiteral(".delete-")).size(), 1);

    // The next load deletes what was left.
    DocumentRepository again(h.root(), [](QString) -> QCoro::Task<void> { co_return; });
    runTask(again.load());
    EXPECT_TRUE(h.documentFiles().filter(QStringLiteral(".delete-")).isEmpty());
    EXPECT_EQ(byId(again.documents()), byId({kCuatro, kCinco}));
}

// ---- documents saved into the library ----------------------------------------------

class LibrarySavedTransfer : public LibraryTransfer {
protected:
    // A copy saved into E under the guard of a captured access, as the Vault does.
    LibraryDocument save(const LibraryDocumentTransferAccess& access) {
        LibraryImportOptions options;
        options.folderId = kE.id();
        options.createIndependentCopy = true;
        options.beforeCommit = [this, access] { h.repository->requireDocumentTransferAccess(access, kE.id()); };
        return h.import(QStringLiteral("de la bóveda"), options);
    }
};

TEST_F(LibrarySavedTransfer, IsVerifiedUntilTheDocumentOrItsFileChanges) {
    // Captured before the save and used again for the verification, so one and the same access has
    // to hold through both.
    const LibraryDocumentTransferAccess access = h.repository->captureDocumentTransferAccess();
    const LibraryDocument saved = save(access);
    const LibrarySavedDocumentTransfer verified =
        runTask(h.repository->verifySavedDocumentTransfer(saved.id(), access, kE.id()));
    EXPECT_EQ(verified.document, saved);
    EXPECT_EQ(verified.fileStat.kind, DirectoryEntry::Kind::file);
    EXPECT_EQ(verified.fileStat.size, testing::documentBytes(QStringLiteral("de la bóveda")).size());
    EXPECT_NO_THROW(h.repository->requireSavedDocumentTransfer(verified));

    // Opened: its record changed.
    runTask(h.repository->markOpened(saved.id()));
    EXPECT_THROW(h.repository->requireSavedDocumentTransfer(verified), LibraryFolderTransferChangedException);

    // Touched: same bytes, another modification time.
    const LibrarySavedDocumentTransfer again =
        runTask(h.repository->verifySavedDocumentTransfer(saved.id(), access, kE.id()));
    // The second proof was taken after the opening, so its record is up to date and the file's
    // time is the only thing left to differ.
    QFile file(h.disk.path(fileOf(saved)));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // A fixed moment in the past, which cannot equal the time of the file just written.
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_THROW(h.repository->requireSavedDocumentTransfer(again), LibraryFolderTransferChangedException);
}

struct VerifyRefusalCase {
    const char* about;
    // Changes something after the save; returns the folder to verify against.
    std::function<std::optional<QString>(LibraryHarness&, const LibraryDocument&)> change;
    friend void PrintTo(const VerifyRefusalCase& c, std::ostream* os) { *os << c.about; }
};

class LibrarySavedTransferRefusal : public LibrarySavedTransfer,
                                    public ::testing::WithParamInterface<VerifyRefusalCase> {};

TEST_P(LibrarySavedTransferRefusal, FailsAsAChangedLibrary) {
    const LibraryDocumentTransferAccess access = h.repository->captureDocumentTransferAccess();
    const LibraryDocument saved = save(access);
    const std::optional<QString> folder = GetParam().change(h, saved);
    EXPECT_THROW(runTask(h.repository->verifySavedDocumentTransfer(saved.id(), access, folder)),
                 LibraryFolderTransferChangedException);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibrarySavedTransferRefusal,
    ::testing::Values(
        VerifyRefusalCase{"AnotherFolder",
                          [](LibraryHarness&, const LibraryDocument&) -> std::optional<QString> { return kA.id(); }},
        VerifyRefusalCase{"ANewAccessEpoch",
                          [](LibraryHarness& h, const LibraryDocument&) -> std::optional<QString> {
                              h.repository->configureAccountAccess(true, std::nullopt, false);
                              return kE.id();
                          }},
        VerifyRefusalCase{"TheFileHoldsOtherBytes",
                          [](LibraryHarness& h, const LibraryDocument& saved) -> std::optional<QString> {
                              // The record is untouched, so the verification has to compare the
                              // file on disk with it.
                              h.disk.write(fileOf(saved), "%PDF-1.4 cambiado");
                              return kE.id();
                          }},
        VerifyRefusalCase{
            "TheIndexOnDiskDiffers",
            [](LibraryHarness& h, const LibraryDocument& saved) -> std::optional<QString> {
                // Alters the index on disk only and leaves the repository's own records alone, so
                // the verification must read library.json again to see the difference.
                LibraryIndex index = library_index::parse(h.index());
                for (auto& d : index.documents) {
                    if (d.id() == saved.id())
                        d = d.copyWith({.name = QStringLiteral("Otro.pdf"), .lastOpenedAt = {}, .isFavorite = {}});
                }
                // Written through serialize so that it stays a valid index; the refusal then comes
                // from the different name, not from a parse error.
                h.disk.write(QStringLiteral("library.json"), library_index::serialize(index.documents, index.folders));
                return kE.id();
            }},
        VerifyRefusalCase{"TheDocumentWasRemoved",
                          [](LibraryHarness& h, const LibraryDocument& saved) -> std::optional<QString> {
                              runTask(h.repository->remove(saved.id()));
                              return kE.id();
                          }}),
    [](const auto& info) { return std::string(info.param.about); });

}  // namespace
}  // namespace quorvel
