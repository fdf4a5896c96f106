// The scan process on Linux: a constant shell script that drives SANE's scanimage and
// writes the framed output, and the runner that starts it and reads its output with a
// hard cap.

#include <sys/types.h>
#include <unistd.h>
#include <QCoroSignal>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>

#include "app/core/process_wait.h"
#include "app/pdf/wiped_buffer.h"
#include "app/scanning/windows_wia_scanner.h"

namespace quorvel {

namespace {

// Arguments: $1 scanimage's absolute path, $2 the private working folder, $3 the most
// pages of one scan (1 to 25), $4 the device name or empty, $5 the source or empty (the
// device's own), then what the scanner appends for each round: $6 the pages and $7 the
// image bytes the scan may still take, $8 1 when the user is asked after the round. A
// flatbed then scans one page a round (the user lays the next sheet and is asked); a
// document feeder scans what it holds, up to the pages left. scanimage exits with the SANE status; the statuses with a matching scanner
// error are reported as its HRESULT so the one error map serves every scan process.
constexpr const char* kSaneScanScript = R"SCRIPT(
PATH=/usr/bin:/bin
export PATH
umask 077
scanner=$1
folder=$2
pages=$3
device=$4
source=$5
pagesLeft=${6:-$pages}
bytesLeft=${7:-31457280}
asked=${8:-0}
if [ -z "$scanner" ] || [ ! -x "$scanner" ]; then exit 10; fi
current=$source
if [ -z "$current" ]; then
  current=$("$scanner" ${device:+"--device-name=$device"} -A 2>/dev/null |
    sed -n 's/^ *--source .*\[\(.*\)\]$/\1/p' | head -n 1)
fi
count=$pages
case $current in
  *ADF*|*[Ff]eeder*) ;;
  *) if [ "$asked" = 1 ]; then count=1; fi ;;
esac
if [ "$count" -gt "$pagesLeft" ]; then count=$pagesLeft; fi
if [ "$count" -lt 1 ]; then exit 12; fi
set -- --format=png "--batch=$folder/page-%02d.png" "--batch-count=$count"
if [ -n "$source" ]; then set -- "--source=$source" "$@"; fi
if [ -n "$device" ]; then set -- "--device-name=$device" "$@"; fi
"$scanner" "$@" >/dev/null 2>"$folder/messages"
status=$?
if [ "$status" -eq 7 ]; then
  # A feeder that ran out after some sheets ended its batch: those pages are the scan.
  for page in "$folder"/page-*.png; do
    if [ -f "$page" ]; then status=0; fi
    break
  done
fi
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  case $status in
    1)
      if grep -q -e 'open of device' -e 'no SANE devices found' "$folder/messages"; then
        echo "WIA:-2145320939" >&2
      else
        echo "SANE status 1" >&2
      fi ;;
    3) echo "WIA:-2145320954" >&2 ;;
    4) echo "WIA:-2145320939" >&2 ;;
    6) echo "WIA:-2145320958" >&2 ;;
    7) echo "WIA:-2145320957" >&2 ;;
    9) echo "WIA:-2145320950" >&2 ;;
    11) echo "WIA:-2145320947" >&2 ;;
    *) echo "SANE status $status" >&2 ;;
  esac
  exit 11
fi
total=0
written=0
for page in "$folder"/page-*.png; do
  [ -f "$page" ] || continue
  size=$(wc -c <"$page") || exit 11
  size=$((size + 0))
  if [ "$size" -eq 0 ]; then exit 13; fi
  total=$((total + size))
  if [ "$total" -gt "$bytesLeft" ]; then exit 12; fi
  if [ "$written" -eq 0 ]; then printf 'WIA1'; fi
  printf "\\$(printf %03o $((size & 255)))\\$(printf %03o $(((size >> 8) & 255)))"
  printf "\\$(printf %03o $(((size >> 16) & 255)))\\$(printf %03o $(((size >> 24) & 255)))"
  cat "$page" || exit 11
  written=$((written + 1))
done
if [ "$written" -eq 0 ]; then
  if [ "$status" -eq 2 ]; then exit 2; fi
  exit 13
fi
exit 0
)SCRIPT";

