/*
 * Runs the account flows as coroutines over an account service and keeps their outcome in data_,
 * from which view() picks what to show. Actions such as sign-in or a password change go through
 * perform(), which lets one run at a time, clears old messages and turns an exception into a
 * message; loading, sign-out, photo choice and the Vault settings keep flags of their own. Code
 * resuming after an await tests a liveness token first, because the object may be gone by then,
 * and photo work also compares generation counters to drop results for a replaced account. start()
 * hooks up the sources and begins loading, and changed() announces new state.
 */
#include "app/ui/account/quorvel_account_page_state.h"

#include <QFile>
#include <QFileInfo>

#include "app/account/profile_photo.h"
#include "app/account/quorvel_password.h"
#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/time_limit.h"
#include "app/vault/vault_idle_settings.h"

namespace quorvel {
namespace {

using Code = QuorvelAccountErrorCode;

// Lets two optional accounts be compared by id alone: two missing accounts are equal, a missing
// and a present one differ.
std::optional<QString> idOf(const std::optional<QuorvelAccount>& account) {
    if (!account) return std::nullopt;
    return account->id;
}

// Completes with true once the sign-out ended (for a time limit, which needs a value).
QCoro::Task<bool> signOutOf(AccountPageService* service) {
    auto signingOut = service->signOut();
    co_await signingOut;
    co_return true;
}

}  // namespace

// Only stores its collaborators; nothing is loaded or subscribed until start(). Both `service` and
// `idleSettings` may be null, and the methods test for that.
QuorvelAccountPageState::QuorvelAccountPageState(AccountPageService* service, Hooks hooks, Clock& clock,
                                                 VaultIdleSettings* idleSettings, QObject* parent)
    : QObject(parent), service_(service), hooks_(std::move(hooks)), clock_(clock), idleSettings_(idleSettings) {}

QuorvelAccountPageState::~QuorvelAccountPageState() {
    ++accountGeneration_;
    ++avatarGeneration_;
    // The settings object can outlive this one, so the listener must go. A negative id means
    // start() never registered one.
    if (idleSettings_ && idleListener_ >= 0) idleSettings_->removeListener(idleListener_);
    QObject::disconnect(subscription_);
}

// Meant to be called once: a second call would overwrite idleListener_, and the destructor could
// then remove only the newer listener. The idle settings are handled apart from the service, so
// they load even when accounts are unavailable.
void QuorvelAccountPageState::start() {
    if (idleSettings_) {
        const Liveness::Token alive = liveness_.token();
        idleListener_ = idleSettings_->addListener([this, alive] {
            if (alive) emit changed();
        });
        // Not awaited: the task runs on by itself and reports through data_ and changed(). The
        // same goes for loadAccount() below.
        loadIdleSettings();
    }
    if (service_) {
        data_.account = service_->currentAccount();
        // Connected before loading starts, so an account change that arrives during the load is
        // not missed.
        subscription_ = connect(service_, &AccountPageService::accountChanges, this,
                                &QuorvelAccountPageState::onAccountChanged);
        loadAccount();
    }
}

// The order of the tests decides which state wins. Sign-out covers loading, and a started recovery
// covers a present account: verifying the recovery code already sets data_.account, yet the user
// must stay on the recovery view until the new password is saved. With no recovery, an account
// wins over a pending confirmation.
AccountPageView QuorvelAccountPageState::view() const {
    if (!service_) return AccountPageView::unavailable;
    if (data_.loading) return data_.signingOut ? AccountPageView::signingOut : AccountPageView::loading;
    if (data_.signingOut) return AccountPageView::signingOut;
    if (data_.loadFailed) return AccountPageView::loadFailed;
    if (!data_.recoveryEmail) {
        if (data_.account) return AccountPageView::profile;
        if (data_.pendingConfirmationEmail) return AccountPageView::confirmation;
        return AccountPageView::credentials;
    }
    return AccountPageView::recovery;
}

// Rethrows the stored exception to learn its type. Account errors are mapped by code; other
// exceptions, and a code without a case, end in the generic text, so no raw exception text reaches
// the user.
QString QuorvelAccountPageState::messageFor(std::exception_ptr failure) const {
    try {
        std::rethrow_exception(failure);
    } catch (const QuorvelAccountException& error) {
        switch (error.code()) {
        case Code::signedOut: return t("signedOutError");
        case Code::emailVerificationRequired: return t("verificationRequired");
        case Code::invalidCredentials: return t("invalidCredentials");
        case Code::invalidRecoveryCode: return t("invalidRecoveryCode");
        case Code::passwordChangeUnconfirmed: return t("passwordChangeUnconfirmed");
        case Code::weakPassword: return t("weakPassword");
        case Code::alreadyRegistered: return t("alreadyRegistered");
        case Code::rateLimited: return t("rateLimited");
        case Code::invalidInput: return t("invalidInput");
        case Code::network: return t("networkError");
        case Code::backendUnavailable: return t("genericError");
        case Code::differentLibraryOwner: return t("differentLibraryOwner");
        case Code::libraryOwnerUnavailable: return t("libraryOwnerUnavailable");
        case Code::vaultCredentialUnavailable: return t("vaultCredentialUnavailable");
        case Code::legacyMigrationRequired: return t("legacyMigrationRequired");
        case Code::vaultMigrationRequired:
            // The same code reads differently during a recovery, once the emailed code has been
            // accepted. This relies on recoveryCodeVerified still being set when the failure is
            // translated.
            return t(data_.recoveryCodeVerified ? "recoveryVaultMustMigrate" : "vaultMigrationRequired");
        }
        return t("genericError");
    } catch (...) {
        return t("genericError");
    }
}

void QuorvelAccountPageState::clearMessages() {
    data_.errorMessage.reset();
    data_.noticeMessage.reset();
}

// ---- Loading ---------------------------------------------------------------------------

QCoro::Task<void> QuorvelAccountPageState::loadAccount() {
    // Loads the account under a time limit and ends in one of three ways: an account or none was
    // loaded, the failure is one that a new sign-in can answer, or the load counts as failed and
    // view() shows loadFailed.
    if (!service_) co_return;
    const Liveness::Token alive = liveness_.token();
    data_.loading = true;
    data_.loadFailed = false;
    data_.errorMessage.reset();
    emit changed();
    // The outer optional tells whether the load ended in time, the inner one whether there is an
    // account. An empty outer value without an exception therefore means the time limit ran out,
    // while a set outer value with an empty inner one means signed out.
    std::optional<std::optional<QuorvelAccount>> loaded;
    std::exception_ptr failure;
    try {
        auto loading = service_->loadCurrentAccount();
        auto limited = withTimeLimit(std::move(loading), clock_, kLoadLimit);
        loaded = co_await limited;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    data_.loading = false;
    if (loaded) {
        data_.account = *loaded;
        data_.loadFailed = false;
        if (!data_.account && service_) {
            // Signed out without an exception: if the service knows why the account was dropped,
            // the sign-in form opens with that reason as its error.
            if (const auto reason = service_->disconnectReason()) {
                data_.errorMessage = messageFor(std::make_exception_ptr(QuorvelAccountException(*reason)));
            }
        }
        emit changed();
        // Started after changed(), so the account is shown at once and the photo follows when its
        // download ends.
        loadAvatar(data_.account);
        refreshVaultCredentialState();
        co_return;
    }
    data_.account.reset();
    bool signInWithMessage = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const QuorvelAccountException& error) {
            // These three codes lead to the sign-in form with an explanation, rather than to the
            // load-failed view.
            signInWithMessage = error.code() == Code::signedOut || error.code() == Code::differentLibraryOwner ||
                                error.code() == Code::libraryOwnerUnavailable;
        } catch (...) {
        }
    }
    if (signInWithMessage) {
        data_.loadFailed = false;
        data_.errorMessage = messageFor(failure);
    } else {
        // The time limit, too, is an ordinary failure.
        data_.loadFailed = true;
    }
    emit changed();
}

