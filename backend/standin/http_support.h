#pragma once
// What the stand-in's services see of a request and give back as a reply.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <optional>
#include <stdexcept>

#include "database.h"

namespace standin {

struct Request {
    QByteArray method;          // "GET", "POST", ...
    QStringList path;           // decoded segments after the service prefix
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString peer;               // the client's address
    QByteArray bearer;          // the token of "Authorization: Bearer ...", or empty
    RequestIdentity identity;   // anon unless a valid token came with the request
    bool tokenRejected = false; // a token came but is invalid, expired or revoked

    // A header's value by case-insensitive name; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The query value of `key` (decoded), or none.
    std::optional<QString> queryValue(const QString& key) const;
};

struct Reply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A file to send as the body (downloads), in place of `body`.
    QString filePath;
    qint64 fileSize = 0;

    static Reply json(int status, const QJsonDocument& document);
    static Reply json(int status, const QJsonObject& object) { return json(status, QJsonDocument(object)); }
    static Reply rawJson(int status, QByteArray body);
    static Reply empty(int status);
};

// A failure that ends a request with this reply.
class ReplyFailure : public std::runtime_error {
public:
    explicit ReplyFailure(Reply reply) : std::runtime_error("reply"), reply_(std::move(reply)) {}
    const Reply& reply() const { return reply_; }

private:
    Reply reply_;
};

// The JSON object of a request body; a body that is not one is a failure with
// `onError`.
QJsonObject parseObjectBody(const Request& request, const Reply& onError);

}  // namespace standin
