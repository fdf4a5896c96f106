// appprobe's backend commands against the local backend, in one private keyring
// session so that the session a command keeps is there for the next one.

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runProgram;

// Runs every step in one keyring session; each step's output follows a "== NAME"
// line, and a failing step prints "exit N".
const char* kScript = R"sh(
set -u
probe() { "$APPPROBE" backend "$URL" "$@"; status=$?; [ $status -eq 0 ] || echo "exit $status"; }
step() { echo "== $1"; }
code() { python3 -c 'import json,sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m["to"] == sys.argv[2] and m["type"] == sys.argv[3]: code = m["code"]
print(code)' "$OUTBOX" "$EMAIL" "$1"; }
step signup; echo "$PASSWORD" | probe signup "$EMAIL" --name Ana
step confirm; probe confirm "$EMAIL" "$(code signup)" | tee "$WORK/confirmed"
uid=$(sed -n 's/^user: //p' "$WORK/confirmed")
step whoami; probe whoami
step insert; probe insert library_folders "{\"owner_id\":\"$uid\",\"id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"Docs\"}" --columns id,name,revision
step select; probe select library_folders --columns id,name --eq id=0123456789abcdef0123456789abcdef
step rpc; probe rpc account_vault_pin_change_available
step upload; printf 'jpeg' > "$WORK/photo.jpg"; probe upload pdf-quorvel-avatars "$uid/avatar.jpg" "$WORK/photo.jpg" --type image/jpeg
step list; probe list pdf-quorvel-avatars "$uid"
step download; probe download pdf-quorvel-avatars "$uid/avatar.jpg" "$WORK/back.jpg"; cat "$WORK/back.jpg"; echo
step signout; probe signout
step after; probe whoami
step wrong; echo "Wrong-pass-9" | probe signin "$EMAIL"
step signin; echo "$PASSWORD" | probe signin "$EMAIL"
)sh";

// Later steps build on what earlier ones leave behind: confirm prints the user id that the script
// cuts out for the row's owner and the storage path, and its session serves the steps up to
// signout. A failing step prints "exit N" without stopping the script, so one early failure can
// show up in many checks.
TEST(AppProbeBackend, SignsUpConfirmsAndUsesTablesStorageAndSessions) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    QProcessEnvironment environment = *found;
    // A new address for each run keeps signup from meeting an earlier run's account, and lets
    // code() pick out this run's mail from the shared outbox.
    environment.insert(QStringLiteral("EMAIL"), QStringLiteral("probe-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch()));
    environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Correct-horse-1"));
    // One bash process runs the whole script inside a single with-keyring.sh call; a call for each
    // step would not keep them in one keyring session.
    const auto run = runProgram(QStringLiteral(QUORVEL_SOURCE_DIR "/scripts/with-keyring.sh"),
                                {QStringLiteral("bash"), QStringLiteral("-c"), QString::fromLatin1(kScript)}, environment);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    // The output of each step.
    const QHash<QString, QString> steps = testing::outputBySteps(run.output);
    const QString errors = run.errors;
    SCOPED_TRACE(run.output.toStdString() + errors.toStdString());
    EXPECT_TRUE(steps[QStringLiteral("signup")].contains(QLatin1String("status: confirmation-sent")));
    EXPECT_TRUE(steps[QStringLiteral("confirm")].contains(QLatin1String("email-confirmed: yes")));
    const QString user = steps[QStringLiteral("confirm")].section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(user.startsWith(QLatin1String("user: ")));
    EXPECT_TRUE(steps[QStringLiteral("whoami")].startsWith(user)) << "the session outlives the process";
    // The whole text is compared, so a step that also printed "exit N" would fail. The revision is
    // not among the values the script sends, yet it must come back as 1.
    EXPECT_EQ(steps[QStringLiteral("insert")], QStringLiteral("{\"id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"Docs\",\"revision\":1}\n"));
    // Only the two columns asked for come back, without the revision.
    EXPECT_EQ(steps[QStringLiteral("select")], QStringLiteral("{\"id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"Docs\"}\n"));
    EXPECT_EQ(steps[QStringLiteral("rpc")], QStringLiteral("true\n"));
    EXPECT_EQ(steps[QStringLiteral("list")], QStringLiteral("object: avatar.jpg\n"));
    // The first line is the command's own count; the second is the downloaded file, printed by cat
    // and ended by echo. The script wrote the four letters "jpeg", hence 4 bytes.
    EXPECT_EQ(steps[QStringLiteral("download")], QStringLiteral("bytes: 4\njpeg\n"));
    EXPECT_EQ(steps[QStringLiteral("after")], QStringLiteral("user: none\n"));
    // The wrong password must give both the error code and a failing status, which probe() prints
    // as "exit 1".
    EXPECT_EQ(steps[QStringLiteral("wrong")], QStringLiteral("error-code: invalid_credentials\nexit 1\n"));
    // The refused attempt just before must not keep the right password from reaching the same
    // user.
    EXPECT_TRUE(steps[QStringLiteral("signin")].startsWith(user));
}

}  // namespace
}  // namespace quorvel
