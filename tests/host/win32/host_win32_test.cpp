// The Windows host under Wine, in one process: the forwarding tables the desktop build
// runs too, text conversion, path rules on a real file system, the receiver's checks,
// the main window and its queue and channels.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "host/win32/host_main.h"
#include "host/win32/host_paths.h"
#include "host/win32/host_window.h"
#include "host/win32/single_instance.h"
#include "host/win32/wide_text.h"
#include "host/win32/win32_window.h"
#include "tests/host/forwarding_cases.h"
#include "tests/host/win32/check.h"
#include "tests/host/win32/test_folder.h"

using namespace quorvel::host::win32;
namespace forwarding = quorvel::host::forwarding;
namespace cases = quorvel::host::forwarding::cases;
using quorvel::host::win32::testing::TestFolder;

namespace {

// Conversion stops at the first null and gives an empty string for text with an unpaired
// surrogate, so a label made with this can come out empty.
std::string narrow(const std::wstring& text) { return WideToUtf8(text.c_str()); }

// Runs the window messages that wait, as the message loop would.
void pumpMessages() {
    MSG message;
    // PeekMessageW returns at once when the queue is empty, where GetMessageW would block the
    // test. PM_REMOVE takes out whatever comes, a WM_QUIT included, so a test that wants to see
    // the quit must peek for it itself instead of pumping.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Goes through the channel as the application does, so it has the same effects: it empties the
// queue and marks the application ready. An empty result means either that nothing was queued or
// that the call failed; the failed CHECK tells the two apart.
std::vector<std::string> takePendingPaths(HostWindow& window) {
    const MethodResult result = window.DocumentOpenChannel()->Call("takePendingPaths");
    if (!CHECK(result.kind() == MethodResult::Kind::success)) return {};
    return std::get<std::vector<std::string>>(result.value());
}

// Sends the message the way another process would, with the sender's window in wParam, and returns
// the receiver's answer, where 0 is a refusal. SendMessageW comes back only after the receiver has
// handled the message, so the payload needs to live no longer than this call.
LRESULT sendCopyData(HWND target, HWND sender, ULONG_PTR tag, const std::vector<std::uint8_t>& payload) {
    COPYDATASTRUCT copyData{};
    copyData.dwData = tag;
    copyData.cbData = static_cast<DWORD>(payload.size());
    // lpData is not a pointer to const, hence the cast; the receiver must only read through it.
    copyData.lpData = const_cast<std::uint8_t*>(payload.data());
    return SendMessageW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&copyData));
}

// The structure borrows the payload's bytes and copies nothing, so the vector must outlive it and
// must not change meanwhile. An empty payload gives a null pointer with size 0, the form that the
// "no data" case needs.
COPYDATASTRUCT copyDataOf(const std::vector<std::uint8_t>& payload, ULONG_PTR tag = forwarding::kForwardTag) {
    COPYDATASTRUCT copyData{};
    copyData.dwData = tag;
    copyData.cbData = static_cast<DWORD>(payload.size());
    copyData.lpData = payload.empty() ? nullptr : const_cast<std::uint8_t*>(payload.data());
    return copyData;
}

}  // namespace

HOST_TEST(SharedTablesHoldOnWindows) {
    for (const cases::HashCase& c : cases::hashCases()) {
        // A hash row has no description of its own, so its path serves as the label of a failure.
        CHECK_WHAT(forwarding::instanceHash(c.path) == c.hash, narrow(ToWide(c.path)));
    }
    for (const cases::SplitCase& c : cases::splitCases()) {
        CHECK_WHAT(forwarding::splitPayload(c.payload.data(), c.payload.size()) == c.texts, c.what);
    }
    for (const cases::AcceptCase& c : cases::acceptCases()) {
        // The rows are judged against a made-up file system, so the outcome does not depend on
        // files on this machine.
        CHECK_WHAT(forwarding::acceptForwardedTexts(c.texts, cases::fakeFileSystem()) == c.paths, c.what);
    }
    for (const cases::CollectCase& c : cases::collectCases()) {
        CHECK_WHAT(forwarding::collectPdfPaths(c.arguments, c.normalize) == c.paths, c.what);
    }
    for (const cases::QueueCase& c : cases::queueCases()) {
        CHECK_WHAT(forwarding::pendingQueueAccepts(cases::pathsOf(c.queued, c.queuedLength),
                                                   cases::pathsOf(c.added, c.addedLength)) == c.accepted,
                   c.what);
    }
}

