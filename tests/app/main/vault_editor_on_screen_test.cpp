// A scripted session of the Vault PDF editor on a real X server, in a window of the
// size the program opens: a two-page Vault document whose second page is turned a
// quarter; a line replaced and a text added, an image and a signature placed on the
// turned page, a watermark, a compression, a search, the rotate dialog, the narrow
// form and the leave prompt, then a save. The saved Vault document is read back and
// checked with pdftotext and a pdftoppm render. The screens are saved in
// $QUORVEL_SCREENSHOT_DIR (scripts/screenshots/vault_editor.sh) for people to look at;
// each capture waits until the expected widget is drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/ui/navigator.h"
#include "app/ui/pdf_inline_text_editor.h"
#include "app/ui/platform_scope.h"
#include "app/ui/vault_conversion_previews.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"
#include "app/ui/vault_pdf_editor_page.h"
#include "app/viewer/pdf_viewer_controller.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/main/on_screen_capture.h"
#include "tests/app/support/scripted_file_dialogs.h"
#include "tests/app/ui/vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::capture;
using testing::drainEvents;
using testing::drawn;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;

// Two pages with a line each; the second turned a quarter.
QByteArray contractPdf() {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    const QByteArray first = "BT /F1 24 Tf 72 700 Td (Contrato de alquiler) Tj ET "
                             "BT /F1 14 Tf 72 660 Td (Estado: borrador) Tj ET "
                             "BT /F1 12 Tf 72 520 Td (Concepto) Tj ET BT /F1 12 Tf 300 520 Td (Importe) Tj ET "
                             "BT /F1 12 Tf 72 500 Td (Alquiler) Tj ET BT /F1 12 Tf 300 500 Td (1200) Tj ET "
                             "BT /F1 12 Tf 72 480 Td (Expensas) Tj ET BT /F1 12 Tf 300 480 Td (300) Tj ET "
                             "BT /F1 12 Tf 72 460 Td (Total) Tj ET BT /F1 12 Tf 300 460 Td (1500) Tj ET";
    const QByteArray second = "BT /F1 18 Tf 72 700 Td (Anexo firmado) Tj ET";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents 5 0 R >>";
    objects << "<< /Length " + QByteArray::number(first.size()) + " >>\nstream\n" + first + "\nendstream";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources << /Font << /F1 3 0 R >> "
               ">> /Contents 7 0 R >>";
    objects << "<< /Length " + QByteArray::number(second.size()) + " >>\nstream\n" + second + "\nendstream";
    return testing::pdfFromObjects(objects);
}

QDialog* waitForDialog(const QString& name) {
    QDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible() && dialog->objectName() == name) found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

class VaultEditorOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        window = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &world.clock;
        services.lifecycle = &world.lifecycle;
        services.fileDialogs = dialogs;
        new PlatformScope(services, *window);
        navigator = new Navigator(window);
        auto* home = new QLabel(QStringLiteral("Bóveda"));
        home->setAlignment(Qt::AlignCenter);
        navigator->setHome(home);
        window->resize(1280, 860);
        window->show();
        vaultPage = world.unlockedPage();
    }
    void TearDown() override {
        delete window;
        drainEvents();
    }

    // The viewer's pages on screen are drawn.
    auto pagesDrawn(VaultPdfEditorPage* page, int pageNumber) {
        return [this, page, pageNumber](const QImage& image) {
            auto* viewer = qobject_cast<PdfViewerWidget*>(page->viewerWidget());
            return viewer && viewer->isReady() && viewer->isPageDrawn(pageNumber) &&
                   drawn(*window, page->statusText())(image);
        };
    }

    VaultWorld world;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    QStackedWidget* window = nullptr;
    Navigator* navigator = nullptr;
    std::unique_ptr<VaultPageController> vaultPage;
    int changes = 0;

    QDialog* previewShown(VaultPdfEditorPage* page, const QString& file, QWidget*& content, const char* contentName) {
        QDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = visiblePreview()) != nullptr || !page->isBusy(); }, 120000);
        if (!dialog) dialog = visiblePreview();
        if (!dialog) ADD_FAILURE() << "no preview: " << page->lastMessage().toStdString();
        if (!dialog) return nullptr;
        content = dialog->findChild<QWidget*>(QString::fromLatin1(contentName));
        EXPECT_NE(content, nullptr) << contentName;
        const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
        QTest::qWait(300);
        if (!folder.isEmpty()) dialog->grab().save(folder + QLatin1Char('/') + file);
        return dialog;
    }
    static QDialog* visiblePreview() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String("vault-conversion-preview"))
                return dialog;
        }
        return nullptr;
    }
};

