#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/conversion/pdf_to_xlsx.h"
#include "app/core/errors.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"
#include "pdf_objects/exceptions.h"

// The input is a whole PDF file. Its first pages' words and drawn rules go through
// the table detection; the tables found are written as a workbook. A crash, or a
// table whose rows differ in length, is a fault.

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::PdfPageTextLimits limits;
    limits.maxObjects = 4000;
    std::vector<PdfPageTable> tables;
    try {
        auto document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        const std::int64_t count = std::min<std::int64_t>(document->pageCount(), 4);
        for (std::int64_t index = 0; index < count; ++index) {
            try {
                pdf::PdfPageTextReader reader(*document, limits);
                const pdf::PdfPageWords words = pdf::PdfPageWords::of(reader.read(index));
                // As the conversion does: a drawing that cannot be read leaves no rules.
                std::vector<PdfTableRule> rules;
                try {
                    rules = PdfToXlsxConverter::_rulesOf(*document, index);
                } catch (const std::exception&) {
                }
                PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(words, rules);
                if (table.empty()) continue;
                for (const auto& row : table)
                    if (row.size() != table.front().size() || row.size() < 2) __builtin_trap();
                tables.push_back(PdfPageTable{static_cast<int>(index + 1), std::move(table)});
            } catch (const AppError&) {
            } catch (const pdf::PdfPageContentException&) {
            } catch (const pdf::CosDataException&) {
            }
        }
    } catch (const pdf::CosDataException&) {
    }
    if (!tables.empty()) PdfToXlsxConverter::_xlsx(tables);
    return 0;
}
