#pragma once
// The device record's read-modify-write across processes. Secure storage has no
// transactions, so two programs counting wrong PINs at once would each write their
// own count over the other's. Every change that reads the record, waits (for a key
// derivation) and writes it back holds an exclusive `flock` on the Vault folder for
// the whole span: every program of this Vault shares that folder, whatever runtime
// folder its environment names. Other processes wait their turn. A lock file of the
// user's private runtime folder is held as well, when there is one, for programs on
// other data folders that share the same secure storage.
//
// The wait polls without holding a thread, so the event loop and the workers keep
// going while another process holds the lock.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace quorvel::vault {

class DeviceRecordLock {
public:
    // Waits until the Vault folder's lock is this process's, then the runtime lock
    // file's, each for at most `patience`: a holder that never lets go (a process
    // stopped or hung while it held the lock) must not block every unlock for ever.
    // Past it, a StateError (vault_messages::deviceRecordBusy) ends the attempt before
    // anything is read or counted. The Vault folder must be a real folder (the caller
    // sets anything else aside and makes it); when it cannot be opened or locked the
    // attempt is refused with a FileSystemError, never made without the lock. A
    // runtime lock file that cannot be opened (no private runtime folder) is done
    // without: the folder's lock already keeps the count.
    static QCoro::Task<std::unique_ptr<DeviceRecordLock>> acquire(QString vaultDirectory, QString lockFile,
                                                                  std::chrono::milliseconds patience);
    ~DeviceRecordLock();
    DeviceRecordLock(const DeviceRecordLock&) = delete;
    DeviceRecordLock& operator=(const DeviceRecordLock&) = delete;

private:
    DeviceRecordLock() = default;
    int folder_ = -1;
    int file_ = -1;
};

// A commit of the Vault folder's manifest across processes: a second program with the
// same Vault open (a copy started on another data root path, a tool) reads the
// manifest, takes in what the other committed and writes its own in one span, so no
// commit ever goes over one it did not read. An exclusive `flock` on the Vault folder
// itself, so that nothing new appears among the Vault's files.
class FolderCommitLock {
public:
    // As DeviceRecordLock::acquire. A folder that is not there yet, or is not a real
    // folder (a link), is not locked: there is no manifest in it to keep, and the
    // commit's own steps decide about it.
    static QCoro::Task<std::unique_ptr<FolderCommitLock>> acquire(QString directory,
                                                                  std::chrono::milliseconds patience);
    ~FolderCommitLock();
    FolderCommitLock(const FolderCommitLock&) = delete;
    FolderCommitLock& operator=(const FolderCommitLock&) = delete;

private:
    explicit FolderCommitLock(int fd) : fd_(fd) {}
    int fd_;
};

// "vault-device-record.lock" in the private runtime folder; empty when there is none.
QString defaultDeviceRecordLockFile();

}  // namespace quorvel::vault
