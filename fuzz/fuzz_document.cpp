// Whole-document target: open (with recovery), resolve every object, decode
// every stream, resolve the catalog.
#include <cstdint>

#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<pdf::CosDocument> doc;
    try {
        doc = pdf::CosDocument::_open(pdf::Bytes(data, data + size));
    } catch (const pdf::CosDataException&) {
        // Input that cannot be opened ends the run normally, before doc is used.
        return 0;
    }
    const auto entries = doc->xrefEntries().inOrder();
    for (const auto& [number, entry] : entries) {
        // Catching inside the loop lets the walk go on to the next entry after an object fails to
        // parse or decode.
        try {
            pdf::CosObject object = doc->getObject(number, entry.generation);
            (void)object.toString();
            if (auto stream = object.asStream()) doc->decodeStreamData(*stream);
        } catch (const pdf::CosDataException&) {
        }
    }
    // A separate try, so the catalog is reached whatever the objects did; if it throws,
    // declaredSize is skipped.
    try {
        (void)doc->catalog();
        (void)doc->declaredSize();
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
