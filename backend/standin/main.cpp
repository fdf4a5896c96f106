// The local stand-in of the hosted backend. Tests and local use start it through
// scripts/backend.sh, which gives it:
//   QUORVEL_STANDIN_DATABASE   libpq connection text (the `authenticator` role)
//   QUORVEL_STANDIN_KEY        the publishable key clients must present
//   --state DIR                private folder: objects, outbox, pid and port files
//   --port N                   fixed port (default: any free one)
//   --access-token-seconds N   lifetime of access tokens (default 3600)
//   --clock-offset-seconds N   the service's clock this far from the machine's (default 0)
//   --email-interval-seconds N least time between e-mails of one kind (default 60)
//   --autoconfirm              new accounts need no e-mail confirmation

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server.h"

namespace {

int signalPipe[2];

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

bool writeSmallFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(content) == content.size();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("Private state folder."), QStringLiteral("dir"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port."), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption ttlOption(QStringLiteral("access-token-seconds"), QStringLiteral("Access token lifetime."),
                                       QStringLiteral("n"), QStringLiteral("3600"));
    const QCommandLineOption emailOption(QStringLiteral("email-interval-seconds"),
                                         QStringLiteral("Least time between e-mails."), QStringLiteral("n"),
                                         QStringLiteral("60"));
    const QCommandLineOption autoconfirmOption(QStringLiteral("autoconfirm"), QStringLiteral("Confirm accounts at once."));
    const QCommandLineOption clockOption(QStringLiteral("clock-offset-seconds"),
                                         QStringLiteral("The service's clock this far from the machine's."),
                                         QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({stateOption, portOption, ttlOption, emailOption, autoconfirmOption, clockOption});
    parser.process(app);

    standin::setClockOffsetSeconds(parser.value(clockOption).toLongLong());
    const QByteArray database = qgetenv("QUORVEL_STANDIN_DATABASE");
    const QByteArray key = qgetenv("QUORVEL_STANDIN_KEY");
    const QString state = parser.value(stateOption);
    if (database.isEmpty() || key.size() < 16 || state.isEmpty()) {
        std::fprintf(stderr, "backend_standin: QUORVEL_STANDIN_DATABASE, QUORVEL_STANDIN_KEY and --state are required\n");
        return 2;
    }
    ::umask(077);
    const QString objects = state + QStringLiteral("/objects");
    if (!QDir().mkpath(objects)) {
        std::fprintf(stderr, "backend_standin: cannot create %s\n", qPrintable(objects));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    try {
        standin::Database connection(database);
        standin::Settings settings;
        settings.accessTokenSeconds = parser.value(ttlOption).toLongLong();
        settings.emailIntervalSeconds = parser.value(emailOption).toLongLong();
        settings.autoconfirm = parser.isSet(autoconfirmOption);
        if (settings.accessTokenSeconds < 1) settings.accessTokenSeconds = 3600;
        standin::Context context{connection, standin::TokenSigner(standin::randomBytes(32)), key, objects,
                                 state + QStringLiteral("/outbox.jsonl"), QString(), settings};
        standin::Server server(context);
        const quint16 port = server.start(quint16(parser.value(portOption).toUInt()));
        if (port == 0) {
            std::fprintf(stderr, "backend_standin: cannot listen\n");
            return 1;
        }
        context.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // The pid first: whoever sees the port may rely on the pid.
        if (!writeSmallFile(state + QStringLiteral("/pid"), QByteArray::number(::getpid())) ||
            !writeSmallFile(state + QStringLiteral("/port"), QByteArray::number(port))) {
            std::fprintf(stderr, "backend_standin: cannot write the state files\n");
            return 1;
        }
        std::fprintf(stderr, "backend_standin: listening on %s\n", qPrintable(context.baseUrl));
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "backend_standin: %s\n", error.what());
        return 1;
    }
}
