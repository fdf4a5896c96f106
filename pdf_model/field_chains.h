#pragma once
// The /Parent chains of a document's fields and widgets, each dictionary's parent
// and title read once however many fields below it ask.
//
// A field tree is read to kFieldTreeDepth levels: a /Parent chain is followed
// through at most that many ancestors, and kids deeper than that below a root
// are not read. PDFium reads field trees to the same depth (32). Real forms nest
// a few levels; without a bound, thousands of widgets under a chain thousands
// deep cost the product of the two in time and in the length of their names.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_objects/objects.h"

namespace pdf {
class CosDocument;
}  // namespace pdf

namespace pdf::detail {

inline constexpr std::size_t kFieldTreeDepth = 32;

class FieldChains {
public:
    struct Link {
        CosDictionary dictionary;
        // /T, references followed, when it is a string (possibly empty).
        std::optional<std::u16string> title;
    };

    explicit FieldChains(CosDocument& cos) : cos_(&cos) {}
    FieldChains(const FieldChains&) = delete;
    FieldChains& operator=(const FieldChains&) = delete;

    // The dictionary and its ancestors, nearest first: at most kFieldTreeDepth + 1
    // dictionaries, ending before the first one met again.
    std::vector<const Link*> chain(const CosDictionary& dictionary);

    // The first non-null value of `key` along chain(dictionary). Only the chain is
    // remembered; values are read afresh, since editors write them between questions.
    CosObject inherited(const CosDictionary& dictionary, std::string_view key);

    // The first value of `key` along chain(dictionary) that is a name, remembered
    // per ancestor: for a read-only walk, where no value changes between questions.
    std::optional<CosName> inheritedName(const CosDictionary& dictionary, std::string_view key);

private:
    struct Node;
    struct Found {
        std::optional<CosName> value;
        std::size_t distance;  // along the chain of the node that holds it; npos: none
    };
    struct Node {
        Link link;
        bool parentRead = false;
        Node* parent = nullptr;
        // The node's own chain, when some dictionary below asked for it.
        std::optional<std::vector<Node*>> chain;
        std::map<std::string, Found, std::less<>> found;
    };

    Node& _node(const CosDictionary& dictionary);
    Node* _parent(Node& node);
    const std::vector<Node*>& _chain(Node& node);
    const Found& _found(Node& node, std::string_view key);

    CosDocument* cos_;
    std::unordered_map<const void*, std::unique_ptr<Node>> nodes_;
};

}  // namespace pdf::detail
