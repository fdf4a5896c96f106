// appprobe's sync command against the local backend: two library folders of one
// account, each call a new process, converge through imports, renames, deletions,
// folder changes and a stretch offline.
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "tests/app/support/lossy_proxy.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runProgram;

// Each sync call is a new process that reads the password from standard input, so state passes
// between steps only through the library folders and the backend. There is no set -e: a failed
// call prints "exit N" and the script goes on, still ending with 0, so the test must search the
// text for failures. The "== name" lines split the output into steps. code() keeps the last
// matching signup code in the outbox. The wait before the kill lasts at most about 30 seconds, 600
// turns of 0.05.
const char* kScript = R"sh(
set -u
sync() { echo "$PASSWORD" | "$APPPROBE" sync "$URL" "$EMAIL" "$@"; status=$?; [ $status -eq 0 ] || echo "exit $status"; }
fact() { sed -n "s/^$1: //p"; }
step() { echo "== $1"; }
code() { python3 -c 'import json,sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m["to"] == sys.argv[2] and m["type"] == "signup": code = m["code"]
print(code)' "$OUTBOX" "$EMAIL"; }
sync signup > /dev/null
"$APPPROBE" sync "$URL" "$EMAIL" confirm "$(code)" > /dev/null
FOLDER=$(sync "$WORK/a" mkdir Trabajo | fact created)
DOC=$(sync "$WORK/a" import "$WORK/informe.pdf" --folder "$FOLDER" | fact imported)
step b-first; sync "$WORK/b" run
step b-rename; sync "$WORK/b" rename "$DOC" "informe final.pdf"
step a-sees-rename; sync "$WORK/a" run
step a-offline; sync "$WORK/a" --offline import "$WORK/carta.pdf"
step b-without; sync "$WORK/b" run
step a-online; sync "$WORK/a" run
step b-with; sync "$WORK/b" run
step a-remove; sync "$WORK/a" remove "$DOC"
step b-rmdir; sync "$WORK/b" rmdir "$FOLDER"
step a-last; sync "$WORK/a" run
# Killed right after the import was recorded, wherever its run then stands.
echo "$PASSWORD" | "$APPPROBE" sync "$URL" "$EMAIL" "$WORK/a" import "$WORK/nota.pdf" > "$WORK/killed.out" 2>&1 &
pid=$!
for _ in $(seq 600); do grep -q '^imported: ' "$WORK/killed.out" && break; sleep 0.05; done
kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
step a-after-kill; sync "$WORK/a" run
step b-after-kill; sync "$WORK/b" run
)sh";

// The label sits in a PDF comment line, so files with different labels differ in their bytes but
// hold the same empty page. It must not contain a line break, or its remainder would fall outside
// the comment.
QByteArray onePagePdf(const char* label) {
    return QByteArray("%PDF-1.4\n% ") + label +
           "\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
           "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
           "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>> endobj\n"
           "trailer <</Root 1 0 R>>\n%%EOF\n";
}

