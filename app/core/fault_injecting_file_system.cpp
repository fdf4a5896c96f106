/*
 * Passes file calls on to an inner file system while counting the mutating ones, so that a chosen
 * one can fail or be the last before a simulated power cut. A mutation takes mutex_, counts its
 * call, runs on the inner disk, records what is not yet durable and then ends its step. Ending a
 * step logs it and may start the crash, which works from two records: paths with unflushed bytes,
 * and entry changes whose folders are not flushed. Reads check for the crash but take no step. The
 * helpers that check, count, begin and end steps lock nothing, so their caller must hold mutex_.
 */
#include "app/core/fault_injecting_file_system.h"

#include <QFileInfo>

#include "app/core/errors.h"

namespace quorvel {

namespace {
// "/data/a.json" gives "a.json"; a path ending in a slash gives an empty name, as nothing follows
// the slash.
QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

// Used in the texts of injected failures; the log lines that crashAfterNext compares are built
// separately in the methods below.
const char* stepName(FaultInjectingFileSystem::Step step) {
    using Step = FaultInjectingFileSystem::Step;
    switch (step) {
        case Step::createDirectories: return "createDirectories";
        case Step::writeFile: return "write";
        case Step::flushFile: return "flush";
        case Step::flushDirectory: return "flushDirectory";
        case Step::rename: return "rename";
        case Step::removeFile: return "remove";
    }
    return "?";
}
}  // namespace

FaultInjectingFileSystem::FaultInjectingFileSystem(std::shared_ptr<FileSystem> disk) : disk_(std::move(disk)) {}

void FaultInjectingFileSystem::failNth(Step step, int n, int osError) {
    QMutexLocker lock(&mutex_);
    // One plan per kind: a second call for the same step replaces the first. `n` is compared with
    // the total count, so after 3 calls it takes n = 4 to fail the next one, and n = 2 no longer
    // fires.
    failures_[step] = {n, osError};
}

int FaultInjectingFileSystem::calls(Step step) const {
    QMutexLocker lock(&mutex_);
    // A lookup that adds nothing: a kind not called yet has no entry and counts as 0.
    const auto found = calls_.find(step);
    return found == calls_.end() ? 0 : found->second;
}

void FaultInjectingFileSystem::crashAfterStep(int k, CrashLoss loss) {
    QMutexLocker lock(&mutex_);
    // Compared with the number of completed steps of all kinds together, unlike failNth, which
    // counts per kind. The loss is shared with crashAfterNext: the later of the two calls decides
    // it, while both triggers stay set.
    crashStep_ = k;
    crashLoss_ = loss;
}

void FaultInjectingFileSystem::crashAfterNext(const QString& description, CrashLoss loss) {
    QMutexLocker lock(&mutex_);
    crashDescription_ = description;
    crashLoss_ = loss;
}

bool FaultInjectingFileSystem::crashed() const {
    QMutexLocker lock(&mutex_);
    return crashed_;
}

QStringList FaultInjectingFileSystem::steps() const {
    QMutexLocker lock(&mutex_);
    return log_;
}

void FaultInjectingFileSystem::checkAlive() const {
    if (crashed_) throw SimulatedCrash();
}

// The count rises before the comparison, so a failing call is counted too. With n = 2 the first
// call makes it 1 and passes, the second makes it 2 and fails, the third makes it 3 and passes: a
// plan fires once without being removed.
std::optional<int> FaultInjectingFileSystem::countStep(Step step) {
    checkAlive();
    const int call = ++calls_[step];
    const auto failure = failures_.find(step);
    if (failure != failures_.end() && failure->second.first == call) return failure->second.second;
    return std::nullopt;
}

// Throws before the caller touches the disk. As endStep is then not reached, a failed call gets no
// step number and no line in steps().
void FaultInjectingFileSystem::beginStep(Step step, const QString& path) {
    if (const std::optional<int> osError = countStep(step)) {
        throw FileSystemError(QStringLiteral("Fallo inyectado en ") + QLatin1String(stepName(step)), path, *osError);
    }
}

void FaultInjectingFileSystem::endStep(const QString& description) {
    ++stepsDone_;
    log_.push_back(description);
    // The step is logged before the crash, so steps() ends with the one that triggered it. An
    // unset description equals no text, so it triggers nothing.
    if ((crashStep_ && stepsDone_ == *crashStep_) || crashDescription_ == description) crashNow();
}

void FaultInjectingFileSystem::crashNow() {
    // Set before the disk is altered. The work below goes to disk_ directly, because this object's
    // own methods would lock mutex_ again and refuse to run after the crash.
    crashed_ = true;
    if (crashLoss_ != CrashLoss::nothing) {
        // Halving comes before the entries are undone, so a file moved back by an undone rename
        // carries its halved bytes with it. A 5-byte file keeps 2.
        for (const QString& path : unflushed_) {
            if (!disk_->isFile(path)) continue;
            const QByteArray bytes = disk_->readFile(path);
            disk_->writeFile(path, QByteArrayView(bytes).first(bytes.size() / 2));
        }
    }
    if (crashLoss_ == CrashLoss::unflushedDataAndEntries) {
        // Newest change first: a file created as "a.next" and renamed to "a" must be moved back
        // before its creation can be undone by removing "a.next".
        for (auto change = unsyncedEntries_.rbegin(); change != unsyncedEntries_.rend(); ++change) {
            switch (change->kind) {
                case EntryChange::Kind::created:
                    if (disk_->isFile(change->path)) disk_->removeFile(change->path);
                    break;
                case EntryChange::Kind::renamed:
                    // The order matters: the moved file leaves the target first, then the replaced
                    // file's bytes go back there. The other way round, the old bytes would be
                    // overwritten or moved away.
                    if (disk_->isFile(change->target)) disk_->rename(change->target, change->path);
                    if (change->formerBytes) disk_->writeFile(change->target, *change->formerBytes);
                    break;
                case EntryChange::Kind::removed:
                    if (change->formerBytes) disk_->writeFile(change->path, *change->formerBytes);
                    break;
            }
        }
    }
    unflushed_.clear();
    unsyncedEntries_.clear();
    // Unwinds through the public method that ended the step, whose locker then frees mutex_; later
    // calls meet checkAlive.
    throw SimulatedCrash();
}

bool FaultInjectingFileSystem::isFile(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->isFile(path);
}

bool FaultInjectingFileSystem::isDirectory(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->isDirectory(path);
}

QByteArray FaultInjectingFileSystem::readFile(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->readFile(path);
}

void FaultInjectingFileSystem::readFileChunks(const QString& path,
                                              const std::function<void(QByteArrayView)>& sink) {
    // Held while the sink runs, and the mutex is not recursive: the sink must not call back into
    // this object.
    QMutexLocker lock(&mutex_);
    checkAlive();
    disk_->readFileChunks(path, sink);
}

std::size_t FaultInjectingFileSystem::readFileInto(const QString& path, std::uint8_t* buffer, std::size_t size) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->readFileInto(path, buffer, size);
}

