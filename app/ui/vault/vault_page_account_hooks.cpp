/*
 * Connects a Vault page to two longer jobs, merging the device's Vault into the account's and
 * offering a PIN change, without either job knowing the page. Each coroutine turns the page into a
 * set of callbacks, hands them over and awaits the result. The page may be destroyed during a
 * wait, so the callbacks reach it through a QPointer and give a neutral answer once it is gone.
 * The merge writes to a copied state that is then published to the page, while the PIN offer calls
 * the page's setters directly.
 */
#include "app/ui/vault/vault_page_account_hooks.h"

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/core/liveness.h"
#include "app/data/document_repository.h"
#include "app/ui/vault/vault_original_pin_dialog.h"
#include "app/ui/vault/vault_page_controller.h"
#include "app/ui/vault/vault_pin_change_dialog.h"
#include "app/ui/vault/vault_pin_change_offer.h"
#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_pin_change.h"
#include "app/vault_sync/vault_account_merge.h"
#include "app/vault_sync/vault_auto_sync_coordinator.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

// The widget the page's dialogs belong to: the Vault page owns its controller.
QWidget* pageWidget(VaultPageController& page) { return qobject_cast<QWidget*>(page.parent()); }

std::shared_ptr<const SupabaseAccountVaultDirectory> directoryOf(QuorvelAccountService& service) {
    return std::make_shared<const SupabaseAccountVaultDirectory>(service.sharedClient(), &service);
}

// The merge works on a copy of the page's account fields; every change it reports is
// carried over to the page. The copy lives with the page (a child), so the merge's
// liveness is the page's.
class MergeLink : public QObject {
public:
    // The fields are read once, when the link is made. Later changes on the page do not reach the
    // copy; values travel only from the copy to the page, through carryOver.
    explicit MergeLink(VaultPageController& page) : QObject(&page), page_(page) {
        state.mergeCandidate = page.mergeCandidate();
        state.busy = page.busy();
        state.lastMergeSession = page.lastMergeSession();
        state.binding = page.quorvelBinding();
        state.accountLinked = page.accountLinked();
        state.accountRecoveryReady = page.accountRecoveryReady();
        state.awaitingOriginal = page.awaitingOriginal();
        state.pinFormat = page.pinFormat();
    }

    // Works by difference, since the merge may report many times: the session is set when it
    // differs, the link is applied while the page is still unlinked, and busy is forwarded on a
    // change. A status key is set again on each call that does not link.
    void carryOver() {
        if (state.lastMergeSession && page_.lastMergeSession() != state.lastMergeSession)
            page_.setLastMergeSession(*state.lastMergeSession);
        // Without a binding there is nothing to apply, so a copy marked as linked but lacking one
        // falls through to the status text.
        if (state.accountLinked && !page_.accountLinked() && state.binding) {
            // The same state change as a successful link (binding, flags, status, format).
            page_.applyAccountLink(*state.binding, state.awaitingOriginal, state.pinFormat);
        } else if (!state.statusKey.isEmpty()) {
            page_.setStatus(VaultStatusLine::key(state.statusKey));
        }
        // Compared with the last value sent, not with the page's own busy flag: the states true,
        // true, false lead to two calls, true and then false.
        if (state.busy != busyShown_) {
            busyShown_ = state.busy;
            page_.setAccountWorkBusy(state.busy);
        }
    }

    VaultAccountLinkState state;
    // Declared last: goes first, before the state it guards.
    Liveness liveness;

private:
    VaultPageController& page_;
    bool busyShown_ = false;
};

}  // namespace

QCoro::Task<void> mergeLocalVaultOnPage(VaultPageController& page, std::optional<QString> pin) {
    QuorvelAccountService* service = page.accountService();
    if (!service) co_return;
    QPointer<VaultPageController> self(&page);
    // As a child of the page the link can vanish while the merge is suspended. The QPointer then
    // reads null, which the `changed` hook and the last line test for.
    QPointer<MergeLink> link(new MergeLink(page));

    VaultAccountMergePage hooks;
    // A raw pointer into the link. The liveness token on the next line comes from the same object,
    // so it tells the merge when this pointer has stopped being valid.
    hooks.state = &link->state;
    hooks.alive = link->liveness.token();
    hooks.sessionGeneration = [self] { return self ? self->sessionGeneration() : -1; };
    hooks.changed = [link] {
        if (link) link->carryOver();
    };
    hooks.askOriginalPin = [self]() -> QCoro::Task<std::optional<QString>> {
        QWidget* parent = self ? pageWidget(*self) : nullptr;
        if (!parent) co_return std::nullopt;
        // Nothing after the await touches `self`, because the page may go while the dialog is
        // open.
        auto asking = askOriginalAccountPin(parent);
        std::optional<QString> answer = co_await asking;
        co_return answer;
    };
    hooks.armAccountRetry = [self] {
        if (self) self->scheduleAccountRetry();
    };
    hooks.merged = [self] {
        if (self) self->autoSync().onAccountChanged();
    };

    // Read from `page` here, before the first suspension. After the await the reference may
    // dangle, so the code below it uses `link` alone.
    VaultAccountMergeServices services{.accounts = service,
                                       .vault = page.vaultShared(),
                                       .bindings = page.bindingStore(),
                                       .directory = directoryOf(*service),
                                       .recovery = page.recoveryFor(*service),
                                       .projectOrigin = page.projectOrigin(),
                                       .branchWiped = {}};
    auto merging = mergeLocalVaultIntoAccount(std::move(hooks), std::move(services), std::move(pin));
    co_await merging;
    // Without this the link would stay a child until the page dies, one more for each merge.
    if (link) link->deleteLater();
}

