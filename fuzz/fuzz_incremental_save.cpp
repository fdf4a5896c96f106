// A whole document: open it, set /Info /Title, save an incremental update and
// open that again; then compact it (with recompression) and open the copy.
//
// Whatever opened must save into bytes that start with the loaded bytes, open
// again without a rebuild of their cross-reference data, and read back the new
// title; a compacted copy must open as written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pdf_objects/compactor.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/updater.h"

using namespace pdf;

namespace {

const char16_t kTitle[] = u"T\u00EDtulo \u2713";

void check(bool condition) {
    if (!condition) std::abort();
}

void setTitle(CosDocument& doc, CosIncrementalUpdater& updater) {
    const CosString title = CosString::fromText(kTitle);
    const std::optional<CosObject> infoValue = doc.trailer()["Info"];
    std::optional<CosDictionary> info = doc.resolve(infoValue).asDictionary();
    if (info && doc.referenceTo(*info)) {
        info->set("Title", title);
        updater.markChanged(*info);
    } else if (info && infoValue->isDictionary()) {
        info->set("Title", title);
    } else {
        CosDictionary created;
        created.set("Title", title);
        CosDictionary trailer = doc.trailer();
        trailer.set("Info", updater.addObject(created));
    }
}

void compactAndReopen(CosDocument& doc, bool recompress) {
    const std::optional<CosObject> root = doc.trailer()["Root"];
    if (doc.securityHandler() || !root || !root->isReference()) return;
    CosCompactionResult result;
    try {
        result = CosCompactor(doc, {recompress}).run();
    } catch (const CosDataException&) {
        return;  // a reference cycle, for one
    }
    std::unique_ptr<CosDocument> copy = CosDocument::_open(std::move(result.bytes));
    check(!copy->recovered());
    check(copy->catalog().isDictionary());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto loaded = std::make_shared<const Bytes>(data, data + size);
    std::unique_ptr<CosDocument> doc;
    try {
        doc = CosDocument::_open(loaded);
        doc->catalog();
    } catch (const CosDataException&) {
        return 0;
    }

    Bytes saved;
    try {
        CosIncrementalUpdater updater(*doc);
        setTitle(*doc, updater);
        saved = updater.save();
    } catch (const CosDataException&) {
        return 0;  // an encrypted payload that does not decrypt, a generation too large
    } catch (const std::length_error&) {
        return 0;
    }
    check(saved.size() > size && std::memcmp(saved.data(), data, size) == 0);

    std::unique_ptr<CosDocument> again = CosDocument::_open(std::move(saved));
    check(!again->recovered());
    const CosObject title = again->resolve(again->resolve(again->trailer()["Info"]).asDictionary().value()["Title"]);
    check(title.isString() && title.asString()->text() == kTitle);

    compactAndReopen(*again, size % 2 == 1);
    return 0;
}
