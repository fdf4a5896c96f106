// Importing a 30 MiB PDF into the Vault and reading it back, against the physical
// floor of each, and the memory it takes.
//
//   Vault:   VaultRepository::importPdf of the file (read, seal, write and flush the
//            sealed file, commit the manifest through its next and backup files),
//            then readPdf of the new document (read, open, check).
//   Floors:  the same work bare, with OpenSSL's EVP interface and plain system calls.
//            Import: the PDF read, sealed with AES-256-GCM, written into a new file of
//            the Vault's document folder and flushed, through buffers used again (the
//            cheapest memory there is: an import can stream). Read: that file read
//            into fresh memory from the system and opened there (a read hands out a
//            buffer it has not had before, and so must any bare read).
//
// All of them run in one go, interleaved, round by round; the counters give the
// medians and the bars as ratios of medians: `import_bar` = import / (bare seal + bare
// write and flush), at most 1.5; `import_bar_with_input` also counts the bare read of
// the PDF, which an import cannot skip either; `read_bar` = read / bare open, at most
// 1.5; and the peak resident memory of import and read above the idle size, in
// documents, under 4. For reference, `bare_open_warm_s` opens into buffers used again
// and `bare_open_heap_s` into memory of the C++ heap (which may hand back what it had).
// What fresh memory costs shows as `bare_open_s` - `bare_open_warm_s`. The Vault lives
// in a private folder under QUORVEL_BENCH_DIR, or under the current directory (a real
// disk: a flush on tmpfs costs nothing). Build it in Release.

#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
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

// Fresh anonymous memory, supplied in one call (as the Vault's secret buffers are).
class FreshPages {
public:
    explicit FreshPages(std::size_t size) : size_(size) {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot map fresh memory");
        data_ = static_cast<unsigned char*>(mapped);
    }
    ~FreshPages() { ::munmap(data_, size_); }
    FreshPages(const FreshPages&) = delete;
    FreshPages& operator=(const FreshPages&) = delete;
    unsigned char* get() const { return data_; }

private:
    unsigned char* data_;
    std::size_t size_;
};

// Reads the whole file into `buffer` (exactly `size` bytes).
void readWhole(const QString& path, unsigned char* buffer, std::size_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open a bare file");
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count <= 0) throw std::runtime_error("cannot read a bare file");
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
}

// AES-256-GCM over `size` bytes in place, the tag after them.
void sealInPlace(unsigned char* data, std::size_t size) {
    int length = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, kBareKey, kBareNonce);
    EVP_EncryptUpdate(context, data, &length, data, static_cast<int>(size));
    EVP_EncryptFinal_ex(context, data + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, data + size);
    EVP_CIPHER_CTX_free(context);
}

// Opens `size` bytes sealed in place (the tag after them); whether they authenticate.
bool openInPlace(unsigned char* data, std::size_t size) {
    int length = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, kBareKey, kBareNonce);
    EVP_DecryptUpdate(context, data, &length, data, static_cast<int>(size));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, data + size);
    const bool authentic = EVP_DecryptFinal_ex(context, data + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    return authentic;
}

// The sealed bytes written into a new file of the folder and flushed to the disk.
void writeAndFlush(const QString& path, const unsigned char* sealed, std::size_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the bare file");
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, sealed + written, size - written);
        if (count <= 0) throw std::runtime_error("cannot write the bare file");
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot flush the bare file");
}

struct BareRound {
    double input;       // the PDF read into a fresh buffer
    double seal;        // sealed there
    double writeFlush;  // written and flushed
    double open;        // read back into fresh memory and opened there
    double openWarm;    // the same into a buffer used again
    double openHeap;    // the same into memory of the C++ heap
};

