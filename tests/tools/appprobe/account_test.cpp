// appprobe's account commands against the local backend, in one private keyring
// session: each command is a new process that restores the account from the session
// the previous one stored, as the program does at start.

#include <QDateTime>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runProgram;

// A failing command does not stop the script: account() prints "exit N" and itself returns 0, so
// the later steps still run and the test judges each one by its output. code() reads the whole
// outbox and keeps the last match for this address and mail type. Passwords go in on standard
// input, the old and the new one as two lines for change-password.
const char* kScript = R"sh(
set -u
account() { "$APPPROBE" account "$URL" "$@"; status=$?; [ $status -eq 0 ] || echo "exit $status"; }
step() { echo "== $1"; }
code() { python3 -c 'import json,sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m["to"] == sys.argv[2] and m["type"] == sys.argv[3]: code = m["code"]
print(code)' "$OUTBOX" "$EMAIL" "$1"; }
step signup; echo "$PASSWORD" | account signup "$EMAIL" --name Ana
step confirm; "$APPPROBE" backend "$URL" confirm "$EMAIL" "$(code signup)" > /dev/null
step signin; echo "$PASSWORD" | account signin "$EMAIL"
step whoami; account whoami
step name; account name "  Ana María "
step photo; account photo "$PHOTO"
step get-photo; account get-photo "$WORK/back.jpg"; head -c 2 "$WORK/back.jpg" | od -An -tx1
step change; printf '%s\n%s\n' "$PASSWORD" "$NEWPASSWORD" | account change-password
step signout; account signout
step after; account whoami
step old; echo "$PASSWORD" | account signin "$EMAIL"
step recover; account recover "$EMAIL"
step reset; echo "$THIRDPASSWORD" | account recover "$EMAIL" "$(code recovery)"
step third; echo "$THIRDPASSWORD" | account signin "$EMAIL"
)sh";

