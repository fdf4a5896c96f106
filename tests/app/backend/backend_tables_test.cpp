// Tables and remote procedures through the client, against the application's
// schema: filters, order and ranges, revisions kept by the database, and the codes
// of refusals (duplicate key, missing reference, a rule of the backend, a missing
// table or procedure).

#include <QCryptographicHash>

#include "app/backend/backend_query.h"
#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {
namespace {

const QString kPassword = QStringLiteral("Correct-horse-1");

// Makes a repeatable id of lowercase hex digits: seed 1 starts 7, a, d, 0, because (7 + 3i) % 16
// gives 7, 10, 13, 0. Seeds that differ by a multiple of 16 give the same text, so hex(32, 1)
// equals hex(32, 17). Ids that must differ within a test need seeds that differ modulo 16.
QString hex(int length, int seed) {
    QString text;
    for (int i = 0; i < length; ++i) text += QLatin1Char("0123456789abcdef"[(seed * 7 + i * 3) % 16]);
    return text;
}

// Builds the columns a client sends for a folder. Revision and timestamps are left out because the
// database fills them in.
JsonObject folderRow(const QString& owner, const QString& id, const QString& name,
                     const std::optional<QString>& parent = std::nullopt) {
    JsonObject row;
    row.append(QStringLiteral("owner_id"), owner);
    row.append(QStringLiteral("id"), id);
    // A folder without a parent sends an explicit null, not a missing key.
    row.append(QStringLiteral("parent_id"), parent ? JsonValue(*parent) : JsonValue());
    row.append(QStringLiteral("name"), name);
    return row;
}

// Only the owner, id and folder vary; the rest is fixed filler. The id passed in is 64 digits
// long, against 32 for a folder.
JsonObject documentRow(const QString& owner, const QString& id, const std::optional<QString>& folder) {
    JsonObject row;
    row.append(QStringLiteral("owner_id"), owner);
    row.append(QStringLiteral("id"), id);
    row.append(QStringLiteral("folder_id"), folder ? JsonValue(*folder) : JsonValue());
    row.append(QStringLiteral("name"), QStringLiteral("Informe.PDF"));
    row.append(QStringLiteral("size_bytes"), 1234);
    row.append(QStringLiteral("imported_at"), QStringLiteral("2024-05-01T10:00:00.000Z"));
    row.append(QStringLiteral("last_opened_at"), QStringLiteral("2024-05-01T10:00:00.000Z"));
    row.append(QStringLiteral("is_favorite"), false);
    return row;
}

// Each test works as a newly signed-up account, whose id goes into the rows it inserts and into
// most of its filters.
class BackendTables : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it must be checked again
        // before the sign-up.
        if (IsSkipped() || HasFatalFailure()) return;
        phone_ = device();
        owner_ = signUpConfirmed(*phone_.client, uniqueEmail("tables"), kPassword).id;
    }

    // Starts a new query for each request. Filters collect on the query object, so reusing one
    // would carry over its earlier conditions.
    BackendQuery table(const char* name) { return phone_.client->from(QString::fromLatin1(name)); }

    Device phone_;
    QString owner_;
};

// Includes revision, deleted_at and updated_at, which folderRow() doesn't send, so the tests can
// read what the database put there.
const char* kFolderColumns = "id,name,parent_id,revision,deleted_at,updated_at";

TEST_F(BackendTables, InsertSelectAndCompareAndSetUpdate) {
    const QString folder = hex(32, 1);
    // The select list makes the insert return the row as stored, with the columns set by the
    // database.
    const JsonArray inserted = runTask(table("library_folders").select(QLatin1String(kFolderColumns)).insert(folderRow(owner_, folder, QStringLiteral("Facturas"))));
    ASSERT_EQ(inserted.size(), 1u);
    const JsonObject& row = inserted[0].asObject();
    EXPECT_EQ(row.find(u"revision")->asInteger(), 1);
    EXPECT_TRUE(row.find(u"deleted_at")->isNull());
    EXPECT_FALSE(row.find(u"updated_at")->asString().isEmpty());

    // Without a select list an insert returns nothing.
    EXPECT_TRUE(runTask(table("library_folders").insert(folderRow(owner_, hex(32, 2), QStringLiteral("Otra")))).empty());

    JsonObject rename;
    rename.append(QStringLiteral("name"), QStringLiteral("Facturas 2024"));
    // The revision the caller saw must still hold.
    auto update = [&](qint64 expected) {
        auto query = table("library_folders");
        // These calls change query itself, so the update below goes out with all the filters
        // although the result of the chain is dropped.
        query.select(QLatin1String(kFolderColumns))
            .eq(QStringLiteral("owner_id"), owner_)
            .eq(QStringLiteral("id"), folder)
            .eq(QStringLiteral("revision"), expected)
            .isNull(QStringLiteral("deleted_at"));
        return runTask(query.update(rename));
    };
    // The row is at revision 1, so the filter matches and the database raises it to 2.
    const JsonArray changed = update(1);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].asObject().find(u"revision")->asInteger(), 2);
    EXPECT_EQ(changed[0].asObject().find(u"name")->asString(), QStringLiteral("Facturas 2024"));
    // The same call now matches no row. A lost race therefore shows as an empty result, not as an
    // error, and callers have to check for it.
    EXPECT_TRUE(update(1).empty());

    // A revision sent by a client is ignored; the database keeps its own.
    JsonObject forged;
    forged.append(QStringLiteral("revision"), 99);
    auto forging = table("library_folders");
    forging.eq(QStringLiteral("id"), folder);
    // The request fails with 42501, insufficient privilege, and the read below still finds
    // revision 2.
    const auto refused = expectFailure<BackendTableError>([&] { runTask(forging.update(forged)); });
    EXPECT_EQ(refused.code(), QStringLiteral("42501"));

    auto reading = table("library_folders");
    reading.select(QStringLiteral("id,revision")).eq(QStringLiteral("owner_id"), owner_).eq(QStringLiteral("id"), folder);
    // maybeSingle() gives the row, or an empty result when none matches; more than one row is an
    // error.
    const auto one = runTask(reading.maybeSingle());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->find(u"revision")->asInteger(), 2);
}

