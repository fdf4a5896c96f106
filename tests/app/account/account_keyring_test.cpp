// The account stores against the real Secret Service that scripts/with-keyring.sh
// starts.
#include <QCoreApplication>
#include <QUuid>
#include <gtest/gtest.h>

#include "app/account/account_branch_store.h"
#include "app/account/library_owner_guard.h"
#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_secure_auth_storage.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// The random part gives each test entries of its own, so nothing left in the keyring by an earlier
// or parallel run can affect it. Tests keep the returned storage to look at raw entries beside the
// store under test.
SecureStorage freshNamespace() {
    return SecureStorage(QStringLiteral("pdf_quorvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Consecutive values from fill upwards, so bytesOf(1) holds 1 to 32. A swapped, shifted or
// truncated secret therefore compares unequal, which a constant fill would not show.
SecretBytes bytesOf(std::uint8_t fill) {
    SecretBytes secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) secret.data()[i] = std::uint8_t(fill + i);
    return secret;
}

// Two stores over the same storage write and read each other's entries, so what passes between
// them must go through the keyring and the key names.
TEST(SecureAuthStorage, KeepsSessionAndVerifiersPerHost) {
    const SecureStorage storage = freshNamespace();
    QuorvelSecureAuthStorage store(QUrl(QStringLiteral("https://Proj.Example.CO:8443/")), storage);
    // The host is lower-cased, and the port and path are left out of the prefix.
    EXPECT_EQ(store.prefix(), QStringLiteral("pdf_quorvel.auth.proj.example.co."));
    // The double dot is intended: the prefix ends in a dot and the verifier part begins with one.
    // Changing either would orphan entries already stored.
    EXPECT_EQ(store.itemKey(QStringLiteral("code-verifier")),
              QStringLiteral("pdf_quorvel.auth.proj.example.co..pkce.code-verifier"));

    EXPECT_FALSE(testing::runTask(store.hasAccessToken()));
    testing::runTask(store.persistSession(QStringLiteral("{\"access_token\":\"t\"}")));
    testing::runTask(store.setItem(QStringLiteral("code-verifier"), QStringLiteral("v1")));
    // Another port of the same host shares the entries.
    QuorvelSecureAuthStorage samehost(QUrl(QStringLiteral("https://proj.example.co")), storage);
    EXPECT_TRUE(testing::runTask(samehost.hasAccessToken()));
    // The whole persisted session text comes back, not the access_token field inside it.
    EXPECT_EQ(testing::runTask(samehost.accessToken()), QStringLiteral("{\"access_token\":\"t\"}"));
    EXPECT_EQ(testing::runTask(samehost.getItem(QStringLiteral("code-verifier"))), QStringLiteral("v1"));
    EXPECT_EQ(testing::runTask(storage.read(store.sessionKey())), QStringLiteral("{\"access_token\":\"t\"}"));

    // Removed through one store and read through the other, so a store that kept its own copy of
    // the session would fail here.
    testing::runTask(samehost.removePersistedSession());
    testing::runTask(samehost.removeItem(QStringLiteral("code-verifier")));
    EXPECT_EQ(testing::runTask(store.accessToken()), std::nullopt);
    EXPECT_EQ(testing::runTask(store.getItem(QStringLiteral("code-verifier"))), std::nullopt);

    testing::runTask(store.verifyAvailable());
    EXPECT_EQ(testing::runTask(storage.read(store.probeKey())), std::nullopt);  // the probe cleans up

    // Construction itself refuses a plain http address and one without a host, before any entry
    // could be written under a bad prefix.
    EXPECT_THROW(QuorvelSecureAuthStorage(QUrl(QStringLiteral("http://proj.example.co")), storage), ArgumentError);
    EXPECT_THROW(QuorvelSecureAuthStorage(QUrl(QStringLiteral("https://")), storage), ArgumentError);
}

// A process that starts while another keeps the lock probes with an entry of its own:
// the shared entry, in the middle of the other one's check, stays as it is.
TEST(SecureAuthStorage, AProbeOfItsOwnLeavesTheSharedProbeEntryAlone) {
    const SecureStorage storage = freshNamespace();
    QuorvelSecureAuthStorage store(QUrl(QStringLiteral("https://proj.example.co")), storage);
    // Plays the other process, caught between writing its probe entry and removing it.
    testing::runTask(storage.write(store.probeKey(), QStringLiteral("available")));
    testing::runTask(store.verifyAvailable(true));
    EXPECT_EQ(testing::runTask(storage.read(store.probeKey())), QStringLiteral("available"));
    // The shared key, a dot and the process id. This must match the name the store builds, or the
    // check below reads a key that was never written and proves nothing.
    const QString own = store.probeKey() + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(testing::runTask(storage.read(own)), std::nullopt);  // its own probe cleans up
}

TEST(AccountBranchStore, SecretsPerUserAndProject) {
    const SecureStorage storage = freshNamespace();
    SecureAccountBranchStore store(QStringLiteral("https://p.example"), storage);
    SecureAccountBranchStore otherProject(QStringLiteral("https://q.example"), storage);
    // Letter case and a trailing slash do not change the prefix, so the same project written
    // either way finds the same secrets.
    EXPECT_EQ(SecureAccountBranchStore::accountPrefixFor(QStringLiteral("https://P.EXAMPLE/")),
              SecureAccountBranchStore::accountPrefixFor(QStringLiteral("https://p.example")));
    EXPECT_TRUE(SecureAccountBranchStore::accountPrefixFor(QStringLiteral("https://p.example"))
                    .startsWith(QStringLiteral("pdf_quorvel.vault_account_branch.v1.")));

    EXPECT_EQ(testing::runTask(store.read(QStringLiteral("ana"))), std::nullopt);
    testing::runTask(store.write(QStringLiteral("ana"), bytesOf(1)));
    std::optional<SecretBytes> read = testing::runTask(store.read(QStringLiteral("ana")));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->constantTimeEquals(bytesOf(1).view()));
    // The same user id under another project finds nothing, although both stores share one
    // storage.
    EXPECT_EQ(testing::runTask(otherProject.read(QStringLiteral("ana"))), std::nullopt);
    testing::runTask(store.remove(QStringLiteral("ana")));
    testing::runTask(store.remove(QStringLiteral("ana")));  // absent: fine
    EXPECT_EQ(testing::runTask(store.read(QStringLiteral("ana"))), std::nullopt);

    // One byte short of the 32 a branch secret has: the store refuses it on writing.
    EXPECT_THROW(testing::runTask(store.write(QStringLiteral("ana"), SecretBytes(31))), QuorvelVaultBranchStoreException);
    // A damaged entry is a failure, never a short secret.
    const QString key = SecureAccountBranchStore::accountPrefixFor(QStringLiteral("https://p.example")) + QStringLiteral("beto");
    // Written past the store, since its own write would refuse a secret of the wrong length. Four
    // characters are too few to encode 32 bytes.
    testing::runTask(storage.write(key, QStringLiteral("AAEC")));
    EXPECT_THROW(testing::runTask(store.read(QStringLiteral("beto"))), QuorvelVaultBranchStoreException);
}

// The entries are written straight to storage, so this test fixes the key layout and the JSON
// format as well as the checks made on reading.
TEST(AccountBranchStore, PairingEntriesBelongToTheirVault) {
    const SecureStorage storage = freshNamespace();
    SecureAccountBranchStore store(QStringLiteral("https://p.example"), storage);
    const QString ana = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5");
    const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
    // Prefix, user id, a dot and the vault id: each user has a separate entry for each vault.
    const QString key = SecureAccountBranchStore::pairingPrefixFor(QStringLiteral("https://p.example")) +
                        ana + QLatin1Char('.') + vault;
    EXPECT_EQ(testing::runTask(store.readPairing(ana, vault)), std::nullopt);
    const QString branch = QString::fromLatin1(bytesOf(9).view().toByteArray().toBase64());
    testing::runTask(storage.write(key, QStringLiteral("{\"v\":1,\"vaultId\":\"%1\",\"branch\":\"%2\"}").arg(vault, branch)));
    std::optional<SecretBytes> read = testing::runTask(store.readPairing(ana, vault));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->constantTimeEquals(bytesOf(9).view()));

    // Replaces the entry under the one fixed key, then reads for the given vault. The word
    // "accepted" makes a read that should have failed show up as a mismatched message; an
    // exception of another type escapes and fails the test.
    auto messageOf = [&](const QString& entry, const QString& vaultId) {
        testing::runTask(storage.write(key, entry));
        try {
            testing::runTask(store.readPairing(ana, vaultId));
        } catch (const FormatError& error) {
            return error.message();
        }
        return QStringLiteral("accepted");
    };
    // The vault id is refused for its form. A mere lookup under it would find no entry and end as
    // "accepted", as absence is not an error.
    EXPECT_EQ(messageOf(QStringLiteral("x"), QStringLiteral("XYZ")), QStringLiteral("Invalid pairing Vault."));
    // The key is right but the body names another vault, so an entry copied to the wrong key is
    // not used.
    EXPECT_EQ(messageOf(QStringLiteral("{\"v\":1,\"vaultId\":\"%1\",\"branch\":\"%2\"}").arg(other, branch), vault),
              QStringLiteral("Pairing branch belongs to another Vault."));
    // An unknown version is refused with the same message, even though the vault matches.
    EXPECT_EQ(messageOf(QStringLiteral("{\"v\":2,\"vaultId\":\"%1\",\"branch\":\"%2\"}").arg(vault, branch), vault),
              QStringLiteral("Pairing branch belongs to another Vault."));
    // Version and vault pass here, so the refusal comes from the branch being too short.
    EXPECT_EQ(messageOf(QStringLiteral("{\"v\":1,\"vaultId\":\"%1\",\"branch\":\"AAEC\"}").arg(vault), vault),
              QStringLiteral("Invalid pairing branch."));
    EXPECT_EQ(messageOf(QStringLiteral("not json"), vault), QStringLiteral("Invalid pairing branch."));
}

TEST(LibraryOwnerGuard, TheOwnerSurvivesARestartInTheCredentialStore) {
    const SecureStorage storage = freshNamespace();
    {
        // The first verified user becomes the owner. This guard and its record are gone before the
        // next are made, so the owner can only come back through the storage.
        LibraryOwnerGuard guard(std::make_shared<SecureLibraryOwnerRecord>(SecureLibraryOwnerStore(storage)));
        testing::runTask(guard.allowVerifiedUser(QStringLiteral("ana")));
    }
    LibraryOwnerGuard restarted(std::make_shared<SecureLibraryOwnerRecord>(SecureLibraryOwnerStore(storage)));
    // The recorded owner is let in again; only a different user is refused.
    testing::runTask(restarted.allowVerifiedUser(QStringLiteral("ana")));
    EXPECT_THROW(testing::runTask(restarted.allowVerifiedUser(QStringLiteral("beto"))), LibraryOwnerMismatch);
    // The refused attempt must not have replaced the recorded owner.
    EXPECT_EQ(testing::runTask(storage.read(SecureLibraryOwnerStore::kOwnerKey)), QStringLiteral("ana"));
}

}  // namespace
}  // namespace quorvel
