// The pairing branch's storage key is built only from a well-formed account and Vault:
// anything else is refused before the credential store is asked.
#include <gtest/gtest.h>

#include "app/account/account_branch_store.h"
#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

TEST(PairingBranchKeyTest, RefusesMalformedVaultsAndAccountsBeforeReading) {
    // A storage service name no test ever fills: a read that got through would fail
    // differently (no credential store in this test run).
    SecureAccountBranchStore store(QStringLiteral("https://project.example.com"),
                                   SecureStorage(QStringLiteral("pdf_quorvel_unreachable")));
    const QString owner = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5");
    const QString vaultId = QStringLiteral("00112233445566778899aabbccddeeff");
    struct Case {
        QString owner;
        QString vault;
        const char* message;
    };
    const Case cases[] = {
        {owner, vaultId.toUpper(), "Invalid pairing Vault."},
        {owner, vaultId.left(31), "Invalid pairing Vault."},
        {owner.toUpper(), vaultId, "Invalid pairing account."},
        {owner + QStringLiteral(".x"), vaultId, "Invalid pairing account."},
        {QStringLiteral("../") + owner, vaultId, "Invalid pairing account."},
    };
    for (const Case& c : cases) {
        try {
            runTask(store.readPairing(c.owner, c.vault));
            ADD_FAILURE() << c.message << " not raised";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        }
    }
}

}  // namespace
}  // namespace quorvel