TEST_F(BackendTables, FiltersOrderAndRanges) {
    JsonArray rows;
    for (int i = 0; i < 7; ++i) rows.push_back(folderRow(owner_, hex(32, 10 + i), QStringLiteral("F%1").arg(i)));
    // Seven rows go out in a single insert. Their ids start with 6, d, 4, b, 2, 9 and 0, so
    // insertion order is not sorted order.
    runTask(table("library_folders").insert(rows));

    auto page = [&](qint64 from, qint64 to) {
        auto query = table("library_folders");
        // Both pages need the same order, or the ranges would cut different sequences. The false
        // asks for descending ids.
        query.select(QStringLiteral("id"))
            .eq(QStringLiteral("owner_id"), owner_)
            .order(QStringLiteral("id"), false, BackendNulls::last)
            .range(from, to);
        return runTask(query.get());
    };
    // Both ends of a range are included, so 0 to 4 is five rows. The range 5 to 9 asks for five
    // more and gets the two that are left.
    const JsonArray first = page(0, 4);
    const JsonArray second = page(5, 9);
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 2u);
    QStringList ids;
    for (const auto& row : first) ids.append(row.asObject().find(u"id")->asString());
    for (const auto& row : second) ids.append(row.asObject().find(u"id")->asString());
    QStringList sorted = ids;
    // std::greater sorts descending, to match the order asked of the database.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    EXPECT_EQ(ids, sorted);

    // Keyset paging: the rows after the last one seen.
    auto after = table("library_folders");
    // In descending order the ids start d, b, 9, 6, 4, 2, 0. The fifth, ids[4], starts with 4,
    // which leaves the two starting with 2 and 0.
    after.select(QStringLiteral("id")).eq(QStringLiteral("owner_id"), owner_).lt(QStringLiteral("id"), ids[4])
        .order(QStringLiteral("id"), false);
    EXPECT_EQ(runTask(after.get()).size(), 2u);

    auto several = table("library_folders");
    several.select(QStringLiteral("id")).eq(QStringLiteral("owner_id"), owner_);
    // The filter matches all seven folders, and maybeSingle() refuses to pick one.
    const auto tooMany = expectFailure<BackendTableError>([&] { runTask(several.maybeSingle()); });
    EXPECT_EQ(tooMany.code(), QStringLiteral("PGRST116"));

    auto none = table("library_folders");
    // Seed 99 equals 3 modulo 16, while the seeds 10 to 16 used above give 10 to 15 and 0, so no
    // row has this id.
    none.select(QStringLiteral("id")).eq(QStringLiteral("owner_id"), owner_).eq(QStringLiteral("id"), hex(32, 99));
    EXPECT_FALSE(runTask(none.maybeSingle()));

    // Values with the characters of the query syntax travel as values.
    auto odd = table("library_folders");
    // Commas, dots and parentheses belong to the filter syntax, and &, =, + and % to the URL. Left
    // unescaped they would split or change the filter; here the request succeeds and simply
    // matches nothing.
    odd.select(QStringLiteral("id")).eq(QStringLiteral("name"), QStringLiteral("a,b&c=d.e(f)+g %"));
    EXPECT_TRUE(runTask(odd.get()).empty());
}

