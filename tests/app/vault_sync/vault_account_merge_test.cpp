// Merging a device's own Vault into the account's Vault against the local backend:
// device one holds the account's Vault (entry and snapshot in the account), device
// two its own Vault. With the same PIN the merge runs without a question; with
// another PIN the account Vault's PIN is asked once; afterwards a synchronisation
// brings the account's documents beside the local ones.
#include "app/vault_sync/vault_account_merge.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>

#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_envelope.h"
#include "app/vault_sync/supabase_vault_sync_service.h"
#include "tests/app/vault/vault_test_support.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::VaultHarness;

const QString kOrigin = QStringLiteral("https://project.example.com");
const QString kAccountPin = QStringLiteral("1234");

// The page's side: its fields, its generation and what the merge asked of it.
struct Page {
    VaultAccountLinkState state;
    Liveness liveness;
    int generation = 1;
    int changes = 0;
    int retries = 0;
    int merges = 0;
    // Answers to the account Vault PIN question, in order; none: cancelled.
    QList<std::optional<QString>> answers;
    int questions = 0;
    // Runs while the question is open (a lock, say).
    std::function<void()> whileAsked;

    Page() {
        state.mergeCandidate = true;
        state.statusKey = QStringLiteral("vault.accountVaultConflict");
    }
    VaultAccountMergePage hooks() {
        VaultAccountMergePage page;
        page.state = &state;
        page.alive = liveness.token();
        page.sessionGeneration = [this] { return generation; };
        page.changed = [this] { ++changes; };
        page.askOriginalPin = [this]() -> QCoro::Task<std::optional<QString>> {
            ++questions;
            if (whileAsked) whileAsked();
            co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
        page.armAccountRetry = [this] { ++retries; };
        page.merged = [this] { ++merges; };
        return page;
    }
};

class VaultAccountMergeTest : public testing::VaultAccountBackendTest {
protected:
    void SetUp() override {
        VaultAccountBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Device one: the account's Vault, its entry and a snapshot in the account.
        one = signedUpPhone("merge");
        owner = one->account.id;
        accountVault = std::shared_ptr<VaultRepository>(oneHarness.created(kAccountPin));
        accountDocument =
            runTask(accountVault->importPdfBytes(testing::pdfBytes(420, 7), std::nullopt, QStringLiteral("Cuenta.pdf")))
                .id;
        const QString record = runTask(accountVault->exportPortablePinRecord());
        const QString secret = codec.generateRotationSecret();
        runTask(one->directory->createIfAbsent(
            codec.seal(owner, record, secret, SecretBytes::copyOf(one->branches->secrets.value(owner)),
                       accountVault->vaultId()),
            owner, AccountVaultEnvelopeCodec::rotationSecretHash(secret), accountVault->vaultId()));
        SupabaseVaultSyncService upload(*accountVault, SupabaseVaultSnapshotStore(*one->client, *one->service, owner, kOrigin),
                                        oneState.path(), accountVault->vaultId(), owner);
        ASSERT_TRUE(runTask(upload.sync()).uploaded);

        // Device two: the same account signed in, and a Vault of its own.
        two = phone();
        two->account = runTask(two->service->signIn(one->account.email, kPassword));
        ASSERT_FALSE(two->branches->secrets.value(owner).isEmpty());
    }

    void TearDown() override {
        // Worker threads that drew random bytes keep OpenSSL's per-thread generator
        // until they exit; let them exit before the process does, or the leak check
        // cannot see where that state is held.
        QThreadPool::globalInstance()->waitForDone();
        VaultAccountBackendTest::TearDown();
    }

    std::shared_ptr<VaultRepository> localVault(const QString& pin) {
        auto vault = std::shared_ptr<VaultRepository>(twoHarness.created(pin));
        runTask(vault->importPdfBytes(testing::pdfBytes(380, 3), std::nullopt, QStringLiteral("Local.pdf")));
        return vault;
    }

