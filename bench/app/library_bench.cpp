// The library index at scale: loading a library of 10,000 documents, and committing
// one change to it, each compared with the floor set by other means.
//
//   Load:   DocumentRepository::load against
//           python3 -c 'import json,sys; json.load(open(sys.argv[1]))' library.json
//   Commit: serialising the lists and the commit protocol against writing the same
//           bytes to a temporary file, flushing it and renaming it over the target.
//
// Each comparison runs both sides in one go, interleaved, and reports the medians and
// their ratio as counters. The library is built under the current directory (a real
// disk: a flush on tmpfs costs nothing and would flatter the protocol).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "app/data/document_repository.h"
#include "app/data/library_index.h"
#include "app/data/library_index_commit.h"
#include "app/data/library_scan.h"
#include "bench/app/bench_support.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

constexpr int kDocuments = 10000;
constexpr int kFolders = 60;
// An odd count makes the median a real middle sample, the eleventh of 21. The commit benchmark
// also uses the round as a document index, so this must not exceed kDocuments.
constexpr int kRounds = 21;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


// Draws from the global generator, which has no fixed seed here, so ids differ from run to run
// while the sizes stay the same.
QString randomHex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    QString text(digits, QLatin1Char('0'));
    for (int i = 0; i < digits; ++i) text[i] = QLatin1Char(kHex[QRandomGenerator::global()->bounded(16)]);
    return text;
}

// A library as a user with many documents would have it: realistic names, dates with
// microseconds, some favourites, a third of the documents in folders.
struct BenchLibrary {
    // The X's are replaced with a unique suffix, and the folder is deleted with this object.
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/bench-library-XXXXXX")};
    QList<LibraryDocument> documents;
    QList<LibraryFolder> folders;

    BenchLibrary() {
        for (int i = 0; i < kFolders; ++i) {
            std::optional<QString> parent;
            // Folders 0 to 9 are at the top level and the other 50 sit one level below them;
            // folder 23 goes into folder 3. The parent is already in the list when its id is read.
            if (i >= 10) parent = folders[i % 10].id();
            folders.push_back(LibraryFolder(randomHex(32), QStringLiteral("Carpeta %1").arg(i), parent));
        }
        const std::int64_t base = DateTime::utc(2023, 1, 1).microsecondsSinceEpoch();
        QDir().mkpath(dir.path() + QStringLiteral("/documents"));
        for (int i = 0; i < kDocuments; ++i) {
            const QString id = randomHex(64);
            // Import times step by one hour and 123 microseconds, opening times by 3700 seconds
            // and 457 microseconds, so a document is never opened before its import. Document 2 is
            // imported at 02:00:00.000246 and opened at 02:03:20.000914.
            const DateTime imported = DateTime::fromMicrosecondsSinceEpoch(base + std::int64_t{i} * 3'600'000'123);
            const DateTime opened = DateTime::fromMicrosecondsSinceEpoch(base + std::int64_t{i} * 3'700'000'457);
            std::optional<QString> folder;
            // Both 3 and 60 divide evenly here, so the chosen folder number is also a multiple of
            // 3: the filed documents share 20 of the 60 folders, about 167 in each.
            if (i % 3 == 0) folder = folders[i % kFolders].id();
            documents.push_back(LibraryDocument(id, id, QStringLiteral("Factura número %1 de mayo — cliente Ñandú.pdf").arg(i),
                                                imported, opened, i % 17 == 0, folder, i % 5 != 0));
            // Opening for writing is enough to create an empty file under the document's id;
            // nothing is written to it.
            QFile file(dir.path() + QStringLiteral("/documents/") + id + QStringLiteral(".pdf"));
            file.open(QIODevice::WriteOnly);
        }
        // The index is flushed and closed when this local object goes out of scope at the end of
        // the constructor, before a benchmark can read it.
        QFile index(dir.path() + QStringLiteral("/library.json"));
        index.open(QIODevice::WriteOnly);
        index.write(library_index::serialize(documents, folders));
    }
};

// Built on the first call and then shared by the benchmarks, so the 10,000 files are created once
// per process. The folder is removed when the static object is destroyed at exit.
BenchLibrary& library() {
    static BenchLibrary instance;
    return instance;
}

// Completes at once for any path, so document checking adds no real work to the timings; the files
// are empty anyway.
QCoro::Task<void> noValidation(QString) { co_return; }

// Uses a new repository on each call, so nothing loaded earlier is reused. The clock stops before
// the count check, which throws if the load did not yield all the documents.
double timeLoad(const QString& root) {
    const auto start = Clock::now();
    DocumentRepository repository(root, noValidation);
    testing::runTask(repository.load());
    const double elapsed = millisecondsSince(start);
    if (repository.documents().size() != kDocuments) throw std::runtime_error("load lost documents");
    return elapsed;
}

// Covers starting the process and the interpreter, the parse and the exit. The wait has no time
// limit, and a failed start or a non-zero exit code throws, so a broken run can't enter the
// median.
double timePython(const QString& file) {
    const auto start = Clock::now();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import json,sys; json.load(open(sys.argv[1]))"), file});
    if (!python.waitForFinished(-1) || python.exitCode() != 0) throw std::runtime_error("python3 failed");
    return millisecondsSince(start);
}

// The json.load call alone, timed inside one interpreter (no start-up).
double pythonParseOnlyMedian(const QString& file) {
    // The script takes the round count through %1 and prints its median in milliseconds. Each
    // sample includes opening and reading the file as well as parsing it.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys,time,statistics\n"
                                 "t=[]\n"
                                 "for _ in range(%1):\n"
                                 "  s=time.perf_counter(); json.load(open(sys.argv[1])); t.append(time.perf_counter()-s)\n"
                                 "print(statistics.median(t)*1000)")
                      .arg(kRounds),
                  file});
    python.waitForFinished(-1);
    return python.readAllStandardOutput().trimmed().toDouble();
}

