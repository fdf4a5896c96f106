// The host program with what the two-process test needs to look inside it:
//   host_probe [--queue-file=FILE] [ARGUMENTS...]  runs the host as tovrin_pdf does; at
//       the end it takes the pending paths through the document-open channel and writes
//       them to FILE in UTF-8, one a line.
//   host_probe --send-payload=FILE       sends FILE's bytes as a forwarding message to
//       the running instance's window; exit 0 when it took them, 2 when it refused, 3
//       when no window was found.
//   host_probe --instance-name=FILE      writes the instance mutex name to FILE.
#include <windows.h>

#include <fstream>
#include <iterator>

#include "host/win32/host_main.h"
#include "host/win32/host_paths.h"
#include "host/win32/host_window.h"
#include "host/win32/single_instance.h"
#include "host/win32/wide_text.h"

using namespace quorvel::host::win32;

namespace {

std::wstring option(const std::vector<std::wstring>& arguments, const std::wstring& name) {
    for (const std::wstring& argument : arguments) {
        if (argument.rfind(name, 0) == 0) return argument.substr(name.size());
    }
    return {};
}

}  // namespace

int wmain() {
    const std::vector<std::wstring> arguments = CommandLineArguments();
    if (const std::wstring file = option(arguments, L"--send-payload="); !file.empty()) {
        std::ifstream in(file.c_str(), std::ios::binary);
        const std::vector<std::uint8_t> payload{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        HWND target = nullptr;
        EnumWindows(FindMainWindowProc, reinterpret_cast<LPARAM>(&target));
        if (target == nullptr) return 3;
        return SendForwardPayload(target, payload) ? 0 : 2;
    }
    if (const std::wstring file = option(arguments, L"--instance-name="); !file.empty()) {
        std::ofstream(file.c_str(), std::ios::binary)
            << WideToUtf8(InstanceMutexName(GetProcessImagePath(GetCurrentProcess())).c_str());
        return 0;
    }
    const std::wstring queueFile = option(arguments, L"--queue-file=");
    HostRunOptions options;
    // Headless: the message goes to the standard error stream alone.
    options.showAlreadyRunning = [](const std::wstring&) {};
    options.afterMessageLoop = [&queueFile](HostWindow& window) {
        if (queueFile.empty()) return;
        MethodResult result;
        window.HandleDocumentOpenCall("takePendingPaths", result);
        std::ofstream out(queueFile.c_str(), std::ios::binary);
        for (const std::string& path : std::get<std::vector<std::string>>(result.value())) out << path << '\n';
    };
    return RunHost(options);
}
