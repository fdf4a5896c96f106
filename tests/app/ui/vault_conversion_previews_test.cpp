// The Vault editor's conversion previews and flows: entity decoding, the workbook text
// read with a streaming reader, the image pager over a ZIP export, and the export and
// import flows over scripted converters and file dialogs on a real Vault directory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_conversion_action.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/vault/vault_conversion_previews.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"
#include "app/viewer/pdf_viewer_controller.h"
#include "scripted_file_dialogs.h"
#include "vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;

// Entries are written in the order given, so a test decides the order inside the archive and can
// make it differ from the order it expects back.
QByteArray zipOf(const QList<std::pair<QString, QByteArray>>& entries) {
    ZipPackageWriter writer;
    for (const auto& [name, bytes] : entries) writer.add(name, bytes, ZipPackageWriter::Compression::deflate);
    return writer.finish();
}

// A small picture of one colour, 30 by 40, encoded in memory as a real PNG, so that the code under
// test can decode it.
QByteArray png(QColor colour) {
    QImage image(30, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// `rows` goes in as it stands: a test has to escape its own text, and can write entities on
// purpose.
QByteArray sheet(const QByteArray& rows) {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" + rows + "</sheetData></worksheet>";
}

TEST(VaultConversionPreviewTextTest, DecodesEntitiesOnce) {
    EXPECT_EQ(decodePreviewXml(QStringLiteral("&lt;b&gt; &quot;x&quot; &apos;y&apos; A&amp;B")),
              QStringLiteral("<b> \"x\" 'y' A&B"));
    // The result of one replacement must not be decoded again: "&amp;lt;" becomes "&lt;" and stops
    // there, where a second pass would give "<".
    EXPECT_EQ(decodePreviewXml(QStringLiteral("&amp;lt;")), QStringLiteral("&lt;"));
    // Numeric references, unknown names and a bare ampersand come back unchanged; only the five
    // named entities tested above are replaced.
    EXPECT_EQ(decodePreviewXml(QStringLiteral("&#65; & &unknown;")), QStringLiteral("&#65; & &unknown;"));
}

TEST(VaultConversionPreviewTextTest, ReadsTheCellsOfEverySheetInNumberOrder) {
    QList<std::pair<QString, QByteArray>> entries;
    QByteArray names;
    // Eleven names for twelve sheets, so the last sheet has to fall back on a name of its own. The
    // sheetId is the same in each element, so it cannot serve to match names with sheets; the
    // position does.
    for (int i = 1; i <= 11; ++i) names += "<sheet name=\"Hoja de &amp; " + QByteArray::number(i) + "\" sheetId=\"1\"/>";
    entries << std::pair{QStringLiteral("xl/workbook.xml"),
                         "<workbook><sheets>" + names + "</sheets></workbook>"};
    // Sheet 1 gathers the special rows: inline text beside a number, an empty cell next to a
    // shared string, a row without cells, and text that is escaped twice.
    entries << std::pair{QStringLiteral("xl/worksheets/sheet1.xml"),
                         sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Total</t></is></c>"
                               "<c r=\"B1\"><v>10</v></c></row>"
                               "<row r=\"2\"><c r=\"A2\"/><c r=\"C2\" t=\"s\"><v>3</v></c></row>"
                               "<row r=\"3\"></row>"
                               "<row r=\"4\"><c r=\"D4\" t=\"inlineStr\"><is><t>&amp;lt; &lt;x&gt;</t></is></c></row>")};
    // Each later sheet holds its own number, which shows whose cells stand under which name.
    // Sorted as text, sheet10 would come before sheet2.
    for (int i = 2; i <= 12; ++i)
        entries << std::pair{QStringLiteral("xl/worksheets/sheet%1.xml").arg(i),
                             sheet("<row><c r=\"A1\"><v>" + QByteArray::number(i) + "</v></c></row>")};
    // Lies under the worksheets folder and has sheet1.xml in its name, but it is not a sheet and
    // must not add a block to the text.
    entries << std::pair{QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels"), QByteArray("<Relationships/>")};
    const QStringList lines = vaultWorkbookPreviewText(zipOf(entries)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("Hoja de & 1"));
    EXPECT_EQ(lines[1], QStringLiteral("A: Total    |    B: 10"));
    // A shared string shows its stored index; an empty cell and an empty row show nothing.
    EXPECT_EQ(lines[2], QStringLiteral("C: 3"));
    // The cell stores "&amp;lt; &lt;x&gt;": the first part decodes to the text "&lt;" and the rest
    // to "<x>", each once.
    EXPECT_EQ(lines[3], QStringLiteral("D: &lt; <x>"));
    EXPECT_EQ(lines[4], QString());
    EXPECT_EQ(lines[5], QStringLiteral("Hoja de & 2"));
    // Sheet 10 follows sheet 9 under the tenth name; the twelfth has no name.
    const int tenth = int(lines.indexOf(QStringLiteral("Hoja de & 10")));
    // indexOf() gives -1 when the name is missing, and that would make the indexes below invalid.
    ASSERT_GT(tenth, 0);
    EXPECT_EQ(lines[tenth + 1], QStringLiteral("A: 10"));
    // Each of the later sheets takes three lines, a name, one row and a blank, so the name of the
    // sheet before stands three lines up.
    EXPECT_EQ(lines[tenth - 3], QStringLiteral("Hoja de & 9"));
    // Being the last two lines, they also show that no blank line follows the last sheet.
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("Hoja 12"), QStringLiteral("A: 12")}));

    // No sheets at all: nothing to show; a damaged archive fails.
    EXPECT_EQ(vaultWorkbookPreviewText(zipOf({{QStringLiteral("xl/workbook.xml"), "<workbook/>"}})), QString());
    // The bytes begin like a ZIP entry but hold no archive, so the failure has to come from
    // reading the structure and not from a check of the first bytes.
    EXPECT_THROW(vaultWorkbookPreviewText(QByteArray("PK\x03\x04 damaged")), FormatError);
}

