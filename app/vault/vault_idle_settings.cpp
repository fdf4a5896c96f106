/*
 * Keeps the Vault's idle time in a small JSON file and holds an unlocked Vault for a limited time
 * between two routes. Loads and changes of the setting take turns in one queue; a change is
 * written to disk first and only then stored in memory and announced to the listeners. The grace
 * listens to that setting while it holds a Vault, so a new idle time moves its deadline. A hold
 * ends either in a lease, which passes the Vault on still unlocked, or in clear, which locks it.
 */
#include "app/vault/vault_idle_settings.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/utf8_text.h"
#include "app/platform/data_root.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

const QString kSettingsFileName = QStringLiteral("vault_idle_settings.json");
const QString kTemporaryFileName = QStringLiteral("settings.json");
const QByteArray kTemporaryPrefix = QByteArrayLiteral(".vault-idle-");

// A new directory in `parent` whose name starts with the prefix (mkdtemp: 0700).
QString makeTemporaryDirectoryIn(const QString& parent) {
    // mkdtemp replaces the six X characters in this buffer, so the name decoded below is that of
    // the directory really made.
    QByteArray pattern = QFile::encodeName(parent) + '/' + kTemporaryPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        throw FileSystemError(QString::fromLocal8Bit(std::strerror(error)), parent, error);
    }
    return QFile::decodeName(pattern);
}

}  // namespace

// ---- settings -------------------------------------------------------------------

VaultIdleSettings& VaultIdleSettings::shared() {
    // Never deleted, so code that runs during program exit can still use it.
    static VaultIdleSettings* instance = new VaultIdleSettings(&applicationDataRoot);
    return *instance;
}

VaultIdleSettings::VaultIdleSettings(std::function<QString()> directory, std::shared_ptr<FileSystem> fileSystem)
    : _directoryLookup(std::move(directory)), _fileSystem(std::move(fileSystem)) {}

bool VaultIdleSettings::isAllowed(int minutes) {
    return std::find(kAllowedMinutes.begin(), kAllowedMinutes.end(), minutes) != kAllowedMinutes.end();
}

