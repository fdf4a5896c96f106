/*
 * Builds REST requests against a database table and turns the answers into JSON rows or
 * exceptions. The chained calls check their arguments at once and only collect text; a request
 * goes out when get, maybeSingle, insert or update joins the collected parts into a URL. From
 * there control passes through free coroutines stacked on each other: sendForJson checks status
 * and syntax, sendForRows the shape of the rows, atMostOne their number. The remote procedure call
 * shares the name check and the lowest of these layers.
 */
#include "app/backend/backend_query.h"

#include <QRegularExpression>

#include "app/backend/backend_client.h"

namespace quorvel {

namespace {

const QString kMalformedAnswer = QStringLiteral("Respuesta del servidor no válida");

// Table, function and filter column names are put into the URL text without escaping here, so this
// check has to come first. The pattern asks for a letter or underscore, then up to 62 more
// letters, digits or underscores: "owner_id" passes, while "1a", "a.b" and an empty name throw an
// ArgumentError that carries `what` as the argument's name.
void checkName(const QString& name, const char* what) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!pattern.match(name).hasMatch()) {
        throw ArgumentError(QString::fromLatin1(what), QStringLiteral("Nombre no válido"), name);
    }
}

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// A filter operand as text: strings as they are, numbers in decimal, booleans.
QString operandOf(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::Type::string: return value.asString();
        case JsonValue::Type::integer: return QString::number(value.asInteger());
        // Seventeen significant digits are enough to read the same double back; 0.1 travels as
        // 0.10000000000000001.
        case JsonValue::Type::real: return QString::number(value.asReal(), 'g', 17);
        case JsonValue::Type::boolean: return value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
        default: break;
    }
    throw ArgumentError(QStringLiteral("value"), QStringLiteral("Un filtro compara con un texto, un número o un booleano"));
}

// The REST layer's refusal ("code", "message", "details", "hint").
[[noreturn]] void throwTableError(int status, const QByteArray& body) {
    // Defaults for a body that is not JSON or lacks a field: a 502 with an HTML page gives the
    // code "502" and the general message. The lambda below replaces a default only with a string,
    // so a numeric "code" leaves it as it is.
    QString code = QString::number(status);
    QString message = QStringLiteral("Error de la base de datos (%1)").arg(status);
    QString details;
    QString hint;
    try {
        const JsonValue parsed = parseJson(body);
        if (parsed.isObject()) {
            const JsonObject& object = parsed.asObject();
            auto text = [&object](const char16_t* key, QString& into) {
                const JsonValue* value = object.find(key);
                if (value && value->isString()) into = value->asString();
            };
            text(u"code", code);
            text(u"message", message);
            text(u"details", details);
            text(u"hint", hint);
        }
    } catch (const FormatError&) {
        // The status alone tells what happened.
    }
    throw BackendTableError(code, status, message, details, hint);
}

// Takes the request by value, because a reference could dangle once the coroutine suspends. An
// empty body in a 2xx answer becomes a null value, which sendForRows turns into an empty list; a
// write that asked for no rows back ends that way.
QCoro::Task<JsonValue> sendForJson(BackendClient* client, BackendClient::HttpRequest request) {
    auto sending = client->send(std::move(request));
    const BackendClient::HttpResponse response = co_await sending;
    if (response.status < 200 || response.status >= 300) throwTableError(response.status, response.body);
    if (response.body.trimmed().isEmpty()) co_return JsonValue();
    try {
        co_return parseJson(response.body);
    } catch (const FormatError&) {
        throw BackendTableError(QString(), response.status, kMalformedAnswer);
    }
}

QCoro::Task<JsonArray> sendForRows(BackendClient* client, BackendClient::HttpRequest request) {
    auto sending = sendForJson(client, std::move(request));
    const JsonValue answer = co_await sending;
    if (answer.isNull()) co_return JsonArray();
    // sendForJson does not hand the status on, so 200 stands here for whichever 2xx status came.
    if (!answer.isArray()) throw BackendTableError(QString(), 200, kMalformedAnswer);
    for (const JsonValue& row : answer.asArray()) {
        if (!row.isObject()) throw BackendTableError(QString(), 200, kMalformedAnswer);
    }
    co_return answer.asArray();
}

