#pragma once
// Edits decrypted Vault documents in memory: nothing is ever written to disk.
//
// Each operation takes the plaintext of a PDF and returns the bytes of a new PDF:
// the given bytes followed by one incremental update, or for compression an
// optimised copy. The given bytes are never changed; the result belongs to the
// caller (a SecretBytes, wiped when it goes). Every copy of the plaintext the
// editor makes for the engine is zero-filled before the call returns, on every
// path. The editor keeps nothing between calls: each opens its own document.
//
// Positions given and returned are PDF points from the lower-left corner of the
// page's crop box, x to the right and y upwards (the unrotated page).
//
// Calls are synchronous and run where they are called (the event loop of the Vault
// editor page). Refusals are the application's failure kinds with fixed Spanish
// messages; a damaged file is a FormatError with the engine's message.

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

#include "app/core/secret_bytes.h"
#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "app/pdf/pdf_text_hit_test.h"

namespace quorvel {

class VaultPdfEditor {
public:
    // Written into documents: text, frames and typed signatures.
    static constexpr std::uint32_t kInkColor = 0x1F3760;
    static constexpr double kFrameWidth = 1.2;

    // A drawn signature: strokes of points relative to the crop box.
    using Stroke = std::vector<PdfPoint>;

    // The optional style of a replaced text; all absent keeps the text's own.
    struct TextStyleChoice {
        std::optional<PdfOverlayFont> font;
        std::optional<double> fontSize;
        std::optional<bool> bold;
    };

    // The one instance the screens use.
    static const VaultPdfEditor& instance();

    // At least 1; a document without pages: FormatError "El PDF no contiene páginas.".
    int pageCount(QByteArrayView bytes) const;

    // The text element nearest to (x, y), within 3 points across and 4 points up or
    // down; of equals the one drawn later. Works on signed documents.
    std::optional<PdfInlineTextHit> findTextAt(QByteArrayView bytes, int pageIndex, double x, double y) const;

    // Rewrites the text of one element found by findTextAt, in place.
    SecretBytes replaceTextElement(QByteArrayView bytes, int pageIndex, int elementIndex, const QString& currentText,
                                   const QString& newText, const TextStyleChoice& style = {}) const;

    // A FreeText box whose top-left corner is at (x, y), about half the page wide.
    SecretBytes addText(QByteArrayView bytes, const PdfOverlayText& text, int pageIndex, double pageWidth,
                        double pageHeight, double x, double y) const;

    // A typed signature (it wins when given and not blank) in Times-Italic filling
    // the box, or the strokes as one ink annotation.
    SecretBytes addVisualSignature(QByteArrayView bytes, int pageIndex, const std::vector<Stroke>& strokes,
                                   const std::optional<QString>& typedText, double left, double bottom, double width,
                                   double height) const;

    // A JPEG or PNG image scaled into the box (top-left corner at left, top) with
    // its proportions kept, and kept inside the crop box.
    SecretBytes addImageStamp(QByteArrayView bytes, QByteArrayView imageBytes, int pageIndex, double left, double top,
                              double width, double height) const;

    // A faint centred text on every page.
    SecretBytes watermark(QByteArrayView bytes, const QString& text) const;

    // Turns one page by 90, 180 or 270 degrees more.
    SecretBytes rotate(QByteArrayView bytes, int degrees, int pageIndex) const;

    // The optimiser's lossless pass; a copy of the input when that is not smaller.
    SecretBytes compress(QByteArrayView bytes) const;
};

}  // namespace quorvel
