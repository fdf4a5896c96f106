// The scan protocol against recorded process results: exit codes, limits, framing
// faults and their texts in the three languages, the PDF made of the frames, and the
// wiping of every buffer that held scanned data.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <algorithm>

#include "app/scanning/windows_wia_scanner.h"
#include "scan_test_support.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::encodedImage;
using testing::framed;
using testing::littleEndian32;

// Plays the scan process for the scanner: `run` starts nothing and hands back the result given to
// the constructor, or throws when `startFails` is set. A test thus fixes the exit code, output
// bytes and flags that the scanner has to interpret.
class RecordedRunner : public ScanProcessRunner {
public:
    explicit RecordedRunner(ScanProcessResult result, bool startFails = false)
        : result_(std::move(result)), startFails_(startFails) {}
    QCoro::Task<ScanProcessResult> run(QString executable, QStringList arguments, std::shared_ptr<ScanCancellation>,
                                       qint64 outputCap, qint64 errorCap) override {
        executable_ = executable;
        arguments_ = arguments;
        outputCap_ = outputCap;
        errorCap_ = errorCap;
        // `run` is a coroutine, so the exception is kept in the task and surfaces where the task
        // is awaited, not at the call itself.
        if (startFails_) throw ScanProcessStartError();
        ScanProcessResult copy = result_;
        co_return copy;
    }
    QString executable_;
    QStringList arguments_;
    qint64 outputCap_ = 0;
    qint64 errorCap_ = 0;

private:
    ScanProcessResult result_;
    bool startFails_;
};

// The path is not executed, because `RecordedRunner` launches nothing; the factory only has to
// return a well-formed command.
ScanCommandFactory fixedCommand() {
    return [](const QString&, const QString& folder) { return ScanCommand{QStringLiteral("/bin/true"), {folder}}; };
}

// Fields other than these three keep their defaults, so a test that needs `outputOverflow` or
// `cancelled` sets it on the returned value.
ScanProcessResult exited(int code, QByteArray output = {}, QByteArray error = {}) {
    ScanProcessResult result;
    result.exitCode = code;
    result.standardOutput = std::move(output);
    result.standardError = std::move(error);
    return result;
}

// Tells three endings apart: `pdf` set is success, a non-empty `code` is a failure, and neither is
// a cancelled scan. `allWipedZero` starts true and can only turn false, so it also holds when no
// buffer was reported; `wipedBuffers` shows whether there were any.
struct Outcome {
    std::optional<QByteArray> pdf;
    QString code;
    QString message;
    int wipedBuffers = 0;
    bool allWipedZero = true;
};

// Runs one whole scan on a recorded result and folds its ending into an `Outcome`. Only
// `WindowsWiaScanException` is caught, so an exception of another type escapes and fails the
// calling test.
Outcome scanWith(ScanProcessResult result, const QString& language = QStringLiteral("es"), bool startFails = false) {
    auto runner = std::make_shared<RecordedRunner>(std::move(result), startFails);
    WindowsWiaScanner scanner(runner, fixedCommand());
    Outcome outcome;
    // Set before the scan starts, so that no report is missed. A single non-zero byte clears the
    // flag for the whole scan.
    scanner.wipedBufferObserver = [&outcome](QByteArrayView wiped) {
        ++outcome.wipedBuffers;
        if (std::any_of(wiped.begin(), wiped.end(), [](char c) { return c != 0; })) outcome.allWipedZero = false;
    };
    try {
        outcome.pdf = testing::runTask(scanner.scanToPdfBytes(language));
    } catch (const WindowsWiaScanException& failure) {
        outcome.code = failure.code();
        outcome.message = failure.message();
    }
    return outcome;
}

