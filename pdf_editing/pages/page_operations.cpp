// Page-level edits of the editor: rotation, a new page order, the flat page tree
// both rebuild, and the append of another document's pages with what belongs to
// that document as a whole (named destinations, optional content, output
// intents; form fields and outline through their own operations).

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_importer.h"
#include "pdf_model/document.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/identity_set.h"
#include "pdf_model/name_tree.h"
#include "pdf_model/page.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Gives the text that the error for a bad page order shows, such as "[2, 0, 1]"; an empty vector
// gives "[]".
std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Only the array itself is resolved. The items come back as stored, references included, so a
// caller can list them again unchanged. A missing value or one that is not an array gives an empty
// vector.
std::vector<CosObject> arrayItems(CosDocument& cos, const std::optional<CosObject>& value) {
    if (std::optional<CosArray> array = cos.resolve(value).asArray()) return array->items();
    return {};
}

// Builds a new dictionary with the same entries, so that setting a key on the result leaves the
// source dictionary as it was. No dictionary gives an empty one.
CosDictionary copyOfEntries(const std::optional<CosDictionary>& dictionary) {
    CosDictionary copy;
    if (dictionary)
        for (const auto& [key, value] : *dictionary) copy.set(key.name(), value);
    return copy;
}

// One named destination. A key read from the name tree keeps its bytes, so that
// a key in PDFDocEncoding or UTF-8 still matches the links that use it; other
// keys are made from the text when written.
struct NamedDestination {
    std::u16string name;
    std::optional<CosString> key;
    CosObject value;

    // These bytes decide the sort position in the name tree and are written as its key, so both
    // steps use the same encoding.
    Bytes keyBytes() const { return key ? key->bytes() : CosString::fromText(name).bytes(); }
};

// The catalog's /Dests dictionary first, then the /Names /Dests tree in tree
// order; the first entry of a name wins.
std::vector<NamedDestination> namedDestinations(PdfDocument& document) {
    CosDocument& cos = document.cosDocument();
    const CosDictionary catalog = document.catalog();
    std::vector<NamedDestination> result;
    // Duplicates are found by decoded text, not by bytes, so a /Dests name and a tree key with the
    // same text count as one name and the /Dests entry stays.
    std::unordered_set<std::u16string> seen;
    if (std::optional<CosDictionary> dests = cos.resolve(catalog["Dests"]).asDictionary()) {
        for (const auto& [key, value] : *dests) {
            std::u16string name = fromUtf8(key.name());
            if (seen.insert(name).second) result.push_back({std::move(name), std::nullopt, value});
        }
    }
    std::optional<CosDictionary> names = cos.resolve(catalog["Names"]).asDictionary();
    std::optional<CosDictionary> tree = names ? cos.resolve((*names)["Dests"]).asDictionary() : std::nullopt;
    if (tree) {
        detail::IdentitySet visited;
        detail::walkNameTree(cos, *tree, visited, [&](const CosString& key, const CosObject& value) {
            std::u16string name = key.text();
            if (seen.insert(name).second) result.push_back({std::move(name), key, value});
            return true;
        });
    }
    return result;
}

}  // namespace

// The angle is added to the rotation in effect, inherited or not, and the sum is written into the
// page's own dictionary. A parent node's /Rotate is not touched, so pages that inherit from it
// keep theirs.
void PdfEditor::rotatePage(std::int64_t pageIndex, std::int64_t degrees) {
    if (degrees % 90 != 0) throw CosArgumentError("degrees", std::to_string(degrees), "must be a multiple of 90");
    const std::shared_ptr<PdfPage> page = document_.page(pageIndex);
    _changing([&] {
        // The remainder of a negative number is negative in C++, so 360 is added before the last
        // remainder to end in 0..359. From 0, -90 gives -90, then 270; from 90, -450 is first cut
        // to -90 and gives 0.
        const std::int64_t rotation = ((page->rotation() + degrees % 360) % 360 + 360) % 360;
        CosDictionary dictionary = page->dictionary();
        dictionary.set("Rotate", CosInteger{rotation});
        _recordPage(dictionary);
        // Runs after the new /Rotate is set and recorded, so the appearances are made for the
        // rotated page.
        PdfFormFilling::_regenerateFormAppearancesOnPage(formFilling_, pageIndex);
        _markContent({pageIndex});
    });
}