TEST_F(BackendTables, RefusalsKeepTheDatabaseCodes) {
    const QString folder = hex(32, 30);
    runTask(table("library_folders").insert(folderRow(owner_, folder, QStringLiteral("Una"))));
    // The calls capture the test's locals by reference and run only in the loop below, while those
    // locals are still alive.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* code;
    };
    // The folder inserted above makes the first case a duplicate. Codes of five characters are the
    // database's own SQLSTATE values, and those starting with PGRST come from the REST layer
    // before a statement runs.
    const std::vector<Case> cases = {
        {"duplicate key", [&] { runTask(table("library_folders").insert(folderRow(owner_, folder, QStringLiteral("Una")))); },
         "23505"},
        {"missing parent",
         [&] { runTask(table("library_folders").insert(folderRow(owner_, hex(32, 31), QStringLiteral("Hija"), hex(32, 32)))); },
         "23503"},
        {"missing folder of a document",
         [&] { runTask(table("library_documents").insert(documentRow(owner_, hex(64, 33), hex(32, 34)))); }, "23503"},
        {"unknown table", [&] { runTask(table("library_nothing").get()); }, "PGRST205"},
        {"unknown procedure", [&] { runTask(phone_.client->rpc(QStringLiteral("no_such_procedure"), JsonObject())); },
         "PGRST202"},
        {"procedure with unknown parameters",
         [&] {
             // A procedure is looked up by its name together with its parameter names, so an
             // existing name with a wrong parameter gives the same code as an unknown procedure.
             JsonObject parameters;
             parameters.append(QStringLiteral("p_nothing"), 1);
             runTask(phone_.client->rpc(QStringLiteral("rotate_account_vault_envelopes"), parameters));
         },
         "PGRST202"},
        {"a rule of the backend",
         [&] {
             // These parameter names do match, so the procedure runs and raises its own exception,
             // P0001. The account has no vault at this point.
             JsonObject parameters;
             parameters.append(QStringLiteral("p_vault_id"), hex(32, 35));
             parameters.append(QStringLiteral("p_expected_version"), 1);
             parameters.append(QStringLiteral("p_envelopes"), JsonArray{JsonValue(JsonObject())});
             parameters.append(QStringLiteral("p_rotation_secret"), hex(64, 36));
             runTask(phone_.client->rpc(QStringLiteral("rotate_account_vault_envelopes"), parameters));
         },
         "P0001"},
        {"a value outside the form of its column",
         [&] {
             auto query = table("library_folders");
             query.eq(QStringLiteral("id"), folder);
             JsonObject invalid;
             // The 32 digits include letters, so upper case really changes the id. No folder has
             // that id either, but the column's check is reported before the missing reference.
             invalid.append(QStringLiteral("parent_id"), folder.toUpper());
             runTask(query.update(invalid));
         },
         "23514"},
    };
    // The trace names the failing case, which matters because some cases share a code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = expectFailure<BackendTableError>(c.call);
        EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
    }
}

