/*
 * Turns command-line text and process handles into paths that can be forwarded or compared. At
 * start the split command line goes through the shared collecting rules, which call back into
 * NormalizePdfPath to check each file on disk. A comparison resolves both paths through an open
 * file handle and then compares the resulting text without regard to case, so both files must
 * exist and open. Failures come back as empty text or as a failing HRESULT.
 */
#include "host/win32/host_paths.h"

#include <shellapi.h>

#include "host/forwarding/forward_protocol.h"
#include "host/win32/wide_text.h"

namespace quorvel::host::win32 {

namespace {

// GetFullPathNameW into a path buffer: the length (1 to 32,767) or 0 on failure, with
// the reason in GetLastError.
DWORD FullPathName(const std::wstring& path, std::wstring& full) {
    full.assign(kPathBufferUnits, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), kPathBufferUnits, full.data(), nullptr);
    if (length == 0) return 0;
    // On success the length leaves out the closing NUL; when the buffer is too small it is the
    // size needed, NUL included. A value of 32,768 or more therefore means the path did not fit.
    if (length >= kPathBufferUnits) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    full.resize(length);
    return length;
}

// The HRESULT of the last error; a failure that left no error code is still a failure.
HRESULT LastErrorResult(DWORD error) { return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error); }

bool HasNul(const std::wstring& text) { return text.find(L'\0') != std::wstring::npos; }

}  // namespace

std::wstring NormalizePdfPath(const std::wstring& argument) {
    // The shared name rule runs before the disk is touched, so an argument it refuses costs no
    // file access.
    if (!forwarding::isPdfPathArgument(ToUtf16(argument))) return {};
    std::wstring full;
    if (FullPathName(argument, full) == 0) return {};
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return full;
}

forwarding::Normalize PdfPathNormalizer() {
    return [](std::u16string_view argument) { return ToUtf16(NormalizePdfPath(ToWide(argument))); };
}

std::vector<std::wstring> CommandLineArguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return {};
    std::vector<std::wstring> out;
    // The strings are copied because the array and its texts share one block, which LocalFree
    // releases below.
    for (int i = 1; i < count; ++i) out.emplace_back(arguments[i]);
    LocalFree(arguments);
    return out;
}

std::vector<std::wstring> CollectStartupPdfPaths() {
    return ToWide(forwarding::collectPdfPaths(ToUtf16(CommandLineArguments()), PdfPathNormalizer()));
}

std::wstring GetProcessImagePath(HANDLE process) {
    std::wstring path(kPathBufferUnits, L'\0');
    // Goes in as the buffer's capacity and comes back as the length without the NUL.
    DWORD size = kPathBufferUnits;
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

HRESULT GetFinalFilePath(const std::wstring& path, std::wstring& finalPath) {
    // A NUL inside the text is refused because c_str() would end there and a shorter, different
    // path would be resolved.
    if (path.empty() || path.size() > forwarding::kMaximumPathUnits || HasNul(path)) return E_INVALIDARG;
    std::wstring full;
    if (FullPathName(path, full) == 0) return LastErrorResult(GetLastError());
    const HANDLE file = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult(GetLastError());
    std::wstring resolved(kPathBufferUnits, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, resolved.data(), kPathBufferUnits, 0);
    // Read before CloseHandle, which may replace the error that explains a failed lookup.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (length == 0) return LastErrorResult(error);
    if (length >= kPathBufferUnits) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    resolved.resize(length);
    finalPath = std::move(resolved);
    return S_OK;
}

HRESULT PathsReferToSameFile(const std::wstring& first, const std::wstring& second, bool* sameFile) {
    if (sameFile == nullptr) return E_POINTER;
    *sameFile = false;
    std::wstring firstFinal, secondFinal;
    HRESULT result = GetFinalFilePath(first, firstFinal);
    if (FAILED(result)) return result;
    result = GetFinalFilePath(second, secondFinal);
    if (FAILED(result)) return result;
    *sameFile = _wcsicmp(firstFinal.c_str(), secondFinal.c_str()) == 0;
    return S_OK;
}

}  // namespace quorvel::host::win32
