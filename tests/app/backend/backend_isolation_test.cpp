// Two accounts on one backend: neither can read, change, list, download or
// subscribe to the other's rows, objects or topics. Shown through the stand-in and
// directly in SQL, where the same row rules decide (with a positive control, so an
// empty answer means "refused", not "nothing there").

#include <QCryptographicHash>
#include <libpq-fe.h>

#include "app/backend/backend_query.h"
#include "app/backend/backend_realtime.h"
#include "app/backend/backend_storage.h"
#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {
namespace {

const QString kPassword = QStringLiteral("Correct-horse-1");
const QString kFolder = QStringLiteral("0123456789abcdef0123456789abcdef");
// The same id goes into the vault row, the path of the vault object, the vault-sync topic and the
// procedure call, so Bob's attempts name a vault that Alice really has.
const QString kVault = QStringLiteral("fedcba9876543210fedcba9876543210");
// The hash of these bytes is the document's id, the copy's content_hash and the name of the
// library object, so all three agree for as long as they are derived from this constant.
const QByteArray kPdf = "%PDF-1.4 private";

// Gives every test a fresh pair of signed-in accounts, of which only Alice's holds data. Bob's
// stays empty on purpose: a read of his without any filter must then come back empty, and whatever
// shows up in it is Alice's.
class BackendIsolation : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so it is
        // checked here before devices and accounts are made.
        if (IsSkipped() || HasFatalFailure()) return;
        alice_ = device();
        aliceId_ = signUpConfirmed(*alice_.client, uniqueEmail("alice"), kPassword).id;
        bob_ = device();
        bobId_ = signUpConfirmed(*bob_.client, uniqueEmail("bob"), kPassword).id;
        fillAccount(*alice_.client, aliceId_);
    }

    // One row of every table, one object in every bucket.
    void fillAccount(BackendClient& client, const QString& owner) {
        JsonObject profile;
        profile.append(QStringLiteral("id"), owner);
        profile.append(QStringLiteral("display_name"), QStringLiteral("Alice"));
        runTask(client.from(QStringLiteral("profiles")).insert(profile));
        JsonObject folder;
        folder.append(QStringLiteral("owner_id"), owner);
        folder.append(QStringLiteral("id"), kFolder);
        folder.append(QStringLiteral("name"), QStringLiteral("Privado"));
        runTask(client.from(QStringLiteral("library_folders")).insert(folder));
        JsonObject document;
        document.append(QStringLiteral("owner_id"), owner);
        document.append(QStringLiteral("id"), sha256Hex(kPdf));
        document.append(QStringLiteral("name"), QStringLiteral("secreto.pdf"));
        document.append(QStringLiteral("size_bytes"), kPdf.size());
        document.append(QStringLiteral("imported_at"), QStringLiteral("2024-01-01T00:00:00Z"));
        document.append(QStringLiteral("is_favorite"), true);
        runTask(client.from(QStringLiteral("library_documents")).insert(document));
        JsonObject copy = document;
        // The copy starts as the document's row, so "id" is already present and is set with
        // insert(), while content_hash is a new key. The copy gets its own id but still points to
        // the same bytes as the document.
        copy.insert(QStringLiteral("id"), QString(64, QLatin1Char('c')));
        copy.append(QStringLiteral("content_hash"), sha256Hex(kPdf));
        runTask(client.from(QStringLiteral("library_document_copies")).insert(copy));
        JsonObject vault;
        vault.append(QStringLiteral("owner_id"), owner);
        vault.append(QStringLiteral("vault_id"), kVault);
        vault.append(QStringLiteral("envelopes"), JsonArray{JsonValue(JsonObject())});
        vault.append(QStringLiteral("rotation_secret_hash"), QString(64, QLatin1Char('a')));
        runTask(client.from(QStringLiteral("account_vaults")).insert(vault));
        // Each object path begins with the owner's id. The SQL test counts Alice's objects by that
        // first folder and expects exactly 3, so another upload here changes that number.
        runTask(client.storage(QStringLiteral("pdf-quorvel-library")).upload(libraryPath(owner), kPdf, uploadAs("application/pdf")));
        runTask(client.storage(QStringLiteral("pdf-quorvel-avatars")).upload(owner + QStringLiteral("/avatar.jpg"), "jpeg", uploadAs("image/jpeg", true)));
        runTask(client.storage(QStringLiteral("pdf-quorvel-vault")).upload(vaultPath(owner), "sealed", uploadAs("application/octet-stream")));
    }

    static QString libraryPath(const QString& owner) { return owner + QLatin1Char('/') + sha256Hex(kPdf) + QStringLiteral(".pdf"); }
    // Builds owner/vault id/objects/hash.aead. The hash is that of "sealed", the very bytes
    // fillAccount uploads; if one changes without the other, the path no longer matches the
    // content.
    static QString vaultPath(const QString& owner) {
        return owner + QLatin1Char('/') + kVault + QStringLiteral("/objects/") + sha256Hex("sealed") + QStringLiteral(".aead");
    }

    Device alice_;
    Device bob_;
    QString aliceId_;
    QString bobId_;
};

