#pragma once
// Files that hold Vault plaintext outside the sealed store: only inside private
// folders of the application's temporary directory, one folder per operation.
// Folders are made with mkdtemp, files exclusively (O_EXCL | O_NOFOLLOW, 0600);
// listing and removal never follow links and touch only the current user's
// entries. A folder's files are overwritten with zeros before they are unlinked.
//
// Blocking calls, for worker threads. Failures are FileSystemErrors with the path.

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/core/descriptor.h"
#include "app/core/secret_bytes.h"

namespace quorvel::vault_plaintext {

// A new folder `<directory>/<prefix>XXXXXX`, mode 0700.
QString makeFolder(const QString& directory, const QString& prefix);

// The folders directly inside `directory` whose names begin with `prefix`, that are
// real directories (not links) of the current user and not in `inUse`. A missing
// directory has none; one that cannot be listed fails.
QStringList staleFolders(const QString& directory, const QString& prefix, const QSet<QString>& inUse);

// Creates the file exclusively; EEXIST (anything there, a link included) is a
// FileSystemError whose osError() is EEXIST.
std::shared_ptr<Descriptor> createFile(const QString& path);
// Writes all the bytes and flushes them to the disk.
void writeFlushed(const Descriptor& file, QByteArrayView bytes, const QString& path);

// The whole regular file at `path` (a link is refused), read straight into an owned
// buffer.
SecretBytes readFile(const QString& path);

// True when something (a link included) is at the path.
bool existsNoFollow(const QString& path);

// Zero-fills the file open as `file` and unlinks `path`, but only while the path
// still names that file (what is there otherwise is someone else's and stays).
// Returns false when it could not be removed.
bool discardCreatedFile(const Descriptor& file, const QString& path);

// Overwrites every regular file of the current user in the folder with zeros
// (best effort), then removes the folder with everything in it, links as links.
// Nothing at the path is no error. Returns false when something stayed.
bool wipeAndRemoveFolder(const QString& path);

}  // namespace quorvel::vault_plaintext
