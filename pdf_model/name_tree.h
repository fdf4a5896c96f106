#pragma once
// Name trees (named destinations, embedded files): walked depth first with an
// explicit work list, each node's /Names pairs before its /Kids. /Limits is not
// used, so a tree with wrong limits is still read in full.

#include <functional>

#include "pdf_model/identity_set.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf::detail {

// Calls visit for every pair whose key resolves to a string, in tree order, with
// the resolved key and the value as stored (not resolved), until visit returns
// false. A node already in `visited` (shared or in a cycle) is not read again;
// a last unpaired /Names item is ignored.
void walkNameTree(CosDocument& document, const CosDictionary& root, IdentitySet& visited,
                  const std::function<bool(const CosString& key, const CosObject& value)>& visit);

}  // namespace pdf::detail
