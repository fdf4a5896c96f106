#include "pdf_model/field_chains.h"

#include <algorithm>

#include "pdf_objects/document.h"

namespace pdf::detail {

FieldChains::Node& FieldChains::_node(const CosDictionary& dictionary) {
    auto& slot = nodes_[dictionary.identity()];
    if (!slot) {
        std::optional<std::u16string> title;
        if (auto text = cos_->resolve(dictionary["T"]).asString()) title = text->text();
        slot = std::make_unique<Node>(Node{Link{dictionary, std::move(title)}, false, nullptr, std::nullopt, {}});
    }
    return *slot;
}

FieldChains::Node* FieldChains::_parent(Node& node) {
    if (!node.parentRead) {
        node.parentRead = true;
        if (auto parent = cos_->resolve(node.link.dictionary["Parent"]).asDictionary()) node.parent = &_node(*parent);
    }
    return node.parent;
}

const std::vector<FieldChains::Node*>& FieldChains::_chain(Node& node) {
    if (node.chain) return *node.chain;
    std::vector<Node*> chain{&node};
    for (Node* above = _parent(node); above && chain.size() <= kFieldTreeDepth; above = _parent(*above)) {
        if (std::find(chain.begin(), chain.end(), above) != chain.end()) break;
        chain.push_back(above);
    }
    node.chain = std::move(chain);
    return *node.chain;
}

std::vector<const FieldChains::Link*> FieldChains::chain(const CosDictionary& dictionary) {
    Node& first = _node(dictionary);
    std::vector<const Link*> out{&first.link};
    // The chain above is the parent's own, cut where it comes back to this
    // dictionary or passes the depth: the same walk, made once per parent.
    if (Node* parent = _parent(first)) {
        for (Node* node : _chain(*parent)) {
            if (node == &first || out.size() > kFieldTreeDepth) break;
            out.push_back(&node->link);
        }
    }
    return out;
}

CosObject FieldChains::inherited(const CosDictionary& dictionary, std::string_view key) {
    // No visited set: past the first dictionary met again, every one was looked at.
    Node* node = &_node(dictionary);
    for (std::size_t level = 0; node && level <= kFieldTreeDepth; ++level, node = _parent(*node)) {
        CosObject value = cos_->resolve(node->link.dictionary[key]);
        if (!value.isNull()) return value;
    }
    return CosObject();
}

const FieldChains::Found& FieldChains::_found(Node& node, std::string_view key) {
    if (auto known = node.found.find(key); known != node.found.end()) return known->second;
    Found found{std::nullopt, std::string::npos};
    const auto& chain = _chain(node);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (auto name = cos_->resolve(chain[i]->link.dictionary[key]).asName()) {
            found = Found{std::move(name), i};
            break;
        }
    }
    return node.found.emplace(std::string(key), std::move(found)).first->second;
}

std::optional<CosName> FieldChains::inheritedName(const CosDictionary& dictionary, std::string_view key) {
    Node& first = _node(dictionary);
    if (auto own = cos_->resolve(dictionary[key]).asName()) return own;
    Node* parent = _parent(first);
    if (!parent) return std::nullopt;
    // The parent's answer, one level further away. Where the parent's chain comes
    // back to this dictionary, everything on it was already looked at, so the
    // parent's answer is this one's too.
    const Found& above = _found(*parent, key);
    if (above.distance == std::string::npos || above.distance + 1 > kFieldTreeDepth) return std::nullopt;
    return above.value;
}

}  // namespace pdf::detail
