// The Vault snapshot store and the snapshot signal against the local backend
// (scripts/backend.sh): content-addressed uploads that never overwrite, verified
// downloads, the listing's limits and order, the owner guard, and the announcement
// reaching another device of the account.

#include "app/vault_sync/supabase_vault_snapshot_store.h"

#include <libpq-fe.h>

#include <QRandomGenerator>
#include <QWebSocket>

#include "app/backend/backend_errors.h"
#include "app/backend/backend_storage.h"
#include "app/vault_sync/supabase_vault_realtime_signal.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "tests/app/backend/private_standin.h"
#include "tests/app/library_sync/library_sync_backend_fixture.h"
#include "tests/app/vault_sync/failure_message.h"

namespace quorvel {
namespace {

using testing::failureMessage;
using testing::runTask;
using testing::waitUntil;

QString randomHex(int digits) {
    QString text;
    while (text.size() < digits) text += QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
    return text.left(digits);
}

QByteArray sealed(qint64 size, char fill) {
    QByteArray bytes(size, fill);
    bytes.replace(0, 4, "PAV1");
    return bytes;
}

// Rows written straight into the storage table, as the owner under the row rules:
// listings read only the rows, so large folders cost one statement.
class OwnerSql {
public:
    OwnerSql(const QString& connection, const QString& owner)
        : connection_(PQconnectdb(connection.toUtf8().constData())), owner_(owner.toUtf8()) {}
    ~OwnerSql() { PQfinish(connection_); }

    // `count` entries "<folder>/<64 hex>.<extension>" with the given metadata size
    // (JSON text) and creation times one second apart, starting at `first`.
    void insert(const QString& folder, const char* extension, int count, const QByteArray& sizeJson,
                int first = 1) {
        run("begin");
        run("set local role authenticated");
        run("select set_config('request.jwt.claims', $1, true)",
            {QByteArray("{\"sub\":\"") + owner_ + "\",\"role\":\"authenticated\"}"});
        run("insert into storage.objects (bucket_id, name, metadata, created_at) "
            "select 'pdf-quorvel-vault', $1 || '/' || lpad(to_hex(g), 64, '0') || '.' || $2, "
            "jsonb_build_object('size', $3::jsonb), timestamptz '2026-01-01' + g * interval '1 second' "
            "from generate_series($4::int, $4::int + $5::int - 1) g",
            {folder.toUtf8(), extension, sizeJson, QByteArray::number(first), QByteArray::number(count)});
        run("commit");
    }

private:
    void run(const QByteArray& sql, const std::vector<QByteArray>& params = {}) {
        std::vector<const char*> values;
        for (const QByteArray& param : params) values.push_back(param.constData());
        PGresult* result =
            PQexecParams(connection_, sql.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        const auto status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << sql.constData() << ": " << PQresultErrorMessage(result);
        PQclear(result);
    }

    PGconn* connection_;
    QByteArray owner_;
};

class VaultSnapshotStoreTest : public testing::LibrarySyncBackendTest {
protected:
    void SetUp() override {
        LibrarySyncBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        device_ = signedInDevice(testing::uniqueEmail("vault-store"), true);
        store_ = std::make_unique<SupabaseVaultSnapshotStore>(*device_->client, *device_->accounts, device_->userId,
                                                              environment_.url);
        vaultId_ = randomHex(32);
    }

    QString owner() const { return device_->userId; }

    std::unique_ptr<testing::SyncDevice> device_;
    std::unique_ptr<SupabaseVaultSnapshotStore> store_;
    QString vaultId_;
};

TEST_F(VaultSnapshotStoreTest, UploadsOnceListsDownloadsAndRebuildsASnapshot) {
    runTask(store_->verifyAccount());
    const VaultSnapshotV2 snapshot = VaultSnapshotV2::create(
        {{QStringLiteral("manifest.v1.aead"), sealed(48, 'm')},
         {QStringLiteral("documents/") + randomHex(32) + QStringLiteral(".pdf.aead"), sealed(3000000, 'd')}});
    for (const auto& [hash, bytes] : snapshot.parts()) {
        EXPECT_TRUE(runTask(store_->uploadPartIfMissing(vaultId_, hash, bytes)));
        EXPECT_FALSE(runTask(store_->uploadPartIfMissing(vaultId_, hash, bytes)));
    }
    EXPECT_TRUE(runTask(store_->uploadV2IfMissing(vaultId_, snapshot.hash(), snapshot.bytes())));
    EXPECT_FALSE(runTask(store_->uploadV2IfMissing(vaultId_, snapshot.hash(), snapshot.bytes())));

    const std::vector<VaultCloudSnapshot> listed = runTask(store_->list(vaultId_));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].hash, snapshot.hash());
    EXPECT_EQ(listed[0].size, snapshot.bytes().size());
    EXPECT_TRUE(listed[0].isV2);
    EXPECT_TRUE(listed[0].createdAt.has_value());

