#pragma once
// One running instance per installed copy and user session. A later start finds the
// running instance by a named mutex made from its own image path, hands its PDF paths to
// that instance's main window in one WM_COPYDATA message and exits. The receiver checks
// that the message comes from a sender window of another process of the same executable
// and takes the paths whole or refuses them whole.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"PDFQUORVEL.Reader.MainWindow.B68153E8";
inline constexpr wchar_t kSenderWindowClass[] = L"PDFQUORVEL.Reader.OpenSender.B68153E8";
inline constexpr int kFindWindowAttempts = 50;
inline constexpr DWORD kFindWindowRetryMs = 100;
inline constexpr UINT kSendTimeoutMs = 3000;

// "Local\" and the shared instance name of this image path.
std::wstring InstanceMutexName(const std::wstring& imagePath);

// True when the window belongs to another process running the same executable file.
bool IsSameExecutableWindow(HWND window);

// EnumWindows callback: stores the first main window of another process of this
// executable in the HWND that `targetSlot` points to and stops.
BOOL CALLBACK FindMainWindowProc(HWND window, LPARAM targetSlot);

// Sender side. Creates (or opens) the instance mutex and stores its handle in
// `lockHandle`, which the caller keeps until it exits. True only when another instance
// runs and its main window accepted the paths (an empty list included). `instanceRuns`,
// when given, tells whether the mutex existed already (another process of this copy
// holds it), also when the paths could not be handed over.
bool ForwardToRunningInstance(const std::vector<std::wstring>& paths, HANDLE& lockHandle,
                              bool* instanceRuns = nullptr);

// Sends a payload to `target` from a message-only sender window and returns whether the
// receiver answered 1 within the time limit.
bool SendForwardPayload(HWND target, const std::vector<std::uint8_t>& payload);

// Receiver side, for WM_COPYDATA (`sender` = wParam, `copyData` = lParam): the sender's
// class and executable, then the message itself. Fills `paths` only when every text is
// an existing PDF file within the limits.
bool ParseForwardedPaths(HWND sender, const COPYDATASTRUCT* copyData, std::vector<std::wstring>& paths);

// The message checks alone (tag, size, shape, every path), without the sender's.
bool ParseForwardedCopyData(const COPYDATASTRUCT* copyData, std::vector<std::wstring>& paths);

}  // namespace quorvel::host::win32
