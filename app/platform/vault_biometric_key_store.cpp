/*
 * Stands in for biometric key storage where there is none: the queries answer no or nothing, and
 * enabling, disabling or reading a key throws.
 */
#include "app/platform/vault_biometric_key_store.h"

#include "app/core/errors.h"

namespace quorvel {

VaultBiometricKeyStore::VaultBiometricKeyStore(QString languageCode) : _languageCode(std::move(languageCode)) {}

void VaultBiometricKeyStore::_requireSupportedPlatform() {
    throw UnsupportedError(QStringLiteral("La biometría de la Bóveda no está disponible."));
}

QCoro::Task<bool> VaultBiometricKeyStore::isAvailable() const { co_return false; }

QCoro::Task<std::optional<VaultBiometricType>> VaultBiometricKeyStore::type() const { co_return std::nullopt; }

QCoro::Task<bool> VaultBiometricKeyStore::isEnabled(QString) const { co_return false; }

QCoro::Task<void> VaultBiometricKeyStore::enable(QString, const SecretBytes&) const {
    // Because co_return makes this a coroutine, the exception is held in the task and reaches the
    // caller when it is awaited, not at the call.
    _requireSupportedPlatform();
    co_return;
}

QCoro::Task<void> VaultBiometricKeyStore::disable(QString) const {
    _requireSupportedPlatform();
    co_return;
}

QCoro::Task<std::optional<SecretBytes>> VaultBiometricKeyStore::read(QString) const {
    _requireSupportedPlatform();
    co_return std::nullopt;
}

}  // namespace quorvel
