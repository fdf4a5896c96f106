// appprobe render: one page drawn the viewer's way, compared with poppler's
// drawing of the same page; form fields drawn; failures are one line.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/app/test_support.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runAppProbe;
using testing::runProgram;

// The folder comes from a macro fixed at compile time, and the name is read as Latin-1, so fixture
// names must stay within that set.
QString fixture(const char* name) { return QDir(QStringLiteral(QUORVEL_VIEWER_FIXTURES)).filePath(QString::fromLatin1(name)); }

// Starts from the caller's environment, so PATH and the rest reach the child, and replaces any
// LSAN_OPTIONS already there. A leak reported by LeakSanitizer would by default turn a good exit
// code into a failing one, hence the suppressions.
QProcessEnvironment environment() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" QUORVEL_LSAN_QTPDF));
    return env;
}

// A pixel is ink when its gray value is 0 to 127; each comparison adds 0 or 1. An image that
// failed to load has no rows and gives 0, which the lower bounds in the tests reject.
int inkPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) < 128;
    }
    return count;
}

TEST(AppProbeRender, DrawsATurnedPageAsPopplerDoes) {
    QTemporaryDir out;
    const QString ours = out.filePath(QStringLiteral("ours.png"));
    // At 144 dpi a PDF point is two pixels, so the expected 1684x1190 is a page of 842x595 points.
    const auto run = runAppProbe({QStringLiteral("render"), fixture("turned.pdf"), QStringLiteral("2"), ours,
                                  QStringLiteral("--dpi"), QStringLiteral("144")}, environment());
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The whole output is compared, so an added, missing or reordered line fails here.
    EXPECT_EQ(run.output, QStringLiteral("pages: 4\nsize: 1684x1190\nforms drawn: no\ncopy allowed: yes\n"));

    // With -singlefile pdftoppm adds only ".png" to the given root, with no page number, which is
    // why theirs.png can be opened below.
    const auto poppler = runProgram(QStringLiteral("pdftoppm"),
                                    {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-f"), QStringLiteral("2"),
                                     QStringLiteral("-l"), QStringLiteral("2"), QStringLiteral("-png"),
                                     QStringLiteral("-singlefile"), fixture("turned.pdf"), out.filePath(QStringLiteral("theirs"))});
    ASSERT_EQ(poppler.exitCode, 0) << poppler.errors.toStdString();
    const QImage a(ours);
    const QImage b(out.filePath(QStringLiteral("theirs.png")));
    // The loop reads both images at the coordinates of the first, so it must not start unless the
    // sizes agree.
    ASSERT_EQ(a.size(), b.size());
    // The same ink in the same places, give or take the edges of smoothing.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Counts pixels that are ink in one image only. A shifted stroke counts twice: where it is
        // missing and where it is extra.
        for (int x = 0; x < a.width(); ++x) differing += (qGray(a.pixel(x, y)) < 128) != (qGray(b.pixel(x, y)) < 128);
    }
    const int ink = inkPixels(b);
    // The floor keeps the ratio below meaningful. The division is whole: 2001 ink pixels give a
    // limit of 400, so at most 399 may differ.
    EXPECT_GT(ink, 2000);
    EXPECT_LT(differing, ink / 5);
}

TEST(AppProbeRender, DrawsFormFieldsAndReportsPermissions) {
    QTemporaryDir out;
    const QString png = out.filePath(QStringLiteral("form.png"));
    const auto form = runAppProbe({QStringLiteral("render"), fixture("forms.pdf"), QStringLiteral("1"), png}, environment());
    ASSERT_EQ(form.exitCode, 0) << form.errors.toStdString();
    EXPECT_TRUE(form.output.contains(QStringLiteral("forms drawn: yes")));
    // No --dpi is passed, so this size also pins the default resolution.
    EXPECT_EQ(QImage(png).size(), QSize(300, 400));
    EXPECT_GT(inkPixels(QImage(png)), 1500);

    const auto locked = runAppProbe({QStringLiteral("render"), fixture("locked.pdf"), QStringLiteral("1"),
                                     out.filePath(QStringLiteral("locked.png"))}, environment());
    // A document that forbids copying is still drawn; the restriction is reported, not treated as
    // a failure.
    ASSERT_EQ(locked.exitCode, 0) << locked.errors.toStdString();
    EXPECT_TRUE(locked.output.contains(QStringLiteral("copy allowed: no")));
}

TEST(AppProbeRender, FailuresAreOneLine) {
    QTemporaryDir out;
    const QString png = out.filePath(QStringLiteral("x.png"));
    QFile junk(out.filePath(QStringLiteral("junk.pdf")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a PDF at all");
    // Closing flushes the bytes to disk before the child process opens the file.
    junk.close();
    struct Row {
        const char* what;
        QStringList arguments;
        int exitCode;
    };
    // Code 2 goes with arguments that are wrong in themselves, such as page 0 or a dpi of x; code
    // 1 with work that fails on the given files. Page 5 is the first past the end, as turned.pdf
    // has 4.
    const Row rows[] = {
        {"page past the end", {fixture("turned.pdf"), QStringLiteral("5"), png}, 1},
        {"page 0", {fixture("turned.pdf"), QStringLiteral("0"), png}, 2},
        {"bad dpi", {fixture("turned.pdf"), QStringLiteral("1"), png, QStringLiteral("--dpi"), QStringLiteral("x")}, 2},
        {"missing file", {out.filePath(QStringLiteral("none.pdf")), QStringLiteral("1"), png}, 1},
        {"not a PDF", {junk.fileName(), QStringLiteral("1"), png}, 1},
        {"unwritable output", {fixture("turned.pdf"), QStringLiteral("1"), out.filePath(QStringLiteral("no/such/dir.png"))}, 1},
    };
    // The checks inside do not stop the loop, so each row runs and the trace names the one that
    // failed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto run = runAppProbe(QStringList{QStringLiteral("render")} + row.arguments, environment());
        EXPECT_EQ(run.exitCode, row.exitCode) << run.errors.toStdString();
        EXPECT_TRUE(run.output.isEmpty());
        EXPECT_FALSE(run.errors.trimmed().isEmpty());
        // Among what the libraries and the sanitizers print, one line of ours.
        EXPECT_EQ(run.errors.count(QStringLiteral("appprobe render: ")), 1) << run.errors.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
