#pragma once
// A ZIP archive written front to back as its entries arrive, for archives too large
// to build in memory (a page image at a time). Entries are stored (method 0): page
// images are already compressed. Each entry's data is known whole when it is added,
// so its local header carries the real sizes and CRC and nothing is rewritten.
//
// Archives past the classic format's limits (offsets or sizes above 4 GiB - 1, more
// than 65535 entries) get the ZIP64 records where needed; smaller ones are plain ZIP.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

#include "app/core/file_system.h"

namespace quorvel {

class StoredZipWriter {
public:
    // Where the classic fields run out. Tests lower them to reach the ZIP64 paths
    // with small archives.
    struct Limits {
        std::uint64_t maxClassicValue = 0xFFFFFFFFu;
        std::uint64_t maxClassicEntries = 0xFFFFu;
    };

    explicit StoredZipWriter(FileWriter& out) : StoredZipWriter(out, Limits{}) {}
    StoredZipWriter(FileWriter& out, Limits limits);

    // Writes one entry: a regular file with mode 0644, the name in ASCII (no folders
    // are made), the modification time in local time.
    void add(const QByteArray& name, QByteArrayView data, std::int64_t modifiedSecondsSinceEpoch);
    // Writes the central directory and the end records. Nothing may be added after.
    void finish();

private:
    struct Entry {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        std::uint16_t dosTime = 0;
        std::uint16_t dosDate = 0;
    };
    void put(const QByteArray& bytes);

    FileWriter& out_;
    Limits limits_;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
    bool finished_ = false;
};

}  // namespace quorvel