std::vector<DirectoryEntry> FaultInjectingFileSystem::listDirectory(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->listDirectory(path);
}

std::int64_t FaultInjectingFileSystem::lastModifiedMicrosecondsSinceEpoch(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->lastModifiedMicrosecondsSinceEpoch(path);
}

std::optional<FileStatus> FaultInjectingFileSystem::status(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->status(path);
}

std::optional<FileStatus> FaultInjectingFileSystem::entryStatus(const QString& path) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->entryStatus(path);
}

QByteArray FaultInjectingFileSystem::readStoredFile(const QString& path, std::size_t maxBytes) {
    QMutexLocker lock(&mutex_);
    checkAlive();
    return disk_->readStoredFile(path, maxBytes);
}

// One step however many parent folders are made. No entry change is recorded, so a crash leaves
// the new folders in place.
void FaultInjectingFileSystem::createDirectories(const QString& path) {
    QMutexLocker lock(&mutex_);
    beginStep(Step::createDirectories, path);
    disk_->createDirectories(path);
    endStep(QStringLiteral("createDirectories ") + nameOf(path));
}

void FaultInjectingFileSystem::createPrivateDirectories(const QString& path) {
    QMutexLocker lock(&mutex_);
    // Shares the counter and the log text of createDirectories, so the two cannot be told apart in
    // failNth or steps().
    beginStep(Step::createDirectories, path);
    disk_->createPrivateDirectories(path);
    endStep(QStringLiteral("createDirectories ") + nameOf(path));
}

void FaultInjectingFileSystem::writeFile(const QString& path, QByteArrayView bytes) {
    QMutexLocker lock(&mutex_);
    // Needed ahead of beginStep because the next line already asks the disk.
    checkAlive();
    // Asked before the write, after which the file would exist in either case. Overwriting adds no
    // entry change: a crash can halve the new bytes but does not remove the file.
    const bool existed = disk_->isFile(path);
    auto remember = [&] {
        unflushed_.insert(path);
        if (!existed) {
            unsyncedEntries_.push_back({EntryChange::Kind::created, {parentPath(path)}, path, {}, std::nullopt});
        }
    };
    try {
        // Nothing but the injected failure is caught here; an error from the real write below
        // passes through and records nothing.
        beginStep(Step::writeFile, path);
    } catch (const FileSystemError&) {
        // A write that fails part-way, as on a full disk.
        disk_->writeFile(path, bytes.first(bytes.size() / 2));
        // The partial file is subject to a later crash as well: of 7 bytes the failed write leaves
        // 3, and a crash that loses data then leaves 1.
        remember();
        throw;
    }
    disk_->writeFile(path, bytes);
    remember();
    endStep(QStringLiteral("write ") + nameOf(path));
}

