/*
 * Listens for and sends an empty broadcast on the topic of one owner and Vault. Starting joins the
 * channel and keeps a callback, which runs on a matching event or on the first subscription after
 * an interruption. Sign-in is checked again before each callback and before sending, since it can
 * change while the object lives. Sending does not need a started listener and leaves its state
 * alone.
 */
#include "app/vault_sync/supabase_vault_realtime_signal.h"

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/backend/backend_realtime.h"
#include "app/core/errors.h"
#include "app/vault_sync/vault_owner_check.h"

namespace quorvel {

namespace {

// With `self` off, a device does not hear its own broadcast on this channel and so does not react
// to its own message.
RealtimeChannelOptions channelOptions() {
    RealtimeChannelOptions options;
    options.isPrivate = true;
    options.ack = false;
    options.self = false;
    options.presence = false;
    return options;
}

// How long a publish waits for the realtime service's answer.
constexpr int kPublishTimeoutMs = 10000;

}  // namespace

SupabaseVaultRealtimeSignal::SupabaseVaultRealtimeSignal(QuorvelAccountService& accounts, BackendClient& client,
                                                         QString ownerUserId, QString vaultId)
    : accounts_(&accounts), client_(&client), ownerUserId_(std::move(ownerUserId)), vaultId_(std::move(vaultId)) {
    // The members are tested because the parameters have already been moved from.
    if (!isVaultOwnerId(ownerUserId_)) throw FormatError(QStringLiteral("Invalid PDF QUORVEL account ID."));
    if (!isVaultId(vaultId_)) throw FormatError(QStringLiteral("Invalid encrypted vault ID."));
}

SupabaseVaultRealtimeSignal::~SupabaseVaultRealtimeSignal() { stop(); }

bool SupabaseVaultRealtimeSignal::_authorized() const {
    return isSignedInVaultOwner(accounts_.data(), client_.data(), ownerUserId_);
}

void SupabaseVaultRealtimeSignal::start(std::function<void()> onRemoteChange) {
    // A refused start leaves `_started` false, so it can be tried again after sign-in. While
    // started, a second call is ignored and the first callback stays.
    if (_started || !_authorized()) return;
    _started = true;
    _catchUpPending = false;
    onRemoteChange_ = std::move(onRemoteChange);
    std::shared_ptr<RealtimeChannel> channel = client_->channel(topic(ownerUserId_, vaultId_), channelOptions());
    _channel = channel;
    // The handlers capture a plain pointer because a shared one, stored in the channel's own
    // connections, would keep the channel alive. It also serves to ignore signals from a channel
    // that is no longer current.
    RealtimeChannel* raw = channel.get();
    connect(raw, &RealtimeChannel::broadcastReceived, this, [this, raw](const QString& event, const JsonObject&) {
        if (event != kEvent || !_started || _channel.get() != raw || !_authorized()) return;
        if (onRemoteChange_) onRemoteChange_();
    });
    connect(raw, &RealtimeChannel::statusChanged, this,
            [this, raw](RealtimeChannelStatus status, const QString&) { _onStatus(raw, status); });
    channel->subscribe();
}

// The first subscription makes no callback if no other status came before it. Subscribed, closed,
// subscribed gives one callback, at the third step.
void SupabaseVaultRealtimeSignal::_onStatus(RealtimeChannel* channel, RealtimeChannelStatus status) {
    if (!_started || _channel.get() != channel) return;
    if (status == RealtimeChannelStatus::subscribed) {
        const bool catchUp = _catchUpPending;
        // Cleared before the callback runs, so one interruption leads to at most one catch-up.
        _catchUpPending = false;
        if (catchUp && _authorized() && onRemoteChange_) onRemoteChange_();
    } else {
        _catchUpPending = true;
    }
}

void SupabaseVaultRealtimeSignal::_remove(std::shared_ptr<RealtimeChannel> channel) {
    if (!channel) return;
    // Disconnected first, so status changes caused by the removal do not reach this object.
    QObject::disconnect(channel.get(), nullptr, this, nullptr);
    if (!client_) return;
    try {
        auto removing = client_->removeChannel(channel);
        Q_UNUSED(removing);
    } catch (...) {
    }
}

void SupabaseVaultRealtimeSignal::stop() {
    _started = false;
    _catchUpPending = false;
    onRemoteChange_ = nullptr;
    // The member is emptied before removal, so calling stop again, as the destructor does, finds
    // no channel and does nothing.
    _remove(std::exchange(_channel, nullptr));
}

QCoro::Task<void> SupabaseVaultRealtimeSignal::publish() {
    if (!_authorized()) co_return;
    // Copied to a local because this object may be destroyed during the send; after the await only
    // locals are used.
    QPointer<BackendClient> client = client_;
    std::shared_ptr<RealtimeChannel> courier = client->channel(topic(ownerUserId_, vaultId_), channelOptions());
    std::exception_ptr failure;
    try {
        auto sending = courier->httpSend(kEvent, JsonObject(), kPublishTimeoutMs);
        co_await sending;
    } catch (...) {
        // Held back so the channel is removed first, then rethrown to the caller.
        failure = std::current_exception();
    }
    if (client) {
        try {
            auto removing = client->removeChannel(courier);
            Q_UNUSED(removing);
        } catch (...) {
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel
