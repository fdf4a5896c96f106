// The Vault directory as an attacker or a failing disk leaves it, through real files:
// FIFOs, links and sparse giants at Vault names, lost and swapped document files,
// orphans, a creation cut short. Nothing hangs, nothing is written through a link,
// nothing huge is read, and one lost file costs one document.

#include <gtest/gtest.h>
#include <QMap>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <csignal>

#include "app/core/errors.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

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

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

std::optional<struct stat> entryAt(const QString& path) {
    struct stat status {};
    if (::lstat(encoded(path).constData(), &status) != 0) return std::nullopt;
    return status;
}

// The names set aside under `name` followed by ".corrupt-".
QStringList setAside(const QString& directory, const QString& name) {
    return QDir(directory).entryList({name + QStringLiteral(".corrupt-*")},
                                     QDir::AllEntries | QDir::System | QDir::Hidden);
}

QStringList ids(const QList<VaultDocument>& documents) {
    QStringList result;
    for (const VaultDocument& document : documents) result << document.id;
    result.sort();
    return result;
}

// The ids in the order the helpers above give them.
QStringList sortedIds(QStringList ids) {
    ids.sort();
    return ids;
}

long maxResidentKilobytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A closed Vault with two documents, each added by its own commit: the current
// manifest lists both, the backup the first only.
struct TwoDocuments {
    VaultHarness harness;
    QString first;
    QString second;
    QByteArray currentBytes;
    QByteArray backupBytes;

    TwoDocuments() {
        auto repository = harness.created(kPin);
        first = runTask(repository->importPdfBytes(pdfBytes(4000, 1), std::nullopt, QStringLiteral("uno"))).id;
        second = runTask(repository->importPdfBytes(pdfBytes(5000, 2), std::nullopt, QStringLiteral("dos"))).id;
        repository->lock();
        currentBytes = fileBytes(manifest());
        backupBytes = fileBytes(manifest(QStringLiteral(".bak")));
    }
    QString manifest(const QString& suffix = {}) const {
        return harness.path(QStringLiteral("manifest.v1.aead") + suffix);
    }
    QString document(const QString& id) const {
        return harness.path(QStringLiteral("documents/") + id + QStringLiteral(".pdf.aead"));
    }
    void bindToAccount() const {
        VaultDeviceRecord record = VaultDeviceRecord::fromJson(harness.backend->entries.at(kDeviceKey));
        record.pairedInstanceUrl = QStringLiteral("https://cloud.example.org");
        record.pairedUserId = QStringLiteral("user-1");
        harness.backend->entries[kDeviceKey] = record.toJson();
    }
};

// The name the tests give a document found again.
QString recoveredName(int number) {
    return QStringLiteral("Recuperado %1").arg(number);
}

std::unique_ptr<VaultRepository> unlocked(const VaultHarness& harness) {
    auto repository = harness.make();
    repository->setRecoveredDocumentName(recoveredName);
    EXPECT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
    return repository;
}

