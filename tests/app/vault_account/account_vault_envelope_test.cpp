// The envelope codec: the pinned labels and a full envelope as interop vectors, the
// size and shape limits of both sides, and what binds an envelope to its owner, Vault
// and branch.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_crypto.h"
#include "app/vault_account/account_vault_envelope.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Runs the envelope codec from seal to open and pins the bytes it writes, the inputs it refuses
// and the stage at which each refusal comes. Sealing draws a salt, a nonce and an id, derives a
// key from the branch and the salt, and encrypts a payload of record and rotation secret bound to
// the owner and the Vault. Opening reverses this, checking first the shape, then the cipher, then
// the decrypted payload. A counting random source makes the output repeatable where exact bytes
// matter; elsewhere the codec uses its default source.
const QString kOwner = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5");
const QString kVault = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kRecord = QStringLiteral("{\"version\":1,\"vaultId\":\"00112233445566778899aabbccddeeff\"}");
const QString kSecret = QStringLiteral("ab").repeated(32);

// Gives consecutive byte values: bytesFrom(0x40, 32) runs from 0x40 to 0x5F. Values past 0xFF
// would wrap to 0.
SecretBytes bytesFrom(int first, int count) {
    SecretBytes bytes{std::size_t(count)};
    for (int i = 0; i < count; ++i) bytes.data()[i] = std::uint8_t(first + i);
    return bytes;
}

SecretBytes branchA() { return bytesFrom(0x40, 32); }
// Starts one higher than branch A, so the two differ at each of the 32 positions.
SecretBytes branchB() { return bytesFrom(0x41, 32); }

// 0, 1, 2, ... in draw order: salt, nonce, id.
AccountVaultEnvelopeCodec::RandomSource counting() {
    // The counter is held by shared pointer so that copies of the lambda go on counting together.
    // The salt gets 0 to 15, the nonce 16 to 27 and the id 28 to 43, which is why the id in the
    // vector reads 1c to 2b. Drawing in another order would change the vectors.
    auto next = std::make_shared<int>(0);
    return [next](std::size_t count) {
        QByteArray bytes(qsizetype(count), '\0');
        for (auto& byte : bytes) byte = char((*next)++ & 0xFF);
        return bytes;
    };
}

