#pragma once
// What an export of a Vault document holds, read for its preview: the page images of
// an image export and the cell text of a workbook export.

#include <QByteArray>
#include <QList>
#include <QString>

#include "app/vault/pdf/vault_pdf_conversion_service.h"

namespace quorvel {

// The five predefined XML entities decoded in one pass ("&amp;lt;" gives "&lt;").
QString decodePreviewXml(const QString& text);

// The page images of an image export, in entry-name order. A damaged archive:
// FormatError; no entry of the format's suffix: FormatError "La conversión no
// contiene imágenes.".
QList<QByteArray> vaultPreviewImages(const QByteArray& zip, VaultConversionFormat format);

// The cell text of a workbook: per sheet a title line (the workbook's name, else
// "Hoja N"), one line per row with cells ("A: value") joined by "    |    ", and
// an empty line; trimmed. Read with a streaming XML reader.
QString vaultWorkbookPreviewText(const QByteArray& xlsx);

}  // namespace quorvel
