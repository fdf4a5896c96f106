// pdfprobe outline FILE: the outline items in order, one per line, indented by
// two spaces per level; the title, then a tab and the destination when it has one.
#include <iostream>
#include <vector>

#include "commands.h"
#include "model_text.h"
#include "pdf_model/outline.h"

namespace pdfprobe {

int cmdOutline(const Args& args) {
    if (args.size() != 1) throw UsageError{"outline FILE"};
    auto document = openModel(args[0]);
    const pdf::PdfOutline outline = pdf::PdfOutline::of(*document);
    // Depth first without recursion: (item, depth), last child pushed first.
    std::vector<std::pair<const pdf::PdfOutlineItem*, std::size_t>> work;
    for (auto it = outline.items().rbegin(); it != outline.items().rend(); ++it) work.emplace_back(&*it, 0);
    while (!work.empty()) {
        auto [item, depth] = work.back();
        work.pop_back();
        std::string line(depth * 2, ' ');
        line += item->title ? lineText(*item->title) : std::string("(no title)");
        if (item->destination) line += "\t" + destinationText(*item->destination);
        std::cout << line << "\n";
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) work.emplace_back(&*it, depth + 1);
    }
    return 0;
}

}  // namespace pdfprobe