HOST_TEST(MutexNameIsPerSessionAndPerInstalledCopy) {
    // The "Local\" prefix puts the mutex in the namespace of the logged-on session, so two
    // sessions do not see each other's instance. The number at the end comes from the program's
    // path, which is why the whole name can be written out here for a fixed path.
    CHECK(InstanceMutexName(L"C:\\Apps\\Reader\\reader.exe") ==
          L"Local\\PDFQUORVEL.Reader.B68153E8.4676148416211418888");
    // Both spellings name one program. If letter case changed the name, a second start typed
    // differently would not find the first one's mutex.
    CHECK(InstanceMutexName(L"c:\\APPS\\reader\\Reader.exe") == InstanceMutexName(L"C:\\Apps\\Reader\\reader.exe"));
}

HOST_TEST(WideToUtf8ConvertsOrGivesNothing) {
    CHECK(WideToUtf8(L"C:\\Docs\\\u00e9t\u00e9.pdf") == "C:\\Docs\\\xc3\xa9t\xc3\xa9.pdf");
    // This character takes two UTF-16 units, a surrogate pair, and must come out as one sequence
    // of four bytes, not as two of three.
    CHECK(WideToUtf8(L"\U0001F4C4") == "\xf0\x9f\x93\x84");
    CHECK(WideToUtf8(nullptr).empty());
    CHECK(WideToUtf8(L"").empty());
    // 0xD800 is the first half of a pair, but 'b' follows it. The whole text is given up, not just
    // the bad unit, so a caller never gets a path that differs from the one it passed.
    const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    CHECK_WHAT(WideToUtf8(unpaired).empty(), "an unpaired surrogate");
    // Each 'x' is one unit and one byte, so the length of the result shows where the input was
    // cut: 40,000 units go in and 32,767 bytes come out.
    const std::wstring tooLong(40000, L'x');
    CHECK_WHAT(WideToUtf8(tooLong.c_str()) == std::string(32767, 'x'), "cut at 32,767 units");
}

HOST_TEST(NormalizePdfPathTakesExistingPdfFilesOnly) {
    TestFolder folder;
    const std::wstring a = folder.file(L"a.pdf");
    const std::wstring upper = folder.file(L"B.PDF");
    // A folder with a PDF name: the extension alone must not be enough.
    folder.folder(L"x.pdf");
    folder.folder(L"sub");
    folder.file(L"notes.txt");
    // Relative names resolve against the current directory, which belongs to the whole process. It
    // is kept here and put back at the end, both for the tests that follow and because Windows
    // does not remove a folder that is a process's current directory.
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    SetCurrentDirectoryW(folder.path().c_str());
    CHECK_WHAT(NormalizePdfPath(L"a.pdf") == a, "relative to the current directory");
    CHECK_WHAT(NormalizePdfPath(L"sub\\..\\a.pdf") == a, "dot segments");
    CHECK_WHAT(NormalizePdfPath(L"B.PDF") == upper, "upper-case extension");
    // The file on disk is B.PDF. The lookup ignores case and finds it, but the result repeats the
    // caller's letters and does not take those on disk.
    CHECK_WHAT(NormalizePdfPath(folder.at(L"b.pdf")) == folder.at(L"b.pdf"), "the spelling given is kept");
    // In order: a folder, a file that does not exist, another extension, an empty name, a cut-off
    // extension and a folder without an extension.
    for (const wchar_t* refused : {L"x.pdf", L"missing.pdf", L"notes.txt", L"", L"a.pd", L"sub"}) {
        CHECK_WHAT(NormalizePdfPath(refused).empty(), narrow(refused));
    }
    // The count of 10 keeps the null inside the string: five characters, the null, then four more.
    // A system call would stop at the null and find the existing a.pdf, so such a name has to be
    // refused before it gets that far.
    CHECK(NormalizePdfPath(std::wstring(L"a.pdf\0.pdf", 10)).empty());
    // Must come before the folder object goes out of scope, or its directory would still be in use
    // when it is removed.
    SetCurrentDirectoryW(previous);
}