TEST(VaultConversionPreviewWidgetTest, PagesThroughTheImagesInNameOrder) {
    QList<std::pair<QString, QByteArray>> entries;
    // Written from page 12 down to page 1, against the order of the names. The numbers are padded
    // to two digits, so contrato-02 sorts before contrato-10 even as text.
    for (int page = 12; page >= 1; --page)
        entries << std::pair{QStringLiteral("contrato-%1.png").arg(page, 2, 10, QLatin1Char('0')),
                             png(page == 1 ? Qt::red : Qt::blue)};
    // Not an image: the counter has to say 12, not 13.
    entries << std::pair{QStringLiteral("notas.txt"), QByteArray("no")};
    const QByteArray zip = zipOf(entries);
    VaultConversionPreview preview(zip, VaultConversionFormat::pdfToPng);
    preview.resize(400, 400);
    ASSERT_FALSE(preview.failed());
    EXPECT_EQ(preview.imageCount(), 12);
    EXPECT_EQ(preview.counter()->text(), QStringLiteral("1 / 12"));
    EXPECT_FALSE(preview.previousButton()->isEnabled());
    // Eleven clicks lead from the first image to the last, and the counter is checked after each
    // one.
    for (int i = 2; i <= 12; ++i) {
        preview.nextButton()->click();
        EXPECT_EQ(preview.counter()->text(), QStringLiteral("%1 / 12").arg(i));
    }
    // The pager stops at the last image and does not go round to the first.
    EXPECT_FALSE(preview.nextButton()->isEnabled());
    EXPECT_TRUE(preview.previousButton()->isEnabled());
    // A JPG export of PNG pages has no images: the preview fails, it does not crash.
    VaultConversionPreview wrong(zip, VaultConversionFormat::pdfToJpg);
    // The widget catches the error and reports it through failed(), while the function below,
    // called directly, throws it.
    EXPECT_TRUE(wrong.failed());
    EXPECT_THROW(vaultPreviewImages(zip, VaultConversionFormat::pdfToJpg), FormatError);
}

