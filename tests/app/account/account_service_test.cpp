// The account service against the local backend (real PostgreSQL behind the
// stand-in): sign-up and confirmation from the outbox, sign-in on two devices,
// sign-out, revoked sessions, the library owner, recovery by code, password changes,
// legacy accounts and the profile.
#include <QSignalSpy>
#include <QUuid>

#include "app/account/account_stack.h"
#include "app/account/quorvel_account_service.h"
#include "app/account/quorvel_secure_auth_storage.h"
#include "app/backend/backend_query.h"
#include "tests/app/account/account_test_doubles.h"
#include "tests/app/account/account_backend_fixture.h"

namespace quorvel {
namespace {

using Code = QuorvelAccountErrorCode;
using testing::expectFailure;
using testing::MemoryBranchStore;
using testing::MemoryOwnerRecord;
using testing::runTask;

// Runs the work and hands back the code of the QuorvelAccountException it throws, so a test can
// compare refusals with one EXPECT_EQ. A different exception, or none, leaves no code to return:
// the helper records a test failure and throws, which ends the calling test instead of letting it
// go on with a made-up code.
template <typename Work>
Code accountFailure(Work&& work) {
    try {
        work();
    } catch (const QuorvelAccountException& error) {
        return error.code();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another failure: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    // Thrown outside the try block, so the handlers above do not catch it and report it a second
    // time.
    throw std::logic_error("no failure");
}

// Twelve characters with a capital, a digit and a non-ASCII letter. The refusal test uses
// "weakpassword", also twelve characters long, to show that length alone does not pass.
const QString kPassword = QStringLiteral("Contraseña12");

// Each test builds its devices with phone() and talks to the same backend through them. The
// service is the subject; plain clients from device() act as a second witness that sees what the
// backend really holds, because they send a password exactly as given, without derivation.
class AccountServiceTest : public testing::AccountBackendTest {
protected:
    // One device: its client with its own session store, branch store and owner.
    struct Phone {
        // This and verifiers may be one object under two interfaces, as with the in-memory storage
        // that phone() makes and the secure storage of the keyring test.
        std::shared_ptr<BackendSessionStore> sessions;
        std::shared_ptr<BackendPkceStore> verifiers;
        std::shared_ptr<BackendClient> client;
        // Fresh for each Phone. phone() takes no branch store, so a test that simulates a restart
        // copies the secrets over itself.
        std::shared_ptr<MemoryBranchStore> branches = std::make_shared<MemoryBranchStore>();
        std::shared_ptr<LibraryOwnerRecord> owner = std::make_shared<MemoryOwnerRecord>();
        // Declared after the stores and the client, so it is destroyed before them.
        std::unique_ptr<QuorvelAccountService> service;
        // Counts the calls of clearVaultRouteGrace, which lets the tests see that a session was
        // ended once and not twice.
        int graceCleared = 0;
    };

    // Builds one device. With no arguments it is a new device that knows nothing; passing the
    // owner record of another Phone makes both count as devices of the same library, and passing
    // its session stores as well makes the result a restart of that device.
    std::unique_ptr<Phone> phone(std::shared_ptr<LibraryOwnerRecord> owner = nullptr,
                                 std::shared_ptr<BackendSessionStore> sessions = nullptr,
                                 std::shared_ptr<BackendPkceStore> verifiers = nullptr) const {
        auto made = std::make_unique<Phone>();
        if (owner) made->owner = owner;
        // The two stores are replaced together: a verifier store given without a session store is
        // dropped, and a session store given without a verifier store leaves the verifiers null.
        // Callers pass both or neither.
        if (!sessions) {
            auto memory = std::make_shared<MemoryBackendAuthStorage>();
            sessions = memory;
            verifiers = memory;
        }
        made->sessions = sessions;
        made->verifiers = verifiers;
        made->client = startedClient(sessions, verifiers);
        QuorvelAccountServiceOptions serviceOptions;
        serviceOptions.branchStore = made->branches;
        // The callback keeps a plain pointer to the Phone. That holds because the Phone lives on
        // the heap: returning or moving the unique_ptr does not move the object, and the service
        // that holds the callback belongs to the same Phone.
        Phone* raw = made.get();
        serviceOptions.clearVaultRouteGrace = [raw] { ++raw->graceCleared; };
        made->service = accountService(made->client, made->owner, std::move(serviceOptions));
        return made;
    }

    // Computes what the service should send to the backend in place of the typed password. The
    // backend address is an input of the derivation, so it has to be the one the service under
    // test uses.
    QString derivedPassword(const QString& email, const QString& password) const {
        return QuorvelPasswordDerivation::deriveNow(email, password, environment_.url).authPassword;
    }
    QByteArray derivedBranch(const QString& email, const QString& password) const {
        // Kept in a local so that the secret stays alive while its bytes are copied out of the
        // view.
        QuorvelPasswordMaterial material = QuorvelPasswordDerivation::deriveNow(email, password, environment_.url);
        return material.vaultBranch.view().toByteArray();
    }

    // A confirmed account made through the service and signed in on `on`.
    QuorvelAccount signedUp(Phone& on, const QString& email, const QString& password = kPassword) {
        // The display name is always "Ana", whatever the e-mail address; the photo test relies on
        // that when it checks the name of the new row.
        const QuorvelSignUpResult result = runTask(on.service->signUp(QStringLiteral("Ana"), email, password));
        EXPECT_EQ(result.status, QuorvelSignUpStatus::checkEmail);
        // Has to come before the sign-in, which is refused with emailVerificationRequired while
        // the address is unconfirmed.
        confirmFromOutbox(email);
        return runTask(on.service->signIn(email, password));
    }

    // An account whose backend password is the typed one (made before derivation).
    BackendUser legacyAccount(const QString& email, const QString& password) {
        // Signs up through a plain client, so the typed password reaches the backend underived,
        // and then signs out so that the account exists without an open session from this helper.
        Device other = device();
        BackendUser user = signUpConfirmed(*other.client, email, password);
        runTask(other.client->signOut());
        return user;
    }
};

TEST_F(AccountServiceTest, SignUpConfirmSignInOnTwoDevicesAndSignOut) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("ana");
    // Attached before the first call, so it records what the whole sign-up and sign-in emit.
    QSignalSpy changes(laptop->service.get(), &AccountService::accountChanges);

    // The name and the address are given untidy on purpose: "  Ana Pérez " must be stored as "Ana
    // Pérez", and the address with a leading space and capitals must come back equal to the plain
    // one. Derivation takes the address as input, so two spellings have to end in one form.
    const QuorvelSignUpResult result =
        runTask(laptop->service->signUp(QStringLiteral("  Ana Pérez "), QStringLiteral(" ") + email.toUpper(), kPassword));
    EXPECT_EQ(result.status, QuorvelSignUpStatus::checkEmail);
    EXPECT_EQ(result.email, email);
    // Signing up opens no session; the account exists but the device stays signed out until the
    // address is confirmed.
    EXPECT_FALSE(laptop->service->currentAccount());
    EXPECT_FALSE(laptop->client->currentSession());
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(email, kPassword)); }),
              Code::emailVerificationRequired);

    confirmFromOutbox(email);
    const QuorvelAccount account = runTask(laptop->service->signIn(email, kPassword));
    EXPECT_EQ(account.email, email);
    EXPECT_TRUE(account.emailConfirmed);
    EXPECT_EQ(account.displayName, QStringLiteral("Ana Pérez"));
    EXPECT_EQ(laptop->service->currentAccount(), account);
    EXPECT_FALSE(laptop->service->needsDerivedReauthentication());
    EXPECT_FALSE(laptop->service->requiresLegacyAccountMigration());
    // The signal may arrive after the sign-in task has finished, so the test waits for it before
    // reading the last one.
    ASSERT_TRUE(testing::waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(changes.last().at(0).value<std::optional<QuorvelAccount>>(), account);

    // The backend knows only the derived password, marked in the metadata.
    Device probe = device();
    // A client without derivation sends the typed password as it is, and the backend does not know
    // it.
    EXPECT_EQ(expectFailure<BackendAuthError>([&] { runTask(probe.client->signInWithPassword(email, kPassword)); })
                  .code(),
              QStringLiteral("invalid_credentials"));
    const BackendAuthResponse direct = runTask(probe.client->signInWithPassword(email, derivedPassword(email, kPassword)));
    EXPECT_EQ(direct.user->userMetadata.find(u"pdf_quorvel_auth_scheme")->asString(), QStringLiteral("argon2id-hkdf-v1"));
    runTask(probe.client->signOut());

    // The branch secret is the derived one; a second device derives the same.
    EXPECT_EQ(laptop->branches->secrets.value(account.id), derivedBranch(email, kPassword));
    std::optional<SecretBytes> branch = runTask(laptop->service->loadVaultBranchForCurrentAccount());
    ASSERT_TRUE(branch);
    EXPECT_EQ(branch->view().toByteArray(), derivedBranch(email, kPassword));
    // Shares the owner record but has its own session and branch stores. The equal secrets below
    // therefore come from deriving them again, not from a shared store.
    auto tablet = phone(laptop->owner);
    const QuorvelAccount onTablet = runTask(tablet->service->signIn(email, kPassword));
    EXPECT_EQ(onTablet.id, account.id);
    EXPECT_EQ(tablet->branches->secrets.value(account.id), laptop->branches->secrets.value(account.id));
    EXPECT_FALSE(runTask(tablet->service->verifiedAccessToken()).isEmpty());

    // A restart restores the account from the stored session.
    auto restarted = phone(laptop->owner, laptop->sessions, laptop->verifiers);
    // Stands in for a branch store that outlives the run, since phone() starts with an empty one.
    // With session and secret both present, no new password entry is asked for.
    restarted->branches->secrets = laptop->branches->secrets;
    const std::optional<QuorvelAccount> restored = runTask(restarted->service->loadCurrentAccount());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->id, account.id);
    EXPECT_FALSE(restarted->service->needsDerivedReauthentication());

    // Sign-out: two calls share one; the session and branch secret go, the grace is
    // cleared, the owner record stays.
    auto first = laptop->service->signOut();
    auto second = laptop->service->signOut();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(laptop->graceCleared, 1);
    EXPECT_FALSE(laptop->service->currentAccount());
    EXPECT_FALSE(laptop->client->currentSession());
    EXPECT_FALSE(laptop->branches->secrets.contains(account.id));
    // The cast holds because this Phone was made without an owner argument and so has the default
    // MemoryOwnerRecord.
    EXPECT_EQ(static_cast<MemoryOwnerRecord&>(*laptop->owner).stored, account.id);
    runTask(laptop->service->signOut());  // a new one after the first ended
    // Signing out with no session left still runs the clean-up, so the count goes from 1 to 2.
    EXPECT_EQ(laptop->graceCleared, 2);
    // Without a session, loading the account answers with no account, while asking for a token is
    // a failure with a code.
    EXPECT_EQ(runTask(laptop->service->loadCurrentAccount()), std::nullopt);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->verifiedAccessToken()); }), Code::signedOut);
}

