#pragma once
// The stand-in's one connection to PostgreSQL.
//
// Every statement is sent with its values as parameters; the only text that goes
// into SQL is identifiers checked by the caller and quoted here, and type names read
// from the database's own catalog. Requests are served one at a time on the event
// loop, so one connection suffices.

#include <QByteArray>
#include <QString>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace standin {

// A failed statement, with the fields the database reported.
class PgError : public std::runtime_error {
public:
    PgError(QByteArray sqlState, QString message, QString detail, QString hint);
    const QByteArray& sqlState() const { return sqlState_; }
    const QString& message() const { return message_; }
    const QString& detail() const { return detail_; }
    const QString& hint() const { return hint_; }

private:
    QByteArray sqlState_;
    QString message_;
    QString detail_;
    QString hint_;
};

class PgResult {
public:
    explicit PgResult(PGresult* result) : result_(result, &PQclear) {}
    int rows() const { return PQntuples(result_.get()); }
    bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
    QByteArray value(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(value(row, column)); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

using PgParams = std::vector<std::optional<QByteArray>>;

// Who a transaction acts for: a request role and the claims of its token.
struct RequestIdentity {
    QByteArray role = "anon";  // "anon" or "authenticated"
    QByteArray claimsJson = "{}";
    QString userId;     // empty for anon
    QString sessionId;  // empty for anon
    qint64 expiresAt = 0;
};

class Database {
public:
    explicit Database(QByteArray connectionInfo);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    PgResult exec(const char* sql, const PgParams& params = {});
    PgResult exec(const QByteArray& sql, const PgParams& params = {}) { return exec(sql.constData(), params); }

    // Runs `work` in a transaction acting as `identity` under the row rules; commits
    // when it returns, rolls back when it throws (and rethrows).
    template <typename Work>
    auto asUser(const RequestIdentity& identity, Work&& work) {
        return inTransaction([&] { actAs(identity); }, std::forward<Work>(work));
    }

    // The same under one of the service roles of the stand-in (sign-in service).
    template <typename Work>
    auto asService(const char* role, Work&& work) {
        return inTransaction([&] { exec(QByteArray("set local role ") + quoteIdentifier(role)); }, std::forward<Work>(work));
    }

    // Takes on the identity inside the current transaction (role and claims).
    void actAs(const RequestIdentity& identity);

    QByteArray quoteIdentifier(const QByteArray& name);

    // Opens the connection again after it broke; true when it is usable.
    bool ensureConnected();

    class Transaction {
    public:
        explicit Transaction(Database& database);
        ~Transaction();
        void commit();

    private:
        Database& database_;
        bool done_ = false;
    };

private:
    void connect();

    template <typename Enter, typename Work>
    auto inTransaction(Enter&& enter, Work&& work) {
        Transaction transaction(*this);
        enter();
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            transaction.commit();
        } else {
            auto result = work();
            transaction.commit();
            return result;
        }
    }

    QByteArray connectionInfo_;
    PGconn* connection_ = nullptr;
};

}  // namespace standin
