#pragma once
// Structural comparison of content-stream operations for tests and fuzz targets.

#include <string>
#include <vector>

#include "pdf_objects/content_parser.h"
#include "tests/support/cos_compare.h"

namespace pdftest {

// Empty when both lists hold the same operators with structurally equal operands;
// else the first difference.
inline std::string operationsDifference(const std::vector<pdf::ContentOperation>& a,
                                        const std::vector<pdf::ContentOperation>& b) {
    if (a.size() != b.size())
        return "operation counts differ: " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string where = "operation " + std::to_string(i) + " (" + a[i].operatorName() + ")";
        if (a[i].operatorName() != b[i].operatorName())
            return where + ": operators differ: " + a[i].operatorName() + " vs " + b[i].operatorName();
        const auto& x = a[i].operands();
        const auto& y = b[i].operands();
        if (x.size() != y.size()) return where + ": operand counts differ";
        for (std::size_t k = 0; k < x.size(); ++k) {
            std::string d = cosDifference(x[k], y[k]);
            if (!d.empty()) return where + ", operand " + std::to_string(k) + ": " + d;
        }
    }
    return {};
}

}  // namespace pdftest
