// The device's binding of its Vault to an account: validation, the stored text, and
// the write-once and compare-and-swap rules of its store.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_constants.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::MemorySecretBackend;
using testing::runTask;

// Checks the value that ties a device's Vault to an account, and the store that keeps it. A
// binding is validated when constructed and again when decoded from its JSON text, with one error
// message for both. The store writes that text under a single key: binding is allowed once, and a
// later replacement has to name the binding it expects to find. The constants are well-formed
// values, from which the refused inputs are made by small changes.
const QString kOrigin = QStringLiteral("https://project.example.com");
const QString kOwner = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5");
const QString kVault = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kOtherVault = QStringLiteral("ffeeddccbbaa99887766554433221100");

// By default only the last flag, the one for a first upload from a paired Vault, is on. Passing
// legacy as true gives a binding that differs from the default in that flag alone.
QuorvelVaultBinding binding(QString vaultId = kVault, bool legacy = false) {
    return QuorvelVaultBinding({kOrigin, kOwner, std::move(vaultId), legacy, true});
}

TEST(QuorvelVaultBindingTest, ValidatesOriginOwnerAndVault) {
    struct Case {
        QString origin;
        QString owner;
        QString vault;
        bool accepted;
    };
    // Each refused row changes one field of the first row, so a refusal has one cause. An origin
    // is scheme, host and optional port: port 8443 passes, while even a lone trailing slash does
    // not. The owner must be a lowercase 36-character id with its hyphens in place, and the Vault
    // 32 lowercase hex digits.
    const Case cases[] = {
        {kOrigin, kOwner, kVault, true},
        {QStringLiteral("https://project.example.com:8443"), kOwner, kVault, true},
        {QStringLiteral("https://project.example.com/"), kOwner, kVault, false},
        {QStringLiteral("https://project.example.com/rest"), kOwner, kVault, false},
        {QStringLiteral("https://user@project.example.com"), kOwner, kVault, false},
        {QStringLiteral("https://project.example.com?a=1"), kOwner, kVault, false},
        {QStringLiteral("https://project.example.com#top"), kOwner, kVault, false},
        {QStringLiteral("http://project.example.com"), kOwner, kVault, false},
        {QStringLiteral("https://"), kOwner, kVault, false},
        {QStringLiteral("not a url"), kOwner, kVault, false},
        {kOrigin, kOwner.toUpper(), kVault, false},
        {kOrigin, kOwner.left(35), kVault, false},
        {kOrigin, QString(kOwner).replace(8, 1, u'x'), kVault, false},
        {kOrigin, kOwner, kVault.left(31), false},
        {kOrigin, kOwner, kVault.toUpper(), false},
    };
    for (const Case& c : cases) {
        // Stays true unless the constructor throws FormatError. An exception of another type
        // leaves the loop and fails the test.
        bool accepted = true;
        try {
            QuorvelVaultBinding({c.origin, c.owner, c.vault, false, false});
        } catch (const FormatError& error) {
            accepted = false;
            EXPECT_EQ(error.message(), QStringLiteral("Invalid PDF QUORVEL Vault binding."));
        }
        EXPECT_EQ(accepted, c.accepted) << c.origin.toStdString() << " " << c.owner.toStdString() << " "
                                        << c.vault.toStdString();
    }
}

TEST(QuorvelVaultBindingTest, EncodesInAFixedOrderAndDecodesStrictly) {
    const QuorvelVaultBinding bound = binding(kVault, true);
    // The exact text matters, key order included, because the store test below compares the saved
    // entry with encode() as a string.
    EXPECT_EQ(bound.encode(), QStringLiteral("{\"version\":1,\"projectOrigin\":\"https://project.example.com\","
                                             "\"ownerUserId\":\"0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5\","
                                             "\"vaultId\":\"00112233445566778899aabbccddeeff\","
                                             "\"allowLegacyMigration\":true,\"allowFirstUploadFromPairedVault\":true}"));
    EXPECT_EQ(QuorvelVaultBinding::decode(bound.encode()), bound);
    // Extra keys are ignored.
    QString extra = bound.encode();
    // Inserts just before the closing brace, so the text remains valid JSON with one more key.
    extra.insert(extra.size() - 1, QStringLiteral(",\"later\":[1]"));
    EXPECT_EQ(QuorvelVaultBinding::decode(extra), bound);
    EXPECT_TRUE(bound.matches(kOwner, kOrigin, kVault));
    // Origins are compared as text. Port 443 is the default for https, yet writing it out makes a
    // different origin.
    EXPECT_FALSE(bound.matches(kOwner, kOrigin + QStringLiteral(":443"), kVault));
    EXPECT_FALSE(bound.matches(kOwner, kOrigin, kOtherVault));

    // Each text is valid JSON with one thing wrong: an array instead of an object, version 2, a
    // number where a boolean belongs, a missing flag, and an uppercase Vault id. The missing flag
    // is removed together with its comma, so that the absent key is what gets refused and not
    // broken syntax.
    const QString refused[] = {
        QStringLiteral("[]"),
        QString(bound.encode()).replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\":2")),
        QString(bound.encode()).replace(QStringLiteral("\"allowLegacyMigration\":true"),
                                        QStringLiteral("\"allowLegacyMigration\":1")),
        QString(bound.encode()).replace(QStringLiteral(",\"allowFirstUploadFromPairedVault\":true"), QString()),
        QString(bound.encode()).replace(kVault, kVault.toUpper()),
    };
    for (const QString& text : refused) {
        try {
            QuorvelVaultBinding::decode(text);
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid PDF QUORVEL Vault binding.")) << text.toStdString();
        }
    }
    // Text cut off in the middle gives the same error type as a wrong field, so callers need to
    // handle only one.
    EXPECT_THROW(QuorvelVaultBinding::decode(u"{\"version\":"), FormatError);
}

