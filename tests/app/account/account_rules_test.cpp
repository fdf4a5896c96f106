// What the account layer decides without the backend or the keyring: the build's
// configuration, the translation of failures, the derivation, the input rules and
// the owner guard's decisions.
#include <QCoroTimer>
#include <gtest/gtest.h>

#include "app/account/library_owner_guard.h"
#include "app/account/quorvel_account_config.h"
#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_account_service.h"
#include "app/account/quorvel_password.h"
#include "app/account/quorvel_password_labels.h"
#include "app/account/shared_operation.h"
#include "app/backend/backend_errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using Code = QuorvelAccountErrorCode;

// Runs the work and turns its outcome into a value: the code of a QuorvelAccountException, or
// nullopt when the work returns normally. The rule tests can then compare acceptance and refusal
// in a single EXPECT_EQ. Exceptions of other types are not caught here and fail the test that
// called it.
template <typename Work>
std::optional<Code> accountCode(Work&& work) {
    try {
        work();
    } catch (const QuorvelAccountException& error) {
        return error.code();
    }
    return std::nullopt;
}

// ---- Configuration ------------------------------------------------------------------

const QString kKey = QStringLiteral("qv_publishable_abcdefghijklmnopqrstuvwxyz01234");

// Builds three dot-separated parts in the shape of a JWT, with the JSON as the middle one. The
// first and last parts are fixed, so two keys made here differ in their payload alone. Base64url
// without padding is the encoding JWTs use; plain base64 could put "+", "/" or "=" into the key.
QString jwtWithPayload(const QByteArray& json) {
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

// The constructor does the checking, so each row just constructs a config. An accepted row
// compares the stored origin, a refused one the full exception text.
TEST(AccountConfig, ProjectUrlIsTheHttpsOrigin) {
    struct Case {
        const char* url;
        const char* expected;  // nullptr: refused
    };
    // Surrounding blanks and a lone trailing slash are dropped, and an explicit port is kept. User
    // info, a path, a query or a fragment each cause a refusal even when scheme and host are fine.
    // A URL without a host, one without a scheme and an empty one are refused as well.
    const Case cases[] = {
        {"https://abc.example.co", "https://abc.example.co"},
        {"  https://abc.example.co/  ", "https://abc.example.co"},
        {"https://abc.example.co:8443", "https://abc.example.co:8443"},
        {"http://abc.example.co", nullptr},
        {"https://user:pw@abc.example.co", nullptr},
        {"https://abc.example.co/rest", nullptr},
        {"https://abc.example.co/?a=1", nullptr},
        {"https://abc.example.co/#top", nullptr},
        {"https://", nullptr},
        {"abc.example.co", nullptr},
        {"", nullptr},
        {"http://127.0.0.1:5000", nullptr},  // loopback http only where the build allows it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.expected) {
            EXPECT_EQ(QuorvelAccountConfig(QString::fromUtf8(c.url), kKey).projectUrl(), QString::fromUtf8(c.expected));
        } else {
            // A try block instead of EXPECT_THROW, because the text of the exception is compared
            // too. ADD_FAILURE is reached when the constructor returns, so a URL accepted by
            // mistake fails the row.
            try {
                QuorvelAccountConfig(QString::fromUtf8(c.url), kKey);
                ADD_FAILURE() << "accepted";
            } catch (const QuorvelAccountConfigException& error) {
                // text() carries the class name in front of the message; the key test below
                // compares message(), which comes without it.
                EXPECT_EQ(error.text(), QStringLiteral("QuorvelAccountConfigException: SUPABASE_URL must be the HTTPS project origin."));
            }
        }
    }
    EXPECT_EQ(QuorvelAccountConfig(QStringLiteral("http://127.0.0.1:5000"), kKey, true).projectUrl(),
              QStringLiteral("http://127.0.0.1:5000"));
    // The flag relaxes the scheme for loopback hosts alone: with the same true argument, plain
    // http to another host is still refused.
    EXPECT_THROW(QuorvelAccountConfig(QStringLiteral("http://example.co"), kKey, true), QuorvelAccountConfigException);
}