// Returns a placeholder when nothing is thrown, so a missing refusal shows up as a text mismatch.
// Other exception types pass through and fail the test.
QString formatMessage(const std::function<void()>& work) {
    try {
        work();
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("<no FormatError>");
}

TEST(AccountVaultEnvelopeTest, LabelsKeyAndEnvelopeMatchTheSharedVectors) {
    // The label and the associated data are inputs to the cryptography: changing either text would
    // leave envelopes that were sealed before unopenable.
    EXPECT_EQ(QByteArray(AccountVaultEnvelopeCodec::kKeyInfoLabel), QByteArray("pdf-quorvel:vault-envelope-key:v1"));
    EXPECT_EQ(AccountVaultEnvelopeCodec::associatedData(kOwner, kVault),
              QByteArray("pdf-quorvel:vault-envelope:v1:0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5:"
                         "00112233445566778899aabbccddeeff"));
    // The salt is 0 to 15, the same bytes the counting source hands out first, so this is also the
    // key behind the envelope below.
    const SecretBytes key = AccountVaultEnvelopeCodec::deriveEnvelopeKey(branchA(), bytesFrom(0, 16).view());
    EXPECT_EQ(key.view().toByteArray().toHex(),
              QByteArray("71dbed8a2d49b6396731d4c7aebf67dc485dfc76b3daebe1919a19b53ee4ae57"));

    const AccountVaultEnvelopeCodec codec(counting());
    const JsonObject envelope = codec.seal(kOwner, kRecord, kSecret, branchA(), kVault);
    // Comparing the written text pins the key order as well as the values. The ciphertext starts
    // with the nonce: its first 16 base64 characters decode to the bytes 0x10 to 0x1B.
    EXPECT_EQ(writeJson(envelope),
              QByteArray("{\"version\":1,\"id\":\"1c1d1e1f202122232425262728292a2b\","
                         "\"salt\":\"AAECAwQFBgcICQoLDA0ODw==\",\"ciphertext\":\""
                         "EBESExQVFhcYGRobCUfZ6q/7AmMrTOeG+a8e3FLKJsse5w9pPFMWOD6mb9CRi5I3HdQcAOE+di0cZlZxo9G8gboMey"
                         "wQPshpO7Ryl13b/av2EgXUY493sB1SvBhTKHp5hFCCvKDKkTZB66ZpsEX5WhKwhzhcpgmUm3XyQVhab/bKjJEPg0H6"
                         "zreIbLb7yhf6MJhZdul0/lFXqZs+EBsdKv4jDxZXGiXu7Xgztkf2Xc4HsDVf+TTRKQVJUKncPWdjxLNJf7P0JOe8\"}"));
    // A codec without the counting source opens it, since the salt and the nonce are read from the
    // envelope.
    const AccountVaultEnvelopePayload payload = AccountVaultEnvelopeCodec().open(envelope, kOwner, branchA(), kVault);
    EXPECT_EQ(payload.record, kRecord);
    EXPECT_EQ(payload.rotationSecret, kSecret);
}

TEST(AccountVaultEnvelopeTest, RotationSecretHashIsOverTheBytesTheHexSpells) {
    EXPECT_EQ(AccountVaultEnvelopeCodec::rotationSecretHash(kSecret),
              QStringLiteral("9a2db2e23f1504cd056606553ac049c5e718e8f9ce9233876df1a7a1821af885"));
    EXPECT_EQ(AccountVaultEnvelopeCodec::rotationSecretHash(QStringLiteral("0123456789abcdef").repeated(4)),
              QStringLiteral("4884fdaafea47c29fea7159d0daddd9c085d6200e1359e85bb81736af6b7c837"));
    // In turn: upper-case hex, 62 characters, 66 characters, and the right length with a letter
    // that is not hex.
    for (const QString& bad : {QStringLiteral("AB").repeated(32), QStringLiteral("ab").repeated(31),
                               QStringLiteral("ab").repeated(33), QStringLiteral("g").repeated(64)}) {
        EXPECT_EQ(formatMessage([&] { AccountVaultEnvelopeCodec::rotationSecretHash(bad); }),
                  QStringLiteral("Invalid Vault rotation secret."))
            << bad.toStdString();
    }
    const QString generated = AccountVaultEnvelopeCodec().generateRotationSecret();
    // Hashing doubles as a format check, because it throws on anything but 64 lower-case hex
    // characters.
    EXPECT_EQ(AccountVaultEnvelopeCodec::rotationSecretHash(generated).size(), 64);
    EXPECT_NE(generated, AccountVaultEnvelopeCodec().generateRotationSecret());
}

TEST(AccountVaultEnvelopeTest, SealRefusesBadInputsInOrder) {
    const AccountVaultEnvelopeCodec codec;
    const SecretBytes shortBranch = bytesFrom(1, 31);
    const SecretBytes fullBranch = branchA();
    struct Case {
        QString owner;
        QString vault;
        QString secret;
        bool shortCredential;
        const char* message;
    };
    // The third case has a bad Vault id, a short branch and a bad secret at once, and must still
    // report the identity: that check comes before the other two.
    const Case cases[] = {
        {kOwner.toUpper(), kVault, kSecret, false, "Invalid Vault identity."},
        {kOwner, kVault.left(31), kSecret, false, "Invalid Vault identity."},
        {kOwner, kVault.toUpper(), QStringLiteral("x"), true, "Invalid Vault identity."},
        {kOwner, kVault, kSecret, true, "Invalid Vault credential."},
        {kOwner, kVault, kSecret.toUpper(), false, "Invalid Vault rotation secret."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatMessage([&] { codec.seal(c.owner, kRecord, c.secret, c.shortCredential ? shortBranch : fullBranch, c.vault); }),
                  QString::fromLatin1(c.message))
            << c.message;
    }
}

TEST(AccountVaultEnvelopeTest, PayloadOfExactly4096BytesSealsAndOneMoreIsRefused) {
    const AccountVaultEnvelopeCodec codec;
    // {"version":1,"record":"…","rotationSecret":"<64>"} is 45 + 64 + 2 bytes around the record.
    const qsizetype around = qsizetype(writeJson([] {
                                           JsonObject o;
                                           o.append(QStringLiteral("version"), 1);
                                           o.append(QStringLiteral("record"), QString());
                                           o.append(QStringLiteral("rotationSecret"), kSecret);
                                           return o;
                                       }())
                                           .size());
    // The letter r needs no JSON escape and takes one byte, so the payload comes to exactly 4096
    // bytes.
    const QString fits = QString(4096 - around, u'r');
    const JsonObject envelope = codec.seal(kOwner, fits, kSecret, branchA(), kVault);
    EXPECT_EQ(codec.open(envelope, kOwner, branchA(), kVault).record, fits);
    EXPECT_EQ(formatMessage([&] { codec.seal(kOwner, fits + u'r', kSecret, branchA(), kVault); }),
              QStringLiteral("Invalid portable Vault record size."));
    // A multi-byte character counts by its UTF-8 bytes.
    EXPECT_EQ(formatMessage([&] { codec.seal(kOwner, QString(4096 - around - 1, u'r') + u'é', kSecret, branchA(), kVault); }),
              QStringLiteral("Invalid portable Vault record size."));
}

TEST(AccountVaultEnvelopeTest, EnvelopeShapeIsCheckedBeforeAnyDecryption) {
    const AccountVaultEnvelopeCodec codec;
    const JsonObject good = codec.seal(kOwner, kRecord, kSecret, branchA(), kVault);
    // Works on a fresh copy of the good envelope each time, so the changes do not add up. insert
    // replaces a key that exists and adds one that does not, such as the padding.
    auto with = [&](const char* key, JsonValue value) {
        JsonObject changed = good;
        changed.insert(QString::fromLatin1(key), std::move(value));
        return changed;
    };
    // The size is that of the decoded bytes, not of the base64 text.
    auto base64Of = [](int size) { return QString::fromLatin1(QByteArray(size, 'x').toBase64()); };
    const QString invalid = QStringLiteral("Invalid Vault envelope.");
    struct Case {
        const char* name;
        JsonObject envelope;
    };
    JsonObject withoutSalt;
    for (const auto& [key, value] : good) {
        if (key != QStringLiteral("salt")) withoutSalt.append(key, value);
    }
    // Sealing adds 28 bytes to the plaintext, 12 of them the nonce. A ciphertext of 28 bytes would
    // thus hold an empty payload and one of 4125 a payload of 4097, one past the limit. The
    // padding case is refused for its length alone, since small extra keys are accepted.
    const Case cases[] = {
        {"version 2", with("version", 2)},
        {"version as text", with("version", QStringLiteral("1"))},
        {"upper-case id", with("id", QStringLiteral("1C1D1E1F202122232425262728292A2B"))},
        {"short id", with("id", QStringLiteral("1c1d"))},
        {"salt missing", withoutSalt},
        {"salt of 15 bytes", with("salt", base64Of(15))},
        {"salt of 17 bytes", with("salt", base64Of(17))},
        {"salt not base64", with("salt", QStringLiteral("AAECAwQFBgcICQoLDA0OD*=="))},
        {"salt without padding", with("salt", QStringLiteral("AAECAwQFBgcICQoLDA0ODw"))},
        {"ciphertext of 28 bytes", with("ciphertext", base64Of(28))},
        {"ciphertext of 4125 bytes", with("ciphertext", base64Of(4125))},
        {"ciphertext a number", with("ciphertext", 5)},
        {"too long", with("padding", QString(8192, u'p'))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatMessage([&] { codec.open(c.envelope, kOwner, branchA(), kVault); }), invalid) << c.name;
    }
    // 29 and 4124 bytes pass the shape checks and reach the cipher, which refuses them.
    for (const int size : {29, 4124}) {
        // The exception type tells the stages apart: a bad shape gives a FormatError, while bytes
        // that fail authentication give a VaultCorruptException.
        EXPECT_THROW(codec.open(with("ciphertext", base64Of(size)), kOwner, branchA(), kVault), VaultCorruptException)
            << size;
    }
}

TEST(AccountVaultEnvelopeTest, OnlyTheSealingOwnerVaultAndBranchOpen) {
    const AccountVaultEnvelopeCodec codec;
    const JsonObject envelope = codec.seal(kOwner, kRecord, kSecret, branchA(), kVault);
    // The other owner and the other Vault differ from the real ones in the last digit only. Both
    // enter through the associated data, whereas the branch enters through the derived key.
    const QString otherOwner = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f6");
    const QString otherVault = QStringLiteral("00112233445566778899aabbccddeef0");
    EXPECT_THROW(codec.open(envelope, kOwner, branchB(), kVault), VaultCorruptException);
    EXPECT_THROW(codec.open(envelope, otherOwner, branchA(), kVault), VaultCorruptException);
    EXPECT_THROW(codec.open(envelope, kOwner, branchA(), otherVault), VaultCorruptException);
    // One flipped bit of the sealed bytes.
    QByteArray sealed = QByteArray::fromBase64(envelope.find(u"ciphertext")->asString().toLatin1());
    // Index 20 lies past the 12-byte nonce, so the flipped bit falls in the encrypted payload.
    sealed[20] = char(sealed[20] ^ 0x01);
    JsonObject altered = envelope;
    altered.insert(QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64()));
    EXPECT_THROW(codec.open(altered, kOwner, branchA(), kVault), VaultCorruptException);

    // Extra keys, the pairing marker among them, change nothing.
    JsonObject marked = envelope;
    // The marker sits outside the encrypted part and is not covered by the associated data, so it
    // can be added after sealing.
    marked.append(QStringLiteral("recoveryMode"), QString::fromLatin1(AccountVaultEnvelopeCodec::kDevicePairingMode));
    marked.append(QStringLiteral("note"), QStringLiteral("x"));
    EXPECT_EQ(codec.open(marked, kOwner, branchA(), kVault).record, kRecord);

    // Two seals of the same record differ everywhere and open alike.
    const JsonObject again = codec.seal(kOwner, kRecord, kSecret, branchA(), kVault);
    // The version is left out because it is the same in both. The ciphertext differs because each
    // seal draws a new salt, and so a new key, as well as a new nonce.
    for (const char16_t* key : {u"id", u"salt", u"ciphertext"}) {
        EXPECT_NE(again.find(key)->asString(), envelope.find(key)->asString());
    }
    EXPECT_EQ(codec.open(again, kOwner, branchA(), kVault).rotationSecret, kSecret);
}

