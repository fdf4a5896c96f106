#include "pdf_model/outline.h"

#include "pdf_model/document.h"

namespace pdf {

PdfOutline PdfOutline::of(PdfDocument& document) {
    CosDocument& cos = document.cosDocument();
    std::optional<CosDictionary> root = cos.resolve(document.catalog()["Outlines"]).asDictionary();
    if (!root) return PdfOutline({});
    detail::IdentitySet visited;
    return PdfOutline(_childrenOf(document, *root, visited));
}

std::vector<PdfOutlineItem> PdfOutline::_childrenOf(PdfDocument& document, const CosDictionary& parent,
                                                    detail::IdentitySet& visited) {
    CosDocument& cos = document.cosDocument();
    // One frame per level being read: the items collected so far, the item whose
    // children they are, and where the level goes on.
    struct Level {
        std::vector<PdfOutlineItem> items;
        PdfOutlineItem owner;
        // The next object to read, or the item whose /Next is read once its
        // children are done (so that /Next is read after the subtree, as a
        // recursive reading would).
        CosObject cursor;
        bool cursorIsPrevious = false;
    };
    std::vector<Level> levels;
    levels.push_back({{}, {}, cos.resolve(parent["First"]), false});
    while (true) {
        Level& level = levels.back();
        if (level.cursorIsPrevious) {
            level.cursor = cos.resolve((*level.cursor.asDictionary())["Next"]);
            level.cursorIsPrevious = false;
        }
        std::optional<CosDictionary> node = level.cursor.asDictionary();
        if (!node || !visited.insert(*node)) {
            if (levels.size() == 1) return std::move(level.items);
            PdfOutlineItem owner = std::move(level.owner);
            owner.children = std::move(level.items);
            levels.pop_back();
            levels.back().items.push_back(std::move(owner));
            continue;
        }
        PdfOutlineItem item;
        if (auto title = cos.resolve((*node)["Title"]).asString()) item.title = title->text();
        item.destination = _destinationOf(document, *node);
        item.count = cos.resolve((*node)["Count"]).asInteger();
        item.flags = cos.resolve((*node)["F"]).asInteger();
        item.color = _color(cos, *node);
        level.cursorIsPrevious = true;
        if (levels.size() >= kMaxDepth) {
            // Past the depth cap: the item stays, its children are left out.
            level.items.push_back(std::move(item));
            level.cursor = *node;
            continue;
        }
        CosObject first = cos.resolve((*node)["First"]);
        level.cursor = *node;
        levels.push_back({{}, std::move(item), std::move(first), false});
    }
}

std::optional<PdfDestination> PdfOutline::_destinationOf(PdfDocument& document, const CosDictionary& item) {
    CosDocument& cos = document.cosDocument();
    if (std::optional<CosObject> dest = item["Dest"]) return PdfDestination::parse(document, *dest);
    if (auto action = cos.resolve(item["A"]).asDictionary()) {
        if (cos.resolve((*action)["S"]).isName("GoTo")) return PdfDestination::parse(document, (*action)["D"].value_or(CosObject()));
    }
    return std::nullopt;
}

std::optional<std::array<double, 3>> PdfOutline::_color(CosDocument& document, const CosDictionary& item) {
    std::optional<CosArray> c = document.resolve(item["C"]).asArray();
    if (!c || c->size() < 3) return std::nullopt;
    std::array<double, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) rgb[i] = document.resolve((*c)[i]).asNumber().value_or(0.0);
    return rgb;
}

}  // namespace pdf
