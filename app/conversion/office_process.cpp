#include "app/conversion/office_process.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "app/core/process_wait.h"

namespace quorvel {

namespace {

constexpr std::chrono::milliseconds kExitAfterKill{5000};

class LocalOfficeProcessRunner final : public OfficeProcessRunner {
public:
    QCoro::Task<OfficeProcessRun> run(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                      QProcessEnvironment environment) override {
        OfficeProcessRun result;
        // QProcess reports a program that cannot be executed only by an error signal,
        // which the wait for "started" does not see: it would wait out the whole
        // limit. Such a program is found here instead.
        const QString executable = program.contains(QLatin1Char('/'))
                                       ? program
                                       : QStandardPaths::findExecutable(
                                             program, environment.value(QStringLiteral("PATH")).split(QLatin1Char(':')));
        const QFileInfo info(executable);
        if (executable.isEmpty() || !info.isFile() || !info.isExecutable()) co_return result;
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(arguments);
        process->setProcessEnvironment(environment);
        process->setStandardInputFile(QProcess::nullDevice());
        // A group of its own: LibreOffice's launcher starts the real program as a
        // child, which a kill of the launcher alone would leave running.
        process->setChildProcessModifier([] { ::setsid(); });
        process->start();
        const bool started = co_await processStarted(*process, limit);
        if (!started) {
            result.status = OfficeProcessRun::Status::failedToStart;
            co_return result;
        }
        const qint64 pid = process->processId();
        const bool finished = co_await processFinished(*process, limit);
        if (!finished) {
            if (pid > 0) ::kill(-pid_t(pid), SIGKILL);
            process->kill();
            co_await processFinished(*process, kExitAfterKill);
            result.status = OfficeProcessRun::Status::timedOut;
            co_return result;
        }
        result.status = OfficeProcessRun::Status::finished;
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        result.standardOutput = process->readAllStandardOutput();
        result.standardError = process->readAllStandardError();
        co_return result;
    }
};

}  // namespace

std::shared_ptr<OfficeProcessRunner> localOfficeProcessRunner() {
    static const std::shared_ptr<OfficeProcessRunner> runner = std::make_shared<LocalOfficeProcessRunner>();
    return runner;
}

}  // namespace quorvel
