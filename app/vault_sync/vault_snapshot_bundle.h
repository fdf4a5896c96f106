#pragma once
// The legacy Vault snapshot bundle ("PAVB1"): every sealed object of one state in a
// single file, read only, for bundles that older installations left in storage.
//
//   "PAVB1", object count (u32 BE, 1..10,000), then per object:
//   path length (u16 BE, 1..512), data length (u64 BE, >= 1), path (UTF-8), data.
//
// Every refusal is a FormatError with a fixed text.

#include <QByteArray>

#include "app/vault/vault_sync.h"

namespace quorvel {

class VaultSnapshotBundle {
public:
    static constexpr qint64 kMaxSize = 100663296;  // 96 MiB
    static constexpr int kMaxObjects = 10000;
    static constexpr int kMaxPathLength = 512;

    // Splits a bundle into its objects. The object bytes point into `bytes`, which
    // the bundle holds: nothing is copied, and the objects stay valid while the
    // bundle (or a copy of it) lives.
    static VaultSnapshotBundle decode(QByteArray bytes);

    // The objects, by path, in bundle order.
    const VaultObjectMap& objects() const { return objects_; }

    // The objects, refused unless each is named like one of the Vault store's own
    // ("manifest.v1.aead", "documents/<32 hex>.pdf.aead") and the manifest is
    // among them: what a merge may be handed. The bundle format itself allows any
    // relative ".aead" path.
    const VaultObjectMap& vaultObjects() const;

private:
    QByteArray source_;
    VaultObjectMap objects_;
};

}  // namespace quorvel
