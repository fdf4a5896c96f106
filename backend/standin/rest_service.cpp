/*
 * Serves reads, inserts, updates and function calls on the database's `public` schema, driven by
 * the path, query string and JSON body of a request. `handle` settles the caller's identity, caps
 * the body and routes by path and method; the chosen handler then builds SQL and runs it inside
 * `asUser` under that identity. Names from the request are matched against a pattern and quoted,
 * while filter values and bodies travel as parameters, so placeholder numbers and parameter order
 * must agree. PostgreSQL itself produces the JSON of the rows. Refusals found while building SQL
 * are thrown as `ReplyFailure`; a `PgError` becomes a reply whose status follows from its
 * SQLSTATE.
 */
#include "rest_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace standin {

namespace {

// Serves both as the default and as the ceiling of `limit`: a request for 50000 rows gets at most
// 10000, without an error.
constexpr qint64 kMaxRows = 10000;
constexpr qsizetype kMaxBody = 1024 * 1024;
constexpr int kMaxInsertRows = 1000;

// Empty details or hint become JSON null, so all four keys are present in each error body.
Reply restError(int status, const QByteArray& code, const QString& message, const QString& details = {},
                const QString& hint = {}) {
    QJsonObject body;
    body.insert(QLatin1String("code"), QString::fromLatin1(code));
    body.insert(QLatin1String("message"), message);
    body.insert(QLatin1String("details"), details.isEmpty() ? QJsonValue() : QJsonValue(details));
    body.insert(QLatin1String("hint"), hint.isEmpty() ? QJsonValue() : QJsonValue(hint));
    return Reply::json(status, body);
}

// Throws instead of returning a reply, so that helpers deep inside an `asUser` callback can give
// up without passing an error back through each caller.
[[noreturn]] void fail(int status, const QByteArray& code, const QString& message) {
    throw ReplyFailure(restError(status, code, message));
}

// Capital letters do not match, so a table or column with a mixed-case name cannot be reached. The
// pattern takes one first character and up to 62 more; 63 is the length at which PostgreSQL by
// default cuts names.
bool isIdentifier(QStringView name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

// Throws on a bad name, so a caller that must return its own answer, as `callProcedure` does,
// tests with `isIdentifier` first.
QByteArray identifier(Database& database, QStringView name) {
    if (!isIdentifier(name)) fail(400, "PGRST100", QStringLiteral("Invalid name: ") + name.toString());
    return database.quoteIdentifier(name.toUtf8());
}

// "a,b,c" or "*", each name qualified by `alias`.
QByteArray columnList(Database& database, const QString& text, const QByteArray& alias) {
    // The star counts only as the whole text: in "id,*" it is taken for a name and refused, and so
    // is the empty name in "a,,b".
    if (text.isEmpty() || text == QLatin1String("*")) return alias + ".*";
    QByteArray list;
    for (const QString& name : text.split(QLatin1Char(','))) {
        if (!list.isEmpty()) list += ", ";
        list += alias + '.' + identifier(database, name.trimmed());
    }
    return list;
}

// Pieces of one statement. Each is empty or starts with its own space and keyword, so they can be
// joined as they are; `params` holds the filter values in the order of their placeholders.
struct Clauses {
    QByteArray where;
    QByteArray order;
    QByteArray limit;
    PgParams params;
};

// Query keys that are not filters. A column with one of these names therefore cannot be filtered
// on. `columns` is merely passed over: `insert` takes its column names from the keys of the body.
const QSet<QString>& reservedKeys() {
    static const QSet<QString> keys{QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("limit"),
                                    QStringLiteral("offset"), QStringLiteral("columns")};
    return keys;
}

// Too large a number is lowered to `maximum`, not refused: "20000" with a maximum of 10000 gives
// 10000. Empty text, "-1" and anything longer than 12 characters are refused.
qint64 nonNegative(const QString& text, qint64 maximum) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || text.size() > 12) fail(400, "PGRST100", QStringLiteral("Invalid number: ") + text);
    return std::min(value, maximum);
}

