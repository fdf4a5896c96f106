#include "app/pdf/pdf_exporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/platform/temporary_directory.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::entriesOf;
using testing::readAll;
using testing::runTask;

TEST(SafePdfFilename, MakesEveryDisplayNameASafePdfName) {
    const QString twoHundred = QString(200, QLatin1Char('a'));
    const QString cutAtDots = QString(174, QLatin1Char('b')) + QStringLiteral(". x");  // the cut ends in ". "
    const QString astral = QString(175, QLatin1Char('c')) + QStringLiteral("\U0001F600\U0001F600");
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\docs\\Informe final.PDF"), QStringLiteral("Informe final.pdf")},
        {QStringLiteral("a:b?.pdf"), QStringLiteral("a_b_.pdf")},
        {QString(), QStringLiteral("documento.pdf")},
        {QStringLiteral("   "), QStringLiteral("documento.pdf")},
        {QStringLiteral(".pdf"), QStringLiteral("documento.pdf")},
        {QStringLiteral("carpeta/"), QStringLiteral("documento.pdf")},
        {QStringLiteral("informe. . "), QStringLiteral("informe.pdf")},
        {QStringLiteral("x.pdf.pdf"), QStringLiteral("x.pdf.pdf")},
        {QStringLiteral("tab\there<>|*\"\x1f"), QStringLiteral("tab_here______.pdf")},
        {twoHundred, QString(176, QLatin1Char('a')) + QStringLiteral(".pdf")},
        {cutAtDots, QString(174, QLatin1Char('b')) + QStringLiteral(".pdf")},
        {astral, QString(175, QLatin1Char('c')) + QStringLiteral("\U0001F600.pdf")},  // a pair counts once
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(safePdfFilename(name), expected);
    }
}

class PdfExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        source_ = testing::writeFixture(folder_.filePath(QStringLiteral("source.pdf")), testing::makePdf(testing::pdfWithPages(2)));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    // An exporter whose save dialog answers `target` and whose share sheet answers
    // `outcome` (or fails), recording what they were given.
    PdfExporter exporter(std::optional<QString> target, PdfShareOutcome outcome = PdfShareOutcome::shared,
                         PdfExportPlatform platform = PdfExportPlatform::windows, bool shareFails = false) {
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
    QString suggestedName_;
    QString sharedPath_;
    QString sharedName_;
    QByteArray sharedBytes_;
};

TEST_F(PdfExporterTest, SaveAsWritesACopyWhereTheUserChose) {
    const QString target = folder_.filePath(QStringLiteral("copia.pdf"));
    const PdfExportResult result = runTask(exporter(target).exportPdf(std::nullopt, source_, QStringLiteral("Informe: mayo")));
    EXPECT_EQ(result.status, PdfExportStatus::saved);
    EXPECT_EQ(result.savedPath, target);
    EXPECT_EQ(suggestedName_, QStringLiteral("Informe_ mayo.pdf"));
    EXPECT_EQ(readAll(target), readAll(source_));

    const PdfExportResult cancelled = runTask(exporter(std::nullopt).exportPdf(std::nullopt, source_, QStringLiteral("x")));
    EXPECT_EQ(cancelled.status, PdfExportStatus::cancelled);
    EXPECT_FALSE(cancelled.savedPath);
}

TEST_F(PdfExporterTest, SaveAsReplacesAnotherFileButNeverTheSource) {
    const QString other = folder_.filePath(QStringLiteral("other.pdf"));
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    runTask(exporter(other).exportPdf(std::nullopt, source_, QStringLiteral("x")));
    EXPECT_EQ(readAll(other), readAll(source_));
    EXPECT_EQ(entriesOf(folder_.path()).size(), 2);  // no partial file left

    // The source itself, by its own path, by a roundabout one and through a link.
    const QString link = folder_.filePath(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(source_, link));
    const QByteArray before = readAll(source_);
    for (const QString& target : {source_, folder_.path() + QStringLiteral("/./../") + QFileInfo(folder_.path()).fileName() +
                                               QStringLiteral("/source.pdf"),
                                  link}) {
        SCOPED_TRACE(target.toStdString());
        try {
            runTask(exporter(target).exportPdf(std::nullopt, source_, QStringLiteral("x")));
            ADD_FAILURE() << "no failure";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Selecciona una ubicación diferente al PDF original"));
            EXPECT_EQ(e.path(), target);
        }
    }
    EXPECT_EQ(readAll(source_), before);
}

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
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath(QStringLiteral("t.pdf"))));
}

TEST_F(PdfExporterTest, ShareHandsOverAPrivateCopyThatStaysOnlyWhileAProgramMayReadIt) {
    // Handed to a program: the copy stays for it in the private folder.
    const PdfExportResult shared = runTask(exporter(std::nullopt).sharePdf(std::nullopt, source_, QStringLiteral("Mi informe")));
    EXPECT_EQ(shared.status, PdfExportStatus::shared);
    EXPECT_EQ(sharedName_, QStringLiteral("Mi informe.pdf"));
    EXPECT_EQ(QFileInfo(sharedPath_).fileName(), sharedName_);
    EXPECT_TRUE(QFileInfo(sharedPath_).dir().dirName().startsWith(QStringLiteral("pdf-quorvel-share-")));
    EXPECT_TRUE(sharedPath_.startsWith(appTemp()));
    EXPECT_EQ(sharedBytes_, readAll(source_));
    EXPECT_TRUE(QFileInfo::exists(sharedPath_));

    // Dismissed, or failed: nothing is left behind.
    const PdfExportResult dismissed =
        runTask(exporter(std::nullopt, PdfShareOutcome::dismissed).sharePdf(std::nullopt, source_, QStringLiteral("b")));
    EXPECT_EQ(dismissed.status, PdfExportStatus::cancelled);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sharedPath_).path()));
    EXPECT_THROW(runTask(exporter(std::nullopt, PdfShareOutcome::shared, PdfExportPlatform::windows, true)
                             .sharePdf(std::nullopt, source_, QStringLiteral("c"))),
                 PlatformCallError);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sharedPath_).path()));
    EXPECT_EQ(entriesOf(appTemp()).size(), 1);  // the first share's folder only

    // On a phone, save as shares.
    const PdfExportResult phone = runTask(exporter(std::nullopt, PdfShareOutcome::shared, PdfExportPlatform::android)
                                              .exportPdf(std::nullopt, source_, QStringLiteral("d")));
    EXPECT_EQ(phone.status, PdfExportStatus::shared);
    EXPECT_EQ(sharedName_, QStringLiteral("d.pdf"));
}

}  // namespace
}  // namespace quorvel