    const QByteArray descriptor = runTask(store_->download(vaultId_, listed[0]));
    EXPECT_EQ(descriptor, snapshot.bytes());
    const VaultSnapshotV2 decoded = VaultSnapshotV2::decode(descriptor);
    SupabaseVaultSnapshotStore* store = store_.get();
    const QString vaultId = vaultId_;
    const VaultObjectMap rebuilt = runTask(decoded.reconstruct([store, vaultId](VaultSnapshotV2Part part) {
        return store->downloadPart(vaultId, part);
    }));
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0].second, sealed(3000000, 'd'));
    EXPECT_EQ(rebuilt[1].second, sealed(48, 'm'));

    // Only this Vault's folder so far; a part of another Vault changes that.
    EXPECT_FALSE(runTask(store_->hasOtherVaultSnapshots(vaultId_)));
    const QByteArray other = sealed(40, 'o');
    EXPECT_TRUE(runTask(store_->uploadPartIfMissing(randomHex(32), VaultSnapshotV2::sha256Hex(other), other)));
    EXPECT_TRUE(runTask(store_->hasOtherVaultSnapshots(vaultId_)));
}

TEST_F(VaultSnapshotStoreTest, StoredBytesThatDoNotMatchTheirNameAreNeverTrusted) {
    const VaultSnapshotV2 snapshot = VaultSnapshotV2::create({{QStringLiteral("manifest.v1.aead"), sealed(64, 'm')}});
    const QString& partHash = snapshot.parts().front().first;
    const QByteArray& partBytes = snapshot.parts().front().second;
    // Someone else's bytes already lie under the descriptor's and the part's names.
    BackendBucket bucket = device_->client->storage(SupabaseVaultSnapshotStore::kBucket);
    StorageUploadOptions raw;
    runTask(bucket.upload(store_->_v2Key(vaultId_, snapshot.hash()), QByteArray(snapshot.bytes().size(), 'x'), raw));
    runTask(bucket.upload(store_->_partKey(vaultId_, partHash), sealed(64, 'z'), raw));

    EXPECT_EQ(failureMessage([&] { runTask(store_->uploadV2IfMissing(vaultId_, snapshot.hash(), snapshot.bytes())); }),
              QStringLiteral("Una versión cifrada de la nube no superó la verificación."));
    // A present part is not sent again; reading it back shows the damage.
    EXPECT_FALSE(runTask(store_->uploadPartIfMissing(vaultId_, partHash, partBytes)));
    EXPECT_EQ(failureMessage([&] { runTask(store_->downloadPart(vaultId_, VaultSnapshotV2Part{partHash, 64})); }),
              QStringLiteral("Una versión cifrada de la nube no superó la verificación."));
    // A listed size smaller than what the server sends stops at the first chunk past it.
    const std::vector<VaultCloudSnapshot> listed = runTask(store_->list(vaultId_));
    ASSERT_EQ(listed.size(), 1u);
    VaultCloudSnapshot shortened = listed[0];
    shortened.size -= 1;
    EXPECT_EQ(failureMessage([&] { runTask(store_->download(vaultId_, shortened)); }),
              QStringLiteral("Una versión cifrada de la nube supera el tamaño permitido."));

    // Arguments that could never name a stored object fail before any request.
    EXPECT_EQ(failureMessage([&] { runTask(store_->uploadPartIfMissing(vaultId_, partHash, sealed(64, 'q'))); }),
              QStringLiteral("Fragmento cifrado inválido."));
    EXPECT_EQ(failureMessage([&] { runTask(store_->uploadV2IfMissing(vaultId_, snapshot.hash(), partBytes)); }),
              QStringLiteral("Descriptor cifrado inválido."));
    // Bytes that match their hash but are no descriptor: the decoder's own refusal.
    EXPECT_THROW(runTask(store_->uploadV2IfMissing(vaultId_, partHash, partBytes)), FormatError);
    EXPECT_EQ(failureMessage([&] { runTask(store_->downloadPart(vaultId_, VaultSnapshotV2Part{partHash, 41943041})); }),
              QStringLiteral("Fragmento cifrado inválido."));
    EXPECT_EQ(failureMessage([&] { runTask(store_->list(vaultId_.toUpper())); }),
              QStringLiteral("Invalid encrypted vault ID."));
    EXPECT_EQ(failureMessage([&] { store_->_partKey(vaultId_, partHash.toUpper()); }),
              QStringLiteral("Invalid encrypted snapshot hash."));
}

