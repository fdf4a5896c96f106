#pragma once
// What the form field merge shares with its tests: the renames of default
// resources and the rewriting of default-appearance strings to them.

#include <map>
#include <string>

#include "pdf_objects/objects.h"

namespace pdf {

// Resource category (a key of /DR: Font, ExtGState, ColorSpace, Pattern, ...) ->
// the source's resource name -> the name it is stored under in the target. Every
// resource of a merged category has an entry, also when its name stayed.
using PdfResourceRenames = std::map<std::string, std::map<std::string, std::string>>;

// The default-appearance string with every resource name that its operators
// select ("Tf", "gs", "CS"/"cs", "SCN"/"scn") replaced by its new name, written
// again one operation per line as a literal string. A string that does not parse
// as content is returned as it is.
CosString _remapDefaultAppearance(const CosString& appearance, const PdfResourceRenames& renames);

}  // namespace pdf
