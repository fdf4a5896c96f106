#pragma once
// A top-level window: registers its class, opens scaled to the monitor's DPI, keeps the
// frame's light or dark mode in step with the user's app theme, makes one child fill
// its client area and routes messages to virtual operations.

#include <windows.h>

#include <optional>

namespace quorvel::host::win32 {

inline constexpr int kMainWindowIcon = 101;

// A length in logical pixels (96 DPI) at a scale, truncated toward zero.
int ScaleToDpi(int logical, double scale);

// The user's "AppsUseLightTheme" value; none when it is missing or not a DWORD.
std::optional<DWORD> ReadAppsUseLightTheme();

// Light apps give a light frame, dark apps a dark one; an unreadable setting leaves it.
void ApplySystemThemeToFrame(HWND window);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden; origin and size in logical pixels.
    bool Open(const wchar_t* title, POINT origin, SIZE size);
    // Destroys the window; unregisters the class when no window object remains.
    void Teardown();
    void EmbedContentView(HWND view);
    void ShowNormal();
    void SetQuitOnDestroy(bool flag) { quitOnDestroy = flag; }
    HWND WindowHandle() const { return windowHandle; }
    RECT ClientArea() const;

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnWindowCreated() { return true; }
    virtual void OnWindowDestroyed() {}

private:
    friend LRESULT CALLBACK MainWindowProc(HWND, UINT, WPARAM, LPARAM);

    bool quitOnDestroy = false;
    HWND windowHandle = nullptr;
    HWND contentView = nullptr;

    static inline int liveWindowCount = 0;
    static inline bool mainWindowClassRegistered = false;
};

}  // namespace quorvel::host::win32