// Counts the rows that arrived and adds no limit to the request. A limit(1) set on the query would
// hide a second match instead of raising the error.
QCoro::Task<std::optional<JsonObject>> atMostOne(BackendClient* client, BackendClient::HttpRequest request) {
    auto rows = sendForRows(client, std::move(request));
    const JsonArray found = co_await rows;
    if (found.size() > 1) {
        throw BackendTableError(QStringLiteral("PGRST116"), 406,
                                QStringLiteral("JSON object requested, multiple (or no) rows returned"));
    }
    if (found.empty()) co_return std::nullopt;
    co_return found.front().asObject();
}

}  // namespace

BackendQuery::BackendQuery(BackendClient& client, QString table) : client_(&client), table_(std::move(table)) {
    // The parameter was moved from in the initializer list, so the check reads the member.
    checkName(table_, "table");
}

BackendQuery& BackendQuery::select(const QString& columns) {
    const QString trimmed = columns.trimmed();
    if (trimmed != QLatin1String("*")) {
        // Empty parts are kept by the split, so an empty list or "a,,b" throws, as does a "*"
        // among names. columns_ is assigned only after the loop, which leaves an earlier selection
        // intact when a name is refused.
        for (const QString& column : trimmed.split(QLatin1Char(','))) checkName(column.trimmed(), "columns");
    }
    columns_ = trimmed;
    return *this;
}

BackendQuery& BackendQuery::filter(const QString& column, const char* op, const JsonValue& value) {
    checkName(column, "column");
    // In SQL a comparison with null by = or <> is never true, so eq with null has to become
    // "is.null" and neq "not.is.null".
    if (value.isNull()) {
        filters_.append({column, QLatin1String(op) == QLatin1String("neq") ? QStringLiteral("not.is.null")
                                                                             : QStringLiteral("is.null")});
        return *this;
    }
    filters_.append({column, QLatin1String(op) + QLatin1Char('.') + operandOf(value)});
    return *this;
}

BackendQuery& BackendQuery::eq(const QString& column, const JsonValue& value) { return filter(column, "eq", value); }
BackendQuery& BackendQuery::neq(const QString& column, const JsonValue& value) { return filter(column, "neq", value); }
BackendQuery& BackendQuery::lt(const QString& column, const JsonValue& value) { return filter(column, "lt", value); }
BackendQuery& BackendQuery::lte(const QString& column, const JsonValue& value) { return filter(column, "lte", value); }
BackendQuery& BackendQuery::gt(const QString& column, const JsonValue& value) { return filter(column, "gt", value); }
BackendQuery& BackendQuery::gte(const QString& column, const JsonValue& value) { return filter(column, "gte", value); }

BackendQuery& BackendQuery::isNull(const QString& column) {
    checkName(column, "column");
    filters_.append({column, QStringLiteral("is.null")});
    return *this;
}

BackendQuery& BackendQuery::notNull(const QString& column) {
    checkName(column, "column");
    filters_.append({column, QStringLiteral("not.is.null")});
    return *this;
}

BackendQuery& BackendQuery::order(const QString& column, bool ascending, BackendNulls nulls) {
    checkName(column, "column");
    QString term = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nulls == BackendNulls::first) term += QStringLiteral(".nullsfirst");
    if (nulls == BackendNulls::last) term += QStringLiteral(".nullslast");
    order_.append(term);
    return *this;
}

BackendQuery& BackendQuery::range(qint64 from, qint64 to) {
    if (from < 0 || to < from) throw RangeError(QStringLiteral("range"));
    // Both ends count: range(200, 399) gives offset 200 and limit 200.
    offset_ = from;
    limit_ = to - from + 1;
    return *this;
}

