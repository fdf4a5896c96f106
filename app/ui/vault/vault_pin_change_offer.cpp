/*
 * Opens the PIN change dialog from a page build, at a moment when nothing else runs, and holds the
 * page's background work still around it. A build calls maybeOffer, which queues scheduled; that
 * tests a smaller set of conditions again and starts offer, which waits for the dialog and then
 * reads the PIN format back. The flags done_, scheduled_ and open_ keep repeated builds from
 * queuing a second offer.
 */
#include "app/ui/vault/vault_pin_change_offer.h"

#include <QPointer>
#include <QTimer>

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h);
// after each wait the offer is touched only while it lives.

namespace {

// Nothing else runs on the page.
bool idle(const VaultPinChangeOfferConditions& c) {
    return c.inForeground && c.unlocked && !c.busy && !c.syncing && !c.reconciling && !c.restorePending;
}

}  // namespace

bool vaultPinChangeOfferAllowed(const VaultPinChangeOfferConditions& c) {
    return c.openPinChange && idle(c) && c.hasPin && !c.needsRestore && c.accountLinked && c.accountRecoveryReady &&
           c.accountMatchesVault;
}

bool vaultPinChangeOfferStillAllowed(const VaultPinChangeOfferConditions& c) { return idle(c) && !c.needsRestore; }

VaultPinChangeOffer::VaultPinChangeOffer(VaultPinChangeOfferHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

void VaultPinChangeOffer::maybeOffer() {
    if (done_ || scheduled_ || open_) return;
    if (!vaultPinChangeOfferAllowed(hooks_.conditions())) return;
    scheduled_ = true;
    // Not during the build that asked.
    QTimer::singleShot(0, this, &VaultPinChangeOffer::scheduled);
}

void VaultPinChangeOffer::scheduled() {
    scheduled_ = false;
    if (!vaultPinChangeOfferStillAllowed(hooks_.conditions())) return;
    // Set only once the second test has passed, so an offer dropped there can be scheduled again
    // by a later build.
    done_ = true;
    offer();
}

QCoro::Task<void> VaultPinChangeOffer::offer() {
    QPointer<VaultPinChangeOffer> self(this);
    // The copy lives in the coroutine's frame, so a hook whose task is still awaited outlives the
    // offer.
    const VaultPinChangeOfferHooks hooks = hooks_;
    const int generation = hooks.sessionGeneration();
    const std::function<bool()> current = hooks.captureCurrency();
    if (!current()) co_return;

    open_ = true;
    hooks.pinChangeOpenChanged(true);
    hooks.cancelAccountRetry();
    hooks.pauseSync();
    bool failed = false;
    try {
        auto showing = hooks.showDialog(current);
        co_await showing;
        if (self && current()) {
            auto reading = hooks.readPinFormat();
            const std::optional<VaultPinFormat> format = co_await reading;
            if (self && current() && format) hooks.setPinFormat(*format);
        }
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed && current()) hooks.showError();
    // Cleared before reconcile and resumeSync, because the page refuses both while isOpen holds.
    open_ = false;
    hooks.pinChangeOpenChanged(false);
    if (!current()) co_return;
    hooks.clearBusy();
    hooks.reconcile(generation);
    hooks.resumeSync();
}

}  // namespace quorvel