class LocalScanProcessRunner final : public ScanProcessRunner {
public:
    QCoro::Task<ScanProcessResult> run(QString executable, QStringList arguments,
                                       std::shared_ptr<ScanCancellation> cancellation, qint64 outputCap,
                                       qint64 errorCap) override {
        const QFileInfo info(executable);
        if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) throw ScanProcessStartError();
        auto process = std::make_unique<QProcess>();
        process->setProgram(executable);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        // A session of its own: a kill of the group reaches scanimage under the shell.
        process->setChildProcessModifier([] { ::setsid(); });

        auto result = std::make_shared<ScanProcessResult>();
        // Reserved once, so growing never leaves an unwiped copy behind.
        result->standardOutput.reserve(outputCap + 1);
        QProcess* raw = process.get();
        const auto killGroup = [raw] {
            const qint64 pid = raw->processId();
            if (pid > 0) ::kill(-pid_t(pid), SIGKILL);
            raw->kill();
        };
        const auto drain = [raw, result, outputCap, killGroup] {
            QByteArray& out = result->standardOutput;
            while (raw->bytesAvailable() > 0) {
                if (out.size() > outputCap) {
                    // Past the cap: drained and dropped until the kill lands.
                    QByteArray rest = raw->readAll();
                    wipe(rest);
                    continue;
                }
                const qsizetype room = qsizetype(outputCap + 1) - out.size();
                const qsizetype want = qsizetype(std::min<qint64>(raw->bytesAvailable(), room));
                const qsizetype before = out.size();
                out.resize(before + want);
                const qint64 got = raw->read(out.data() + before, want);
                out.resize(before + qsizetype(std::max<qint64>(got, 0)));
                if (got <= 0) break;
                if (out.size() > outputCap && !result->outputOverflow) {
                    result->outputOverflow = true;
                    killGroup();
                }
            }
        };
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, drain);
        QObject::connect(raw, &QProcess::readyReadStandardError, raw, [raw, result, errorCap] {
            QByteArray chunk = raw->readAllStandardError();
            const qsizetype room = qsizetype(errorCap) - result->standardError.size();
            if (room > 0) result->standardError.append(chunk.left(room));
        });
        if (cancellation) {
            QObject::connect(cancellation.get(), &ScanCancellation::requested, raw, [result, killGroup] {
                result->cancelled = true;
                killGroup();
            });
        }
        process->start();
        const bool started = co_await processStarted(*process);
        if (!started) throw ScanProcessStartError();
        // Cancelled before the process was there to kill.
        if (cancellation && cancellation->isRequested()) {
            result->cancelled = true;
            killGroup();
        }
        if (process->state() != QProcess::NotRunning) {
            auto finishing = qCoro(raw, &QProcess::finished);
            co_await finishing;
        }
        // What arrived with the exit, through the same capped path.
        drain();
        result->standardError.append(
            raw->readAllStandardError().left(qsizetype(errorCap) - result->standardError.size()));
        result->exitCode =
            process->exitStatus() == QProcess::NormalExit && !result->outputOverflow && !result->cancelled
                ? process->exitCode()
                : -1;
        ScanProcessResult collected = std::move(*result);
        co_return collected;
    }
};

}  // namespace

std::shared_ptr<ScanProcessRunner> localScanProcessRunner() {
    static const std::shared_ptr<ScanProcessRunner> runner = std::make_shared<LocalScanProcessRunner>();
    return runner;
}

ScanCommandFactory saneScanCommand(SaneScanOptions options) {
    return [options](const QString&, const QString& workingFolder) {
        const QString scanimage =
            !options.scanimage.isEmpty()
                ? options.scanimage
                : QStandardPaths::findExecutable(QStringLiteral("scanimage"),
                                                 {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        const int pages = std::clamp(options.pages, 1, WindowsWiaScanner::kMaxPages);
        return ScanCommand{QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QString::fromLatin1(kSaneScanScript), QStringLiteral("quorvel-scan"),
                            scanimage, workingFolder, QString::number(pages), options.device.value_or(QString()),
                            options.source.value_or(QString())}};
    };
}

}  // namespace quorvel