// Opens the real editor page on a document in a real Vault folder and replaces only the converters
// and the file dialogs. A test queues the dialogs' answers, starts a conversion, works the preview
// while that task is still waiting, and then runs the task to its end.
class VaultConversionFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = new QStackedWidget;
        // The page gets the same shared dialogs object as the fixture, so answers that a test adds
        // later are seen and requests can be read back.
        navigator = world.showRoutes(*stack, new QWidget, QSize(1100, 800), dialogs);
        vaultPage = world.unlockedPage();
        runTask(vaultPage->newFolder(QStringLiteral("Contratos")));
        // The new folder is the level shown now.
        ASSERT_TRUE(vaultPage->currentFolderId());
        folderId = *vaultPage->currentFolderId();
        // The stored name matters: contrato.pdf is where the suggested export name
        // contrato-png.zip comes from.
        runTask(vaultPage->importFile(world.writeFile(QStringLiteral("c.pdf"), testing::onePagePdf(QStringLiteral("Uno"))),
                                      QStringLiteral("contrato.pdf")));
        // The folder is new, so the file just imported is its only document.
        document = vaultPage->levelDocuments().first();

        for (int page = 1; page <= 12; ++page)
            pages << std::pair{QStringLiteral("contrato-%1.png").arg(page, 2, 10, QLatin1Char('0')), png(Qt::blue)};
        // Built once and kept, so that the export test can compare the saved file with it byte for
        // byte.
        imagesZip = zipOf(pages);
        VaultPdfConversionService::Converters converters;
        converters.temporaryDirectory = [directory = temporary.path()] { return directory; };
        // Each converter returns a path, so the bytes have to be in the file by then; the QFile
        // closes and flushes when the lambda ends.
        const auto writeOutput = [](QString output, QByteArray bytes) {
            QFile file(output);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        };
        // The converters await nothing, so they finish within the call and do not touch their
        // captures after it.
        converters.pdfToImagesZip = [this, writeOutput](QString, QString output, PdfRasterFormat) -> QCoro::Task<QString> {
            writeOutput(output, imagesZip);
            co_return output;
        };
        converters.pdfToXlsx = [this, writeOutput](QString, QString output) -> QCoro::Task<PdfToXlsxResult> {
            writeOutput(
                output,
                zipOf({{QStringLiteral("xl/workbook.xml"),
                        "<workbook><sheets><sheet name=\"Tabla\"/>"
                        "</sheets></workbook>"},
                       {QStringLiteral("xl/worksheets/sheet1.xml"), sheet("<row><c r=\"A1\"><v>12</v></c></row>")}}));
            // Read at the time of the call, so a test can set other pages before each export
            // without building the page again.
            co_return PdfToXlsxResult{output, {}, excelWordsLeftOut};
        };
        converters.imagesToPdf = [this, writeOutput](QList<QString> images, QString output) -> QCoro::Task<QString> {
            // Keeps the paths received. The PDF written is the same one-page file whatever the
            // images are, so tests check this list and not the content.
            convertedImages = images;
            writeOutput(output, testing::onePagePdf(QStringLiteral("Importado")));
            co_return output;
        };
        VaultPdfEditorPage::Arguments arguments;
        arguments.vault = vaultPage->vaultShared();
        arguments.document = document;
        arguments.bytes = runTask(vaultPage->vault().readPdf(document.id));
        arguments.conversionService = std::make_shared<VaultPdfConversionService>(converters);
        // Counts the editor's reports of a change: an import must add one, and a flow that was
        // stopped none.
        arguments.onChanged = [this] { ++changes; };
        page = new VaultPdfEditorPage(std::move(arguments));
        // The task ends when the page leaves the navigator, with the value it was closed with; the
        // lock test waits for it.
        result = navigator->push(page);
        // Tests start from a settled viewer, so that loading the document does not overlap with a
        // conversion.
        waitUntil([&] { return page->viewerSettled(); });
    }
    void TearDown() override {
        // Deleted by hand while the other members still exist. The events are run afterwards, so
        // that work posted by the closing widgets finds the world, the dialogs and the Vault page
        // alive.
        delete stack;
        drainEvents();
    }

    // Runs events until a preview is on screen. Hidden dialogs are passed over, so one that was
    // closed earlier but not yet destroyed is not taken for the new one. The result is null if no
    // dialog was found.
    QDialog* previewDialog() {
        QDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String("vault-conversion-preview"))
                    found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }

    // Members are destroyed in reverse order, so the world outlives the Vault page that was made
    // from it.
    VaultWorld world;
    QTemporaryDir temporary;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    std::unique_ptr<VaultPageController> vaultPage;
    QString folderId;
    VaultDocument document;
    QList<std::pair<QString, QByteArray>> pages;
    QByteArray imagesZip;
    QList<QString> convertedImages;
    std::vector<int> excelWordsLeftOut;
    VaultPdfEditorPage* page = nullptr;
    QCoro::Task<QVariant> result;
    int changes = 0;
};

