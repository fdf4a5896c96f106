/*
 * Gathers a document's attached files in two passes, first over the embedded files name tree and
 * then over the FileAttachment annotations of the pages. Both passes hand each file specification
 * to _fromFilespec, which joins the names, the stream and the stream's parameters into one record
 * and has _parseDate read the dates. An entry of the wrong type leaves its member empty, while a
 * specification that is no dictionary adds no record.
 */
#include "pdf_model/attachment.h"

#include "pdf_model/document.h"
#include "pdf_model/name_tree.h"

namespace pdf {

namespace {
// An empty string counts as present, so an empty /UF keeps _fromFilespec from turning to /F.
std::optional<std::u16string> textOf(CosDocument& cos, const CosDictionary& dictionary, std::string_view key) {
    auto value = cos.resolve(dictionary[key]).asString();
    return value ? std::optional<std::u16string>(value->text()) : std::nullopt;
}

// The decimal number in text[at, at + length), when the text reaches that far
// and the field holds only digits.
std::optional<std::int64_t> field(std::u16string_view text, std::size_t at, std::size_t length) {
    if (text.size() < at + length) return std::nullopt;
    // No overflow check is needed for the lengths used here, which are two and four digits.
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}
}  // namespace

// Works by fixed positions once "D:" is removed. "D:20240315143000+02'00'" reads as 14:30:00 with
// an offset of 120 minutes and becomes 12:30:00 UTC.
std::optional<PdfDateTime> PdfEmbeddedFile::_parseDate(const CosObject& resolved) {
    std::optional<CosString> string = resolved.asString();
    if (!string) return std::nullopt;
    const std::u16string full = string->text();
    std::u16string_view text = full;
    if (text.starts_with(u"D:")) text.remove_prefix(2);
    if (text.size() < 4) return std::nullopt;
    // Each field falls back on its own, so "202403" gives 1 March 2024 at midnight.
    PdfDateTime date = PdfDateTime::utc(field(text, 0, 4).value_or(1970), field(text, 4, 2).value_or(1),
                                        field(text, 6, 2).value_or(1), field(text, 8, 2).value_or(0),
                                        field(text, 10, 2).value_or(0), field(text, 12, 2).value_or(0));
    // The size test guards text[14]. Without a sign there, as with "Z" or no zone at all, the time
    // is taken as UTC already.
    if (text.size() < 15 || (text[14] != u'+' && text[14] != u'-')) return date;
    // The character between the offset's hours and minutes is not looked at.
    const std::int64_t offset = field(text, 15, 2).value_or(0) * 60 + field(text, 18, 2).value_or(0);
    // A zone with "+" is ahead of UTC, so its offset is taken away; one with "-" is added.
    return date.plusMinutes(text[14] == u'+' ? -offset : offset);
}

std::optional<PdfEmbeddedFile> PdfEmbeddedFile::_fromFilespec(PdfDocument& document, const CosObject& filespec,
                                                              std::optional<std::u16string> key) {
    CosDocument& cos = document.cosDocument();
    std::optional<CosDictionary> spec = cos.resolve(filespec).asDictionary();
    if (!spec) return std::nullopt;
    PdfEmbeddedFile file;
    file.key = std::move(key);
    file.fileName = textOf(cos, *spec, "UF");
    if (!file.fileName) file.fileName = textOf(cos, *spec, "F");
    file.description = textOf(cos, *spec, "Desc");
    if (auto ef = cos.resolve((*spec)["EF"]).asDictionary()) {
        // Chosen apart from the file name, so a name from /UF can go with a stream from /F.
        file.stream = cos.resolve((*ef)["UF"]).asStream();
        if (!file.stream) file.stream = cos.resolve((*ef)["F"]).asStream();
    }
    if (file.stream) {
        const CosDictionary& dictionary = file.stream->dictionary();
        if (auto subtype = cos.resolve(dictionary["Subtype"]).asName()) file.subtype = std::string(subtype->name());
        if (auto params = cos.resolve(dictionary["Params"]).asDictionary()) {
            // The size the file declares; it is not compared with the stream's data.
            file.size = cos.resolve((*params)["Size"]).asInteger();
            file.creationDate = _parseDate(cos.resolve((*params)["CreationDate"]));
            file.modificationDate = _parseDate(cos.resolve((*params)["ModDate"]));
            // Kept as raw bytes, since a checksum is binary and decoding it as text would change
            // it.
            if (auto checksum = cos.resolve((*params)["CheckSum"]).asString()) file.checksum = checksum->bytes();
        }
    }
    return file;
}

void PdfAttachments::_walkNameTree(CosDocument& document, const CosDictionary& node,
                                   std::vector<std::pair<std::u16string, CosObject>>& out,
                                   detail::IdentitySet& visited) {
    detail::walkNameTree(document, node, visited, [&](const CosString& key, const CosObject& value) {
        out.emplace_back(key.text(), value);
        return true;
    });
}

PdfAttachments PdfAttachments::of(PdfDocument& document) {
    CosDocument& cos = document.cosDocument();
    PdfAttachments result;
    if (auto names = cos.resolve(document.catalog()["Names"]).asDictionary()) {
        if (auto tree = cos.resolve((*names)["EmbeddedFiles"]).asDictionary()) {
            std::vector<std::pair<std::u16string, CosObject>> pairs;
            detail::IdentitySet visited;
            _walkNameTree(cos, *tree, pairs, visited);
            // The pairs are a local copy, so their keys can be moved into the records.
            for (auto& [key, value] : pairs) {
                if (auto file = PdfEmbeddedFile::_fromFilespec(document, value, std::move(key)))
                    result.embeddedFiles_.push_back(std::move(*file));
            }
        }
    }
    for (const std::shared_ptr<PdfPage>& page : *document.pages()) {
        std::optional<CosArray> annots = cos.resolve(page->dictionary()["Annots"]).asArray();
        if (!annots) continue;
        for (const CosObject& item : *annots) {
            std::optional<CosDictionary> annotation = cos.resolve(item).asDictionary();
            if (!annotation || !cos.resolve((*annotation)["Subtype"]).isName("FileAttachment")) continue;
            // A missing /FS becomes a default object, which gives no record. A file listed in the
            // tree and also used by an annotation appears in both lists, as nothing is matched
            // between them.
            if (auto file = PdfEmbeddedFile::_fromFilespec(document, (*annotation)["FS"].value_or(CosObject()), std::nullopt))
                result.annotationFiles_.push_back(std::move(*file));
        }
    }
    return result;
}

}  // namespace pdf
