#pragma once
// Scanning paper pages into one PDF held in memory.
//
// A scan process (here a small script that drives SANE's scanimage) writes the page
// images to its standard output in a framed format: the ASCII magic "WIA1", then per
// page a 32-bit little-endian length and that many bytes of the image file. Its exit
// code says how the scan ended (0 done, 2 cancelled before the first page, 10 no
// scanner, 11 an error with "WIA:<HRESULT>" on standard error, 12 more than 30 MiB of
// images, 13 an empty image). The scanner reads the frames, checks every image against
// page and pixel limits and builds a PDF of one page per image at 150 pixels per inch.
//
// Everything that held scanned data here (the process output, decoded and re-encoded
// pages) is overwritten with zeros before it is let go, on success and on failure.
// The copies that Qt's process pipe buffers and the PDF writer make on their own are
// freed without it: they are outside this code's reach.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_objects/bytes.h"

namespace quorvel {

class WindowsWiaScanException : public std::exception {
public:
    WindowsWiaScanException(QString code, QString message);
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString code_;
    QString message_;
    QByteArray what_;
};

// Asks a running scan to stop; the scan then ends as if the user cancelled it.
class ScanCancellation : public QObject {
    Q_OBJECT
public:
    void request();
    bool isRequested() const { return requested_; }
signals:
    void requested();

private:
    bool requested_ = false;
};

struct ScanProcessResult {
    // The exit code of a process that exited by itself; -1 when it was killed or crashed.
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    // The output passed its cap and the process was killed there.
    bool outputOverflow = false;
    // The scan was cancelled through its ScanCancellation and the process killed.
    bool cancelled = false;
};

// The process could not be started at all.
class ScanProcessStartError : public std::exception {
public:
    const char* what() const noexcept override { return "the scan process could not be started"; }
};

class ScanProcessRunner {
public:
    virtual ~ScanProcessRunner() = default;
    // Starts `executable` (an absolute path) with `arguments`, no shell, standard input
    // empty, and waits without a time limit until it exits or `cancellation` asks it to
    // stop. Standard output is read as it arrives into one buffer reserved up front;
    // once it holds more than `outputCap` bytes the process is killed. Standard error
    // keeps its first `errorCap` bytes. Throws ScanProcessStartError when the process
    // cannot be started.
    virtual QCoro::Task<ScanProcessResult> run(QString executable, QStringList arguments,
                                               std::shared_ptr<ScanCancellation> cancellation, qint64 outputCap,
                                               qint64 errorCap) = 0;
};

// Real processes, each in a session of its own so a kill reaches scanimage too.
std::shared_ptr<ScanProcessRunner> localScanProcessRunner();

// What a scan process is started with. `workingFolder` is a new private folder the
// process may write page files to; the scanner wipes and removes it afterwards. A scan
// runs the process once per round (a sheet on the flatbed, or what the document feeder
// holds); to each round's arguments the scanner appends three: the pages and the image
// bytes the scan may still take, and 1 when it asks the user after the round (else 0).
struct ScanCommand {
    QString executable;
    QStringList arguments;
};
using ScanCommandFactory = std::function<ScanCommand(const QString& languageCode, const QString& workingFolder)>;

// Which SANE device, and the most pages one round takes: a document feeder stops earlier
// when empty; a flatbed scans one page a round when the user is asked after each (else
// it scans the same sheet again for each page).
struct SaneScanOptions {
    // None: SANE's default device (SANE_DEFAULT_DEVICE, else the first one found).
    std::optional<QString> device;
    int pages = 25;
    // scanimage's absolute path; empty: looked up in /usr/bin and /bin. Tests put a
    // stand-in here.
    QString scanimage;
    // The SANE source ("Flatbed", "ADF", "Automatic Document Feeder"…); none: the
    // device's own. A source whose name holds "ADF" or "Feeder" scans its batch at once.
    std::optional<QString> source = std::nullopt;
};
// The command of the script that drives scanimage and writes the framed output. The
// script is a constant of the program run by /bin/sh; the device name and the page
// count reach it as arguments of their own, never as script text.
ScanCommandFactory saneScanCommand(SaneScanOptions options = {});

class WindowsWiaScanner {
public:
    static constexpr qint64 kMaxFrameBytes = 31457280;
    static constexpr qint64 kMaxOutputBytes = 31457384;
    static constexpr int kMaxPages = 25;
    static constexpr std::int64_t kMaxPagePixels = 25000000;
    static constexpr qint64 kMaxPdfBytes = 31457280;
    static constexpr qint64 kMaxErrorBytes = 65536;
    static constexpr double kPageDpi = 150;

    explicit WindowsWiaScanner(std::shared_ptr<ScanProcessRunner> runner = localScanProcessRunner(),
                               ScanCommandFactory command = saneScanCommand());

    // The PDF of the scanned pages, or none when the user cancelled before the first
    // page. Failures are WindowsWiaScanExceptions with the message in `languageCode`
    // ("es", "pt", "en"; any other is "es"); other failures of the runner pass unchanged.
    QCoro::Task<std::optional<QByteArray>> scanToPdfBytes(QString languageCode,
                                                          std::shared_ptr<ScanCancellation> cancellation = {}) const;
    // The same with the Spanish messages of the place the failure arose.
    QCoro::Task<std::optional<QByteArray>> _scanToPdfBytes(QString languageCode,
                                                           std::shared_ptr<ScanCancellation> cancellation = {}) const;

    // Test hook: sees every buffer that held scanned data right after it was wiped and
    // before it is released.
    std::function<void(QByteArrayView wiped)> wipedBufferObserver;

    // Asked after each round that brought pages, while fewer than 25 were scanned:
    // whether to scan another page into this PDF (`question` is the prompt in the
    // scan's language, `pages` the pages scanned so far). None: one round only.
    std::function<QCoro::Task<bool>(QString question, int pages)> anotherPage;
    // "¿Escanear otra página para este PDF?" in the language ("es", "pt", "en"; any
    // other is "es").
    static QString anotherPagePrompt(const QString& languageCode);

    // ---- the steps ----

    // A process result with a non-zero exit code as its failure (Spanish).
    static WindowsWiaScanException _failureForResult(const ScanProcessResult& result);
    // Views into `output`, one per frame.
    static std::vector<QByteArrayView> _readFrames(QByteArrayView output);
    // The PDF of the frames in order; `wiped` sees every buffer made here after its wipe.
    static QByteArray _imagesToPdfBytes(const std::vector<QByteArrayView>& frames,
                                        const std::function<void(QByteArrayView)>& wiped = {});
    // The exception with the message of its code in `languageCode`; "es" and unknown
    // codes keep it as it is.
    static WindowsWiaScanException _localized(const WindowsWiaScanException& failure, const QString& languageCode);

private:
    std::shared_ptr<ScanProcessRunner> runner_;
    ScanCommandFactory command_;
};

}  // namespace quorvel
