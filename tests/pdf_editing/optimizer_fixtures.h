/*
 * Makes whole PDFs in memory from computed pixels and short content texts. A raster is encoded as
 * JPEG or deflated and wrapped in an image stream; OptimizerTestPdf::add turns that into a
 * reference, which xobjects() names in a page's resources. The class keeps its catalog, page node
 * and kids array at hand, so tests can go on changing them until bytes() serialises the document
 * or open() parses those bytes again.
 */
#pragma once
// Documents and images for the optimiser's tests: a small writer of pages over
// CosDocumentBuilder, and JPEG and raw images made here.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../pdf_model/memory_document.h"
#include "pdf_editing/optimizer/jpeg_codec.h"
#include "pdf_model/document.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf::test {

// Smooth colour gradients with a fine ripple: photo-like, so that a JPEG of it
// at high quality shrinks a lot when halved and re-encoded.
inline RasterImage testRaster(std::int64_t width, std::int64_t height, int channels) {
    RasterImage image{width, height, channels, {}};
    image.pixels.resize(static_cast<std::size_t>(width * height * channels));
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const double ripple = 20 * std::sin(static_cast<double>(x * 7 + y * 3) / 9.0);
            for (int c = 0; c < channels; ++c) {
                // With width 100, the RGB pixel at x = 50, y = 0 has a ripple of 20 * sin(350 /
                // 9), about 18.6, and becomes 146, 18, 146.
                const double base = c == 0 ? 255.0 * x / width : c == 1 ? 255.0 * y / height : 128.0;
                // The ripple can push a value up to 20 past either end, and converting an
                // out-of-range double to uint8_t is undefined, so the clamp comes before the cast.
                image.pixels[i++] = static_cast<std::uint8_t>(std::clamp(base + ripple, 0.0, 255.0));
            }
        }
    }
    return image;
}

inline Bytes testJpeg(std::int64_t width, std::int64_t height, int channels, int quality = 95) {
    return encodeJpeg(testRaster(width, height, channels), quality);
}

inline CosStream streamWith(Bytes data, std::initializer_list<std::pair<std::string_view, CosObject>> entries = {}) {
    CosDictionary d = dictOf(entries);
    // Set after the entries, so it replaces a /Length among them, and before the next line moves
    // the bytes away.
    d.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    return CosStream(d, SharedBytes(std::move(data)));
}

inline CosStream contentOf(std::string_view text) {
    return streamWith(bytesOf(text), {});
}

// An image XObject: DCT for a JPEG, Flate for raw samples.
inline CosStream jpegImage(Bytes jpeg, std::int64_t width, std::int64_t height, bool gray = false) {
    // The size and colour space are written as given, not read from the JPEG: pass the figures it
    // was encoded with, and gray for one channel.
    return streamWith(std::move(jpeg), {{"Type", nameOf("XObject")},
                                        {"Subtype", nameOf("Image")},
                                        {"Width", integer(width)},
                                        {"Height", integer(height)},
                                        {"ColorSpace", nameOf(gray ? "DeviceGray" : "DeviceRGB")},
                                        {"BitsPerComponent", integer(8)},
                                        {"Filter", nameOf("DCTDecode")}});
}

inline CosStream flateImage(const Bytes& samples, std::int64_t width, std::int64_t height, bool gray) {
    // Rows are unpadded, one byte per sample: 10 by 10 pixels take 100 bytes in gray and 300 in
    // RGB.
    return streamWith(deflateZlib(samples, 6), {{"Type", nameOf("XObject")},
                                                {"Subtype", nameOf("Image")},
                                                {"Width", integer(width)},
                                                {"Height", integer(height)},
                                                {"ColorSpace", nameOf(gray ? "DeviceGray" : "DeviceRGB")},
                                                {"BitsPerComponent", integer(8)},
                                                {"Filter", nameOf("FlateDecode")}});
}

// A document written to bytes and opened again, as the passes meet files.
class OptimizerTestPdf {
public:
    OptimizerTestPdf() {
        // Both are added while still empty, since the entries below and each page's /Parent need
        // their references. Later changes, down to /Count in bytes(), rely on the writer holding
        // these same dictionaries and not snapshots.
        catalogRef_ = writer_.add(catalog_);
        pagesRef_ = writer_.add(pages_);
        catalog_.set("Type", CosName("Catalog"));
        catalog_.set("Pages", pagesRef_);
        pages_.set("Type", CosName("Pages"));
        pages_.set("Kids", kids_);
    }
    CosReference add(const CosObject& object) { return writer_.add(object); }
    CosDictionary& catalog() { return catalog_; }
    CosDictionary& pagesNode() { return pages_; }
    void setInfo(const CosDictionary& info) { info_ = writer_.add(info); }

    CosDictionary addPage(std::string_view content, const CosDictionary& resources,
                          std::initializer_list<std::pair<std::string_view, CosObject>> extra = {},
                          double width = 612, double height = 792) {
        return addPageOver(ref(add(contentOf(content))), resources, extra, width, height);
    }
    // A page over a given /Contents value: a stream reference or an array of them.
    CosDictionary addPageOver(const CosObject& contents, const CosDictionary& resources,
                              std::initializer_list<std::pair<std::string_view, CosObject>> extra = {},
                              double width = 612, double height = 792) {
        CosDictionary page = dictOf({{"Type", nameOf("Page")},
                                     {"Parent", ref(pagesRef_)},
                                     {"MediaBox", arrayOf({integer(0), integer(0), real(width), real(height)})},
                                     {"Resources", resources},
                                     {"Contents", contents}});
        // Applied last, so an extra entry can replace a default such as /MediaBox.
        for (const auto& [key, value] : extra) page.set(key, value);
        kids_.push(ref(add(page)));
        return page;
    }

    Bytes bytes() {
        // Every page hangs directly under this one node, so the number of kids is also the number
        // of pages. Pages must be added before this runs.
        pages_.set("Count", CosInteger{static_cast<std::int64_t>(kids_.size())});
        CosBuildOptions options;
        options.info = info_;
        return writer_.build(catalogRef_, options);
    }
    std::unique_ptr<PdfDocument> open() { return PdfDocument::open(bytes()); }

private:
    CosDocumentBuilder writer_;
    CosDictionary catalog_, pages_;
    CosArray kids_;
    CosReference catalogRef_, pagesRef_;
    std::optional<CosReference> info_;
};

inline CosDictionary xobjects(std::initializer_list<std::pair<std::string_view, CosObject>> entries) {
    return dictOf({{"XObject", dictOf(entries)}});
}

}  // namespace pdf::test
