#pragma once
// Paths as the Windows host checks them: which command-line arguments name PDF files,
// the image path of a process, and whether two paths reach the same file (by final path,
// so links, short names and other spellings of one file compare equal).

#include <windows.h>

#include <string>
#include <vector>

#include "host/forwarding/forward_protocol.h"

namespace quorvel::host::win32 {

// The full path of an existing non-directory file named "*.pdf" (any case), resolved
// against this process's current directory as GetFullPathNameW gives it; "" otherwise.
std::wstring NormalizePdfPath(const std::wstring& argument);

// `NormalizePdfPath` for the shared forwarding rules.
forwarding::Normalize PdfPathNormalizer();

// The arguments of GetCommandLineW() after the program path; empty when it cannot be split.
std::vector<std::wstring> CommandLineArguments();

// The PDF paths this start forwards or opens: normalised, without case-insensitive
// duplicates, at most 32 and within one message's 65,536 bytes.
std::vector<std::wstring> CollectStartupPdfPaths();

// The image path of a process; "" when it cannot be read.
std::wstring GetProcessImagePath(HANDLE process);

// The final path of an existing file or folder (links resolved, long names, drive letter).
HRESULT GetFinalFilePath(const std::wstring& path, std::wstring& finalPath);

// Whether two paths reach the same file; fails when either cannot be resolved.
HRESULT PathsReferToSameFile(const std::wstring& first, const std::wstring& second, bool* sameFile);

}  // namespace quorvel::host::win32
