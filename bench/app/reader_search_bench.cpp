// The reader's search over a 2,400-page manual, as the reader runs it (adapter,
// viewer, engine), against pdftotext reading the whole document's text, interleaved
// in one run: the time from the search's start to its first match shown and to its
// last match, and pdftotext's time for the whole file. Each search run builds a new
// viewer on the offscreen platform; the figures are the medians of the runs.
//   bench_reader_search [FILE] [TEXT] [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/pdf/pdf_reader_adapter.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "bench/app/bench_support.h"

namespace {

struct SearchTimes {
    double firstMatch = 0;
    double allMatches = 0;
    int matches = 0;
    int firstPage = 0;
};

SearchTimes searchOnce(const QString& path, const QString& text) {
    quorvel::PdfReaderAdapter adapter;
    std::unique_ptr<QWidget> widget(adapter.viewer(
        path, [](const quorvel::PdfPageTap&) { return false; }, {}, [] { return false; }));
    widget->resize(1280, 800);
    widget->show();
    if (!QTest::qWaitFor([&] { return adapter.zoomPercent() == 200.0; }, 60000)) {
        std::fprintf(stderr, "the document did not open within a minute\n");
        std::exit(1);
    }
    SearchTimes times;
    QElapsedTimer clock;
    clock.start();
    adapter.search(text);
    // The first match is shown when it is the current one and the view went to its page.
    if (!QTest::qWaitFor(
            [&] {
                const auto target = adapter.currentHighlightTarget();
                return target && adapter.currentPageNumber() == target->pageIndex + 1;
            },
            120000)) {
        std::fprintf(stderr, "no match was shown within two minutes\n");
        std::exit(1);
    }
    times.firstMatch = clock.nsecsElapsed() / 1e6;
    times.firstPage = adapter.currentPageNumber().value_or(0);
    if (!QTest::qWaitFor([&] { return !adapter.isSearching(); }, 600000)) {
        std::fprintf(stderr, "the search did not end within ten minutes\n");
        std::exit(1);
    }
    times.allMatches = clock.nsecsElapsed() / 1e6;
    times.matches = adapter.matchCount();
    return times;
}

double pdftotextOnce(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("/dev/null")});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "pdftotext failed\n");
        std::exit(1);
    }
    return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString path = args.size() > 1 ? args[1] : QStringLiteral("/usr/share/R/doc/manual/fullrefman.pdf");
    const QString text = args.size() > 2 ? args[2] : QStringLiteral("regression");
    const int runs = args.size() > 3 ? args[3].toInt() : 5;
    std::vector<double> first;
    std::vector<double> all;
    std::vector<double> whole;
    SearchTimes last;
    for (int run = 0; run < runs; ++run) {
        last = searchOnce(path, text);
        first.push_back(last.firstMatch);
        all.push_back(last.allMatches);
        whole.push_back(pdftotextOnce(path));
    }
    const double allMedian = quorvel::bench::median(all);
    const double wholeMedian = quorvel::bench::median(whole);
    std::printf("search \"%s\": %d matches, the first on page %d\n", qPrintable(text), last.matches, last.firstPage);
    std::printf("first match shown: median %.1f ms over %d runs\n", quorvel::bench::median(first), runs);
    std::printf("all matches: median %.1f ms\n", allMedian);
    std::printf("pdftotext, whole document: median %.1f ms\n", wholeMedian);
    std::printf("all matches / pdftotext: %.2f\n", allMedian / wholeMedian);
    return 0;
}