// One table as both the client test and the SQL test see it. The SQL test joins these names into
// the statement text, since identifiers can't be bound as parameters, so they must be plain
// literals.
struct TableCase {
    const char* table;
    const char* key;  // the owner column
    const char* columns;
    const char* changed;  // a column Bob tries to change
};

// Both tests expect Alice to have exactly one row in each table listed, so a table added here also
// needs a row in fillAccount. In profiles the row's own id is the owner.
const std::vector<TableCase> kTables = {
    {"profiles", "id", "id,display_name,avatar_path", "display_name"},
    {"library_folders", "owner_id", "id,name,revision", "name"},
    {"library_documents", "owner_id", "id,name,revision", "name"},
    {"library_document_copies", "owner_id", "id,name,revision", "name"},
    {"account_vaults", "owner_id", "owner_id,vault_id,version", "vault_id"},
};

TEST_F(BackendIsolation, NeitherAccountReachesTheOthersRowsThroughTheStandIn) {
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.table);
        const QString table = QString::fromLatin1(c.table);
        auto mine = alice_.client->from(table);
        // The return values are dropped here, so the test relies on select() and eq() changing the
        // query object itself; get() then runs with the columns and the filter.
        mine.select(QString::fromLatin1(c.columns)).eq(QString::fromLatin1(c.key), aliceId_);
        ASSERT_EQ(runTask(mine.get()).size(), 1u) << "positive control";

        auto peek = bob_.client->from(table);
        peek.select(QString::fromLatin1(c.columns)).eq(QString::fromLatin1(c.key), aliceId_);
        EXPECT_TRUE(runTask(peek.get()).empty());
        auto everything = bob_.client->from(table);
        // No owner filter this time: Bob has no rows of his own, so the row rules alone have to
        // make this empty.
        everything.select(QString::fromLatin1(c.columns));
        EXPECT_TRUE(runTask(everything.get()).empty());

        JsonObject values;
        values.append(QString::fromLatin1(c.changed), QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"));
        auto change = bob_.client->from(table);
        change.select(QString::fromLatin1(c.columns)).eq(QString::fromLatin1(c.key), aliceId_);
        // Two answers count as a refusal. If the rules hide the row, the update matches nothing
        // and returns an empty list; if the role may not write there at all, PostgreSQL reports
        // 42501, insufficient privilege. Another error code fails the test, as it would say
        // nothing about isolation.
        try {
            EXPECT_TRUE(runTask(change.update(values)).empty());
        } catch (const BackendTableError& error) {
            EXPECT_EQ(error.code(), QStringLiteral("42501"));
        }
        EXPECT_EQ(runTask(mine.get()), runTask(mine.get()));
    }
    // Reads the folder's name as Alice after Bob's attempt to overwrite it with the z string,
    // which shows that the update had no effect and not merely that its answer was empty.
    auto folders = alice_.client->from(QStringLiteral("library_folders"));
    folders.select(QStringLiteral("name")).eq(QStringLiteral("owner_id"), aliceId_);
    EXPECT_EQ(runTask(folders.get())[0].asObject().find(u"name")->asString(), QStringLiteral("Privado"));

    // Rows claimed for the other account are refused.
    JsonObject planted;
    planted.append(QStringLiteral("owner_id"), aliceId_);
    // An id that differs from kFolder, so the insert can't fail as a duplicate and 42501 has to
    // come from the claimed owner.
    planted.append(QStringLiteral("id"), QString(32, QLatin1Char('e')));
    planted.append(QStringLiteral("name"), QStringLiteral("Planted"));
    EXPECT_EQ(expectFailure<BackendTableError>([&] { runTask(bob_.client->from(QStringLiteral("library_folders")).insert(planted)); }).code(),
              QStringLiteral("42501"));

    // The Vault procedures act on the caller's own row only.
    JsonObject parameters;
    parameters.append(QStringLiteral("p_vault_id"), kVault);
    parameters.append(QStringLiteral("p_expected_version"), 1);
    parameters.append(QStringLiteral("p_envelopes"), JsonArray{JsonValue(JsonObject()), JsonValue(JsonObject())});
    parameters.append(QStringLiteral("p_rotation_secret"), QString(64, QLatin1Char('0')));
    // Bob passes Alice's real vault id but has no vault row himself. P0001 is the code of a RAISE
    // EXCEPTION in PL/pgSQL, so the procedure ran and turned him down itself; a missing right to
    // call it would give 42501.
    EXPECT_EQ(expectFailure<BackendTableError>([&] {
                  runTask(bob_.client->rpc(QStringLiteral("rotate_account_vault_envelopes"), parameters));
              }).code(),
              QStringLiteral("P0001"));
}

