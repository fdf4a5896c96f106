#pragma once
// The editor of one open document: every change made through it is recorded with
// its incremental updater and reaches the file in one incremental save.
//
// This is the part of the editor that form appearance generation uses; the
// editing operations come with the editing engine.

#include <memory>
#include <string_view>

#include "pdf_editing/compressor.h"
#include "pdf_model/form_editor.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/updater.h"

namespace pdf {

class PdfDocument;

class PdfEditor {
public:
    // The document must outlive the editor.
    explicit PdfEditor(PdfDocument& document, PdfLocalClock clock = pdfSystemLocalNow);
    PdfEditor(const PdfEditor&) = delete;
    PdfEditor& operator=(const PdfEditor&) = delete;

    PdfDocument& document() const { return document_; }
    CosIncrementalUpdater& updater() { return updater_; }
    // What the form-filling functions use of this editor.
    PdfFormFillingContext& formFilling() { return formFilling_; }

    // { resourceName: Helvetica } with WinAnsiEncoding, codes 32 to 255 and their
    // widths. Adds nothing to any document.
    static CosDictionary _helvetica(std::string_view resourceName);

    // The loaded bytes followed by one incremental update of everything recorded.
    Bytes save() { return updater_.save(); }

    // A new, compacted and optimised file of the document with the session's
    // edits; neither the session nor its document changes (see compressor.h).
    PdfCompressionResult compress(const PdfCompressionOptions& options);

private:
    PdfDocument& document_;
    CosIncrementalUpdater updater_;
    PdfFormFillingContext formFilling_;
};

}  // namespace pdf
