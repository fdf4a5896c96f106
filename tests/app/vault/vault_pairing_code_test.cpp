// The pairing code that carries an account Vault's master key into a migration.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_pairing_code.h"
#include "app/vault/vault_pin.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Builds pairing codes from random keys, takes one apart by hand to pin down its layout, and then
// damages another in several ways. Decoding needs both the text and the id of the Vault it was
// made for, which is why two ids are used. The refusals must all carry the same message, so a
// caller cannot tell which part was wrong.
const QString kVault = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOtherVault = QStringLiteral("fedcba9876543210fedcba9876543210");

QByteArray toBytes(const SecretBytes& secret) { return secret.view().toByteArray(); }

TEST(VaultPairingCode, CarriesTheKeySealedUnderTheKeyThatTravelsWithIt) {
    const SecretBytes key = vault::randomSecret(32);
    const SecretBytes code = vault::makePairingCode(key, kVault);
    const QByteArray text = toBytes(code);
    // Eight characters of marker, 43 for the 32-byte pairing key, 86 for the 64 sealed bytes and
    // two dots make 139. Unpadded base64url needs 43 characters for 32 bytes.
    ASSERT_EQ(text.size(), 139);
    const QList<QByteArray> parts = text.split('.');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], QByteArray("PAVPAIR1"));
    // Read with an independent base64url decoder and opened by hand.
    const auto options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray pairingKey = QByteArray::fromBase64(parts[1], options);
    const QByteArray sealed = QByteArray::fromBase64(parts[2], options);
    ASSERT_EQ(pairingKey.size(), 32);
    ASSERT_EQ(sealed.size(), 64);
    EXPECT_EQ(toBytes(vault::open(sealed, SecretBytes::copyOf(pairingKey), vault::pairingAad(kVault))), toBytes(key));

    EXPECT_EQ(toBytes(vault::decodePairingSecret(code.view(), kVault)), toBytes(key));
    // A fresh pairing key every time.
    EXPECT_NE(toBytes(vault::makePairingCode(key, kVault)), text);
}

TEST(VaultPairingCode, RefusesEveryMalformedOrForeignCodeAlike) {
    const SecretBytes key = vault::randomSecret(32);
    const QByteArray code = toBytes(vault::makePairingCode(key, kVault));
    const QList<QByteArray> parts = code.split('.');
    QByteArray flipped = code;
    // The third part starts at index 53, so index 100 lies inside the sealed key. Swapping between
    // two valid letters keeps length and alphabet right, which leaves only the opening of the seal
    // to refuse it.
    flipped[100] = flipped[100] == 'A' ? 'B' : 'A';
    const struct {
        const char* what;
        QByteArray code;
        QString vaultId;
    } cases[] = {
        {"empty", QByteArray(), kVault},
        {"fourth part", code + ".x", kVault},
        {"other marker", "PAVPAIR2" + code.mid(8), kVault},
        {"42-character key part", parts[0] + '.' + parts[1].chopped(1) + '.' + parts[2] + 'A', kVault},
        {"padding", parts[0] + '.' + parts[1].chopped(1) + "=." + parts[2], kVault},
        {"standard base64 letters", QByteArray(code).replace('-', '+').replace('_', '/'), kVault},
        {"changed sealed key", flipped, kVault},
        {"another Vault's code", code, kOtherVault},
    };
    for (const auto& c : cases) {
        // A random code may contain neither "-" nor "_", and then the replacement leaves a valid
        // code that would rightly be accepted. The id is compared too, because the last row uses
        // the unchanged code with another Vault.
        if (QByteArrayView(c.code) == QByteArrayView(code) && c.vaultId == kVault) continue;  // no-op replacement
        try {
            vault::decodePairingSecret(c.code, c.vaultId);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Código de emparejamiento no válido.")) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvel
