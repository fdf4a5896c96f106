#pragma once
// Steps of the PDF-to-DOCX conversion that its tests reach on their own. Internal
// to the conversion.

#include <QByteArray>
#include <exception>

#include "app/conversion/conversion_exceptions.h"

namespace quorvel::pdf_to_docx {

// Largest package and parts the check accepts.
inline constexpr qint64 kMaxPackageBytes = 268435456;
inline constexpr qint64 kMaxDocumentPartBytes = 33554432;
inline constexpr qint64 kMaxContentTypesBytes = 1048576;

// Checks a built package: a ZIP container with a WordprocessingML main document,
// content types and package relationships, both parts strict UTF-8. Any fault is
// PdfToDocxConversionException "invalid_output".
void validateDocx(const QByteArray& bytes);

// The conversion's code for any failure of its steps.
PdfToDocxConversionException safeFailure(std::exception_ptr failure);

}  // namespace quorvel::pdf_to_docx
