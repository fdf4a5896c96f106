/*
 * Ties one C++ object to one top-level window. Open registers the shared window class if needed
 * and creates the window; during WM_NCCREATE the object's pointer is stored in the window, and
 * from then on messages go to its HandleMessage. The window can end in two ways, by WM_DESTROY
 * from outside or by Teardown from the object, and both clear the handle first so it is destroyed
 * once. The count of live objects decides when the class is unregistered.
 */
#include "host/win32/win32_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include "host/win32/single_instance.h"

namespace quorvel::host::win32 {

namespace {

constexpr double kLogicalDpi = 96.0;
constexpr DWORD kUseImmersiveDarkMode = 20;

UINT MonitorDpi(HMONITOR monitor) {
    UINT dpiX = 0, dpiY = 0;
    // Without a usable reading the monitor counts as 96 DPI, which gives a scale of 1.
    if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) {
        return static_cast<UINT>(kLogicalDpi);
    }
    return dpiX;
}

// Lets the frame and caption follow per-monitor DPI where the system offers it.
void EnableFrameDpiScaling(HWND window) {
    // User32 is loaded in every window process: no library search, nothing to free.
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
    // Through a generic function pointer: the address is typed only once it is known.
    const auto found = reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling"));
    const auto enable = reinterpret_cast<EnableNonClientDpiScaling>(found);
    if (enable != nullptr) enable(window);
}

}  // namespace

// The fraction is dropped: 13 at a scale of 1.25 is 16.25 and becomes 16.
int ScaleToDpi(int logical, double scale) { return static_cast<int>(logical * scale); }

std::optional<DWORD> ReadAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

void ApplySystemThemeToFrame(HWND window) {
    const std::optional<DWORD> light = ReadAppsUseLightTheme();
    // With no readable setting the frame keeps the look it has.
    if (!light) return;
    const BOOL dark = *light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object's pointer comes with this message. Anything that arrives earlier finds no owner
    // and gets the default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* owner = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        // The system accepts this call only while WM_NCCREATE is being handled.
        EnableFrameDpiScaling(window);
        // Stored here because further messages, WM_SIZE among them, can arrive before
        // CreateWindowExW returns, and their handling uses the handle.
        owner->windowHandle = window;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (auto* owner = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return owner->HandleMessage(window, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

Win32Window::Win32Window() { ++liveWindowCount; }

Win32Window::~Win32Window() {
    // Lowered before Teardown, so the last object to go sees zero there and unregisters the class.
    --liveWindowCount;
    Teardown();
}

bool Win32Window::Open(const wchar_t* title, POINT origin, SIZE size) {
    // Drops the window of an earlier Open. This object is still counted, so the class stays
    // registered.
    Teardown();
    const HINSTANCE module = GetModuleHandleW(nullptr);
    if (!mainWindowClassRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = MainWindowProc;
        windowClass.hInstance = module;
        windowClass.hIcon = LoadIconW(module, MAKEINTRESOURCEW(kMainWindowIcon));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kMainWindowClass;
        // A failed registration shows as a failed CreateWindowExW below.
        RegisterClassW(&windowClass);
        mainWindowClassRegistered = true;
    }
    // Position and size are given in 96-DPI units. On a 144-DPI monitor the scale is 1.5, so an
    // origin of 10 becomes 15 and a width of 1280 becomes 1920.
    const double scale = MonitorDpi(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST)) / kLogicalDpi;
    const HWND window = CreateWindowExW(0, kMainWindowClass, title, WS_OVERLAPPEDWINDOW, ScaleToDpi(origin.x, scale),
                                        ScaleToDpi(origin.y, scale), ScaleToDpi(size.cx, scale),
                                        ScaleToDpi(size.cy, scale), nullptr, nullptr, module, this);
    if (window == nullptr) return false;
    ApplySystemThemeToFrame(window);
    // If this returns false the window still exists; the next Open or the destructor removes it.
    return OnWindowCreated();
}

void Win32Window::Teardown() {
    OnWindowDestroyed();
    if (windowHandle != nullptr) {
        const HWND window = windowHandle;
        // Cleared before DestroyWindow so a nested call cannot destroy the window twice. With the
        // owner pointer cleared as well, WM_DESTROY gets the default handling, and this path posts
        // no quit message.
        windowHandle = nullptr;
        // No more messages for an object that is going away.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    if (liveWindowCount == 0) {
        UnregisterClassW(kMainWindowClass, nullptr);
        mainWindowClassRegistered = false;
    }
}

void Win32Window::EmbedContentView(HWND view) {
    contentView = view;
    SetParent(view, windowHandle);
    const RECT area = ClientArea();
    MoveWindow(view, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(contentView);
}

void Win32Window::ShowNormal() { ShowWindow(windowHandle, SW_SHOWNORMAL); }

RECT Win32Window::ClientArea() const {
    RECT area{};
    GetClientRect(windowHandle, &area);
    return area;
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            // The system is already destroying the window, so Teardown must find no handle and
            // only run the clean-up.
            windowHandle = nullptr;
            Teardown();
            if (quitOnDestroy) PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // The system's suggested rectangle already fits the new DPI. The resize brings a
            // WM_SIZE, which fits the child view in turn.
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            const RECT area = ClientArea();
            if (contentView != nullptr) {
                MoveWindow(contentView, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
            }
            return 0;
        }
        case WM_ACTIVATE:
            // Keyboard input belongs to the child view, so focus is passed on from the frame.
            if (contentView != nullptr) SetFocus(contentView);
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            ApplySystemThemeToFrame(window);
            return 0;
        default:
            // After WM_DESTROY the stored handle is null while WM_NCDESTROY is still to come, so
            // the handle from the message is used then.
            return DefWindowProcW(windowHandle != nullptr ? windowHandle : window, message, wParam, lParam);
    }
}

}  // namespace quorvel::host::win32
