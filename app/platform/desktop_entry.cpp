/*
 * Registers a program as the user's PDF handler: it writes a desktop entry, then has the xdg-mime
 * tool set the association and report it back. makeDefaultPdfApplication() runs these steps in
 * order, handing the file work to the background and awaiting xdg-mime as a child process. The
 * entry is written to a temporary sibling and renamed into place, so a reader finds either the old
 * file or the complete new one.
 */
#include "app/platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/process_wait.h"
#include "app/platform/host_bridge.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

// Applies to one run's wait for its end, so setting and querying each get the full 30 seconds.
constexpr std::chrono::milliseconds kXdgMimeLimit{30000};

// A quoted argument of the Exec key: inside double quotes `"`, `` ` ``, `$` and `\` are
// escaped with a backslash; a `%` (a field code) is doubled.
QString quotedExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

// The string escapes of a desktop entry value: a backslash, and the line breaks a
// value cannot hold.
QString escapedValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            escaped += QStringLiteral("\\n");
        } else if (c == u'\r') {
            escaped += QStringLiteral("\\r");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The arguments are taken by value, so they live in the coroutine's frame across the waits. A
// missing program, a failed start, a timeout, a crash and a non-zero exit code all end in
// StateError.
QCoro::Task<QByteArray> runXdgMime(QStringList arguments) {
    // Looked up first: a start of a missing program is reported only after a long wait.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty()) throw StateError(QStringLiteral("xdg-mime no está disponible"));
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // With the null device as input, a read from standard input meets end of file at once instead
    // of waiting for data.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    const bool started = co_await processStarted(process);
    if (!started) throw StateError(QStringLiteral("xdg-mime no está disponible"));
    const bool finished = co_await processFinished(process, kXdgMimeLimit);
    // The exit code means something only after a normal exit, so the status is tested first. After
    // a timeout the throw destroys the QProcess, whose destructor kills a child that is still
    // running.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw StateError(QStringLiteral("xdg-mime falló"));
    }
    co_return process.readAllStandardOutput();
}

}  // namespace

QString userDesktopEntryPath() {
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    // Only absolute paths count; a relative value is ignored as the XDG rules say.
    const QString base = !data.isEmpty() && data.front() == '/' ? QFile::decodeName(data)
                                                                : QDir::homePath() + QStringLiteral("/.local/share");
    // The file name is the same id that xdg-mime is given and that its answer is compared with, so
    // all three have to change together.
    return base + QStringLiteral("/applications/") + HostBridge::kDesktopFileId;
}

QByteArray desktopEntryText(const QString& program) {
    // The Exec quoting is applied first and the value escapes second, because a reader undoes them
    // in the opposite order. For example, /opt/a$b is quoted as "/opt/a\$b" and stored as
    // "/opt/a\\$b". The %F passes through arg() untouched, since only numbered markers are
    // replaced.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=PDF QUORVEL\n"
                             "Comment=Read, organise and protect PDF documents\n"
                             "Exec=%1 %F\n"
                             "Terminal=false\n"
                             "MimeType=application/pdf;\n"
                             "Categories=Office;Viewer;\n"
                             "StartupWMClass=tovrin_pdf\n")
                             .arg(escapedValue(quotedExecArgument(program)));
    return text.toUtf8();
}

void installDesktopEntry(const QString& program) {
    const QString target = userDesktopEntryPath();
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder)) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta"), folder, errno);
    // The partial file sits in the target's folder because rename() works only within one file
    // system. The process id in its name keeps two running programs from writing to the same
    // partial file.
    const QString partial = QStringLiteral("%1/.tovrin_pdf.desktop.%2").arg(folder).arg(::getpid());
    ::unlink(QFile::encodeName(partial).constData());
    const int fd = createExclusiveFile(partial);
    const QByteArray text = desktopEntryText(program);
    int error = 0;
    try {
        writeAll(fd, text.constData(), text.size(), partial);
    } catch (const FileSystemError&) {
        // The failure is noted instead of rethrown, so that the descriptor is closed and the
        // partial file removed before the exception below.
        error = EIO;
    }
    // Unlike a mode given at creation, fchmod() is not reduced by the umask, so the entry ends up
    // as exactly 0644.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    // The close happens even after an earlier failure, but its own error counts only when nothing
    // failed before, so the first cause is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(QFile::encodeName(partial).constData());
        throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), partial, error);
    }
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        // Saved before the unlink below, which may change errno.
        const int error = errno;
        ::unlink(QFile::encodeName(partial).constData());
        throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), target, error);
    }
}

QCoro::Task<bool> makeDefaultPdfApplication(QString program) {
    // The job gets its own copy of the path. It is awaited before xdg-mime runs, because the
    // association names the desktop file that this step writes.
    auto installing = inBackground([program] { installDesktopEntry(program); });
    co_await installing;
    auto setting = runXdgMime({QStringLiteral("default"), HostBridge::kDesktopFileId, QStringLiteral("application/pdf")});
    co_await setting;
    auto reading = runXdgMime({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    const QByteArray answer = co_await reading;
    // The tool ends its answer with a line break, hence trimmed(). An answer naming another
    // program gives false, not an exception.
    co_return QString::fromUtf8(answer).trimmed() == HostBridge::kDesktopFileId;
}

}  // namespace quorvel