// The steps depend on each other through the stored session and the account's current password.
// Signup sets the first password and change replaces it with the second, so the old step must be
// refused; reset then sets the third, which the last step signs in with. Moving a step changes
// which password is valid there.
TEST(AppProbeAccount, SignsUpInAndOutChangesAndRecoversThePasswordAndSetsTheProfile) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found) {
        // Where the backend is required its absence is a failure, since a skip would let the run
        // pass with nothing tested.
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    // A photo with an upright landscape of 900 × 600.
    QImage photo(900, 600, QImage::Format_ARGB32);
    // Alpha 200 and the PNG format make the source something a JPEG cannot hold as it is, while
    // the photo steps expect a JPEG back.
    photo.fill(QColor(20, 90, 160, 200));
    const QString photoPath = work.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(photo.save(photoPath, "PNG"));

    QProcessEnvironment environment = *found;
    environment.insert(QStringLiteral("PHOTO"), photoPath);
    environment.insert(QStringLiteral("EMAIL"), QStringLiteral("account-%1@example.test").arg(QDateTime::currentMSecsSinceEpoch()));
    // All three passwords contain "clave", the word the last check looks for in the output; a new
    // password here must contain it too.
    environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Primera-clave1"));
    environment.insert(QStringLiteral("NEWPASSWORD"), QStringLiteral("Segunda-clave2"));
    environment.insert(QStringLiteral("THIRDPASSWORD"), QStringLiteral("Tercera-clave3"));
    const auto run = runProgram(QStringLiteral(QUORVEL_SOURCE_DIR "/scripts/with-keyring.sh"),
                                {QStringLiteral("bash"), QStringLiteral("-c"), QString::fromLatin1(kScript)}, environment);
    // This catches a script that could not run or was stopped, not a failed step, because
    // account() hides a command's status. A step that never ran has no entry in the hash and reads
    // as empty text, which fails its check below.
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QHash<QString, QString> steps = testing::outputBySteps(run.output);
    SCOPED_TRACE(run.output.toStdString() + run.errors.toStdString());
    EXPECT_TRUE(steps[QStringLiteral("signup")].contains(QLatin1String("status: check-email")));
    EXPECT_TRUE(steps[QStringLiteral("signin")].contains(QLatin1String("scheme: derived")));
    const QString user = steps[QStringLiteral("signin")].section(QLatin1Char('\n'), 0, 0);
    // Must stop here on failure: every string starts with an empty one, so an empty user would let
    // the later startsWith(user) checks pass.
    ASSERT_TRUE(user.startsWith(QLatin1String("user: ")));
    EXPECT_TRUE(steps[QStringLiteral("whoami")].startsWith(user));
    EXPECT_TRUE(steps[QStringLiteral("whoami")].contains(QLatin1String("name: Ana\n")));
    EXPECT_TRUE(steps[QStringLiteral("name")].contains(QLatin1String("name: Ana María\n")));
    EXPECT_TRUE(steps[QStringLiteral("photo")].contains(QLatin1String("/avatar.jpg\n")));
    // ff d8 are the two bytes a JPEG file starts with, printed by od from the downloaded copy.
    EXPECT_TRUE(steps[QStringLiteral("get-photo")].contains(QLatin1String("ff d8")));
    EXPECT_TRUE(steps[QStringLiteral("change")].contains(QLatin1String("status: password-changed")));
    EXPECT_TRUE(steps[QStringLiteral("signout")].contains(QLatin1String("status: signed-out")));
    EXPECT_TRUE(steps[QStringLiteral("after")].contains(QLatin1String("user: none")));
    EXPECT_TRUE(steps[QStringLiteral("old")].contains(QLatin1String("error-code: invalidCredentials")));
    EXPECT_TRUE(steps[QStringLiteral("old")].contains(QLatin1String("exit 1")));
    EXPECT_TRUE(steps[QStringLiteral("recover")].contains(QLatin1String("status: code-sent")));
    EXPECT_TRUE(steps[QStringLiteral("reset")].contains(QLatin1String("status: password-set")));
    // The same user line as at the first sign-in shows that recovery changed the password and kept
    // the account.
    EXPECT_TRUE(steps[QStringLiteral("third")].startsWith(user));
    // No password ever reaches the output.
    EXPECT_FALSE(run.output.contains(QLatin1String("clave")));
}

// Processes start at once with one stored session whose access token the service, a
// day ahead, finds lapsed: all must renew it, and the service ends a session whose
// refresh token comes twice. A few rounds, each with a new sign-in, since they meet
// at the service only now and then. $ODD puts something other than a regular file
// at the lock's name first.
const char* kTwoProcessesScript = R"sh(
set -u
account() { "$APPPROBE" account "$STANDIN_URL" "$@"; status=$?; [ $status -eq 0 ] || echo "exit $status"; }
step() { echo "== $1"; }
standin() {
  rm -f "$WORK/standin/port"
  QUORVEL_STANDIN_DATABASE="$QUORVEL_BACKEND_DATABASE" QUORVEL_STANDIN_KEY="$QUORVEL_BACKEND_KEY" \
    "$STANDIN" --state "$WORK/standin" --autoconfirm $PORT_OPTION "$@" >>"$WORK/standin.log" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 300); do [ -s "$WORK/standin/port" ] && break; sleep 0.1; done
  PORT_OPTION="--port $(cat "$WORK/standin/port")"
  STANDIN_URL="http://127.0.0.1:$(cat "$WORK/standin/port")"
}
stop_standin() { kill "$STANDIN_PID"; wait "$STANDIN_PID" 2>/dev/null; }
LOCK="$XDG_DATA_HOME/pdf-quorvel/backend-session.lock"
PORT_OPTION=
standin
step signup; echo "$PASSWORD" | account signup "$EMAIL" --name Ana
stop_standin
for round in 1 2 3; do
  standin
  step "signin $round"; echo "$PASSWORD" | account signin "$EMAIL"
  stop_standin
  rm -rf "$LOCK"
  echo kept > "$WORK/elsewhere"
  case $ODD in
    fifo) mkfifo "$LOCK" ;;
    folder) mkdir "$LOCK" ;;
    symlink) ln -s "$WORK/elsewhere" "$LOCK" ;;
  esac
  standin --clock-offset-seconds 86400
  account whoami >"$WORK/first" 2>&1 &
  first=$!
  account whoami >"$WORK/second" 2>&1 &
  second=$!
  account whoami >"$WORK/third" 2>&1 &
  third=$!
  wait "$first" "$second" "$third"
  step "first $round"; cat "$WORK/first"
  step "second $round"; cat "$WORK/second"
  step "third $round"; cat "$WORK/third"
  step "after $round"; account whoami
  step "lock $round"; [ -f "$LOCK" ] && [ ! -L "$LOCK" ] && echo regular; cat "$WORK/elsewhere"
  stop_standin
