/*
 * Checks exporting a PDF by saving a copy where the user chooses and by handing a private copy to
 * a share sheet. Most tests build an exporter on fake collaborators that return a fixed answer and
 * record what they received, then run the task to its end and inspect both the result and the
 * files on disk. The last test uses the default collaborators with scripted dialogs and a scripted
 * share sheet instead. Private copies land under a runtime directory that belongs to the test, so
 * leftovers can be counted exactly.
 */
#include "app/pdf/pdf_exporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/platform/share_sheet.h"
#include "app/platform/temporary_directory.h"
#include "scripted_file_dialogs.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::entriesOf;
using testing::readAll;
using testing::runTask;

// Gives each test a two-page source PDF and its own directories. The chosen targets and the
// private share copies live in separate temporary folders, so a count of entries in one is not
// disturbed by the other.
class PdfExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        // This has to be set before an exporter makes a share folder, because the tests expect
        // those folders under this directory.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        source_ = testing::writeFixture(folder_.filePath(QStringLiteral("source.pdf")), testing::makePdf(testing::pdfWithPages(2)));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    // An exporter whose save dialog answers `target` and whose share sheet answers
    // `outcome` (or fails), recording what they were given.
    PdfExporter exporter(std::optional<QString> target, PdfShareOutcome outcome = PdfShareOutcome::shared,
                         PdfExportPlatform platform = PdfExportPlatform::windows, bool shareFails = false) {
        // The lambdas write to the fixture through `this`, and their captures live in the lambda
        // objects rather than in the coroutine frames. The exporter must therefore outlive the
        // running task; a temporary exporter inside the runTask call lasts until that whole
        // expression ends.
        PdfExporter::Collaborators collaborators;
        collaborators.platform = platform;
        collaborators.pickSaveLocation = [this, target](QString suggested) -> QCoro::Task<std::optional<QString>> {
            suggestedName_ = suggested;
            co_return target;
        };
        collaborators.shareFile = [this, outcome, shareFails](QString path, QString name,
                                                              PdfExporter::Origin) -> QCoro::Task<PdfShareOutcome> {
            sharedPath_ = path;
            sharedName_ = name;
            // The bytes are read while the sheet is still open, because after a dismissed or
            // failed share the copy is gone. Recording comes before the throw, so a failing share
            // also leaves its path for the test to check.
            sharedBytes_ = readAll(path);
            if (shareFails) throw PlatformCallError(QStringLiteral("share_failed"));
            co_return outcome;
        };
        collaborators.makeShareFolder = [] { return makeWorkingFolder(QStringLiteral("pdf-quorvel-share-")); };
        return PdfExporter(std::move(collaborators));
    }

    QString appTemp() const { return runtime_.path() + QStringLiteral("/pdf-quorvel"); }

    QTemporaryDir runtime_;
    QTemporaryDir folder_;
    QByteArray saved_;
    QString source_;
    // Each call overwrites these, so they describe the latest request; check one share before
    // starting the next.
    QString suggestedName_;
    QString sharedPath_;
    QString sharedName_;
    QByteArray sharedBytes_;
};

TEST_F(PdfExporterTest, SaveAsWritesACopyWhereTheUserChose) {
    const QString target = folder_.filePath(QStringLiteral("copia.pdf"));
    // The colon cannot stay in a file name on Windows, so it becomes an underscore, and the
    // missing extension is added.
    const PdfExportResult result = runTask(exporter(target).exportPdf(std::nullopt, source_, QStringLiteral("Informe: mayo")));
    EXPECT_EQ(result.status, PdfExportStatus::saved);
    EXPECT_EQ(result.savedPath, target);
    EXPECT_EQ(suggestedName_, QStringLiteral("Informe_ mayo.pdf"));
    EXPECT_EQ(readAll(target), readAll(source_));

    // No target from the dialog means the user closed it: that is a normal result with no saved
    // path, not an exception.
    const PdfExportResult cancelled = runTask(exporter(std::nullopt).exportPdf(std::nullopt, source_, QStringLiteral("x")));
    EXPECT_EQ(cancelled.status, PdfExportStatus::cancelled);
    EXPECT_FALSE(cancelled.savedPath);
}

