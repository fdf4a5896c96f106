// Files that qpdf encrypts: our file key, authentication and decryption agree
// with qpdf's for every revision the handler opens.
#include <gtest/gtest.h>

#include "encrypted_fixtures.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using fixtures::EncryptedFile;

namespace {

// One qpdf command line and what the handler must report for its output. The name also becomes the
// file name, so two rows must not share one.
struct Row {
    const char* name;
    // Shell text: user password, owner password, key length in bits, then options. '' is an empty
    // password.
    const char* encryptArgs;
    std::int64_t revision;
    PdfCipher cipher;
    bool encryptMetadata;
};

// The user password is empty in every row, because open() supplies none.
const Row kRows[] = {
    {"rc4_40", "'' owner 40", 2, PdfCipher::rc4, true},
    {"rc4_128", "'' owner 128 --use-aes=n", 3, PdfCipher::rc4, true},
    {"rc4_128_crypt_filter", "'' owner 128 --use-aes=n --force-V4", 4, PdfCipher::rc4, true},
    {"aes128", "'' owner 128 --use-aes=y", 4, PdfCipher::aes128, true},
    {"aes128_clear_metadata", "'' owner 128 --use-aes=y --cleartext-metadata", 4, PdfCipher::aes128, false},
    {"aes256_r5", "'' owner 256 --force-R5", 5, PdfCipher::aes256, true},
    {"aes256_r6", "'' owner 256", 6, PdfCipher::aes256, true},
    {"aes256_r6_clear_metadata", "'' owner 256 --cleartext-metadata", 6, PdfCipher::aes256, false},
    {"aes256_r6_no_passwords", "'' '' 256", 6, PdfCipher::aes256, true},
};

// The first object that satisfies the predicate.
template <typename Predicate>
CosIndirectObject findObject(const Bytes& file, Predicate predicate) {
    // Takes the first match in file order, which is enough here: the source PDF has one
    // information dictionary and one stream.
    for (const CosIndirectObject& object : pdfprobe::scanAllObjects(file))
        if (predicate(object.object)) return object;
    ADD_FAILURE() << "no such object";
    return {};
}

bool hasTitle(const CosObject& value) {
    return value.isDictionary() && value.asDictionary()->containsKey("Title");
}
// The page's content stream has no /Type, which tells it from typed streams such as
// cross-reference streams.
bool isContentStream(const CosObject& value) {
    return value.isStream() && !value.asStream()->dictionary().containsKey("Type");
}
// Checks nothing: the object must be a dictionary and the key must hold a direct string.
Bytes stringAt(const CosObject& dictionary, std::string_view key) {
    return (*dictionary.asDictionary())[key]->asString()->bytes();
}

}  // namespace

TEST(QpdfEncryptedFiles, FileKeyEqualsQpdfs) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string path = fixtures::encrypt(row.name, row.encryptArgs);
        // The EncryptedFile ends with this statement, and the resolver made in open() points into
        // it, so the handler must finish its lookups while opening.
        StandardSecurityHandler handler = EncryptedFile(path).open();
        EXPECT_EQ(fixtures::toHex(handler.fileKey()), fixtures::qpdfKey(path));
        EXPECT_EQ(handler.revision(), row.revision);
        EXPECT_EQ(handler.stringCipher(), row.cipher);
        EXPECT_EQ(handler.streamCipher(), row.cipher);
        EXPECT_EQ(handler.encryptMetadata(), row.encryptMetadata);
        // In bytes: 32 for revisions 5 and 6, 5 (40 bits) for revision 2, and 16 for revisions 3
        // and 4.
        EXPECT_EQ(handler.fileKey().size(), row.revision >= 5 ? 32u : row.revision == 2 ? 5u : 16u);
    }
}

