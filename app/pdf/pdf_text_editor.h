#pragma once
// Rewrites one line of existing page text, found by the text hit test, inside the
// page content: the same font where it can write the new text, or a standard font
// of the chosen family, size and weight. The result is a new file (never over an
// existing one): the unchanged source followed by one incremental update. The
// arguments are checked on the calling side, the file work runs in a worker; a
// signed document is refused and the source is never modified.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/pdf/pdf_overlay_editor.h"

namespace quorvel {

class PdfTextEditor {
public:
    struct ReplaceArguments {
        QString sourcePath;
        QString outputPath;
        int pageIndex = 0;
        // PdfInlineTextHit::elementIndex and PdfInlineTextHit::text of the hit.
        int elementIndex = 0;
        QString originalText;
        QString newText;
        // Absent: the text keeps its current font, size or weight.
        std::optional<PdfOverlayFont> font;
        std::optional<double> fontSize;
        std::optional<bool> bold;
    };
    // Refused before any file is read: a blank or unchanged text ("Escribí un texto
    // nuevo diferente."), more than one line ("Editá una sola línea de texto a la
    // vez."), a size outside 6..72 ("El tamaño de letra debe estar entre 6 y 72."),
    // an existing output ("El destino ya existe"). In the worker: a page outside
    // the document ("pageIndex"), a signed document, an element that is no longer
    // the text found ("El texto cambió. Volvé a seleccionarlo en la página."), text
    // the engine could not rewrite exactly once. Returns the output path.
    QCoro::Task<QString> replaceTextElement(ReplaceArguments arguments) const;
};

}  // namespace quorvel
