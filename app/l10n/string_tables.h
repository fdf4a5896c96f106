#pragma once
// The three string tables: constant arrays of (dotted key, UTF-8 text), one per
// language, defined in strings_es.cpp, strings_pt.cpp and strings_en.cpp.
// AppStrings is the only reader in the product; the tests read them to check
// that the tables agree.

#include <span>

namespace quorvel::l10n {

struct StringEntry {
    const char* key;
    const char* text;
};

std::span<const StringEntry> spanishStrings();
std::span<const StringEntry> portugueseStrings();
std::span<const StringEntry> englishStrings();

}  // namespace quorvel::l10n
