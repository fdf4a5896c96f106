// The Vault's manifest reader over arbitrary plaintext (JSON, the record rules, the
// folder references), and the sealed-object opener over arbitrary bytes. Whatever
// parses must write the same text again after a second reading.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
    try {
        const quorvel::VaultManifest manifest = quorvel::vault::parseManifest(quorvel::SecretBytes::copyOf(bytes), vaultId);
        const QByteArray written = quorvel::vault::manifestJson(vaultId, manifest.folders, manifest.documents);
        const quorvel::VaultManifest again = quorvel::vault::parseManifest(quorvel::SecretBytes::copyOf(written), vaultId);
        // Compared as text: a time read without a zone comes back in UTC.
        if (quorvel::vault::manifestJson(vaultId, again.folders, again.documents) != written) std::abort();
    } catch (const quorvel::AppError&) {
    }
    try {
        const quorvel::SecretBytes key(32);
        (void)quorvel::vault::open(bytes, key, quorvel::vault::manifestAad(vaultId));
    } catch (const quorvel::VaultCorruptException&) {
    }
    return 0;
}
