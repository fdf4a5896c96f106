// Form field merge: the field trees of imported pages join the target's form
// under top-level names of their own, with the source's default resources merged
// in under names that do not clash and default appearances rewritten to them.
#include "pdf_editing/pages/form_merge.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_importer.h"
#include "pdf_model/document.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// The resource category whose names an operator of a default appearance selects.
std::optional<std::string_view> resourceCategory(std::string_view operatorName) {
    if (operatorName == "Tf") return "Font";
    if (operatorName == "gs") return "ExtGState";
    if (operatorName == "CS" || operatorName == "cs") return "ColorSpace";
    if (operatorName == "SCN" || operatorName == "scn") return "Pattern";
    return std::nullopt;
}

// A new direct dictionary holding the entries of the given one, when there is one.
CosDictionary copyOfEntries(const std::optional<CosDictionary>& dictionary) {
    CosDictionary copy;
    if (dictionary) {
        for (const auto& [key, value] : *dictionary) copy.set(key.name(), value);
    }
    return copy;
}

// The /T texts of the top-level fields listed, the names an imported field must avoid.
std::unordered_set<std::u16string> takenFieldNames(CosDocument& document, const std::vector<CosObject>& fields) {
    std::unordered_set<std::u16string> taken;
    for (const CosObject& entry : fields) {
        std::optional<CosDictionary> field = document.resolve(entry).asDictionary();
        if (!field) continue;
        if (std::optional<CosString> name = document.resolve((*field)["T"]).asString()) taken.insert(name->text());
    }
    return taken;
}

// The target's /DR with the source's resources added, category by category, under
// names free in that category; `renames` receives where each source resource went.
CosDictionary mergedResources(CosDocument& target, const CosDictionary& form, detail::PageImporter& importer,
                              const std::optional<CosDictionary>& sourceForm, PdfResourceRenames& renames) {
    CosDocument& source = importer.source.cosDocument();
    const std::optional<CosDictionary> targetResources = target.resolve(form["DR"]).asDictionary();
    CosDictionary resources = copyOfEntries(targetResources);
    if (!sourceForm) return resources;
    const std::optional<CosDictionary> sourceResources = source.resolve((*sourceForm)["DR"]).asDictionary();
    if (!sourceResources) return resources;
    for (const auto& [category, value] : *sourceResources) {
        const std::optional<CosDictionary> sourceCategory = source.resolve(value).asDictionary();
        if (!sourceCategory) continue;
        std::optional<CosDictionary> targetCategory;
        if (targetResources) targetCategory = target.resolve((*targetResources)[category.name()]).asDictionary();
        CosDictionary merged = copyOfEntries(targetCategory);
        std::unordered_set<std::string> taken;
        for (const auto& [name, resource] : merged) taken.insert(std::string(name.name()));
        std::map<std::string, std::string>& names = renames[std::string(category.name())];
        for (const auto& [name, resource] : *sourceCategory) {
            const std::string stored = _uniqueImportName(std::string(name.name()), taken);
            names[std::string(name.name())] = stored;
            merged.set(stored, importer.copyValue(resource));
        }
        resources.set(category.name(), merged);
    }
    return resources;
}

}  // namespace

void PdfEditor::_mergeFormFields(detail::PageImporter& importer) {
    if (importer._rootFields.empty()) return;
    CosDocument& target = document_.cosDocument();
    CosDocument& source = importer.source.cosDocument();
    const std::optional<CosDictionary> sourceForm = source.resolve(importer.source.catalog()["AcroForm"]).asDictionary();
    CosDictionary catalog = document_.catalog();
    CosDictionary form = copyOfEntries(target.resolve(catalog["AcroForm"]).asDictionary());
    if (sourceForm && source.resolve((*sourceForm)["NeedAppearances"]).asBoolean() == true) {
        form.set("NeedAppearances", CosBoolean{true});
    }

    std::vector<CosObject> fields;
    if (std::optional<CosArray> present = target.resolve(form["Fields"]).asArray()) fields = present->items();
    std::unordered_set<std::u16string> taken = takenFieldNames(target, fields);

    PdfResourceRenames renames;
    const CosDictionary resources = mergedResources(target, form, importer, sourceForm, renames);
    if (!resources.empty()) form.set("DR", resources);

    for (const CosDictionary& field : importer._rootFields) {
        const std::optional<CosReference> sourceReference = source.referenceTo(field);
        CosObject value = importer.copyValue(sourceReference ? CosObject(*sourceReference) : CosObject(field));
        const CosDictionary* found = importer._copiedDicts.find(field);
        // Only a field dictionary typed as a page escapes the copy; it cannot join the form.
        if (!found) continue;
        CosDictionary copy = *found;
        const std::optional<CosString> title = source.resolve(field["T"]).asString();
        copy.set("T", CosString::fromText(_uniqueImportName(title ? title->text() : std::u16string(u"Imported"), taken)));
        copy.remove("Parent");
        if (sourceForm) {
            // The source form's defaults become the field's own: the target's may differ.
            for (std::string_view key : {"DA", "Q"}) {
                std::optional<CosObject> formDefault = (*sourceForm)[key];
                if (!copy.containsKey(key) && formDefault) copy.set(key, importer.copyValue(*formDefault));
            }
        }
        if (!value.isReference()) value = updater_.addObject(copy);
        fields.push_back(value);
    }

    importer._included.forEach([&](const CosObject& included) {
        const CosDictionary* copy = importer._copiedDicts.find(included);
        if (!copy) return;
        if (std::optional<CosString> appearance = target.resolve((*copy)["DA"]).asString()) {
            CosDictionary(*copy).set("DA", _remapDefaultAppearance(*appearance, renames));
        }
    });

    if (sourceForm) {
        if (std::optional<CosArray> sourceOrder = source.resolve((*sourceForm)["CO"]).asArray()) {
            std::vector<CosObject> order;
            if (std::optional<CosArray> present = target.resolve(form["CO"]).asArray()) order = present->items();
            for (const CosObject& entry : *sourceOrder) {
                // Fields that stayed behind with pages not imported leave the order.
                if (importer._included.contains(source.resolve(entry))) order.push_back(importer.copyValue(entry));
            }
            form.set("CO", CosArray(std::move(order)));
        }
    }

    form.set("Fields", CosArray(std::move(fields)));
    catalog.set("AcroForm", form);
    updater_.markChanged(catalog);
}

CosString _remapDefaultAppearance(const CosString& appearance, const PdfResourceRenames& renames) {
    std::vector<ContentOperation> operations;
    try {
        operations = ContentStreamParser::parse(ByteView(appearance.bytes()));
    } catch (const CosDataException&) {
        // A damaged /DA of one field must not stop the merge: it stays as written
        // (its names may then miss the merged resources, as they did before).
        return appearance;
    }
    for (ContentOperation& operation : operations) {
        const std::optional<std::string_view> category = resourceCategory(operation.operatorName());
        if (!category) continue;
        const auto names = renames.find(std::string(*category));
        if (names == renames.end()) continue;
        std::vector<CosObject> operands = operation.operands();
        bool changed = false;
        for (CosObject& operand : operands) {
            std::optional<CosName> name = operand.asName();
            if (!name) continue;
            const auto renamed = names->second.find(std::string(name->name()));
            if (renamed == names->second.end()) continue;
            operand = CosName(renamed->second);
            changed = true;
        }
        // Operations left alone keep their parsed numbers exactly as written.
        if (changed) operation = ContentOperation(operation.operatorName(), std::move(operands));
    }
    return CosString(ContentStreamSerializer::serialize(operations), false);
}

}  // namespace pdf
