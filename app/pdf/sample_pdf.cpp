/*
 * Builds a one-page guide in memory and returns it as PDF bytes. buildSamplePdf opens a blank
 * document and has a PdfEditor stamp the entries of guideLines on it, moving down the page. Text,
 * sizes, colours and spacing all come from that table, and editing it changes the resulting bytes.
 */
#include "app/pdf/sample_pdf.h"

#include <string>
#include <vector>

#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_stamping.h"
#include "pdf_model/blank_document.h"
#include "pdf_model/document.h"
#include "pdf_model/form_formats.h"

namespace quorvel {

namespace {

struct Line {
    std::u16string text;
    double size;
    std::uint32_t colour;
    // Space above the line, on top of its own size: the second line moves down 14 + 18 = 32.
    double gapBefore;
};

// What the guide says, top to bottom.
const std::vector<Line>& guideLines() {
    static const std::vector<Line> lines = {
        {u"PDF QUORVEL", 30, 0x1F4E8C, 0},
        {u"Guía de ejemplo", 18, 0x073A70, 14},
        {u"Este documento está guardado en tu biblioteca. Probá con él lo que hace el programa:", 11, 0x333333, 28},
        {u"• Leer: acercá, buscá texto y recorré las páginas.", 11, 0x333333, 14},
        {u"• Editar: agregá texto, notas, resaltados, imágenes y tu firma.", 11, 0x333333, 8},
        {u"• Organizar: girá, dividí, uní, reordená y comprimí páginas.", 11, 0x333333, 8},
        {u"• Convertir: de PDF a Word, Excel o imágenes, y de Word o imágenes a PDF.", 11, 0x333333, 8},
        {u"• Imprimir y compartir: en hojas A4 o como documento de identidad.", 11, 0x333333, 8},
        {u"• Bóveda: guardá tus PDF privados cifrados y abrilos con tu PIN.", 11, 0x333333, 8},
        {u"Tus cambios se guardan siempre como una copia nueva; este ejemplo no se modifica.", 11, 0x555555, 22},
    };
    return lines;
}

}  // namespace

pdf::Bytes buildSamplePdf() {
    auto document = pdf::PdfDocument::open(pdf::PdfBlankDocument::create(pdf::PdfPageSize{595.28, 841.89}));
    // A fixed clock: the guide's bytes (and so its library id) are the same on every run.
    pdf::PdfEditor editor(*document, [] { return pdf::PdfLocalDateTime{2026, 1, 1, 0, 0, 0}; });
    editor.stampPage([](pdf::PdfStamp& stamp) {
        pdf::CosDictionary fonts = stamp._subDictionary("Font");
        // Registers the font under F1 in the page's resources; the font call below refers to it by
        // that name.
        for (const auto& [name, value] : pdf::PdfEditor::_helvetica("F1")) fonts.set(name.name(), value);
        // PDF heights grow upwards, so y starts at 751.89 and shrinks: the first baseline is at
        // 721.89, the second at 689.89.
        double y = 841.89 - 90;
        for (const Line& line : guideLines()) {
            y -= line.gapBefore + line.size;
            stamp.writer.beginText();
            stamp.writer.fillColor(line.colour);
            stamp.writer.font("F1", line.size);
            // Td moves relative to the current line start, which beginText resets. Sharing one
            // text object between lines would add the offsets up.
            stamp.writer.op("Td", {72, y});
            stamp.writer.showText(line.text);
            stamp.writer.endText();
        }
    });
    return editor.save();
}

}  // namespace quorvel