TEST(WindowsWiaScannerTest, EveryExitCodeLimitAndFramingFaultGivesItsCodeAndText) {
    const QByteArray png = encodedImage(30, 20, "PNG");
    const QString noDevice =
        QStringLiteral("No se encontró un escáner. Conéctalo, enciéndelo y comprueba que el sistema lo reconozca.");
    const QString failed = QStringLiteral(
        "No se pudo escanear. Comprueba la conexión y el controlador del escáner y vuelve a intentarlo.");
    const QString tooLarge = QStringLiteral("El escaneo supera 30 MB. Reduce la resolución y vuelve a intentarlo.");
    const QString empty = QStringLiteral("El escáner no devolvió ninguna imagen. Vuelve a intentarlo.");
    const QString incomplete = QStringLiteral("El escáner devolvió una imagen incompleta. Vuelve a intentarlo.");
    ScanProcessResult overflow = exited(-1, framed({png}));
    // Exit code -1 alone gives `scan_failed` (the "killed process" row) and the frame is valid, so
    // only this flag can lead to `scan_too_large`.
    overflow.outputOverflow = true;
    std::vector<QByteArray> twentySix(26, png);
    struct Case {
        const char* name;
        ScanProcessResult result;
        const char* code;
        QString message;
    };
    // The exit code outranks the output: 12 and 2 fail even with a valid frame behind them. Exit
    // 11 takes its meaning from the number after `WIA:`, with other text before it or a line end
    // after it, in signed or unsigned decimal: 2149646368 - 4294967296 = -2145320928, the same 32
    // bits. The framing rows exit with 0, so only the bytes are at fault, such as a length of 10
    // followed by 3 bytes. The 5001 x 5000 page (25,005,000 pixels) carries no pixel data, so its
    // size has to be judged from the header.
    const std::vector<Case> cases = {
        {"no scanner installed", exited(10), "scan_no_device", noDevice},
        {"size limit hit by the process", exited(12, framed({png})), "scan_too_large", tooLarge},
        {"empty image", exited(13), "scan_empty", empty},
        {"busy", exited(11, {}, "WIA:-2145320954\r\n"), "scan_busy",
         QStringLiteral("El escáner está ocupado. Cierra las otras aplicaciones que lo usan y vuelve a intentarlo.")},
        {"device locked", exited(11, {}, "x WIA:-2145320947"), "scan_busy",
         QStringLiteral("El escáner está ocupado. Cierra las otras aplicaciones que lo usan y vuelve a intentarlo.")},
        {"paper jam", exited(11, {}, "WIA:-2145320958"), "scan_paper_jam",
         QStringLiteral("Hay un atasco o varias hojas en el escáner. Revisa el alimentador y vuelve a intentarlo.")},
        {"multiple feed, unsigned form", exited(11, {}, "WIA:2149646368"), "scan_paper_jam",
         QStringLiteral("Hay un atasco o varias hojas en el escáner. Revisa el alimentador y vuelve a intentarlo.")},
        {"paper empty", exited(11, {}, "WIA:-2145320957"), "scan_no_paper",
         QStringLiteral("El alimentador no tiene papel. Coloca las hojas y vuelve a intentarlo.")},
        {"offline", exited(11, {}, "WIA:-2145320955"), "scan_offline",
         QStringLiteral("No se puede comunicar con el escáner. Comprueba que esté encendido y conectado.")},
        {"communication", exited(11, {}, "WIA:-2145320950"), "scan_offline",
         QStringLiteral("No se puede comunicar con el escáner. Comprueba que esté encendido y conectado.")},
        {"no device available", exited(11, {}, "WIA:-2145320939"), "scan_no_device", noDevice},
        {"unknown HRESULT", exited(11, {}, "WIA:-2147467259"), "scan_failed", failed},
        {"no WIA code", exited(11, {}, "\xFF\xFE broken"), "scan_failed", failed},
        {"killed process", exited(-1), "scan_failed", failed},
        {"output past its cap", overflow, "scan_too_large", tooLarge},
        {"finished without output", exited(0), "scan_empty", empty},
        {"cancel code with output", exited(2, framed({png})), "scan_failed", failed},
        {"bad magic", exited(0, "WIA2" + littleEndian32(1) + "x"), "scan_invalid_image",
         QStringLiteral("El escáner no devolvió imágenes válidas. Vuelve a intentarlo.")},
        {"magic alone", exited(0, "WIA1"), "scan_invalid_image",
         QStringLiteral("El escáner no devolvió imágenes válidas. Vuelve a intentarlo.")},
        {"zero length", exited(0, "WIA1" + littleEndian32(0)), "scan_invalid_image", incomplete},
        {"length past the end", exited(0, "WIA1" + littleEndian32(10) + "abc"), "scan_invalid_image", incomplete},
        {"truncated length field", exited(0, framed({png}) + "\x01\x00"), "scan_invalid_image",
         QStringLiteral("El escáner devolvió más de 25 páginas o datos incompletos.")},
        {"26 frames", exited(0, framed(twentySix)), "scan_invalid_image",
         QStringLiteral("El escáner devolvió más de 25 páginas o datos incompletos.")},
        {"not an image", exited(0, framed({QByteArray("plain text, no picture")})), "scan_invalid_image",
         QStringLiteral("El escáner devolvió un formato de imagen no compatible. Prueba con JPG o PNG.")},
        {"page above the pixel cap", exited(0, framed({testing::pngHeaderOnly(5001, 5000)})), "scan_too_large",
         QStringLiteral("La página escaneada es demasiado grande. Reduce la resolución y vuelve a intentarlo.")},
        {"PNG with an impossible bit depth", exited(0, framed({testing::pngHeaderOnly(10, 10, 3)})),
         "scan_invalid_image", QStringLiteral("El escáner devolvió una imagen dañada. Vuelve a intentarlo.")},
    };
    for (const Case& item : cases) {
        // Names the row in a failure report; the checks below do not abort, so one bad row leaves
        // the others running.
        SCOPED_TRACE(item.name);
        const Outcome outcome = scanWith(item.result);
        EXPECT_FALSE(outcome.pdf.has_value());
        EXPECT_EQ(outcome.code, QString::fromLatin1(item.code));
        EXPECT_EQ(outcome.message, item.message);
        // Checked on failures too, since rejected output can still carry scanned pages.
        EXPECT_TRUE(outcome.allWipedZero);
    }
}