HOST_TEST(FinalPathsTellWhetherTwoPathsAreOneFile) {
    TestFolder folder;
    const std::wstring a = folder.file(L"a.pdf");
    const std::wstring b = folder.file(L"b.pdf");
    folder.folder(L"sub");
    std::wstring finalPath;
    CHECK(GetFinalFilePath(a, finalPath) == S_OK);
    CHECK(!finalPath.empty());
    // Starts as the opposite of the expected answer, so a call that succeeded without writing its
    // result would be caught.
    bool same = true;
    CHECK(PathsReferToSameFile(a, b, &same) == S_OK);
    CHECK_WHAT(!same, "two files");
    std::wstring otherCase = folder.at(L"A.PDF");
    CHECK(PathsReferToSameFile(a, otherCase, &same) == S_OK);
    CHECK_WHAT(same, "another letter case");
    CHECK(PathsReferToSameFile(a, folder.at(L"sub\\..\\a.pdf"), &same) == S_OK);
    CHECK_WHAT(same, "another spelling");
    CHECK(FAILED(PathsReferToSameFile(a, folder.at(L"gone.pdf"), &same)));
    // The check before left this true, so false here proves that the failing call wrote it. A
    // caller that overlooks the error code still does not treat the two paths as one file.
    CHECK_WHAT(!same, "a failure reports not the same");
    CHECK(PathsReferToSameFile(a, b, nullptr) == E_POINTER);
    CHECK(GetFinalFilePath(L"", finalPath) == E_INVALIDARG);
    // 32,768 units is one more than the 32,767 a Windows path can hold.
    CHECK(GetFinalFilePath(std::wstring(32768, L'a'), finalPath) == E_INVALIDARG);
    // The explicit length of 3 keeps the embedded null in the string.
    CHECK(GetFinalFilePath(std::wstring(L"a\0b", 3), finalPath) == E_INVALIDARG);
    CHECK(!GetProcessImagePath(GetCurrentProcess()).empty());
}

HOST_TEST(ReceiverTakesAMessageWholeOrRefusesItWhole) {
    TestFolder folder;
    const std::wstring a = folder.file(L"a.pdf");
    const std::wstring b = folder.file(L"b.pdf");
    // Created and then deleted, which leaves a well-formed full path with a PDF name whose only
    // fault is that no file is there.
    const std::wstring gone = folder.file(L"gone.pdf");
    DeleteFileW(gone.c_str());
    auto payloadOf = [](const std::vector<std::wstring>& paths) { return forwarding::encodePayload(ToUtf16(paths)); };
    std::vector<std::wstring> paths;
    // Kept in a variable because copyData below points into it, and is used again at the end of
    // the test.
    const auto both = payloadOf({a, b});
    COPYDATASTRUCT copyData = copyDataOf(both);
    CHECK(ParseForwardedCopyData(&copyData, paths));
    CHECK(paths == (std::vector<std::wstring>{a, b}));

    struct Refused {
        const char* what;
        std::vector<std::uint8_t> payload;
        ULONG_PTR tag;
    };
    // The texts are UTF-16, two bytes a unit, so one extra byte leaves half a unit at the end.
    std::vector<std::uint8_t> odd = both;
    odd.push_back(0);
    // Each row departs from the accepted message in one respect. Where a path is at fault, the
    // valid a.pdf comes first, so a receiver that kept the good paths up to the bad one would be
    // noticed. The duplicate is a.pdf in other letters, which is the same file although the text
    // differs.
    const std::vector<Refused> refused = {
        {"another tag", both, forwarding::kForwardTag + 1},
        {"no data", {}, forwarding::kForwardTag},
        {"an odd size", odd, forwarding::kForwardTag},
        {"a deleted file", payloadOf({a, gone, b}), forwarding::kForwardTag},
        {"not a PDF name", payloadOf({a, folder.file(L"notes.txt")}), forwarding::kForwardTag},
        {"a duplicate", payloadOf({a, folder.at(L"A.PDF")}), forwarding::kForwardTag},
    };
    for (const Refused& r : refused) {
        // A marker that no payload contains. It must survive the refusal, which shows that the
        // output is written only once the whole message has been accepted.
        paths = {L"untouched"};
        COPYDATASTRUCT message = copyDataOf(r.payload, r.tag);
        CHECK_WHAT(!ParseForwardedCopyData(&message, paths), r.what);
        CHECK_WHAT(paths == std::vector<std::wstring>{L"untouched"}, r.what);
    }
    CHECK(!ParseForwardedCopyData(nullptr, paths));
    // copyData is the message accepted at the start of the test, so the missing sender window is
    // the only ground for refusal.
    CHECK_WHAT(!ParseForwardedPaths(nullptr, &copyData, paths), "no sender");
}