TEST_F(VaultSnapshotStoreTest, ListingLimitsSizesAndOrder) {
    ASSERT_FALSE(environment_.database.isEmpty());
    OwnerSql sql(environment_.database, owner());
    const QString v2 = store_->_v2Directory(vaultId_);
    const QString legacy = store_->_directory(vaultId_);
    // Exactly one page in the descriptor folder: the listing must ask again.
    sql.insert(v2, "json", 100, "100");
    // Sizes as text are read like numbers; the largest bundle is allowed.
    sql.insert(legacy, "aead", 1, "\"50331648\"", 1000);
    std::vector<VaultCloudSnapshot> listed = runTask(store_->list(vaultId_));
    ASSERT_EQ(listed.size(), 101u);
    // Descriptors first, newest first; the bundle last.
    EXPECT_TRUE(listed[0].isV2);
    EXPECT_EQ(listed[0].hash, QString::number(100, 16).rightJustified(64, u'0'));
    EXPECT_EQ(listed[99].hash, QString::number(1, 16).rightJustified(64, u'0'));
    EXPECT_FALSE(listed[100].isV2);
    EXPECT_EQ(listed[100].size, 50331648);

    // Up to 1,024 entries in the two folders together.
    sql.insert(v2, "json", 923, "100", 2000);
    EXPECT_EQ(runTask(store_->list(vaultId_)).size(), 1024u);
    sql.insert(legacy, "aead", 1, "100", 5000);
    EXPECT_EQ(failureMessage([&] { runTask(store_->list(vaultId_)); }),
              QStringLiteral("Hay demasiadas versiones cifradas en la nube. Conservá la copia local."));

    const QString bigVault = randomHex(32);
    sql.insert(store_->_directory(bigVault), "aead", 1, "50331649");
    EXPECT_EQ(failureMessage([&] { runTask(store_->list(bigVault)); }),
              QStringLiteral("Una versión cifrada de la nube supera el tamaño permitido."));
    const QString oddVault = randomHex(32);
    sql.insert(store_->_v2Directory(oddVault), "aead", 1, "100");
    EXPECT_EQ(failureMessage([&] { runTask(store_->list(oddVault)); }),
              QStringLiteral("La carpeta cifrada contiene un objeto inesperado."));
}

// A store given a lower listing limit holds it as it holds the real one: that many
// entries are listed, one more is refused, and so is a folder of more Vaults than that.
// The limit never leaves 1..1,024.
TEST_F(VaultSnapshotStoreTest, ALowerListingLimitHoldsLikeTheRealOne) {
    ASSERT_FALSE(environment_.database.isEmpty());
    OwnerSql sql(environment_.database, owner());
    const SupabaseVaultSnapshotStore small(*device_->client, *device_->accounts, device_->userId, environment_.url, 3);
    EXPECT_EQ(small.maxEntries(), 3);
    EXPECT_EQ(store_->maxEntries(), SupabaseVaultSnapshotStore::kMaxEntries);
    sql.insert(store_->_v2Directory(vaultId_), "json", 2, "100");
    sql.insert(store_->_directory(vaultId_), "aead", 1, "100", 10);
    EXPECT_EQ(runTask(small.list(vaultId_)).size(), 3u);
    sql.insert(store_->_v2Directory(vaultId_), "json", 1, "100", 20);
    EXPECT_EQ(failureMessage([&] { runTask(small.list(vaultId_)); }),
              QStringLiteral("Hay demasiadas versiones cifradas en la nube. Conservá la copia local."));
    EXPECT_EQ(runTask(store_->list(vaultId_)).size(), 4u);

    for (int other = 0; other < 2; ++other) sql.insert(store_->_v2Directory(randomHex(32)), "json", 1, "100");
    EXPECT_TRUE(runTask(small.hasOtherVaultSnapshots(vaultId_)));
    sql.insert(store_->_v2Directory(randomHex(32)), "json", 1, "100");
    EXPECT_EQ(failureMessage([&] { runTask(small.hasOtherVaultSnapshots(vaultId_)); }),
              QStringLiteral("No se pudo verificar qué Bóvedas cifradas hay en la cuenta."));
    EXPECT_TRUE(runTask(store_->hasOtherVaultSnapshots(vaultId_)));

    const std::pair<int, int> limits[] = {{0, 1}, {-7, 1}, {1, 1}, {1024, 1024}, {1025, 1024}, {100000, 1024}};
    for (const auto& [asked, held] : limits) {
        const SupabaseVaultSnapshotStore store(*device_->client, *device_->accounts, device_->userId, environment_.url,
                                               asked);
        EXPECT_EQ(store.maxEntries(), held) << asked;
    }
}

