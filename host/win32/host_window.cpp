/*
 * Keeps PDF paths in one queue until the application takes them, whether they came with this start
 * or in a WM_COPYDATA message from a later one. Creating the window builds the child view and both
 * channels, then posts a message that shows the window once messages are pumped. The application's
 * first takePendingPaths call marks it ready; from then on new paths are announced with
 * filesAvailable, and it fetches them with another call. The second channel answers whether this
 * program is the default for PDF files and opens the settings page.
 */
#include "host/win32/host_window.h"

#include <shlwapi.h>

#include "host/forwarding/forward_protocol.h"
#include "host/win32/host_paths.h"
#include "host/win32/single_instance.h"
#include "host/win32/wide_text.h"

namespace quorvel::host::win32 {

namespace {

// Stands for the runtime's next-frame callback: the plain view is ready at once.
constexpr UINT kFirstFrameDrawn = WM_APP + 1;
constexpr HRESULT kNoAssociation = HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);  // 0x80070483

bool IsWindows11OrLater() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = 10;
    version.dwMinorVersion = 0;
    // Windows 11 still reports version 10.0, so the build number decides: 10.0.19045 fails the
    // test and 10.0.22631 passes.
    version.dwBuildNumber = 22000;
    ULONGLONG condition = 0;
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_BUILDNUMBER, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER, condition) != FALSE;
}

bool ShellOpen(HWND owner, const wchar_t* uri) {
    // The returned handle is really a status number: values above 32 mean success, lower ones are
    // error codes.
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", uri, nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace

HRESULT QueryIsDefaultPdfApp(bool* isDefault) {
    if (isDefault == nullptr) return E_POINTER;
    *isDefault = false;
    std::wstring executable(kPathBufferUnits, L'\0');
    DWORD size = kPathBufferUnits;
    const HRESULT found =
        AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, L".pdf", L"open", executable.data(), &size);
    if (found == kNoAssociation) return S_OK;
    if (FAILED(found)) return found;
    // Cut to the text before the NUL. At full buffer size the string would hold NULs, and
    // GetFinalFilePath would refuse it with E_INVALIDARG.
    executable.resize(wcsnlen(executable.c_str(), executable.size()));
    // FAILED lets success codes such as S_FALSE through, so anything but S_OK is turned into a
    // failure here.
    if (found != S_OK || executable.empty()) return E_UNEXPECTED;
    const std::wstring ownImage = GetProcessImagePath(GetCurrentProcess());
    if (ownImage.empty()) return E_FAIL;
    return PathsReferToSameFile(executable, ownImage, isDefault);
}

bool OpenDefaultAppsSettings(HWND ownerWindow, const SettingsLauncher& launcher) {
    // The page for this program is tried first on Windows 11; if it does not open, the general
    // page is still tried.
    if (launcher.isWindows11OrLater() &&
        launcher.open(ownerWindow, L"ms-settings:defaultapps?registeredAppUser=PDF%20QUORVEL")) {
        return true;
    }
    return launcher.open(ownerWindow, L"ms-settings:defaultapps");
}

bool OpenDefaultAppsSettings(HWND ownerWindow) {
    return OpenDefaultAppsSettings(ownerWindow, SettingsLauncher{IsWindows11OrLater, ShellOpen});
}

HostWindow::HostWindow(RuntimeProject project, std::vector<std::wstring> startupPaths)
    : pendingPaths(std::move(startupPaths)), runtimeProject(std::move(project)) {}

// Called here because virtual calls made from the base destructor no longer reach this class.
HostWindow::~HostWindow() {
    // The channels and the view go with the window; the base destroys a window left open.
    OnWindowDestroyed();
}

bool HostWindow::OnWindowCreated() {
    if (!Win32Window::OnWindowCreated()) return false;
    const RECT area = ClientArea();
    if (contentViewWindow != nullptr) DestroyWindow(contentViewWindow);
    contentViewWindow = CreateWindowExW(0, L"STATIC", L"PDF QUORVEL", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0,
                                        area.right - area.left, area.bottom - area.top, WindowHandle(), nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (contentViewWindow == nullptr) return false;
    defaultPdfChannel = std::make_unique<MethodChannel>(
        kDefaultPdfChannel, [this](const std::string& method, MethodResult& result) {
            HandleDefaultPdfCall(method, result);
        });
    documentOpenChannel = std::make_unique<MethodChannel>(
        kDocumentOpenChannel, [this](const std::string& method, MethodResult& result) {
            HandleDocumentOpenCall(method, result);
        });
    EmbedContentView(contentViewWindow);
    // Posted rather than sent, so the window, created without WS_VISIBLE, stays hidden until the
    // message loop handles it.
    PostMessageW(WindowHandle(), kFirstFrameDrawn, 0, 0);
    InvalidateRect(contentViewWindow, nullptr, TRUE);
    return true;
}

// The queue is left as it is, but with appReady false later paths are only stored, not announced.
void HostWindow::OnWindowDestroyed() {
    appReady = false;
    documentOpenChannel.reset();
    defaultPdfChannel.reset();
    // The child view is destroyed with its parent window.
    contentViewWindow = nullptr;
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        std::vector<std::wstring> paths;
        if (!ParseForwardedPaths(reinterpret_cast<HWND>(wParam), reinterpret_cast<const COPYDATASTRUCT*>(lParam),
                                 paths)) {
            return 0;
        }
        if (!EnqueuePendingPaths(paths)) return 0;
        const HWND mainWindow = WindowHandle();
        // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE. An
        // accepted empty list also gets here, which lets a start without files bring the window
        // forward.
        ShowWindow(mainWindow, IsIconic(mainWindow) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(mainWindow);
        return 1;
    }
    if (message == kFirstFrameDrawn) {
        ShowNormal();
        return 0;
    }
    return Win32Window::HandleMessage(window, message, wParam, lParam);
}

bool HostWindow::EnqueuePendingPaths(const std::vector<std::wstring>& paths) {
    // Checked before the insert, so a refused list leaves the queue unchanged and the sender gets
    // 0.
    if (!forwarding::pendingQueueAccepts(pendingPaths, paths)) return false;
    pendingPaths.insert(pendingPaths.end(), paths.begin(), paths.end());
    // Carries no paths. Before the first take nothing is announced, because that take collects
    // everything queued so far.
    if (!paths.empty() && appReady && documentOpenChannel) documentOpenChannel->InvokeMethod("filesAvailable");
    return true;
}

void HostWindow::HandleDocumentOpenCall(const std::string& method, MethodResult& result) {
    if (method != "takePendingPaths") {
        result.NotImplemented();
        return;
    }
    appReady = true;
    std::vector<std::string> converted;
    for (const std::wstring& path : pendingPaths) {
        // A path holding an unpaired surrogate has no UTF-8 form and is left out.
        std::string text = WideToUtf8(path.c_str());
        if (!text.empty()) converted.push_back(std::move(text));
    }
    // Paths are handed out once, and those left out above are dropped too: with three queued and
    // one unconvertible, the reply holds two and the queue is empty.
    pendingPaths.clear();
    result.Success(std::move(converted));
}

void HostWindow::HandleDefaultPdfCall(const std::string& method, MethodResult& result) {
    if (method == "isDefaultPdfApp") {
        bool isDefault = false;
        if (FAILED(QueryIsDefaultPdfApp(&isDefault))) {
            result.Error("default_pdf_query_failed", "Windows could not read the current PDF association.");
        } else {
            result.Success(isDefault);
        }
    } else if (method == "openDefaultPdfSettings") {
        result.Success(OpenDefaultAppsSettings(WindowHandle()));
    } else {
        result.NotImplemented();
    }
}

}  // namespace quorvel::host::win32