TEST(AccountConfig, PublishableKeysOnly) {
    struct Case {
        QString key;
        bool accepted;
    };
    // A key that reads as a three-part token is judged by the role in its payload: service_role is
    // refused and anon accepted. Keys that cannot be read that way, because the middle part is not
    // base64url, is not JSON, or there are four parts, count as opaque and pass. Blanks around a
    // key are trimmed, but a blank inside it is a refusal.
    const Case cases[] = {
        {kKey, true},
        {QStringLiteral("  ") + kKey + QStringLiteral("\n"), true},
        {QStringLiteral("qv_publishable abc"), false},
        {QString(), false},
        {QStringLiteral("   "), false},
        {QuorvelAccountConfig::kSecretKeyPrefix + QStringLiteral("abcdefghijklmnopqrstuvwxyz01234"), false},
        {QuorvelAccountConfig::kServiceRoleKeyPrefix + QStringLiteral("abcdefghijklmnopqrstuvwx"), false},
        {jwtWithPayload(R"({"role":"service_role","iss":"x"})"), false},
        {jwtWithPayload(R"({"role":"anon","iss":"x"})"), true},
        {QStringLiteral("a.%%%.c"), true},          // not base64url: not a token
        {QStringLiteral("a.bm90IGpzb24.c"), true},  // "not json"
        {QStringLiteral("a.b.c.d"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        if (c.accepted) {
            // Comparing with the trimmed input covers the padded row: two spaces, kKey and a
            // newline must come back as plain kKey.
            EXPECT_EQ(QuorvelAccountConfig(QStringLiteral("https://p.example"), c.key).publishableKey(), c.key.trimmed());
        } else {
            try {
                QuorvelAccountConfig(QStringLiteral("https://p.example"), c.key);
                ADD_FAILURE() << "accepted";
            } catch (const QuorvelAccountConfigException& error) {
                // One message serves every refused row, whether the key is empty, contains a
                // blank, has a secret prefix or holds a service role token.
                EXPECT_EQ(error.message(), QStringLiteral("A Supabase publishable/anon key is required. Never use a secret key."));
            }
        }
    }
    // The URL is checked first.
    try {
        // Both arguments are wrong here, so the start of the message tells which check spoke
        // first.
        QuorvelAccountConfig(QStringLiteral("ftp://p.example"), QString());
        ADD_FAILURE();
    } catch (const QuorvelAccountConfigException& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("SUPABASE_URL")));
    }
}

// A build without backend settings takes a local backend from its start environment:
// loopback origins only, whatever the scheme allows otherwise.
TEST(AccountConfig, StartEnvironmentNamesOnlyALoopbackBackend) {
    struct Case {
        const char* url;
        QString key;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:43117", kKey, "http://127.0.0.1:43117"},
        {" http://localhost:5000/ ", kKey, "http://localhost:5000"},
        {"http://[::1]:5000", kKey, "http://[::1]:5000"},
        {"https://127.0.0.1:8443", kKey, "https://127.0.0.1:8443"},
        {"http://example.co:5000", kKey, nullptr},
        {"https://p.example", kKey, nullptr},
        {"http://127.0.0.2:5000", kKey, nullptr},
        {"http://127.0.0.1.example.co", kKey, nullptr},
        {"http://user@127.0.0.1:5000", kKey, nullptr},
        {"ftp://127.0.0.1", kKey, nullptr},
        {"127.0.0.1:5000", kKey, nullptr},
        {"", kKey, nullptr},
        {"http://127.0.0.1:5000", QString(), nullptr},
        {"http://127.0.0.1:5000", QuorvelAccountConfig::kSecretKeyPrefix + QStringLiteral("abcdefghijklmnopqrstuvwxyz0"),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.expected) {
            const auto config = QuorvelAccountConfig::fromStartEnvironment(QString::fromUtf8(c.url), c.key);
            // An assertion that ends the test, because the lines below dereference the optional.
            ASSERT_TRUE(config.has_value());
            EXPECT_EQ(config->projectUrl(), QString::fromUtf8(c.expected));
            EXPECT_EQ(config->publishableKey(), c.key);
        } else {
            EXPECT_THROW(QuorvelAccountConfig::fromStartEnvironment(QString::fromUtf8(c.url), c.key),
                         QuorvelAccountConfigException);
        }
    }
    // Neither value: accounts are not configured, which is no error.
    EXPECT_FALSE(QuorvelAccountConfig::fromStartEnvironment(QString(), QString()).has_value());
    // Blank values count as absent: a space and a newline together give the same empty result as
    // two null strings.
    EXPECT_FALSE(QuorvelAccountConfig::fromStartEnvironment(QStringLiteral(" "), QStringLiteral("\n")).has_value());
}