// Fetches the photo for `account`, or clears the shown one when there is no account, photo path or
// service. Raising the generation makes the newest call win: if call 5 is still downloading when
// call 6 starts, call 5 finds 6 in avatarGeneration_ and drops its result.
QCoro::Task<void> QuorvelAccountPageState::loadAvatar(std::optional<QuorvelAccount> account) {
    const std::int64_t generation = ++avatarGeneration_;
    const Liveness::Token alive = liveness_.token();
    if (account && account->avatarPath && service_) {
        std::optional<QByteArray> photo;
        try {
            auto loading = service_->loadProfilePhoto();
            photo = co_await loading;
        } catch (...) {
            // A failed download leaves the photo as it was.
            co_return;
        }
        if (!alive || avatarGeneration_ != generation) co_return;
        // The generation alone does not cover a changed photo path on the same account, since
        // onAccountChanged() raises it only for a new id or confirmation state. Comparing the path
        // keeps an older photo from being shown for a newer one.
        if (data_.account && data_.account->id == account->id && data_.account->avatarPath == account->avatarPath) {
            data_.avatar = photo;
            emit changed();
        }
        co_return;
    }
    data_.avatar.reset();
    emit changed();
}

// Copies the service's Vault flags into data_. It also ends the upgrade stage once no legacy
// migration is needed, so a caller that wants to set upgradeStage must do so after this call.
void QuorvelAccountPageState::refreshVaultCredentialState() {
    if (!service_) return;
    data_.requiresLegacyMigration = service_->requiresLegacyAccountMigration();
    data_.needsReauthentication = service_->needsDerivedReauthentication();
    if (!data_.requiresLegacyMigration) data_.upgradeStage = false;
    emit changed();
}

