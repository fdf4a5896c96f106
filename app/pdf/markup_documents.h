#pragma once
// Steps the markup services share inside their workers: reading the source,
// opening it, finding a page and its frame, refusing signed documents. Blocking;
// for worker threads only. Failures are the application's kinds (the engine's
// are translated, see pdf_failures.h).

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"

namespace pdf {
class PdfDocument;
class PdfEditor;
class PdfPage;
class PdfRect;
}  // namespace pdf

namespace quorvel::markup {

// The document over the bytes; a file that does not open is a FormatError.
std::unique_ptr<pdf::PdfDocument> openDocument(std::shared_ptr<const pdf::Bytes> bytes);
// The page at a 0-based index; outside the document: RangeError "pageIndex".
std::shared_ptr<pdf::PdfPage> pageAt(pdf::PdfDocument& document, int pageIndex);
// Editing text or adding content would break a digital signature: refused with
// UnsupportedError "Este PDF tiene una firma digital. Editarlo podría invalidarla.".
void rejectSigned(pdf::PdfDocument& document);

// The page's crop box and rotation as the viewer's page frame, and the crop box's
// lower-left corner in page space (what turns viewer coordinates into page space).
PdfPageFrame frameOf(const pdf::PdfPage& page);
PdfPoint cropOrigin(const pdf::PdfPage& page);

// The text editor and the overlay editor: anything at the output path is refused
// with FileSystemError "El destino ya existe" (links are not followed).
extern const QString kDestinationExists;
void refuseExistingOutput(const QString& outputPath);

// A font size outside 6..72 points, for added and replaced text alike.
extern const QString kFontSizeOutOfRange;
// A new text that the line holds only by covering the text beside it.
extern const QString kTextDoesNotFit;
// An added text whose lines need more than the page's height.
extern const QString kTextTallerThanPage;

// How far outside the page's media box anything placed may reach, in points: the
// largest page side readers accept. Coordinates beyond it are no position on any
// page, and numbers like 1e300 would be written as digits no reader takes back.
inline constexpr double kReachBeyondPage = 14400;
// A placement beyond that reach, for text boxes and images alike.
extern const QString kPlacementOutOfReach;
// True when both corners of the rectangle (page space) are finite and within reach
// of the page's media box.
bool withinReach(const pdf::PdfPage& page, const pdf::PdfRect& rect);

// The standard font of an overlay font in its regular or bold face.
pdf::PdfStandardFont standardFontOf(PdfOverlayFont font, bool bold);

// A replacement of one line of page text, as the text editors take it.
struct TextReplacement {
    int pageIndex = 0;
    int elementIndex = 0;
    QString originalText;
    QString newText;
    // Absent: the text keeps its current font, size or weight.
    std::optional<PdfOverlayFont> font;
    std::optional<double> fontSize;
    std::optional<bool> bold;
};
// The checks made before any document is read: a blank or unchanged text
// ("Escribí un texto nuevo diferente."), more than one line ("Editá una sola línea
// de texto a la vez."), a size outside 6..72. ArgumentErrors.
void checkTextReplacement(const TextReplacement& replacement);
// A line's text as it is read: a page shows right-to-left words last letter
// first, and the editor starts from the text as it was typed.
std::u16string readingOrderOf(const std::u16string& shown);
// Rewrites the element in `editor`. An element that is no longer the text found:
// StateError "El texto cambió. Volvé a seleccionarlo en la página."; text the engine
// could not rewrite exactly once: StateError "No se pudo editar este texto en el
// PDF. ...", or ArgumentError kTextDoesNotFit when the text is too wide for the
// room before the next text on its line. Engine failures pass unchanged.
void replaceTextElement(pdf::PdfDocument& document, pdf::PdfEditor& editor, const TextReplacement& replacement);

// Reads and opens the source, refuses a signed document, runs `apply` with a fresh
// editor and writes the result as a new file at `outputPath` ("El destino ya
// existe" when one appeared meanwhile). Returns `outputPath`. With `pageFirst`,
// that page is checked before the signature.
QString editIntoNewFile(const QString& sourcePath, const QString& outputPath,
                        const std::function<void(pdf::PdfDocument&, pdf::PdfEditor&)>& apply,
                        std::optional<int> pageFirst = std::nullopt);

inline QByteArrayView viewOf(const pdf::Bytes& bytes) {
    return QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace quorvel::markup
