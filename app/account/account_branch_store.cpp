/*
 * Keeps 32-byte branch secrets as text in the credential store, under keys made of a fixed prefix,
 * a hash of the project's origin and the user id. Account entries are bare base64, and their
 * storage failures all surface as one exception type. Pairing entries are JSON that names its
 * Vault, and both ids are checked before a key is built. Both reading paths end in decodeBranch,
 * so neither returns a secret of another length.
 */
#include "app/account/account_branch_store.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_password.h"
#include "app/account/secret_text.h"
#include "app/core/json.h"

namespace quorvel {
namespace {

// Hashing the normalized origin gives a fixed 64 hex characters, so the key holds no URL
// characters, and two spellings that normalize alike reach the same entries.
QString originHash(const QString& projectUrl) {
    const QByteArray origin = QuorvelPasswordDerivation::normalizedOrigin(projectUrl).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(origin, QCryptographicHash::Sha256).toHex());
}

std::optional<SecretBytes> decodeBranch(const QString& text) {
    QByteArray latin = text.toLatin1();
    // Without this option Qt skips characters outside the alphabet, and a damaged entry could
    // still decode to something. A good entry is 44 characters long, padding included.
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    wipeMemory(latin.data(), std::size_t(latin.size()));
    if (!decoded || decoded.decoded.size() != 32) return std::nullopt;
    QByteArray bytes = decoded.decoded;
    SecretBytes secret = SecretBytes::copyOf(bytes);
    wipeMemory(bytes.data(), std::size_t(bytes.size()));
    return secret;
}

}  // namespace

QString SecureAccountBranchStore::accountPrefixFor(const QString& projectUrl) {
    return QStringLiteral("pdf_quorvel.vault_account_branch.v1.") + originHash(projectUrl) + QLatin1Char('.');
}

QString SecureAccountBranchStore::pairingPrefixFor(const QString& projectUrl) {
    return QStringLiteral("pdf_quorvel.vault_pairing_branch.v1.") + originHash(projectUrl) + QLatin1Char('.');
}

SecureAccountBranchStore::SecureAccountBranchStore(const QString& projectUrl, SecureStorage storage)
    : storage_(std::move(storage)), accountPrefix_(accountPrefixFor(projectUrl)), pairingPrefix_(pairingPrefixFor(projectUrl)) {}

QCoro::Task<std::optional<SecretBytes>> SecureAccountBranchStore::read(QString userId) {
    // The storage copy and the key live in the coroutine's own frame, so nothing after the wait
    // reads a member of this object.
    const SecureStorage storage = storage_;
    const QString key = accountPrefix_ + userId;
    std::optional<QString> text;
    try {
        auto reading = storage.read(key);
        text = co_await reading;
    } catch (...) {
        throw QuorvelVaultBranchStoreException();
    }
    if (!text) co_return std::nullopt;
    std::optional<SecretBytes> secret = decodeBranch(*text);
    wipeText(*text);
    // An undecodable entry is an error and not "none", so a caller can tell a damaged secret from
    // a missing one.
    if (!secret) throw QuorvelVaultBranchStoreException();
    co_return secret;
}

QCoro::Task<void> SecureAccountBranchStore::write(QString userId, SecretBytes secret) {
    // Checked before the store is touched, so a secret of the wrong length leaves the existing
    // entry as it was.
    if (secret.size() != 32) throw QuorvelVaultBranchStoreException();
    const SecureStorage storage = storage_;
    const QString key = accountPrefix_ + userId;
    QByteArray raw = exposedCopy(secret);
    QByteArray encoded = raw.toBase64();
    wipeMemory(raw.data(), std::size_t(raw.size()));
    secret.wipe();
    QString text = QString::fromLatin1(encoded);
    wipeMemory(encoded.data(), std::size_t(encoded.size()));
    // The exception is held back so that the text is wiped after a failed write as well as after a
    // successful one.
    std::exception_ptr failure;
    try {
        auto writing = storage.write(key, text);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    wipeText(text);
    if (failure) throw QuorvelVaultBranchStoreException();
}

QCoro::Task<void> SecureAccountBranchStore::remove(QString userId) {
    const SecureStorage storage = storage_;
    const QString key = accountPrefix_ + userId;
    try {
        auto removing = storage.remove(key);
        co_await removing;
    } catch (...) {
        throw QuorvelVaultBranchStoreException();
    }
}

QCoro::Task<std::optional<SecretBytes>> SecureAccountBranchStore::readPairing(QString userId, QString vaultId) {
    static const QRegularExpression vaultIdForm(QStringLiteral("^[0-9a-f]{32}$"));
    // Only lower-case hex passes; upper case is refused, not folded. Neither id form admits a dot,
    // so the dots in the key separate its parts without ambiguity.
    if (!vaultIdForm.match(vaultId).hasMatch()) throw FormatError(QStringLiteral("Invalid pairing Vault."));
    // The key is built only from a user id of the backend's own form.
    static const QRegularExpression userIdForm(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"));
    if (!userIdForm.match(userId).hasMatch()) throw FormatError(QStringLiteral("Invalid pairing account."));
    const SecureStorage storage = storage_;
    const QString key = pairingPrefix_ + userId + QLatin1Char('.') + vaultId;
    auto reading = storage.read(key);
    std::optional<QString> text = co_await reading;
    if (!text) co_return std::nullopt;
    JsonObject entry;
    try {
        entry = parseJson(text->toUtf8()).asObject();
    } catch (...) {
        // The wipe is needed here too, because the throw skips the one after the block.
        wipeText(*text);
        throw FormatError(QStringLiteral("Invalid pairing branch."));
    }
    wipeText(*text);
    const JsonValue* version = entry.find(u"v");
    const JsonValue* vault = entry.find(u"vaultId");
    const JsonValue* branch = entry.find(u"branch");
    // Three members with all three names found leaves no room for an unknown one: a fourth member
    // or "v":2 fails. Each pointer is tested before it is used, and the Vault comparison below
    // runs only on a well-shaped entry.
    const bool shaped = entry.size() == 3 && version && version->isInteger() && version->asInteger() == 1 && vault &&
                        vault->isString() && branch && branch->isString();
    if (!shaped || vault->asString() != vaultId) {
        throw FormatError(QStringLiteral("Pairing branch belongs to another Vault."));
    }
    std::optional<SecretBytes> secret = decodeBranch(branch->asString());
    if (!secret) throw FormatError(QStringLiteral("Invalid pairing branch."));
    co_return secret;
}

}  // namespace quorvel
