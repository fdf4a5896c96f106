#pragma once
// Puts new content on top of a page without touching the page's own content: a
// styled text box, a typed signature, an image. Each result is a new file (never
// over an existing one): the unchanged source followed by one incremental update
// that adds one annotation. The work runs in a worker over paths; a signed
// document is refused, the source is never modified.
//
// Positions are in the viewer's page frame (pdf_page_frame.h); `pageWidth` and
// `pageHeight` are the page's size as the viewer shows it. Boxes are laid out on
// the page as displayed (pdf_overlay_layout.h), so on a turned page the text and
// the image stay upright and the box's top-left corner is the one the user sees.

#include <QCoroTask>
#include <QString>
#include <cstdint>

#include "pdf_objects/bytes.h"

namespace quorvel {

// The font families offered for added or replaced text, in this order.
enum class PdfOverlayFont { helvetica, times, courier };

// "PdfOverlayFont.helvetica", ...
QString toString(PdfOverlayFont font);

// Styled text to add.
struct PdfOverlayText {
    // As typed; line feeds separate lines.
    QString text;
    PdfOverlayFont font = PdfOverlayFont::helvetica;
    // Points; 6 to 72.
    double size = 0;
    bool bold = false;
    bool underline = false;
    // A border around the box.
    bool frame = false;
};

class PdfOverlayEditor {
public:
    // Text, typed signatures and frames.
    static constexpr std::uint32_t kInkColor = 0x1F3760;
    static constexpr double kFrameWidth = 1.2;
    // An image file larger than this, or with more pixels, is refused before it is
    // decoded: 8192 x 8192 pixels is far beyond what a page needs, and a bigger
    // header is more likely a decompression bomb than a photo.
    static constexpr qint64 kMaxImageFileBytes = qint64{64} << 20;
    static constexpr qint64 kMaxImagePixels = qint64{1} << 26;
    // Nor more decoded bytes than an 8-bit picture with alpha at the pixel cap: a
    // PNG of 16-bit samples at 8192 x 8192 pixels takes twice that, half a minute
    // and most of a gigabyte to decode. Refused with "La imagen ocupa demasiado al
    // descomprimirla para insertarla.".
    static constexpr qint64 kMaxImageDecodedBytes = kMaxImagePixels * 4;

    // The bytes of a PNG or JPEG file, refused above the caps before anything
    // decodes them, then decoded whole: damaged or cut-off data are a FormatError
    // with the decoder's failure. A JPEG turned by its EXIF orientation comes back
    // upright (encoded again). Synchronous; the caller wipes them when they are
    // private. `loadStampImage` does the same on the PDF worker.
    static pdf::Bytes readStampImage(const QString& imagePath);
    static QCoro::Task<pdf::Bytes> loadStampImage(QString imagePath);

    struct AddTextArguments {
        QString sourcePath;
        QString outputPath;
        int pageIndex = 0;
        PdfOverlayText text;
        double pageWidth = 0;
        double pageHeight = 0;
        // The box's top-left corner (the tap of the inline editor).
        double x = 0;
        double y = 0;
    };
    // Refused: a blank text ("Escribí el texto que querés agregar."), a size outside
    // 6..72 ("El tamaño de letra debe estar entre 6 y 72."), an existing output ("El
    // destino ya existe"), a signed document, a page outside the document.
    QCoro::Task<QString> addText(AddTextArguments arguments) const;

    struct AddTypedSignatureArguments {
        QString sourcePath;
        QString outputPath;
        int pageIndex = 0;
        QString text;
        // The placed box, exactly where it is written.
        double left = 0;
        double bottom = 0;
        double width = 0;
        double height = 0;
    };
    // Times-Italic, as large as the box allows for the text. A blank text or a box
    // that is not finite and positive: "La firma escrita o su posición no son válidas.".
    QCoro::Task<QString> addTypedSignature(AddTypedSignatureArguments arguments) const;

    struct AddImageArguments {
        QString sourcePath;
        QString outputPath;
        int pageIndex = 0;
        // A JPEG or PNG file.
        QString imagePath;
        double pageWidth = 0;
        double pageHeight = 0;
        // The requested box: top-left corner (x, y), its width and height.
        double boxWidth = 0;
        double boxHeight = 0;
        double x = 0;
        double y = 0;
    };
    // The image fills the box with its proportions kept and stays on the page. A box
    // that is not finite and positive: "El tamaño de la imagen debe ser mayor que cero.".
    QCoro::Task<QString> addImage(AddImageArguments arguments) const;
};

}  // namespace quorvel
