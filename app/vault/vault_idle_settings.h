#pragma once
// How long the open Vault may stay without activity (the idle timeout, a user setting
// in minutes kept in "vault_idle_settings.json" in the data root), and the route
// grace that keeps an open Vault for that long while the user visits another screen.
//
// Both have one shared instance for the process and run on the event loop. Deadlines
// are on the monotonic `Clock`: a system clock set back never keeps a Vault open past
// its limit.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/clock.h"
#include "app/core/file_system.h"
#include "app/core/liveness.h"
#include "app/core/serial_queue.h"
#include "app/platform/app_lifecycle.h"

namespace quorvel {

class VaultRepository;

class VaultIdleSettings {
public:
    using Listener = std::function<void()>;

    static constexpr std::array<int, 6> kAllowedMinutes{1, 2, 3, 5, 10, 15};
    static constexpr int kDefaultMinutes = 3;
    static constexpr std::int64_t kMaximumFileBytes = 4096;

    // Over the data root (looked up at the first load or change).
    static VaultIdleSettings& shared();

    // `directory` gives the folder of the settings file; it is asked once, at first use.
    explicit VaultIdleSettings(std::function<QString()> directory,
                               std::shared_ptr<FileSystem> fileSystem = localFileSystem());
    VaultIdleSettings(const VaultIdleSettings&) = delete;
    VaultIdleSettings& operator=(const VaultIdleSettings&) = delete;

    // Reads the file once per run; a damaged, oversized or foreign file gives 3
    // minutes. Fails (and stays unloaded, so a later call retries) when the file
    // cannot be read.
    QCoro::Task<void> load();
    // Writes the new value, then takes it and notifies. A value outside
    // `kAllowedMinutes` fails at once with an ArgumentError and queues nothing; a
    // failed write keeps the old minutes and fails.
    QCoro::Task<void> setMinutes(int minutes);

    int minutes() const { return _minutes; }
    std::chrono::minutes timeout() const { return std::chrono::minutes(_minutes); }
    bool isLoaded() const { return _loaded; }

    // Called when the minutes change.
    int addListener(Listener listener);
    void removeListener(int id);

    // The minutes a file's text stands for (3 for anything but a valid setting).
    static int _decode(const std::optional<QByteArray>& text);
    static bool isAllowed(int minutes);

private:
    QCoro::Task<void> _loadIfNeeded();
    QCoro::Task<void> _change(int minutes);
    QCoro::Task<std::optional<QByteArray>> _read();
    QCoro::Task<void> _write(QByteArray text);
    QString _preferenceFile();
    void _set(int minutes);

    // The chain of loads and changes: one at a time, in call order; a failure ends
    // only its own action.
    SerialQueue _chain;
    std::function<QString()> _directoryLookup;
    std::optional<QString> _directory;
    std::shared_ptr<FileSystem> _fileSystem;
    bool _loaded = false;
    int _minutes = kDefaultMinutes;
    std::vector<std::pair<int, Listener>> _listeners;
    int _nextListenerId = 1;
    Liveness _liveness;
};

// What a successful `takeLease` hands back: the open Vault with its deadline and the
// moment from which its idle time is counted (monotonic clock time).
struct VaultRouteLease {
    std::shared_ptr<VaultRepository> repository;
    Milliseconds deadline{0};
    Milliseconds start{0};
};

// Keeps one open Vault while the user is on another screen and locks it when the
// idle time runs out, when the application quits, when it comes back after the
// deadline, when a shorter timeout has already run out, or when the Vault is not
// taken back by the same Vault page and account.
class VaultRouteGrace : public QObject {
    Q_OBJECT

public:
    static VaultRouteGrace& shared();

    VaultRouteGrace(VaultIdleSettings& settings, Clock& clock, AppLifecycle& lifecycle, QObject* parent = nullptr);
    ~VaultRouteGrace() override;

    // Keeps `repository` (a Vault held before is locked first). Deadline: the given one
    // or now plus the timeout; start: the given one or the deadline minus the timeout.
    // A locked repository is not kept; a deadline not after now locks it at once.
    void hold(std::shared_ptr<VaultRepository> repository, std::optional<QString> accountId, Milliseconds now,
              std::optional<Milliseconds> deadline, std::optional<Milliseconds> start, QString routeToken);
    // The held Vault, still open, when the token and the account match and the
    // deadline has not passed; otherwise the held Vault is locked and none returned.
    std::optional<VaultRouteLease> takeLease(std::optional<QString> accountId, Milliseconds now,
                                             const QString& routeToken);
    // Locks the held Vault, if any, and forgets it.
    void clear();
    std::chrono::minutes duration() const { return _settings.timeout(); }
    bool isHolding() const { return _repository != nullptr; }

    void didChangeAppLifecycleState(AppLifecycleState state);

private:
    void _release();
    void _onTimeoutChanged();

    VaultIdleSettings& _settings;
    Clock& _clock;
    AppLifecycle& _lifecycle;
    std::shared_ptr<VaultRepository> _repository;
    QString _routeToken;
    std::optional<QString> _accountId;
    std::optional<Milliseconds> _deadline;
    std::optional<Milliseconds> _start;
    ClockTimer _timer;
    bool _observing = false;
    QMetaObject::Connection _lifecycleConnection;
    int _settingsListener = 0;
};

}  // namespace quorvel
