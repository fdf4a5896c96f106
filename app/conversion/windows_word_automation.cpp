/*
 * Drives Microsoft Word through a PowerShell script, either to open a DOCX for the user or to
 * export one as PDF. The request travels as JSON inside the script's command line, and the reply
 * returns as one JSON object on standard output. `_withJob` is the common path: it makes a working
 * folder, runs the script, checks the reply, runs the success step and cleans up. The owner file
 * in that folder links the runs: the script records its Word process there, and a second run with
 * the same nonce stops that process if the job still owns it.
 */
#include "app/conversion/windows_word_automation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <cerrno>

#include "app/conversion/conversion_exceptions.h"
#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/new_file_write.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

// The script itself waits up to 5 seconds for a killed Word to exit, so this limit has to cover
// that wait and the start of PowerShell.
constexpr std::chrono::milliseconds kCleanupLimit{10000};
const QString kJobPrefix = QStringLiteral("pdf-quorvel-word-");

// The script's steps, in order: decode the request; a "cleanup" run kills the Word
// process recorded in the owner file (same nonce, owned, not handed off, same name
// and start time) and ends; otherwise compile the window helper before any Word
// exists (a policy that forbids it fails the job with nothing to clean), note the
// Word processes already running, create Word, find the process behind the new
// document's window and refuse one that existed before, record ownership, lock Word
// down (macros of opened files disabled, no alerts, hidden, links not updated), run
// the operation, and always release every COM object without touching any other
// document. Nothing about a failure's cause is printed.
const char kScript[] = R"PS(
$ErrorActionPreference = 'Stop'
$utf8 = New-Object System.Text.UTF8Encoding($false)
[Console]::OutputEncoding = $utf8
$request = $utf8.GetString([Convert]::FromBase64String($requestJson)) | ConvertFrom-Json
$reply = [ordered]@{ ok = $false; code = 'conversion_failed' }
$exitCode = 1
$word = $null; $documents = $null; $document = $null; $bootstrap = $null; $window = $null; $options = $null
$owned = $false; $handedOff = $false; $haveUpdateLinks = $false; $updateLinks = $null
$script:wordPid = 0; $script:startTicks = ''

function Write-Owner([bool]$handed) {
  $record = [ordered]@{ nonce = $request.nonce; owned = $true; handedOff = $handed; pid = $script:wordPid; startTicks = $script:startTicks }
  [IO.File]::WriteAllText($request.ownershipPath, ($record | ConvertTo-Json -Compress), $utf8)
}

function Release($object) {
  try { if ($null -ne $object) { [void][Runtime.InteropServices.Marshal]::ReleaseComObject($object) } } catch {}
}

if ($request.operation -eq 'cleanup') {
  try {
    if (Test-Path -LiteralPath $request.ownershipPath -PathType Leaf) {
      $owner = [IO.File]::ReadAllText($request.ownershipPath, $utf8) | ConvertFrom-Json
      if ($owner.nonce -eq $request.nonce -and $owner.owned -eq $true -and $owner.handedOff -ne $true) {
        $process = Get-Process -Id ([int]$owner.pid) -ErrorAction SilentlyContinue
        if ($null -ne $process -and $process.ProcessName -ieq 'WINWORD' -and
            [string]$process.StartTime.ToUniversalTime().Ticks -eq [string]$owner.startTicks) {
          $process.Kill()
          if (-not $process.WaitForExit(5000)) { throw 'Word did not exit' }
        }
      }
    }
    [Console]::Out.WriteLine('{"ok":true}')
    exit 0
  } catch {
    [Console]::Out.WriteLine('{"ok":false,"code":"cleanup_failed"}')
    exit 1
  }
}