// A FIFO, a link (to a victim outside the Vault) or a 6 GiB sparse file at the current
// manifest's name is set aside by a rename without being opened; the backup is used.
TEST(VaultHostileFiles, AnythingButAManifestAtTheManifestNameIsSetAsideUnopened) {
    enum class Kind { fifo, link, sparse, directory };
    const std::pair<const char*, Kind> cases[] = {
        {"fifo", Kind::fifo}, {"link", Kind::link}, {"sparse 6 GiB", Kind::sparse}, {"directory", Kind::directory}};
    for (const auto& [what, kind] : cases) {
        SCOPED_TRACE(what);
        TwoDocuments vault;
        const QString current = vault.manifest();
        const QString victim = vault.harness.root.path() + QStringLiteral("/victim");
        writeBytes(victim, "precious");
        ASSERT_TRUE(QFile::remove(current));
        switch (kind) {
            case Kind::fifo: ASSERT_EQ(::mkfifo(encoded(current).constData(), 0600), 0); break;
            case Kind::link: ASSERT_EQ(::symlink(encoded(victim).constData(), encoded(current).constData()), 0); break;
            case Kind::sparse:
                writeBytes(current, "PAV1");
                ASSERT_EQ(::truncate(encoded(current).constData(), qint64{6} << 30), 0);
                break;
            case Kind::directory: ASSERT_TRUE(QDir().mkdir(current)); break;
        }
        const ino_t planted = entryAt(current)->st_ino;
        const long residentBefore = maxResidentKilobytes();
        QElapsedTimer timer;
        timer.start();

        auto repository = vault.harness.make();
        ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_LT(maxResidentKilobytes() - residentBefore, 512 * 1024);
        // The backup is the state of a Vault kept on this device only; the second
        // document, which only the lost manifest listed, comes back as a recovered one.
        EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second}));
        EXPECT_FALSE(repository->needsRestore());
        // The planted entry itself moved aside, whole (a rename, not a copy).
        const QStringList aside = setAside(vault.harness.vaultDirectory(), QStringLiteral("manifest.v1.aead"));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(entryAt(vault.harness.path(aside.front()))->st_ino, planted);
        // The current name holds a real manifest again; the victim is untouched.
        EXPECT_TRUE(S_ISREG(entryAt(current)->st_mode));
        EXPECT_EQ(fileBytes(vault.manifest(QStringLiteral(".bak"))), vault.backupBytes);
        EXPECT_EQ(fileBytes(victim), QByteArray("precious"));
    }
}

// A commit never writes through a link planted at the next or backup manifest's name.
TEST(VaultHostileFiles, ACommitNeverWritesThroughAPlantedLink) {
    for (const char* suffix : {".next", ".bak"}) {
        SCOPED_TRACE(suffix);
        TwoDocuments vault;
        const QString victim = vault.harness.root.path() + QStringLiteral("/victim");
        writeBytes(victim, "precious");
        const QString planted = vault.manifest(QString::fromLatin1(suffix));
        QFile::remove(planted);
        ASSERT_EQ(::symlink(encoded(victim).constData(), encoded(planted).constData()), 0);

        auto repository = vault.harness.make();
        ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
        const QString folder = runTask(repository->createFolder(QStringLiteral("X"))).id;
        EXPECT_EQ(fileBytes(victim), QByteArray("precious"));
        EXPECT_TRUE(S_ISREG(entryAt(vault.manifest())->st_mode));
        repository->lock();
        ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
        ASSERT_EQ(repository->folders().size(), 1);
        EXPECT_EQ(repository->folders().front().id, folder);
        EXPECT_FALSE(repository->needsRestore());
    }
}

