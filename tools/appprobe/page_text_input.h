#pragma once
// Shared by the page-text subcommands: opening a PDF file as a document, the page
// argument (a number from 1, or "all") and the text form of numbers and boxes.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf_model/document.h"
#include "pdf_model/rect.h"

namespace appprobe {

struct PdfInput {
    std::unique_ptr<pdf::PdfDocument> document;
    // 0-based indices of the pages asked for.
    std::vector<std::int64_t> pages;
};

// Reads the file and opens it; PAGE is a number from 1 or, where `allowAll`, "all".
// A file that cannot be read or opened fails with std::runtime_error; a page that
// the document does not have is a UsageError.
PdfInput openPdfInput(const QString& path, const QString& page, bool allowAll);

// Shortest form up to 3 decimals: "12", "12.5", "-0.125".
QString number(double value);
// "LEFT BOTTOM RIGHT TOP"
QString box(const pdf::PdfRect& rect);
// The text with backslash, tab, CR and LF escaped.
QString escaped(const std::u16string& text);

}  // namespace appprobe
