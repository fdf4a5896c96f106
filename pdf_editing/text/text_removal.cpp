/*
 * Replaces chosen text-showing operations in content streams with bare position moves and hands
 * the new streams to the editor. Object indices are first checked, then grouped by the stream that
 * holds each operation and by the operation's index there. Each affected stream is parsed, passed
 * once through the substitution and serialized again, as new page content or under the form's
 * existing object number. The operation indices recorded in the page reading must match a fresh
 * parse of the same stream, so the reading has to be taken before the content changes.
 */
#include "pdf_editing/text/text_removal.h"

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

ContentOperation op(std::string name, std::vector<CosObject> operands = {}) {
    return ContentOperation(std::move(name), std::move(operands));
}

CosObject real(double value) { return CosReal{value}; }

// The operations that stand in for a removed text-showing operation: the same
// moves of the line and text position, no glyphs.
void appendReplacement(const ContentOperation& original, const PdfPageObject& text, std::int64_t mode,
                       std::vector<ContentOperation>& out) {
    const std::string& name = original.operatorName();
    const std::vector<CosObject>& operands = original.operands();
    // The spacing set by this operator stays in force after it, so later text still needs the Tw
    // and Tc. Its operands are word spacing, character spacing and the string, in that order.
    if (name == "\"") {
        if (operands.size() >= 3) {
            out.push_back(op("Tw", {operands[0]}));
            out.push_back(op("Tc", {operands[1]}));
        }
        out.push_back(op("T*"));
    } else if (name == "'") {
        out.push_back(op("T*"));
    }
    // A TJ of a single number moves the position by -number/1000 of the size
    // (times the horizontal scale along a line), as the glyphs and spacing did.
    const double unit = text.vertical ? text.fontSize : text.fontSize * text.horizontalScale;
    // This comes after the line move and spacing above, which are still due when the glyphs
    // themselves advanced nothing.
    if (text.advance == 0) return;
    if (unit != 0 && std::isfinite(unit)) {
        // With an advance of 30, size 12 and scale 1 the number is -30 * 1000 / 12 = -2500, which
        // moves the position forward by 2.5 * 12 = 30. At scale 0.5 the unit is 6 and the number
        // -5000.
        const double number = -text.advance * 1000 / unit;
        if (std::isfinite(number)) {
            out.push_back(op("TJ", {CosArray(std::vector<CosObject>{real(number)})}));
            return;
        }
    }
    // No size to scale a number by: the glyphs stay, drawn invisibly.
    out.push_back(op("Tr", {CosInteger{3}}));
    // The quote operators must not be repeated as they are: their T* is already written, and a
    // second one would move down another line. Only their string, the last operand, is shown.
    if (name == "Tj" || name == "TJ") {
        out.push_back(original);
    } else {
        out.push_back(op("Tj", {operands.empty() ? CosObject(CosString(Bytes{})) : operands.back()}));
    }
    // Puts the object's own render mode back, or the text after it would be invisible too.
    out.push_back(op("Tr", {CosInteger{mode}}));
}

// Keys of `removed` count the operations of the input, so a replacement that writes several
// operations, or none, does not shift the later ones.
Bytes rewrite(const std::vector<ContentOperation>& operations, const std::map<std::int64_t, const PdfPageObject*>& removed) {
    std::vector<ContentOperation> out;
    out.reserve(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        auto it = removed.find(static_cast<std::int64_t>(i));
        if (it == removed.end()) {
            out.push_back(operations[i]);
        } else {
            appendReplacement(operations[i], *it->second, it->second->renderMode, out);
        }
    }
    Bytes bytes;
    for (const ContentOperation& operation : out) ContentStreamSerializer::writeOperation(operation, bytes);
    return bytes;
}

}  // namespace

// The results are positions in `text.objects`, counting objects of other kinds: text, other, text
// gives 0 and 2.
std::vector<std::int32_t> allPdfTextObjects(const PdfPageText& text) {
    std::vector<std::int32_t> all;
    for (std::size_t i = 0; i < text.objects.size(); ++i)
        if (text.objects[i].kind == PdfPageObjectKind::text) all.push_back(static_cast<std::int32_t>(i));
    return all;
}