// One lost or swapped document file costs that document only, also when it is the
// newest: the unlock does not fall back to an older manifest that drops it.
TEST(VaultHostileFiles, ALostOrSwappedDocumentCostsThatDocumentOnly) {
    enum class Damage { removed, fifo, link, sparse4GiB, foreign };
    const std::pair<const char*, Damage> cases[] = {{"removed", Damage::removed},
                                                    {"fifo", Damage::fifo},
                                                    {"link", Damage::link},
                                                    {"sparse 4 GiB", Damage::sparse4GiB},
                                                    {"another document's file", Damage::foreign}};
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        TwoDocuments vault;
        const QString lost = vault.document(vault.second);
        const QString victim = vault.harness.root.path() + QStringLiteral("/victim");
        writeBytes(victim, "%PDF-precious");
        switch (damage) {
            case Damage::removed: ASSERT_TRUE(QFile::remove(lost)); break;
            case Damage::fifo:
                ASSERT_TRUE(QFile::remove(lost));
                ASSERT_EQ(::mkfifo(encoded(lost).constData(), 0600), 0);
                break;
            case Damage::link:
                ASSERT_TRUE(QFile::remove(lost));
                ASSERT_EQ(::symlink(encoded(victim).constData(), encoded(lost).constData()), 0);
                break;
            case Damage::sparse4GiB: ASSERT_EQ(::truncate(encoded(lost).constData(), qint64{4} << 30), 0); break;
            case Damage::foreign:
                ASSERT_TRUE(QFile::remove(lost));
                ASSERT_TRUE(QFile::copy(vault.document(vault.first), lost));
                break;
        }
        const long residentBefore = maxResidentKilobytes();
        QElapsedTimer timer;
        timer.start();
        auto repository = vault.harness.make();
        ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
        EXPECT_FALSE(repository->needsRestore());
        EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second}));
        EXPECT_EQ(fileBytes(vault.manifest()), vault.currentBytes);
        EXPECT_EQ(toByteArray(runTask(repository->readPdf(vault.first))), toByteArray(pdfBytes(4000, 1)));
        EXPECT_THROW(runTask(repository->readPdf(vault.second)), VaultDocumentUnavailableException);
        EXPECT_EQ(repository->unavailableDocuments(), QSet<QString>{vault.second});
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_LT(maxResidentKilobytes() - residentBefore, 512 * 1024);
        // Anything but a regular file was moved aside, never opened.
        const bool special = damage == Damage::fifo || damage == Damage::link;
        EXPECT_EQ(setAside(vault.harness.path(QStringLiteral("documents")), vault.second + QStringLiteral(".pdf.aead"))
                      .size(),
                  special ? 1 : 0);
        EXPECT_EQ(fileBytes(victim), QByteArray("%PDF-precious"));
        // The rest of the Vault changes as before.
        EXPECT_NO_THROW(runTask(repository->importPdfBytes(pdfBytes(300, 3), std::nullopt, QStringLiteral("tres"))));
        EXPECT_NO_THROW(runTask(repository->createFolder(QStringLiteral("Y"))));
    }
}

// Bound to an account, the lost document waits for the account's copy.
TEST(VaultHostileFiles, ALostDocumentOfABoundVaultAsksForTheAccountsCopy) {
    TwoDocuments vault;
    vault.bindToAccount();
    const QByteArray sealed = fileBytes(vault.document(vault.first));
    ASSERT_TRUE(QFile::remove(vault.document(vault.first)));
    auto repository = vault.harness.make();
    ASSERT_EQ(runTask(repository->unlock(kPin)).status, VaultUnlockStatus::success);
    EXPECT_THROW(runTask(repository->readPdf(vault.first)), VaultRestoreRequiredException);
    EXPECT_EQ(toByteArray(runTask(repository->readPdf(vault.second))), toByteArray(pdfBytes(5000, 2)));
    EXPECT_EQ(repository->unavailableDocuments(), QSet<QString>{vault.first});
    // The file comes back (as a restore brings it): the document reads again.
    writeBytes(vault.document(vault.first), sealed);
    EXPECT_EQ(toByteArray(runTask(repository->readPdf(vault.first))), toByteArray(pdfBytes(4000, 1)));
    EXPECT_TRUE(repository->unavailableDocuments().isEmpty());
}

// A Vault without any manifest (its creation stopped before the first one, or every
// manifest was lost): one bound to an account waits for its cloud copy; one kept on
// this device only starts again from an empty manifest at once, and the documents
// still sealed on disk come back as recovered ones.
TEST(VaultHostileFiles, AVaultWithoutAnyManifestWaitsForACloudCopyOnlyWhenBoundToAnAccount) {
    struct Row {
        const char* what;
        bool bound;
        bool documentsLeft;
    };
    const Row rows[] = {{"local, empty store", false, false},
                        {"bound to an account", true, false},
                        {"local, documents left", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TwoDocuments vault;
        if (row.bound) vault.bindToAccount();
        for (const QString& name : QDir(vault.harness.vaultDirectory()).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::remove(vault.harness.path(name)));
        }
        if (!row.documentsLeft) {
            ASSERT_TRUE(QDir(vault.harness.path(QStringLiteral("documents"))).removeRecursively());
        }

        auto repository = unlocked(vault.harness);
        const QStringList recovered = row.documentsLeft ? sortedIds({vault.first, vault.second}) : QStringList();
        EXPECT_EQ(ids(repository->documents()), recovered);
        EXPECT_EQ(repository->needsRestore(), row.bound);
        EXPECT_EQ(QFileInfo::exists(vault.manifest()), !row.bound);
        if (!row.bound) {
            if (row.documentsLeft) {
                EXPECT_EQ(toByteArray(runTask(repository->readPdf(vault.first))), toByteArray(pdfBytes(4000, 1)));
            }
            const QString id =
                runTask(repository->importPdfBytes(pdfBytes(200, 4), std::nullopt, QStringLiteral("nuevo"))).id;
            repository->lock();
            repository = unlocked(vault.harness);
            EXPECT_EQ(ids(repository->documents()), sortedIds(recovered + QStringList{id}));
            EXPECT_FALSE(repository->needsRestore());
        } else {
            EXPECT_THROW(runTask(repository->createFolder(QStringLiteral("Z"))), VaultRestoreRequiredException);
        }
    }
}

