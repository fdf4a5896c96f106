/*
 * Tells a device that the account's library changed elsewhere, and tells the other devices when it
 * changed here. start() stores the callback and opens a channel; its broadcasts and status changes
 * then drive the callback, and a closed channel leads to a delayed new attempt. Both incoming and
 * outgoing messages need the same account to be signed in on both services. stop() clears the
 * listening state, so start() can be called again, while publish() works without start().
 */
#include "app/library_sync/supabase_library_realtime_signal.h"

#include <QRegularExpression>

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/backend/backend_realtime.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"

namespace quorvel {

namespace {

// The acknowledgement matters to publish(), which falls back to REST unless the send reports ok.
// With self off, a device does not hear its own broadcasts.
RealtimeChannelOptions channelOptions() {
    RealtimeChannelOptions options;
    options.isPrivate = true;
    options.ack = true;
    options.self = false;
    options.presence = false;
    return options;
}

// Indexed by the attempt count; the last value repeats for all later attempts.
constexpr int kReconnectDelaysMs[4] = {2000, 5000, 15000, 30000};

}  // namespace

SupabaseLibraryRealtimeSignal::SupabaseLibraryRealtimeSignal(QuorvelAccountService& accounts, BackendClient& client,
                                                             QString userId, std::function<qint64()> nowMicros)
    : accounts_(accounts), client_(client), userId_(std::move(userId)), nowMicros_(std::move(nowMicros)) {
    static const QRegularExpression uuid(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"));
    if (!uuid.match(userId_).hasMatch()) throw FormatError(QStringLiteral("Invalid PDF QUORVEL account ID."));
    if (!nowMicros_) nowMicros_ = [] { return DateTime::nowMicrosecondsSinceEpoch(); };
}

SupabaseLibraryRealtimeSignal::~SupabaseLibraryRealtimeSignal() { stop(); }

bool SupabaseLibraryRealtimeSignal::authorized() const {
    const std::optional<QuorvelAccount> account = accounts_.currentAccount();
    const std::optional<BackendUser> user = client_.currentUser();
    return account && account->emailConfirmed && account->id == userId_ && user && user->id == userId_;
}

// Gives the full delay the timer was set to, not the time left.
std::optional<int> SupabaseLibraryRealtimeSignal::pendingReconnectMs() const {
    if (!reconnectTimer_ || !reconnectTimer_->isActive()) return std::nullopt;
    return reconnectTimer_->interval();
}

void SupabaseLibraryRealtimeSignal::start(std::function<void()> onChanged) {
    // A second call while running is ignored, and its callback is not stored.
    if (running_ || !authorized()) return;
    running_ = true;
    onChanged_ = std::move(onChanged);
    startedAt_ = nowMicros_();
    connectChannel();
}

void SupabaseLibraryRealtimeSignal::connectChannel() {
    if (!running_ || !authorized() || channel_) return;
    std::shared_ptr<RealtimeChannel> channel = client_.channel(topic(userId_), channelOptions());
    // Set before subscribing, because the handlers accept signals only from the channel held here.
    channel_ = channel;
    try {
        // The handlers capture a raw pointer: a shared one would make the channel's own
        // connections keep it alive.
        RealtimeChannel* raw = channel.get();
        connect(raw, &RealtimeChannel::broadcastReceived, this, [this, raw](const QString& event, const JsonObject&) {
            if (event != kEvent || !running_ || channel_.get() != raw || !authorized()) return;
            if (onChanged_) onChanged_();
        });
        connect(raw, &RealtimeChannel::statusChanged, this,
                [this, raw](RealtimeChannelStatus status, const QString&) { onStatus(raw, status); });
        channel->subscribe();
    } catch (...) {
        channel_.reset();
        subscribed_ = false;
        dropChannel(channel);
        throw;
    }
}

void SupabaseLibraryRealtimeSignal::onStatus(RealtimeChannel* channel, RealtimeChannelStatus status) {
    if (!running_ || channel_.get() != channel) return;
    switch (status) {
    case RealtimeChannelStatus::subscribed: {
        subscribed_ = true;
        reconnectAttempt_ = 0;
        // A resubscription always catches up. A first one does so only from 30 s after start: at
        // 29 s there is no callback, at 30 s there is.
        const bool catchUp =
            hasSubscribed_ || (startedAt_ && nowMicros_() - *startedAt_ >= kCatchUpAfterMicros);
        hasSubscribed_ = true;
        if (catchUp && authorized() && onChanged_) onChanged_();
        break;
    }
    case RealtimeChannelStatus::closed:
        subscribed_ = false;
        channel_.reset();
        scheduleReconnect();
        break;
    default:
        subscribed_ = false;
        break;
    }
}

void SupabaseLibraryRealtimeSignal::scheduleReconnect() {
    if (!running_ || (reconnectTimer_ && reconnectTimer_->isActive())) return;
    // Failures in a row wait 2, 5, 15, 30 and again 30 s; a successful subscription sets the count
    // back to zero.
    const int delay = kReconnectDelaysMs[std::clamp(reconnectAttempt_, 0, 3)];
    ++reconnectAttempt_;
    reconnectTimer_ = std::make_unique<QTimer>();
    reconnectTimer_->setSingleShot(true);
    connect(reconnectTimer_.get(), &QTimer::timeout, this, [this] {
        // The timer is dropped later: this runs inside its signal.
        reconnectTimer_.release()->deleteLater();
        if (!running_) return;
        if (!authorized()) {
            // The account left: stop quietly.
            running_ = false;
            onChanged_ = nullptr;
            return;
        }
        try {
            connectChannel();
        } catch (...) {
            // The failed attempt has already cleared its channel, so the next, longer delay can
            // begin.
            scheduleReconnect();
        }
    });
    reconnectTimer_->start(delay);
}

void SupabaseLibraryRealtimeSignal::dropChannel(std::shared_ptr<RealtimeChannel> channel) {
    if (!channel) return;
    // Disconnecting first keeps status changes caused by the removal from reaching onStatus().
    QObject::disconnect(channel.get(), nullptr, this, nullptr);
    try {
        auto removing = client_.removeChannel(channel);
        Q_UNUSED(removing);
    } catch (...) {
    }
}

void SupabaseLibraryRealtimeSignal::stop() {
    running_ = false;
    subscribed_ = false;
    hasSubscribed_ = false;
    onChanged_ = nullptr;
    startedAt_.reset();
    reconnectAttempt_ = 0;
    reconnectTimer_.reset();
    std::shared_ptr<RealtimeChannel> channel = std::move(channel_);
    channel_.reset();
    dropChannel(channel);
}

QCoro::Task<void> SupabaseLibraryRealtimeSignal::publish() {
    if (!authorized()) co_return;
    // The object may be destroyed while a send is awaited, so members are touched afterwards only
    // if this pointer still holds.
    QPointer<SupabaseLibraryRealtimeSignal> self(this);
    if (running_ && subscribed_ && channel_) {
        // The local copy keeps the channel alive if stop() releases it during the send.
        std::shared_ptr<RealtimeChannel> channel = channel_;
        RealtimeSendStatus status = RealtimeSendStatus::error;
        try {
            auto sending = channel->send(kEvent, JsonObject());
            status = co_await sending;
        } catch (...) {
            status = RealtimeSendStatus::error;
        }
        if (status == RealtimeSendStatus::ok) co_return;
        if (!self) co_return;
    }
    std::shared_ptr<RealtimeChannel> courier = client_.channel(topic(userId_), channelOptions());
    // Held back so that the courier channel is removed on failure too, before the caller sees the
    // error.
    std::exception_ptr failure;
    try {
        auto delivering = courier->httpSend(kEvent, JsonObject(), 3000);
        co_await delivering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        try {
            auto removing = client_.removeChannel(courier);
            Q_UNUSED(removing);
        } catch (...) {
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel
