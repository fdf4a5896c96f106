// The decoded row of the account's Vault directory: what a row must be, and when only
// a paired device can open the Vault.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/vault_account/account_vault_directory.h"

namespace quorvel {
namespace {

// Feeds hand-built JSON rows to AccountVaultDirectoryEntry::decode and checks which ones it takes,
// when requiresDevicePairing says yes, and how sameEnvelope compares two envelopes. A row is
// assembled from envelope() and row(), then decoded, so no backend or codec is involved. The tests
// share nothing but the two identifiers below and can run in any order.
const QString kOwner = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5");
const QString kVault = QStringLiteral("00112233445566778899aabbccddeeff");

// Carries no id, salt or ciphertext: decode takes such an object, so the contents of an envelope
// are not its concern here.
JsonObject envelope(bool pairing) {
    JsonObject made;
    made.append(QStringLiteral("version"), 1);
    if (pairing) made.append(QStringLiteral("recoveryMode"), QStringLiteral("device-pairing-v1"));
    return made;
}

// Takes JsonValue for each column so that a case can pass a null, a text or a real number where
// decode wants something else.
JsonObject row(JsonValue owner, JsonValue vaultId, JsonValue version, JsonValue envelopes) {
    JsonObject made;
    made.append(QStringLiteral("owner_id"), std::move(owner));
    made.append(QStringLiteral("vault_id"), std::move(vaultId));
    made.append(QStringLiteral("version"), std::move(version));
    made.append(QStringLiteral("envelopes"), std::move(envelopes));
    return made;
}

TEST(AccountVaultDirectoryEntryTest, DecodesOnlyWellFormedRows) {
    const AccountVaultDirectoryEntry entry =
        AccountVaultDirectoryEntry::decode(row(kOwner, kVault, 7, JsonArray{envelope(false), envelope(true)}));
    EXPECT_EQ(entry.ownerId(), kOwner);
    EXPECT_EQ(entry.vaultId(), kVault);
    EXPECT_EQ(entry.version(), 7);
    ASSERT_EQ(entry.envelopes().size(), 2u);
    EXPECT_EQ(entry.envelopes()[1], envelope(true));

    const JsonValue one = JsonArray{envelope(false)};
    struct Case {
        const char* name;
        JsonObject row;
        const char* message;
    };
    const char* directory = "Invalid account Vault directory.";
    // Each case spoils one field of a row that would otherwise decode, so the message can be
    // traced to that field. The limits are one to three envelopes and a version from 1 up, held as
    // an integer: 1.0 and "1" are both refused.
    const Case cases[] = {
        {"four envelopes", row(kOwner, kVault, 1, JsonArray(4, envelope(false))), directory},
        {"no envelopes", row(kOwner, kVault, 1, JsonArray{}), directory},
        {"envelopes an object", row(kOwner, kVault, 1, envelope(false)), directory},
        {"version 0", row(kOwner, kVault, 0, one), directory},
        {"version as text", row(kOwner, kVault, QStringLiteral("1"), one), directory},
        {"version real", row(kOwner, kVault, 1.0, one), directory},
        {"upper-case vault", row(kOwner, kVault.toUpper(), 1, one), directory},
        {"upper-case owner", row(kOwner.toUpper(), kVault, 1, one), directory},
        {"owner missing", row(nullptr, kVault, 1, one), directory},
        {"envelope a string", row(kOwner, kVault, 1, JsonArray{envelope(false), QStringLiteral("x")}),
         "Invalid account Vault envelope."},
    };
    for (const Case& c : cases) {
        try {
            AccountVaultDirectoryEntry::decode(c.row);
            // Without this line an accepted row would pass silently. An exception other than
            // FormatError escapes the loop and fails the test.
            ADD_FAILURE() << c.name << " accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message)) << c.name;
        }
    }
}

TEST(AccountVaultDirectoryEntryTest, RequiresDevicePairingOnlyWhenEveryEnvelopeIsAPairingOne) {
    auto entry = [](JsonArray envelopes) {
        return AccountVaultDirectoryEntry::decode(row(kOwner, kVault, 1, std::move(envelopes)));
    };
    EXPECT_TRUE(entry({envelope(true), envelope(true), envelope(true)}).requiresDevicePairing());
    EXPECT_FALSE(entry({envelope(true), envelope(false), envelope(true)}).requiresDevicePairing());
    // The marker is present but holds another value, so the mode is matched by its exact text and
    // not by the presence of the key.
    JsonObject otherMode = envelope(false);
    otherMode.append(QStringLiteral("recoveryMode"), QStringLiteral("device-pairing-v2"));
    EXPECT_FALSE(entry({envelope(true), otherMode}).requiresDevicePairing());
}

TEST(AccountVaultDirectoryEntryTest, AnEnvelopeReadBackMatchesInAnyKeyOrder) {
    JsonObject written;
    written.append(QStringLiteral("version"), 1);
    written.append(QStringLiteral("id"), QStringLiteral("a"));
    JsonObject reordered;
    reordered.append(QStringLiteral("id"), QStringLiteral("a"));
    reordered.append(QStringLiteral("version"), 1);
    EXPECT_TRUE(sameEnvelope(reordered, written));
    JsonObject extra = reordered;
    extra.append(QStringLiteral("recoveryMode"), QStringLiteral("device-pairing-v1"));
    EXPECT_FALSE(sameEnvelope(extra, written));
    JsonObject changed = reordered;
    // insert overwrites the version already there, so both objects have the same keys and differ
    // in one value.
    changed.insert(QStringLiteral("version"), 2);
    EXPECT_FALSE(sameEnvelope(changed, written));
}

}  // namespace
}  // namespace quorvel
