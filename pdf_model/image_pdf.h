#pragma once
// New documents of one page per image, each page the size of its image at
// a given resolution.

#include <vector>

#include "pdf_model/image.h"
#include "pdf_objects/bytes.h"

namespace pdf {

class PdfImageDocument {
public:
    // The bytes of a new PDF file, one page per image in list order. An empty
    // list, or a dpi that is not finite and positive, is a CosArgumentError.
    static Bytes fromImages(const std::vector<PdfEmbeddableImage>& images, double dpi);

    // Decodes every item (PdfEmbeddableImage::decode) in order, then
    // fromImages. The first image that fails to decode stops everything.
    static Bytes fromImageBytes(const std::vector<Bytes>& images, double dpi);
};

}  // namespace pdf