TEST_F(AccountServiceTest, RefusalsArriveAsCodes) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("beto");
    signedUp(*laptop, email);
    // The refusals below are tried from a signed-out device, so no session of this account can
    // influence them.
    runTask(laptop->service->signOut());

    // Only the last digit differs from the real password, 13 for 12.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(email, QStringLiteral("Contraseña13"))); }),
              Code::invalidCredentials);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signUp(QStringLiteral("B"), email, kPassword)); }),
              Code::alreadyRegistered);
    // Input is checked before anything is sent: the e-mail first.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signUp(QStringLiteral("B"), QStringLiteral("x@y"), QStringLiteral("weak"))); }),
              Code::invalidInput);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signUp(QStringLiteral(" "), email, kPassword)); }),
              Code::invalidInput);
    // All lower case without a digit, so it is refused for its content; the address is taken, but
    // weakPassword comes before alreadyRegistered.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signUp(QStringLiteral("B"), email, QStringLiteral("weakpassword"))); }),
              Code::weakPassword);
    // An empty password counts as missing input, not as a wrong password.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(email, QString())); }), Code::invalidInput);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->resendConfirmation(QStringLiteral("nobody"))); }),
              Code::invalidInput);
    // A second mail within the minute is not sent, and the answer does not say so:
    // it would tell that the address has an account.
    const QString fresh = testing::uniqueEmail("carla");
    runTask(laptop->service->signUp(QStringLiteral("C"), fresh, kPassword));
    EXPECT_NO_THROW(runTask(laptop->service->resendConfirmation(fresh)));
    EXPECT_FALSE(laptop->client->currentSession());

    // A branch store that cannot write ends the sign-in without a session.
    laptop->branches->failWrites = true;
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(email, kPassword)); }),
              Code::vaultCredentialUnavailable);
    EXPECT_FALSE(laptop->client->currentSession());
    EXPECT_FALSE(laptop->service->currentAccount());
}

