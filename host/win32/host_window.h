#pragma once
// The program's main window: a plain child view fills it in place of the application
// runtime's view, it holds the queue of PDF paths that wait for the application, takes
// forwarded paths from later starts and answers the two host channels.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/win32/method_channel.h"
#include "host/win32/win32_window.h"

namespace quorvel::host::win32 {

inline constexpr char kDocumentOpenChannel[] = "tovrin_pdf/windows_document_open";
inline constexpr char kDefaultPdfChannel[] = "pdf_quorvel/windows_default_pdf";

// What the application runtime is started with: the data folder and, under it, the
// runtime's assets, the ICU data and the compiled application; and the entry point's
// arguments.
struct RuntimeProject {
    explicit RuntimeProject(const std::wstring& dataFolder)
        : assetsPath(dataFolder + L"\\assets"),
          icuDataPath(dataFolder + L"\\icudtl.dat"),
          aotLibraryPath(dataFolder + L"\\app.so") {}
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring aotLibraryPath;
    std::string entrypoint;
    std::vector<std::string> entrypointArguments;
};

// Whether this program opens ".pdf" files for the current user: S_OK with false when no
// program does; a failure when the association or either path cannot be read.
HRESULT QueryIsDefaultPdfApp(bool* isDefault);

// Opens the system's default-apps settings page; whether one opened.
bool OpenDefaultAppsSettings(HWND ownerWindow);

// The same with the system's parts given: whether it is Windows 11 or later, and how a
// URI is opened (true when it opened).
struct SettingsLauncher {
    std::function<bool()> isWindows11OrLater;
    std::function<bool(HWND owner, const wchar_t* uri)> open;
};
bool OpenDefaultAppsSettings(HWND ownerWindow, const SettingsLauncher& launcher);

class HostWindow : public Win32Window {
public:
    HostWindow(RuntimeProject project, std::vector<std::wstring> startupPaths);
    ~HostWindow() override;

    // Appends forwarded paths to the queue, all or nothing within its limits; tells a
    // ready application that files wait. An empty list is accepted.
    bool EnqueuePendingPaths(const std::vector<std::wstring>& paths);

    void HandleDocumentOpenCall(const std::string& method, MethodResult& result);
    void HandleDefaultPdfCall(const std::string& method, MethodResult& result);

    const std::vector<std::wstring>& PendingPaths() const { return pendingPaths; }
    bool AppReady() const { return appReady; }
    MethodChannel* DocumentOpenChannel() { return documentOpenChannel.get(); }
    MethodChannel* DefaultPdfChannel() { return defaultPdfChannel.get(); }
    const RuntimeProject& Project() const { return runtimeProject; }

protected:
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::vector<std::wstring> pendingPaths;
    bool appReady = false;
    std::unique_ptr<MethodChannel> defaultPdfChannel;
    std::unique_ptr<MethodChannel> documentOpenChannel;
    RuntimeProject runtimeProject;
    HWND contentViewWindow = nullptr;
};

}  // namespace quorvel::host::win32
