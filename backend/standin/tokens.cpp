/*
 * Makes and checks HS256 JSON Web Tokens, and supplies the random values, digests and
 * constant-time comparison that go with them. Signing and verifying use the same secret, so a
 * token verifies under a signer that holds the same bytes. Verification checks the signature over
 * the received text before it parses any JSON, and it reports a refusal as an empty result. The
 * random helpers throw when the generator fails, so callers get no partly filled value.
 */
#include "tokens.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace standin {

namespace {

// Limit on the whole token in bytes, tested before any decoding or hashing; a token of exactly
// 8192 bytes still passes.
constexpr qsizetype kMaxTokenLength = 8192;

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Strict unpadded base64url: a character outside the alphabet or padding is refused.
std::optional<QByteArray> fromBase64Url(QByteArrayView text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    // Two or three leftover characters encode one or two bytes, but a single one holds six bits
    // and can't form a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    // The strict decoder wants the padding back.
    QByteArray padded = text.toByteArray();
    while (padded.size() % 4 != 0) padded.append('=');
    auto decoded = QByteArray::fromBase64Encoding(padded,
                                                  QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

}  // namespace

// The length check reads the member because the parameter has already been moved from.
TokenSigner::TokenSigner(QByteArray secret) : secret_(std::move(secret)) {
    if (secret_.size() < 32) throw std::invalid_argument("token secret too short");
}

QByteArray TokenSigner::sign(const QJsonObject& claims) const {
    static const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray signingInput = header + '.' + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray mac = QMessageAuthenticationCode::hash(signingInput, secret_, QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(mac);
}

std::optional<QJsonObject> TokenSigner::verify(QByteArrayView token, qint64 nowSeconds) const {
    if (token.isEmpty() || token.size() > kMaxTokenLength) return std::nullopt;
    const qsizetype first = token.indexOf('.');
    if (first < 0) return std::nullopt;
    const qsizetype second = token.sliced(first + 1).indexOf('.');
    if (second < 0) return std::nullopt;
    // The second index counts from just after the first dot. For "ab.cde.f", first is 2, second is
    // 3 and secondAt is 2 + 1 + 3 = 6.
    const qsizetype secondAt = first + 1 + second;
    if (token.sliced(secondAt + 1).contains('.')) return std::nullopt;

    // The MAC covers the encoded text as received, so verification never depends on serialising
    // the JSON the same way again.
    const QByteArrayView signingInput = token.first(secondAt);
    const auto signature = fromBase64Url(token.sliced(secondAt + 1));
    if (!signature) return std::nullopt;
    const QByteArray expected =
        QMessageAuthenticationCode::hash(signingInput.toByteArray(), secret_, QCryptographicHash::Sha256);
    if (!equalSecrets(*signature, expected)) return std::nullopt;

    const auto header = fromBase64Url(token.first(first));
    const auto payload = fromBase64Url(token.sliced(first + 1, second));
    if (!header || !payload) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument headerDocument = QJsonDocument::fromJson(*header, &error);
    if (error.error != QJsonParseError::NoError || !headerDocument.isObject()) return std::nullopt;
    // The MAC above is HMAC-SHA256 whatever the header says. A missing or non-string "alg" reads
    // as an empty string and is refused too.
    if (headerDocument.object().value(QLatin1String("alg")).toString() != QLatin1String("HS256")) return std::nullopt;
    const QJsonDocument payloadDocument = QJsonDocument::fromJson(*payload, &error);
    if (error.error != QJsonParseError::NoError || !payloadDocument.isObject()) return std::nullopt;
    QJsonObject claims = payloadDocument.object();
    const QJsonValue exp = claims.value(QLatin1String("exp"));
    // The expiry second itself counts as expired: with "exp" 1000, the token passes at 999 and
    // fails at 1000.
    if (!exp.isDouble() || exp.toDouble() <= double(nowSeconds)) return std::nullopt;
    return claims;
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // The buffer starts uninitialised, so it may be returned only after RAND_bytes reports success
    // with 1.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}

QByteArray randomToken(int count) { return base64Url(randomBytes(count)); }

QByteArray randomCode() {
    // Rejection sampling keeps the eight digits uniform.
    for (;;) {
        const QByteArray bytes = randomBytes(4);
        const quint32 value = (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) |
                              (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3]));
        // 4200000000 is 42 times 100000000, so each code has exactly 42 source values. Keeping the
        // rest of the 32-bit range would give codes up to 94967295 a 43rd. About 2% of draws are
        // repeated.
        if (value >= 4200000000u) continue;
        // Padding keeps leading zeros: 1200000042 leaves 42, which becomes "00000042".
        return QByteArray::number(value % 100000000u).rightJustified(8, '0');
    }
}

QByteArray sha256Hex(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray sha256Base64Url(QByteArrayView data) {
    return base64Url(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

bool equalSecrets(QByteArrayView a, QByteArrayView b) {
    // CRYPTO_memcmp takes one length for both buffers, so the sizes must match first. In verify
    // this also refuses a signature that doesn't decode to 32 bytes.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

}  // namespace standin