HOST_TEST(WindowOpensHiddenAtItsScaleAndShowsOnTheFirstFrame) {
    // The scale is DPI divided by 96, so 144 DPI is 1.5 and 10 becomes 15.
    CHECK(ScaleToDpi(10, 144 / 96.0) == 15);
    CHECK(ScaleToDpi(1280, 144 / 96.0) == 1920);
    CHECK(ScaleToDpi(720, 144 / 96.0) == 1080);
    CHECK(ScaleToDpi(1280, 120 / 96.0) == 1600);
    // 1281 × 1.25 is 1601.25; the result is a whole number of pixels, 1601.
    CHECK(ScaleToDpi(1281, 1.25) == 1601);

    // Wine's display without a screen is 1024 by 768 at 96 DPI and holds a window to
    // its size, so the window here is smaller than the program's own.
    HostWindow window(RuntimeProject(L"data"), {});
    if (!CHECK(window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{640, 480}))) return;
    const HWND handle = window.WindowHandle();
    // Has to be checked before any message is pumped, because the first frame, which shows the
    // window, comes out of the waiting messages.
    CHECK_WHAT(!IsWindowVisible(handle), "hidden until the first frame");
    RECT frame{};
    GetWindowRect(handle, &frame);
    CHECK_WHAT(frame.left == 10 && frame.top == 10 && frame.right - frame.left == 640 &&
                   frame.bottom - frame.top == 480,
               "96 DPI: the logical rectangle");
    wchar_t className[128] = {};
    GetClassNameW(handle, className, 128);
    CHECK(std::wstring(className) == kMainWindowClass);
    pumpMessages();
    CHECK_WHAT(IsWindowVisible(handle), "shown once the view drew");
    // GW_CHILD gives the topmost child window, which here is the view.
    const HWND view = GetWindow(handle, GW_CHILD);
    RECT client{}, viewRect{};
    GetClientRect(handle, &client);
    GetClientRect(view, &viewRect);
    CHECK_WHAT(view != nullptr && viewRect.right == client.right && viewRect.bottom == client.bottom,
               "the view fills the client area");
    // The size change reaches the window procedure before SetWindowPos returns, so the view can be
    // measured next without pumping messages.
    SetWindowPos(handle, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(handle, &client);
    GetClientRect(view, &viewRect);
    CHECK_WHAT(viewRect.right == client.right && viewRect.bottom == client.bottom, "and follows a resize");
    // Another monitor's DPI: the window takes the rectangle the system suggests.
    RECT suggested{40, 50, 40 + 960, 50 + 720};
    // The window is 800 by 600 at this point, and 1.5 times that would be 1200 by 900. A result of
    // 960 by 720 therefore shows that the suggested rectangle was taken and not worked out from
    // the current size.
    SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(handle, &frame);
    CHECK_WHAT(EqualRect(&frame, &suggested), "a DPI change moves and sizes the window as suggested");
    CHECK(window.DocumentOpenChannel() && window.DocumentOpenChannel()->name() == "tovrin_pdf/windows_document_open");
    CHECK(window.DefaultPdfChannel() && window.DefaultPdfChannel()->name() == "pdf_quorvel/windows_default_pdf");
    // Must be set before the window is destroyed, since the quit message is posted during the
    // destruction.
    window.SetQuitOnDestroy(true);
    DestroyWindow(handle);
    // DestroyWindow has finished its work on return, so the object must already have dropped its
    // handle and its channels.
    CHECK(window.WindowHandle() == nullptr);
    CHECK_WHAT(window.DocumentOpenChannel() == nullptr, "the channels go with the window");
    MSG message;
    // The filter picks WM_QUIT alone out of the queue. Removing it matters too, as the tests share
    // one process and a quit left behind would meet the next one.
    CHECK_WHAT(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && message.message == WM_QUIT,
               "closing ends the message loop");
}