QCoro::Task<void> offerPinChangeOnPage(VaultPageController& page) {
    QuorvelAccountService* service = page.accountService();
    QPointer<VaultPageController> self(&page);
    const std::optional<QuorvelAccount> entryAccount = service ? service->currentAccount() : std::nullopt;
    // Empty both without a service and with nobody signed in. The currency check compares against
    // it, so signing in later counts as a change just like switching accounts.
    const std::optional<QString> entryUser = entryAccount ? std::optional<QString>(entryAccount->id) : std::nullopt;
    const QPointer<QuorvelAccountService> accounts(service);
    // The account's change reaches every device of the account; without a service the
    // dialog only says that it cannot save.
    const std::shared_ptr<AccountVaultPinChangeCoordinator> coordinator =
        service ? std::make_shared<AccountVaultPinChangeCoordinator>(service, directoryOf(*service)) : nullptr;

    VaultPinChangeOfferHooks hooks;
    hooks.sessionGeneration = [self] { return self ? self->sessionGeneration() : -1; };
    // Takes a snapshot when called and returns a test of it against the live page. With session 4
    // captured, lockVault raises the page's counter to 5 and the test turns false; a new unlock
    // does not bring it back, since unlocking does not lower the counter.
    hooks.captureCurrency = [self, accounts, entryUser]() -> std::function<bool()> {
        if (!self) return [] { return false; };
        const int session = self->sessionGeneration();
        const std::int64_t access = self->library().accessGeneration();
        return [self, accounts, entryUser, session, access] {
            if (!self || !self->isShown() || self->sessionGeneration() != session) return false;
            if (!self->library().isAccessible() || self->library().accessGeneration() != access) return false;
            const std::optional<QuorvelAccount> now = accounts ? accounts->currentAccount() : std::nullopt;
            // Compared as optionals: signed out then and now is equal, signed in on one side alone
            // is not.
            return (now ? std::optional<QString>(now->id) : std::nullopt) == entryUser;
        };
    };
    hooks.showDialog = [self, coordinator](std::function<bool()> isCurrent) -> QCoro::Task<bool> {
        QWidget* parent = self ? pageWidget(*self) : nullptr;
        if (!parent) co_return false;
        // A parent was found and nothing has suspended since, so `self` is still set here. Without
        // a coordinator an empty VaultPinChange is passed.
        auto showing = showVaultPinChangeDialog(parent, coordinator ? vaultPinChangeOf(coordinator) : VaultPinChange(),
                                                std::move(isCurrent), self->vaultShared());
        const bool changed = co_await showing;
        co_return changed;
    };
    hooks.readPinFormat = [self]() -> QCoro::Task<std::optional<VaultPinFormat>> {
        if (!self) co_return std::nullopt;
        // Held in the coroutine's own frame, so the repository outlives the read even when the
        // page does not.
        const std::shared_ptr<VaultRepository> vault = self->vaultShared();
        auto reading = vault->configuredPinFormat();
        const std::optional<VaultPinFormat> format = co_await reading;
        co_return format;
    };
    hooks.pinChangeOpenChanged = [self](bool open) {
        if (self) self->setPinChangeOpen(open);
    };
    hooks.setPinFormat = [self](VaultPinFormat format) {
        if (self) self->setPinFormat(format);
    };
    hooks.clearBusy = [self] {
        if (self) self->setAccountWorkBusy(false);
    };
    hooks.cancelAccountRetry = [self] {
        if (self) self->cancelAccountRetry();
    };
    // Opening the dialog already holds the synchronisation (`setPinChangeOpen`).
    hooks.pauseSync = [] {};
    // The page makes the same call when it returns from being away: to the coordinator, the end of
    // the dialog looks like an unlock.
    hooks.resumeSync = [self] {
        if (self) self->autoSync().onUnlocked();
    };
    hooks.reconcile = [self](int generation) {
        if (self) self->reconcileAccountVault(generation);
    };
    hooks.showError = [self] {
        if (self) self->showActionRetry();
    };

    // A child of the page, so it is deleted with it if the page goes during the offer; the
    // QPointer then keeps the deleteLater below from touching it.
    QPointer<VaultPinChangeOffer> offer(new VaultPinChangeOffer(std::move(hooks), &page));
    auto offering = offer->offer();
    co_await offering;
    if (offer) offer->deleteLater();
}

}  // namespace quorvel