// Parts are listed by name and removed only by their owner; a legacy bundle is never
// removed, and what is no part in the parts' folder is never listed as one.
TEST_F(VaultSnapshotStoreTest, PartsAreListedAndRemovedOnlyByTheirOwner) {
    const QByteArray first = sealed(100, 'a');
    const QByteArray second = sealed(250, 'b');
    const QString firstHash = VaultSnapshotV2::sha256Hex(first);
    const QString secondHash = VaultSnapshotV2::sha256Hex(second);
    EXPECT_TRUE(runTask(store_->uploadPartIfMissing(vaultId_, firstHash, first)));
    EXPECT_TRUE(runTask(store_->uploadPartIfMissing(vaultId_, secondHash, second)));
    BackendBucket bucket = device_->client->storage(SupabaseVaultSnapshotStore::kBucket);
    StorageUploadOptions raw;
    const QString folder = owner() + QLatin1Char('/') + vaultId_;
    runTask(bucket.upload(folder + QStringLiteral("/objects/nota.aead"), sealed(40, 'n'), raw));
    const QByteArray legacy = sealed(64, 'l');
    runTask(bucket.upload(store_->_objectKey(vaultId_, VaultSnapshotV2::sha256Hex(legacy)), legacy, raw));

    std::optional<std::vector<VaultCloudPart>> parts = runTask(store_->listParts(vaultId_));
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    std::map<QString, qint64> sizes;
    for (const VaultCloudPart& part : *parts) sizes[part.hash] = part.size;
    EXPECT_EQ(sizes, (std::map<QString, qint64>{{firstHash, 100}, {secondHash, 250}}));
    // Each part carries the time the storage stored it, by the storage's clock, which
    // the backend tells as it is now: never before those times.
    const std::optional<DateTime> storageNow = runTask(store_->storageTime());
    ASSERT_TRUE(storageNow.has_value());
    for (const VaultCloudPart& part : *parts) {
        ASSERT_TRUE(part.storedAt.has_value());
        EXPECT_LE(*part.storedAt, *storageNow);
        EXPECT_LT(storageNow->microsecondsSinceEpoch() - part.storedAt->microsecondsSinceEpoch(), 60000000);
    }

    // Another account removes nothing of this one's.
    auto stranger = signedInDevice(testing::uniqueEmail("vault-stranger"), true);
    BackendBucket theirs = stranger->client->storage(SupabaseVaultSnapshotStore::kBucket);
    EXPECT_FALSE(runTask(theirs.remove(store_->_partKey(vaultId_, firstHash))));
    EXPECT_TRUE(runTask(store_->hasPart(vaultId_, firstHash)));

    EXPECT_TRUE(runTask(store_->removePart(vaultId_, firstHash)));
    EXPECT_FALSE(runTask(store_->removePart(vaultId_, firstHash)));
    EXPECT_FALSE(runTask(store_->hasPart(vaultId_, firstHash)));
    EXPECT_TRUE(runTask(store_->hasPart(vaultId_, secondHash)));
    parts = runTask(store_->listParts(vaultId_));
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ(parts->front().hash, secondHash);
    // The owner's rules allow removing descriptors and parts, nothing else.
    EXPECT_FALSE(runTask(bucket.remove(store_->_objectKey(vaultId_, VaultSnapshotV2::sha256Hex(legacy)))));
    EXPECT_FALSE(runTask(bucket.remove(folder + QStringLiteral("/objects/nota.aead"))));
}