done
)sh";

TEST(AppProbeAccount, TwoProcessesRenewingOneStoredSessionAtOnceStaySignedIn) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    std::optional<QProcessEnvironment> found = testing::backendScriptEnvironment(work.path());
    if (!found || found->value(QStringLiteral("QUORVEL_BACKEND_DATABASE")).isEmpty()) {
        if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1"))
            FAIL() << "the backend is not running";
        GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
    }
    // What stands at the lock's name before the processes start: nothing, or an entry
    // no process can lock, which must not leave them without the lock.
    for (const char* odd : {"none", "fifo", "folder", "symlink"}) {
        SCOPED_TRACE(odd);
        QProcessEnvironment environment = *found;
        environment.insert(QStringLiteral("STANDIN"), QStringLiteral(QUORVEL_STANDIN_PROGRAM));
        environment.insert(QStringLiteral("EMAIL"), QStringLiteral("renew-%1-%2@example.test")
                                                        .arg(QLatin1String(odd))
                                                        .arg(QDateTime::currentMSecsSinceEpoch()));
        environment.insert(QStringLiteral("PASSWORD"), QStringLiteral("Primera-clave1"));
        // "none" matches no branch of the script's case, so nothing stands at the lock's name
        // after the rm.
        environment.insert(QStringLiteral("ODD"), QLatin1String(odd));
        const auto run = runProgram(
            QStringLiteral(QUORVEL_SOURCE_DIR "/scripts/with-keyring.sh"),
            {QStringLiteral("bash"), QStringLiteral("-c"), QString::fromLatin1(kTwoProcessesScript)}, environment);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

        // Step names carry their round, as in "first 2", so the rounds stay apart in the hash. The
        // racing processes write to files that are printed after all have ended, which keeps their
        // lines from mixing.
        const QHash<QString, QString> steps = testing::outputBySteps(run.output);
        SCOPED_TRACE(run.output.toStdString() + run.errors.toStdString());
        for (const char* round : {"1", "2", "3"}) {
            const QString signedIn = steps[QStringLiteral("signin ") + QLatin1String(round)];
            const QString user = signedIn.section(QLatin1Char('\n'), 0, 0);
            // "user: none" is ruled out because signed-out processes would print the same line and
            // match it.
            ASSERT_TRUE(user.startsWith(QLatin1String("user: ")) && user != QLatin1String("user: none")) << round;
            // "after" is one more process, run when the three have ended, so it checks that the
            // session they left in store still works.
            for (const char* step : {"first ", "second ", "third ", "after "}) {
                EXPECT_TRUE(steps[QLatin1String(step) + QLatin1String(round)].startsWith(user))
                    << step << round << ": signed out";
            }
            // A regular lock file stands there again; a link's target is left as it was.
            EXPECT_EQ(steps[QStringLiteral("lock ") + QLatin1String(round)], QStringLiteral("regular\nkept\n"))
                << round;
        }
    }
}

}  // namespace
}  // namespace quorvel
