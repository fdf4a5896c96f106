#pragma once
// The page list a user types ("1,3-5") as 0-based page indices.

#include <QList>
#include <QString>

namespace quorvel {

// Comma-separated pages and ranges of 1-based pages ("3 - 5": white space is
// allowed around the dash only), each within 1 to `pageCount` and ascending inside
// a range; the result keeps the input's order ("3,1" gives 2, 0). Failures, of which
// the library page and the error texts recognise the beginnings:
//   pageCount below 1: ArgumentError "pageCount" "must be positive";
//   nothing but white space: FormatError "Escribe al menos un número de página.";
//   a piece that is no number or range: FormatError "Usa números separados por
//     comas, por ejemplo 1,3-5.";
//   a page outside the document or a descending range: FormatError "Elige páginas
//     entre 1 y N, en orden ascendente dentro de cada rango.";
//   a page given twice: FormatError "La página P aparece más de una vez.".
// Pieces are read left to right and the first failure ends the parse.
QList<int> parsePageNumbers(const QString& text, int pageCount);

}  // namespace quorvel
