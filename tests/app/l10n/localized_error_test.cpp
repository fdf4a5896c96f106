/*
 * Pins down which user text comes out for which failure. Helpers wrap exceptions of exact types
 * into exception_ptr values, rows() pairs them with a string key and its arguments, and one test
 * runs the whole table through localizedOperationError in three languages, comparing the result
 * with what AppStrings gives for that key. The table therefore checks the choice of text. The
 * tests after it check what a key cannot show: actual wording, numbers carried over, names that
 * must not appear, and Spanish refusals that come back unchanged. The last two cover recovery
 * notices and the code names inside exceptions.
 */
#include "app/l10n/localized_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/conversion/conversion_exceptions.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"

namespace quorvel {
namespace {

// The order matters: later tests take index 0 as Spanish and index 1 as English and compare with
// literal sentences. A language added at the end joins the loops over this array without
// disturbing those tests, but its LibreOffice texts must then name LibreOffice and its page limit
// text must contain 128.
const AppStrings kLanguages[] = {AppStrings(QLocale(QLocale::Spanish)), AppStrings(QLocale(QLocale::English)),
                                 AppStrings(QLocale(QLocale::Portuguese, QLocale::Brazil))};

// E is named by the caller and the arguments are deduced, so failure<TimeoutError>() builds a
// default one. make_exception_ptr stores a copy under the static type E, which is the type a later
// rethrow gives; nothing is thrown to the caller here.
template <typename E, typename... Args>
std::exception_ptr failure(Args&&... args) {
    return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

// The messages hold accents, as in "Índice", so the bytes are decoded as UTF-8 explicitly.
// FormatError gets nothing but this text, so the expected key follows from the wording alone.
std::exception_ptr formatError(const char* message) {
    return failure<FormatError>(QString::fromUtf8(message));
}
// The argument name is the same for each message passed here, so these rows show the message
// picking the text: "Carpeta no encontrada." gives feedback.folderMissing, while "must be
// positive" ends at the general feedback.invalidInput. Rows that need another name or an invalid
// value build the ArgumentError themselves.
std::exception_ptr argumentError(const char* message) {
    return failure<ArgumentError>(QStringLiteral("name"), QString::fromUtf8(message));
}
// Without a message only the code can decide. With one, the same code can split:
// open_in_word_failed alone gives feedback.wordOpen, with "Word no está instalado" it gives
// feedback.wordMissing, and with "File not found" feedback.fileMissing.
std::exception_ptr platformError(const char* code, std::optional<QString> message = std::nullopt) {
    return failure<PlatformCallError>(QString::fromUtf8(code), std::move(message));
}
// Message and path are fixed, so the system error number alone decides in these rows: 1, 13 and 30
// give feedback.permissionDenied, 2 feedback.fileMissing, 17 feedback.fileExists and 28
// feedback.storageFull. Number 5 and a missing number both end at feedback.fileAccess. The fixed
// message must stay clear of the "No se pudo generar" wordings, which get a conversion text when
// there is no number.
std::exception_ptr fileError(std::optional<int> osError) {
    return failure<FileSystemError>(QStringLiteral("No se pudo leer"), QStringLiteral("/x/a.pdf"), osError);
}

// One expectation: this failure must read as the text of this key. A new error code or message
// rule needs a row of its own, since the table test sees nothing but these.
struct Row {
    const char* what;  // the case, for the failure message
    // May be null: the row "nothing" passes a null exception_ptr and expects
    // feedback.actionFailed, the same text as for a thrown int.
    std::exception_ptr failure;
    const char* key;
    // Values for the named gaps in the key's text, left empty for texts without any. They are
    // strings as found in the message: for "páginas entre 1 y 12" the row expects max to be "12".
    StringArgs args = {};
};

// Builds the table anew on each call, grouped by exception type. Each row is checked on its own,
// so their order means nothing to the test. Which rule wins does matter, and rows that hold words
// for two rules pin it: "El PDF está dañado o protegido con contraseña" speaks of damage and of
// protection and must give feedback.lockedPdf.
std::vector<Row> rows() {
    using D = PdfToDocxErrorCode;
    using W = WindowsWordErrorCode;
    // Leaves the limit at its default. The two rows that pass a PdfToDocxLimit show that it
    // outweighs the code: invalidDocument alone gives feedback.conversionFailed, but with
    // pageCount it gives feedback.wordPageLimit, and conversionFailed with password gives
    // feedback.lockedPdf.
    const auto docx = [](D code) { return failure<PdfToDocxConversionException>(code); };
    const auto word = [](W code) { return failure<WindowsWordException>(code); };
    // The same code gives another text for another program: timeout gives
    // feedback.wordWindowsTimeout without a program and feedback.libreOfficeTimeout here.
    // conversionFailed and invalidResult share one text in both cases, feedback.conversionFailed
    // for Word and feedback.libreOfficeFailed for LibreOffice.
    const auto libreOffice = [](W code) { return failure<WindowsWordException>(code, OfficeProgram::libreOffice); };
    // An empty handler changes the meaning of openFailed: with no name the text is
    // feedback.docxProgramMissing, with "Escritor" it is feedback.docxProgramFailed and the name
    // fills its program gap.
    const auto opener = [](W code, QString handler) {
        return failure<WindowsWordException>(code, OfficeProgram::desktopOpener, std::move(handler));
    };
    const auto msg = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // Several rows look alike and differ in one property. Letter case is ignored for "Corrupt
    // LIBRARY INDEX" and "NOT INSTALLED", yet "versión de biblioteca desconocida" in lower case
    // must not count as a newer library. "Please install Office" asks for Office, "Installer
    // broke" does not. The type comes before the wording: the unknown library version gives
    // feedback.libraryNewer in an UnsupportedError but feedback.actionFailed in a
    // std::runtime_error. Words in a path must not decide, so "PNG inválido:
    // /home/ana/protegido/a.png" stays an image error.
    return {
        {"docx no_editable_text", docx(D::noEditableText), "feedback.wordNeedsOcr"},
        {"docx unsupported_document", docx(D::unsupportedDocument), "feedback.wordLayoutUnsupported"},
        {"docx source_too_large", docx(D::sourceTooLarge), "feedback.wordSourceTooLarge"},
        {"docx document_too_large", docx(D::documentTooLarge), "feedback.wordDocumentTooLarge"},
        {"docx destination_exists", docx(D::destinationExists), "feedback.fileExists"},
        {"docx source_unavailable", docx(D::sourceUnavailable), "feedback.fileMissing"},
        {"docx invalid_source", docx(D::invalidSource), "feedback.invalidPdf"},
        {"docx invalid_destination", docx(D::invalidDestination), "feedback.invalidInput"},
        {"docx output_write_failed", docx(D::outputWriteFailed), "feedback.fileAccess"},
        {"docx unsupported_platform", docx(D::unsupportedPlatform), "feedback.unsupported"},
        {"docx cancelled", docx(D::cancelled), "feedback.wordCancelled"},
        {"docx invalid_document", docx(D::invalidDocument), "feedback.conversionFailed"},
        {"docx over the page limit",
         failure<PdfToDocxConversionException>(D::invalidDocument, PdfToDocxLimit::pageCount),
         "feedback.wordPageLimit"},
        {"docx locked by a password",
         failure<PdfToDocxConversionException>(D::conversionFailed, PdfToDocxLimit::password), "feedback.lockedPdf"},
        {"docx conversion_failed", docx(D::conversionFailed), "feedback.conversionFailed"},
        {"docx invalid_output", docx(D::invalidOutput), "feedback.conversionFailed"},
        {"docx cleanup_failed", docx(D::cleanupFailed), "feedback.conversionFailed"},

        {"word word_missing", word(W::wordMissing), "feedback.wordWindowsMissing"},
        {"word word_busy", word(W::wordBusy), "feedback.wordWindowsBusy"},
        {"word powershell_unavailable", word(W::powershellUnavailable), "feedback.wordWindowsUnavailable"},
        {"word timeout", word(W::timeout), "feedback.wordWindowsTimeout"},
        {"word cleanup_failed", word(W::cleanupFailed), "feedback.wordWindowsCleanup"},
        {"word open_failed", word(W::openFailed), "feedback.wordOpen"},
        {"word conversion_failed", word(W::conversionFailed), "feedback.conversionFailed"},
        {"word invalid_result", word(W::invalidResult), "feedback.conversionFailed"},

        // LibreOffice and the desktop's opener: no word of Word or Windows.
        {"libreoffice missing", libreOffice(W::wordMissing), "feedback.libreOfficeMissing"},
        {"libreoffice does not start", libreOffice(W::powershellUnavailable), "feedback.libreOfficeUnavailable"},
        {"libreoffice timeout", libreOffice(W::timeout), "feedback.libreOfficeTimeout"},
        {"libreoffice cleanup", libreOffice(W::cleanupFailed), "feedback.libreOfficeCleanup"},
        {"libreoffice fails", libreOffice(W::conversionFailed), "feedback.libreOfficeFailed"},
        {"libreoffice writes no PDF", libreOffice(W::invalidResult), "feedback.libreOfficeFailed"},
        {"no opener", opener(W::wordMissing, QString()), "feedback.desktopOpenerMissing"},
        {"no program for the document", opener(W::openFailed, QString()), "feedback.docxProgramMissing"},
        {"the program failed",
         opener(W::openFailed, QStringLiteral("Escritor")),
         "feedback.docxProgramFailed",
         {{QStringLiteral("program"), QStringLiteral("Escritor")}}},

        {"platform open_failed", platformError("open_failed"), "feedback.cannotOpenFile"},
        {"platform pdfMissing", platformError("pdfMissing"), "feedback.fileMissing"},
        {"platform scanner_unavailable", platformError("scanner_unavailable"), "feedback.scannerUnavailable"},
        {"platform camera_denied", platformError("camera_denied"), "feedback.cameraDenied"},
        {"platform scan_in_progress", platformError("scan_in_progress"), "feedback.scanInProgress"},
        {"platform scan_interrupted", platformError("scan_interrupted"), "feedback.scanInterrupted"},
        {"platform scan_too_large", platformError("scan_too_large"), "feedback.scanTooLarge"},
        {"platform scan_failed", platformError("scan_failed"), "feedback.scanFailed"},
        {"platform whatsappUnavailable", platformError("whatsappUnavailable"), "feedback.whatsappUnavailable"},
        {"platform whatsappOpenFailed", platformError("whatsappOpenFailed"), "feedback.whatsappOpen"},
        {"platform mailUnavailable", platformError("mailUnavailable"), "feedback.mailUnavailable"},
        {"platform mailPermissionDenied", platformError("mailPermissionDenied"), "feedback.mailPermission"},
        {"platform mailDraftFailed", platformError("mailDraftFailed"), "feedback.mailDraft"},
        {"word on mac not installed", platformError("open_in_word_failed", msg("Word no está instalado")),
         "feedback.wordMissing"},
        {"word on mac NOT INSTALLED", platformError("open_in_word_failed", msg("Word is NOT INSTALLED")),
         "feedback.wordMissing"},
        {"word on mac file not found", platformError("open_in_word_failed", msg("File not found")),
         "feedback.fileMissing"},
        {"word on mac other", platformError("open_in_word_failed"), "feedback.wordOpen"},
        {"conversion protected", platformError("conversion_failed", msg("PDF protegido")), "feedback.lockedPdf"},
        {"conversion no text", platformError("conversion_failed", msg("Could not extract or recognize text")),
         "feedback.noText"},
        {"conversion office", platformError("conversion_failed", msg("Instala LibreOffice")), "feedback.officeMissing"},
        {"conversion destination", platformError("conversion_failed", msg("El destino ya existe")),
         "feedback.fileExists"},
        {"conversion output path", platformError("conversion_failed", msg("Ruta de salida ocupada")),
         "feedback.fileExists"},
        {"conversion missing", platformError("conversion_failed", msg("No se encuentra el archivo")),
         "feedback.fileMissing"},
        {"conversion unreadable", platformError("conversion_failed", msg("Could not open the PDF")),
         "feedback.invalidPdf"},
        {"conversion other", platformError("conversion_failed"), "feedback.conversionFailed"},
        {"preview needs office", platformError("word_preview_failed", msg("Please install Office")),
         "feedback.officeMissing"},
        {"preview other", platformError("word_preview_failed", msg("Installer broke")), "feedback.wordPreviewFailed"},
        {"platform invalid_arguments", platformError("invalid_arguments"), "feedback.invalidInput"},
        {"platform vaultShareFailed", platformError("vaultShareFailed"), "feedback.fileAccess"},
        {"platform vaultShareCleanupFailed", platformError("vaultShareCleanupFailed"), "feedback.fileAccess"},
        {"platform unknown code",
         platformError("bad_thing"),
         "feedback.platformFailed",
         {{QStringLiteral("code"), QStringLiteral("bad_thing")}}},

        {"time-out", failure<TimeoutError>(), "feedback.network"},
        {"connection", failure<ConnectionError>(), "feedback.network"},
        {"http", failure<HttpError>(), "feedback.network"},

        {"EPERM", fileError(1), "feedback.permissionDenied"},
        {"EACCES", fileError(13), "feedback.permissionDenied"},
        {"ENOENT", fileError(2), "feedback.fileMissing"},
        {"EEXIST", fileError(17), "feedback.fileExists"},
        {"ENOSPC", fileError(28), "feedback.storageFull"},
        {"EROFS: a disk mounted read-only", fileError(30), "feedback.permissionDenied"},
        {"EIO", fileError(5), "feedback.fileAccess"},
        {"no OS error", fileError(std::nullopt), "feedback.fileAccess"},
        // A conversion that wrote nothing failed as a conversion; a real system error
        // on the same path still tells its own reason.
        {"no converted file",
         failure<FileSystemError>(QStringLiteral("No se pudo generar el archivo convertido"),
                                  QStringLiteral("/t/converted.xlsx")),
         "feedback.conversionFailed"},
        {"no converted PDF",
         failure<FileSystemError>(QStringLiteral("No se pudo generar el PDF"), QStringLiteral("/t/converted.pdf")),
         "feedback.conversionFailed"},
        {"no converted PDF, not permitted",
         failure<FileSystemError>(QStringLiteral("No se pudo generar el PDF"), QStringLiteral("/t/converted.pdf"), 13),
         "feedback.permissionDenied"},

        {"library index", formatError("Índice de biblioteca dañado"), "feedback.libraryCorrupt"},
        {"library index en", formatError("Corrupt LIBRARY INDEX"), "feedback.libraryCorrupt"},
        {"no page", formatError("Escribe al menos un número de página."), "feedback.pageRequired"},
        {"page syntax", formatError("Usa números separados por comas, por ejemplo 1,3-5."), "feedback.pageSyntax"},
        {"page range",
         formatError("Elige páginas entre 1 y 12, en orden ascendente dentro de cada rango."),
         "feedback.pageRange",
         {{QStringLiteral("max"), QStringLiteral("12")}}},
        {"page twice",
         formatError("La página 3 aparece más de una vez."),
         "feedback.pageDuplicate",
         {{QStringLiteral("page"), QStringLiteral("3")}}},
        // A page number too long for any integer is the user's input, not a damaged file.
        {"page number too large", formatError("El número de página es demasiado grande."),
         "feedback.pageNumberTooLarge"},
        {"no pages", formatError("El PDF no contiene páginas"), "feedback.emptyPdf"},
        {"no pages en", formatError("Document has no pages"), "feedback.emptyPdf"},
        // "protegido" decides before the image words.
        {"protected", formatError("El PDF está dañado o protegido con contraseña"), "feedback.lockedPdf"},
        {"password image", formatError("Image needs a PASSWORD"), "feedback.lockedPdf"},
        {"image", formatError("Imagen ilegible"), "feedback.invalidImage"},
        {"png", formatError("PNG inválido"), "feedback.invalidImage"},
        {"tiff", formatError("TIFF inválido"), "feedback.invalidImage"},
        {"other format", formatError("Encabezado roto"), "feedback.invalidPdf"},
        // The image conversion's refusals by their beginning, whatever words the path holds.
        {"not an image", formatError("Solo se admiten imágenes JPG, PNG o TIFF: /home/ana/notas.png"),
         "feedback.unsupportedImage"},
        {"not an image, path with a password",
         formatError("Solo se admiten imágenes JPG, PNG o TIFF: /home/ana/protegido/password.png"),
         "feedback.unsupportedImage"},
        {"image too large", formatError("La imagen es demasiado grande: /home/ana/plano.png"),
         "feedback.imageTooLarge"},
        {"tiff page",
         formatError("No se pudo leer la página 1 del TIFF: /home/ana/scan.tif"),
         "feedback.tiffPageUnreadable",
         {{QStringLiteral("page"), QStringLiteral("1")}}},
        {"tiff page 12",
         formatError("No se pudo leer la página 12 del TIFF: /tmp/protegido.tif"),
         "feedback.tiffPageUnreadable",
         {{QStringLiteral("page"), QStringLiteral("12")}}},
        {"png in a protected folder", formatError("PNG inválido: /home/ana/protegido/a.png"), "feedback.invalidImage"},
        // The table export's refusals of a sound PDF are not "damaged PDF".
        {"no tables", formatError("No se detectaron tablas regulares con texto seleccionable"), "feedback.noTables"},
        {"no text, needs OCR", formatError("El PDF no contiene texto seleccionable; necesita OCR"), "feedback.noText"},
        // The page words without their number fall through to the other rules.
        {"range without number", formatError("Elige páginas entre 1 y N"), "feedback.invalidPdf"},

        {"folder name", argumentError("Nombre de carpeta no válido"), "feedback.invalidFolderName"},
        {"pdf name", argumentError("Nombre de PDF no válido"), "feedback.invalidName"},
        {"folder missing", argumentError("Carpeta no encontrada."), "feedback.folderMissing"},
        {"document missing", argumentError("Documento no encontrado"), "feedback.documentMissing"},
        {"other argument", argumentError("must be positive"), "feedback.invalidInput"},
        {"placement out of reach", argumentError("La posición queda fuera del alcance de la página."),
         "feedback.placementOutOfReach"},
        {"text too wide for its line",
         argumentError("El texto nuevo no cabe en la línea sin tapar el texto de al lado. Acortalo."),
         "feedback.textDoesNotFit"},
        {"text taller than the page",
         argumentError(
             "El texto no entra en la página con este tamaño de letra. Acortalo o elegí una letra más chica."),
         "feedback.textTallerThanPage"},
        {"image too much data", argumentError("La imagen ocupa demasiado al descomprimirla para insertarla."),
         "feedback.imageTooMuchData"},
        {"a character no font has",
         failure<ArgumentError>(QStringLiteral("text"),
                                QString::fromUtf8("Ninguna fuente instalada tiene el carácter «\U0010FFFD»."),
                                QString::fromUtf8("\U0010FFFD")),
         "feedback.noFontForCharacter",
         {{QStringLiteral("character"), QString::fromUtf8("\U0010FFFD")}}},
        {"a text that needs too many fonts",
         failure<ArgumentError>(QStringLiteral("text"),
                                QString::fromUtf8("El texto necesita más de 24 fuentes instaladas.")),
         "feedback.tooManyFonts"},
        {"range", failure<RangeError>(QStringLiteral("index")), "feedback.invalidInput"},

        {"newer library", failure<UnsupportedError>(QStringLiteral("Versión de biblioteca desconocida: 9")),
         "feedback.libraryNewer"},
        {"newer library lower case", failure<UnsupportedError>(QStringLiteral("versión de biblioteca desconocida")),
         "feedback.unsupported"},
        {"unsupported", failure<UnsupportedError>(), "feedback.unsupported"},
        {"no platform handler",
         failure<MissingPlatformHandlerError>(QStringLiteral("pdf_quorvel/windows_default_pdf"),
                                              QStringLiteral("isDefaultPdfApp")),
         "feedback.unsupported"},

        {"state", failure<StateError>(QStringLiteral("La Bóveda está bloqueada.")), "feedback.actionFailed"},
        {"type", failure<TypeError>(), "feedback.actionFailed"},
        {"standard exception", failure<std::runtime_error>("Versión de biblioteca desconocida"),
         "feedback.actionFailed"},
        {"thrown number", std::make_exception_ptr(42), "feedback.actionFailed"},
        {"nothing", nullptr, "feedback.actionFailed"},
    };
}

TEST(LocalizedOperationError, MapsEachKindAndCodeToItsText) {
    // rows() is called once, and the range-based for keeps the returned vector alive for the whole
    // loop. EXPECT lets the run go on after a mismatch, so one run lists each wrong pair by its
    // row and locale. Because the expected side is read from the same AppStrings, rewording a text
    // leaves this test passing, while sending a failure to another key fails wherever the two
    // texts differ.
    for (const Row& row : rows())
        for (const AppStrings& strings : kLanguages)
            EXPECT_EQ(localizedOperationError(strings, row.failure), strings.format(row.key, row.args))
                << row.what << " in " << strings.locale().name().toStdString();
}

// Failures of LibreOffice and of the desktop's opener, in every language, speak of
// them and of nothing a Linux desktop does not have.
TEST(LocalizedOperationError, LibreOfficeAndTheDesktopOpenerAreNamedAsThemselves) {
    using W = WindowsWordErrorCode;
    for (const AppStrings& strings : kLanguages) {
        // Run for both programs, including pairs that have no row in the table, such as wordBusy
        // for LibreOffice. Such a code still needs a text that names LibreOffice rather than one
        // about Word on Windows.
        for (W code : {W::timeout, W::powershellUnavailable, W::wordMissing, W::wordBusy, W::conversionFailed,
                       W::openFailed, W::invalidResult, W::cleanupFailed}) {
            const QString office =
                localizedOperationError(strings, failure<WindowsWordException>(code, OfficeProgram::libreOffice));
            EXPECT_TRUE(office.contains(QStringLiteral("LibreOffice"))) << office.toStdString();
            // The list holds copies and lives as long as the loop. Only the LibreOffice text has
            // to name its program; the opener's text is just searched for foreign names.
            // contains() heeds letter case here, so "Mac" is not found inside a word like
            // "información".
            for (const QString& text : {office, localizedOperationError(strings, failure<WindowsWordException>(
                                                                                     code, OfficeProgram::desktopOpener,
                                                                                     QStringLiteral("Escritor")))})
                for (const char* foreign : {"Microsoft", "Windows", "PowerShell", "Mac"})
                    EXPECT_FALSE(text.contains(QLatin1String(foreign))) << text.toStdString();
        }
        // The 128 has to stand in each translation, so a change of the number must reach all three
        // texts together with this check.
        EXPECT_TRUE(
            localizedOperationError(strings, failure<PdfToDocxConversionException>(PdfToDocxErrorCode::invalidDocument,
                                                                                   PdfToDocxLimit::pageCount))
                .contains(QStringLiteral("128")));
    }
}

TEST(LocalizedOperationError, FillsTheNumbersOfThePageMessages) {
    const AppStrings& spanish = kLanguages[0];
    const AppStrings& english = kLanguages[1];
    // Only the 12 travels from the message into the result. The rest comes from the Spanish
    // strings, which is why "Elige" goes in and "Elegí" comes out.
    EXPECT_EQ(localizedOperationError(spanish, formatError("Elige páginas entre 1 y 12, en orden ascendente dentro "
                                                           "de cada rango.")),
              QStringLiteral("Elegí páginas entre 1 y 12, en orden ascendente dentro de cada rango."));
    // The message is Spanish even for an English user; the 3 is taken out of it and set into the
    // English sentence.
    EXPECT_EQ(localizedOperationError(english, formatError("La página 3 aparece más de una vez.")),
              QStringLiteral("Page 3 appears more than once."));
    EXPECT_EQ(localizedOperationError(spanish, platformError("bad_thing")),
              QStringLiteral("La operación del sistema falló (bad_thing). Intentá de nuevo."));
}

TEST(LocalizedOperationError, PassesTextThrough) {
    // Wrapped as a plain QString rather than an exception class, and returned as it is in each
    // language. The {name} in it looks like a gap to fill and has to come out untouched as well.
    const QString sentence = QStringLiteral("Ya se dijo {name} de otra forma.");
    for (const AppStrings& strings : kLanguages)
        EXPECT_EQ(localizedOperationError(strings, std::make_exception_ptr(sentence)), sentence);
}

// The engine's refusals of a sound PDF keep their reason; in Spanish they read as the
// engine wrote them. A list with a part the program does not know stays generic.
TEST(LocalizedOperationError, EngineRefusalsKeepTheirReason) {
    const auto unsupported = [](const char* message) { return failure<UnsupportedError>(QString::fromUtf8(message)); };
    // Builds the expected list in the language under test: the keys are translated and joined in
    // the order given, which must be the order of the parts in the engine's sentence.
    const auto contents = [](const AppStrings& strings, std::initializer_list<const char*> keys) {
        QStringList parts;
        for (const char* key : keys) parts.append(strings.t(key));
        return parts.join(QStringLiteral(", "));
    };
    struct Refusal {
        const char* message;
        const char* key;
        // An initializer_list does not own its elements. Initialising refusals with braces keeps
        // the arrays behind it alive as long as refusals itself; a copy of a Refusal must not
        // outlive that array.
        std::initializer_list<const char*> contentKeys;
    };
    // In the extraction refusal four keys stand for five pieces between commas, because one part,
    // "destinos, adjuntos u otros datos con nombre", has a comma of its own. Splitting the
    // sentence at each comma would break that part in two. The merge refusal has four pieces and
    // four keys.
    const Refusal refusals[] = {
        {"Este PDF tiene una firma digital. Editarlo podría invalidarla.", "feedback.signedPdfEdit", {}},
        {"Este PDF tiene una firma digital. Modificarlo podría invalidarla.", "feedback.signedPdfChange", {}},
        {"No se pueden extraer páginas de este PDF porque contiene marcadores, formularios, destinos, adjuntos u otros "
         "datos con nombre, etiquetas de página que no se conservarían en la copia.",
         "feedback.extractWouldLose",
         {"feedback.lostOutline", "feedback.lostForms", "feedback.lostNamedData", "feedback.lostPageLabels"}},
        {"No se puede unir este PDF porque contiene un formulario XFA, adjuntos del documento, datos con nombre o "
         "JavaScript del documento, acciones automáticas del documento que no se conservarían en la copia.",
         "feedback.mergeWouldLose",
         {"feedback.lostXfaForm", "feedback.lostAttachments", "feedback.lostNamedScripts", "feedback.lostAutoActions"}},
    };
    for (const Refusal& refusal : refusals) {
        for (const AppStrings& strings : kLanguages) {
            const QString expected =
                refusal.contentKeys.size() == 0
                    ? strings.t(refusal.key)
                    : strings.format(refusal.key,
                                     {{QStringLiteral("contents"), contents(strings, refusal.contentKeys)}});
            EXPECT_EQ(localizedOperationError(strings, unsupported(refusal.message)), expected)
                << refusal.message << " in " << strings.locale().name().toStdString();
        }
        // Spanish is held to more than the right key: the result must equal the engine's sentence
        // character for character. Changing a Spanish part name or the engine's wording on one
        // side only breaks this, even where the check above still passes.
        EXPECT_EQ(localizedOperationError(kLanguages[0], unsupported(refusal.message)),
                  QString::fromUtf8(refusal.message));
    }
    // Near misses that must not be half understood: a list with the unknown part "dragones", a
    // list that is empty between its fixed words, and a signature notice without the second
    // sentence that tells editing from changing. They all give feedback.unsupported.
    for (const char* unknown :
         {"No se pueden extraer páginas de este PDF porque contiene dragones que no se conservarían en la copia.",
          "No se puede unir este PDF porque contiene  que no se conservarían en la copia.",
          "Este PDF tiene una firma digital."}) {
        for (const AppStrings& strings : kLanguages)
            EXPECT_EQ(localizedOperationError(strings, unsupported(unknown)), strings.t("feedback.unsupported"))
                << unknown;
    }
    // The optimiser's own refusal of a signed file.
    EXPECT_EQ(localizedOperationError(kLanguages[0],
                                      argumentError("Optimisation invalidates digital signatures. Set "
                                                    "allowInvalidateSignatures to explicitly allow a rewritten copy.")),
              QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla."));
}

TEST(LocalizedRecoveryNotice, ChoosesByTheBeginningOfTheNotice) {
    for (const AppStrings& strings : kLanguages) {
        // Both notices start with "Se recuper" and part only after it, "ó la biblioteca" against
        // "aron documentos", so the beginning has to be compared past that point.
        EXPECT_EQ(localizedRecoveryNotice(strings, QStringLiteral("Se recuperó la biblioteca desde la copia.")),
                  strings.t("feedback.recoveryAfterCrash"));
        EXPECT_EQ(localizedRecoveryNotice(strings, QStringLiteral("Se recuperaron documentos pendientes.")),
                  strings.t("feedback.recoveryPending"));
    }
    // Here the notice stops right after its beginning and still gives the crash text, so what
    // follows is not needed for the choice.
    EXPECT_EQ(
        localizedRecoveryNotice(kLanguages[1], QStringLiteral("Se recuperó la biblioteca")),
        QStringLiteral("The library was recovered after an unexpected shutdown. Check the documents and their names."));
}

TEST(ConversionFailureCodes, EveryCodeTheMessagesKnowCanBeMade) {
    EXPECT_STREQ(codeText(PdfToDocxErrorCode::unsupportedPlatform), "unsupported_platform");
    // what() puts the code's text in parentheses after the class name. The temporary exception
    // lives until the end of the full expression, so the pointer from what() stays valid during
    // the comparison.
    EXPECT_STREQ(PdfToDocxConversionException(PdfToDocxErrorCode::unsupportedPlatform).what(),
                 "PdfToDocxConversionException(unsupported_platform)");
}

}  // namespace
}  // namespace quorvel
