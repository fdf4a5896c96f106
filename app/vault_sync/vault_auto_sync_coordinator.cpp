/*
 * Event methods set request flags and arm one timer through _schedule; the timer, or syncNow
 * directly, enters _begin, which takes the flags over and starts _finishAttempt around the sync
 * function. When that ends, it clears the failure count or puts the requests back, and arms the
 * timer again if work remains. A generation number, raised by locking and disposal, tells a
 * finished run that its result no longer counts. Readiness is asked before a run is armed and
 * again before it starts.
 */
#include "app/vault_sync/vault_auto_sync_coordinator.h"

#include <QPointer>
#include <algorithm>

#include "app/core/exit_drain.h"

namespace quorvel {

VaultAutoSyncCoordinator::VaultAutoSyncCoordinator(Sync sync, IsReady isReady, StateListener onStateChanged,
                                                   CreateRemoteChanges createRemoteChanges,
                                                   VaultAutoSyncOptions options, Clock& clock)
    : sync_(std::move(sync)),
      isReady_(std::move(isReady)),
      onStateChanged_(std::move(onStateChanged)),
      createRemoteChanges_(std::move(createRemoteChanges)),
      options_(options),
      _timer(clock),
      _pullWindowTimer(clock) {
    _pullWindowTimer.setSingleShot(false);
    connect(&_timer, &ClockTimer::timeout, this, &VaultAutoSyncCoordinator::_onTimer);
    connect(&_pullWindowTimer, &ClockTimer::timeout, this, &VaultAutoSyncCoordinator::_onPullWindowTick);
}

VaultAutoSyncCoordinator::~VaultAutoSyncCoordinator() { dispose(); }

void VaultAutoSyncCoordinator::_emit(VaultAutoSyncState state) {
    if (_disposed || state == _state) return;
    _state = state;
    if (onStateChanged_) onStateChanged_(state);
}

bool VaultAutoSyncCoordinator::_ready() const {
    try {
        return isReady_ && isReady_();
    } catch (...) {
        return false;
    }
}

void VaultAutoSyncCoordinator::_stopRemoteChanges() {
    // The member is emptied before stop(), so news the signal still delivers fails the identity
    // check in _ensureRemoteChanges and asks for no pull.
    std::shared_ptr<VaultRemoteChangeSignal> signal = std::exchange(_remoteChanges, nullptr);
    if (!signal) return;
    try {
        signal->stop();
    } catch (...) {
    }
}

void VaultAutoSyncCoordinator::_ensureRemoteChanges() {
    if (_disposed || _remoteChanges || !_ready()) return;
    std::shared_ptr<VaultRemoteChangeSignal> signal;
    try {
        signal = createRemoteChanges_ ? createRemoteChanges_() : nullptr;
    } catch (...) {
        return;
    }
    if (!signal) return;
    // Stored before start(), because news delivered from inside start() must already match the
    // held signal. The raw pointer is only compared, never dereferenced.
    _remoteChanges = signal;
    QPointer<VaultAutoSyncCoordinator> self(this);
    const VaultRemoteChangeSignal* raw = signal.get();
    try {
        signal->start([self, raw] {
            // Only the signal this coordinator still holds may ask for a pull.
            if (self && self->_remoteChanges.get() == raw) self->onRemoteChange();
        });
    } catch (...) {
        _stopRemoteChanges();
    }
}

void VaultAutoSyncCoordinator::_requestPull() {
    _pullRequested = true;
    _ensureRemoteChanges();
    _schedule(Milliseconds(0));
}

void VaultAutoSyncCoordinator::_schedule(Milliseconds delay) {
    // No timer is armed during a run; _finishAttempt clears _running and calls back here for
    // whatever was asked meanwhile.
    if (_disposed || (!_pullRequested && !_localChangesPending) || _running.valid()) return;
    if (_ready()) {
        _ensureRemoteChanges();
        // The new delay replaces whatever was left of the old one: with a 700 ms debounce, changes
        // at 0 and 500 ms run at 1200 ms, and a change early in a 120 s retry wait brings the run
        // forward.
        _timer.stop();
        _timerRuns = true;
        _timer.start(delay);
    } else if (_localChangesPending || _remoteChangePending) {
        _timer.stop();
        _timerRuns = false;
        _timer.start(options_.notReadyRecheckDelay);
    }
    // A pull request alone waits for onReadinessChanged.
}

void VaultAutoSyncCoordinator::_onTimer() {
    if (_timerRuns) {
        // Nobody waits for a timer's run: starting it leaves no coroutine suspended on
        // its outcome, so none outlives the event loop when the program ends mid-run.
        (void)_begin();
    } else {
        _schedule(Milliseconds(0));
    }
}

std::variant<bool, SharedOperation<bool>> VaultAutoSyncCoordinator::_begin() {
    if (_disposed) return false;
    if (_running.valid()) return _running;
    if (!_pullRequested && !_localChangesPending) return true;
    if (!_ready()) {
        if (_localChangesPending || _remoteChangePending) {
            _emit(VaultAutoSyncState::pending);
            _schedule(options_.notReadyRecheckDelay);
        }
        return false;
    }
    _timer.stop();
    // The flags are cleared before the run starts, so one set while it runs belongs to the next
    // run. The two copies let _finishAttempt notice a lock in between and restore local changes
    // that were not delivered.
    const int generation = _generation;
    const bool localChanges = _localChangesPending;
    _localChangesPending = false;
    _remoteChangePending = false;
    _pullRequested = false;
    _emit(VaultAutoSyncState::syncing);
    _runningChanges = _changes;
    const SharedOperation<bool> operation = SharedOperation<bool>::start(_finishAttempt(generation, localChanges));
    // A run that ended synchronously has already done its bookkeeping.
    if (!operation.done()) _running = operation;
    return operation;
}

QCoro::Task<bool> VaultAutoSyncCoordinator::_run() {
    // A run joined in flight answers only for the local changes made before it began;
    // later ones (a move just before the page closes) wait for a run that carries them.
    const int wanted = _changes;
    // Example: called after change 3 while a run carrying 2 is in flight, the loop awaits that
    // run, then starts or joins the next one, which carries 3. A failure ends the loop at once.
    for (;;) {
        const std::variant<bool, SharedOperation<bool>> begun = _begin();
        if (const bool* settled = std::get_if<bool>(&begun)) co_return *settled;
        const SharedOperation<bool> operation = std::get<SharedOperation<bool>>(begun);
        const int carried = _runningChanges;
        auto finishing = operation.result();
        const bool result = co_await finishing;
        if (!result || _disposed || carried >= wanted) co_return result;
    }
}

QCoro::Task<bool> VaultAutoSyncCoordinator::_finishAttempt(int generation, bool localChanges) {
    // The program's end waits for the run (its requests end at once then).
    const ExitDrain::Hold attempt;
    QPointer<VaultAutoSyncCoordinator> self(this);
    bool ok = false;
    try {
        auto running = sync_();
        ok = co_await running;
    } catch (...) {
        ok = false;
    }
    // The coordinator may be destroyed during the await; no member is touched then.
    if (!self) co_return false;
    _running = {};
    // A run begun in generation 4 and ended in 5 was overtaken by a lock, so even its success is
    // dropped and its requests are put back. If the Vault is ready again by then, the repeat is
    // scheduled at once.
    if (_disposed || _generation != generation) {
        if (!_disposed) {
            _pullRequested = true;
            if (localChanges) _localChangesPending = true;
            if (_ready()) {
                _emit(VaultAutoSyncState::pending);
                _schedule(Milliseconds(0));
            }
        }
        co_return false;
    }
    if (ok) {
        _failures = 0;
        // Requests made during the run could not arm the timer, so they are served now, without a
        // debounce.
        if (_pullRequested || _localChangesPending) {
            _emit(VaultAutoSyncState::pending);
            _schedule(Milliseconds(0));
        } else {
            _emit(VaultAutoSyncState::synced);
        }
        co_return true;
    }
    _pullRequested = true;
    if (localChanges) _localChangesPending = true;
    ++_failures;
    _emit(VaultAutoSyncState::retrying);
    _schedule(retryDelay(_failures));
    co_return false;
}

// Doubles the base once per failure after the first and stops at the cap, so a long streak cannot
// overflow. With the defaults, 6 failures reach 160 s and are cut to 120 s.
Milliseconds VaultAutoSyncCoordinator::retryDelay(int failures) const {
    Milliseconds delay = options_.retryBaseDelay;
    for (int i = 1; i < failures && delay < options_.retryMaxDelay; ++i) delay *= 2;
    return std::min(delay, options_.retryMaxDelay);
}

void VaultAutoSyncCoordinator::localChange() {
    if (_disposed) return;
    _localChangesPending = true;
    ++_changes;
    _emit(VaultAutoSyncState::pending);
    _schedule(options_.debounceDelay);
}

QCoro::Task<bool> VaultAutoSyncCoordinator::syncNow() {
    if (_disposed) return []() -> QCoro::Task<bool> { co_return false; }();
    _pullRequested = true;
    _timer.stop();
    return _run();
}

void VaultAutoSyncCoordinator::onUnlocked() {
    if (_disposed) return;
    _pullWindowTimer.stop();
    _pullWindowTicks = 0;
    _pullWindowTimer.start(options_.pullWindowInterval);
    _requestPull();
}

void VaultAutoSyncCoordinator::_onPullWindowTick() {
    if (++_pullWindowTicks >= 2) _pullWindowTimer.stop();
    _requestPull();
}

void VaultAutoSyncCoordinator::onLocked() {
    if (_disposed) return;
    ++_generation;
    _timer.stop();
    _pullWindowTimer.stop();
    _stopRemoteChanges();
    _remoteChangePending = false;
    // The pull is only noted here, with no timer armed; local changes stay flagged too, so the
    // next report of readiness finds work waiting.
    _pullRequested = true;
    _emit(VaultAutoSyncState::idle);
}

void VaultAutoSyncCoordinator::onAccountChanged() {
    if (_disposed) return;
    // _ensureRemoteChanges keeps a signal it already has, so the old one must go first for a new
    // one to be created.
    _stopRemoteChanges();
    _requestPull();
}

void VaultAutoSyncCoordinator::onReadinessChanged() {
    if (_disposed || !_ready()) return;
    _ensureRemoteChanges();
    if (_pullRequested || _localChangesPending) _schedule(Milliseconds(0));
}

void VaultAutoSyncCoordinator::onRemoteChange() {
    if (_disposed || !_remoteChanges) return;
    // Makes _schedule keep testing readiness at the recheck delay; a plain pull request would wait
    // for onReadinessChanged.
    _remoteChangePending = true;
    _requestPull();
}

void VaultAutoSyncCoordinator::dispose() {
    if (_disposed) return;
    _disposed = true;
    ++_generation;
    _timer.stop();
    _pullWindowTimer.stop();
    _stopRemoteChanges();
}

}  // namespace quorvel