// Entry i of the order is the old index of the page that moves to position i: with three pages,
// [2, 0, 1] puts the old last page first. The order is checked in full before _changing is
// entered, so a rejected one changes nothing.
void PdfEditor::reorderPages(const std::vector<std::int64_t>& order) {
    const std::int64_t count = document_.pageCount();
    std::vector<bool> used(static_cast<std::size_t>(count), false);
    bool permutation = static_cast<std::int64_t>(order.size()) == count;
    for (std::size_t i = 0; permutation && i < order.size(); ++i) {
        const std::int64_t index = order[i];
        // The range test comes first because the index is then used on the vector. With the size
        // equal to the count, no index out of range and none repeated, every page must occur once;
        // [0, 0, 1] fails at its second entry.
        permutation = index >= 0 && index < count && !used[static_cast<std::size_t>(index)];
        if (permutation) used[static_cast<std::size_t>(index)] = true;
    }
    if (!permutation)
        throw CosArgumentError("order", listText(order), "must be a permutation of 0.." + std::to_string(count - 1));
    _changing([&] {
        // Inherited attributes go into the pages before the tree is rebuilt. The flat tree drops
        // the intermediate nodes, and values held only there would be lost with them.
        const std::vector<detail::Leaf> leaves = _materializedLeaves();
        std::vector<detail::Leaf> reordered;
        reordered.reserve(leaves.size());
        for (std::int64_t index : order) reordered.push_back(leaves[static_cast<std::size_t>(index)]);
        _rebuildPageTree(reordered, true);
    });
}

std::vector<detail::Leaf> PdfEditor::_materializedLeaves() {
    const auto pages = document_.pages();
    std::vector<detail::Leaf> leaves;
    leaves.reserve(pages->size());
    for (const std::shared_ptr<PdfPage>& page : *pages) leaves.push_back(_materialize(*page));
    return leaves;
}

// Writes the attributes a page inherits (/Resources, /MediaBox, /CropBox, /Rotate) into its own
// dictionary, so that the page no longer depends on its place in the tree. Nothing is recorded
// here: the `changed` flag tells _rebuildPageTree to do that.
detail::Leaf PdfEditor::_materialize(PdfPage& page) {
    CosDocument& cos = document_.cosDocument();
    CosDictionary dictionary = page.dictionary();
    const std::optional<CosReference> reference = cos.referenceTo(dictionary);
    // The rebuilt /Kids array lists pages by reference, so a page without one cannot be placed in
    // it.
    if (!reference) throw CosFormatException("page dictionary is not an indirect object");

    // Every value is taken before the first one is written into the page.
    const bool hasResources = dictionary.containsKey("Resources");
    const bool hasMediaBox = dictionary.containsKey("MediaBox");
    const bool hasCropBox = dictionary.containsKey("CropBox");
    const bool hasRotate = dictionary.containsKey("Rotate");
    const PdfRect mediaBox = page.mediaBox();
    const PdfRect cropBox = page.cropBox();
    const int rotation = page.rotation();
    bool changed = false;
    if (!hasResources) {
        const CosDictionary resources = page.resources();
        const std::optional<CosReference> resourcesReference = cos.referenceTo(resources);
        // Resources that are an object of their own are entered by reference, so pages that shared
        // them go on sharing one object; direct ones are placed in the page.
        dictionary.set("Resources", resourcesReference ? CosObject(*resourcesReference) : CosObject(resources));
        changed = true;
    }
    if (!hasMediaBox) {
        dictionary.set("MediaBox", PdfAnnotationEditing::_rectArray(mediaBox));
        changed = true;
    }
    // A missing /CropBox means the media box, so an equal box needs no entry. In the same way a
    // rotation of 0 is the default and is not written below.
    if (!hasCropBox && !(cropBox == mediaBox)) {
        dictionary.set("CropBox", PdfAnnotationEditing::_rectArray(cropBox));
        changed = true;
    }
    if (!hasRotate && rotation != 0) {
        dictionary.set("Rotate", CosInteger{rotation});
        changed = true;
    }
    return detail::Leaf{*reference, dictionary, changed, false};
}

