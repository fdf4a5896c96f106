/*
 * Collects objects in memory and writes them out as a complete PDF with a classic cross-reference
 * table. An object's place in the list fixes its number, and its byte offset is noted just before
 * it is written, so the table can only follow the objects.
 */
#include "pdf_model/new_file_writer.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "pdf_objects/serializer.h"

namespace pdf {

namespace {
void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
}  // namespace

CosReference NewFileWriter::add(CosObject object) {
    objects_.push_back(std::move(object));
    // The size after the push is the new object's number: the first object gets 1, as number 0
    // belongs to the head of the free list.
    return CosReference{static_cast<std::int64_t>(objects_.size()), 0};
}

Bytes NewFileWriter::build(CosReference root) const {
    Bytes out;
    CosSerializer serializer(out, false);
    // The comment line of four bytes above 0x7F tells transfer tools the file is binary.
    appendText(out, "%PDF-1.7\n\x25\xE2\xE3\xCF\xD3\n");
    std::vector<std::size_t> offsets;
    offsets.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        offsets.push_back(out.size());
        serializer.writeIndirectObject(CosIndirectObject{static_cast<std::int64_t>(i + 1), 0, objects_[i]});
    }
    const std::size_t xref = out.size();
    appendText(out, "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n");
    for (const std::size_t offset : offsets) {
        char entry[32];
        // An entry must be exactly 20 bytes, because readers find entries by multiplication: 10
        // digits, a space, 5 digits, a space, the letter, a space and the newline.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        appendText(out, entry);
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The digest is taken before the trailer is appended, since the trailer contains the result.
    if (EVP_Digest(out.data(), out.size(), digest, &digestLength, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    const CosString id(Bytes(digest, digest + digestLength), true);
    CosDictionary trailer;
    // One more than the highest object number, so three objects give 4.
    trailer.set("Size", CosInteger{static_cast<std::int64_t>(objects_.size() + 1)});
    trailer.set("Root", root);
    trailer.set("ID", CosArray({id, id}));
    appendText(out, "trailer\n");
    serializer.writeObject(trailer);
    appendText(out, "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return out;
}

}  // namespace pdf
