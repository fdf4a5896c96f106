#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/core/safe_pdf_filename.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::waitUntil;

const QByteArray kPlaintext = QByteArrayLiteral("%PDF-1.7\nsecret page text\n%%EOF\n");

// A file that is missing or cannot be opened reads as empty, so comparing the result with
// kPlaintext also proves that the file exists.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Hidden and system entries are listed too, so a leftover dot file or broken link also counts as
// something left behind.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What the share sheet saw, and how it answers each call.
struct ShareScript {
    QStringList paths;
    // Read during the call, because the shared file may be gone by the time the test can look.
    QList<QByteArray> contents;
    QList<bool> folderWasInUse;
    std::deque<ShareResult> answers;
    // Checked after the gate and before an answer is taken, so a failing call uses up none of the
    // answers.
    bool fail = false;
    // When set, the sheet stays open until the test finishes it.
    std::deque<std::shared_ptr<QFutureInterface<void>>> gates;
    // Runs while the shared file and its folder are still there, before any gate, so a test can
    // change the folder behind the back of sharePdf.
    std::function<void(const QString& path)> meddle;
};

// The script and the path are taken by value: the coroutine can be suspended at a gate, and
// references to a caller's temporaries would not last that long.
QCoro::Task<ShareResult> scriptedShare(std::shared_ptr<ShareScript> script, QString path) {
    script->paths << path;
    script->contents << readAll(path);
    // The set of folders in use is keyed by the folder, so the file's parent path is looked up and
    // not the file itself.
    script->folderWasInUse << VaultPdfActions::_activeShareDirectories().contains(QFileInfo(path).path());
    if (script->meddle) script->meddle(path);
    if (!script->gates.empty()) {
        const std::shared_ptr<QFutureInterface<void>> gate = script->gates.front();
        // Removed before waiting, so a second share started meanwhile finds the next gate, or none
        // and runs straight through.
        script->gates.pop_front();
        QFuture<void> open = gate->future();
        co_await open;
    }
    if (script->fail) throw PlatformCallError(QStringLiteral("share_failed"));
    // With no answers left the sheet counts as dismissed; tests rely on this for their last
    // shares.
    ShareResult answer = ShareResult::dismissed;
    if (!script->answers.empty()) {
        answer = script->answers.front();
        script->answers.pop_front();
    }
    co_return answer;
}

struct PickScript {
    QStringList suggested;
    std::deque<std::optional<QString>> answers;
};

// Without a scripted answer the result is empty, which stands for a cancelled dialog.
QCoro::Task<std::optional<QString>> scriptedPick(std::shared_ptr<PickScript> script, QString suggested) {
    script->suggested << suggested;
    std::optional<QString> answer;
    if (!script->answers.empty()) {
        answer = script->answers.front();
        script->answers.pop_front();
    }
    co_return answer;
}

struct PrintScript {
    // Keeps the handed buffer alive after the call, so a test can look at what became of its
    // bytes.
    std::shared_ptr<const pdf::Bytes> handed;
    QByteArray seen;
    bool landscape = false;
    bool a4 = false;
    QString name;
    bool fail = false;
};

QCoro::Task<bool> scriptedPrint(std::shared_ptr<PrintScript> script, std::shared_ptr<const pdf::Bytes> bytes,
                                bool landscape, QString name, bool a4) {
    script->handed = bytes;
    // A deep copy, made now because the handed buffer is zero-filled once the call is over; the
    // pointer alone would show only zeros.
    script->seen = QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
    script->landscape = landscape;
    script->a4 = a4;
    script->name = name;
    // Thrown after everything is recorded, so a failed print can be checked like a successful one.
    if (script->fail) throw PlatformCallError(QStringLiteral("print_failed"));
    co_return true;
}

// Awaits the task and keeps its result, so that the test can go on meanwhile.
QCoro::Task<void> awaitInto(QCoro::Task<ShareResult> task, std::optional<ShareResult>* result) {
    *result = co_await task;
}

