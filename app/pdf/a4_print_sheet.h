#pragma once
// Every page of a PDF fitted onto its own A4 sheet as vector content, for printing:
// each page as displayed (its crop box, its rotation undone, its annotations'
// appearances drawn) is shrunk to fit inside 10 mm margins, never enlarged, and
// centred. The sheets are plain page content: nothing on them needs a viewer's
// annotation support.

#include <QCoroTask>

#include "pdf_model/blank_document.h"
#include "pdf_objects/bytes.h"

namespace quorvel {

class A4PrintSheet {
public:
    struct Margins {
        double left = 0, right = 0, top = 0, bottom = 0;
    };

    // The sheets of `bytes` (the caller's copy, taken by value and wiped on every
    // path), built on a worker thread. Any failure is the FormatError "No se pudo
    // preparar el PDF para imprimir en A4.".
    QCoro::Task<pdf::Bytes> build(pdf::Bytes bytes, bool landscape) const;

    // A4, portrait or turned.
    static pdf::PdfPageSize _pageSize(bool landscape);
    // 10 mm, limited to a quarter of the sheet's side and not below 0.
    static double _safeMargin(double side);
    // The blocking work; the source is wiped when it ends.
    static pdf::Bytes _assembleA4(pdf::Bytes source, const Margins& margins, bool landscape);
};

}  // namespace quorvel
