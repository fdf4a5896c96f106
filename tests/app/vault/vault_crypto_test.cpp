// Sealed objects, labels and the PIN key: the fixed vectors below were computed with
// an independent AES-GCM and PBKDF2 implementation. A change of any of them makes
// stored Vaults and other devices' objects unreadable.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_manifest.h"
#include "app/vault/vault_pin.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

// Exercises sealing, opening, PIN key derivation and master key wrapping against fixed bytes and
// deliberately broken input. A sealed object is laid out as 4 magic bytes, a 12-byte nonce,
// ciphertext as long as the plaintext and a 16-byte tag, and the sizes and offsets checked below
// follow from that. The first tests drive the one-shot functions and SealingBuffer over the same
// inputs, so that their output must agree. The key tests then go from PIN and pepper to a
// password, from password and salt to a PIN key, and with that key open the wrapped master key,
// whose digest is checked last.
const QString kVaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
// Both ids are 32 characters long, so each can stand in for the other where a test needs a
// well-formed but foreign Vault or document id.
const QString kDocumentId = QStringLiteral("fedcba9876543210fedcba9876543210");

// Gives a recognizable 32-byte key of ascending bytes: 0 yields 00 to 1f, 0x40 yields 40 to 5f.
// Starting at 1 instead of 0 changes every byte, which makes a clearly different key. The cast
// wraps past 255, so a start above 0xe0 is still defined.
SecretBytes keyOfBytes(std::uint8_t first) {
    SecretBytes key(32);
    for (int i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(first + i);
    return key;
}

// The 12 bytes a GCM nonce takes here. Only the calls that accept a nonce can be compared with
// fixed output; reusing one with the same key is acceptable in a test, but in real GCM use it
// exposes the data and permits forged tags.
QByteArray nonce() { return QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab"); }

// Each row goes through three routes, namely one-shot, in place and in parts, and must give
// identical bytes. The first two rows share key, nonce and plaintext, so their ciphertext is equal
// and only the last 16 bytes differ: the label is authenticated but not encrypted.
TEST(VaultSealedObjects, SealsToPinnedBytesAndOpensBack) {
    const SecretBytes key = keyOfBytes(0);
    const QByteArray pdf("%PDF-1.7\n%%EOF\n");
    struct Row {
        const char* what;
        QByteArray label;
        QByteArray plaintext;
        const char* sealedHex;
    };
    const Row rows[] = {
        {"manifest label", vault::manifestAad(kVaultId), pdf,
         "50415631a0a1a2a3a4a5a6a7a8a9aaabc348386b68fa2c886840a296483cca0477cf1583400f59b5d33febd22bc49a"},
        {"document label", vault::documentAad(kVaultId, kDocumentId), pdf,
         "50415631a0a1a2a3a4a5a6a7a8a9aaabc348386b68fa2c886840a296483cca10021b9999ed9bff7ee335c172bae451"},
        {"empty plaintext", vault::manifestAad(kVaultId), QByteArray(),
         "50415631a0a1a2a3a4a5a6a7a8a9aaab3a26d671d12752ebdab9480df33a22bb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray sealed = vault::sealWithNonce(row.plaintext, key, row.label, nonce());
        EXPECT_EQ(sealed.toHex(), QByteArray(row.sealedHex));
        // The overhead is constant, 4 + 12 + 16 = 32: the 15-byte text becomes 47 bytes, and an
        // empty one still gives 32.
        EXPECT_EQ(sealed.size(), row.plaintext.size() + 32);
        EXPECT_EQ(vault::open(sealed, key, row.label).view(), row.plaintext);

        // Sealed in place over the plaintext, a document gives the same bytes.
        vault::SealingBuffer buffer(static_cast<std::size_t>(row.plaintext.size()) + 3);
        // The buffer has three bytes more room than the text, so the size set next, and not the
        // capacity, must decide how much is sealed. An empty row has nothing to copy, and memcpy
        // must not be given a null pointer even for zero bytes.
        if (!row.plaintext.isEmpty()) std::memcpy(buffer.plaintext(), row.plaintext.data(), row.plaintext.size());
        buffer.setPlaintextSize(static_cast<std::size_t>(row.plaintext.size()));
        EXPECT_EQ(buffer.plaintextView().toByteArray(), row.plaintext);
        buffer.sealWithNonce(key, row.label, nonce());
        EXPECT_TRUE(buffer.isSealed());
        // The ciphertext now occupies the room the plaintext had, so there is no plaintext left to
        // view.
        EXPECT_TRUE(buffer.plaintextView().isEmpty());
        EXPECT_EQ(buffer.sealed().toByteArray().toHex(), QByteArray(row.sealedHex));

        // Sealed in parts as it goes to a file: the parts, in order, are the same bytes.
        for (const std::size_t partBytes : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
            // Here the room is exactly the plaintext size, zero for the empty row, so sealing must
            // bring its own space for header and tag.
            vault::SealingBuffer inParts(static_cast<std::size_t>(row.plaintext.size()));
            if (!row.plaintext.isEmpty()) std::memcpy(inParts.plaintext(), row.plaintext.data(), row.plaintext.size());
            inParts.setPlaintextSize(static_cast<std::size_t>(row.plaintext.size()));
            QByteArray joined;
            std::vector<qsizetype> sizes;
            inParts.sealInPartsWithNonce(key, row.label, nonce(), partBytes, [&](QByteArrayView part) {
                joined.append(part);
                sizes.push_back(part.size());
            });
            EXPECT_EQ(joined.toHex(), QByteArray(row.sealedHex)) << partBytes;
            // Handing out parts does not use the object up: afterwards the buffer still holds the
            // whole of it.
            EXPECT_EQ(inParts.sealed().toByteArray(), joined);
            // Has to be an ASSERT: front() and back() need elements, and with a single part the
            // range from begin + 1 to end - 1 would run backwards.
            ASSERT_GE(sizes.size(), 2u);
            EXPECT_EQ(sizes.front(), 16);  // the header goes first, the tag last
            EXPECT_EQ(sizes.back(), 16);
            // Looks at the ciphertext parts between header and tag. With parts of 4 the 15-byte
            // text may come as 4, 4, 4 and 3. For the empty plaintext the range is empty and the
            // check holds, so no empty part may be sent in its place.
            EXPECT_TRUE(std::all_of(sizes.begin() + 1, sizes.end() - 1,
                                    [&](qsizetype size) { return size > 0 && static_cast<std::size_t>(size) <= partBytes; }));
        }
    }
}

// Follows a buffer through success, a refused key and a failing sink. After either failure it must
// report itself unsealed and its memory must read as zeros.
TEST(VaultSealedObjects, ASealingBufferHoldsNoPlaintextOnceSealedOrFailed) {
    const SecretBytes key = keyOfBytes(0);
    const QByteArray label = vault::documentAad(kVaultId, kDocumentId);
    const QByteArray pdf("%PDF-1.7 a document");

    // Sealed from a copy elsewhere: a fresh nonce, and it opens back.
    vault::SealingBuffer copied(static_cast<std::size_t>(pdf.size()));
    EXPECT_TRUE(copied.sealed().isEmpty());
    copied.sealCopyOf(pdf, key, label);
    ASSERT_EQ(copied.sealed().size(), pdf.size() + 32);
    // Bytes 4 to 15 are the nonce, right after the magic. Differing from the fixed one shows that
    // sealCopyOf draws its own.
    EXPECT_NE(copied.sealed().sliced(4, 12).toByteArray(), nonce());
    EXPECT_EQ(vault::open(copied.sealed(), key, label).view(), pdf);
    // The search starts at 16 to skip the header, leaving ciphertext and tag, where the readable
    // text must not appear.
    EXPECT_EQ(copied.sealed().sliced(16).indexOf(QByteArrayView("PDF")), -1);

    // A key the cipher cannot take: the plaintext is wiped, not left behind.
    vault::SealingBuffer failing(static_cast<std::size_t>(pdf.size()));
    std::memcpy(failing.plaintext(), pdf.data(), pdf.size());
    failing.setPlaintextSize(static_cast<std::size_t>(pdf.size()));
    EXPECT_THROW(failing.seal(SecretBytes(31), label), std::invalid_argument);
    EXPECT_FALSE(failing.isSealed());
    EXPECT_TRUE(failing.plaintextView().isEmpty());
    // Reads the memory itself, since an empty view alone would not show that the bytes are gone.
    // The storage stays allocated after the failure, so the pointer is still usable.
    EXPECT_TRUE(std::all_of(failing.plaintext(), failing.plaintext() + pdf.size(), [](std::uint8_t b) { return b == 0; }));

    // A sink that fails half-way (a full disk): the failure comes out, and nothing of the
    // plaintext stays behind in the buffer.
    const QByteArray longer = pdf.repeated(8);
    vault::SealingBuffer cut(static_cast<std::size_t>(longer.size()));
    std::memcpy(cut.plaintext(), longer.data(), longer.size());
    cut.setPlaintextSize(static_cast<std::size_t>(longer.size()));
    // Counts sink calls. The header is the first and 8-byte ciphertext parts follow, so the third
    // call fails early in the 152-byte text, with part of it not yet handed out.
    int parts = 0;
    EXPECT_THROW(cut.sealInParts(key, label, 8,
                                 [&parts](QByteArrayView) {
                                     if (++parts == 3) throw std::runtime_error("disk full");
                                 }),
                 std::runtime_error);
    // Exactly 3 also shows that the sink is not called again once it has thrown.
    EXPECT_EQ(parts, 3);
    EXPECT_FALSE(cut.isSealed());
    EXPECT_TRUE(cut.sealed().isEmpty());
    // Covers the full length, both the stretch already handed to the sink and the rest that never
    // got there.
    EXPECT_TRUE(std::all_of(cut.plaintext(), cut.plaintext() + longer.size(), [](std::uint8_t b) { return b == 0; }));

    // No plaintext past the room it has, and no second seal.
    EXPECT_THROW(failing.setPlaintextSize(static_cast<std::size_t>(pdf.size()) + 1), std::logic_error);
    // A second seal would overwrite a finished object, so the buffer refuses it even with the same
    // text, key and label.
    EXPECT_THROW(copied.sealCopyOf(pdf, key, label), std::logic_error);
}

// Spells the labels out in full, because they are authenticated with each object: changing one
// character, such as the version, would stop existing objects from opening.
TEST(VaultSealedObjects, LabelsBindPurposeVaultAndDocument) {
    EXPECT_EQ(vault::manifestAad(kVaultId), QByteArray("pdf-quorvel:vault-manifest:v1:") + kVaultId.toLatin1());
    EXPECT_EQ(vault::documentAad(kVaultId, kDocumentId),
              QByteArray("pdf-quorvel:vault-document:v1:") + kVaultId.toLatin1() + ':' + kDocumentId.toLatin1());
    EXPECT_EQ(vault::keyAad(kVaultId), QByteArray("pdf-quorvel:vault-key:v1:") + kVaultId.toLatin1());
    EXPECT_EQ(vault::pairingAad(kVaultId), QByteArray("pdf-quorvel:vault-pairing:v1:") + kVaultId.toLatin1());
    // The prefix is 25 characters and the id 32, so the label has 57 bytes; the pairing prefix is
    // 29, which gives 61. A change in how ids are encoded would show here.
    EXPECT_EQ(vault::keyAad(kVaultId).size(), 25 + 32);
    EXPECT_EQ(vault::pairingAad(kVaultId).size(), 29 + 32);
}

// Damage, a foreign label and a wrong key must all end in the same exception, so callers have one
// failure to handle. Each row departs from a valid object in one respect.
TEST(VaultSealedObjects, RefusesEveryDamagedForeignOrWronglyKeyedObject) {
    const SecretBytes key = keyOfBytes(0);
    const QByteArray label = vault::documentAad(kVaultId, kDocumentId);
    const QByteArray sealed = vault::seal("%PDF-1.4 body", key, label);
    // Changes a single bit in a copy, leaving the shared sealed object intact for the other rows.
    // Offsets 0, 4 and 16 are the first bytes of magic, nonce and ciphertext, and the last byte
    // belongs to the tag.
    const auto flipped = [&sealed](qsizetype at) {
        QByteArray copy = sealed;
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return copy;
    };
    struct Row {
        const char* what;
        QByteArray object;
        QByteArray label;
        // A factory instead of a key, so that each row builds its own SecretBytes when it runs and
        // the table holds no key material.
        std::function<SecretBytes()> key;
    };
    const auto rightKey = [] { return keyOfBytes(0); };
    const Row rows[] = {
        {"31 bytes", QByteArray(31, 'P').replace(0, 4, "PAV1"), label, rightKey},
        {"32 bytes with another magic", QByteArray("PAV2") + QByteArray(28, '\0'), label, rightKey},
        {"magic flipped", flipped(0), label, rightKey},
        {"nonce flipped", flipped(4), label, rightKey},
        {"ciphertext flipped", flipped(16), label, rightKey},
        {"tag flipped", flipped(sealed.size() - 1), label, rightKey},
        {"cut short by a byte", sealed.chopped(1), label, rightKey},
        {"under another document id", sealed, vault::documentAad(kVaultId, kVaultId), rightKey},
        {"in another Vault", sealed, vault::documentAad(kDocumentId, kDocumentId), rightKey},
        {"for another purpose", sealed, vault::manifestAad(kVaultId), rightKey},
        {"with another key", sealed, label, [] { return keyOfBytes(1); }},
        {"with a short key", sealed, label, [] { return SecretBytes(31); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The 31-byte object falls one short of the 32-byte minimum, while the 32-byte one passes
        // on length and must fail on its magic. A 31-byte key is reported as corruption here,
        // whereas sealing with one throws std::invalid_argument.
        EXPECT_THROW(vault::open(row.object, row.key(), row.label), VaultCorruptException);
    }
}

// Text, key and label are equal for both seals, so the nonce alone can make the results differ.
// With a repeated nonce the two objects would be identical.
TEST(VaultSealedObjects, EachSealTakesAFreshNonce) {
    const SecretBytes key = vault::randomSecret(32);
    const QByteArray label = vault::manifestAad(kVaultId);
    const QByteArray first = vault::seal("same", key, label);
    const QByteArray second = vault::seal("same", key, label);
    EXPECT_NE(first.mid(4, 12), second.mid(4, 12));
    EXPECT_NE(first, second);
    EXPECT_EQ(vault::open(first, key, label).view(), QByteArrayView("same"));
    EXPECT_EQ(vault::open(second, key, label).view(), QByteArrayView("same"));
}

// Runs the real derivation once against a fixed result, then checks the three outcomes of
// unwrapMasterKey: the key, an empty optional when the wrapped key does not open, and an exception
// when it opens to a key the digest does not match.
TEST(VaultKeys, DerivesThePinnedPinKeyAndUnwrapsThePinnedRecord) {
    const QByteArray pepper = QByteArray::fromBase64("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    const QByteArray salt = QByteArray::fromBase64("EBESExQVFhcYGRobHB0eHw==");
    const SecretBytes pinKey =
        testing::runTask(vault::pbkdf2KeyDerivation()(vault::pinPassword(u"1234", pepper), salt));
    EXPECT_EQ(pinKey.view().toByteArray().toHex(),
              QByteArray("ecfe0124584aa3c50699c0b35cc2ffd22ae6f42c43a645d363cafe96414141f2"));

    VaultDeviceRecord record;
    // The Vault id is more than a name here: it goes into the label under which the master key is
    // wrapped, so it must be the id used at wrapping time.
    record.vaultId = kVaultId;
    record.salt = QString::fromLatin1(salt.toBase64());
    record.pepper = QString::fromLatin1(pepper.toBase64());
    record.wrappedKey = QStringLiteral(
        "UEFWMaChoqOkpaanqKmqq3ko4YzxbZmyMbkqUYvKBdnbQzVTjEnr35HQ13N6+xxPBJbRO8uSxp55H6n68HaOFw==");
    record.masterKeyDigest = QStringLiteral("ca25d4d44f9d1545ce52fafca2333d273803844ecde3410f4f373ab73d916e4f");
    // The real derivation ran once above; for the unwrapping the pinned key stands in
    // for it, and any other PIN gets some other key.
    const QByteArray pinnedKey = pinKey.view().toByteArray();
    const SecretBytes rightPassword = vault::pinPassword(u"1234", pepper);
    // The captures live in the closure and not in the coroutine frame, so the closure has to
    // outlive any task started from it. Password and salt are taken by value, which keeps them in
    // the frame.
    const VaultKeyDerivation derive = [pinnedKey, expected = rightPassword.view().toByteArray()](
                                          SecretBytes password, QByteArray saltBytes) -> QCoro::Task<SecretBytes> {
        if (password.view() == expected) co_return SecretBytes::copyOf(pinnedKey);
        // A single iteration keeps the wrong-PIN case fast; the result only has to be a 32-byte
        // key other than the pinned one.
        co_return vault::pbkdf2Sha256(password.view(), saltBytes, 1, 32);
    };

    const std::optional<SecretBytes> master = testing::runTask(vault::unwrapMasterKey(QStringLiteral("1234"), record, derive));
    ASSERT_TRUE(master);
    EXPECT_EQ(master->view().toByteArray(), testing::toByteArray(keyOfBytes(0x40)));
    EXPECT_EQ(vault::masterKeyDigest(*master), record.masterKeyDigest);

    // A wrong PIN is an expected event and gives an empty optional, not an exception.
    EXPECT_FALSE(testing::runTask(vault::unwrapMasterKey(QStringLiteral("4321"), record, derive)));
    // The right PIN under another Vault's key label does not open it either.
    VaultDeviceRecord moved = record;
    // PIN, salt and pepper are unchanged, so the derivation still returns the right key and only
    // the label can make the unwrapping fail.
    moved.vaultId = kDocumentId;
    EXPECT_FALSE(testing::runTask(vault::unwrapMasterKey(QStringLiteral("1234"), moved, derive)));
    // It opens, but to another key than the record names: damage, not a wrong PIN.
    VaultDeviceRecord otherDigest = record;
    // Keeps the 64-character length of a real digest, so the mismatch lies in the content and not
    // in the form.
    otherDigest.masterKeyDigest = QString(64, QLatin1Char('0'));
    EXPECT_THROW(testing::runTask(vault::unwrapMasterKey(QStringLiteral("1234"), otherDigest, derive)),
                 VaultCorruptException);
}

// Wraps one master key twice with the same PIN. Salt, pepper and wrapped key must differ between
// the records, while both still lead back to the same key.
TEST(VaultKeys, WrappingTwiceDrawsNewMaterialAndBothUnwrap) {
    const testing::QuickDerivation derivation;
    const SecretBytes master = vault::randomSecret(32);
    const auto wrap = [&] {
        return testing::runTask(vault::newDeviceRecord(QStringLiteral("Abc12345"), kVaultId, master, false,
                                                       std::nullopt, std::nullopt, QStringLiteral("documents"),
                                                       derivation.function()));
    };
    const VaultDeviceRecord first = wrap();
    const VaultDeviceRecord second = wrap();
    EXPECT_EQ(first.pinFormat, VaultPinFormat::alphanumeric8);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.pepper, second.pepper);
    EXPECT_NE(first.wrappedKey, second.wrappedKey);
    // The digest depends on the master key alone, so it stays the same however often the key is
    // wrapped.
    EXPECT_EQ(first.masterKeyDigest, second.masterKeyDigest);
    // A wrapped 32-byte key is a sealed object of 32 + 32 = 64 bytes, and base64 turns 64 bytes
    // into 22 groups of 4, which is 88 characters.
    EXPECT_EQ(first.wrappedKey.size(), 88);
    for (const VaultDeviceRecord& record : {first, second}) {
        const auto key = testing::runTask(vault::unwrapMasterKey(QStringLiteral("Abc12345"), record, derivation.function()));
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->constantTimeEquals(master.view()));
    }
}

// Changes the digest at either end, so a comparison that skipped the first or last character would
// be noticed. Too short a digest and too short a key must give false rather than throw.
TEST(VaultKeys, DigestComparisonLooksAtEveryCharacter) {
    const SecretBytes key = keyOfBytes(0x40);
    const QString digest = QStringLiteral("ca25d4d44f9d1545ce52fafca2333d273803844ecde3410f4f373ab73d916e4f");
    EXPECT_TRUE(vault::matchesMasterKeyDigest(key.view(), digest));
    QString lastDiffers = digest;
    // Index 63 is the last of 64 hex characters; it goes from 2 to 3 while the 63 before it still
    // match.
    lastDiffers[63] = QLatin1Char('3');
    EXPECT_FALSE(vault::matchesMasterKeyDigest(key.view(), lastDiffers));
    QString firstDiffers = digest;
    firstDiffers[0] = QLatin1Char('d');
    EXPECT_FALSE(vault::matchesMasterKeyDigest(key.view(), firstDiffers));
    EXPECT_FALSE(vault::matchesMasterKeyDigest(key.view(), digest.left(63)));
    EXPECT_FALSE(vault::matchesMasterKeyDigest(key.view().first(31), digest));
}

// Checks ownership: a clone has its own memory, a move leaves the source empty, and wiping one
// object does not touch another.
TEST(VaultKeys, SecretBytesWipeAndNeverShare) {
    SecretBytes bytes = SecretBytes::copyOf("secret");
    SecretBytes copy = bytes.clone();
    EXPECT_NE(copy.data(), bytes.data());
    SecretBytes moved = std::move(bytes);
    EXPECT_TRUE(bytes.empty());  // NOLINT(bugprone-use-after-move): moving empties the source
    EXPECT_EQ(moved.view(), QByteArrayView("secret"));
    moved.truncate(3);
    EXPECT_EQ(moved.view(), QByteArrayView("sec"));
    moved.wipe();
    EXPECT_TRUE(moved.empty());
    // The clone was taken before the move, truncation and wipe, and still holds all six bytes.
    EXPECT_TRUE(copy.constantTimeEquals("secret"));
    // Same length and different only in the case of the last letter, so the comparison has to
    // reach the final byte.
    EXPECT_FALSE(copy.constantTimeEquals("secreT"));
}

}  // namespace
}  // namespace quorvel
