/*
 * Reads headers, query values and JSON bodies from a request and builds simple replies. A body
 * that cannot be used ends the request by throwing the caller's own reply.
 */
#include "http_support.h"

namespace standin {

QByteArray Request::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins when a header is repeated.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

std::optional<QString> Request::queryValue(const QString& key) const {
    // Tells a missing key from one with an empty value, as in "?key=".
    if (!query.hasQueryItem(key)) return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

Reply Reply::json(int status, const QJsonDocument& document) {
    return rawJson(status, document.toJson(QJsonDocument::Compact));
}

Reply Reply::rawJson(int status, QByteArray body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    reply.contentType.clear();
    return reply;
}

QJsonObject parseObjectBody(const Request& request, const Reply& onError) {
    // A blank body counts as {}, so callers must check for missing fields themselves; "[]" is
    // refused.
    if (request.body.trimmed().isEmpty()) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) throw ReplyFailure(onError);
    return document.object();
}

}  // namespace standin
