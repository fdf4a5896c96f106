#pragma once
// SHA-256 of document contents, fed piece by piece, as 64 lower-case hex digits.

#include <QByteArrayView>
#include <QString>
#include <memory>

#include "app/core/file_system.h"

namespace quorvel {

class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added; the hasher is spent afterwards.
    QString finishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The content hash of a file, read as a stream.
QString sha256OfFile(FileSystem& fileSystem, const QString& path);

}  // namespace quorvel