TEST(QuorvelVaultBindingTest, StoreBindsOnceAndSwapsOnlyFromTheExpectedBinding) {
    auto backend = std::make_shared<MemorySecretBackend>();
    const KeychainQuorvelVaultBindingStore store(backend);
    // An empty store is a normal state and loads as no binding, not as an error.
    EXPECT_FALSE(runTask(store.load()));

    runTask(store.bind(binding()));
    // Binding the same value again succeeds without a second write, which lets a caller repeat the
    // step after an interruption.
    runTask(store.bind(binding()));
    EXPECT_EQ(backend->writes, 1);
    EXPECT_EQ(backend->entries.at(QString::fromLatin1(vault::kAccountBindingKey)), binding().encode());
    try {
        // Origin, owner and Vault are the same here; the legacy flag alone is enough to make it
        // another binding.
        runTask(store.bind(binding(kVault, true)));
        ADD_FAILURE() << "a binding that differs in a flag replaced the stored one";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("This device already has a PDF QUORVEL Vault binding."));
    }
    EXPECT_EQ(*runTask(store.load()), binding());

    auto stateMessage = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const StateError& error) {
            return error.message();
        }
        // A call that throws no StateError yields this text, which matches none of the expected
        // messages, so the comparison fails.
        return QStringLiteral("<none>");
    };
    const int writesBefore = backend->writes;
    // The target keeps the same Vault and only turns the legacy flag on. A replacement cannot be
    // used to widen what the stored binding allows.
    EXPECT_EQ(stateMessage([&] { runTask(store.replaceAfterVerifiedMigration(binding(), binding(kVault, true))); }),
              QStringLiteral("The Vault cannot move to another account."));
    // The owner id is unchanged, but an account is identified by origin and owner together, so
    // another origin counts as another account.
    const QuorvelVaultBinding elsewhere({QStringLiteral("https://other.example.com"), kOwner, kOtherVault, false, false});
    EXPECT_EQ(stateMessage([&] { runTask(store.replaceAfterVerifiedMigration(binding(), elsewhere)); }),
              QStringLiteral("The Vault cannot move to another account."));
    // Thirty-two zeros are a well-formed Vault id, and the target would be acceptable. What fails
    // is that the expected binding is not the stored one, as happens when something else replaced
    // it in between.
    EXPECT_EQ(stateMessage([&] {
                  runTask(store.replaceAfterVerifiedMigration(binding(QStringLiteral("0").repeated(32)), binding(kOtherVault)));
              }),
              QStringLiteral("The previous Vault authorization changed."));
    // All three refusals come before any write.
    EXPECT_EQ(backend->writes, writesBefore);

    // The accepted case: the expected binding is the stored one, and the target has the same
    // origin, owner and flags with a different Vault.
    runTask(store.replaceAfterVerifiedMigration(binding(), binding(kOtherVault)));
    EXPECT_EQ(*runTask(store.load()), binding(kOtherVault));

    // A store that does not keep what it is given.
    auto forgetful = std::make_shared<MemorySecretBackend>();
    const KeychainQuorvelVaultBindingStore lossy(forgetful);
    forgetful->failReads = false;
    // Writes finish without an error and reads find nothing, so only reading back after the write
    // can reveal the loss.
    class Dropping final : public VaultSecretBackend {
    public:
        QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
        QCoro::Task<void> write(QString, QString) override { co_return; }
        QCoro::Task<void> remove(QString) override { co_return; }
    };
    const KeychainQuorvelVaultBindingStore dropping(std::make_shared<Dropping>());
    EXPECT_EQ(stateMessage([&] { runTask(dropping.bind(binding())); }),
              QStringLiteral("The PDF QUORVEL Vault binding was not saved."));
    // A damaged entry is the decoder's error.
    forgetful->entries[QString::fromLatin1(vault::kAccountBindingKey)] = QStringLiteral("{\"version\":1}");
    // The entry has a valid version and no other field. Loading must raise an error here:
    // reporting no binding would make a damaged device look like an unbound one.
    EXPECT_THROW(runTask(lossy.load()), FormatError);
}

}  // namespace
}  // namespace quorvel
