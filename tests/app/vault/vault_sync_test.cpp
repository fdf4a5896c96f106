// Merging another device's sealed snapshot, capturing this Vault's sealed objects and
// the fingerprints the synchronisation compares: two devices with the same keys,
// changed apart, merge each other's snapshots into the same records.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <filesystem>

#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_manifest.h"
#include "app/vault/vault_repository.h"
#include "app/vault/vault_sync.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::pdfBytes;
using testing::runTask;
using testing::VaultHarness;

// Each Vault here is created with this PIN, and a cloned device is unlocked with it too, because
// the copied device record came from the Vault the PIN was set on.
const QString kPin = QStringLiteral("1234");

// A second device of the same Vault: its files and its device record, copied.
void cloneDevice(const VaultHarness& from, VaultHarness& to) {
    // The copy runs with the recursive option only, so a file that already exists in the target
    // makes it throw. The target harness therefore must not hold a Vault yet.
    std::filesystem::copy(from.vaultDirectory().toStdString(), to.vaultDirectory().toStdString(),
                          std::filesystem::copy_options::recursive);
    // The entries hold the device record. Without them the copied files would sit on a device that
    // has no record to unlock them with. The assignment replaces whatever the target held.
    to.backend->entries = from.backend->entries;
}

// One simulated device: its storage and the repository that works on it. The vault pointer starts
// null and is set by whoever builds the device, so none of the helpers may be called before that.
// Members are destroyed in reverse order, so the repository goes before the harness whose files it
// uses.
struct Device {
    VaultHarness harness;
    std::unique_ptr<VaultRepository> vault;

    // Imports a 300-byte sample. Tests that must tell contents apart pass different seeds; with
    // the default seed, content is built from the same arguments each time.
    VaultDocument import(const QString& name, std::optional<QString> folder = std::nullopt, std::uint8_t seed = 1) {
        return runTask(vault->importPdfBytes(pdfBytes(300, seed), std::move(folder), name));
    }
    // Covers records, tombstones included, and not the document files, so two devices can match
    // here while one of them lacks a file.
    QString fingerprint() { return runTask(vault->currentSyncStateFingerprint()); }
    VaultEncryptedSyncCapture capture() { return runTask(vault->captureEncryptedSyncState()); }
    // Only the sealed objects cross over. The fingerprint inside the capture stays behind, so the
    // merge has to learn the other device's state from the sealed manifest itself.
    VaultMergeResult merge(const VaultEncryptedSyncCapture& capture) {
        return runTask(vault->mergeEncryptedObjectsWithReport(capture.objects));
    }
    // Collects the names of the listed documents; deleted ones do not appear, since documents()
    // leaves them out.
    QStringList names() {
        QStringList result;
        for (const VaultDocument& document : vault->documents()) result.append(document.name);
        // Sorting removes the dependence on the order of documents(), so lists from two devices
        // compare directly and checks can rely on "Dos..." standing before "Uno...".
        result.sort();
        return result;
    }
    // Unlike names(), this keeps the order folders() returns, so comparing two devices compares
    // that order as well.
    QStringList folderNames() {
        QStringList result;
        for (const VaultFolder& folder : vault->folders()) result.append(folder.name);
        return result;
    }
};

// Device one with a created Vault, device two a copy of it (restarted and unlocked).
std::pair<std::unique_ptr<Device>, std::unique_ptr<Device>> twoDevices(const std::function<void(Device&)>& common) {
    // The devices are handed out through unique_ptr, so each keeps its address when the pair is
    // moved to the caller.
    auto one = std::make_unique<Device>();
    one->vault = one->harness.created(kPin);
    // Must run before the copy: whatever it creates then has the same ids and revisions on both
    // devices, which is what makes later changes count as changes to the same record.
    if (common) common(*one);
    auto two = std::make_unique<Device>();
    // Copies what device one has stored, while its own repository stays open and unlocked.
    cloneDevice(one->harness, two->harness);
    // make() is used here rather than created(), so device two opens the copied files and does not
    // set up a Vault with other keys.
    two->vault = two->harness.make();
    runTask(two->vault->unlock(kPin));
    return {std::move(one), std::move(two)};
}

// Finds a folder by its exact current name and returns the first match, or an empty string when
// there is none. After a rename only the new name finds it.
QString folderId(VaultRepository& vault, const QString& name) {
    for (const VaultFolder& folder : vault.folders()) {
        if (folder.name == name) return folder.id;
    }
    return {};
}

// Same lookup for documents. Names carry their extension: a document renamed to "Uno" is found as
// "Uno.pdf", and the bare "Uno" gives an empty id.
QString documentId(VaultRepository& vault, const QString& name) {
    for (const VaultDocument& document : vault.documents()) {
        if (document.name == name) return document.id;
    }
    return {};
}

// ---- two devices changed apart ----------------------------------------------------------

struct Scenario {
    // Goes into SCOPED_TRACE, so a failed check names the scenario it came from.
    const char* what;
    // Runs on device one before it is copied, so both devices start from its result.
    std::function<void(Device&)> common;
    // This and changeTwo run after the copy and with no exchange between them, so neither device
    // knows of the other's change until the merge.
    std::function<void(Device&)> changeOne;
    std::function<void(Device&)> changeTwo;
    // What the merged Vault must show (on either device).
    std::function<void(Device&)> check;
};

