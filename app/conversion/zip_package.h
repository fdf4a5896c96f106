#pragma once
// ZIP containers of the Office packages the conversions write, built in memory
// through libzip, and read back for the packages' checks.
//
// The written bytes go into one buffer this code owns; when it grows, the old
// allocation is zero-filled before it is freed, so a package of document content
// leaves no copies behind in freed memory (eraseBytes clears the final one).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace quorvel {

// Fills the bytes with zeros in place, without detaching: every holder of shared
// data sees zeros. A null array is left alone.
void eraseBytes(QByteArray& bytes);

class ZipPackageWriter {
public:
    enum class Compression { stored, deflate };

    ZipPackageWriter();
    ~ZipPackageWriter();
    ZipPackageWriter(const ZipPackageWriter&) = delete;
    ZipPackageWriter& operator=(const ZipPackageWriter&) = delete;

    // Adds an entry (UTF-8 name, Unix mode 0644, the current time). The writer holds
    // a shared copy of the bytes until finish() reads them: they must not change
    // before then.
    void add(const QString& name, const QByteArray& bytes, Compression compression);

    // Writes the container and returns its bytes; the writer is spent afterwards.
    // A libzip failure is std::runtime_error.
    QByteArray finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads entries of a ZIP container held in memory; the bytes must outlive the
// reader. A container libzip cannot open fails with std::runtime_error; no bytes
// at all read as a container without entries.
class ZipPackageReader {
public:
    explicit ZipPackageReader(const QByteArray& bytes);
    ~ZipPackageReader();
    ZipPackageReader(const ZipPackageReader&) = delete;
    ZipPackageReader& operator=(const ZipPackageReader&) = delete;

    // The uncompressed size the directory records for an entry, or none when the
    // container has no entry of that name.
    std::optional<qint64> entrySize(const QString& name) const;
    // The names of the entries that are files (not folders), in container order.
    QStringList fileEntries() const;
    // The entry's bytes, decompressed; at most `limit` bytes are accepted. A missing
    // entry, a larger one, damaged data or a wrong checksum fail with
    // std::runtime_error.
    QByteArray read(const QString& name, qint64 limit) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
