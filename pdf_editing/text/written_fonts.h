#pragma once
// The fonts that text the editor writes is drawn in, as a document embeds them:
// each program cut down to the glyphs written.

#include <map>
#include <string>

#include "pdf_model/font_embedder.h"
#include "pdf_objects/objects.h"

namespace pdf {

// Adds the font's objects (PdfEmbeddedFont::buildResource) with its program cut
// down to the glyphs written so far, glyph ids kept, under a subset tag; with
// the whole program when it does not cut down. { resource name: reference }.
// With a cache, a font of the same program, name, glyphs and text already added
// is used again.
CosDictionary pdfEmbedWrittenFont(const PdfEmbeddedFont& font, const PdfAddObject& add,
                                  std::map<std::string, CosDictionary>* cache = nullptr);

}  // namespace pdf