class VaultPdfActionsTest : public ::testing::Test {
protected:
    VaultPdfActionsTest() {
        share = std::make_shared<ShareScript>();
        pick = std::make_shared<PickScript>();
        print = std::make_shared<PrintScript>();
        VaultPdfActions::Collaborators collaborators;
        const QString directory = temporary.path();
        collaborators.temporaryDirectory = [directory] { return directory; };
        // The lambda copies the shared pointer, so it sees later changes to the fields of the
        // script but would miss a new script object put into the fixture's member.
        collaborators.share = [script = share](QString path, VaultPdfActions::Origin) { return scriptedShare(script, path); };
        collaborators.pickSaveLocation = [script = pick](QString name) { return scriptedPick(script, name); };
        collaborators.print = [script = print](std::shared_ptr<const pdf::Bytes> bytes, bool landscape, QString name,
                                               bool a4) {
            return scriptedPrint(script, bytes, landscape, name, a4);
        };
        actions = std::make_unique<VaultPdfActions>(collaborators);
    }

    // Blocks until the share has ended, so it suits only shares without a gate; a gated one would
    // wait here for a finish that the test could no longer give.
    ShareResult shareNow(const QString& name = QStringLiteral("Contrato: final")) {
        auto sharing = actions->sharePdf(kPlaintext, name, std::nullopt);
        return runTask(std::move(sharing));
    }

    std::optional<QString> saveNow(std::function<bool()> allowed, const QString& name = QStringLiteral("Contrato")) {
        auto saving = actions->saveCopy(kPlaintext, std::move(allowed), name);
        return runTask(std::move(saving));
    }

    // Puts a folder with one PDF straight on disk, without sharePdf, so it is never among the
    // folders in use: what a crashed run would leave.
    QString makeStale(const QString& name) {
        const QString folder = temporary.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/left.pdf"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPlaintext);
        return folder;
    }

    QTemporaryDir temporary;
    QTemporaryDir elsewhere;
    std::shared_ptr<ShareScript> share;
    std::shared_ptr<PickScript> pick;
    std::shared_ptr<PrintScript> print;
    // Declared last and therefore destroyed first, before the scripts and the temporary folders it
    // works with.
    std::unique_ptr<VaultPdfActions> actions;
};

TEST_F(VaultPdfActionsTest, SharesOneFileFromAPrivateFolderAndClearsItUnlessAProgramTookIt) {
    // Three answers for the first three shares; the fourth finds the queue empty and is dismissed.
    share->answers = {ShareResult::dismissed, ShareResult::savedCopy, ShareResult::shared};
    EXPECT_EQ(shareNow(), ShareResult::dismissed);
    ASSERT_EQ(share->paths.size(), 1);
    // One file, named for the document, holding the bytes, in a folder in use.
    const QFileInfo shared(share->paths[0]);
    EXPECT_EQ(shared.fileName(), safePdfFilename(QStringLiteral("Contrato: final")));
    EXPECT_TRUE(shared.dir().dirName().startsWith(QStringLiteral("pdf-quorvel-vault-share-")));
    EXPECT_EQ(shared.dir().absolutePath(), QDir(temporary.path()).absoluteFilePath(shared.dir().dirName()));
    EXPECT_EQ(share->contents[0], kPlaintext);
    EXPECT_TRUE(share->folderWasInUse[0]);
    EXPECT_TRUE(entriesOf(temporary.path()).isEmpty());

    EXPECT_EQ(shareNow(), ShareResult::savedCopy);
    EXPECT_TRUE(entriesOf(temporary.path()).isEmpty());

    // Handed to a program, which reads it later: it stays, out of use.
    EXPECT_EQ(shareNow(), ShareResult::shared);
    ASSERT_EQ(entriesOf(temporary.path()).size(), 1);
    EXPECT_EQ(readAll(share->paths[2]), kPlaintext);
    EXPECT_TRUE(VaultPdfActions::_activeShareDirectories().isEmpty());
    // The next share clears it first, and its own fresh folder goes too.
    EXPECT_EQ(shareNow(), ShareResult::dismissed);
    // The kept folder is not used again: the fourth share made a folder with another name.
    EXPECT_NE(QFileInfo(share->paths[3]).path(), QFileInfo(share->paths[2]).path());
    EXPECT_TRUE(entriesOf(temporary.path()).isEmpty());

    // A failing sheet: the folder goes, the failure passes.
    share->fail = true;
    EXPECT_THROW(shareNow(), PlatformCallError);
    EXPECT_TRUE(entriesOf(temporary.path()).isEmpty());
    EXPECT_TRUE(VaultPdfActions::_activeShareDirectories().isEmpty());
}

