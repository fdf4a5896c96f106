/*
 * Keeps PDF objects in a hash map so that font code can read them through the PdfFontSource
 * interface. add and set file an object under its number and, when it has an identity, file the
 * reference under that identity too. resolve reads the first map and referenceTo the second, while
 * decodeStreamData goes through resolve to find a stream's filter. The free functions at the end
 * build the small objects that tests put in.
 */
#pragma once
// An in-memory object store for font tests: numbered objects, references that
// resolve through it, and stream data that is either raw or Flate-compressed.

#include <zlib.h>

#include <unordered_map>

#include "pdf_model/font_source.h"
#include "pdf_objects/exceptions.h"

namespace pdf::test {

class MemoryFontSource : public PdfFontSource {
public:
    using PdfFontSource::resolve;

    CosReference add(const CosObject& object) {
        CosReference reference{next_++, 0};
        objects_[reference.objectNumber] = object;
        // Objects without an identity stay out of this map, since they would all land on the null
        // key and overwrite each other.
        if (object.identity()) identities_[object.identity()] = reference;
        return reference;
    }
    // A reference to an object number that is set later (or never).
    CosReference reserve() { return CosReference{next_++, 0}; }
    void set(CosReference reference, const CosObject& object) {
        objects_[reference.objectNumber] = object;
        if (object.identity()) identities_[object.identity()] = reference;
    }

    // Follows a chain of references by object number alone; the generation is ignored. A number
    // nothing was stored under yields an empty CosObject, which ends the loop. Up to 1002 hops are
    // followed, and a chain still unresolved after that counts as a cycle.
    CosObject resolve(const CosObject& value) override {
        CosObject current = value;
        for (int steps = 0; current.isReference(); ++steps) {
            if (steps > 1001) throw CosParseException("reference cycle");
            auto it = objects_.find(current.asReference()->objectNumber);
            current = it == objects_.end() ? CosObject() : it->second;
        }
        return current;
    }

    Bytes decodeStreamData(const CosStream& stream) override {
        CosObject filter = resolve(stream.dictionary()["Filter"]);
        if (filter.isNull()) return stream.data().toBytes();
        if (!filter.isName("FlateDecode")) throw UnsupportedFilterException(filter.toString());
        // The buffer is also the limit: data that inflates to more than 67,108,864 bytes makes
        // uncompress fail and ends in the exception below. size goes in as the capacity and comes
        // back as the decoded length, which the resize then applies.
        Bytes out(64 << 20);
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, stream.data().data(), static_cast<uLong>(stream.data().size())) != Z_OK)
            throw CosFormatException("bad zlib data");
        out.resize(size);
        return out;
    }

    std::optional<CosReference> referenceTo(const CosObject& object) const override {
        auto it = identities_.find(object.identity());
        if (!object.identity() || it == identities_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::int64_t next_ = 1;
    std::unordered_map<std::int64_t, CosObject> objects_;
    std::unordered_map<const void*, CosReference> identities_;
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