    VaultAccountMergeServices services(const std::shared_ptr<VaultRepository>& vault) {
        VaultAccountMergeServices made;
        made.accounts = two->service.get();
        made.vault = vault;
        made.bindings = KeychainQuorvelVaultBindingStore(twoHarness.backend);
        auto directory = std::shared_ptr<const SupabaseAccountVaultDirectory>(two->client, two->directory.get());
        made.directory = directory;
        AccountVaultRecoveryCoordinator::Options options;
        options.branchWiped = [this](QByteArrayView buffer) {
            ++wiped;
            if (buffer.toByteArray() != QByteArray(32, '\0')) ++wipedWithData;
        };
        made.recovery = std::make_shared<AccountVaultRecoveryCoordinator>(two->service.get(), directory, options);
        made.projectOrigin = kOrigin;
        made.branchWiped = options.branchWiped;
        return made;
    }

    void merge(Page& page, const std::shared_ptr<VaultRepository>& vault, std::optional<QString> localPin) {
        runTask(mergeLocalVaultIntoAccount(page.hooks(), services(vault), std::move(localPin)));
    }

    // The merged device bound to the account's Vault and opening with the account's PIN.
    void expectMerged(Page& page, VaultRepository& vault) {
        EXPECT_EQ(vault.vaultId(), accountVault->vaultId());
        EXPECT_TRUE(page.state.accountLinked);
        EXPECT_TRUE(page.state.accountRecoveryReady);
        EXPECT_FALSE(page.state.awaitingOriginal);
        EXPECT_FALSE(page.state.mergeCandidate);
        EXPECT_FALSE(page.state.busy);
        EXPECT_EQ(page.state.statusKey, QStringLiteral("vault.pendingChanges"));
        EXPECT_EQ(page.state.pinFormat, VaultPinFormat::digits4);
        EXPECT_EQ(page.merges, 1);
        EXPECT_EQ(page.retries, 0);
        const std::optional<QuorvelVaultBinding> binding = runTask(KeychainQuorvelVaultBindingStore(twoHarness.backend).load());
        ASSERT_TRUE(binding.has_value());
        EXPECT_TRUE(binding->matches(owner, kOrigin, accountVault->vaultId()));
        EXPECT_TRUE(binding->allowLegacyMigration());
        EXPECT_FALSE(binding->allowFirstUploadFromPairedVault());
        EXPECT_EQ(page.state.binding, binding);
        vault.lock();
        EXPECT_EQ(runTask(vault.unlock(kAccountPin)).status, VaultUnlockStatus::success);
        EXPECT_EQ(wiped, two->branches->handedOut);
        EXPECT_EQ(wipedWithData, 0);
    }