TEST_F(AccountServiceTest, ASessionRevokedOnTheServerIsDiscarded) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("dora");
    const QuorvelAccount account = signedUp(*laptop, email);
    QSignalSpy changes(laptop->service.get(), &AccountService::accountChanges);

    // Another device signs the account out everywhere.
    Device other = device();
    // A plain client has to be given the derived password, the one the backend knows.
    runTask(other.client->signInWithPassword(email, derivedPassword(email, kPassword)));
    runTask(other.client->signOut(BackendSignOutScope::global));

    // The laptop still holds its session locally and learns of the revocation only when it asks
    // for a verified token. The call then fails and also cleans up: session, account and grace are
    // gone, and the reason stays readable.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->verifiedAccessToken()); }), Code::signedOut);
    EXPECT_EQ(laptop->service->disconnectReason(), Code::signedOut);
    EXPECT_FALSE(laptop->client->currentSession());
    EXPECT_FALSE(laptop->service->currentAccount());
    EXPECT_EQ(laptop->graceCleared, 1);
    ASSERT_TRUE(testing::waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(changes.last().at(0).value<std::optional<QuorvelAccount>>(), std::nullopt);
    Q_UNUSED(account);
}

TEST_F(AccountServiceTest, AnotherAccountCannotClaimTheDeviceLibrary) {
    auto laptop = phone();
    const QString ana = testing::uniqueEmail("ana");
    const QString beto = testing::uniqueEmail("beto");
    const QuorvelAccount owner = signedUp(*laptop, ana);
    runTask(laptop->service->signOut());
    // The second account is made on a device with its own owner record, so the laptop's record
    // keeps naming the first account.
    auto other = phone();
    signedUp(*other, beto);
    runTask(other->service->signOut());

    // The password is right, so the backend accepts it; the owner record is what refuses the
    // account, and the new session is dropped.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(beto, kPassword)); }), Code::differentLibraryOwner);
    EXPECT_EQ(laptop->service->disconnectReason(), Code::differentLibraryOwner);
    EXPECT_FALSE(laptop->client->currentSession());
    // The owner can still sign in after the refusal, and a successful sign-in clears the earlier
    // disconnect reason.
    EXPECT_EQ(runTask(laptop->service->signIn(ana, kPassword)).id, owner.id);
    EXPECT_EQ(laptop->service->disconnectReason(), std::nullopt);
}

