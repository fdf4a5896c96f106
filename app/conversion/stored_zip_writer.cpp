/*
 * Streams a ZIP archive of uncompressed entries to a writer, front to back. `add` sends a local
 * header and the data at once and keeps a small record of the entry; `finish` turns those records
 * into the central directory and the end records. Both take offsets from `written_`, the count of
 * bytes sent so far, so whatever goes to the output has to be counted there as well. `finish`
 * comes once, after the last entry; a later call of either method throws std::logic_error.
 */
#include "app/conversion/stored_zip_writer.h"

#include <ctime>
#include <libdeflate.h>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentralDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint16_t kVersion = 20;       // 2.0: stored entries
constexpr std::uint16_t kVersionZip64 = 45;  // 4.5: ZIP64 records
constexpr std::uint16_t kMadeByUnix = 3 << 8;
// The upper half of the external attributes carries the Unix mode. Readers interpret it that way
// because the version field names Unix as the host.
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;

// Writes the low 16 bits, lowest byte first, and drops the rest silently. Callers put in the
// all-ones marker themselves where a value does not fit.
void le16(QByteArray& out, std::uint64_t value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}
void le32(QByteArray& out, std::uint64_t value) {
    le16(out, value & 0xFFFF);
    le16(out, (value >> 16) & 0xFFFF);
}
void le64(QByteArray& out, std::uint64_t value) {
    le32(out, value & 0xFFFFFFFFu);
    le32(out, value >> 32);
}

// MS-DOS date and time of a moment in local time; the format starts in 1980.
std::pair<std::uint16_t, std::uint16_t> dosDateTime(std::int64_t secondsSinceEpoch) {
    const std::time_t moment = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    // A moment before 1980, or one that cannot be converted, becomes midnight of 1 January 1980,
    // the earliest date the format can express.
    if (localtime_r(&moment, &local) == nullptr || local.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
    // Seconds are stored halved, so an odd second is lost. 13:45:30 becomes 13 << 11 | 45 << 5 |
    // 15 = 0x6DAF.
    const auto time = std::uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    // 15 March 2024 becomes 44 << 9 | 3 << 5 | 15 = 0x586F; `tm_mon` counts from 0, the format
    // from 1.
    const auto date = std::uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return {time, date};
}

}  // namespace

StoredZipWriter::StoredZipWriter(FileWriter& out, Limits limits) : out_(out), limits_(limits) {}

void StoredZipWriter::put(const QByteArray& bytes) {
    out_.write(bytes);
    written_ += std::uint64_t(bytes.size());
}

void StoredZipWriter::add(const QByteArray& name, QByteArrayView data, std::int64_t modifiedSecondsSinceEpoch) {
    if (finished_) throw std::logic_error("entry added to a finished ZIP archive");
    Entry entry;
    entry.name = name;
    entry.size = std::uint64_t(data.size());
    // Taken before the header goes out, since the directory must point at the local header and not
    // at the data.
    entry.offset = written_;
    entry.crc = std::uint32_t(libdeflate_crc32(0, data.data(), std::size_t(data.size())));
    std::tie(entry.dosTime, entry.dosDate) = dosDateTime(modifiedSecondsSinceEpoch);
    // A single entry's sizes go in its local header; only a page image larger than
    // 4 GiB would need the ZIP64 field there.
    const bool zip64Size = entry.size > limits_.maxClassicValue;

    QByteArray header;
    le32(header, kLocalHeader);
    le16(header, zip64Size ? kVersionZip64 : kVersion);
    le16(header, 0);  // flags
    le16(header, 0);  // stored
    le16(header, entry.dosTime);
    le16(header, entry.dosDate);
    le32(header, entry.crc);
    // Compressed and uncompressed size are equal for a stored entry, so the same value is written
    // twice. All ones sends the reader to the ZIP64 field.
    le32(header, zip64Size ? 0xFFFFFFFFu : entry.size);
    le32(header, zip64Size ? 0xFFFFFFFFu : entry.size);
    le16(header, std::uint64_t(name.size()));
    // 20 bytes: two for the tag, two for the length and 16 for the two sizes.
    le16(header, zip64Size ? 20 : 0);
    header += name;
    if (zip64Size) {
        le16(header, kZip64ExtraTag);
        le16(header, 16);
        le64(header, entry.size);
        le64(header, entry.size);
    }
    put(header);
    // The data goes straight to the writer and not through `put`, so its size is added to
    // `written_` by hand. Without that, later offsets would be too small.
    out_.write(data);
    written_ += entry.size;
    entries_.push_back(std::move(entry));
}

