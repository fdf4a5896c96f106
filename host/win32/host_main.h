#pragma once
// The start-up and shut-down of the Windows host program: hand the PDF arguments to a
// running instance, or become the running instance with its main window and message
// loop, and tear down in a fixed order (the instance lock last).

#include <functional>
#include <string>
#include <vector>

namespace quorvel::host::win32 {

class HostWindow;

// Gives the process a console for standard output and error.
void AttachDebugConsole();

// The UTF-8 arguments after the program path, for the application's entry point; an
// argument that does not convert stays as an empty string.
std::vector<std::string> CollectEntrypointArguments();

// What a start says when an instance of this copy runs but did not take its files, in
// the user's language (Spanish unless English or Portuguese).
std::wstring AlreadyRunningMessage(unsigned short uiLanguage);

struct HostRunOptions {
    // Runs after the message loop ends, while the main window object still exists.
    std::function<void(HostWindow&)> afterMessageLoop;
    // Shows the already-running message; by default in a message box.
    std::function<void(const std::wstring& message)> showAlreadyRunning;
};

// The whole life of the program; returns its exit code: 0 after forwarding or a normal
// end, 1 when the main window cannot open or another instance runs but could not take
// the paths.
int RunHost(const HostRunOptions& options = {});

}  // namespace quorvel::host::win32
