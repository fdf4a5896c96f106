/*
 * Converts a DOCX to PDF with a headless LibreOffice, and opens a DOCX through the desktop's own
 * opener. A conversion checks its paths, builds a throwaway job folder, runs soffice on a copy of
 * the document there, checks the result, publishes it at the destination and wipes the folder
 * whether or not the run succeeded. Opening first asks the desktop which program handles DOCX
 * files, so that both success and failure can name it, and then starts the opener as a process
 * that may outlive the call. The converter class and openDocxInWord are thin entry points that get
 * a back end from a factory and hold it until its task ends.
 */
#include "app/conversion/office_to_pdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <exception>
#include <unistd.h>

#include "app/conversion/conversion_exceptions.h"
#include "app/conversion/windows_word_automation.h"
#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/process_wait.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

const QString kJobPrefix = QStringLiteral("pdf-quorvel-word-");
const char kDocxMimeType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// A desktop entry is a few kilobytes; a program's name a few words.
constexpr std::size_t kMaxDesktopEntryBytes = 65536;
// Counted in QChar units; desktopEntryName cuts a longer name off instead of rejecting it.
constexpr qsizetype kMaxProgramNameLength = 80;

// The job's LibreOffice profile: macros never run (highest security, execution
// off) and linked content is never fetched while loading.
const char kProfileSettings[] = R"XCU(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>2</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)XCU";

