#include "app/conversion/office_to_pdf.h"

#include <QCoreApplication>
#include <QCoroProcess>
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
#include "app/core/new_file_write.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

const QString kJobPrefix = QStringLiteral("pdf-quorvel-word-");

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

void makeDirectory(const QString& path) {
    if (!QDir().mkpath(path)) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta de trabajo"), path);
}

// Gives the converted PDF's bytes, or the failure of the run.
QByteArray convertedPdf(const OfficeProcessRun& run, const QString& output) {
    if (run.status == OfficeProcessRun::Status::timedOut) throw WindowsWordException(WindowsWordErrorCode::timeout);
    if (run.status == OfficeProcessRun::Status::failedToStart)
        throw WindowsWordException(WindowsWordErrorCode::powershellUnavailable);
    if (run.exitCode != 0) throw WindowsWordException(WindowsWordErrorCode::conversionFailed);
    QFile file(output);
    if (!file.exists() || file.size() == 0) throw WindowsWordException(WindowsWordErrorCode::invalidResult);
    if (!file.open(QIODevice::ReadOnly)) throw FileSystemError(QStringLiteral("No se pudo leer el PDF convertido"), output);
    QByteArray bytes = file.readAll();
    if (!bytes.startsWith("%PDF-")) throw WindowsWordException(WindowsWordErrorCode::invalidResult);
    return bytes;
}

}  // namespace

LibreOfficeBackend::LibreOfficeBackend(Options options) : options_(std::move(options)) {}

QString LibreOfficeBackend::_find(const QString& program) const {
    const QStringList path = options_.environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return QStandardPaths::findExecutable(program, path);
}

QCoro::Task<QString> LibreOfficeBackend::convertDocxToPdf(QString source, QString destination) {
    const QString absoluteSource = WindowsWordAutomation::_validateSource(source);
    if (!destination.toLower().endsWith(QStringLiteral(".pdf")))
        throw ArgumentError(QStringLiteral("outputPath"), QString(), destination);
    const QString absoluteDestination = QFileInfo(destination).absoluteFilePath();
    WindowsWordAutomation::_ensureMissing(absoluteDestination);
    const QString office = _find(QStringLiteral("soffice"));
    if (office.isEmpty()) throw WindowsWordException(WindowsWordErrorCode::wordMissing);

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
        auto preparing = inBackground([=] {
            makeDirectory(profile + QStringLiteral("/user"));
            makeDirectory(temporary);
            makeDirectory(outputFolder);
            writeExclusive(profile + QStringLiteral("/user/registrymodifications.xcu"), QByteArray(kProfileSettings));
            QFile file(absoluteSource);
            if (!file.open(QIODevice::ReadOnly))
                throw FileSystemError(QStringLiteral("No se encuentra el documento"), absoluteSource, ENOENT);
            writeExclusive(input, file.readAll());
        });
        co_await preparing;
        QProcessEnvironment environment = options_.environment;
        environment.insert(QStringLiteral("TMPDIR"), temporary);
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
        auto publishing = inBackground([run, output = outputFolder + QStringLiteral("/document.pdf"), absoluteDestination] {
            writeNewFile(absoluteDestination, convertedPdf(run, output), QStringLiteral("El archivo de destino ya existe"));
        });
        co_await publishing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The job folder held the document (possibly a Vault document's plaintext):
    // its files are zero-filled before they go.
    const bool removed = wipeAndRemoveTreeNoFollow(job);
    if (failure) std::rethrow_exception(failure);
    if (!removed) throw WindowsWordException(WindowsWordErrorCode::cleanupFailed);
    co_return absoluteDestination;
}

QCoro::Task<void> LibreOfficeBackend::openDocx(QString path) {
    const QString source = WindowsWordAutomation::_validateSource(path);
    const QString opener = _find(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) throw WindowsWordException(WindowsWordErrorCode::wordMissing);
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
    auto watching = qCoro(*process);
    auto starting = watching.waitForStarted();
    const bool started = co_await starting;
    if (!started || !process) {
        if (process) process->deleteLater();
        throw WindowsWordException(WindowsWordErrorCode::openFailed);
    }
    auto finishing = watching.waitForFinished(options_.openerVerdict);
    const bool finished = co_await finishing;
    if (!process) throw WindowsWordException(WindowsWordErrorCode::openFailed);
    if (!finished) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return;
    }
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->deleteLater();
    if (!opened) throw WindowsWordException(WindowsWordErrorCode::openFailed);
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
    if (preview && !source.toLower().endsWith(QStringLiteral(".docx")))
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("Debe ser DOCX"), source);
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

QCoro::Task<void> openDocxInWord(QString path, OfficeBackendFactory backend) {
    const std::unique_ptr<OfficeDocumentBackend> opener = backend();
    auto opening = opener->openDocx(path);
    co_await opening;
}

}  // namespace quorvel