int VaultIdleSettings::addListener(Listener listener) {
    const int id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void VaultIdleSettings::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

// Does nothing for an equal value, so listeners hear of real changes only. The new value is stored
// before the first call, and a listener that reads the setting sees it.
void VaultIdleSettings::_set(int minutes) {
    if (minutes == _minutes) return;
    _minutes = minutes;
    // A listener may remove itself or others: call those still registered.
    std::vector<int> ids;
    for (const auto& entry : _listeners) ids.push_back(entry.first);
    const Liveness::Token alive = _liveness.token();
    for (const int id : ids) {
        // A listener may have destroyed this object; the token tells so without touching a member.
        if (!alive) return;
        const auto found =
            std::find_if(_listeners.begin(), _listeners.end(), [id](const auto& entry) { return entry.first == id; });
        if (found == _listeners.end()) continue;
        // A copy, because a listener that removes itself would otherwise destroy the function
        // while it runs.
        const Listener listener = found->second;
        listener();
    }
}

QCoro::Task<void> VaultIdleSettings::load() {
    const Liveness::Token alive = _liveness.token();
    // The turn is held until the coroutine ends, so a second load waits and then finds the value
    // already loaded.
    SerialQueue::Turn turn = co_await _chain.acquire();
    if (!alive) throw StateError();
    auto loading = _loadIfNeeded();
    co_await loading;
}

QCoro::Task<void> VaultIdleSettings::setMinutes(int minutes) {
    // Refused before the queue is entered, so a bad value neither waits nor touches the file.
    if (!isAllowed(minutes)) {
        throw ArgumentError(QStringLiteral("minutes"), QStringLiteral("Unsupported Vault idle time"),
                            QString::number(minutes));
    }
    const Liveness::Token alive = _liveness.token();
    SerialQueue::Turn turn = co_await _chain.acquire();
    if (!alive) throw StateError();
    auto changing = _change(minutes);
    co_await changing;
}

// Runs inside the turn that setMinutes holds. It calls _loadIfNeeded and not load, which would
// wait for that same turn and never get it.
QCoro::Task<void> VaultIdleSettings::_change(int minutes) {
    const Liveness::Token alive = _liveness.token();
    auto loading = _loadIfNeeded();
    co_await loading;
    if (!alive) throw StateError();
    if (minutes == _minutes) co_return;
    QByteArray text = QByteArrayLiteral("{\"version\":1,\"minutes\":") + QByteArray::number(minutes) + '}';
    // Written before _set: if the write throws, the value in memory stays as it was and no
    // listener is called.
    auto writing = _write(std::move(text));
    co_await writing;
    if (!alive) throw StateError();
    _set(minutes);
}

QCoro::Task<void> VaultIdleSettings::_loadIfNeeded() {
    if (_loaded) co_return;
    const Liveness::Token alive = _liveness.token();
    auto reading = _read();
    const std::optional<QByteArray> text = co_await reading;
    if (!alive) throw StateError();
    const int minutes = _decode(text);
    // Set only after a read that did not throw, so a failed load is tried again by the next call.
    // A missing or invalid file does count as loaded, with the default minutes.
    _loaded = true;
    _set(minutes);
}

QString VaultIdleSettings::_preferenceFile() {
    // Looked up once and kept; a lookup that throws leaves it empty for the next attempt.
    if (!_directory) _directory = _directoryLookup();
    return *_directory + QLatin1Char('/') + kSettingsFileName;
}

QCoro::Task<std::optional<QByteArray>> VaultIdleSettings::_read() {
    const QString file = _preferenceFile();
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    // Captures copies and not `this`, so the work can finish even if the settings object is
    // destroyed meanwhile.
    auto reading = inBackground([fileSystem, file]() -> std::optional<QByteArray> {
        const std::optional<FileStatus> status = fileSystem->status(file);
        if (!status || status->kind != DirectoryEntry::Kind::file) return std::nullopt;
        if (status->size > kMaximumFileBytes) return std::nullopt;
        // One byte longer than the limit, which leaves room to notice a file that is too long
        // instead of cutting it off silently.
        QByteArray buffer(static_cast<qsizetype>(kMaximumFileBytes + 1), Qt::Uninitialized);
        const std::size_t read = fileSystem->readFileInto(
            file, reinterpret_cast<std::uint8_t*>(buffer.data()), static_cast<std::size_t>(kMaximumFileBytes));
        // Grew past the limit since it was looked at.
        if (read > static_cast<std::size_t>(kMaximumFileBytes)) return std::nullopt;
        buffer.truncate(static_cast<qsizetype>(read));
        return buffer;
    });
    co_return co_await reading;
}

// A damaged or unknown setting never raises an error here: whatever breaks a rule gives the
// default, and the next change replaces the file.
int VaultIdleSettings::_decode(const std::optional<QByteArray>& text) {
    if (!text || text->size() > kMaximumFileBytes) return kDefaultMinutes;
    // Text that is not UTF-8 counts as no file. (At most 4096 bytes are at most 4096
    // characters.)
    if (!isStrictUtf8(*text)) return kDefaultMinutes;
    JsonValue value;
    try {
        value = parseJson(*text);
    } catch (const AppError&) {
        return kDefaultMinutes;
    }
    if (!value.isObject()) return kDefaultMinutes;
    const JsonValue* version = value.asObject().find(u"version");
    const JsonValue* minutes = value.asObject().find(u"minutes");
    if (!version || !version->isInteger() || version->asInteger() != 1) return kDefaultMinutes;
    if (!minutes || !minutes->isInteger()) return kDefaultMinutes;
    const std::int64_t candidate = minutes->asInteger();
    // The range is checked before the cast because a 64-bit value could shrink to an allowed one:
    // 4294967301 would become 5 in a 32-bit int.
    if (candidate < 0 || candidate > 60 || !isAllowed(static_cast<int>(candidate))) return kDefaultMinutes;
    return static_cast<int>(candidate);
}

QCoro::Task<void> VaultIdleSettings::_write(QByteArray text) {
    const QString target = _preferenceFile();
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    auto writing = inBackground([fileSystem, target, text] {
        const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
        if (!fileSystem->isDirectory(parent)) fileSystem->createDirectories(parent);
        // Made beside the target so that the rename stays within one file system, where it
        // replaces the old file in a single step.
        const QString temporary = makeTemporaryDirectoryIn(parent);
        const QString staged = temporary + QLatin1Char('/') + kTemporaryFileName;
        try {
            std::unique_ptr<FileWriter> writer = fileSystem->createFile(staged);
            writer->write(text);
            writer->close();
            // Flushed before the rename, or a crash could leave the target's name on incomplete
            // contents.
            fileSystem->flushFile(staged);
            fileSystem->rename(staged, target);
        } catch (...) {
            // The old setting is still in place when a step before the rename fails; the staged
            // file goes and the caller gets the error.
            removeTreeNoFollow(temporary);
            throw;
        }
        // Only the empty directory is left; a failure to remove it changes nothing.
        removeTreeNoFollow(temporary);
        try {
            // Makes the rename itself last through a crash.
            fileSystem->flushDirectory(parent);
        } catch (const FileSystemError&) {
            // The rename is done; the setting has been replaced.
        }
    });
    co_await writing;
}

// ---- route grace -------------------------------------------------------------------

VaultRouteGrace& VaultRouteGrace::shared() {
    static VaultRouteGrace* instance =
        new VaultRouteGrace(VaultIdleSettings::shared(), systemClock(), AppLifecycle::instance());
    return *instance;
}

VaultRouteGrace::VaultRouteGrace(VaultIdleSettings& settings, Clock& clock, AppLifecycle& lifecycle,
                                 QObject* parent)
    : QObject(parent), _settings(settings), _clock(clock), _lifecycle(lifecycle), _timer(clock) {
    // Expiry takes the same path as any other end of a hold, so it locks the Vault.
    connect(&_timer, &ClockTimer::timeout, this, &VaultRouteGrace::clear);
}

VaultRouteGrace::~VaultRouteGrace() {
    // A Vault is never left open by a grace that goes away.
    clear();
}

void VaultRouteGrace::hold(std::shared_ptr<VaultRepository> repository, std::optional<QString> accountId,
                           Milliseconds now, std::optional<Milliseconds> deadline, std::optional<Milliseconds> start,
                           QString routeToken) {
    // An earlier hold ends with its Vault locked before the new one is looked at.
    clear();
    if (!repository || !repository->isUnlocked()) return;
    _repository = std::move(repository);
    _routeToken = std::move(routeToken);
    _accountId = std::move(accountId);
    const Milliseconds timeout = std::chrono::duration_cast<Milliseconds>(_settings.timeout());
    _deadline = deadline ? *deadline : now + timeout;
    // Without a given start, it is placed so that start plus timeout gives the deadline. With now
    // at 1000 ms, a timeout of 60000 and a given deadline of 31000, the start is -29000; without a
    // deadline, it is now itself.
    _start = start ? *start : *_deadline - timeout;
    if (*_deadline > now) {
        _lifecycleConnection =
            connect(&_lifecycle, &AppLifecycle::stateChanged, this, &VaultRouteGrace::didChangeAppLifecycleState);
        _settingsListener = _settings.addListener([this] { _onTimeoutChanged(); });
        _observing = true;
        _timer.start(*_deadline - now);
    } else {
        // A deadline equal to `now` has already passed, so the Vault is locked at once.
        clear();
    }
}

std::optional<VaultRouteLease> VaultRouteGrace::takeLease(std::optional<QString> accountId, Milliseconds now,
                                                          const QString& routeToken) {
    if (!_repository) return std::nullopt;
    if (_repository->isUnlocked() && _routeToken == routeToken && _accountId == accountId && _deadline &&
        now < *_deadline) {
        // Built before _release empties the fields. It carries the old deadline and start, so
        // moving between routes does not by itself lengthen the idle time.
        VaultRouteLease lease{_repository, *_deadline, _start.value_or(*_deadline)};
        _release();
        return lease;
    }
    // One failed condition is enough to lock: a wrong token or account ends the hold for the right
    // one too.
    clear();
    return std::nullopt;
}

void VaultRouteGrace::clear() {
    // The copy keeps the repository alive for the lock call. Releasing first means that a clear
    // called again from within lock() finds nothing held.
    const std::shared_ptr<VaultRepository> held = _repository;
    _release();
    if (held) held->lock();
}

// Ends the hold without locking, so a caller that wants the Vault closed uses clear. It may run
// with nothing held.
void VaultRouteGrace::_release() {
    _timer.stop();
    if (_observing) {
        disconnect(_lifecycleConnection);
        _settings.removeListener(_settingsListener);
        _settingsListener = 0;
        _observing = false;
    }
    _repository.reset();
    _routeToken.clear();
    _accountId.reset();
    _deadline.reset();
    _start.reset();
}

// Measures the new timeout from the original start. With a start at minute 0 and a change from 10
// to 5 minutes, a change at minute 3 leaves 2 minutes, while one at minute 6 locks at once. A
// deadline already passed is not revived by a longer timeout.
void VaultRouteGrace::_onTimeoutChanged() {
    if (!_repository) return;
    const Milliseconds now = _clock.now();
    if (_deadline && _start && now < *_deadline) {
        const Milliseconds deadline = *_start + std::chrono::duration_cast<Milliseconds>(_settings.timeout());
        if (now < deadline) {
            _deadline = deadline;
            _timer.start(deadline - now);
            return;
        }
    }
    clear();
}

void VaultRouteGrace::didChangeAppLifecycleState(AppLifecycleState state) {
    if (state == AppLifecycleState::detached) {
        clear();
        return;
    }
    // The timer may not have fired while the app was suspended, so the clock is checked on return.
    // Other states leave the hold running.
    if (state == AppLifecycleState::resumed && _deadline && _clock.now() >= *_deadline) clear();
}

}  // namespace quorvel
