// Importing a 30 MiB PDF into the Vault and reading it back, against a bare
// OpenSSL AES-256-GCM pass over the same bytes, and the memory it takes.
//
//   Vault:     VaultRepository::importPdf of the file (read, seal, write and flush
//              the sealed file, commit the manifest through its next and backup
//              files), then readPdf of the new document (read, open, check).
//   Reference: one AES-256-GCM encryption and one decryption of the same bytes in
//              memory with OpenSSL's EVP interface, nothing else, each timed apart.
//
// The two run in one go, interleaved; the counters give the medians, the Vault's
// throughput relative to the bare cipher's (the bar is 0.5 or more): import and read
// against the bare seal and open (`throughput_ratio`; the best rounds' ratio besides,
// for a busy machine), and each operation against its own pass (`import_ratio` against
// the seal, `read_ratio` against the open); and the peak
// resident memory of import and read above the idle size, in documents (the bar is
// under 4). The Vault lives in a private folder under QUORVEL_BENCH_DIR, or under
// the current directory (a real disk: a flush on tmpfs costs nothing).

#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/vault/vault_repository.h"
#include "bench/app/bench_support.h"
#include "tests/app/test_support.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

constexpr std::size_t kDocumentBytes = 30u << 20;
constexpr int kRounds = 15;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct BarePass {
    double sealSeconds;
    double openSeconds;
};

// One encryption and one decryption with nothing around them but the buffers, each
// timed on its own.
BarePass bareCipherPass(const std::vector<unsigned char>& plaintext, std::vector<unsigned char>& sealed,
                        std::vector<unsigned char>& opened) {
    static const unsigned char key[32] = {1, 2, 3};
    static const unsigned char nonce[12] = {4, 5, 6};
    unsigned char tag[16];
    int length = 0;
    auto start = Clock::now();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce);
    EVP_EncryptUpdate(context, sealed.data(), &length, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(context, sealed.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(context);
    const double sealSeconds = secondsSince(start);
    start = Clock::now();
    context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce);
    EVP_DecryptUpdate(context, opened.data(), &length, sealed.data(), static_cast<int>(plaintext.size()));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag);
    const bool authentic = EVP_DecryptFinal_ex(context, opened.data() + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    const double openSeconds = secondsSince(start);
    if (!authentic || std::memcmp(opened.data(), plaintext.data(), plaintext.size()) != 0) {
        throw std::runtime_error("the bare pass does not round-trip");
    }
    return {sealSeconds, openSeconds};
}

struct VaultRun {
    double importSeconds;
    double readSeconds;
    qint64 peakAboveIdleKilobytes;
};

VaultRun importAndRead(VaultRepository& repository, const QString& path, const QByteArray& expected) {
    const qint64 idle = bench::statusKilobytes("VmRSS");
    const bool reset = bench::resetPeakMemory();
    auto start = Clock::now();
    const VaultDocument document = testing::runTask(repository.importPdf(path, std::nullopt, QStringLiteral("grande")));
    const double importSeconds = secondsSince(start);
    start = Clock::now();
    const SecretBytes plaintext = testing::runTask(repository.readPdf(document.id));
    const double readSeconds = secondsSince(start);
    const qint64 peak = reset ? bench::statusKilobytes("VmHWM") : -1;
    if (plaintext.view() != expected) throw std::runtime_error("the Vault does not round-trip");
    testing::runTask(repository.deleteDocument(document.id));
    return {importSeconds, readSeconds, peak < 0 ? -1 : peak - idle};
}

void BM_Vault30MebibyteImportAndReadVersusBareCipher(benchmark::State& state) {
    const QString base = qEnvironmentVariableIsSet("QUORVEL_BENCH_DIR") ? qEnvironmentVariable("QUORVEL_BENCH_DIR")
                                                                          : QDir::currentPath();
    QTemporaryDir work(base + QStringLiteral("/bench-vault-XXXXXX"));
    if (!work.isValid()) {
        state.SkipWithError("cannot make the work folder");
        return;
    }
    const QByteArray content = testing::toByteArray(testing::pdfBytes(kDocumentBytes, 7));
    const QString path = work.filePath(QStringLiteral("grande.pdf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            state.SkipWithError("cannot write the PDF");
            return;
        }
    }
    testing::VaultHarness device;  // secret store and derivation of a test device
    VaultRepositoryOptions options;
    options.secretBackend = device.backend;
    options.keyDerivation = device.derivation.function();
    VaultRepository repository(work.filePath(QStringLiteral("vault")), std::move(options));
    testing::runTask(repository.createPin(QStringLiteral("1234")));

    std::vector<unsigned char> plaintext(content.begin(), content.end());
    std::vector<unsigned char> sealed(plaintext.size()), opened(plaintext.size());
    // Warm-up: the thread pool, the page cache and the cipher's tables.
    bareCipherPass(plaintext, sealed, opened);
    importAndRead(repository, path, content);

    std::vector<double> bare, bareSeals, bareOpens, vault, imports, reads;
    qint64 peakAboveIdle = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const BarePass pass = bareCipherPass(plaintext, sealed, opened);
            bareSeals.push_back(pass.sealSeconds);
            bareOpens.push_back(pass.openSeconds);
            bare.push_back(pass.sealSeconds + pass.openSeconds);
            const VaultRun run = importAndRead(repository, path, content);
            imports.push_back(run.importSeconds);
            reads.push_back(run.readSeconds);
            vault.push_back(run.importSeconds + run.readSeconds);
            peakAboveIdle = std::max(peakAboveIdle, run.peakAboveIdleKilobytes);
        }
    }
    const double megabytes = static_cast<double>(kDocumentBytes) / 1e6;
    const double bareSeconds = bench::median(bare), vaultSeconds = bench::median(vault);
    state.counters["document_MB"] = megabytes;
    state.counters["bare_s"] = bareSeconds;
    state.counters["bare_seal_s"] = bench::median(bareSeals);
    state.counters["bare_open_s"] = bench::median(bareOpens);
    state.counters["vault_s"] = vaultSeconds;
    state.counters["import_s"] = bench::median(imports);
    state.counters["read_s"] = bench::median(reads);
    state.counters["bare_MB_per_s"] = megabytes / bareSeconds;
    state.counters["vault_MB_per_s"] = megabytes / vaultSeconds;
    // Import and read (one seal and one open) against the bare seal and open.
    state.counters["throughput_ratio"] = bareSeconds / vaultSeconds;
    // Each operation against its own cipher pass: the import against the bare seal, the
    // read against the bare open.
    state.counters["import_ratio"] = bench::median(bareSeals) / bench::median(imports);
    state.counters["read_ratio"] = bench::median(bareOpens) / bench::median(reads);
    // The best rounds of each side: steadier than the medians on a busy machine.
    state.counters["best_throughput_ratio"] =
        *std::min_element(bare.begin(), bare.end()) / *std::min_element(vault.begin(), vault.end());
    state.counters["peak_above_idle_documents"] =
        static_cast<double>(peakAboveIdle) * 1024.0 / static_cast<double>(kDocumentBytes);
}
BENCHMARK(BM_Vault30MebibyteImportAndReadVersusBareCipher)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