// With the real credential store: the owner recorded by the first account holds in
// the next run of the program, which also restores the session from secure storage.
TEST_F(AccountServiceTest, KeyringOwnerAndSessionPersistAcrossARestart) {
    // A random name for each run keeps these entries apart from those of other runs and of the
    // installed program in the same credential store.
    const SecureStorage storage(QStringLiteral("pdf_quorvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QUrl url(environment_.url);
    auto secureSessions = std::make_shared<QuorvelSecureAuthStorage>(url, storage, true);
    runTask(secureSessions->verifyAvailable());
    // Makes a new record over the same storage at each call, so an owner seen by a later Phone
    // must have been read from the credential store.
    auto ownerRecord = [&] { return std::make_shared<SecureLibraryOwnerRecord>(SecureLibraryOwnerStore(storage)); };
    const QString ana = testing::uniqueEmail("ana");
    const QString beto = testing::uniqueEmail("beto");
    QString anaId;
    {
        // Leaving this block destroys the device without signing out, as closing the program
        // would, so the session stays stored.
        auto laptop = phone(ownerRecord(), secureSessions, secureSessions);
        anaId = signedUp(*laptop, ana).id;
        EXPECT_TRUE(runTask(storage.read(secureSessions->sessionKey())).has_value());
    }
    auto restarted = phone(ownerRecord(), secureSessions, secureSessions);
    const std::optional<QuorvelAccount> restored = runTask(restarted->service->loadCurrentAccount());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->id, anaId);
    runTask(restarted->service->signOut());
    // Sign-out removes the stored session as well as the one in memory; the owner entry stays, as
    // the end of the test shows.
    EXPECT_FALSE(runTask(storage.read(secureSessions->sessionKey())).has_value());

    auto other = phone();
    signedUp(*other, beto);
    runTask(other->service->signOut());
    auto again = phone(ownerRecord(), secureSessions, secureSessions);
    // A new device object with the same storage, tried with another account: the owner on record
    // was written by the first one, two device objects earlier.
    EXPECT_EQ(accountFailure([&] { runTask(again->service->signIn(beto, kPassword)); }), Code::differentLibraryOwner);
    EXPECT_EQ(runTask(storage.read(SecureLibraryOwnerStore::kOwnerKey)), anaId);
}

// The stack the program builds at start, twice over one credential store: the second
// start restores the account the first one signed in.
TEST_F(AccountServiceTest, KeyringAccountStackRestoresTheSessionAtTheNextStart) {
    AccountStackOptions options;
    options.storage = SecureStorage(QStringLiteral("pdf_quorvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    int graceCleared = 0;
    // Captures the counter by reference. It is declared before both services and so outlives them,
    // and both share it.
    options.clearVaultRouteGrace = [&graceCleared] { ++graceCleared; };
    const QString email = testing::uniqueEmail("jon");
    QString id;
    {
        std::unique_ptr<QuorvelAccountService> service =
            runTask(buildAccountStack(QuorvelAccountConfig(environment_.url, environment_.key, true), options));
        // Building the stack also publishes its client as the one for the whole process.
        EXPECT_EQ(processBackendClient().get(), &service->client());
        EXPECT_EQ(runTask(service->loadCurrentAccount()), std::nullopt);
        runTask(service->signUp(QStringLiteral("Jon"), email, kPassword));
        confirmFromOutbox(email);
        id = runTask(service->signIn(email, kPassword)).id;
        // The branch secret lives in the credential store of this project.
        EXPECT_TRUE(runTask(service->loadVaultBranchForCurrentAccount()).has_value());
    }
    std::unique_ptr<QuorvelAccountService> restarted =
        runTask(buildAccountStack(QuorvelAccountConfig(environment_.url, environment_.key, true), options));
    const std::optional<QuorvelAccount> restored = runTask(restarted->loadCurrentAccount());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->id, id);
    EXPECT_FALSE(restarted->needsDerivedReauthentication());
    runTask(restarted->signOut());
    // The first service was destroyed without a sign-out, so the single call comes from the
    // restarted one.
    EXPECT_EQ(graceCleared, 1);
    EXPECT_EQ(accountFailure([&] { runTask(restarted->loadVaultBranchForCurrentAccount()); }), Code::signedOut);
}

TEST_F(AccountServiceTest, RecoveryByCode) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("eva");
    const QuorvelAccount account = signedUp(*laptop, email);
    // Eight digits have the right form for a code, so invalidInput is due to the open session; a
    // bad code gives invalidRecoveryCode.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->verifyPasswordRecoveryCode(QStringLiteral("12345678"), email)); }),
              Code::invalidInput);  // only while signed out
    runTask(laptop->service->signOut());

    runTask(laptop->service->requestPasswordReset(QStringLiteral(" ") + email.toUpper()));
    const QString code = lastCode(email, QStringLiteral("recovery"));
    ASSERT_EQ(code.size(), 8);
    // One digit too few, one too many, and eight characters of which the last is a letter.
    for (const QString& malformed : {QStringLiteral("1234567"), QStringLiteral("123456789"), QStringLiteral("1234567a")}) {
        EXPECT_EQ(accountFailure([&] { runTask(laptop->service->verifyPasswordRecoveryCode(malformed, email)); }),
                  Code::invalidRecoveryCode);
    }
    // Picks a well-formed code that cannot be the real one: if the mail happened to bring
    // 00000000, 11111111 is sent instead.
    const QString wrong = code == QLatin1String("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->verifyPasswordRecoveryCode(wrong, email)); }),
              Code::invalidRecoveryCode);

    // The real code still works after the failed tries. The code opens a session without any
    // password, so the account is marked for migration until a new password is set.
    const QuorvelAccount recovered = runTask(laptop->service->verifyPasswordRecoveryCode(code, email));
    EXPECT_EQ(recovered.id, account.id);
    EXPECT_TRUE(laptop->service->requiresLegacyAccountMigration());

    // The preparation sees the new branch secret before the password changes; when it
    // fails nothing changes.
    const QString next = QStringLiteral("NuevaClave34");
    // The co_return makes the lambda a coroutine, so the exception arrives through the returned
    // task, as it would from a real preparation step, and not from the call itself.
    auto failing = [](SecretBytes) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("No se pudo verificar la nueva clave de la Bóveda."));
        co_return;
    };
    EXPECT_THROW(runTask(laptop->service->completePasswordRecovery(next, failing)), StateError);
    Device probe = device();
    // The old password still opens the account, which proves that the failed preparation left the
    // backend unchanged.
    runTask(probe.client->signInWithPassword(email, derivedPassword(email, kPassword)));
    runTask(probe.client->signOut());

    QByteArray prepared;
    auto preparing = [&prepared](SecretBytes branch) -> QCoro::Task<void> {
        prepared = branch.view().toByteArray();
        co_return;
    };
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->completePasswordRecovery(QStringLiteral("short"), preparing)); }),
              Code::weakPassword);
    // The recovery session survives the failed and the refused attempt, so it can be completed
    // without a new code.
    runTask(laptop->service->completePasswordRecovery(next, preparing));
    EXPECT_EQ(prepared, derivedBranch(email, next));
    EXPECT_EQ(laptop->branches->secrets.value(account.id), derivedBranch(email, next));
    EXPECT_FALSE(laptop->service->requiresLegacyAccountMigration());
    runTask(laptop->service->signOut());
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(email, kPassword)); }), Code::invalidCredentials);
    EXPECT_EQ(runTask(laptop->service->signIn(email, next)).id, account.id);
}