// ---- Failures -------------------------------------------------------------------------

TEST(AccountErrors, BackendFailuresBecomeCodes) {
    // The row holds a function that throws, not a finished exception, so the loop can raise each
    // one with its own concrete type.
    struct Case {
        std::function<void()> raise;
        std::optional<Code> expected;  // none: passes unchanged
    };
    // Returns a thrower for one backend auth failure. The inner lambda copies code, status and
    // message; references would dangle, because the parameters of this lambda are gone by the time
    // the loop calls raise().
    auto auth = [](std::optional<QString> code, int status, QString message = QStringLiteral("m")) {
        return [=] { throw BackendAuthError(code, status, message); };
    };
    // The error code decides before the HTTP status: three rows with status 400 and different
    // codes end as emailVerificationRequired, invalidCredentials and backendUnavailable. Without a
    // code the message is looked at, ignoring case and surrounding blanks, which is how one 403
    // becomes signedOut and the other, "forbidden", becomes backendUnavailable. A failure that
    // already is an account exception keeps its code.
    const Case cases[] = {
        {auth(QStringLiteral("email_not_confirmed"), 400), Code::emailVerificationRequired},
        {auth(QStringLiteral("invalid_credentials"), 400), Code::invalidCredentials},
        {auth(QStringLiteral("invalid_grant"), 400), Code::invalidCredentials},
        {auth(QStringLiteral("weak_password"), 422), Code::weakPassword},
        {auth(QStringLiteral("same_password"), 422), Code::weakPassword},
        {auth(QStringLiteral("user_already_exists"), 422), Code::alreadyRegistered},
        {auth(QStringLiteral("email_exists"), 422), Code::alreadyRegistered},
        {auth(QStringLiteral("over_email_send_rate_limit"), 429), Code::rateLimited},
        {auth(QStringLiteral("over_request_rate_limit"), 429), Code::rateLimited},
        {auth(QStringLiteral("session_not_found"), 403), Code::signedOut},
        {auth(QStringLiteral("session_expired"), 403), Code::signedOut},
        {auth(QStringLiteral("session_missing"), 403), Code::signedOut},
        {auth(std::nullopt, 403, QStringLiteral("  Session NOT found \n")), Code::signedOut},
        {auth(std::nullopt, 403, QStringLiteral("forbidden")), Code::backendUnavailable},
        {auth(std::nullopt, 500), Code::backendUnavailable},
        {auth(QStringLiteral("something_new"), 400), Code::backendUnavailable},
        {[] { throw BackendAuthRetryableError(503, QStringLiteral("down")); }, Code::network},
        {[] { throw ConnectionError(); }, Code::network},
        {[] { throw BackendTableError(QStringLiteral("23505"), 409, QStringLiteral("dup")); }, Code::backendUnavailable},
        {[] { throw BackendStorageError(QStringLiteral("413"), QStringLiteral("too big"), QStringLiteral("m")); },
         Code::backendUnavailable},
        {[] { throw QuorvelVaultBranchStoreException(); }, Code::vaultCredentialUnavailable},
        {[] { throw QuorvelAccountException(Code::rateLimited); }, Code::rateLimited},
        {[] { throw TimeoutError(); }, std::nullopt},
        {[] { throw FormatError(QStringLiteral("Invalid pairing branch.")); }, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The exception is kept as a pointer so that the translation runs after the catch block
        // has ended, taking the failure as an argument and not from the handler being active.
        std::exception_ptr raised;
        try {
            cases[i].raise();
        } catch (...) {
            raised = std::current_exception();
        }
        try {
            rethrowAsAccountFailure(raised);
        } catch (const QuorvelAccountException& error) {
            // Checked before the dereference below: a row expecting no code must not arrive here
            // as an account exception.
            ASSERT_TRUE(cases[i].expected);
            EXPECT_EQ(accountErrorCodeName(error.code()), accountErrorCodeName(*cases[i].expected));
        } catch (const AppError& other) {
            // TimeoutError and FormatError belong here. They must leave the translation as they
            // came, so the row has no expected code.
            EXPECT_FALSE(cases[i].expected) << other.what();
        }
    }
    EXPECT_EQ(QuorvelAccountException(Code::vaultMigrationRequired).text(),
              QStringLiteral("QuorvelAccountException(vaultMigrationRequired)"));
    EXPECT_EQ(QuorvelSecureStorageException().message(), QStringLiteral("Secure account storage is unavailable."));
}

// ---- Derivation -------------------------------------------------------------------------

// Computed independently of this code (Python: hashlib, hmac and libargon2 directly).
TEST(PasswordDerivation, MatchesThePinnedVectors) {
    struct Vector {
        QString email, password, origin, credential, branchHex;
    };
    // The inputs are deliberately untidy: capitals in an email or a host, blanks around an email,
    // a trailing slash, the default port written out, and letters outside ASCII. The expected
    // values therefore pin the normalization together with the derivation. The third password ends
    // in a space, which is part of it. Each branch is 64 hex digits, that is 32 bytes.
    const Vector vectors[] = {
        {QStringLiteral("Ana@Example.com"), QStringLiteral("Contraseña1"), QStringLiteral("https://abc.supabase.co"),
         QStringLiteral("pa1_K1ccxXGhse-t9mQm8ceyFFkThPTNcggabEDtUX7Ru_o"),
         QStringLiteral("f7cc38e0ea3b05503fe96258671adbe288d08e6239bfb12d84f5f8a684b6966e")},
        {QStringLiteral("ana@example.com"), QStringLiteral("Passw0rd"), QStringLiteral("https://ABC.supabase.co:8443/"),
         QStringLiteral("pa1_ahXKbVwm_3CNTSGFR9ztQ2LhvymU4vOi8U_dpkqsbCs"),
         QStringLiteral("f0f563f27d33a7378089df08b580ae1d29ca3c9336153bb1639be5d783852815")},
        {QStringLiteral("  ZOË@ejemplo.es "), QStringLiteral("ÁrbolÑandú9 "), QStringLiteral("https://proyecto.example:443"),
         QStringLiteral("pa1_g9MH0xUwpNB4pJCLQ1OHOZXQUvKsR-zvxp9BTjC845w"),
         QStringLiteral("7bc4f88fb7496df0c099b1a106e61d44f4196ea90d9455c526187200f8043497")},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.email.toStdString());
        QuorvelPasswordMaterial material = QuorvelPasswordDerivation::deriveNow(v.email, v.password, v.origin);
        EXPECT_EQ(material.authPassword, v.credential);
        EXPECT_EQ(QString::fromLatin1(material.vaultBranch.view().toByteArray().toHex()), v.branchHex);
        // Comes after the comparisons because destroy() empties both the credential and the vault
        // branch.
        material.destroy();
        EXPECT_TRUE(material.vaultBranch.empty());
        EXPECT_TRUE(material.authPassword.isEmpty());
    }
}