// A sealed file that no manifest lists comes back as a recovered document when it
// opens as one of this Vault's (an import cut short between its file and its
// commit); anything else there (damaged, another Vault's, written during the unlock)
// stays on disk untouched: nothing is deleted on a guess.
TEST(VaultHostileFiles, UnlistedSealedFilesComeBackWhenTheyAreThisVaultsAndStayOtherwise) {
    TwoDocuments vault;
    // An import whose commit never happened: its file is there, no manifest lists it.
    QString cut;
    {
        auto repository = unlocked(vault.harness);
        cut = runTask(repository->importPdfBytes(pdfBytes(3000, 3), std::nullopt, QStringLiteral("tres"))).id;
        repository->lock();
    }
    writeBytes(vault.manifest(), vault.currentBytes);
    writeBytes(vault.manifest(QStringLiteral(".bak")), vault.backupBytes);
    const QString old = vault.document(QString(32, QLatin1Char('a')));
    const QString fresh = vault.document(QString(32, QLatin1Char('b')));
    const QString other = vault.harness.path(QStringLiteral("documents/notes.txt"));
    for (const QString& path : {old, fresh, other}) writeBytes(path, QByteArray(100, 'x'));
    const struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(encoded(old).constData(), past), 0);
    ASSERT_EQ(::utimes(encoded(other).constData(), past), 0);
    const struct timeval future[2] = {{4000000000, 0}, {4000000000, 0}};
    ASSERT_EQ(::utimes(encoded(fresh).constData(), future), 0);
    const QByteArray cutBytes = fileBytes(vault.document(cut));

    auto repository = unlocked(vault.harness);
    EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second, cut}));
    for (const VaultDocument& document : repository->documents()) {
        if (document.id == cut) {
            EXPECT_EQ(document.name, QStringLiteral("Recuperado 1.pdf"));
        }
    }
    EXPECT_EQ(toByteArray(runTask(repository->readPdf(cut))), toByteArray(pdfBytes(3000, 3)));
    EXPECT_EQ(fileBytes(vault.document(cut)), cutBytes);
    for (const QString& path : {old, fresh, other})
        EXPECT_EQ(fileBytes(path), QByteArray(100, 'x')) << path.toStdString();
    // Listed for good: the next unlock finds it once, under the same name.
    repository->lock();
    repository = unlocked(vault.harness);
    EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second, cut}));
}