void removePdfTextObjects(PdfEditor& editor, const PdfPageText& text, const std::vector<std::int32_t>& objects) {
    // A set, so an index given twice counts once.
    std::set<std::int32_t> chosen;
    for (std::int32_t index : objects) {
        if (index < 0 || static_cast<std::size_t>(index) >= text.objects.size() ||
            text.objects[static_cast<std::size_t>(index)].kind != PdfPageObjectKind::text)
            throw std::invalid_argument("objects: " + std::to_string(index) + " is no text object of the page");
        chosen.insert(index);
    }
    // An empty choice returns before the completeness check, so it succeeds even on a page that
    // did not decode completely.
    if (chosen.empty()) return;
    if (!text.contentComplete)
        throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, kTextNotSeparable);

    // Operations to replace, per content stream: the page's (key null) or a form's.
    std::map<const void*, std::map<std::int64_t, const PdfPageObject*>> byStream;
    std::unordered_map<const void*, CosStream> streams;
    // Every drawing of a text operation, chosen or not, to find choices that differ
    // between drawings of one form.
    std::map<std::pair<const void*, std::int64_t>, std::pair<bool, bool>> drawings;  // (chosen seen, kept seen)
    for (std::size_t i = 0; i < text.objects.size(); ++i) {
        const PdfPageObject& object = text.objects[i];
        if (object.kind != PdfPageObjectKind::text) continue;
        // Stays null for text that stands directly in the page's content.
        const void* key = nullptr;
        if (object.container >= 0) {
            const PdfPageObject& form = text.objects[static_cast<std::size_t>(object.container)];
            if (!form.formStream) throw std::invalid_argument("text: a form object without its stream");
            key = form.formStream->identity();
            streams.try_emplace(key, *form.formStream);
        }
        const bool take = chosen.count(static_cast<std::int32_t>(i)) != 0;
        auto& seen = drawings[{key, object.operation}];
        (take ? seen.first : seen.second) = true;
        // Drawings of one form share this key, so the operation is replaced once, with the advance
        // and render mode of the last drawing.
        if (take) byStream[key][object.operation] = &object;
    }
    // Runs before anything is written. If a form is drawn twice and its operation 5 is chosen in
    // one drawing only, both flags are set and the call throws.
    for (const auto& [where, seen] : drawings)
        if (seen.first && seen.second)
            throw std::invalid_argument(
                "objects: a text object of a form drawn more than once must be removed from every drawing");

    PdfDocument& document = editor.document();
    CosDocument& cos = document.cosDocument();
    for (const auto& [key, removed] : byStream) {
        if (!key) {
            const std::shared_ptr<PdfPage> page = document.page(text.pageIndex);
            const PdfPageContent content = page->contentBytes();
            if (!content.complete())
                throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, kTextNotSeparable);
            editor._setContent(text.pageIndex, *page, rewrite(ContentStreamParser::parse(content.bytes), removed));
            continue;
        }
        const CosStream& form = streams.at(key);
        // Without an object number there is nothing to replace the stream under.
        if (!form.reference())
            throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, kTextNotSeparable);
        Bytes decoded;
        try {
            decoded = cos.decodeStreamData(form);
        } catch (const CosDataException&) {
            throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, kTextNotSeparable);
        }
        const Bytes bytes = rewrite(ContentStreamParser::parse(decoded), removed);
        CosDictionary dictionary;
        // The new bytes are unfiltered, so the old filter entries would make a reader decode them
        // wrongly. Other entries are carried over.
        for (const auto& [name, value] : form.dictionary())
            if (name.name() != "Filter" && name.name() != "DecodeParms" && name.name() != "Length")
                dictionary.set(name.name(), value);
        dictionary.set("Length", CosInteger{static_cast<std::int64_t>(bytes.size())});
        // Keeping the object number lets existing references to the form find the new stream.
        editor.updater().replaceObject(form.reference()->objectNumber, CosStream(dictionary, SharedBytes(bytes)));
    }
}

}  // namespace pdf
