#pragma once
// The "a new Vault snapshot is ready" message between the devices of one account,
// over a private realtime broadcast channel per owner and Vault
// ("vault-sync:<owner id>:<vault id>"). It carries no data: listeners list the
// Vault's snapshots again. After the channel was disconnected, the next successful
// subscription calls back once, for messages that may have been missed; rejoining
// itself is the backend client's business.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/vault_sync/vault_auto_sync_coordinator.h"

namespace quorvel {

class BackendClient;
class QuorvelAccountService;
class RealtimeChannel;
enum class RealtimeChannelStatus;

class SupabaseVaultRealtimeSignal final : public QObject, public VaultRemoteChangeSignal {
    Q_OBJECT

public:
    static inline const QString kEvent = QStringLiteral("encrypted_snapshot_ready");

    // FormatError "Invalid PDF QUORVEL account ID." or "Invalid encrypted vault ID."
    // for ids of the wrong form. Opens no connection.
    SupabaseVaultRealtimeSignal(QuorvelAccountService& accounts, BackendClient& client, QString ownerUserId,
                                QString vaultId);
    ~SupabaseVaultRealtimeSignal() override;

    static QString topic(const QString& ownerUserId, const QString& vaultId) {
        return QStringLiteral("vault-sync:") + ownerUserId + QLatin1Char(':') + vaultId;
    }

    // Subscribes, unless started already or the owner is not signed in.
    void start(std::function<void()> onRemoteChange) override;
    void stop() override;
    // Sends the event once through the HTTP endpoint, without subscribing; nothing
    // when the owner is not signed in. Fails when the service refuses it.
    QCoro::Task<void> publish();

    bool started() const { return _started; }

private:
    bool _authorized() const;
    void _onStatus(RealtimeChannel* channel, RealtimeChannelStatus status);
    void _remove(std::shared_ptr<RealtimeChannel> channel);

    QPointer<QuorvelAccountService> accounts_;
    QPointer<BackendClient> client_;
    const QString ownerUserId_;
    const QString vaultId_;
    std::shared_ptr<RealtimeChannel> _channel;
    std::function<void()> onRemoteChange_;
    bool _started = false;
    bool _catchUpPending = false;
};

}  // namespace quorvel