// The scanner is reached through SANE here: no message a person reads, in any language,
// sends them to another system's parts (Windows, its WIA drivers, PowerShell).
TEST(WindowsWiaScannerTest, NoMessageNamesTheWindowsScannerParts) {
    // The flag is `startFails`. The last row leaves its result at the defaults because `run`
    // throws before reading it.
    const std::vector<std::pair<ScanProcessResult, bool>> failures = {
        {exited(10), false},                              // no scanner
        {exited(11, {}, "WIA:-2145320939"), false},       // no device available
        {exited(11, {}, "WIA:-2147467259"), false},       // any other failure
        {exited(-1), false},                              // killed
        {{}, true},                                       // the scan process does not start
    };
    for (const char* language : {"es", "en", "pt"}) {
        for (const auto& [result, startFails] : failures) {
            const Outcome outcome = scanWith(result, QString::fromLatin1(language), startFails);
            SCOPED_TRACE(std::string(language) + " " + outcome.code.toStdString());
            // An empty message would pass the search below trivially, so it ends the test here.
            ASSERT_FALSE(outcome.message.isEmpty());
            for (const char* part : {"Windows", "WIA", "PowerShell"})
                EXPECT_FALSE(outcome.message.contains(QLatin1String(part))) << outcome.message.toStdString();
        }
    }
}

TEST(WindowsWiaScannerTest, FramesAboveThirtyMebibytesTogetherAreTooLarge) {
    // Two frames whose lengths are in the output in full but sum past the cap; the
    // check runs before any image is read.
    QByteArray output("WIA1");
    // Each frame fits the cap alone, and the pair exceeds it by one or two bytes. With a cap of
    // 31,457,280 bytes (30 MiB), each frame has 15,728,641 and both together 31,457,282.
    const qint64 half = WindowsWiaScanner::kMaxFrameBytes / 2 + 1;
    // The filler is no picture: were it examined as an image first, the failure would be
    // `scan_invalid_image`, as in the "not an image" row.
    for (int i = 0; i < 2; ++i) output += littleEndian32(quint32(half)) + QByteArray(qsizetype(half), 'x');
    try {
        WindowsWiaScanner::_readFrames(output);
        // Reached only when nothing was thrown; without it the test would pass with nothing
        // checked.
        FAIL() << "no failure";
    } catch (const WindowsWiaScanException& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("scan_too_large"));
    }
}

TEST(WindowsWiaScannerTest, CancelledFirstScanAndFailedStartAreTheirOwnOutcomes) {
    // Exit 2 with no output is a cancellation and gives neither PDF nor code. The same exit code
    // with a frame is `scan_failed` in the table above.
    const Outcome cancelled = scanWith(exited(2));
    EXPECT_FALSE(cancelled.pdf.has_value());
    EXPECT_TRUE(cancelled.code.isEmpty());

    ScanProcessResult killed = exited(-1, "WIA1");
    // The flag outranks the exit code and the partial output: -1 without it is `scan_failed`.
    killed.cancelled = true;
    const Outcome stopped = scanWith(killed);
    EXPECT_FALSE(stopped.pdf.has_value());
    EXPECT_TRUE(stopped.code.isEmpty());
    EXPECT_TRUE(stopped.allWipedZero);

    // The runner throws `ScanProcessStartError`, which the scanner has to turn into its own
    // exception; left as it is, it would escape `scanWith`.
    const Outcome unavailable = scanWith({}, QStringLiteral("es"), true);
    EXPECT_EQ(unavailable.code, QStringLiteral("scan_unavailable"));
}