// Filters, order and range of the query string. Values travel as parameters.
Clauses clausesOf(Database& database, const Request& request, const QByteArray& alias, int firstParameter) {
    // `firstParameter` is the number of the first filter's placeholder: 1 for a read, 2 for an
    // update, whose body is already $1.
    Clauses clauses;
    QByteArrayList conditions;
    // A key may occur more than once, and each occurrence adds a condition: "age=gte.18&age=lt.65"
    // selects a range.
    const auto items = request.query.queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        if (reservedKeys().contains(key)) continue;
        const QByteArray column = alias + '.' + identifier(database, key);
        QStringView rest(value);
        bool negate = false;
        if (rest.startsWith(QLatin1String("not."))) {
            negate = true;
            rest = rest.sliced(4);
        }
        // The first dot ends the operator and later ones belong to the operand: "not.eq.1.5" has
        // lost its "not." by now, and "eq.1.5" splits into "eq" and "1.5". With "eq." the operand
        // is the empty string.
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        if (dot < 0) fail(400, "PGRST100", QStringLiteral("Invalid filter: ") + key);
        const QStringView op = rest.first(dot);
        const QStringView operand = rest.sliced(dot + 1);
        QByteArray condition;
        // The words null, true and false are SQL keywords here and cannot be bound as parameters,
        // so they are written into the statement from this fixed set.
        if (op == QLatin1String("is")) {
            if (operand == QLatin1String("null")) condition = column + " is null";
            else if (operand == QLatin1String("true")) condition = column + " is true";
            else if (operand == QLatin1String("false")) condition = column + " is false";
            else fail(400, "PGRST100", QStringLiteral("Invalid filter: ") + key);
        } else {
            // The request's word is looked up, not copied, so the operators that reach the SQL are
            // the ones in this table.
            static const QHash<QString, QByteArray> comparisons{
                {QStringLiteral("eq"), "="},  {QStringLiteral("neq"), "<>"}, {QStringLiteral("lt"), "<"},
                {QStringLiteral("lte"), "<="}, {QStringLiteral("gt"), ">"},  {QStringLiteral("gte"), ">="}};
            const auto found = comparisons.find(op.toString());
            if (found == comparisons.end()) fail(400, "PGRST100", QStringLiteral("Invalid filter: ") + key);
            clauses.params.push_back(operand.toUtf8());
            // The value was pushed just above and is already counted, hence the minus one: with
            // `firstParameter` 2, the first filter gets 2 + 1 - 1 = $2 and the next $3.
            condition = column + ' ' + *found + " $" + QByteArray::number(firstParameter + int(clauses.params.size()) - 1);
        }
        // The parentheses make `not` cover the whole comparison. A row whose column is null
        // matches neither "eq.5" nor "not.eq.5", since both come out as null.
        conditions.append(negate ? "not (" + condition + ")" : condition);
    }
    // Stays empty when there is no filter; `update` relies on that to refuse a change of the whole
    // table.
    if (!conditions.isEmpty()) clauses.where = " where " + conditions.join(" and ");

    if (const auto order = request.queryValue(QStringLiteral("order"))) {
        QByteArrayList terms;
        for (const QString& term : order->split(QLatin1Char(','))) {
            const QStringList parts = term.trimmed().split(QLatin1Char('.'));
            QByteArray sql = alias + '.' + identifier(database, parts.value(0));
            // Words are appended in the order given, so the direction has to precede the placing
            // of nulls, as in SQL: "age.desc.nullslast" becomes the quoted column followed by
            // "desc nulls last".
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const QString& word = parts[i];
                if (word == QLatin1String("asc")) sql += " asc";
                else if (word == QLatin1String("desc")) sql += " desc";
                else if (word == QLatin1String("nullsfirst")) sql += " nulls first";
                else if (word == QLatin1String("nullslast")) sql += " nulls last";
                else fail(400, "PGRST100", QStringLiteral("Invalid order: ") + term);
            }
            terms.append(sql);
        }
        clauses.order = " order by " + terms.join(", ");
    }
    // Both numbers have been parsed and bounded before they are written into the SQL as text. A
    // limit of 0 is valid and yields no rows.
    const qint64 limit = nonNegative(request.queryValue(QStringLiteral("limit")).value_or(QString::number(kMaxRows)), kMaxRows);
    const qint64 offset = nonNegative(request.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")), 1000000000);
    clauses.limit = " limit " + QByteArray::number(limit) + " offset " + QByteArray::number(offset);
    return clauses;
}

