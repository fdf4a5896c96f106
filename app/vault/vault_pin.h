#pragma once
// PIN formats, the PIN key, and the master key wrapped under it.
//
// A PIN key is PBKDF2-HMAC-SHA256 (120 000 iterations) over the PIN's UTF-8 bytes
// followed by a 32-byte pepper, with a 16-byte salt; pepper and salt are stored next
// to the wrapped key in the device record. The wrapped key is the 32-byte master key
// sealed under the PIN key with the key label of the Vault id.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

#include "app/core/secret_bytes.h"

namespace quorvel {

enum class VaultPinFormat { digits4, digits6, alphanumeric8 };

// Turns a password (PIN bytes and pepper) and a salt into a 32-byte PIN key. The
// password is owned by the derivation, which wipes it.
using VaultKeyDerivation = std::function<QCoro::Task<SecretBytes>(SecretBytes password, QByteArray salt)>;

namespace vault {

// The first of digits4, digits6, alphanumeric8 whose pattern matches the whole text:
// ASCII digits (4 or 6) or ASCII letters and digits (8); nothing else counts.
std::optional<VaultPinFormat> pinFormatOf(QStringView pin);
bool pinFormatAccepts(VaultPinFormat format, QStringView pin);
// The stored names: "digits4", "digits6", "alphanumeric8".
QString pinFormatName(VaultPinFormat format);
std::optional<VaultPinFormat> pinFormatFromName(QStringView name);

// A FormatError "El PIN debe tener 4 o 6 dígitos, u 8 letras y números." when no
// format accepts the PIN.
void validatePin(QStringView pin);
// 4 or 6 digits, or 8 letters and digits with at least one small letter, one capital
// and one digit.
bool isValidNewPin(QStringView pin);

// PBKDF2-HMAC-SHA256 with 120 000 iterations on a worker thread.
VaultKeyDerivation pbkdf2KeyDerivation();
// The password of a derivation: the PIN's UTF-8 bytes followed by the pepper.
SecretBytes pinPassword(QStringView pin, QByteArrayView pepper);

// The label of a wrapped master key, and of a pairing code, for one Vault.
QByteArray keyAad(const QString& vaultId);
QByteArray pairingAad(const QString& vaultId);

// SHA-256 of the key as 64 lower-case hex digits.
QString masterKeyDigest(const SecretBytes& key);
// Compares all 32 bytes whatever they hold. The digest has passed the record check
// (64 lower-case hex digits); another length never matches.
bool matchesMasterKeyDigest(QByteArrayView key, QStringView digest);

}  // namespace vault

}  // namespace quorvel
