/*
 * Copies pages and the object graph they reach from one document into another, whose objects are
 * created through the allocate callback. Copying is done with a work list: a container is first
 * created empty and recorded, then queued, and its entries are filled in when the queue is
 * drained, so cycles close and deep nesting needs no recursion. The maps from source references,
 * dictionaries and page indices to their copies persist between calls, so later copies reuse
 * earlier ones. With documentData set, form fields to carry over are worked out before any
 * copying, destinations are rewritten and field trees are trimmed.
 */
#include "pdf_editing/pages/page_importer.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/field_chains.h"
#include "pdf_model/page.h"
#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/document.h"

namespace pdf::detail {

PageImporter::PageImporter(PdfDocument& source, Allocate allocate, bool documentData)
    : source(source), allocate(std::move(allocate)), documentData(documentData) {}

std::vector<Leaf> PageImporter::importPages(const std::vector<std::int64_t>& indices) {
    CosDocument& cos = source.cosDocument();
    const auto pages = source.pages();
    std::vector<std::shared_ptr<PdfPage>> selected;
    selected.reserve(indices.size());
    for (std::int64_t index : indices) {
        if (index < 0 || index >= static_cast<std::int64_t>(pages->size()))
            throw std::out_of_range("page index " + std::to_string(index) + " out of range: document has only " +
                                    std::to_string(pages->size()) + " reachable pages");
        selected.push_back((*pages)[static_cast<std::size_t>(index)]);
    }
    // Has to come before any copying, because _copyDictionary consults the field sets filled here
    // to decide which /Parent and /Kids entries to keep.
    if (documentData) _prepareForms(indices);

    // Every new page exists before anything is copied, so that a reference from
    // one copied page (or its annotations) to another lands on the new page.
    std::vector<Leaf> leaves;
    leaves.reserve(selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        CosDictionary copy;
        const CosReference reference = allocate(copy);
        const CosDictionary& dictionary = selected[k]->dictionary();
        // With a repeated index the last copy wins: for indices {2, 2} two leaves are made, and
        // references or destinations to source page 2 land on the second.
        if (std::optional<CosReference> sourceReference = cos.referenceTo(dictionary))
            _copies.insert_or_assign(*sourceReference, reference);
        _copiedDicts.insert(dictionary, copy);
        _pageRefs.insert_or_assign(indices[k], reference);
        leaves.push_back(Leaf{reference, copy, false, true});
    }

    for (std::size_t k = 0; k < selected.size(); ++k) {
        const PdfPage& page = *selected[k];
        CosDictionary copy = leaves[k].dictionary;
        for (const auto& [key, value] : page.dictionary()) {
            // The caller puts the new page into a page tree of its own and sets the parent there.
            if (key == "Parent") continue;
            copy.set(key.name(), _shallow(value));
        }
        _drain();
        copy.set("Type", CosName("Page"));
        // The ancestors in the source page tree are not copied, so the attributes a page may
        // inherit from them (resources, boxes, rotation) must be written on the copy itself.
        if (!copy.containsKey("Resources")) {
            // Pages that shared inherited resources share one copy of them.
            const CosDictionary resources = page.resources();
            const std::optional<CosReference> reference = cos.referenceTo(resources);
            copy.set("Resources", reference ? copyValue(*reference) : copyValue(resources));
        }
        const PdfRect mediaBox = page.mediaBox();
        if (!copy.containsKey("MediaBox")) copy.set("MediaBox", PdfAnnotationEditing::_rectArray(mediaBox));
        if (!copy.containsKey("CropBox")) {
            const PdfRect cropBox = page.cropBox();
            // A missing crop box means the media box, so an equal one need not be written.
            if (!(cropBox == mediaBox)) copy.set("CropBox", PdfAnnotationEditing::_rectArray(cropBox));
        }
        if (!copy.containsKey("Rotate") && page.rotation() != 0) copy.set("Rotate", CosInteger{page.rotation()});
    }
    return leaves;
}

// The value _shallow returns may still be an empty container; draining fills it through the shared
// handle before the caller sees it. Code that runs inside the drain calls _shallow instead and
// leaves its work to the loop already running.
CosObject PageImporter::copyValue(const CosObject& value) {
    CosObject copy = _shallow(value);
    _drain();
    return copy;
}

// The result is a new explicit array, or null when the value does not parse as a destination. The
// target is looked up by source page index, so a page that was not imported leaves null in first
// place while the fit type and parameters stay. An absent parameter becomes null to keep the later
// ones in position.
CosObject PageImporter::copyDestination(const CosObject& value) {
    std::optional<PdfDestination> destination = PdfDestination::parse(source, value);
    if (!destination) return CosNull{};
    CosArray array;
    auto page = _pageRefs.find(destination->pageIndex());
    array.push(page == _pageRefs.end() ? CosObject(CosNull{}) : CosObject(page->second));
    array.push(CosName(destination->fitType()));
    for (const std::optional<double>& parameter : destination->parameters())
        array.push(parameter ? CosObject(CosReal{*parameter}) : CosObject(CosNull{}));
    return array;
}

// Copies one level only: scalars come back finished, while arrays, dictionaries and streams come
// back as new containers whose contents wait in _pending. The caller must see to it that _drain
// runs afterwards.
CosObject PageImporter::_shallow(const CosObject& value) {
    switch (value.kind()) {
        case CosKind::Reference: {
            const CosReference reference = *value.asReference();
            // Looking here first gives an object referred to from several places a single copy and
            // ends reference cycles.
            if (auto it = _copies.find(reference); it != _copies.end()) return it->second;
            CosObject copy = _copyTarget(reference);
            // Containers were already recorded by the time this runs; the store matters for nulls
            // and scalars, which are then not resolved again.
            _copies.insert_or_assign(reference, copy);
            return copy;
        }
        case CosKind::Stream: return _copyStream(*value.asStream(), std::nullopt);
        case CosKind::Dictionary: {
            // Matches by the identity of the dictionary, so one reached both directly and through
            // a reference does not get a second copy. The copy is returned as a dictionary, not as
            // a reference, even when it was allocated as an object.
            if (const CosDictionary* copy = _copiedDicts.find(value)) return *copy;
            return _newDictionary(*value.asDictionary(), std::nullopt);
        }
        case CosKind::Array: {
            CosArray copy;
            _pending.push_back({value, copy, 0});
            return copy;
        }
        case CosKind::String: {
            const CosString string = *value.asString();
            return CosString(string.bytes(), string.isHex());
        }
        default: return value;
    }
}

// Called only for a reference that has no copy yet. Dictionaries, streams and arrays become
// objects of their own in the target.
CosObject PageImporter::_copyTarget(const CosReference& reference) {
    const CosObject resolved = source.cosDocument().resolve(CosObject(reference));
    if (auto dictionary = resolved.asDictionary()) {
        // Page-tree nodes never come along: imported pages were found in
        // _copies already, and any other page is out of reach.
        const std::optional<std::string> type = dictionary->typeName();
        if (type == "Pages" || type == "Page") return CosNull{};
        return _newDictionary(*dictionary, reference);
    }
    if (auto stream = resolved.asStream()) return _copyStream(*stream, reference);
    if (resolved.isArray()) {
        // Kept as an object of its own, mapped before its items are copied: an
        // array that holds a reference to itself must end.
        CosArray copy;
        const CosReference target = allocate(copy);
        _copies.insert_or_assign(reference, target);
        _pending.push_back({resolved, copy, 0});
        return target;
    }
    if (resolved.isNull()) return CosNull{};
    // A scalar loses its object and is written in place: a reference to an object holding 612
    // becomes the number 612.
    return _shallow(resolved);
}

// Both maps are filled before the entries are copied, so an entry that leads back here finds the
// new dictionary. Given a source reference the copy becomes an object in the target; without one
// it stays direct.
CosObject PageImporter::_newDictionary(const CosDictionary& sourceDictionary,
                                       const std::optional<CosReference>& reference) {
    CosDictionary copy;
    _copiedDicts.insert(sourceDictionary, copy);
    _pending.push_back({sourceDictionary, copy, 0});
    if (!reference) return copy;
    const CosReference target = allocate(copy);
    _copies.insert_or_assign(*reference, target);
    return target;
}

// A stream is allocated even when no source reference is given, since PDF allows streams only as
// indirect objects.
CosObject PageImporter::_copyStream(const CosStream& stream, const std::optional<CosReference>& reference) {
    CosDocument& cos = source.cosDocument();
    // The payload keeps its filters; only the file's encryption comes off.
    SharedBytes payload = stream.data();
    StandardSecurityHandler* handler = cos.securityHandler();
    if (handler && stream.reference() &&
        handler->streamPayloadIsEncrypted(stream, [&cos](const CosObject& v) { return cos.resolve(v); })) {
        // The standard handler's keys can depend on the object and generation number, so the ones
        // the stream was loaded under are used, not those of the copy.
        const CosReference& loadedAs = *stream.reference();
        payload = SharedBytes(handler->decryptStream(stream.data().view(), loadedAs.objectNumber, loadedAs.generation));
    }
    CosDictionary dictionary;
    CosStream copy(dictionary, payload);
    const CosReference target = allocate(copy);
    if (reference) _copies.insert_or_assign(*reference, target);
    // The queued dictionary is the one the new stream was built on, so filling it later completes
    // the stream. The length travels along because decryption can change the payload's size.
    _pending.push_back({stream, dictionary, static_cast<std::int64_t>(payload.size())});
    return target;
}

void PageImporter::_drain() {
    while (!_pending.empty()) {
        // The job is moved out before the pop because filling it can push new jobs, which may
        // reallocate the vector. The loop ends once nothing reached is left unfilled; the order of
        // jobs does not matter, as the containers already exist.
        Pending job = std::move(_pending.back());
        _pending.pop_back();
        if (auto stream = job.source.asStream()) {
            CosDictionary copy = *job.copy.asDictionary();
            _copyStreamDictionary(stream->dictionary(), copy, job.length);
        } else if (auto dictionary = job.source.asDictionary()) {
            CosDictionary copy = *job.copy.asDictionary();
            _copyDictionary(*dictionary, copy);
        } else if (auto array = job.source.asArray()) {
            CosArray copy = *job.copy.asArray();
            std::vector<CosObject>& items = copy.mutableItems();
            items.reserve(array->size());
            for (const CosObject& item : *array) items.push_back(_shallow(item));
        }
    }
}

void PageImporter::_copyDictionary(const CosDictionary& sourceDictionary, CosDictionary& copy) {
    CosDocument& cos = source.cosDocument();
    // /D is a destination only in a GoTo action; in an appearance dictionary, for instance, it is
    // the down appearance and must be copied like other entries.
    const bool goTo =
        documentData && sourceDictionary.containsKey("D") && cos.resolve(sourceDictionary["S"]).isName("GoTo");
    for (const auto& [key, value] : sourceDictionary) {
        if (documentData && (key == "Dest" || (key == "D" && goTo))) {
            copy.set(key.name(), copyDestination(value));
        } else if (documentData && key == "Parent" && _rootFieldSet.contains(sourceDictionary)) {
            // A top keeps no parent (the merge drops it): what lies above, past the
            // depth the form reads, stays behind.
            continue;
        } else if (documentData && key == "Kids" && _included.contains(sourceDictionary)) {
            // A field carried over keeps only the kids that lead to copied pages; a
            // kid that tops a tree of its own joins the form there, never twice.
            std::optional<CosArray> kids = cos.resolve(value).asArray();
            if (!kids) continue;
            CosArray filtered;
            for (const CosObject& kid : *kids) {
                const CosObject resolved = cos.resolve(kid);
                // With kids [A B C] of which only B leads to a copied page, the copy gets [B].
                // Testing before _shallow also keeps the dropped kids from being queued and pulled
                // in.
                if (_included.contains(resolved) && !_rootFieldSet.contains(resolved)) filtered.push(_shallow(kid));
            }
            copy.set(key.name(), filtered);
        } else {
            copy.set(key.name(), _shallow(value));
        }
    }
}

void PageImporter::_copyStreamDictionary(const CosDictionary& sourceDictionary, CosDictionary& copy,
                                         std::int64_t length) {
    CosDocument& cos = source.cosDocument();
    for (const auto& [key, value] : sourceDictionary) {
        // The source length may be a reference or count encrypted bytes; the payload's real size
        // is written at the end instead.
        if (key == "Length") continue;
        copy.set(key.name(), _shallow(value));
    }
    // The payload was decrypted: a /Crypt filter in the chain no longer applies.
    const CosObject filter = cos.resolve(sourceDictionary["Filter"]);
    std::vector<CosObject> filters;
    if (auto array = filter.asArray()) {
        filters = array->items();
    } else if (filter.isName()) {
        filters.push_back(filter);
    }
    bool crypt = false;
    // /Filter may be a single name or an array; both were brought to one list above, whose items
    // may themselves be references.
    for (const CosObject& item : filters) crypt = crypt || cos.resolve(item).isName("Crypt");
    if (crypt) {
        const CosObject parameters = cos.resolve(sourceDictionary["DecodeParms"]);
        const std::optional<CosArray> parameterList = parameters.asArray();
        CosArray keptFilters;
        CosArray keptParameters;
        // Filters and parameters pair up by position, so both lists drop the same index: [Crypt
        // FlateDecode] with [P Q] becomes [FlateDecode] with [Q]. A parameter list that is too
        // short is padded with null.
        for (std::size_t i = 0; i < filters.size(); ++i) {
            if (cos.resolve(filters[i]).isName("Crypt")) continue;
            keptFilters.push(_shallow(filters[i]));
            if (parameterList)
                keptParameters.push(i < parameterList->size() ? _shallow((*parameterList)[i]) : CosObject(CosNull{}));
        }
        if (keptFilters.empty()) {
            copy.remove("Filter");
            copy.remove("DecodeParms");
        } else {
            copy.set("Filter", keptFilters);
            if (parameterList) {
                copy.set("DecodeParms", keptParameters);
            } else {
                // Parameters that are not a list have no position to pair with the filters that
                // remain.
                copy.remove("DecodeParms");
            }
        }
    }
    copy.set("Length", CosInteger{length});
}

// Settles which field dictionaries come along (_included) and which of them top a tree
// (_rootFields, in order, with _rootFieldSet for lookup). The indices must already be checked
// against the page list.
void PageImporter::_prepareForms(const std::vector<std::int64_t>& indices) {
    CosDocument& cos = source.cosDocument();
    const auto pages = source.pages();
    IdentitySet selectedPages;
    std::vector<std::shared_ptr<PdfPage>> selected;
    for (std::int64_t index : indices) {
        selected.push_back((*pages)[static_cast<std::size_t>(index)]);
        selectedPages.insert(selected.back()->dictionary());
    }
    auto addRoot = [&](const CosDictionary& field) {
        if (_rootFieldSet.insert(field)) _rootFields.push_back(field);
    };

    // Pages are counted by identity, so a repeated index does not help: {0, 0} in a two-page
    // document selects one page and is not the whole document.
    if (selectedPages.size() == pages->size()) {
        // The whole document: every field of the form comes along, also those
        // without a widget on any page.
        const CosObject form = cos.resolve(source.catalog()["AcroForm"]);
        std::optional<CosArray> fields;
        if (auto dictionary = form.asDictionary()) fields = cos.resolve((*dictionary)["Fields"]).asArray();
        if (fields) {
            for (const CosObject& entry : *fields) {
                std::optional<CosDictionary> field = cos.resolve(entry).asDictionary();
                if (!field || _rootFieldSet.contains(*field)) continue;
                addRoot(*field);
                std::vector<CosDictionary> work{*field};
                while (!work.empty()) {
                    CosDictionary node = std::move(work.back());
                    work.pop_back();
                    // A node met before is not expanded again, which ends loops in /Kids and keeps
                    // shared subtrees from being walked twice.
                    if (!_included.insert(node)) continue;
                    std::optional<CosArray> kids = cos.resolve(node["Kids"]).asArray();
                    if (!kids) continue;
                    for (const CosObject& kid : *kids)
                        if (auto child = cos.resolve(kid).asDictionary()) work.push_back(*child);
                }
            }
        }
    }

    // The walks up from the widgets share what they saw (the form's fields, earlier
    // walks): a walk ends at the first dictionary met before, whose top is known.
    // Walked afresh, widgets that share a chain cost widgets × depth. A chain is
    // followed through at most kFieldTreeDepth ancestors, as deep as the form layer
    // reads one; the dictionary reached there tops what comes along.
    for (const auto& page : selected) {
        // The widgets among the page's annotations, as PdfPage::annotations
        // types them, read without building the annotation objects.
        std::optional<CosArray> annots = cos.resolve(page->dictionary()["Annots"]).asArray();
        if (!annots) continue;
        for (const CosObject& entry : *annots) {
            std::optional<CosDictionary> widget = cos.resolve(entry).asDictionary();
            if (!widget) continue;
            std::optional<CosObject> subtype = (*widget)["Subtype"];
            if (!subtype || !cos.resolve(*subtype).isName("Widget")) continue;
            CosDictionary node = *widget;
            // For a widget with a parent and a grandparent at the top, the counter reaches 2, no
            // parent is found and the grandparent becomes a root. A merged field and widget
            // without a parent is its own root at 0. When the limit stops the walk, at most
            // kFieldTreeDepth + 1 dictionaries have been included.
            for (std::size_t ancestors = 0; _included.insert(node); ++ancestors) {
                std::optional<CosDictionary> parent = cos.resolve(node["Parent"]).asDictionary();
                if (!parent || ancestors == kFieldTreeDepth) {
                    addRoot(node);
                    break;
                }
                node = *parent;
            }
        }
    }
}

}  // namespace pdf::detail