// Maps an SQLSTATE to an HTTP status. The exact codes must be tested before the class prefixes
// further down: 23505, a duplicate key, is a 409, while 23502, a null in a required column, falls
// through to the "23" prefix and gives 400. A denied permission is 401 for an anonymous caller,
// who may still sign in, and 403 for others.
int statusOf(const QByteArray& state, bool anonymous) {
    if (state == "23505" || state == "23503" || state == "40001") return 409;
    if (state == "42501") return anonymous ? 401 : 403;
    if (state == "42P01" || state == "42883") return 404;
    if (state == "57014") return 504;
    if (state.startsWith("08")) return 503;
    if (state.startsWith("22") || state.startsWith("23") || state.startsWith("42") || state == "P0001" ||
        state == "P0002" || state == "21000") {
        return 400;
    }
    return 500;
}

// A substring test, because the header may hold several preferences: "return=representation,
// count=exact" satisfies this and `wantsExactCount` alike.
bool wantsRepresentation(const Request& request) {
    return request.header("prefer").contains("return=representation");
}

bool wantsExactCount(const Request& request) { return request.header("prefer").contains("count=exact"); }

// "Accept: application/vnd.pgrst.object+json": the answer is the one row itself.
bool wantsObject(const Request& request) {
    return request.header("accept").toLower().contains("application/vnd.pgrst.object+json");
}

// The rows as the client asked for them: the array, or its single row as an object.
// Anything but one row is refused, and a write that made it is rolled back (the
// refusal is thrown inside the transaction).
Reply rowsReply(const Request& request, int status, const QByteArray& rowsJson) {
    if (!wantsObject(request)) return Reply::rawJson(status, rowsJson);
    // The SQL turns an empty result into "[]", so no rows shows here as an array of size 0. The
    // array form above is passed on as PostgreSQL wrote it; this one is parsed and written again.
    const QJsonArray rows = QJsonDocument::fromJson(rowsJson).array();
    if (rows.size() != 1) {
        throw ReplyFailure(restError(406, "PGRST116", QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                                     QStringLiteral("The result contains %1 rows").arg(rows.size())));
    }
    Reply reply = Reply::json(status, rows.first().toObject());
    reply.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
    return reply;
}

void checkTable(Database& database, const QByteArray& table) {
    // Gives a 404 that names the table before any statement on it is built. The kinds are tables,
    // views, materialized views, partitioned and foreign tables, so an index or a sequence is not
    // found. The lookup does not test the caller's rights; a table they may not use passes here
    // and fails later with 42501.
    const PgResult found = database.exec(
        "select 1 from pg_catalog.pg_class where relnamespace = 'public'::regnamespace and relname = $1 "
        "and relkind in ('r', 'v', 'm', 'p', 'f')",
        {table});
    if (found.rows() == 0) {
        fail(404, "PGRST205", QStringLiteral("Could not find the table 'public.%1' in the schema cache")
                                  .arg(QString::fromUtf8(table)));
    }
}

}  // namespace

Reply RestService::handle(Request& request) {
    // Must come first, since the handlers run their SQL as `request.identity`. States other than
    // the two refused below go on, and the database decides what the caller may do.
    const TokenState state = context_.identify(request);
    if (state == TokenState::invalid || state == TokenState::revoked) {
        return restError(401, "PGRST301", state == TokenState::revoked ? QStringLiteral("Session not found")
                                                                       : QStringLiteral("JWT expired or invalid"));
    }
    if (request.body.size() > kMaxBody) return restError(413, "PGRST413", QStringLiteral("Request body too large"));
    try {
        // Functions are called by POST alone; a GET of "rpc/name" falls through to the 404 for its
        // two path segments.
        if (request.path.size() == 2 && request.path[0] == QLatin1String("rpc") && request.method == "POST") {
            return callProcedure(request, request.path[1]);
        }
        if (request.path.size() != 1 || !isIdentifier(request.path[0])) {
            return restError(404, "PGRST125", QStringLiteral("Invalid path"));
        }
        const QByteArray table = request.path[0].toUtf8();
        // HEAD is a read without the body (the server leaves it out).
        if (request.method == "GET" || request.method == "HEAD") return select(request, table);
        if (request.method == "POST") return insert(request, table);
        if (request.method == "PATCH") return update(request, table);
        return restError(405, "PGRST117", QStringLiteral("Unsupported method"));
    } catch (const PgError& error) {
        // Any role but "authenticated" counts as anonymous here, which matters for 42501 alone.
        const bool anonymous = request.identity.role != "authenticated";
        return restError(statusOf(error.sqlState(), anonymous), error.sqlState(), error.message(), error.detail(),
                         error.hint());
    }
}

