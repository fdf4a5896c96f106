#pragma once
// The biometric-protected store of the Vault's master key. This platform has no
// biometric key storage: the store says biometrics are unavailable and refuses every
// key operation, so the Vault screens hide the biometric choices.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/core/secret_bytes.h"

namespace quorvel {

// The kind of prompt, for the screens' wording.
enum class VaultBiometricType { biometric, faceId, fingerprint, touchId };

class VaultBiometricKeyStore {
public:
    // `languageCode`: the language of the system prompts.
    explicit VaultBiometricKeyStore(QString languageCode = QStringLiteral("es"));

    QCoro::Task<bool> isAvailable() const;
    QCoro::Task<std::optional<VaultBiometricType>> type() const;
    QCoro::Task<bool> isEnabled(QString vaultId) const;
    // The three key operations fail with the UnsupportedError "La biometría de la
    // Bóveda no está disponible.". `enable` leaves the caller's key to the caller.
    QCoro::Task<void> enable(QString vaultId, const SecretBytes& masterKey) const;
    QCoro::Task<void> disable(QString vaultId) const;
    QCoro::Task<std::optional<SecretBytes>> read(QString vaultId) const;

    const QString& languageCode() const { return _languageCode; }

private:
    static void _requireSupportedPlatform();

    QString _languageCode;
};

}  // namespace quorvel
