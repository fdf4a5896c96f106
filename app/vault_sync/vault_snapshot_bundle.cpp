/*
 * Parses a bundle of named encrypted objects from one buffer: a magic and a count, then for each
 * object two lengths, a path and its bytes. decode checks the lengths and the path of an object
 * before storing it and throws FormatError on the first mismatch; the objects it yields point into
 * the kept buffer. vaultObjects then applies the naming rules of a Vault.
 */
#include "app/vault_sync/vault_snapshot_bundle.h"

#include <QSet>
#include <QStringList>
#include <cstring>

#include "app/core/errors.h"
#include "app/core/utf8_text.h"
#include "app/vault_sync/vault_snapshot_v2.h"

namespace quorvel {

namespace {

[[noreturn]] void refuse(const char* message) { throw FormatError(QString::fromUtf8(message)); }

quint64 readBigEndian(const char* at, int length) {
    quint64 value = 0;
    // The cast keeps a byte such as 0xFF from being sign-extended where char is signed, which
    // would overwrite the higher bytes.
    for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

bool isSegmentCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'.' || u == u'-';
}

bool isBundlePath(const QString& path) {
    if (!path.endsWith(QLatin1String(".aead"))) return false;
    for (const QStringView segment : QStringView(path).split(u'/')) {
        // The test for empty segments also refuses a leading or doubled slash.
        if (segment.isEmpty() || segment == u"." || segment == u"..") return false;
        for (QChar c : segment) {
            if (!isSegmentCharacter(c)) return false;
        }
    }
    return true;
}

}  // namespace

VaultSnapshotBundle VaultSnapshotBundle::decode(QByteArray bytes) {
    const qint64 total = bytes.size();
    // The minimum of 9 bytes is the 5-byte magic plus the 4-byte count.
    if (total < 9 || total > kMaxSize) refuse("Paquete cifrado inválido.");
    const char* data = bytes.constData();
    if (std::memcmp(data, "PAVB1", 5) != 0) refuse("Versión de paquete cifrado desconocida.");
    const quint64 count = readBigEndian(data + 5, 4);
    if (count < 1 || count > static_cast<quint64>(kMaxObjects)) refuse("Cantidad de objetos cifrados inválida.");

    VaultSnapshotBundle bundle;
    bundle.source_ = std::move(bytes);
    // Taken again after the move, because the objects below are views into source_.
    data = bundle.source_.constData();
    QSet<QString> paths;
    qint64 offset = 9;
    for (quint64 i = 0; i < count; ++i) {
        const qint64 left = total - offset;
        if (left < 10) refuse("Paquete cifrado truncado.");
        const quint64 pathLength = readBigEndian(data + offset, 2);
        const quint64 dataLength = readBigEndian(data + offset + 2, 8);
        // Compared as unsigned against what is left, so a length with its top bit
        // set cannot wrap around.
        const quint64 afterHeader = static_cast<quint64>(left - 10);
        // Example: with 30 bytes left, 20 follow the header, so a 6-byte path allows at most 14
        // bytes of data. The path is tested first, which keeps the subtraction from wrapping.
        if (pathLength == 0 || pathLength > static_cast<quint64>(kMaxPathLength) || dataLength == 0 ||
            pathLength > afterHeader || dataLength > afterHeader - pathLength) {
            refuse("Longitud de objeto cifrado inválida.");
        }
        const QByteArrayView pathBytes(data + offset + 10, static_cast<qsizetype>(pathLength));
        if (!isStrictUtf8(pathBytes)) throw FormatError(QStringLiteral("Texto UTF-8 no válido"), offset + 10);
        const QString path = QString::fromUtf8(pathBytes);
        if (!isBundlePath(path)) refuse("Ruta de objeto cifrado inválida.");
        if (paths.contains(path)) refuse("Objeto cifrado duplicado.");
        paths.insert(path);
        const qint64 dataOffset = offset + 10 + static_cast<qint64>(pathLength);
        // fromRawData copies nothing: the object's bytes stay valid only while source_ keeps its
        // buffer.
        bundle.objects_.emplace_back(
            path, QByteArray::fromRawData(data + dataOffset, static_cast<qsizetype>(dataLength)));
        offset = dataOffset + static_cast<qint64>(dataLength);
    }
    if (offset != total) refuse("Datos extra en el paquete cifrado.");
    return bundle;
}

// decode does not ask for a manifest, so a bundle it accepts can still be refused here. The
// returned reference lives no longer than the bundle.
const VaultObjectMap& VaultSnapshotBundle::vaultObjects() const {
    bool hasManifest = false;
    for (const auto& [path, bytes] : objects_) {
        if (!VaultSnapshotV2::isObjectName(path)) refuse("Ruta de objeto cifrado inválida.");
        if (path == vault::manifestObjectName()) hasManifest = true;
    }
    if (!hasManifest) refuse("Falta el manifiesto cifrado.");
    return objects_;
}

}  // namespace quorvel