// Gives the reference that /Parent entries and the rebuilt root rely on. A /Pages dictionary
// stored directly in the catalog is first made an object of its own, and the catalog is pointed at
// it and recorded.
CosReference PdfEditor::_pagesRootRef() {
    CosDocument& cos = document_.cosDocument();
    CosDictionary catalog = document_.catalog();
    const std::optional<CosObject> stored = catalog["Pages"];
    if (stored && stored->isReference()) return *stored->asReference();
    std::optional<CosDictionary> root = cos.resolve(stored).asDictionary();
    if (!root) throw CosParseException("catalog has no /Pages tree");
    const CosReference reference = updater_.addObject(*root);
    catalog.set("Pages", reference);
    updater_.markChanged(catalog);
    return reference;
}

// Hangs all leaves directly under the existing root, which keeps its other entries. The leaves
// must already be materialised, since the nodes between root and page are no longer reached
// afterwards.
void PdfEditor::_rebuildPageTree(const std::vector<detail::Leaf>& leaves, bool orderOnly) {
    const CosReference rootReference = _pagesRootRef();
    std::optional<CosDictionary> root = document_.cosDocument().resolve(CosObject(rootReference)).asDictionary();
    if (!root) throw CosParseException("catalog has no /Pages tree");
    CosArray kids;
    kids.mutableItems().reserve(leaves.size());
    for (const detail::Leaf& leaf : leaves) {
        CosDictionary dictionary = leaf.dictionary;
        const std::optional<CosObject> parent = dictionary["Parent"];
        // A missing /Parent, a direct one and a reference to another node all count as a change.
        // An existing page that already hangs under the root and gained no attribute is not
        // recorded again.
        const bool parentChange = !(parent && parent->asReference() == rootReference);
        if (parentChange) dictionary.set("Parent", rootReference);
        if (!leaf.imported && (parentChange || leaf.changed)) updater_.markChanged(dictionary);
        kids.push(leaf.reference);
    }
    root->set("Kids", kids);
    // /Count is the number of leaf pages below a node. In this flat tree each kid is a leaf, so it
    // equals the length of /Kids.
    root->set("Count", CosInteger{static_cast<std::int64_t>(leaves.size())});
    updater_.markChanged(*root);
    // The cached page list still has the old order, so it is dropped once the new tree is in
    // place.
    document_.invalidatePageCache();
    _markStructure(orderOnly);
}

// Appends all pages of the source behind the existing ones: 3 pages plus 2 give /Kids with 5
// entries, the last two from the source. A source without pages returns before _changing, so its
// destinations, outline and layers are not taken over either.
void PdfEditor::appendPagesFrom(PdfDocument& source) {
    if (&source.cosDocument() == &document_.cosDocument())
        throw std::invalid_argument("source is this document; use movePage/reorderPages to rearrange within a file");
    const std::int64_t count = source.pageCount();
    if (count == 0) return;
    _changing([&] {
        std::vector<detail::Leaf> leaves = _materializedLeaves();
        // Must be read before the imported leaves are added, because the list is never empty after
        // that.
        const bool targetHadNoPages = leaves.empty();
        detail::PageImporter importer(
            source, [this](const CosObject& value) { return updater_.addObject(value); }, true);
        std::vector<std::int64_t> indices(static_cast<std::size_t>(count));
        std::iota(indices.begin(), indices.end(), 0);
        // Pages are imported before the rest of the document data, because destinations are mapped
        // through the page copies that the importer has noted. The same importer is handed on for
        // that reason, and so that shared objects are not copied twice.
        std::vector<detail::Leaf> imported = importer.importPages(indices);
        leaves.insert(leaves.end(), imported.begin(), imported.end());
        _rebuildPageTree(leaves, false);
        _mergeImportedDocumentData(importer, targetHadNoPages);
    });
}

