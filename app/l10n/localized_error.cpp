/*
 * Turns a caught failure into one sentence of the user's language. The public entry point rethrows
 * the stored exception and lets the first matching catch clause pick a helper. The helpers then
 * look at an enum, a string code or fixed Spanish and English words of the message, and fetch a
 * sentence by its dotted key. Tests run from top to bottom and the first hit returns, so their
 * order decides what the user reads. No state is kept between calls, and a failure that matches
 * nothing specific still ends in a general sentence.
 */
#include "app/l10n/localized_error.h"

#include <optional>

#include "app/conversion/conversion_exceptions.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"

namespace quorvel {

namespace {

// The comparison is case-sensitive and finds parts of words. Callers pass text already in lower
// case, so a new word added to one of their lists must be in lower case too or it will not match.
bool containsAny(const QString& text, std::initializer_list<QStringView> words) {
    for (QStringView word : words)
        if (text.contains(word)) return true;
    return false;
}

// The digits of the leftmost match of "head(\d+)tail": at least one decimal
// digit right after `head`, followed by `tail`.
std::optional<QString> digitsBetween(const QString& text, QStringView head, QStringView tail = {}) {
    // The search resumes one character further on, because an early `head` may have no digits
    // after it. In "la página x, la página 7 aparece más de una vez" the first "la página " fails
    // on the x and the second gives "7".
    for (qsizetype at = text.indexOf(head); at >= 0; at = text.indexOf(head, at + 1)) {
        const qsizetype start = at + head.size();
        qsizetype end = start;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
        // `tail` must start right after the last digit. With the default empty `tail`, whatever
        // follows the digits is accepted. The digits stay text and are not converted, so a very
        // long number cannot overflow.
        if (end > start && QStringView(text).mid(end).startsWith(tail)) return text.mid(start, end - start);
    }
    return std::nullopt;
}

// The image conversion's refusals, known by how they begin (the path follows, and a
// path may hold any word): each says its own reason.
std::optional<QString> imageRefusal(const AppStrings& strings, const QString& message) {
    // These tests use the message in its original case, so the capitals and accents here must
    // equal those of the thrown text.
    if (message.startsWith(u"Solo se admiten imágenes JPG, PNG o TIFF: "))
        return strings.t("feedback.unsupportedImage");
    if (message.startsWith(u"La imagen es demasiado grande: ")) return strings.t("feedback.imageTooLarge");
    for (QStringView kind : {u"PNG inválido: ", u"JPG inválido: ", u"TIFF inválido: "})
        if (message.startsWith(kind)) return strings.t("feedback.invalidImage");
    // digitsBetween searches the whole message, path included, so startsWith is what ties the
    // match to a message of this kind. "No se pudo leer la página 3 del TIFF: a.tif" puts "3" in
    // the sentence.
    if (auto page = digitsBetween(message, u"No se pudo leer la página ", u" del TIFF: ");
        page && message.startsWith(u"No se pudo leer la página "))
        return strings.format("feedback.tiffPageUnreadable", {{QStringLiteral("page"), *page}});
    // No value means that the message is not one of these refusals, and formatError goes on with
    // its own word tests.
    return std::nullopt;
}

// The image refusals are tried first, before any search for loose words. "PNG inválido:
// password.png" is therefore told as an invalid image; the later test for "password" would have
// called it a locked PDF.
QString formatError(const AppStrings& strings, const QString& message) {
    if (auto refusal = imageRefusal(strings, message)) return *refusal;
    const QString text = message.toLower();
    if (containsAny(text, {u"índice de biblioteca", u"library index"})) return strings.t("feedback.libraryCorrupt");
    if (text.contains(u"al menos un número de página")) return strings.t("feedback.pageRequired");
    if (text.contains(u"números separados por comas")) return strings.t("feedback.pageSyntax");
    // A page number past any integer: the user typed it, so it is no damaged file.
    if (text.contains(u"número de página es demasiado grande")) return strings.t("feedback.pageNumberTooLarge");
    // The number is the highest page allowed: "elige páginas entre 1 y 12" fills `max` with "12".
    // Without digits after the phrase the message falls through to the tests below.
    if (auto max = digitsBetween(text, u"elige páginas entre 1 y "))
        return strings.format("feedback.pageRange", {{QStringLiteral("max"), *max}});
    // The tail is needed here, since "la página " followed by a number is too common a phrase to
    // mean a duplicate by itself.
    if (auto page = digitsBetween(text, u"la página ", u" aparece más de una vez"))
        return strings.format("feedback.pageDuplicate", {{QStringLiteral("page"), *page}});
    if (containsAny(text, {u"no contiene páginas", u"has no pages"})) return strings.t("feedback.emptyPdf");
    if (containsAny(text, {u"protegido", u"password"})) return strings.t("feedback.lockedPdf");
    // Wider than imageRefusal: these words count anywhere in the message, which is why the page,
    // empty and password tests come before it.
    if (containsAny(text, {u"imagen", u"image", u"png inválido", u"jpg inválido", u"tiff inválido"}))
        return strings.t("feedback.invalidImage");
    // The table export's two refusals concern a sound PDF: calling it damaged would be wrong.
    if (containsAny(text, {u"tablas regulares", u"regular tables"})) return strings.t("feedback.noTables");
    if (containsAny(text, {u"necesita ocr", u"needs ocr"})) return strings.t("feedback.noText");
    // A FormatError whose words are not known is told as an invalid PDF, so a new kind of message
    // needs its own test above this line.
    return strings.t("feedback.invalidPdf");
}

// The engine's refusals of a sound PDF say precisely what stands in the way (a
// signature, bookmarks, automatic actions...): the user needs that reason, in the
// current language, not a generic sentence. Each form is recognised whole; its parts
// are the fixed phrases the page operations list.
struct ContentPhrase {
    // Views of string literals, which live as long as the program, so the table owns nothing. The
    // text is compared with its case, as in "un formulario XFA".
    QStringView spanish;
    const char* key;
};
// The order of the entries does not matter, because contentPhrases takes the longest one that
// fits.
constexpr ContentPhrase kContentPhrases[] = {
    {u"marcadores", "feedback.lostOutline"},
    {u"formularios", "feedback.lostForms"},
    {u"destinos, adjuntos u otros datos con nombre", "feedback.lostNamedData"},
    {u"etiquetas de página", "feedback.lostPageLabels"},
    {u"un formulario XFA", "feedback.lostXfaForm"},
    {u"adjuntos del documento", "feedback.lostAttachments"},
    {u"datos con nombre o JavaScript del documento", "feedback.lostNamedScripts"},
    {u"acciones automáticas del documento", "feedback.lostAutoActions"},
};

// The phrases of `list` ("a, b, c"), each in the current language; none when a part
// is not one of the known phrases. A phrase may itself hold ", ", so the list is
// read phrase by phrase rather than split.
std::optional<QString> contentPhrases(const AppStrings& strings, QStringView list) {
    // Traced for "marcadores, destinos, adjuntos u otros datos con nombre": the first pass takes
    // "marcadores" and its separator, the second takes all the rest as one phrase. Two parts
    // result, where a split at ", " would have made three.
    QStringList parts;
    while (!list.isEmpty()) {
        const ContentPhrase* match = nullptr;
        // A phrase counts only if the list ends right after it or a separator follows, so a longer
        // unknown word that begins like a known phrase is refused. Taking the longest match keeps
        // a phrase that contains ", " from being cut at a shorter one.
        for (const ContentPhrase& phrase : kContentPhrases)
            if (list.startsWith(phrase.spanish) &&
                (list.size() == phrase.spanish.size() || list.mid(phrase.spanish.size()).startsWith(u", ")) &&
                (!match || phrase.spanish.size() > match->spanish.size()))
                match = &phrase;
        // One unknown part drops the whole list. A shortened list would hide from the user
        // something that stands in the way, so the caller falls back to a general sentence.
        if (!match) return std::nullopt;
        parts.append(strings.t(match->key));
        list = list.mid(match->spanish.size());
        // After a match the rest is either empty or starts with the separator, and each pass
        // removes at least one phrase. The loop therefore ends.
        if (list.startsWith(u", ")) list = list.mid(2);
    }
    // An empty list gives no value, so the sentence is not built with nothing in the place of its
    // contents.
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(", "));
}

// Tries the refusals that have a fixed form and returns no value for the others, which the caller
// tells as an unsupported operation.
std::optional<QString> engineRefusal(const AppStrings& strings, const QString& message) {
    // The whole message must be equal, full stops included. The two signature texts differ only in
    // "Editarlo" and "Modificarlo", and each has its own sentence.
    if (message == u"Este PDF tiene una firma digital. Editarlo podría invalidarla.")
        return strings.t("feedback.signedPdfEdit");
    if (message == u"Este PDF tiene una firma digital. Modificarlo podría invalidarla.")
        return strings.t("feedback.signedPdfChange");
    // Both list messages share this ending. Its leading space belongs to it, so that the phrases
    // cut out below carry no trailing blank.
    static constexpr QStringView kClosing = u" que no se conservarían en la copia.";
    static constexpr struct {
        QStringView opening;
        const char* key;
    } kLists[] = {
        {u"No se pueden extraer páginas de este PDF porque contiene ", "feedback.extractWouldLose"},
        {u"No se puede unir este PDF porque contiene ", "feedback.mergeWouldLose"},
    };
    for (const auto& list : kLists) {
        if (!message.startsWith(list.opening) || !message.endsWith(kClosing)) continue;
        // What remains between the fixed opening and closing. "No se puede unir este PDF porque
        // contiene marcadores que no se conservarían en la copia." leaves "marcadores". The view
        // points into `message`, which outlives it.
        const QStringView phrases =
            QStringView(message).mid(list.opening.size(), message.size() - list.opening.size() - kClosing.size());
        // If a phrase is unknown the loop simply goes on, and the function ends without a value.
        if (auto contents = contentPhrases(strings, phrases))
            return strings.format(list.key, {{QStringLiteral("contents"), *contents}});
    }
    return std::nullopt;
}

// The first two tests use the original case, the others a lower-case copy. `value` serves only the
// font sentence: without it that message runs on through the later tests and, if none fits, ends
// as invalid input.
QString argumentError(const AppStrings& strings, const QString& message, const std::optional<QString>& value) {
    // Written text with a character that no installed font has: the character named.
    if (message.startsWith(u"Ninguna fuente instalada tiene el carácter") && value)
        return strings.format("feedback.noFontForCharacter", {{QStringLiteral("character"), *value}});
    // Two separate tests, because the text between the opening and "fuentes" may vary.
    if (message.startsWith(u"El texto necesita más de") && message.contains(u"fuentes"))
        return strings.t("feedback.tooManyFonts");
    const QString text = message.toLower();
    // The optimiser's refusal of a signed PDF.
    if (text.contains(u"invalidates digital signatures")) return strings.t("feedback.signedPdfChange");
    if (text.contains(u"fuera del alcance de la página")) return strings.t("feedback.placementOutOfReach");
    if (text.contains(u"no cabe en la línea")) return strings.t("feedback.textDoesNotFit");
    if (text.contains(u"no entra en la página")) return strings.t("feedback.textTallerThanPage");
    if (text.contains(u"al descomprimirla")) return strings.t("feedback.imageTooMuchData");
    if (text.contains(u"nombre de carpeta")) return strings.t("feedback.invalidFolderName");
    // Written "pdf" because the text has been lowered; "PDF" would not match here.
    if (text.contains(u"nombre de pdf")) return strings.t("feedback.invalidName");
    if (text.contains(u"carpeta no encontrada")) return strings.t("feedback.folderMissing");
    if (text.contains(u"documento no encontrado")) return strings.t("feedback.documentMissing");
    return strings.t("feedback.invalidInput");
}

// `text` is already lower-case.
QString conversionError(const AppStrings& strings, const QString& text) {
    // The password test goes first, so a message that also speaks of a missing or unreadable file
    // is still told as a locked PDF.
    if (containsAny(text, {u"protegido", u"password"})) return strings.t("feedback.lockedPdf");
    if (containsAny(text, {u"extraer ni reconocer", u"extract or recognize"})) return strings.t("feedback.noText");
    // The trailing space matters: it keeps "instalado" and "installed" from counting as advice to
    // install something.
    if (containsAny(text, {u"instala ", u"install "})) return strings.t("feedback.officeMissing");
    if (containsAny(text, {u"destino ya existe", u"ruta de salida", u"already exists"}))
        return strings.t("feedback.fileExists");
    // Tested before the failure to open the PDF, so a message that says both is told as a missing
    // file.
    if (containsAny(text, {u"no se encuentra", u"not found"})) return strings.t("feedback.fileMissing");
    if (containsAny(text, {u"no se pudo abrir el pdf", u"could not open the pdf"}))
        return strings.t("feedback.invalidPdf");
    return strings.t("feedback.conversionFailed");
}

// The code is compared exactly, with its case. The platform's message is read only for
// `open_in_word_failed`, `conversion_failed` and `word_preview_failed`, where one code covers
// several causes.
QString platformError(const AppStrings& strings, const PlatformCallError& failure) {
    // A failure without a message gives empty text, which matches no word, so these codes end in
    // their own general sentence.
    const QString text = failure.platformMessage().value_or(QString()).toLower();
    const QString& code = failure.code();
    if (code == u"open_failed") return strings.t("feedback.cannotOpenFile");
    if (code == u"pdfMissing") return strings.t("feedback.fileMissing");
    if (code == u"scanner_unavailable") return strings.t("feedback.scannerUnavailable");
    if (code == u"camera_denied") return strings.t("feedback.cameraDenied");
    if (code == u"scan_in_progress") return strings.t("feedback.scanInProgress");
    if (code == u"scan_interrupted") return strings.t("feedback.scanInterrupted");
    if (code == u"scan_too_large") return strings.t("feedback.scanTooLarge");
    if (code == u"scan_failed") return strings.t("feedback.scanFailed");
    if (code == u"whatsappUnavailable") return strings.t("feedback.whatsappUnavailable");
    if (code == u"whatsappOpenFailed") return strings.t("feedback.whatsappOpen");
    if (code == u"mailUnavailable") return strings.t("feedback.mailUnavailable");
    if (code == u"mailPermissionDenied") return strings.t("feedback.mailPermission");
    if (code == u"mailDraftFailed") return strings.t("feedback.mailDraft");
    // Word not being installed and the document not being found share this code, and only the
    // message tells them apart.
    if (code == u"open_in_word_failed") {
        if (containsAny(text, {u"no está instalado", u"not installed"})) return strings.t("feedback.wordMissing");
        if (containsAny(text, {u"no se encuentra", u"not found"})) return strings.t("feedback.fileMissing");
        return strings.t("feedback.wordOpen");
    }
    if (code == u"conversion_failed") return conversionError(strings, text);
    if (code == u"word_preview_failed") {
        if (containsAny(text, {u"instala ", u"install "})) return strings.t("feedback.officeMissing");
        return strings.t("feedback.wordPreviewFailed");
    }
    if (code == u"invalid_arguments") return strings.t("feedback.invalidInput");
    if (code == u"vaultShareFailed" || code == u"vaultShareCleanupFailed") return strings.t("feedback.fileAccess");
    // An unlisted code is put into the sentence as it stands, so the user can at least quote it.
    return strings.format("feedback.platformFailed", {{QStringLiteral("code"), code}});
}

// The limit is looked at before the code, because it is the more precise reason: a page limit or a
// password is told as such whatever code comes with it.
QString pdfToDocxError(const AppStrings& strings, const PdfToDocxConversionException& failure) {
    if (failure.limit() == PdfToDocxLimit::pageCount) return strings.t("feedback.wordPageLimit");
    if (failure.limit() == PdfToDocxLimit::password) return strings.t("feedback.lockedPdf");
    switch (failure.code()) {
        case PdfToDocxErrorCode::noEditableText: return strings.t("feedback.wordNeedsOcr");
        case PdfToDocxErrorCode::unsupportedDocument: return strings.t("feedback.wordLayoutUnsupported");
        case PdfToDocxErrorCode::sourceTooLarge: return strings.t("feedback.wordSourceTooLarge");
        case PdfToDocxErrorCode::documentTooLarge: return strings.t("feedback.wordDocumentTooLarge");
        case PdfToDocxErrorCode::destinationExists: return strings.t("feedback.fileExists");
        case PdfToDocxErrorCode::sourceUnavailable: return strings.t("feedback.fileMissing");
        case PdfToDocxErrorCode::invalidSource: return strings.t("feedback.invalidPdf");
        case PdfToDocxErrorCode::invalidDestination: return strings.t("feedback.invalidInput");
        case PdfToDocxErrorCode::outputWriteFailed: return strings.t("feedback.fileAccess");
        case PdfToDocxErrorCode::unsupportedPlatform: return strings.t("feedback.unsupported");
        case PdfToDocxErrorCode::cancelled: return strings.t("feedback.wordCancelled");
        // Codes without a case of their own, including any added to the enum later, are told as a
        // failed conversion.
        default: return strings.t("feedback.conversionFailed");
    }
}

// Here LibreOffice converts and the desktop's opener shows documents: the user is
// told about those, not about Word or Windows.
QString libreOfficeError(const AppStrings& strings, WindowsWordErrorCode code) {
    // The codes are shared with Word, so `wordMissing` here means that LibreOffice is missing.
    // `wordBusy` and `openFailed` have no sentence of their own in this switch and take the
    // default.
    switch (code) {
        case WindowsWordErrorCode::wordMissing: return strings.t("feedback.libreOfficeMissing");
        case WindowsWordErrorCode::powershellUnavailable: return strings.t("feedback.libreOfficeUnavailable");
        case WindowsWordErrorCode::timeout: return strings.t("feedback.libreOfficeTimeout");
        case WindowsWordErrorCode::cleanupFailed: return strings.t("feedback.libreOfficeCleanup");
        default: return strings.t("feedback.libreOfficeFailed");
    }
}

// The code is tested before the handler: a missing opener is reported as such even if the failure
// names a program.
QString desktopOpenerError(const AppStrings& strings, const WindowsWordException& failure) {
    if (failure.code() == WindowsWordErrorCode::wordMissing) return strings.t("feedback.desktopOpenerMissing");
    // An opener that fails where the desktop names no program for the document has
    // nothing to open it with.
    if (failure.handler().isEmpty()) return strings.t("feedback.docxProgramMissing");
    return strings.format("feedback.docxProgramFailed", {{QStringLiteral("program"), failure.handler()}});
}

// The program is settled first, since the same code needs another sentence for each one. Past
// these two lines the failure is told as one of Word on Windows.
QString windowsWordError(const AppStrings& strings, const WindowsWordException& failure) {
    if (failure.program() == OfficeProgram::libreOffice) return libreOfficeError(strings, failure.code());
    if (failure.program() == OfficeProgram::desktopOpener) return desktopOpenerError(strings, failure);
    switch (failure.code()) {
        case WindowsWordErrorCode::wordMissing: return strings.t("feedback.wordWindowsMissing");
        case WindowsWordErrorCode::wordBusy: return strings.t("feedback.wordWindowsBusy");
        case WindowsWordErrorCode::powershellUnavailable: return strings.t("feedback.wordWindowsUnavailable");
        case WindowsWordErrorCode::timeout: return strings.t("feedback.wordWindowsTimeout");
        case WindowsWordErrorCode::cleanupFailed: return strings.t("feedback.wordWindowsCleanup");
        case WindowsWordErrorCode::openFailed: return strings.t("feedback.wordOpen");
        default: return strings.t("feedback.conversionFailed");
    }
}

// A conversion that ended without writing its output failed as a conversion: no file
// went missing and none was denied, so the user hears that the conversion failed.
bool conversionLeftNoOutput(const FileSystemError& failure) {
    // An operating system number takes precedence: with one, the same message is explained by
    // fileSystemError. Both messages are compared whole, so changing them where they are thrown
    // turns this case into a general file access error.
    return !failure.osError() && (failure.message() == u"No se pudo generar el archivo convertido" ||
                                  failure.message() == u"No se pudo generar el PDF");
}

// The operating system's error numbers are the POSIX ones.
QString fileSystemError(const AppStrings& strings, const std::optional<int>& osError) {
    constexpr int kNotPermitted = 1;  // EPERM
    constexpr int kNoEntry = 2;       // ENOENT
    constexpr int kAccess = 13;       // EACCES
    constexpr int kExists = 17;       // EEXIST
    constexpr int kNoSpace = 28;      // ENOSPC
    constexpr int kReadOnly = 30;     // EROFS
    // A failure without a number becomes 0, which no case uses, and so gets the file access
    // sentence.
    switch (osError.value_or(0)) {
        case kNotPermitted:
        case kAccess:
        // A disk mounted read-only refuses writing as a folder without permission does.
        case kReadOnly: return strings.t("feedback.permissionDenied");
        case kNoEntry: return strings.t("feedback.fileMissing");
        case kExists: return strings.t("feedback.fileExists");
        case kNoSpace: return strings.t("feedback.storageFull");
        default: return strings.t("feedback.fileAccess");
    }
}

}  // namespace