TEST_F(VaultEditorOnScreen, ScriptedEditingSessionSavedAsANewVaultDocument) {
    runTask(vaultPage->importFile(world.writeFile(QStringLiteral("Contrato.pdf"), contractPdf()),
                                  QStringLiteral("Contrato de alquiler 2026.pdf")));
    const VaultDocument document = vaultPage->levelDocuments().first();
    VaultPdfEditorPage::Arguments arguments;
    arguments.vault = vaultPage->vaultShared();
    arguments.document = document;
    arguments.bytes = runTask(vaultPage->vault().readPdf(document.id));
    arguments.conversionService = std::make_shared<VaultPdfConversionService>();
    arguments.onChanged = [this] { ++changes; };
    auto* page = new VaultPdfEditorPage(std::move(arguments));
    QCoro::Task<QVariant> result = navigator->push(page);
    waitUntil([&] { return page->viewerController() && page->viewerController()->isReady(); });
    capture(*window, QStringLiteral("vault-editor-open.png"), pagesDrawn(page, 1));

    // Replace the status line, in text mode.
    runTask(page->editText());
    runTask(page->beginInlineTextAt(PdfPageTap{0, 80, 664, 612, 792, false}));
    ASSERT_TRUE(page->textDraft());
    ASSERT_EQ(page->textDraft()->text, QStringLiteral("Estado: borrador"));
    auto* editor = page->findChild<PdfInlineTextEditor*>();
    ASSERT_NE(editor, nullptr);
    auto* field = qobject_cast<QLineEdit*>(editor->field());
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Estado: aprobado"));
    ASSERT_EQ(page->textDraft()->text, QStringLiteral("Estado: aprobado"));
    capture(*window, QStringLiteral("vault-editor-text.png"), [&](const QImage& image) {
        return pagesDrawn(page, 1)(image) && drawn(*window, page->control(QStringLiteral("vault-editor-inline-hint")))(image);
    });
    // A new text below it.
    runTask(page->beginInlineTextAt(PdfPageTap{0, 72, 600, 612, 792, false}));
    ASSERT_TRUE(page->textDraft());
    page->textDraft()->text = QStringLiteral("Revisado por la escribanía");
    runTask(page->editText());
    ASSERT_FALSE(page->inlineTextMode());
    waitUntil([&] { return page->viewerSettled(); });

    // The image and the signature on the turned second page.
    runTask(page->pageStep(1));
    waitUntil([&] { return page->currentPage() == 2; });
    QImage stamp(120, 60, QImage::Format_RGB32);
    stamp.fill(QColor(220, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    stamp.save(&buffer, "PNG");
    runTask(page->placeImage(world.writeFile(QStringLiteral("sello.png"), png)));
    ASSERT_TRUE(page->imagePending());
    capture(*window, QStringLiteral("vault-editor-image.png"), pagesDrawn(page, 2));
    runTask(page->applyImage(QRectF(80, 80, 240, 120)));
    ASSERT_FALSE(page->imagePending());
    waitUntil([&] { return page->viewerSettled(); });
    ASSERT_EQ(page->currentPage(), 2);
    auto signature = std::make_shared<SignatureDrawing>();
    signature->canvasSize = QSizeF(300, 160);
    signature->strokes = {{QPointF(20, 120), QPointF(80, 30), QPointF(140, 120), QPointF(200, 30), QPointF(280, 110)}};
    page->placeSignature(signature);
    ASSERT_TRUE(page->signaturePending());
    capture(*window, QStringLiteral("vault-editor-signature.png"), pagesDrawn(page, 2));
    runTask(page->applySignature(QRectF(450, 400, 240, 128)));
    ASSERT_FALSE(page->signaturePending());

    // Watermark through its dialog, then compression.
    auto marking = page->watermark();
    QDialog* dialog = waitForDialog(QStringLiteral("vault-editor-watermark-dialog"));
    dialog->findChild<QLineEdit*>(QStringLiteral("vault-editor-watermark-text"))->setText(QStringLiteral("CONFIDENCIAL"));
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) dialog->grab().save(folder + QStringLiteral("/vault-editor-watermark-dialog.png"));
    dialog->findChild<QPushButton*>(QStringLiteral("vault.editorApply"))->click();
    runTask(std::move(marking));
    runTask(page->compress());
    waitUntil([&] { return page->viewerSettled(); });
    page->searchField()->setText(QStringLiteral("anexo"));
    waitUntil([&] { return page->searcher() && !page->searcher()->isSearching() && !page->searcher()->matches().isEmpty(); });
    capture(*window, QStringLiteral("vault-editor-edited-search.png"), [&](const QImage& image) {
        return pagesDrawn(page, page->currentPage())(image) && drawn(*window, page->matchCounter())(image);
    });
    page->searchField()->clear();

    // The rotate dialog, the narrow form and the leave prompt (declined).
    auto rotating = page->rotate();
    QDialog* rotate = waitForDialog(QStringLiteral("vault-editor-rotate-dialog"));
    if (!folder.isEmpty()) rotate->grab().toImage().save(folder + QStringLiteral("/vault-editor-rotate-dialog.png"));
    rotate->findChild<QPushButton*>(QStringLiteral("common.cancel"))->click();
    runTask(std::move(rotating));
    window->resize(640, 860);
    drainEvents();
    capture(*window, QStringLiteral("vault-editor-compact.png"), pagesDrawn(page, page->currentPage()));
    window->resize(1280, 860);
    drainEvents();
    auto leaving = page->leave();
    QDialog* ask = waitForDialog(QStringLiteral("library.confirmDialog"));
    if (!folder.isEmpty()) ask->grab().save(folder + QStringLiteral("/vault-editor-leave-prompt.png"));
    ask->findChild<QPushButton*>(QStringLiteral("common.cancel"))->click();
    runTask(std::move(leaving));

    // Exports: the page images of a PNG ZIP, then the cells of a workbook, saved outside.
    const QString pngTarget = world.outside.filePath(QStringLiteral("contrato-png.zip"));
    dialogs->saveLocations.push_back(pngTarget);
    auto exporting = page->activateConversion(QStringLiteral("pdfToPng"));
    QWidget* content = nullptr;
    QDialog* preview = previewShown(page, QStringLiteral("vault-editor-export-png.png"), content,
                                    "vault-conversion-preview-content");
    ASSERT_NE(preview, nullptr);
    auto* images = qobject_cast<VaultConversionPreview*>(content);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->imageCount(), 2);
    EXPECT_EQ(images->counter()->text(), QStringLiteral("1 / 2"));
    images->nextButton()->click();
    EXPECT_EQ(images->counter()->text(), QStringLiteral("2 / 2"));
    preview->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-save"))->click();
    runTask(std::move(exporting));
    EXPECT_TRUE(QFile::exists(pngTarget));
    exporting = page->activateConversion(QStringLiteral("pdfToExcel"));
    preview = previewShown(page, QStringLiteral("vault-editor-export-xlsx.png"), content, "vault-conversion-preview-content");
    ASSERT_NE(preview, nullptr);
    auto* workbook = qobject_cast<VaultConversionPreview*>(content);
    ASSERT_NE(workbook, nullptr);
    EXPECT_TRUE(workbook->text().contains(QStringLiteral("A: Alquiler    |    B: 1200"))) << workbook->text().toStdString();
    preview->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-cancel"))->click();
    runTask(std::move(exporting));

    // Import: three images become one new Vault document.
    QStringList scans;
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
        QImage scan(300, 420, QImage::Format_RGB32);
        scan.fill(colour);
        const QString name = QStringLiteral("scan-%1.png").arg(scans.size() + 1);
        scan.save(world.outside.filePath(name));
        scans << world.outside.filePath(name);
    }
    dialogs->files.push_back(scans);
    auto importing = page->activateConversion(QStringLiteral("pngToPdf"));
    preview = previewShown(page, QStringLiteral("vault-editor-import-images.png"), content, "vault-import-converted-preview");
    ASSERT_NE(preview, nullptr);
    preview->findChild<QPushButton*>(QStringLiteral("vault-import-converted-confirm"))->click();
    runTask(std::move(importing));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(vaultPage->levelDocuments().size(), 2);

    // Save: a new Vault document holding every change.
    runTask(page->save());
    const QVariant answer = runTask(std::move(result));
    ASSERT_TRUE(answer.canConvert<VaultEditorResult>());
    const VaultDocument saved = answer.value<VaultEditorResult>().document;
    EXPECT_NE(saved.id, document.id);
    const SecretBytes stored = runTask(vaultPage->vault().readPdf(saved.id));
    QTemporaryDir check;
    const QString path = check.filePath(QStringLiteral("saved.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(stored.data()), qint64(stored.size()));
    file.close();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(words.contains(QStringLiteral("Estado: aprobado"))) << words.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("borrador"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("CONFIDENCIAL"))) << words.toStdString();
    // The stamp's red shows on the rendered second page.
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"),
                                              QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2"),
                                              QStringLiteral("-png"), path, check.filePath(QStringLiteral("page"))});
    ASSERT_TRUE(render.waitForFinished(30000));
    QImage rendered(check.filePath(QStringLiteral("page-2.png")));
    ASSERT_FALSE(rendered.isNull());
    int red = 0;
    int ink = 0;
    for (int y = 0; y < rendered.height(); ++y) {
        for (int x = 0; x < rendered.width(); ++x) {
            const QColor pixel = rendered.pixelColor(x, y);
            if (pixel.red() > 180 && pixel.green() < 90 && pixel.blue() < 90) ++red;
            if (pixel.blue() > pixel.red() + 30 && pixel.lightness() < 140) ++ink;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(ink, 3);
}

}  // namespace
}  // namespace quorvel
