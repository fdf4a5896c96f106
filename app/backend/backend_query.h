#pragma once
// One request against one table of the backend, built step by step:
//
//     BackendQuery query = client.from(QStringLiteral("library_folders"));
//     query.select(QStringLiteral("id,name,revision")).eq(QStringLiteral("owner_id"), ownerId)
//          .order(QStringLiteral("id"), false, BackendNulls::last).range(0, 199);
//     auto listing = query.get();
//     JsonArray rows = co_await listing;
//
// Names are checked here (letters, digits, underscores); values travel as encoded
// query parameters or in the JSON body, never as part of a name. The query object
// may go away once a request was started: the request keeps what it needs.

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "app/core/json.h"

namespace quorvel {

class BackendClient;

enum class BackendNulls { unspecified, first, last };

class BackendQuery {
public:
    BackendQuery(BackendClient& client, QString table);

    // The columns to read, or to return from an insert or update ("a,b,c" or "*").
    // Without it, inserts and updates return nothing.
    BackendQuery& select(const QString& columns);
    BackendQuery& eq(const QString& column, const JsonValue& value);
    BackendQuery& neq(const QString& column, const JsonValue& value);
    BackendQuery& lt(const QString& column, const JsonValue& value);
    BackendQuery& lte(const QString& column, const JsonValue& value);
    BackendQuery& gt(const QString& column, const JsonValue& value);
    BackendQuery& gte(const QString& column, const JsonValue& value);
    BackendQuery& isNull(const QString& column);
    BackendQuery& notNull(const QString& column);
    BackendQuery& order(const QString& column, bool ascending = true, BackendNulls nulls = BackendNulls::unspecified);
    // Rows `from` to `to`, both included, counted from 0.
    BackendQuery& range(qint64 from, qint64 to);
    BackendQuery& limit(qint64 count);

    // The matching rows.
    QCoro::Task<JsonArray> get() const;
    // Zero or one row; more is a BackendTableError "PGRST116".
    QCoro::Task<std::optional<JsonObject>> maybeSingle() const;
    // Inserts one row (an object) or several (an array of objects with the same keys);
    // no upsert. The selected columns of the new rows, or nothing without `select`.
    QCoro::Task<JsonArray> insert(const JsonValue& rows) const;
    // Sets `values` on every row that matches the filters (at least one filter is
    // required); the selected columns of the changed rows.
    QCoro::Task<JsonArray> update(const JsonObject& values) const;

private:
    BackendQuery& filter(const QString& column, const char* op, const JsonValue& value);
    QString encodedQuery(bool forRead) const;
    QCoro::Task<JsonArray> write(const QByteArray& method, const JsonValue& body) const;

    BackendClient* client_;
    QString table_;
    std::optional<QString> columns_;
    QList<QPair<QString, QString>> filters_;  // column, "op.value"
    QList<QString> order_;
    std::optional<qint64> offset_;
    std::optional<qint64> limit_;
};

}  // namespace quorvel
