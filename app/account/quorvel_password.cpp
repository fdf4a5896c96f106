/*
 * Turns an e-mail address, a password and a project URL into two secrets, and checks what users
 * type. The address and the URL's origin are hashed into a salt; Argon2id stretches the password
 * with it into one master key, and HKDF splits that key, by label, into the login credential and
 * the Vault branch. The steps must stay deterministic, because equal input has to give equal
 * secrets at each sign-in. The asynchronous entry runs the synchronous one on a worker and hands
 * over its result.
 */
#include "app/account/quorvel_password.h"

#include <QRegularExpression>
#include <cstring>
#include <memory>
#include <QUrl>
#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_password_labels.h"
#include "app/core/background.h"

namespace quorvel {
namespace {

using namespace password_labels;

// Writes kKeyLength bytes, so out must have room for 32. The info label goes in without its
// terminating zero, unlike the salt label.
void hkdfSha256(const SecretBytes& key, const QByteArray& salt, const char* info, std::uint8_t* out) {
    SecretBytes derived = quorvel::hkdfSha256(key, salt, QByteArrayView(info, qsizetype(std::strlen(info))), kKeyLength);
    std::memcpy(out, derived.data(), kKeyLength);
}

}  // namespace

SecretBytes hkdfSha256(const SecretBytes& key, QByteArrayView salt, QByteArrayView info, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) throw StateError(QStringLiteral("HKDF is unavailable"));
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!context) throw StateError(QStringLiteral("HKDF is unavailable"));
    // The entries point into the caller's key, salt and info without copying them, so these must
    // stay alive until the derive call returns. No mode is set, which leaves HKDF at its default
    // of extract followed by expand.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          std::size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          std::size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes out(length);
    const int ok = EVP_KDF_derive(context, out.data(), length, params);
    // Freed before the result is checked, so a failed derivation releases the context too.
    EVP_KDF_CTX_free(context);
    if (ok != 1) throw StateError(QStringLiteral("HKDF failed"));
    return out;
}

void QuorvelPasswordMaterial::destroy() {
    vaultBranch.wipe();
    wipeText(authPassword);
}

QString QuorvelPasswordDerivation::normalizedOrigin(const QString& projectUrl) {
    const QUrl url(projectUrl.trimmed());
    const QString scheme = url.scheme().toLower();
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int port = url.port();
    // QUrl gives -1 for an absent port. Under https, 443 is dropped and 8443 kept, so both
    // spellings of one origin lead to the same salt; with a scheme other than http or https an
    // explicit port stays.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    if (port >= 0 && port != defaultPort) origin += QLatin1Char(':') + QString::number(port);
    return origin.toLower();
}

QByteArray QuorvelPasswordDerivation::salt(const QString& normalizedEmail, const QString& normalizedOrigin) {
    QByteArray input(kSaltLabel, sizeof(kSaltLabel));  // with its zero byte
    input += normalizedOrigin.toUtf8();
    // The zero byte marks where the origin ends; without it "ab" with "c" and "a" with "bc" would
    // hash alike.
    input += '\0';
    input += normalizedEmail.toUtf8();
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.constData()), std::size_t(input.size()), digest);
    QByteArray result(reinterpret_cast<const char*>(digest), kSaltLength);
    wipeMemory(digest, sizeof digest);
    return result;
}

