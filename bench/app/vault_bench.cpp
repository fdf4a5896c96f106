// Importing a 30 MiB PDF into the Vault and reading it back, against the physical
// floor of each, and the memory it takes.
//
//   Vault:   VaultRepository::importPdf of the file (read, seal, write and flush the
//            sealed file, commit the manifest through its next and backup files),
//            then readPdf of the new document (read, open, check).
//   Floors:  a bare AES-256-GCM seal of the same bytes in memory with OpenSSL's EVP
//            interface; a bare write of the sealed bytes into a new file of the same
//            folder and its fsync (a crash-safe import can keep neither less); a bare
//            open: reading that file back and decrypting it.
//
// All of them run in one go, interleaved, round by round; the counters give the
// medians and the bars: `import_bar` = import / (bare seal + bare write and flush),
// at most 1.5; `read_bar` = read / bare open, at most 1.5; and the peak resident
// memory of import and read above the idle size, in documents, under 4. The Vault
// lives in a private folder under QUORVEL_BENCH_DIR, or under the current directory
// (a real disk: a flush on tmpfs costs nothing). Build it in Release.

#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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

const unsigned char kBareKey[32] = {1, 2, 3};
const unsigned char kBareNonce[12] = {4, 5, 6};

// One encryption with nothing around it but the buffers; the tag goes at the end of
// `sealed` as in a sealed object.
double bareSeal(const std::vector<unsigned char>& plaintext, std::vector<unsigned char>& sealed) {
    int length = 0;
    const auto start = Clock::now();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, kBareKey, kBareNonce);
    EVP_EncryptUpdate(context, sealed.data(), &length, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(context, sealed.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plaintext.size());
    EVP_CIPHER_CTX_free(context);
    return secondsSince(start);
}

// The sealed bytes written into a new file of the folder and flushed to the disk.
double bareWriteAndFlush(const QString& path, const std::vector<unsigned char>& sealed) {
    const auto start = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the bare file");
    std::size_t written = 0;
    while (written < sealed.size()) {
        const ssize_t count = ::write(fd, sealed.data() + written, sealed.size() - written);
        if (count <= 0) throw std::runtime_error("cannot write the bare file");
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot flush the bare file");
    return secondsSince(start);
}

// The bare file read back whole into `buffer` and decrypted into `opened`; removed
// afterwards when `remove`.
double bareOpenInto(const QString& path, const std::vector<unsigned char>& plaintext, unsigned char* buffer,
                    std::size_t size, unsigned char* opened, bool remove) {
    const auto start = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the bare file");
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count <= 0) throw std::runtime_error("cannot read the bare file");
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
    int length = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, kBareKey, kBareNonce);
    EVP_DecryptUpdate(context, opened, &length, buffer, static_cast<int>(plaintext.size()));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, buffer + plaintext.size());
    const bool authentic = EVP_DecryptFinal_ex(context, opened + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    const double seconds = secondsSince(start);
    if (!authentic || std::memcmp(opened, plaintext.data(), plaintext.size()) != 0) {
        throw std::runtime_error("the bare pass does not round-trip");
    }
    if (remove) QFile::remove(path);
    return seconds;
}

double bareOpen(const QString& path, const std::vector<unsigned char>& plaintext, std::vector<unsigned char>& buffer,
                std::vector<unsigned char>& opened) {
    return bareOpenInto(path, plaintext, buffer.data(), buffer.size(), opened.data(), true);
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

void BM_Vault30MebibyteImportAndReadVersusItsFloor(benchmark::State& state) {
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
    std::vector<unsigned char> sealed(plaintext.size() + 16), buffer(sealed.size()), opened(plaintext.size());
    // The bare file lies in the folder of the Vault's sealed documents.
    const QString bareFile = work.filePath(QStringLiteral("vault/documents/bare.aead"));
    auto bareRound = [&](double& seal, double& write, double& open, double& freshOpen) {
        seal = bareSeal(plaintext, sealed);
        write = bareWriteAndFlush(bareFile, sealed);
        // Into buffers the memory system has to supply afresh, as any real open's are.
        const auto start = Clock::now();
        std::unique_ptr<unsigned char[]> freshBuffer(new unsigned char[sealed.size()]);
        std::unique_ptr<unsigned char[]> freshOpened(new unsigned char[plaintext.size()]);
        freshOpen = secondsSince(start);
        freshOpen += bareOpenInto(bareFile, plaintext, freshBuffer.get(), sealed.size(), freshOpened.get(), false);
        open = bareOpen(bareFile, plaintext, buffer, opened);
    };
    // Warm-up: the thread pool, the page cache and the cipher's tables.
    double seal = 0, write = 0, open = 0, freshOpen = 0;
    bareRound(seal, write, open, freshOpen);
    importAndRead(repository, path, content);

    std::vector<double> bareSeals, bareWrites, bareFloors, bareOpens, freshOpens, imports, reads, importBars, readBars;
    qint64 peakAboveIdle = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            bareRound(seal, write, open, freshOpen);
            freshOpens.push_back(freshOpen);
            bareSeals.push_back(seal);
            bareWrites.push_back(write);
            bareFloors.push_back(seal + write);
            bareOpens.push_back(open);
            const VaultRun run = importAndRead(repository, path, content);
            imports.push_back(run.importSeconds);
            reads.push_back(run.readSeconds);
            importBars.push_back(run.importSeconds / (seal + write));
            readBars.push_back(run.readSeconds / open);
            peakAboveIdle = std::max(peakAboveIdle, run.peakAboveIdleKilobytes);
        }
    }
    state.counters["document_MB"] = static_cast<double>(kDocumentBytes) / 1e6;
    state.counters["bare_seal_s"] = bench::median(bareSeals);
    state.counters["bare_write_flush_s"] = bench::median(bareWrites);
    state.counters["bare_open_s"] = bench::median(bareOpens);
    // The bare open into fresh buffers: what page faults alone add on this machine.
    state.counters["bare_open_fresh_s"] = bench::median(freshOpens);
    state.counters["import_s"] = bench::median(imports);
    state.counters["read_s"] = bench::median(reads);
    // The bars, as ratios of medians: import against seal plus write-and-flush (at most
    // 1.5), read against the bare open (at most 1.5).
    state.counters["import_bar"] = bench::median(imports) / bench::median(bareFloors);
    state.counters["read_bar"] = bench::median(reads) / bench::median(bareOpens);
    // The same round by round (each Vault run against the floor measured beside it):
    // steadier when the disk's flush time wanders.
    state.counters["import_bar_paired"] = bench::median(importBars);
    state.counters["read_bar_paired"] = bench::median(readBars);
    state.counters["peak_above_idle_documents"] =
        static_cast<double>(peakAboveIdle) * 1024.0 / static_cast<double>(kDocumentBytes);
}
BENCHMARK(BM_Vault30MebibyteImportAndReadVersusItsFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