TEST_F(AccountServiceTest, PasswordChangeOfADerivedAccount) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("fer");
    const QuorvelAccount account = signedUp(*laptop, email);
    const QString next = QStringLiteral("OtraClave56");

    ChangePasswordOptions migrate;
    migrate.migrateLegacyAccount = true;
    // Migration is refused for an account that is already derived, even though the current
    // password is right.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->changePassword(kPassword, next, migrate)); }),
              Code::legacyMigrationRequired);
    // The new password must differ from the current one; reuse is reported as weakPassword.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->changePassword(kPassword, kPassword)); }), Code::weakPassword);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->changePassword(QString(), next)); }), Code::invalidInput);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->changePassword(QStringLiteral("Equivocada99"), next)); }),
              Code::invalidCredentials);

    // With a Vault on the backend a change needs the preparation step.
    JsonObject vault;
    vault.insert(QStringLiteral("vault_id"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    JsonObject envelope;
    envelope.insert(QStringLiteral("id"), QStringLiteral("e1"));
    vault.insert(QStringLiteral("envelopes"), JsonArray{JsonValue(envelope)});
    vault.insert(QStringLiteral("rotation_secret_hash"), QString(64, u'a'));
    // Inserted with the laptop's own signed-in client. The values are fillers; what matters is
    // that a row exists, since the same change without a preparation step is then refused.
    runTask(laptop->client->from(QStringLiteral("account_vaults")).insert(JsonValue(vault)));
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->changePassword(kPassword, next)); }),
              Code::vaultMigrationRequired);

    int prepared = 0;
    ChangePasswordOptions withPreparation;
    withPreparation.prepareVaultBranch = [&prepared](SecretBytes) -> QCoro::Task<void> {
        ++prepared;
        co_return;
    };
    runTask(laptop->service->changePassword(kPassword, next, withPreparation));
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(laptop->branches->secrets.value(account.id), derivedBranch(email, next));
    // The change keeps this device signed in, with the branch secret already replaced.
    EXPECT_TRUE(laptop->service->currentAccount());

    // Shares the laptop's owner record, so the old password is refused for itself and not because
    // of a different owner.
    auto tablet = phone(laptop->owner);
    EXPECT_EQ(accountFailure([&] { runTask(tablet->service->signIn(email, kPassword)); }), Code::invalidCredentials);
    EXPECT_EQ(runTask(tablet->service->signIn(email, next)).id, account.id);
}

