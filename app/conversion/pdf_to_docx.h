#pragma once
// PDF to DOCX: one PDF file becomes a new DOCX file in which every page looks like
// the PDF page and its text stays editable. The page's artwork becomes one picture
// behind the text, and every text line a text box at its place, with its font,
// size, horizontal scale and colour.
//
// The steps: both paths are checked, the source is read into memory (64 MiB at
// most), the layout is extracted page by page, the package is built in a worker
// and checked, and it is published as a new file (never over anything that
// exists). Every buffer that held document content (the source, the pictures, the
// package) is zero-filled before the call ends, on success and on failure.
//
// The only failure is PdfToDocxConversionException, whose code says what went
// wrong; the screens turn the code into a sentence.

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <functional>

#include "app/conversion/conversion_exceptions.h"

namespace quorvel {

class PdfToDocxConverter {
public:
    struct ConvertArguments {
        // Asked on the calling thread at the start, after the source was read,
        // before every page and every picture, after the extraction, after the
        // package was checked, and before and after the file is written; any
        // answer but true cancels ("cancelled", and nothing is left behind). May be
        // empty.
        std::function<bool()> canContinue;
        // Must end in ".docx" (any letter case); nothing may exist there.
        QString outputPath;
        // Must end in ".pdf" (any letter case) and name a regular file.
        QString sourcePath;
        // Shown each buffer that held document content (the source, the package,
        // every page's picture) right after it was zero-filled, on every path; lets
        // a test see them. May be empty.
        std::function<void(QByteArrayView)> erased;
    };

    // The absolute path of the new DOCX file.
    QCoro::Task<QString> convert(ConvertArguments arguments) const;
};

}  // namespace quorvel