// The newest manifest damaged (a flipped byte, as a disk error leaves it) or a link
// set at its name: the unlock falls back to the backup, which does not list the
// second document. Its sealed file is its only copy: no later unlock deletes it, and
// it comes back as a recovered document.
TEST(VaultHostileFiles, AManifestFallbackNeverCostsADocumentItsOnlyCopy) {
    for (const auto& [link, bound] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(link ? "a link at the manifest's name" : "a flipped byte");
        SCOPED_TRACE(bound ? "bound to an account" : "kept on this device only");
        TwoDocuments vault;
        if (bound) vault.bindToAccount();
        const QByteArray second = fileBytes(vault.document(vault.second));
        if (link) {
            const QString elsewhere = vault.harness.root.path() + QStringLiteral("/elsewhere");
            writeBytes(elsewhere, vault.currentBytes);
            ASSERT_TRUE(QFile::remove(vault.manifest()));
            ASSERT_EQ(::symlink(encoded(elsewhere).constData(), encoded(vault.manifest()).constData()), 0);
        } else {
            QByteArray damaged = vault.currentBytes;
            damaged[40] = static_cast<char>(damaged[40] ^ 0x01);
            writeBytes(vault.manifest(), damaged);
        }
        for (int unlock = 1; unlock <= 3; ++unlock) {
            SCOPED_TRACE(unlock);
            auto repository = unlocked(vault.harness);
            EXPECT_TRUE(ids(repository->documents()).contains(vault.first));
            EXPECT_EQ(fileBytes(vault.document(vault.second)), second);
            // Only a Vault with a cloud copy waits for it, and only after the fallback.
            EXPECT_EQ(repository->needsRestore(), bound && unlock == 1);
            if (!repository->needsRestore()) {
                EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second}));
                EXPECT_EQ(toByteArray(runTask(repository->readPdf(vault.second))), toByteArray(pdfBytes(5000, 2)));
            }
            repository->lock();
        }
        auto repository = unlocked(vault.harness);
        EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second}));
    }
}

// The sealed file of a deleted document, and the old version's file of a replaced
// one, outlived their unlink (a failed removal, a crash right after the commit): the
// next unlock removes them, unless a manifest was ever set aside as damaged (it may
// have listed them live).
TEST(VaultHostileFiles, SealedFilesOfDeletedDocumentsGoAtTheNextUnlockUnlessAManifestWasSetAside) {
    for (const bool setAsideBefore : {false, true}) {
        SCOPED_TRACE(setAsideBefore ? "a manifest set aside before" : "every manifest whole");
        TwoDocuments vault;
        const QByteArray firstBytes = fileBytes(vault.document(vault.first));
        const QByteArray secondBytes = fileBytes(vault.document(vault.second));
        QString replacement;
        {
            auto repository = unlocked(vault.harness);
            runTask(repository->deleteDocument(vault.first));
            replacement = runTask(repository->replacePdfBytes(vault.second, pdfBytes(6000, 5))).id;
            repository->lock();
        }
        writeBytes(vault.document(vault.first), firstBytes);
        writeBytes(vault.document(vault.second), secondBytes);
        if (setAsideBefore) writeBytes(vault.manifest(QStringLiteral(".corrupt-1700000000000000")), "damaged");

        auto repository = unlocked(vault.harness);
        EXPECT_EQ(ids(repository->documents()), QStringList{replacement});
        EXPECT_EQ(QFileInfo::exists(vault.document(vault.first)), setAsideBefore);
        EXPECT_EQ(QFileInfo::exists(vault.document(vault.second)), setAsideBefore);
        EXPECT_TRUE(QFileInfo::exists(vault.document(replacement)));
        EXPECT_EQ(toByteArray(runTask(repository->readPdf(replacement))), toByteArray(pdfBytes(6000, 5)));
    }
}