// Builds the table of conflicts. The lambdas look ids up by name on the device they are given
// instead of capturing them, so the same check can run on either device.
std::vector<Scenario> scenarios() {
    return {
        {"folder renamed on both",
         [](Device& d) { runTask(d.vault->createFolder(QStringLiteral("Origen"))); },
         [](Device& d) { runTask(d.vault->renameFolder(folderId(*d.vault, QStringLiteral("Origen")), QStringLiteral("Uno"))); },
         [](Device& d) { runTask(d.vault->renameFolder(folderId(*d.vault, QStringLiteral("Origen")), QStringLiteral("Dos"))); },
         [](Device& d) {
             // Which name survives depends on the revisions the two renames received, so both
             // outcomes are accepted. That the devices agree on one of them is asserted by the
             // test that runs the table.
             const QStringList names = d.folderNames();
             EXPECT_TRUE(names == QStringList{QStringLiteral("Uno")} || names == QStringList{QStringLiteral("Dos")});
         }},
        {"document renamed on both: the other name becomes a conflict copy",
         [](Device& d) { d.import(QStringLiteral("Informe.pdf")); },
         [](Device& d) { runTask(d.vault->renameDocument(documentId(*d.vault, QStringLiteral("Informe.pdf")), QStringLiteral("Uno"))); },
         [](Device& d) { runTask(d.vault->renameDocument(documentId(*d.vault, QStringLiteral("Informe.pdf")), QStringLiteral("Dos"))); },
         [](Device& d) {
             const QStringList names = d.names();
             // A failed ASSERT leaves only this lambda. It keeps the index accesses below from
             // reading past a short list, while the calling test carries on.
             ASSERT_EQ(names.size(), 2);
             // Either document may be the copy: "Dos.pdf" with "Uno (copia en conflicto ...).pdf",
             // or the other way round. Sorting puts the "Dos" name first in both cases, so the
             // prefixes are enough.
             EXPECT_TRUE(names[0].startsWith(QStringLiteral("Dos")) && names[1].startsWith(QStringLiteral("Uno")));
             // Joining the names lets one search find the conflict mark on whichever of the two
             // carries it.
             EXPECT_TRUE(names.join(u'|').contains(QStringLiteral(" (copia en conflicto ")));
         }},
        {"document deleted on one, renamed on the other",
         [](Device& d) { d.import(QStringLiteral("Informe.pdf")); },
         [](Device& d) { runTask(d.vault->deleteDocument(documentId(*d.vault, QStringLiteral("Informe.pdf")))); },
         [](Device& d) { runTask(d.vault->renameDocument(documentId(*d.vault, QStringLiteral("Informe.pdf")), QStringLiteral("Nuevo"))); },
         [](Device& d) {
             const QStringList names = d.names();
             ASSERT_EQ(names.size(), 1);
             // The rename is not lost to the deletion, but it does not revive the original either:
             // the document comes back as a copy, so plain "Nuevo.pdf" would be wrong here.
             EXPECT_TRUE(names[0].startsWith(QStringLiteral("Nuevo (copia en conflicto "))) << names[0].toStdString();
         }},
        {"folder deleted on one, renamed on the other, each side adds a document",
         [](Device& d) { runTask(d.vault->createFolder(QStringLiteral("Carpeta"))); },
         [](Device& d) {
             // The folder is deleted while empty. The document imported next goes outside any
             // folder, so it does not depend on how the folder conflict ends.
             runTask(d.vault->deleteFolder(folderId(*d.vault, QStringLiteral("Carpeta"))));
             d.import(QStringLiteral("Uno.pdf"), std::nullopt, 2);
         },
         [](Device& d) {
             runTask(d.vault->renameFolder(folderId(*d.vault, QStringLiteral("Carpeta")), QStringLiteral("Renombrada")));
             // The lookup uses the new name because the rename has already taken effect. With
             // "Carpeta" it would give an empty id.
             d.import(QStringLiteral("Dos.pdf"), folderId(*d.vault, QStringLiteral("Renombrada")), 3);
         },
         [](Device& d) {
             EXPECT_EQ(d.names(), (QStringList{QStringLiteral("Dos.pdf"), QStringLiteral("Uno.pdf")}));
             // For a folder the rename outlives the deletion and the name stays plain. A document
             // in the same situation would come back under a conflict name.
             EXPECT_EQ(d.folderNames(), QStringList{QStringLiteral("Renombrada")});
         }},
        {"document replaced on both: one twin takes the conflict name, both stay in its folder",
         [](Device& d) {
             // The document is placed in a folder so the check can tell whether the conflict copy
             // keeps that folder or falls back to none.
             const VaultFolder folder = runTask(d.vault->createFolder(QStringLiteral("Carpeta")));
             d.import(QStringLiteral("Contrato.pdf"), folder.id, 4);
         },
         [](Device& d) { runTask(d.vault->replacePdfBytes(documentId(*d.vault, QStringLiteral("Contrato.pdf")), pdfBytes(300, 8))); },
         [](Device& d) { runTask(d.vault->replacePdfBytes(documentId(*d.vault, QStringLiteral("Contrato.pdf")), pdfBytes(300, 9))); },
         [](Device& d) {
             const QStringList names = d.names();
             ASSERT_EQ(names.size(), 2);
             // The copy sorts first because the names differ after "Contrato", where a space
             // (0x20) precedes the dot (0x2E). Index 1 is therefore the document that kept its
             // name.
             EXPECT_EQ(names[1], QStringLiteral("Contrato.pdf"));
             EXPECT_TRUE(names[0].startsWith(QStringLiteral("Contrato (copia en conflicto "))) << names[0].toStdString();
             for (const VaultDocument& document : d.vault->documents()) {
                 // Applies to both twins: the copy must lie in the folder of the original.
                 EXPECT_EQ(document.folderId, folderId(*d.vault, QStringLiteral("Carpeta")));
             }
         }},
        {"document renamed on one, moved on the other: the copy lies next to the kept one",
         [](Device& d) {
             runTask(d.vault->createFolder(QStringLiteral("Destino")));
             d.import(QStringLiteral("Informe.pdf"));
         },
         [](Device& d) { runTask(d.vault->renameDocument(documentId(*d.vault, QStringLiteral("Informe.pdf")), QStringLiteral("Nuevo"))); },
         [](Device& d) {
             // A move changes the folder and leaves the name alone, so the two devices alter
             // different fields of one record. This still counts as a conflict and is not combined
             // into one document.
             runTask(d.vault->moveDocument(documentId(*d.vault, QStringLiteral("Informe.pdf")),
                                           folderId(*d.vault, QStringLiteral("Destino"))));
         },
         [](Device& d) {
             const QList<VaultDocument> documents = d.vault->documents();
             ASSERT_EQ(documents.size(), 2);
             // Compares the two folders with each other and not with "Destino", since the kept
             // version may be the renamed one, which was never moved.
             EXPECT_EQ(documents[0].folderId, documents[1].folderId);
             // The order of documents() is not relied on, so both names are searched at once for
             // the conflict mark.
             EXPECT_TRUE((documents[0].name + documents[1].name).contains(QStringLiteral(" (copia en conflicto ")));
         }},
        {"a document moved into a folder that the other device deleted brings it back",
         [](Device& d) {
             // Two levels are needed: bringing back only the child would leave it pointing at a
             // deleted parent.
             const VaultFolder parent = runTask(d.vault->createFolder(QStringLiteral("Padre")));
             runTask(d.vault->createFolder(QStringLiteral("Hija"), parent.id));
             d.import(QStringLiteral("Suelto.pdf"));
         },
         [](Device& d) {
             // Device one still has both folders at this point, so the move is an ordinary one
             // there. The conflict appears only when the other device's deletions arrive.
             runTask(d.vault->moveDocument(documentId(*d.vault, QStringLiteral("Suelto.pdf")),
                                           folderId(*d.vault, QStringLiteral("Hija"))));
         },
         [](Device& d) {
             // The child is deleted first, then the parent, so on this device both records are
             // deleted when the merge asks for the child.
             runTask(d.vault->deleteFolder(folderId(*d.vault, QStringLiteral("Hija"))));
             runTask(d.vault->deleteFolder(folderId(*d.vault, QStringLiteral("Padre"))));
         },
         [](Device& d) {
             EXPECT_EQ(d.folderNames(), (QStringList{QStringLiteral("Hija"), QStringLiteral("Padre")}));
             const QString child = folderId(*d.vault, QStringLiteral("Hija"));
             // value(0) gives a default-constructed document when the list is empty, so a lost
             // document shows up as a failed comparison and not as an access out of range.
             EXPECT_EQ(d.vault->documents().value(0).folderId, child);
             for (const VaultFolder& folder : d.vault->folders()) {
                 if (folder.id == child) {
                     // The child must come back under its former parent, not at the top level.
                     EXPECT_EQ(folder.parentId, folderId(*d.vault, QStringLiteral("Padre")));
                 }
             }
         }},
    };
}