void StoredZipWriter::finish() {
    if (finished_) throw std::logic_error("ZIP archive finished twice");
    // Set before any output, so a call that fails halfway cannot be repeated and write a second
    // directory.
    finished_ = true;
    const std::uint64_t directoryOffset = written_;
    QByteArray directory;
    for (const Entry& entry : entries_) {
        const bool bigSize = entry.size > limits_.maxClassicValue;
        const bool bigOffset = entry.offset > limits_.maxClassicValue;
        QByteArray extra;
        if (bigSize || bigOffset) {
            QByteArray values;
            // The ZIP64 field holds just the values whose classic field is all ones, sizes before
            // offset. A small entry that starts 5 GiB into the archive gets its offset alone: 8
            // bytes of values, 12 with tag and length.
            if (bigSize) {
                le64(values, entry.size);
                le64(values, entry.size);
            }
            if (bigOffset) le64(values, entry.offset);
            le16(extra, kZip64ExtraTag);
            le16(extra, std::uint64_t(values.size()));
            extra += values;
        }
        const std::uint16_t version = extra.isEmpty() ? kVersion : kVersionZip64;
        le32(directory, kCentralHeader);
        le16(directory, kMadeByUnix | version);
        le16(directory, version);
        le16(directory, 0);  // flags
        le16(directory, 0);  // stored
        le16(directory, entry.dosTime);
        le16(directory, entry.dosDate);
        le32(directory, entry.crc);
        le32(directory, bigSize ? 0xFFFFFFFFu : entry.size);
        le32(directory, bigSize ? 0xFFFFFFFFu : entry.size);
        le16(directory, std::uint64_t(entry.name.size()));
        le16(directory, std::uint64_t(extra.size()));
        le16(directory, 0);  // comment
        le16(directory, 0);  // disk
        le16(directory, 0);  // internal attributes
        le32(directory, kRegularFile0644);
        le32(directory, bigOffset ? 0xFFFFFFFFu : entry.offset);
        directory += entry.name;
        directory += extra;
        // The directory of a many-page archive is written in pieces.
        if (directory.size() > (1 << 20)) {
            put(directory);
            directory.clear();
        }
    }
    put(directory);
    // Correct only once the last piece has been written, because pieces sent inside the loop are
    // counted in `written_` too.
    const std::uint64_t directorySize = written_ - directoryOffset;
    const std::uint64_t count = entries_.size();
    const bool zip64 = count > limits_.maxClassicEntries || directoryOffset > limits_.maxClassicValue ||
                       directorySize > limits_.maxClassicValue;
    QByteArray end;
    if (zip64) {
        const std::uint64_t recordOffset = written_;
        le32(end, kZip64EndOfCentralDirectory);
        // The fields that follow add up to 44 bytes: two of 2, two of 4 and four of 8.
        le64(end, 44);  // the record's size after this field
        le16(end, kMadeByUnix | kVersionZip64);
        le16(end, kVersionZip64);
        le32(end, 0);  // this disk
        le32(end, 0);  // disk of the directory
        le64(end, count);
        le64(end, count);
        le64(end, directorySize);
        le64(end, directoryOffset);
        le32(end, kZip64Locator);
        le32(end, 0);
        // `end` has not been sent yet, so the record begins exactly at the `written_` saved above.
        le64(end, recordOffset);
        le32(end, 1);  // disks
    }
    le32(end, kEndOfCentralDirectory);
    le16(end, 0);
    le16(end, 0);
    // Each classic field is replaced by its marker on its own. An archive with too many entries
    // but small offsets still shows its real directory size and offset here.
    le16(end, count > limits_.maxClassicEntries ? 0xFFFF : count);
    le16(end, count > limits_.maxClassicEntries ? 0xFFFF : count);
    le32(end, directorySize > limits_.maxClassicValue ? 0xFFFFFFFFu : directorySize);
    le32(end, directoryOffset > limits_.maxClassicValue ? 0xFFFFFFFFu : directoryOffset);
    le16(end, 0);  // comment
    put(end);
}

}  // namespace quorvel
