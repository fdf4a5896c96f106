/*
 * Runs a scan process in rounds, collects the page images it writes to standard output and turns
 * them into one PDF in memory. scanToPdfBytes wraps _scanToPdfBytes, which loops over run,
 * _readFrames and the question for another page, then hands the gathered frames to
 * _imagesToPdfBytes. The frames are views into the stored process outputs, so those outputs must
 * stay alive and unwiped until the PDF is built. Failures arise with a code and a Spanish text;
 * the outer method uses the code to swap in English or Portuguese. Errors are held back until the
 * outputs have been wiped, and only then rethrown.
 */
#include "app/scanning/windows_wia_scanner.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>

#include "app/pdf/wiped_buffer.h"
#include "app/platform/temporary_directory.h"
#include "pdf_model/image.h"
#include "pdf_model/image_pdf.h"

namespace quorvel {

namespace {

// The texts name no other system's parts (WIA, PowerShell): the scanner here is
// reached through SANE, and a person fixes it with the desktop's own means.
const QString kNoDevice =
    QStringLiteral("No se encontró un escáner. Conéctalo, enciéndelo y comprueba que el sistema lo reconozca.");
// The 30 MB in the text is 30 × 1048576 = 31457280 bytes, the value of kMaxFrameBytes, so the text
// and the constant have to change together.
const QString kTooLarge = QStringLiteral("El escaneo supera 30 MB. Reduce la resolución y vuelve a intentarlo.");
const QString kEmpty = QStringLiteral("El escáner no devolvió ninguna imagen. Vuelve a intentarlo.");
const QString kDamaged = QStringLiteral("El escáner devolvió una imagen dañada. Vuelve a intentarlo.");

// Builds the exception without throwing it, so that _failureForResult can return one while other
// callers throw it on the spot.
WindowsWiaScanException failure(const char* code, const QString& message) {
    return WindowsWiaScanException(QString::fromLatin1(code), message);
}

// One row per failure code. The code is compared as Latin-1 and the two texts are decoded as
// UTF-8, so accented letters belong only in the texts.
struct Translation {
    const char* code;
    const char* english;
    const char* portuguese;
};

// One code can stand for several Spanish texts: scan_too_large covers too many bytes, too many
// pixels and too large a PDF. The rows therefore have to be worded for all the cases of their
// code. A code without a row keeps its Spanish text in every language.
constexpr Translation kTranslations[] = {
    {"scan_unavailable", "Could not open the scanner. Check that the system's scanning software (SANE) is installed.",
     "Não foi possível abrir o scanner. Verifique se o programa de digitalização do sistema (SANE) está instalado."},
    {"scan_no_device", "No scanner was found. Connect it, turn it on and check that the system recognizes it.",
     "Nenhum scanner foi encontrado. Conecte-o, ligue-o e verifique se o sistema o reconhece."},
    {"scan_busy", "The scanner is busy. Close other apps using it and try again.",
     "O scanner está ocupado. Feche outros aplicativos que o utilizam e tente novamente."},
    {"scan_no_paper", "The document feeder is empty. Load the pages and try again.",
     "O alimentador de documentos está vazio. Coloque as folhas e tente novamente."},
    {"scan_paper_jam",
     "Paper is jammed or multiple sheets entered the scanner. Check the document feeder and try again.",
     "Há papel preso ou várias folhas entraram no scanner. Verifique o alimentador e tente novamente."},
    {"scan_offline", "Could not communicate with the scanner. Check that it is on and connected.",
     "Não foi possível comunicar com o scanner. Verifique se ele está ligado e conectado."},
    {"scan_empty", "The scanner returned no image. Try again.",
     "O scanner não retornou nenhuma imagem. Tente novamente."},
    {"scan_too_large",
     "The scan exceeds 25 pages, 30 MB or the supported image size. Lower the resolution or scan fewer pages and try "
     "again.",
     "A digitalização excede 25 páginas, 30 MB ou o tamanho de imagem aceito. Reduza a resolução ou digitalize menos "
     "páginas e tente novamente."},
    {"scan_invalid_image",
     "The scanner returned an incomplete, damaged or unsupported image. Try JPG or PNG, lower the resolution and try "
     "again.",
     "O scanner retornou uma imagem incompleta, danificada ou não compatível. Tente JPG ou PNG, reduza a resolução e "
     "tente novamente."},
    {"scan_failed", "Could not scan. Check the connection and the scanner’s driver, then try again.",
     "Não foi possível digitalizar. Verifique a conexão e o driver do scanner e tente novamente."},
};

// The wipe comes before the report, so the observer sees the overwritten bytes. The view points
// into the buffer itself and must not be kept after the call.
void wipeAndReport(QByteArray& buffer, const std::function<void(QByteArrayView)>& wiped) {
    wipe(buffer);
    if (wiped) wiped(QByteArrayView(buffer));
}

void wipeAndReport(pdf::Bytes& buffer, const std::function<void(QByteArrayView)>& wiped) {
    wipe(buffer);
    if (wiped) wiped(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size())));
}

