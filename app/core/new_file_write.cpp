#include "app/core/new_file_write.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "app/core/date_time.h"
#include "app/core/errors.h"

namespace quorvel {

bool entryExistsAt(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) return true;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return false;
    throw FileSystemError(QStringLiteral("No se pudo comprobar la ruta de destino"), path, error);
}

void ensureNoEntryAt(const QString& path, const QString& existsMessage) {
    if (entryExistsAt(path)) throw FileSystemError(existsMessage, path, EEXIST);
}

QString partialFileName(const QString& destination, std::int64_t microsecondsSinceEpoch, std::uint32_t random) {
    return destination + QStringLiteral(".partial-") + QString::number(microsecondsSinceEpoch) + QLatin1Char('-') +
           QString::number(random);
}

QString partialFileName(const QString& destination) {
    return partialFileName(destination, DateTime::nowMicrosecondsSinceEpoch(), QRandomGenerator::system()->generate());
}

namespace {

// The steps of the protocol; `fill` writes the contents into the partial file.
void writeNewFileWith(const QString& destination, const QString& existsMessage, FileSystem& fileSystem,
                      const std::function<void(FileWriter&)>& fill) {
    fileSystem.createDirectories(parentPath(destination));
    const QString partial = partialFileName(destination);
    // Set once the exclusive creation succeeded: a clash leaves someone else's file
    // at that name, which is not ours to remove; after the rename nothing of ours
    // is left there either.
    bool partialIsOurs = false;
    try {
        std::unique_ptr<FileWriter> writer = fileSystem.createFile(partial);
        partialIsOurs = true;
        fill(*writer);
        writer->close();
        fileSystem.flushFile(partial);
        ensureNoEntryAt(destination, existsMessage);
        try {
            fileSystem.renameNoReplace(partial, destination);
        } catch (const FileSystemError& failure) {
            if (failure.osError() == EEXIST) throw FileSystemError(existsMessage, destination, EEXIST);
            throw;
        }
        partialIsOurs = false;
    } catch (...) {
        if (partialIsOurs) {
            // A failed removal replaces the first error: the caller must learn that
            // a partial file was left behind.
            try {
                fileSystem.removeFile(partial);
            } catch (const FileSystemError& removal) {
                if (removal.osError() != ENOENT) throw;
            }
        }
        throw;
    }
    // The new name is made durable where the file system allows; the file is in
    // place whatever this answers.
    try {
        fileSystem.flushDirectory(parentPath(destination));
    } catch (const FileSystemError&) {
    }
}

}  // namespace

void writeNewFile(const QString& destination, QByteArrayView bytes, const QString& existsMessage, FileSystem& fileSystem) {
    writeNewFileWith(destination, existsMessage, fileSystem, [bytes](FileWriter& writer) { writer.write(bytes); });
}

void writeNewFileStreamed(const QString& destination, const QString& existsMessage,
                          const std::function<void(FileWriter&)>& produce, FileSystem& fileSystem) {
    writeNewFileWith(destination, existsMessage, fileSystem, produce);
}

void copyAsNewFile(const QString& source, const QString& destination, const QString& existsMessage,
                   FileSystem& fileSystem) {
    writeNewFileWith(destination, existsMessage, fileSystem, [&](FileWriter& writer) {
        fileSystem.readFileChunks(source, [&writer](QByteArrayView chunk) { writer.write(chunk); });
    });
}

namespace {

// The file a chosen path stands for: a link is followed to the file it names, as editors
// do, so the link stays a link; a dangling link names where the file is to be.
QString fileNamedBy(const QString& chosen) {
    QString path = chosen;
    // A bound, as the system's own: a loop of links names nothing.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink()) return path;
        path = info.symLinkTarget();
        if (path.isEmpty()) break;
    }
    throw FileSystemError(QStringLiteral("No se pudo guardar el archivo"), chosen, ELOOP);
}

}  // namespace

void copyReplacingChosenFile(const QString& source, const QString& chosenTarget) {
    FileSystem& disk = *localFileSystem();
    const QString target = fileNamedBy(chosenTarget);
    // The replaced file keeps its permissions; a new one gets the private default.
    struct stat replaced {};
    const bool keepMode = ::stat(QFile::encodeName(target).constData(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    const QString partial = partialFileName(target);
    bool partialIsOurs = false;
    try {
        auto writer = disk.createFile(partial);
        partialIsOurs = true;
        disk.readFileChunks(source, [&writer](QByteArrayView chunk) { writer->write(chunk); });
        writer->close();
        if (keepMode && ::chmod(QFile::encodeName(partial).constData(), replaced.st_mode & 07777) != 0)
            throw FileSystemError(QStringLiteral("No se pudo guardar el archivo"), partial, errno);
        disk.flushFile(partial);
        disk.rename(partial, target);
        partialIsOurs = false;
    } catch (...) {
        if (partialIsOurs) {
            try {
                disk.removeFile(partial);
            } catch (const FileSystemError&) {
            }
        }
        throw;
    }
    try {
        disk.flushDirectory(parentPath(target));
    } catch (const FileSystemError&) {
    }
}

}  // namespace quorvel
