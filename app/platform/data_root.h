#pragma once
// The data root (the application-support directory): where the library, the Vault
// and the settings live, and the lock that gives it to one process at a time.

#include <QString>
#include <optional>

namespace quorvel {

// `$XDG_DATA_HOME/pdf-quorvel` (default `~/.local/share/pdf-quorvel`), made with its
// parents when missing; refused (FileSystemError) when it is a link, not a directory
// or another user's; its mode is set to 0700.
QString applicationDataRoot();

// An exclusive flock on `<root>/.lock`, held for the life of this object (the whole
// run of the program): two processes never write one library or Vault.
class DataRootLock {
public:
    // None when another process holds the lock; throws FileSystemError when the lock
    // file cannot be opened.
    static std::optional<DataRootLock> tryAcquire(const QString& root);

    DataRootLock(DataRootLock&& other) noexcept;
    DataRootLock& operator=(DataRootLock&& other) noexcept;
    DataRootLock(const DataRootLock&) = delete;
    DataRootLock& operator=(const DataRootLock&) = delete;
    ~DataRootLock();

private:
    explicit DataRootLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorvel
