// pdfprobe ops FILE PAGE | ops FILE --stream OBJ: the operations of a page's
// content (its streams decoded and joined) or of one content stream, one per line.
// A page whose content is incomplete prints what could be read, then fails.
#include <charconv>
#include <iostream>

#include "commands.h"
#include "model_text.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

namespace {
constexpr const char* kUsage = "ops FILE PAGE | ops FILE --stream OBJ";

void printOperations(const pdf::Bytes& content) {
    pdf::ContentOperationCursor cursor = pdf::ContentStreamParser::cursor(content);
    while (cursor.nextOperator()) std::cout << cursor.takeOperation().toString() << "\n";
}
}  // namespace

int cmdOps(const Args& args) {
    if (args.size() == 3 && args[1] == "--stream") {
        std::int64_t objectNumber = -1;
        const std::string& text = args[2];
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), objectNumber);
        if (ec != std::errc() || end != text.data() + text.size() || objectNumber < 0) throw UsageError{kUsage};
        auto document = openModel(args[0]);
        pdf::CosDocument& cos = document->cosDocument();
        const std::optional<pdf::CosXrefEntry> entry = cos.xrefEntry(objectNumber);
        const std::int64_t generation =
            entry && entry->type == pdf::CosXrefEntryType::inUse ? entry->generation : 0;
        std::optional<pdf::CosStream> stream = cos.getObject(objectNumber, generation).asStream();
        if (!stream) throw std::runtime_error("object " + args[2] + " is not a stream");
        printOperations(cos.decodeStreamData(*stream));
        return 0;
    }
    if (args.size() != 2) throw UsageError{kUsage};
    std::optional<std::int64_t> pageNumber = pageNumberArgument(args[1]);
    if (!pageNumber) throw UsageError{kUsage};
    auto document = openModel(args[0]);
    const std::int64_t pageIndex = pageIndexIn(*document, *pageNumber, args[1]);
    pdf::PdfPageContent content = document->page(pageIndex)->contentBytes();
    printOperations(content.bytes);
    if (!content.complete()) {
        std::cout.flush();
        std::cerr << "error: page content incomplete: " << content.omittedStreams
                  << " content stream(s) could not be decoded\n";
        return 1;
    }
    return 0;
}

}  // namespace pdfprobe