Reply RestService::select(const Request& request, const QByteArray& table) {
    Database& database = context_.database;
    return database.asUser(request.identity, [&] {
        checkTable(database, table);
        const Clauses clauses = clausesOf(database, request, "target", 1);
        const QByteArray columns = columnList(database, request.queryValue(QStringLiteral("select")).value_or(QString()), "target");
        // Shared by the page query and the count below. It holds the filters but neither order nor
        // limit, so the count covers all matching rows and can reuse the same parameters.
        const QByteArray from = " from public." + database.quoteIdentifier(table) + " as target" + clauses.where;
        // Order and limit apply in the inner select, before the rows are gathered, so the outer
        // count is that of the page. `json_agg` over no rows gives null, which `coalesce` turns
        // into an empty array.
        const QByteArray sql = "select coalesce(json_agg(row_to_json(r)), '[]')::text, count(*) from (select " + columns +
                               from + clauses.order + clauses.limit + ") r";
        const PgResult result = database.exec(sql, clauses.params);
        Reply reply = rowsReply(request, 200, result.value(0, 0));
        // The range of rows answered, and the total when asked for.
        const qint64 rows = result.text(0, 1).toLongLong();
        // `clausesOf` has already refused an offset that is not a number, so this second parse
        // does not fail.
        const qint64 offset = request.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toLongLong();
        // The total costs a second query over all matches, so it is run on request and is "*"
        // otherwise.
        const QByteArray total =
            wantsExactCount(request) ? database.exec("select count(*)" + from, clauses.params).value(0, 0) : QByteArray("*");
        // The end is inclusive: 5 rows from offset 20 give "20-24", and with a total of 25 the
        // header reads "20-24/25". Without rows the range is "*".
        const QByteArray range = rows > 0 ? QByteArray::number(offset) + '-' + QByteArray::number(offset + rows - 1) : "*";
        reply.headers.append({"Content-Range", range + '/' + total});
        return reply;
    });
}

Reply RestService::insert(const Request& request, const QByteArray& table) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // The body is checked in full before `asUser`, so a malformed one costs no database work.
    if (parseError.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray())) {
        return restError(400, "PGRST102", QStringLiteral("Invalid body"));
    }
    // A single object becomes an array of one, so that both forms share the path below.
    QJsonArray rows = document.isArray() ? document.array() : QJsonArray{document.object()};
    if (rows.isEmpty() || rows.size() > kMaxInsertRows) return restError(400, "PGRST102", QStringLiteral("Invalid body"));
    QStringList keys;
    for (const QJsonValue& row : std::as_const(rows)) {
        if (!row.isObject() || row.toObject().isEmpty()) return restError(400, "PGRST102", QStringLiteral("Invalid body"));
        QStringList rowKeys = row.toObject().keys();
        rowKeys.sort();
        // The first row sets the columns for the whole statement. Rows must agree because
        // `json_populate_recordset` fills a missing key with null, which would be inserted in
        // place of the column's default.
        if (keys.isEmpty()) keys = rowKeys;
        if (rowKeys != keys) return restError(400, "PGRST102", QStringLiteral("All object keys must match"));
    }
    Database& database = context_.database;
    return database.asUser(request.identity, [&] {
        checkTable(database, table);
        QByteArray names;
        QByteArray values;
        // Builds two lists in step, the target columns and their sources. Columns absent from the
        // body stay out of both and get their defaults.
        for (const QString& key : std::as_const(keys)) {
            const QByteArray quoted = identifier(database, key);
            names += (names.isEmpty() ? "" : ", ") + quoted;
            values += QByteArray(values.isEmpty() ? "" : ", ") + "source." + quoted;
        }
        const bool representation = wantsRepresentation(request);
        // PostgreSQL demands the right to read each column named in `returning`. The constant
        // names none, so a role that may insert but not read can still write when it asks for no
        // rows back.
        const QByteArray returning =
            representation ? columnList(database, request.queryValue(QStringLiteral("select")).value_or(QString()), "target")
                           : QByteArray("1 as inserted");
        const QByteArray quotedTable = "public." + database.quoteIdentifier(table);
        // The null cast to the table's type gives the JSON rows that table's column types, so
        // PostgreSQL does the conversion. The insert sits in a `with` because it cannot stand in a
        // `from` directly.
        const QByteArray sql = "with written as (insert into " + quotedTable + " as target (" + names + ") select " +
                               values + " from json_populate_recordset(null::" + quotedTable +
                               ", $1::json) as source returning " + returning +
                               ") select coalesce(json_agg(row_to_json(written)), '[]')::text from written";
        const QByteArray written =
            database.exec(sql, {QJsonDocument(rows).toJson(QJsonDocument::Compact)}).value(0, 0);
        return representation ? rowsReply(request, 201, written) : Reply::empty(201);
    });
}