TEST_F(VaultConversionFlowTest, TheRailOffersEightConversionsInOrder) {
    QStringList ids;
    // findChildren() follows the object tree, so the order compared is that of the tiles among
    // their parents' children, not their positions on the screen.
    for (auto* tile : page->findChildren<PdfConversionAction*>()) ids << tile->objectName();
    EXPECT_EQ(ids, (QStringList{"vault-convert-pdfToWord", "vault-convert-wordToPdf", "vault-convert-pdfToExcel",
                                "vault-convert-pdfToJpg", "vault-convert-jpgToPdf", "vault-convert-pdfToPng",
                                "vault-convert-pngToPdf", "vault-convert-tiffToPdf"}));
    for (auto* tile : page->findChildren<PdfConversionAction*>()) EXPECT_TRUE(tile->isActive());
}

TEST_F(VaultConversionFlowTest, ExportsAPngZipAfterThePreviewAndSavesNothingWhenCancelled) {
    // Cancelled at the preview: no save dialog.
    auto first = page->activateConversion(QStringLiteral("pdfToPng"));
    // The conversion is suspended at its preview now; `first` has to be kept until a button lets
    // it go on.
    QDialog* dialog = previewDialog();
    auto* preview = dialog->findChild<VaultConversionPreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->counter()->text(), QStringLiteral("1 / 12"));
    dialog->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-cancel"))->click();
    // The click only answers the dialog. The rest of the conversion runs here, so the checks have
    // to come after it.
    runTask(std::move(first));
    EXPECT_TRUE(dialogs->saveRequests.empty());
    // A cancelled conversion has to release the page, or the second one below could not start.
    EXPECT_FALSE(page->isBusy());

    const QString target = world.outside.filePath(QStringLiteral("paginas.zip"));
    // Queued before the conversion starts: the scripted dialog answers from this list instead of
    // waiting for a user.
    dialogs->saveLocations.push_back(target);
    auto second = page->activateConversion(QStringLiteral("pdfToPng"));
    dialog = previewDialog();
    dialog->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-save"))->click();
    runTask(std::move(second));
    ASSERT_EQ(dialogs->saveRequests.size(), 1u);
    EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("contrato-png.zip"));
    ASSERT_EQ(dialogs->saveRequests[0].types.size(), 1u);
    EXPECT_EQ(dialogs->saveRequests[0].types[0].label, QStringLiteral("ZIP"));
    EXPECT_EQ(dialogs->saveRequests[0].types[0].extensions, QStringList{QStringLiteral("zip")});
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The saved file is the converter's archive unchanged, not one packed again.
    EXPECT_EQ(saved.readAll(), imagesZip);
    EXPECT_EQ(page->lastMessage(), quorvel::tr(page, "vault.exportOutsideSaved"));
    // Exporting writes outside the Vault and leaves the document as it was, so there is nothing to
    // save.
    EXPECT_FALSE(page->isDirty());
}

