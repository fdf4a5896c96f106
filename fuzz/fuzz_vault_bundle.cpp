// The legacy Vault bundle reader over arbitrary bytes. The objects it returns must
// lie inside the input, one after the other, and name each path once.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/vault_sync/vault_snapshot_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quorvel::VaultSnapshotBundle bundle = quorvel::VaultSnapshotBundle::decode(bytes);
        qint64 total = 9;
        for (const auto& [path, object] : bundle.objects()) {
            total += 10 + path.toUtf8().size() + object.size();
            // Touch every byte: a view outside the input shows under the sanitizer.
            volatile char sink = 0;
            for (char c : object) sink = static_cast<char>(sink ^ c);
        }
        if (total != bytes.size()) std::abort();
        try {
            (void)bundle.vaultObjects();
        } catch (const quorvel::FormatError&) {
        }
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