TEST_F(BackendIsolation, NeitherAccountReachesTheOthersObjectsThroughTheStandIn) {
    // The paths contain Alice's id, known only after sign-up, so this list is built inside the
    // test and not as a constant like kTables.
    struct ObjectCase {
        const char* bucket;
        QString path;
        const char* type;
    };
    const std::vector<ObjectCase> objects = {
        {"pdf-quorvel-library", libraryPath(aliceId_), "application/pdf"},
        {"pdf-quorvel-avatars", aliceId_ + QStringLiteral("/avatar.jpg"), "image/jpeg"},
        {"pdf-quorvel-vault", vaultPath(aliceId_), "application/octet-stream"},
    };
    for (const ObjectCase& c : objects) {
        SCOPED_TRACE(c.bucket);
        BackendBucket hers = alice_.client->storage(QString::fromLatin1(c.bucket));
        BackendBucket his = bob_.client->storage(QString::fromLatin1(c.bucket));
        // Ends the test if the object is missing, because the 404 answers below would then prove
        // nothing.
        ASSERT_TRUE(runTask(hers.exists(c.path))) << "positive control";
        EXPECT_FALSE(runTask(his.exists(c.path)));
        // Reading gives 404 and not 403: to Bob an object of Alice's looks the same as one that
        // does not exist.
        EXPECT_EQ(expectFailure<BackendStorageError>([&] { runTask(his.info(c.path)); }).statusCode(), QStringLiteral("404"));
        EXPECT_EQ(expectFailure<BackendStorageError>([&] { runTask(his.download(c.path, {}, 1 << 20)); }).statusCode(),
                  QStringLiteral("404"));
        EXPECT_TRUE(runTask(his.list(aliceId_, StorageListOptions())).empty());
        EXPECT_TRUE(runTask(his.list(QString(), StorageListOptions())).empty());
        // Without upsert the name is already taken, with it the object would be replaced. Both
        // must end in 403, so Bob gets neither a conflict that reveals the object nor a way to
        // overwrite it. The content type is the object's own, which rules it out as the cause.
        for (bool upsert : {false, true}) {
            const auto refused = expectFailure<BackendStorageError>(
                [&] { runTask(his.upload(c.path, QByteArray("overwritten"), uploadAs(c.type, upsert))); });
            EXPECT_EQ(refused.statusCode(), QStringLiteral("403"));
        }
        EXPECT_NE(runTask(hers.download(c.path, {}, 1 << 20)), QByteArray("overwritten"));
    }
}

