// Content-stream parsing speed and allocations.
//
//   bench_content_parser [FILE.pdf] [ROUNDS]
//
// 1. A counting allocator shows that the cursor allocates nothing per operation
//    made of numbers alone: the count over 1,000 and over 100,000 such operations
//    is the same.
// 2. Parsing every page content stream of FILE (default: R's fullrefman.pdf) is
//    timed against `qpdf --check FILE`, interleaved, and the ratio of the medians
//    is reported. Until the document loader exists the streams are extracted and
//    decoded by qpdf beforehand and parsed from memory.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pdf_objects/content_parser.h"
#include "tests/support/qdf_content.h"

namespace {
// The benchmark is single-threaded; a plain counter will do.
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct CursorCount {
    std::size_t operations = 0;
    std::size_t allocations = 0;
};

// Allocations of a cursor pass over content, from the cursor's construction on.
// With takeOperation, each operation is taken and its numbers read too.
CursorCount countCursor(const pdf::Bytes& content, bool take) {
    CursorCount count;
    const std::size_t before = allocations;
    {
        pdf::ContentOperationCursor cursor = pdf::ContentStreamParser::cursor(content);
        double sink = 0;
        while (auto op = cursor.nextOperator()) {
            ++count.operations;
            if (take) {
                pdf::ContentOperation operation = cursor.takeOperation();
                if (auto numbers = operation.numbers()) sink += numbers->empty() ? 0 : (*numbers)[0].value();
            }
        }
        if (sink == -1) std::puts("");
    }
    count.allocations = allocations - before;
    return count;
}

pdf::Bytes numberOnlyContent(std::size_t groups) {
    // Five number-only operations per group: path and text-positioning work.
    const std::string group = "1 0 0 1 72.5 -3 cm 10 20 m 30.25 40.125 l 0 0.5 1 RG 0.5 w\n";
    std::string text;
    text.reserve(group.size() * groups);
    for (std::size_t i = 0; i < groups; ++i) text += group;
    return pdf::Bytes(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/usr/share/R/doc/manual/fullrefman.pdf";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bool ok = true;

    std::printf("== allocations of the cursor over number-only operations\n");
    // The first pass builds the lexer's constant keyword table, once per process.
    countCursor(numberOnlyContent(1), true);
    for (bool take : {false, true}) {
        const CursorCount small = countCursor(numberOnlyContent(200), take);
        const CursorCount large = countCursor(numberOnlyContent(20000), take);
        std::printf("%s: %zu operations -> %zu allocations; %zu operations -> %zu allocations\n",
                    take ? "nextOperator + takeOperation + numbers" : "nextOperator", small.operations,
                    small.allocations, large.operations, large.allocations);
        if (large.allocations != small.allocations) ok = false;
    }
    std::printf("allocations per number-only operation: %s\n", ok ? "0 (bar met)" : "MORE THAN 0 (bar missed)");

    std::printf("== %s\n", path.c_str());
    const std::vector<pdftest::PageContent> contents = pdftest::qdfPageContents(path);
    if (contents.empty()) {
        std::fprintf(stderr, "no content streams (is qpdf installed and the file there? scripts/setup.sh --bench)\n");
        return 2;
    }
    std::size_t bytes = 0, operations = 0, realAllocations = 0;
    for (const auto& c : contents) {
        bytes += c.bytes.size();
        const CursorCount count = countCursor(c.bytes, false);
        operations += count.operations;
        realAllocations += count.allocations;
    }
    std::printf("content streams: %zu, decoded bytes: %zu, operations: %zu\n", contents.size(), bytes, operations);
    std::printf("cursor allocations over the whole file (strings, arrays, names): %zu (%.3f per operation)\n",
                realAllocations, static_cast<double>(realAllocations) / static_cast<double>(operations));

    const std::string check = "qpdf --check '" + path + "' >/dev/null 2>&1";
    std::vector<double> qpdfTimes, parseTimes, cursorTimes;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        const int status = std::system(check.c_str());
        qpdfTimes.push_back(secondsSince(start));
        if (status == -1) return 2;

        start = Clock::now();
        std::size_t parsed = 0;
        for (const auto& c : contents) parsed += pdf::ContentStreamParser::parse(c.bytes).size();
        parseTimes.push_back(secondsSince(start));
        if (parsed != operations) return 3;

        start = Clock::now();
        std::size_t scanned = 0;
        for (const auto& c : contents) scanned += countCursor(c.bytes, false).operations;
        cursorTimes.push_back(secondsSince(start));
        if (scanned != operations) return 3;
    }
    const double qpdf = median(qpdfTimes), parse = median(parseTimes), cursor = median(cursorTimes);
    std::printf("median of %d rounds: qpdf --check %.3f s, parse (all operations as lists) %.3f s, cursor %.3f s\n",
                rounds, qpdf, parse, cursor);
    std::printf("parse / qpdf --check = %.3f (bar: at most 0.5) %s\n", parse / qpdf,
                parse / qpdf <= 0.5 ? "bar met" : "BAR MISSED");
    std::printf("parse throughput: %.1f MB/s, %.1f M operations/s\n", static_cast<double>(bytes) / parse / 1e6,
                static_cast<double>(operations) / parse / 1e6);
    return ok && parse / qpdf <= 0.5 ? 0 : 1;
}