TEST(PasswordDerivation, InputsThatCountAndInputsThatDoNot) {
    // Copies both results into a plain pair, credential first and branch as hex second. EXPECT_EQ
    // then requires both to match, while EXPECT_NE is satisfied when either one differs.
    auto derive = [](const char* email, const char* password, const char* origin) {
        QuorvelPasswordMaterial material = QuorvelPasswordDerivation::deriveNow(
            QString::fromUtf8(email), QString::fromUtf8(password), QString::fromUtf8(origin));
        return std::make_pair(material.authPassword, QString::fromLatin1(material.vaultBranch.view().toByteArray().toHex()));
    };
    const auto base = derive("ana@example.com", "Secreto12", "https://p.example");
    // Case and outer blanks of the email and the case of the host do not count. A trailing space
    // in the password, another host or another port does, as the next three lines show.
    EXPECT_EQ(derive(" ANA@Example.com ", "Secreto12", "https://P.EXAMPLE"), base);
    EXPECT_NE(derive("ana@example.com", "Secreto12 ", "https://p.example"), base);
    EXPECT_NE(derive("ana@example.com", "Secreto12", "https://q.example"), base);
    EXPECT_NE(derive("ana@example.com", "Secreto12", "https://p.example:8443"), base);
    const QString& credential = base.first;
    // 4 characters for "pa1_" and 43 for the rest: 32 bytes are 256 bits, and at 6 bits per
    // character that takes 43 characters when the padding is left out.
    EXPECT_EQ(credential.size(), 47);
    EXPECT_TRUE(credential.startsWith(QStringLiteral("pa1_")));
    // The part behind the prefix must stay within the base64url alphabet, so "+", "/" and "=" are
    // failures.
    for (QChar c : credential.mid(4)) {
        EXPECT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'_');
    }
    // The asynchronous form gives the same bytes.
    QuorvelPasswordDerivation derivation;
    // runTask brings the coroutine to its end and hands over its result, which is then held
    // against the values deriveNow gave for the same three inputs.
    QuorvelPasswordMaterial material = testing::runTask(derivation.derive(
        QStringLiteral("ana@example.com"), QStringLiteral("Secreto12"), QStringLiteral("https://p.example")));
    EXPECT_EQ(material.authPassword, base.first);
    EXPECT_EQ(QString::fromLatin1(material.vaultBranch.view().toByteArray().toHex()), base.second);
}

