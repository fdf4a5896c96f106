/*
 * Keeps two records of an editing session side by side: the changed objects, held by the
 * incremental updater for save(), and the impact marks that say which pages changed and how. The
 * record and mark functions are separate, so an operation has to call both kinds.
 * PdfPageAnnotationList edits a page's /Annots by finding the object that holds the changed data
 * and recording that one: the annotation, an indirect array or the page dictionary. It leaves the
 * impact marks to its callers.
 */
#include "pdf_editing/editor.h"

#include <stdexcept>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_model/simple_font.h"

namespace pdf {

void PdfPageSet::merge(const PdfPageSet& other) {
    if (all) return;
    // Once the set covers every page the single indices are dropped and later merges return early:
    // {1, 3} merged with all becomes all with no indices, and adding {2} then changes nothing.
    if (other.all) {
        all = true;
        pages.clear();
        return;
    }
    pages.insert(other.pages.begin(), other.pages.end());
}

void PdfEditImpactBuilder::add(const Change& change) {
    _visual.merge(change.visual);
    _content.merge(change.content);
    _annotations.merge(change.annotations);
    if (change.structure) {
        // Order-only exactly while every structure change so far only reordered pages.
        if (!(_structure && !_orderOnly)) _orderOnly = change.orderOnly;
        // Set only after the test above, which needs the old value to recognise the first
        // structure change. A reorder followed by an import gives true, then false, and a later
        // reorder cannot turn it back to true.
        _structure = true;
    }
}

// The form filling context is handed updater_, so updater_ must stay declared before formFilling_
// in the class.
PdfEditor::PdfEditor(PdfDocument& document, PdfLocalClock clock)
    : document_(document),
      updater_(document.cosDocument()),
      formFilling_(document, updater_, &PdfEditor::_helvetica, std::move(clock)) {}

Bytes PdfEditor::save() {
    if (_failed) throw std::logic_error("an editing operation failed part-way; this editor cannot save");
    return updater_.save();
}

CosDictionary PdfEditor::_helvetica(std::string_view resourceName) {
    return PdfAnnotationEditing::_fontResource(resourceName, "Helvetica",
                                               PdfStandardFont(PdfStandardFont::helvetica).widths());
}

namespace {

PdfPageSet pageSet(const std::vector<std::int64_t>& pages) {
    return PdfPageSet{false, std::set<std::int64_t>(pages.begin(), pages.end())};
}

}  // namespace

void PdfEditor::_recordPage(const CosDictionary& page) {
    if (!document_.cosDocument().referenceTo(page)) throw CosFormatException("page dictionary is not an indirect object");
    updater_.markChanged(page);
}

void PdfEditor::_markContent(const std::vector<std::int64_t>& pages) {
    _impact.add({.visual = pageSet(pages), .content = pageSet(pages)});
}

void PdfEditor::_markAnnotations(const std::vector<std::int64_t>& pages, bool visual) {
    PdfEditImpactBuilder::Change change;
    change.annotations = pageSet(pages);
    if (visual) change.visual = pageSet(pages);
    _impact.add(change);
}

// A pure reorder leaves the three page sets as they were, so they alone don't reveal it. Any other
// structure change marks every page in all three.
void PdfEditor::_markStructure(bool orderOnly) {
    if (orderOnly) {
        _impact.add({.structure = true, .orderOnly = true});
        return;
    }
    _impact.add({.visual = PdfPageSet::allPages(),
                 .content = PdfPageSet::allPages(),
                 .annotations = PdfPageSet::allPages(),
                 .structure = true});
}

void PdfEditor::_markMetadata() { _impact.add({}); }

std::shared_ptr<PdfPage> PdfPageAnnotationList::_page() const { return editor.document().page(pageIndex); }

std::optional<CosObject> PdfPageAnnotationList::_raw() const { return _page()->dictionary()["Annots"]; }

std::optional<CosArray> PdfPageAnnotationList::_array() const {
    std::optional<CosObject> raw = _raw();
    if (!raw) return std::nullopt;
    return editor.document().cosDocument().resolve(*raw).asArray();
}

bool PdfPageAnnotationList::removeWhere(
    const std::function<bool(const CosObject& stored, const CosObject& resolved)>& test, bool removeIfEmpty) {
    std::optional<CosArray> array = _array();
    if (!array) return false;
    CosDocument& cos = editor.document().cosDocument();
    std::vector<CosObject> kept;
    bool removed = false;
    for (const CosObject& entry : *array) {
        if (test(entry, cos.resolve(entry))) {
            removed = true;
        } else {
            // Kept entries go back as stored, so a reference stays a reference instead of becoming
            // a copy of its target.
            kept.push_back(entry);
        }
    }
    if (!removed) return false;
    _replaceItems(kept, removeIfEmpty);
    return true;
}

void PdfPageAnnotationList::append(CosReference reference) {
    std::vector<CosObject> entries;
    // A missing /Annots, or one that does not resolve to an array, counts as empty, so the new
    // reference becomes its only entry.
    if (std::optional<CosArray> array = _array()) entries = array->items();
    entries.push_back(reference);
    _replaceItems(entries);
}

void PdfPageAnnotationList::_replaceItems(const std::vector<CosObject>& entries, bool removeIfEmpty) {
    std::shared_ptr<PdfPage> page = _page();
    CosDictionary dictionary = page->dictionary();
    CosIncrementalUpdater& updater = editor.updater();
    if (entries.empty() && removeIfEmpty) {
        if (!dictionary.containsKey("Annots")) return;
        // Recording comes before the removal because it throws for a page that is not an indirect
        // object, which then keeps its /Annots.
        editor._recordPage(dictionary);
        dictionary.remove("Annots");
        return;
    }
    CosArray replacement(entries);
    std::optional<CosObject> raw = _raw();
    if (raw && raw->isReference() && _array()) {
        // The array keeps its number: the page dictionary need not be rewritten.
        CosReference reference = *raw->asReference();
        updater.replaceObject(reference.objectNumber, replacement);
        // The updater holds the new array for the save; the document needs it too, since _array()
        // resolves the reference through the document.
        editor.document().cosDocument().adoptObject(reference, replacement);
        return;
    }
    editor._recordPage(dictionary);
    dictionary.set("Annots", replacement);
}

void PdfPageAnnotationList::markOwnerChangedFor(const CosDictionary& annotation) {
    CosDocument& cos = editor.document().cosDocument();
    if (std::optional<CosReference> reference = cos.referenceTo(annotation)) {
        editor.updater().replaceObject(reference->objectNumber, annotation);
        return;
    }
    // An annotation without an object number is stored inside its array, so the array is what must
    // be written again, or the page when the array is direct as well.
    std::optional<CosObject> raw = _raw();
    std::optional<CosArray> array = _array();
    if (raw && raw->isReference() && array) {
        CosReference reference = *raw->asReference();
        CosArray replacement(array->items());
        editor.updater().replaceObject(reference.objectNumber, replacement);
        cos.adoptObject(reference, replacement);
        return;
    }
    editor._recordPage(_page()->dictionary());
}

}  // namespace pdf