// A null image has no pixels and is not reported. constBits is used because it never detaches: the
// view then shows the wiped memory and not a fresh copy. sizeInBytes also counts the padding at
// the end of each row.
void wipeAndReport(QImage& image, const std::function<void(QByteArrayView)>& wiped) {
    wipe(image);
    if (wiped && !image.isNull())
        wiped(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), qsizetype(image.sizeInBytes())));
}

// The minimum may be longer than the prefix: four matching PNG bytes count only in a frame of nine
// bytes or more. A shorter frame is treated as neither PNG nor JPEG and goes through the image
// reader instead.
bool startsWith(QByteArrayView data, QByteArrayView prefix, qsizetype minimumSize) {
    return data.size() >= minimumSize && data.startsWith(prefix);
}

// The pixel size in the header of a PNG (its IHDR chunk) or a JPEG (its frame
// header); invalid when there is none.
QSize pictureSize(QByteArrayView frame, bool png) {
    const pdf::ByteView view(reinterpret_cast<const std::uint8_t*>(frame.data()), std::size_t(frame.size()));
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (png) {
        // A PNG starts with 8 signature bytes and a 4-byte chunk length, so the chunk name sits at
        // 12, the width at 16 and the height at 20. That makes 24 bytes the least that can be read
        // here.
        if (frame.size() < 24 || frame.sliced(12, 4) != QByteArrayView("IHDR")) return {};
        width = view.be32(16);
        height = view.be32(20);
    } else {
        try {
            const pdf::JpegInfo info = pdf::readJpegInfo(view);
            width = info.width;
            height = info.height;
        } catch (const std::exception&) {
            return {};
        }
    }
    // Sizes beyond int are far past the pixel cap: kept large enough to be refused there.
    const auto clamp = [](std::int64_t side) { return int(std::min<std::int64_t>(side, 1 << 30)); };
    // A width of 4294967295 becomes 1073741824 here, where a plain conversion to int could turn it
    // negative. Two clamped sides multiply to 2^60, which still fits the 64-bit product the caller
    // compares with the pixel limit.
    return QSize(clamp(width), clamp(height));
}

// Decodes every frame of a non-JPEG, non-PNG image (BMP, TIFF, PNM ...), turns it
// upright and appends it as a JPEG of quality 90.
void appendReencodedFrames(QByteArrayView frame, int frames, std::vector<pdf::Bytes>& pages,
                           const std::function<void(QByteArrayView)>& wiped) {
    // fromRawData wraps the frame without copying it, so there is no second copy to wipe, but the
    // frame's memory must outlive the reader.
    QByteArray source = QByteArray::fromRawData(frame.data(), frame.size());
    QBuffer device(&source);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // 25 million pixels of four bytes fit; anything larger is refused before decoding.
    reader.setAllocationLimit(128);
    const QString unreadable =
        QStringLiteral("No se pudo leer una página escaneada. Reduce la resolución y vuelve a intentarlo.");
    for (int index = 0; index < frames; ++index) {
        // A single picture is read directly, since many formats do not support jumping and would
        // answer false even for index 0.
        if (frames > 1 && !reader.jumpToImage(index)) throw failure("scan_invalid_image", unreadable);
        QImage decoded = reader.read();
        QImage upright;
        QByteArray encoded;
        // Shared by the success and failure paths. It takes both images by reference, so it wipes
        // whatever they hold when it is called, and a null image is no problem.
        const auto clear = [&] {
            wipeAndReport(decoded, wiped);
            wipeAndReport(upright, wiped);
        };
        try {
            // The caller measured only the image the reader stood on, so each frame of a
            // multi-page TIFF is measured again here. A failed read gives a null image and ends in
            // the same error.
            if (decoded.isNull() ||
                std::int64_t(decoded.width()) * decoded.height() > WindowsWiaScanner::kMaxPagePixels)
                throw failure("scan_invalid_image", unreadable);
            // Orientation is applied by the reader (auto-transform); the copy in RGB is
            // what the JPEG writer takes without surprises (no alpha, no palette).
            upright = decoded.convertToFormat(QImage::Format_RGB888);
            QBuffer out(&encoded);
            out.open(QIODevice::WriteOnly);
            QImageWriter writer(&out, "jpeg");
            writer.setQuality(90);
            if (!writer.write(upright)) throw failure("scan_invalid_image", unreadable);
        } catch (...) {
            clear();
            wipeAndReport(encoded, wiped);
            throw;
        }
        clear();
        // The page list gets its own copy, which the caller wipes after building the PDF; the
        // encoder's buffer is wiped right below.
        pages.emplace_back(encoded.begin(), encoded.end());
        wipeAndReport(encoded, wiped);
    }
}

}  // namespace

