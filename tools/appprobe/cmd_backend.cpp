// backend: calls of the hosted backend for manual checks, through the application's
// backend client. The session is kept in the secure storage between runs, under
// entries of appprobe's own; passwords are read from standard input.
//
//   appprobe backend URL [--key KEY] COMMAND ...   (the key also from QUORVEL_BACKEND_KEY)

#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <optional>

#include "app/backend/backend_client.h"
#include "app/backend/backend_query.h"
#include "app/backend/backend_realtime.h"
#include "app/backend/backend_storage.h"
#include "app/core/run_to_end.h"
#include "app/platform/secure_storage.h"
#include "command.h"

namespace {

using namespace quorvel;

// The session and the PKCE verifier in the secure storage, apart from the program's.
class ProbeAuthStorage : public BackendSessionStore, public BackendPkceStore {
public:
    // The prefix keeps each host and port apart: host Demo.Local without a port gives
    // "pdf_quorvel.appprobe.demo.local.0.", as port(0) returns 0 when the URL names none. Scheme
    // and path play no part, so URLs differing only there share one session.
    explicit ProbeAuthStorage(const QUrl& project)
        : prefix_(QStringLiteral("pdf_quorvel.appprobe.") + project.host().toLower() + QLatin1Char('.') +
                  QString::number(project.port(0)) + QLatin1Char('.')) {}

