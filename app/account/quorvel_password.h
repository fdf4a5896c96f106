#pragma once
// The password never reaches the backend as typed: from the e-mail address, the
// password and the project origin the device derives the password it presents
// (Argon2id, then HKDF-SHA256) and the account's 32-byte Vault branch secret. Also
// the password policy and the checks of e-mail addresses and display names.
//
// Lower-casing and Unicode categories come from Qt's own Unicode tables
// (QString::toLower, QChar::category), the one implementation every build uses.

#include <QCoroTask>
#include <QString>

#include "app/account/secret_text.h"

namespace quorvel {

struct QuorvelPasswordMaterial {
    // "pa1_" + 43 characters of unpadded base64url.
    QString authPassword;
    SecretBytes vaultBranch;

    // Zero-fills the branch secret and the derived password's characters.
    void destroy();
};

class QuorvelPasswordDerivation {
public:
    // On a worker thread; the result belongs to the caller, who destroys it.
    QCoro::Task<QuorvelPasswordMaterial> derive(QString email, QString password, QString projectUrl) const;
    // The same, in place (tests, workers). Intermediate buffers are wiped on every path.
    static QuorvelPasswordMaterial deriveNow(const QString& email, const QString& password, const QString& projectUrl);

    // "scheme://host[:port]" in lower case; the port only when it is not the scheme's
    // default.
    static QString normalizedOrigin(const QString& projectUrl);
    // The first 16 bytes of SHA-256(salt label, 0, origin, 0, e-mail).
    static QByteArray salt(const QString& normalizedEmail, const QString& normalizedOrigin);
};

// HKDF-SHA256 (RFC 5869) of `key` with `salt` and `info`: `length` bytes the caller
// owns. A failure of the library is a StateError.
SecretBytes hkdfSha256(const SecretBytes& key, QByteArrayView salt, QByteArrayView info, std::size_t length);

struct QuorvelPasswordPolicy {
    // 8 to 128 code points with an upper-case letter, a lower-case letter (any
    // script) and an ASCII digit.
    static bool isValid(const QString& password);
};

// Input checks of the account operations; each returns the normalised value or
// throws QuorvelAccountException.
// Trimmed and lower-cased, at most 254 UTF-16 units, "x@y.z" form; else invalidInput.
QString checkedAccountEmail(const QString& email);
// The policy; else weakPassword. The password is returned as typed.
QString checkedAccountPassword(const QString& password);
// Trimmed, 1 to 80 UTF-16 units, no control characters; else invalidInput.
QString checkedAccountName(const QString& name);

}  // namespace quorvel
