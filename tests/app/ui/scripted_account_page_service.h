/*
 * Answers the asynchronous account calls through enter(): the call is appended to `calls`, waits
 * on the gate filed under its name if there is one, then throws the code filed in `failures`, and
 * only after that does the method change state and return. A gate has to exist before its call
 * starts, since enter() looks for it once; a failure is looked up after the wait, so it can still
 * be set while the call is held. Held calls resume from the event loop, so a test has to run
 * events after opening a gate.
 */
#pragma once
// An account service for the account page whose answers a test decides: each call is
// recorded, answers at once from the members below, or waits on a gate the test opens
// (an answer that is still out while the test checks the page's state).
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <QCoreApplication>
#include <coroutine>
#include <vector>

#include "app/ui/account/account_page_service.h"

namespace quorvel::testing {

// Holds a waiting call until the test opens it; the waiters resume from the event loop.
class Gate {
public:
    bool isOpen() const { return open_; }
    void open() {
        open_ = true;
        // The handles are taken out first, so each is posted once even if open() is called again.
        // A moved-from vector is only promised to be valid, hence the clear().
        const auto waiting = std::move(waiters_);
        waiters_.clear();
        for (const std::coroutine_handle<> handle : waiting) {
            // Posting the resume lets open() return before a waiter runs, so the test can change
            // more state in between. The gate stays open, and later waits do not suspend.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return gate.open_; }
        void await_suspend(std::coroutine_handle<> handle) { gate.waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{*this}; }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

class ScriptedAccountPageService final : public AccountPageService {
public:
    using Code = QuorvelAccountErrorCode;

    std::optional<QuorvelAccount> current;
    std::optional<Code> reason;
    bool legacy = false;
    bool reauthentication = false;
    // Calls in order, with their arguments: "signIn a@b.c Pass word legacy=false".
    QStringList calls;
    // A call whose name is here fails with the code.
    QHash<QString, Code> failures;
    // A call whose name is here waits for its gate first.
    QHash<QString, std::shared_ptr<Gate>> gates;
    std::optional<QByteArray> photo;
    QuorvelSignUpResult signUpResult;
    QuorvelVaultPasswordVerification verification = QuorvelVaultPasswordVerification::derived;
    QByteArray uploaded;
    bool lastMigrateFlag = false;

    // The gate of `call`, made on first use.
    Gate& gate(const QString& call) {
        auto& slot = gates[call];
        // A new hash entry is a null pointer, filled in here. Ask for the gate before making the
        // call: one made later does not hold a call that is already past enter().
        if (!slot) slot = std::make_shared<Gate>();
        return *slot;
    }
    void openAllGates() {
        // Covers the gates made so far; one made afterwards starts closed.
        for (const auto& gate : std::as_const(gates)) gate->open();
    }
    void setCurrent(std::optional<QuorvelAccount> account) {
        current = std::move(account);
        emit accountChanges(current);
    }

    std::optional<QuorvelAccount> currentAccount() const override { return current; }
    std::optional<Code> disconnectReason() const override { return reason; }
    bool requiresLegacyAccountMigration() const override { return legacy; }
    bool needsDerivedReauthentication() const override { return reauthentication; }

    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override {
        auto entering = enter(QStringLiteral("loadCurrentAccount"));
        // A failure thrown in enter() comes out of this co_await, so a failing call leaves the
        // state as it was. The other calls rely on the same order.
        co_await entering;
        std::optional<QuorvelAccount> account = current;
        co_return account;
    }
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto() override {
        auto entering = enter(QStringLiteral("loadProfilePhoto"));
        co_await entering;
        std::optional<QByteArray> bytes = photo;
        co_return bytes;
    }
    QCoro::Task<QuorvelAccount> signIn(QString email, QString password, bool allowLegacyPassword) override {
        auto entering = enter(QStringLiteral("signIn"), {email, password, allowLegacyPassword ? "legacy" : "derived"});
        co_await entering;
        // Sets the member directly, so accountChanges is not emitted here, unlike in signOut(),
        // which goes through setCurrent().
        current = QuorvelAccount{QStringLiteral("u1"), email, true, QStringLiteral("Ana"), std::nullopt};
        QuorvelAccount account = *current;
        co_return account;
    }
    QCoro::Task<QuorvelSignUpResult> signUp(QString displayName, QString email, QString password) override {
        auto entering = enter(QStringLiteral("signUp"), {displayName, email, password});
        co_await entering;
        QuorvelSignUpResult result = signUpResult;
        co_return result;
    }
    QCoro::Task<void> signOut() override {
        auto entering = enter(QStringLiteral("signOut"));
        co_await entering;
        setCurrent(std::nullopt);
    }
    QCoro::Task<void> resendConfirmation(QString email) override {
        auto entering = enter(QStringLiteral("resendConfirmation"), {email});
        co_await entering;
    }
    QCoro::Task<void> requestPasswordReset(QString email) override {
        auto entering = enter(QStringLiteral("requestPasswordReset"), {email});
        co_await entering;
    }
    QCoro::Task<QuorvelAccount> verifyPasswordRecoveryCode(QString code, QString email) override {
        auto entering = enter(QStringLiteral("verifyPasswordRecoveryCode"), {code, email});
        co_await entering;
        current = QuorvelAccount{QStringLiteral("u1"), email, true, QStringLiteral("Ana"), std::nullopt};
        QuorvelAccount account = *current;
        co_return account;
    }
    QCoro::Task<void> completePasswordRecovery(QString newPassword) override {
        auto entering = enter(QStringLiteral("completePasswordRecovery"), {newPassword});
        co_await entering;
    }
    QCoro::Task<QuorvelAccount> updateDisplayName(QString name) override {
        auto entering = enter(QStringLiteral("updateDisplayName"), {name});
        co_await entering;
        // Needs an account in `current`: dereferencing an empty optional is undefined behaviour.
        current->displayName = name;
        QuorvelAccount account = *current;
        co_return account;
    }
    QCoro::Task<QuorvelAccount> uploadProfilePhoto(QByteArray jpeg) override {
        auto entering = enter(QStringLiteral("uploadProfilePhoto"));
        co_await entering;
        // The bytes are not part of the entry in `calls`; a test reads them here. `current` must
        // hold an account, and for the id u1 the path becomes u1/avatar.jpg.
        uploaded = jpeg;
        current->avatarPath = current->id + QStringLiteral("/avatar.jpg");
        QuorvelAccount account = *current;
        co_return account;
    }
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword, bool migrate) override {
        auto entering = enter(QStringLiteral("changePassword"), {currentPassword, newPassword, migrate ? "migrate" : "keep"});
        co_await entering;
        lastMigrateFlag = migrate;
        // Cleared whatever `migrate` says; `lastMigrateFlag` tells the two cases apart.
        legacy = false;
    }
    QCoro::Task<QuorvelVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password) override {
        // The key in `calls`, `gates` and `failures` is "reverify", not the method's full name.
        auto entering = enter(QStringLiteral("reverify"), {password});
        co_await entering;
        QuorvelVaultPasswordVerification result = verification;
        co_return result;
    }

private:
    QCoro::Task<void> enter(QString name, QStringList arguments = {}) {
        calls << (arguments.isEmpty() ? name : name + QLatin1Char(' ') + arguments.join(QLatin1Char('|')));
        if (const auto found = gates.constFind(name); found != gates.cend()) {
            // The copied pointer keeps the gate alive while the call is suspended, even if its
            // entry leaves the hash.
            std::shared_ptr<Gate> gate = *found;
            co_await gate->wait();
        }
        if (const auto found = failures.constFind(name); found != failures.cend()) {
            throw QuorvelAccountException(*found);
        }
    }
};

}  // namespace quorvel::testing
