/*
 * Builds a small ZIP package in memory with the writer, then checks it by reading it back with the
 * project's own reader and, independently, with libzip. The package helper supplies the same three
 * entries to the round-trip and the damage tests, which regenerate the expected contents instead
 * of storing them. Refusals are told apart by exception type: std::runtime_error for bad or
 * missing data, std::logic_error for using a writer after finish().
 */
#include "app/conversion/zip_package.h"

#include <zip.h>

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using Compression = ZipPackageWriter::Compression;

// Text that deflate shrinks, and bytes it cannot.
QByteArray xmlText() { return QByteArray("<w:t>repeated words</w:t>").repeated(2000); }
// The fixed seed makes repeated calls return identical bytes, so a test can call noise(5000) again
// to get the expected content or to search for it.
QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// The order and compression here are mirrored by the names and methods arrays below, and index 1
// must stay the document. The picture is stored so that its raw bytes can be found in the package
// and altered.
QByteArray package() {
    ZipPackageWriter writer;
    writer.add(QStringLiteral("word/media/picture.png"), noise(5000), Compression::stored);
    writer.add(QStringLiteral("word/document.xml"), xmlText(), Compression::deflate);
    writer.add(QStringLiteral("docProps/título.xml"), QByteArray("<a/>"), Compression::deflate);
    return writer.finish();
}

TEST(ZipPackageTest, WritesEntriesInOrderThatReadBackAsTheyWere) {
    const QByteArray bytes = package();
    ASSERT_TRUE(bytes.startsWith(QByteArrayView("PK\x03\x04", 4)));
    const ZipPackageReader reader(bytes);
    EXPECT_EQ(reader.read(QStringLiteral("word/media/picture.png"), 1 << 20), noise(5000));
    EXPECT_EQ(reader.read(QStringLiteral("word/document.xml"), 1 << 20), xmlText());
    // The limit is inclusive: "<a/>" is 4 bytes and a limit of 4 still reads it.
    EXPECT_EQ(reader.read(QStringLiteral("docProps/título.xml"), 4), QByteArray("<a/>"));
    EXPECT_EQ(reader.entrySize(QStringLiteral("word/document.xml")), xmlText().size());
    EXPECT_EQ(reader.entrySize(QStringLiteral("word/missing.xml")), std::nullopt);

    // What another ZIP reader sees: the order of adding, the compression asked for,
    // UTF-8 names and Unix mode 0644.
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the buffer with the QByteArray, so bytes must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
    ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
    const char* names[] = {"word/media/picture.png", "word/document.xml", "docProps/título.xml"};
    const zip_uint16_t methods[] = {ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_DEFLATE};
    for (zip_uint64_t i = 0; i < 3; ++i) {
        zip_stat_t status;
        ASSERT_EQ(zip_stat_index(archive, i, 0, &status), 0);
        EXPECT_STREQ(status.name, names[i]);
        EXPECT_EQ(status.comp_method, methods[i]) << names[i];
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        // The upper 16 bits hold the Unix mode: 0100000 marks a regular file and 0644 gives its
        // permissions.
        EXPECT_EQ(attributes >> 16, 0100644u);
    }
    zip_stat_t document;
    ASSERT_EQ(zip_stat_index(archive, 1, 0, &document), 0);
    // The text is 25 * 2000 = 50000 bytes, so it must compress to under 5000.
    EXPECT_LT(document.comp_size * 10, document.size);
    // Closes without writing anything and also releases the source, which the archive took over
    // when it opened.
    zip_discard(archive);
    zip_error_fini(&error);
}

TEST(ZipPackageTest, RefusesMissingLargeAndDamagedEntries) {
    const QByteArray bytes = package();
    const ZipPackageReader reader(bytes);
    EXPECT_THROW(reader.read(QStringLiteral("word/missing.xml"), 1 << 20), std::runtime_error);
    // One byte under the entry's size, 49999 against 50000, is enough for a refusal.
    EXPECT_THROW(reader.read(QStringLiteral("word/document.xml"), xmlText().size() - 1), std::runtime_error);

    // A byte changed inside the stored picture: its checksum no longer holds.
    QByteArray damaged = bytes;
    // The first 64 bytes locate the picture's data; offset 2500 then falls in the middle of its
    // 5000 bytes, clear of the ZIP headers.
    const qsizetype picture = damaged.indexOf(noise(5000).left(64));
    ASSERT_GT(picture, 0);
    damaged[picture + 2500] = static_cast<char>(damaged[picture + 2500] ^ 0x55);
    // Construction must succeed despite the damage, since the checksum matters only when that
    // entry is read; the undamaged entry stays readable.
    const ZipPackageReader damagedReader(damaged);
    EXPECT_THROW(damagedReader.read(QStringLiteral("word/media/picture.png"), 1 << 20), std::runtime_error);
    EXPECT_EQ(damagedReader.read(QStringLiteral("docProps/título.xml"), 4), QByteArray("<a/>"));

    // No directory, or no container at all; no bytes are a container without entries.
    for (const QByteArray& broken : {bytes.left(bytes.size() / 2), QByteArray("PK\x03\x04 not a package")})
        EXPECT_THROW(ZipPackageReader{broken}, std::runtime_error) << broken.size();
    EXPECT_EQ(ZipPackageReader(QByteArray()).entrySize(QStringLiteral("word/document.xml")), std::nullopt);
}

TEST(ZipPackageTest, ErasingClearsEverySharedCopy) {
    QByteArray secret("document content");
    // Copying a QByteArray shares its buffer. An erase that detached first would zero a fresh
    // buffer and leave this copy's 16 characters intact.
    const QByteArray copy = secret;
    eraseBytes(secret);
    EXPECT_EQ(copy, QByteArray(16, '\0'));
    EXPECT_EQ(secret, QByteArray(16, '\0'));

    // The writer keeps the bytes it was given until it writes them, and a finished
    // writer takes no more entries.
    ZipPackageWriter writer;
    {
        // The inner block destroys this variable before finish() runs, so the writer cannot depend
        // on the caller keeping it alive.
        QByteArray entry = xmlText();
        writer.add(QStringLiteral("a.xml"), entry, Compression::deflate);
    }
    const QByteArray bytes = writer.finish();
    EXPECT_EQ(ZipPackageReader(bytes).read(QStringLiteral("a.xml"), 1 << 20), xmlText());
    EXPECT_THROW(writer.add(QStringLiteral("b.xml"), QByteArray("b"), Compression::deflate), std::logic_error);
    EXPECT_THROW(writer.finish(), std::logic_error);
}

}  // namespace
}  // namespace quorvel
