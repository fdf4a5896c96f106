/*
 * Runs SQL over a single libpq connection and turns failed statements into PgError. asUser() and
 * asService() open a Transaction, take on a role, run the work and commit; if anything throws
 * first, the Transaction's destructor rolls back. Role and claims are set for the transaction
 * only, so they do not carry over to the next request on the same connection.
 */
#include "database.h"

#include <QDebug>

namespace standin {

PgError::PgError(QByteArray sqlState, QString message, QString detail, QString hint)
    : std::runtime_error(sqlState.toStdString() + ": " + message.toStdString()),
      sqlState_(std::move(sqlState)),
      message_(std::move(message)),
      detail_(std::move(detail)),
      hint_(std::move(hint)) {}

// Copies the bytes, so they outlive the result. An SQL null comes back as empty bytes too;
// isNull() tells them apart.
QByteArray PgResult::value(int row, int column) const {
    return QByteArray(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column));
}

Database::Database(QByteArray connectionInfo) : connectionInfo_(std::move(connectionInfo)) { connect(); }

Database::~Database() {
    if (connection_) PQfinish(connection_);
}

void Database::connect() {
    if (connection_) PQfinish(connection_);
    connection_ = PQconnectdb(connectionInfo_.constData());
    if (PQstatus(connection_) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(connection_)).trimmed();
        throw PgError("08006", message, {}, {});
    }
    // No statement may run away with the server: every one of them ends within 10 s.
    exec("set statement_timeout = '10s'");
    // Both timeouts belong to the database session, so every new connection has to set them again.
    exec("set idle_in_transaction_session_timeout = '30s'");
}

bool Database::ensureConnected() {
    // A connection still inside a transaction, for example after a failed rollback, is replaced as
    // well. Both checks read libpq's local state without asking the server.
    if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) == PQTRANS_IDLE) return true;
    try {
        connect();
        return true;
    } catch (const PgError& error) {
        qWarning("database connection lost: %s", error.what());
        return false;
    }
}

PgResult Database::exec(const char* sql, const PgParams& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    lengths.reserve(params.size());
    for (const auto& param : params) {
        // An empty optional becomes a null pointer, which libpq sends as SQL null; an empty byte
        // array stays an empty string.
        values.push_back(param ? param->constData() : nullptr);
        lengths.push_back(param ? int(param->size()) : 0);
    }
    PGresult* raw = PQexecParams(connection_, sql, int(params.size()), nullptr, values.data(), lengths.data(),
                                 nullptr, 0);
    // Takes ownership before the status is checked, so the throws below also free the result.
    PgResult result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    if (!raw) throw PgError("08006", QString::fromUtf8(PQerrorMessage(connection_)).trimmed(), {}, {});
    auto field = [raw](int code) { return QString::fromUtf8(PQresultErrorField(raw, code)); };
    QByteArray state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
    // Errors raised by libpq itself, such as a lost connection, carry no SQLSTATE.
    if (state.isEmpty()) state = "XX000";
    throw PgError(state, field(PG_DIAG_MESSAGE_PRIMARY), field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

void Database::actAs(const RequestIdentity& identity) {
    // Role names are the stand-in's own constants, never request text.
    if (identity.role != "anon" && identity.role != "authenticated") throw PgError("42501", "unknown role", {}, {});
    exec(QByteArray("set local role ") + identity.role);
    // SET takes no parameters, so the claims go through set_config(); its `true` limits them to
    // the current transaction.
    exec("select set_config('request.jwt.claims', $1, true)", {identity.claimsJson});
}

QByteArray Database::quoteIdentifier(const QByteArray& name) {
    // libpq adds the surrounding quotes and doubles inner ones: a"b becomes "a""b". The buffer is
    // libpq's and must go back through PQfreemem.
    char* quoted = PQescapeIdentifier(connection_, name.constData(), size_t(name.size()));
    if (!quoted) throw PgError("42602", QString::fromUtf8(PQerrorMessage(connection_)).trimmed(), {}, {});
    QByteArray result(quoted);
    PQfreemem(quoted);
    return result;
}

Database::Transaction::Transaction(Database& database) : database_(database) { database_.exec("begin"); }

Database::Transaction::~Transaction() {
    if (done_) return;
    try {
        database_.exec("rollback");
    } catch (const PgError&) {
        // The connection is gone; the next request reconnects.
    }
}

void Database::Transaction::commit() {
    database_.exec("commit");
    // Set only after the commit succeeded, so a commit that throws is still followed by a
    // rollback.
    done_ = true;
}

}  // namespace standin