TEST_F(VaultPdfActionsTest, TwoSharesAtOnceKeepTheirOwnFolders) {
    auto first = std::make_shared<QFutureInterface<void>>();
    // Started but not finished, so the sheet suspends when it awaits this gate.
    first->reportStarted();
    share->gates = {first};
    // Answers are taken after the gate, so the second share, which has none, gets the first
    // answer, shared, and the waiting one gets dismissed later.
    share->answers = {ShareResult::shared, ShareResult::dismissed};
    auto sharing = actions->sharePdf(kPlaintext, QStringLiteral("uno"), std::nullopt);
    // awaitInto writes here through a pointer once the gate opens, so this must outlive the
    // waiting coroutine.
    std::optional<ShareResult> firstStatus;
    auto waiting = awaitInto(std::move(sharing), &firstStatus);
    ASSERT_TRUE(waitUntil([&] { return share->paths.size() == 1; }));

    // The second share's clean-up leaves the open one alone.
    EXPECT_EQ(shareNow(QStringLiteral("dos")), ShareResult::shared);
    EXPECT_TRUE(QFile::exists(share->paths[0]));
    EXPECT_NE(QFileInfo(share->paths[0]).path(), QFileInfo(share->paths[1]).path());
    // One folder belongs to the share still open, the other to the second share, kept because a
    // program took its file.
    EXPECT_EQ(entriesOf(temporary.path()).size(), 2);

    first->reportFinished();
    ASSERT_TRUE(waitUntil([&] { return firstStatus.has_value(); }));
    EXPECT_EQ(*firstStatus, ShareResult::dismissed);
    // A share that ends removes its own folder only; the copy handed over by the other one stays.
    EXPECT_FALSE(QFile::exists(share->paths[0]));
    EXPECT_TRUE(QFile::exists(share->paths[1]));
}

