// Form field merge: the field trees of imported pages join the target's form
// under top-level names of their own, with the source's default resources merged
// in under names that do not clash and default appearances rewritten to them.
#include "pdf_editing/form_merge.h"

#include <string_view>
#include <vector>

#include "pdf_objects/content_parser.h"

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

}  // namespace

CosString _remapDefaultAppearance(const CosString& appearance, const PdfResourceRenames& renames) {
    std::vector<ContentOperation> operations = ContentStreamParser::parse(ByteView(appearance.bytes()));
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
