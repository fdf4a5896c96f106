#pragma once
// Page lists on the command line: page numbers from 1, separated by commas, with
// ranges written "3-5" (a range from high to low counts down).

#include <cstdint>
#include <string>
#include <vector>

namespace pdfprobe {

// An integer that fills the whole text, else UsageError{usage}.
std::int64_t parseInteger(const std::string& text, const char* usage);
// The 0-based indices of a page list, in its order; UsageError{usage} when it
// is not one.
std::vector<std::int64_t> parsePageList(const std::string& text, const char* usage);

}  // namespace pdfprobe