TEST(QpdfEncryptedFiles, DecryptedStringsAndStreamsEqualQpdfDecrypt) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string path = fixtures::encrypt(row.name, row.encryptArgs);
        // The suffix keeps qpdf from writing over the encrypted file it is reading.
        const std::string plainPath = tempPath(std::string(row.name) + "-decrypted.pdf");
        // These options keep qpdf from packing objects together or recoding streams, so payloads
        // can be compared byte for byte and the scan can find the objects.
        ProbeRun run = runCommand("qpdf --decrypt --object-streams=disable --compress-streams=n --decode-level=none " +
                                  path + " " + plainPath + " 2>&1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const Bytes plain = fixtures::readBytes(plainPath);
        EncryptedFile file(path);
        StandardSecurityHandler handler = file.open();

        // Objects are matched by content, so the two files need not number them alike.
        CosIndirectObject expectedInfo = findObject(plain, hasTitle);
        CosIndirectObject info = findObject(file.bytes, hasTitle);
        // Without this, a file that was never encrypted could satisfy the comparisons below.
        ASSERT_NE(stringAt(info.object, "Title"), stringAt(expectedInfo.object, "Title")) << "stored encrypted";
        // Uses the number and generation from the encrypted file, since RC4 and 128-bit AES keys
        // are derived from them.
        CosObject decrypted = handler.decryptObjectGraph(info.object, info.objectNumber, info.generation);
        EXPECT_EQ(stringAt(decrypted, "Title"), stringAt(expectedInfo.object, "Title"));
        EXPECT_EQ(stringAt(decrypted, "Producer"), stringAt(expectedInfo.object, "Producer"));
        EXPECT_EQ(stringAt(decrypted, "Title"), bytesOf("A secret string"));

        CosIndirectObject expectedContent = findObject(plain, isContentStream);
        CosIndirectObject content = findObject(file.bytes, isContentStream);
        const CosStream stream = *content.object.asStream();
        // decryptStream() takes bare bytes and cannot see the stream's dictionary, so whether to
        // decrypt is asked first.
        EXPECT_TRUE(handler.streamPayloadIsEncrypted(stream, file.resolver()));
        EXPECT_EQ(handler.decryptStream(stream.data().view(), content.objectNumber, content.generation),
                  expectedContent.object.asStream()->data().toBytes());
        // Ties both sides to the known text, so that two equal but wrong payloads do not pass.
        EXPECT_EQ(expectedContent.object.asStream()->data().toBytes(),
                  bytesOf("BT /F1 12 Tf 10 10 Td (Hello secret) Tj ET"));
    }
}

TEST(QpdfEncryptedFiles, NonEmptyUserPasswordFails) {
    const std::pair<const char*, const char*> rows[] = {
        {"user_rc4_40", "user owner 40"},
        {"user_rc4_128", "user owner 128 --use-aes=n"},
        {"user_aes128", "user owner 128 --use-aes=y"},
        {"user_aes256_r5", "user owner 256 --force-R5"},
        {"user_aes256_r6", "user owner 256"},
    };
    // The user password is "user" in each row, so the empty one that open() tries must be refused,
    // in the old revisions as in the new.
    for (const auto& [name, args] : rows) {
        SCOPED_TRACE(name);
        EncryptedFile file(fixtures::encrypt(name, args));
        // A try block instead of EXPECT_THROW, because the message is checked too. An exception of
        // another type leaves the loop and fails the test.
        try {
            file.open();
            ADD_FAILURE() << "opened";
        } catch (const CosPasswordException& e) {
            EXPECT_STREQ(e.what(), "CosPasswordException: password required or incorrect");
        }
    }
}

// qpdf stores the trailer of these files in a cross-reference stream; the key
// is the same as from a classic trailer.
TEST(QpdfEncryptedFiles, ReadsIdFromCrossReferenceStream) {
    // The last argument replaces the default that turns object streams off, so scanEncryption()
    // has to take the dictionary found by lastXrefStream().
    const std::string path = fixtures::encrypt("aes128_xref_stream", "'' owner 128 --use-aes=y",
                                               "--object-streams=generate");
    StandardSecurityHandler handler = EncryptedFile(path).open();
    EXPECT_EQ(fixtures::toHex(handler.fileKey()), fixtures::qpdfKey(path));
}
