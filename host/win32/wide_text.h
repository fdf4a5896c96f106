#pragma once
// Text at the edge of the Windows API: UTF-16 in wchar_t (16 bits on Windows) against
// the char16_t of the shared forwarding rules, and UTF-8 for the application.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host::win32 {

// Every path buffer of the host holds 32,768 UTF-16 units.
inline constexpr unsigned kPathBufferUnits = 32768;

// The UTF-8 form of a NUL-terminated text, cut at 32,767 units; "" for a missing text or
// one that does not convert (an unpaired surrogate).
std::string WideToUtf8(const wchar_t* text);

std::u16string ToUtf16(std::wstring_view text);
std::wstring ToWide(std::u16string_view text);
std::vector<std::u16string> ToUtf16(const std::vector<std::wstring>& texts);
std::vector<std::wstring> ToWide(const std::vector<std::u16string>& texts);

}  // namespace quorvel::host::win32