TEST_F(AccountServiceTest, LegacyAccountsSignInAndMigrate) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("gil");
    const QString typed = QStringLiteral("Antigua789");
    const BackendUser user = legacyAccount(email, typed);
    laptop->branches->secrets.insert(user.id, QByteArray(32, 'x'));  // left from an earlier derived sign-in

    // Without the third argument the typed password is not tried as it stands, so the account
    // looks like one with a wrong password.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->signIn(email, typed)); }), Code::invalidCredentials);
    const QuorvelAccount account = runTask(laptop->service->signIn(email, typed, true));
    EXPECT_EQ(account.id, user.id);
    EXPECT_TRUE(laptop->service->requiresLegacyAccountMigration());
    // A secret from an earlier derived sign-in would not belong to this password, so the legacy
    // sign-in removes it, and loading the branch then gives nothing instead of failing.
    EXPECT_FALSE(laptop->branches->secrets.contains(user.id));
    EXPECT_EQ(runTask(laptop->service->loadVaultBranchForCurrentAccount()), std::nullopt);

    EXPECT_EQ(runTask(laptop->service->reverifyCurrentAccountPasswordForVault(typed)),
              QuorvelVaultPasswordVerification::legacy);
    // The current password is right, but a legacy account changes it only when the options ask for
    // the migration.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->changePassword(typed, QStringLiteral("Moderna789"))); }),
              Code::legacyMigrationRequired);
    ChangePasswordOptions migrate;
    migrate.migrateLegacyAccount = true;
    // Moves the account to derivation in one step: new password, matching branch secret and
    // cleared migration mark.
    runTask(laptop->service->changePassword(typed, QStringLiteral("Moderna789"), migrate));
    EXPECT_FALSE(laptop->service->requiresLegacyAccountMigration());
    EXPECT_EQ(laptop->branches->secrets.value(user.id), derivedBranch(email, QStringLiteral("Moderna789")));
    EXPECT_EQ(runTask(laptop->service->reverifyCurrentAccountPasswordForVault(QStringLiteral("Moderna789"))),
              QuorvelVaultPasswordVerification::derived);
    // A derived account's near-miss is never tried as a typed password.
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->reverifyCurrentAccountPasswordForVault(QStringLiteral("Moderna788"))); }),
              Code::invalidCredentials);
    runTask(laptop->service->signOut());
    EXPECT_EQ(runTask(laptop->service->signIn(email, QStringLiteral("Moderna789"))).id, user.id);
}