// Owns the descriptor for the whole call: it is closed both after a complete write and when
// writeAll throws, and the exception then goes on to the caller.
void writeExclusive(const QString& path, const QByteArray& bytes) {
    const int fd = createExclusiveFile(path);
    try {
        writeAll(fd, bytes.constData(), bytes.size(), path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// mkpath creates missing parents too and succeeds on a folder that already exists, so asking for
// "profile/user" also creates "profile".
void makeDirectory(const QString& path) {
    if (!QDir().mkpath(path)) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta de trabajo"), path);
}

// Gives the converted PDF's bytes, or the failure of the run.
QByteArray convertedPdf(const OfficeProcessRun& run, const QString& output) {
    // The error codes are shared with the Word back end. Here powershellUnavailable means that
    // soffice did not start; the program passed along tells the two cases apart.
    const auto failure = [](WindowsWordErrorCode code) { return WindowsWordException(code, OfficeProgram::libreOffice); };
    if (run.status == OfficeProcessRun::Status::timedOut) throw failure(WindowsWordErrorCode::timeout);
    if (run.status == OfficeProcessRun::Status::failedToStart) throw failure(WindowsWordErrorCode::powershellUnavailable);
    // A crashed process carries exit code -1, so it ends here as well.
    if (run.exitCode != 0) throw failure(WindowsWordErrorCode::conversionFailed);
    QFile file(output);
    // Exit code 0 is not taken as proof of a PDF. The output must exist, hold at least one byte
    // and begin with "%PDF-"; otherwise the run counts as an invalid result and nothing is written
    // to the destination.
    if (!file.exists() || file.size() == 0) throw failure(WindowsWordErrorCode::invalidResult);
    if (!file.open(QIODevice::ReadOnly)) throw FileSystemError(QStringLiteral("No se pudo leer el PDF convertido"), output);
    QByteArray bytes = file.readAll();
    if (!bytes.startsWith("%PDF-")) throw failure(WindowsWordErrorCode::invalidResult);
    return bytes;
}

}  // namespace

LibreOfficeBackend::LibreOfficeBackend(Options options) : options_(std::move(options)) {}

// Searches the PATH of the configured environment, the same one the child processes receive. With
// no entries in it, findExecutable falls back to the application's own PATH. The result is empty
// when nothing is found.
QString LibreOfficeBackend::_find(const QString& program) const {
    const QStringList path = options_.environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return QStandardPaths::findExecutable(program, path);
}

QCoro::Task<QString> LibreOfficeBackend::convertDocxToPdf(QString source, QString destination) {
    const QString absoluteSource = WindowsWordAutomation::_validateSource(source, *options_.fileSystem);
    // The comparison ignores case, so "Informe.PDF" passes and keeps its spelling.
    if (!destination.toLower().endsWith(QStringLiteral(".pdf")))
        throw ArgumentError(QStringLiteral("outputPath"), QString(), destination);
    const QString absoluteDestination = QFileInfo(destination).absoluteFilePath();
    // An early refusal, before any slow work. writeNewFile enforces the same rule again at the
    // end, because a file can appear at the destination while LibreOffice is running.
    WindowsWordAutomation::_ensureMissing(absoluteDestination);
    const QString office = _find(QStringLiteral("soffice"));
    if (office.isEmpty()) throw WindowsWordException(WindowsWordErrorCode::wordMissing, OfficeProgram::libreOffice);

    // Created after the checks above, so a refused request leaves no folder behind. From here on,
    // everything that can fail must stay inside the try block, or the folder would not be wiped.
    const QString job = makeWorkingFolder(kJobPrefix);
    const QString profile = job + QStringLiteral("/profile");
    const QString temporary = job + QStringLiteral("/tmp");
    const QString outputFolder = job + QStringLiteral("/out");
    // The document is converted from a copy inside the job folder: LibreOffice then
    // leaves nothing (lock files, backups) beside the user's file, and an odd name
    // cannot reach its command line.
    const QString input = job + QStringLiteral("/document.docx");
    std::exception_ptr failure;
    try {
        // The worker gets its own copies of the paths, and fileSystem is copied out of options_ by
        // name, so the lambda does not reach through this.
        auto preparing = inBackground([=, fileSystem = options_.fileSystem] {
            makeDirectory(profile + QStringLiteral("/user"));
            makeDirectory(temporary);
            makeDirectory(outputFolder);
            // The settings must be on disk before soffice starts, since it reads them from the
            // profile while starting up.
            writeExclusive(profile + QStringLiteral("/user/registrymodifications.xcu"), QByteArray(kProfileSettings));
            QByteArray document;
            try {
                document = fileSystem->readFile(absoluteSource);
            } catch (const FileSystemError& e) {
                // Only a failed read of the source is translated. Errors from creating folders or
                // writing the job's files pass through unchanged.
                throw WindowsWordAutomation::_sourceUnreadable(absoluteSource, e.osError());
            }
            writeExclusive(input, document);
        });
        co_await preparing;
        QProcessEnvironment environment = options_.environment;
        // Temporary files that LibreOffice puts under TMPDIR land inside the job folder and are
        // wiped with it.
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        // LibreOffice names its output after the input, so document.docx becomes out/document.pdf,
        // the path read below. Renaming the copy means changing that path too. The separate
        // profile keeps the run apart from the user's own LibreOffice settings and from an
        // instance that is already open.
        const QStringList arguments = {
            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded),
            QStringLiteral("--headless"),
            QStringLiteral("--invisible"),
            QStringLiteral("--nocrashreport"),
            QStringLiteral("--nodefault"),
            QStringLiteral("--nofirststartwizard"),
            QStringLiteral("--nolockcheck"),
            QStringLiteral("--nologo"),
            QStringLiteral("--norestore"),
            QStringLiteral("--convert-to"),
            QStringLiteral("pdf:writer_pdf_Export"),
            QStringLiteral("--outdir"),
            outputFolder,
            input,
        };
        auto running = options_.runner->run(office, arguments, options_.timeLimit, environment);
        const OfficeProcessRun run = co_await running;
        // The output is checked in full before writeNewFile is called, so a bad result never
        // reaches the destination. This must finish before the job folder is wiped, because the
        // PDF is read from there.
        auto publishing = inBackground([run, output = outputFolder + QStringLiteral("/document.pdf"), absoluteDestination] {
            writeNewFile(absoluteDestination, convertedPdf(run, output), QStringLiteral("El archivo de destino ya existe"));
        });
        co_await publishing;
    } catch (...) {
        // Kept instead of rethrown at once, so that the cleanup below runs on both paths.
        failure = std::current_exception();
    }
    // The job folder held the document (possibly a Vault document's plaintext):
    // its files are zero-filled before they go.
    const bool removed = wipeAndRemoveTreeNoFollow(job);
    // The conversion's own error takes precedence over a failed cleanup. When only the cleanup
    // failed, the call still throws, although the PDF is already at the destination.
    if (failure) std::rethrow_exception(failure);
    if (!removed) throw WindowsWordException(WindowsWordErrorCode::cleanupFailed, OfficeProgram::libreOffice);
    co_return absoluteDestination;
}

// The name a desktop entry's [Desktop Entry] group gives its program, unlocalized;
// empty when it has none.
QString desktopEntryName(const QByteArray& entry) {
    bool inEntry = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any other group header switches the search off, so a "Name=" under "[Desktop Action
            // new]" is not mistaken for the program's name.
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.startsWith("Name=")) {
            // "Name=Writer" gives "Writer": mid(5) drops the key and the equals sign. A localized
            // "Name[es]=" does not match the prefix. Control characters are removed because the
            // name is meant for display, and the first match ends the search even if it is blank.
            QString name = QString::fromUtf8(line.mid(5)).trimmed();
            name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
            return name.left(kMaxProgramNameLength);
        }
    }
    return {};
}

