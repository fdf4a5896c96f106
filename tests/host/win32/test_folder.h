/*
 * Creates a uniquely named directory on construction, builds full paths inside it for the caller,
 * and deletes the tree on destruction. The directory's path is the only state and every other
 * method works from it. Whatever uses the files must let go of them before the object is
 * destroyed, so declare it ahead of such users.
 */
#pragma once
// A folder of its own for one test under the (private) temporary folder of the Wine
// prefix, with small files in it; removed with everything in it at the end.

#include <windows.h>

#include <string>

namespace quorvel::host::win32::testing {

class TestFolder {
public:
    TestFolder() {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        // CreateDirectoryW fails on a name that already exists, so success means that the folder
        // is new and belongs to this object alone. The attempt number changes the name for the
        // next try.
        for (unsigned attempt = 0; path_.empty(); ++attempt) {
            const std::wstring candidate = std::wstring(temp) + L"host-test-" + std::to_wstring(GetCurrentProcessId()) +
                                           L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
            if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
        }
    }
    ~TestFolder() { RemoveTree(path_); }
    // A copy would delete the same tree a second time, possibly while the other object still uses
    // it.
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring at(const std::wstring& name) const { return path_ + L"\\" + name; }

    // A small PDF file; returns its full path.
    std::wstring file(const std::wstring& name, const char* content = "%PDF-1.4\n%%EOF\n") const {
        const std::wstring full = at(name);
        // CREATE_ALWAYS empties a file that is already there, so a second call with the same name
        // replaces its content.
        const HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                          nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(handle, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
            CloseHandle(handle);
        }
        return full;
    }
    std::wstring folder(const std::wstring& name) const {
        const std::wstring full = at(name);
        CreateDirectoryW(full.c_str(), nullptr);
        return full;
    }

private:
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring full = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // Contents go first, because RemoveDirectoryW removes only empty folders.
                    RemoveTree(full);
                } else {
                    DeleteFileW(full.c_str());
                }
            } while (FindNextFileW(search, &found));
            // The search is closed before the folder is removed, as an open search can keep it in
            // use.
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring path_;
};

}  // namespace quorvel::host::win32::testing