Reply RestService::update(const Request& request, const QByteArray& table) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // An empty object is refused as it would leave nothing to assign.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || document.object().isEmpty()) {
        return restError(400, "PGRST102", QStringLiteral("Invalid body"));
    }
    Database& database = context_.database;
    return database.asUser(request.identity, [&] {
        checkTable(database, table);
        // Numbering starts at 2 because $1 is the body. Reserved keys add no condition, so a
        // request with just a `limit` has an empty `where` and is refused below.
        const Clauses clauses = clausesOf(database, request, "target", 2);
        // A change of every row is never what a client means.
        if (clauses.where.isEmpty()) fail(400, "21000", QStringLiteral("UPDATE requires a WHERE clause"));
        QByteArray assignments;
        const QStringList keys = document.object().keys();
        for (const QString& key : keys) {
            const QByteArray quoted = identifier(database, key);
            // Only keys present in the body are assigned. The record from `json_populate_record`
            // has null for the others, and assigning those would wipe columns the client did not
            // mention; an explicit JSON null does set its column to null.
            assignments += (assignments.isEmpty() ? "" : ", ") + quoted + " = source." + quoted;
        }
        const bool representation = wantsRepresentation(request);
        const QByteArray returning =
            representation ? columnList(database, request.queryValue(QStringLiteral("select")).value_or(QString()), "target")
                           : QByteArray("1 as updated");
        const QByteArray quotedTable = "public." + database.quoteIdentifier(table);
        // The range applies to reads only; an update changes every matching row.
        const QByteArray sql = "with written as (update " + quotedTable + " as target set " + assignments +
                               " from json_populate_record(null::" + quotedTable + ", $1::json) as source" +
                               clauses.where + " returning " + returning +
                               ") select coalesce(json_agg(row_to_json(written)), '[]')::text from written";
        // The order must match the numbering above: with the filter "id=eq.7" the list is the
        // body, then "7" for $2.
        PgParams params{document.toJson(QJsonDocument::Compact)};
        params.insert(params.end(), clauses.params.begin(), clauses.params.end());
        const QByteArray written = database.exec(sql, params).value(0, 0);
        // No match is not an error: the answer is 204, or an empty array when rows were asked for,
        // unless the client wants a single object.
        return representation ? rowsReply(request, 200, written) : Reply::empty(204);
    });
}

Reply RestService::callProcedure(const Request& request, const QString& name) {
    QJsonObject arguments;
    // A blank body means no arguments, so a function without required parameters can be called
    // with none.
    if (!request.body.trimmed().isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return restError(400, "PGRST102", QStringLiteral("Invalid body"));
        }
        arguments = document.object();
    }
    // One answer for a malformed name, an unknown function and arguments that fit no candidate; it
    // lists the argument names that were sent.
    auto missing = [&] {
        QStringList names = arguments.keys();
        return restError(404, "PGRST202",
                         QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                             .arg(name, names.join(QLatin1String(", "))));
    };
    if (!isIdentifier(name)) return missing();
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!isIdentifier(it.key())) return missing();
    }
    Database& database = context_.database;
    return database.asUser(request.identity, [&]() -> Reply {
        // The procedure whose named parameters the arguments match: every argument
        // names a parameter, and every parameter without a default has an argument.
        const PgResult candidates = database.exec(
            "select p.pronargs, p.pronargdefaults, p.proretset, p.prorettype = 'pg_catalog.void'::regtype, "
            "array_to_json(coalesce(p.proargnames[1:p.pronargs], '{}'))::text, "
            "array_to_json(array(select pg_catalog.format_type(t, null) from unnest(p.proargtypes) t))::text "
            "from pg_catalog.pg_proc p where p.pronamespace = 'public'::regnamespace and p.proname = $1 "
            "and p.prokind = 'f'",
            {name.toUtf8()});
        // Overloaded functions share a name, so there may be several candidates; the first whose
        // parameters fit is called.
        for (int row = 0; row < candidates.rows(); ++row) {
            const int count = candidates.text(row, 0).toInt();
            const int defaults = candidates.text(row, 1).toInt();
            const QJsonArray names = QJsonDocument::fromJson(candidates.value(row, 4)).array();
            const QJsonArray types = QJsonDocument::fromJson(candidates.value(row, 5)).array();
            // A function whose parameters have no names yields an empty name list and is skipped,
            // since arguments are matched by name. One without parameters has zero of each and
            // passes.
            if (names.size() != count || types.size() != count) continue;
            bool fits = true;
            for (auto it = arguments.begin(); it != arguments.end() && fits; ++it) {
                fits = names.contains(it.key());
            }
            // PostgreSQL allows defaults at the end of the parameter list only, so the first
            // `count - defaults` are required: with 3 parameters and 1 default, the first two must
            // be given.
            for (int i = 0; i < count - defaults && fits; ++i) fits = arguments.contains(names[i].toString());
            if (!fits) continue;

            QByteArray call;
            PgParams params;
            // Goes through the parameters in declared order and leaves out those not given, which
            // then take their defaults; named notation makes such gaps possible. With a, b and c
            // declared and b omitted, a is $1 and c is $2.
            for (int i = 0; i < count; ++i) {
                const QString parameter = names[i].toString();
                if (!arguments.contains(parameter)) continue;
                const QJsonValue value = arguments.value(parameter);
                if (value.isNull()) {
                    params.push_back(std::nullopt);
                } else if (value.isString()) {
                    params.push_back(value.toString().toUtf8());
                } else {
                    // `QJsonDocument` writes arrays and objects but not bare values, so the value
                    // is wrapped and the brackets cut off: 42 becomes "[42]", and the middle 4 - 2
                    // = 2 characters are "42".
                    QJsonArray holder{value};
                    QByteArray text = QJsonDocument(holder).toJson(QJsonDocument::Compact);
                    params.push_back(text.mid(1, text.size() - 2));
                }
                // The type name comes from the catalog, not from the request.
                call += (call.isEmpty() ? "" : ", ") + database.quoteIdentifier(parameter.toUtf8()) + " => $" +
                        QByteArray::number(params.size()) + "::text::" + types[i].toString().toUtf8();
            }
            const QByteArray function = "public." + database.quoteIdentifier(name.toUtf8()) + "(" + call + ")";
            const bool returnsSet = candidates.value(row, 2) == "t";
            const bool returnsVoid = candidates.value(row, 3) == "t";
            // All three forms return one row with the JSON text in the second column, which the
            // reply below reads. A new form must keep to that.
            QByteArray sql;
            if (returnsVoid) {
                sql = "select " + function + ", 'null'::text";
            } else if (returnsSet) {
                // The alias stands for a whole result, so rows with several columns become objects
                // and plain values stay plain.
                sql = "select 1, coalesce(json_agg(result), '[]')::text from " + function + " as result";
            } else {
                // `to_json` of an SQL null is itself null, so `coalesce` supplies the JSON word
                // and the reply has a valid body.
                sql = "select 1, coalesce(to_json(" + function + "), 'null'::json)::text";
            }
            return Reply::rawJson(200, database.exec(sql, params).value(0, 1));
        }
        return missing();
    });
}

}  // namespace standin