TEST_F(VaultPdfActionsTest, CleanupRemovesOnlyStaleShareFoldersOfThisUserWithoutFollowingLinks) {
    const QString stale = makeStale(QStringLiteral("pdf-quorvel-vault-share-crash1"));
    // Another prefix, so the share clean-up must leave it alone although it lies in the same
    // directory.
    const QString conversion = makeStale(QStringLiteral("pdf-quorvel-vault-conversion-other"));
    // A link with the prefix to a folder elsewhere, and a plain file with the prefix.
    QFile outside(elsewhere.filePath(QStringLiteral("keep.pdf")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(kPlaintext);
    outside.close();
    // Following this link would delete keep.pdf outside the temporary directory, which is read
    // again below.
    ASSERT_TRUE(QFile::link(elsewhere.path(), temporary.filePath(QStringLiteral("pdf-quorvel-vault-share-link"))));
    QFile plain(temporary.filePath(QStringLiteral("pdf-quorvel-vault-share-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Another user's folder is not ours to remove.
    const QString foreign = makeStale(QStringLiteral("pdf-quorvel-vault-share-foreign"));
    // Giving a folder away needs root. For anyone else the folder stays their own and may be
    // removed like any stale one, so nothing is checked about it then.
    const bool canGiveAway = ::getuid() == 0 && ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;

    auto cleaning = actions->cleanupStaleCopies();
    runTask(std::move(cleaning));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(conversion));
    EXPECT_TRUE(QFileInfo(temporary.filePath(QStringLiteral("pdf-quorvel-vault-share-link"))).isSymLink());
    EXPECT_EQ(readAll(outside.fileName()), kPlaintext);
    EXPECT_TRUE(QFileInfo::exists(plain.fileName()));
    if (canGiveAway) {
        EXPECT_TRUE(QFileInfo::exists(foreign));
        // And it blocks no share.
        EXPECT_EQ(shareNow(), ShareResult::dismissed);
    }
}

// A copy handed to another program does not outlive the Vault's lock or the
// program's end: the wipe at those moments removes it, but not a share in progress.
TEST_F(VaultPdfActionsTest, ACopyHandedToAProgramIsWipedWhenTheVaultLocksOrTheProgramEnds) {
    share->answers = {ShareResult::shared};
    EXPECT_EQ(shareNow(), ShareResult::shared);
    ASSERT_EQ(entriesOf(temporary.path()).size(), 1);
    const QString handed = share->paths[0];

    // The result is the number of folders removed: here the single one left by the share above.
    EXPECT_EQ(VaultPdfActions::wipeStaleShareCopiesNow(temporary.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(handed));
    EXPECT_TRUE(entriesOf(temporary.path()).isEmpty());

    auto gate = std::make_shared<QFutureInterface<void>>();
    gate->reportStarted();
    share->gates = {gate};
    share->answers = {ShareResult::shared};
    auto sharing = actions->sharePdf(kPlaintext, QStringLiteral("dos"), std::nullopt);
    std::optional<ShareResult> status;
    auto waiting = awaitInto(std::move(sharing), &status);
    // The first share already recorded one path, so the open one is the second, at index 1.
    ASSERT_TRUE(waitUntil([&] { return share->paths.size() == 2; }));
    const QString stale = makeStale(QStringLiteral("pdf-quorvel-vault-share-crash2"));
    // Two share folders are on disk, but the open one is in use, so only the stale one is removed
    // and counted.
    EXPECT_EQ(VaultPdfActions::wipeStaleShareCopiesNow(temporary.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(share->paths[1]));
    gate->reportFinished();
    // The share must end before the test returns, since it still writes into the local status.
    ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
}

TEST_F(VaultPdfActionsTest, AShareFolderThatCannotBeRemovedIsReported) {
    // The sheet leaves a tree too deep for the removal to walk.
    share->meddle = [](const QString& path) {
        QString deep = QFileInfo(path).path();
        // Seventy nested folders, starting from the share's own folder.
        for (int i = 0; i < 70; ++i) deep += QStringLiteral("/d");
        QDir().mkpath(deep);
    };
    EXPECT_THROW(shareNow(), VaultShareCleanupException);
    // The folder leaves the set of those in use even when its removal fails; otherwise later
    // clean-ups would keep passing over it.
    EXPECT_TRUE(VaultPdfActions::_activeShareDirectories().isEmpty());
    // The file itself was wiped and removed; the folder is left for later.
    EXPECT_FALSE(QFile::exists(share->paths[0]));
    // A failing sheet gives the same report rather than its own failure.
    share->fail = true;
    EXPECT_THROW(shareNow(), VaultShareCleanupException);
}

TEST_F(VaultPdfActionsTest, SavesACopyOnlyWhileTheVaultStillShowsTheDocument) {
    // The upper-case ending is deliberate: .PDF must be accepted, and the path is returned as it
    // was picked.
    const QString target = elsewhere.filePath(QStringLiteral("copia.PDF"));

    // Cancelled dialog: nothing.
    EXPECT_EQ(saveNow([] { return true; }), std::nullopt);
    EXPECT_EQ(pick->suggested.value(0), safePdfFilename(QStringLiteral("Contrato")));

    // Locked at each of the three questions: nothing stays.
    for (int lockedAt = 1; lockedAt <= 3; ++lockedAt) {
        SCOPED_TRACE(lockedAt);
        pick->answers = {target};
        int asked = 0;
        // Says yes until question number lockedAt. With 2, the first question gives 1 < 2, yes,
        // and the second 2 < 2, no.
        EXPECT_EQ(saveNow([&] { return ++asked < lockedAt; }), std::nullopt);
        // The first no ends the save: no further question follows it.
        EXPECT_EQ(asked, lockedAt);
        // This also keeps the target free for the next round, as an existing file would be
        // refused.
        EXPECT_TRUE(entriesOf(elsewhere.path()).isEmpty());
    }

    pick->answers = {target};
    EXPECT_EQ(saveNow([] { return true; }), target);
    EXPECT_EQ(readAll(target), kPlaintext);
    // The copy is plain text, so the group must not be able to read it, nor others to read or
    // write it.
    EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);

    // An existing file is refused and left as it was.
    QFile existing(elsewhere.filePath(QStringLiteral("otra.pdf")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    pick->answers = {existing.fileName()};
    EXPECT_THROW(saveNow([] { return true; }), VaultCopyAlreadyExistsException);
    EXPECT_EQ(readAll(existing.fileName()), QByteArray("mine"));
    // So is a link, without touching what it points to.
    ASSERT_TRUE(QFile::link(existing.fileName(), elsewhere.filePath(QStringLiteral("enlace.pdf"))));
    pick->answers = {elsewhere.filePath(QStringLiteral("enlace.pdf"))};
    EXPECT_THROW(saveNow([] { return true; }), VaultCopyAlreadyExistsException);
    EXPECT_EQ(readAll(existing.fileName()), QByteArray("mine"));

    pick->answers = {elsewhere.filePath(QStringLiteral("copia.txt"))};
    // Caught by hand because the message is compared too; without an exception, ADD_FAILURE
    // reports that the name was accepted.
    try {
        saveNow([] { return true; });
        ADD_FAILURE() << "a .txt name was taken";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Elegí un nombre terminado en .pdf."));
    }
    EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("copia.txt"))));

    // A folder that cannot take the file: the failure passes, nothing is left.
    pick->answers = {elsewhere.filePath(QStringLiteral("missing/copia.pdf"))};
    // The parent folder does not exist and is not created for the user.
    EXPECT_THROW(saveNow([] { return true; }), FileSystemError);
}

TEST_F(VaultPdfActionsTest, PrintsAnOwnCopyAndZeroFillsIt) {
    auto printing = actions->printPdf(kPlaintext, true, QStringLiteral("Contrato"), true);
    EXPECT_TRUE(runTask(std::move(printing)));
    EXPECT_EQ(print->seen, kPlaintext);
    EXPECT_TRUE(print->landscape);
    EXPECT_TRUE(print->a4);
    EXPECT_EQ(print->name, QStringLiteral("Contrato"));

    // The copy handed over is all zeros once the call is over, on success and failure.
    const auto allZero = [](const pdf::Bytes& bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    };
    ASSERT_TRUE(print->handed);
    // The size is checked first, because allZero is also true for an empty buffer and would then
    // prove nothing.
    EXPECT_EQ(print->handed->size(), static_cast<std::size_t>(kPlaintext.size()));
    EXPECT_TRUE(allZero(*print->handed));
    print->fail = true;
    // The paper argument is left out here, and its default must reach the printer as not A4.
    auto failing = actions->printPdf(kPlaintext, false, QStringLiteral("x"));
    EXPECT_THROW(runTask(std::move(failing)), PlatformCallError);
    // The whole text arrives again, so the zero fill after the first print touched only the handed
    // copy and not kPlaintext, which all these tests share.
    EXPECT_EQ(print->seen, kPlaintext);
    EXPECT_TRUE(allZero(*print->handed));
    EXPECT_FALSE(print->a4);
}

}  // namespace
}  // namespace quorvel
