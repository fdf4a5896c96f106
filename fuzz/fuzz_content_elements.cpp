/*
 * Runs the page content interpreter on arbitrary bytes against a fixed set of resources, so that
 * operators naming them reach the font and XObject code. Small helpers build the objects, and
 * Fixture registers them in an in-memory document and keeps the resource dictionary that refers to
 * them. The entry point builds a new fixture for each input, hands document and resources to
 * PdfPageElements and checks the elements that come back. A broken rule traps, while a
 * CosDataException counts as an ordinary refusal.
 */
#include <cstdint>
#include <memory>
#include <string>

#include "pdf_model/content_elements.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

// Interprets the input as page content over resources with a standard simple font
// (F1), a composite font with ToUnicode and /W (F2), a reference cycle (F3), a
// form XObject (Fm1) and an image XObject (Im1). The elements must be numbered in
// order, lie inside the operation list, and text must come with a placement.

namespace {

using namespace pdf;

CosDictionary dictOf(std::initializer_list<std::pair<std::string_view, CosObject>> entries) {
    CosDictionary d;
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}

CosArray arrayOf(std::initializer_list<CosObject> items) { return CosArray(std::vector<CosObject>(items)); }

CosStream streamOf(CosDictionary dictionary, std::string_view data) {
    // Length is taken from the data, so callers leave it out.
    dictionary.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    return CosStream(dictionary, SharedBytes(bytesOf(data)));
}

struct Fixture {
    // The document starts with no bytes and no cross-reference entries; its objects come in
    // through adoptObject.
    std::unique_ptr<CosDocument> document =
        std::make_unique<CosDocument>(std::make_shared<const Bytes>(), 0, CosXrefEntries(), CosDictionary(), 0);
    CosDictionary resources;
    // Numbering starts at 1 because object 0 is reserved in PDF.
    std::int64_t next = 1;

    // Returns the reference and not the object, so containers built from the result hold indirect
    // references.
    CosObject add(const CosObject& object) {
        const CosReference reference{next++, 0};
        document->adoptObject(reference, object);
        return reference;
    }

    // Objects are added before the ones that refer to them, since add() hands out the reference
    // needed.
    Fixture() {
        const CosObject helvetica = add(dictOf({{"Type", CosName("Font")},
                                                {"Subtype", CosName("Type1")},
                                                {"BaseFont", CosName("Helvetica")},
                                                {"Encoding", CosName("WinAnsiEncoding")}}));
        // Code 0001 maps to a surrogate pair, one character beyond 16 bits, and the range maps
        // 0100 to 01FF onto themselves.
        const CosObject toUnicode =
            add(streamOf(CosDictionary(),
                         "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                         "2 beginbfchar <0041> <0041> <0001> <D83DDE00> endbfchar\n"
                         "1 beginbfrange <0100> <01FF> <0100> endbfrange endcmap\n"));
        // W uses both of its forms: CID 0x41 gets width 500 from a list, CIDs 0x100 to 0x1FF share
        // 250, and the others fall back to 600.
        const CosObject descendant = add(dictOf({{"Type", CosName("Font")},
                                                 {"Subtype", CosName("CIDFontType2")},
                                                 {"DW", CosInteger{600}},
                                                 {"W", arrayOf({CosInteger{0x41}, arrayOf({CosInteger{500}}),
                                                                CosInteger{0x100}, CosInteger{0x1FF},
                                                                CosInteger{250}})}}));
        // Identity-H takes two bytes per code as the CID, so the bytes 00 41 select width 500 and
        // the text "A".
        const CosObject composite = add(dictOf({{"Type", CosName("Font")},
                                                {"Subtype", CosName("Type0")},
                                                {"Encoding", CosName("Identity-H")},
                                                {"DescendantFonts", arrayOf({descendant})},
                                                {"ToUnicode", toUnicode}}));
        // Both numbers are reserved before either object exists, because each object is just a
        // reference to the other.
        const CosReference a{next++, 0}, b{next++, 0};
        document->adoptObject(a, CosObject(b));
        document->adoptObject(b, CosObject(a));
        const CosObject form = add(streamOf(
            dictOf({{"Subtype", CosName("Form")},
                    {"BBox", arrayOf({CosInteger{0}, CosInteger{0}, CosInteger{50}, CosReal{20.5}})}}),
            "0 0 m 1 1 l S"));
        const CosObject image = add(streamOf(dictOf({{"Subtype", CosName("Image")}}), "x"));
        resources = dictOf({{"Font", dictOf({{"F1", helvetica}, {"F2", composite}, {"F3", CosObject(a)}})},
                            {"XObject", dictOf({{"Fm1", form}, {"Im1", image}})}});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture fixture;
    try {
        const PdfPageElements page = PdfPageElements::ofContent(*fixture.document, ByteView(data, size),
                                                                fixture.resources);
        const auto count = static_cast<std::int64_t>(page.operations.size());
        std::int64_t previousEnd = 0;
        for (std::size_t i = 0; i < page.elements().size(); ++i) {
            const PdfContentElement& e = page.elements()[i];
            if (e.index != static_cast<std::int64_t>(i)) __builtin_trap();
            // The operations form a half-open range that holds at least one entry: with a count of
            // 5, first 4 and end 5 is the last one allowed.
            if (e.firstOperation < 0 || e.firstOperation >= e.endOperation || e.endOperation > count) __builtin_trap();
            // Only the ends are compared, so ranges may overlap: ends 4, 4, 7 pass, while 4
            // followed by 3 traps.
            if (e.endOperation < previousEnd) __builtin_trap();
            // Text elements need both fields; other kinds may carry one of them but not both.
            if ((e.kind == PdfElementKind::text) != (e.text.has_value() && e.placement.has_value())) __builtin_trap();
            previousEnd = e.endOperation;
            (void)e.toString();
        }
        (void)page.serialize();
    } catch (const CosDataException&) {
    }
    return 0;
}
