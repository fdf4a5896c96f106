#pragma once
// Signed access tokens (JSON Web Tokens, HMAC-SHA256 only) and the random secrets
// and digests of the sign-in service.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <optional>

namespace standin {

class TokenSigner {
public:
    // `secret` is at least 32 random bytes, made when the stand-in starts.
    explicit TokenSigner(QByteArray secret);

    QByteArray sign(const QJsonObject& claims) const;

    // The claims of a token this signer made that has not expired at `nowSeconds`;
    // none for anything else: another algorithm, a wrong signature, a malformed or
    // oversized token, claims without a numeric "exp".
    std::optional<QJsonObject> verify(QByteArrayView token, qint64 nowSeconds) const;

private:
    QByteArray secret_;
};

// `count` bytes from the operating system's random source.
QByteArray randomBytes(int count);
// Unpadded base64url of `count` random bytes.
QByteArray randomToken(int count);
// Eight random decimal digits.
QByteArray randomCode();
// Lower-case hex SHA-256.
QByteArray sha256Hex(QByteArrayView data);
// Unpadded base64url of SHA-256 (the S256 PKCE challenge of a verifier).
QByteArray sha256Base64Url(QByteArrayView data);
// Compares without an early exit.
bool equalSecrets(QByteArrayView a, QByteArrayView b);

}  // namespace standin
