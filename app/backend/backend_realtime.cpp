/*
 * Keeps a broadcast channel joined over a WebSocket shared with the client's other channels.
 * subscribe hands the channel to the socket, which reports opened and lost connections and passes
 * messages in; sendJoin starts each attempt and handleMessage settles it. The state `errored`
 * doubles as "wants to join": timers, a new connection and an arriving session act on it, and
 * scheduleRejoin spaces out the retries. Acknowledged sends wait in a table keyed by message ref
 * until the reply or a timer wakes them. httpSend stands apart and needs no joined channel.
 */
#include "app/backend/backend_realtime.h"

#include <QElapsedTimer>
#include <QNetworkReply>

#include "app/backend/backend_client.h"
#include "app/backend/backend_errors.h"
#include "app/backend/realtime_socket.h"

namespace quorvel {

namespace {
// Waits for the first, second, third and later retries; the last value repeats.
constexpr int kRejoinDelaysMs[] = {1000, 2000, 5000, 10000};
// Refused joins in a row that exchange the session first; later ones only retry.
constexpr int kMaxRefusedRefreshes = 3;
const QString kGone = QStringLiteral("El cliente del servidor ya no existe");
}  // namespace

RealtimeChannel::RealtimeChannel(BackendClient& client, QString topic, RealtimeChannelOptions options)
    : client_(&client), topic_(std::move(topic)), options_(options) {
    joinTimer_.setSingleShot(true);
    rejoinTimer_.setSingleShot(true);
    // The state changes before the signal and the retry is planned after it. A listener that
    // removes the channel in between leaves the state `removed`, and scheduleRejoin then does
    // nothing.
    connect(&joinTimer_, &QTimer::timeout, this, [this] {
        if (state_ != State::joining) return;
        state_ = State::errored;
        emit statusChanged(RealtimeChannelStatus::timedOut, QStringLiteral("join timed out"));
        scheduleRejoin();
    });
    connect(&rejoinTimer_, &QTimer::timeout, this, [this] {
        if (state_ == State::errored) sendJoin();
    });
}

RealtimeChannel::~RealtimeChannel() = default;

void RealtimeChannel::subscribe() {
    if (state_ != State::created) throw StateError(QStringLiteral("El canal ya se suscribió"));
    if (!client_) throw StateError(kGone);
    // Has to be set before attach, since connectionOpened ignores a channel that is still
    // `created`.
    state_ = State::errored;  // not joined yet; the socket asks it to join
    client_->realtime().attach(*this);
}

void RealtimeChannel::connectionOpened() {
    // `joining` counts too: a join sent over the previous connection gets no answer on this one,
    // so it is sent again under a new ref.
    if (state_ == State::errored || state_ == State::joining) sendJoin();
}

void RealtimeChannel::connectionLost() {
    joinTimer_.stop();
    // A channel already waiting to join stays silent, so one break is reported once. No retry is
    // planned here, because connectionOpened joins again.
    if (state_ != State::joined && state_ != State::joining) return;
    state_ = State::errored;
    emit statusChanged(RealtimeChannelStatus::channelError, QStringLiteral("connection lost"));
}

void RealtimeChannel::sendJoin(bool justRefreshed) {
    // awaitingToken_ keeps a timer or a new connection from starting a second exchange while one
    // is running; refreshThenJoin calls back here when it ends.
    if (!client_ || (state_ != State::errored && state_ != State::joining) || awaitingToken_) return;
    RealtimeSocket& socket = client_->realtime();
    if (!socket.isOpen()) return;  // joins when the connection opens
    const auto& session = client_->currentSession();
    if (!session) {
        // A private channel admits signed-in users only; it joins once one is.
        joinTimer_.stop();
        state_ = State::errored;
        waitingForSession_ = true;
        return;
    }
    waitingForSession_ = false;
    // A session just exchanged is the freshest there is, even where the clocks
    // disagree on whether it is due already.
    if (!justRefreshed && (refreshBeforeJoin_ || client_->refreshDue(*session))) {
        // The channel may come from `joining`, and refreshThenJoin goes on only from `errored`. A
        // join timer left running could report a timeout for an attempt that was given up.
        joinTimer_.stop();
        state_ = State::errored;
        // Nobody awaits this task. The coroutine runs on after the task object is gone and watches
        // over the lifetimes itself.
        auto refreshing = refreshThenJoin();
        Q_UNUSED(refreshing);
        return;
    }
    JsonObject broadcast;
    broadcast.append(QStringLiteral("ack"), options_.ack);
    broadcast.append(QStringLiteral("self"), options_.self);
    JsonObject presence;
    presence.append(QStringLiteral("enabled"), options_.presence);
    JsonObject config;
    config.append(QStringLiteral("broadcast"), broadcast);
    config.append(QStringLiteral("presence"), presence);
    config.append(QStringLiteral("private"), options_.isPrivate);
    JsonObject payload;
    payload.append(QStringLiteral("config"), config);
    payload.append(QStringLiteral("access_token"), session->accessToken);
    // Kept to notice, when the reply comes, that the session changed in the meantime.
    joinToken_ = session->accessToken;
    state_ = State::joining;
    joinRef_ = socket.push(fullTopic(), QStringLiteral("phx_join"), payload, QString());
    // The join's own ref doubles as the channel's join ref.
    joinTimer_.start(client_->options().realtimeTimeoutMs);
}

// The channel or the client can be destroyed while the exchange is under way, so both are held
// through QPointer and no member is touched after the await until `self` was checked.
QCoro::Task<void> RealtimeChannel::refreshThenJoin() {
    QPointer<RealtimeChannel> self(this);
    QPointer<BackendClient> client = client_;
    if (!client) co_return;
    awaitingToken_ = true;
    // After a refusal the join below waits for a session, or uses a newer one.
    auto refreshing = refreshSessionReached(*client);
    const bool reached = co_await refreshing;
    if (!self) co_return;
    awaitingToken_ = false;
    refreshBeforeJoin_ = false;
    if (state_ != State::errored) co_return;  // removed meanwhile
    if (!reached) {
        scheduleRejoin();
        co_return;
    }
    // The flag breaks a loop: if the clocks still call the new session due, a plain sendJoin would
    // exchange it again without end.
    sendJoin(true);
}

void RealtimeChannel::sessionArrived() {
    // Only a channel that found no session reacts. Others keep their pending retry, so a sign-in
    // does not cut their delay short.
    if (!waitingForSession_ || state_ != State::errored) return;
    rejoinTimer_.stop();
    sendJoin();
}

void RealtimeChannel::scheduleRejoin() {
    // A retry already planned keeps its time, so several failures in a row do not push it back or
    // use up a step.
    if (state_ != State::errored || rejoinTimer_.isActive()) return;
    // The index stops at the last entry: attempts 0 to 5 wait 1, 2, 5, 10, 10 and 10 seconds. Only
    // a successful join sets the count back to 0.
    const int index = std::min<int>(rejoinAttempt_, int(std::size(kRejoinDelaysMs)) - 1);
    ++rejoinAttempt_;
    rejoinTimer_.start(kRejoinDelaysMs[index]);
}

void RealtimeChannel::handleMessage(const QString& event, const JsonObject& payload, const QString& ref) {
    if (state_ == State::removed || state_ == State::closed) return;
    if (event == QLatin1String("phx_reply")) {
        const JsonValue* status = payload.find(u"status");
        const bool ok = status && status->isString() && status->asString() == QLatin1String("ok");
        // The ref must be that of the latest join. A late reply to an earlier attempt falls
        // through to the acknowledgements, where it matches nothing.
        if (state_ == State::joining && ref == joinRef_) {
            joinTimer_.stop();
            if (ok) {
                state_ = State::joined;
                rejoinAttempt_ = 0;
                refusedRefreshes_ = 0;
                // The session was exchanged while the join was under way: the server
                // holds the old token, which lapses sooner.
                if (client_ && client_->currentSession() && client_->currentSession()->accessToken != joinToken_ &&
                    client_->realtime().isOpen()) {
                    const auto& session = client_->currentSession();
                    JsonObject token;
                    token.append(QStringLiteral("access_token"), session->accessToken);
                    client_->realtime().push(fullTopic(), QStringLiteral("access_token"), token, joinRef_);
                }
                emit statusChanged(RealtimeChannelStatus::subscribed, QString());
            } else {
                state_ = State::errored;
                // The token may have lapsed or been revoked on the server's side.
                if (refusedRefreshes_ < kMaxRefusedRefreshes) {
                    ++refusedRefreshes_;
                    refreshBeforeJoin_ = true;
                }
                QString reason;
                if (const JsonValue* response = payload.find(u"response"); response && response->isObject()) {
                    if (const JsonValue* text = response->asObject().find(u"reason"); text && text->isString()) {
                        reason = text->asString();
                    }
                }
                emit statusChanged(RealtimeChannelStatus::channelError, reason);
                scheduleRejoin();
            }
            return;
        }
        // An unknown ref yields a null pointer, for example after the send timed out. The entry is
        // not removed here; the woken send does that.
        if (const auto pending = pendingAcks_.value(ref)) {
            pending->ok = ok;
            pending->waiter.wake();
        }
        return;
    }
    if (event == QLatin1String("broadcast") && state_ == State::joined) {
        const JsonValue* name = payload.find(u"event");
        const JsonValue* inner = payload.find(u"payload");
        if (!name || !name->isString()) return;
        // A broadcast without a text name is dropped, but one whose payload is missing or not an
        // object still arrives, with an empty object.
        emit broadcastReceived(name->asString(), inner && inner->isObject() ? inner->asObject() : JsonObject());
        return;
    }
    if (event == QLatin1String("phx_close")) {
        joinTimer_.stop();
        rejoinTimer_.stop();
        state_ = State::closed;
        emit statusChanged(RealtimeChannelStatus::closed, QStringLiteral("closed by the server"));
        // Still held (a listener may have removed it just now): the server ends a
        // channel whose token lapsed or whose session ended, so it joins again, with
        // a fresh token or not at all.
        if (state_ == State::closed && client_) {
            state_ = State::errored;
            scheduleRejoin();
        }
        return;
    }
    // Unlike a refused join, this does not request an exchange; the next join makes one only if
    // the session is due or an earlier refusal asked for it.
    if (event == QLatin1String("phx_error")) {
        joinTimer_.stop();
        state_ = State::errored;
        emit statusChanged(RealtimeChannelStatus::channelError, QStringLiteral("channel error"));
        scheduleRejoin();
    }
}

void RealtimeChannel::markRemoved(bool notify) {
    joinTimer_.stop();
    rejoinTimer_.stop();
    // Read before the state changes, so a second removal, or one of a channel never subscribed,
    // reports nothing.
    const bool wasActive = state_ != State::created && state_ != State::removed;
    state_ = State::removed;
    if (wasActive && notify) emit statusChanged(RealtimeChannelStatus::closed, QStringLiteral("removed"));
}

QCoro::Task<RealtimeSendStatus> RealtimeChannel::send(QString event, JsonObject payload) {
    if (!client_ || state_ != State::joined) co_return RealtimeSendStatus::error;
    QPointer<RealtimeChannel> self(this);
    JsonObject message;
    message.append(QStringLiteral("type"), QStringLiteral("broadcast"));
    message.append(QStringLiteral("event"), event);
    message.append(QStringLiteral("payload"), payload);
    // push returns an empty ref when the message was not sent. The coroutine does not suspend
    // between here and the insert below, so the event loop cannot deliver the reply before its
    // entry exists.
    const QString ref = client_->realtime().push(fullTopic(), QStringLiteral("broadcast"), message, joinRef_);
    if (ref.isEmpty()) co_return RealtimeSendStatus::error;
    if (!options_.ack) co_return RealtimeSendStatus::ok;
    auto pending = std::make_shared<PendingAck>(this);
    pendingAcks_.insert(ref, pending);
    QTimer limit;
    limit.setSingleShot(true);
    // The lambda shares ownership of the entry, and so does this frame, so it outlives the
    // channel's table.
    connect(&limit, &QTimer::timeout, this, [pending] { pending->waiter.wake(); });
    limit.start(client_->options().realtimeTimeoutMs);
    co_await pending->waiter.wait();
    if (!self) co_return RealtimeSendStatus::error;
    pendingAcks_.remove(ref);
    // An empty `ok` means that no reply came and the timer did the waking; false means the server
    // refused.
    if (!pending->ok) co_return RealtimeSendStatus::timedOut;
    co_return *pending->ok ? RealtimeSendStatus::ok : RealtimeSendStatus::error;
}

QCoro::Task<void> RealtimeChannel::httpSend(QString event, JsonObject payload, int timeoutMs) {
    if (!client_) throw StateError(kGone);
    QPointer<BackendClient> client = client_;
    JsonObject message;
    // The HTTP endpoint gets the bare topic, without the "realtime:" prefix that the socket
    // messages carry.
    message.append(QStringLiteral("topic"), topic_);
    message.append(QStringLiteral("event"), event);
    message.append(QStringLiteral("payload"), payload);
    message.append(QStringLiteral("private"), options_.isPrivate);
    JsonObject body;
    body.append(QStringLiteral("messages"), JsonArray{JsonValue(message)});
    BackendClient::HttpRequest request;
    request.method = "POST";
    request.url = client->endpoint(QStringLiteral("realtime/v1/api/broadcast"));
    request.body = writeJson(body);
    request.timeoutMs = timeoutMs;
    QElapsedTimer elapsed;
    elapsed.start();
    BackendClient::HttpResponse response;
    try {
        auto sending = client->send(std::move(request));
        response = co_await sending;
    } catch (const ConnectionError&) {
        // A ConnectionError does not say whether time ran out, so the clock decides: with a limit
        // of 5000 ms, a failure after 12 ms is passed on and one after 5003 ms becomes a
        // TimeoutError.
        if (elapsed.elapsed() >= timeoutMs) throw TimeoutError();
        throw;
    }
    if (response.status >= 200 && response.status < 300) co_return;
    QString text = QStringLiteral("Error del servicio de tiempo real (%1)").arg(response.status);
    try {
        const JsonValue parsed = parseJson(response.body);
        if (parsed.isObject()) {
            if (const JsonValue* value = parsed.asObject().find(u"message"); value && value->isString()) {
                text = value->asString();
            }
        }
    } catch (const FormatError&) {
        // The status alone tells what happened.
    }
    throw BackendRealtimeError(response.status, text);
}

}  // namespace quorvel