// A link at the document store's name, to another Vault's store: the unlock sets it
// aside unopened (this Vault's documents are then unavailable, nothing of the other
// Vault is read, written or deleted), and the next import makes a real store.
TEST(VaultHostileFiles, ALinkAtTheDocumentStoreIsSetAsideAndNothingGoesThroughIt) {
    VaultHarness otherHarness;
    QString otherId;
    {
        auto other = otherHarness.created(kPin);
        otherId = runTask(other->importPdfBytes(pdfBytes(2000, 7), std::nullopt, QStringLiteral("ajeno"))).id;
        other->lock();
    }
    const QString otherStore = otherHarness.path(QStringLiteral("documents"));
    const QString otherFile = otherStore + QStringLiteral("/") + otherId + QStringLiteral(".pdf.aead");
    const QByteArray otherBytes = fileBytes(otherFile);
    const struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(encoded(otherFile).constData(), past), 0);

    TwoDocuments vault;
    const QString store = vault.harness.path(QStringLiteral("documents"));
    ASSERT_TRUE(QDir().rename(store, vault.harness.path(QStringLiteral("documents-elsewhere"))));
    ASSERT_EQ(::symlink(encoded(otherStore).constData(), encoded(store).constData()), 0);
    const ino_t link = entryAt(store)->st_ino;

    auto repository = unlocked(vault.harness);
    EXPECT_EQ(ids(repository->documents()), sortedIds({vault.first, vault.second}));
    EXPECT_EQ(repository->unavailableDocuments(), (QSet<QString>{vault.first, vault.second}));
    EXPECT_THROW(runTask(repository->readPdf(vault.first)), VaultDocumentUnavailableException);
    const QStringList aside = setAside(vault.harness.vaultDirectory(), QStringLiteral("documents"));
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(entryAt(vault.harness.path(aside.front()))->st_ino, link);

    const QString added =
        runTask(repository->importPdfBytes(pdfBytes(1500, 8), std::nullopt, QStringLiteral("nuevo"))).id;
    EXPECT_TRUE(S_ISDIR(entryAt(store)->st_mode));
    EXPECT_TRUE(QFileInfo::exists(vault.document(added)));
    EXPECT_EQ(toByteArray(runTask(repository->readPdf(added))), toByteArray(pdfBytes(1500, 8)));
    runTask(repository->deleteDocument(vault.first));
    repository->lock();
    repository = unlocked(vault.harness);

    EXPECT_EQ(QDir(otherStore).entryList(QDir::Files), QStringList{otherId + QStringLiteral(".pdf.aead")});
    EXPECT_EQ(fileBytes(otherFile), otherBytes);
}

// Every file under a folder with its bytes, links and all, by relative path.
QMap<QString, QByteArray> contentsOf(const QString& directory) {
    QMap<QString, QByteArray> contents;
    QDirIterator it(directory, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(directory).relativeFilePath(path), fileBytes(path));
    }
    return contents;
}

// A link in place of the Vault folder itself (to the Vault's own files moved
// elsewhere, or to anything) is set aside unfollowed: the Vault opens as one whose
// files are gone (empty on this device only, waiting for its cloud copy when bound to
// an account), changes land in a new real folder, and nothing where the link led is
// read as the Vault's, written or removed.
TEST(VaultHostileFiles, ALinkAtTheVaultFolderIsSetAsideAndNothingGoesThroughIt) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound to an account" : "kept on this device only");
        TwoDocuments vault;
        if (bound) vault.bindToAccount();
        const QString folder = vault.harness.vaultDirectory();
        const QString elsewhere = vault.harness.root.path() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().rename(folder, elsewhere));
        ASSERT_EQ(::symlink(encoded(elsewhere).constData(), encoded(folder).constData()), 0);
        const ino_t link = entryAt(folder)->st_ino;
        const QMap<QString, QByteArray> before = contentsOf(elsewhere);

        auto repository = unlocked(vault.harness);
        ASSERT_TRUE(repository->isUnlocked());
        EXPECT_TRUE(repository->documents().isEmpty());
        EXPECT_EQ(repository->needsRestore(), bound);
        const QStringList aside = setAside(vault.harness.root.path(), QStringLiteral("vault"));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(entryAt(vault.harness.root.path() + QLatin1Char('/') + aside.front())->st_ino, link);
        if (!bound) {
            EXPECT_TRUE(S_ISDIR(entryAt(folder)->st_mode));
            const QString added =
                runTask(repository->importPdfBytes(pdfBytes(1500, 8), std::nullopt, QStringLiteral("nuevo"))).id;
            EXPECT_TRUE(S_ISREG(entryAt(vault.document(added))->st_mode));
            repository->lock();
            repository = unlocked(vault.harness);
            EXPECT_EQ(ids(repository->documents()), QStringList{added});
            EXPECT_EQ(toByteArray(runTask(repository->readPdf(added))), toByteArray(pdfBytes(1500, 8)));
        }
        repository->lock();
        EXPECT_EQ(contentsOf(elsewhere), before);
    }
}

