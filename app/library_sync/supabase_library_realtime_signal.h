#pragma once
// The per-account "library changed" message between devices, over a private
// realtime broadcast channel ("library-sync:<user id>"). It carries no data. A
// device that hears it, or that may have missed messages (a resubscription, a
// first subscription that took long), calls back; publishing falls back to the
// REST broadcast endpoint when the channel is not joined or the send is not
// acknowledged.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/library_sync/library_remote_change_signal.h"

namespace quorvel {

class BackendClient;
class QuorvelAccountService;
class RealtimeChannel;
enum class RealtimeChannelStatus;

class SupabaseLibraryRealtimeSignal final : public QObject, public LibraryRemoteChangeSignal {
    Q_OBJECT

public:
    static inline const QString kEvent = QStringLiteral("library_changed");
    static constexpr qint64 kCatchUpAfterMicros = 30000000;

    // FormatError "Invalid PDF QUORVEL account ID." for a user id that is not a
    // lower-case UUID. Opens no connection. `nowMicros` is the clock (tests).
    SupabaseLibraryRealtimeSignal(QuorvelAccountService& accounts, BackendClient& client, QString userId,
                                  std::function<qint64()> nowMicros = {});
    ~SupabaseLibraryRealtimeSignal() override;

    static QString topic(const QString& userId) { return QStringLiteral("library-sync:") + userId; }

    void start(std::function<void()> onChanged) override;
    void stop() override;
    QCoro::Task<void> publish() override;

    bool running() const { return running_; }
    bool subscribed() const { return subscribed_; }
    // The delay of the pending reconnection in ms, or none.
    std::optional<int> pendingReconnectMs() const;

private:
    bool authorized() const;
    void connectChannel();
    void onStatus(RealtimeChannel* channel, RealtimeChannelStatus status);
    void scheduleReconnect();
    void dropChannel(std::shared_ptr<RealtimeChannel> channel);

    QuorvelAccountService& accounts_;
    BackendClient& client_;
    const QString userId_;
    std::function<qint64()> nowMicros_;
    std::shared_ptr<RealtimeChannel> channel_;
    std::unique_ptr<QTimer> reconnectTimer_;
    std::function<void()> onChanged_;
    std::optional<qint64> startedAt_;
    bool running_ = false;
    bool subscribed_ = false;
    bool hasSubscribed_ = false;
    int reconnectAttempt_ = 0;
};

}  // namespace quorvel