TEST(WindowsWiaScannerTest, EnglishAndPortugueseCarryTheMessageOfTheirCode) {
    // One frame of length zero, used by the `en` and `fr` rows: the same fault gets the English
    // text of its code in one and the Spanish text of its place in the other.
    const QByteArray bad = "WIA1" + littleEndian32(0);
    struct Case {
        QString language;
        ScanProcessResult result;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("en"), exited(11, {}, "WIA:-2145320954"),
         "The scanner is busy. Close other apps using it and try again."},
        {QStringLiteral("pt"), exited(11, {}, "WIA:-2145320954"),
         "O scanner está ocupado. Feche outros aplicativos que o utilizam e tente novamente."},
        {QStringLiteral("en"), exited(0, bad),
         "The scanner returned an incomplete, damaged or unsupported image. Try JPG or PNG, lower the resolution and "
         "try again."},
        {QStringLiteral("pt"), exited(10),
         "Nenhum scanner foi encontrado. Conecte-o, ligue-o e verifique se o sistema o reconhece."},
        {QStringLiteral("en"), exited(12),
         "The scan exceeds 25 pages, 30 MB or the supported image size. Lower the "
         "resolution or scan fewer pages and try again."},
        // Any other language keeps the Spanish text of the place it arose.
        {QStringLiteral("fr"), exited(0, bad), "El escáner devolvió una imagen incompleta. Vuelve a intentarlo."},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.language.toStdString() + " " + item.expected);
        // The expected texts hold accented letters, hence `fromUtf8`; the codes are plain ASCII,
        // so Latin-1 is enough for them.
        EXPECT_EQ(scanWith(item.result, item.language).message, QString::fromUtf8(item.expected));
    }
}

TEST(WindowsWiaScannerTest, PagesAreTheFramesInOrderAt150PixelsPerInchAndEveryBufferIsWiped) {
    // Three different shapes, so a swapped or repeated page changes the sizes. At 72 / 150 points
    // per pixel they become 144 x 72, 72 x 144 and 36 x 36 points.
    const std::vector<QByteArray> images = {encodedImage(300, 150, "PNG"), encodedImage(150, 300, "JPEG"),
                                            encodedImage(75, 75, "BMP")};
    const Outcome outcome = scanWith(exited(0, framed(images)));
    ASSERT_TRUE(outcome.pdf.has_value()) << outcome.code.toStdString() << " " << outcome.message.toStdString();
    const std::vector<QSizeF> sizes = testing::pdfPageSizes(*outcome.pdf);
    // Aborts on a wrong count, because the loop below indexes three entries.
    ASSERT_EQ(sizes.size(), 3u);
    const QSize pixels[] = {{300, 150}, {150, 300}, {75, 75}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(sizes[i].width(), testing::pointsAt150(pixels[i]).width(), 0.01) << i;
        EXPECT_NEAR(sizes[i].height(), testing::pointsAt150(pixels[i]).height(), 0.01) << i;
    }
    // The output, the page copies, the BMP's decoded and converted pixels, its JPEG
    // and the built PDF: every one seen zeroed.
    EXPECT_GE(outcome.wipedBuffers, 8);
    // The floor of eight is 1 output + 3 page copies + 2 BMP pixel buffers + 1 JPEG + 1 PDF. It
    // also ensures that this flag speaks of buffers really reported.
    EXPECT_TRUE(outcome.allWipedZero);
}

TEST(WindowsWiaScannerTest, AMultiPageTiffGivesOnePagePerImageAndCountsTowardsTheLimit) {
    // Two TIFF pages made by ImageMagick from single pictures.
    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("a.png"));
    const QString second = folder.filePath(QStringLiteral("b.png"));
    const QString joined = folder.filePath(QStringLiteral("ab.tif"));
    for (const auto& [path, size] : {std::pair{first, QSize(60, 30)}, std::pair{second, QSize(30, 90)}}) {
        // `out` leaves scope at the end of each round, which closes the file and flushes its bytes
        // before `convert` reads it.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(encodedImage(size.width(), size.height(), "PNG"));
    }
    // Needs ImageMagick at this path. A program that cannot start gives a negative result, so the
    // test stops here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/convert"), {first, second, joined}), 0);
    QFile file(joined);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray tiff = file.readAll();

    const Outcome two = scanWith(exited(0, framed({tiff})));
    ASSERT_TRUE(two.pdf.has_value()) << two.message.toStdString();
    const std::vector<QSizeF> sizes = testing::pdfPageSizes(*two.pdf);
    ASSERT_EQ(sizes.size(), 2u);
    // The second page must be the 30 x 90 picture: 90 * 72 / 150 = 43.2 points high, against 14.4
    // for the first.
    EXPECT_NEAR(sizes[1].height(), testing::pointsAt150({30, 90}).height(), 0.01);
    EXPECT_TRUE(two.allWipedZero);

    // 24 single pages and a two-page TIFF: 26 pages.
    std::vector<QByteArray> frames(24, encodedImage(10, 10, "PNG"));
    // This makes 25 frames, one fewer than the "26 frames" row, so the excess shows only once the
    // pages inside the TIFF are counted.
    frames.push_back(tiff);
    const Outcome over = scanWith(exited(0, framed(frames)));
    EXPECT_EQ(over.code, QStringLiteral("scan_invalid_image"));
    // The code equals that of the "26 frames" row but the text differs, which tells the page count
    // from the frame count.
    EXPECT_EQ(over.message, QStringLiteral("El escáner devolvió una imagen no válida o más de 25 páginas."));
}

}  // namespace
}  // namespace quorvel
