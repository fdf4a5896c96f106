// Importing a 500 MB PDF into the library against `sha256sum` on the same file, and
// the memory the import needs.
//
//   Import:    DocumentRepository::importStream of the file (copy into the staging
//              file with hashing, flush, the PDF check with Qt PDF, the move and the
//              index commit), into a fresh library each round.
//   Reference: sha256sum FILE.
//
// The two run in one go, interleaved, from the page cache alike; the counters give
// the medians, the import's throughput relative to sha256sum's (the bar is 0.8 or
// more) and the import's peak resident memory above the process's idle size (the bar
// is under 64 MB). The 500 MB file is made when the benchmark starts, in a private
// folder (random name, mode 0700) under the current directory (a real disk, since a
// flush on tmpfs costs nothing), and deleted at the end.

#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "app/data/document_repository.h"
#include "app/data/library_pdf_check.h"
#include "bench/app/bench_support.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

constexpr qint64 kStreamBytes = 500LL * 1000 * 1000;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}


// A one-page PDF with a correct cross-reference table, followed by an incremental
// update that adds one stream of `streamBytes` pseudo-random bytes.
void writeLargePdf(const QString& path, qint64 streamBytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot create the PDF");
    const QByteArray objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
    QByteArray head = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < 3; ++i) {
        offsets << head.size();
        head += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype firstXref = head.size();
    head += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) head += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    head += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(firstXref) + "\n%%EOF\n";
    const qint64 streamObject = head.size();
    head += "4 0 obj\n<< /Length " + QByteArray::number(streamBytes) + " >>\nstream\n";
    file.write(head);

    std::vector<quint32> chunk(std::size_t{1} << 18);  // 1 MiB
    QRandomGenerator generator(20240501);
    generator.fillRange(chunk.data(), static_cast<qsizetype>(chunk.size()));
    const qint64 chunkBytes = static_cast<qint64>(chunk.size() * sizeof(quint32));
    for (qint64 left = streamBytes; left > 0; left -= chunkBytes) {
        // Each chunk differs from the last, so no layer below can take a shortcut.
        chunk[0] = static_cast<quint32>(left);
        file.write(reinterpret_cast<const char*>(chunk.data()), std::min(left, chunkBytes));
    }
    QByteArray tail = "\nendstream\nendobj\n";
    const qint64 secondXref = file.pos() + tail.size();
    tail += "xref\n0 1\n0000000000 65535 f \n4 1\n" + QByteArray::number(streamObject).rightJustified(10, '0') +
            " 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R /Prev " + QByteArray::number(firstXref) + " >>\nstartxref\n" +
            QByteArray::number(secondXref) + "\n%%EOF\n";
    file.write(tail);
    if (!file.flush()) throw std::runtime_error("cannot write the PDF");
}

struct Sha256sumRun {
    double seconds;
    QString hash;
};

Sha256sumRun runSha256sum(const QString& path) {
    const auto start = Clock::now();
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) throw std::runtime_error("sha256sum failed");
    const double seconds = secondsSince(start);
    return {seconds, QString::fromLatin1(process.readAllStandardOutput().left(64))};
}

struct ImportRun {
    double seconds;
    qint64 peakAboveIdleKilobytes;
    QString id;
};

// One import into a fresh library under `work`.
ImportRun runImport(const QString& work, const QString& path) {
    QTemporaryDir root(work + QStringLiteral("/library-XXXXXX"));
    DocumentRepository repository(root.path(), checkLibraryPdf);
    testing::runTask(repository.load());
    const qint64 idle = bench::statusKilobytes("VmRSS");
    const bool reset = bench::resetPeakMemory();
    const auto start = Clock::now();
    const LibraryDocument document =
        testing::runTask(repository.importStream(ByteSource::file(path), QStringLiteral("grande.pdf")));
    const double seconds = secondsSince(start);
    const qint64 peak = reset ? bench::statusKilobytes("VmHWM") : -1;
    return {seconds, peak < 0 ? -1 : peak - idle, document.id()};
}

void BM_Import500MegabytePdfVersusSha256sum(benchmark::State& state) {
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-import-XXXXXX"));
    if (!work.isValid()) {
        state.SkipWithError("cannot make the work folder");
        return;
    }
    const QString path = work.filePath(QStringLiteral("grande.pdf"));
    writeLargePdf(path, kStreamBytes);
    const double megabytes = static_cast<double>(QFile(path).size()) / 1e6;

    // Warm-up: the thread pool, Qt PDF and the page cache, before "idle" is measured.
    runSha256sum(path);
    runImport(work.path(), path);

    std::vector<double> imports, sums;
    qint64 peakAboveIdle = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Sha256sumRun sum = runSha256sum(path);
            const ImportRun import = runImport(work.path(), path);
            if (import.id != sum.hash) {
                state.SkipWithError("the import's id is not the file's SHA-256");
                return;
            }
            sums.push_back(sum.seconds);
            imports.push_back(import.seconds);
            peakAboveIdle = std::max(peakAboveIdle, import.peakAboveIdleKilobytes);
        }
    }
    const double import = bench::median(imports), sum = bench::median(sums);
    state.counters["file_MB"] = megabytes;
    state.counters["import_s"] = import;
    state.counters["sha256sum_s"] = sum;
    state.counters["import_MB_per_s"] = megabytes / import;
    state.counters["sha256sum_MB_per_s"] = megabytes / sum;
    state.counters["throughput_ratio"] = sum / import;
    state.counters["peak_above_idle_MB"] = static_cast<double>(peakAboveIdle) / 1024.0;
}
BENCHMARK(BM_Import500MegabytePdfVersusSha256sum)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
