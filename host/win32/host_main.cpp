/*
 * Runs the Windows program from start to exit code. RunHost first offers the startup paths to a
 * running instance; if that one holds the mutex without taking them, it shows a message in the
 * user's language and ends, and otherwise it opens the window and pumps messages until they stop.
 * The instance lock is held across all of this and closed last.
 */
#include "host/win32/host_main.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>

#include "host/win32/host_paths.h"
#include "host/win32/host_window.h"
#include "host/win32/single_instance.h"
#include "host/win32/wide_text.h"

namespace quorvel::host::win32 {

namespace {

void ReopenOnConsole(FILE* stream, int descriptor) {
    FILE* reopened = nullptr;
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stream) != 0) _dup2(_fileno(stdout), descriptor);
}

}  // namespace

std::wstring AlreadyRunningMessage(unsigned short uiLanguage) {
    // Only the primary language counts: 0x0416 (Brazil) and 0x0816 (Portugal) both give 0x16,
    // Portuguese. Any language not listed gets Spanish.
    switch (PRIMARYLANGID(uiLanguage)) {
        case LANG_ENGLISH: return L"PDF QUORVEL is already open with this library in another window.";
        case LANG_PORTUGUESE: return L"O PDF QUORVEL j\u00e1 est\u00e1 aberto com esta biblioteca em outra janela.";
        default: return L"PDF QUORVEL ya est\u00e1 abierto con esta biblioteca en otra ventana.";
    }
}

void AttachDebugConsole() {
    if (!AllocConsole()) return;
    // stdout comes first because the fallback for stderr copies the descriptor of stdout.
    ReopenOnConsole(stdout, 1);
    ReopenOnConsole(stderr, 2);
    std::ios::sync_with_stdio(true);
}

std::vector<std::string> CollectEntrypointArguments() {
    int count = 0;
    // The array and its strings are one allocation, so they are converted before the single
    // LocalFree. Entry 0 is the program and is skipped.
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return {};
    std::vector<std::string> converted;
    for (int i = 1; i < count; ++i) converted.push_back(WideToUtf8(arguments[i]));
    LocalFree(arguments);
    return converted;
}

// Returns 0 when the paths were forwarded or the message loop ended, and 1 when another instance
// kept them or the window did not open.
int RunHost(const HostRunOptions& options) {
    std::vector<std::wstring> startupPaths = CollectStartupPdfPaths();
    HANDLE instanceLock = nullptr;
    bool instanceRuns = false;
    int exitCode = 0;
    if (ForwardToRunningInstance(startupPaths, instanceLock, &instanceRuns)) {
        exitCode = 0;
    } else if (instanceRuns) {
        // Another process of this copy runs (it holds the mutex) but did not take the
        // paths: a second instance would work on the same data beside it.
        const std::wstring message = AlreadyRunningMessage(GetUserDefaultUILanguage());
        std::fprintf(stderr, "%s\n", WideToUtf8(message.c_str()).c_str());
        if (options.showAlreadyRunning) {
            options.showAlreadyRunning(message);
        } else {
            MessageBoxW(nullptr, message.c_str(), L"PDF QUORVEL", MB_OK | MB_ICONWARNING);
        }
        exitCode = 1;
    } else {
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachDebugConsole();
        // Only a successful CoInitializeEx may be matched by CoUninitialize, so the result is kept
        // for both ways out.
        const bool comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        RuntimeProject project(L"data");
        project.entrypointArguments = CollectEntrypointArguments();
        {
            // The enclosing block destroys the window before instanceLock is closed, so no later
            // start gets the lock during teardown.
            HostWindow window(project, std::move(startupPaths));
            if (!window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{1280, 720})) {
                if (comInitialized) CoUninitialize();
                exitCode = 1;
            } else {
                window.SetQuitOnDestroy(true);
                MSG message;
                // GetMessageW gives 0 for WM_QUIT and -1 on an error; the comparison ends the loop
                // on both.
                while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                if (comInitialized) CoUninitialize();
                if (options.afterMessageLoop) options.afterMessageLoop(window);
            }
        }
    }
    if (instanceLock != nullptr) CloseHandle(instanceLock);
    return exitCode;
}

}  // namespace quorvel::host::win32
