/*
 * Runs the signed-in account against the backend: sign-up, sign-in, recovery, password changes,
 * profile edits and sign-out. Apart from sign-out, the asynchronous operations are thin wrappers
 * around a coroutine body whose failures go through translated(). The bound user id, the cached
 * profile row and the scheme with its branch flag form the shared state; acceptVerifiedUser binds
 * a user and deactivate clears all of it. The session can change, or the service disappear, during
 * a wait, so bodies check the liveness token and compare the session's user again before they
 * write state.
 */
#include "app/account/quorvel_account_service.h"

#include <QDateTime>
#include <QRegularExpression>

#include "app/backend/backend_query.h"
#include "app/backend/backend_storage.h"
#include "app/backend/coroutine_waiter.h"

namespace quorvel {
namespace {

using Code = QuorvelAccountErrorCode;

[[noreturn]] void fail(Code code) { throw QuorvelAccountException(code); }

// A continuation whose service is gone ends as a signed-out operation: nobody is
// bound any more.
void requireAlive(const Liveness::Token& alive) {
    if (!alive) fail(Code::signedOut);
}

// A missing key, a value that is no string and a blank string all count as no text, so the caller
// can fall back. Text that passes is returned untrimmed.
std::optional<QString> nonBlankText(const JsonObject& object, QStringView key) {
    const JsonValue* value = object.find(key);
    if (!value || !value->isString() || value->asString().trimmed().isEmpty()) return std::nullopt;
    return value->asString();
}

// The marker sits in the user's metadata at the backend, so it tells the scheme on any device. A
// missing or different value means "not marked", not "legacy".
bool hasDerivedMarker(const BackendUser& user) {
    const JsonValue* marker = user.userMetadata.find(QuorvelAccountService::kAuthSchemeKey);
    return marker && marker->isString() && marker->asString() == QuorvelAccountService::kDerivedScheme;
}

JsonObject derivedMarker() {
    JsonObject data;
    data.insert(QuorvelAccountService::kAuthSchemeKey, JsonValue(QuorvelAccountService::kDerivedScheme));
    return data;
}

// Reads and writes of the profile ask for the same columns, so whichever row comes back can
// replace cachedRow_ whole.
const QString kProfileColumns = QStringLiteral("id,display_name,avatar_path");

// Scope guard that destroys a password material on every path.
struct MaterialWiper {
    // A reference to the optional, so the guard can be set up before the material is derived. It
    // must be declared after the optional: locals are destroyed in reverse order, and the material
    // has to exist still.
    std::optional<QuorvelPasswordMaterial>& material;
    ~MaterialWiper() {
        if (material) material->destroy();
    }
};

}  // namespace

// True also guarantees that `email` holds a value; verifyRecoveryBody dereferences it on that
// ground.
bool isConfirmedUser(const BackendUser& user) {
    return !user.isAnonymous && user.email && !user.email->isEmpty() && user.emailConfirmedAt.has_value();
}

// For the user "u1", "u1/avatar.jpg" passes, while "u2/avatar.jpg" and "u1/avatar.a/b" fail: after
// the prefix neither a slash nor a second dot is accepted. loadPhotoBody downloads nothing that
// fails this test.
bool QuorvelAccountService::isOwnAvatarPath(const QString& userId, const QString& path) {
    static const QRegularExpression extension(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    const QString prefix = userId + QStringLiteral("/avatar.");
    if (userId.isEmpty() || !path.startsWith(prefix)) return false;
    return extension.match(path.mid(prefix.size())).hasMatch();
}

// Takes the body by value, so this coroutine's frame owns it until it has finished. No member is
// touched after the wait, which lets the failure be reported even when the service has gone
// meanwhile.
template <typename T>
QCoro::Task<T> QuorvelAccountService::translated(QCoro::Task<T> body) {
    std::exception_ptr failure;
    try {
        // A void result cannot be stored in a variable, so it needs its own branch.
        if constexpr (std::is_void_v<T>) {
            co_await body;
            co_return;
        } else {
            T value = co_await body;
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowAsAccountFailure(failure);
}

// projectOrigin_ is computed from client_, so client_ has to be initialised first; members follow
// their declaration order, not the order written here. The parameter `client` has been moved from
// and must not be used in the body.
QuorvelAccountService::QuorvelAccountService(std::shared_ptr<BackendClient> client, QuorvelAccountConfig config,
                                             std::shared_ptr<LibraryOwnerGuard> ownerGuard,
                                             QuorvelAccountServiceOptions options, QObject* parent)
    : AccountService(parent),
      client_(std::move(client)),
      config_(std::move(config)),
      ownerGuard_(std::move(ownerGuard)),
      branchStore_(std::move(options.branchStore)),
      clearVaultRouteGrace_(std::move(options.clearVaultRouteGrace)),
      projectOrigin_(QuorvelPasswordDerivation::normalizedOrigin(client_->storageUrl().toString())) {
    if (!branchStore_) branchStore_ = std::make_shared<SecureAccountBranchStore>(projectOrigin_);
    // `this` is the connection's context, so Qt drops the connection when the service is
    // destroyed.
    connect(client_.get(), &BackendClient::authStateChanged, this,
            [this](BackendAuthEvent event) { onAuthStateChanged(event); });
}

QuorvelAccountService::~QuorvelAccountService() = default;

// ---- State --------------------------------------------------------------------------

std::optional<QString> QuorvelAccountService::sessionUserId() const {
    const std::optional<BackendSession>& session = client_->currentSession();
    if (!session) return std::nullopt;
    return session->user.id;
}

// The account is captured by value, so listeners get the state as published even if it has changed
// since. Queued calls arrive in the order they were made and are dropped if the service is
// destroyed first.
void QuorvelAccountService::publish(std::optional<QuorvelAccount> account) {
    // Listeners run after the publishing operation has gone on.
    QMetaObject::invokeMethod(
        this, [this, account] { emit accountChanges(account); }, Qt::QueuedConnection);
}

// The name comes from the profile row, else from the sign-up metadata. The photo path comes from
// the row alone, so an account built without a row, as right after sign-in, has no photo until the
// profile is loaded.
QuorvelAccount QuorvelAccountService::accountFromUser(const BackendUser& user,
                                                      const std::optional<JsonObject>& row) const {
    QuorvelAccount account;
    account.id = user.id;
    account.email = user.email.value_or(QString());
    account.emailConfirmed = isConfirmedUser(user);
    if (row) account.displayName = nonBlankText(*row, u"display_name");
    if (!account.displayName) account.displayName = nonBlankText(user.userMetadata, u"display_name");
    if (row) {
        const JsonValue* path = row->find(u"avatar_path");
        if (path && path->isString() && !path->asString().isEmpty()) account.avatarPath = path->asString();
    }
    return account;
}

// Answers from memory without asking the backend. A session alone is not enough: its user must
// also be the bound one and confirmed, so an operation that is still verifying shows no account
// yet.
std::optional<QuorvelAccount> QuorvelAccountService::currentAccount() const {
    const std::optional<BackendSession>& session = client_->currentSession();
    if (!session || !boundUserId_ || session->user.id != *boundUserId_ || !isConfirmedUser(session->user)) {
        return std::nullopt;
    }
    std::optional<JsonObject> row;
    if (cachedRow_) {
        const JsonValue* id = cachedRow_->find(u"id");
        // A row kept for another user must not lend its name or photo to this one.
        if (id && id->isString() && id->asString() == session->user.id) row = cachedRow_;
    }
    return accountFromUser(session->user, row);
}

// True when the account is marked as derived but its branch secret is not in this device's store;
// entering the password again can derive it.
bool QuorvelAccountService::needsDerivedReauthentication() const {
    return currentAccount() && scheme_ == AuthScheme::derived && !branchAvailable_;
}

// An unknown scheme counts as well. After a recovery code was accepted this therefore stays true
// until completePasswordRecovery has set the derived scheme.
bool QuorvelAccountService::requiresLegacyAccountMigration() const {
    return currentAccount() && scheme_ != AuthScheme::derived;
}

void QuorvelAccountService::deactivate() {
    scheme_ = AuthScheme::unknown;
    branchAvailable_ = false;
    // Repeated calls publish nothing more. The scheme and the branch flag are reset before this
    // test because they must be cleared even when nobody is bound.
    if (!boundUserId_ && !cachedRow_) return;
    boundUserId_.reset();
    cachedRow_.reset();
    publish(std::nullopt);
}

void QuorvelAccountService::onAuthStateChanged(BackendAuthEvent event) {
    if (event == BackendAuthEvent::signedOut) {
        deactivate();
        return;
    }
    // A missing session differs from a bound id too, so this also covers a session that vanished.
    // Sign-up and sign-in call deactivate before they contact the backend, so the session they
    // create does not trip this check.
    if (boundUserId_ && sessionUserId() != boundUserId_) {
        deactivate();
        // QCoro tasks start at once and run on after the task object is gone, so dropping it here
        // does not stop the sign-out.
        auto discarding = discardUntrustedSession();
        Q_UNUSED(discarding);
    }
}

// For use after a wait and before a state change: both the binding and the client's session must
// still be this user's.
void QuorvelAccountService::ensureActiveSession(const BackendUser& user) const {
    if (boundUserId_ != user.id || sessionUserId() != user.id) fail(Code::signedOut);
}

QCoro::Task<void> QuorvelAccountService::discardUntrustedSession() {
    // The binding goes first, so currentAccount() is empty while the server is still being told.
    // After the wait only the local copy of the client is used, because the service may be gone by
    // then.
    deactivate();
    const std::shared_ptr<BackendClient> client = client_;
    try {
        auto signingOut = client->signOut(BackendSignOutScope::local);
        co_await signingOut;
    } catch (...) {
        // The local session is gone whatever the server answered.
    }
}

// `accessToken` is the token the backend refused. If the client holds a different one by now, the
// refusal concerns an older session and the current one is left alone.
QCoro::Task<void> QuorvelAccountService::rejectRevokedSession(QString accessToken) {
    const std::optional<BackendSession>& session = client_->currentSession();
    if (session && session->accessToken != accessToken) co_return;  // a newer session is in place
    // Set before the discard; deactivate leaves the reason in place, so it can still be read
    // afterwards.
    disconnectReason_ = Code::signedOut;
    if (clearVaultRouteGrace_) clearVaultRouteGrace_();
    auto discarding = discardUntrustedSession();
    co_await discarding;
}

QCoro::Task<void> QuorvelAccountService::waitForLocalSignOut() {
    // A copy, because the watcher in signOut may replace the member while this coroutine waits.
    // Sign-in and loading wait here so that a sign-out still under way cannot drop the session
    // they are about to use.
    const SharedOperation<void> running = runningSignOut_;
    if (!running.valid() || running.done()) co_return;
    try {
        auto waiting = running.result();
        co_await waiting;
    } catch (...) {
        // The sign-out's own caller hears of its failure.
    }
}

// ---- Verification and binding ---------------------------------------------------------

QCoro::Task<BackendUser> QuorvelAccountService::verifiedUser(bool allowUnbound) {
    // Order of checks: a session exists, it is refreshed if expired, the backend confirms its
    // user, and the answer still fits the current session. `allowUnbound` lets
    // loadCurrentAccountBody verify a restored session before it binds the user.
    const Liveness::Token alive = liveness_.token();
    const std::shared_ptr<BackendClient> client = client_;
    std::optional<BackendSession> session = client->currentSession();
    if (!session) {
        deactivate();
        fail(Code::signedOut);
    }
    if (client->isExpired(*session)) {
        const QString expiredToken = session->accessToken;
        // C++ forbids co_await inside a catch block, so the handlers only record what happened and
        // the waiting clean-up follows below. Other methods here use flags for the same reason.
        std::exception_ptr refreshFailure;
        bool revoked = false;
        try {
            auto refreshing = client->refreshSession();
            co_await refreshing;
        } catch (const BackendAuthRetryableError&) {
            refreshFailure = std::current_exception();
        } catch (const BackendAuthError& error) {
            refreshFailure = std::current_exception();
            // A client that has dropped its session after the refusal counts as revoked too,
            // whatever the code says.
            revoked = isRevokedSession(error) || !client->currentSession();
        } catch (...) {
            refreshFailure = std::current_exception();
        }
        requireAlive(alive);
        // The expired token is handed on, so a session signed in during the refresh survives the
        // rejection.
        if (revoked) {
            auto rejecting = rejectRevokedSession(expiredToken);
            co_await rejecting;
            fail(Code::signedOut);
        }
        if (refreshFailure) std::rethrow_exception(refreshFailure);
        if (!client->currentSession()) {
            deactivate();
            fail(Code::signedOut);
        }
    }
    // Read after the refresh, so it is the token that getUser sends and that a later rejection has
    // to be compared with.
    const QString token = client->currentSession()->accessToken;
    std::optional<BackendUser> fetched;
    bool revoked = false;
    try {
        auto fetching = client->getUser();
        fetched = co_await fetching;
    } catch (const BackendAuthError& error) {
        // Network failures and refusals other than a revoked session leave the local session alone
        // and go to the caller.
        if (dynamic_cast<const BackendAuthRetryableError*>(&error) || !isRevokedSession(error)) throw;
        revoked = true;
    }
    requireAlive(alive);
    if (revoked) {
        auto rejecting = rejectRevokedSession(token);
        co_await rejecting;
        fail(Code::signedOut);
    }
    if (!fetched || fetched->id.isEmpty()) fail(Code::backendUnavailable);
    if (!isConfirmedUser(*fetched)) fail(Code::emailVerificationRequired);
    // The client may have changed sessions during the request; the fetched user must not be taken
    // for the new session's.
    if (sessionUserId() != fetched->id) fail(Code::signedOut);
    if (!allowUnbound && boundUserId_ != fetched->id) fail(Code::signedOut);
    BackendUser user = *fetched;
    co_return user;
}

// Binds a user in three steps: the library's owner guard must agree, then the id is bound, then
// the stored branch is looked up. A refusal or a store failure signs out locally before the
// matching code is thrown.
QCoro::Task<void> QuorvelAccountService::acceptVerifiedUser(BackendUser user) {
    const Liveness::Token alive = liveness_.token();
    if (sessionUserId() != user.id) fail(Code::signedOut);
    const std::shared_ptr<LibraryOwnerGuard> guard = ownerGuard_;
    std::optional<Code> refusal;
    try {
        auto allowing = guard->allowVerifiedUser(user.id);
        co_await allowing;
    } catch (const LibraryOwnerMismatch&) {
        refusal = Code::differentLibraryOwner;
    } catch (const LibraryOwnerUnavailable&) {
        refusal = Code::libraryOwnerUnavailable;
    }
    requireAlive(alive);
    if (refusal) {
        // If another session replaced this one during the guard's check, that session is not
        // discarded for a refusal that was not about it.
        if (sessionUserId() != user.id) fail(Code::signedOut);
        disconnectReason_ = refusal;
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(*refusal);
    }
    // Last test before binding. No wait lies between it and the assignment, so the session cannot
    // change in between.
    if (sessionUserId() != user.id) fail(Code::signedOut);
    boundUserId_ = user.id;
    disconnectReason_.reset();
    // A missing marker leaves the scheme unknown. It becomes legacy only where the typed password
    // itself was accepted.
    scheme_ = hasDerivedMarker(user) ? AuthScheme::derived : AuthScheme::unknown;

    const std::shared_ptr<AccountBranchStore> branches = branchStore_;
    std::optional<SecretBytes> secret;
    bool storeFailed = false;
    // The secret is read merely to learn whether one exists; it is wiped again below.
    try {
        auto reading = branches->read(user.id);
        secret = co_await reading;
    } catch (...) {
        storeFailed = true;
    }
    requireAlive(alive);
    if (storeFailed) {
        // The user is already bound here, so the failure has to undo the binding as well as the
        // session.
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(Code::vaultCredentialUnavailable);
    }
    // A secret without the derived marker does not count as available. Callers that go on to write
    // or delete the secret set this flag again afterwards.
    branchAvailable_ = secret.has_value() && scheme_ == AuthScheme::derived;
    if (secret) secret->wipe();
}

// A failed write ends the session, so no account stays signed in with a secret that was not saved.
// Callers set the derived scheme and the branch flag only after this has returned.
QCoro::Task<void> QuorvelAccountService::storeBranchOrDiscard(QString userId, SecretBytes secret) {
    const Liveness::Token alive = liveness_.token();
    const std::shared_ptr<AccountBranchStore> branches = branchStore_;
    bool failed = false;
    try {
        auto writing = branches->write(userId, std::move(secret));
        co_await writing;
    } catch (...) {
        failed = true;
    }
    requireAlive(alive);
    if (failed) {
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(Code::vaultCredentialUnavailable);
    }
}

// The counterpart for a legacy sign-in: a stored secret that cannot be removed ends the session
// rather than staying behind under the legacy scheme.
QCoro::Task<void> QuorvelAccountService::deleteBranchOrDiscard(QString userId) {
    const Liveness::Token alive = liveness_.token();
    const std::shared_ptr<AccountBranchStore> branches = branchStore_;
    bool failed = false;
    try {
        auto removing = branches->remove(userId);
        co_await removing;
    } catch (...) {
        failed = true;
    }
    requireAlive(alive);
    if (failed) {
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(Code::vaultCredentialUnavailable);
    }
}

// `branch` is a reference into the caller's material, so the caller must keep that alive until
// this task ends. The preparation gets its own copy. Both callers run this before they change the
// password, so a failing preparation leaves the backend's password as it was.
QCoro::Task<void> QuorvelAccountService::runPreparation(VaultBranchPreparation prepare, const SecretBytes& branch) {
    std::exception_ptr failure;
    try {
        auto preparing = prepare(branch.clone());
        co_await preparing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- Loading --------------------------------------------------------------------------

QCoro::Task<std::optional<QuorvelAccount>> QuorvelAccountService::loadCurrentAccount() {
    auto body = loadCurrentAccountBody();
    return translated(std::move(body));
}

// No session is an ordinary result, an empty optional; a session that fails verification throws.
// loadPhotoBody awaits this body directly, because its own wrapper already translates failures.
QCoro::Task<std::optional<QuorvelAccount>> QuorvelAccountService::loadCurrentAccountBody() {
    const Liveness::Token alive = liveness_.token();
    auto waiting = waitForLocalSignOut();
    co_await waiting;
    requireAlive(alive);
    if (!client_->currentSession()) {
        deactivate();
        co_return std::nullopt;
    }
    auto verifying = verifiedUser(true);
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    // A user who is already bound skips the owner guard and the branch store, so repeated loads
    // cost the verification and the profile query.
    if (boundUserId_ != user.id) {
        auto accepting = acceptVerifiedUser(user);
        co_await accepting;
        requireAlive(alive);
    }
    BackendQuery query = client_->from(QStringLiteral("profiles"));
    query.select(kProfileColumns).eq(QStringLiteral("id"), JsonValue(user.id));
    // No profile row is allowed: the account then takes its name from the sign-up metadata and has
    // no photo path.
    auto reading = query.maybeSingle();
    const std::optional<JsonObject> row = co_await reading;
    requireAlive(alive);
    // The user may have signed out during the query; without this check the row would be cached
    // and published for a user who is no longer bound.
    ensureActiveSession(user);
    cachedRow_ = row;
    std::optional<QuorvelAccount> account = accountFromUser(user, row);
    publish(account);
    co_return account;
}

QCoro::Task<QString> QuorvelAccountService::verifiedAccessToken() {
    auto body = verifiedAccessTokenBody();
    return translated(std::move(body));
}

QCoro::Task<QString> QuorvelAccountService::verifiedAccessTokenBody() {
    auto verifying = verifiedUser();
    co_await verifying;
    // Read after the verification, which may have replaced an expired token by a new one.
    const std::optional<BackendSession>& session = client_->currentSession();
    if (!session || session->accessToken.isEmpty()) fail(Code::signedOut);
    QString token = session->accessToken;
    co_return token;
}

QCoro::Task<std::optional<SecretBytes>> QuorvelAccountService::loadVaultBranchForCurrentAccount() {
    auto body = loadVaultBranchBody();
    return translated(std::move(body));
}

// Whoever receives the secret owns it; on every path that does not return one, the copy read here
// is wiped.
QCoro::Task<std::optional<SecretBytes>> QuorvelAccountService::loadVaultBranchBody() {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    const std::shared_ptr<AccountBranchStore> branches = branchStore_;
    auto reading = branches->read(user.id);
    std::optional<SecretBytes> secret = co_await reading;
    // The liveness test is part of this condition instead of a requireAlive call, because the
    // secret must be wiped before the failure is thrown.
    if (!alive || boundUserId_ != user.id || sessionUserId() != user.id) {
        if (secret) secret->wipe();
        fail(Code::signedOut);
    }
    // An unknown scheme is refused here as well as a legacy one.
    if (scheme_ != AuthScheme::derived) {
        if (secret) secret->wipe();
        branchAvailable_ = false;
        co_return std::nullopt;
    }
    branchAvailable_ = secret.has_value();
    co_return secret;
}

QCoro::Task<std::optional<SecretBytes>> QuorvelAccountService::loadPairingVaultBranchForCurrentAccount(QString vaultId) {
    auto body = loadPairingBranchBody(std::move(vaultId));
    return translated(std::move(body));
}

// Reads the secret stored for this user and vault. Unlike loadVaultBranchBody it neither asks for
// the derived scheme nor changes branchAvailable_.
QCoro::Task<std::optional<SecretBytes>> QuorvelAccountService::loadPairingBranchBody(QString vaultId) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    const std::shared_ptr<AccountBranchStore> branches = branchStore_;
    auto reading = branches->readPairing(user.id, vaultId);
    std::optional<SecretBytes> secret = co_await reading;
    if (!alive || boundUserId_ != user.id || sessionUserId() != user.id) {
        if (secret) secret->wipe();
        fail(Code::signedOut);
    }
    co_return secret;
}

// ---- Sign-up, sign-in, sign-out ------------------------------------------------------

QCoro::Task<QuorvelSignUpResult> QuorvelAccountService::signUp(QString displayName, QString email, QString password) {
    auto body = signUpBody(std::move(displayName), std::move(email), std::move(password));
    return translated(std::move(body));
}

QCoro::Task<QuorvelSignUpResult> QuorvelAccountService::signUpBody(QString displayName, QString email,
                                                                   QString password) {
    const Liveness::Token alive = liveness_.token();
    auto waiting = waitForLocalSignOut();
    co_await waiting;
    requireAlive(alive);
    // The input is checked before deactivate below, so a mistyped address or name does not disturb
    // the current binding.
    const QString normalizedEmail = checkedAccountEmail(email);
    const QString name = checkedAccountName(displayName);
    checkedAccountPassword(password);
    deactivate();

    std::optional<QuorvelPasswordMaterial> material;
    // Covers the early exits below too, such as a refused sign-up or a vanished service.
    MaterialWiper wiper{material};
    auto deriving = derivation_.derive(normalizedEmail, password, projectOrigin_);
    material = co_await deriving;
    // The typed password has done its part; the backend receives only the derived one.
    wipeText(password);
    requireAlive(alive);

    JsonObject metadata;
    metadata.insert(QStringLiteral("display_name"), JsonValue(name));
    // Marks the account as derived from the start, so later sign-ins find the scheme in its
    // metadata.
    metadata.insert(kAuthSchemeKey, JsonValue(kDerivedScheme));
    const std::shared_ptr<BackendClient> client = client_;
    auto signingUp = client->signUp(normalizedEmail, material->authPassword, metadata);
    const BackendAuthResponse answer = co_await signingUp;
    requireAlive(alive);
    if (!answer.user) fail(Code::backendUnavailable);
    // Two outcomes: a session for a confirmed user is bound at once; anything else waits for the
    // confirmation mail.
    if (answer.session && isConfirmedUser(*answer.user)) {
        auto accepting = acceptVerifiedUser(*answer.user);
        co_await accepting;
        requireAlive(alive);
        // A clone, because the wiper destroys the original when this body ends.
        auto storing = storeBranchOrDiscard(answer.user->id, material->vaultBranch.clone());
        co_await storing;
        requireAlive(alive);
        // acceptVerifiedUser judged the store as it was before the write, so both fields are set
        // again.
        scheme_ = AuthScheme::derived;
        branchAvailable_ = true;
        publish(currentAccount());
        co_return QuorvelSignUpResult{QuorvelSignUpStatus::signedIn, normalizedEmail};
    }
    if (answer.session) {
        // A session for an unconfirmed user is dropped, so the client does not stay signed in
        // while the caller is told to check the mail.
        auto signingOut = client->signOut(BackendSignOutScope::local);
        co_await signingOut;
    }
    co_return QuorvelSignUpResult{QuorvelSignUpStatus::checkEmail, normalizedEmail};
}

// Tries the derived password first. The typed one follows only if the caller allows it and the
// backend answered "wrong credentials"; on a network failure or a rate limit it is not sent.
QCoro::Task<QuorvelAccountService::PasswordSignIn> QuorvelAccountService::signInDerivedOrLegacy(
    std::shared_ptr<BackendClient> client, QString email, QString derivedPassword, QString typedPassword,
    bool legacyAllowed) {
    const Liveness::Token alive = liveness_.token();
    PasswordSignIn result;
    bool tryLegacy = false;
    try {
        auto signingIn = client->signInWithPassword(email, derivedPassword);
        result.answer = co_await signingIn;
    } catch (const BackendAuthError& error) {
        if (!legacyAllowed || authErrorCode(error) != Code::invalidCredentials) throw;
        tryLegacy = true;
    }
    requireAlive(alive);
    if (tryLegacy) {
        auto signingIn = client->signInWithPassword(email, typedPassword);
        result.answer = co_await signingIn;
        requireAlive(alive);
        // Tells the caller that the typed password was the accepted one, so the branch derived
        // from it is not stored.
        result.legacy = true;
    }
    co_return result;
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::signIn(QString email, QString password, bool allowLegacyPassword) {
    auto body = signInBody(std::move(email), std::move(password), allowLegacyPassword);
    return translated(std::move(body));
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::signInBody(QString email, QString password,
                                                              bool allowLegacyPassword) {
    const Liveness::Token alive = liveness_.token();
    auto waiting = waitForLocalSignOut();
    co_await waiting;
    requireAlive(alive);
    const QString normalizedEmail = checkedAccountEmail(email);
    // Only emptiness is refused here; the rules of checkedAccountPassword apply where a password
    // is chosen, at sign-up, recovery and change.
    if (password.isEmpty()) fail(Code::invalidInput);
    // Unbinds the previous user before the new session arrives, so the session event is not
    // mistaken for a foreign session and discarded.
    deactivate();

    std::optional<QuorvelPasswordMaterial> material;
    MaterialWiper wiper{material};
    auto deriving = derivation_.derive(normalizedEmail, password, projectOrigin_);
    material = co_await deriving;
    requireAlive(alive);

    const std::shared_ptr<BackendClient> client = client_;
    auto signingIn = signInDerivedOrLegacy(client, normalizedEmail, material->authPassword, password,
                                           allowLegacyPassword);
    const PasswordSignIn signedIn = co_await signingIn;
    const BackendAuthResponse& answer = signedIn.answer;
    const bool legacy = signedIn.legacy;
    requireAlive(alive);
    // Not earlier: the legacy attempt above still needed the typed text.
    wipeText(password);
    if (!answer.session || !answer.user) fail(Code::backendUnavailable);
    // The backend may issue a session for an unconfirmed address; it is given up before anything
    // is bound.
    if (!isConfirmedUser(*answer.user)) {
        auto signingOut = client->signOut(BackendSignOutScope::local);
        co_await signingOut;
        fail(Code::emailVerificationRequired);
    }
    cachedRow_.reset();
    const BackendUser user = *answer.user;
    auto accepting = acceptVerifiedUser(user);
    co_await accepting;
    requireAlive(alive);
    // The accepted password decides the scheme, whatever the metadata said: the typed one removes
    // a stored branch, the derived one stores the fresh branch.
    if (legacy) {
        auto deleting = deleteBranchOrDiscard(user.id);
        co_await deleting;
        requireAlive(alive);
        scheme_ = AuthScheme::legacy;
        branchAvailable_ = false;
    } else {
        auto storing = storeBranchOrDiscard(user.id, material->vaultBranch.clone());
        co_await storing;
        requireAlive(alive);
        scheme_ = AuthScheme::derived;
        branchAvailable_ = true;
    }
    // No profile row has been read yet, so this account has no photo path; loadCurrentAccount
    // supplies it.
    QuorvelAccount account = accountFromUser(user, std::nullopt);
    publish(account);
    co_return account;
}

QCoro::Task<void> QuorvelAccountService::signOut() {
    // Concurrent calls share one sign-out and see the same result.
    if (runningSignOut_.valid() && !runningSignOut_.done()) return runningSignOut_.result();
    auto local = signOutLocally();
    const SharedOperation<void> started = SharedOperation<void>::start(std::move(local));
    // A sign-out that ended at once is not recorded as running.
    if (!started.done()) {
        runningSignOut_ = started;
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine's frame. Captures would live in the lambda object, which may be gone
        // before the wait ends.
        auto clearing = [](QPointer<QuorvelAccountService> service, SharedOperation<void> operation) -> QCoro::Task<void> {
            try {
                auto waiting = operation.result();
                co_await waiting;
            } catch (...) {
            }
            // Cleared only if it is still this operation; a sign-out started later must stay
            // recorded.
            if (service && service->runningSignOut_ == operation) service->runningSignOut_ = SharedOperation<void>();
        };
        auto watching = clearing(QPointer<QuorvelAccountService>(this), started);
        Q_UNUSED(watching);
    }
    return started.result();
}

QCoro::Task<void> QuorvelAccountService::signOutLocally() {
    const Liveness::Token alive = liveness_.token();
    if (clearVaultRouteGrace_) clearVaultRouteGrace_();
    // Remembered before deactivate clears it, since the branch removal at the end needs the id.
    const std::optional<QString> userId = boundUserId_;
    disconnectReason_.reset();
    deactivate();
    // Callers that ask for a sign-out in the same turn share this one.
    co_await yieldToEventLoop();
    if (!alive) co_return;

    // The first signed-out event ends the wait: the client drops its session before
    // it tells the server, which may be slow or unreachable.
    struct Wait {
        QObject context;
        CoroutineWaiter waiter{&context};
        std::exception_ptr failure;
    };
    auto wait = std::make_shared<Wait>();
    const std::shared_ptr<BackendClient> client = client_;
    // Connected before the sign-out starts, as the event may fire during that very call.
    const QMetaObject::Connection listening =
        connect(client.get(), &BackendClient::authStateChanged, &wait->context, [wait](BackendAuthEvent event) {
            if (event == BackendAuthEvent::signedOut) wait->waiter.wake();
        });
    auto calling = [](std::shared_ptr<BackendClient> client, std::shared_ptr<Wait> wait) -> QCoro::Task<void> {
        try {
            auto signingOut = client->signOut(BackendSignOutScope::local);
            co_await signingOut;
        } catch (...) {
            // A failed request matters only if the client still holds its session; otherwise the
            // user is signed out here and the error is dropped.
            if (client->currentSession()) wait->failure = std::current_exception();
        }
        // Also wakes the wait when the call ends without a signed-out event, for instance after a
        // failure.
        wait->waiter.wake();
    };
    auto call = calling(client, wait);
    Q_UNUSED(call);
    co_await wait->waiter.wait();
    // The listener holds `wait`, which in turn contains the listener's context. Without this
    // disconnect the two would keep each other alive as long as the client exists.
    QObject::disconnect(listening);
    if (wait->failure) std::rethrow_exception(wait->failure);
    // With no bound user there is no id whose secret could be removed.
    if (!alive || !userId) co_return;
    try {
        const std::shared_ptr<AccountBranchStore> branches = branchStore_;
        auto removing = branches->remove(*userId);
        co_await removing;
    } catch (...) {
        // A secret left behind is removed by the next sign-in's write or delete.
    }
}

// ---- Confirmation and recovery -------------------------------------------------------

QCoro::Task<void> QuorvelAccountService::resendConfirmation(QString email) {
    auto body = resendBody(std::move(email));
    return translated(std::move(body));
}

// Needs no session and touches no account state, so it works for someone who has not confirmed
// yet.
QCoro::Task<void> QuorvelAccountService::resendBody(QString email) {
    const QString normalized = checkedAccountEmail(email);
    const std::shared_ptr<BackendClient> client = client_;
    auto sending = client->resend(normalized);
    co_await sending;
}

QCoro::Task<void> QuorvelAccountService::requestPasswordReset(QString email) {
    auto body = resetBody(std::move(email));
    return translated(std::move(body));
}

// Only asks the backend to send the mail; the local account stays as it is until
// verifyPasswordRecoveryCode.
QCoro::Task<void> QuorvelAccountService::resetBody(QString email) {
    const QString normalized = checkedAccountEmail(email);
    const std::shared_ptr<BackendClient> client = client_;
    auto sending = client->resetPasswordForEmail(normalized);
    co_await sending;
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::verifyPasswordRecoveryCode(QString code, QString email) {
    auto body = verifyRecoveryBody(std::move(code), std::move(email));
    return translated(std::move(body));
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::verifyRecoveryBody(QString code, QString email) {
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    const Liveness::Token alive = liveness_.token();
    auto waiting = waitForLocalSignOut();
    co_await waiting;
    requireAlive(alive);
    const QString normalized = checkedAccountEmail(email);
    // Recovery is for signed-out users; someone signed in changes the password through
    // changePassword.
    if (currentAccount()) fail(Code::invalidInput);
    // Checked locally, so a malformed code costs no request. "01234567" is well formed, "1234567"
    // is not.
    if (!eightDigits.match(code).hasMatch()) fail(Code::invalidRecoveryCode);

    const std::shared_ptr<BackendClient> client = client_;
    BackendAuthResponse answer;
    try {
        auto verifying = client->verifyOtp(normalized, code, BackendOtpType::recovery);
        answer = co_await verifying;
    } catch (const BackendAuthError& error) {
        // The codes for a wrong or expired recovery code become one answer. The general mapping
        // would report otp_expired as backendUnavailable.
        const QString errorCode = error.code().value_or(QString());
        if (errorCode == QLatin1String("otp_expired") || errorCode == QLatin1String("invalid_grant") ||
            errorCode == QLatin1String("invalid_credentials")) {
            fail(Code::invalidRecoveryCode);
        }
        throw;
    }
    requireAlive(alive);
    // The accepted code must belong to the address that was asked for. isConfirmedUser comes
    // before the comparison because it guarantees that `email` is set.
    const bool matches = answer.session && answer.user && isConfirmedUser(*answer.user) &&
                         answer.user->email->toLower() == normalized;
    if (!matches) {
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(Code::invalidRecoveryCode);
    }
    const BackendUser user = *answer.user;
    auto accepting = acceptVerifiedUser(user);
    co_await accepting;
    requireAlive(alive);
    // Overrides what acceptVerifiedUser found: even a derived account counts as unknown, without a
    // branch, until the new password has been set.
    scheme_ = AuthScheme::unknown;
    branchAvailable_ = false;
    QuorvelAccount account = accountFromUser(user, std::nullopt);
    publish(account);
    co_return account;
}

QCoro::Task<void> QuorvelAccountService::completePasswordRecovery(QString newPassword, VaultBranchPreparation prepare) {
    auto body = completeRecoveryBody(std::move(newPassword), std::move(prepare));
    return translated(std::move(body));
}

// Order matters: derive the new material, let the caller prepare the vault, change the password,
// prove it by signing in, and only then store the branch. The stored secret thus belongs to a
// password the backend has accepted.
QCoro::Task<void> QuorvelAccountService::completeRecoveryBody(QString newPassword, VaultBranchPreparation prepare) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    checkedAccountPassword(newPassword);
    const QString email = user.email.value_or(QString());

    std::optional<QuorvelPasswordMaterial> material;
    MaterialWiper wiper{material};
    auto deriving = derivation_.derive(email, newPassword, projectOrigin_);
    material = co_await deriving;
    wipeText(newPassword);
    requireAlive(alive);
    if (prepare) {
        auto preparing = runPreparation(prepare, material->vaultBranch);
        co_await preparing;
        requireAlive(alive);
    }
    // Derivation and preparation can take long; the password must not be changed for a session
    // that was replaced meanwhile.
    ensureActiveSession(user);

    const std::shared_ptr<BackendClient> client = client_;
    BackendUserUpdate update;
    update.password = material->authPassword;
    // The marker travels in the same update as the password, so a legacy account becomes a derived
    // one in a single request.
    update.data = derivedMarker();
    auto updating = client->updateUser(update);
    const BackendUser updated = co_await updating;
    requireAlive(alive);
    if (updated.id != user.id) fail(Code::passwordChangeUnconfirmed);

    BackendAuthResponse answer;
    try {
        // Signing in with the new password confirms that the change took effect. A refusal here is
        // reported as an unconfirmed change, not as wrong credentials typed by the user.
        auto signingIn = client->signInWithPassword(email.trimmed().toLower(), material->authPassword);
        answer = co_await signingIn;
    } catch (const BackendAuthError& error) {
        if (authErrorCode(error) == Code::invalidCredentials) fail(Code::passwordChangeUnconfirmed);
        throw;
    }
    requireAlive(alive);
    if (!answer.session || !answer.user || answer.user->id != user.id || !isConfirmedUser(*answer.user)) {
        fail(Code::passwordChangeUnconfirmed);
    }
    ensureActiveSession(user);
    auto storing = storeBranchOrDiscard(user.id, material->vaultBranch.clone());
    co_await storing;
    requireAlive(alive);
    scheme_ = AuthScheme::derived;
    branchAvailable_ = true;
}

QCoro::Task<void> QuorvelAccountService::changePassword(QString currentPassword, QString newPassword,
                                                        ChangePasswordOptions options) {
    auto body = changePasswordBody(std::move(currentPassword), std::move(newPassword), std::move(options));
    return translated(std::move(body));
}

QCoro::Task<void> QuorvelAccountService::changePasswordBody(QString currentPassword, QString newPassword,
                                                            ChangePasswordOptions options) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    if (currentPassword.isEmpty()) fail(Code::invalidInput);
    checkedAccountPassword(newPassword);
    if (newPassword == currentPassword) fail(Code::weakPassword);
    const bool derived = scheme_ == AuthScheme::derived;
    // The flag must state the true case: asking for migration on a derived account fails, and so
    // does leaving it out on a legacy or unknown one. Only the pairs (true, not derived) and
    // (false, derived) go on.
    if (options.migrateLegacyAccount == derived) fail(Code::legacyMigrationRequired);
    const std::shared_ptr<BackendClient> client = client_;
    // Without a preparation step an account that owns a vault is refused, as the new password
    // brings a new branch the vault has not been prepared for. One row is enough to know.
    if (!options.prepareVaultBranch) {
        BackendQuery query = client->from(QStringLiteral("account_vaults"));
        query.select(QStringLiteral("vault_id")).eq(QStringLiteral("owner_id"), JsonValue(user.id)).limit(1);
        auto looking = query.get();
        const JsonArray rows = co_await looking;
        requireAlive(alive);
        if (!rows.empty()) fail(Code::vaultMigrationRequired);
    }
    const QString email = user.email.value_or(QString());

    std::optional<QuorvelPasswordMaterial> current;
    MaterialWiper currentWiper{current};
    // What the backend knows as the current password: the typed text for an account not yet
    // derived, the derived one otherwise.
    QString credential = currentPassword;
    if (derived) {
        auto deriving = derivation_.derive(email, currentPassword, projectOrigin_);
        current = co_await deriving;
        requireAlive(alive);
        credential = current->authPassword;
    }
    // Signing in again proves the current password before anything is changed; wrong credentials
    // end the method here.
    auto signingIn = client->signInWithPassword(email.trimmed().toLower(), credential);
    const BackendAuthResponse answer = co_await signingIn;
    requireAlive(alive);
    // An answer for another user means the client no longer holds the expected session, so it is
    // discarded.
    if (!answer.session || !answer.user || answer.user->id != user.id) {
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(Code::signedOut);
    }
    ensureActiveSession(user);

    std::optional<QuorvelPasswordMaterial> next;
    MaterialWiper nextWiper{next};
    auto derivingNew = derivation_.derive(email, newPassword, projectOrigin_);
    next = co_await derivingNew;
    wipeText(newPassword);
    requireAlive(alive);
    // Runs before the update, so a preparation that fails leaves the password unchanged.
    if (options.prepareVaultBranch) {
        auto preparing = runPreparation(options.prepareVaultBranch, next->vaultBranch);
        co_await preparing;
        requireAlive(alive);
    }
    ensureActiveSession(user);
    BackendUserUpdate update;
    update.password = next->authPassword;
    // The backend gets the same credential that has just been accepted by the sign-in.
    update.currentPassword = credential;
    update.data = derivedMarker();
    auto updating = client->updateUser(update);
    co_await updating;
    wipeText(credential);
    wipeText(currentPassword);
    requireAlive(alive);
    // Stored after the update has succeeded, so a refused change keeps the old branch, which still
    // fits the old password.
    auto storing = storeBranchOrDiscard(user.id, next->vaultBranch.clone());
    co_await storing;
    requireAlive(alive);
    scheme_ = AuthScheme::derived;
    branchAvailable_ = true;
}

QCoro::Task<QuorvelVaultPasswordVerification> QuorvelAccountService::reverifyCurrentAccountPasswordForVault(
    QString password) {
    auto body = reverifyBody(std::move(password));
    return translated(std::move(body));
}

QCoro::Task<QuorvelVaultPasswordVerification> QuorvelAccountService::reverifyBody(QString password) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    const QString email = user.email.value_or(QString()).trimmed().toLower();
    if (password.isEmpty() || email.isEmpty()) fail(Code::invalidInput);

    std::optional<QuorvelPasswordMaterial> material;
    MaterialWiper wiper{material};
    auto deriving = derivation_.derive(email, password, projectOrigin_);
    material = co_await deriving;
    requireAlive(alive);

    const std::shared_ptr<BackendClient> client = client_;
    // The typed password goes to the backend only for an account that is not marked
    // as derived: for a derived one a near-miss would be sent in the clear.
    auto signingIn =
        signInDerivedOrLegacy(client, email, material->authPassword, password, !hasDerivedMarker(user));
    const PasswordSignIn signedIn = co_await signingIn;
    const BackendAuthResponse& answer = signedIn.answer;
    const bool legacy = signedIn.legacy;
    requireAlive(alive);
    wipeText(password);
    // Stricter than signInBody: the answer must be for the user verified above, and the client's
    // session must be that user's as well.
    const bool trusted = answer.session && answer.user && answer.user->id == user.id && isConfirmedUser(*answer.user) &&
                         sessionUserId() == user.id;
    if (!trusted) {
        auto discarding = discardUntrustedSession();
        co_await discarding;
        fail(Code::signedOut);
    }
    ensureActiveSession(user);
    // The typed password itself was accepted, so no derived branch belongs to this account and a
    // stored one is removed.
    if (legacy) {
        auto deleting = deleteBranchOrDiscard(user.id);
        co_await deleting;
        requireAlive(alive);
        scheme_ = AuthScheme::legacy;
        branchAvailable_ = false;
        co_return QuorvelVaultPasswordVerification::legacy;
    }
    // The derived password was accepted although the marker is missing. The marker is added and
    // read back from the backend before the branch is stored, so the scheme does not rest on the
    // update's answer alone.
    if (!hasDerivedMarker(*answer.user)) {
        BackendUserUpdate update;
        update.data = derivedMarker();
        auto updating = client->updateUser(update);
        co_await updating;
        requireAlive(alive);
        auto verifyingAgain = verifiedUser();
        const BackendUser again = co_await verifyingAgain;
        requireAlive(alive);
        if (again.id != user.id || !hasDerivedMarker(again)) fail(Code::backendUnavailable);
    }
    auto storing = storeBranchOrDiscard(user.id, material->vaultBranch.clone());
    co_await storing;
    requireAlive(alive);
    scheme_ = AuthScheme::derived;
    branchAvailable_ = true;
    co_return QuorvelVaultPasswordVerification::derived;
}

// ---- Profile --------------------------------------------------------------------------

QCoro::Task<JsonObject> QuorvelAccountService::updateProfileField(BackendUser user, QString column, JsonValue value) {
    // Updates the user's row and inserts one only if the update matched none. The returned row is
    // the backend's version, which callers put into cachedRow_.
    const std::shared_ptr<BackendClient> client = client_;
    JsonObject change;
    change.insert(column, value);
    BackendQuery update = client->from(QStringLiteral("profiles"));
    update.select(kProfileColumns).eq(QStringLiteral("id"), JsonValue(user.id));
    auto updating = update.update(change);
    const JsonArray updated = co_await updating;
    // PGRST116 with status 406 is PostgREST's own report of a wrong number of rows; translated()
    // turns it into backendUnavailable like any table failure.
    if (updated.size() > 1) throw BackendTableError(QStringLiteral("PGRST116"), 406, QStringLiteral("more than one row"));
    if (updated.size() == 1) {
        JsonObject row = updated.front().asObject();
        co_return row;
    }
    JsonObject row;
    row.insert(QStringLiteral("id"), JsonValue(user.id));
    // A first row made for a photo takes over the sign-up name, so the name is in the profile from
    // the start. When the name itself is being written, the line after this block supplies it.
    if (column != QLatin1String("display_name")) {
        const JsonValue* name = user.userMetadata.find(u"display_name");
        row.insert(QStringLiteral("display_name"), name && name->isString() ? *name : JsonValue());
    }
    row.insert(column, value);
    BackendQuery insert = client->from(QStringLiteral("profiles"));
    insert.select(kProfileColumns);
    auto inserting = insert.insert(JsonValue(row));
    const JsonArray inserted = co_await inserting;
    if (inserted.size() != 1) throw BackendTableError(QStringLiteral("PGRST116"), 406, QStringLiteral("not one row"));
    JsonObject stored = inserted.front().asObject();
    co_return stored;
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::updateDisplayName(QString displayName) {
    auto body = updateDisplayNameBody(std::move(displayName));
    return translated(std::move(body));
}

// The name is checked after the verification, so a signed-out user hears signedOut even if the
// name is invalid too.
QCoro::Task<QuorvelAccount> QuorvelAccountService::updateDisplayNameBody(QString displayName) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    const QString name = checkedAccountName(displayName);
    auto writing = updateProfileField(user, QStringLiteral("display_name"), JsonValue(name));
    const JsonObject row = co_await writing;
    requireAlive(alive);
    ensureActiveSession(user);
    cachedRow_ = row;
    // Built from the stored row rather than from the typed name, so the published name is what the
    // backend kept.
    QuorvelAccount account = accountFromUser(user, row);
    publish(account);
    co_return account;
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::uploadProfilePhoto(QByteArray jpeg) {
    auto body = uploadPhotoBody(std::move(jpeg));
    return translated(std::move(body));
}

QCoro::Task<QuorvelAccount> QuorvelAccountService::uploadPhotoBody(QByteArray jpeg) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    if (jpeg.isEmpty() || jpeg.size() > kMaxPhotoBytes) fail(Code::invalidInput);
    // The path is the same for every upload, so a new photo replaces the old one; `upsert` allows
    // the overwrite.
    const QString path = user.id + QStringLiteral("/avatar.jpg");
    StorageUploadOptions upload;
    upload.contentType = QStringLiteral("image/jpeg");
    // Since the path does not change with the photo, a cached copy would go on showing the old
    // one.
    upload.cacheControl = QStringLiteral("0");
    upload.upsert = true;
    const std::shared_ptr<BackendClient> client = client_;
    BackendBucket bucket = client->storage(kAvatarBucket);
    auto uploading = bucket.upload(path, jpeg, upload);
    co_await uploading;
    requireAlive(alive);
    // The photo is uploaded before the profile names it, so a failed upload leaves the profile as
    // it was.
    auto writing = updateProfileField(user, QStringLiteral("avatar_path"), JsonValue(path));
    const JsonObject row = co_await writing;
    requireAlive(alive);
    ensureActiveSession(user);
    cachedRow_ = row;
    QuorvelAccount account = accountFromUser(user, row);
    publish(account);
    co_return account;
}

QCoro::Task<std::optional<QByteArray>> QuorvelAccountService::loadProfilePhoto(bool refreshAccount) {
    auto body = loadPhotoBody(refreshAccount);
    return translated(std::move(body));
}

// With `refreshAccount` the profile is read anew; otherwise the cached row must already name the
// photo. No photo, or a path outside the user's own folder, gives an empty result rather than an
// error.
QCoro::Task<std::optional<QByteArray>> QuorvelAccountService::loadPhotoBody(bool refreshAccount) {
    const Liveness::Token alive = liveness_.token();
    auto verifying = verifiedUser();
    const BackendUser user = co_await verifying;
    requireAlive(alive);
    std::optional<QuorvelAccount> account;
    if (refreshAccount) {
        auto loading = loadCurrentAccountBody();
        account = co_await loading;
        requireAlive(alive);
    } else {
        account = currentAccount();
    }
    ensureActiveSession(user);
    if (!account || account->id != user.id || !account->avatarPath || !isOwnAvatarPath(user.id, *account->avatarPath)) {
        co_return std::nullopt;
    }
    StorageDownloadOptions options;
    // Milliseconds times 1000, so 1700000000123 becomes 1700000000123000. The changing number
    // makes each request differ although the path stays the same.
    options.cacheBuster = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
    const std::shared_ptr<BackendClient> client = client_;
    BackendBucket bucket = client->storage(kAvatarBucket);
    // The same limit as for uploads is handed to the download.
    auto downloading = bucket.download(*account->avatarPath, options, kMaxPhotoBytes);
    QByteArray bytes = co_await downloading;
    requireAlive(alive);
    // A photo that arrives after a sign-out or a change of user is not returned.
    ensureActiveSession(user);
    co_return std::optional<QByteArray>(std::move(bytes));
}

}  // namespace quorvel
