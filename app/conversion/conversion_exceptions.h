#pragma once
// Failures of the document conversions that leave the conversion services. Each
// carries only a code; the screens map the code to a localized sentence.

#include <exception>
#include <string>

namespace quorvel {

enum class PdfToDocxErrorCode {
    cancelled,
    invalidDocument,
    conversionFailed,
    sourceUnavailable,
    noEditableText,
    unsupportedDocument,
    outputWriteFailed,
    invalidOutput,
    cleanupFailed,
    destinationExists,
    invalidSource,
    invalidDestination,
    sourceTooLarge,
    // The PDF holds more text than one Word document part can carry.
    documentTooLarge,
    // The conversion cannot run on this device.
    unsupportedPlatform,
};

// The code as text: "cancelled", "invalid_document", ..., "source_too_large",
// "document_too_large", "unsupported_platform".
const char* codeText(PdfToDocxErrorCode code);

// The only failure of the PDF-to-DOCX conversion. what() is
// "PdfToDocxConversionException(" + code + ")".
class PdfToDocxConversionException : public std::exception {
public:
    explicit PdfToDocxConversionException(PdfToDocxErrorCode code);
    PdfToDocxErrorCode code() const { return code_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    PdfToDocxErrorCode code_;
    std::string what_;
};

enum class WindowsWordErrorCode {
    timeout,
    powershellUnavailable,
    wordMissing,
    wordBusy,
    conversionFailed,
    openFailed,
    invalidResult,
    cleanupFailed,
};

// The code as text: "timeout", "powershell_unavailable", ..., "cleanup_failed".
const char* codeText(WindowsWordErrorCode code);

// A failure of driving Microsoft Word. what() is "WindowsWordException(" + code + ")".
class WindowsWordException : public std::exception {
public:
    explicit WindowsWordException(WindowsWordErrorCode code);
    WindowsWordErrorCode code() const { return code_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    WindowsWordErrorCode code_;
    std::string what_;
};

}  // namespace quorvel
