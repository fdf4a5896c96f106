/*
 * Decides whether this start is the first of its copy and, if not, passes its paths to the one
 * that runs. The sender opens the named mutex, looks for the other process's main window, and
 * sends the encoded paths from a short-lived window of its own. The receiver reads that window's
 * class and process, then decodes the payload and checks each path again on its own side. Both
 * sides use the same test for the same executable, which compares resolved image paths and
 * excludes the current process.
 */
#include "host/win32/single_instance.h"

#include "host/forwarding/forward_protocol.h"
#include "host/win32/host_paths.h"
#include "host/win32/wide_text.h"

namespace quorvel::host::win32 {

namespace {

// Longer class names are cut at 127 characters, which is still longer than either expected name,
// so a cut name cannot match.
constexpr int kClassNameUnits = 128;

bool HasClassName(HWND window, const wchar_t* expected) {
    wchar_t name[kClassNameUnits] = {};
    if (GetClassNameW(window, name, kClassNameUnits) == 0) return false;
    return wcscmp(name, expected) == 0;
}

std::wstring OwnImagePath() { return GetProcessImagePath(GetCurrentProcess()); }

}  // namespace

std::wstring InstanceMutexName(const std::wstring& imagePath) {
    return L"Local\\" + ToWide(forwarding::instanceName(ToUtf16(imagePath)));
}

bool IsSameExecutableWindow(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    // Windows of this process are left out, so a start cannot pick itself as the receiver.
    if (processId == 0 || processId == GetCurrentProcessId()) return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    const std::wstring otherImage = GetProcessImagePath(process);
    CloseHandle(process);
    const std::wstring ownImage = OwnImagePath();
    if (otherImage.empty() || ownImage.empty()) return false;
    bool same = false;
    return SUCCEEDED(PathsReferToSameFile(otherImage, ownImage, &same)) && same;
}

BOOL CALLBACK FindMainWindowProc(HWND window, LPARAM targetSlot) {
    // The class is compared first, so a process is opened only for windows that bear the right
    // name. TRUE continues the enumeration and FALSE ends it.
    if (!HasClassName(window, kMainWindowClass) || !IsSameExecutableWindow(window)) return TRUE;
    *reinterpret_cast<HWND*>(targetSlot) = window;
    return FALSE;
}

bool SendForwardPayload(HWND target, const std::vector<std::uint8_t>& payload) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW senderClass{};
    senderClass.lpfnWndProc = DefWindowProcW;
    senderClass.hInstance = module;
    senderClass.lpszClassName = kSenderWindowClass;
    // Fails if the class is already registered in this process, so each exit below unregisters it
    // and one send must finish before the next begins.
    if (RegisterClassW(&senderClass) == 0) return false;
    const HWND sender =
        CreateWindowExW(0, kSenderWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (sender == nullptr) {
        UnregisterClassW(kSenderWindowClass, module);
        return false;
    }
    DWORD targetProcess = 0;
    GetWindowThreadProcessId(target, &targetProcess);
    // Lets the running instance bring its window to the front.
    AllowSetForegroundWindow(targetProcess);

    COPYDATASTRUCT copyData{};
    copyData.dwData = forwarding::kForwardTag;
    copyData.cbData = static_cast<DWORD>(payload.size());
    copyData.lpData = const_cast<std::uint8_t*>(payload.data());
    DWORD_PTR reply = 0;
    // The call waits for the reply, so the payload only has to live until it returns. Zero means
    // no reply came in time or the send failed, which is why both this result and the reply are
    // tested.
    const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                             reinterpret_cast<LPARAM>(&copyData),
                                             SMTO_BLOCK | SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, kSendTimeoutMs, &reply);
    const bool accepted = sent != 0 && reply == 1;
    // Kept until the reply is in, because the receiver looks up this window's class and process
    // while handling the message.
    DestroyWindow(sender);
    UnregisterClassW(kSenderWindowClass, module);
    return accepted;
}

bool ForwardToRunningInstance(const std::vector<std::wstring>& paths, HANDLE& lockHandle, bool* instanceRuns) {
    if (instanceRuns != nullptr) *instanceRuns = false;
    const std::wstring ownImage = OwnImagePath();
    if (ownImage.empty()) return false;
    // The mutex is not owned or waited on; its existence is the signal, and it lasts until the
    // last handle to it is closed.
    lockHandle = CreateMutexW(nullptr, FALSE, InstanceMutexName(ownImage).c_str());
    // An existing mutex still yields a valid handle, so only the error code, read at once, tells
    // the two cases apart.
    const DWORD error = GetLastError();
    // Without a handle this start runs without a lock; a new mutex makes it the first.
    if (lockHandle == nullptr || error != ERROR_ALREADY_EXISTS) return false;
    if (instanceRuns != nullptr) *instanceRuns = true;

    HWND target = nullptr;
    // The mutex can exist before the other instance has its window, so the search repeats: 50
    // tries with 100 ms after each miss give it about 5 seconds.
    for (int attempt = 0; attempt < kFindWindowAttempts && target == nullptr; ++attempt) {
        EnumWindows(FindMainWindowProc, reinterpret_cast<LPARAM>(&target));
        if (target == nullptr) Sleep(kFindWindowRetryMs);
    }
    if (target == nullptr) return false;
    return SendForwardPayload(target, forwarding::encodePayload(ToUtf16(paths)));
}

bool ParseForwardedCopyData(const COPYDATASTRUCT* copyData, std::vector<std::wstring>& paths) {
    if (copyData == nullptr || copyData->dwData != forwarding::kForwardTag || copyData->lpData == nullptr) {
        return false;
    }
    const auto texts = forwarding::splitPayload(static_cast<const std::uint8_t*>(copyData->lpData), copyData->cbData);
    if (!texts) return false;
    const auto accepted = forwarding::acceptForwardedTexts(*texts, PdfPathNormalizer());
    if (!accepted) return false;
    // Assigned only after every check has passed, so a refused message leaves the caller's list
    // untouched.
    paths = ToWide(*accepted);
    return true;
}

bool ParseForwardedPaths(HWND sender, const COPYDATASTRUCT* copyData, std::vector<std::wstring>& paths) {
    if (sender == nullptr || !HasClassName(sender, kSenderWindowClass) || !IsSameExecutableWindow(sender)) {
        return false;
    }
    return ParseForwardedCopyData(copyData, paths);
}

}  // namespace quorvel::host::win32
