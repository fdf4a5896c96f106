#pragma once
// What the shell and the library need of the account service, and a stand-in that
// never has an account, used until accounts are built.

#include <QCoroTask>
#include <QByteArray>
#include <QObject>
#include <optional>

#include "app/account/quorvel_account.h"

namespace quorvel {

class AccountService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AccountService() override = default;

    // The bound, verified account, or none.
    virtual std::optional<QuorvelAccount> currentAccount() const = 0;
    // Restores the current verified account (or none), binds it and publishes it on
    // `accountChanges`.
    virtual QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() = 0;
    // The current account's profile photo, or none; with `refreshAccount` the account
    // is loaded afresh first. Without a backend there is never one.
    virtual QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount = true);
    // Ends the session on this device. Without a backend there is none to end.
    virtual QCoro::Task<void> signOut();

signals:
    // The current account after every change; none when no account is bound.
    void accountChanges(const std::optional<quorvel::QuorvelAccount>& account);
};

// No backend: nobody is ever signed in.
class NoAccountService final : public AccountService {
    Q_OBJECT

public:
    using AccountService::AccountService;

    std::optional<QuorvelAccount> currentAccount() const override { return std::nullopt; }
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override;
};

}  // namespace quorvel
