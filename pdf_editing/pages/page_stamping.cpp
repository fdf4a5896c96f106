/*
 * Draws new content over the page at index 0 without touching its existing content streams. A
 * callback writes operators through a stamp, whose images are registered in the page's resources
 * under unused names; the result becomes one more stream at the end of /Contents. Existing content
 * and each stamp are enclosed in q and Q, so neither passes its graphics state on to what follows.
 */
#include "pdf_editing/pages/page_stamping.h"

#include <cmath>
#include <stdexcept>

#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

CosStream _stream(std::string_view text) {
    CosDictionary dictionary;
    dictionary.set("Length", CosInteger{static_cast<std::int64_t>(text.size())});
    return CosStream(dictionary, SharedBytes(bytesOf(text)));
}

void PdfEditor::stampPage(const std::function<void(PdfStamp&)>& draw) {
    _changing([&]() {
        const std::shared_ptr<PdfPage> page = document_.page(0);
        // The resources are fetched before the callback runs, because image() adds its names to
        // them while drawing.
        PdfStamp stamp(*this, _ownResources(*page));
        draw(stamp);
        // Each stamp starts from the default graphics state and leaves it behind.
        Bytes content = bytesOf("q\n");
        const Bytes drawn = stamp.writer.takeBytes();
        content.insert(content.end(), drawn.begin(), drawn.end());
        content.push_back('Q');
        content.push_back('\n');
        _appendContent(*page, content);
    });
}

// The first call for a page turns /Contents 5 0 R into [q, 5 0 R, Q, new]. Later calls find the
// page in _wrappedPages and only add their stream at the end. A page without content gets an empty
// q/Q pair.
void PdfEditor::_appendContent(PdfPage& page, const Bytes& bytes) {
    CosDocument& cos = document_.cosDocument();
    CosDictionary pageDictionary = page.dictionary();
    if (_wrappedPages.insert(pageDictionary.identity()).second) {
        // Whatever graphics state the existing content leaves behind is undone
        // before the appended content runs.
        std::vector<CosObject> entries;
        const std::optional<CosObject> stored = pageDictionary["Contents"];
        const CosObject present = cos.resolve(stored);
        if (std::optional<CosArray> array = present.asArray()) {
            entries = array->items();
        } else if (present.isStream()) {
            // The stored value is kept, not the resolved stream, because an array of contents must
            // refer to its streams.
            entries.push_back(*stored);
        }
        CosArray contents;
        contents.push(updater_.addObject(_stream("q\n")));
        for (CosObject& entry : entries) contents.push(std::move(entry));
        contents.push(updater_.addObject(_stream("Q\n")));
        pageDictionary.set("Contents", contents);
    }
    // Read again because a page wrapped earlier skips the block above; another edit may have
    // replaced its array since.
    std::optional<CosArray> contents = cos.resolve(pageDictionary["Contents"]).asArray();
    if (!contents) throw std::logic_error("the page's /Contents is no longer an array");
    CosDictionary streamDictionary;
    streamDictionary.set("Length", CosInteger{static_cast<std::int64_t>(bytes.size())});
    contents->push(updater_.addObject(CosStream(streamDictionary, SharedBytes(bytes))));
    // A /Contents array stored as an object of its own is recorded as well.
    if (cos.referenceTo(*contents)) updater_.markChanged(*contents);
    _recordPage(pageDictionary);
    _markContent({document_.pageIndexOf(pageDictionary)});
}

void PdfStamp::image(const PdfEmbeddableImage& image, double x, double y, double width, double height) {
    // PDF has no notation for infinity or NaN, so they are refused before any object is added.
    for (const auto& [name, value] : {std::pair{"x", x}, {"y", y}, {"width", width}, {"height", height}})
        if (!std::isfinite(value)) throw CosArgumentError(name, realToDiagnosticText(value), "must be finite");
    CosDictionary xobjects = _xobjects();
    const std::string name = _freeName(xobjects);
    CosIncrementalUpdater& updater = editor.updater();
    const CosStream xobject = image.toXObject([&updater](const CosObject& o) { return updater.addObject(o); });
    xobjects.set(name, updater.addObject(xobject));
    writer.save();
    // An image fills the unit square, so the matrix gives it size and place: 200 by 100 at (50,
    // 60) puts its upper right corner at (250, 160).
    writer.concatMatrix(width, 0, 0, height, x, y);
    writer.drawXObject(name);
    writer.restore();
}

CosDictionary PdfStamp::_xobjects() { return _subDictionary("XObject"); }

// The returned dictionary is the one that stands in the resources, so names added by the caller
// show up there.
CosDictionary PdfStamp::_subDictionary(std::string_view key) {
    const std::optional<CosObject> entry = resources[key];
    if (entry && entry->isDictionary()) return *entry->asDictionary();
    // Shared through a reference: copied before names are added to it.
    CosDictionary copy;
    if (std::optional<CosDictionary> shared = editor.document().cosDocument().resolve(entry).asDictionary())
        for (const auto& [k, value] : *shared) copy.set(k.name(), value);
    resources.set(key, copy);
    return copy;
}

// Takes the lowest free number: with Im1 and Im3 present the result is Im2.
std::string PdfStamp::_freeName(const CosDictionary& dictionary) {
    for (std::size_t n = 1;; ++n) {
        std::string name = "Im" + std::to_string(n);
        if (!dictionary.containsKey(name)) return name;
    }
}

}  // namespace pdf
