// subset-fonts: the optimiser's font pass over a file, written out again whole.
#include <cstdio>
#include <iostream>
#include <map>
#include <unordered_set>

#include "commands.h"
#include "pdf_editing/compressor_fonts.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/serializer.h"

namespace pdfprobe {

namespace {

void appendText(pdf::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The page dictionaries in tree order, each once.
std::vector<pdf::CosDictionary> pageDictionaries(pdf::CosDocument& document) {
    std::vector<pdf::CosDictionary> pages;
    std::unordered_set<const void*> seen;
    std::vector<pdf::CosObject> stack{document.catalog()["Pages"].value_or(pdf::CosObject())};
    while (!stack.empty()) {
        auto node = document.resolve(stack.back()).asDictionary();
        stack.pop_back();
        if (!node || !seen.insert(node->identity()).second) continue;
        auto kids = document.resolve((*node)["Kids"]).asArray();
        if (!kids) {
            pages.push_back(*node);
            continue;
        }
        for (std::size_t i = kids->size(); i-- > 0;) stack.push_back((*kids)[i]);
    }
    return pages;
}

// Every object of the file under its own number, in one classic section. The
// document writers of the object layer take this over when they land.
pdf::Bytes writeWhole(pdf::CosDocument& document) {
    if (document.securityHandler()) throw std::runtime_error("encrypted files are not written by this command");
    pdf::Bytes out;
    appendText(out, "%PDF-" + document.version() + "\n%\xE2\xE3\xCF\xD3\n");
    pdf::CosSerializer serializer(out, true);
    std::map<std::int64_t, std::pair<std::int64_t, std::size_t>> written;  // number -> generation, offset
    for (const auto& [number, entry] : document.xrefEntries().inOrder()) {
        if (entry.type == pdf::CosXrefEntryType::free || number == 0) continue;
        const std::int64_t generation = entry.type == pdf::CosXrefEntryType::inUse ? entry.generation : 0;
        pdf::CosObject object = document.getObject(number, generation);
        if (auto stream = object.asStream()) {
            auto type = stream->dictionary().typeName();
            if (type == "ObjStm" || type == "XRef") continue;
            pdf::CosDictionary dictionary = stream->dictionary();
            dictionary.set("Length", pdf::CosInteger{static_cast<std::int64_t>(stream->data().size())});
        }
        written[number] = {generation, out.size()};
        serializer.writeIndirectObject(pdf::CosIndirectObject{number, generation, object});
    }
    const std::int64_t size = written.empty() ? 1 : written.rbegin()->first + 1;
    const std::size_t xref = out.size();
    appendText(out, "xref\n0 " + std::to_string(size) + "\n");
    for (std::int64_t n = 0; n < size; ++n) {
        char line[32];
        auto it = written.find(n);
        if (it == written.end())
            std::snprintf(line, sizeof line, "%010d %05d f \n", 0, n == 0 ? 65535 : 0);
        else
            std::snprintf(line, sizeof line, "%010zu %05lld n \n", it->second.second,
                          static_cast<long long>(it->second.first));
        appendText(out, line);
    }
    pdf::CosDictionary trailer;
    trailer.set("Size", pdf::CosInteger{size});
    for (const char* key : {"Root", "Info", "ID"})
        if (auto value = document.trailer()[key]) trailer.set(key, *value);
    appendText(out, "trailer\n");
    serializer.writeObject(trailer);
    appendText(out, "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return out;
}

}  // namespace

int cmdSubsetFonts(const Args& args) {
    if (args.size() != 2) throw UsageError{"subset-fonts IN OUT"};
    pdf::Bytes input = readFile(args[0]);
    const std::size_t before = input.size();
    auto document = pdf::CosDocument::_open(std::move(input));
    pdf::PdfFontOptimizationStats stats = pdf::subsetPdfFonts(*document, pageDictionaries(*document));
    pdf::Bytes output = writeWhole(*document);
    writeFile(args[1], output);
    std::cout << "bytes before: " << before << "\n";
    std::cout << "bytes after: " << output.size() << "\n";
    std::cout << "subset programs: " << stats.subsetCount << "\n";
    for (const std::string& warning : stats.warnings) std::cout << "warning: " << warning << "\n";
    return 0;
}

}  // namespace pdfprobe
