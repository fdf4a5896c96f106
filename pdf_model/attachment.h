#pragma once
// Files attached to a document: those listed in the /Names /EmbeddedFiles name
// tree and those of FileAttachment annotations. Read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf_model/date_time.h"
#include "pdf_model/identity_set.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfDocument;

struct PdfEmbeddedFile {
    // The name-tree key it was listed under; none for an annotation's file.
    std::optional<std::u16string> key;
    // /UF when it is a string, else /F when that is one.
    std::optional<std::u16string> fileName;
    std::optional<std::u16string> description;
    // /EF /UF, else /EF /F, when it is a stream.
    std::optional<CosStream> stream;
    // From the stream: /Subtype when it is a name; /Params /Size when it is an integer.
    std::optional<std::string> subtype;
    std::optional<std::int64_t> size;
    std::optional<PdfDateTime> creationDate;
    std::optional<PdfDateTime> modificationDate;
    std::optional<Bytes> checksum;

    // An entry for every file specification dictionary, with or without an
    // embedded stream; none for anything else (a plain string included).
    static std::optional<PdfEmbeddedFile> _fromFilespec(PdfDocument& document, const CosObject& filespec,
                                                        std::optional<std::u16string> key);
    // A PDF date (D:YYYYMMDDHHmmSSOHH'mm') as UTC; none for no string or fewer
    // than four characters. Absent or non-numeric fields take their defaults.
    static std::optional<PdfDateTime> _parseDate(const CosObject& resolved);
};

class PdfAttachments {
public:
    // Walks every page for FileAttachment annotations, so it fails like the page
    // tree does ("catalog has no /Pages tree") even when the name tree is intact.
    static PdfAttachments of(PdfDocument& document);

    // In the order of the name tree.
    const std::vector<PdfEmbeddedFile>& embeddedFiles() const { return embeddedFiles_; }
    // In page order, then /Annots order.
    const std::vector<PdfEmbeddedFile>& annotationFiles() const { return annotationFiles_; }

    // Every pair of a name tree whose key is a string, as (key text, value as stored).
    static void _walkNameTree(CosDocument& document, const CosDictionary& node,
                              std::vector<std::pair<std::u16string, CosObject>>& out, detail::IdentitySet& visited);

private:
    std::vector<PdfEmbeddedFile> embeddedFiles_;
    std::vector<PdfEmbeddedFile> annotationFiles_;
};

}  // namespace pdf