// Asks xdg-mime for the default DOCX handler and looks up its display name. A missing tool, a
// failed or slow query, or an unusable answer gives an empty string rather than an error, as the
// name is only informative.
QCoro::Task<QString> LibreOfficeBackend::_docxHandler() const {
    const QString query = _find(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) co_return QString();
    QProcess process;
    process.setProgram(query);
    process.setArguments({QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(kDocxMimeType)});
    process.setProcessEnvironment(options_.environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!co_await processStarted(process)) co_return QString();
    if (!co_await processFinished(process, options_.openerVerdict)) {
        process.kill();
        // The process is a local object, so it is waited for after the kill and has ended before
        // its destructor runs.
        process.waitForFinished();
        co_return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) co_return QString();
    // A desktop file id: a plain file name, looked for in the applications folders
    // of the desktop's data folders, the user's first.
    const QString id = QString::fromUtf8(process.readAllStandardOutput().left(1024)).section(QLatin1Char('\n'), 0, 0).trimmed();
    // The id is appended to a folder path below; refusing slashes keeps the lookup inside the
    // applications folder.
    if (!id.endsWith(QLatin1String(".desktop")) || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        co_return QString();
    const QString home = options_.environment.value(QStringLiteral("HOME"));
    QString dataHome = options_.environment.value(QStringLiteral("XDG_DATA_HOME"));
    // The standard fallback: with HOME=/home/u and no XDG_DATA_HOME, the first file tried is
    // /home/u/.local/share/applications/ plus the id.
    if (dataHome.isEmpty() && !home.isEmpty()) dataHome = home + QStringLiteral("/.local/share");
    QStringList folders = options_.environment.value(QStringLiteral("XDG_DATA_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (folders.isEmpty()) folders = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    if (!dataHome.isEmpty()) folders.prepend(dataHome);
    for (const QString& folder : folders) {
        try {
            const QString name = desktopEntryName(
                localFileSystem()->readStoredFile(folder + QStringLiteral("/applications/") + id, kMaxDesktopEntryBytes));
            // An entry that cannot be read or has no name does not end the search; the next folder
            // is tried.
            if (!name.isEmpty()) co_return name;
        } catch (const FileSystemError&) {
        }
    }
    co_return QString();
}

QCoro::Task<DocxOpened> LibreOfficeBackend::openDocx(QString path) {
    const QString source = WindowsWordAutomation::_validateSource(path, *options_.fileSystem);
    const QString opener = _find(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) throw WindowsWordException(WindowsWordErrorCode::wordMissing, OfficeProgram::desktopOpener);
    auto asking = _docxHandler();
    const QString handler = co_await asking;
    // Holds handler by reference, which is valid because both live in this coroutine's frame.
    const auto failure = [&handler] {
        return WindowsWordException(WindowsWordErrorCode::openFailed, OfficeProgram::desktopOpener, handler);
    };
    // With some desktops the opener stays until the document's window is closed, so it
    // belongs to the application, not to this call: it goes when it ends (or with the
    // application, which leaves the handler it started running).
    QPointer<QProcess> process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({source});
    process->setProcessEnvironment(options_.environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    const bool started = co_await processStarted(*process);
    // The application owns the process and may delete it during a wait, which sets the QPointer to
    // null. It is therefore tested after each co_await before being used.
    if (!started || !process) {
        if (process) process->deleteLater();
        throw failure();
    }
    const bool finished = co_await processFinished(*process, options_.openerVerdict);
    if (!process) throw failure();
    // An opener still running after openerVerdict counts as a success. It is left alone and
    // deletes itself once it finishes.
    if (!finished) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return DocxOpened{true, handler};
    }
    // An opener that ended in time is judged by its exit: a crash or a nonzero code means the
    // document was not opened.
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->deleteLater();
    if (!opened) throw failure();
    co_return DocxOpened{true, handler};
}

std::unique_ptr<OfficeDocumentBackend> platformOfficeBackend() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsWordAutomation>();
#else
    return std::make_unique<LibreOfficeBackend>();
#endif
}

OfficeToPdfConverter::OfficeToPdfConverter(OfficeBackendFactory backend) : backend_(std::move(backend)) {}

QCoro::Task<QString> OfficeToPdfConverter::_convert(QString source, QString output, bool preview) const {
    // Only previews have their extension checked here, before a back end is created; convert
    // leaves the source entirely to the back end's validation.
    if (preview && !source.toLower().endsWith(QStringLiteral(".docx")))
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("Debe ser DOCX"), source);
    // Kept in this frame until the await ends, since the back end's coroutine uses its members
    // while it runs.
    const std::unique_ptr<OfficeDocumentBackend> backend = backend_();
    auto converting = backend->convertDocxToPdf(source, output);
    co_return co_await converting;
}

QCoro::Task<QString> OfficeToPdfConverter::convert(Arguments arguments) const {
    auto converting = _convert(arguments.sourcePath, arguments.outputPath, false);
    co_return co_await converting;
}

QCoro::Task<QString> OfficeToPdfConverter::renderPreview(Arguments arguments) const {
    auto converting = _convert(arguments.sourcePath, arguments.outputPath, true);
    co_return co_await converting;
}

QCoro::Task<DocxOpened> openDocxInWord(QString path, OfficeBackendFactory backend) {
    // As in _convert, the back end must outlive the awaited task.
    const std::unique_ptr<OfficeDocumentBackend> opener = backend();
    auto opening = opener->openDocx(path);
    co_return co_await opening;
}

}  // namespace quorvel