// Seals an arbitrary plaintext the way the codec does, to reach the payload checks.
JsonObject sealRaw(const QByteArray& plaintext) {
    const AccountVaultEnvelopeCodec codec(counting());
    // The salt used here must equal the one written into the envelope below. Otherwise open would
    // derive another key and fail in the cipher, before it reached the payload checks.
    const SecretBytes key = AccountVaultEnvelopeCodec::deriveEnvelopeKey(branchA(), bytesFrom(0, 16).view());
    const QByteArray nonce = bytesFrom(16, 12).view().toByteArray();
    // Drops the four leading bytes that sealWithNonce puts before the nonce; the ciphertext field
    // of an envelope starts at the nonce itself.
    const QByteArray sealed = vault::sealWithNonce(plaintext, key, AccountVaultEnvelopeCodec::associatedData(kOwner, kVault), nonce)
                                  .mid(4);
    JsonObject envelope;
    envelope.append(QStringLiteral("version"), 1);
    envelope.append(QStringLiteral("id"), QStringLiteral("1c1d1e1f202122232425262728292a2b"));
    envelope.append(QStringLiteral("salt"), QString::fromLatin1(bytesFrom(0, 16).view().toByteArray().toBase64()));
    envelope.append(QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64()));
    return envelope;
}

TEST(AccountVaultEnvelopeTest, DecryptedPayloadMustBeExactlyTheThreeKeys) {
    const AccountVaultEnvelopeCodec codec;
    const QByteArray secret = kSecret.toLatin1();
    // Shows that an envelope from sealRaw opens when its payload is valid, so the refusals below
    // come from the payload and not from the way it was sealed. The record is plain text here:
    // open does not require it to be JSON.
    EXPECT_EQ(codec.open(sealRaw("{\"version\":1,\"record\":\"r\",\"rotationSecret\":\"" + secret + "\"}"), kOwner,
                         branchA(), kVault)
                  .record,
              QStringLiteral("r"));
    // Each plaintext breaks one rule: an extra key, another version, a record that is not text, an
    // upper-case secret, a missing record, and an array in place of an object. Extra keys are
    // refused here although the outer envelope tolerates them.
    const QByteArray refused[] = {
        "{\"version\":1,\"record\":\"r\",\"rotationSecret\":\"" + secret + "\",\"x\":1}",
        "{\"version\":2,\"record\":\"r\",\"rotationSecret\":\"" + secret + "\"}",
        "{\"version\":1,\"record\":5,\"rotationSecret\":\"" + secret + "\"}",
        "{\"version\":1,\"record\":\"r\",\"rotationSecret\":\"" + secret.toUpper() + "\"}",
        "{\"version\":1,\"rotationSecret\":\"" + secret + "\"}",
        "[1,2,3]",
    };
    for (const QByteArray& plaintext : refused) {
        EXPECT_EQ(formatMessage([&] { codec.open(sealRaw(plaintext), kOwner, branchA(), kVault); }),
                  QStringLiteral("Invalid Vault envelope payload."))
            << plaintext.toStdString();
    }
    // Not JSON, or not UTF-8: the decoder's own refusal.
    EXPECT_THROW(codec.open(sealRaw("not json"), kOwner, branchA(), kVault), FormatError);
    // The bytes FF and FE never occur in UTF-8. They stand between quotes, so the encoding is the
    // only thing wrong with this JSON string.
    EXPECT_THROW(codec.open(sealRaw("\"\xff\xfe\""), kOwner, branchA(), kVault), FormatError);
}

}  // namespace
}  // namespace quorvel
