// The account's copy of the Vault's PIN record: validation, export, adoption and
// provisioning.
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

void VaultRepository::validatePortablePinRecord(const QString& portableRecord, const QString& vaultId) {
    if (VaultPortablePinRecord::fromJson(portableRecord).vaultId != vaultId) throw VaultAccountMismatchException();
}

}  // namespace quorvel
