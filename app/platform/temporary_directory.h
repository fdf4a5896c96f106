#pragma once
// The application's private temporary directory and the working folders and files
// made in it.
//
// Working copies of documents (drafts, conversions, scans, previews, Vault
// plaintext) live only here: a folder of the current user, mode 0700, never the
// shared /tmp. Every folder is made fresh with mkdtemp and every file is created
// exclusively, so nothing another user planted is ever written through or deleted.
//
// Failures are FileSystemErrors with the path and the error number.

#include <QString>
#include <QStringList>
#include <functional>

namespace quorvel {

// `$XDG_RUNTIME_DIR/pdf-quorvel`, or `$XDG_CACHE_HOME/pdf-quorvel/tmp` (default
// `~/.cache/pdf-quorvel/tmp`) when there is no runtime folder. Made with its parents
// when missing; refused when it is a link, not a directory or not the current user's;
// its mode is set to 0700.
QString getAppTemporaryDirectory();

// `$XDG_CACHE_HOME/pdf-quorvel/staging` (default `~/.cache/pdf-quorvel/staging`): private
// copies of files from outside the program (view-only previews of large PDFs) go to
// disk here, not into the runtime folder, which lives in memory and is small. Made and
// checked like the temporary directory.
QString getAppStagingDirectory();

// A new folder `<temporary directory>/<prefix>XXXXXX` (mkdtemp, 0700).
QString makeWorkingFolder(const QString& prefix);
// The same inside `parent` (the temporary or the staging directory).
QString makeWorkingFolderIn(const QString& parent, const QString& prefix);

// Creates a new file for writing (O_EXCL | O_NOFOLLOW, 0600) and returns its
// descriptor; EEXIST when anything exists at the path, a link included.
int createExclusiveFile(const QString& path);

// Writes `size` bytes to a descriptor, retrying short writes; throws on failure.
void writeAll(int fd, const char* data, qint64 size, const QString& pathForErrors);

// Removes a file or a folder with everything in it, without following links: a link
// is removed as a link, never what it points to. Entries of other users are left in
// place (and so is every folder that still holds one). Nothing at the path is not an
// error. Returns false when something could not be removed.
bool removeTreeNoFollow(const QString& path);

// Overwrites the regular file open for writing at `fd` with zeros up to its size
// and flushes it; a file with more than one name is left as it is (its other names
// still serve). Best effort: a failed write stops quietly.
void zeroFillOpenFile(int fd);
// removeTreeNoFollow after overwriting with zeros every regular file of the current
// user in the tree (links never followed), for folders that held document
// plaintext. Returns false when something could not be removed.
bool wipeAndRemoveTreeNoFollow(const QString& path);

// Removes the working folders and files directly inside the temporary directory
// whose names begin with one of `prefixes`, belong to the current user and are not
// held: `isHeld(path)` answers for each candidate (a live lock, a live process).
// Returns the number of entries removed.
int clearStaleWorkingEntries(const QStringList& prefixes, const std::function<bool(const QString&)>& isHeld);
// The same inside `folder`.
int clearStaleWorkingEntriesIn(const QString& folder, const QStringList& prefixes,
                               const std::function<bool(const QString&)>& isHeld);

}  // namespace quorvel
