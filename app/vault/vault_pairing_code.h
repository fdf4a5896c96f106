#pragma once
// The pairing code: a one-time text that carries a Vault's master key to a migration
// on this device, sealed under a fresh random key that travels with it:
//
//   "PAVPAIR1" "." base64url(pairing key, 32 bytes) "." base64url(sealed master key, 64 bytes)
//
// (base64url without padding; 139 characters in all). The master key is sealed with
// the pairing label of the Vault it belongs to. The code is as secret as the key, so
// it is kept in SecretBytes and wiped after use.

#include <QByteArrayView>
#include <QString>

#include "app/core/secret_bytes.h"

namespace quorvel::vault {

inline constexpr std::size_t kPairingCodeLength = 139;

// The code for `masterKey` (32 bytes) of the Vault `vaultId`.
SecretBytes makePairingCode(const SecretBytes& masterKey, const QString& vaultId);

// The 32-byte master key inside a code for the Vault `vaultId`. Any fault (form,
// encoding, a key that does not open, another Vault's code) is the FormatError
// "Código de emparejamiento no válido.".
SecretBytes decodePairingSecret(QByteArrayView code, const QString& vaultId);

}  // namespace quorvel::vault