// One bare import and read of the PDF at `source` through `bareFile`, which is gone afterwards.
BareRound bareRound(const QString& source, const QString& bareFile, const QByteArray& plaintext,
                    std::vector<unsigned char>& warm) {
    const std::size_t size = static_cast<std::size_t>(plaintext.size());
    BareRound round{};
    {
        auto start = Clock::now();
        readWhole(source, warm.data(), size);
        round.input = secondsSince(start);
        start = Clock::now();
        sealInPlace(warm.data(), size);
        round.seal = secondsSince(start);
        start = Clock::now();
        writeAndFlush(bareFile, warm.data(), size + 16);
        round.writeFlush = secondsSince(start);
    }
    auto check = [&](const unsigned char* opened, bool authentic) {
        if (!authentic || std::memcmp(opened, plaintext.constData(), size) != 0) {
            throw std::runtime_error("the bare pass does not round-trip");
        }
    };
    {
        const auto start = Clock::now();
        FreshPages buffer(size + 16);
        readWhole(bareFile, buffer.get(), size + 16);
        const bool authentic = openInPlace(buffer.get(), size);
        round.open = secondsSince(start);
        check(buffer.get(), authentic);
    }
    {
        const auto start = Clock::now();
        readWhole(bareFile, warm.data(), size + 16);
        const bool authentic = openInPlace(warm.data(), size);
        round.openWarm = secondsSince(start);
        check(warm.data(), authentic);
    }
    {
        const auto start = Clock::now();
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size + 16]);
        readWhole(bareFile, buffer.get(), size + 16);
        const bool authentic = openInPlace(buffer.get(), size);
        round.openHeap = secondsSince(start);
        check(buffer.get(), authentic);
    }
    QFile::remove(bareFile);
    return round;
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

    // The bare file lies in the folder of the Vault's sealed documents.
    const QString bareFile = work.filePath(QStringLiteral("vault/documents/bare.aead"));
    std::vector<unsigned char> warm(content.size() + 16);
    // Warm-up: the thread pool, the page cache and the cipher's tables.
    bareRound(path, bareFile, content, warm);
    importAndRead(repository, path, content);

    std::vector<double> inputs, seals, writes, floors, floorsWithInput, opens, warmOpens, heapOpens, imports,
        reads, importBars, readBars;
    qint64 peakAboveIdle = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const BareRound bare = bareRound(path, bareFile, content, warm);
            inputs.push_back(bare.input);
            seals.push_back(bare.seal);
            writes.push_back(bare.writeFlush);
            floors.push_back(bare.seal + bare.writeFlush);
            floorsWithInput.push_back(bare.input + bare.seal + bare.writeFlush);
            opens.push_back(bare.open);
            warmOpens.push_back(bare.openWarm);
            heapOpens.push_back(bare.openHeap);
            const VaultRun run = importAndRead(repository, path, content);
            imports.push_back(run.importSeconds);
            reads.push_back(run.readSeconds);
            importBars.push_back(run.importSeconds / (bare.seal + bare.writeFlush));
            readBars.push_back(run.readSeconds / bare.open);
            peakAboveIdle = std::max(peakAboveIdle, run.peakAboveIdleKilobytes);
        }
    }
    state.counters["document_MB"] = static_cast<double>(kDocumentBytes) / 1e6;
    state.counters["bare_input_read_s"] = bench::median(inputs);
    state.counters["bare_seal_s"] = bench::median(seals);
    state.counters["bare_write_flush_s"] = bench::median(writes);
    state.counters["bare_open_s"] = bench::median(opens);
    state.counters["bare_open_warm_s"] = bench::median(warmOpens);
    state.counters["bare_open_heap_s"] = bench::median(heapOpens);
    state.counters["import_s"] = bench::median(imports);
    state.counters["read_s"] = bench::median(reads);
    // The bars, as ratios of medians.
    state.counters["import_bar"] = bench::median(imports) / bench::median(floors);
    state.counters["import_bar_with_input"] = bench::median(imports) / bench::median(floorsWithInput);
    state.counters["read_bar"] = bench::median(reads) / bench::median(opens);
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
