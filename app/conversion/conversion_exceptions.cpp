/*
 * Turns the failure codes of the conversions into fixed text and builds the exceptions' messages
 * from it. Each constructor calls the codeText overload for its own enum and stores the finished
 * message, which what() later returns without allocating.
 */
#include "app/conversion/conversion_exceptions.h"

namespace quorvel {

// The switch has no default, so a compiler can warn when a new enumerator lacks its text.
const char* codeText(PdfToDocxErrorCode code) {
    switch (code) {
    case PdfToDocxErrorCode::cancelled: return "cancelled";
    case PdfToDocxErrorCode::invalidDocument: return "invalid_document";
    case PdfToDocxErrorCode::conversionFailed: return "conversion_failed";
    case PdfToDocxErrorCode::sourceUnavailable: return "source_unavailable";
    case PdfToDocxErrorCode::noEditableText: return "no_editable_text";
    case PdfToDocxErrorCode::unsupportedDocument: return "unsupported_document";
    case PdfToDocxErrorCode::outputWriteFailed: return "output_write_failed";
    case PdfToDocxErrorCode::invalidOutput: return "invalid_output";
    case PdfToDocxErrorCode::cleanupFailed: return "cleanup_failed";
    case PdfToDocxErrorCode::destinationExists: return "destination_exists";
    case PdfToDocxErrorCode::invalidSource: return "invalid_source";
    case PdfToDocxErrorCode::invalidDestination: return "invalid_destination";
    case PdfToDocxErrorCode::sourceTooLarge: return "source_too_large";
    case PdfToDocxErrorCode::documentTooLarge: return "document_too_large";
    case PdfToDocxErrorCode::unsupportedPlatform: return "unsupported_platform";
    }
    // Reached just for a value outside the enumerators, such as one cast from an integer; it reads
    // as the general failure.
    return "conversion_failed";
}

const char* codeText(WindowsWordErrorCode code) {
    switch (code) {
    case WindowsWordErrorCode::timeout: return "timeout";
    case WindowsWordErrorCode::powershellUnavailable: return "powershell_unavailable";
    case WindowsWordErrorCode::wordMissing: return "word_missing";
    case WindowsWordErrorCode::wordBusy: return "word_busy";
    case WindowsWordErrorCode::conversionFailed: return "conversion_failed";
    case WindowsWordErrorCode::openFailed: return "open_failed";
    case WindowsWordErrorCode::invalidResult: return "invalid_result";
    case WindowsWordErrorCode::cleanupFailed: return "cleanup_failed";
    }
    return "conversion_failed";
}

// The message is kept in a member so that the pointer from what() stays valid as long as the
// exception. The code cancelled gives "PdfToDocxConversionException(cancelled)"; the limit is not
// part of the text and must be read through limit().
PdfToDocxConversionException::PdfToDocxConversionException(PdfToDocxErrorCode code, PdfToDocxLimit limit)
    : code_(code), limit_(limit), what_(std::string("PdfToDocxConversionException(") + codeText(code) + ")") {}

// The code wordBusy gives "WindowsWordException(word_busy)" whichever program failed: program and
// handler travel beside the message, not in it.
WindowsWordException::WindowsWordException(WindowsWordErrorCode code, OfficeProgram program, QString handler)
    : code_(code),
      program_(program),
      handler_(std::move(handler)),
      what_(std::string("WindowsWordException(") + codeText(code) + ")") {}

}  // namespace quorvel
