#pragma once
// A FileSystem over another one that fails chosen steps or cuts the power after one.
//
// Every mutating call (createDirectories and createPrivateDirectories, writeFile, flushFile, flushDirectory,
// rename, removeFile) is one numbered step; a file written through createFile counts
// as one writeFile step that ends when the writer closes, and renameNoReplace as a
// rename. A test can
//   - make the Nth call of one kind fail with an OS error number, or
//   - crash after step K: the step is done, then what a power cut could lose is lost
//     (see CrashLoss), SimulatedCrash is thrown, and every later call throws it too,
//     so no recovery code of the crashed process reaches the disk.
// The disk is then reopened with a plain FileSystem to see what survived.

#include <QMutex>
#include <QStringList>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "app/core/file_system.h"

namespace quorvel {

// Thrown for a cut of the power; deliberately not a FileSystemError, so code that
// handles failed writes does not mistake it for one.
class SimulatedCrash : public std::exception {
public:
    const char* what() const noexcept override { return "simulated crash"; }
};

class FaultInjectingFileSystem final : public FileSystem {
public:
    enum class Step { createDirectories, writeFile, flushFile, flushDirectory, rename, removeFile };

    // What a crash loses besides the steps that never ran.
    enum class CrashLoss {
        // Everything done so far is on disk.
        nothing,
        // Files written and not flushed since keep only the first half of their bytes.
        unflushedData,
        // Also undone: every creation, rename and removal whose directory was not flushed
        // since (the most a journaling file system may lose).
        unflushedDataAndEntries,
    };

    explicit FaultInjectingFileSystem(std::shared_ptr<FileSystem> disk);

    // The `n`th call (counting from 1) of `step` fails with a FileSystemError carrying
    // `osError` instead of running. A failed writeFile leaves the first half of the bytes;
    // a failed createFile writes everything and fails at close, leaving the file.
    void failNth(Step step, int n, int osError);
    // How many calls of `step` were made so far, failed ones included; for choosing the
    // call after the ones a test's set-up made.
    int calls(Step step) const;
    // Cuts the power right after mutating step `k` (counting from 1).
    void crashAfterStep(int k, CrashLoss loss);
    // Cuts the power right after the next step described as `description` (as steps()
    // gives it): for a crash at one place of a run whose earlier steps vary.
    void crashAfterNext(const QString& description, CrashLoss loss);

    bool crashed() const;
    // The mutating steps done so far, as "rename library.json.next library.json"
    // (file names without their folders).
    QStringList steps() const;

    bool isFile(const QString& path) override;
    bool isDirectory(const QString& path) override;
    QByteArray readFile(const QString& path) override;
    void readFileChunks(const QString& path, const std::function<void(QByteArrayView)>& sink) override;
    std::size_t readFileInto(const QString& path, std::uint8_t* buffer, std::size_t size) override;
    std::vector<DirectoryEntry> listDirectory(const QString& path) override;
    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& path) override;
    std::optional<FileStatus> status(const QString& path) override;
    std::optional<FileStatus> entryStatus(const QString& path) override;
    QByteArray readStoredFile(const QString& path, std::size_t maxBytes) override;

    void createDirectories(const QString& path) override;
    void createPrivateDirectories(const QString& path) override;
    void writeFile(const QString& path, QByteArrayView bytes) override;
    std::unique_ptr<FileWriter> createFile(const QString& path) override;
    void flushFile(const QString& path) override;
    void flushDirectory(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void renameNoReplace(const QString& from, const QString& to) override;
    void removeFile(const QString& path) override;

private:
    class Writer;

    // A directory entry change that a crash may undo until its directories are flushed.
    struct EntryChange {
        enum class Kind { created, renamed, removed } kind;
        std::set<QString> directories;
        QString path;                            // created, removed: the file; renamed: the source
        QString target;                          // renamed: the destination
        std::optional<QByteArray> formerBytes;   // removed, or a file the rename replaced
    };

    void checkAlive() const;
    // Counts the step; the OS error to fail it with when this call is the one chosen.
    std::optional<int> countStep(Step step);
    // Counts the step; throws the injected failure when this call is the one chosen.
    void beginStep(Step step, const QString& path);
    void renameStep(const QString& from, const QString& to, bool replace);
    void endStep(const QString& description);
    void crashNow();

    std::shared_ptr<FileSystem> disk_;
    mutable QMutex mutex_;
    std::map<Step, int> calls_;
    std::map<Step, std::pair<int, int>> failures_;  // step -> (call number, OS error)
    std::optional<int> crashStep_;
    std::optional<QString> crashDescription_;
    CrashLoss crashLoss_ = CrashLoss::nothing;
    int stepsDone_ = 0;
    bool crashed_ = false;
    QStringList log_;
    std::set<QString> unflushed_;
    std::vector<EntryChange> unsyncedEntries_;
};

}  // namespace quorvel
