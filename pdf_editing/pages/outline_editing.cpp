// Outline editing: the bookmark tree kept consistent while items are linked,
// imported and counted.
#include <unordered_set>

#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_importer.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

CosReference PdfEditor::_ensureOutlineRoot() {
    CosDocument& cos = document_.cosDocument();
    CosDictionary catalog = document_.catalog();
    std::optional<CosObject> stored = catalog["Outlines"];
    CosObject resolved = cos.resolve(stored);
    if (std::optional<CosDictionary> root = resolved.asDictionary()) {
        if (stored->isReference()) {
            // The number the dictionary itself was loaded under, also at the end of a chain.
            return cos.referenceTo(*root).value_or(*stored->asReference());
        }
        const CosReference reference = updater_.addObject(*root);
        catalog.set("Outlines", reference);
        updater_.markChanged(catalog);
        return reference;
    }
    CosDictionary root;
    root.set("Type", CosName("Outlines"));
    root.set("Count", CosInteger{0});
    const CosReference reference = updater_.addObject(root);
    catalog.set("Outlines", reference);
    updater_.markChanged(catalog);
    return reference;
}

CosDictionary PdfEditor::_outlineDict(const CosObject& item) {
    std::optional<CosDictionary> dictionary = document_.cosDocument().resolve(item).asDictionary();
    if (!dictionary) throw CosArgumentError("item", item.toString(), "is not an outline item");
    return *dictionary;
}

std::vector<CosReference> PdfEditor::_outlineChildren(const CosReference& item) {
    CosDocument& cos = document_.cosDocument();
    std::vector<CosReference> children;
    std::unordered_set<std::int64_t> seen;
    std::optional<CosObject> link = _outlineDict(item)["First"];
    while (link && link->isReference()) {
        const CosReference reference = *link->asReference();
        if (!seen.insert(reference.objectNumber).second) break;
        // A link to something that is not an item (a freed object, a number) ends
        // the list: a damaged outline is data, never a caller's mistake.
        std::optional<CosDictionary> child = cos.resolve(CosObject(reference)).asDictionary();
        if (!child) break;
        children.push_back(reference);
        link = (*child)["Next"];
    }
    return children;
}

void PdfEditor::_stageOutline(const CosReference& item, const CosDictionary& dictionary) {
    updater_.replaceObject(item.objectNumber, dictionary);
    _markMetadata();
}

void PdfEditor::_relinkOutlineChildren(const CosReference& parent, const std::vector<CosReference>& children) {
    CosDocument& cos = document_.cosDocument();
    CosDictionary parentDictionary = _outlineDict(parent);
    if (children.empty()) {
        parentDictionary.remove("First");
        parentDictionary.remove("Last");
    } else {
        parentDictionary.set("First", children.front());
        parentDictionary.set("Last", children.back());
    }
    _stageOutline(parent, parentDictionary);
    for (std::size_t i = 0; i < children.size(); ++i) {
        std::optional<CosDictionary> child = cos.resolve(CosObject(children[i])).asDictionary();
        if (!child) throw CosArgumentError("item", children[i].toString(), "is not an outline item");
        child->set("Parent", parent);
        if (i == 0) {
            child->remove("Prev");
        } else {
            child->set("Prev", children[i - 1]);
        }
        if (i + 1 == children.size()) {
            child->remove("Next");
        } else {
            child->set("Next", children[i + 1]);
        }
        _stageOutline(children[i], *child);
    }
}

bool PdfEditor::_outlineIsOpen(const CosReference& item) {
    if (auto entry = _outlineOpen.find(item.objectNumber); entry != _outlineOpen.end()) return entry->second;
    std::optional<std::int64_t> count = document_.cosDocument().resolve(_outlineDict(item)["Count"]).asInteger();
    return !(count && *count < 0);
}

void PdfEditor::_recountOutline(const CosReference& root) {
    // Depth first with an explicit stack: one frame per item whose children are
    // being counted. An item met a second time in the same recount (an outline
    // whose /First leads back to an ancestor, or an item listed under two
    // parents) counts where it was met first and adds nothing elsewhere.
    struct Frame {
        CosReference item;
        std::vector<CosReference> children;
        std::size_t next = 0;
        std::int64_t sum = 0;
    };
    std::unordered_set<std::int64_t> visited{root.objectNumber};
    std::vector<Frame> stack;
    stack.push_back({root, _outlineChildren(root)});
    while (true) {
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            const CosReference child = frame.children[frame.next++];
            if (!visited.insert(child.objectNumber).second) continue;
            std::vector<CosReference> grandchildren = _outlineChildren(child);
            if (grandchildren.empty()) {
                CosDictionary dictionary = _outlineDict(child);
                dictionary.remove("Count");
                _stageOutline(child, dictionary);
                frame.sum += 1;
                continue;
            }
            stack.push_back({child, std::move(grandchildren)});
            continue;
        }
        CosDictionary dictionary = _outlineDict(frame.item);
        const std::int64_t sum = frame.sum;
        if (stack.size() == 1) {
            // The root is always open and its count never negative.
            dictionary.set("Count", CosInteger{sum});
            _stageOutline(frame.item, dictionary);
            return;
        }
        // The open state as the item had it before its count is rewritten.
        const bool open = _outlineIsOpen(frame.item);
        dictionary.set("Count", CosInteger{open ? sum : -sum});
        _stageOutline(frame.item, dictionary);
        stack.pop_back();
        stack.back().sum += 1 + (open ? sum : 0);
    }
}

std::vector<CosReference> PdfEditor::_importOutlineChildren(detail::PageImporter& importer, const CosObject& sourceNode,
                                                            detail::IdentitySet& visited) {
    CosDocument& source = importer.source.cosDocument();
    // One frame per level being imported: the new item whose children are being
    // made (none for the level asked for), the items made so far, the source item
    // read next, and the source item whose subtree is being imported (its /Next
    // is read once the subtree is done, as a recursive import would).
    struct Level {
        std::optional<CosReference> owner;
        std::vector<CosReference> made;
        CosObject cursor;
        std::optional<CosDictionary> descending;
    };
    const std::optional<CosDictionary> node = source.resolve(sourceNode).asDictionary();
    if (!node) return {};
    std::vector<Level> levels;
    levels.push_back({std::nullopt, {}, source.resolve((*node)["First"]), std::nullopt});
    while (true) {
        Level& level = levels.back();
        if (level.descending) {
            level.cursor = source.resolve((*level.descending)["Next"]);
            level.descending.reset();
        }
        std::optional<CosDictionary> item = level.cursor.asDictionary();
        if (!item || !visited.insert(*item)) {
            if (levels.size() == 1) return std::move(level.made);
            const CosReference owner = *level.owner;
            _relinkOutlineChildren(owner, level.made);
            levels.pop_back();
            levels.back().made.push_back(owner);
            continue;
        }
        CosDictionary copy;
        for (std::string_view key : {"Title", "C", "F", "A"}) {
            if (std::optional<CosObject> value = (*item)[key]) copy.set(key, importer.copyValue(*value));
        }
        if (std::optional<CosObject> destination = (*item)["Dest"]) {
            copy.set("Dest", importer.copyDestination(*destination));
        }
        const CosReference reference = updater_.addObject(copy);
        const std::optional<std::int64_t> count = source.resolve((*item)["Count"]).asInteger();
        _outlineOpen[reference.objectNumber] = !(count && *count < 0);
        level.descending = *item;
        levels.push_back({reference, {}, source.resolve((*item)["First"]), std::nullopt});
    }
}

}  // namespace pdf
