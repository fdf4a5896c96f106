#include "app/data/content_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "app/core/errors.h"

namespace quorvel {

// OpenSSL rather than QCryptographicHash: it uses the processor's SHA instructions,
// which makes hashing several times faster on the large documents imports stream.
struct ContentHasher::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

namespace {
[[noreturn]] void digestFailed() {
    throw PlatformCallError(QStringLiteral("sha256"), QStringLiteral("No se pudo calcular el resumen SHA-256"));
}
}  // namespace

ContentHasher::ContentHasher() : context_(std::make_unique<Context>()) {
    if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1) digestFailed();
}

ContentHasher::~ContentHasher() {
    context_.reset();
    // OpenSSL keeps state per thread until the thread ends; the workers of Qt's thread
    // pool live on past the last hash (past the end of a test, too), so give it back now.
    OPENSSL_thread_stop();
}

void ContentHasher::add(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    if (EVP_DigestUpdate(context_->digest.get(), bytes.data(), static_cast<std::size_t>(bytes.size())) != 1) {
        digestFailed();
    }
}

QString ContentHasher::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->digest.get(), digest, &length) != 1) digestFailed();
    static constexpr char kHex[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(length) * 2, Qt::Uninitialized);
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = QLatin1Char(kHex[digest[i] >> 4]);
        text[2 * i + 1] = QLatin1Char(kHex[digest[i] & 0x0F]);
    }
    return text;
}

QString sha256OfFile(FileSystem& fileSystem, const QString& path) {
    ContentHasher hasher;
    fileSystem.readFileChunks(path, [&hasher](QByteArrayView chunk) { hasher.add(chunk); });
    return hasher.finishHex();
}

}  // namespace quorvel
