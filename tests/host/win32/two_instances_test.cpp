// Two real host processes under Wine: a second start hands its PDF paths to the running
// instance and exits 0; the running instance queues them normalised; messages it must
// refuse leave its queue as it was; a start that finds an instance it cannot reach does
// not run beside it.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "host/forwarding/forward_protocol.h"
#include "host/win32/host_paths.h"
#include "host/win32/single_instance.h"
#include "host/win32/wide_text.h"
#include "tests/host/win32/check.h"
#include "tests/host/win32/test_folder.h"
#include "quorvel_version.h"

using namespace quorvel::host::win32;
namespace forwarding = quorvel::host::forwarding;
using quorvel::host::win32::testing::TestFolder;

namespace {

constexpr DWORD kDeadlineMs = 30000;

std::wstring probePath() {
    std::wstring own = GetProcessImagePath(GetCurrentProcess());
    // The + 1 keeps the backslash, so the name can be appended directly.
    return own.substr(0, own.find_last_of(L'\\') + 1) + L"host_probe.exe";
}

// The program itself, built beside the tests' folder.
std::wstring programPath() {
    std::wstring own = GetProcessImagePath(GetCurrentProcess());
    // Two cuts climb two levels: C:\out\tests\t.exe becomes C:\out\tests here, and the next line
    // makes C:\out\tovrin_pdf.exe of it.
    own.resize(own.find_last_of(L'\\'));
    return own.substr(0, own.find_last_of(L'\\') + 1) + L"tovrin_pdf.exe";
}

// Keeps a path with spaces as one argument. The text must not end in a backslash, which would
// escape the closing quote.
std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// A started probe, ended when the test leaves.
class Probe {
public:
    Probe(const std::vector<std::wstring>& arguments, const std::wstring& directory,
          const std::wstring& program = probePath()) {
        // The program comes first on the line, since the started process expects its own name
        // ahead of the arguments.
        std::wstring commandLine = quoted(program);
        for (const std::wstring& argument : arguments) commandLine += L" " + quoted(argument);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write to the command line, so it gets the string's own buffer and not
        // a constant. The given directory becomes the new process's current one, against which its
        // relative paths resolve.
        started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  directory.c_str(), &startup, &process_);
        if (started_) CloseHandle(process_.hThread);
    }
    ~Probe() {
        if (!started_) return;
        // A wait of 0 only asks whether the process still runs. Ending it here keeps a failed test
        // from leaving an instance behind that later starts would find.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hProcess);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return process_.dwProcessId; }
    // The exit code, or 1000 when it did not end in time.
    DWORD exitCode(DWORD timeoutMs = kDeadlineMs) const {
        // A probe that never started gives 1000 as well.
        if (!started_ || WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return 1000;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

DWORD runToEnd(const std::vector<std::wstring>& arguments, const std::wstring& directory) {
    // The temporary lives until the end of the statement, so the wait is over before its
    // destructor runs. A probe that overruns the deadline is then terminated.
    return Probe(arguments, directory).exitCode();
}

// Carries the wanted process in and the window out through the callback's single LPARAM, because a
// lambda used as a Win32 callback cannot capture anything.
struct WindowSearch {
    DWORD processId;
    HWND found;
};

HWND mainWindowOf(DWORD processId) {
    WindowSearch search{processId, nullptr};
    const DWORD start = GetTickCount();
    // The window appears some time after the process starts, so the search repeats until the
    // deadline and then gives null. The unsigned subtraction stays right even when the tick count
    // wraps round to 0 in between.
    while (search.found == nullptr && GetTickCount() - start < kDeadlineMs) {
        EnumWindows(
            [](HWND window, LPARAM slot) -> BOOL {
                auto* s = reinterpret_cast<WindowSearch*>(slot);
                wchar_t name[128] = {};
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                // TRUE carries on with the next window. Both the process and the class must match,
                // since another host may have a window of the same class.
                if (owner != s->processId || GetClassNameW(window, name, 128) == 0) return TRUE;
                if (std::wstring(name) != kMainWindowClass) return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(50);
    }
    return search.found;
}

void writeBytes(const std::wstring& file, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // probe is started to read it.
    std::ofstream(file.c_str(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> readLines(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    // The newline after the last path does not produce an extra empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string readAll(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string narrow(const std::wstring& text) { return WideToUtf8(text.c_str()); }

}  // namespace

HOST_TEST(SecondStartHandsItsPathsToTheRunningInstance) {
    TestFolder folder;
    const std::wstring a = folder.file(L"a.pdf");
    const std::wstring b = folder.file(L"b.pdf");
    const std::wstring c = folder.file(L"c.pdf");
    const std::wstring notes = folder.file(L"notes.txt");
    const std::wstring queueFile = folder.at(L"queue.txt");

    Probe first({L"--queue-file=" + queueFile, L"a.pdf"}, folder.path());
    if (!CHECK(first.started())) return;
    // The second start must wait for this: the window is what receives the forwarded paths.
    const HWND window = mainWindowOf(first.id());
    if (!CHECK_WHAT(window != nullptr, "the first instance opens its window")) return;

    // A relative path resolves against the sender's directory; the other spelling of c
    // is kept as written.
    const std::wstring upperC = folder.at(L"C.PDF");
    // The sender drops notes.txt and missing.pdf itself. Had it passed them on, the receiver would
    // have refused the whole message, b.pdf included.
    CHECK_WHAT(runToEnd({L"b.pdf", upperC, L"notes.txt", L"missing.pdf"}, folder.path()) == 0,
               "the second start forwards and exits 0");
    // A minimised window comes back when a later start reaches it.
    ShowWindow(window, SW_MINIMIZE);
    CHECK(IsIconic(window));
    CHECK_WHAT(runToEnd({notes}, folder.path()) == 0, "no PDF at all: an empty list, still taken");
    // The sender has ended by now and its message was answered before that, so the window can be
    // checked without waiting.
    CHECK_WHAT(!IsIconic(window) && IsWindowVisible(window), "the running instance's window is restored");

    // Messages the running instance must refuse, sent by a real process of the same program.
    std::vector<std::u16string> many;
    // All 33 files exist and have PDF names, so their number is the only thing wrong.
    for (int i = 0; i < 33; ++i) many.push_back(ToUtf16(folder.file(L"m" + std::to_wstring(i) + L".pdf")));
    const std::wstring gone = folder.file(L"gone.pdf");
    DeleteFileW(gone.c_str());
    // 40,000 characters at two bytes each are 80,000 bytes, well over the limit.
    std::u16string longName = ToUtf16(folder.path()) + u"\\" + std::u16string(40000, u'l') + u".pdf";
    struct Refused {
        const char* what;
        std::vector<std::uint8_t> payload;
    };
    const std::vector<Refused> refused = {
        {"33 paths", forwarding::encodePayload(many)},
        {"longer than 65,536 bytes", forwarding::encodePayload({longName})},
        {"not a PDF name", forwarding::encodePayload({ToUtf16(a), ToUtf16(notes)})},
        {"a deleted file", forwarding::encodePayload({ToUtf16(a), ToUtf16(gone), ToUtf16(b)})},
    };
    const std::wstring payloadFile = folder.at(L"payload.bin");
    for (const Refused& r : refused) {
        writeBytes(payloadFile, r.payload);
        // Exit code 2 is the probe's word for a refusal; 3 would mean that it found no window, so
        // the two cannot be confused.
        CHECK_WHAT(runToEnd({L"--send-payload=" + payloadFile}, folder.path()) == 2, r.what);
    }
    // An acceptable message by the same route as the refused ones shows that those were turned
    // down for their content and not for their sender.
    writeBytes(payloadFile, forwarding::encodePayload({}));
    CHECK_WHAT(runToEnd({L"--send-payload=" + payloadFile}, folder.path()) == 0, "the same sender is heard");

    PostMessageW(window, WM_CLOSE, 0, 0);
    // The queue is written to the file only after the message loop has ended, so the file must not
    // be read before the process is gone.
    CHECK_WHAT(first.exitCode() == 0, "closing the window ends the first instance with 0");
    // Nothing from the refused messages may appear, not even a.pdf and b.pdf, which were valid
    // parts of them.
    const std::vector<std::string> expected = {narrow(a), narrow(b), narrow(upperC)};
    CHECK_WHAT(readLines(queueFile) == expected, "its own path, then the two forwarded, normalised: " + readAll(queueFile));
}

HOST_TEST(StartThatCannotReachTheRunningInstanceDoesNotRunBesideIt) {
    TestFolder folder;
    const std::wstring nameFile = folder.at(L"name.txt");
    if (!CHECK(runToEnd({L"--instance-name=" + nameFile}, folder.path()) == 0)) return;
    const std::string name = readAll(nameFile);
    CHECK(name.rfind("Local\\PDFQUORVEL.Reader.B68153E8.", 0) == 0);
    // Holds the instance mutex without a window: the start looks for a window for about
    // five seconds, then ends without opening its own.
    const std::wstring wideName(name.begin(), name.end());
    // The open handle keeps the named mutex in existence for as long as this test holds it; taking
    // ownership is not needed.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, wideName.c_str());
    if (!CHECK(mutex != nullptr)) return;
    Probe start({folder.file(L"a.pdf")}, folder.path());
    // 1 sets this outcome apart from 0, which a start returns when its paths were taken.
    CHECK(start.exitCode() == 1);
    // Closing the last handle removes the name from the system, so the next start finds no
    // instance.
    CloseHandle(mutex);
    // The mutex gone, a start is the running instance again.
    Probe alone({}, folder.path());
    const HWND window = mainWindowOf(alone.id());
    CHECK_WHAT(window != nullptr, "a start with no instance running opens its window");
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK(alone.exitCode() == 0);
}

HOST_TEST(TwoInstalledCopiesRunTheirOwnInstances) {
    TestFolder folder;
    const std::wstring copy = folder.at(L"host_probe.exe");
    if (!CHECK(CopyFileW(probePath().c_str(), copy.c_str(), TRUE))) return;
    // The original and the copy have different paths and hence different mutex names. Both are
    // declared after the folder and so end before it is deleted, which matters for the copy, whose
    // program file lies inside it.
    Probe first({}, folder.path());
    const HWND firstWindow = mainWindowOf(first.id());
    Probe second({folder.file(L"a.pdf")}, folder.path(), copy);
    // If the copy shared the first one's instance, it would forward its path and exit, and this
    // search would end with null.
    const HWND secondWindow = mainWindowOf(second.id());
    CHECK_WHAT(firstWindow != nullptr && secondWindow != nullptr, "each copy opens its own window");
    for (const HWND window : {firstWindow, secondWindow}) {
        if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    CHECK(first.exitCode() == 0);
    CHECK(second.exitCode() == 0);
}

HOST_TEST(ProgramOpensItsWindowAndEndsWhenItCloses) {
    TestFolder folder;
    const std::wstring program = programPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &handle);
    // The strings that VerQueryValueW returns point into this buffer, so it must stay alive while
    // they are read.
    std::vector<std::uint8_t> version(size);
    wchar_t* description = nullptr;
    UINT length = 0;
    CHECK(size > 0 && GetFileVersionInfoW(program.c_str(), 0, size, version.data()) &&
          VerQueryValueW(version.data(), L"\\StringFileInfo\\040904e4\\FileDescription",
                         reinterpret_cast<void**>(&description), &length) &&
          std::wstring(description) == L"PDF QUORVEL");

    Probe start({folder.file(L"a.pdf")}, folder.path(), program);
    const HWND window = mainWindowOf(start.id());
    if (!CHECK_WHAT(window != nullptr, "tovrin_pdf.exe opens its main window")) return;
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    CHECK(std::wstring(title) == L"PDF QUORVEL");
    // The window exists before it is visible, so finding it is not enough; the loop below waits
    // for the first frame.
    const DWORD begin = GetTickCount();
    while (!IsWindowVisible(window) && GetTickCount() - begin < kDeadlineMs) Sleep(20);
    CHECK_WHAT(IsWindowVisible(window), "shown after its first frame");
    PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK(start.exitCode() == 0);
}

// The version block holds the version and build number of cmake/version.cmake, the same
// values the information dialog and the desktop entry show.
HOST_TEST(VersionBlockHoldsTheProjectsVersion) {
    const std::wstring program = programPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &handle);
    std::vector<std::uint8_t> block(size);
    if (!CHECK(size > 0 && GetFileVersionInfoW(program.c_str(), 0, size, block.data()))) return;
    const std::string expected = QUORVEL_FULL_VERSION_TEXT;
    for (const wchar_t* name : {L"\\StringFileInfo\\040904e4\\FileVersion", L"\\StringFileInfo\\040904e4\\ProductVersion"}) {
        wchar_t* text = nullptr;
        UINT length = 0;
        // The text is compared whole, so a missing or differently written build number fails as
        // well.
        CHECK(VerQueryValueW(block.data(), name, reinterpret_cast<void**>(&text), &length) && WideToUtf8(text) == expected);
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))) return;
    // The macro expands to a comma-separated list, of which the first four numbers are used.
    const unsigned numbers[] = {QUORVEL_VERSION_NUMBERS};
    CHECK(HIWORD(fixed->dwFileVersionMS) == numbers[0] && LOWORD(fixed->dwFileVersionMS) == numbers[1] &&
          HIWORD(fixed->dwFileVersionLS) == numbers[2] && LOWORD(fixed->dwFileVersionLS) == numbers[3]);
    CHECK(fixed->dwProductVersionMS == fixed->dwFileVersionMS && fixed->dwProductVersionLS == fixed->dwFileVersionLS);
}

int wmain(int argc, wchar_t** argv) {
    // As in the in-process tests, an empty argument means no filter.
    const std::string filter = argc > 1 ? WideToUtf8(argv[1]) : std::string();
    return quorvel::host::win32::check::runAll(filter.empty() ? nullptr : filter.c_str());
}