try {
  Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class QuorvelWordWindow {
  [DllImport("user32.dll")]
  public static extern uint GetWindowThreadProcessId(IntPtr hWnd, out uint processId);
}
'@
  $before = @(Get-Process -Name 'WINWORD' -ErrorAction SilentlyContinue | ForEach-Object { $_.Id })
  try { $word = New-Object -ComObject 'Word.Application' } catch { $reply.code = 'word_missing'; throw }
  $documents = $word.Documents
  $bootstrap = $documents.Add()
  $window = $bootstrap.ActiveWindow
  [uint32]$wordPid = 0
  [void][QuorvelWordWindow]::GetWindowThreadProcessId([IntPtr][long]$window.Hwnd, [ref]$wordPid)
  if ($wordPid -eq 0 -or $before -contains [int]$wordPid) { $reply.code = 'word_busy'; throw 'busy' }
  $process = Get-Process -Id ([int]$wordPid) -ErrorAction SilentlyContinue
  if ($null -eq $process -or $process.ProcessName -ine 'WINWORD') { $reply.code = 'word_busy'; throw 'busy' }
  $script:wordPid = [int]$wordPid
  $script:startTicks = [string]$process.StartTime.ToUniversalTime().Ticks
  Write-Owner $false
  $owned = $true
  $bootstrap.Close([ref]0)
  Release $window; $window = $null
  Release $bootstrap; $bootstrap = $null
  $word.AutomationSecurity = 3
  $word.DisplayAlerts = 0
  $word.Visible = $false
  $options = $word.Options
  $updateLinks = $options.UpdateLinksAtOpen
  $haveUpdateLinks = $true
  $options.UpdateLinksAtOpen = $false
  if ($request.operation -eq 'openDocx') {
    $reply.code = 'open_failed'
    $document = $documents.Open($request.sourcePath, $false, $false, $false)
    $word.DisplayAlerts = -1
    $word.Visible = $true
    $document.Activate()
    $options.UpdateLinksAtOpen = $updateLinks
    Write-Owner $true
    $handedOff = $true
  } elseif ($request.operation -eq 'docxToPdf') {
    $document = $documents.Open($request.sourcePath, $false, $true, $false)
    $document.ExportAsFixedFormat($request.outputPath, 17, $false)
    $item = Get-Item -LiteralPath $request.outputPath -ErrorAction SilentlyContinue
    if ($null -eq $item -or $item.PSIsContainer -or $item.Length -eq 0) { $reply.code = 'invalid_result'; throw 'no output' }
  } else {
    $reply.code = 'conversion_failed'
    throw 'unknown operation'
  }
  $reply = [ordered]@{ ok = $true }
  $exitCode = 0
} catch {
} finally {
  try { if ($null -ne $bootstrap) { $bootstrap.Close([ref]0) } } catch {}
  Release $window; $window = $null
  Release $bootstrap; $bootstrap = $null
  try { if ($owned -and $haveUpdateLinks) { $options.UpdateLinksAtOpen = $updateLinks } } catch {}
  if ($owned -and -not $handedOff) {
    try { if ($null -ne $document) { $document.Close([ref]0) } } catch {}
    try { $word.Quit([ref]0) } catch {}
  }
  Release $document; $document = $null
  Release $documents; $documents = $null
  Release $options; $options = $null
  Release $word; $word = $null
  [GC]::Collect()
  [GC]::WaitForPendingFinalizers()
}
[Console]::Out.WriteLine(($reply | ConvertTo-Json -Compress))
exit $exitCode
)PS";

// The codes a reply may carry.
std::optional<WindowsWordErrorCode> replyCode(const QString& code) {
    // These strings have to match the codes in the script. An unknown one gives no value, which
    // `_withJob` reports as a failed conversion.
    if (code == u"word_missing") return WindowsWordErrorCode::wordMissing;
    if (code == u"word_busy") return WindowsWordErrorCode::wordBusy;
    if (code == u"conversion_failed") return WindowsWordErrorCode::conversionFailed;
    if (code == u"open_failed") return WindowsWordErrorCode::openFailed;
    if (code == u"invalid_result") return WindowsWordErrorCode::invalidResult;
    if (code == u"cleanup_failed") return WindowsWordErrorCode::cleanupFailed;
    return std::nullopt;
}

// Only a JSON true counts. A missing key, the string "true" or the number 1 is a failure.
bool replyIsOk(const std::optional<JsonObject>& reply) {
    if (!reply) return false;
    const JsonValue* ok = reply->find(u"ok");
    return ok != nullptr && ok->isBool() && ok->asBool();
}

// 8 random 32-bit numbers from the system's secure source, in lower-case hex
// without leading zeros.
QString newNonce() {
    QString nonce;
    // The value 10 adds just "a", so the nonce has between 8 and 64 digits. The script only
    // compares it for equality, so its length may vary.
    for (int i = 0; i < 8; ++i) nonce += QString::number(QRandomGenerator::system()->generate(), 16);
    return nonce;
}