HOST_TEST(WindowClassIsRegisteredWhileAWindowObjectLives) {
    WNDCLASSW found{};
    {
        // The inner block ends this object's life before the class is looked up again.
        HostWindow window(RuntimeProject(L"data"), {});
        if (!CHECK(window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{320, 240}))) return;
        CHECK(GetClassInfoW(GetModuleHandleW(nullptr), kMainWindowClass, &found));
        // Opening twice on one object must not fail because the class is already registered.
        CHECK_WHAT(window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{320, 240}), "opening again replaces the window");
    }
    // Holds only if no other HostWindow lives at this point; one left over from elsewhere would
    // keep the class registered.
    CHECK_WHAT(!GetClassInfoW(GetModuleHandleW(nullptr), kMainWindowClass, &found), "unregistered with the last object");
    HostWindow again(RuntimeProject(L"data"), {});
    CHECK_WHAT(again.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{320, 240}), "and registered anew");
}

HOST_TEST(QueueWaitsForTheApplicationAndSignalsOnlyOnceItIsReady) {
    TestFolder folder;
    const std::wstring first = folder.file(L"first.pdf");
    // The path given to the constructor is queued as well, so the count starts at 1, not 0.
    HostWindow window(RuntimeProject(L"data"), {first});
    if (!CHECK(window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{640, 480}))) return;
    MethodChannel& channel = *window.DocumentOpenChannel();

    // 1 + 119 = 120 queued paths. None of these files exists: the queue does not look at the disk,
    // and repeated paths count separately.
    std::vector<std::wstring> more(119, L"C:\\queued.pdf");
    CHECK(window.EnqueuePendingPaths(more));
    CHECK_WHAT(channel.invokedMethods().empty(), "no signal before the application is ready");
    CHECK_WHAT(!window.EnqueuePendingPaths(std::vector<std::wstring>(9, L"C:\\x.pdf")), "120 + 9 > 128");
    // The refused nine left nothing behind; a list goes in whole or not at all.
    CHECK(window.PendingPaths().size() == 120);
    // 120 + 8 = 128 is exactly the limit, which still fits.
    CHECK_WHAT(window.EnqueuePendingPaths(std::vector<std::wstring>(8, L"C:\\x.pdf")), "120 + 8");
    CHECK(window.PendingPaths().size() == 128);

    const std::vector<std::string> taken = takePendingPaths(window);
    // Order is kept: the constructor's path comes out first and the last one added comes out last.
    CHECK(taken.size() == 128 && taken.front() == narrow(first) && taken.back() == "C:\\x.pdf");
    // Taking the paths is what tells the window that the application is ready. From here on, an
    // addition signals over the channel.
    CHECK(window.AppReady());
    CHECK_WHAT(takePendingPaths(window).empty(), "a second call finds nothing");

    CHECK(window.EnqueuePendingPaths({}));
    // The application is ready by now, so the silence is due to the empty list alone.
    CHECK_WHAT(channel.invokedMethods().empty(), "an empty list signals nothing");
    // 0xDC00 is the second half of a surrogate pair without its first, so the path has no UTF-8
    // form.
    const wchar_t unpaired[] = {L'C', L':', L'\\', static_cast<wchar_t>(0xDC00), L'.', L'p', L'd', L'f', 0};
    CHECK(window.EnqueuePendingPaths({first, unpaired}));
    // One signal for the whole list of two paths, not one for each path. The signal carries no
    // paths; the application fetches them with the call that follows.
    CHECK(channel.invokedMethods() == std::vector<std::string>{"filesAvailable"});
    CHECK_WHAT(takePendingPaths(window) == std::vector<std::string>{narrow(first)}, "the unconvertible path is left out");
    CHECK_WHAT(window.PendingPaths().empty(), "and dropped with the rest");

    // Method names are compared exactly, so a capital first letter already makes an unknown
    // method.
    CHECK(channel.Call("TakePendingPaths").kind() == MethodResult::Kind::notImplemented);
    CHECK(window.DefaultPdfChannel()->Call("isDefault").kind() == MethodResult::Kind::notImplemented);
}