TEST_F(BackendIsolation, NeitherAccountJoinsOrSendsOnTheOthersTopics) {
    const QString topic = QStringLiteral("library-sync:") + aliceId_;
    auto hers = alice_.client->channel(topic, RealtimeChannelOptions());
    std::vector<QString> heard;
    QObject::connect(hers.get(), &RealtimeChannel::broadcastReceived,
                     [&heard](const QString& event, const JsonObject&) { heard.push_back(event); });
    // Alice is joined before Bob tries anything, so a message of his that got through would land
    // in `heard`.
    hers->subscribe();
    ASSERT_TRUE(waitUntil([&] { return hers->isSubscribed(); }, 10000));

    for (const QString& foreign : {topic, QStringLiteral("vault-sync:") + aliceId_ + QLatin1Char(':') + kVault}) {
        SCOPED_TRACE(foreign.toStdString());
        auto his = bob_.client->channel(foreign, RealtimeChannelOptions());
        // Filled only by a channelError that carries a detail. The wait below needs it non-empty,
        // so an error without text would run into the timeout.
        QString reason;
        QObject::connect(his.get(), &RealtimeChannel::statusChanged,
                         [&reason](RealtimeChannelStatus status, const QString& detail) {
                             if (status == RealtimeChannelStatus::channelError) reason = detail;
                         });
        his->subscribe();
        ASSERT_TRUE(waitUntil([&] { return !reason.isEmpty(); }, 10000));
        EXPECT_FALSE(his->isSubscribed());
        EXPECT_TRUE(reason.contains(QLatin1String("Unauthorized")));
        // The HTTP endpoint needs no joined channel, so a refused join does not cover it and
        // sending has to be refused separately.
        const auto refused = expectFailure<BackendRealtimeError>(
            [&] { runTask(his->httpSend(QStringLiteral("library_changed"), JsonObject(), 3000)); });
        EXPECT_EQ(refused.status(), 403);
        // Bob's channel is removed before the pass ends, because its handler writes to `reason`,
        // which lives only for this pass.
        runTask(bob_.client->removeChannel(his));
    }
    // Alice's own device does reach her channel, and nothing of Bob's arrived.
    auto own = alice_.client->channel(topic, RealtimeChannelOptions());
    runTask(own->httpSend(QStringLiteral("own_change"), JsonObject(), 3000));
    ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }, 5000));
    // Compares the whole list. Bob's attempts used the name "library_changed", so one that had
    // arrived earlier would make the list longer and fail here.
    EXPECT_EQ(heard, std::vector<QString>{QStringLiteral("own_change")});
}

// A connection as the request role of the stand-in, acting as one user at a time.
class Sql {
public:
    // PQconnectdb returns an object even when connecting fails, so callers must check ok() first,
    // and PQfinish is due in either case.
    explicit Sql(const QString& connection) : connection_(PQconnectdb(connection.toUtf8().constData())) {}
    ~Sql() { PQfinish(connection_); }
    bool ok() const { return PQstatus(connection_) == CONNECTION_OK; }

    // For a select count(*), `rows` is 1 whatever the count, and the number itself is in `first`
    // as text: nothing found reads as rows 1, first "0". For an update or delete without
    // returning, `rows` is the number of rows affected.
    struct Outcome {
        QByteArray state;  // empty on success
        int rows = 0;
        QByteArray first;
    };
    // Runs one statement and reports a refusal through `state` instead of throwing. Parameters go
    // as text with no types given, which is why the statements cast with $1::uuid or $1::bigint
    // where needed. The pointers refer to `params`, which outlives the call.
    Outcome run(const QByteArray& sql, const std::vector<QByteArray>& params = {}) {
        std::vector<const char*> values;
        for (const auto& param : params) values.push_back(param.constData());
        PGresult* result = PQexecParams(connection_, sql.constData(), int(values.size()), nullptr, values.data(), nullptr,
                                        nullptr, 0);
        Outcome outcome;
        const auto status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            // PQcmdTuples gives text, and an empty one for commands such as begin, which toInt()
            // turns into 0.
            outcome.rows = status == PGRES_TUPLES_OK ? PQntuples(result) : QByteArray(PQcmdTuples(result)).toInt();
            // Copied into the outcome before PQclear, which frees the memory PQgetvalue points to.
            if (status == PGRES_TUPLES_OK && outcome.rows > 0) outcome.first = PQgetvalue(result, 0, 0);
        } else {
            outcome.state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        }
        PQclear(result);
        return outcome;
    }
    // Starts a transaction as `user` under the row rules.
    void actAs(const QString& user, const QString& topic = {}) {
        // Must come first: the local role and the settings made with `true` last only until the
        // transaction ends. That is also how rollback() removes the identity before the next
        // user's turn.
        run("begin");
        run("set local role authenticated");
        // set_config is used because SET takes no bound parameters. The row rules learn who is
        // asking from `sub` in these claims.
        run("select set_config('request.jwt.claims', $1, true)",
            {QStringLiteral("{\"sub\":\"%1\",\"role\":\"authenticated\"}").arg(user).toUtf8()});
        run("select set_config('realtime.topic', $1, true)", {topic.toUtf8()});
    }
    // Also needed after a refusal: PostgreSQL rejects further statements in a failed transaction
    // until it is rolled back.
    void rollback() { run("rollback"); }

