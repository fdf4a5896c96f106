/*
 * Decides which PINs are acceptable and turns an accepted one into key material. A PIN is joined
 * with the pepper into a password, which the derivation takes over and stretches with the salt on
 * a worker thread. The label builders give the bytes that tie sealed data to one Vault, and the
 * digest functions let a master key be recognised without storing it. Temporary copies of the PIN
 * bytes and the password are overwritten once used.
 */
#include "app/vault/vault_pin.h"

#include <openssl/crypto.h>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel::vault {

namespace {
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
bool isAsciiSmall(QChar c) { return c.unicode() >= u'a' && c.unicode() <= u'z'; }
bool isAsciiCapital(QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z'; }

// True for empty text, so callers compare the length first.
bool allOf(QStringView text, bool (*accepts)(QChar)) {
    for (const QChar c : text) {
        if (!accepts(c)) return false;
    }
    return true;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}
}  // namespace

bool pinFormatAccepts(VaultPinFormat format, QStringView pin) {
    switch (format) {
        case VaultPinFormat::digits4: return pin.size() == 4 && allOf(pin, isAsciiDigit);
        case VaultPinFormat::digits6: return pin.size() == 6 && allOf(pin, isAsciiDigit);
        case VaultPinFormat::alphanumeric8:
            return pin.size() == 8 &&
                   allOf(pin, [](QChar c) { return isAsciiDigit(c) || isAsciiSmall(c) || isAsciiCapital(c); });
    }
    // Reached only with a value outside the enumeration.
    return false;
}

std::optional<VaultPinFormat> pinFormatOf(QStringView pin) {
    // The lengths 4, 6 and 8 differ, so at most one format can match and the order does not affect
    // the result.
    for (const VaultPinFormat format : {VaultPinFormat::digits4, VaultPinFormat::digits6, VaultPinFormat::alphanumeric8}) {
        if (pinFormatAccepts(format, pin)) return format;
    }
    return std::nullopt;
}

QString pinFormatName(VaultPinFormat format) {
    switch (format) {
        case VaultPinFormat::digits4: return QStringLiteral("digits4");
        case VaultPinFormat::digits6: return QStringLiteral("digits6");
        case VaultPinFormat::alphanumeric8: return QStringLiteral("alphanumeric8");
    }
    return {};
}

std::optional<VaultPinFormat> pinFormatFromName(QStringView name) {
    // Compares with the names `pinFormatName` writes, so both directions stay in step. The match
    // is case-sensitive; an unknown name gives none.
    for (const VaultPinFormat format : {VaultPinFormat::digits4, VaultPinFormat::digits6, VaultPinFormat::alphanumeric8}) {
        if (name == pinFormatName(format)) return format;
    }
    return std::nullopt;
}

// Checks the form only and is looser than `isValidNewPin`: "abcdefgh" passes here, but is refused
// as a new PIN because it has no capital and no digit.
void validatePin(QStringView pin) {
    if (!pinFormatOf(pin)) throw FormatError(vault_messages::invalidPin());
}

bool isValidNewPin(QStringView pin) {
    if (pinFormatAccepts(VaultPinFormat::digits4, pin) || pinFormatAccepts(VaultPinFormat::digits6, pin)) return true;
    if (!pinFormatAccepts(VaultPinFormat::alphanumeric8, pin)) return false;
    bool small = false, capital = false, digit = false;
    for (const QChar c : pin) {
        small = small || isAsciiSmall(c);
        capital = capital || isAsciiCapital(c);
        digit = digit || isAsciiDigit(c);
    }
    return small && capital && digit;
}

VaultKeyDerivation pbkdf2KeyDerivation() {
    // The lambda captures nothing: password and salt are parameters, so the coroutine frame keeps
    // them across the `co_await` even if the std::function is gone by then.
    return [](SecretBytes password, QByteArray salt) -> QCoro::Task<SecretBytes> {
        // Shared pointers carry the secrets through the worker, whose result must be
        // copyable; each buffer still has exactly one owner at a time.
        auto input = std::make_shared<SecretBytes>(std::move(password));
        auto deriving = inBackground([input, salt] {
            auto key = std::make_shared<SecretBytes>(
                pbkdf2Sha256(input->view(), salt, kPinKeyIterations, kKeyBytes));
            input->wipe();
            // OpenSSL keeps per-thread state until the thread ends; pool threads live on.
            OPENSSL_thread_stop();
            return key;
        });
        std::shared_ptr<SecretBytes> key = co_await deriving;
        input->wipe();
        // Moves the key out of the shared holder instead of copying it, so no second buffer with
        // the key arises here.
        co_return std::move(*key);
    };
}

SecretBytes pinPassword(QStringView pin, QByteArrayView pepper) {
    QByteArray utf8 = pin.toUtf8();
    // Sized exactly for both parts, so the two copies below fill every byte. A four-digit PIN and
    // a 32-byte pepper make 36 bytes. The order, PIN before pepper, is part of the key: swapping
    // them would derive another key, and master keys already wrapped would no longer open.
    SecretBytes password = SecretBytes::uninitialized(static_cast<std::size_t>(utf8.size() + pepper.size()));
    std::copy(utf8.cbegin(), utf8.cend(), reinterpret_cast<char*>(password.data()));
    std::copy(pepper.begin(), pepper.end(), reinterpret_cast<char*>(password.data()) + utf8.size());
    // A QByteArray frees its memory without clearing it, so the PIN bytes are overwritten here.
    // The caller's own PIN text is left as it was.
    wipeMemory(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return password;
}

// Sealing and opening must use identical bytes, so a change to the label or to the id's encoding
// makes existing wrapped keys unreadable.
QByteArray keyAad(const QString& vaultId) { return QByteArray(kKeyLabel) + vaultId.toUtf8(); }

QByteArray pairingAad(const QString& vaultId) { return QByteArray(kPairingLabel) + vaultId.toUtf8(); }

QString masterKeyDigest(const SecretBytes& key) {
    const Sha256Digest digest = sha256(key.view());
    return toHex(QByteArrayView(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size())));
}

bool matchesMasterKeyDigest(QByteArrayView key, QStringView digest) {
    // Also keeps the indexes below in range: the last byte, i = 31, reads characters 62 and 63.
    if (digest.size() != 64) return false;
    const Sha256Digest actual = sha256(key);
    unsigned difference = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const int high = hexValue(digest[static_cast<qsizetype>(2 * i)]);
        const int low = hexValue(digest[static_cast<qsizetype>(2 * i + 1)]);
        // A character that is no hex digit counts as a difference, without leaving early.
        const unsigned expected = static_cast<unsigned>((high < 0 || low < 0) ? 0x100 : (high << 4 | low));
        // A byte is at most 0xff, so the 0x100 of a bad character leaves bit 8 set whatever the
        // key's byte is: 0xab against it gives 0x1ab. Since differences are only ever added with
        // OR, a later match cannot hide it.
        difference |= actual[i] ^ expected;
    }
    return difference == 0;
}

}  // namespace quorvel::vault
