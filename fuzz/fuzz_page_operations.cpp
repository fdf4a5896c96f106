// Page edits over whole files. The input is one PDF file, or two one after the
// other (split at the second "%PDF-"); without a second file the first one is
// opened twice. The first file's pages are extracted in reverse order, one page
// is rotated, the order reversed, and the second file's pages appended with its
// document data; every incremental save must keep the loaded bytes as its
// prefix, and every result must open again.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_extraction.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

std::unique_ptr<pdf::PdfDocument> open(const pdf::Bytes& bytes) {
    try {
        return pdf::PdfDocument::open(bytes);
    } catch (const pdf::CosDataException&) {
        return nullptr;
    }
}

// Runs an edit; the failures that damaged data may cause end it, anything else
// (a crash, a sanitizer report) is what the target looks for.
template <class Edit>
void attempt(Edit&& edit) {
    try {
        edit();
    } catch (const pdf::CosDataException&) {
    } catch (const std::logic_error&) {
        // State errors of files without a page tree or with direct pages, and
        // object numbers running out.
    }
}

void expectSavedUpdate(const pdf::Bytes& loaded, const pdf::Bytes& saved) {
    check(saved.size() >= loaded.size() && std::equal(loaded.begin(), loaded.end(), saved.begin()),
          "the loaded bytes are the saved file's prefix");
    (void)open(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t split = text.find("%PDF-", 1);
    if (split == std::string_view::npos) split = size;
    const pdf::Bytes first(data, data + split);
    const pdf::Bytes second = split < size ? pdf::Bytes(data + split, data + size) : first;

    auto document = open(first);
    if (!document) return 0;
    attempt([&] {
        std::vector<std::int64_t> reversed(static_cast<std::size_t>(std::min<std::int64_t>(document->pageCount(), 64)));
        std::iota(reversed.rbegin(), reversed.rend(), 0);
        if (reversed.empty()) return;
        (void)open(pdf::PdfPageExtraction::extractPages(*document, reversed));
    });

    auto source = open(second);
    pdf::PdfEditor editor(*document);
    attempt([&] {
        if (document->pageCount() > 0) editor.rotatePage(0, 90);
    });
    attempt([&] {
        std::vector<std::int64_t> order(static_cast<std::size_t>(document->pageCount()));
        std::iota(order.rbegin(), order.rend(), 0);
        editor.reorderPages(order);
    });
    if (source) attempt([&] { editor.appendPagesFrom(*source); });
    attempt([&] { expectSavedUpdate(first, editor.save()); });
    return 0;
}