BackendQuery& BackendQuery::limit(qint64 count) {
    if (count < 0) throw RangeError(QStringLiteral("limit"));
    // An offset set by range stays. Of range and limit, the later call decides the number of rows.
    limit_ = count;
    return *this;
}

QString BackendQuery::encodedQuery(bool forRead) const {
    QStringList items;
    if (columns_) items.append(QStringLiteral("select=") + encoded(*columns_));
    // Filters are a list and not a map, so two on one column both travel: gte 1 and lt 5 on "n"
    // give "n=gte.1&n=lt.5". Only the condition is encoded; a text "a&b" becomes "eq.a%26b" and
    // cannot start a new parameter.
    for (const auto& [column, condition] : filters_) items.append(column + QLatin1Char('=') + encoded(condition));
    // Order, limit and offset go with reads alone; a write ignores them even when they were set.
    if (forRead) {
        if (!order_.isEmpty()) items.append(QStringLiteral("order=") + encoded(order_.join(QLatin1Char(','))));
        if (limit_) items.append(QStringLiteral("limit=") + QString::number(*limit_));
        if (offset_) items.append(QStringLiteral("offset=") + QString::number(*offset_));
    }
    return items.join(QLatin1Char('&'));
}

// Not a coroutine itself: the URL is complete before the task is returned, and the task holds the
// request and the client pointer but not this object. Turning it into a coroutine that reads
// members after a suspension would tie it to the query's lifetime.
QCoro::Task<JsonArray> BackendQuery::get() const {
    BackendClient::HttpRequest request;
    request.url = client_->endpoint(QStringLiteral("rest/v1/") + table_, encodedQuery(true));
    return sendForRows(client_, std::move(request));
}

QCoro::Task<std::optional<JsonObject>> BackendQuery::maybeSingle() const {
    BackendClient::HttpRequest request;
    request.url = client_->endpoint(QStringLiteral("rest/v1/") + table_, encodedQuery(true));
    return atMostOne(client_, std::move(request));
}

QCoro::Task<JsonArray> BackendQuery::insert(const JsonValue& rows) const {
    const bool valid = rows.isObject() || (rows.isArray() && !rows.asArray().empty());
    // Thrown from the call itself, before there is a task to await.
    if (!valid) throw ArgumentError(QStringLiteral("rows"), QStringLiteral("Se inserta un objeto o una lista de objetos"));
    return write("POST", rows);
}

QCoro::Task<JsonArray> BackendQuery::update(const JsonObject& values) const {
    // Without a filter the PATCH would address the whole table.
    if (filters_.isEmpty()) throw ArgumentError(QStringLiteral("filters"), QStringLiteral("Un cambio necesita un filtro"));
    if (values.empty()) throw ArgumentError(QStringLiteral("values"), QStringLiteral("No hay nada que cambiar"));
    return write("PATCH", values);
}

// `body` may be a temporary converted from update's JsonObject. It is serialized before this plain
// function returns, so the running task keeps no reference to it.
QCoro::Task<JsonArray> BackendQuery::write(const QByteArray& method, const JsonValue& body) const {
    BackendClient::HttpRequest request;
    request.method = method;
    request.url = client_->endpoint(QStringLiteral("rest/v1/") + table_, encodedQuery(false));
    request.body = writeJson(body);
    // Whether select was called decides if the server sends rows back; without it the empty answer
    // becomes an empty list.
    request.headers.append({QByteArray("Prefer"), QByteArray(columns_ ? "return=representation" : "return=minimal")});
    return sendForRows(client_, std::move(request));
}

// Unlike insert and update this is a coroutine, so a refused name surfaces when the task is
// awaited. Name and parameters are taken by value to live in its frame.
QCoro::Task<JsonValue> BackendClient::rpc(QString name, JsonObject parameters) {
    checkName(name, "name");
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint(QStringLiteral("rest/v1/rpc/") + name);
    request.body = writeJson(parameters);
    auto sending = sendForJson(this, std::move(request));
    co_return co_await sending;
}

}  // namespace quorvel
