#pragma once
// Reads entries of a ZIP file on disk one at a time (the page-image archives may be far
// larger than memory should hold). The file stays open while the reader lives.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorvel {

class ZipFileReader {
public:
    // Fails with FormatError "El archivo ZIP está dañado" when the file is no readable ZIP.
    explicit ZipFileReader(const QString& path);
    ~ZipFileReader();
    ZipFileReader(const ZipFileReader&) = delete;
    ZipFileReader& operator=(const ZipFileReader&) = delete;

    // The names of the entries that are files (not folders), in archive order.
    const QStringList& fileEntries() const { return files_; }
    // The bytes of a file entry; at most `limit` bytes are accepted (FormatError above
    // that, or for damaged data).
    QByteArray read(const QString& name, qint64 limit) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    QStringList files_;
};

}  // namespace quorvel