TEST(AppProbeSync, TwoLibrariesOfOneAccountConverge) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // No value means there is no backend to talk to. That skips the test, or fails it when
    // QUORVEL_REQUIRE_BACKEND is 1, so a run that must cover the backend cannot pass by skipping.
    // Both macros return from the test, so the dereference below is reached only with a value.
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    // Each file is closed when its QFile goes out of scope at the end of the turn, so the contents
    // are on disk before the script imports them.
    for (const auto& [name, label] : {std::pair{"informe.pdf", "informe"}, std::pair{"carta.pdf", "carta"},
                                      std::pair{"nota.pdf", "nota"}}) {
        QFile pdf(work.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write(onePagePdf(label));
    }
    QProcessEnvironment environment = *found;
    // The time in milliseconds gives each run an account of its own. The checks rely on a fresh
    // one: the last step of library a expects no folder whatever, which leftovers of an earlier
    // run would break.
    environment.insert(QStringLiteral("EMAIL"), QStringLiteral("sync-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch()));
    environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Clave-segura1"));
    // The limit of 300000 ms, five minutes, covers the whole script with all its processes, not a
    // single call.
    const auto run = runProgram(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(kScript)}, environment,
                                {}, 300000);
    // This shows that bash itself ended well; failed sync calls are caught by the search for "exit
    // " below.
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QHash<QString, QString> steps = testing::outputBySteps(run.output);
    // A step absent from the output reads as an empty text: the checks for something present then
    // fail, while those for something absent hold.
    const auto has = [&](const QString& step, const QString& text) { return steps.value(step).contains(text); };
    const QString all = run.output;
    SCOPED_TRACE(all.toStdString());
    // Covers the offline import too: being without a network is reported as an issue and must not
    // change the exit code.
    EXPECT_FALSE(all.contains(QLatin1String("exit ")));
    EXPECT_TRUE(has(QStringLiteral("b-first"), QStringLiteral(" Trabajo")));
    // The space before a name ties the match to the start of that name in the printed line, so a
    // longer name that merely ends the same way does not count.
    EXPECT_TRUE(has(QStringLiteral("b-first"), QStringLiteral(" informe.pdf")));
    EXPECT_TRUE(has(QStringLiteral("a-sees-rename"), QStringLiteral(" informe final.pdf")));
    // The offline import is kept as one pending change. Library b must not see carta.pdf until a
    // has run online, when a's count drops to 0 and b's next run lists the file.
    EXPECT_TRUE(has(QStringLiteral("a-offline"), QStringLiteral("pending: 1")));
    EXPECT_TRUE(has(QStringLiteral("a-offline"), QStringLiteral("issue: CloudLibraryException(network)")));
    EXPECT_FALSE(has(QStringLiteral("b-without"), QStringLiteral("carta.pdf")));
    EXPECT_TRUE(has(QStringLiteral("a-online"), QStringLiteral("pending: 0")));
    EXPECT_TRUE(has(QStringLiteral("b-with"), QStringLiteral(" carta.pdf")));
    // Library a removed the document just before, so b's rmdir step must list neither its first
    // name nor its new one; both contain "informe".
    EXPECT_FALSE(has(QStringLiteral("b-rmdir"), QStringLiteral("informe")));
    // The folder was removed through library b, so its absence here shows that a folder deletion
    // travels between libraries, while carta.pdf, imported outside the folder, stays.
    EXPECT_FALSE(has(QStringLiteral("a-last"), QStringLiteral("folder: ")));
    EXPECT_TRUE(has(QStringLiteral("a-last"), QStringLiteral(" carta.pdf")));
    // The process was killed once it had printed "imported: ", at whatever point its upload had
    // reached. The next run must finish the work from what is on disk, and b must then receive the
    // document.
    EXPECT_TRUE(has(QStringLiteral("a-after-kill"), QStringLiteral("pending: 0")));
    EXPECT_TRUE(has(QStringLiteral("b-after-kill"), QStringLiteral(" nota.pdf")));
    // The offline step is the one place where an issue is expected, so it is let through; its
    // exact text is checked above.
    for (const QString& step : steps.keys()) {
        EXPECT_TRUE(has(step, QStringLiteral("issue: none")) || step == QLatin1String("a-offline")) << step.toStdString();
    }
}

// The removal reaches the backend, whose answer the proxy holds back; the process is
// killed while it waits. The next process finds the removal made: nothing pending, no
// conflict.
const char* kSetupScript = R"sh(
set -u
sync() { echo "$PASSWORD" | "$APPPROBE" sync "$URL" "$EMAIL" "$@"; }
code() { python3 -c 'import json,sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m["to"] == sys.argv[2] and m["type"] == "signup": code = m["code"]
print(code)' "$OUTBOX" "$EMAIL"; }
sync signup > /dev/null
"$APPPROBE" sync "$URL" "$EMAIL" confirm "$(code)" > /dev/null
sync "$WORK/a" import "$WORK/informe.pdf" | sed -n "s/^imported: //p"
)sh";

TEST(AppProbeSync, ARemovalWhoseProcessWasKilledBeforeTheAnswerIsDoneOnTheNextRun) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    // Closed explicitly, unlike a file in a loop body, because this object lives until the end of
    // the test and the script reads the file long before that.
    QFile pdf(work.filePath(QStringLiteral("informe.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write(onePagePdf("informe"));
    pdf.close();
    // Every call goes through the proxy: the account's password is bound to the
    // address the program is given.
    testing::LossyProxy proxy(quint16(QUrl(found->value(QStringLiteral("URL"))).port()));
    ASSERT_NE(proxy.port(), 0);
    QProcessEnvironment environment = *found;
    const QString url = proxy.url();
    // Replaces the backend's own address, so the sign-up and import in the script use the same
    // address that is passed to the later processes by hand.
    environment.insert(QStringLiteral("URL"), url);
    const QString email = QStringLiteral("killed-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch());
    const QString password = QStringLiteral("Clave-segura1");
    environment.insert(QStringLiteral("EMAIL"), email);
    environment.insert(QStringLiteral("PASSWORD"), password);
    const auto setup = runProgram(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(kSetupScript)},
                                  environment, {}, 300000);
    ASSERT_EQ(setup.exitCode, 0) << setup.errors.toStdString();
    const QString document = setup.output.trimmed();
    // The setup script ends in a pipe to sed, whose status hides that of the import. A failed
    // import therefore shows up here, as an empty or wrong id, rather than in the exit code.
    ASSERT_EQ(document.size(), 64) << setup.output.toStdString();
    const QString root = work.filePath(QStringLiteral("a"));

    // Armed only after the setup has finished, so that none of its requests can use up the one
    // reply to be held. The removal is expected to reach the backend as a PATCH of the document's
    // row.
    proxy.loseNextReplyTo("PATCH /rest/v1/library_documents", testing::LossyProxy::Loss::hold);
    // Started directly, because runProgram gives back a result only for a finished program and
    // this one has to be killed while it waits.
    QProcess removing;
    removing.setProcessEnvironment(environment);
    removing.start(QStringLiteral(QUORVEL_APPPROBE),
                   {QStringLiteral("sync"), url, email, root, QStringLiteral("remove"), document});
    ASSERT_TRUE(removing.waitForStarted());
    // The password goes in as one line, as the scripts do with echo; closing the channel then
    // gives the child an end of input.
    removing.write(password.toUtf8() + '\n');
    removing.closeWriteChannel();
    QElapsedTimer waited;
    waited.start();
    // Looks every 50 ms and stops when the reply is held, when the process ends by itself, or
    // after two minutes. The assertions below tell these endings apart.
    while (proxy.lostReplies() == 0 && removing.state() == QProcess::Running && waited.elapsed() < 120000) {
        removing.waitForFinished(50);
    }
    // One held reply means the request was made and its answer kept back. The process must also
    // still be running, otherwise the kill would come after the removal had ended and the test
    // would prove nothing.
    ASSERT_EQ(proxy.lostReplies(), 1) << removing.readAllStandardOutput().toStdString()
                                      << removing.readAllStandardError().toStdString();
    ASSERT_EQ(removing.state(), QProcess::Running);
    removing.kill();  // SIGKILL
    ASSERT_TRUE(removing.waitForFinished(10000));
    // On Unix Qt reports death by a signal as CrashExit, which confirms that the process did not
    // finish normally in the last moment.
    EXPECT_EQ(removing.exitStatus(), QProcess::CrashExit);

    // The same folder, address and account as the killed process, so this run picks up the state
    // it left on disk. No reply is set to be lost this time.
    const auto after = runProgram(QStringLiteral(QUORVEL_APPPROBE), {QStringLiteral("sync"), url, email, root, QStringLiteral("run")},
                                  environment, password.toUtf8() + '\n', 300000);
    SCOPED_TRACE(after.output.toStdString() + after.errors.toStdString());
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_TRUE(after.output.contains(QLatin1String("pending: 0")));
    EXPECT_TRUE(after.output.contains(QLatin1String("issue: none")));
    // The id must not appear at all: a removed document that came back, or one still listed, would
    // print it.
    EXPECT_FALSE(after.output.contains(document));
}

// Processes killed at random moments, or the moment their library's index is written
// (before the change is recorded for the account), while three libraries of one
// account change (imports, renames, moves, removals, folders): once each runs again,
// every library holds what the account holds and nothing is pending. The script prints its seed; a
// failing run is repeated with SEED set to it.
const char* kSignUpScript = R"sh(
set -eu
code() { python3 -c 'import json,sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m["to"] == sys.argv[2] and m["type"] == "signup": code = m["code"]
print(code)' "$OUTBOX" "$EMAIL"; }
echo "$PASSWORD" | "$APPPROBE" sync "$URL" "$EMAIL" signup > /dev/null
"$APPPROBE" sync "$URL" "$EMAIL" confirm "$(code)" > /dev/null
exec python3 "$SCRIPT"
)sh";

TEST(AppProbeSync, KillsDuringChangesLeaveEveryLibraryEqualToTheAccount) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    // The script named by SCRIPT does the killing and comparing. The shell signs up first, stops
    // at a failing command because of set -e, and then becomes Python through exec, so the exit
    // code checked below is the Python script's own.
    QProcessEnvironment environment = *found;
    environment.insert(QStringLiteral("EMAIL"),
                       QStringLiteral("kills-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch()));
    environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Clave-segura1"));
    environment.insert(QStringLiteral("SCRIPT"),
                       QStringLiteral(QUORVEL_SOURCE_DIR "/tests/tools/appprobe/sync_kills.py"));
    // A KILLS value already in the environment is kept, so the number can be changed for one run
    // without building again.
    if (!environment.contains(QStringLiteral("KILLS"))) environment.insert(QStringLiteral("KILLS"), QStringLiteral("55"));
    // The killing stops after 6 minutes even short of its count; fewer than 50 kills
    // fail the run.
    environment.insert(QStringLiteral("BUDGET"), QStringLiteral("360"));
    // The limit is 560 seconds against a killing budget of 360, which leaves 200 for the sign-up
    // and the runs that bring the libraries together afterwards.
    const auto run = runProgram(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(kSignUpScript)},
                                environment, {}, 560000);
    SCOPED_TRACE(run.output.toStdString() + run.errors.toStdString());
    // Both the exit code and the printed verdict are required, so a script that ends early with 0
    // does not pass.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QLatin1String("equal: yes")));
}

// A library killed the moment a change pulled from the account is written into its
// index, before the run records the row; the library that made the change takes it
// back meanwhile (favourite, rename, folder rename, a move with the folder removed).
// The killed library does not send the pulled value back over the undo.
TEST(AppProbeSync, AChangePulledByAKilledProcessIsNotSentBackOverItsUndo) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    QProcessEnvironment environment = *found;
    environment.insert(QStringLiteral("EMAIL"),
                       QStringLiteral("undo-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch()));
    environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Clave-segura1"));
    // Python is started without the shell wrapper used by the other kill tests, so the sign-up is
    // not done here; the script receives the address and password through the environment.
    const auto run = runProgram(QStringLiteral("python3"),
                                {QStringLiteral(QUORVEL_SOURCE_DIR "/tests/tools/appprobe/sync_undo_kills.py")},
                                environment, {}, 580000);
    SCOPED_TRACE(run.output.toStdString() + run.errors.toStdString());
    EXPECT_EQ(run.exitCode, 0);
    const QHash<QString, QString> steps = testing::outputBySteps(run.output);
    // Each name is both a step and the start of its verdict: the step "rename" must contain
    // "rename: undo stands". A case that never ran has an empty text and fails under its own name.
    for (const char* name :
         {"favorite", "rename", "folder", "moveback", "favorite-merge", "moveback-merge", "folder-merge"}) {
        SCOPED_TRACE(name);
        const QString step = QString::fromLatin1(name);
        EXPECT_TRUE(steps.value(step).contains(step + QStringLiteral(": undo stands")));
    }
}

// A library killed the moment a document pulled from the account is written into its
// index, before the run records the document's row. Another library renames the
// document meanwhile; the killed one then takes the new name like any other change of
// the account, instead of refusing the document as a conflict on every run.
const char* kPulledScript = R"py(
import os, subprocess, sys, time
def sync(root, *args):
    run = subprocess.run([os.environ["APPPROBE"], "sync", os.environ["URL"], os.environ["EMAIL"], root, *args],
                         input=os.environ["PASSWORD"] + "\n", capture_output=True, text=True, timeout=300)
    return run.stdout
def index(root):
    try:
        status = os.stat(os.path.join(root, "library.json"))
        return status.st_ino, status.st_mtime_ns, status.st_size
    except OSError:
        return None
work = os.environ["WORK"]
a, b = os.path.join(work, "a"), os.path.join(work, "b")
sync(b, "run")
document = [l[10:] for l in sync(a, "import", os.path.join(work, "informe.pdf")).splitlines() if l.startswith("imported: ")][0]
before = index(b)
process = subprocess.Popen([os.environ["APPPROBE"], "sync", os.environ["URL"], os.environ["EMAIL"], b, "run"],
                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
process.stdin.write(os.environ["PASSWORD"] + "\n")
process.stdin.close()
while process.poll() is None and index(b) == before:
    time.sleep(0.0002)
process.kill()
print("killed:", "yes" if process.wait() == -9 else "no")
sync(a, "rename", document, "otro nombre.pdf")
print("== b-first"); print(sync(b, "run"), flush=True)
print("== b-second"); print(sync(b, "run"), flush=True)
)py";

// The Python script watches library.json in b and kills the process as soon as its inode,
// modification time or size changes, which catches both a replaced file and one rewritten in
// place. Library b runs once beforehand, so that the next change to its index comes from pulling
// the document. The rename in a happens after the kill, so b can learn of it only in the two runs
// that follow.
TEST(AppProbeSync, ADocumentPulledByAKilledProcessTakesTheAccountsLaterChanges) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    QFile pdf(work.filePath(QStringLiteral("informe.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write(onePagePdf("informe"));
    pdf.close();
    QFile script(work.filePath(QStringLiteral("pulled.py")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Written to a file because the shared sign-up script takes a path in SCRIPT and hands it to
    // python3.
    script.write(kPulledScript);
    // The script must be flushed before bash starts, or Python could read an incomplete file.
    script.close();
    QProcessEnvironment environment = *found;
    environment.insert(QStringLiteral("EMAIL"),
                       QStringLiteral("pulled-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch()));
    environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Clave-segura1"));
    environment.insert(QStringLiteral("SCRIPT"), script.fileName());
    const auto run = runProgram(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(kSignUpScript)},
                                environment, {}, 300000);
    SCOPED_TRACE(run.output.toStdString() + run.errors.toStdString());
    ASSERT_EQ(run.exitCode, 0);
    // If the process finished before the kill reached it, its exit code is not -9 and the script
    // prints "no". The case under test did not arise then, so the checks below would mean nothing.
    ASSERT_TRUE(run.output.contains(QLatin1String("killed: yes")));
    const QHash<QString, QString> steps = testing::outputBySteps(run.output);
    // The first run has to take the new name; the second shows that the result lasts and that no
    // conflict returns on a later run.
    for (const QString& step : {QStringLiteral("b-first"), QStringLiteral("b-second")}) {
        SCOPED_TRACE(step.toStdString());
        EXPECT_TRUE(steps.value(step).contains(QLatin1String("issue: none")));
        EXPECT_TRUE(steps.value(step).contains(QLatin1String("pending: 0")));
        EXPECT_TRUE(steps.value(step).contains(QLatin1String(" otro nombre.pdf")));
    }
}

}  // namespace
}  // namespace quorvel