TEST_F(PdfExporterTest, SaveAsReplacesAnotherFileButNeverTheSource) {
    const QString other = folder_.filePath(QStringLiteral("other.pdf"));
    {
        // The target already exists with other contents, so a save that refused to overwrite, or
        // left old bytes behind, would fail the comparison below.
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    runTask(exporter(other).exportPdf(std::nullopt, source_, QStringLiteral("x")));
    EXPECT_EQ(readAll(other), readAll(source_));
    // The two entries are source.pdf and other.pdf; the link is created after this count.
    EXPECT_EQ(entriesOf(folder_.path()).size(), 2);  // no partial file left

    // The source itself, by its own path, by a roundabout one and through a link.
    const QString link = folder_.filePath(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(source_, link));
    const QByteArray before = readAll(source_);
    // The second path leaves the folder through ".." and enters it again by name, so comparing
    // path strings would miss that it is the source. The link needs resolving for the same reason.
    // Writing to any of the three would overwrite the original.
    for (const QString& target : {source_, folder_.path() + QStringLiteral("/./../") + QFileInfo(folder_.path()).fileName() +
                                               QStringLiteral("/source.pdf"),
                                  link}) {
        SCOPED_TRACE(target.toStdString());
        try {
            runTask(exporter(target).exportPdf(std::nullopt, source_, QStringLiteral("x")));
            ADD_FAILURE() << "no failure";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Selecciona una ubicación diferente al PDF original"));
            // The error carries the path as the dialog returned it, not the resolved one.
            EXPECT_EQ(e.path(), target);
        }
    }
    EXPECT_EQ(readAll(source_), before);
}

// Saving and sharing report a missing source with different messages. An unsupported platform is
// refused even though the source exists.
TEST_F(PdfExporterTest, MissingSourcesAndUnsupportedPlatforms) {
    const QString missing = folder_.filePath(QStringLiteral("missing.pdf"));
    try {
        runTask(exporter(folder_.filePath(QStringLiteral("t.pdf"))).exportPdf(std::nullopt, missing, QStringLiteral("x")));
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encuentra el PDF para exportar"));
        EXPECT_EQ(e.path(), missing);
    }
    try {
        runTask(exporter(std::nullopt).sharePdf(std::nullopt, missing, QStringLiteral("x")));
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encuentra el PDF para enviar"));
    }
    try {
        runTask(exporter(std::nullopt, PdfShareOutcome::shared, PdfExportPlatform::fuchsia)
                    .exportPdf(std::nullopt, source_, QStringLiteral("x")));
        ADD_FAILURE() << "no failure";
    } catch (const UnsupportedError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("La exportación PDF no admite esta plataforma"));
    }
    // The dialog would have answered t.pdf, so this shows that the failed export did not create an
    // empty target.
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath(QStringLiteral("t.pdf"))));
}

TEST_F(PdfExporterTest, ShareHandsOverAPrivateCopyThatStaysOnlyWhileAProgramMayReadIt) {
    // Handed to a program: the copy stays for it in the private folder.
    const PdfExportResult shared = runTask(exporter(std::nullopt).sharePdf(std::nullopt, source_, QStringLiteral("Mi informe")));
    EXPECT_EQ(shared.status, PdfExportStatus::shared);
    EXPECT_EQ(sharedName_, QStringLiteral("Mi informe.pdf"));
    EXPECT_EQ(QFileInfo(sharedPath_).fileName(), sharedName_);
    // The unique part is the folder's name, which lets the file itself keep the readable name the
    // receiving program shows.
    EXPECT_TRUE(QFileInfo(sharedPath_).dir().dirName().startsWith(QStringLiteral("pdf-quorvel-share-")));
    EXPECT_TRUE(sharedPath_.startsWith(appTemp()));
    EXPECT_EQ(sharedBytes_, readAll(source_));
    EXPECT_TRUE(QFileInfo::exists(sharedPath_));

    // Dismissed, or failed: nothing is left behind.
    const PdfExportResult dismissed =
        runTask(exporter(std::nullopt, PdfShareOutcome::dismissed).sharePdf(std::nullopt, source_, QStringLiteral("b")));
    EXPECT_EQ(dismissed.status, PdfExportStatus::cancelled);
    // sharedPath_ now belongs to the dismissed share. Its parent is checked, so removing the file
    // but leaving an empty folder would fail.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sharedPath_).path()));
    // The sheet's exception must reach the caller unchanged in type, and the copy must still be
    // cleaned up on the way out.
    EXPECT_THROW(runTask(exporter(std::nullopt, PdfShareOutcome::shared, PdfExportPlatform::windows, true)
                             .sharePdf(std::nullopt, source_, QStringLiteral("c"))),
                 PlatformCallError);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sharedPath_).path()));
    // Three shares have run by now: the successful one keeps its folder, and the dismissed and the
    // failed ones must have removed theirs.
    EXPECT_EQ(entriesOf(appTemp()).size(), 1);  // the first share's folder only

    // On a phone, save as shares.
    const PdfExportResult phone = runTask(exporter(std::nullopt, PdfShareOutcome::shared, PdfExportPlatform::android)
                                              .exportPdf(std::nullopt, source_, QStringLiteral("d")));
    EXPECT_EQ(phone.status, PdfExportStatus::shared);
    EXPECT_EQ(sharedName_, QStringLiteral("d.pdf"));
}

