/*
 * Implements the pull interface twice, over a file descriptor and over a byte array, and the
 * factories at the end choose between them. Each read continues where the last one stopped,
 * through the descriptor's own offset or a stored position. Neither source rewinds, so its bytes
 * can be consumed once.
 */
#include "app/data/byte_source.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/errors.h"

namespace quorvel {

namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(QString path) : path_(std::move(path)) {}
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // A missing file is reported here rather than on construction, and later calls reuse the
    // descriptor. The count may be short of the capacity before the end, so callers must read on
    // until 0.
    qsizetype read(char* buffer, qsizetype capacity) override {
        if (fd_ < 0) {
            do {
                fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
            } while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) fail();
            // The whole file is read once from start to end.
            ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        while (true) {
            const ssize_t count = ::read(fd_, buffer, static_cast<size_t>(capacity));
            if (count >= 0) return count;
            if (errno != EINTR) fail();
        }
    }

private:
    // Reads errno as it stands, so call it before anything else can overwrite it.
    [[noreturn]] void fail() const {
        throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path_, errno);
    }

    QString path_;
    int fd_ = -1;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes) : bytes_(std::move(bytes)) {}

    qsizetype read(char* buffer, qsizetype capacity) override {
        // Ten bytes read with a capacity of 4 come back as 4, 4, 2 and then 0.
        const qsizetype count = std::min(capacity, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.constData() + position_, static_cast<std::size_t>(count));
        position_ += count;
        return count;
    }

private:
    QByteArray bytes_;
    qsizetype position_ = 0;
};

}  // namespace

std::shared_ptr<ByteSource> ByteSource::file(QString path) {
    return std::make_shared<FileSource>(std::move(path));
}

std::shared_ptr<ByteSource> ByteSource::bytes(QByteArray bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

}  // namespace quorvel