HOST_TEST(ForwardedMessageFromThisProcessIsRefused) {
    TestFolder folder;
    const std::wstring a = folder.file(L"a.pdf");
    HostWindow window(RuntimeProject(L"data"), {});
    if (!CHECK(window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{640, 480}))) return;
    // The payload itself is acceptable, with one existing PDF file, so the refusals below can only
    // come from who sent it.
    const auto payload = forwarding::encodePayload({ToUtf16(a)});
    // A sender window of the right class, but in this process: a process never
    // forwards to itself, and the queue stays as it is.
    WNDCLASSW senderClass{};
    senderClass.lpfnWndProc = DefWindowProcW;
    senderClass.hInstance = GetModuleHandleW(nullptr);
    senderClass.lpszClassName = kSenderWindowClass;
    RegisterClassW(&senderClass);
    // HWND_MESSAGE makes a message-only window: it is never shown, yet it has a handle that can be
    // named as the sender.
    const HWND sender = CreateWindowExW(0, kSenderWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    CHECK(sender != nullptr);
    CHECK(sendCopyData(window.WindowHandle(), sender, forwarding::kForwardTag, payload) == 0);
    CHECK(sendCopyData(window.WindowHandle(), nullptr, forwarding::kForwardTag, payload) == 0);
    CHECK(window.PendingPaths().empty());
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    DestroyWindow(sender);
    UnregisterClassW(kSenderWindowClass, GetModuleHandleW(nullptr));
}

HOST_TEST(DefaultPdfQueryComparesTheAssociatedProgramByItsFinalPath) {
    HostWindow window(RuntimeProject(L"data"), {});
    if (!CHECK(window.Open(L"PDF QUORVEL", POINT{10, 10}, SIZE{640, 480}))) return;
    // The prefix's own association is kept aside and put back at the end.
    const wchar_t* saved = L"QuorvelHostTest.SavedPdf";
    const wchar_t* progId = L"QuorvelHostTest.Pdf";
    HKEY savedKey = nullptr, pdfKey = nullptr;
    const bool hadAssociation = RegOpenKeyExW(HKEY_CLASSES_ROOT, L".pdf", 0, KEY_READ, &pdfKey) == ERROR_SUCCESS;
    if (hadAssociation) {
        RegCreateKeyExW(HKEY_CLASSES_ROOT, saved, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &savedKey, nullptr);
        // With no subkey named, RegCopyTreeW copies the values and all subkeys of .pdf into the
        // saved key.
        RegCopyTreeW(pdfKey, nullptr, savedKey);
        RegCloseKey(pdfKey);
    }
    // Writes the key's default value, creating the key if it is missing. The byte count includes
    // the terminating null, as REG_SZ data should: "ab" is (2 + 1) × 2 = 6 bytes.
    auto setValue = [](const std::wstring& key, const std::wstring& value) {
        RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    // Builds the two steps Windows follows: .pdf names a program identifier, and that identifier's
    // open command names the program. The quotes keep a program path with spaces in one piece.
    auto associate = [&](const std::wstring& program) {
        setValue(L".pdf", progId);
        setValue(std::wstring(progId) + L"\\shell\\open\\command", L"\"" + program + L"\" \"%1\"");
    };
    auto ask = [&window] { return window.DefaultPdfChannel()->Call("isDefaultPdfApp"); };

    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".pdf");
    // Starts as true so that the query has to write false itself.
    bool isDefault = true;
    CHECK_WHAT(QueryIsDefaultPdfApp(&isDefault) == S_OK && !isDefault, "no program for .pdf is not an error");
    MethodResult answer = ask();
    // The kind is tested first because std::get throws if the answer does not hold a bool.
    CHECK(answer.kind() == MethodResult::Kind::success && !std::get<bool>(answer.value()));
    CHECK(QueryIsDefaultPdfApp(nullptr) == E_POINTER);

    std::wstring own = GetProcessImagePath(GetCurrentProcess());
    // Upper case changes the text of the path but not the file it leads to, so a plain comparison
    // of strings would give the wrong answer here.
    std::transform(own.begin(), own.end(), own.begin(), [](wchar_t c) { return static_cast<wchar_t>(towupper(c)); });
    associate(own);
    answer = ask();
    CHECK_WHAT(answer.kind() == MethodResult::Kind::success && std::get<bool>(answer.value()),
               "this program, written in other letters");

    TestFolder folder;
    // The file must really exist: the query opens the associated program to find its final path,
    // as the next step shows by deleting it.
    const std::wstring other = folder.file(L"other.exe", "MZ");
    associate(other);
    answer = ask();
    CHECK_WHAT(answer.kind() == MethodResult::Kind::success && !std::get<bool>(answer.value()), "another program");

    // The association stays in place and now points to nothing. Unlike a missing association,
    // which answers false, this is reported as an error, because the two programs can no longer be
    // compared.
    DeleteFileW(other.c_str());
    answer = ask();
    CHECK_WHAT(answer.kind() == MethodResult::Kind::error && answer.errorCode() == "default_pdf_query_failed" &&
                   answer.errorMessage() == "Windows could not read the current PDF association.",
               "an associated program that no longer exists");

    // The test's keys are removed before the saved tree is copied back, so that nothing of them
    // mixes with the restored association. The saved copy is deleted last, once it has been used.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".pdf");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, progId);
    if (hadAssociation) {
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L".pdf", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &pdfKey, nullptr);
        RegCopyTreeW(savedKey, nullptr, pdfKey);
        RegCloseKey(pdfKey);
        RegCloseKey(savedKey);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, saved);
    }
}