// Alternating the two sides in each round spreads drift in machine load over both. A ratio below 1
// means the repository loads faster than a whole Python run.
void BM_LoadVersusPythonJsonLoad(benchmark::State& state) {
    BenchLibrary& lib = library();
    const QString root = lib.dir.path();
    const QString index = root + QStringLiteral("/library.json");
    std::vector<double> loads, pythons;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            loads.push_back(timeLoad(root));
            pythons.push_back(timePython(index));
        }
    }
    const double load = bench::median(loads), python = bench::median(pythons);
    state.counters["load_ms"] = load;
    state.counters["python_ms"] = python;
    state.counters["ratio"] = load / python;
    state.counters["python_parse_only_ms"] = pythonParseOnlyMedian(index);
    state.counters["index_MB"] = static_cast<double>(QFile(index).size()) / 1e6;
}
// The function runs its own 21 rounds, so one iteration is enough. The time reported for it covers
// both sides together; the comparison is in the counters.
BENCHMARK(BM_LoadVersusPythonJsonLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// Serialising happens inside the timed span, while timeRawWrite gets its bytes ready-made, so the
// commit ratio includes that cost.
double timeCommit(const QString& root, const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders) {
    const auto start = Clock::now();
    // What the repository's save does: serialise the lists, then the commit protocol.
    const QByteArray text = library_index::serialize(documents, folders);
    testing::runTask(commitLibraryIndex(localFileSystem(), LibraryPaths(root), text, {}));
    return millisecondsSince(start);
}

double timeRawWrite(const QString& directory, const QByteArray& bytes) {
    // The POSIX calls below need the path as encoded bytes. The temporary file shares the target's
    // folder, so the rename stays within one file system and replaces the target in one step.
    const QByteArray target = QFile::encodeName(directory + QStringLiteral("/raw.json"));
    const QByteArray temporary = target + ".tmp";
    const auto start = Clock::now();
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The order matters: || stops at the first failure, so the rename is reached only once the
    // bytes are written, flushed and closed. A short write counts as a failure.
    if (fd < 0 || ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size() ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0) {
        throw std::runtime_error("raw write failed");
    }
    return millisecondsSince(start);
}

void BM_CommitVersusRawWriteFlushRename(benchmark::State& state) {
    BenchLibrary& lib = library();
    const QString root = lib.dir.path();
    // Renames go into a copy, which leaves the shared library's list unchanged for the other
    // benchmarks.
    QList<LibraryDocument> documents = lib.documents;
    std::vector<double> commits, raws;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // One change per commit: a rename of one document.
            documents[round] = documents[round].copyWith(
                {.name = QStringLiteral("Renombrado %1.pdf").arg(round), .lastOpenedAt = {}, .isFavorite = {}});
            commits.push_back(timeCommit(root, documents, lib.folders));
            // The argument is serialised before timeRawWrite starts its clock, and from the same
            // lists, so both sides write the same content.
            raws.push_back(timeRawWrite(root, library_index::serialize(documents, lib.folders)));
        }
    }
    const double commit = bench::median(commits), raw = bench::median(raws);
    state.counters["commit_ms"] = commit;
    state.counters["raw_ms"] = raw;
    // Above 1, this is the cost of the commit over the bare write: 30 ms against 20 ms gives 1.5.
    state.counters["ratio"] = commit / raw;
}
BENCHMARK(BM_CommitVersusRawWriteFlushRename)->Iterations(1)->Unit(benchmark::kMillisecond);

// Parses from memory, with the text serialised once before the loop, so no disk access is
// measured. The byte count makes the report show throughput too.
void BM_ParseIndex(benchmark::State& state) {
    const QByteArray text = library_index::serialize(library().documents, library().folders);
    for (auto _ : state) benchmark::DoNotOptimize(library_index::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseIndex)->Unit(benchmark::kMillisecond);

// Here the benchmark library picks the iteration count and uses its own clock, so the count check
// and the repository's destruction are included. The value timeLoad returns is only kept from
// being optimised away.
void BM_Load(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(timeLoad(library().dir.path()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Measures the folder scan by itself; the paths, and the library if it doesn't exist yet, are made
// before the loop.
void BM_ScanLibrary(benchmark::State& state) {
    const LibraryPaths paths(library().dir.path());
    for (auto _ : state) benchmark::DoNotOptimize(scanLibrary(*localFileSystem(), paths));
}
BENCHMARK(BM_ScanLibrary)->Unit(benchmark::kMillisecond);

// Serialises in memory without writing. This is the first step of timeCommit, so comparing the two
// shows how much of a commit is spent on the protocol.
void BM_SerializeIndex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library_index::serialize(library().documents, library().folders));
}
BENCHMARK(BM_SerializeIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
