// The account's Vault directory against the local backend (real PostgreSQL behind the
// stand-in): creation once per account, additions and replacements guarded by the
// version and the rotation secret, owner-only rows, and the identity checks.
#include <gtest/gtest.h>

#include "app/backend/backend_query.h"
#include "app/vault_account/account_vault_envelope.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel {
namespace {

using testing::expectFailure;
using testing::runTask;

const QString kVault = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kOtherVault = QStringLiteral("ffeeddccbbaa99887766554433221100");

SecretBytes branchOf(char fill) { return SecretBytes::copyOf(QByteArray(32, fill)); }

class AccountVaultDirectoryBackendTest : public testing::VaultAccountBackendTest {
protected:
    AccountVaultEnvelopeCodec codec;
    QString secret = codec.generateRotationSecret();

    JsonObject envelopeFor(const Phone& on, char branch, const QString& vaultId = kVault) const {
        return codec.seal(on.account.id, QStringLiteral("{\"r\":1}"), secret, branchOf(branch), vaultId);
    }
};

TEST_F(AccountVaultDirectoryBackendTest, CreatesOnceAddsAndReplacesUnderTheVersionAndSecret) {
    auto laptop = signedUpPhone("dir");
    SupabaseAccountVaultDirectory& directory = *laptop->directory;
    const QString owner = laptop->account.id;
    EXPECT_FALSE(runTask(directory.load(owner)));
    EXPECT_TRUE(runTask(directory.supportsPinChange()));

    const JsonObject first = envelopeFor(*laptop, 'a');
    const AccountVaultDirectoryEntry created =
        runTask(directory.createIfAbsent(first, owner, AccountVaultEnvelopeCodec::rotationSecretHash(secret), kVault));
    EXPECT_EQ(created.ownerId(), owner);
    EXPECT_EQ(created.vaultId(), kVault);
    EXPECT_EQ(created.version(), 1);
    ASSERT_EQ(created.envelopes().size(), 1u);
    EXPECT_TRUE(sameEnvelope(created.envelopes()[0], first));

    // A second device that offers another Vault gets the stored row back.
    auto tablet = phone();
    tablet->account = runTask(tablet->service->signIn(laptop->account.email, kPassword));
    const QString otherSecret = codec.generateRotationSecret();
    const AccountVaultDirectoryEntry raced = runTask(tablet->directory->createIfAbsent(
        envelopeFor(*tablet, 'b', kOtherVault), owner, AccountVaultEnvelopeCodec::rotationSecretHash(otherSecret),
        kOtherVault));
    EXPECT_EQ(raced.vaultId(), kVault);
    EXPECT_EQ(raced.version(), 1);

    // An addition with the right secret and version.
    const JsonObject second = envelopeFor(*laptop, 'b');
    const AccountVaultDirectoryEntry added = runTask(directory.rotate(created, JsonArray{first, second}, secret));
    EXPECT_EQ(added.version(), 2);
    ASSERT_EQ(added.envelopes().size(), 2u);
    EXPECT_TRUE(sameEnvelope(added.envelopes()[0], first));
    EXPECT_TRUE(sameEnvelope(added.envelopes()[1], second));

    // Refusals: a stale version, a wrong secret, a rotation that drops an envelope.
    const JsonObject third = envelopeFor(*laptop, 'c');
    EXPECT_EQ(expectFailure<BackendTableError>([&] {
                  runTask(directory.rotate(created, JsonArray{first, second, third}, secret));
              }).code(),
              QStringLiteral("P0001"));
    EXPECT_EQ(expectFailure<BackendTableError>([&] {
                  runTask(directory.rotate(added, JsonArray{first, second, third}, otherSecret));
              }).code(),
              QStringLiteral("P0001"));
    EXPECT_THROW(runTask(directory.rotate(added, JsonArray{third}, secret)), BackendTableError);
    EXPECT_EQ(runTask(directory.load(owner))->version(), 2);

    // The PIN change replaces the whole list.
    const AccountVaultDirectoryEntry replaced = runTask(directory.replacePinEnvelopes(added, JsonArray{third}, secret));
    EXPECT_EQ(replaced.version(), 3);
    ASSERT_EQ(replaced.envelopes().size(), 1u);
    EXPECT_TRUE(sameEnvelope(replaced.envelopes()[0], third));
}

TEST_F(AccountVaultDirectoryBackendTest, RowsAreTheOwnersAloneAndEveryCallChecksTheAccount) {
    auto ana = signedUpPhone("ana");
    auto beto = signedUpPhone("beto");
    const AccountVaultDirectoryEntry anas = runTask(ana->directory->createIfAbsent(
        envelopeFor(*ana, 'a'), ana->account.id, AccountVaultEnvelopeCodec::rotationSecretHash(secret), kVault));

    // Beto sees no row of his own, cannot read Ana's and cannot change it.
    EXPECT_FALSE(runTask(beto->directory->load(beto->account.id)));
    BackendQuery peek = beto->client->from(SupabaseAccountVaultDirectory::kTable);
    peek.select(QStringLiteral("owner_id,vault_id")).eq(QStringLiteral("owner_id"), ana->account.id);
    EXPECT_TRUE(runTask(peek.get()).empty());
    JsonObject parameters;
    parameters.append(QStringLiteral("p_vault_id"), kVault);
    parameters.append(QStringLiteral("p_expected_version"), 1);
    parameters.append(QStringLiteral("p_envelopes"), JsonArray{envelopeFor(*beto, 'b')});
    parameters.append(QStringLiteral("p_rotation_secret"), secret);
    EXPECT_THROW(runTask(beto->client->rpc(QStringLiteral("replace_account_vault_pin_envelopes"), parameters)),
                 BackendTableError);
    // Nor can he create a row in Ana's name.
    JsonObject forged;
    forged.append(QStringLiteral("owner_id"), ana->account.id);
    forged.append(QStringLiteral("vault_id"), kOtherVault);
    forged.append(QStringLiteral("envelopes"), JsonArray{envelopeFor(*beto, 'b')});
    forged.append(QStringLiteral("rotation_secret_hash"), AccountVaultEnvelopeCodec::rotationSecretHash(secret));
    BackendQuery insert = beto->client->from(SupabaseAccountVaultDirectory::kTable);
    EXPECT_THROW(runTask(insert.insert(forged)), BackendTableError);
    EXPECT_EQ(runTask(ana->directory->load(ana->account.id))->version(), anas.version());

    // Beto's directory refuses to act for Ana before sending anything.
    const QString changed = QStringLiteral("La cuenta de la Bóveda cambió.");
    EXPECT_EQ(expectFailure<StateError>([&] { runTask(beto->directory->load(ana->account.id)); }).message(), changed);
    EXPECT_EQ(expectFailure<StateError>([&] { runTask(beto->directory->rotate(anas, JsonArray{}, secret)); }).message(),
              changed);

    // After signing out nothing is sent and the PIN change is not offered.
    runTask(ana->service->signOut());
    EXPECT_EQ(expectFailure<StateError>([&] { runTask(ana->directory->load(ana->account.id)); }).message(), changed);
    EXPECT_FALSE(runTask(ana->directory->supportsPinChange()));
}

}  // namespace
}  // namespace quorvel