TEST_F(VaultSnapshotStoreTest, OnlyTheSignedInOwnerReachesTheFolder) {
    auto stranger = signedInDevice(testing::uniqueEmail("vault-stranger"), true);
    // A store for this owner on a device where someone else is signed in.
    SupabaseVaultSnapshotStore foreign(*stranger->client, *stranger->accounts, owner(), environment_.url);
    EXPECT_EQ(failureMessage([&] { runTask(foreign.list(vaultId_)); }),
              QStringLiteral("Iniciá sesión con la cuenta PDF QUORVEL vinculada a esta Bóveda."));

    runTask(device_->accounts->signOut());
    EXPECT_EQ(failureMessage([&] { runTask(store_->verifyAccount()); }),
              QStringLiteral("Iniciá sesión con la cuenta PDF QUORVEL vinculada a esta Bóveda."));
    EXPECT_EQ(failureMessage([&] { (void)SupabaseVaultSnapshotStore(*device_->client, *device_->accounts, owner().toUpper(), {}); }),
              QStringLiteral("Invalid PDF QUORVEL account ID."));
}

TEST_F(VaultSnapshotStoreTest, AnnouncementReachesTheOwnersOtherDevice) {
    auto tablet = signedInDevice(device_->accounts->currentAccount()->email, false);
    SupabaseVaultRealtimeSignal listening(*tablet->accounts, *tablet->client, owner(), vaultId_);
    int heard = 0;
    listening.start([&heard] { ++heard; });
    ASSERT_TRUE(listening.started());
    // Announce until the tablet's subscription is joined and hears one.
    ASSERT_TRUE(waitUntil([&] {
        if (heard > 0) return true;
        runTask(store_->notifyVerifiedUpload(vaultId_));
        return waitUntil([&] { return heard > 0; }, 500);
    }, 20000));

    // Another Vault's announcement is not this Vault's.
    const int before = heard;
    runTask(store_->notifyVerifiedUpload(randomHex(32)));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(heard, before);

    // The connection drops: once the channel is joined again the tablet pulls once,
    // for announcements it may have missed meanwhile.
    QWebSocket* socket = tablet->client->findChild<QWebSocket*>();
    ASSERT_TRUE(socket);
    const int beforeDrop = heard;
    socket->abort();
    EXPECT_TRUE(waitUntil([&] { return heard == beforeDrop + 1; }, 15000));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(heard, beforeDrop + 1);

    listening.stop();
    EXPECT_FALSE(listening.started());
    const int afterStop = heard;
    runTask(store_->notifyVerifiedUpload(vaultId_));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(heard, afterStop);

    // Without the owner signed in the signal does not start.
    runTask(tablet->accounts->signOut());
    SupabaseVaultRealtimeSignal signedOut(*tablet->accounts, *tablet->client, owner(), vaultId_);
    signedOut.start([] {});
    EXPECT_FALSE(signedOut.started());
}

// The Vault's signal on an idle device keeps hearing the account's other devices
// after its access token's life (15 s on a stand-in of the test's own).
class VaultSignalAcrossTokens : public testing::LibrarySyncBackendTest {};

TEST_F(VaultSignalAcrossTokens, AnIdleDeviceHearsOfANewVaultSnapshotAfterItsTokensLife) {
    testing::PrivateStandIn standIn(environment_);
    ASSERT_TRUE(standIn.start({QStringLiteral("--access-token-seconds"), QStringLiteral("15"), QStringLiteral("--autoconfirm")}))
        << standIn.log().toStdString();
    const QString email = testing::uniqueEmail("vault-idle");
    // Made there: the derived password depends on the backend's address.
    auto laptop = signedInDevice(email, true, {}, standIn.url());
    auto tablet = signedInDevice(email, false, {}, standIn.url());
    const QString vaultId = randomHex(32);
    SupabaseVaultSnapshotStore laptopStore(*laptop->client, *laptop->accounts, laptop->userId, standIn.url());
    SupabaseVaultRealtimeSignal listening(*tablet->accounts, *tablet->client, tablet->userId, vaultId);
    int heard = 0;
    listening.start([&heard] { ++heard; });
    ASSERT_TRUE(listening.started());
    ASSERT_TRUE(waitUntil([&] {
        if (heard > 0) return true;
        runTask(laptopStore.notifyVerifiedUpload(vaultId));
        return waitUntil([&] { return heard > 0; }, 500);
    }, 20000));

    // Idle past the token's life and the service's look at lapsed channels.
    waitUntil([] { return false; }, 25000);
    const int before = heard;
    runTask(laptopStore.notifyVerifiedUpload(vaultId));
    EXPECT_TRUE(waitUntil([&] { return heard > before; }, 5000)) << "the idle tablet did not hear of the snapshot";
    listening.stop();
}

}  // namespace
}  // namespace quorvel