TEST_F(AccountServiceTest, ProfileNameAndPhoto) {
    auto laptop = phone();
    const QString email = testing::uniqueEmail("hugo");
    const QuorvelAccount account = signedUp(*laptop, email);
    EXPECT_EQ(runTask(laptop->service->loadProfilePhoto()), std::nullopt);

    // No row yet: the photo creates one with the sign-up name.
    QByteArray jpeg(QuorvelAccountService::kMaxPhotoBytes, '\x5a');
    jpeg[0] = '\xff';
    jpeg[1] = '\xd8';
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->uploadProfilePhoto(jpeg + 'x')); }), Code::invalidInput);
    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->uploadProfilePhoto(QByteArray())); }), Code::invalidInput);
    const QuorvelAccount withPhoto = runTask(laptop->service->uploadProfilePhoto(jpeg));
    EXPECT_EQ(withPhoto.avatarPath, account.id + QStringLiteral("/avatar.jpg"));
    EXPECT_EQ(withPhoto.displayName, QStringLiteral("Ana"));
    EXPECT_EQ(runTask(laptop->service->loadProfilePhoto()), std::optional<QByteArray>(jpeg));
    EXPECT_EQ(runTask(laptop->service->loadProfilePhoto(false)), std::optional<QByteArray>(jpeg));

    EXPECT_EQ(accountFailure([&] { runTask(laptop->service->updateDisplayName(QStringLiteral("  "))); }), Code::invalidInput);
    const QuorvelAccount renamed = runTask(laptop->service->updateDisplayName(QStringLiteral("  Hugo Ruiz ")));
    EXPECT_EQ(renamed.displayName, QStringLiteral("Hugo Ruiz"));
    // Renaming updates the existing row and must not lose the photo path.
    EXPECT_EQ(renamed.avatarPath, withPhoto.avatarPath);
    EXPECT_EQ(laptop->service->currentAccount(), renamed);

    // Another device reads the row.
    auto tablet = phone(laptop->owner);
    runTask(tablet->service->signIn(email, kPassword));
    // The whole account is compared, so name and photo path have to come from the backend row and
    // not only from the sign-up metadata, which still says "Ana".
    const std::optional<QuorvelAccount> loaded = runTask(tablet->service->loadCurrentAccount());
    EXPECT_EQ(loaded, renamed);

    // A user without a row who sets a name gets a row with the name only.
    auto other = phone();
    const QuorvelAccount second = signedUp(*other, testing::uniqueEmail("ines"));
    const QuorvelAccount named = runTask(other->service->updateDisplayName(QStringLiteral("Inés")));
    EXPECT_EQ(named.displayName, QStringLiteral("Inés"));
    EXPECT_EQ(named.avatarPath, std::nullopt);
    EXPECT_EQ(runTask(other->service->loadProfilePhoto()), std::nullopt);
    Q_UNUSED(second);
}

}  // namespace
}  // namespace quorvel