// A workbook that leaves words of the document out says which pages, as the reader
// does, instead of only that the file was exported.
TEST_F(VaultConversionFlowTest, AnExcelLeavingWordsOutSaysWhichPagesWhenSaved) {
    struct Case {
        std::vector<int> left;
        QString message;
    };
    // Neighbouring pages are joined into ranges and five groups are written out: 1, 2, 3, 5, 7, 9,
    // 11, 13, 15 gives "1–3, 5, 7, 9, 11", and the pages 13 and 15 are left as "2 más". With no
    // pages, the plain message stays.
    const Case cases[] = {
        {{}, quorvel::tr(page, "vault.exportOutsideSaved")},
        {{2},
         QStringLiteral("Se guardó el Excel editable, pero hay filas con palabras que no quedaron en ninguna tabla o que "
                        "quedaron juntas en una celda (págs. 2). Revisalas en el PDF.")},
        {{1, 2, 3, 5, 7, 9, 11, 13, 15},
         QStringLiteral("Se guardó el Excel editable, pero hay filas con palabras que no quedaron en ninguna tabla o que "
                        "quedaron juntas en una celda (págs. 1–3, 5, 7, 9, 11 y 2 más). Revisalas en el PDF.")},
    };
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left.size());
        excelWordsLeftOut = c.left;
        // A different file name each round, so that the check that the file exists cannot be met
        // by an earlier export.
        const QString target = world.outside.filePath(QStringLiteral("tabla-%1.xlsx").arg(++saved));
        dialogs->saveLocations.push_back(target);
        auto exporting = page->activateConversion(QStringLiteral("pdfToExcel"));
        QDialog* dialog = previewDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-save"))->click();
        runTask(std::move(exporting));
        EXPECT_TRUE(QFile::exists(target));
        EXPECT_EQ(page->lastMessage(), c.message);
        EXPECT_FALSE(page->isBusy());
    }
}

TEST_F(VaultConversionFlowTest, ImportsThreeImagesAsOneNewDocumentInTheEditedFolder) {
    QStringList chosen;
    for (const char* name : {"a.png", "b.png", "c.png"})
        chosen << world.writeFile(QString::fromLatin1(name), png(Qt::green));
    // One entry holding three paths: a single dialog in which three files are chosen, not three
    // dialogs.
    dialogs->files.push_back(chosen);
    auto importing = page->activateConversion(QStringLiteral("pngToPdf"));
    QDialog* dialog = previewDialog();
    auto* preview = dialog->findChild<VaultConvertedPdfPreview*>();
    ASSERT_NE(preview, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("vault-import-converted-confirm"))->click();
    runTask(std::move(importing));
    ASSERT_EQ(dialogs->openRequests.size(), 1u);
    EXPECT_TRUE(dialogs->openRequests[0].allowMultiple);
    // The list is replaced at each call to the converter, so three paths mean that all the images
    // went into one conversion.
    EXPECT_EQ(convertedImages.size(), 3);
    // One report for the whole import, although three files were chosen.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(page->isDirty());
    QStringList names;
    for (const VaultDocument& live : vaultPage->levelDocuments()) {
        names << live.name;
        // The import must land in the folder of the edited document, which is also the level the
        // Vault page shows.
        EXPECT_EQ(live.folderId, std::optional<QString>(folderId));
    }
    // With several images no single file name fits, so the document takes the general translated
    // name.
    EXPECT_TRUE(names.contains(quorvel::tr(page, "reader.mergedImagesName"))) << names.join(',').toStdString();
}

TEST_F(VaultConversionFlowTest, ALockWithThePreviewOpenImportsNothingAndWipesThePreviewCopy) {
    dialogs->files.push_back({world.writeFile(QStringLiteral("scan 01.png"), png(Qt::green))});
    auto importing = page->activateConversion(QStringLiteral("pngToPdf"));
    QDialog* dialog = previewDialog();
    auto* preview = dialog->findChild<VaultConvertedPdfPreview*>();
    ASSERT_NE(preview, nullptr);
    // Without this check, the emptiness tested after the lock would prove nothing.
    ASSERT_FALSE(preview->viewerBytes().empty());
    vaultPage->lockVault();
    // Checked before the test runs events again: the decrypted copy has to be gone by the time
    // lockVault() returns, not at some later turn of the loop.
    EXPECT_TRUE(preview->viewerBytes().empty());
    // Neither button was pressed, so this ends only because the lock closes the waiting preview.
    runTask(std::move(importing));
    EXPECT_EQ(changes, 0);
    // The editor page leaves as well, and an empty value says that it hands nothing back to the
    // page below.
    EXPECT_EQ(runTask(std::move(result)), QVariant());
}

}  // namespace
}  // namespace quorvel