// The keys are the property names the script reads from `$request`; renaming one here means
// renaming it there.
QByteArray requestJson(const QString& operation, const QString& source, const std::optional<QString>& output,
                       const QString& ownership, const QString& nonce) {
    JsonObject request;
    request.append(QStringLiteral("operation"), operation);
    request.append(QStringLiteral("sourcePath"), source);
    // Null when the document is only opened; the script reads this path for "docxToPdf" alone.
    request.append(QStringLiteral("outputPath"), output ? JsonValue(*output) : JsonValue(nullptr));
    request.append(QStringLiteral("ownershipPath"), ownership);
    request.append(QStringLiteral("nonce"), nonce);
    return writeJson(request);
}

// The request with another operation, every other value the same.
QByteArray withOperation(const QByteArray& request, const QString& operation) {
    const JsonValue parsed = parseJson(request);
    JsonObject changed;
    // The nonce and the owner file's path have to survive unchanged: the clean-up run finds the
    // record by the path and ignores it when the nonce differs.
    for (const auto& [key, value] : parsed.asObject())
        changed.append(key, key == u"operation" ? JsonValue(operation) : value);
    return writeJson(changed);
}

// Standard output as strict UTF-8; bytes that are not UTF-8 are a failure of the run.
QString strictUtf8(const QByteArray& bytes) {
    // Stateless decoding makes a sequence cut off at the end an error instead of keeping it for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // `decode` converts lazily, when its result is turned into a QString, so `hasError` means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("La respuesta de Word no es UTF-8"));
    return text;
}

}  // namespace

WindowsWordAutomation::WindowsWordAutomation(Options options) : options_(std::move(options)) {}

const char* WindowsWordAutomation::_script() { return kScript; }

QString WindowsWordAutomation::_validateSource(const QString& path, FileSystem& fileSystem) {
    // The ending is compared without regard to case and before the disk is touched: "Report.DOCX"
    // passes, "report.doc" does not.
    if (!path.toLower().endsWith(QStringLiteral(".docx"))) throw ArgumentError(QStringLiteral("sourcePath"), QString(), path);
    // Word runs in another process with a current folder of its own, so it must be given a full
    // path.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    std::optional<FileStatus> status;
    try {
        status = fileSystem.status(absolute);
    } catch (const FileSystemError& e) {
        // A folder on the way that may not be searched is no missing document: the
        // user is told the real reason.
        throw _sourceUnreadable(absolute, e.osError());
    }
    // A folder named like a document is reported in the same way as a missing file.
    if (!status || status->kind != DirectoryEntry::Kind::file)
        throw FileSystemError(QStringLiteral("No se encuentra el documento"), absolute, ENOENT);
    return absolute;
}

FileSystemError WindowsWordAutomation::_sourceUnreadable(const QString& path, std::optional<int> osError) {
    // ENOTDIR means that a part of the path is a file, so the document cannot exist either; both
    // become ENOENT. An error without a code matches neither and is reported as unreadable.
    if (osError == ENOENT || osError == ENOTDIR)
        return FileSystemError(QStringLiteral("No se encuentra el documento"), path, ENOENT);
    return FileSystemError(QStringLiteral("No se pudo leer el documento"), path, osError);
}

// Called before Word is started, so that an occupied destination fails without a conversion being
// run.
void WindowsWordAutomation::_ensureMissing(const QString& path) {
    ensureNoEntryAt(path, QStringLiteral("El archivo de destino ya existe"));
}

