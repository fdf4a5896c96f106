#pragma once
// The visited set of a walk over a PDF object graph: dictionaries and arrays
// keyed by identity. It holds a handle to every member, so an address cannot be
// reused by another object while the set lives.

#include <unordered_map>

#include "pdf_objects/objects.h"

namespace pdf::detail {

class IdentitySet {
public:
    // True when the object was not in the set yet. Objects without identity
    // (numbers, names, null) are never added and always give true.
    bool insert(const CosObject& object) {
        const void* id = object.identity();
        if (!id) return true;
        return members_.try_emplace(id, object).second;
    }
    bool contains(const CosObject& object) const {
        const void* id = object.identity();
        return id && members_.count(id) != 0;
    }
    std::size_t size() const { return members_.size(); }
    void reserve(std::size_t count) { members_.reserve(count); }
    // Calls visit with every member, in no particular order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const auto& member : members_) visit(member.second);
    }

private:
    std::unordered_map<const void*, CosObject> members_;
};

}  // namespace pdf::detail