// A share sheet that answers queued results and records what it was asked.
class ScriptedShareSheet final : public ShareSheet {
public:
    // Queue one result per expected share before running it: share() takes the front without
    // checking, and an empty deque has no front.
    std::deque<ShareResult> results;
    std::vector<ShareRequest> requests;
    QCoro::Task<ShareResult> share(QWidget*, ShareRequest request) override {
        requests.push_back(request);
        const ShareResult result = results.front();
        results.pop_front();
        co_return result;
    }
};

// The desktop's collaborators: the save dialog offers one PDF type on the safe
// name; every action in the share sheet counts as shared, closing it as cancelled.
TEST_F(PdfExporterTest, DefaultCollaboratorsAskTheScreensDialogsAndShareSheet) {
    // The test keeps its own pointers to the doubles, so it can queue answers and read the
    // recorded requests after the exporter has taken its copies.
    auto dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    auto sheet = std::make_shared<ScriptedShareSheet>();
    const PdfExporter exporter(PdfExporter::defaultCollaborators(nullptr, dialogs, sheet));

    const QString target = folder_.filePath(QStringLiteral("guardado.pdf"));
    // One answer for each of the two saves below: the first is written to, the second stands for a
    // closed dialog.
    dialogs->saveLocations = {target, std::nullopt};
    // The bar is replaced like the colon earlier, and the upper-case ending becomes a single
    // ".pdf" rather than "Acta_final.PDF.pdf".
    const PdfExportResult saved = runTask(exporter.exportPdf(std::nullopt, source_, QStringLiteral("Acta|final.PDF")));
    EXPECT_EQ(saved.status, PdfExportStatus::saved);
    EXPECT_EQ(readAll(target), readAll(source_));
    // This must stop the test on failure, because front() on an empty list below would be
    // undefined.
    ASSERT_EQ(dialogs->saveRequests.size(), 1u);
    const SaveFileOptions& asked = dialogs->saveRequests.front();
    EXPECT_EQ(asked.suggestedName, QStringLiteral("Acta_final.pdf"));
    ASSERT_EQ(asked.types.size(), 1u);
    EXPECT_EQ(asked.types.front().label, QStringLiteral("PDF"));
    EXPECT_EQ(asked.types.front().extensions, QStringList{QStringLiteral("pdf")});
    EXPECT_FALSE(asked.title.isEmpty());
    EXPECT_EQ(runTask(exporter.exportPdf(std::nullopt, source_, QStringLiteral("x"))).status, PdfExportStatus::cancelled);

    // The results are used in this order by the three shares below; savedCopy counts as shared
    // because the user did something with the file.
    sheet->results = {ShareResult::shared, ShareResult::savedCopy, ShareResult::dismissed};
    EXPECT_EQ(runTask(exporter.sharePdf(std::nullopt, source_, QStringLiteral("a"))).status, PdfExportStatus::shared);
    EXPECT_EQ(runTask(exporter.sharePdf(std::nullopt, source_, QStringLiteral("b"))).status, PdfExportStatus::shared);
    EXPECT_EQ(runTask(exporter.sharePdf(std::nullopt, source_, QStringLiteral("c"))).status, PdfExportStatus::cancelled);
    ASSERT_EQ(sheet->requests.size(), 3u);
    // value(0) yields an empty string when the request has no paths, so a missing path shows up as
    // a failed comparison instead of an out-of-range access.
    EXPECT_EQ(QFileInfo(sheet->requests[0].paths.value(0)).fileName(), QStringLiteral("a.pdf"));
    EXPECT_TRUE(sheet->requests[0].paths.value(0).startsWith(appTemp()));
    EXPECT_FALSE(QFileInfo::exists(sheet->requests[2].paths.value(0))) << "a closed sheet leaves no copy";
}

}  // namespace
}  // namespace quorvel