private:
    PGconn* connection_;
};

TEST_F(BackendIsolation, NeitherAccountReachesTheOthersDataInSql) {
    Sql sql(environment_.database);
    ASSERT_TRUE(sql.ok());
    const QByteArray alice = aliceId_.toUtf8();
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.table);
        const QByteArray table = QByteArray("public.") + c.table;
        const QByteArray count = "select count(*) from " + table + " where " + c.key + " = $1::uuid";
        sql.actAs(aliceId_);
        EXPECT_EQ(sql.run(count, {alice}).first, "1") << "positive control";
        sql.rollback();

        sql.actAs(bobId_);
        EXPECT_EQ(sql.run(count, {alice}).first, "0");
        EXPECT_EQ(sql.run("select count(*) from " + table).first, "0");
        // Sets the column to its own value, so no check on the content can be the reason for a
        // refusal. Either the right is missing, 42501, or the rules hide the row and 0 rows
        // change.
        const auto changed = sql.run("update " + table + " set " + c.changed + " = " + c.changed + " where " + c.key +
                                     " = $1::uuid",
                                     {alice});
        EXPECT_TRUE(changed.state == "42501" || (changed.state.isEmpty() && changed.rows == 0)) << changed.state.constData();
        sql.rollback();
        // A new transaction, because the update may have failed. In the aborted one the delete
        // would report 25P02 and hide its real answer.
        sql.actAs(bobId_);
        // Stricter than the update: a row hidden by the rules would give success with 0 rows, so
        // 42501 means that the role has no right to delete from the table.
        EXPECT_EQ(sql.run("delete from " + table + " where " + c.key + " = $1::uuid", {alice}).state, "42501");
        sql.rollback();
    }
    sql.actAs(bobId_);
    EXPECT_EQ(sql.run("insert into public.library_folders (owner_id, id, name) values ($1::uuid, $2, 'x')",
                      {alice, QByteArray(32, 'f')})
                  .state,
              "42501");
    sql.rollback();

    // Storage rows of Alice's objects.
    const QByteArray objects = "select count(*) from storage.objects where (storage.foldername(name))[1] = $1";
    sql.actAs(aliceId_);
    EXPECT_EQ(sql.run(objects, {alice}).first, "3") << "positive control";
    sql.rollback();
    sql.actAs(bobId_);
    EXPECT_EQ(sql.run(objects, {alice}).first, "0");
    EXPECT_EQ(sql.run("insert into storage.objects (bucket_id, name) values ('pdf-quorvel-vault', $1)",
                      {alice + "/" + kVault.toUtf8() + "/objects/x.aead"})
                  .state,
              "42501");
    sql.rollback();

    // Realtime: a message on Alice's topic is visible to Alice only, and only Alice
    // may send there.
    const QByteArray topic = "library-sync:" + alice;
    // Returns how many rows the user sees of a message on Alice's topic, and the error state of
    // sending one there. The message is first inserted as quorvel_realtime, then the role changes
    // within the same transaction, which sees its own uncommitted row; what remains hidden is
    // hidden by the rules. Claims aside, both users run the same steps.
    auto probe = [&](const QString& user) {
        sql.run("begin");
        sql.run("set local role quorvel_realtime");
        const QByteArray id = sql.run("insert into realtime.messages (topic, extension, event) values ($1, 'broadcast', 'x') "
                                      "returning id",
                                      {topic})
                                  .first;
        sql.run("set local role authenticated");
        sql.run("select set_config('request.jwt.claims', $1, true)",
                {QStringLiteral("{\"sub\":\"%1\",\"role\":\"authenticated\"}").arg(user).toUtf8()});
        // Alice's topic is set for Bob too, so the two probes differ in the user alone.
        sql.run("select set_config('realtime.topic', $1, true)", {topic});
        const int visible = sql.run("select 1 from realtime.messages where id = $1::bigint", {id}).rows;
        // Comes last because a refusal aborts the transaction. The rollback then removes both
        // messages.
        const QByteArray sent = sql.run("insert into realtime.messages (topic, extension, event) values ($1, 'broadcast', 'y')",
                                        {topic})
                                    .state;
        sql.rollback();
        return std::make_pair(visible, sent);
    };
    // Alice sees the 1 message and sends without an error; Bob sees 0 and gets 42501.
    EXPECT_EQ(probe(aliceId_), std::make_pair(1, QByteArray()));
    EXPECT_EQ(probe(bobId_), std::make_pair(0, QByteArray("42501")));
}

