// The Vault snapshot descriptor reader over arbitrary bytes. A descriptor that
// decodes must write back, entry by entry, to one that decodes to the same objects.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/vault_sync/vault_snapshot_v2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quorvel::VaultSnapshotV2 snapshot = quorvel::VaultSnapshotV2::decode(bytes);
        quorvel::JsonArray entries;
        for (const quorvel::VaultSnapshotV2Object& object : snapshot.objects()) entries.emplace_back(object.toJson());
        quorvel::JsonObject top;
        top.append(QStringLiteral("format"), QStringLiteral("PAVS2"));
        top.append(QStringLiteral("objects"), std::move(entries));
        const quorvel::VaultSnapshotV2 again =
            quorvel::VaultSnapshotV2::decode(quorvel::writeJson(quorvel::JsonValue(std::move(top))));
        if (!(again.objects() == snapshot.objects())) std::abort();
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
