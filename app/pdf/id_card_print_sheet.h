#pragma once
// An identity card's two sides on one A4 sheet, to be cut out: page 1 of a
// two-page PDF as the front (upper slot) and page 2 as the back (lower slot), each
// rendered at 300 dpi for an ID-1 card (85.60 by 53.98 mm) and fitted into its slot
// with its proportions kept, the two slots 10 mm apart and centred on the sheet.
// The result needs no further fitting: print it as it is.

#include <QCoroTask>

#include "pdf_objects/bytes.h"

namespace quorvel {

class IdCardPrintSheet {
public:
    // The one-page sheet for `bytes` (the caller's copy, taken by value and wiped on
    // every path), rendered and assembled on worker threads. Failures (FormatError):
    //   "La impresión de tarjeta requiere un PDF de exactamente dos páginas." (a file
    //     that does not open counts as no pages),
    //   "La página del PDF tiene un tamaño inválido.",
    //   "No se pudo preparar una cara de la tarjeta.".
    QCoro::Task<pdf::Bytes> build(pdf::Bytes bytes, bool landscape) const;

    // The sheet of two JPEG faces; both are wiped when it ends.
    static pdf::Bytes _assembleA4(pdf::Bytes front, pdf::Bytes back, bool landscape);
};

}  // namespace quorvel