// The same link put in while the Vault is open: the next change sets it aside and
// writes nothing through it either.
TEST(VaultHostileFiles, ALinkPutAtTheVaultFolderWhileOpenIsNotWrittenThrough) {
    TwoDocuments vault;
    auto repository = unlocked(vault.harness);
    const QString folder = vault.harness.vaultDirectory();
    const QString elsewhere = vault.harness.root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().rename(folder, elsewhere));
    ASSERT_EQ(::symlink(encoded(elsewhere).constData(), encoded(folder).constData()), 0);
    const QMap<QString, QByteArray> before = contentsOf(elsewhere);

    runTask(repository->renameDocument(vault.first, QStringLiteral("otro nombre")));
    EXPECT_EQ(contentsOf(elsewhere), before);
    EXPECT_EQ(setAside(vault.harness.root.path(), QStringLiteral("vault")).size(), 1);
    EXPECT_TRUE(S_ISDIR(entryAt(folder)->st_mode));
    // The Vault's folder is a real one again: what comes next lands there.
    const QString added = runTask(repository->importPdfBytes(pdfBytes(900, 4), std::nullopt, QStringLiteral("x"))).id;
    EXPECT_TRUE(S_ISREG(entryAt(vault.document(added))->st_mode));
    EXPECT_EQ(contentsOf(elsewhere), before);
}

QCoro::Task<void> unlockInto(VaultRepository& repository, QString pin, std::optional<VaultUnlockResult>* result) {
    auto unlocking = repository.unlock(std::move(pin));
    *result = co_await unlocking;
}

// Another process counting a wrong PIN holds the device record's lock: this one's
// attempt waits for it, then reads the count that process wrote and adds its own.
// Documents found again at two unlocks are told apart: the second takes the next
// number, not the first one's name again.
TEST(VaultHostileFiles, DocumentsFoundAgainAtTwoUnlocksTakeNamesOfTheirOwn) {
    TwoDocuments vault;
    // The current manifest rolled back to the backup's state: the second document is
    // listed by no manifest and comes back as a found one.
    writeBytes(vault.manifest(), vault.backupBytes);
    QString third;
    {
        auto repository = unlocked(vault.harness);
        third = runTask(repository->importPdfBytes(pdfBytes(6000, 3), std::nullopt, QStringLiteral("tres"))).id;
        repository->lock();
    }
    // The same again after the third document's commit: now the third is unlisted.
    writeBytes(vault.manifest(), fileBytes(vault.manifest(QStringLiteral(".bak"))));
    auto repository = unlocked(vault.harness);
    QMap<QString, QString> names;
    for (const VaultDocument& document : repository->documents()) names.insert(document.id, document.name);
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names.value(vault.second), QStringLiteral("Recuperado 1.pdf"));
    EXPECT_EQ(names.value(third), QStringLiteral("Recuperado 2.pdf"));
}

// A document found again, or added, reads with the same time in the session that
// made it as at every later unlock (as the manifest keeps it, in UTC), whatever zone
// the device's clock gives its time in.
TEST(VaultHostileFiles, ANewRecordsTimeReadsTheSameBeforeAndAfterTheNextUnlock) {
    TwoDocuments vault;
    writeBytes(vault.manifest(), vault.backupBytes);
    // The device's clock in local time, as the program's is.
    *vault.harness.clock.current =
        DateTime::fromMicrosecondsSinceEpoch(vault.harness.clock.current->microsecondsSinceEpoch(), false);
    QMap<QString, QString> times;
    {
        auto repository = unlocked(vault.harness);
        runTask(repository->importPdfBytes(pdfBytes(3000, 5), std::nullopt, QStringLiteral("nuevo")));
        for (const VaultDocument& document : repository->documents()) {
            times.insert(document.id, document.createdAt.toIso8601());
        }
        repository->lock();
    }
    ASSERT_EQ(times.size(), 3);
    auto repository = unlocked(vault.harness);
    QMap<QString, QString> reread;
    for (const VaultDocument& document : repository->documents()) {
        reread.insert(document.id, document.createdAt.toIso8601());
    }
    EXPECT_EQ(reread, times);
}

