#pragma once
// What the viewer learns about a file from the PDF engine before it shows it:
// the geometry of every page, whether the author allows copying text, and, for a
// file with form fields, a display copy with the fields drawn into their pages.
//
// The rendering library draws annotations but not form field widgets, so a filled
// form would show empty boxes. The display copy has each widget's normal
// appearance drawn into the page content by the editing engine (appearances made
// afresh where the file asks for it or a widget has none); it lives in memory
// only and is never saved.
//
// Runs on a worker thread; touches no files.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/viewer/pdf_page_geometry.h"
#include "pdf_objects/bytes.h"

namespace quorvel {

struct PdfViewInspectionOptions {
    // Read the boxes and turn of every page (the viewer lays them all out); a
    // single-page render needs only the page it draws.
    bool allPages = true;
    // The one page to read when allPages is false (0-based).
    int page = 0;
};

struct PdfViewInspection {
    // Every page with allPages; empty when the engine cannot read the file (the
    // caller then asks the rendering library for the sizes).
    std::vector<PdfPageGeometry> pages;
    // With allPages false: the one page asked for, when the engine could read it.
    std::optional<PdfPageGeometry> requestedPage;
    // False when the file is encrypted, its permissions withhold copying and the
    // empty password did not open it as its owner; also when it is encrypted in a
    // way the engine cannot read.
    bool allowsCopy = true;
    // The bytes to show instead of the file's own, or null.
    std::shared_ptr<pdf::Bytes> displayCopy;
};

// Never throws for damaged input: what cannot be read is left at its default.
PdfViewInspection inspectPdfForViewing(const std::shared_ptr<const pdf::Bytes>& bytes,
                                       const PdfViewInspectionOptions& options = {});

// Overwrites the buffer with zeros and empties it.
void wipeBytes(pdf::Bytes& bytes);

}  // namespace quorvel
