// Time from opening a 2,400-page manual in the reader's viewer to its first page
// painted at 200 %, and the same for a jump to its last page. Each run builds a
// new viewer (a new engine thread and document) in a window on the offscreen
// platform; the figures are the medians of the runs.
//   bench_viewer_first_page [FILE] [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/pdf/pdf_reader_adapter.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "bench/app/bench_support.h"

namespace {

struct Times {
    double firstPage = 0;
    double lastPage = 0;
};

Times runOnce(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    quorvel::PdfReaderAdapter adapter;
    std::unique_ptr<QWidget> widget(
        adapter.viewer(path, [](const quorvel::PdfPageTap&) { return false; }, {}, [] { return false; }));
    auto* viewer = static_cast<quorvel::PdfViewerWidget*>(widget.get());
    viewer->resize(1280, 800);
    viewer->show();
    // Drawn at the reader's zoom, then painted into the window.
    if (!QTest::qWaitFor([&] { return adapter.zoomPercent() == 200.0 && viewer->isPageDrawn(1); }, 60000)) {
        std::fprintf(stderr, "the first page was not drawn within a minute\n");
        std::exit(1);
    }
    viewer->viewport()->repaint();
    Times times;
    times.firstPage = clock.nsecsElapsed() / 1e6;

    clock.restart();
    auto moving = viewer->goToPage(viewer->pageCount(), quorvel::PdfPageAnchor::topLeft, 0);
    if (!QTest::qWaitFor([&] { return viewer->isPageDrawn(viewer->pageCount()); }, 60000)) {
        std::fprintf(stderr, "the last page was not drawn within a minute\n");
        std::exit(1);
    }
    viewer->viewport()->repaint();
    times.lastPage = clock.nsecsElapsed() / 1e6;
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString path = args.size() > 1 ? args[1] : QStringLiteral("/usr/share/R/doc/manual/fullrefman.pdf");
    const int runs = args.size() > 2 ? args[2].toInt() : 7;
    std::vector<double> first;
    std::vector<double> last;
    for (int run = 0; run < runs; ++run) {
        const Times times = runOnce(path);
        first.push_back(times.firstPage);
        last.push_back(times.lastPage);
    }
    std::printf("open to first painted page: median %.1f ms over %d runs\n", quorvel::bench::median(first), runs);
    std::printf("jump to the last page until painted: median %.1f ms\n", quorvel::bench::median(last));
    return 0;
}
