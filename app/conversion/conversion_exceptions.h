#pragma once
// Failures of the document conversions that leave the conversion services. Each
// carries only a code; the screens map the code to a localized sentence.

#include <QString>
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

// Which limit refused a document the conversion calls invalid, where the user can
// act on it.
enum class PdfToDocxLimit {
    none,
    // More pages than the conversion takes (or none).
    pageCount,
    // A password keeps the document closed: the user can remove it and try again.
    password,
};

// The only failure of the PDF-to-DOCX conversion. what() is
// "PdfToDocxConversionException(" + code + ")".
class PdfToDocxConversionException : public std::exception {
public:
    explicit PdfToDocxConversionException(PdfToDocxErrorCode code, PdfToDocxLimit limit = PdfToDocxLimit::none);
    PdfToDocxErrorCode code() const { return code_; }
    PdfToDocxLimit limit() const { return limit_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    PdfToDocxErrorCode code_;
    PdfToDocxLimit limit_;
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

// The program a failure of the word processor's back end concerns: Microsoft Word
// on Windows; LibreOffice converting and the desktop's opener showing a document
// elsewhere. The user is told about the program that failed.
enum class OfficeProgram { word, libreOffice, desktopOpener };

// A failure of driving Microsoft Word, or of the back end that stands in for it.
// what() is "WindowsWordException(" + code + ")".
class WindowsWordException : public std::exception {
public:
    explicit WindowsWordException(WindowsWordErrorCode code, OfficeProgram program = OfficeProgram::word,
                                  QString handler = {});
    WindowsWordErrorCode code() const { return code_; }
    OfficeProgram program() const { return program_; }
    // The desktop's opener: the program it opens such documents with, as its menus
    // name it; empty when the desktop names none.
    const QString& handler() const { return handler_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    WindowsWordErrorCode code_;
    OfficeProgram program_;
    QString handler_;
    std::string what_;
};

}  // namespace quorvel
