// Speed and size of the writers against their bars, with processes timed whole:
//
//   bench_writers [FILE.pdf] [ROUNDS]
//
// 1. `pdfprobe compact IN OUT --recompress` against `qpdf --object-streams=generate
//    --recompress-flate --compression-level=9 IN OUT`: the ratio of the median
//    times must be at most 0.5 and our output no larger than qpdf's.
// 2. `pdfprobe set-title IN OUT TEXT` against `pdfprobe info IN` (open and page
//    count): the ratio of the median times must be at most 1.5.
// The two sides of each comparison run interleaved, round after round. FILE
// defaults to R's fullrefman.pdf (scripts/setup.sh --bench).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs a program with its output thrown away; the seconds it took, or a negative
// value when it failed.
double timed(const std::vector<std::string>& argv) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Comparison {
    std::vector<double> ours, theirs;
};

bool runRounds(Comparison& c, int rounds, const std::vector<std::string>& ours,
               const std::vector<std::string>& theirs) {
    for (int round = 0; round < rounds; ++round) {
        const double a = timed(ours);
        const double b = timed(theirs);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a command failed in round %d\n", round + 1);
            return false;
        }
        c.ours.push_back(a);
        c.theirs.push_back(b);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string input = argc > 1 ? argv[1] : "/usr/share/R/doc/manual/fullrefman.pdf";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!std::filesystem::exists(input)) {
        std::fprintf(stderr, "%s is missing (scripts/setup.sh --bench installs it)\n", input.c_str());
        return 2;
    }
    const std::string probe = QUORVEL_PDFPROBE;
    const auto dir = std::filesystem::temp_directory_path() / ("quorvel-bench-writers-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ours = (dir / "compact.pdf").string();
    const std::string theirs = (dir / "qpdf.pdf").string();
    const std::string titled = (dir / "titled.pdf").string();
    int status = 0;

    Comparison compact;
    if (!runRounds(compact, rounds, {probe, "compact", input, ours, "--recompress"},
                   {"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", input,
                    theirs}))
        return 1;
    const double compactRatio = median(compact.ours) / median(compact.theirs);
    const auto ourSize = std::filesystem::file_size(ours);
    const auto theirSize = std::filesystem::file_size(theirs);
    std::printf("== compact --recompress vs qpdf --object-streams=generate --recompress-flate --compression-level=9\n");
    std::printf("input: %s (%ju bytes), %d rounds\n", input.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(input)), rounds);
    std::printf("median seconds: pdfprobe %.3f, qpdf %.3f; ratio %.3f (bar 0.5: %s)\n", median(compact.ours),
                median(compact.theirs), compactRatio, compactRatio <= 0.5 ? "met" : "MISSED");
    std::printf("output bytes: pdfprobe %ju, qpdf %ju (bar: no larger: %s)\n", static_cast<std::uintmax_t>(ourSize),
                static_cast<std::uintmax_t>(theirSize), ourSize <= theirSize ? "met" : "MISSED");
    if (compactRatio > 0.5 || ourSize > theirSize) status = 1;

    Comparison title;
    if (!runRounds(title, rounds, {probe, "set-title", input, titled, "Benchmark title"}, {probe, "info", input}))
        return 1;
    const double titleRatio = median(title.ours) / median(title.theirs);
    std::printf("== set-title vs open + page count (pdfprobe info)\n");
    std::printf("median seconds: set-title %.4f, info %.4f; ratio %.3f (bar 1.5: %s)\n", median(title.ours),
                median(title.theirs), titleRatio, titleRatio <= 1.5 ? "met" : "MISSED");
    if (titleRatio > 1.5) status = 1;

    std::filesystem::remove_all(dir);
    return status;
}
