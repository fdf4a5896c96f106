/*
 * Walks a name tree without recursion and passes its key and value pairs to a visitor. Entering a
 * node marks it as visited, reports its pairs and puts its kids on a stack. A false from the
 * visitor travels back through both helpers and ends the whole walk.
 */
#include "pdf_model/name_tree.h"

#include <vector>

namespace pdf::detail {

namespace {
// Reads one node's pairs; false when the visitor asked to stop.
bool visitPairs(CosDocument& document, const CosDictionary& node,
                const std::function<bool(const CosString&, const CosObject&)>& visit) {
    std::optional<CosArray> names = document.resolve(node["Names"]).asArray();
    if (!names) return true;
    // The test on i + 1 keeps the value index in range: with 5 items the pairs start at 0 and 2,
    // and item 4 is dropped.
    for (std::size_t i = 0; i + 1 < names->size(); i += 2) {
        std::optional<CosString> key = document.resolve((*names)[i]).asString();
        if (key && !visit(*key, (*names)[i + 1])) return false;
    }
    return true;
}
}  // namespace

void walkNameTree(CosDocument& document, const CosDictionary& root, IdentitySet& visited,
                  const std::function<bool(const CosString& key, const CosObject& value)>& visit) {
    struct Frame {
        CosArray kids;
        std::size_t next = 0;
    };
    std::vector<Frame> work;
    // Reads a node and queues its kids; false when the visitor asked to stop.
    auto enter = [&](const CosDictionary& node) {
        if (!visited.insert(node)) return true;
        if (!visitPairs(document, node, visit)) return false;
        if (std::optional<CosArray> kids = document.resolve(node["Kids"]).asArray()) work.push_back({*kids});
        return true;
    };
    if (!enter(root)) return;
    while (!work.empty()) {
        Frame& frame = work.back();
        if (frame.next >= frame.kids.size()) {
            work.pop_back();
            continue;
        }
        // The index moves on before enter runs, since enter may grow the stack and leave the frame
        // reference dangling.
        CosObject kid = document.resolve(frame.kids[frame.next++]);
        if (std::optional<CosDictionary> node = kid.asDictionary()) {
            if (!enter(*node)) return;
        }
    }
}

}  // namespace pdf::detail
