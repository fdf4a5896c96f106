/*
 * Turns the added objects into file bytes in one forward pass: build() picks a form, and each
 * writer appends to a single buffer whose current size is the offset noted for the object written
 * next. The classic path lists those offsets in a table followed by a trailer. The compressed path
 * packs the objects that are not streams into object streams, writes the real streams after them,
 * and ends with a cross-reference stream that locates them all and itself. An offset must be read
 * before its object is written, and the identifier is hashed from the output so far.
 */
#include "pdf_objects/builder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <new>
#include <string>

#include "pdf_objects/filters/zlib_inflate_io.h"
#include "pdf_objects/serializer.h"
#include "pdf_objects/xref_writer.h"

namespace pdf {

namespace {

// Used when members stay in number order. A reader has to inflate a whole object stream to reach
// one member, so the limit bounds that cost.
constexpr std::size_t kObjectStreamCapacity = 128;
// Objects of one kind compress better the more of them share a stream; a
// thousand small ones still decode in a moment when a reader wants one.
constexpr std::size_t kGroupedObjectStreamCapacity = 1024;
// Object streams are long runs of near-identical dictionaries: past level 6 the
// match search slows down sharply on them (six times as long at 9) for a few
// percent of size.
constexpr int kDeflateLevel = 6;

// The file identifier: MD5 of everything written before it.
Bytes md5Of(const Bytes& bytes) {
    Bytes digest(16);
    unsigned int length = 0;
    // MD5 fills exactly the 16 bytes reserved above; any other length counts as a failure.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16)
        throw std::bad_alloc();  // OpenSSL fails only when it cannot allocate
    return digest;
}

CosArray fileIdentifier(const Bytes& written) {
    const Bytes digest = md5Of(written);
    // The first string is meant to stay with a file through later updates and the second to change
    // with each; in a new file both are the same.
    return CosArray({CosString(digest, true), CosString(digest, true)});
}

void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void appendDecimal(Bytes& out, std::int64_t value) {
    char digits[24];
    // The longest 64-bit value, with its sign, takes 20 characters, so 24 leave room and the
    // conversion cannot fail.
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.insert(out.end(), digits, end);
}

// A run of decimal digits as a number, saturating: only comparisons with small
// numbers are made.
std::uint64_t digitsValue(std::string_view digits) {
    std::uint64_t value = 0;
    // On overflow from_chars leaves the value untouched, here 0, which would make a huge number
    // compare as the smallest; the error code is therefore turned into the maximum below.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    return error == std::errc::result_out_of_range ? std::numeric_limits<std::uint64_t>::max() : value;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// What an object is, as far as its neighbours in an object stream are
// concerned: its /Type and /Subtype, else its first keys; for an array the kinds
// of its first two items (destinations start with a page and a fit name).
std::string kindOf(const CosObject& object) {
    // Built with push_back/append only: GCC 12 reports a false -Wrestrict on
    // operator+= after a literal assignment.
    std::string kind;
    const auto add = [&kind](char separator, std::string_view text) {
        kind.push_back(separator);
        kind.append(text.data(), text.size());
    };
    // The leading letter keeps the families apart when kinds are sorted: arrays (a) come first,
    // then dictionaries (d), then the rest (o).
    if (auto dictionary = object.asDictionary()) {
        kind.push_back('d');
        // Only values that are names count. A link annotation gives "d/Annot/Link"; an action with
        // just /S /URI gives "d/URI".
        for (const char* key : {"Type", "Subtype", "S"})
            if (auto value = (*dictionary)[key]; value && value->isName()) add('/', value->asName()->name());
        // Still only the "d", so no name was found above. The first two keys stand in, so that a
        // dictionary starting with /Count and /First gives "d Count First"; an empty one stays
        // "d".
        if (kind.size() == 1) {
            std::size_t keys = 0;
            for (const auto& [key, value] : *dictionary) {
                if (keys++ == 2) break;
                add(' ', key.name());
            }
        }
    } else if (auto array = object.asArray()) {
        kind.push_back('a');
        // Names are added as text and other items as the number of their kind, so destinations to
        // different pages with the same fit name share one kind. Shorter arrays add what they
        // have.
        for (std::size_t i = 0; i < std::min<std::size_t>(2, array->size()); ++i) {
            const CosObject& item = (*array)[i];
            if (auto name = item.asName())
                add(' ', name->name());
            else
                add(' ', std::to_string(static_cast<int>(item.kind())));
        }
    } else {
        add('o', std::to_string(static_cast<int>(object.kind())));
    }
    return kind;
}

}  // namespace

CosReference CosDocumentBuilder::add(const CosObject& object) {
    _objects.push_back(object);
    // The size after the append is the object's number, counted from 1. GraphCopier adds
    // containers while they are empty and fills them later, so contents are read only in build().
    return CosReference{static_cast<std::int64_t>(_objects.size()), 0};
}

Bytes CosDocumentBuilder::build(CosReference root, const CosBuildOptions& options) const {
    return options.objectStreams ? _buildCompressed(root, options) : _buildClassic(root, options);
}

void CosDocumentBuilder::_writeHeader(Bytes& out, std::string_view version) {
    appendText(out, "%PDF-");
    appendText(out, version);
    out.push_back('\n');
    // A comment of bytes above 0x7F tells transfer programs the file is binary.
    for (std::uint8_t byte : {0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0A}) out.push_back(byte);
}

std::string CosDocumentBuilder::_atLeast15(std::string_view version) {
    const std::size_t point = version.find('.');
    if (point == std::string_view::npos) return "1.7";
    const std::string_view major = version.substr(0, point);
    const std::string_view minor = version.substr(point + 1);
    if (!allDigits(major) || !allDigits(minor)) return "1.7";
    const std::uint64_t majorValue = digitsValue(major);
    // Minor versions compare as whole numbers, not as decimals: "1.10" has minor 10 and is kept,
    // as is "2.0", while "1.4" falls through to "1.5".
    if (majorValue > 1 || (majorValue == 1 && digitsValue(minor) > 4)) return std::string(version);
    return "1.5";
}

Bytes CosDocumentBuilder::_buildClassic(CosReference root, const CosBuildOptions& options) const {
    Bytes out;
    // Room for the stream data up front: a document of large images (photos) would
    // otherwise be copied again at every growth of the buffer.
    std::size_t streamBytes = 0;
    for (const CosObject& object : _objects)
        if (object.isStream()) streamBytes += object.asStream()->data().size();
    // Besides the stream data, this estimates 256 bytes for each object and 1024 for the rest; a
    // low estimate only costs a reallocation.
    out.reserve(streamBytes + 256 * _objects.size() + 1024);
    _writeHeader(out, options.version);
    CosSerializer writer(out, false);
    std::map<std::int64_t, std::int64_t> offsets;
    for (std::size_t i = 0; i < _objects.size(); ++i) {
        const auto number = static_cast<std::int64_t>(i + 1);
        // The offset must be taken before the object is appended. Numbers ascend, so the end of
        // the map is the right hint for each insertion.
        offsets.emplace_hint(offsets.end(), number, static_cast<std::int64_t>(out.size()));
        writer.writeIndirectObject({number, 0, _objects[i]});
    }
    const auto xrefOffset = static_cast<std::int64_t>(out.size());
    CosXrefTableWriter table(out);
    table.writeTable(offsets, [](std::int64_t) { return std::int64_t{0}; }, true);

    CosDictionary trailer;
    trailer.set("Size", CosInteger{static_cast<std::int64_t>(_objects.size()) + 1});
    trailer.set("Root", root);
    if (options.info) trailer.set("Info", *options.info);
    // Hashes what the buffer holds at this point, so the trailer that carries the identifier is
    // not part of its own digest.
    trailer.set("ID", fileIdentifier(out));
    table.writeTrailer(trailer);
    table.writeEpilogue(xrefOffset);
    return out;
}

Bytes CosDocumentBuilder::_buildCompressed(CosReference root, const CosBuildOptions& options) const {
    const auto count = static_cast<std::int64_t>(_objects.size());
    Bytes out;
    _writeHeader(out, _atLeast15(options.version));
    CosSerializer writer(out, true);

    std::vector<std::int64_t> members;
    // Streams are left out because the PDF format does not allow a stream inside an object stream;
    // they are written as objects of their own further down.
    for (std::int64_t number = 1; number <= count; ++number)
        if (!_objects[static_cast<std::size_t>(number - 1)].isStream()) members.push_back(number);
    if (options.groupObjectStreamsByKind) {
        std::vector<std::string> kinds(members.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            kinds[i] = kindOf(_objects[static_cast<std::size_t>(members[i] - 1)]);
        std::vector<std::size_t> order(members.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Positions are sorted rather than the members, so that the kinds still line up with them.
        // The stable sort keeps objects of one kind in number order.
        std::stable_sort(order.begin(), order.end(), [&kinds](std::size_t a, std::size_t b) { return kinds[a] < kinds[b]; });
        std::vector<std::int64_t> grouped;
        grouped.reserve(members.size());
        for (std::size_t i : order) grouped.push_back(members[i]);
        members = std::move(grouped);
    }
    // Grouped members are renumbered in their new order, streams after them, so
    // that the cross-reference rows of one object stream follow each other.
    std::vector<std::int64_t> renumbering;
    // Maps a number given by add() to the number in the file. The table is empty only when
    // grouping is off, since with grouping it has at least the unused entry 0.
    auto numberOf = [&renumbering](std::int64_t number) {
        return renumbering.empty() ? number : renumbering[static_cast<std::size_t>(number)];
    };
    if (options.groupObjectStreamsByKind) {
        renumbering.assign(static_cast<std::size_t>(count + 1), 0);
        std::int64_t next = 1;
        // If object 1 is a stream, 2 a dictionary and 3 an array, the members are ordered 3, 2, so
        // 3 becomes 1, 2 becomes 2 and the stream becomes 3.
        for (std::int64_t number : members) renumbering[static_cast<std::size_t>(number)] = next++;
        for (std::int64_t number = 1; number <= count; ++number)
            if (_objects[static_cast<std::size_t>(number - 1)].isStream())
                renumbering[static_cast<std::size_t>(number)] = next++;
        // The writer gets a pointer, so the table has to outlive it and stay unchanged while
        // objects are written.
        writer.renumbering = &renumbering;
    }
    const std::size_t capacity =
        options.groupObjectStreamsByKind ? kGroupedObjectStreamCapacity : kObjectStreamCapacity;
    // Rounds up: 300 members at 128 to a stream need 3 streams. With 10 real streams besides,
    // count is 310, the object streams are 311 to 313 and the cross-reference stream is 314. No
    // members means no object streams.
    const auto groups = static_cast<std::int64_t>((members.size() + capacity - 1) / capacity);
    const std::int64_t xrefNumber = count + groups + 1;
    std::vector<CosXrefRow> rows(static_cast<std::size_t>(xrefNumber + 1));
    // Entry 0 is the head of the free list, which by the PDF format has generation 65535. The
    // other rows start with 1 for an offset in the file or 2 for a place in an object stream.
    rows[0] = {0, 0, 65535};

    ZlibDeflater deflater(kDeflateLevel);
    Bytes head;
    Bytes body;
    CosSerializer bodyWriter(body, true);
    // Must follow the choice of numbering above, so that references inside object streams are
    // written with the same numbers as those outside.
    bodyWriter.renumbering = writer.renumbering;
    for (std::int64_t group = 0; group < groups; ++group) {
        const std::int64_t streamNumber = count + 1 + group;
        const std::size_t from = static_cast<std::size_t>(group) * capacity;
        const std::size_t to = std::min(members.size(), from + capacity);
        head.clear();
        body.clear();
        for (std::size_t k = from; k < to; ++k) {
            const std::int64_t number = numberOf(members[k]);
            // The head lists pairs of object number and offset, the offset counted from the start
            // of the body. It must be taken before the object is written there.
            appendDecimal(head, number);
            head.push_back(' ');
            appendDecimal(head, static_cast<std::int64_t>(body.size()));
            head.push_back(' ');
            // The object is looked up by its old number, while the head and the row use the new
            // one.
            bodyWriter.writeObject(_objects[static_cast<std::size_t>(members[k] - 1)]);
            // Keeps neighbouring values apart; without it the numbers 12 and 7 would read as 127.
            body.push_back('\n');
            rows[static_cast<std::size_t>(number)] = {2, streamNumber, static_cast<std::int64_t>(k - from)};
        }
        // Measured before the body is joined on, since /First is where the first object starts in
        // the inflated data and the offsets in the head count from there.
        const auto first = static_cast<std::int64_t>(head.size());
        head.insert(head.end(), body.begin(), body.end());
        Bytes data = deflater.deflate(head);

        CosDictionary dictionary;
        dictionary.set("Type", CosName("ObjStm"));
        dictionary.set("N", CosInteger{static_cast<std::int64_t>(to - from)});
        dictionary.set("First", CosInteger{first});
        dictionary.set("Filter", CosName("FlateDecode"));
        dictionary.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
        rows[static_cast<std::size_t>(streamNumber)] = {1, static_cast<std::int64_t>(out.size()), 0};
        writer.writeIndirectObject({streamNumber, 0, CosStream(dictionary, SharedBytes(std::move(data)))});
    }

    // Walks the old numbers. Renumbering gave streams their numbers in this same order, so the new
    // ones ascend here too.
    for (std::int64_t number = 1; number <= count; ++number) {
        const CosObject& object = _objects[static_cast<std::size_t>(number - 1)];
        if (!object.isStream()) continue;
        rows[static_cast<std::size_t>(numberOf(number))] = {1, static_cast<std::int64_t>(out.size()), 0};
        writer.writeIndirectObject({numberOf(number), 0, object});
    }

    const auto xrefOffset = static_cast<std::int64_t>(out.size());
    // The cross-reference stream lists itself, so its row has to be filled in before the rows are
    // encoded.
    rows[static_cast<std::size_t>(xrefNumber)] = {1, xrefOffset, 0};
    const CosArray identifier = fileIdentifier(out);
    CosXrefStreamRows encoded = CosXrefStreamRows::encode(rows);
    Bytes data = deflater.deflate(encoded.withPngUpPredictor());

    CosDictionary dictionary;
    dictionary.set("Type", CosName("XRef"));
    dictionary.set("Size", CosInteger{xrefNumber + 1});
    // Root and Info still carry the numbers add() returned; the renumbering table set on the
    // writer covers them as it does other references.
    dictionary.set("Root", root);
    if (options.info) dictionary.set("Info", *options.info);
    dictionary.set("W", CosArray({CosInteger{encoded.widths[0]}, CosInteger{encoded.widths[1]},
                                  CosInteger{encoded.widths[2]}}));
    dictionary.set("Index", CosArray({CosInteger{0}, CosInteger{xrefNumber + 1}}));
    dictionary.set("Filter", CosName("FlateDecode"));
    CosDictionary parameters;
    // The predictor settings must match how the rows were prepared: 12 stands for PNG Up, and
    // Columns is the width of a row without the extra byte PNG prediction puts before it.
    parameters.set("Columns", CosInteger{encoded.rowWidth()});
    parameters.set("Predictor", CosInteger{12});
    dictionary.set("DecodeParms", parameters);
    dictionary.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    dictionary.set("ID", identifier);
    writer.writeIndirectObject({xrefNumber, 0, CosStream(dictionary, SharedBytes(std::move(data)))});
    CosXrefTableWriter(out).writeEpilogue(xrefOffset);
    return out;
}

}  // namespace pdf