// ---- Input rules -------------------------------------------------------------------------

TEST(PasswordPolicy, LengthLettersAndAsciiDigits) {
    struct Case {
        QString password;
        bool valid;
    };
    // A valid password has 8 to 128 characters with an uppercase letter, a lowercase letter and an
    // ASCII digit. Letters may come from other alphabets, digits may not. The last row has 6 code
    // points but 9 UTF-16 units, so counting units would wrongly let it through.
    const Case cases[] = {
        {QStringLiteral("Abcdefg1"), true},
        {QStringLiteral("Abcdef1"), false},
        {QStringLiteral("A") + QString(126, u'b') + QStringLiteral("1"), true},   // 128
        {QStringLiteral("A") + QString(127, u'b') + QStringLiteral("1"), false},  // 129
        {QStringLiteral("abcdefg1"), false},
        {QStringLiteral("ABCDEFG1"), false},
        {QStringLiteral("Abcdefgh"), false},
        {QStringLiteral("Abcdefg١"), false},  // Arabic-Indic digit only
        {QStringLiteral("Ñandúes7"), true},
        {QStringLiteral("ÁÉÍóúñ12"), true},
        {QStringLiteral("Αβγδεζη9"), true},  // Greek letters count
        // Eight code points, twelve UTF-16 units: counted by code points.
        {QStringLiteral("A😀😀😀😀b1c"), true},
        {QStringLiteral("A😀😀😀b1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(QuorvelPasswordPolicy::isValid(c.password), c.valid);
        // The throwing form must agree with isValid on each row: no exception for a valid
        // password, weakPassword for the others.
        EXPECT_EQ(accountCode([&] { checkedAccountPassword(c.password); }),
                  c.valid ? std::nullopt : std::optional<Code>(Code::weakPassword));
    }
    // Unlike emails and names, a password is handed back untouched. Trimming it would change the
    // derived credential, as the derivation test shows for a trailing space.
    EXPECT_EQ(checkedAccountPassword(QStringLiteral(" Abcdefg1 ")), QStringLiteral(" Abcdefg1 "));
}

TEST(AccountInput, EmailAndNameRules) {
    struct EmailCase {
        QString email;
        std::optional<QString> normalized;
    };
    // The limit is 254 characters: "@b.co.uk" has 8, so 246 letters in front just fit and 247 do
    // not. Accepted addresses come back trimmed and in lower case. The domain needs a dot, and
    // blanks inside either half are refused.
    const EmailCase emails[] = {
        {QStringLiteral("  Ana@Example.COM "), QStringLiteral("ana@example.com")},
        {QString(246, u'a') + QStringLiteral("@b.co.uk"), QString(246, u'a') + QStringLiteral("@b.co.uk")},  // 254
        {QString(247, u'a') + QStringLiteral("@b.co.uk"), std::nullopt},                                  // 255
        {QStringLiteral("ana@example"), std::nullopt},
        {QStringLiteral("ana maria@example.com"), std::nullopt},
        {QStringLiteral("ana@exa mple.com"), std::nullopt},
        {QStringLiteral("ana@@example.com"), std::nullopt},
        {QStringLiteral("@example.com"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const EmailCase& c : emails) {
        SCOPED_TRACE(c.email.toStdString());
        if (c.normalized) {
            EXPECT_EQ(checkedAccountEmail(c.email), *c.normalized);
        } else {
            EXPECT_EQ(accountCode([&] { checkedAccountEmail(c.email); }), Code::invalidInput);
        }
    }
    struct NameCase {
        QString name;
        std::optional<QString> checked;
    };
    // Trimming comes before the length check: the second name is 82 characters long as typed and
    // 80 once trimmed, which is the most allowed. A tab in the middle is a refusal, and so is
    // 0x7f, a control character that lies above the printable ASCII range and not below it.
    const NameCase names[] = {
        {QStringLiteral("  Ana Pérez "), QStringLiteral("Ana Pérez")},
        {QStringLiteral(" ") + QString(80, u'n') + QStringLiteral(" "), QString(80, u'n')},
        {QString(81, u'n'), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("Ana\tPérez"), std::nullopt},
        {QStringLiteral("Ana") + QChar(0x7f), std::nullopt},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.checked) {
            EXPECT_EQ(checkedAccountName(c.name), *c.checked);
        } else {
            EXPECT_EQ(accountCode([&] { checkedAccountName(c.name); }), Code::invalidInput);
        }
    }
}

TEST(AccountInput, OnlyTheUsersOwnAvatarObject) {
    const QString uid = QStringLiteral("0b6f7c4e-1111-4c2a-9a55-222233334444");
    EXPECT_TRUE(QuorvelAccountService::isOwnAvatarPath(uid, uid + QStringLiteral("/avatar.jpg")));
    EXPECT_TRUE(QuorvelAccountService::isOwnAvatarPath(uid, uid + QStringLiteral("/avatar.png")));
    // Each path breaks the pattern in one place: no extension, more text after a valid name, an
    // escaped slash, another user's folder, a folder that merely starts with the uid, a query, and
    // another file name.
    for (const QString& path : {uid + QStringLiteral("/avatar."), uid + QStringLiteral("/avatar.jpg/../../other"),
                                uid + QStringLiteral("/avatar.j%2Fpg"), QStringLiteral("other/avatar.jpg"),
                                uid + QStringLiteral("x/avatar.jpg"), uid + QStringLiteral("/avatar.jpg?x=1"),
                                uid + QStringLiteral("/photo.jpg")}) {
        EXPECT_FALSE(QuorvelAccountService::isOwnAvatarPath(uid, path)) << path.toStdString();
    }
    // With an empty uid, "/avatar.jpg" is exactly the uid followed by the expected ending, so the
    // empty uid has to be refused on its own account.
    EXPECT_FALSE(QuorvelAccountService::isOwnAvatarPath(QString(), QStringLiteral("/avatar.jpg")));
}

// ---- Owner guard --------------------------------------------------------------------------

class MemoryOwnerRecord final : public LibraryOwnerRecord {
public:
    // nullopt means that no owner has been recorded yet. An empty string is a different state, a
    // record without a usable id, and the guard has to treat the two differently.
    std::optional<QString> stored;
    bool failReads = false;
    // A write then completes without an error but stores nothing, so the loss shows up when the
    // record is read again.
    bool dropWrites = false;
    // Counts calls, failing ones included, because it goes up before the wait and the failure
    // check.
    int reads = 0;
    // The short sleep makes the read suspend, which lets a second check arrive while the first is
    // still under way. failReads is looked at after the sleep, so its value at that moment
    // decides.
    QCoro::Task<std::optional<QString>> readOwnerId() override {
        ++reads;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (failReads) throw PlatformCallError(QStringLiteral("secure_storage_unavailable"), QStringLiteral("no"));
        std::optional<QString> value = stored;
        co_return value;
    }
    // The id is taken by value because the coroutine still needs it after the sleep, when a string
    // passed in by reference might be gone.
    QCoro::Task<void> writeOwnerId(QString id) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!dropWrites) stored = id;
    }
};

TEST(LibraryOwnerGuard, FirstAccountOwnsTheLibrary) {
    auto record = std::make_shared<MemoryOwnerRecord>();
    LibraryOwnerGuard guard(record);
    // Two accounts at nearly the same time: the checks queue, only one becomes owner.
    auto first = guard.allowVerifiedUser(QStringLiteral("ana"));
    // A QCoro task starts when it is called, so both checks are under way before the first runTask
    // below. Without queueing, both could read an empty record and both claim it.
    auto second = guard.allowVerifiedUser(QStringLiteral("beto"));
    testing::runTask(std::move(first));
    EXPECT_THROW(testing::runTask(std::move(second)), LibraryOwnerMismatch);
    EXPECT_EQ(record->stored, QStringLiteral("ana"));
    testing::runTask(guard.allowVerifiedUser(QStringLiteral("ana")));

    // Taken after the successful checks, so the comparison below isolates the blank id.
    const int reads = record->reads;
    // A blank id gives LibraryOwnerUnavailable, not a mismatch, although the library already
    // belongs to "ana".
    EXPECT_THROW(testing::runTask(guard.allowVerifiedUser(QStringLiteral("  "))), LibraryOwnerUnavailable);
    EXPECT_EQ(record->reads, reads);  // refused without touching the storage
}

TEST(LibraryOwnerGuard, AnUntrustworthyRecordRefusesEveryone) {
    auto record = std::make_shared<MemoryOwnerRecord>();
    LibraryOwnerGuard guard(record);
    // A record that exists but is empty must not pass for "no owner yet"; otherwise "ana" would
    // take over a library whose owner is unknown.
    record->stored = QString();
    EXPECT_THROW(testing::runTask(guard.allowVerifiedUser(QStringLiteral("ana"))), LibraryOwnerUnavailable);
    // Back to no owner, so that the next refusal comes from the lost write alone.
    record->stored.reset();
    record->dropWrites = true;  // reads back as nothing
    EXPECT_THROW(testing::runTask(guard.allowVerifiedUser(QStringLiteral("ana"))), LibraryOwnerUnavailable);
    record->dropWrites = false;
    record->failReads = true;
    // Both checks are started while reads fail; the second waits behind the first.
    auto failing = guard.allowVerifiedUser(QStringLiteral("ana"));
    auto next = guard.allowVerifiedUser(QStringLiteral("ana"));
    EXPECT_THROW(testing::runTask(std::move(failing)), LibraryOwnerUnavailable);
    // The queued check must find working storage. Its read looks at the flag after its own wait,
    // so the flag is cleared before that task is run to its end.
    record->failReads = false;
    testing::runTask(std::move(next));  // a failed check does not block the one behind it
    EXPECT_EQ(record->stored, QStringLiteral("ana"));
}

// ---- Shared operations ------------------------------------------------------------------

TEST(SharedOperation, CallersShareOneOutcome) {
    int runs = 0;
    // The closure holds the reference to runs and the coroutine reaches it through the closure, so
    // the lambda is a named variable that outlives the task.
    auto work = [&runs]() -> QCoro::Task<int> {
        ++runs;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return 7;
    };
    auto operation = SharedOperation<int>::start(work());
    // Both callers attach while the work is still in its 5 ms sleep; the third result() below is
    // asked for after it has ended.
    auto a = operation.result();
    auto b = operation.result();
    EXPECT_EQ(testing::runTask(std::move(a)), 7);
    EXPECT_EQ(testing::runTask(std::move(b)), 7);
    EXPECT_EQ(testing::runTask(operation.result()), 7);  // after the end as well
    // Three results were handed out, yet the body ran once.
    EXPECT_EQ(runs, 1);

    // The same for a failure: the exception is kept and thrown to each caller, not just to the
    // first one that waits.
    auto failing = []() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw QuorvelAccountException(Code::network);
    };
    auto failed = SharedOperation<void>::start(failing());
    auto c = failed.result();
    auto d = failed.result();
    EXPECT_THROW(testing::runTask(std::move(c)), QuorvelAccountException);
    EXPECT_THROW(testing::runTask(std::move(d)), QuorvelAccountException);
}

}  // namespace
}  // namespace quorvel