TEST_F(BackendTables, VaultEnvelopesChangeOnlyThroughTheProcedures) {
    const QString vault = hex(32, 40);
    const QString secret = hex(64, 41);
    // The hash is taken over the 32 decoded bytes, not the 64 hex digits. A hash of the text would
    // not match the secret that the rotation below sends.
    const QByteArray secretBytes = QByteArray::fromHex(secret.toLatin1());
    const QString secretHash = QString::fromLatin1(QCryptographicHash::hash(secretBytes, QCryptographicHash::Sha256).toHex());
    JsonObject envelope;
    envelope.append(QStringLiteral("version"), 1);
    envelope.append(QStringLiteral("id"), hex(32, 42));
    JsonObject row;
    row.append(QStringLiteral("owner_id"), owner_);
    row.append(QStringLiteral("vault_id"), vault);
    row.append(QStringLiteral("envelopes"), JsonArray{JsonValue(envelope)});
    // The row holds only the hash; the secret itself travels with each procedure call.
    row.append(QStringLiteral("rotation_secret_hash"), secretHash);
    runTask(table("account_vaults").insert(row));
    EXPECT_EQ(expectFailure<BackendTableError>([&] { runTask(table("account_vaults").insert(row)); }).code(),
              QStringLiteral("23505"));

    // Reads the account's vault row anew on each call. value() throws if the row is missing, so
    // the test fails there instead of reading an empty result. The columns are named one by one
    // because asking for the hash column is refused.
    auto load = [&] {
        auto query = table("account_vaults");
        query.select(QStringLiteral("owner_id,vault_id,version,envelopes")).eq(QStringLiteral("owner_id"), owner_);
        return runTask(query.maybeSingle()).value();
    };
    // The insert sent no version, so the database starts it at 1.
    EXPECT_EQ(load().find(u"version")->asInteger(), 1);
    // The hash of the rotation secret is not for clients to read.
    auto hashQuery = table("account_vaults");
    hashQuery.select(QStringLiteral("rotation_secret_hash"));
    EXPECT_EQ(expectFailure<BackendTableError>([&] { runTask(hashQuery.get()); }).code(), QStringLiteral("42501"));
    // Nor may they change the row directly.
    JsonObject direct;
    direct.append(QStringLiteral("version"), 7);
    auto directQuery = table("account_vaults");
    // The filter names the account's own row, so the refusal concerns the change, not whose row it
    // is.
    directQuery.eq(QStringLiteral("owner_id"), owner_);
    EXPECT_EQ(expectFailure<BackendTableError>([&] { runTask(directQuery.update(direct)); }).code(), QStringLiteral("42501"));

    // A second envelope that differs from the first in its id.
    JsonObject added = envelope;
    added.insert(QStringLiteral("id"), hex(32, 43));
    // Calls one of the two procedures that take these four parameters. expected is the version the
    // caller last saw, and envelopes is the complete new list, not an addition to the stored one.
    auto rotate = [&](const char* procedure, qint64 expected, JsonArray envelopes, const QString& withSecret) {
        JsonObject parameters;
        parameters.append(QStringLiteral("p_vault_id"), vault);
        parameters.append(QStringLiteral("p_expected_version"), expected);
        parameters.append(QStringLiteral("p_envelopes"), std::move(envelopes));
        parameters.append(QStringLiteral("p_rotation_secret"), withSecret);
        return runTask(phone_.client->rpc(QString::fromLatin1(procedure), parameters));
    };
    const JsonArray both{JsonValue(envelope), JsonValue(added)};
    // A successful rotation returns null, so the new version has to be read back: it goes from 1
    // to 2 and the list from one envelope to two.
    EXPECT_TRUE(rotate("rotate_account_vault_envelopes", 1, both, secret).isNull());
    const JsonObject rotated = load();
    EXPECT_EQ(rotated.find(u"version")->asInteger(), 2);
    EXPECT_EQ(rotated.find(u"envelopes")->asArray().size(), 2u);

    struct Refusal {
        const char* what;
        const char* procedure;
        qint64 expected;
        JsonArray envelopes;
        QString secret;
    };
    const std::vector<Refusal> refusals = {
        {"stale version", "rotate_account_vault_envelopes", 1, JsonArray{JsonValue(envelope), JsonValue(added), JsonValue(envelope)}, secret},
        {"wrong secret", "rotate_account_vault_envelopes", 2, JsonArray{JsonValue(envelope), JsonValue(added), JsonValue(envelope)}, hex(64, 44)},
        {"rotation that drops an envelope", "rotate_account_vault_envelopes", 2, JsonArray{JsonValue(added), JsonValue(envelope)}, secret},
        {"four envelopes", "replace_account_vault_pin_envelopes", 2,
         JsonArray{JsonValue(envelope), JsonValue(added), JsonValue(envelope), JsonValue(added)}, secret},
    };
    // All of these fail with the same P0001, so only the trace tells which rule refused the call.
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const auto error = expectFailure<BackendTableError>(
            [&] { rotate(refusal.procedure, refusal.expected, refusal.envelopes, refusal.secret); });
        EXPECT_EQ(error.code(), QStringLiteral("P0001"));
    }
    // None of the refused calls moved the version, so the next call can still pass 2.
    EXPECT_EQ(load().find(u"version")->asInteger(), 2);

    // The PIN change replaces every envelope.
    rotate("replace_account_vault_pin_envelopes", 2, JsonArray{JsonValue(added)}, secret);
    // The version counts on across both procedures. The list shrinks from two envelopes to one.
    EXPECT_EQ(load().find(u"version")->asInteger(), 3);
    EXPECT_EQ(load().find(u"envelopes")->asArray().size(), 1u);
    EXPECT_EQ(runTask(phone_.client->rpc(QStringLiteral("account_vault_pin_change_available"), JsonObject())), JsonValue(true));
}

TEST_F(BackendTables, SignedOutRequestsSeeNothing) {
    runTask(table("library_folders").insert(folderRow(owner_, hex(32, 50), QStringLiteral("Privada"))));
    // A second device with its own client that has not signed up. phone_ stays signed in, so the
    // row inserted above still belongs to an active account.
    Device stranger = device();
    const auto refused = expectFailure<BackendTableError>(
        [&] { runTask(stranger.client->from(QStringLiteral("library_folders")).select(QStringLiteral("id")).get()); });
    // A signed-out read is an error, not an empty list. The database code and the HTTP status are
    // kept apart: 42501 also meets signed-in clients above, while 401 says the request carried no
    // account.
    EXPECT_EQ(refused.code(), QStringLiteral("42501"));
    EXPECT_EQ(refused.status(), 401);
}

}  // namespace
}  // namespace quorvel::testing