    AccountVaultEnvelopeCodec codec;
    std::unique_ptr<Phone> one;
    std::unique_ptr<Phone> two;
    QString owner;
    VaultHarness oneHarness;
    VaultHarness twoHarness;
    QTemporaryDir oneState;
    QTemporaryDir twoState;
    std::shared_ptr<VaultRepository> accountVault;
    QString accountDocument;
    int wiped = 0;
    int wipedWithData = 0;
};

TEST_F(VaultAccountMergeTest, TheSamePinMergesWithoutAQuestionAndTheAccountsDocumentsFollow) {
    auto vault = localVault(kAccountPin);
    Page page;
    merge(page, vault, kAccountPin);
    EXPECT_EQ(page.questions, 0);
    expectMerged(page, *vault);

    // The next synchronisation takes the account's snapshot in beside the local document.
    SupabaseVaultSyncOptions options;
    options.allowLegacyMigration = true;
    SupabaseVaultSyncService sync(*vault, SupabaseVaultSnapshotStore(*two->client, *two->service, owner, kOrigin),
                                  twoState.path(), vault->vaultId(), owner, options);
    EXPECT_GE(runTask(sync.sync()).downloadedCount, 1);
    QStringList names;
    for (const VaultDocument& document : vault->documents()) names.append(document.name);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Cuenta.pdf"), QStringLiteral("Local.pdf")}));
    EXPECT_EQ(testing::toByteArray(runTask(vault->readPdf(accountDocument))), testing::toByteArray(testing::pdfBytes(420, 7)));
}

// A local Vault that lost one sealed file still merges: the other documents move, the
// lost one stays listed as unavailable, and the synchronisation runs on around it.
TEST_F(VaultAccountMergeTest, ALostLocalFileCostsOnlyItsDocument) {
    auto vault = localVault(kAccountPin);
    const VaultDocument lost =
        runTask(vault->importPdfBytes(testing::pdfBytes(390, 4), std::nullopt, QStringLiteral("Perdido.pdf")));
    ASSERT_TRUE(QFile::remove(twoHarness.path(QStringLiteral("documents/") + lost.id + QStringLiteral(".pdf.aead"))));
    Page page;
    merge(page, vault, kAccountPin);
    expectMerged(page, *vault);
    EXPECT_EQ(vault->unavailableDocuments(), QSet<QString>{lost.id});

    SupabaseVaultSyncOptions options;
    options.allowLegacyMigration = true;
    SupabaseVaultSyncService sync(*vault, SupabaseVaultSnapshotStore(*two->client, *two->service, owner, kOrigin),
                                  twoState.path(), vault->vaultId(), owner, options);
    EXPECT_TRUE(runTask(sync.sync()).uploaded);
    QStringList names;
    QString local;
    for (const VaultDocument& document : vault->documents()) {
        names.append(document.name);
        if (document.name == QStringLiteral("Local.pdf")) local = document.id;
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Cuenta.pdf"), QStringLiteral("Local.pdf"), QStringLiteral("Perdido.pdf")}));
    EXPECT_EQ(testing::toByteArray(runTask(vault->readPdf(accountDocument))), testing::toByteArray(testing::pdfBytes(420, 7)));
    EXPECT_EQ(testing::toByteArray(runTask(vault->readPdf(local))), testing::toByteArray(testing::pdfBytes(380, 3)));
    EXPECT_THROW(runTask(vault->readPdf(lost.id)), VaultRestoreRequiredException);

    // The account's first device takes the merged state in, the lost document listed.
    SupabaseVaultSyncService first(*accountVault, SupabaseVaultSnapshotStore(*one->client, *one->service, owner, kOrigin),
                                   oneState.path(), accountVault->vaultId(), owner);
    EXPECT_EQ(runTask(first.sync()).downloadedCount, 1);
    EXPECT_EQ(accountVault->documents().size(), 3);
    EXPECT_EQ(accountVault->unavailableDocuments(), QSet<QString>{lost.id});
    EXPECT_EQ(testing::toByteArray(runTask(accountVault->readPdf(local))), testing::toByteArray(testing::pdfBytes(380, 3)));
}

TEST_F(VaultAccountMergeTest, AnotherPinIsAskedOnceAndAWrongAnswerIsNotRetried) {
    // A wrong answer: shown, no retry in this session, the local Vault untouched.
    auto vault = localVault(QStringLiteral("5678"));
    const QString localId = vault->vaultId();
    Page page;
    page.answers = {QStringLiteral("9999")};
    merge(page, vault, QStringLiteral("5678"));
    EXPECT_EQ(page.questions, 1);
    EXPECT_EQ(page.state.statusKey, QStringLiteral("vault.accountMergeWrongPin"));
    EXPECT_EQ(page.state.lastMergeSession, std::optional<int>(1));
    EXPECT_FALSE(page.state.busy);
    EXPECT_TRUE(page.state.mergeCandidate);
    EXPECT_EQ(page.retries, 0);
    EXPECT_EQ(vault->vaultId(), localId);

    // The next unlock (a new session) asks again; the right answer merges.
    page.generation = 2;
    page.answers = {kAccountPin};
    merge(page, vault, QStringLiteral("5678"));
    EXPECT_EQ(page.questions, 2);
    expectMerged(page, *vault);
}

TEST_F(VaultAccountMergeTest, WithoutTheTypedPinTheQuestionIsAlwaysAskedAndCancellingLeavesTheConflict) {
    auto vault = localVault(kAccountPin);
    const QString localId = vault->vaultId();
    Page page;
    merge(page, vault, std::nullopt);
    EXPECT_EQ(page.questions, 1);
    EXPECT_EQ(page.state.statusKey, QStringLiteral("vault.accountVaultConflict"));
    EXPECT_FALSE(page.state.busy);
    EXPECT_EQ(page.retries, 0);
    EXPECT_EQ(page.merges, 0);
    EXPECT_EQ(vault->vaultId(), localId);
    EXPECT_FALSE(runTask(KeychainQuorvelVaultBindingStore(twoHarness.backend).load()).has_value());

    page.generation = 2;
    page.answers = {kAccountPin};
    merge(page, vault, std::nullopt);
    expectMerged(page, *vault);
}

TEST_F(VaultAccountMergeTest, ALockWhileAskedDropsTheMergeAndLeavesThePageAlone) {
    auto vault = localVault(QStringLiteral("5678"));
    Page page;
    page.answers = {kAccountPin};
    page.whileAsked = [&] {
        ++page.generation;
        vault->lock();
    };
    merge(page, vault, QStringLiteral("5678"));
    EXPECT_EQ(page.questions, 1);
    // The ending belongs to the new session: the page's own lock resets it.
    EXPECT_EQ(page.state.statusKey, QStringLiteral("vault.accountMergeWorking"));
    EXPECT_TRUE(page.state.busy);
    EXPECT_EQ(page.merges, 0);
    EXPECT_EQ(page.retries, 0);
    EXPECT_EQ(runTask(vault->unlock(QStringLiteral("5678"))).status, VaultUnlockStatus::success);
    EXPECT_NE(vault->vaultId(), accountVault->vaultId());
    EXPECT_EQ(wiped, two->branches->handedOut);
}

TEST_F(VaultAccountMergeTest, AnEntryNoBranchOpensWaitsForTheOriginalAndRetries) {
    // This device lost its account branch: nothing opens the entry.
    two->branches->secrets.clear();
    auto vault = localVault(kAccountPin);
    Page page;
    merge(page, vault, kAccountPin);
    EXPECT_EQ(page.state.statusKey, QStringLiteral("vault.autoAwaitOriginal"));
    EXPECT_EQ(page.retries, 1);
    EXPECT_FALSE(page.state.busy);
    EXPECT_EQ(page.questions, 0);

    // A binding of another account: said, nothing else.
    two->branches->secrets.insert(owner, one->branches->secrets.value(owner));
    runTask(KeychainQuorvelVaultBindingStore(twoHarness.backend)
                .bind(QuorvelVaultBinding({kOrigin, QStringLiteral("00000000-0000-4000-8000-000000000000"),
                                           vault->vaultId(), false, false})));
    Page other;
    merge(other, vault, kAccountPin);
    EXPECT_EQ(other.state.statusKey, QStringLiteral("vault.quorvelWrongAccount"));
    EXPECT_EQ(other.retries, 0);
    EXPECT_FALSE(other.state.busy);
}

TEST_F(VaultAccountMergeTest, NothingStartsWithoutACandidateOrWhenTheVaultIsTheAccounts) {
    auto vault = localVault(kAccountPin);
    Page notCandidate;
    notCandidate.state.mergeCandidate = false;
    merge(notCandidate, vault, kAccountPin);
    Page busy;
    busy.state.busy = true;
    merge(busy, vault, kAccountPin);
    for (Page* page : {&notCandidate, &busy}) {
        EXPECT_EQ(page->changes, 0);
        EXPECT_EQ(page->state.statusKey, QStringLiteral("vault.accountVaultConflict"));
    }
    EXPECT_NE(vault->vaultId(), accountVault->vaultId());

    // Device one's own Vault is the account's: silently nothing.
    Page same;
    VaultAccountMergeServices own = services(accountVault);
    runTask(mergeLocalVaultIntoAccount(same.hooks(), own, kAccountPin));
    EXPECT_EQ(same.changes, 0);
}

}  // namespace
}  // namespace quorvel