// Each scenario is merged crosswise: device one takes device two's snapshot and the reverse. The
// devices must agree with each other, a repeat of the same merge must give the same result, and a
// further exchange must find nothing to do.
TEST(VaultMerge, TwoDevicesChangedApartEndWithTheSameRecordsWhicheverMergesFirst) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.what);
        auto [one, two] = twoDevices(scenario.common);
        scenario.changeOne(*one);
        scenario.changeTwo(*two);
        // A third device: device two's state, to merge the same snapshot again.
        Device again;
        // Copied after device two's change and before any merge, so this device stands exactly
        // where device two stood when its snapshot was taken.
        cloneDevice(two->harness, again.harness);
        again.vault = again.harness.make();
        runTask(again.vault->unlock(kPin));

        // Both snapshots are taken before either merge. If device two's merge used a capture made
        // after device one had merged, it would receive a settled state and never resolve the
        // conflict itself.
        const VaultEncryptedSyncCapture fromOne = one->capture();
        const VaultEncryptedSyncCapture fromTwo = two->capture();
        // True in each scenario, because each snapshot holds a change its receiver lacks.
        EXPECT_TRUE(one->merge(fromTwo).committed);
        EXPECT_TRUE(two->merge(fromOne).committed);
        // Equal fingerprints mean equal records down to ids, ancestors and tombstones. The name
        // comparisons that follow add a readable message when something differs.
        EXPECT_EQ(one->fingerprint(), two->fingerprint());
        EXPECT_EQ(one->names(), two->names());
        EXPECT_EQ(one->folderNames(), two->folderNames());
        scenario.check(*one);
        scenario.check(*two);
        // The same inputs give the same outcome, run after run.
        EXPECT_TRUE(again.merge(fromOne).committed);
        // Holds only if a conflict copy gets its id and other record fields from the merge inputs.
        // A random id or the current time in the record would make two runs of one merge differ.
        EXPECT_EQ(again.fingerprint(), two->fingerprint());

        // Every live document opens, conflict copies included, and the next exchange
        // finds nothing new.
        for (const VaultDocument& document : one->vault->documents()) {
            // The id comes from device one and is read on both devices, which also proves that
            // conflict copies carry the same id on each. Five bytes suffice to tell a PDF from a
            // failed read.
            EXPECT_EQ(testing::toByteArray(runTask(one->vault->readPdf(document.id))).left(5), QByteArray("%PDF-"));
            EXPECT_EQ(testing::toByteArray(runTask(two->vault->readPdf(document.id))).left(5), QByteArray("%PDF-"));
        }
        const VaultEncryptedSyncCapture nextOne = one->capture();
        // The first object of a capture is the sealed manifest, and that is the one this call
        // expects.
        EXPECT_TRUE(runTask(two->vault->containsEncryptedManifest(nextOne.objects.front().second)));
        // Being covered and having nothing to commit must go together; otherwise two synchronised
        // devices would keep writing new states for each other.
        EXPECT_FALSE(two->merge(nextOne).committed);
        EXPECT_FALSE(one->merge(two->capture()).committed);

        // A restart reads the merged Vault back.
        auto restarted = one->harness.make();
        // A repository freshly built over the same directory knows only what was stored, so the
        // matching fingerprint shows the merge reached the disk and not just memory.
        runTask(restarted->unlock(kPin));
        EXPECT_EQ(runTask(restarted->currentSyncStateFingerprint()), one->fingerprint());
    }
}

// Checks which side wins, which the scenario table leaves open. Revisions are not known in
// advance, so the test either reads them from both manifests or accepts both winners and checks
// that the rest fits.
TEST(VaultMerge, ResolvesEachScenarioByItsFixedRule) {
    // Folder renamed on both: the lower revision's name wins.
    {
        auto [one, two] = twoDevices([](Device& d) { runTask(d.vault->createFolder(QStringLiteral("Origen"))); });
        // The folder was created before the copy, so this id names it on both devices.
        const QString id = folderId(*one->vault, QStringLiteral("Origen"));
        runTask(one->vault->renameFolder(id, QStringLiteral("Uno")));
        runTask(two->vault->renameFolder(id, QStringLiteral("Dos")));
        // Taken before the merge, since both the expectation and the merge have to use the same
        // remote state.
        const VaultEncryptedSyncCapture fromTwo = two->capture();
        // Device one's master key opens device two's manifest because the copy shares the keys.
        // The associated data ties the manifest to the Vault id, so both must match.
        SecretBytes plaintext = vault::open(fromTwo.objects.front().second, one->vault->exportMasterKeyForBiometricEnrollment(),
                                            vault::manifestAad(one->vault->vaultId()));
        const VaultManifest remote = vault::parseManifest(std::move(plaintext), one->vault->vaultId());
        // Device one's own manifest has to be read before merge(), which may replace the revision
        // the expectation is computed from.
        SecretBytes local = vault::open(one->capture().objects.front().second,
                                        one->vault->exportMasterKeyForBiometricEnrollment(),
                                        vault::manifestAad(one->vault->vaultId()));
        const VaultManifest mine = vault::parseManifest(std::move(local), one->vault->vaultId());
        // Works out the winner as the merge should. With revision "0a..." on device one and
        // "f3..." on device two, the first is lower and "Uno" is expected; swapped, it is "Dos".
        const QString expected = mine.folders.find(id)->revision < remote.folders.find(id)->revision ? "Uno" : "Dos";
        one->merge(fromTwo);
        EXPECT_EQ(one->folderNames(), QStringList{expected});
    }
    // Document renamed on both: the lower revision keeps the id, the other becomes a copy
    // with the same content; deleted on one side: the id stays deleted, the named version
    // is the copy.
    for (const bool deleteOnOne : {false, true}) {
        SCOPED_TRACE(deleteOnOne ? "deleted on one" : "renamed on both");
        auto [one, two] = twoDevices([](Device& d) {
            const VaultFolder folder = runTask(d.vault->createFolder(QStringLiteral("Carpeta")));
            d.import(QStringLiteral("Informe.pdf"), folder.id, 7);
        });
        // Shared by both devices, and later used to tell the original from the copy.
        const QString id = documentId(*one->vault, QStringLiteral("Informe.pdf"));
        // Read before the change, because after a deletion this id can no longer be read on device
        // one.
        const QByteArray content = testing::toByteArray(runTask(one->vault->readPdf(id)));
        if (deleteOnOne) {
            runTask(one->vault->deleteDocument(id));
        } else {
            runTask(one->vault->renameDocument(id, QStringLiteral("Uno")));
        }
        // Device two renames in both rounds; only device one's side of the conflict varies.
        runTask(two->vault->renameDocument(id, QStringLiteral("Dos")));
        one->merge(two->capture());
        const QList<VaultDocument> documents = one->vault->documents();
        if (deleteOnOne) {
            ASSERT_EQ(documents.size(), 1);
            // The deletion stays attached to the old id, so the surviving version must live under
            // a new one.
            EXPECT_NE(documents[0].id, id);
            EXPECT_TRUE(documents[0].name.startsWith(QStringLiteral("Dos (copia en conflicto ")));
            EXPECT_EQ(documents[0].folderId, folderId(*one->vault, QStringLiteral("Carpeta")));
            // Objects are sealed with their document id as associated data, so the copy needs an
            // object sealed for its new id. Reading it back proves that the content was carried
            // over and not merely the record.
            EXPECT_EQ(testing::toByteArray(runTask(one->vault->readPdf(documents[0].id))), content);
        } else {
            ASSERT_EQ(documents.size(), 2);
            // The kept document is recognised by its id, not its position, since the order of
            // documents() is not relied on.
            const VaultDocument& kept = documents[0].id == id ? documents[0] : documents[1];
            const VaultDocument& copy = documents[0].id == id ? documents[1] : documents[0];
            EXPECT_TRUE(kept.name == QStringLiteral("Uno.pdf") || kept.name == QStringLiteral("Dos.pdf"));
            // The copy must bear the name that lost. If "Uno.pdf" was kept, the copy starts with
            // "Dos (copia en conflicto ", and the reverse.
            const QString other = kept.name == QStringLiteral("Uno.pdf") ? QStringLiteral("Dos") : QStringLiteral("Uno");
            EXPECT_TRUE(copy.name.startsWith(other + QStringLiteral(" (copia en conflicto "))) << copy.name.toStdString();
            // A copy is not a new document in time: it takes over the creation time of the
            // original.
            EXPECT_EQ(copy.createdAt, kept.createdAt);
            EXPECT_EQ(testing::toByteArray(runTask(one->vault->readPdf(copy.id))), content);
        }
    }
}

