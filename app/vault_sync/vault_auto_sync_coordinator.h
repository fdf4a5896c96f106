#pragma once
// Decides when an unlocked Vault synchronises with the account's other devices:
// shortly after local changes (700 ms after the last one), at once and twice more
// after unlocking (0, 15 and 30 s), when another device announces a snapshot, and
// again with growing delays after a failure (5, 10, 20, 40, 80, then 120 s). At most
// one run is in flight; callers asking meanwhile share it.
//
// Everything runs on the event loop. Locking does not cancel a run in flight: its
// result is dropped and the local changes it carried stay pending for the next
// unlock. After `dispose` nothing is scheduled, emitted or started again.

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <variant>

#include "app/account/shared_operation.h"
#include "app/core/clock.h"

namespace quorvel {

enum class VaultAutoSyncState { idle, pending, syncing, synced, retrying };

// Tells the coordinator that another device uploaded a snapshot (or that such news
// may have been missed).
class VaultRemoteChangeSignal {
public:
    virtual ~VaultRemoteChangeSignal() = default;
    virtual void start(std::function<void()> onRemoteChange) = 0;
    virtual void stop() = 0;
};

struct VaultAutoSyncOptions {
    Milliseconds debounceDelay{700};
    Milliseconds retryBaseDelay{5000};
    Milliseconds retryMaxDelay{120000};
    Milliseconds pullWindowInterval{15000};
    Milliseconds notReadyRecheckDelay{500};
};

class VaultAutoSyncCoordinator : public QObject {
    Q_OBJECT

public:
    // One synchronisation run; true on success (a failure may also be thrown).
    using Sync = std::function<QCoro::Task<bool>()>;
    // Whether a run may start now; a throw counts as not ready.
    using IsReady = std::function<bool()>;
    using StateListener = std::function<void(VaultAutoSyncState)>;
    // A new signal for the current account and Vault, or null when none applies.
    using CreateRemoteChanges = std::function<std::shared_ptr<VaultRemoteChangeSignal>()>;

    VaultAutoSyncCoordinator(Sync sync, IsReady isReady, StateListener onStateChanged,
                             CreateRemoteChanges createRemoteChanges, VaultAutoSyncOptions options = {},
                             Clock& clock = systemClock());
    ~VaultAutoSyncCoordinator() override;

    VaultAutoSyncState state() const { return _state; }

    void localChange();
    // A run now, shared with the one in flight when that one carries every local change
    // made so far (else the next run's answer); false after dispose.
    QCoro::Task<bool> syncNow();
    void onUnlocked();
    void onLocked();
    void onAccountChanged();
    void onReadinessChanged();
    void onRemoteChange();
    void dispose();

    // The wait after `failures` consecutive failed runs (at least 1).
    Milliseconds retryDelay(int failures) const;

private:
    void _emit(VaultAutoSyncState state);
    bool _ready() const;
    void _stopRemoteChanges();
    void _ensureRemoteChanges();
    void _requestPull();
    void _schedule(Milliseconds delay);
    QCoro::Task<bool> _run();
    // Starts a run or joins the one going; a plain value when there is nothing to await.
    std::variant<bool, SharedOperation<bool>> _begin();
    QCoro::Task<bool> _finishAttempt(int generation, bool localChanges);
    void _onTimer();
    void _onPullWindowTick();

    Sync sync_;
    IsReady isReady_;
    StateListener onStateChanged_;
    CreateRemoteChanges createRemoteChanges_;
    VaultAutoSyncOptions options_;

    VaultAutoSyncState _state = VaultAutoSyncState::idle;
    ClockTimer _timer;
    // What `_timer` does when it fires: start a run, or test readiness again.
    bool _timerRuns = false;
    ClockTimer _pullWindowTimer;
    int _pullWindowTicks = 0;
    SharedOperation<bool> _running;
    bool _pullRequested = false;
    bool _remoteChangePending = false;
    bool _localChangesPending = false;
    // Local changes counted as they come, and how many of them the run in flight carries.
    int _changes = 0;
    int _runningChanges = 0;
    std::shared_ptr<VaultRemoteChangeSignal> _remoteChanges;
    bool _disposed = false;
    int _generation = 0;
    int _failures = 0;
};

}  // namespace quorvel