void PdfEditor::_mergeImportedDocumentData(detail::PageImporter& importer, bool targetHadNoPages) {
    _mergeFormFields(importer);
    _mergeNamedDestinations(importer);
    _mergeOptionalContent(importer);

    CosDocument& sourceCos = importer.source.cosDocument();
    const CosDictionary sourceCatalog = importer.source.catalog();
    CosDictionary catalog = document_.catalog();
    // Output intents apply to the document as a whole, so they are taken over only when there were
    // no earlier pages they could affect. They then replace those in the target's catalog.
    if (targetHadNoPages) {
        if (std::optional<CosObject> intents = sourceCatalog["OutputIntents"]) {
            catalog.set("OutputIntents", importer.copyValue(*intents));
            updater_.markChanged(catalog);
        }
    }

    std::optional<CosDictionary> outline = sourceCos.resolve(sourceCatalog["Outlines"]).asDictionary();
    // An outline without /First has no items; checking this first avoids creating an outline root
    // in the target for nothing.
    if (outline && outline->containsKey("First")) {
        const CosReference root = _ensureOutlineRoot();
        detail::IdentitySet visited;
        std::vector<CosReference> children = _outlineChildren(root);
        const std::vector<CosReference> imported = _importOutlineChildren(importer, *outline, visited);
        // Existing top-level items stay in front, imported ones follow. The links between the
        // children are rewritten for the joined list before the root is counted again.
        children.insert(children.end(), imported.begin(), imported.end());
        _relinkOutlineChildren(root, children);
        _recountOutline(root);
    }
}

// Writes the names of both documents into one new tree node. Names of the target are taken first
// and never change; an imported name that clashes gets a suffix, so a second "Intro" becomes
// "Intro_2". Without names in the source the target's tree is left as it is.
void PdfEditor::_mergeNamedDestinations(detail::PageImporter& importer) {
    const std::vector<NamedDestination> imported = namedDestinations(importer.source);
    if (imported.empty()) return;
    std::vector<NamedDestination> merged = namedDestinations(document_);
    std::unordered_set<std::u16string> taken;
    for (const NamedDestination& entry : merged) taken.insert(entry.name);
    for (const NamedDestination& entry : imported) {
        CosObject destination = importer.copyDestination(entry.value);
        std::optional<CosArray> array = destination.asArray();
        // Left out are destinations that did not parse and those whose page has no copy. This
        // comes before a unique name is chosen, so a dropped entry uses up no name.
        if (!array || array->empty() || (*array)[0].isNull()) continue;
        merged.push_back({_uniqueImportName(entry.name, taken), std::nullopt, destination});
    }

    // Keys as byte strings: char_traits<char> compares them as unsigned bytes, a
    // prefix before the longer key, which is the order of a name tree.
    std::vector<std::pair<std::string, const NamedDestination*>> sorted;
    sorted.reserve(merged.size());
    for (const NamedDestination& entry : merged) {
        const Bytes key = entry.keyBytes();
        sorted.emplace_back(std::string(key.begin(), key.end()), &entry);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::string_view(a.first) < std::string_view(b.first);
    });
    // A name tree leaf is one flat array of alternating keys and values: [key1 value1 key2
    // value2].
    CosArray pairs;
    pairs.mutableItems().reserve(2 * sorted.size());
    for (const auto& [key, entry] : sorted) {
        pairs.push(CosString(Bytes(key.begin(), key.end())));
        pairs.push(entry->value);
    }

    CosDocument& cos = document_.cosDocument();
    CosDictionary catalog = document_.catalog();
    // Other trees under /Names are carried over, and only /Dests is replaced. The new node is both
    // root and leaf, so it has /Names and no /Kids.
    CosDictionary names = copyOfEntries(cos.resolve(catalog["Names"]).asDictionary());
    CosDictionary dests;
    dests.set("Names", pairs);
    names.set("Dests", dests);
    catalog.set("Names", names);
    updater_.markChanged(catalog);
    document_.invalidateNamedDestinations();
}