void QuorvelAccountPageState::onAccountChanged(const std::optional<QuorvelAccount>& account) {
    // A changed id or confirmation state counts as another account; a new name or photo path does
    // not. Renaming thus keeps the shown photo, while a switch from one user to another drops it.
    const bool replaced = idOf(account) != idOf(data_.account) ||
                          (account && data_.account && account->emailConfirmed != data_.account->emailConfirmed);
    if (replaced) {
        data_.upgradeStage = false;
        // Makes a photo edit begun for the former account fail its photoOperationCurrent() check,
        // and the next line does the same for a running download.
        ++accountGeneration_;
        ++avatarGeneration_;
        data_.avatar.reset();
    }
    data_.account = account;
    if (!account) data_.avatar.reset();
    emit changed();
}

void QuorvelAccountPageState::leaveLoadFailed() {
    data_.loadFailed = false;
    emit changed();
}

// Runs one action under the busy flag. A call made while another action runs, or without a
// service, returns silently and the action never starts, so callers cannot take a normal return as
// success. `action` is held by value because the coroutine lambdas passed in read their captures
// from it after they resume; it has to live until they end.
QCoro::Task<void> QuorvelAccountPageState::perform(std::function<QCoro::Task<void>()> action) {
    if (data_.busy || !service_) co_return;
    const Liveness::Token alive = liveness_.token();
    data_.busy = true;
    // Cleared before the action runs, so a notice the action sets survives to the final changed().
    clearMessages();
    emit changed();
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (alive) data_.errorMessage = messageFor(failure);
    }
    if (!alive) co_return;
    data_.busy = false;
    emit changed();
}

// Lets the page leave for home after a successful sign-in, sign-up or recovery. The photo is
// loaded only if the page stays, as when the hook is missing or returns false.
void QuorvelAccountPageState::returnToHomeAfterAuthentication() {
    const bool wentHome = hooks_.goHomeAfterAuthentication && hooks_.goHomeAfterAuthentication();
    if (!wentHome) loadAvatar(data_.account);
}

// ---- Signed out ------------------------------------------------------------------------

bool QuorvelAccountPageState::isValidEmail(const QString& email) {
    const QString value = email.trimmed();
    for (const QChar c : value) {
        if (c.isSpace()) return false;
    }
    const qsizetype at = value.indexOf(QLatin1Char('@'));
    if (at < 1 || value.indexOf(QLatin1Char('@'), at + 1) >= 0) return false;
    const QString domain = value.mid(at + 1);
    // A dot with something on both sides of it.
    for (qsizetype dot = domain.indexOf(QLatin1Char('.')); dot >= 0; dot = domain.indexOf(QLatin1Char('.'), dot + 1)) {
        if (dot > 0 && dot + 1 < domain.size()) return true;
    }
    return false;
}

