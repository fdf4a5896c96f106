#include "pdf_editing/editor.h"

#include "pdf_model/document.h"
#include "pdf_model/simple_font.h"

namespace pdf {

PdfEditor::PdfEditor(PdfDocument& document, PdfLocalClock clock)
    : document_(document),
      updater_(document.cosDocument()),
      formFilling_(document, updater_, &PdfEditor::_helvetica, std::move(clock)) {}

CosDictionary PdfEditor::_helvetica(std::string_view resourceName) {
    CosArray widths;
    for (std::int64_t width : PdfStandardFont(PdfStandardFont::helvetica).widths()) widths.push(CosInteger{width});
    CosDictionary font;
    font.set("Type", CosName("Font"));
    font.set("Subtype", CosName("Type1"));
    font.set("BaseFont", CosName("Helvetica"));
    font.set("Encoding", CosName("WinAnsiEncoding"));
    font.set("FirstChar", CosInteger{32});
    font.set("LastChar", CosInteger{255});
    font.set("Widths", widths);
    CosDictionary resources;
    resources.set(resourceName, font);
    return resources;
}

}  // namespace pdf
