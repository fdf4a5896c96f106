#pragma once
// Runs appprobe (or another program) as a separate process and captures what it
// prints, with an environment of the test's choosing.

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvel::testing {

struct ProgramRun {
    int exitCode = -1;
    QString output;  // standard output
    QString errors;  // standard error
};

inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                             const QByteArray& input = {}, int timeoutMs = 300000,
                             const QString& workingDirectory = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(timeoutMs)) return run;
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.errors = QStringLiteral("stopped after %1 s; standard error so far:\n").arg(timeoutMs / 1000) +
                     QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline ProgramRun runAppProbe(const QStringList& arguments,
                              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                              const QByteArray& input = {}) {
    return runProgram(QStringLiteral(QUORVEL_APPPROBE), arguments, environment, input);
}

#ifdef QUORVEL_BACKEND_ENV_DEFAULT
// The environment of a shell script run against the local backend: the variables of
// its env file, with URL, OUTBOX (the stand-in's mail), APPPROBE and WORK. None when
// the backend is not running.
inline std::optional<QProcessEnvironment> backendScriptEnvironment(const QString& work) {
    QFile file(qEnvironmentVariable("QUORVEL_BACKEND_ENV", QStringLiteral(QUORVEL_BACKEND_ENV_DEFAULT)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            environment.insert(QString::fromUtf8(line.left(equals)),
                               QString::fromUtf8(line.mid(equals + 1)).remove(QLatin1Char('"')));
        }
    }
    environment.insert(QStringLiteral("URL"), environment.value(QStringLiteral("QUORVEL_BACKEND_URL")));
    environment.insert(QStringLiteral("OUTBOX"), environment.value(QStringLiteral("QUORVEL_BACKEND_OUTBOX")));
    environment.insert(QStringLiteral("APPPROBE"), QStringLiteral(QUORVEL_APPPROBE));
    environment.insert(QStringLiteral("WORK"), work);
    return environment;
}
#endif

// The output of a script whose steps each print a "== NAME" line first, by step.
inline QHash<QString, QString> outputBySteps(const QString& output) {
    QHash<QString, QString> steps;
    QString current;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("== "))) {
            current = line.mid(3);
        } else if (!line.isEmpty()) {
            steps[current] += line + QLatin1Char('\n');
        }
    }
    return steps;
}

}  // namespace quorvel::testing