// Gives the full path, so the search path plays no part in which PowerShell runs. An unset or
// empty SystemRoot falls back to the usual folder, and trailing backslashes are cut: "D:\Windows\"
// continues as "D:\Windows\System32".
QString WindowsWordAutomation::_executable() const {
    QString root = options_.environment.value(QStringLiteral("SystemRoot"));
    if (root.isEmpty()) root = QStringLiteral("C:\\Windows");
    while (root.endsWith(QLatin1Char('\\'))) root.chop(1);
    return root + QStringLiteral("\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

QStringList WindowsWordAutomation::_arguments(const QByteArray& requestJson) {
    // Base64 contains no quote, so a path with an apostrophe cannot end the script's string
    // literal early.
    const QString script = QStringLiteral("$requestJson = '") + QString::fromLatin1(requestJson.toBase64()) +
                           QStringLiteral("'\n") + QString::fromUtf8(kScript);
    QByteArray utf16le;
    utf16le.reserve(script.size() * 2);
    // -EncodedCommand expects Base64 of UTF-16 with the low byte first, so the bytes are split by
    // hand: "A" becomes 41 00. Each character of the script costs about 2.7 characters of command
    // line, which Windows limits to 32,767; keep that in mind when the script grows.
    for (const QChar c : script) {
        utf16le.append(char(c.unicode() & 0xFF));
        utf16le.append(char(c.unicode() >> 8));
    }
    // Without -NoProfile a user's profile could print text that spoils the JSON reply, and without
    // -NonInteractive a prompt could hold the job until its time limit.
    return {QStringLiteral("-NoLogo"),         QStringLiteral("-NoProfile"),
            QStringLiteral("-NonInteractive"), QStringLiteral("-STA"),
            QStringLiteral("-EncodedCommand"), QString::fromLatin1(utf16le.toBase64())};
}

std::optional<JsonObject> WindowsWordAutomation::_readResponse(const QByteArray& standardOutput) {
    // Outside the try block on purpose of the result: output that is not UTF-8 leaves as
    // FormatError, while UTF-8 text that is not a JSON object gives an empty reply.
    const QString text = strictUtf8(standardOutput).trimmed();
    try {
        JsonReadOptions lenient;
        lenient.rejectDuplicateKeys = false;
        const JsonValue value = parseJson(text.toUtf8(), lenient);
        if (value.isObject()) return value.asObject();
    } catch (const FormatError&) {
    }
    return std::nullopt;
}

QCoro::Task<OfficeProcessRun> WindowsWordAutomation::_run(QStringList arguments, std::chrono::milliseconds limit) {
    auto running = options_.runner->run(_executable(), std::move(arguments), limit, options_.environment);
    co_return co_await running;
}

// Reports failure of whatever kind as false, exceptions included, so that `_withJob` has one
// question to ask: is it confirmed that no owned Word is left?
QCoro::Task<bool> WindowsWordAutomation::_cleanup(QByteArray cleanupRequest) {
    try {
        auto running = _run(_arguments(cleanupRequest), kCleanupLimit);
        const OfficeProcessRun run = co_await running;
        // Exit code and reply have to agree. A run that timed out is not confirmed, even if Word
        // was already stopped.
        co_return run.status == OfficeProcessRun::Status::finished && run.exitCode == 0 &&
            replyIsOk(_readResponse(run.standardOutput));
    } catch (...) {
        co_return false;
    }
}

// Runs one operation of the script from working folder to clean-up. `onSuccess` gets the path of
// the produced file and must finish with it before returning, as the folder is deleted afterwards.
// Parameters are taken by value so that they live in the coroutine's frame while it is suspended.
QCoro::Task<void> WindowsWordAutomation::_withJob(QString operation, QString source,
                                                  std::optional<QString> outputExtension,
                                                  std::function<void(const QString&)> onSuccess) {
    // Done before the try block: if no folder can be made, no Word has been started and there is
    // nothing to clean up.
    const QString job = makeWorkingFolder(kJobPrefix);
    const QString ownership = job + QStringLiteral("/owner.json");
    const std::optional<QString> output =
        outputExtension ? std::optional<QString>(job + QStringLiteral("/converted") + *outputExtension) : std::nullopt;
    const QByteArray request = requestJson(operation, source, output, ownership, newNonce());

    // Holds the failure until after the clean-up. The clean-up has to await another run, and
    // co_await is not allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        auto running = _run(_arguments(request), options_.jobTimeLimit);
        const OfficeProcessRun run = co_await running;
        // Timeout and failed start are sorted out first, because neither can be relied on to leave
        // a reply.
        if (run.status == OfficeProcessRun::Status::timedOut) throw WindowsWordException(WindowsWordErrorCode::timeout);
        if (run.status == OfficeProcessRun::Status::failedToStart)
            throw WindowsWordException(WindowsWordErrorCode::powershellUnavailable);
        const std::optional<JsonObject> reply = _readResponse(run.standardOutput);
        if (run.exitCode != 0 || !replyIsOk(reply)) {
            // Exit code 1 with the code "word_busy" gives `wordBusy`; exit code 1 with no output,
            // or with a code that is not a string, gives `conversionFailed`.
            const JsonValue* code = reply ? reply->find(u"code") : nullptr;
            const std::optional<WindowsWordErrorCode> known =
                code != nullptr && code->isString() ? replyCode(code->asString()) : std::nullopt;
            throw WindowsWordException(known.value_or(WindowsWordErrorCode::conversionFailed));
        }
        if (output) {
            // The file is checked here as well as in the script, so a successful reply alone is
            // not enough.
            const QFileInfo produced(*output);
            if (!produced.isFile() || produced.size() == 0) throw WindowsWordException(WindowsWordErrorCode::invalidResult);
            if (onSuccess) {
                // The callback and the path are copied into the task, which reads and writes files
                // away from the calling thread. An exception from it is caught below like any
                // other, so clean-up still follows.
                auto succeeding = inBackground([onSuccess, path = *output] { onSuccess(path); });
                co_await succeeding;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Clean-up, on every path: a Word process the job started and still owns is
    // stopped before the folder goes; when that cannot be confirmed the folder stays
    // as the only trace, and the job fails with "cleanup_failed".
    if (QFileInfo::exists(ownership)) {
        // This also runs after success, because the script leaves its owner file behind. For a
        // document opened for the user the record says handed off, so the run stops nothing and
        // Word stays open. After a conversion it stops the recorded Word if that process is still
        // there.
        auto cleaning = _cleanup(withOperation(request, QStringLiteral("cleanup")));
        const bool cleaned = co_await cleaning;
        // Takes precedence over a stored failure: after a timeout with an unconfirmed clean-up the
        // caller sees `cleanupFailed` and not `timeout`.
        if (!cleaned) throw WindowsWordException(WindowsWordErrorCode::cleanupFailed);
    }
    // The folder goes only now, because the clean-up run reads the owner file in it.
    removeTreeNoFollow(job);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<DocxOpened> WindowsWordAutomation::openDocx(QString path) {
    const QString source = _validateSource(path);
    // Word opens the document at its own place and not as read-only, so what the user saves goes
    // into that file. Without an output extension `_withJob` skips the file check and the success
    // step.
    auto opening = _withJob(QStringLiteral("openDocx"), source, std::nullopt, {});
    co_await opening;
    co_return DocxOpened{};
}

// Has Word export into the working folder and copies the result to the destination, which Word
// never gets to see. The checks of source, ending and destination come first, before any process
// is started.
QCoro::Task<QString> WindowsWordAutomation::convertDocxToPdf(QString source, QString destination) {
    const QString absoluteSource = _validateSource(source);
    if (!destination.toLower().endsWith(QStringLiteral(".pdf")))
        throw ArgumentError(QStringLiteral("outputPath"), QString(), destination);
    const QString absoluteDestination = QFileInfo(destination).absoluteFilePath();
    _ensureMissing(absoluteDestination);
    // Captures the destination by value, since it is run later on a background thread.
    auto copyResult = [absoluteDestination](const QString& converted) {
        QFile file(converted);
        if (!file.open(QIODevice::ReadOnly)) throw FileSystemError(QStringLiteral("No se pudo leer el PDF convertido"), converted);
        const QByteArray head = file.read(5);
        if (head.size() < 5) throw WindowsWordException(WindowsWordErrorCode::invalidResult);
        // The first five bytes decide. "%PDF-" is accepted, other ASCII such as "<html" is an
        // invalid result, and a byte above 0x7F is a FormatError.
        if (head != "%PDF-") {
            for (const char byte : head)
                if (static_cast<unsigned char>(byte) > 0x7F) throw FormatError(QStringLiteral("El PDF convertido no es texto ASCII al inicio"));
            throw WindowsWordException(WindowsWordErrorCode::invalidResult);
        }
        // The check has consumed five bytes; without going back the copy would start after
        // "%PDF-".
        file.seek(0);
        const QByteArray bytes = file.readAll();
        // Reached only after the head has been checked, so a result without the PDF signature
        // leaves nothing at the destination.
        writeNewFile(absoluteDestination, bytes, QStringLiteral("El archivo de destino ya existe"));
    };
    auto converting = _withJob(QStringLiteral("docxToPdf"), absoluteSource, QStringLiteral(".pdf"), copyResult);
    co_await converting;
    co_return absoluteDestination;
}

}  // namespace quorvel
