#pragma once
// The one-time offer to change the Vault's PIN on a Vault page opened for that
// purpose (from the account menu): once the Vault is unlocked, restored, linked to
// the account and ready, and nothing else runs, the PIN change dialog opens once. While
// it is open, reconciliation and synchronisation stand still; afterwards both start
// again and the PIN pad takes the Vault's (possibly new) PIN format.
//
// The page owns the offer, asks `maybeOffer` on every build of the unlocked Vault, and
// refuses reconciliation, synchronisation and the browser's actions while `isOpen`.

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

#include "app/vault/vault_pin.h"

namespace quorvel {

// The page as it is at a build.
struct VaultPinChangeOfferConditions {
    bool openPinChange = false;
    bool inForeground = false;
    bool unlocked = false;
    bool hasPin = false;
    bool busy = false;
    bool syncing = false;
    bool reconciling = false;
    bool restorePending = false;
    // The Vault store's own "must be restored first".
    bool needsRestore = false;
    bool accountLinked = false;
    bool accountRecoveryReady = false;
    // The signed-in account is the one the Vault is bound to.
    bool accountMatchesVault = false;
};

// Everything allows scheduling the offer: opened for it, nothing else running, a PIN
// set, no restore needed, linked to the signed-in account that is ready for recovery.
bool vaultPinChangeOfferAllowed(const VaultPinChangeOfferConditions& c);
// At the scheduled time: still nothing else running and no restore needed.
bool vaultPinChangeOfferStillAllowed(const VaultPinChangeOfferConditions& c);

struct VaultPinChangeOfferHooks {
    std::function<VaultPinChangeOfferConditions()> conditions;
    std::function<int()> sessionGeneration;
    // A test, captured now, that holds while the page is in the foreground, the Vault
    // unlocked, the session and library access generations unchanged, the library
    // accessible and the signed-in user the one at the page's entry.
    std::function<std::function<bool()>()> captureCurrency;
    // Shows the PIN change dialog (with the account's coordinator) and waits for it.
    std::function<QCoro::Task<bool>(std::function<bool()> isCurrent)> showDialog;
    // The Vault's configured PIN format (none when it names none).
    std::function<QCoro::Task<std::optional<VaultPinFormat>>()> readPinFormat;
    // Each a state change of the page (redraw after it).
    std::function<void(bool open)> pinChangeOpenChanged;
    std::function<void(VaultPinFormat format)> setPinFormat;
    std::function<void()> clearBusy;
    std::function<void()> cancelAccountRetry;
    // The automatic synchronisation's onLocked / onUnlocked.
    std::function<void()> pauseSync;
    std::function<void()> resumeSync;
    // Starts a reconciliation for the session generation (not awaited).
    std::function<void(int generation)> reconcile;
    // The page's generic error snack bar.
    std::function<void()> showError;
};

class VaultPinChangeOffer : public QObject {
    Q_OBJECT

public:
    explicit VaultPinChangeOffer(VaultPinChangeOfferHooks hooks, QObject* parent = nullptr);

    // On every build of the unlocked Vault: schedules the offer for the end of the
    // current event when everything allows it.
    void maybeOffer();
    // A PIN was chosen on this page (a new Vault): no offer.
    void markNotWanted() { done_ = true; }

    bool isDone() const { return done_; }
    bool isScheduled() const { return scheduled_; }
    // The dialog is open: reconciliation and synchronisation must not start.
    bool isOpen() const { return open_; }

    // Shows the dialog now (the page has checked that it may) and waits for its end.
    QCoro::Task<void> offer();

private:
    void scheduled();

    VaultPinChangeOfferHooks hooks_;
    bool done_ = false;
    bool scheduled_ = false;
    bool open_ = false;
};

}  // namespace quorvel
