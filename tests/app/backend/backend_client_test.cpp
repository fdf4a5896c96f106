// What the backend client decides before any request: the project address it
// accepts, names and paths it refuses, and the session's stored text form.

#include <gtest/gtest.h>

#include "app/backend/backend_client.h"
#include "app/backend/backend_query.h"
#include "app/backend/backend_storage.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Checks input validation and text conversion by constructing objects and calling them directly,
// with no server running. optionsFor supplies a complete set of options in which one in-memory
// storage serves as both the session store and the PKCE store. The client tests start from that
// valid set and spoil one thing at a time, so a throw can be traced to that one change. The
// session test needs no client: it takes JSON into a BackendSession, back to JSON and in again.
BackendClientOptions optionsFor(const QString& url) {
    BackendClientOptions options;
    options.projectUrl = QUrl(url);
    options.publishableKey = QStringLiteral("qv_publishable_test");
    auto storage = std::make_shared<MemoryBackendAuthStorage>();
    options.sessionStore = storage;
    options.pkceStore = storage;
    return options;
}

TEST(BackendClientSetUp, AcceptsHttpsOriginsAndPlainHttpOnLoopback) {
    // The pairs mark where the limits lie: a bare trailing slash passes but a real path does not,
    // and plain http is refused even for a private network address such as 10.0.0.2.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://project.example.com", true},
        {"https://project.example.com/", true},
        {"https://project.example.com:8443", true},
        {"http://127.0.0.1:54321", true},
        {"http://localhost:54321", true},
        {"http://[::1]:54321", true},
        {"http://project.example.com", false},
        {"http://10.0.0.2:54321", false},
        {"https://user@project.example.com", false},
        {"https://project.example.com/rest", false},
        {"https://project.example.com?x=1", false},
        {"https://project.example.com#x", false},
        {"ftp://project.example.com", false},
        {"project.example.com", false},
    };
    for (const auto& [url, accepted] : cases) {
        SCOPED_TRACE(url);
        if (accepted) {
            BackendClient client(optionsFor(QString::fromLatin1(url)));
            // The same path is expected with and without the trailing slash, so joining must not
            // produce "//storage/v1".
            EXPECT_EQ(client.storageUrl().path(), QStringLiteral("/storage/v1"));
        } else {
            EXPECT_THROW(BackendClient(optionsFor(QString::fromLatin1(url))), ArgumentError);
        }
    }
    BackendClientOptions noKey = optionsFor(QStringLiteral("https://project.example.com"));
    // Spaces rather than an empty string, so a check for emptiness alone would not be enough.
    noKey.publishableKey = QStringLiteral("  ");
    // The braces matter: BackendClient(noKey); as a statement would declare a new variable called
    // noKey instead of constructing a client from the options.
    EXPECT_THROW(BackendClient{noKey}, ArgumentError);
    BackendClientOptions noStore = optionsFor(QStringLiteral("https://project.example.com"));
    // Only this pointer is cleared; sessionStore still holds the storage, so the missing PKCE
    // store alone has to cause the throw.
    noStore.pkceStore.reset();
    EXPECT_THROW(BackendClient{noStore}, ArgumentError);
}

TEST(BackendClientSetUp, RefusesNamesAndPathsThatAreNotPlain) {
    BackendClient client(optionsFor(QStringLiteral("https://project.example.com")));
    for (const char* table : {"", "a b", "x;drop", "t\"", "a.b", "1abc"}) {
        SCOPED_TRACE(table);
        EXPECT_THROW(client.from(QString::fromLatin1(table)), ArgumentError);
    }
    BackendQuery query = client.from(QStringLiteral("library_folders"));
    EXPECT_THROW(query.select(QStringLiteral("id,name;x")), ArgumentError);
    EXPECT_THROW(query.eq(QStringLiteral("owner id"), QStringLiteral("x")), ArgumentError);
    EXPECT_THROW(query.eq(QStringLiteral("id"), JsonValue(JsonArray())), ArgumentError);
    // The bounds are reversed, with the end before the start.
    EXPECT_THROW(query.range(5, 4), RangeError);
    // An update without a filter would change every row.
    JsonObject values;
    values.append(QStringLiteral("name"), QStringLiteral("x"));
    EXPECT_THROW(client.from(QStringLiteral("library_folders")).update(values), ArgumentError);
    EXPECT_THROW(client.storage(QStringLiteral("Bad Bucket")), ArgumentError);
    // Slashes stay as separators while the rest is percent-encoded; "%" becomes "%25", so a
    // literal percent in a name is not taken for an escape.
    EXPECT_EQ(client.storage(QStringLiteral("pdf-quorvel-vault")).encodedObjectPath(QStringLiteral("u/a b/c%d.json")),
              QStringLiteral("pdf-quorvel-vault/u/a%20b/c%25d.json"));
}

TEST(BackendSessionText, RoundTripsAndRefusesDamagedForms) {
    const JsonValue answer = parseJson(R"({"access_token":"a.b.c","token_type":"bearer","expires_in":3600,
        "refresh_token":"r","user":{"id":"u1","email":"a@b.cd","email_confirmed_at":"2024-01-01T00:00:00Z",
        "is_anonymous":false,"user_metadata":{"display_name":"Ana"},"app_metadata":{}}})");
    // The second argument is the current time in seconds: 1000 + 3600 gives 4600.
    const BackendSession session = BackendSession::fromJson(answer.asObject(), 1000);
    EXPECT_EQ(session.expiresAt, 4600) << "from expires_in when expires_at is missing";
    // With 0 as the clock, recomputing from a lifetime of 3600 would give 3600, so 4600 below
    // shows that the absolute expiry was stored.
    const BackendSession again = BackendSession::fromJson(session.toJson(), 0);
    EXPECT_EQ(again.accessToken, session.accessToken);
    EXPECT_EQ(again.refreshToken, session.refreshToken);
    EXPECT_EQ(again.expiresAt, 4600);
    EXPECT_EQ(again.user.email, QStringLiteral("a@b.cd"));
    EXPECT_EQ(again.user.userMetadata, session.user.userMetadata);

    // Each text is well-formed JSON, so the refusal comes from the field checks: no access token,
    // no user, an empty id, then two fields of the wrong type.
    for (const char* damaged : {R"({"refresh_token":"r","user":{"id":"u"}})", R"({"access_token":"a","refresh_token":"r"})",
                                R"({"access_token":"a","refresh_token":"r","user":{"id":""}})",
                                R"({"access_token":"a","refresh_token":"r","user":{"id":"u","is_anonymous":"no"}})",
                                R"({"access_token":"a","refresh_token":"r","user":{"id":"u","user_metadata":[]}})"}) {
        SCOPED_TRACE(damaged);
        EXPECT_THROW(BackendSession::fromJson(parseJson(damaged).asObject(), 0), FormatError);
    }
}

}  // namespace
}  // namespace quorvel
