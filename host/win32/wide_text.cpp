/*
 * Converts between the text types by copying UTF-16 units one for one, and only the UTF-8 form
 * goes through a system call that can refuse the text.
 */
#include "host/win32/wide_text.h"

#include <windows.h>

namespace quorvel::host::win32 {

// ToUtf16 and ToWide copy unit by unit, which keeps the text intact only while both types have the
// same width.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's wchar_t is one UTF-16 unit");

std::string WideToUtf8(const wchar_t* text) {
    if (text == nullptr) return {};
    int units = 0;
    while (units < static_cast<int>(kPathBufferUnits - 1) && text[units] != L'\0') ++units;
    if (units == 0) return {};
    // The first call only measures. The length is passed explicitly, so no NUL is counted: "é.pdf"
    // has 5 units and gives 6 bytes. The flag makes an unpaired surrogate fail instead of becoming
    // a replacement character.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string converted(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, converted.data(), size, nullptr, nullptr) !=
        size) {
        return {};
    }
    return converted;
}

std::u16string ToUtf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::wstring ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::u16string> ToUtf16(const std::vector<std::wstring>& texts) {
    std::vector<std::u16string> out;
    out.reserve(texts.size());
    for (const std::wstring& text : texts) out.push_back(ToUtf16(text));
    return out;
}

std::vector<std::wstring> ToWide(const std::vector<std::u16string>& texts) {
    std::vector<std::wstring> out;
    out.reserve(texts.size());
    for (const std::u16string& text : texts) out.push_back(ToWide(text));
    return out;
}

}  // namespace quorvel::host::win32