// Joins the layers of both documents, target first, and turns each state into an explicit entry.
// Say the target has groups A, B with B in /OFF, and the source has C, D with base state OFF and C
// in /ON. The result lists A, B, C, D, with A, C in /ON and B, D in /OFF.
void PdfEditor::_mergeOptionalContent(detail::PageImporter& importer) {
    CosDocument& sourceCos = importer.source.cosDocument();
    const std::optional<CosDictionary> sourceProperties =
        sourceCos.resolve(importer.source.catalog()["OCProperties"]).asDictionary();
    if (!sourceProperties) return;
    CosDocument& cos = document_.cosDocument();
    CosDictionary catalog = document_.catalog();
    const std::optional<CosDictionary> targetProperties = cos.resolve(catalog["OCProperties"]).asDictionary();

    CosArray groups, groupsOn, groupsOff, usage;
    // Handles one document: it settles the state of each group, then adds the groups and usage
    // entries to the shared arrays. `map` turns a value of that document into one for the target;
    // for the target itself it returns the value unchanged.
    auto collect = [&](CosDocument& from, const CosDictionary& properties,
                       const std::function<CosObject(const CosObject&)>& map) {
        const CosDictionary defaults = from.resolve(properties["D"]).asDictionary().value_or(CosDictionary());
        // Group (by identity) -> its entry as listed and whether it is on; a group
        // registered again keeps its first position.
        std::vector<std::pair<CosObject, bool>> registry;
        std::unordered_map<const void*, std::size_t> position;
        detail::IdentitySet held;
        auto enroll = [&](const CosObject& entry, bool on) {
            std::optional<CosDictionary> group = from.resolve(entry).asDictionary();
            if (!group) return;
            // The map below uses the address of the dictionary as key, so the dictionaries are
            // collected alongside for as long as the map is used.
            held.insert(*group);
            auto [it, inserted] = position.try_emplace(group->identity(), registry.size());
            if (inserted) {
                registry.emplace_back(entry, on);
            } else {
                registry[it->second] = {entry, on};
            }
        };
        // A missing base state counts as on, and so does any value other than OFF.
        const bool baseOn = !from.resolve(defaults["BaseState"]).isName("OFF");
        for (const CosObject& entry : arrayItems(from, properties["OCGs"])) enroll(entry, baseOn);
        for (const CosObject& entry : arrayItems(from, defaults["ON"])) enroll(entry, true);
        // The later call overwrites the state, so the order matters: the base state first, then
        // /ON, then /OFF. A group in both lists ends up off.
        for (const CosObject& entry : arrayItems(from, defaults["OFF"])) enroll(entry, false);
        std::vector<CosObject> mapped;
        for (const auto& [entry, on] : registry) {
            // The importer copies a source object at most once, so a group that the imported pages
            // already use maps to the same copy here, and the layer entry and the page content
            // stay tied together.
            mapped.push_back(map(entry));
            groups.push(mapped.back());
            (on ? groupsOn : groupsOff).push(mapped.back());
        }
        for (const CosObject& entry : arrayItems(from, defaults["AS"])) {
            std::optional<CosDictionary> application = from.resolve(entry).asDictionary();
            if (!application) continue;
            CosArray applicationGroups;
            for (const CosObject& group : arrayItems(from, (*application)["OCGs"])) applicationGroups.push(map(group));
            // An entry that names no groups gets all groups of its own document, so in the joined
            // list it does not extend to those of the other one.
            if (applicationGroups.empty()) applicationGroups = CosArray(mapped);
            CosDictionary copy;
            for (const auto& [key, value] : *application)
                copy.set(key.name(), key == "OCGs" ? CosObject(applicationGroups) : map(value));
            if (!copy.containsKey("OCGs")) copy.set("OCGs", applicationGroups);
            usage.push(copy);
        }
    };
    // The target goes first, which puts its groups in front in every list. Its old arrays are read
    // here and replaced by the joined ones below.
    if (targetProperties) collect(cos, *targetProperties, [](const CosObject& value) { return value; });
    collect(sourceCos, *sourceProperties, [&importer](const CosObject& value) { return importer.copyValue(value); });

    CosDictionary properties = copyOfEntries(targetProperties);
    properties.set("OCGs", groups);
    // Other settings of the target's default configuration are kept. From the source only the
    // groups, their states and the /AS entries are taken.
    CosDictionary defaults =
        copyOfEntries(targetProperties ? cos.resolve((*targetProperties)["D"]).asDictionary() : std::nullopt);
    // Every merged group stands in either /ON or /OFF, so the state of none of them depends on
    // this entry.
    defaults.set("BaseState", CosName("OFF"));
    defaults.set("ON", groupsOn);
    defaults.set("OFF", groupsOff);
    if (!usage.empty()) defaults.set("AS", usage);
    properties.set("D", defaults);
    catalog.set("OCProperties", properties);
    updater_.markChanged(catalog);
}

}  // namespace pdf