// Accepts exactly eight digits after trimming, so " 12345678 " passes. The comparison with '0' and
// '9' refuses digits of other scripts, which QChar::isDigit() would let through.
bool QuorvelAccountPageState::isValidRecoveryCode(const QString& code) {
    const QString value = code.trimmed();
    if (value.size() != 8) return false;
    for (const QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// Checks the form, collecting the field errors so they show together, then signs up or in. With an
// error nothing is sent and the banner messages stay as they are.
QCoro::Task<void> QuorvelAccountPageState::submitCredentials() {
    data_.fieldErrors.clear();
    const bool signUp = data_.signUpMode;
    if (signUp && fields_.name.trimmed().isEmpty()) data_.fieldErrors.insert(QStringLiteral("name"), t("nameRequired"));
    if (!isValidEmail(fields_.email)) data_.fieldErrors.insert(QStringLiteral("email"), t("emailRequired"));
    // The password policy applies only to new passwords. Signing in needs just a non-empty one and
    // leaves the verdict to the service.
    const bool passwordOk = signUp ? QuorvelPasswordPolicy::isValid(fields_.password) : !fields_.password.isEmpty();
    if (!passwordOk) data_.fieldErrors.insert(QStringLiteral("password"), t("passwordRequired"));
    if (signUp && fields_.passwordRepeat != fields_.password) {
        data_.fieldErrors.insert(QStringLiteral("passwordRepeat"), t("passwordMismatch"));
    }
    if (!data_.fieldErrors.isEmpty()) {
        emit changed();
        co_return;
    }
    const Liveness::Token alive = liveness_.token();
    // The values are copied before the first await, so typing during the request cannot change
    // what is sent. Name and email are trimmed; the password is passed on exactly as typed, since
    // spaces may belong to it.
    const QString email = fields_.email.trimmed();
    const QString password = fields_.password;
    if (signUp) {
        const QString name = fields_.name.trimmed();
        auto running = perform([this, alive, name, email, password]() -> QCoro::Task<void> {
            auto signing = service_->signUp(name, email, password);
            const QuorvelSignUpResult result = co_await signing;
            if (!alive) co_return;
            // Passwords are wiped only after the service accepted them. A refused request throws
            // before this point, so the form keeps its input for another try.
            fields_.password.clear();
            fields_.passwordRepeat.clear();
            if (result.status == QuorvelSignUpStatus::checkEmail) {
                // Sets no account: view() moves to the confirmation, and the address is kept for
                // resendConfirmation().
                data_.pendingConfirmationEmail = result.email;
            } else {
                data_.account = service_ ? service_->currentAccount() : std::nullopt;
                returnToHomeAfterAuthentication();
            }
        });
        co_await running;
        co_return;
    }
    // Fixed at the start, so switching the mode while the request runs affects neither the request
    // nor the offer below.
    const bool legacy = data_.legacySignInMode;
    auto running = perform([this, alive, email, password, legacy]() -> QCoro::Task<void> {
        std::optional<QuorvelAccount> account;
        try {
            auto signing = service_->signIn(email, password, legacy);
            account = co_await signing;
        } catch (const QuorvelAccountException& error) {
            // A refused sign-in may be an account made with the older method.
            if (alive && error.code() == Code::invalidCredentials && !legacy) data_.legacySignInOffered = true;
            // Rethrown so that perform() still shows the error; the offer comes in addition to the
            // message.
            throw;
        }
        if (!alive) co_return;
        fields_.password.clear();
        data_.account = account;
        returnToHomeAfterAuthentication();
    });
    co_await running;
}

// Switches between sign-in and sign-up. Name and email stay for the other form, while passwords,
// field errors and messages are cleared.
void QuorvelAccountPageState::switchMode() {
    data_.signUpMode = !data_.signUpMode;
    clearMessages();
    data_.fieldErrors.clear();
    fields_.password.clear();
    fields_.passwordRepeat.clear();
    emit changed();
}

// Keeps the typed email and password, so the user can submit them again at once with the other
// method.
void QuorvelAccountPageState::switchLegacySignIn() {
    data_.legacySignInMode = !data_.legacySignInMode;
    data_.errorMessage.reset();
    emit changed();
}

void QuorvelAccountPageState::togglePasswordShown() {
    data_.passwordShown = !data_.passwordShown;
    emit changed();
}

QCoro::Task<void> QuorvelAccountPageState::resetPassword(QString email) {
    // recoveryEmail is set only after the request succeeded, and that is what brings up the
    // recovery view. If the request fails, the user stays where they were and sees the error.
    const Liveness::Token alive = liveness_.token();
    auto running = perform([this, alive, email]() -> QCoro::Task<void> {
        auto requesting = service_->requestPasswordReset(email);
        co_await requesting;
        if (!alive) co_return;
        data_.recoveryEmail = email;
        data_.recoveryCodeVerified = false;
        fields_.recoveryCode.clear();
        data_.noticeMessage = t("resetSent");
    });
    co_await running;
}

QCoro::Task<void> QuorvelAccountPageState::resendConfirmation() {
    // Works on a copy of the address, because leaveConfirmation() can reset the field while the
    // request is running.
    if (!data_.pendingConfirmationEmail) co_return;
    const Liveness::Token alive = liveness_.token();
    const QString email = *data_.pendingConfirmationEmail;
    auto running = perform([this, alive, email]() -> QCoro::Task<void> {
        auto resending = service_->resendConfirmation(email);
        co_await resending;
        if (alive) data_.noticeMessage = t("resendDone");
    });
    co_await running;
}

void QuorvelAccountPageState::leaveConfirmation() {
    data_.pendingConfirmationEmail.reset();
    // "Back to sign in" leads to the sign-in form, not back to the sign-up form.
    data_.signUpMode = false;
    emit changed();
}

QCoro::Task<void> QuorvelAccountPageState::verifyRecoveryCode() {
    // An incomplete code is reported here without a request to the service, and the typed text
    // stays for correction.
    if (!data_.recoveryEmail || !isValidRecoveryCode(fields_.recoveryCode)) {
        data_.errorMessage = t("recoveryCodeRequired");
        emit changed();
        co_return;
    }
    const Liveness::Token alive = liveness_.token();
    const QString code = fields_.recoveryCode.trimmed();
    const QString email = *data_.recoveryEmail;
    auto running = perform([this, alive, code, email]() -> QCoro::Task<void> {
        auto verifying = service_->verifyPasswordRecoveryCode(code, email);
        const QuorvelAccount account = co_await verifying;
        if (!alive) co_return;
        // The account is set, but recoveryEmail stays, so view() keeps showing the recovery, now
        // at the step for the new password.
        data_.account = account;
        data_.recoveryCodeVerified = true;
        fields_.recoveryCode.clear();
    });
    co_await running;
}

QCoro::Task<void> QuorvelAccountPageState::resendRecoveryCode() {
    // Once the code is verified there is nothing left to resend; a new code would not help the
    // password step.
    if (!data_.recoveryEmail || data_.recoveryCodeVerified) co_return;
    const Liveness::Token alive = liveness_.token();
    const QString email = *data_.recoveryEmail;
    auto running = perform([this, alive, email]() -> QCoro::Task<void> {
        auto requesting = service_->requestPasswordReset(email);
        co_await requesting;
        if (alive) data_.noticeMessage = t("resetSent");
    });
    co_await running;
}

// Requires a verified code. The repeat is compared before the policy is checked, so two different
// weak passwords give the mismatch message. If the service refuses, the recovery state is
// untouched and the user can try again.
QCoro::Task<void> QuorvelAccountPageState::saveRecoveredPassword() {
    if (!data_.recoveryCodeVerified) co_return;
    if (fields_.recoveryPassword != fields_.recoveryRepeat) {
        data_.errorMessage = t("passwordMismatch");
        emit changed();
        co_return;
    }
    if (!QuorvelPasswordPolicy::isValid(fields_.recoveryPassword)) {
        data_.errorMessage = t("weakPassword");
        emit changed();
        co_return;
    }
    const Liveness::Token alive = liveness_.token();
    const QString password = fields_.recoveryPassword;
    auto running = perform([this, alive, password]() -> QCoro::Task<void> {
        auto completing = service_->completePasswordRecovery(password);
        co_await completing;
        if (!alive) co_return;
        fields_.recoveryCode.clear();
        fields_.recoveryPassword.clear();
        fields_.recoveryRepeat.clear();
        // Ends the recovery for view(), which from here on chooses by the account. The account is
        // read anew from the service, because completing the recovery yields no account here.
        data_.recoveryEmail.reset();
        data_.recoveryCodeVerified = false;
        data_.account = service_ ? service_->currentAccount() : std::nullopt;
        data_.noticeMessage = t("recoveryDone");
        returnToHomeAfterAuthentication();
    });
    co_await running;
}

// Clears only the page's recovery state and fields and does not call the service. view() then
// decides from whatever account or pending confirmation is present.
void QuorvelAccountPageState::leaveRecovery() {
    data_.recoveryEmail.reset();
    fields_.recoveryCode.clear();
    fields_.recoveryPassword.clear();
    fields_.recoveryRepeat.clear();
    data_.recoveryCodeVerified = false;
    emit changed();
}

// ---- Signed in -------------------------------------------------------------------------

QCoro::Task<void> QuorvelAccountPageState::editName(QString name) {
    // Shows the account returned by the service, not the typed name, so the page follows what was
    // stored.
    const Liveness::Token alive = liveness_.token();
    auto running = perform([this, alive, name]() -> QCoro::Task<void> {
        auto updating = service_->updateDisplayName(name);
        const QuorvelAccount account = co_await updating;
        if (!alive) co_return;
        data_.account = account;
        data_.noticeMessage = t("nameDone");
    });
    co_await running;
}

// Tells whether a photo edit may still touch the page: the object lives, no sign-out runs, and the
// same confirmed account is in place as at the start. `alive` is tested before any member is read.
// The service is asked as well, since it may have dropped or changed the account before data_
// reflects it.
bool QuorvelAccountPageState::photoOperationCurrent(const Liveness::Token& alive, std::int64_t generation,
                                                    const QString& userId) const {
    if (!alive || data_.signingOut || accountGeneration_ != generation) return false;
    if (!data_.account || data_.account->id != userId || !data_.account->emailConfirmed) return false;
    if (!service_) return false;
    const std::optional<QuorvelAccount> current = service_->currentAccount();
    return current && current->id == userId;
}

// Works in three stages: choose and read a file, prepare the bytes in the background, upload them.
// After a wait, `current` decides whether to go on; if the account changed meanwhile, the edit
// ends without a message.
QCoro::Task<void> QuorvelAccountPageState::editPhoto() {
    if (data_.busy || data_.photoBusy || !service_ || !hooks_.choosePhoto) co_return;
    if (!data_.account || data_.account->id.isEmpty() || !data_.account->emailConfirmed) co_return;
    const Liveness::Token alive = liveness_.token();
    const QString userId = data_.account->id;
    const std::int64_t generation = accountGeneration_;
    const auto current = [this, alive, generation, userId] { return photoOperationCurrent(alive, generation, userId); };
    // A flag separate from busy, because perform() refuses to run while busy is set and the upload
    // below goes through it. Other actions therefore stay possible during the choice; if one is
    // running when the upload is due, perform() skips the upload.
    data_.photoBusy = true;
    emit changed();

    std::optional<QByteArray> original;
    bool pickerFailed = false;
    try {
        auto choosing = hooks_.choosePhoto();
        const std::optional<QString> path = co_await choosing;
        // No path means the user chose nothing; that ends the edit quietly and is not an error.
        if (path && current()) {
            const QString file = *path;
            auto measuring = inBackground([file] {
                const QFileInfo info(file);
                if (!info.exists()) throw FileSystemError(QStringLiteral("The photo cannot be read"), file);
                return info.size();
            });
            const qint64 length = co_await measuring;
            if (current()) {
                // The size is checked before reading, so an empty or oversized file is refused
                // without loading it.
                if (length < 1 || length > kMaximumPhotoFileBytes) {
                    data_.errorMessage = t("photoInvalid");
                } else {
                    auto reading = inBackground([file] {
                        QFile photo(file);
                        if (!photo.open(QIODevice::ReadOnly)) {
                            throw FileSystemError(QStringLiteral("The photo cannot be read"), file);
                        }
                        // One byte more than allowed tells an oversized file without reading all of it.
                        return photo.read(kMaximumPhotoFileBytes + 1);
                    });
                    QByteArray bytes = co_await reading;
                    if (current()) {
                        // Checked again on the bytes actually read, since the file may have
                        // changed after it was measured. A result of limit + 1 bytes means it is
                        // now too large.
                        if (bytes.isEmpty() || bytes.size() > kMaximumPhotoFileBytes) {
                            data_.errorMessage = t("photoInvalid");
                        } else {
                            original = std::move(bytes);
                        }
                    }
                }
            }
        }
    } catch (...) {
        // Failures of the picker, of measuring and of reading all end in the same message.
        pickerFailed = true;
    }
    if (pickerFailed && current()) data_.errorMessage = t("photoPickerError");

    std::optional<QByteArray> prepared;
    if (original && current()) {
        const QByteArray bytes = *original;
        bool invalid = false;
        try {
            auto preparing = inBackground([bytes] { return prepareProfilePhotoBytes(bytes); });
            prepared = co_await preparing;
        } catch (...) {
            invalid = true;
        }
        if (invalid && current()) data_.errorMessage = t("photoInvalid");
    }

    if (prepared && current()) {
        const QByteArray jpeg = *prepared;
        auto running = perform([this, current, userId, jpeg]() -> QCoro::Task<void> {
            // perform() has emitted changed() since the check above, and a slot may have altered
            // the state, so it is tested once more before the upload.
            if (!current()) co_return;
            // A photo download still running must not replace the new photo.
            ++avatarGeneration_;
            auto uploading = service_->uploadProfilePhoto(jpeg);
            const QuorvelAccount account = co_await uploading;
            // The uploaded bytes become the shown photo directly, which spares a download. A
            // result for another user id is dropped.
            if (current() && account.id == userId) {
                data_.account = account;
                data_.avatar = jpeg;
                data_.noticeMessage = t("photoDone");
            }
        });
        co_await running;
    }
    if (!alive) co_return;
    // Reset even when the account changed in the meantime; otherwise no further photo could be
    // chosen on this page.
    data_.photoBusy = false;
    emit changed();
}

// Does not use perform(), because it needs a time limit, the signingOut flag and an outcome of its
// own. It sets busy itself, so no other action can start meanwhile, and signingOut also stops a
// running photo edit at its next check.
QCoro::Task<void> QuorvelAccountPageState::signOut() {
    if (data_.busy || !service_) co_return;
    const Liveness::Token alive = liveness_.token();
    data_.busy = true;
    data_.signingOut = true;
    clearMessages();
    emit changed();
    bool finished = false;
    std::exception_ptr failure;
    try {
        auto signingOut = signOutOf(service_);
        auto limited = withTimeLimit(std::move(signingOut), clock_, kSignOutLimit);
        // The wrapped task yields true when it ends, so an empty result can only mean that the
        // limit ran out first.
        finished = (co_await limited).has_value();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (failure) {
        data_.errorMessage = messageFor(failure);
    } else if (finished || (service_ && !service_->currentAccount())) {
        // After the time limit the sign-out counts as done once the service dropped the account.
        data_.account.reset();
        data_.avatar.reset();
        data_.upgradeStage = false;
        data_.noticeMessage = t("signedOut");
    } else {
        // The limit ran out and the service still has an account: the user stays signed in on the
        // page and can try again.
        data_.errorMessage = t("signOutTimeout");
    }
    data_.busy = false;
    data_.signingOut = false;
    emit changed();
}

QCoro::Task<void> QuorvelAccountPageState::verifyVaultAccountPassword(QString password) {
    const Liveness::Token alive = liveness_.token();
    auto running = perform([this, alive, password]() -> QCoro::Task<void> {
        auto verifying = service_->reverifyCurrentAccountPasswordForVault(password);
        const QuorvelVaultPasswordVerification result = co_await verifying;
        if (!alive) co_return;
        // Must come before the next line: it may clear upgradeStage, and the verification result
        // has to have the last word. A legacy result opens the upgrade stage, a derived one closes
        // it.
        refreshVaultCredentialState();
        data_.upgradeStage = result == QuorvelVaultPasswordVerification::legacy;
        data_.noticeMessage = t(result == QuorvelVaultPasswordVerification::derived ? "vaultPasswordConfirmed"
                                                                                     : "vaultPasswordUpgradeVerified");
    });
    co_await running;
}

QCoro::Task<void> QuorvelAccountPageState::changePassword(QString currentPassword, QString newPassword) {
    const Liveness::Token alive = liveness_.token();
    auto running = perform([this, alive, currentPassword, newPassword]() -> QCoro::Task<void> {
        // Asked when the action runs, so the service's present state decides whether this change
        // also migrates the account.
        const bool migrate = service_->requiresLegacyAccountMigration();
        auto changing = service_->changePassword(currentPassword, newPassword, migrate);
        co_await changing;
        if (!alive) co_return;
        // Reads the flags again after the change; if the service no longer needs the migration,
        // this also ends the upgrade stage.
        refreshVaultCredentialState();
        data_.noticeMessage = t("changePasswordDone");
    });
    co_await running;
}

// ---- Vault settings --------------------------------------------------------------------

QCoro::Task<void> QuorvelAccountPageState::loadIdleSettings() {
    // Uses its own flags and messages, so loading the idle time neither blocks account actions nor
    // overwrites their banner. The exception's content is dropped; a failure shows one fixed text.
    if (!idleSettings_) co_return;
    const Liveness::Token alive = liveness_.token();
    data_.idleSettingsLoading = true;
    data_.idleSettingsLoadFailed = false;
    data_.settingsError.reset();
    data_.settingsSaved.reset();
    emit changed();
    bool failed = false;
    try {
        auto loading = idleSettings_->load();
        co_await loading;
    } catch (...) {
        failed = true;
    }
    if (!alive) co_return;
    data_.idleSettingsLoading = false;
    if (failed) {
        data_.idleSettingsLoadFailed = true;
        data_.settingsError = t("vaultTimeoutLoadFailed");
    }
    emit changed();
}

QCoro::Task<void> QuorvelAccountPageState::setIdleMinutes(std::optional<int> minutes) {
    // Ignored while a load or save is running, so two saves started here cannot overlap.
    if (!idleSettings_ || !minutes || data_.idleSettingsLoading || data_.idleSettingsSaving) co_return;
    // Choosing the value already set writes nothing and leaves the earlier messages in place.
    if (*minutes == idleSettings_->minutes()) co_return;
    const Liveness::Token alive = liveness_.token();
    data_.idleSettingsSaving = true;
    data_.settingsError.reset();
    data_.settingsSaved.reset();
    emit changed();
    bool failed = false;
    try {
        auto saving = idleSettings_->setMinutes(*minutes);
        co_await saving;
    } catch (...) {
        failed = true;
    }
    if (!alive) co_return;
    if (failed) {
        data_.settingsError = t("vaultTimeoutSaveFailed");
    } else {
        data_.settingsSaved = t("vaultTimeoutSaved");
    }
    data_.idleSettingsSaving = false;
    emit changed();
}

// Hands the PIN change to the hook and waits for it to end. openingPinChange stays set for that
// whole time, so a second press does nothing; busy is only tested, not set.
QCoro::Task<void> QuorvelAccountPageState::changeVaultPin() {
    if (!hooks_.changeVaultPin || data_.openingPinChange || data_.busy) co_return;
    const Liveness::Token alive = liveness_.token();
    data_.openingPinChange = true;
    emit changed();
    bool failed = false;
    try {
        auto opening = hooks_.changeVaultPin();
        co_await opening;
    } catch (...) {
        failed = true;
    }
    if (!alive) co_return;
    // A failure goes to the short-message hook and not into data_; without that hook it passes
    // unshown.
    if (failed && hooks_.showShortMessage) hooks_.showShortMessage(t("vaultPinOpenFailed"));
    data_.openingPinChange = false;
    emit changed();
}

}  // namespace quorvel