TEST_F(BackendIsolation, AnObjectsOwnerIsTheAccountThatInsertedIt) {
    Sql sql(environment_.database);
    ASSERT_TRUE(sql.ok());
    const QByteArray alice = aliceId_.toUtf8();
    const QByteArray bob = bobId_.toUtf8();
    // The owner of Alice's uploads, set by the database when the stand-in inserted them.
    sql.actAs(aliceId_);
    EXPECT_EQ(sql.run("select count(*) from storage.objects where owner = $1::uuid", {alice}).first, "3");
    sql.rollback();

    // Bob inserts into his own folder naming Alice, or nobody, as the owner: the row
    // is his all the same, and no update hands it over.
    const QByteArray name = bob + "/" + kVault.toUtf8() + "/objects/" + sha256Hex("bob").toUtf8() + ".aead";
    // `params` must match the placeholders in `insert`: two where an owner is named, otherwise
    // just the object's name.
    struct Case {
        const char* what;
        QByteArray insert;
        std::vector<QByteArray> params;
    };
    const std::vector<Case> cases = {
        {"another account named", "insert into storage.objects (bucket_id, name, owner) values ('pdf-quorvel-vault', $1, $2::uuid) "
                                  "returning owner::text",
         {name, alice}},
        {"no owner named", "insert into storage.objects (bucket_id, name, owner) values ('pdf-quorvel-vault', $1, null) "
                           "returning owner::text",
         {name}},
        {"owner left out", "insert into storage.objects (bucket_id, name) values ('pdf-quorvel-vault', $1) returning owner::text",
         {name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own transaction and is rolled back, so all three can insert the same
        // object name without colliding.
        sql.actAs(bobId_);
        const auto inserted = sql.run(c.insert, c.params);
        EXPECT_TRUE(inserted.state.isEmpty()) << inserted.state.constData();
        // The insert has to succeed and return Bob's id. It is not refused for naming Alice; the
        // owner given is replaced.
        EXPECT_EQ(inserted.first, bob);
        sql.rollback();
    }
    sql.actAs(bobId_);
    // The row has to exist in this same transaction for the update below to find it, hence the
    // assertion.
    ASSERT_TRUE(sql.run("insert into storage.objects (bucket_id, name) values ('pdf-quorvel-avatars', $1)",
                        {bob + "/avatar.jpg"})
                    .state.isEmpty());
    // The returned owner must be Bob although the update asks for Alice. An update that failed or
    // matched nothing would leave `first` empty and fail as well.
    EXPECT_EQ(sql.run("update storage.objects set owner = $1::uuid where name = $2 returning owner::text",
                      {alice, bob + "/avatar.jpg"})
                  .first,
              bob);
    sql.rollback();
}

}  // namespace
}  // namespace quorvel::testing
