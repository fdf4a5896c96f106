#pragma once
// The device record's read-modify-write across processes. Secure storage has no
// transactions, so two programs counting wrong PINs at once would each write their
// own count over the other's. Every change that reads the record, waits (for a key
// derivation) and writes it back holds an exclusive `flock` on a lock file of the
// user's private runtime folder for the whole span; other processes wait their turn.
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
    // Waits until the lock is this process's, for at most `patience`: a holder that
    // never lets go (a process stopped or hung while it held the lock) must not block
    // every unlock for ever. Past it, a StateError (vault_messages::deviceRecordBusy)
    // ends the attempt before anything is read or counted. When the lock file cannot
    // be opened at all (no private runtime folder), the change goes ahead without
    // it: refusing every unlock would lock the user out over a missing folder.
    static QCoro::Task<std::unique_ptr<DeviceRecordLock>> acquire(QString lockFile, std::chrono::milliseconds patience);
    ~DeviceRecordLock();
    DeviceRecordLock(const DeviceRecordLock&) = delete;
    DeviceRecordLock& operator=(const DeviceRecordLock&) = delete;

private:
    explicit DeviceRecordLock(int fd) : fd_(fd) {}
    int fd_;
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