    // Presence is decided by reading the whole entry through accessToken, so an entry read back as
    // an empty string still counts as a token.
    QCoro::Task<bool> hasAccessToken() override {
        auto reading = accessToken();
        const std::optional<QString> stored = co_await reading;
        co_return stored.has_value();
    }
    // Returns the string that persistSession stored, the whole session and not a bare token; both
    // must use the same entry name, as must the removal.
    QCoro::Task<std::optional<QString>> accessToken() override { return storage_.read(prefix_ + QStringLiteral("session")); }
    QCoro::Task<void> persistSession(QString session) override {
        return storage_.write(prefix_ + QStringLiteral("session"), session);
    }
    QCoro::Task<void> removePersistedSession() override { return storage_.remove(prefix_ + QStringLiteral("session")); }
    // The "pkce." part keeps these keys clear of the session entry, even for a key that is itself
    // called "session".
    QCoro::Task<std::optional<QString>> getItem(QString key) override { return storage_.read(prefix_ + QStringLiteral("pkce.") + key); }
    QCoro::Task<void> setItem(QString key, QString value) override {
        return storage_.write(prefix_ + QStringLiteral("pkce.") + key, value);
    }
    QCoro::Task<void> removeItem(QString key) override { return storage_.remove(prefix_ + QStringLiteral("pkce.") + key); }

private:
    // Set once in the constructor and put before every entry name; changing its form would leave
    // sessions stored by earlier runs unreachable.
    QString prefix_;
    SecureStorage storage_;
};

// Empty input is refused here, so no request goes out with an empty password. Callers evaluate
// this while building the call's arguments, which means the input is read before the backend call
// begins.
QString password() {
    const QByteArray bytes = appprobe::readStandardInput();
    if (bytes.isEmpty()) throw appprobe::UsageError("the password is read from standard input");
    return QString::fromUtf8(bytes);
}

// A missing address prints as an empty value, and confirmation is judged only by whether the
// timestamp is present, not by its content.
void printUser(const BackendUser& user) {
    appprobe::fact(QStringLiteral("user"), user.id);
    appprobe::fact(QStringLiteral("email"), user.email.value_or(QString()));
    appprobe::fact(QStringLiteral("email-confirmed"), user.emailConfirmedAt ? QStringLiteral("yes") : QStringLiteral("no"));
}

// "--name value" out of the arguments, or none.
std::optional<QString> takeOption(QStringList& args, const QString& name) {
    // Only the first occurrence is taken, so a caller can loop to collect repeats: "T --eq a=1
    // --eq b=2" yields "a=1" and leaves "T --eq b=2".
    const qsizetype at = args.indexOf(name);
    if (at < 0) return std::nullopt;
    if (at + 1 >= args.size()) throw appprobe::UsageError((name + QStringLiteral(" needs a value")).toStdString());
    const QString value = args.at(at + 1);
    // Removes the name and its value together, leaving the positional words in order. The word
    // after the name is taken whatever it is, even if it looks like another option.
    args.remove(at, 2);
    return value;
}

bool takeFlag(QStringList& args, const QString& name) { return args.removeAll(name) > 0; }

// Must run after the options have been taken out, since whatever remains is counted as positional;
// a misspelled option is therefore caught as a surplus argument.
void expectArguments(const QStringList& args, qsizetype count) {
    if (args.size() != count) throw appprobe::UsageError("wrong number of arguments");
}

JsonValue jsonArgument(const QString& text) { return parseJson(text.toUtf8()); }

// Each branch takes its options out of its own copy of the words, checks what is left, and then
// blocks in runToEnd until the client's task has finished. A failure leaves as an exception, which
// run handles. A name that matches no branch reaches the throw at the end.
int runCommand(BackendClient& client, const QString& command, QStringList args) {
    if (command == QLatin1String("signup")) {
        const std::optional<QString> name = takeOption(args, QStringLiteral("--name"));
        expectArguments(args, 1);
        JsonObject data;
        // Without --name the sign-up data stays an empty object and carries no display_name at
        // all.
        if (name) data.append(QStringLiteral("display_name"), *name);
        const BackendAuthResponse answer = runToEnd(client.signUp(args[0], password(), data));
        // The answer's session decides the status: a sign-up that returns none is reported as
        // waiting for confirmation.
        appprobe::fact(QStringLiteral("status"), answer.session ? QStringLiteral("signed-in") : QStringLiteral("confirmation-sent"));
        if (answer.user) printUser(*answer.user);
        return 0;
    }
    if (command == QLatin1String("confirm") || command == QLatin1String("verify-recovery")) {
        expectArguments(args, 2);
        const auto type = command == QLatin1String("confirm") ? BackendOtpType::signup : BackendOtpType::recovery;
        // Both commands need a user in the answer; value() throws std::bad_optional_access when
        // there is none, where signup merely skips the printing.
        printUser(runToEnd(client.verifyOtp(args[0], args[1], type)).user.value());
        return 0;
    }
    if (command == QLatin1String("signin")) {
        expectArguments(args, 1);
        printUser(runToEnd(client.signInWithPassword(args[0], password())).user.value());
        return 0;
    }
    if (command == QLatin1String("whoami")) {
        expectArguments(args, 0);
        // With no current session this prints "none" and succeeds without calling getUser.
        if (!client.currentSession()) {
            appprobe::fact(QStringLiteral("user"), QStringLiteral("none"));
            return 0;
        }
        printUser(runToEnd(client.getUser()));
        return 0;
    }
    if (command == QLatin1String("refresh")) {
        expectArguments(args, 0);
        const BackendSession session = runToEnd(client.refreshSession());
        appprobe::fact(QStringLiteral("user"), session.user.id);
        appprobe::fact(QStringLiteral("expires-at"), QString::number(session.expiresAt));
        return 0;
    }
    if (command == QLatin1String("signout")) {
        const bool everywhere = takeFlag(args, QStringLiteral("--everywhere"));
        expectArguments(args, 0);
        // Without --everywhere the sign-out has local scope.
        runToEnd(client.signOut(everywhere ? BackendSignOutScope::global : BackendSignOutScope::local));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("signed-out"));
        return 0;
    }
    if (command == QLatin1String("recover")) {
        expectArguments(args, 1);
        runToEnd(client.resetPasswordForEmail(args[0]));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("code-requested"));
        return 0;
    }
    if (command == QLatin1String("resend")) {
        expectArguments(args, 1);
        runToEnd(client.resend(args[0]));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("confirmation-requested"));
        return 0;
    }
    if (command == QLatin1String("set-password")) {
        expectArguments(args, 0);
        BackendUserUpdate update;
        update.password = password();
        printUser(runToEnd(client.updateUser(update)));
        return 0;
    }
    if (command == QLatin1String("select")) {
        const std::optional<QString> columns = takeOption(args, QStringLiteral("--columns"));
        QList<QPair<QString, QString>> filters;
        while (const auto filter = takeOption(args, QStringLiteral("--eq"))) {
            // The split is at the first equals sign, so "a=b=c" filters column a by "b=c" and "a="
            // filters by an empty value. "=x" has its sign at position 0 and is refused for want
            // of a column.
            const qsizetype equals = filter->indexOf(QLatin1Char('='));
            if (equals <= 0) throw appprobe::UsageError("--eq takes COLUMN=VALUE");
            filters.append({filter->left(equals), filter->mid(equals + 1)});
        }
        expectArguments(args, 1);
        BackendQuery query = client.from(args[0]);
        // All columns are selected when --columns is absent; each filter is then added to the same
        // query, and every returned row is printed as JSON on its own line.
        query.select(columns.value_or(QStringLiteral("*")));
        for (const auto& [column, value] : filters) query.eq(column, value);
        for (const JsonValue& row : runToEnd(query.get())) appprobe::out(QString::fromUtf8(writeJson(row)));
        return 0;
    }
    if (command == QLatin1String("insert")) {
        const std::optional<QString> columns = takeOption(args, QStringLiteral("--columns"));
        expectArguments(args, 2);
        BackendQuery query = client.from(args[0]);
        // Here --columns has no default: without it select is not called on the query, unlike in
        // the select command.
        if (columns) query.select(*columns);
        for (const JsonValue& row : runToEnd(query.insert(jsonArgument(args[1])))) appprobe::out(QString::fromUtf8(writeJson(row)));
        return 0;
    }
    if (command == QLatin1String("rpc")) {
        if (args.size() != 1 && args.size() != 2) throw appprobe::UsageError("wrong number of arguments");
        // A call without JSON sends an empty object. Valid JSON of another kind, such as an array,
        // is refused on the next line, before asObject is reached.
        const JsonValue parameters = args.size() == 2 ? jsonArgument(args[1]) : JsonValue(JsonObject());
        if (!parameters.isObject()) throw appprobe::UsageError("the parameters are a JSON object");
        appprobe::out(QString::fromUtf8(writeJson(runToEnd(client.rpc(args[0], parameters.asObject())))));
        return 0;
    }
    if (command == QLatin1String("upload")) {
        StorageUploadOptions options;
        // When --type is missing, the content type that the options object was built with is kept.
        options.contentType = takeOption(args, QStringLiteral("--type")).value_or(options.contentType);
        options.upsert = takeFlag(args, QStringLiteral("--upsert"));
        expectArguments(args, 3);
        runToEnd(client.storage(args[0]).uploadFile(args[1], args[2], options));
        appprobe::fact(QStringLiteral("uploaded"), args[1]);
        return 0;
    }
    if (command == QLatin1String("download")) {
        expectArguments(args, 3);
        // The last argument comes to 67,108,864 bytes, 64 MiB.
        const QByteArray bytes = runToEnd(client.storage(args[0]).download(args[1], {}, qint64(64) * 1024 * 1024));
        QFile out(args[2]);
        // NewOnly makes the open fail when OUT already exists, so an existing file is not
        // overwritten, but that shows only after the download has finished. A short write is
        // reported with the same error.
        if (!out.open(QIODevice::NewOnly) || out.write(bytes) != bytes.size()) {
            throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), args[2]);
        }
        appprobe::fact(QStringLiteral("bytes"), QString::number(bytes.size()));
        return 0;
    }
    if (command == QLatin1String("list")) {
        if (args.size() != 1 && args.size() != 2) throw appprobe::UsageError("wrong number of arguments");
        // value(1) yields an empty string when no prefix was given, where args[1] would be out of
        // range.
        for (const StorageEntry& entry : runToEnd(client.storage(args[0]).list(args.value(1), StorageListOptions()))) {
            appprobe::fact(entry.isFolder() ? QStringLiteral("folder") : QStringLiteral("object"), entry.name);
        }
        return 0;
    }
    if (command == QLatin1String("broadcast")) {
        expectArguments(args, 2);
        auto channel = client.channel(args[0], RealtimeChannelOptions());
        // Sends the event with an empty payload through httpSend, without subscribing to the
        // channel first.
        runToEnd(channel->httpSend(args[1], JsonObject(), 10000));
        appprobe::fact(QStringLiteral("sent"), args[1]);
        return 0;
    }
    if (command == QLatin1String("listen")) {
        // Listens for 10 seconds unless told otherwise; the bounds 1 and 3600 keep the later
        // conversion to milliseconds, at most 3,600,000, well within an int.
        const int seconds = int(appprobe::parseInteger(takeOption(args, QStringLiteral("--seconds")).value_or(QStringLiteral("10")), 1, 3600, "--seconds"));
        expectArguments(args, 1);
        auto channel = client.channel(args[0], RealtimeChannelOptions());
        QEventLoop loop;
        // Both handlers are connected before subscribe, so that no status or event raised from
        // then on is missed.
        QObject::connect(channel.get(), &RealtimeChannel::statusChanged, [](RealtimeChannelStatus status, const QString& detail) {
            // Indexed by the numeric value of the status, so the order of these words must follow
            // the enum's; a status added there needs a word here.
            static const char* names[] = {"subscribed", "channel-error", "timed-out", "closed"};
            appprobe::fact(QStringLiteral("status"), QLatin1String(names[int(status)]) + (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail));
            // Standard output is usually block-buffered when it is piped; flushing shows each line
            // as it happens and not at the end of the wait.
            std::fflush(stdout);
        });
        QObject::connect(channel.get(), &RealtimeChannel::broadcastReceived, [](const QString& event, const JsonObject& payload) {
            appprobe::fact(QStringLiteral("event"), event + QLatin1Char(' ') + QString::fromUtf8(writeJson(payload)));
            std::fflush(stdout);
        });
        channel->subscribe();
        // This timer is what ends the loop below. A "closed" or "channel-error" status is only
        // printed, and the command goes on waiting until the time is up.
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        // The channel is removed only after the loop has ended; the handlers are still connected
        // then, so a status raised by the removal is printed too.
        runToEnd(client.removeChannel(channel));
        return 0;
    }
    throw appprobe::UsageError(("unknown backend command " + command).toStdString());
}

// --key is taken out first, wherever it stands, so that URL and command are the first two words
// left. The stores, the key and the client are then set up, and the remaining words go to
// runCommand.
int run(const QStringList& arguments) {
    QStringList args = arguments;
    const std::optional<QString> key = takeOption(args, QStringLiteral("--key"));
    if (args.size() < 2) throw appprobe::UsageError("expected URL and a command");
    // One object serves as both session store and PKCE store, and the options share its ownership,
    // so both kinds of entry get the same prefix.
    auto storage = std::make_shared<ProbeAuthStorage>(QUrl(args[0]));
    BackendClientOptions options;
    options.projectUrl = QUrl(args[0]);
    // The environment variable is read only when --key is absent; an explicit but empty --key does
    // not fall back to it and ends in the usage error.
    options.publishableKey = key.value_or(qEnvironmentVariable("QUORVEL_BACKEND_KEY"));
    if (options.publishableKey.isEmpty()) throw appprobe::UsageError("the publishable key: --key KEY or QUORVEL_BACKEND_KEY");
    options.sessionStore = storage;
    options.pkceStore = storage;
    BackendClient client(options);
    // Runs to its end before any command, since whoami looks at currentSession directly without
    // waiting for anything.
    runToEnd(client.initialize());
    const QString command = args[1];
    try {
        return runCommand(client, command, args.mid(2));
    } catch (const BackendAuthError& error) {
        // The backend's code is printed as an extra line and the same exception is then rethrown,
        // so the command still fails. Errors of other types pass through without such a line.
        appprobe::out(QStringLiteral("error-code: ") + error.code().value_or(QStringLiteral("none")));
        throw;
    } catch (const BackendTableError& error) {
        appprobe::out(QStringLiteral("error-code: ") + error.code());
        throw;
    } catch (const BackendStorageError& error) {
        appprobe::out(QStringLiteral("error-code: ") + error.statusCode());
        throw;
    }
}

const appprobe::Registration kBackend{
    "backend",
    "backend URL [--key KEY] signup EMAIL [--name N] | confirm EMAIL CODE | signin EMAIL | whoami | refresh |\n"
    "          signout [--everywhere] | resend EMAIL | recover EMAIL | verify-recovery EMAIL CODE | set-password |\n"
    "          select TABLE [--columns C] [--eq COL=VALUE]... | insert TABLE JSON [--columns C] | rpc NAME [JSON] |\n"
    "          upload BUCKET PATH FILE [--type T] [--upsert] | download BUCKET PATH OUT | list BUCKET [PREFIX] |\n"
    "          broadcast TOPIC EVENT | listen TOPIC [--seconds N]\n"
    "          the hosted backend through the application's client; passwords on standard input",
    run};

}  // namespace
