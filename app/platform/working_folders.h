#pragma once
// Every prefix of the working folders and files the application makes in its private
// temporary directory, and the start-up clean-up of those an earlier run left behind.
//
// After a crash these hold plaintext copies of private documents (drafts, scans,
// conversions, Vault shares), so a start removes them as soon as no live process can
// still be using them. Add a new prefix here when an operation makes a new kind.

#include <QStringList>

namespace quorvel {

// The prefixes, one line each with who makes them.
const QStringList& workingFolderPrefixes();

// Held by every running instance for its whole run: the start-up clean-up removes
// working folders of every prefix only while no other instance holds it.
class WorkingFoldersClaim {
public:
    // Takes a shared claim on the temporary directory and, when this is the only
    // live instance, first removes every stale working folder and file of every
    // prefix; otherwise only the view-only previews whose owner is gone. Never fails:
    // clean-up is best effort.
    static WorkingFoldersClaim startAndClearStale();

    WorkingFoldersClaim(WorkingFoldersClaim&& other) noexcept;
    WorkingFoldersClaim& operator=(WorkingFoldersClaim&&) = delete;
    WorkingFoldersClaim(const WorkingFoldersClaim&) = delete;
    ~WorkingFoldersClaim();

    // How many entries the start removed.
    int removed() const { return removed_; }
    // Whether every prefix was cleared (no other instance was running).
    bool clearedAll() const { return clearedAll_; }

private:
    WorkingFoldersClaim() = default;
    int fd_ = -1;
    int removed_ = 0;
    bool clearedAll_ = false;
};

}  // namespace quorvel