// Covers the merges without a conflict: an older snapshot, a newer one, and one with the same
// records. Only the newer one may commit, though the last may still repair a file.
TEST(VaultMerge, ARecordThatDescendsFromTheOtherWinsAndAnIdenticalSnapshotWritesNothing) {
    auto [one, two] = twoDevices([](Device& d) { d.import(QStringLiteral("A.pdf")); });
    // Captured before the rename, so its record for A.pdf is an ancestor of the one device one
    // will hold.
    const VaultEncryptedSyncCapture before = one->capture();
    runTask(one->vault->renameDocument(documentId(*one->vault, QStringLiteral("A.pdf")), QStringLiteral("B")));
    // The older snapshot: the local record descends from it, nothing changes.
    int notified = 0;
    // Counts notifications; a merge that changes nothing must not wake the listeners.
    one->vault->addListener([&] { ++notified; });
    const QString fingerprint = one->fingerprint();
    EXPECT_FALSE(one->merge(before).committed);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(one->fingerprint(), fingerprint);
    // The newer one replaces the record on the other device.
    EXPECT_TRUE(two->merge(one->capture()).committed);
    // A plain replacement: device two made no change of its own, so no conflict copy appears.
    EXPECT_EQ(two->names(), QStringList{QStringLiteral("B.pdf")});

    // Same records, a local document file missing, no restore pending: no commit, but
    // the lost file comes back from the snapshot.
    const QString id = documentId(*two->vault, QStringLiteral("B.pdf"));
    // The stored file is named after the document id, so renames do not change this path.
    const QString file = two->harness.path(QStringLiteral("documents/") + id + QStringLiteral(".pdf.aead"));
    ASSERT_TRUE(QFile::remove(file));
    // Reads the sealed bytes for comparison after the merge. The init capture is needed because a
    // structured binding cannot be captured directly before C++20.
    const QByteArray manifestBefore = [&two = two] {
        QFile manifest(two->harness.path(QStringLiteral("manifest.v1.aead")));
        manifest.open(QIODevice::ReadOnly);
        return manifest.readAll();
    }();
    // The committed flag speaks of records only. It stays false here although the merge does write
    // a file.
    EXPECT_FALSE(two->merge(one->capture()).committed);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(testing::toByteArray(runTask(two->vault->readPdf(id))), testing::toByteArray(runTask(one->vault->readPdf(id))));
    QFile manifest(two->harness.path(QStringLiteral("manifest.v1.aead")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    // The sealed bytes are compared, not the parsed records, so a manifest that was written anew
    // with different bytes would be noticed even if it listed the same things.
    EXPECT_EQ(manifest.readAll(), manifestBefore);
}

// Two ways into the waiting state are tried: the whole directory gone, and only the manifest files
// gone. In both, a merge of the other device's snapshot has to end the wait.
TEST(VaultMerge, APendingRestoreIsCommittedFromTheSnapshotWithItsFiles) {
    auto [one, two] = twoDevices([](Device& d) {
        d.import(QStringLiteral("A.pdf"), std::nullopt, 1);
        d.import(QStringLiteral("B.pdf"), std::nullopt, 2);
    });
    // Device two, bound to the account whose copy it syncs, lost its whole Vault
    // directory: it opens empty and waits for a restore.
    two->vault->lock();
    // The directory is removed while the Vault is locked, and the unlock below meets the empty
    // place.
    ASSERT_TRUE(QDir(two->harness.vaultDirectory()).removeRecursively());
    const QString deviceKey = QStringLiteral("pdf_quorvel.vault.device.v1");
    // The device record lives in the backend and not in the directory, so it survives the loss. It
    // is edited and stored again before unlock, which reads the pairing from it.
    VaultDeviceRecord record = VaultDeviceRecord::fromJson(two->harness.backend->entries.at(deviceKey));
    record.pairedInstanceUrl = QStringLiteral("https://cloud.example.org");
    record.pairedUserId = QStringLiteral("user-1");
    two->harness.backend->entries[deviceKey] = record.toJson();
    runTask(two->vault->unlock(kPin));
    ASSERT_TRUE(two->vault->needsRestore());
    // While a restore is pending the capture throws, so the empty state cannot be handed on as
    // this device's contents.
    EXPECT_THROW(two->capture(), VaultRestoreRequiredException);
    // Not covered, because none of the records that the manifest lists is here yet.
    EXPECT_FALSE(runTask(two->vault->containsEncryptedManifest(one->capture().objects.front().second)));

    int notified = 0;
    two->vault->addListener([&] { ++notified; });
    EXPECT_TRUE(two->merge(one->capture()).committed);
    // One merge gives one notification, however many documents it brings in.
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(two->vault->needsRestore());
    EXPECT_EQ(two->fingerprint(), one->fingerprint());
    for (const VaultDocument& document : one->vault->documents()) {
        // Both buffers are temporaries that live until the comparison is done, so the views into
        // them stay valid for as long as they are used.
        EXPECT_EQ(runTask(two->vault->readPdf(document.id)).view(), runTask(one->vault->readPdf(document.id)).view());
    }
    // An identical snapshot while a restore is pending still commits (and clears it).
    auto [three, four] = twoDevices([](Device& d) { d.import(QStringLiteral("A.pdf")); });
    four->vault->lock();
    // Bound before the unlock, just as the pairing fields were written before it above, so that
    // the missing manifest leads to a pending restore.
    four->harness.bindToAccount();
    // Removes the manifest and its .bak file but leaves the document objects in place, so only the
    // records need to come back.
    for (const char* name : {"manifest.v1.aead", "manifest.v1.aead.bak"}) QFile::remove(four->harness.path(name));
    runTask(four->vault->unlock(kPin));
    ASSERT_TRUE(four->vault->needsRestore());
    // Contrast with the repair of a lost file, where an equal snapshot commits nothing: the
    // pending restore is itself a reason to commit.
    EXPECT_TRUE(four->merge(three->capture()).committed);
    EXPECT_FALSE(four->vault->needsRestore());
    EXPECT_EQ(four->names(), QStringList{QStringLiteral("A.pdf")});
}

// A conflict yields two documents, and both need content. Device one has lost its own file, so
// both have to be served from the object in the snapshot.
TEST(VaultMerge, ADivergedDocumentWhoseLocalFileIsMissingTakesTheRemoteObject) {
    auto [one, two] = twoDevices([](Device& d) { d.import(QStringLiteral("Informe.pdf")); });
    const QString id = documentId(*one->vault, QStringLiteral("Informe.pdf"));
    // Read on device two before the renames. Both devices hold the same content, so it is the
    // expected value for the kept document and for the copy.
    const QByteArray content = testing::toByteArray(runTask(two->vault->readPdf(id)));
    runTask(one->vault->renameDocument(id, QStringLiteral("Uno")));
    runTask(two->vault->renameDocument(id, QStringLiteral("Dos")));
    // Removed after the rename, so the local record is a full party to the conflict and only its
    // file is gone.
    ASSERT_TRUE(QFile::remove(one->harness.path(QStringLiteral("documents/") + id + QStringLiteral(".pdf.aead"))));
    EXPECT_TRUE(one->merge(two->capture()).committed);
    // Without this check, an empty list would let the loop below pass without comparing anything.
    ASSERT_EQ(one->vault->documents().size(), 2);
    for (const VaultDocument& document : one->vault->documents()) {
        EXPECT_EQ(testing::toByteArray(runTask(one->vault->readPdf(document.id))), content);
    }
}

// A snapshot must hold one manifest of this Vault and, beyond it, only objects of live documents
// that the manifest lists, each once. Anything else is refused as a whole and leaves the records
// untouched.
TEST(VaultMerge, RefusesASnapshotThatDoesNotHoldExactlyTheVerifiedObjects) {
    auto [one, two] = twoDevices([](Device& d) {
        d.import(QStringLiteral("A.pdf"), std::nullopt, 1);
        d.import(QStringLiteral("B.pdf"), std::nullopt, 2);
    });
    const QString deletedId = documentId(*two->vault, QStringLiteral("B.pdf"));
    // Taken before the deletion, because later captures leave out the object of a deleted
    // document.
    const QByteArray deletedObject = two->capture().objects.back().second;
    runTask(two->vault->deleteDocument(deletedId));
    runTask(two->vault->createFolder(QStringLiteral("Nueva")));
    const VaultEncryptedSyncCapture good = two->capture();
    // The manifest and A.pdf. The deleted B.pdf contributes no object, and the new folder exists
    // only as a record inside the manifest.
    ASSERT_EQ(good.objects.size(), 2u);
    // A Vault created on its own, with the same PIN but other keys, so its manifest is well formed
    // yet belongs elsewhere.
    VaultHarness stranger;
    auto foreign = stranger.created(kPin);
    const QByteArray foreignManifest = runTask(foreign->captureEncryptedSyncState()).objects.front().second;

    // One way to spoil a snapshot that is otherwise acceptable; damage changes the object list in
    // place.
    struct Case {
        const char* what;
        std::function<void(VaultObjectMap&)> damage;
    };
    // The first three cases remove or spoil the manifest, which stands at the front of the list.
    // The last three leave it intact and add one object too many.
    const Case cases[] = {
        {"no manifest", [](VaultObjectMap& objects) { objects.erase(objects.begin()); }},
        {"another Vault's manifest", [&](VaultObjectMap& objects) { objects.front().second = foreignManifest; }},
        {"a flipped manifest byte", [](VaultObjectMap& objects) { objects.front().second[40] ^= 1; }},
        {"the object of a deleted document",
         [&](VaultObjectMap& objects) { objects.emplace_back(vault::documentObjectName(deletedId), deletedObject); }},
        {"an unknown object", [](VaultObjectMap& objects) { objects.emplace_back(QStringLiteral("notes.txt"), "x"); }},
        {"a name twice", [](VaultObjectMap& objects) { objects.push_back(objects.back()); }},
    };
    // A refused merge must leave this value as it is, whichever case ran before.
    const QString before = one->fingerprint();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A fresh copy for each case, so the damage does not add up and each refusal has a single
        // cause.
        VaultObjectMap objects = good.objects;
        test.damage(objects);
        EXPECT_THROW(runTask(one->vault->mergeEncryptedObjects(objects)), VaultCorruptException);
        EXPECT_EQ(one->fingerprint(), before);
    }
    // Locked: refused.
    one->vault->lock();
    // The objects are the undamaged ones, so the lock is the only possible reason for the refusal,
    // and the exception type differs from that of a damaged snapshot.
    EXPECT_THROW(runTask(one->vault->mergeEncryptedObjects(good.objects)), StateError);
    runTask(one->vault->unlock(kPin));
    // The same snapshot is accepted once unlocked, which also shows that the refused attempts left
    // nothing behind that blocks a later merge.
    EXPECT_TRUE(one->merge(good).committed);
    EXPECT_EQ(one->folderNames(), QStringList{QStringLiteral("Nueva")});
    // Device one still held this file from before the copy. Taking in the tombstone also has to
    // remove the sealed object from disk.
    EXPECT_FALSE(QFile::exists(one->harness.path(QStringLiteral("documents/") + deletedId + QStringLiteral(".pdf.aead"))));
}

// A damaged document object in a snapshot (a flipped byte, another document's object,
// no PDF inside) costs that document only: everything else of the snapshot is taken
// in, a document this device holds keeps its own version, and one it does not hold is
// listed as unavailable.
TEST(VaultMerge, ADamagedDocumentObjectCostsThatDocumentOnly) {
    auto [one, two] = twoDevices([](Device& d) { d.import(QStringLiteral("A.pdf"), std::nullopt, 1); });
    const QString aId = documentId(*one->vault, QStringLiteral("A.pdf"));
    // The rename on device two changes only the record, so this stays the right content for the
    // document under its new name.
    const QByteArray aContent = testing::toByteArray(runTask(one->vault->readPdf(aId)));
    // Imported after the copy, so device one knows neither the record nor the content of B.pdf.
    two->import(QStringLiteral("B.pdf"), std::nullopt, 2);
    const QString bId = documentId(*two->vault, QStringLiteral("B.pdf"));
    runTask(two->vault->createFolder(QStringLiteral("Nueva")));
    runTask(two->vault->renameDocument(aId, QStringLiteral("A2.pdf")));
    const VaultEncryptedSyncCapture good = two->capture();
    // The manifest plus the objects of A2.pdf and B.pdf.
    ASSERT_EQ(good.objects.size(), 3u);
    // Taken from device one but valid for device two's objects as well, since the two share their
    // keys. One of the cases seals an object of its own with it.
    const SecretBytes key = one->vault->exportMasterKeyForBiometricEnrollment();
    const QString vaultId = one->vault->vaultId();
    // Returns a reference into the given list so that the damage lands in the snapshot itself. The
    // return type is spelled out because plain deduction would return a copy.
    auto objectOf = [](VaultObjectMap& objects, const QString& id) -> QByteArray& {
        for (auto& [name, bytes] : objects) {
            if (name == vault::documentObjectName(id)) return bytes;
        }
        throw std::logic_error("no such object");
    };

    // damage gets the object to spoil, the id it belongs to, and the intact object of the other
    // document.
    struct Case {
        const char* what;
        std::function<void(QByteArray& object, const QString& id, const QByteArray& other)> damage;
    };
    // The first two cases fail when the object is opened, by altered bytes or by a foreign id in
    // the associated data. The index is taken modulo the size, so it stays in range for short
    // objects.
    const Case cases[] = {
        {"a flipped byte", [](QByteArray& object, const QString&, const QByteArray&) { object[200 % object.size()] ^= 1; }},
        {"another document's object", [](QByteArray& object, const QString&, const QByteArray& other) { object = other; }},
        {"no PDF inside", [&](QByteArray& object, const QString& id, const QByteArray&) {
             // Sealed with the right key and id, so it opens without complaint. Only a look at the
             // content itself can reject it.
             object = vault::seal(QByteArrayView("not a pdf"), key, vault::documentAad(vaultId, id));
         }},
    };
    for (const Case& test : cases) {
        for (const bool known : {true, false}) {
            SCOPED_TRACE(std::string(test.what) + (known ? ", a document held here" : ", a new document"));
            // Device one as it was before device two changed it, copied afresh per case.
            auto receiver = std::make_unique<Device>();
            // Device one is never changed in this test, so each copy starts from the common state.
            cloneDevice(one->harness, receiver->harness);
            receiver->vault = receiver->harness.make();
            runTask(receiver->vault->unlock(kPin));
            VaultObjectMap objects = good.objects;
            const QString id = known ? aId : bId;
            // With known set, A's object is damaged and B's serves as the other one; without it,
            // the roles are swapped.
            test.damage(objectOf(objects, id), id, objectOf(objects, known ? bId : aId));
            VaultMergeResult result;
            ASSERT_NO_THROW(result = runTask(receiver->vault->mergeEncryptedObjectsWithReport(objects)));
            EXPECT_TRUE(result.committed);
            EXPECT_EQ(receiver->folderNames(), QStringList{QStringLiteral("Nueva")});
            // Both records arrive although one object is unusable. A document without content is
            // still listed under its name.
            EXPECT_EQ(receiver->names(), (QStringList{QStringLiteral("A2.pdf"), QStringLiteral("B.pdf")}));
            // The fingerprint covers records and not files, so the receiver counts as equal to
            // device two in spite of the missing content.
            EXPECT_EQ(runTask(receiver->vault->currentSyncStateFingerprint()), two->fingerprint());
            if (known) {
                EXPECT_TRUE(receiver->vault->unavailableDocuments().isEmpty());
                // The receiver falls back on its own sealed file, which still fits: the id is the
                // same, and the rename did not touch the content.
                EXPECT_EQ(testing::toByteArray(runTask(receiver->vault->readPdf(aId))), aContent);
            } else {
                // There is no local version to fall back on, so exactly this document is reported
                // as unavailable while the other one stays readable.
                EXPECT_EQ(receiver->vault->unavailableDocuments(), QSet<QString>{bId});
                EXPECT_EQ(testing::toByteArray(runTask(receiver->vault->readPdf(aId))), aContent);
            }
        }
    }
}

// One lost or damaged sealed file costs only its own document: merges in either
// direction go through, the file comes back from a snapshot that holds it, and both
// devices end with the same records.
TEST(VaultMerge, ALostDocumentCostsOnlyItselfInEitherDirection) {
    // Builds the path from the document's current name, so a caller that has renamed a document
    // must pass the new name with its extension.
    auto fileOf = [](Device& d, const QString& name) {
        return d.harness.path(QStringLiteral("documents/") + documentId(*d.vault, name) + QStringLiteral(".pdf.aead"));
    };
    // Removes only the file. The record stays, so the document is still listed and can still be
    // found by name.
    auto lose = [&](Device& d, const QString& name) { ASSERT_TRUE(QFile::remove(fileOf(d, name))); };
    // Flips one bit in the middle byte and keeps the length, so the file is there and complete but
    // its seal no longer holds.
    auto damage = [&](Device& d, const QString& name) {
        QFile file(fileOf(d, name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
        // readAll() left the position at the end. Without going back, the changed bytes would be
        // appended and not written over the old ones.
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    auto rename = [](Device& d, const QString& from, const QString& to) {
        runTask(d.vault->renameDocument(documentId(*d.vault, from), to));
    };
    // One way for the two devices to drift apart, with the number of documents that stay
    // unreadable once both have merged.
    struct Case {
        const char* what;
        // Both devices start with A.pdf and B.pdf; this breaks and changes them apart.
        std::function<void(Device& one, Device& two)> apart;
        // B's documents (B.pdf and any conflict copy of it) that device one cannot read afterwards.
        int unreadableOnOne;
    };
    // In each case device two also renames A.pdf to A2, so there is a healthy change that has to
    // get through despite the trouble with B. The count is above zero only where neither device
    // has an intact file left: 1 for a plain loss, 2 when the conflict has split B into a kept
    // document and a copy.
    const Case cases[] = {
        {"the snapshot lacks a document this device holds",
         [&](Device&, Device& two) {
             lose(two, QStringLiteral("B.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         0},
        {"both devices lost the same document",
         [&](Device& one, Device& two) {
             lose(one, QStringLiteral("B.pdf"));
             lose(two, QStringLiteral("B.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         1},
        {"this device lost a document the snapshot holds",
         [&](Device& one, Device& two) {
             lose(one, QStringLiteral("B.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         0},
        {"this device's copy is damaged",
         [&](Device& one, Device& two) {
             damage(one, QStringLiteral("B.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         0},
        {"the other device's copy is damaged and was never read there",
         [&](Device&, Device& two) {
             damage(two, QStringLiteral("B.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         0},
        {"a document renamed apart and lost on both devices",
         [&](Device& one, Device& two) {
             rename(one, QStringLiteral("B.pdf"), QStringLiteral("Uno"));
             rename(two, QStringLiteral("B.pdf"), QStringLiteral("Dos"));
             // Uses the names from the renames just above; "B.pdf" would no longer find the
             // document on either device.
             lose(one, QStringLiteral("Uno.pdf"));
             lose(two, QStringLiteral("Dos.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         2},
        {"a document renamed apart and lost on this device only",
         [&](Device& one, Device& two) {
             rename(one, QStringLiteral("B.pdf"), QStringLiteral("Uno"));
             rename(two, QStringLiteral("B.pdf"), QStringLiteral("Dos"));
             lose(one, QStringLiteral("Uno.pdf"));
             rename(two, QStringLiteral("A.pdf"), QStringLiteral("A2"));
         },
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto [one, two] = twoDevices([](Device& d) {
            d.import(QStringLiteral("A.pdf"), std::nullopt, 1);
            d.import(QStringLiteral("B.pdf"), std::nullopt, 2);
        });
        // Both contents are read before anything is broken, as the later reads are compared
        // against them.
        const QByteArray a = testing::toByteArray(runTask(one->vault->readPdf(documentId(*one->vault, QStringLiteral("A.pdf")))));
        const QByteArray b = testing::toByteArray(runTask(one->vault->readPdf(documentId(*one->vault, QStringLiteral("B.pdf")))));
        test.apart(*one, *two);

        // Here the merges follow one another and do not cross: device two receives a capture taken
        // after device one has merged. A file that device one lacked can thus come in first, and
        // one that device two lacked goes back second.
        ASSERT_NO_THROW(one->merge(two->capture()));
        ASSERT_NO_THROW(two->merge(one->capture()));
        EXPECT_EQ(one->fingerprint(), two->fingerprint());
        // The undamaged document must arrive with its new name and its old content in each case.
        EXPECT_EQ(testing::toByteArray(runTask(one->vault->readPdf(documentId(*one->vault, QStringLiteral("A2.pdf"))))), a);
        int unreadable = 0;
        for (const VaultDocument& document : one->vault->documents()) {
            if (document.name == QStringLiteral("A2.pdf")) continue;
            // Only the exception for an unavailable document is counted. Any other one leaves the
            // test as a failure.
            try {
                // A document that can be read must hold B's content, conflict copies included;
                // silently wrong bytes are not accepted as a loss.
                EXPECT_EQ(testing::toByteArray(runTask(one->vault->readPdf(document.id))), b) << document.name.toStdString();
            } catch (const VaultDocumentUnavailableException&) {
                ++unreadable;
            }
        }
        EXPECT_EQ(unreadable, test.unreadableOnOne);
        // The listing has to agree with what reading found, so a document that cannot be opened is
        // also reported as unavailable.
        EXPECT_EQ(one->vault->unavailableDocuments().size(), test.unreadableOnOne);
        // What one of them still holds intact has come back to the other.
        EXPECT_EQ(two->vault->unavailableDocuments().size(), test.unreadableOnOne);
    }
}

// Both devices build the name on their own, so it may depend only on the old name and the
// revision. The limits are checked in UTF-16 code units, the unit in which QString counts.
TEST(VaultMerge, ConflictNamesAreCutTheSameWayOnEveryDevice) {
    // Only the first six digits, 1a2b3c, end up in the name.
    const QString revision = QStringLiteral("1a2b3c4d5e6f708192a3b4c5d6e7f809");
    // An extension in capitals is recognised and replaced with the lower-case one, so the result
    // equals that of a name without any extension.
    EXPECT_EQ(vault::conflictName(QStringLiteral("Informe.PDF"), revision),
              QStringLiteral("Informe (copia en conflicto 1a2b3c).pdf"));
    EXPECT_EQ(vault::conflictName(QStringLiteral("Informe"), revision),
              QStringLiteral("Informe (copia en conflicto 1a2b3c).pdf"));
    // 116 + 4 = 120 code units, so there is no room left for the conflict mark.
    const QString longName = QString(116, QLatin1Char('x')) + QStringLiteral(".pdf");
    const QString cut = vault::conflictName(longName, revision);
    // The mark with its extension takes 32 code units, which leaves 120 - 32 = 88 for the stem; 28
    // of the 116 letters are cut.
    EXPECT_EQ(cut, QString(88, QLatin1Char('x')) + QStringLiteral(" (copia en conflicto 1a2b3c).pdf"));
    EXPECT_EQ(cut.size(), 120);
    // A character outside the basic plane across the cut is dropped whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84");  // two code units
    // The character occupies units 87 and 88, counted from zero, and the cut falls after 88 units,
    // between its halves. Keeping one half would leave an invalid string, so the stem ends at 87
    // and the result has 119 units.
    const QString straddling = QString(87, QLatin1Char('y')) + emoji + QStringLiteral("zzz.pdf");
    EXPECT_EQ(vault::conflictName(straddling, revision),
              QString(87, QLatin1Char('y')) + QStringLiteral(" (copia en conflicto 1a2b3c).pdf"));
    // One letter fewer: 86 + 2 = 88, so the character just fits and the result uses the full 120
    // units.
    const QString fitting = QString(86, QLatin1Char('y')) + emoji + QStringLiteral("zzz.pdf");
    EXPECT_EQ(vault::conflictName(fitting, revision),
              QString(86, QLatin1Char('y')) + emoji + QStringLiteral(" (copia en conflicto 1a2b3c).pdf"));
    // The result is always a name the Vault stores.
    EXPECT_EQ(vault::conflictName(QStringLiteral(".pdf"), revision), QStringLiteral("(copia en conflicto 1a2b3c).pdf"));
    for (const QString& name : {longName, straddling, fitting, QStringLiteral(".pdf")}) {
        EXPECT_TRUE(vault::isValidName(vault::conflictName(name, revision)));
    }
    // The derived ids are the first 32 hex digits of SHA-256 over the label and input.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray("pdf-quorvel:vault-merge:v1:copy-id:abc"), QCryptographicHash::Sha256);
    // The digest has 64 hex digits and half are kept, giving an id of 32. Being a plain hash of
    // the input, it comes out the same on each device, which the merge needs for the ids of
    // conflict copies.
    EXPECT_EQ(vault::deterministicId(QStringLiteral("copy-id:abc")), QString::fromLatin1(digest.toHex().left(32)));
}

// ---- capture and fingerprints -------------------------------------------------------------

TEST(VaultCapture, CapturesTheStoredObjectsWithTheFingerprintOfTheirRecords) {
    VaultHarness harness;
    auto vault = harness.created(kPin);
    // Even without documents there is one object, since the manifest is part of each capture.
    VaultEncryptedSyncCapture empty = runTask(vault->captureEncryptedSyncState());
    ASSERT_EQ(empty.objects.size(), 1u);
    EXPECT_EQ(empty.objects[0].first, QStringLiteral("manifest.v1.aead"));

    const VaultFolder folder = runTask(vault->createFolder(QStringLiteral("Carpeta")));
    const VaultDocument a = runTask(vault->importPdfBytes(pdfBytes(200, 1), folder.id, QStringLiteral("A")));
    const VaultDocument b = runTask(vault->importPdfBytes(pdfBytes(200, 2), std::nullopt, QStringLiteral("B")));
    const VaultDocument c = runTask(vault->importPdfBytes(pdfBytes(200, 3), std::nullopt, QStringLiteral("C")));
    // The middle document is deleted, so the capture has to skip it while its tombstone stays
    // among the records.
    runTask(vault->deleteDocument(b.id));
    const VaultEncryptedSyncCapture capture = runTask(vault->captureEncryptedSyncState());
    // The manifest, A and C.
    ASSERT_EQ(capture.objects.size(), 3u);
    // Uses EXPECT because a fatal assertion cannot be used in a lambda that returns a value.
    auto fileOf = [&](const QString& relative) {
        QFile file(harness.path(relative));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    // The capture hands out the stored bytes as they are and does not seal them again.
    EXPECT_EQ(capture.objects[0].second, fileOf(QStringLiteral("manifest.v1.aead")));
    EXPECT_EQ(capture.objects[1].first, QStringLiteral("documents/") + a.id + QStringLiteral(".pdf.aead"));
    EXPECT_EQ(capture.objects[1].second, fileOf(QStringLiteral("documents/") + a.id + QStringLiteral(".pdf.aead")));
    EXPECT_EQ(capture.objects[2].first, QStringLiteral("documents/") + c.id + QStringLiteral(".pdf.aead"));

    // The fingerprint covers every record, the tombstone too, sorted by id, as compact JSON.
    const SecretBytes key = vault->exportMasterKeyForBiometricEnrollment();
    const VaultManifest manifest = vault::parseManifest(
        vault::open(capture.objects[0].second, key, vault::manifestAad(vault->vaultId())), vault->vaultId());
    // One more than the live documents: the deleted one keeps its record.
    EXPECT_EQ(manifest.documents.size(), 3u);
    // Rebuilds the record list independently of the code under test. The map brings the records
    // into id order whatever order they are stored in.
    auto sortedJson = [](const auto& records) {
        std::map<QString, QByteArray> byId;
        for (const auto& record : records) byId[record.id] = writeJson(JsonValue(record.toJson()));
        QByteArray out = "[";
        // The text starts as "[", so its size is 1 before the first record and no comma is
        // written. Two records give "[{...},{...}]".
        for (const auto& [id, text] : byId) out += (out.size() > 1 ? "," : "") + text;
        return out + "]";
    };
    // The key order, folders before documents, is part of the hashed text; swapping them would
    // change the fingerprint.
    const QByteArray text = "{\"folders\":" + sortedJson(manifest.folders) + ",\"documents\":" +
                            sortedJson(manifest.documents) + "}";
    // Makes sure the expected text really contains the tombstone; without it, the comparisons
    // below would prove nothing about deleted records.
    EXPECT_TRUE(text.contains("\"deleted\":true"));
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    // The same value must come from three ways: the capture, the live state, and a sealed manifest
    // that is only opened and read.
    EXPECT_EQ(capture.fingerprint, expected);
    EXPECT_EQ(runTask(vault->currentSyncStateFingerprint()), expected);
    EXPECT_EQ(runTask(vault->encryptedManifestFingerprint(capture.objects[0].second)), expected);

    // Records in another order give the same fingerprint; another history does not.
    VaultFolderRecords folders;
    VaultDocumentRecords reversed;
    std::vector<VaultDocumentRecord> list(manifest.documents.begin(), manifest.documents.end());
    // Puts the same records in from last to first, so only the order differs.
    for (auto it = list.rbegin(); it != list.rend(); ++it) reversed.put(*it);
    folders = manifest.folders;
    EXPECT_EQ(vault::syncFingerprint(folders, reversed), expected);
    VaultDocumentRecords changed = reversed;
    VaultDocumentRecord first = list.front();
    // Only the list of ancestors grows; id, name and revision stay the same. Two records with
    // different histories must not pass as equal, since the merge decides by descent.
    first.ancestors.append(vault::randomHex());
    changed.put(first);
    EXPECT_NE(vault::syncFingerprint(folders, changed), expected);

    // A flipped byte, and another Vault's manifest, are corrupt.
    QByteArray damaged = capture.objects[0].second;
    // Changing the last byte leaves the length as it was, so the refusal comes from the contents
    // of the sealed data.
    damaged[damaged.size() - 1] ^= 1;
    EXPECT_THROW(runTask(vault->encryptedManifestFingerprint(damaged)), VaultCorruptException);
    EXPECT_THROW(runTask(vault->containsEncryptedManifest(damaged)), VaultCorruptException);

    // A live document without its file: the capture leaves it out (its record stays,
    // and so does the fingerprint), it is listed unavailable, and no manifest listing
    // it is covered.
    ASSERT_TRUE(QFile::remove(harness.path(QStringLiteral("documents/") + c.id + QStringLiteral(".pdf.aead"))));
    const VaultEncryptedSyncCapture withoutC = runTask(vault->captureEncryptedSyncState());
    // The manifest and A; a missing file does not make the capture fail.
    ASSERT_EQ(withoutC.objects.size(), 2u);
    EXPECT_EQ(withoutC.objects[1].first, capture.objects[1].first);
    // The loss is not written into the manifest, so the record of C stays and can be matched with
    // a file that comes back later.
    EXPECT_EQ(withoutC.objects[0].second, capture.objects[0].second);
    EXPECT_EQ(withoutC.fingerprint, expected);
    EXPECT_EQ(vault->unavailableDocuments(), QSet<QString>{c.id});
    // This is the Vault's own current manifest, and its records are all present. It still does not
    // count as covered, because otherwise a synchronisation could skip the snapshot that holds the
    // lost file.
    EXPECT_FALSE(runTask(vault->containsEncryptedManifest(capture.objects[0].second)));

    vault->lock();
    EXPECT_THROW(runTask(vault->captureEncryptedSyncState()), StateError);
    EXPECT_THROW(runTask(vault->currentSyncStateFingerprint()), StateError);
}

// Locks the Vault in the middle of a capture. The capture must stop with an error and not return
// the part it has read so far.
TEST(VaultCapture, ALockBetweenTwoFileReadsEndsTheCapture) {
    VaultHarness harness;
    auto disk = std::make_shared<testing::HookedFileSystem>();
    auto vault = harness.make(disk);
    runTask(vault->createPin(kPin));
    // Two documents, so the capture has to read several files and there is a point between two
    // reads at which to lock.
    for (std::uint8_t seed = 1; seed <= 2; ++seed) {
        runTask(vault->importPdfBytes(pdfBytes(200, seed), std::nullopt, QStringLiteral("D")));
    }
    int reads = 0;
    // Installed after the imports, so that their reads are not counted. The lock comes before the
    // second read, and the exact comparison keeps later reads from locking again.
    disk->beforeRead = [&] {
        if (++reads == 2) testing::onEventLoop([&] { vault->lock(); });
    };
    try {
        runTask(vault->captureEncryptedSyncState());
        // Reached only if the capture returned normally, which would mean that it ignored the
        // lock.
        FAIL() << "captured across a lock";
    } catch (const StateError& error) {
        // The message is compared as well because a capture begun on a locked Vault also throws
        // StateError; the text shows that this one was interrupted on its way.
        EXPECT_EQ(error.message(), QStringLiteral("La Bóveda se bloqueó durante la exportación."));
    }
}

// Coverage runs in one direction: the local Vault may be ahead of the manifest but not behind it
// or beside it.
TEST(VaultCapture, AManifestIsCoveredOnlyWhenEveryRecordIsHereAtItsRevisionOrLater) {
    auto [one, two] = twoDevices([](Device& d) {
        runTask(d.vault->createFolder(QStringLiteral("F")));
        d.import(QStringLiteral("A.pdf"));
    });
    // Holds A.pdf before the rename, so device one's later record descends from it.
    const QByteArray older = one->capture().objects.front().second;
    runTask(one->vault->renameDocument(documentId(*one->vault, QStringLiteral("A.pdf")), QStringLiteral("B")));
    auto covered = [](Device& device, const QByteArray& manifest) {
        return runTask(device.vault->containsEncryptedManifest(manifest));
    };
    EXPECT_TRUE(covered(*one, one->capture().objects.front().second));
    // An older manifest is still covered, because its revision is among the ancestors of the local
    // record.
    EXPECT_TRUE(covered(*one, older));
    // Newer on the other side: not covered; after the merge it is.
    EXPECT_FALSE(covered(*two, one->capture().objects.front().second));
    // Merging brings device two level with device one, and nothing else changes between the two
    // checks.
    two->merge(one->capture());
    EXPECT_TRUE(covered(*two, one->capture().objects.front().second));
    // Diverged.
    runTask(one->vault->renameFolder(folderId(*one->vault, QStringLiteral("F")), QStringLiteral("G")));
    // Each device renames the same folder in its own way, so neither revision descends from the
    // other.
    runTask(two->vault->renameFolder(folderId(*two->vault, QStringLiteral("F")), QStringLiteral("H")));
    EXPECT_FALSE(covered(*two, one->capture().objects.front().second));
    // A record the local Vault lacks.
    Device third;
    cloneDevice(one->harness, third.harness);
    third.vault = third.harness.make();
    runTask(third.vault->unlock(kPin));
    third.import(QStringLiteral("Nuevo.pdf"));
    // The manifest lists Nuevo.pdf, for which device one has no record at all.
    EXPECT_FALSE(covered(*one, third.capture().objects.front().second));
    // In the other direction it holds: the third device has all that device one has, and its
    // additional document does not matter.
    EXPECT_TRUE(covered(third, one->capture().objects.front().second));
}

}  // namespace
}  // namespace quorvel