HOST_TEST(SettingsPageOfTheRegisteredProgramOnWindows11) {
    std::vector<std::wstring> opened;
    // Builds a launcher that opens nothing and notes each address in the shared list. The first
    // attempt answers firstOpens and a later one answers true. "First" is judged by the length of
    // the list, so it must be cleared before each new launcher is used.
    auto launcher = [&opened](bool windows11, bool firstOpens) {
        return SettingsLauncher{[windows11] { return windows11; },
                                [&opened, firstOpens](HWND, const wchar_t* uri) {
                                    opened.push_back(uri);
                                    return firstOpens || opened.size() > 1;
                                }};
    };
    const std::wstring registered = L"ms-settings:defaultapps?registeredAppUser=PDF%20QUORVEL";
    const std::wstring general = L"ms-settings:defaultapps";
    CHECK(OpenDefaultAppsSettings(nullptr, launcher(true, true)));
    CHECK(opened == std::vector<std::wstring>{registered});
    opened.clear();
    CHECK(OpenDefaultAppsSettings(nullptr, launcher(true, false)));
    CHECK_WHAT(opened == (std::vector<std::wstring>{registered, general}), "falls back to the general page");
    opened.clear();
    // The registered page is not even tried here; the list holds the general one alone.
    CHECK(OpenDefaultAppsSettings(nullptr, launcher(false, true)));
    CHECK_WHAT(opened == std::vector<std::wstring>{general}, "Windows 10");
    opened.clear();
    const SettingsLauncher nothingOpens{[] { return true; }, [&opened](HWND, const wchar_t* uri) {
                                            opened.push_back(uri);
                                            return false;
                                        }};
    CHECK(!OpenDefaultAppsSettings(nullptr, nothingOpens));
    // Both pages were tried before the failure was reported.
    CHECK(opened.size() == 2);
}

HOST_TEST(FrameThemeFollowsTheUsersAppThemeSetting) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const DWORD dark = 0;
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &dark, sizeof dark);
    // Comparing with an optional that holds 0 tells the dark setting apart from an unreadable one,
    // which is empty.
    CHECK(ReadAppsUseLightTheme() == std::optional<DWORD>(0));
    const wchar_t text[] = L"1";
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_SZ, text, sizeof text);
    // The test is for an empty optional, not for the number 0: an optional that holds 0 would fail
    // it.
    CHECK_WHAT(!ReadAppsUseLightTheme(), "another type is unreadable");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    CHECK(!ReadAppsUseLightTheme());
}

HOST_TEST(AlreadyRunningMessageIsInTheUsersLanguage) {
    // Regional variants are used on purpose: British English, Brazilian Portuguese and Mexican
    // Spanish each get the text of their language.
    CHECK(AlreadyRunningMessage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK)) ==
          L"PDF QUORVEL is already open with this library in another window.");
    CHECK(AlreadyRunningMessage(MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN)) ==
          L"O PDF QUORVEL j\u00e1 est\u00e1 aberto com esta biblioteca em outra janela.");
    const std::wstring spanish = L"PDF QUORVEL ya est\u00e1 abierto con esta biblioteca en otra ventana.";
    CHECK(AlreadyRunningMessage(MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN)) == spanish);
    CHECK_WHAT(AlreadyRunningMessage(MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH)) == spanish, "Spanish by default");
}

int wmain(int argc, wchar_t** argv) {
    // The first argument, if there is one, is the filter; an empty one counts as none and is
    // passed on as a null pointer.
    const std::string filter = argc > 1 ? WideToUtf8(argv[1]) : std::string();
    return quorvel::host::win32::check::runAll(filter.empty() ? nullptr : filter.c_str());
}
