// A profile photo made from a 16,384 × 3,906 JPEG (the largest the pixel limit
// allows) against the reference: `djpeg -scale 1/8` and an area-average scale of its
// output to 512. The two run interleaved, each in a child process of its own, and
// the ratio of the median times is reported with the photo's peak memory.
//
//   bench_profile_photo [rounds]        (default 9)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include "app/account/profile_photo.h"
#include "pdf_editing/optimizer/jpeg_codec.h"

namespace {

// A photo-like picture: smooth gradients with grain, so the JPEG has realistic detail.
std::string makeInput(const std::string& path) {
    pdf::RasterImage image;
    image.width = 16384;
    image.height = 3906;
    image.channels = 3;
    // At 3 bytes a pixel this comes to 191,987,712 bytes.
    image.pixels.resize(std::size_t(image.width * image.height * 3));
    // The fixed seed gives the same grain, and so the same picture, on every run.
    std::mt19937 noise(7);
    for (std::int64_t y = 0; y < image.height; ++y) {
        for (std::int64_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.pixels.data() + (y * image.width + x) * 3;
            // One draw of 0 to 5 serves all three channels, so the grain shifts them together.
            const int grain = int(noise() % 6);
            p[0] = std::uint8_t((x * 255 / image.width + grain) % 256);
            p[1] = std::uint8_t((y * 255 / image.height + grain) % 256);
            // Diagonal bands, switching every 64 steps of x + y; with grain / 2 at most 2, the
            // values stay within 60 to 62 or 200 to 202.
            p[2] = std::uint8_t(((x + y) / 64 % 2 ? 200 : 60) + grain / 2);
        }
    }
    const pdf::Bytes jpeg = pdf::encodeJpeg(image, 85);
    std::printf("input: %zu bytes\n", jpeg.size());
    // The temporary stream closes at the end of this statement, so the file is flushed before a
    // child opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    return path;
}

QByteArray readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// The reference: djpeg at 1/8, its PPM read back and scaled to 512 on the long side.
int reference(const std::string& path) {
    const std::string command = "djpeg -scale 1/8 -pnm '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 1;
    std::string ppm;
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) ppm.append(buffer, n);
    // pclose waits for the shell and returns its status, so a djpeg that is absent or fails ends
    // here.
    if (pclose(pipe) != 0) return 1;
    int width = 0, height = 0, maxValue = 0, consumed = 0;
    // %n does not count towards the 3 conversions; it stores how many characters the header took.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3) return 1;
    pdf::RasterImage image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    // One whitespace byte separates header and pixels: after "P6\n2048 489\n255" consumed is 15
    // and the pixels start at offset 16.
    image.pixels.assign(ppm.begin() + consumed + 1, ppm.end());
    // The target comes from the full size, not from djpeg's rounded eighth.
    const auto [w, h] = quorvel::profilePhotoSize(16384, 3906);
    const pdf::RasterImage scaled = pdf::resizeAreaAverage(image, w, h);
    return scaled.width == 512 ? 0 : 1;
}

int ours(const std::string& path) {
    // The file is read inside the timed work, as djpeg also reads its own input.
    const QByteArray photo = quorvel::prepareProfilePhotoBytes(readFile(path));
    return photo.isEmpty() ? 1 : 0;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

Run inChild(int (*work)(const std::string&), const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    // _exit leaves the stdio buffers inherited from the parent unflushed; a plain exit could print
    // the "input:" line again.
    if (child == 0) _exit(work(path));
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also returns this one child's resource usage.
    wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    // The exit code means something only after a normal exit, so a child killed by a signal counts
    // as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a run failed\n");
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// Sorts its own copy and needs at least one value; an even count gives the upper middle, index 2
// of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvel-photo-bench-XXXXXX"));
    const std::string path = makeInput(folder.filePath(QStringLiteral("wide.jpg")).toStdString());
    std::vector<double> mine, theirs;
    long peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const Run a = inChild(ours, path);
        const Run b = inChild(reference, path);
        mine.push_back(a.seconds);
        theirs.push_back(b.seconds);
        // Only the photo's own runs count towards the peak, and the highest one is kept.
        peak = std::max(peak, a.peakKiB);
    }
    const double ratio = median(mine) / median(theirs);
    std::printf("profile photo of 16384x3906: median %.3f s, peak %.1f MB\n", median(mine), peak / 1024.0);
    std::printf("djpeg -scale 1/8 + scale to 512: median %.3f s\n", median(theirs));
    std::printf("ratio %.2f (bar: at most 1.5), peak memory bar: under 300 MB\n", ratio);
    return 0;
}