TEST(VaultHostileFiles, AWrongPinWaitsForAnotherProcessHoldingTheDeviceRecord) {
    TwoDocuments vault;
    const QString lockFile = vault.harness.root.path() + QStringLiteral("/device-record.lock");
    const int other = ::open(encoded(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    VaultRepositoryOptions options;
    options.secretBackend = vault.harness.backend;
    options.now = vault.harness.clock.function();
    options.keyDerivation = vault.harness.derivation.function();
    options.deviceRecordLockFile = lockFile;
    VaultRepository repository(vault.harness.vaultDirectory(), std::move(options));
    std::optional<VaultUnlockResult> result;
    auto waiting = unlockInto(repository, QStringLiteral("9999"), &result);
    EXPECT_FALSE(testing::waitUntil([&] { return result.has_value(); }, 300));
    // Meanwhile the other process counted its own wrong PIN.
    VaultDeviceRecord record = VaultDeviceRecord::fromJson(vault.harness.backend->entries.at(kDeviceKey));
    EXPECT_EQ(record.failures, 0);
    vault.harness.backend->entries[kDeviceKey] = record.withFailure(vault.harness.clock.milliseconds()).toJson();
    ::close(other);

    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, VaultUnlockStatus::wrongPin);
    EXPECT_EQ(VaultDeviceRecord::fromJson(vault.harness.backend->entries.at(kDeviceKey)).failures, 2);
}

// A process that took the device record's lock and was then stopped (kill -STOP)
// never lets go: an unlock waits a bounded time and gives up with the retry text,
// nothing read, derived or counted; once the holder is gone, unlocks work again.
TEST(VaultHostileFiles, AStuckHolderOfTheDeviceRecordLockBlocksAnUnlockOnlyForABoundedTime) {
    TwoDocuments vault;
    const QString lockFile = vault.harness.root.path() + QStringLiteral("/device-record.lock");
    const QByteArray lockPath = encoded(lockFile);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child: only calls that are safe after a fork.
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    VaultRepositoryOptions options;
    options.secretBackend = vault.harness.backend;
    options.now = vault.harness.clock.function();
    options.keyDerivation = vault.harness.derivation.function();
    options.deviceRecordLockFile = lockFile;
    options.deviceRecordLockWait = std::chrono::milliseconds(1500);
    VaultRepository repository(vault.harness.vaultDirectory(), std::move(options));
    const int derivations = *vault.harness.derivation.calls;
    for (const QString& pin : {QStringLiteral("9999"), kPin}) {
        QElapsedTimer timer;
        timer.start();
        try {
            runTask(repository.unlock(pin));
            ADD_FAILURE() << "unlocked past a stuck holder";
        } catch (const StateError& busy) {
            EXPECT_EQ(busy.message(), QStringLiteral("Otro programa está usando la Bóveda. Intentá de nuevo."));
        }
        EXPECT_GE(timer.elapsed(), 1400);
        EXPECT_LT(timer.elapsed(), 10000);
    }
    EXPECT_FALSE(repository.isUnlocked());
    EXPECT_EQ(*vault.harness.derivation.calls, derivations);
    EXPECT_EQ(VaultDeviceRecord::fromJson(vault.harness.backend->entries.at(kDeviceKey)).failures, 0);

    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(runTask(repository.unlock(kPin)).status, VaultUnlockStatus::success);
}

// Whatever the umask, the Vault's folders are 0700 and its files 0600.
TEST(VaultHostileFiles, VaultFilesAndFoldersArePrivateWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    TwoDocuments vault;
    ::umask(previous);
    for (const QString& path : {vault.harness.vaultDirectory(), vault.harness.path(QStringLiteral("documents"))}) {
        EXPECT_EQ(entryAt(path)->st_mode & 07777, 0700u) << path.toStdString();
    }
    for (const QString& path :
         {vault.manifest(), vault.manifest(QStringLiteral(".bak")), vault.document(vault.first)}) {
        EXPECT_EQ(entryAt(path)->st_mode & 07777, 0600u) << path.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
