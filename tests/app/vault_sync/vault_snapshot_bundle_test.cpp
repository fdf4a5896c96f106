/*
 * Builds bundle byte strings by hand and checks what VaultSnapshotBundle::decode accepts, what it
 * refuses and with which message. The helpers write the layout themselves: the magic, a 4-byte
 * object count, then for each record a 2-byte path length, an 8-byte data length, the path and the
 * data. Names are judged in two stages: decode looks at the form of a path, and vaultObjects()
 * then admits only the store's own names and requires the manifest.
 */
#include "app/vault_sync/vault_snapshot_bundle.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include "app/core/errors.h"
#include "tests/app/test_support.h"
#include "tests/app/vault_sync/failure_message.h"

namespace quorvel {
namespace {

// Writes big-endian by filling from the last byte back, so be(10001, 4) gives 00 00 27 11. Bits
// that do not fit in `length` bytes are dropped without notice.
QByteArray be(quint64 value, int length) {
    QByteArray bytes(length, '\0');
    for (int i = length - 1; i >= 0; --i) {
        bytes[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return bytes;
}

// Both lengths come from the arguments, so a record always agrees with itself. Cases that need a
// false length write the header with be() or cut the finished record.
QByteArray record(const QByteArray& path, const QByteArray& data) {
    return be(static_cast<quint64>(path.size()), 2) + be(static_cast<quint64>(data.size()), 8) + path + data;
}

// `count` is not compared with `records`, which lets a case promise more objects than follow.
QByteArray bundle(quint64 count, const QByteArray& records) { return QByteArray("PAVB1") + be(count, 4) + records; }

const QByteArray kManifestRecord = record("manifest.v1.aead", "PAV1-sealed-manifest");

QString decodeMessage(const QByteArray& bytes) {
    return testing::failureMessage<FormatError>([&] { VaultSnapshotBundle::decode(bytes); });
}

TEST(VaultSnapshotBundle, DecodesRecordsAsViewsIntoTheBuffer) {
    const QByteArray doc = "documents/0123456789abcdef0123456789abcdef.pdf.aead";
    // Held in a variable because the pointer check below compares against this very buffer.
    const QByteArray bytes = bundle(2, kManifestRecord + record(doc, "PAV1-doc"));
    const VaultSnapshotBundle decoded = VaultSnapshotBundle::decode(bytes);
    ASSERT_EQ(decoded.objects().size(), 2u);
    EXPECT_EQ(decoded.objects()[0].first, QStringLiteral("manifest.v1.aead"));
    EXPECT_EQ(decoded.objects()[0].second, QByteArray("PAV1-sealed-manifest"));
    EXPECT_EQ(decoded.objects()[1].first, QString::fromLatin1(doc));
    EXPECT_EQ(decoded.objects()[1].second, QByteArray("PAV1-doc"));
    // Not copied: the object points into the bundle's bytes.
    EXPECT_EQ(decoded.objects()[1].second.constData(), bytes.constData() + bytes.size() - 8);
    EXPECT_EQ(decoded.vaultObjects().size(), 2u);
}

// Exact messages also fix which check speaks first: "no objects" carries an unread record too, yet
// the count must be reported and not the extra data.
TEST(VaultSnapshotBundle, RefusesMalformedBundles) {
    const QByteArray path = "manifest.v1.aead";
    const struct {
        const char* what;
        // Lengths sit just past an edge: 8 bytes is one short of the 9-byte bundle header, 9 zeros
        // one short of a 10-byte record header, and 508 + 5 makes a path of 513 where 512 is the
        // limit. A data length of ~0 would wrap if added to an offset, and one with the top bit
        // set turns negative as a signed number.
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"8 bytes", QByteArray("PAVB1\0\0\0", 8), "Paquete cifrado inválido."},
        {"other magic", QByteArray("PAVB2") + be(1, 4) + kManifestRecord, "Versión de paquete cifrado desconocida."},
        {"no objects", bundle(0, kManifestRecord), "Cantidad de objetos cifrados inválida."},
        {"10,001 objects", bundle(10001, kManifestRecord), "Cantidad de objetos cifrados inválida."},
        {"count promises more, header cut", bundle(2, kManifestRecord + QByteArray(9, '\0')),
         "Paquete cifrado truncado."},
        {"count promises more, nothing left", bundle(2, kManifestRecord), "Paquete cifrado truncado."},
        {"count promises more, data cut", bundle(2, kManifestRecord + record("a.aead", "xyz").chopped(1)),
         "Longitud de objeto cifrado inválida."},
        {"empty path", bundle(1, be(0, 2) + be(1, 8) + "x"), "Longitud de objeto cifrado inválida."},
        {"path of 513", bundle(1, record(QByteArray(508, 'a') + ".aead", "x")),
         "Longitud de objeto cifrado inválida."},
        {"empty data", bundle(1, record(path, QByteArray())), "Longitud de objeto cifrado inválida."},
        {"data length top bit", bundle(1, be(path.size(), 2) + be(0x8000000000000001ull, 8) + path + "x"),
         "Longitud de objeto cifrado inválida."},
        {"data length wraps", bundle(1, be(path.size(), 2) + be(~0ull, 8) + path + "x"),
         "Longitud de objeto cifrado inválida."},
        {"dot-dot segment", bundle(1, record("documents/../m.aead", "x")), "Ruta de objeto cifrado inválida."},
        {"double slash", bundle(1, record("documents//m.aead", "x")), "Ruta de objeto cifrado inválida."},
        {"leading slash", bundle(1, record("/m.aead", "x")), "Ruta de objeto cifrado inválida."},
        {"not .aead", bundle(1, record("manifest.v1.json", "x")), "Ruta de objeto cifrado inválida."},
        {"space in path", bundle(1, record("a b.aead", "x")), "Ruta de objeto cifrado inválida."},
        {"duplicate path", bundle(2, kManifestRecord + kManifestRecord), "Objeto cifrado duplicado."},
        {"one byte after", bundle(1, kManifestRecord + "!"), "Datos extra en el paquete cifrado."},
        {"malformed UTF-8 path", bundle(1, record("a\xff.aead", "x")), "Texto UTF-8 no válido"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeMessage(c.bytes), QString::fromUtf8(c.message)) << c.what;
    // The longest path is allowed.
    EXPECT_EQ(decodeMessage(bundle(1, record(QByteArray(507, 'a') + ".aead", "x"))), QStringLiteral("(no error)"));
}

TEST(VaultSnapshotBundle, OnlyTheVaultStoresOwnNamesReachAMerge) {
    // Runs decode and vaultObjects() under one guard, so the message alone does not tell which of
    // them refused.
    const auto refusal = [](const QByteArray& records, quint64 count) {
        return testing::failureMessage<FormatError>(
            [&] { VaultSnapshotBundle::decode(bundle(count, records)).vaultObjects(); });
    };
    // Valid in a bundle, but not a name the Vault store would write.
    EXPECT_EQ(refusal(kManifestRecord + record("documents/report.pdf.aead", "x"), 2),
              QStringLiteral("Ruta de objeto cifrado inválida."));
    // The file name is right but the folder is not: the whole path has to match.
    EXPECT_EQ(refusal(kManifestRecord + record("other/manifest.v1.aead", "x"), 2),
              QStringLiteral("Ruta de objeto cifrado inválida."));
    // The document name is one the store writes, so only the absent manifest can cause this
    // refusal.
    EXPECT_EQ(refusal(record("documents/0123456789abcdef0123456789abcdef.pdf.aead", "x"), 1),
              QStringLiteral("Falta el manifiesto cifrado."));
}

}  // namespace
}  // namespace quorvel
