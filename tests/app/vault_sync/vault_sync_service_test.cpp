// Whole synchronisation runs of a Vault against the local backend
// (scripts/backend.sh): two devices of one account with the same Vault keys take in
// each other's snapshots; the state file's rules; damaged or foreign data in the
// storage is refused before it reaches the Vault.

#include "app/vault_sync/supabase_vault_sync_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <filesystem>

#include "app/backend/backend_storage.h"
#include "app/core/exit_drain.h"
#include "app/core/shifted_clock.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "app/vault_sync/vault_auto_sync_coordinator.h"
#include "tests/app/library_sync/library_sync_backend_fixture.h"
#include "tests/app/support/lossy_proxy.h"
#include "tests/app/vault/vault_test_support.h"
#include "tests/app/vault_sync/failure_message.h"

namespace quorvel {
namespace {

using testing::failureMessage;
using testing::runTask;

const QString kPin = QStringLiteral("1234");

QByteArray be(quint64 value, int length) {
    QByteArray bytes(length, '\0');
    for (int i = length - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
    return bytes;
}

// A legacy bundle of the given objects.
QByteArray bundleOf(const VaultObjectMap& objects) {
    QByteArray bytes = QByteArray("PAVB1") + be(objects.size(), 4);
    for (const auto& [path, data] : objects) {
        const QByteArray name = path.toUtf8();
        bytes += be(name.size(), 2) + be(data.size(), 8) + name + data;
    }
    return bytes;
}

// One device: a signed-in account, its copy of the Vault and its state directory.
struct VaultDevice {
    std::unique_ptr<testing::SyncDevice> account;
    testing::VaultHarness harness;
    std::unique_ptr<VaultRepository> vault;
    QTemporaryDir stateRoot;

    QString stateDirectory() const { return stateRoot.path() + QStringLiteral("/vault-sync"); }
    SupabaseVaultSnapshotStore store(const QString& origin) const {
        return SupabaseVaultSnapshotStore(*account->client, *account->accounts, account->userId, origin);
    }
    QStringList names() const {
        QStringList result;
        for (const VaultDocument& document : vault->documents()) result.append(document.name);
        result.sort();
        return result;
    }
    QString documentId(const QString& name) const {
        for (const VaultDocument& document : vault->documents()) {
            if (document.name == name) return document.id;
        }
        return {};
    }
    void import(const QString& name, std::uint8_t seed) {
        runTask(vault->importPdfBytes(testing::pdfBytes(400, seed), std::nullopt, name));
    }
};

class VaultSyncServiceTest : public testing::LibrarySyncBackendTest {
protected:
    void SetUp() override {
        LibrarySyncBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        email_ = testing::uniqueEmail("vault-sync");
        one_ = std::make_unique<VaultDevice>();
        one_->account = signedInDevice(email_, true);
        one_->vault = one_->harness.created(kPin);
    }

    // A second device of the account with a copy of device one's Vault as it is now,
    // reaching the backend at `url` (default: directly).
    std::unique_ptr<VaultDevice> cloneOfOne() { return cloneOf(*one_, email_); }
    // Another device of the account `email` with a copy of `from`'s Vault as it is now,
    // reaching the backend at `url` (default: directly).
    std::unique_ptr<VaultDevice> cloneOf(VaultDevice& from, const QString& email, const QString& url = {}) {
        auto two = std::make_unique<VaultDevice>();
        two->account = signedInDevice(email, false, {}, url);
        std::filesystem::copy(from.harness.vaultDirectory().toStdString(), two->harness.vaultDirectory().toStdString(),
                              std::filesystem::copy_options::recursive);
        two->harness.backend->entries = from.harness.backend->entries;
        two->vault = two->harness.make();
        runTask(two->vault->unlock(kPin));
        return two;
    }

    SupabaseVaultSyncService service(VaultDevice& device, SupabaseVaultSyncOptions options = {}) {
        return SupabaseVaultSyncService(*device.vault, device.store(environment_.url), device.stateDirectory(),
                                        device.vault->vaultId(), device.account->userId, std::move(options));
    }

    SupabaseVaultSyncReport sync(VaultDevice& device) {
        SupabaseVaultSyncService run = service(device);
        return runTask(run.sync());
    }

    JsonObject stateOf(VaultDevice& device) {
        QFile file(SupabaseVaultSyncService::stateFilePath(device.stateDirectory(), device.account->userId,
                                                           device.vault->vaultId()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return parseJson(file.readAll()).asObject();
    }

    void writeState(VaultDevice& device, const QByteArray& json) {
        QDir().mkpath(device.stateDirectory());
        QFile file(SupabaseVaultSyncService::stateFilePath(device.stateDirectory(), device.account->userId,
                                                           device.vault->vaultId()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    QString email_;
    std::unique_ptr<VaultDevice> one_;
};

TEST_F(VaultSyncServiceTest, ChangesOnEitherDeviceReachTheOther) {
    one_->import(QStringLiteral("Informe.pdf"), 1);
    // The tablet starts from the same state: it takes the snapshot in without a merge
    // and has nothing to upload.
    auto two = cloneOfOne();

    const SupabaseVaultSyncReport first = sync(*one_);
    EXPECT_TRUE(first.uploaded);
    EXPECT_EQ(first.downloadedCount, 0);
    EXPECT_FALSE(first.changedDuringSync);
    const std::vector<VaultCloudSnapshot> listed = runTask(one_->store(environment_.url).list(one_->vault->vaultId()));
    ASSERT_EQ(listed.size(), 1u);
    const JsonObject state = stateOf(*one_);
    ASSERT_TRUE(state.find(u"seen"));
    EXPECT_EQ(state.find(u"seen")->asArray(), JsonArray{JsonValue(listed[0].hash)});
    EXPECT_EQ(state.find(u"projectOrigin")->asString(), environment_.url);
    EXPECT_FALSE(state.find(u"verifiedParts")->asArray().empty());

    // At once again: the same descriptor, nothing uploaded.
    const SupabaseVaultSyncReport again = sync(*one_);
    EXPECT_FALSE(again.uploaded);
    EXPECT_EQ(again.downloadedCount, 0);

    const SupabaseVaultSyncReport joined = sync(*two);
    EXPECT_EQ(joined.downloadedCount, 1);
    EXPECT_FALSE(joined.uploaded);

    // The tablet renames, deletes and adds; the laptop follows.
    runTask(two->vault->renameDocument(two->documentId(QStringLiteral("Informe.pdf")), QStringLiteral("Final.pdf")));
    two->import(QStringLiteral("Factura.pdf"), 2);
    runTask(two->vault->createFolder(QStringLiteral("Archivo")));
    EXPECT_TRUE(sync(*two).uploaded);
    const SupabaseVaultSyncReport pulled = sync(*one_);
    EXPECT_EQ(pulled.downloadedCount, 1);
    EXPECT_FALSE(pulled.uploaded);  // its state equals the pulled one
    EXPECT_EQ(one_->names(), (QStringList{QStringLiteral("Factura.pdf"), QStringLiteral("Final.pdf")}));
    ASSERT_EQ(one_->vault->folders().size(), 1);
    EXPECT_EQ(runTask(one_->vault->readPdf(one_->documentId(QStringLiteral("Factura.pdf")))).view().toByteArray(),
              testing::pdfBytes(400, 2).view().toByteArray());

    // The laptop deletes; the tablet follows.
    runTask(one_->vault->deleteDocument(one_->documentId(QStringLiteral("Final.pdf"))));
    EXPECT_TRUE(sync(*one_).uploaded);
    EXPECT_EQ(sync(*two).downloadedCount, 1);
    EXPECT_EQ(two->names(), QStringList{QStringLiteral("Factura.pdf")});
    EXPECT_EQ(runTask(one_->vault->currentSyncStateFingerprint()), runTask(two->vault->currentSyncStateFingerprint()));
}

TEST_F(VaultSyncServiceTest, LegacyBundlesAreMergedOnlyWithTheVaultStoresOwnNames) {
    one_->import(QStringLiteral("Antiguo.pdf"), 3);
    auto two = cloneOfOne();
    one_->import(QStringLiteral("Nuevo.pdf"), 4);
    const VaultEncryptedSyncCapture capture = runTask(one_->vault->captureEncryptedSyncState());
    BackendBucket bucket = one_->account->client->storage(SupabaseVaultSnapshotStore::kBucket);
    const SupabaseVaultSnapshotStore store = one_->store(environment_.url);
    const QString vaultId = one_->vault->vaultId();

    // A bundle an older installation left: merged like any snapshot.
    const QByteArray good = bundleOf(capture.objects);
    runTask(bucket.upload(store._objectKey(vaultId, VaultSnapshotV2::sha256Hex(good)), good, StorageUploadOptions()));
    const SupabaseVaultSyncReport pulled = sync(*two);
    EXPECT_EQ(pulled.downloadedCount, 1);
    EXPECT_EQ(two->names(), (QStringList{QStringLiteral("Antiguo.pdf"), QStringLiteral("Nuevo.pdf")}));

    // A bundle that also carries an object under a name of its own choosing.
    VaultObjectMap foreign = capture.objects;
    foreign.emplace_back(QStringLiteral("documents/evil.pdf.aead"), capture.objects.front().second);
    const QByteArray bad = bundleOf(foreign);
    runTask(bucket.upload(store._objectKey(vaultId, VaultSnapshotV2::sha256Hex(bad)), bad, StorageUploadOptions()));
    const QString fingerprint = runTask(two->vault->currentSyncStateFingerprint());
    // Left out of the run and reported; nothing of it reaches the Vault.
    SupabaseVaultSyncReport refused;
    ASSERT_NO_THROW(refused = sync(*two));
    EXPECT_EQ(refused.damagedCount, 1);
    EXPECT_EQ(refused.downloadedCount, 0);
    EXPECT_EQ(runTask(two->vault->currentSyncStateFingerprint()), fingerprint);
    // Never taken in: not among the snapshots seen, but among those already reported.
    const QString badHash = VaultSnapshotV2::sha256Hex(bad);
    const JsonObject state = stateOf(*two);
    const JsonArray& seen = state.find(u"seen")->asArray();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), JsonValue(badHash)), seen.end());
    EXPECT_EQ(state.find(u"damaged")->asArray(), JsonArray{JsonValue(badHash)});
    EXPECT_EQ(sync(*two).damagedCount, 0);
}

// A part stored with other bytes than its name says can never be what a snapshot
// names: the run replaces it with the bytes it holds and reads it back. While the
// newest listed snapshot names it, it is left as it is and the upload stops.
TEST_F(VaultSyncServiceTest, APartStoredWrongUnderItsNameIsReplacedWhicheverSnapshotNamesIt) {
    struct Case {
        const char* what;
        bool newestNamesIt;
    };
    const Case cases[] = {{"no snapshot names it", false}, {"the newest listed snapshot names it", true}};
    const SupabaseVaultSnapshotStore store = one_->store(environment_.url);
    const QString vaultId = one_->vault->vaultId();
    BackendBucket bucket = one_->account->client->storage(SupabaseVaultSnapshotStore::kBucket);
    std::uint8_t seed = 5;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        for (const VaultCloudSnapshot& listed : runTask(store.list(vaultId))) runTask(store.removeV2(vaultId, listed.hash));
        const QString name = QStringLiteral("Informe %1.pdf").arg(seed);
        one_->import(name, seed);
        const VaultEncryptedSyncCapture capture = runTask(one_->vault->captureEncryptedSyncState());
        const VaultSnapshotV2 descriptor = VaultSnapshotV2::create(capture.objects);
        // The part of that document's object.
        const QString hash =
            descriptor.find(vault::documentObjectName(one_->documentId(name)))->parts.front().hash;
        QByteArray bytes;
        for (const auto& [part, partBytes] : descriptor.parts()) {
            if (part == hash) bytes = partBytes;
        }
        runTask(bucket.upload(store._partKey(vaultId, hash), QByteArray(bytes.size(), 'x'), StorageUploadOptions()));
        if (test.newestNamesIt) {
            for (const auto& [other, otherBytes] : descriptor.parts()) {
                if (other != hash) runTask(store.uploadPartIfMissing(vaultId, other, otherBytes));
            }
            ASSERT_TRUE(runTask(store.uploadV2IfMissing(vaultId, descriptor.hash(), descriptor.bytes())));
            // Its name is the digest of the right bytes: replacing them repairs that
            // snapshot too, and the new one is stored.
            one_->import(QStringLiteral("Otro %1.pdf").arg(seed), static_cast<std::uint8_t>(seed + 1));
            SupabaseVaultSyncReport report;
            ASSERT_NO_THROW(report = sync(*one_));
            EXPECT_TRUE(report.uploaded);
            const std::vector<VaultCloudSnapshot> listed = runTask(store.list(vaultId));
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_NE(listed.front().hash, descriptor.hash());
        } else {
            SupabaseVaultSyncReport report;
            ASSERT_NO_THROW(report = sync(*one_));
            EXPECT_TRUE(report.uploaded);
            EXPECT_EQ(runTask(store.list(vaultId)).size(), 1u);
        }
        bool storedRight = false;
        try {
            storedRight = runTask(store.downloadPart(vaultId, VaultSnapshotV2Part{hash, bytes.size()})) == bytes;
        } catch (const SupabaseVaultSyncException&) {
        }
        EXPECT_TRUE(storedRight);
        seed = static_cast<std::uint8_t>(seed + 2);
    }
}

TEST_F(VaultSyncServiceTest, StateFileRules) {
    const QString owner = one_->account->userId;
    const QString vaultId = one_->vault->vaultId();
    auto stateJson = [&](const QString& seen, const QString& verified, const QString& who = {}) {
        return QStringLiteral(R"({"version":1,"vaultId":"%1","ownerUserId":"%2","projectOrigin":"%3","seen":[%4],)"
                              R"("coveredFingerprint":null,"verifiedParts":[%5]})")
            .arg(vaultId, who.isEmpty() ? owner : who, environment_.url, seen, verified)
            .toUtf8();
    };
    auto hashes = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << QStringLiteral("\"%1\"").arg(QString::number(i, 16).rightJustified(64, u'0'));
        return list.join(u',');
    };

    writeState(*one_, stateJson(hashes(1025), QString()));
    EXPECT_EQ(failureMessage([&] { sync(*one_); }), QStringLiteral("El estado local de la Bóveda está dañado."));
    writeState(*one_, stateJson(QString(), QString(), QStringLiteral("00000000-0000-0000-0000-000000000000")));
    EXPECT_EQ(failureMessage([&] { sync(*one_); }),
              QStringLiteral("Esta copia local pertenece a otra cuenta PDF QUORVEL."));
    writeState(*one_, "{\"version\":1,");
    EXPECT_EQ(failureMessage([&] { sync(*one_); }), QStringLiteral("El estado local de la Bóveda está dañado."));
    EXPECT_TRUE(runTask(one_->store(environment_.url).list(vaultId)).empty());

    // More verified parts than a writer keeps: a lost cache, not damage.
    writeState(*one_, stateJson(QString(), hashes(11001)));
    EXPECT_TRUE(sync(*one_).uploaded);
    const JsonObject state = stateOf(*one_);
    const JsonArray& verified = state.find(u"verifiedParts")->asArray();
    EXPECT_EQ(verified.size(), 1u);  // the manifest's one part
    EXPECT_EQ(state.find(u"seen")->asArray().size(), 1u);
}

TEST_F(VaultSyncServiceTest, ChecksBeforeAnythingIsRead) {
    auto runOf = [&](const QString& vaultId, const QString& owner, const QString& origin) {
        SupabaseVaultSyncService run(
            *one_->vault, SupabaseVaultSnapshotStore(*one_->account->client, *one_->account->accounts, owner, origin),
            one_->stateDirectory(), vaultId, owner);
        return failureMessage([&] { runTask(run.sync()); });
    };
    const QString vaultId = one_->vault->vaultId();
    const QString owner = one_->account->userId;
    EXPECT_EQ(runOf(QString(32, QChar('a')), owner, environment_.url),
              QStringLiteral("Esta Bóveda no está vinculada con la cuenta PDF QUORVEL actual."));
    EXPECT_EQ(runOf(vaultId, owner, QString()), QStringLiteral("La cuenta PDF QUORVEL no tiene un proyecto válido."));
    one_->vault->lock();
    EXPECT_EQ(runOf(vaultId, owner, environment_.url), QStringLiteral("Abrí la Bóveda para sincronizar."));
    EXPECT_FALSE(QFile::exists(one_->stateDirectory()));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Many bursts of changes on two devices: every run succeeds, each device prunes its
// own superseded snapshots so the folder stays small, and a device that slept
// through all of it converges from what is left.
TEST_F(VaultSyncServiceTest, PruningKeepsTheSnapshotsBoundedAndEveryDeviceConverges) {
    one_->import(QStringLiteral("Base.pdf"), 10);
    auto two = cloneOfOne();
    auto sleeper = cloneOfOne();
    SupabaseVaultSyncOptions options;
    options.maxSnapshots = 4;
    auto syncWithLimit = [&](VaultDevice& device) {
        SupabaseVaultSyncService run = service(device, options);
        return runTask(run.sync());
    };
    const SupabaseVaultSnapshotStore store = one_->store(environment_.url);
    const QString vaultId = one_->vault->vaultId();
    constexpr int kBursts = 5;  // ten uploads, well past the limit of four
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE(burst);
        one_->import(QStringLiteral("Uno %1.pdf").arg(burst), static_cast<std::uint8_t>(20 + burst));
        ASSERT_NO_THROW(syncWithLimit(*one_));
        two->import(QStringLiteral("Dos %1.pdf").arg(burst), static_cast<std::uint8_t>(60 + burst));
        ASSERT_NO_THROW(syncWithLimit(*two));
        EXPECT_LE(runTask(store.list(vaultId)).size(), 2u);
    }
    ASSERT_NO_THROW(syncWithLimit(*one_));
    ASSERT_NO_THROW(syncWithLimit(*two));
    const QString converged = runTask(one_->vault->currentSyncStateFingerprint());
    EXPECT_EQ(runTask(two->vault->currentSyncStateFingerprint()), converged);
    EXPECT_EQ(one_->names().size(), 1 + 2 * kBursts);
    // The state files only name snapshots still stored.
    EXPECT_LE(stateOf(*one_).find(u"seen")->asArray().size(), 2u);
    EXPECT_LE(stateOf(*one_).find(u"uploaded")->asArray().size(), 1u);

    ASSERT_NO_THROW(syncWithLimit(*sleeper));
    EXPECT_EQ(runTask(sleeper->vault->currentSyncStateFingerprint()), converged);
    EXPECT_EQ(sleeper->names(), one_->names());

    // Pruning removes descriptors: every part the remaining snapshots name stays.
    const std::vector<VaultCloudSnapshot> left = runTask(store.list(vaultId));
    ASSERT_FALSE(left.empty());
    for (const VaultCloudSnapshot& snapshot : left) {
        const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(runTask(store.download(vaultId, snapshot)));
        for (const VaultSnapshotV2Object& object : descriptor.objects()) {
            for (const VaultSnapshotV2Part& part : object.parts) {
                EXPECT_EQ(runTask(store.downloadPart(vaultId, part)).size(), part.size);
            }
        }
    }
}

// More bursts than the storage's listing holds (a store whose listing holds a few
// dozen entries, so that passing it takes that many runs, not a thousand), each a
// rename synchronised at once: no run ever meets the limit, the folder keeps about one
// snapshot per device, and a device that slept through it all, with a change of its
// own, converges with both.
TEST_F(VaultSyncServiceTest, MoreBurstsThanTheListingHoldsKeepEveryRunGoingAndEveryDeviceConverges) {
    constexpr int kListingLimit = 24;
    constexpr int kBursts = kListingLimit + 12;
    static_assert(kListingLimit < SupabaseVaultSnapshotStore::kMaxEntries && kBursts > kListingLimit);
    const QString origin = environment_.url;
    // Every run and listing of this case goes through such a store.
    auto store = [&](VaultDevice& device) {
        return SupabaseVaultSnapshotStore(*device.account->client, *device.account->accounts, device.account->userId,
                                          origin, kListingLimit);
    };
    auto sync = [&](VaultDevice& device) {
        SupabaseVaultSyncService run(*device.vault, store(device), device.stateDirectory(), device.vault->vaultId(),
                                     device.account->userId);
        return runTask(run.sync());
    };
    one_->import(QStringLiteral("Base.pdf"), 10);
    ASSERT_NO_THROW(sync(*one_));
    auto two = cloneOfOne();
    // The sleeper never sees the documents the bursts rename: a record changed more
    // often than its history keeps would meet its stale copy as a conflict.
    auto sleeper = cloneOfOne();
    one_->import(QStringLiteral("Uno.pdf"), 11);
    two->import(QStringLiteral("Dos.pdf"), 12);
    ASSERT_NO_THROW(sync(*one_));
    ASSERT_NO_THROW(sync(*two));
    ASSERT_NO_THROW(sync(*one_));
    const QString first = one_->documentId(QStringLiteral("Uno.pdf"));
    const QString second = one_->documentId(QStringLiteral("Dos.pdf"));
    const SupabaseVaultSnapshotStore listing = store(*one_);
    const QString vaultId = one_->vault->vaultId();
    QString lastOne;
    QString lastTwo;
    std::size_t mostListed = 0;
    for (int burst = 0; burst < kBursts; ++burst) {
        // Mostly the laptop, every eighth burst the tablet, each on its own document.
        const bool onTwo = burst % 8 == 7;
        VaultDevice& device = onTwo ? *two : *one_;
        const QString name = (onTwo ? QStringLiteral("Dos %1.pdf") : QStringLiteral("Uno %1.pdf")).arg(burst);
        (onTwo ? lastTwo : lastOne) = name;
        runTask(device.vault->renameDocument(onTwo ? second : first, name));
        ASSERT_NO_THROW(sync(device)) << "burst " << burst;
        mostListed = std::max(mostListed, runTask(listing.list(vaultId)).size());
    }
    EXPECT_LE(mostListed, 2u);
    ASSERT_NO_THROW(sync(*one_));
    ASSERT_NO_THROW(sync(*two));
    const QString converged = runTask(one_->vault->currentSyncStateFingerprint());
    EXPECT_EQ(runTask(two->vault->currentSyncStateFingerprint()), converged);
    const QStringList names{QStringLiteral("Base.pdf"), lastTwo, lastOne};
    EXPECT_EQ(one_->names(), names);
    EXPECT_LE(runTask(listing.list(vaultId)).size(), 2u);

    // The sleeper wakes with a document of its own: all three end alike.
    sleeper->import(QStringLiteral("Tres.pdf"), 13);
    ASSERT_NO_THROW(sync(*sleeper));
    ASSERT_NO_THROW(sync(*one_));
    ASSERT_NO_THROW(sync(*two));
    const QStringList all{names[0], names[1], QStringLiteral("Tres.pdf"), names[2]};
    EXPECT_EQ(sleeper->names(), all);
    EXPECT_EQ(one_->names(), all);
    EXPECT_EQ(two->names(), all);
    const QString everywhere = runTask(one_->vault->currentSyncStateFingerprint());
    EXPECT_EQ(runTask(two->vault->currentSyncStateFingerprint()), everywhere);
    EXPECT_EQ(runTask(sleeper->vault->currentSyncStateFingerprint()), everywhere);
    EXPECT_LE(runTask(listing.list(vaultId)).size(), 3u);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A sealed file lost on one device costs only its own document: both devices keep
// synchronising the rest, a file the other device still holds comes back with its
// next snapshot, and one that no device holds stays listed as unavailable everywhere.
TEST_F(VaultSyncServiceTest, ALostDocumentFileCostsOnlyThatDocument) {
    auto fileOf = [](VaultDevice& device, const QString& name) {
        return device.harness.path(QStringLiteral("documents/") + device.documentId(name) +
                                   QStringLiteral(".pdf.aead"));
    };
    auto bytesOf = [](VaultDevice& device, const QString& name) {
        return testing::toByteArray(runTask(device.vault->readPdf(device.documentId(name))));
    };
    one_->import(QStringLiteral("Informe.pdf"), 30);
    auto two = cloneOfOne();
    ASSERT_TRUE(sync(*one_).uploaded);
    ASSERT_EQ(sync(*two).downloadedCount, 1);

    // The laptop imports a document and loses its file before it ever left; the
    // tablet meanwhile sends a snapshot that cannot hold it.
    one_->import(QStringLiteral("Solo.pdf"), 31);
    const QString soloId = one_->documentId(QStringLiteral("Solo.pdf"));
    ASSERT_TRUE(QFile::remove(fileOf(*one_, QStringLiteral("Solo.pdf"))));
    two->import(QStringLiteral("Tableta.pdf"), 32);
    ASSERT_TRUE(sync(*two).uploaded);
    const SupabaseVaultSyncReport laptop = sync(*one_);
    EXPECT_EQ(laptop.downloadedCount, 1);
    EXPECT_TRUE(laptop.uploaded);
    EXPECT_EQ(bytesOf(*one_, QStringLiteral("Tableta.pdf")), testing::toByteArray(testing::pdfBytes(400, 32)));
    EXPECT_EQ(one_->vault->unavailableDocuments(), QSet<QString>{soloId});
    EXPECT_EQ(sync(*two).downloadedCount, 1);
    EXPECT_EQ(two->names(), one_->names());
    EXPECT_EQ(two->vault->unavailableDocuments(), QSet<QString>{soloId});
    EXPECT_EQ(runTask(two->vault->currentSyncStateFingerprint()), runTask(one_->vault->currentSyncStateFingerprint()));

    // The laptop loses a file the tablet still holds, and finds out at its next
    // unlock: it synchronises on, and the tablet's next snapshot brings the file back.
    const QString informeId = one_->documentId(QStringLiteral("Informe.pdf"));
    ASSERT_TRUE(QFile::remove(fileOf(*one_, QStringLiteral("Informe.pdf"))));
    one_->vault->lock();
    ASSERT_EQ(runTask(one_->vault->unlock(kPin)).status, VaultUnlockStatus::success);
    EXPECT_EQ(one_->vault->unavailableDocuments(), (QSet<QString>{soloId, informeId}));
    one_->import(QStringLiteral("Nuevo.pdf"), 33);
    EXPECT_TRUE(sync(*one_).uploaded);
    EXPECT_EQ(sync(*two).downloadedCount, 1);
    EXPECT_EQ(bytesOf(*two, QStringLiteral("Informe.pdf")), testing::toByteArray(testing::pdfBytes(400, 30)));
    EXPECT_EQ(bytesOf(*two, QStringLiteral("Nuevo.pdf")), testing::toByteArray(testing::pdfBytes(400, 33)));
    runTask(two->vault->renameDocument(two->documentId(QStringLiteral("Tableta.pdf")), QStringLiteral("Final.pdf")));
    EXPECT_TRUE(sync(*two).uploaded);
    EXPECT_EQ(sync(*one_).downloadedCount, 1);
    EXPECT_EQ(bytesOf(*one_, QStringLiteral("Informe.pdf")), testing::toByteArray(testing::pdfBytes(400, 30)));
    EXPECT_EQ(one_->vault->unavailableDocuments(), QSet<QString>{soloId});
    EXPECT_EQ(one_->names(), two->names());
    EXPECT_EQ(runTask(two->vault->currentSyncStateFingerprint()), runTask(one_->vault->currentSyncStateFingerprint()));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Snapshots in the storage that no device of this Vault can read: bytes that are no
// descriptor, and a descriptor sealed with another Vault's key. Each device leaves
// them out, says so once, and goes on taking in and sending the others.
TEST_F(VaultSyncServiceTest, ASnapshotThatDoesNotDecodeOrAuthenticateIsLeftOutAndReportedOnce) {
    one_->import(QStringLiteral("Informe.pdf"), 40);
    auto two = cloneOfOne();
    ASSERT_TRUE(sync(*one_).uploaded);
    const QString vaultId = one_->vault->vaultId();
    const SupabaseVaultSnapshotStore store = one_->store(environment_.url);
    BackendBucket bucket = one_->account->client->storage(SupabaseVaultSnapshotStore::kBucket);

    // 53 bytes under their own hash that do not decode as a descriptor.
    QByteArray junk("{\"format\":\"PAVS2\",\"objects\":\"nada\"}");
    junk.append(QByteArray(53 - junk.size(), ' '));
    ASSERT_EQ(junk.size(), 53);
    runTask(bucket.upload(store._v2Key(vaultId, VaultSnapshotV2::sha256Hex(junk)), junk, StorageUploadOptions()));
    // A well-formed snapshot of another Vault, its parts stored too.
    testing::VaultHarness otherHarness;
    auto other = otherHarness.created(kPin);
    runTask(other->importPdfBytes(testing::pdfBytes(400, 41), std::nullopt, QStringLiteral("Ajeno.pdf")));
    const VaultSnapshotV2 foreign = VaultSnapshotV2::create(runTask(other->captureEncryptedSyncState()).objects);
    for (const auto& [hash, bytes] : foreign.parts()) runTask(store.uploadPartIfMissing(vaultId, hash, bytes));
    runTask(store.uploadV2IfMissing(vaultId, foreign.hash(), foreign.bytes()));
    const QStringList damaged{VaultSnapshotV2::sha256Hex(junk), foreign.hash()};

    // The tablet takes in the laptop's snapshot and sends its own change.
    two->import(QStringLiteral("Tableta.pdf"), 42);
    SupabaseVaultSyncReport first;
    ASSERT_NO_THROW(first = sync(*two));
    EXPECT_EQ(first.downloadedCount, 1);
    EXPECT_EQ(first.damagedCount, 2);
    EXPECT_TRUE(first.uploaded);
    const JsonObject state = stateOf(*two);
    QStringList remembered;
    ASSERT_TRUE(state.find(u"damaged"));
    for (const JsonValue& hash : state.find(u"damaged")->asArray()) remembered.append(hash.asString());
    EXPECT_EQ(QSet<QString>(remembered.begin(), remembered.end()), QSet<QString>(damaged.begin(), damaged.end()));
    const JsonArray& seen = state.find(u"seen")->asArray();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), JsonValue(foreign.hash())), seen.end());
    // Said once: the next runs leave them out without a word.
    const SupabaseVaultSyncReport again = sync(*two);
    EXPECT_EQ(again.damagedCount, 0);
    EXPECT_EQ(again.downloadedCount, 0);

    // The laptop meets them for the first time, and the tablet's document arrives.
    SupabaseVaultSyncReport laptop;
    ASSERT_NO_THROW(laptop = sync(*one_));
    EXPECT_EQ(laptop.damagedCount, 2);
    EXPECT_EQ(laptop.downloadedCount, 1);
    EXPECT_EQ(one_->names(), (QStringList{QStringLiteral("Informe.pdf"), QStringLiteral("Tableta.pdf")}));
    EXPECT_EQ(sync(*one_).damagedCount, 0);
    EXPECT_EQ(runTask(one_->vault->currentSyncStateFingerprint()), runTask(two->vault->currentSyncStateFingerprint()));
    // Nothing of the other Vault reached this one.
    EXPECT_FALSE(one_->names().contains(QStringLiteral("Ajeno.pdf")));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A grace period of the collection short enough to be waited for in a test.
constexpr std::int64_t kShortGrace = 2000000;

void waitPastShortGrace() { QThread::usleep(static_cast<unsigned long>(kShortGrace + 300000)); }

// The sealed file of a document as a set of stored part names (one part each here).
QString partOfDocument(VaultDevice& device, const QString& name) {
    QFile file(
        device.harness.path(QStringLiteral("documents/") + device.documentId(name) + QStringLiteral(".pdf.aead")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return VaultSnapshotV2::sha256Hex(file.readAll());
}

// Edits leave old versions, a deletion leaves the document's sealed file, and each
// change leaves a manifest: the collection takes all of that out of the account once
// no snapshot of any device names it for a day, while the parts of a snapshot that
// another device is still uploading stay. The day passes on the devices' clock; on the
// storage's clock, which no test can move, the grace is cut to a moment and waited.
TEST_F(VaultSyncServiceTest, CollectionRemovesWhatNoSnapshotNamesButNeverAnUploadInFlight) {
    std::int64_t hours = 0;
    SupabaseVaultSyncOptions options;
    options.now = [&hours] {
        return DateTime::fromMicrosecondsSinceEpoch(DateTime::nowMicrosecondsSinceEpoch() + hours * 3600000000LL, true);
    };
    // The storage's clock cannot be moved: its grace is a moment here, really waited.
    options.collectionGraceMicroseconds = kShortGrace;
    auto syncOf = [&](VaultDevice& device) {
        SupabaseVaultSyncService run = service(device, options);
        return runTask(run.sync());
    };
    const SupabaseVaultSnapshotStore store = one_->store(environment_.url);
    const QString vaultId = one_->vault->vaultId();
    auto storedParts = [&] {
        const std::optional<std::vector<VaultCloudPart>> parts = runTask(store.listParts(vaultId));
        QSet<QString> hashes;
        for (const VaultCloudPart& part : parts.value()) hashes.insert(part.hash);
        return hashes;
    };
    auto namedParts = [&] {
        QSet<QString> hashes;
        for (const VaultCloudSnapshot& snapshot : runTask(store.list(vaultId))) {
            const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(runTask(store.download(vaultId, snapshot)));
            for (const VaultSnapshotV2Object& object : descriptor.objects()) {
                for (const VaultSnapshotV2Part& part : object.parts) hashes.insert(part.hash);
            }
        }
        return hashes;
    };

    one_->import(QStringLiteral("Guardado.pdf"), 50);
    one_->import(QStringLiteral("Borrado.pdf"), 51);
    auto two = cloneOfOne();
    ASSERT_TRUE(syncOf(*one_).uploaded);
    ASSERT_EQ(syncOf(*two).downloadedCount, 1);
    // Three saves of an edited document on the laptop, a document of the tablet's own.
    QSet<QString> oldVersions{partOfDocument(*one_, QStringLiteral("Guardado.pdf"))};
    for (int save = 0; save < 3; ++save) {
        runTask(one_->vault->replacePdfBytes(one_->documentId(QStringLiteral("Guardado.pdf")),
                                             testing::pdfBytes(400, static_cast<std::uint8_t>(60 + save))));
        ASSERT_TRUE(syncOf(*one_).uploaded);
        if (save < 2) oldVersions.insert(partOfDocument(*one_, QStringLiteral("Guardado.pdf")));
    }
    two->import(QStringLiteral("Tableta.pdf"), 52);
    ASSERT_TRUE(syncOf(*two).uploaded);
    ASSERT_EQ(syncOf(*one_).downloadedCount, 1);
    // The laptop deletes a document: its snapshot supersedes every one it had taken in,
    // the tablet's too.
    const QString deleted = partOfDocument(*one_, QStringLiteral("Borrado.pdf"));
    runTask(one_->vault->deleteDocument(one_->documentId(QStringLiteral("Borrado.pdf"))));
    ASSERT_TRUE(syncOf(*one_).uploaded);
    ASSERT_EQ(runTask(store.list(vaultId)).size(), 1u);
    ASSERT_EQ(syncOf(*two).downloadedCount, 1);
    const QSet<QString> garbage = storedParts() - namedParts();
    EXPECT_TRUE(garbage.contains(deleted));
    EXPECT_TRUE(oldVersions.intersects(garbage));
    for (const QString& old : oldVersions) EXPECT_TRUE(garbage.contains(old));

    // Hours later the laptop notes what no snapshot names; nothing goes yet.
    hours = 7;
    EXPECT_EQ(syncOf(*one_).collectedParts, 0);
    EXPECT_TRUE(storedParts().contains(garbage));

    // The tablet is uploading a new document: its parts are stored, its snapshot not
    // yet, when the laptop collects a day later (and the garbage has been stored for
    // longer than the grace by the storage's clock).
    waitPastShortGrace();
    two->import(QStringLiteral("EnVuelo.pdf"), 53);
    const VaultSnapshotV2 inFlight = VaultSnapshotV2::create(runTask(two->vault->captureEncryptedSyncState()).objects);
    QSet<QString> inFlightParts;
    for (const auto& [hash, bytes] : inFlight.parts()) {
        if (runTask(store.uploadPartIfMissing(vaultId, hash, bytes))) inFlightParts.insert(hash);
    }
    ASSERT_EQ(inFlightParts.size(), 2u);  // the new document and the new manifest
    hours = 32;
    const SupabaseVaultSyncReport collected = syncOf(*one_);
    EXPECT_EQ(collected.collectedParts, garbage.size());
    EXPECT_GT(collected.collectedBytes, 0);
    const QSet<QString> left = storedParts();
    EXPECT_FALSE(left.intersects(garbage));
    EXPECT_FALSE(left.contains(deleted));
    EXPECT_TRUE(left.contains(inFlightParts));
    EXPECT_TRUE(left.contains(namedParts()));

    // The tablet's run ends: its snapshot is whole, and the laptop takes it in.
    EXPECT_TRUE(syncOf(*two).uploaded);
    EXPECT_EQ(syncOf(*one_).downloadedCount, 1);
    EXPECT_EQ(testing::toByteArray(runTask(one_->vault->readPdf(one_->documentId(QStringLiteral("EnVuelo.pdf"))))),
              testing::toByteArray(testing::pdfBytes(400, 53)));
    EXPECT_EQ(one_->names(), (QStringList{QStringLiteral("EnVuelo.pdf"), QStringLiteral("Guardado.pdf"),
                                          QStringLiteral("Tableta.pdf")}));

    // Days later both devices collect again: what is stored is exactly what the
    // snapshots name, and every snapshot still rebuilds whole.
    hours = 60;
    syncOf(*two);
    syncOf(*one_);
    hours = 90;
    syncOf(*two);
    syncOf(*one_);
    EXPECT_EQ(storedParts(), namedParts());
    for (const VaultCloudSnapshot& snapshot : runTask(store.list(vaultId))) {
        const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(runTask(store.download(vaultId, snapshot)));
        const VaultObjectMap objects = runTask(descriptor.reconstruct(
            [&store, vaultId](VaultSnapshotV2Part part) { return store.downloadPart(vaultId, part); }));
        EXPECT_EQ(objects.size(), 4u);  // the manifest and three documents
    }
}

// The program's end while a run of the Vault's synchronisation waits for an answer the
// network withholds: the run ends as a failed one (the next start sends the changes)
// before the objects it uses go, so nothing of it is left behind when they do.
TEST_F(VaultSyncServiceTest, TheProgramsEndEndsARunThatWaitsForAnAnswer) {
    testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
    ASSERT_NE(proxy.port(), 0);
    VaultDevice laptop;
    // Its own account: credentials are derived for the address the device reaches.
    laptop.account = signedInDevice(testing::uniqueEmail("vault-exit"), true, {}, proxy.url());
    laptop.vault = laptop.harness.created(kPin);
    laptop.import(QStringLiteral("Informe.pdf"), 7);
    SupabaseVaultSyncService run(*laptop.vault, laptop.store(proxy.url()), laptop.stateDirectory(),
                                 laptop.vault->vaultId(), laptop.account->userId);
    VaultAutoSyncCoordinator coordinator(
        [&run]() -> QCoro::Task<bool> {
            auto syncing = run.sync();
            co_await syncing;
            co_return true;
        },
        [] { return true; }, [](VaultAutoSyncState) {}, [] { return nullptr; });
    // Whatever the run asks first gets no answer.
    proxy.loseNextReplyTo(" HTTP/1.1\r\n", testing::LossyProxy::Loss::hold);
    auto running = coordinator.syncNow();
    ASSERT_TRUE(testing::waitUntil([&] { return proxy.lostReplies() == 1; }, 30000));
    ASSERT_EQ(coordinator.state(), VaultAutoSyncState::syncing);

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(ExitDrain::cancelAndWait(std::chrono::seconds(10)));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(ExitDrain::holds(), 0);
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(coordinator.state(), VaultAutoSyncState::retrying);
    coordinator.dispose();
    // Torn down as the program's end does: the run's objects, then the client.
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Collections of the Vault's parts and what they must never take: the last good copy
// of a document, an upload another device has in flight, a part a snapshot names.
class VaultCollectionTest : public VaultSyncServiceTest {
protected:
    void SetUp() override {
        VaultSyncServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        options_.now = [this] {
            return DateTime::fromMicrosecondsSinceEpoch(DateTime::nowMicrosecondsSinceEpoch() + hours_ * 3600000000LL,
                                                        true);
        };
    }

    SupabaseVaultSyncReport syncOf(VaultDevice& device) {
        SupabaseVaultSyncService run = service(device, options_);
        return runTask(run.sync());
    }
    SupabaseVaultSnapshotStore store() const { return one_->store(environment_.url); }
    QSet<QString> storedParts() {
        const std::optional<std::vector<VaultCloudPart>> parts = runTask(store().listParts(one_->vault->vaultId()));
        QSet<QString> hashes;
        for (const VaultCloudPart& part : parts.value()) hashes.insert(part.hash);
        return hashes;
    }
    // The parts the listed snapshots name.
    QSet<QString> namedParts() {
        const QString vaultId = one_->vault->vaultId();
        QSet<QString> hashes;
        for (const VaultCloudSnapshot& snapshot : runTask(store().list(vaultId))) {
            const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(runTask(store().download(vaultId, snapshot)));
            for (const VaultSnapshotV2Object& object : descriptor.objects()) {
                for (const VaultSnapshotV2Part& part : object.parts) hashes.insert(part.hash);
            }
        }
        return hashes;
    }
    QByteArray contentOf(VaultDevice& device, const QString& name) {
        return testing::toByteArray(runTask(device.vault->readPdf(device.documentId(name))));
    }

    std::int64_t hours_ = 0;
    SupabaseVaultSyncOptions options_;
};

// A device whose clock is set wrong, or jumps back and forth between two collections,
// finds another device's upload in flight named by no snapshot "a day" apart on its
// own clock. By the storage's clock those parts were stored moments ago: they stay,
// and the upload ends whole.
TEST_F(VaultCollectionTest, AClockMovedBackOrForwardNeverTakesAnUploadInFlight) {
    one_->import(QStringLiteral("Base.pdf"), 90);
    ASSERT_TRUE(syncOf(*one_).uploaded);
    auto two = cloneOfOne();
    ASSERT_NO_THROW(syncOf(*two));
    struct Case {
        const char* what;
        // The laptop's clock at each of its runs, in hours from now.
        std::vector<std::int64_t> runsAt;
    };
    const Case cases[] = {
        {"a day behind when it notes them, then right", {-24, 0}},
        {"right when it notes them, then a day ahead", {100, 124}},
        {"moved back two days, then a day ahead", {200, 152, 224}},
    };
    const QString vaultId = one_->vault->vaultId();
    std::uint8_t seed = 91;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The tablet has stored the parts of a new document; its snapshot is not stored yet.
        const QString name = QStringLiteral("EnVuelo %1.pdf").arg(seed);
        two->import(name, seed);
        const VaultSnapshotV2 inFlight =
            VaultSnapshotV2::create(runTask(two->vault->captureEncryptedSyncState()).objects);
        QSet<QString> inFlightParts;
        for (const auto& [hash, bytes] : inFlight.parts()) {
            if (runTask(store().uploadPartIfMissing(vaultId, hash, bytes))) inFlightParts.insert(hash);
        }
        ASSERT_EQ(inFlightParts.size(), 2u);  // the new document and the new manifest
        for (const std::int64_t at : test.runsAt) {
            hours_ = at;
            ASSERT_NO_THROW(syncOf(*one_));
        }
        EXPECT_TRUE(storedParts().contains(inFlightParts));
        // The tablet's run ends; the laptop takes the document in.
        ASSERT_TRUE(syncOf(*two).uploaded);
        ASSERT_NO_THROW(syncOf(*one_));
        EXPECT_EQ(contentOf(*one_, name), testing::toByteArray(testing::pdfBytes(400, seed)));
        EXPECT_TRUE(storedParts().contains(namedParts()));
        ++seed;
    }
}

// The tablet's run stores its parts and then sleeps (here: its request waits in a
// proxy) for longer than the grace period; the laptop meanwhile collects those parts,
// rightly by every clock. When the tablet wakes it stores a snapshot naming them: it
// finds them gone and sends them again before it supersedes anything, so the laptop
// gets the document whole.
TEST_F(VaultCollectionTest, ARunSuspendedMidWaySendsAgainWhatWasCollectedBeforeItSupersedesAnything) {
    options_.collectionGraceMicroseconds = kShortGrace;
    testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
    ASSERT_NE(proxy.port(), 0);
    // An account of its own: credentials are derived for the address the devices reach.
    const QString email = testing::uniqueEmail("vault-asleep");
    VaultDevice laptop;
    laptop.account = signedInDevice(email, true, {}, proxy.url());
    laptop.vault = laptop.harness.created(kPin);
    laptop.import(QStringLiteral("Base.pdf"), 70);
    ASSERT_TRUE(syncOf(laptop).uploaded);
    auto tablet = cloneOf(laptop, email, proxy.url());
    ASSERT_NO_THROW(syncOf(*tablet));
    const QString vaultId = laptop.vault->vaultId();
    auto stored = [&] {
        const std::optional<std::vector<VaultCloudPart>> parts = runTask(laptop.store(environment_.url).listParts(vaultId));
        QSet<QString> hashes;
        for (const VaultCloudPart& part : parts.value()) hashes.insert(part.hash);
        return hashes;
    };

    tablet->import(QStringLiteral("Dormido.pdf"), 71);
    const QString asleep = partOfDocument(*tablet, QStringLiteral("Dormido.pdf"));
    proxy.pauseNextRequestTo(QStringLiteral("POST /storage/v1/object/pdf-quorvel-vault/%1/%2/snapshots-v2/")
                                 .arg(laptop.account->userId, vaultId)
                                 .toUtf8());
    SupabaseVaultSyncService tabletRun = service(*tablet, options_);
    auto sleeping = tabletRun.sync();
    ASSERT_TRUE(testing::waitUntil([&] { return proxy.pausedRequests() == 1; }, 60000));
    ASSERT_TRUE(stored().contains(asleep));

    // Past the grace on the storage's clock, the laptop stores a change and collects
    // twice, its clock hours apart.
    waitPastShortGrace();
    laptop.import(QStringLiteral("Otro.pdf"), 72);
    hours_ = 7;
    ASSERT_TRUE(syncOf(laptop).uploaded);
    hours_ = 14;
    ASSERT_GT(syncOf(laptop).collectedParts, 0);
    ASSERT_FALSE(stored().contains(asleep));

    proxy.resume();
    SupabaseVaultSyncReport woke;
    ASSERT_NO_THROW(woke = runTask(std::move(sleeping)));
    EXPECT_TRUE(woke.uploaded);
    // Every listed snapshot is whole.
    for (const VaultCloudSnapshot& snapshot : runTask(laptop.store(environment_.url).list(vaultId))) {
        const VaultSnapshotV2 descriptor =
            VaultSnapshotV2::decode(runTask(laptop.store(environment_.url).download(vaultId, snapshot)));
        for (const VaultSnapshotV2Object& object : descriptor.objects()) {
            for (const VaultSnapshotV2Part& part : object.parts) EXPECT_TRUE(stored().contains(part.hash));
        }
    }
    hours_ = 15;
    EXPECT_EQ(syncOf(laptop).downloadedCount, 1);
    EXPECT_TRUE(laptop.vault->unavailableDocuments().isEmpty());
    EXPECT_EQ(contentOf(laptop, QStringLiteral("Dormido.pdf")), testing::toByteArray(testing::pdfBytes(400, 71)));
}

// A document whose sealed file was damaged on the laptop while the program was closed
// (one flipped byte): the next run takes its object back from the account's snapshot
// instead of sending a snapshot without it, so that neither pruning nor the
// collection takes the only good copy; the laptop reads it again, and a device that
// gets everything from the account has it too.
TEST_F(VaultCollectionTest, ADocumentDamagedHereKeepsItsGoodCopyInTheAccountAndComesBack) {
    options_.collectionGraceMicroseconds = kShortGrace;
    auto two = cloneOfOne();
    one_->import(QStringLiteral("x.pdf"), 80);
    const QString xId = one_->documentId(QStringLiteral("x.pdf"));
    const QString good = partOfDocument(*one_, QStringLiteral("x.pdf"));
    ASSERT_TRUE(syncOf(*one_).uploaded);

    one_->vault->lock();
    {
        QFile file(one_->harness.path(QStringLiteral("documents/") + xId + QStringLiteral(".pdf.aead")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes[200] = static_cast<char>(bytes[200] ^ 1);
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    ASSERT_EQ(runTask(one_->vault->unlock(kPin)).status, VaultUnlockStatus::success);
    one_->import(QStringLiteral("y.pdf"), 81);
    ASSERT_TRUE(syncOf(*one_).uploaded);
    EXPECT_TRUE(one_->vault->unavailableDocuments().isEmpty());
    EXPECT_EQ(contentOf(*one_, QStringLiteral("x.pdf")), testing::toByteArray(testing::pdfBytes(400, 80)));
    EXPECT_EQ(partOfDocument(*one_, QStringLiteral("x.pdf")), good);
    EXPECT_TRUE(namedParts().contains(good));

    // Past the grace, the laptop collects twice: the good copy stays.
    waitPastShortGrace();
    one_->import(QStringLiteral("z.pdf"), 82);
    hours_ = 7;
    ASSERT_TRUE(syncOf(*one_).uploaded);
    hours_ = 14;
    ASSERT_NO_THROW(syncOf(*one_));
    EXPECT_TRUE(storedParts().contains(good));
    EXPECT_TRUE(storedParts().contains(namedParts()));

    // The other device gets every document from the account.
    ASSERT_NO_THROW(syncOf(*two));
    EXPECT_TRUE(two->vault->unavailableDocuments().isEmpty());
    EXPECT_EQ(contentOf(*two, QStringLiteral("x.pdf")), testing::toByteArray(testing::pdfBytes(400, 80)));
    EXPECT_EQ(two->names(), (QStringList{QStringLiteral("x.pdf"), QStringLiteral("y.pdf"), QStringLiteral("z.pdf")}));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A snapshot in the account with one damaged document object (a flipped byte in it,
// or its part gone): the receiving device takes in everything else of it, and lists
// that one document as unavailable.
TEST_F(VaultSyncServiceTest, ADamagedDocumentObjectInASnapshotCostsThatDocumentOnly) {
    auto first = cloneOfOne();
    auto second = cloneOfOne();
    one_->import(QStringLiteral("Sano.pdf"), 100);
    one_->import(QStringLiteral("Dañado.pdf"), 101);
    runTask(one_->vault->createFolder(QStringLiteral("Carpeta")));
    const QString damagedId = one_->documentId(QStringLiteral("Dañado.pdf"));
    const VaultObjectMap captured = runTask(one_->vault->captureEncryptedSyncState()).objects;
    const QString vaultId = one_->vault->vaultId();
    const SupabaseVaultSnapshotStore store = one_->store(environment_.url);

    struct Case {
        const char* what;
        VaultDevice* receiver;
        bool flipByte;
    };
    const Case cases[] = {{"a flipped byte", first.get(), true}, {"its part gone", second.get(), false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        VaultObjectMap objects = captured;
        QByteArray damagedPart;
        for (auto& [name, bytes] : objects) {
            if (name != vault::documentObjectName(damagedId)) continue;
            if (test.flipByte) bytes[200] = static_cast<char>(bytes[200] ^ 1);
            damagedPart = bytes;
        }
        const VaultSnapshotV2 snapshot = VaultSnapshotV2::create(objects);
        for (const auto& [hash, bytes] : snapshot.parts()) {
            if (!test.flipByte && bytes == damagedPart) continue;
            runTask(store.uploadPartIfMissing(vaultId, hash, bytes));
        }
        runTask(store.uploadV2IfMissing(vaultId, snapshot.hash(), snapshot.bytes()));

        VaultDevice& receiver = *test.receiver;
        SupabaseVaultSyncReport report;
        ASSERT_NO_THROW(report = sync(receiver));
        EXPECT_EQ(report.downloadedCount, 1);
        EXPECT_EQ(report.damagedCount, 0);
        EXPECT_EQ(receiver.names(), (QStringList{QStringLiteral("Dañado.pdf"), QStringLiteral("Sano.pdf")}));
        EXPECT_EQ(receiver.vault->folders().size(), 1);
        EXPECT_EQ(receiver.vault->unavailableDocuments(), QSet<QString>{damagedId});
        EXPECT_EQ(testing::toByteArray(runTask(receiver.vault->readPdf(receiver.documentId(QStringLiteral("Sano.pdf"))))),
                  testing::toByteArray(testing::pdfBytes(400, 100)));
        // The next case starts from an account without it.
        runTask(store.removeV2(vaultId, snapshot.hash()));
        for (const VaultCloudSnapshot& listed : runTask(store.list(vaultId))) runTask(store.removeV2(vaultId, listed.hash));
    }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

void flipByteOf(const QString& path, int offset) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), offset);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 1);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Damage to a document's copies (on a device's disk, in the account's storage) and
// the good copy that must stay in the account or come back to it.
class VaultDamagedCopyTest : public VaultCollectionTest {
protected:
    QString sealedFile(VaultDevice& device, const QString& name) {
        return device.harness.path(QStringLiteral("documents/") + device.documentId(name) + QStringLiteral(".pdf.aead"));
    }
    // The stand-in's file holding the stored object whose bytes hash to `hash`.
    QString storedFileOf(const QString& hash) {
        const QString objects = QFileInfo(environment_.outbox).absolutePath() + QStringLiteral("/objects");
        for (const QFileInfo& info : QDir(objects).entryInfoList(QDir::Files)) {
            QFile file(info.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            if (VaultSnapshotV2::sha256Hex(file.readAll()) == hash) return info.absoluteFilePath();
        }
        return {};
    }
    bool readable(VaultDevice& device, const QString& name, std::uint8_t seed) {
        try {
            return contentOf(device, name) == testing::toByteArray(testing::pdfBytes(400, seed));
        } catch (...) {
            return false;
        }
    }

    // A run whose upload waits in the proxy for ever, as a process killed there.
    struct CutOffRun {
        std::optional<SupabaseVaultSyncService> service;
        std::optional<QCoro::Task<SupabaseVaultSyncReport>> task;
    };

    // The stored part `hash` goes from the storage: the run of the next collection
    // interval reads it back damaged, removes it and sends it again, and that upload
    // never arrives; or the part is simply removed.
    void takePartAway(VaultDevice& device, testing::LossyProxy& proxy, const QString& hash, bool replacementCutOff,
                      CutOffRun& cutOff) {
        const QString vaultId = device.vault->vaultId();
        const SupabaseVaultSnapshotStore direct = device.store(environment_.url);
        if (replacementCutOff) {
            const QString file = storedFileOf(hash);
            ASSERT_FALSE(file.isEmpty());
            flipByteOf(file, 200);
            proxy.pauseNextRequestTo(QStringLiteral("POST /storage/v1/object/pdf-quorvel-vault/%1/%2/objects/")
                                         .arg(device.account->userId, vaultId)
                                         .toUtf8());
            hours_ = 7;
            cutOff.service.emplace(service(device, options_));
            cutOff.task.emplace(cutOff.service->sync());
            ASSERT_TRUE(testing::waitUntil([&] { return proxy.pausedRequests() == 1; }, 60000));
        } else {
            ASSERT_TRUE(runTask(direct.removePart(vaultId, hash)));
            hours_ = 1;
        }
        const std::optional<std::vector<VaultCloudPart>> left = runTask(direct.listParts(vaultId));
        ASSERT_TRUE(
            std::none_of(left->begin(), left->end(), [&](const VaultCloudPart& part) { return part.hash == hash; }));
    }

    // The part is stored again with its own bytes, a device that gets everything from
    // the account reads the document, and a cut-off run, let go, finds the same bytes.
    void expectPutBack(VaultDevice& holder, VaultDevice& fresh, const QString& name, std::uint8_t seed,
                       const QString& hash, qint64 size, testing::LossyProxy& proxy, CutOffRun& cutOff) {
        const SupabaseVaultSnapshotStore direct = holder.store(environment_.url);
        bool storedRight = false;
        try {
            storedRight = VaultSnapshotV2::sha256Hex(runTask(direct.downloadPart(
                              holder.vault->vaultId(), VaultSnapshotV2Part{hash, size}))) == hash;
        } catch (const std::exception&) {
        }
        EXPECT_TRUE(storedRight) << "the part stays gone";
        ASSERT_NO_THROW(syncOf(fresh));
        EXPECT_TRUE(fresh.vault->unavailableDocuments().isEmpty());
        EXPECT_TRUE(readable(fresh, name, seed));
        if (cutOff.task) {
            // The suspended run's upload finds the same bytes stored.
            proxy.resume();
            EXPECT_NO_THROW(runTask(std::move(*cutOff.task)));
        }
    }
};

// A sealed file damaged on disk while the Vault stays open, after it opened once in
// this session (a flipped byte in the middle keeps its tag and size): the next run
// does not send it, so the snapshot naming the good copy is not superseded by one
// naming the damaged bytes; the collection keeps the good copy and the file comes back.
TEST_F(VaultDamagedCopyTest, ADocumentDamagedWhileTheVaultStaysOpenIsNotSentAndComesBack) {
    options_.collectionGraceMicroseconds = kShortGrace;
    one_->import(QStringLiteral("x.pdf"), 120);
    const QString good = partOfDocument(*one_, QStringLiteral("x.pdf"));
    ASSERT_TRUE(syncOf(*one_).uploaded);
    ASSERT_TRUE(namedParts().contains(good));
    flipByteOf(sealedFile(*one_, QStringLiteral("x.pdf")), 200);
    one_->import(QStringLiteral("y.pdf"), 121);
    ASSERT_TRUE(syncOf(*one_).uploaded);
    EXPECT_TRUE(namedParts().contains(good)) << "the snapshot naming the good copy was superseded";
    EXPECT_TRUE(readable(*one_, QStringLiteral("x.pdf"), 120));
    waitPastShortGrace();
    one_->import(QStringLiteral("z.pdf"), 122);
    hours_ = 7;
    ASSERT_NO_THROW(syncOf(*one_));
    hours_ = 14;
    ASSERT_NO_THROW(syncOf(*one_));
    EXPECT_TRUE(storedParts().contains(good)) << "the account's only good copy of x.pdf was collected";
    one_->vault->lock();
    ASSERT_EQ(runTask(one_->vault->unlock(kPin)).status, VaultUnlockStatus::success);
    hours_ = 21;
    ASSERT_NO_THROW(syncOf(*one_));
    EXPECT_TRUE(readable(*one_, QStringLiteral("x.pdf"), 120));
}

// The tablet's copy is damaged while its Vault stays open; the laptop holds a good
// copy. The account keeps a good copy through the grace and the collections, and the
// tablet reads the document again, without any change on the laptop.
TEST_F(VaultDamagedCopyTest, ADocumentDamagedOnOneOpenDeviceKeepsTheOtherDevicesGoodCopyInTheAccount) {
    options_.collectionGraceMicroseconds = kShortGrace;
    auto tablet = cloneOfOne();
    one_->import(QStringLiteral("x.pdf"), 140);
    const QString good = partOfDocument(*one_, QStringLiteral("x.pdf"));
    ASSERT_TRUE(syncOf(*one_).uploaded);
    ASSERT_NO_THROW(syncOf(*tablet));
    ASSERT_TRUE(readable(*tablet, QStringLiteral("x.pdf"), 140));
    flipByteOf(sealedFile(*tablet, QStringLiteral("x.pdf")), 200);
    tablet->import(QStringLiteral("t.pdf"), 141);
    ASSERT_TRUE(syncOf(*tablet).uploaded);
    ASSERT_NO_THROW(syncOf(*one_));
    EXPECT_TRUE(readable(*one_, QStringLiteral("x.pdf"), 140));
    EXPECT_TRUE(namedParts().contains(good));
    waitPastShortGrace();
    for (std::int64_t h : {7, 14, 21}) {
        hours_ = h;
        ASSERT_NO_THROW(syncOf(*one_));
        ASSERT_NO_THROW(syncOf(*tablet));
    }
    EXPECT_TRUE(storedParts().contains(good)) << "the account's good copy of x.pdf was collected";
    EXPECT_TRUE(namedParts().contains(good));
    tablet->vault->lock();
    ASSERT_EQ(runTask(tablet->vault->unlock(kPin)).status, VaultUnlockStatus::success);
    hours_ = 28;
    ASSERT_NO_THROW(syncOf(*tablet));
    EXPECT_TRUE(readable(*tablet, QStringLiteral("x.pdf"), 140));
}

// The account's object of a document is damaged (a byte flipped in storage, or its
// part gone) and the tablet's own copy is damaged too, so the tablet's next snapshot
// lacks the document. The laptop, which holds a good copy and whose records match the
// account's, sends it back without any change of its own: a listed snapshot names an
// intact copy and the tablet reads it again.
TEST_F(VaultDamagedCopyTest, AnAccountObjectDamagedOrGoneComesBackFromTheDeviceThatHoldsAGoodCopy) {
    struct Case {
        const char* what;
        bool flipInStorage;
    };
    const Case cases[] = {{"a byte flipped in storage", true}, {"its part gone", false}};
    std::uint8_t seed = 130;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        VaultDevice& laptop = *one_;
        auto tablet = cloneOfOne();
        ASSERT_NO_THROW(syncOf(*tablet));
        const QString name = QStringLiteral("x%1.pdf").arg(seed);
        laptop.import(name, seed);
        const QString good = partOfDocument(laptop, name);
        ASSERT_TRUE(syncOf(laptop).uploaded);
        ASSERT_NO_THROW(syncOf(*tablet));
        if (test.flipInStorage) {
            const QString file = storedFileOf(good);
            ASSERT_FALSE(file.isEmpty());
            flipByteOf(file, 200);
        } else {
            ASSERT_TRUE(runTask(store().removePart(laptop.vault->vaultId(), good)));
        }
        const QString tabletFile = sealedFile(*tablet, name);
        tablet->vault->lock();
        flipByteOf(tabletFile, 200);
        ASSERT_EQ(runTask(tablet->vault->unlock(kPin)).status, VaultUnlockStatus::success);
        tablet->import(QStringLiteral("t%1.pdf").arg(seed), static_cast<std::uint8_t>(seed + 1));
        ASSERT_NO_THROW(syncOf(*tablet));
        for (int i = 0; i < 2; ++i) {
            ASSERT_NO_THROW(syncOf(laptop));
            ASSERT_NO_THROW(syncOf(*tablet));
        }
        EXPECT_TRUE(namedParts().contains(good)) << "no listed snapshot names a copy of the document";
        EXPECT_TRUE(readable(*tablet, name, seed));
        EXPECT_TRUE(tablet->vault->unavailableDocuments().isEmpty());
        const std::optional<std::vector<VaultCloudPart>> parts = runTask(store().listParts(laptop.vault->vaultId()));
        for (const VaultCloudPart& part : parts.value()) {
            if (part.hash != good) continue;
            EXPECT_EQ(VaultSnapshotV2::sha256Hex(runTask(store().downloadPart(
                          laptop.vault->vaultId(), VaultSnapshotV2Part{part.hash, part.size}))),
                      good);
        }
        seed = static_cast<std::uint8_t>(seed + 2);
    }
}

// The part of a document's object goes from the storage after the newest snapshot
// (the tablet's) named it. The laptop takes that snapshot in, finds the part gone and
// keeps its own copy; holding the same records, it still sends the part again, so the
// account holds the document once more without any change on either device.
TEST_F(VaultDamagedCopyTest, APartGoneThatTheNewestSnapshotNamesIsSentAgainByADeviceThatHoldsIt) {
    auto tablet = cloneOfOne();
    one_->import(QStringLiteral("x.pdf"), 160);
    const QString good = partOfDocument(*one_, QStringLiteral("x.pdf"));
    ASSERT_TRUE(syncOf(*one_).uploaded);
    ASSERT_NO_THROW(syncOf(*tablet));
    tablet->import(QStringLiteral("t.pdf"), 161);
    ASSERT_TRUE(syncOf(*tablet).uploaded);
    ASSERT_TRUE(runTask(store().removePart(one_->vault->vaultId(), good)));
    ASSERT_NO_THROW(syncOf(*one_));
    EXPECT_TRUE(readable(*one_, QStringLiteral("x.pdf"), 160));
    EXPECT_TRUE(storedParts().contains(good)) << "the part stays gone";
    EXPECT_TRUE(storedParts().contains(namedParts()));
    EXPECT_TRUE(namedParts().contains(good));
    const std::optional<std::vector<VaultCloudPart>> parts = runTask(store().listParts(one_->vault->vaultId()));
    for (const VaultCloudPart& part : parts.value()) {
        if (part.hash == good) {
            EXPECT_EQ(VaultSnapshotV2::sha256Hex(runTask(store().downloadPart(
                          one_->vault->vaultId(), VaultSnapshotV2Part{part.hash, part.size}))),
                      good);
        }
    }
}

// A device whose clocks all read a day or more behind or ahead (of the storage's and
// of the kernel's timers): its automatic run waits the pause after a change, no
// longer, sends the change, and the other device takes it in.
TEST_F(VaultDamagedCopyTest, ADeviceWithItsClockBehindOrAheadSendsItsChange) {
    auto tablet = cloneOfOne();
    std::uint8_t seed = 190;
    for (const std::int64_t shift : {-24, 24, -72, 72}) {
        SCOPED_TRACE(shift);
        hours_ = shift;
        const std::unique_ptr<Clock> clock = shiftedSystemClock(std::chrono::hours(shift));
        SupabaseVaultSyncService run = service(*one_, options_);
        VaultAutoSyncOptions pauses;
        pauses.debounceDelay = Milliseconds(400);
        VaultAutoSyncCoordinator coordinator(
            [&run]() -> QCoro::Task<bool> {
                auto syncing = run.sync();
                co_await syncing;
                co_return true;
            },
            [] { return true; }, [](VaultAutoSyncState) {}, [] { return nullptr; }, pauses, *clock);
        const QString name = QStringLiteral("Desfasado %1.pdf").arg(seed);
        one_->import(name, seed);
        QElapsedTimer waited;
        waited.start();
        coordinator.localChange();
        const bool synced =
            testing::waitUntil([&] { return coordinator.state() == VaultAutoSyncState::synced; }, 30000);
        const qint64 after = waited.elapsed();
        coordinator.dispose();
        ASSERT_TRUE(synced) << "the change was never sent";
        EXPECT_GE(after, 350) << "the run did not wait for the pause after the change";
        ASSERT_NO_THROW(syncOf(*tablet));
        EXPECT_TRUE(readable(*tablet, name, seed));
        ++seed;
    }
}

// A byte of a document's stored part flips after the laptop, which holds the good
// file, stored and read it back. At the next collection interval its run (with a
// change of its own, or none) reads the part back again and replaces it with the
// right bytes, so that a device that gets everything from the account reads it.
TEST_F(VaultDamagedCopyTest, AStoredPartDamagedAfterItWasReadBackIsRepairedByTheDeviceThatHoldsTheFile) {
    struct Case {
        const char* what;
        bool laptopChanges;
    };
    const Case cases[] = {{"no change on the laptop", false}, {"a change on the laptop", true}};
    std::uint8_t seed = 170;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        hours_ = 0;
        auto fresh = cloneOfOne();
        const QString name = QStringLiteral("x%1.pdf").arg(seed);
        one_->import(name, seed);
        one_->import(QStringLiteral("y%1.pdf").arg(seed), static_cast<std::uint8_t>(seed + 1));
        const QString good = partOfDocument(*one_, name);
        ASSERT_NO_THROW(syncOf(*one_));
        ASSERT_NO_THROW(syncOf(*one_));  // the collection is done: the next is hours away
        const QString file = storedFileOf(good);
        ASSERT_FALSE(file.isEmpty());
        const qint64 size = QFileInfo(file).size();
        flipByteOf(file, 200);
        if (test.laptopChanges) one_->import(QStringLiteral("z%1.pdf").arg(seed), static_cast<std::uint8_t>(seed + 2));
        hours_ = 7;
        ASSERT_NO_THROW(syncOf(*one_));
        EXPECT_EQ(VaultSnapshotV2::sha256Hex(runTask(store().downloadPart(
                      one_->vault->vaultId(), VaultSnapshotV2Part{good, size}))),
                  good);
        EXPECT_TRUE(namedParts().contains(good));
        ASSERT_NO_THROW(syncOf(*fresh));
        EXPECT_TRUE(fresh->vault->unavailableDocuments().isEmpty());
        EXPECT_TRUE(readable(*fresh, name, seed));
        EXPECT_EQ(fresh->names(), one_->names());
        seed = static_cast<std::uint8_t>(seed + 3);
    }
}

// The account's part of a document both devices hold is damaged in storage; the
// tablet, whose state has never read it back, stores a change: it replaces the part
// with its own good copy instead of stopping, its change reaches the laptop, and a
// device that gets everything from the account reads both documents.
TEST_F(VaultDamagedCopyTest, ASecondHolderReplacesADamagedPartTheNewestSnapshotNamesAndItsChangesGoOn) {
    auto fresh = cloneOfOne();
    one_->import(QStringLiteral("x.pdf"), 180);
    const QString good = partOfDocument(*one_, QStringLiteral("x.pdf"));
    auto tablet = cloneOfOne();
    ASSERT_TRUE(syncOf(*one_).uploaded);
    const QString file = storedFileOf(good);
    ASSERT_FALSE(file.isEmpty());
    flipByteOf(file, 200);
    for (std::uint8_t seed : {181, 182}) {
        const QString name = QStringLiteral("t%1.pdf").arg(seed);
        tablet->import(name, seed);
        SupabaseVaultSyncReport report;
        ASSERT_NO_THROW(report = syncOf(*tablet));
        EXPECT_TRUE(report.uploaded);
        ASSERT_NO_THROW(syncOf(*one_));
        EXPECT_TRUE(readable(*one_, name, seed));
    }
    EXPECT_TRUE(namedParts().contains(good));
    ASSERT_NO_THROW(syncOf(*fresh));
    EXPECT_TRUE(fresh->vault->unavailableDocuments().isEmpty());
    EXPECT_TRUE(readable(*fresh, QStringLiteral("x.pdf"), 180));
    EXPECT_EQ(fresh->names(), tablet->names());
}

// The tablet's run sleeps past the grace after storing its parts; the laptop collects
// them; the tablet wakes, stores its snapshot and sends the collected parts again,
// slowly (its request waits in a proxy). The laptop runs meanwhile (with a change of
// its own, or none) and finds the snapshot's manifest part missing: that is not
// lasting damage, and once the tablet's run ends the laptop takes the document in.
TEST_F(VaultDamagedCopyTest, ASnapshotReadWhileItsRunStillSendsAgainIsTakenInLater) {
    struct Case {
        const char* what;
        bool laptopChanges;
    };
    const Case cases[] = {{"no change on the laptop", false}, {"a change on the laptop", true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        options_.collectionGraceMicroseconds = kShortGrace;
        hours_ = 0;
        testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
        ASSERT_NE(proxy.port(), 0);
        const QString email = testing::uniqueEmail("vault-resend");
        VaultDevice laptop;
        laptop.account = signedInDevice(email, true, {}, proxy.url());
        laptop.vault = laptop.harness.created(kPin);
        laptop.import(QStringLiteral("Base.pdf"), 150);
        ASSERT_TRUE(syncOf(laptop).uploaded);
        auto tablet = cloneOf(laptop, email, proxy.url());
        ASSERT_NO_THROW(syncOf(*tablet));
        const QString vaultId = laptop.vault->vaultId();
        const SupabaseVaultSnapshotStore direct = laptop.store(environment_.url);
        auto stored = [&] {
            QSet<QString> hashes;
            const std::optional<std::vector<VaultCloudPart>> parts = runTask(direct.listParts(vaultId));
            for (const VaultCloudPart& part : parts.value()) hashes.insert(part.hash);
            return hashes;
        };
        auto named = [&] {
            QSet<QString> hashes;
            for (const VaultCloudSnapshot& snapshot : runTask(direct.list(vaultId))) {
                const VaultSnapshotV2 d = VaultSnapshotV2::decode(runTask(direct.download(vaultId, snapshot)));
                for (const VaultSnapshotV2Object& object : d.objects())
                    for (const VaultSnapshotV2Part& part : object.parts) hashes.insert(part.hash);
            }
            return hashes;
        };

        tablet->import(QStringLiteral("Dormido.pdf"), 151);
        const QString asleep = partOfDocument(*tablet, QStringLiteral("Dormido.pdf"));
        const QByteArray objectsPath = QStringLiteral("POST /storage/v1/object/pdf-quorvel-vault/%1/%2/")
                                           .arg(laptop.account->userId, vaultId)
                                           .toUtf8();
        proxy.pauseNextRequestTo(objectsPath + "snapshots-v2/");
        SupabaseVaultSyncService tabletRun = service(*tablet, options_);
        auto sleeping = tabletRun.sync();
        ASSERT_TRUE(testing::waitUntil([&] { return proxy.pausedRequests() == 1; }, 60000));
        waitPastShortGrace();
        if (test.laptopChanges) laptop.import(QStringLiteral("Otro.pdf"), 152);
        hours_ = 7;
        ASSERT_NO_THROW(syncOf(laptop));
        hours_ = 14;
        ASSERT_GT(syncOf(laptop).collectedParts, 0);
        ASSERT_FALSE(stored().contains(asleep));

        // The tablet wakes; its sending again of the collected parts is slow.
        proxy.pauseNextRequestTo(objectsPath + "objects/");
        proxy.resume();
        ASSERT_TRUE(testing::waitUntil([&] { return proxy.pausedRequests() == 2; }, 60000));
        if (test.laptopChanges) laptop.import(QStringLiteral("Mientras.pdf"), 153);
        hours_ = 15;
        SupabaseVaultSyncReport during;
        ASSERT_NO_THROW(during = syncOf(laptop));
        EXPECT_EQ(during.damagedCount, 0);
        proxy.resume();
        ASSERT_NO_THROW(runTask(std::move(sleeping)));
        for (std::int64_t h : {16, 17}) {
            hours_ = h;
            ASSERT_NO_THROW(syncOf(*tablet));
            ASSERT_NO_THROW(syncOf(laptop));
        }
        EXPECT_TRUE(named().contains(asleep)) << "no listed snapshot names Dormido.pdf";
        EXPECT_TRUE(laptop.vault->unavailableDocuments().isEmpty());
        waitPastShortGrace();
        for (std::int64_t h : {30, 37}) {
            hours_ = h;
            ASSERT_NO_THROW(syncOf(laptop));
            ASSERT_NO_THROW(syncOf(*tablet));
        }
        EXPECT_TRUE(stored().contains(asleep)) << "the account's only copy of Dormido.pdf was collected";
        EXPECT_TRUE(readable(laptop, QStringLiteral("Dormido.pdf"), 151));
        EXPECT_TRUE(readable(*tablet, QStringLiteral("Dormido.pdf"), 151));
        EXPECT_EQ(laptop.names(), tablet->names());
    }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A part of the laptop's listed snapshot goes from the storage: the laptop's run that
// replaces a damaged stored part ends after removing it and before storing it again
// (its upload waits in a proxy for ever, as a process killed there), or the part is
// simply removed. The laptop's next run, with no change of its own, puts it back, and
// a device that gets everything from the account reads the document.
TEST_F(VaultDamagedCopyTest, APartOfTheHoldersListedSnapshotGoneIsPutBackByItsNextRun) {
    struct Case {
        const char* what;
        bool replacementCutOff;
    };
    const Case cases[] = {{"a replacement cut off between removal and upload", true}, {"the part removed", false}};
    std::uint8_t seed = 200;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        hours_ = 0;
        testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
        ASSERT_NE(proxy.port(), 0);
        const QString email = testing::uniqueEmail("vault-cutoff");
        VaultDevice laptop;
        laptop.account = signedInDevice(email, true, {}, proxy.url());
        laptop.vault = laptop.harness.created(kPin);
        auto fresh = cloneOf(laptop, email, proxy.url());
        const QString name = QStringLiteral("x%1.pdf").arg(seed);
        laptop.import(name, seed);
        const QString good = partOfDocument(laptop, name);
        ASSERT_TRUE(syncOf(laptop).uploaded);
        ASSERT_NO_THROW(syncOf(laptop));  // the collection is done: the next is hours away
        const qint64 size = QFileInfo(sealedFile(laptop, name)).size();
        CutOffRun cutOff;
        ASSERT_NO_FATAL_FAILURE(takePartAway(laptop, proxy, good, test.replacementCutOff, cutOff));

        SupabaseVaultSyncReport next;
        ASSERT_NO_THROW(next = syncOf(laptop));
        EXPECT_FALSE(next.uploaded);
        expectPutBack(laptop, *fresh, name, seed, good, size, proxy, cutOff);
        seed = static_cast<std::uint8_t>(seed + 1);
    }
}

}  // namespace
}  // namespace quorvel
namespace quorvel {
namespace {

// The laptop holds x and the tablet's newer snapshot, which names x's part too, is the
// listed one; the tablet is then off. x's part goes from the storage: the laptop's
// replacement of it, damaged, is cut off between removal and upload, or the part is
// simply removed. The laptop's next runs, with no change of its own, put it back, and
// a device that gets everything from the account reads x.
TEST_F(VaultDamagedCopyTest, APartGoneIsPutBackByAHolderWhoseOwnSnapshotIsNotListed) {
    struct Case {
        const char* what;
        bool replacementCutOff;
    };
    const Case cases[] = {{"a replacement cut off between removal and upload", true}, {"the part removed", false}};
    std::uint8_t seed = 90;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        hours_ = 0;
        testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
        ASSERT_NE(proxy.port(), 0);
        const QString email = testing::uniqueEmail("vault-notlisted");
        VaultDevice laptop;
        laptop.account = signedInDevice(email, true, {}, proxy.url());
        laptop.vault = laptop.harness.created(kPin);
        auto fresh = cloneOf(laptop, email, proxy.url());
        auto tablet = cloneOf(laptop, email, proxy.url());
        const QString name = QStringLiteral("x%1.pdf").arg(seed);
        laptop.import(name, seed);
        const QString good = partOfDocument(laptop, name);
        ASSERT_TRUE(syncOf(laptop).uploaded);
        ASSERT_NO_THROW(syncOf(*tablet));
        tablet->import(QStringLiteral("t.pdf"), static_cast<std::uint8_t>(seed + 50));
        ASSERT_TRUE(syncOf(*tablet).uploaded);
        ASSERT_NO_THROW(syncOf(laptop));
        ASSERT_NO_THROW(syncOf(laptop));
        const std::vector<VaultCloudSnapshot> listed =
            runTask(laptop.store(environment_.url).list(laptop.vault->vaultId()));
        ASSERT_EQ(listed.size(), 1u) << "the tablet's snapshot alone is listed";
        const qint64 size = QFileInfo(sealedFile(laptop, name)).size();
        CutOffRun cutOff;
        ASSERT_NO_FATAL_FAILURE(takePartAway(laptop, proxy, good, test.replacementCutOff, cutOff));

        for (std::int64_t h : {8, 15, 22}) {
            hours_ = h;
            ASSERT_NO_THROW(syncOf(laptop));
        }
        expectPutBack(laptop, *fresh, name, seed, good, size, proxy, cutOff);
        seed = static_cast<std::uint8_t>(seed + 1);
    }
}

// The one listed snapshot, the laptop's, is damaged in the storage after both devices
// took it in. Within a collection interval or two a holder replaces it (the laptop
// stores its own bytes again, the tablet one of its own), whichever of them runs, and
// a device that gets everything from the account reads every document. The laptop's
// replacement may be cut off between removal and upload (its upload waits in a proxy
// for ever, as a process killed there): its next run, or the tablet's, stores one.
TEST_F(VaultDamagedCopyTest, ADamagedListedSnapshotIsReplacedByAHolder) {
    struct Case {
        const char* what;
        bool laptopRuns;
        bool tabletRuns;
        bool replacementCutOff;
    };
    const Case cases[] = {
        {"both run", true, true, false},
        {"only its writer runs", true, false, false},
        {"only the other holder runs", false, true, false},
        {"its writer's replacement cut off, then its writer runs", true, false, true},
        {"its writer's replacement cut off, then the other holder runs", false, true, true},
    };
    options_.collectionGraceMicroseconds = kShortGrace;
    std::uint8_t seed = 70;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        hours_ = 0;
        testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
        ASSERT_NE(proxy.port(), 0);
        const QString email = testing::uniqueEmail("vault-descriptor");
        VaultDevice laptop;
        laptop.account = signedInDevice(email, true, {}, proxy.url());
        laptop.vault = laptop.harness.created(kPin);
        auto fresh = cloneOf(laptop, email, proxy.url());
        const QString name = QStringLiteral("x%1.pdf").arg(seed);
        laptop.import(name, seed);
        auto tablet = cloneOf(laptop, email, proxy.url());
        const QString vaultId = laptop.vault->vaultId();
        const SupabaseVaultSnapshotStore direct = laptop.store(environment_.url);
        ASSERT_TRUE(syncOf(laptop).uploaded);
        ASSERT_NO_THROW(syncOf(*tablet));
        const std::vector<VaultCloudSnapshot> listed = runTask(direct.list(vaultId));
        ASSERT_EQ(listed.size(), 1u);
        const QString file = storedFileOf(listed.front().hash);
        ASSERT_FALSE(file.isEmpty());
        flipByteOf(file, 20);
        waitPastShortGrace();
        std::optional<QCoro::Task<SupabaseVaultSyncReport>> cutOff;
        std::optional<SupabaseVaultSyncService> cutOffRun;
        std::vector<std::int64_t> hours = {7, 14};
        if (test.replacementCutOff) {
            proxy.pauseNextRequestTo(QStringLiteral("POST /storage/v1/object/pdf-quorvel-vault/%1/%2/snapshots-v2/")
                                         .arg(laptop.account->userId, vaultId)
                                         .toUtf8());
            hours_ = 7;
            cutOffRun.emplace(service(laptop, options_));
            cutOff.emplace(cutOffRun->sync());
            ASSERT_TRUE(testing::waitUntil([&] { return proxy.pausedRequests() == 1; }, 60000));
            ASSERT_TRUE(runTask(direct.list(vaultId)).empty());
            hours = {8};
        }
        for (std::int64_t h : hours) {
            hours_ = h;
            if (test.tabletRuns) {
                ASSERT_NO_THROW(syncOf(*tablet));
            }
            waitPastShortGrace();
            if (test.laptopRuns) {
                ASSERT_NO_THROW(syncOf(laptop));
            }
        }
        SupabaseVaultSyncReport restored;
        ASSERT_NO_THROW(restored = syncOf(*fresh));
        EXPECT_EQ(restored.damagedCount, 0);
        EXPECT_TRUE(fresh->vault->unavailableDocuments().isEmpty());
        EXPECT_TRUE(readable(*fresh, name, seed)) << "the account cannot restore " << name.toStdString();
        if (cutOff) {
            proxy.resume();
            EXPECT_NO_THROW(runTask(std::move(*cutOff)));
        }
        seed = static_cast<std::uint8_t>(seed + 1);
    }
}

// A device that found the listed snapshot damaged (and noted it so) takes it in once
// its writer has stored the same bytes again under the same name.
TEST_F(VaultDamagedCopyTest, ASnapshotRepairedInPlaceReachesADeviceThatFoundItDamaged) {
    options_.collectionGraceMicroseconds = kShortGrace;
    hours_ = 0;
    const std::uint8_t seed = 120;
    testing::LossyProxy proxy(quint16(QUrl(environment_.url).port()));
    ASSERT_NE(proxy.port(), 0);
    const QString email = testing::uniqueEmail("vault-inplace");
    VaultDevice laptop;
    laptop.account = signedInDevice(email, true, {}, proxy.url());
    laptop.vault = laptop.harness.created(kPin);
    laptop.import(QStringLiteral("a.pdf"), seed);
    auto tablet = cloneOf(laptop, email, proxy.url());
    auto fresh = cloneOf(laptop, email, proxy.url());
    const QString vaultId = laptop.vault->vaultId();
    const SupabaseVaultSnapshotStore direct = laptop.store(environment_.url);
    ASSERT_TRUE(syncOf(laptop).uploaded);
    ASSERT_NO_THROW(syncOf(*tablet));
    const auto added = static_cast<std::uint8_t>(seed + 1);
    laptop.import(QStringLiteral("x.pdf"), added);
    ASSERT_TRUE(syncOf(laptop).uploaded);
    const std::vector<VaultCloudSnapshot> listed = runTask(direct.list(vaultId));
    ASSERT_EQ(listed.size(), 1u);
    flipByteOf(storedFileOf(listed.front().hash), 20);
    SupabaseVaultSyncReport first;
    ASSERT_NO_THROW(first = syncOf(*tablet));
    ASSERT_EQ(first.damagedCount, 1);
    waitPastShortGrace();
    for (std::int64_t h : {7, 8, 14, 15, 21, 22}) {
        hours_ = h;
        ASSERT_NO_THROW(syncOf(laptop));
        ASSERT_NO_THROW(syncOf(*tablet));
        waitPastShortGrace();
    }
    EXPECT_TRUE(readable(*tablet, QStringLiteral("x.pdf"), added)) << "the tablet never takes in the repaired snapshot";
    ASSERT_NO_THROW(syncOf(*fresh));
    EXPECT_TRUE(readable(*fresh, QStringLiteral("x.pdf"), added));
}

}  // namespace
}  // namespace quorvel
