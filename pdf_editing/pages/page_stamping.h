#pragma once
// Drawing new content on top of page 0 (PdfEditor::stampPage): the caller draws
// through a PdfStamp, and what it drew is appended as a new content stream.

#include <string>
#include <utility>

#include "pdf_model/content_writer.h"
#include "pdf_model/image.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfEditor;

// A drawing context over a page, valid only during the drawing call that
// stampPage makes.
class PdfStamp {
public:
    PdfStamp(const PdfStamp&) = delete;
    PdfStamp& operator=(const PdfStamp&) = delete;

    PdfEditor& editor;
    // The page's own resources, held directly in the page dictionary.
    CosDictionary resources;
    ContentWriter writer;

    // Draws the image stretched into the rectangle with lower-left corner (x, y)
    // and the given size, in PDF points. The image becomes an XObject named
    // "Im1", "Im2", ... (the first name the page's XObjects do not hold yet).
    void image(const PdfEmbeddableImage& image, double x, double y, double width, double height);

    // The page's /XObject dictionary, made private to the page.
    CosDictionary _xobjects();
    // The category dictionary held directly in resources; a shared one is copied first.
    CosDictionary _subDictionary(std::string_view key);
    static std::string _freeName(const CosDictionary& dictionary);

private:
    friend class PdfEditor;
    PdfStamp(PdfEditor& editor, CosDictionary resources) : editor(editor), resources(std::move(resources)) {}
};

// A new stream of the text's bytes whose dictionary holds only /Length.
CosStream _stream(std::string_view text);

}  // namespace pdf