QuorvelPasswordMaterial QuorvelPasswordDerivation::deriveNow(const QString& email, const QString& password,
                                                             const QString& projectUrl) {
    // Only the address is normalised; the password is taken as typed, so a trailing space in it
    // changes both secrets.
    const QString normalizedEmail = email.trimmed().toLower();
    QByteArray passwordBytes = password.toUtf8();
    QByteArray saltBytes = salt(normalizedEmail, normalizedOrigin(projectUrl));
    SecretBytes master(kKeyLength);
    SecretBytes credential(kKeyLength);
    SecretBytes branch(kKeyLength);
    QByteArray encoded;
    // Leaves out the branch, which on success has already moved into the result; the catch block
    // wipes it itself.
    auto wipeAll = [&] {
        wipeMemory(passwordBytes.data(), std::size_t(passwordBytes.size()));
        wipeMemory(saltBytes.data(), std::size_t(saltBytes.size()));
        wipeMemory(encoded.data(), std::size_t(encoded.size()));
        master.wipe();
        credential.wipe();
    };
    try {
        const int status = argon2id_hash_raw(kArgonIterations, kArgonMemoryKiB, kArgonParallelism,
                                             passwordBytes.constData(), std::size_t(passwordBytes.size()),
                                             saltBytes.constData(), std::size_t(saltBytes.size()), master.data(),
                                             master.size());
        if (status != ARGON2_OK) throw StateError(QStringLiteral("Argon2id failed"));
        // Both calls share key and salt, so the info label alone keeps the two outputs apart.
        // Knowing the credential, which is presented to the backend, does not yield the branch.
        hkdfSha256(master, saltBytes, kCredentialInfo, credential.data());
        hkdfSha256(master, saltBytes, kBranchInfo, branch.data());
        QByteArray raw = exposedCopy(credential);
        // 32 bytes are 256 bits, which at six bits a character take 43 characters without padding,
        // or 47 with the prefix.
        encoded = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        wipeMemory(raw.data(), std::size_t(raw.size()));
        QuorvelPasswordMaterial material;
        material.authPassword = QLatin1String(kCredentialPrefix) + QString::fromLatin1(encoded);
        material.vaultBranch = std::move(branch);
        wipeAll();
        return material;
    } catch (...) {
        wipeAll();
        branch.wipe();
        throw;
    }
}

QCoro::Task<QuorvelPasswordMaterial> QuorvelPasswordDerivation::derive(QString email, QString password,
                                                                       QString projectUrl) const {
    // The worker hands the material over by a shared handle: results of workers are
    // copied, key material is not.
    auto deriving = inBackground([email, password, projectUrl]() mutable {
        // OpenSSL keeps state per thread; a pool thread outlives this job, so the
        // state is released here rather than left until the thread ends.
        struct ThreadStateRelease {
            ~ThreadStateRelease() { OPENSSL_thread_stop(); }
        } release;
        // Runs after release is declared, so the thread state is dropped only once the derivation
        // has ended, also when it throws.
        auto material = std::make_shared<QuorvelPasswordMaterial>(deriveNow(email, password, projectUrl));
        wipeText(password);
        return material;
    });
    std::shared_ptr<QuorvelPasswordMaterial> derived = co_await deriving;
    wipeText(password);
    QuorvelPasswordMaterial material = std::move(*derived);
    co_return material;
}

bool QuorvelPasswordPolicy::isValid(const QString& password) {
    // Counts code points, so a character that takes two UTF-16 units counts once.
    const QList<uint> points = password.toUcs4();
    if (points.size() < 8 || points.size() > 128) return false;
    bool upper = false, lower = false, digit = false;
    for (const uint point : points) {
        const QChar::Category category = QChar::category(char32_t(point));
        upper |= category == QChar::Letter_Uppercase;
        lower |= category == QChar::Letter_Lowercase;
        // Digits of other scripts do not count: "Abcdefg1" passes, but not with an Arabic-Indic
        // digit in place of the 1.
        digit |= point >= '0' && point <= '9';
    }
    return upper && lower && digit;
}

QString checkedAccountEmail(const QString& email) {
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QString normalized = email.trimmed().toLower();
    if (normalized.size() > 254 || !pattern.match(normalized).hasMatch()) {
        throw QuorvelAccountException(QuorvelAccountErrorCode::invalidInput);
    }
    return normalized;
}

QString checkedAccountPassword(const QString& password) {
    if (!QuorvelPasswordPolicy::isValid(password)) throw QuorvelAccountException(QuorvelAccountErrorCode::weakPassword);
    return password;
}

QString checkedAccountName(const QString& name) {
    const QString trimmed = name.trimmed();
    // Checked after trimming, so a name of spaces alone is refused as empty.
    if (trimmed.isEmpty() || trimmed.size() > 80) throw QuorvelAccountException(QuorvelAccountErrorCode::invalidInput);
    for (const uint point : trimmed.toUcs4()) {
        if (point < 32 || point == 127) throw QuorvelAccountException(QuorvelAccountErrorCode::invalidInput);
    }
    return trimmed;
}

}  // namespace quorvel
