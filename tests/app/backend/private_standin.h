#pragma once
// A stand-in process of a test's own over the local backend's database, for what
// the shared one is not started with (short-lived access tokens) or must not suffer
// (a restart). Accounts are the shared backend's: the same database holds them, so a
// device may sign in here with an account made there. Tokens are signed with a key
// of this process alone.
//
// Needs QUORVEL_STANDIN_PROGRAM (the stand-in's path) at compile time.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {

class PrivateStandIn {
public:
    explicit PrivateStandIn(BackendEnvironment environment) : environment_(std::move(environment)) {}
    ~PrivateStandIn() { stop(); }
    PrivateStandIn(const PrivateStandIn&) = delete;
    PrivateStandIn& operator=(const PrivateStandIn&) = delete;

    // Starts with `arguments` added (on the port it had before, when it ran before);
    // false when it did not come up.
    bool start(const QStringList& arguments = {}) {
        if (!state_.isValid() || environment_.database.isEmpty()) return false;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        variables.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        variables.insert(QStringLiteral("QUORVEL_STANDIN_DATABASE"), environment_.database);
        variables.insert(QStringLiteral("QUORVEL_STANDIN_KEY"), environment_.key);
        process_.setProcessEnvironment(variables);
        process_.setProgram(QStringLiteral(QUORVEL_STANDIN_PROGRAM));
        QStringList all{QStringLiteral("--state"), state_.filePath(QStringLiteral("standin"))};
        if (port_ != 0) all << QStringLiteral("--port") << QString::number(port_);
        process_.setArguments(all + arguments);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(state_.filePath(QStringLiteral("standin.log")), QIODevice::Append);
        const QString portFile = state_.filePath(QStringLiteral("standin/port"));
        QFile::remove(portFile);
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        const bool listening =
            waitUntil([&] { return process_.state() != QProcess::Running || QFile(portFile).size() > 0; }, 30000);
        QFile file(portFile);
        if (!listening || !file.open(QIODevice::ReadOnly)) return false;
        port_ = quint16(file.readAll().trimmed().toUInt());
        return port_ != 0;
    }

    // Ends the process (its port stays this stand-in's for a restart).
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString log() const {
        QFile file(state_.filePath(QStringLiteral("standin.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    BackendEnvironment environment_;
    QTemporaryDir state_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace quorvel::testing