// Members are initialised in the order they are declared, so code_ and message_ are ready when
// what_ is built. It has to read the members, because the parameters have already been moved from.
// Keeping the UTF-8 bytes lets what() return a pointer that lasts as long as the exception.
WindowsWiaScanException::WindowsWiaScanException(QString code, QString message)
    : code_(std::move(code)), message_(std::move(message)), what_((code_ + QStringLiteral(": ") + message_).toUtf8()) {}

// The flag is set before the signal goes out, so a slot that calls isRequested sees true and one
// that calls request again returns at once. The signal fires at most once and the flag is never
// reset, so a new scan needs a new object.
void ScanCancellation::request() {
    if (requested_) return;
    requested_ = true;
    emit requested();
}

WindowsWiaScanner::WindowsWiaScanner(std::shared_ptr<ScanProcessRunner> runner, ScanCommandFactory command)
    : runner_(std::move(runner)), command_(std::move(command)) {}

WindowsWiaScanException WindowsWiaScanner::_failureForResult(const ScanProcessResult& result) {
    // These exit codes are decided without looking at standard error. Any other code, 11 included,
    // goes on to the search for a WIA number.
    switch (result.exitCode) {
        case 10: return failure("scan_no_device", kNoDevice);
        case 12: return failure("scan_too_large", kTooLarge);
        case 13: return failure("scan_empty", kEmpty);
        default: break;
    }
    // Only decimal digits are captured: "WIA:0x80210003" yields 0 and ends as scan_failed. The
    // first match in the text is the one used.
    static const QRegularExpression pattern(QStringLiteral("WIA:(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(result.standardError));
    std::optional<std::uint32_t> hresult;
    if (match.hasMatch()) {
        bool ok = false;
        // Low 32 bits of any number that fits; longer runs of digits are no code.
        const qlonglong value = match.captured(1).toLongLong(&ok);
        // Signed and unsigned spellings meet here: -2145320957 and 2149646339 both become
        // 0x80210003, which the switch below reports as scan_no_paper.
        if (ok) hresult = std::uint32_t(std::uint64_t(value) & 0xFFFFFFFFu);
    }
    // No match, or a number too long for 64 bits, counts as 0 and falls to the general
    // scan_failed.
    switch (hresult.value_or(0)) {
        case 0x80210002u:
        case 0x80210020u:
            return failure("scan_paper_jam", QStringLiteral("Hay un atasco o varias hojas en el escáner. Revisa el "
                                                            "alimentador y vuelve a intentarlo."));
        case 0x80210003u:
            return failure("scan_no_paper",
                           QStringLiteral("El alimentador no tiene papel. Coloca las hojas y vuelve a intentarlo."));
        case 0x80210005u:
        case 0x8021000Au:
            return failure(
                "scan_offline",
                QStringLiteral("No se puede comunicar con el escáner. Comprueba que esté encendido y conectado."));
        case 0x80210006u:
        case 0x8021000Du:
            return failure("scan_busy", QStringLiteral("El escáner está ocupado. Cierra las otras aplicaciones que lo "
                                                       "usan y vuelve a intentarlo."));
        case 0x80210015u: return failure("scan_no_device", kNoDevice);
        default:
            return failure("scan_failed",
                           QStringLiteral("No se pudo escanear. Comprueba la conexión y el controlador "
                                          "del escáner y vuelve a intentarlo."));
    }
}

// Checks the whole framing before returning anything, so callers get either a full list of views
// or an exception. For example, "WIA1", the bytes 3 0 0 0 and three image bytes make 11 bytes: one
// view of length 3 at offset 8, and the loop ends with the offset at 11.
std::vector<QByteArrayView> WindowsWiaScanner::_readFrames(QByteArrayView output) {
    if (output.size() < 8 || !output.startsWith("WIA1"))
        throw failure("scan_invalid_image",
                      QStringLiteral("El escáner no devolvió imágenes válidas. Vuelve a intentarlo."));
    std::vector<QByteArrayView> frames;
    qsizetype offset = 4;
    qint64 total = 0;
    while (offset < output.size()) {
        // Reached only while bytes are left over, so 25 frames that end exactly at the end of the
        // output pass. One to three stray bytes cannot hold a length and are refused.
        if (frames.size() == std::size_t(kMaxPages) || output.size() - offset < 4)
            throw failure("scan_invalid_image",
                          QStringLiteral("El escáner devolvió más de 25 páginas o datos incompletos."));
        // Read as unsigned bytes so that a value of 0x80 or more is not sign-extended when the
        // length is put together. The bytes 0 1 0 0 give 256.
        const auto* at = reinterpret_cast<const unsigned char*>(output.data() + offset);
        const std::uint32_t length =
            std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
        offset += 4;
        // The length is compared with the bytes that remain, not added to the offset first, so a
        // huge value cannot overflow. It must pass before the view is cut.
        if (length == 0 || qint64(length) > output.size() - offset)
            throw failure("scan_invalid_image",
                          QStringLiteral("El escáner devolvió una imagen incompleta. Vuelve a intentarlo."));
        total += length;
        if (total > kMaxFrameBytes) throw failure("scan_too_large", kTooLarge);
        frames.push_back(output.sliced(offset, qsizetype(length)));
        offset += qsizetype(length);
    }
    if (frames.empty()) throw failure("scan_empty", kEmpty);
    return frames;
}

QByteArray WindowsWiaScanner::_imagesToPdfBytes(const std::vector<QByteArrayView>& frames,
                                                const std::function<void(QByteArrayView)>& wiped) {
    std::vector<pdf::Bytes> pages;
    const auto clearPages = [&] {
        for (pdf::Bytes& page : pages) wipeAndReport(page, wiped);
    };
    try {
        int pageCount = 0;
        for (const QByteArrayView frame : frames) {
            QByteArray source = QByteArray::fromRawData(frame.data(), frame.size());
            QBuffer device(&source);
            device.open(QIODevice::ReadOnly);
            QImageReader reader(&device);
            // An empty format means the reader recognises no image type in these bytes.
            if (reader.format().isEmpty())
                throw failure("scan_invalid_image", QStringLiteral("El escáner devolvió un formato de imagen no "
                                                                   "compatible. Prueba con JPG o PNG."));
            const bool png = startsWith(frame, "\x89PNG", 9);
            const bool jpeg = startsWith(frame, "\xFF\xD8", 3);
            QSize size;
            int frameCount = 0;
            if (png || jpeg) {
                // Read here rather than by the decoder, which wants the whole image.
                size = pictureSize(frame, png);
                frameCount = size.isValid() ? 1 : 0;
            } else {
                size = reader.size();
                // Formats without a frame count (a single picture) answer 0.
                frameCount = reader.imageCount() == 0 && reader.canRead() ? 1 : reader.imageCount();
            }
            // Pages are counted by picture, not by frame: with 23 pages so far, a TIFF holding 3
            // pictures makes 26 and is refused. An unreadable header leaves the size invalid and
            // is caught here too.
            if (!size.isValid() || frameCount < 1 || pageCount + frameCount > kMaxPages)
                throw failure("scan_invalid_image", QStringLiteral("El escáner devolvió una imagen no válida o más de "
                                                                   "25 páginas."));
            // The product is taken in 64 bits because two int sides can overflow. An A4 page at
            // 300 dpi, 2480 × 3508 = 8699840 pixels, passes; at 600 dpi, 4960 × 7016 = 34799360,
            // it is refused. QSize calls a side of zero valid, so that is checked here as well.
            if (size.width() <= 0 || size.height() <= 0 || std::int64_t(size.width()) * size.height() > kMaxPagePixels)
                throw failure("scan_too_large", QStringLiteral("La página escaneada es demasiado grande. Reduce la "
                                                               "resolución y vuelve a intentarlo."));
            // PNG and JPEG bytes go into the PDF builder unchanged, which avoids decoding them and
            // losing quality in a second compression.
            const bool asIs = frameCount == 1 && (png || jpeg);
            if (asIs) {
                pages.emplace_back(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                   reinterpret_cast<const std::uint8_t*>(frame.data()) + frame.size());
            } else {
                appendReencodedFrames(frame, frameCount, pages, wiped);
            }
            pageCount += frameCount;
        }
        pdf::Bytes built = pdf::PdfImageDocument::fromImageBytes(pages, kPageDpi);
        // The frames were within their own limit, but re-encoding and the PDF structure can change
        // the total, so the finished file is measured separately.
        if (qint64(built.size()) > kMaxPdfBytes) {
            wipeAndReport(built, wiped);
            throw failure("scan_too_large", QStringLiteral("El PDF escaneado supera 30 MB. Reduce la resolución y "
                                                           "vuelve a intentarlo."));
        }
        // This copy belongs to the caller and is not wiped here; the builder's buffer and the page
        // copies are.
        QByteArray pdfBytes(reinterpret_cast<const char*>(built.data()), qsizetype(built.size()));
        wipeAndReport(built, wiped);
        clearPages();
        return pdfBytes;
    } catch (const WindowsWiaScanException&) {
        // This handler must stay ahead of the std::exception one, its base class, or the specific
        // codes would all be replaced by scan_invalid_image.
        clearPages();
        throw;
    } catch (const std::exception&) {
        clearPages();
        throw failure("scan_invalid_image", kDamaged);
    }
}

// The parameter hides the failure() helper inside this method, so the new exception is constructed
// directly. The code is carried over unchanged; only the message differs.
WindowsWiaScanException WindowsWiaScanner::_localized(const WindowsWiaScanException& failure,
                                                      const QString& languageCode) {
    const bool english = languageCode == QLatin1String("en");
    if (!english && languageCode != QLatin1String("pt")) return failure;
    for (const Translation& entry : kTranslations) {
        if (failure.code() == QLatin1String(entry.code))
            return WindowsWiaScanException(failure.code(),
                                           QString::fromUtf8(english ? entry.english : entry.portuguese));
    }
    return failure;
}

// The parameters are taken by value because the coroutine must own them across suspensions. It
// does not own the scanner, which has to stay alive until the task has finished.
QCoro::Task<std::optional<QByteArray>> WindowsWiaScanner::scanToPdfBytes(
    QString languageCode, std::shared_ptr<ScanCancellation> cancellation) const {
    std::optional<WindowsWiaScanException> failed;
    std::optional<QByteArray> result;
    try {
        auto scanning = _scanToPdfBytes(languageCode, std::move(cancellation));
        result = co_await scanning;
    } catch (const WindowsWiaScanException& error) {
        // Only this exception type is translated; anything else leaves through the co_await
        // untouched.
        failed = _localized(error, languageCode);
    }
    if (failed) throw *failed;
    co_return result;
}

QString WindowsWiaScanner::anotherPagePrompt(const QString& languageCode) {
    if (languageCode == QLatin1String("en")) return QStringLiteral("Scan another page for this PDF?");
    if (languageCode == QLatin1String("pt")) return QStringLiteral("Digitalizar outra página para este PDF?");
    return QStringLiteral("¿Escanear otra página para este PDF?");
}

QCoro::Task<std::optional<QByteArray>> WindowsWiaScanner::_scanToPdfBytes(
    QString languageCode, std::shared_ptr<ScanCancellation> cancellation) const {
    if (!cancellation) cancellation = std::make_shared<ScanCancellation>();
    const std::function<void(QByteArrayView)> observer = wipedBufferObserver;
    // Each round's output, whole; the frames are views into them.
    std::vector<QByteArray> outputs;
    std::vector<QByteArrayView> frames;
    qint64 frameBytes = 0;
    std::optional<QByteArray> pdfBytes;
    std::exception_ptr outcome;
    // A failure of the runner other than a failed start, passed on unchanged.
    std::exception_ptr runFailure;
    try {
        for (;;) {
            const QString folder = makeWorkingFolder(QStringLiteral("pdfquorvel-scan-"));
            ScanCommand command = command_(languageCode, folder);
            // The limits cover the whole scan, so each round is told what is left. After 3 pages
            // of 4000000 bytes in total, the next round gets 22 and 27457280.
            command.arguments << QString::number(kMaxPages - qint64(frames.size()))
                              << QString::number(kMaxFrameBytes - frameBytes)
                              << QString::number(anotherPage ? 1 : 0);
            ScanProcessResult result;
            bool unavailable = false;
            try {
                auto running =
                    runner_->run(command.executable, command.arguments, cancellation, kMaxOutputBytes, kMaxErrorBytes);
                result = co_await running;
            } catch (const ScanProcessStartError&) {
                // Only noted here, so that the working folder is wiped before the error is thrown.
                unavailable = true;
            } catch (...) {
                // Kept apart from the other errors: thrown inside the outer try, a standard
                // exception would be turned into scan_invalid_image by its last handler.
                runFailure = std::current_exception();
            }
            // The page files the process left behind held scanned pixels.
            wipeAndRemoveTreeNoFollow(folder);
            if (runFailure) break;
            if (unavailable)
                throw failure("scan_unavailable",
                              QStringLiteral("No se pudo abrir el escáner. Comprueba que el programa de "
                                             "escaneo del sistema (SANE) esté instalado."));
            // Stored before any check, so that the output of a failed round is wiped at the end
            // too. When the vector grows it moves the byte arrays, whose heap data stays in place,
            // so views from earlier rounds remain valid.
            outputs.push_back(std::move(result.standardOutput));
            const QByteArray& output = outputs.back();
            // Cancelled: before the first page no result, later the pages scanned so far.
            if (result.cancelled || (result.exitCode == 2 && output.isEmpty())) break;
            // Must come before the exit code check: a process killed for too much output reports
            // -1, which would otherwise be taken for a general failure.
            if (result.outputOverflow) throw failure("scan_too_large", kTooLarge);
            if (result.exitCode != 0) throw _failureForResult(result);
            if (output.isEmpty()) throw failure("scan_empty", kEmpty);
            // The cap is the image limit plus the framing: 31457280 + 4 for the magic + 25 × 4 for
            // the lengths = 31457384.
            if (output.size() > kMaxOutputBytes) throw failure("scan_too_large", kTooLarge);
            const std::vector<QByteArrayView> round = _readFrames(output);
            // _readFrames limits a single round only. Across rounds, 20 pages followed by 6 would
            // each pass there and are refused here.
            if (frames.size() + round.size() > std::size_t(kMaxPages)) {
                throw failure("scan_invalid_image",
                              QStringLiteral("El escáner devolvió más de 25 páginas o datos incompletos."));
            }
            for (const QByteArrayView frame : round) {
                frameBytes += frame.size();
                if (frameBytes > kMaxFrameBytes) throw failure("scan_too_large", kTooLarge);
                frames.push_back(frame);
            }
            // A cancel request that comes too late to stop the process keeps this round's pages
            // and only prevents another round.
            if (frames.size() >= std::size_t(kMaxPages) || !anotherPage || cancellation->isRequested()) break;
            bool more = false;
            try {
                auto asking = anotherPage(anotherPagePrompt(languageCode), int(frames.size()));
                more = co_await asking;
            } catch (...) {
                // A question that fails counts as no, so the pages already scanned still become a
                // PDF.
                more = false;
            }
            // Checked again because the request may arrive while the question is open.
            if (!more || cancellation->isRequested()) break;
        }
        // Without frames the result stays empty, which tells the caller the user cancelled before
        // the first page.
        if (!runFailure && !frames.empty()) pdfBytes = _imagesToPdfBytes(frames, observer);
    } catch (const WindowsWiaScanException&) {
        // Held and not rethrown here, since the outputs still have to be wiped below.
        outcome = std::current_exception();
    } catch (const std::exception&) {
        outcome = std::make_exception_ptr(failure("scan_invalid_image", kDamaged));
    }
    // The views are dropped before the memory they point into is overwritten.
    frames.clear();
    for (QByteArray& output : outputs) wipeAndReport(output, observer);
    // At most one of the two is set: a runner failure leaves the loop at once and skips the PDF
    // step, so nothing after it can set the other.
    if (runFailure) std::rethrow_exception(runFailure);
    if (outcome) std::rethrow_exception(outcome);
    co_return pdfBytes;
}

}  // namespace quorvel
