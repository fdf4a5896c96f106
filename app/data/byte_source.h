#pragma once
// The bytes of a document entering the library, pulled piece by piece so that no
// import holds a whole document in memory.

#include <QByteArray>
#include <QString>
#include <memory>

namespace quorvel {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to `capacity` bytes of `buffer` and returns how many; 0 at the end.
    // Called on a worker thread, by one reader at a time; a failure throws.
    virtual qsizetype read(char* buffer, qsizetype capacity) = 0;

    // The contents of a file, opened when first read (on the reading thread). A file
    // that cannot be opened or read fails with a FileSystemError.
    static std::shared_ptr<ByteSource> file(QString path);
    // Bytes already in memory (small inputs: tests, generated documents).
    static std::shared_ptr<ByteSource> bytes(QByteArray bytes);
};

}  // namespace quorvel
