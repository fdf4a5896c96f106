#pragma once
// The content-addressed Vault snapshot: a compact JSON descriptor ("PAVS2") that
// lists the sealed objects of one Vault state, each cut into parts stored under the
// SHA-256 of their bytes, so that equal parts are stored once for the whole Vault.
//
// Pure transformations of bytes in memory: nothing here reads files, talks to the
// network or sees plaintext. Every refusal is a FormatError with a fixed text.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringView>
#include <functional>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/vault/vault_sync.h"

namespace quorvel {

struct VaultSnapshotV2Part {
    // 64 lower-case hex digits: the SHA-256 of the part's bytes.
    QString hash;
    qint64 size = 0;

    JsonObject toJson() const;
    bool operator==(const VaultSnapshotV2Part&) const = default;
};

struct VaultSnapshotV2Object {
    QString path;
    qint64 size = 0;
    // Joined in order they give the object.
    std::vector<VaultSnapshotV2Part> parts;

    JsonObject toJson() const;
    bool operator==(const VaultSnapshotV2Object&) const = default;
};

class VaultSnapshotV2 {
public:
    static constexpr int kMaxObjects = 10000;
    static constexpr qint64 kPartSize = 41943040;         // 40 MiB
    static constexpr int kMaxPartsPerObject = 7;
    static constexpr qint64 kMinObjectSize = 32;
    static constexpr qint64 kMaxTotalSize = 268435456;    // 256 MiB
    static constexpr qint64 kMaxDescriptorSize = 4194304;  // 4 MiB

    // Returns the bytes of one part (asynchronously); its size and hash are checked
    // by the caller of the fetch.
    using FetchPart = std::function<QCoro::Task<QByteArray>(VaultSnapshotV2Part)>;

    // Builds the descriptor of a set of sealed objects: sorted by name, each cut into
    // 40 MiB parts. The parts refer to the given objects' buffers without copying;
    // the snapshot keeps those buffers alive.
    static VaultSnapshotV2 create(const VaultObjectMap& objects);
    // Reads descriptor bytes as stored; `parts` stays empty.
    static VaultSnapshotV2 decode(const QByteArray& bytes);

    // "manifest.v1.aead", or "documents/" + 32 lower-case hex + ".pdf.aead".
    static bool isObjectName(QStringView name);
    // 64 lower-case hex digits.
    static bool isHash(QStringView text);
    // Lower-case hex SHA-256 of the bytes.
    static QString sha256Hex(QByteArrayView bytes);

    const std::vector<VaultSnapshotV2Object>& objects() const { return objects_; }
    // The descriptor exactly as stored.
    const QByteArray& bytes() const { return bytes_; }
    // The descriptor's identity: the SHA-256 of its bytes.
    QString hash() const { return sha256Hex(bytes_); }
    // Part hash to part bytes, each hash once, in order of first occurrence; filled
    // by `create` only.
    const std::vector<std::pair<QString, QByteArray>>& parts() const { return parts_; }
    // The object named `path`, or null.
    const VaultSnapshotV2Object* find(QStringView path) const;

    // Fetches the object's parts one after the other, checks each against its size
    // and hash, and joins them into one buffer of the object's size. The fetch
    // function must stay callable until the task ends; the snapshot need not.
    QCoro::Task<QByteArray> reconstructObject(const VaultSnapshotV2Object& object, FetchPart fetchPart) const;
    // Every object, in descriptor order, one at a time.
    QCoro::Task<VaultObjectMap> reconstruct(FetchPart fetchPart) const;

private:
    std::vector<VaultSnapshotV2Object> objects_;
    QByteArray bytes_;
    std::vector<std::pair<QString, QByteArray>> parts_;
    // The object buffers that `parts_` points into.
    std::vector<QByteArray> sources_;
};

}  // namespace quorvel
