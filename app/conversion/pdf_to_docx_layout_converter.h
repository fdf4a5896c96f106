#pragma once
// The Word layout of a PDF: for each page its size, its text lines as positioned
// text boxes, and a picture of the page with every text object taken out, so the
// text shows once, as editable text over the picture.
//
// Because the text is taken out of the picture and laid over it again, every page
// on which that could change what the page shows is refused, and with it the whole
// document: turned pages, outlined or clipping text, text under a transform other
// than a positive scale along the axes, text under a clip that is not a plain
// rectangle or that the text overflows, and documents beyond fixed limits.
//
// Failures: UnsupportedError (the page holds something the layout cannot carry),
// FormatError (content outside the limits or unreadable), StateError (cancelled,
// or the engine failed), each with one of the messages below.

#include <QCoroTask>
#include <functional>
#include <memory>
#include <vector>

#include "app/conversion/pdf_word_layout.h"
#include "pdf_objects/bytes.h"

namespace quorvel {

// Messages of the extraction, word for word.
namespace docx_layout_messages {
// StateError
inline constexpr const char* kCancelled = "The Word conversion was cancelled";
inline constexpr const char* kEngineFailed = "The PDF engine could not prepare editable Word content";
inline constexpr const char* kPasswordProtected = "The PDF is protected with a password";
// UnsupportedError
inline constexpr const char* kNoEditableText = "The PDF contains no extractable editable text";
inline constexpr const char* kRotatedPage = "Rotated PDF pages need another Word engine";
inline constexpr const char* kOutlinedText = "Outlined or clipping PDF text is not supported";
inline constexpr const char* kNoUnicode = "The PDF font has no reliable Unicode mapping";
inline constexpr const char* kTransformedText = "Transformed PDF text needs another Word engine";
inline constexpr const char* kTextSize = "The PDF text has an unsupported effective size";
inline constexpr const char* kFontUnidentified = "The PDF font could not be identified";
inline constexpr const char* kClippingText = "Clipping PDF text cannot be removed safely";
inline constexpr const char* kClipNotVerified = "The PDF clipping geometry could not be verified";
inline constexpr const char* kNonRectangularClip = "The PDF has a non-rectangular text clip";
inline constexpr const char* kOutsideClip = "The PDF text is partly outside its clipping rectangle";
inline constexpr const char* kClipTransform = "The PDF text clip has an unsupported transform";
inline constexpr const char* kUnrepresentable = "The PDF contains text this editable Word engine cannot represent";
// FormatError
inline constexpr const char* kSourceLimit = "The PDF exceeds the editable Word limit";
inline constexpr const char* kPageCount = "The PDF has too many or no pages";
inline constexpr const char* kTooMuchText = "The PDF has too much editable text";
inline constexpr const char* kArtworkLimit = "The Word artwork exceeds the limit";
inline constexpr const char* kNotExtracted = "The PDF content could not be extracted for editable Word";
inline constexpr const char* kPageNotOpened = "The PDF page could not be opened";
inline constexpr const char* kPageSize = "The PDF page has an unsupported size";
inline constexpr const char* kTooMuchPageText = "The PDF page has too much editable text";
inline constexpr const char* kCharacterCoordinates = "The PDF character coordinates are invalid";
inline constexpr const char* kLineTooLong = "The PDF text line exceeds the Word limit";
inline constexpr const char* kFontNameEncoding = "The PDF font name is not valid UTF-8";
inline constexpr const char* kTextNotSeparable = "The PDF text could not be separated from artwork";
inline constexpr const char* kArtworkNotRendered = "The Word artwork could not be rendered";
inline constexpr const char* kArtworkNotInitialized = "The Word artwork could not be initialized";
inline constexpr const char* kTooManyNestedForms = "The PDF artwork has too many nested forms";
inline constexpr const char* kTooManyObjects = "The PDF artwork has too many objects";
inline constexpr const char* kRecursiveForm = "The PDF artwork contains a recursive form";
}  // namespace docx_layout_messages

// Limits of the extraction.
inline constexpr std::int64_t kMaxDocxSourceBytes = 67108864;
inline constexpr std::int64_t kMaxDocxPages = 128;
inline constexpr std::int64_t kMaxDocxCharacters = 400000;
inline constexpr std::int64_t kMaxDocxPageCharacters = 60000;
inline constexpr std::int64_t kMaxDocxArtworkBytes = 134217728;

class PdfToDocxLayoutConverter {
public:
    // One page for each page of the PDF, in page order, each with its background
    // PNG. The engine work of a page runs in a worker that opens its own document
    // over the shared, unchanged bytes; `canContinue` (may be empty) is asked on the
    // calling thread before each page, before each picture is encoded and at both
    // ends. Raw pixels of a page are zero-filled as soon as they are encoded; on
    // failure every picture made so far is zero-filled too.
    QCoro::Task<std::vector<PdfWordLayoutPage>> extract(std::shared_ptr<const pdf::Bytes> sourceBytes,
                                                        std::function<bool()> canContinue) const;
};

}  // namespace quorvel