// Writes go straight to the disk's writer; the step, its failure and its crash
// happen at close. The file system must outlive its writers.
class FaultInjectingFileSystem::Writer final : public FileWriter {
public:
    Writer(FaultInjectingFileSystem& owner, QString path, std::unique_ptr<FileWriter> inner,
           std::optional<int> failure)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)), failure_(failure) {}

    void write(QByteArrayView bytes) override {
        {
            // The lock covers the crash check alone; the inner write runs without it, so other
            // calls can go on meanwhile.
            QMutexLocker lock(&owner_.mutex_);
            owner_.checkAlive();
        }
        inner_->write(bytes);
    }

    // Durable or not, the bytes count as unflushed until a flush: a crash model loses
    // them the same way.
    void startWriteback() override {
        {
            QMutexLocker lock(&owner_.mutex_);
            owner_.checkAlive();
        }
        inner_->startWriteback();
    }

    void close() override {
        if (closed_) return;
        // Set before anything can throw, so closing again after an injected failure or a crash
        // does nothing.
        closed_ = true;
        QMutexLocker lock(&owner_.mutex_);
        owner_.checkAlive();
        inner_->close();
        // Recorded before the planned failure is thrown: the file it leaves behind is complete but
        // can still be lost in a later crash.
        owner_.unflushed_.insert(path_);
        owner_.unsyncedEntries_.push_back(
            {EntryChange::Kind::created, {parentPath(path_)}, path_, {}, std::nullopt});
        if (failure_) {
            throw FileSystemError(QStringLiteral("Fallo inyectado en ") + QLatin1String(stepName(Step::writeFile)),
                                  path_, *failure_);
        }
        owner_.endStep(QStringLiteral("write ") + nameOf(path_));
    }

private:
    // The writer changes the owner's records directly, under the owner's mutex.
    FaultInjectingFileSystem& owner_;
    QString path_;
    std::unique_ptr<FileWriter> inner_;
    // Chosen when the file was created and thrown at close.
    std::optional<int> failure_;
    bool closed_ = false;
};

std::unique_ptr<FileWriter> FaultInjectingFileSystem::createFile(const QString& path) {
    QMutexLocker lock(&mutex_);
    // The call number is taken at creation, the step number at close. Of two open writers, the
    // first created is call 1 even if it closes last. A writer that is not closed completes no
    // step.
    const std::optional<int> failure = countStep(Step::writeFile);
    auto inner = disk_->createFile(path);
    return std::make_unique<Writer>(*this, path, std::move(inner), failure);
}

void FaultInjectingFileSystem::flushFile(const QString& path) {
    QMutexLocker lock(&mutex_);
    beginStep(Step::flushFile, path);
    disk_->flushFile(path);
    // Makes the bytes durable but not the name: a new file still disappears in an
    // unflushedDataAndEntries crash until its folder is flushed.
    unflushed_.erase(path);
    endStep(QStringLiteral("flush ") + nameOf(path));
}

void FaultInjectingFileSystem::flushDirectory(const QString& path) {
    QMutexLocker lock(&mutex_);
    beginStep(Step::flushDirectory, path);
    disk_->flushDirectory(path);
    std::vector<EntryChange> remaining;
    for (auto& change : unsyncedEntries_) {
        // A rename from /a to /b waits for both folders: flushing /a leaves {/b}, and flushing /b
        // then drops the change. Paths are compared as text, so the folder must be written as
        // parentPath gives it; "/a/" does not match "/a".
        change.directories.erase(path);
        if (!change.directories.empty()) remaining.push_back(std::move(change));
    }
    unsyncedEntries_ = std::move(remaining);
    endStep(QStringLiteral("flushDirectory ") + nameOf(path));
}

void FaultInjectingFileSystem::rename(const QString& from, const QString& to) { renameStep(from, to, true); }

void FaultInjectingFileSystem::renameNoReplace(const QString& from, const QString& to) {
    renameStep(from, to, false);
}

void FaultInjectingFileSystem::renameStep(const QString& from, const QString& to, bool replace) {
    QMutexLocker lock(&mutex_);
    beginStep(Step::rename, from);
    std::optional<QByteArray> replaced;
    // Read before the rename destroys it. Without `replace` there is no former file to keep.
    if (replace && disk_->isFile(to)) replaced = disk_->readFile(to);
    if (replace) {
        disk_->rename(from, to);
    } else {
        disk_->renameNoReplace(from, to);
    }
    unsyncedEntries_.push_back(
        {EntryChange::Kind::renamed, {parentPath(from), parentPath(to)}, from, to, std::move(replaced)});
    // The unflushed mark follows the bytes. If the source was flushed, the target now holds
    // durable bytes, so a mark left by the file it replaced must go.
    if (unflushed_.erase(from)) unflushed_.insert(to);
    else unflushed_.erase(to);
    endStep(QStringLiteral("rename ") + nameOf(from) + QLatin1Char(' ') + nameOf(to));
}

void FaultInjectingFileSystem::removeFile(const QString& path) {
    QMutexLocker lock(&mutex_);
    beginStep(Step::removeFile, path);
    std::optional<QByteArray> bytes;
    // Kept so that a crash can restore the file; after the removal there would be nothing to read.
    if (disk_->isFile(path)) bytes = disk_->readFile(path);
    disk_->removeFile(path);
    unsyncedEntries_.push_back({EntryChange::Kind::removed, {parentPath(path)}, path, {}, std::move(bytes)});
    unflushed_.erase(path);
    endStep(QStringLiteral("remove ") + nameOf(path));
}

}  // namespace quorvel
