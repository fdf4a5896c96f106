#pragma once
// A document held in memory for font tests: objects registered under numbers of
// their own, references that resolve through the document, and stream data that
// decodes through its filters.

#include <memory>

#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf::test {

class MemoryDocument {
public:
    MemoryDocument()
        : document_(std::make_unique<CosDocument>(std::make_shared<const Bytes>(), 0, CosXrefEntries(),
                                                  CosDictionary(), 0)) {}

    CosDocument& document() { return *document_; }
    operator CosDocument&() { return *document_; }  // NOLINT: tests hand it where a document is wanted

    CosReference add(const CosObject& object) {
        CosReference reference{next_++, 0};
        document_->adoptObject(reference, object);
        return reference;
    }
    // A reference to an object number that is set later (or never).
    CosReference reserve() { return CosReference{next_++, 0}; }
    void set(CosReference reference, const CosObject& object) { document_->adoptObject(reference, object); }
    CosObject resolve(const std::optional<CosObject>& value) { return document_->resolve(value); }

private:
    std::unique_ptr<CosDocument> document_;
    std::int64_t next_ = 1;
};

inline CosStream rawStream(const Bytes& data) {
    CosDictionary d;
    d.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    return CosStream(d, SharedBytes(data));
}

inline CosArray arrayOf(std::initializer_list<CosObject> items) { return CosArray(std::vector<CosObject>(items)); }

}  // namespace pdf::test

namespace pdf::test {

inline CosDictionary dictOf(std::initializer_list<std::pair<std::string_view, CosObject>> entries) {
    CosDictionary d;
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}
inline CosName nameOf(std::string_view n) { return CosName(n); }
inline CosObject integer(std::int64_t v) { return CosInteger{v}; }
inline CosObject real(double v) { return CosReal{v}; }
inline CosObject ref(CosReference r) { return CosObject(r); }

}  // namespace pdf::test
