// The Word automation's job protocol against a stand-in for PowerShell (real
// processes, real time limits and kills), the DOCX checks of the Office converter,
// and the LibreOffice back end against stand-in programs on PATH. The real
// LibreOffice runs in the appprobe conversion tests.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

#include "app/conversion/conversion_exceptions.h"
#include "app/conversion/office_to_pdf.h"
#include "app/conversion/windows_word_automation.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/platform/temporary_directory.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::runTask;

const QString kPdfBytes = u"%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n"_qs;

// ASSERT_TRUE inside a helper returns from the helper alone: a file that cannot be opened marks
// the test as failed, but the calling test goes on. Permissions are set after the close, and
// leaving them out keeps whatever the system gives a new file.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions) file.setPermissions(permissions);
}

// A file that cannot be opened reads as empty bytes, the same as an empty file. The log readers
// lean on this: with no log written yet they find no entries instead of failing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the state letter from the proc entry. The command name stands in parentheses and may
// itself hold spaces or a closing one, so the search is for the last. In "42 (WINWORD) S 1" it
// sits at index 11 and the letter at 13. A zombie ("Z") counts as dead: a killed process keeps its
// entry until its parent collects it.
bool processAlive(qint64 pid) {
    const QByteArray stat = readFile(u"/proc/%1/stat"_qs.arg(pid));
    if (stat.isEmpty()) return false;
    return stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// Returns bare names, not paths, so callers put the temporary directory in front again. The
// fixtures point XDG_RUNTIME_DIR at their own folder first; without that, jobs of other programs
// or runs could be counted here.
QStringList jobFolders() {
    return QDir(getAppTemporaryDirectory()).entryList({u"pdf-quorvel-word-*"_qs}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Runs the stand-in with Python in place of the program asked for, which it records.
class StandInRunner final : public OfficeProcessRunner {
public:
    // The interpreter can be replaced so that a test can name one that does not exist and see what
    // a process that fails to start turns into.
    explicit StandInRunner(QString interpreter = u"python3"_qs) : interpreter_(std::move(interpreter)) {}
    QCoro::Task<OfficeProcessRun> run(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                      QProcessEnvironment environment) override {
        programs << program;
        arguments.prepend(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/app/conversion/word_stand_in.py"));
        auto running = localOfficeProcessRunner()->run(interpreter_, arguments, limit, environment);
        co_return co_await running;
    }
    QStringList programs;

private:
    QString interpreter_;
};

class WordAutomation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A private temporary folder for the jobs, so that leftovers are ours to see.
        qputenv("XDG_RUNTIME_DIR", dir.filePath(u"runtime"_qs).toUtf8());
        // The variable is set for the whole test process, so TearDown has to unset it again. The
        // folder it names must exist before a job is placed there.
        QDir().mkpath(dir.filePath(u"runtime"_qs));
        QFile::copy(u"/bin/sleep"_qs, dir.filePath(u"WINWORD"_qs));
        // The upper-case extension is deliberate test data: the export and open tests succeed with
        // it, which holds the DOCX check to ignoring case.
        source = dir.filePath(u"Informe.DOCX"_qs);
        writeFile(source, "PK not really a docx");
        writeFile(dir.filePath(u"fixture.pdf"_qs), kPdfBytes.toUtf8());
    }
    // Runs while the temporary folder still exists, because the pids come from the log inside it.
    // The folder itself goes later, when the fixture's members are destroyed.
    void TearDown() override {
        // Stand-in Word processes that a scenario leaves running on purpose.
        for (qint64 pid : wordProcesses())
            if (processAlive(pid)) ::kill(pid_t(pid), SIGKILL);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    WindowsWordAutomation automation(const QString& scenario, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With SystemRoot absent the automation falls back to C:\Windows, the path the export test
        // expects. A value inherited from the machine would change the program name.
        environment.remove(u"SystemRoot"_qs);
        environment.insert(u"WORD_STAND_IN_SCENARIO"_qs, scenario);
        environment.insert(u"WORD_STAND_IN_LOG"_qs, dir.filePath(u"log.jsonl"_qs));
        environment.insert(u"WORD_STAND_IN_WORD"_qs, dir.filePath(u"WINWORD"_qs));
        environment.insert(u"WORD_STAND_IN_PDF"_qs, dir.filePath(u"fixture.pdf"_qs));
        return WindowsWordAutomation({limit, runner, environment});
    }
    // The requests of the runs, in order.
    std::vector<QJsonObject> requests() const {
        std::vector<QJsonObject> out;
        // A final newline leaves an empty last piece after the split. It parses to an empty object
        // without the key and is skipped, as is an entry of another kind. The request is itself
        // JSON text stored as a string, hence the second parse.
        for (const QByteArray& line : readFile(dir.filePath(u"log.jsonl"_qs)).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.contains(u"request"_qs))
                out.push_back(QJsonDocument::fromJson(entry[u"request"_qs].toString().toUtf8()).object());
        }
        return out;
    }
    // Pids are listed whether or not the process still runs; callers pair this with processAlive.
    std::vector<qint64> wordProcesses() const {
        std::vector<qint64> out;
        for (const QByteArray& line : readFile(dir.filePath(u"log.jsonl"_qs)).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.contains(u"word"_qs)) out.push_back(entry[u"word"_qs].toInteger());
        }
        return out;
    }
    // Returns no value when the task succeeds. Exceptions of another type are not caught, so they
    // fail the test instead of passing for a missing code.
    std::optional<WindowsWordErrorCode> failureOf(QCoro::Task<QString> task) {
        try {
            runTask(std::move(task));
        } catch (const WindowsWordException& e) {
            return e.code();
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
    QString source;
    // Shared between the fixture and the automations, so a test can read the recorded programs
    // after the run has ended.
    std::shared_ptr<StandInRunner> runner = std::make_shared<StandInRunner>();
};

TEST_F(WordAutomation, ExportRunsOneJobAndACleanUpWithTheSameRequest) {
    WindowsWordAutomation word = automation(u"convert"_qs);
    // The folder "out" does not exist yet, so the export also has to create the parent of its
    // destination.
    const QString destination = dir.filePath(u"out/informe.pdf"_qs);
    EXPECT_EQ(runTask(word.convertDocxToPdf(source, destination)), destination);
    EXPECT_EQ(readFile(destination), kPdfBytes.toUtf8());
    // The same program twice: one run for the job and one for the clean-up that follows it.
    EXPECT_EQ(runner->programs, QStringList(2, u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"_qs));

    const std::vector<QJsonObject> runs = requests();
    ASSERT_EQ(runs.size(), 2u);
    const QJsonObject& job = runs[0];
    // The exact number of keys matters as well as their values: a field added to the request would
    // pass the checks below but changes the protocol.
    EXPECT_EQ(job.keys().size(), 5);
    EXPECT_EQ(job[u"operation"_qs].toString(), u"docxToPdf"_qs);
    EXPECT_EQ(job[u"sourcePath"_qs].toString(), source);
    // The job folder is worked out from the ownership path, then the other paths are checked
    // against it. This ties the owner record and the output to one folder, directly under the
    // app's temporary directory.
    const QString folder = QFileInfo(job[u"ownershipPath"_qs].toString()).path();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(u"pdf-quorvel-word-"_qs));
    EXPECT_EQ(QFileInfo(folder).path(), getAppTemporaryDirectory());
    EXPECT_EQ(job[u"ownershipPath"_qs].toString(), folder + u"/owner.json"_qs);
    EXPECT_EQ(job[u"outputPath"_qs].toString(), folder + u"/converted.pdf"_qs);
    const QString nonce = job[u"nonce"_qs].toString();
    EXPECT_GE(nonce.size(), 8);
    EXPECT_LE(nonce.size(), 64);
    EXPECT_EQ(nonce.toLower(), nonce);
    QJsonObject cleanup = runs[1];
    EXPECT_EQ(cleanup[u"operation"_qs].toString(), u"cleanup"_qs);
    // Putting the job's operation back into the clean-up request lets one comparison cover the
    // remaining four fields. The nonce and the ownership path must be the same in both runs.
    cleanup[u"operation"_qs] = u"docxToPdf"_qs;
    EXPECT_EQ(cleanup, job);
    // The keys in the protocol's order, as sent.
    const QByteArray log = readFile(dir.filePath(u"log.jsonl"_qs));
    // QJsonObject keeps its keys sorted, so a parsed request says nothing about the order they
    // were sent in. The order has to be checked on the raw text of the first log line.
    const QString sent = QJsonDocument::fromJson(log.left(log.indexOf('\n'))).object()[u"request"_qs].toString();
    qsizetype at = 0;
    for (const char* key : {"\"operation\":", "\"sourcePath\":", "\"outputPath\":", "\"ownershipPath\":", "\"nonce\":"}) {
        // Each search begins where the previous key was found. A key that is absent, or that
        // stands earlier in the text, gives -1 and fails the comparison with the last position.
        const qsizetype found = sent.indexOf(QString::fromLatin1(key), at);
        EXPECT_GE(found, at) << key;
        at = found;
    }
    EXPECT_TRUE(jobFolders().isEmpty());
}

TEST_F(WordAutomation, FailuresCleanUpTheirWordAndMapToCodes) {
    struct Case {
        QString scenario;
        WindowsWordErrorCode code;
        bool cleanupRun;
    };
    // A missing Word is the one failure here without a clean-up run, since no Word was started
    // that could need stopping. A reply of success counts for little by itself: with exit status 1
    // it is still a failed conversion, and an output that is no PDF is an invalid result.
    const Case cases[] = {
        {u"timeout"_qs, WindowsWordErrorCode::timeout, true},
        {u"bad_reply"_qs, WindowsWordErrorCode::conversionFailed, true},
        {u"word_missing"_qs, WindowsWordErrorCode::wordMissing, false},
        {u"ok_exit_1"_qs, WindowsWordErrorCode::conversionFailed, true},
        {u"not_pdf"_qs, WindowsWordErrorCode::invalidResult, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.toStdString());
        // The log is appended to across runs, so it is removed for each scenario. Otherwise the
        // request count and the pids below would include those of earlier cases.
        QFile::remove(dir.filePath(u"log.jsonl"_qs));
        // Long enough for the stand-in to start Word under a loaded machine's slow
        // interpreter start; only the hanging scenario waits it out.
        WindowsWordAutomation word = automation(
            c.scenario, c.code == WindowsWordErrorCode::timeout ? std::chrono::seconds(8) : std::chrono::seconds(60));
        // The cases share one destination. That works because each must leave it absent; a file
        // left behind would make the next case fail for already existing.
        const QString destination = dir.filePath(u"fallo.pdf"_qs);
        EXPECT_EQ(failureOf(word.convertDocxToPdf(source, destination)), c.code);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_EQ(requests().size(), c.cleanupRun ? 2u : 1u);
        // The clean-up run stopped the Word of a job that failed before quitting it.
        for (qint64 pid : wordProcesses()) EXPECT_FALSE(processAlive(pid)) << pid;
        EXPECT_TRUE(jobFolders().isEmpty());
    }
}

// When the clean-up itself fails, that is the code reported, and the job folder stays with its
// owner.json inside. This is the exception to the rule, checked in the other tests, that no job
// folder is left.
TEST_F(WordAutomation, AFailedCleanUpKeepsTheJobFolder) {
    WindowsWordAutomation word = automation(u"cleanup_fails"_qs);
    EXPECT_EQ(failureOf(word.convertDocxToPdf(source, dir.filePath(u"x.pdf"_qs))), WindowsWordErrorCode::cleanupFailed);
    const QStringList left = jobFolders();
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(getAppTemporaryDirectory() + u"/"_qs + left[0] + u"/owner.json"_qs));
    // The automation keeps this folder on purpose, so the test removes it.
    removeTreeNoFollow(getAppTemporaryDirectory() + u"/"_qs + left[0]);
}

TEST_F(WordAutomation, OpenHandsWordToTheUser) {
    WindowsWordAutomation word = automation(u"convert"_qs);
    // The lambda's captures live in the closure object, not in the coroutine's frame. The closure
    // is a temporary that lasts to the end of this full expression, and runTask has finished the
    // task by then. Storing the task and running it later would leave the references dangling.
    runTask([&]() -> QCoro::Task<QString> {
        auto opening = word.openDocx(source);
        co_await opening;
        co_return QString();
    }());
    const std::vector<QJsonObject> runs = requests();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0][u"operation"_qs].toString(), u"openDocx"_qs);
    // An absent key would read as undefined, for which isNull() is false. The request must
    // therefore carry outputPath with an explicit JSON null, so the openDocx request keeps the
    // same keys as an export.
    EXPECT_TRUE(runs[0][u"outputPath"_qs].isNull());
    // The clean-up found the process handed off and left it running.
    ASSERT_EQ(wordProcesses().size(), 1u);
    // Unlike after a failed export, Word must survive the clean-up here. TearDown ends it later.
    EXPECT_TRUE(processAlive(wordProcesses()[0]));
    EXPECT_TRUE(jobFolders().isEmpty());
}

TEST_F(WordAutomation, ChecksRefuseBeforeAnyProcessStarts) {
    WindowsWordAutomation word = automation(u"convert"_qs);
    const QString existing = dir.filePath(u"existe.pdf"_qs);
    writeFile(existing, "keep");
    writeFile(dir.filePath(u"informe.doc"_qs), "old format");
    // Folds the two kinds of refusal into one string: the argument's name for a bad argument, the
    // message for a file problem. An empty string means nothing was refused, which matches none of
    // the expectations below.
    auto argumentName = [&](const QString& from, const QString& to) {
        try {
            runTask(word.convertDocxToPdf(from, to));
        } catch (const ArgumentError& e) {
            return e.name();
        } catch (const FileSystemError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(argumentName(dir.filePath(u"informe.doc"_qs), dir.filePath(u"a.pdf"_qs)), u"sourcePath"_qs);
    EXPECT_EQ(argumentName(dir.filePath(u"falta.docx"_qs), dir.filePath(u"a.pdf"_qs)), u"No se encuentra el documento"_qs);
    EXPECT_EQ(argumentName(source, dir.filePath(u"a.txt"_qs)), u"outputPath"_qs);
    EXPECT_EQ(argumentName(source, existing), u"El archivo de destino ya existe"_qs);
    // The refusal must come before the destination is touched, so its old content has to be
    // intact.
    EXPECT_EQ(readFile(existing), QByteArray("keep"));
    // Has to stand before the case with the missing interpreter below, although that one uses a
    // runner of its own: the four refusals above must have launched nothing.
    EXPECT_TRUE(runner->programs.isEmpty());

    // An executable that cannot start: the shell is unavailable.
    auto missing = std::make_shared<StandInRunner>(u"/nonexistent/python3"_qs);
    // The runner is told to start a file that does not exist, so the process never begins. The
    // paths given are valid, which takes the request past the checks above and up to the launch.
    WindowsWordAutomation unavailable({std::chrono::seconds(10), missing, QProcessEnvironment::systemEnvironment()});
    EXPECT_EQ(failureOf(unavailable.convertDocxToPdf(source, dir.filePath(u"b.pdf"_qs))),
              WindowsWordErrorCode::powershellUnavailable);
    EXPECT_TRUE(jobFolders().isEmpty());
}

TEST(WordAutomationProtocol, CommandLineCarriesTheScriptAndTheRequest) {
    QProcessEnvironment environment;
    // The trailing backslash is there to show that joining the path does not double the separator.
    environment.insert(u"SystemRoot"_qs, u"D:\\WINNT\\"_qs);
    EXPECT_EQ(WindowsWordAutomation({std::chrono::seconds(1), localOfficeProcessRunner(), environment})._executable(),
              u"D:\\WINNT\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"_qs);
    const QStringList arguments = WindowsWordAutomation::_arguments(R"({"operation":"cleanup","n":"ñ"})");
    ASSERT_EQ(arguments.size(), 6);
    // The last of the six arguments is the whole script as Base64 over UTF-16, the form PowerShell
    // takes for an encoded command. Two bytes make one code unit, hence the division by two when
    // it is turned back into text.
    const QByteArray utf16 = QByteArray::fromBase64(arguments[5].toLatin1());
    const QString script = QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
    const QString first = script.section(QLatin1Char('\n'), 0, 0);
    // The request travels as Base64 of its UTF-8 bytes inside a single-quoted string. The Base64
    // alphabet has no quote character, so nothing in a path can end the string early. The "ñ"
    // shows that text beyond ASCII survives.
    EXPECT_EQ(first, u"$requestJson = '"_qs + QString::fromLatin1(QByteArray(R"({"operation":"cleanup","n":"ñ"})").toBase64()) + u"'"_qs);
    // After the first line and its newline the script must be the fixed one, unchanged: the
    // request is the sole part that varies.
    EXPECT_EQ(script.mid(first.size() + 1), QString::fromUtf8(WindowsWordAutomation::_script()));

    // Blanks and line ends around the object are accepted. An array, an empty reply and text in
    // front of the object are not, so an error message that happens to contain a success reply is
    // not taken for one.
    EXPECT_TRUE(WindowsWordAutomation::_readResponse("  {\"ok\":true}\r\n").has_value());
    EXPECT_FALSE(WindowsWordAutomation::_readResponse("[true]").has_value());
    EXPECT_FALSE(WindowsWordAutomation::_readResponse("").has_value());
    EXPECT_FALSE(WindowsWordAutomation::_readResponse("Exception: {\"ok\":true}").has_value());
}

TEST(OfficeToPdf, PreviewWantsADocxNameAndConvertAPlainSourceError) {
    QTemporaryDir dir;
    writeFile(dir.filePath(u"report.txt"_qs), "text");
    const OfficeToPdfConverter converter([] { return std::make_unique<LibreOfficeBackend>(); });
    // Returns the name and message of the ArgumentError, or an empty pair if nothing was thrown.
    // Both calls get the same arguments, so a difference in the result comes from the method.
    auto refusal = [&](bool preview) -> std::pair<QString, QString> {
        try {
            const OfficeToPdfConverter::Arguments arguments{dir.filePath(u"report.txt"_qs), dir.filePath(u"r.pdf"_qs)};
            runTask(preview ? converter.renderPreview(arguments) : converter.convert(arguments));
        } catch (const ArgumentError& e) {
            return {e.name(), e.message()};
        }
        return {};
    };
    // Both methods blame the source path, but the preview adds the reason in words while convert
    // leaves the message empty.
    EXPECT_EQ(refusal(true), std::pair(u"sourcePath"_qs, u"Debe ser DOCX"_qs));
    EXPECT_EQ(refusal(false), std::pair(u"sourcePath"_qs, QString()));
    // Spreadsheets and presentations take the same refusal.
    writeFile(dir.filePath(u"libro.xlsx"_qs), "PK");
    try {
        runTask(converter.convert({dir.filePath(u"libro.xlsx"_qs), dir.filePath(u"l.pdf"_qs)}));
        // Without this line a conversion that went through would let the test pass, since the
        // expectation sits in the handler.
        ADD_FAILURE() << "a spreadsheet was converted";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), u"sourcePath"_qs);
    }
}

// LibreOffice replaced by shell scripts on PATH: the arguments it is given, its
// limit and kill, and what its output must be.
class LibreOfficeJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_RUNTIME_DIR", dir.filePath(u"runtime"_qs).toUtf8());
        QDir().mkpath(dir.filePath(u"runtime"_qs));
        QDir().mkpath(dir.filePath(u"bin"_qs));
        // The space and the " -x" in the name are there to be noticed: if the user's path reached
        // the command line, the logged arguments would show it.
        source = dir.filePath(u"carta -x.docx"_qs);
        writeFile(source, "PK docx bytes");
    }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }

    // A "soffice" running `body` with $out (the output folder), $in (the input) and
    // $profile (the profile URL) set from its arguments.
    LibreOfficeBackend backend(const QString& body, std::chrono::milliseconds limit = std::chrono::seconds(60),
                               std::shared_ptr<FileSystem> fileSystem = localFileSystem()) {
        // The script relies on the order of the arguments. The first must be the profile option,
        // whose prefix is cut off to leave the URL. The loop then shifts until one argument is
        // left, taking the value after --outdir on the way, and that last argument is the input.
        // The log is overwritten by each run.
        const QString script = u"#!/bin/sh\n"
                               "echo \"$@\" > \"$LOG\"\n"
                               "profile=\"${1#-env:UserInstallation=}\"\n"
                               "while [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=\"$2\"; shift; done\n"
                               "in=\"$1\"\n"_qs +
                               body + u"\n"_qs;
        writeFile(dir.filePath(u"bin/soffice"_qs), script.toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PATH"_qs, dir.filePath(u"bin"_qs) + u":/usr/bin:/bin"_qs);
        environment.insert(u"LOG"_qs, dir.filePath(u"args.txt"_qs));
        environment.insert(u"CHILD"_qs, dir.filePath(u"child.pid"_qs));
        return LibreOfficeBackend(
            {limit, localOfficeProcessRunner(), environment, std::chrono::milliseconds(5000), std::move(fileSystem)});
    }
    // Only WindowsWordException is caught; another type escapes and fails the test. Success gives
    // no value.
    std::optional<WindowsWordErrorCode> failureOf(LibreOfficeBackend office, const QString& destination) {
        try {
            runTask(office.convertDocxToPdf(source, destination));
        } catch (const WindowsWordException& e) {
            // The user is told that LibreOffice failed, not Word.
            EXPECT_EQ(e.program(), OfficeProgram::libreOffice);
            return e.code();
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
    QString source;
};

TEST_F(LibreOfficeJobs, ConvertsACopyInAPrivateJobWithMacrosOff) {
    LibreOfficeBackend office = backend(
        u"base=$(basename \"$in\" .docx)\n"
        "test -f \"${profile#file://}/user/registrymodifications.xcu\" || exit 7\n"
        "grep -q DisableMacrosExecution \"${profile#file://}/user/registrymodifications.xcu\" || exit 8\n"
        "printf '%%PDF-1.4 converted' > \"$out/$base.pdf\""_qs);
    const QString destination = dir.filePath(u"sub/carta.pdf"_qs);
    EXPECT_EQ(runTask(office.convertDocxToPdf(source, destination)), destination);
    EXPECT_EQ(readFile(destination), QByteArray("%PDF-1.4 converted"));
    const QString arguments = QString::fromUtf8(readFile(dir.filePath(u"args.txt"_qs))).trimmed();
    const QString temporary = getAppTemporaryDirectory();
    EXPECT_TRUE(arguments.startsWith(u"-env:UserInstallation=file://"_qs + temporary + u"/pdf-quorvel-word-"_qs))
        << arguments.toStdString();
    EXPECT_TRUE(arguments.contains(u" --headless "_qs));
    EXPECT_TRUE(arguments.contains(u" --convert-to pdf:writer_pdf_Export --outdir "_qs + temporary));
    // The user's file is not on the command line: a copy in the job folder is.
    EXPECT_FALSE(arguments.contains(u"carta -x"_qs));
    // The job folder is gone after a success too, not just after a failure.
    EXPECT_TRUE(QDir(temporary).entryList({u"pdf-quorvel-word-*"_qs}, QDir::AllEntries).isEmpty());
    // LibreOffice puts its lock file beside the document it opens, so none may appear next to the
    // user's file. The name starts with a dot, hence the Hidden filter.
    EXPECT_EQ(QDir(dir.path()).entryList({u".~lock*"_qs}, QDir::AllEntries | QDir::Hidden).size(), 0);
}

TEST_F(LibreOfficeJobs, FailuresTakeTheAutomationCodesAndRemoveTheJob) {
    struct Case {
        const char* what;
        QString body;
        WindowsWordErrorCode code;
    };
    // An exit status of 0 is not enough: the output must exist, hold something and be a PDF. In
    // the last case the shell waits for its background sleep, so launcher and helper both hang
    // until the limit.
    const Case cases[] = {
        {"exit status", u"exit 1"_qs, WindowsWordErrorCode::conversionFailed},
        {"no output", u"exit 0"_qs, WindowsWordErrorCode::invalidResult},
        {"empty output", u": > \"$out/$(basename \"$in\" .docx).pdf\""_qs, WindowsWordErrorCode::invalidResult},
        {"not a PDF", u"echo hello > \"$out/$(basename \"$in\" .docx).pdf\""_qs, WindowsWordErrorCode::invalidResult},
        // A helper that outlives the launcher, as soffice.bin does: the kill reaches it.
        {"time limit", u"sleep 600 & echo $! > \"$CHILD\"; wait"_qs, WindowsWordErrorCode::timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString destination = dir.filePath(u"out.pdf"_qs);
        const auto limit = c.code == WindowsWordErrorCode::timeout ? std::chrono::seconds(3) : std::chrono::seconds(60);
        EXPECT_EQ(failureOf(backend(c.body, limit), destination), c.code);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(QDir(getAppTemporaryDirectory()).entryList({u"pdf-quorvel-word-*"_qs}, QDir::AllEntries).isEmpty());
    }
    // The pid was written by the time limit case. The check that it is above zero matters: an
    // unreadable file gives 0, which has no proc entry, and processAlive would then report it dead
    // without proving anything.
    const qint64 child = readFile(dir.filePath(u"child.pid"_qs)).trimmed().toLongLong();
    ASSERT_GT(child, 0);
    EXPECT_FALSE(processAlive(child));
}

TEST_F(LibreOfficeJobs, MissingLibreOfficeIsWordMissing) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // PATH is this folder alone, so that a LibreOffice installed on the machine cannot be found.
    environment.insert(u"PATH"_qs, dir.filePath(u"bin"_qs));  // holds no soffice
    EXPECT_EQ(failureOf(LibreOfficeBackend({std::chrono::seconds(5), localOfficeProcessRunner(), environment}),
                        dir.filePath(u"x.pdf"_qs)),
              WindowsWordErrorCode::wordMissing);
}

// The machine's files, except that looking at or reading one chosen path fails with a
// chosen system error: tests run as root, where no permission can be taken away.
class RefusingFileSystem final : public FileSystem {
public:
    // Compared as an exact string. Other paths, such as those of the job folder, go through to the
    // disk.
    QString path;
    // When unset, lookups of the chosen path go to the disk like the rest. The error is raised by
    // status() and entryStatus(); isFile() and isDirectory() answer from the disk regardless.
    std::optional<int> statusError;
    // Raised by each way of reading content: whole, in chunks, into a buffer or with a size limit.
    // A converter that switches from one to another still meets the refusal.
    std::optional<int> readError;

    bool isFile(const QString& p) override { return disk_->isFile(p); }
    bool isDirectory(const QString& p) override { return disk_->isDirectory(p); }
    QByteArray readFile(const QString& p) override {
        if (p == path && readError) throw FileSystemError(u"No se pudo leer el archivo"_qs, p, *readError);
        return disk_->readFile(p);
    }
    void readFileChunks(const QString& p, const std::function<void(QByteArrayView)>& sink) override {
        if (p == path && readError) throw FileSystemError(u"No se pudo leer el archivo"_qs, p, *readError);
        disk_->readFileChunks(p, sink);
    }
    std::size_t readFileInto(const QString& p, std::uint8_t* buffer, std::size_t size) override {
        if (p == path && readError) throw FileSystemError(u"No se pudo leer el archivo"_qs, p, *readError);
        return disk_->readFileInto(p, buffer, size);
    }
    std::vector<DirectoryEntry> listDirectory(const QString& p) override { return disk_->listDirectory(p); }
    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& p) override {
        return disk_->lastModifiedMicrosecondsSinceEpoch(p);
    }
    std::optional<FileStatus> status(const QString& p) override {
        if (p == path && statusError) throw FileSystemError(u"No se pudo leer el archivo"_qs, p, *statusError);
        return disk_->status(p);
    }
    std::optional<FileStatus> entryStatus(const QString& p) override {
        if (p == path && statusError) throw FileSystemError(u"No se pudo leer el archivo"_qs, p, *statusError);
        return disk_->entryStatus(p);
    }
    QByteArray readStoredFile(const QString& p, std::size_t maxBytes) override {
        if (p == path && readError) throw FileSystemError(u"No se pudo leer el archivo"_qs, p, *readError);
        return disk_->readStoredFile(p, maxBytes);
    }
    // Creating, writing, renaming and removing are never refused, so the job can set up and clear
    // its folder as usual while the source is failing.
    void createDirectories(const QString& p) override { disk_->createDirectories(p); }
    void createPrivateDirectories(const QString& p) override { disk_->createPrivateDirectories(p); }
    void writeFile(const QString& p, QByteArrayView bytes) override { disk_->writeFile(p, bytes); }
    std::unique_ptr<FileWriter> createFile(const QString& p) override { return disk_->createFile(p); }
    void flushFile(const QString& p) override { disk_->flushFile(p); }
    void flushDirectory(const QString& p) override { disk_->flushDirectory(p); }
    void rename(const QString& from, const QString& to) override { disk_->rename(from, to); }
    void renameNoReplace(const QString& from, const QString& to) override { disk_->renameNoReplace(from, to); }
    void removeFile(const QString& p) override { disk_->removeFile(p); }

private:
    std::shared_ptr<FileSystem> disk_ = localFileSystem();
};

// A Word document that cannot be converted is reported by what stands in the way, in
// the user's language: a missing document, one the program may not read, one that
// cannot be read, and one LibreOffice cannot make sense of are four different
// sentences, and none of them starts LibreOffice for nothing or leaves a file behind.
TEST_F(LibreOfficeJobs, ADocumentThatCannotBeConvertedIsToldByItsReason) {
    // A LibreOffice that converts whatever it is given, except a document it cannot
    // load: then it says so and writes nothing, with a success status, as it does.
    const QString office =
        u"if grep -q damaged \"$in\"; then echo 'Error: source file could not be loaded' >&2; exit 0; fi\n"
        "printf '%%PDF-1.4 converted' > \"$out/$(basename \"$in\" .docx).pdf\""_qs;
    // A folder with a document's name: it exists, but it must be reported like a missing file.
    QDir().mkpath(dir.filePath(u"folder.docx"_qs));
    // The word "damaged" in the content is what the script's grep looks for, so the refusal
    // depends on the bytes of the copy and not on its name.
    writeFile(dir.filePath(u"damaged.docx"_qs), "PK damaged");
    enum class Where { nowhere, lookingAt, reading };
    struct Case {
        const char* what;
        QString source;
        Where where;
        int osError;
        const char* key;
        bool officeRuns;
    };
    // The system error decides the sentence: EACCES and EPERM mean no permission, ENOENT a missing
    // file even though the earlier lookup found it, and other errors such as EIO a general access
    // failure. Cases marked nowhere inject nothing, so their error number is unused.
    const Case cases[] = {
        {"missing", dir.filePath(u"ninguno.docx"_qs), Where::nowhere, 0, "feedback.fileMissing", false},
        {"a folder of that name", dir.filePath(u"folder.docx"_qs), Where::nowhere, 0, "feedback.fileMissing", false},
        {"a folder on the way may not be searched", source, Where::lookingAt, EACCES, "feedback.permissionDenied",
         false},
        {"reading it is not permitted", source, Where::reading, EACCES, "feedback.permissionDenied", false},
        {"reading it is not allowed", source, Where::reading, EPERM, "feedback.permissionDenied", false},
        {"the disk fails under it", source, Where::reading, EIO, "feedback.fileAccess", false},
        {"no regular file when read", source, Where::reading, EINVAL, "feedback.fileAccess", false},
        {"gone when read", source, Where::reading, ENOENT, "feedback.fileMissing", false},
        {"LibreOffice cannot load it", dir.filePath(u"damaged.docx"_qs), Where::nowhere, 0,
         "feedback.libreOfficeFailed", true},
    };
    const AppStrings languages[] = {AppStrings(QLocale(QLocale::Spanish)), AppStrings(QLocale(QLocale::English)),
                                    AppStrings(QLocale(QLocale::Portuguese, QLocale::Brazil))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script creates this file when it runs, so after a removal its presence tells whether
        // LibreOffice was started in this case.
        QFile::remove(dir.filePath(u"args.txt"_qs));
        auto fileSystem = std::make_shared<RefusingFileSystem>();
        fileSystem->path = c.source;
        if (c.where == Where::lookingAt) fileSystem->statusError = c.osError;
        if (c.where == Where::reading) fileSystem->readError = c.osError;
        const QString destination = dir.filePath(u"out.pdf"_qs);
        // Held as a pointer to whatever was thrown, because the type differs between cases and the
        // localized text is chosen from the exception itself.
        std::exception_ptr failure;
        try {
            runTask(backend(office, std::chrono::seconds(60), fileSystem).convertDocxToPdf(c.source, destination));
        } catch (...) {
            failure = std::current_exception();
        }
        // Stops the test when nothing was thrown, before a null exception pointer is handed to the
        // localization.
        ASSERT_TRUE(failure);
        for (const AppStrings& strings : languages)
            EXPECT_EQ(localizedOperationError(strings, failure), strings.t(c.key))
                << strings.locale().name().toStdString();
        EXPECT_EQ(QFileInfo::exists(dir.filePath(u"args.txt"_qs)), c.officeRuns);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(jobFolders().isEmpty());
    }
    // The texts tell the reasons apart.
    const AppStrings spanish;
    // If two keys shared one text, the comparisons in the loop could not tell a wrong reason from
    // the right one.
    EXPECT_NE(spanish.t("feedback.permissionDenied"), spanish.t("feedback.fileMissing"));
    EXPECT_NE(spanish.t("feedback.fileAccess"), spanish.t("feedback.fileMissing"));
}

// "PDF to Word" hands the document to the desktop's opener (xdg-open): an opener that
// ends in failure ("no method available") is a failure the reader shows, not a start;
// one that keeps running has started a handler that waits for its document. Either
// way the program the desktop opens DOCX files with (xdg-mime's default, by the name
// its desktop entry gives) is told, or nothing when the desktop names none.
TEST_F(LibreOfficeJobs, OpeningTakesTheDesktopOpenersOutcome) {
    // The desktop's DOCX program: a desktop entry in the user's data folder.
    const QString data = dir.filePath(u"data"_qs);
    QDir().mkpath(data + u"/applications"_qs);
    // The entry holds two decoys ahead of the expected name: a Name in another group and a
    // translated Name[es]. The expected "Escritor de prueba" is the plain Name within the [Desktop
    // Entry] group.
    writeFile(data + u"/applications/escritor.desktop"_qs,
              "[Desktop Action Nueva]\nName=Ventana nueva\n[Desktop Entry]\nType=Application\nName[es]=Escritor\n"
              "Name=Escritor de prueba\nExec=escritor %U\n");
    struct Case {
        const char* what;
        QString body;
        QString defaultEntry;  // what xdg-mime answers; none: no xdg-mime
        std::optional<WindowsWordErrorCode> failure;
        QString program;
    };
    const Case cases[] = {
        {"no handler", u"echo 'xdg-open: no method available for opening' >&2; exit 3"_qs, u""_qs,
         WindowsWordErrorCode::openFailed, u""_qs},
        {"its handler fails", u"exit 4"_qs, u"escritor.desktop"_qs, WindowsWordErrorCode::openFailed,
         u"Escritor de prueba"_qs},
        {"handed over", u"echo \"$1\" > \"$LOG\"; exit 0"_qs, u"escritor.desktop"_qs, std::nullopt,
         u"Escritor de prueba"_qs},
        {"handed over, no xdg-mime", u"echo \"$1\" > \"$LOG\"; exit 0"_qs, QString(), std::nullopt, u""_qs},
        {"handed over, an entry nowhere", u"echo \"$1\" > \"$LOG\"; exit 0"_qs, u"ninguno.desktop"_qs, std::nullopt,
         u""_qs},
        {"handed over, no entry id", u"echo \"$1\" > \"$LOG\"; exit 0"_qs, u"../data/applications/escritor.desktop"_qs,
         std::nullopt, u""_qs},
        {"a handler that keeps it waiting", u"echo \"$1\" > \"$LOG\"; /bin/sleep 5"_qs, u"escritor.desktop"_qs,
         std::nullopt, u"Escritor de prueba"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath(u"args.txt"_qs));
        // Removed in each round so that the script of an earlier case does not answer in the one
        // that has no xdg-mime.
        QFile::remove(dir.filePath(u"bin/xdg-mime"_qs));
        writeFile(dir.filePath(u"bin/xdg-open"_qs), (u"#!/bin/sh\n"_qs + c.body + u"\n"_qs).toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The test is for null, not for empty: an empty string that is not null still gets a
        // script, which answers with a blank line.
        if (!c.defaultEntry.isNull()) {
            // The script answers just the exact query for the DOCX type and exits with 2
            // otherwise, so a wrongly formed question would show up as a missing program name.
            writeFile(dir.filePath(u"bin/xdg-mime"_qs),
                      (u"#!/bin/sh\n[ \"$1 $2 $3\" = \"query default "
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.document\" ] || exit 2\n"
                       "echo '"_qs + c.defaultEntry + u"'\n"_qs)
                          .toUtf8(),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the stand-ins: the machine's own xdg-mime would answer for its desktop.
        environment.insert(u"PATH"_qs, dir.filePath(u"bin"_qs));
        environment.insert(u"LOG"_qs, dir.filePath(u"args.txt"_qs));
        environment.insert(u"XDG_DATA_HOME"_qs, data);
        // Points to a folder that does not exist. If the variable were left out, the standard
        // system data folders would be searched and the machine's own entries could match.
        environment.insert(u"XDG_DATA_DIRS"_qs, dir.filePath(u"nowhere"_qs));
        // The 1500 ms are shorter than the 5 seconds the last case sleeps. That opener is still
        // running when the wait is over, and this must count as handed over, not as a failure or a
        // timeout.
        LibreOfficeBackend office({std::chrono::seconds(60), localOfficeProcessRunner(), environment, std::chrono::milliseconds(1500)});
        std::optional<WindowsWordErrorCode> failure;
        DocxOpened opened;
        QString handler;
        try {
            opened = runTask(office.openDocx(source));
        } catch (const WindowsWordException& e) {
            failure = e.code();
            EXPECT_EQ(e.program(), OfficeProgram::desktopOpener);
            handler = e.handler();
        }
        EXPECT_EQ(failure, c.failure);
        if (!c.failure) {
            // The opener logs its first argument. The source name contains a space, so equality
            // also shows that the path arrived as one argument. The trim removes the newline that
            // echo adds.
            EXPECT_EQ(readFile(dir.filePath(u"args.txt"_qs)).trimmed(), QFile::encodeName(source));
            EXPECT_TRUE(opened.byDesktop);
            EXPECT_EQ(opened.program, c.program);
        } else {
            // On failure there is no result to read, so the program's name has to come with the
            // exception.
            EXPECT_EQ(handler, c.program);
        }
    }

    // No opener at all: nothing on this desktop can show the document.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This folder is never created, so neither xdg-open nor xdg-mime can be found.
    environment.insert(u"PATH"_qs, dir.filePath(u"empty"_qs));
    LibreOfficeBackend office({std::chrono::seconds(60), localOfficeProcessRunner(), environment});
    try {
        runTask(office.openDocx(source));
        ADD_FAILURE() << "opened without an opener";
    } catch (const WindowsWordException& e) {
        // An absent opener is told apart from one that ran and failed, which gives openFailed. The
        // program named is still the desktop's opener, not LibreOffice.
        EXPECT_EQ(e.code(), WindowsWordErrorCode::wordMissing);
        EXPECT_EQ(e.program(), OfficeProgram::desktopOpener);
    }
}

}  // namespace
}  // namespace quorvel
