#pragma once
// Utility operations on a PDF file on disk, each into a new file: turning pages,
// a text watermark on every page, and compression. The reader's page tools call
// them.
//
// Each checks its arguments on the calling side, then runs in a worker thread
// that receives paths, page indices and plain values. In the worker: reading and
// opening first, then the page checks, then the refusal of signed documents, the
// editing, and last the write (new_file_write.h). So an output path that is blank
// or taken is reported after the work ("Elegí un archivo de destino nuevo"), and
// one that appears while the copy is written with "El destino ya existe"; nothing
// is left at the destination after a failure. Messages are Spanish and fixed.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <cstdint>

#include "pdf_objects/bytes.h"

namespace pdf {
class PdfDocument;
class PdfEditor;
}

namespace quorvel {

// The sizes in bytes of a compressed copy's source and of the copy.
struct PdfCompressionCopy {
    std::int64_t originalBytes = 0;
    std::int64_t compressedBytes = 0;
};

class PdfUtilityOperations {
public:
    // Turns each listed page (a page listed twice turns once) by `degrees`, added to
    // its rotation. Calling side: a non-empty list and a multiple of 90 that is not
    // a multiple of 360 (-90 and 450 are fine), else ArgumentError "Elegí páginas y
    // un giro de 90, 180 o 270 grados.".
    struct RotateArguments {
        int degrees = 0;
        QString outputPath;
        QList<int> pageIndices;
        QString sourcePath;
    };
    QCoro::Task<QString> rotate(RotateArguments arguments) const;

    // One faint centred FreeText annotation with the text on every page. Calling
    // side: the text, trimmed, must hold 1 to 40 code points on one line, else
    // ArgumentError "La marca de agua debe tener entre 1 y 40 caracteres en una línea.".
    struct WatermarkArguments {
        QString outputPath;
        QString sourcePath;
        QString text;
    };
    QCoro::Task<QString> watermark(WatermarkArguments arguments) const;

    // An optimised copy: lossless (light), or with images brought down to 150 dpi
    // (strong, `reduceImages`). The copy is written even when it is not smaller;
    // whether to keep it is the caller's choice.
    struct CompressArguments {
        QString outputPath;
        bool reduceImages = false;
        QString sourcePath;
    };
    QCoro::Task<PdfCompressionCopy> compress(CompressArguments arguments) const;

    // ---- the helpers, blocking, for worker threads ----

    // The file's bytes; no regular file at the path (a blank path included):
    // FileSystemError "No se encuentra el PDF" with the path.
    static std::shared_ptr<pdf::Bytes> _read(const QString& sourcePath);
    // A document without pages or an empty list: ArgumentError without a name "El PDF
    // no contiene las páginas seleccionadas."; then the first index outside the
    // document: RangeError "pageIndices". Repeats are no error here.
    static void _checkPages(pdf::PdfDocument& document, const QList<int>& pageIndices);
    // A signed document: UnsupportedError "Este PDF tiene una firma digital.
    // Modificarlo podría invalidarla.".
    static void _rejectSigned(pdf::PdfDocument& document);
    // Writes the bytes as a new file at the output path; the path written.
    static QString _save(const QString& outputPath, const pdf::Bytes& bytes);
    // The watermark on every page of the document, recorded in `editor`: the text
    // (trimmed, checked by the caller) centred in a box 0.8 of the crop box wide.
    // Engine failures pass unchanged.
    static void _stampWatermark(pdf::PdfDocument& document, pdf::PdfEditor& editor, const QString& text);
    // Code points of a text (a surrogate pair counts once).
    static int _codePoints(const QString& text);
};

}  // namespace quorvel