// Clauses are tried in the order written, so a clause for a base class must stand after those of
// its derived classes or it would take their failures.
QString localizedOperationError(const AppStrings& strings, const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour, so this test must come before the
    // try block.
    if (!failure) return strings.t("feedback.actionFailed");
    try {
        std::rethrow_exception(failure);
    } catch (const QString& text) {
        // Matches only a thrown QString. A string literal or std::string would end in the last
        // clause.
        return text;
    } catch (const PdfToDocxConversionException& e) {
        return pdfToDocxError(strings, e);
    } catch (const WindowsWordException& e) {
        return windowsWordError(strings, e);
    } catch (const PlatformCallError& e) {
        return platformError(strings, e);
    } catch (const TimeoutError&) {
        // Timeouts, lost connections and HTTP errors share one sentence, so the HTTP status does
        // not reach the user.
        return strings.t("feedback.network");
    } catch (const ConnectionError&) {
        return strings.t("feedback.network");
    } catch (const HttpError&) {
        return strings.t("feedback.network");
    } catch (const FileSystemError& e) {
        // Must precede fileSystemError, which would tell this failure, having no number, as a file
        // access problem.
        if (conversionLeftNoOutput(e)) return strings.t("feedback.conversionFailed");
        return fileSystemError(strings, e.osError());
    } catch (const FormatError& e) {
        return formatError(strings, e.message());
    } catch (const ArgumentError& e) {
        return argumentError(strings, e.message(), e.value());
    } catch (const UnsupportedError& e) {
        // An unknown library version is looked for first, and anywhere in the message.
        // engineRefusal then gets its turn, and the general sentence is left for the rest.
        if (e.message().contains(u"Versión de biblioteca desconocida")) return strings.t("feedback.libraryNewer");
        if (auto refusal = engineRefusal(strings, e.message())) return *refusal;
        return strings.t("feedback.unsupported");
    } catch (const MissingPlatformHandlerError&) {
        return strings.t("feedback.unsupported");
    } catch (...) {
        // Catches every type without a clause above, so the stored failure does not escape to the
        // caller.
        return strings.t("feedback.actionFailed");
    }
}

// Only the opening words are compared. Any other notice, an empty one included, is told as a
// recovery still pending.
QString localizedRecoveryNotice(const AppStrings& strings, const QString& notice) {
    if (notice.startsWith(u"Se recuperó la biblioteca")) return strings.t("feedback.recoveryAfterCrash");
    return strings.t("feedback.recoveryPending");
}

}  // namespace quorvel
