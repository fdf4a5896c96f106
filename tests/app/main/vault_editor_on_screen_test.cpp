// A scripted session of the Vault PDF editor on a real X server, in a window of the
// size the program opens: a twelve-page Vault document whose second page is turned a
// quarter; a line replaced and a text added, an image and a signature placed on the
// turned page, a watermark, a compression, a search, the rotate dialog, the narrow
// form and the leave prompt, a PNG ZIP and a workbook exported with their previews,
// three images imported as a new document, then a save; a second editor over the
// saved document is overtaken by a lock in the middle of an edit. The Vault is the
// application's own (the platform's secure storage, the real key derivation), so
// that a separate `appprobe vault` process unlocks it and reads the saved documents
// back for pdftotext, pdfinfo and pdftoppm. The editor's screens are also taken in
// Portuguese and English. The screens are saved in $QUORVEL_SCREENSHOT_DIR
// (scripts/screenshots/vault_editor.sh) for people to look at; each capture waits
// until the expected widget is drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/platform/secure_storage.h"
#include "app/ui/account/account_action.h"
#include "app/ui/markup/pdf_inline_text_editor.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/vault/vault_conversion_previews.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/ui/vault/vault_page.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"
#include "app/vault/vault_constants.h"
#include "app/viewer/pdf_viewer_controller.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/main/on_screen_capture.h"
#include "tests/app/support/scripted_file_dialogs.h"
#include "tests/app/ui/vault_page_test_support.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::capture;
using testing::drainEvents;
using testing::drawn;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;

// Twelve pages with a line each (the first also a small table); the second turned a quarter.
QByteArray contractPdf() {
    constexpr int pages = 12;
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", QByteArray(),
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (int index = 0; index < pages; ++index) {
        QByteArray content;
        if (index == 0) {
            content = "BT /F1 24 Tf 72 700 Td (Contrato de alquiler) Tj ET "
                      "BT /F1 14 Tf 72 660 Td (Estado: borrador) Tj ET "
                      "BT /F1 12 Tf 72 520 Td (Concepto) Tj ET BT /F1 12 Tf 300 520 Td (Importe) Tj ET "
                      "BT /F1 12 Tf 72 500 Td (Alquiler) Tj ET BT /F1 12 Tf 300 500 Td (1200) Tj ET "
                      "BT /F1 12 Tf 72 480 Td (Expensas) Tj ET BT /F1 12 Tf 300 480 Td (300) Tj ET "
                      "BT /F1 12 Tf 72 460 Td (Total) Tj ET BT /F1 12 Tf 300 460 Td (1500) Tj ET";
        } else if (index == 1) {
            content = "BT /F1 18 Tf 72 700 Td (Anexo firmado) Tj ET";
        } else {
            content = "BT /F1 16 Tf 72 700 Td (Clausula " + QByteArray::number(index + 1) + ") Tj ET";
        }
        const int pageObject = int(objects.size()) + 1;
        kids += QByteArray::number(pageObject) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + QByteArray(index == 1 ? "/Rotate 90 " : "") +
                       "/Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(pageObject + 1) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    return testing::pdfFromObjects(objects);
}

// What a program prints on standard output, or nothing when it fails.
QString programOutput(const QString& program, const QStringList& arguments) {
    const testing::ProgramRun run = testing::runProgram(program, arguments);
    EXPECT_EQ(run.exitCode, 0) << program.toStdString() << ": " << run.errors.toStdString();
    return run.exitCode == 0 ? run.output : QString();
}

// One page of the PDF at `path` as pdftoppm draws it.
QImage renderedPage(const QString& path, int page, const QString& folder) {
    const QString prefix = QDir(folder).filePath(QStringLiteral("page-%1").arg(page));
    programOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"),
                                               QString::number(page), QStringLiteral("-l"), QString::number(page),
                                               QStringLiteral("-singlefile"), QStringLiteral("-png"), path, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

template <typename Predicate>
int pixelsWhere(const QImage& image, Predicate predicate) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (predicate(image.pixelColor(x, y))) ++count;
    return count;
}

QByteArray bytesOf(const SecretBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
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
    }
    void TearDown() override {
        delete window;
        drainEvents();
        if (platformVault) forgetDevice();
    }

    // The application's own Vault beside the library: the device record in the
    // platform's secure storage, the PIN's key from the real derivation; so a separate
    // appprobe process can open it. Only inside scripts/with-keyring.sh.
    bool openPlatformVault() {
        if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") != QLatin1String("inside")) return false;
        platformVault = true;
        forgetDevice();
        VaultPageEnvironment environment = world.environment();
        environment.makeRepository = {};
        vaultPage = std::make_unique<VaultPageController>(*world.library, VaultPageArguments{}, environment);
        waitUntil([&] { return vaultPage->hasPin().has_value() || vaultPage->loadFailed(); });
        EXPECT_FALSE(vaultPage->loadFailed());
        if (vaultPage->pinStage() == VaultPageController::PinStage::create) VaultWorld::type(*vaultPage, kPin);
        VaultWorld::type(*vaultPage, kPin);
        return vaultPage->isUnlocked();
    }
    // One device record per user: each run starts as a new device.
    static void forgetDevice() { runTask(SecureStorage().remove(QString::fromLatin1(vault::kDeviceRecordKey))); }

    // `appprobe vault` over this library's Vault, unlocked with the PIN on its input.
    testing::ProgramRun probeVault(const QStringList& words) const {
        return testing::runAppProbe(QStringList{QStringLiteral("vault"), QStringLiteral("--root"), world.data.path()} + words,
                                    QProcessEnvironment::systemEnvironment(), kPin.toUtf8() + '\n');
    }
    // The Vault's documents by id, as `appprobe vault list` prints them.
    QMap<QString, QString> probedDocuments() const {
        const testing::ProgramRun listed = probeVault({QStringLiteral("list")});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors.toStdString();
        QMap<QString, QString> documents;
        for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            documents.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 3));
        return documents;
    }
    // The plain bytes of a Vault document written by `appprobe vault read` into `folder`.
    QString probedPdf(const QString& id, const QString& folder) const {
        const QString path = QDir(folder).filePath(id + QStringLiteral(".pdf"));
        const testing::ProgramRun read = probeVault({QStringLiteral("read"), id, path});
        EXPECT_EQ(read.exitCode, 0) << read.errors.toStdString();
        return path;
    }

    static inline const QString kPin = QStringLiteral("123456");
    bool platformVault = false;

    // The editor over the Vault document's decrypted bytes with the real converters, on
    // its route; its viewer ready.
    VaultPdfEditorPage* openEditor(const VaultDocument& document, QCoro::Task<QVariant>& route) {
        VaultPdfEditorPage::Arguments arguments;
        arguments.vault = vaultPage->vaultShared();
        arguments.document = document;
        arguments.bytes = runTask(vaultPage->vault().readPdf(document.id));
        arguments.conversionService = std::make_shared<VaultPdfConversionService>();
        arguments.onChanged = [this] { ++changes; };
        // The account button the Vault page hands its editor.
        AccountAction::Options account;
        account.repository = world.library.get();
        offerVaultPinChange(account);
        arguments.accountAction = new AccountAction(std::move(account));
        auto* page = new VaultPdfEditorPage(std::move(arguments));
        route = navigator->push(page);
        waitUntil([&] { return page->viewerController() && page->viewerController()->isReady(); });
        return page;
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
        drainEvents();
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

TEST_F(VaultEditorOnScreen, ScriptedEditingSessionSavedAsANewVaultDocumentAndReadBackByAppProbe) {
    if (!openPlatformVault()) GTEST_SKIP() << "runs inside scripts/with-keyring.sh only";
    runTask(vaultPage->importFile(world.writeFile(QStringLiteral("Contrato.pdf"), contractPdf()),
                                  QStringLiteral("Contrato de alquiler 2026.pdf")));
    const VaultDocument document = vaultPage->levelDocuments().first();
    QCoro::Task<QVariant> result;
    VaultPdfEditorPage* page = openEditor(document, result);
    EXPECT_EQ(page->viewerController()->pageCount(), 12);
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
    const std::size_t beforeCompression = page->draft().size();
    runTask(page->compress());
    EXPECT_LT(page->draft().size(), beforeCompression);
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
    EXPECT_EQ(images->imageCount(), 12);
    EXPECT_EQ(images->counter()->text(), QStringLiteral("1 / 12"));
    for (int shown = 2; shown <= 12; ++shown) {
        images->nextButton()->click();
        EXPECT_EQ(images->counter()->text(), QStringLiteral("%1 / 12").arg(shown));
    }
    EXPECT_FALSE(images->nextButton()->isEnabled());
    drainEvents();
    if (!folder.isEmpty()) preview->grab().save(folder + QStringLiteral("/vault-editor-export-png-last.png"));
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
    // The converted document shows in the preview: its first page, red.
    auto* converted = qobject_cast<VaultConvertedPdfPreview*>(content);
    ASSERT_NE(converted, nullptr);
    auto* convertedViewer = qobject_cast<PdfViewerWidget*>(converted->viewer());
    ASSERT_NE(convertedViewer, nullptr);
    const auto isRed = [](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        if (!convertedViewer->isReady() || !convertedViewer->isPageDrawn(1)) return false;
        shown = preview->grab().toImage();
        return pixelsWhere(shown, isRed) > 1000;
    }, 60000));
    if (!folder.isEmpty()) shown.save(folder + QStringLiteral("/vault-editor-import-images.png"));
    preview->findChild<QPushButton*>(QStringLiteral("vault-import-converted-confirm"))->click();
    runTask(std::move(importing));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(vaultPage->levelDocuments().size(), 2);

    const QString imported = vaultPage->levelDocuments().first().id == document.id
                                 ? vaultPage->levelDocuments().last().id
                                 : vaultPage->levelDocuments().first().id;

    // Save: a new Vault document holding every change.
    runTask(page->save());
    const QVariant answer = runTask(std::move(result));
    ASSERT_TRUE(answer.canConvert<VaultEditorResult>());
    const VaultDocument saved = answer.value<VaultEditorResult>().document;
    EXPECT_NE(saved.id, document.id);
    const QByteArray savedBytes = bytesOf(runTask(vaultPage->vault().readPdf(saved.id)));

    // A second editor over the saved document; the Vault locks while its compression
    // waits: nothing is applied, the page closes without an answer, the Vault unchanged.
    QCoro::Task<QVariant> secondResult;
    VaultPdfEditorPage* second = openEditor(saved, secondResult);
    QPointer<VaultPdfEditorPage> secondAlive(second);
    capture(*window, QStringLiteral("vault-editor-saved-reopened.png"), pagesDrawn(second, 1));
    auto compressing = second->compress();
    ASSERT_TRUE(second->isBusy());
    vaultPage->lockVault();
    EXPECT_TRUE(second->coverShown());
    EXPECT_TRUE(second->draft().empty());
    runTask(std::move(compressing));
    EXPECT_FALSE(runTask(std::move(secondResult)).isValid());
    waitUntil([&] { return secondAlive.isNull(); });
    EXPECT_EQ(changes, 2);

    // Read back by a separate process: the original is gone, the saved document and
    // the imported images are there, the saved bytes as they were before the lock.
    const QMap<QString, QString> listed = probedDocuments();
    QStringList expected{saved.id, imported};
    expected.sort();
    EXPECT_EQ(listed.keys(), expected) << QStringList(listed.values()).join(QStringLiteral(", ")).toStdString();
    QTemporaryDir check;
    const QString path = probedPdf(saved.id, check.path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), savedBytes) << "the lock left the saved document as it was";
    file.close();

    // Every change shows: the replaced and added lines, the watermark on every page,
    // twelve pages with the second still turned, the stamp's red and the signature's
    // ink on the turned page, and the file as small as the compression made it.
    const QString words = programOutput(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).simplified();
    EXPECT_TRUE(words.contains(QStringLiteral("Estado: aprobado"))) << words.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("borrador"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Revisado por la escriban"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Clausula 12"))) << words.toStdString();
    EXPECT_EQ(words.count(QStringLiteral("CONFIDENCIAL")), 12) << words.toStdString();
    const QString info = programOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                   QStringLiteral("-l"), QStringLiteral("12"), path});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("^Pages:\\s+12$"), QRegularExpression::MultilineOption)))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("^Page\\s+2 rot:\\s+90$"), QRegularExpression::MultilineOption)))
        << info.toStdString();
    const QImage turned = renderedPage(path, 2, check.path());
    ASSERT_FALSE(turned.isNull());
    EXPECT_GT(pixelsWhere(turned, [](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }), 20);
    EXPECT_GT(pixelsWhere(turned, [](QColor c) { return c.blue() > c.red() + 30 && c.lightness() < 140; }), 3);
    const QImage first = renderedPage(path, 1, check.path());
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(pixelsWhere(first, [](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }), 0)
        << "the stamp stays on the page it was placed on";
    // The stored document is the compressed one.
    EXPECT_LT(std::size_t(savedBytes.size()), beforeCompression);

    // The three images became a three-page document, one colour a page.
    const QString scansPath = probedPdf(imported, check.path());
    EXPECT_TRUE(programOutput(QStringLiteral("pdfinfo"), {scansPath})
                    .contains(QRegularExpression(QStringLiteral("^Pages:\\s+3$"), QRegularExpression::MultilineOption)));
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (int index = 0; index < 3; ++index) {
        const QImage scan = renderedPage(scansPath, index + 1, check.path());
        ASSERT_FALSE(scan.isNull());
        const QColor centre = scan.pixelColor(scan.width() / 2, scan.height() / 2);
        EXPECT_LT(std::abs(centre.red() - colours[index].red()) + std::abs(centre.green() - colours[index].green()) +
                      std::abs(centre.blue() - colours[index].blue()),
                  60)
            << "page " << index + 1 << ": " << centre.name().toStdString();
    }
}

// The editor's screens in the other two languages (the session above shows Spanish):
// the editor open, text mode, the watermark dialog, the export preview and the leave
// prompt, each with its texts from that language's table.
TEST_F(VaultEditorOnScreen, EditorScreensInPortugueseAndEnglish) {
    vaultPage = world.unlockedPage();
    runTask(vaultPage->importFile(world.writeFile(QStringLiteral("Contrato.pdf"), contractPdf()),
                                  QStringLiteral("Contrato de alquiler 2026.pdf")));
    const VaultDocument document = vaultPage->levelDocuments().first();
    QTemporaryDir languageRoot;
    LanguageController language(languageRoot.path(), QLocale(QLocale::Spanish));
    new LanguageScope(language, *window);
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    for (const auto& [locale, code] : {std::pair{QLocale::Portuguese, "pt"}, std::pair{QLocale::English, "en"}}) {
        SCOPED_TRACE(code);
        runTask(language.setLocale(QLocale(locale)));
        const AppStrings strings{QLocale(locale)};
        const auto named = [code = code](const char* what) {
            return QStringLiteral("%1-vault-editor-%2.png").arg(QLatin1String(code), QLatin1String(what));
        };
        QCoro::Task<QVariant> result;
        VaultPdfEditorPage* page = openEditor(document, result);
        EXPECT_EQ(page->statusText()->text(), strings.t("vault.editorOriginalSafe"));
        EXPECT_EQ(page->saveButton()->text(), strings.t("vault.editorSaveCopy"));
        capture(*window, named("open"), pagesDrawn(page, 1));

        runTask(page->editText());
        auto* hint = qobject_cast<QLabel*>(page->control(QStringLiteral("vault-editor-inline-hint")));
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->text(), strings.t("vault.editorInlineHint"));
        capture(*window, named("text"), [&](const QImage& image) {
            return pagesDrawn(page, 1)(image) && drawn(*window, hint)(image);
        });
        runTask(page->editText());

        auto marking = page->watermark();
        QDialog* dialog = waitForDialog(QStringLiteral("vault-editor-watermark-dialog"));
        ASSERT_NE(dialog, nullptr);
        QStringList labels;
        for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
        EXPECT_TRUE(labels.contains(strings.t("vault.editorWatermarkText"))) << labels.join(QLatin1Char('|')).toStdString();
        if (!folder.isEmpty()) dialog->grab().save(folder + QLatin1Char('/') + named("watermark-dialog"));
        dialog->findChild<QPushButton*>(QStringLiteral("common.cancel"))->click();
        runTask(std::move(marking));

        auto exporting = page->activateConversion(QStringLiteral("pdfToPng"));
        QWidget* content = nullptr;
        QDialog* preview = previewShown(page, named("export-png"), content, "vault-conversion-preview-content");
        ASSERT_NE(preview, nullptr);
        auto* save = preview->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-save"));
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(save->text(), strings.t("reader.saveAs"));
        preview->findChild<QPushButton*>(QStringLiteral("vault-conversion-preview-cancel"))->click();
        runTask(std::move(exporting));

        // A turned page is unsaved work: leaving asks first; the answer discards it.
        runTask(page->rotateCurrentPage());
        waitUntil([&] { return page->viewerSettled(); });
        EXPECT_EQ(page->statusText()->text(), strings.t("vault.editorCopyHint"));
        capture(*window, named("rotated"), pagesDrawn(page, 1));
        auto leaving = page->leave();
        QDialog* ask = waitForDialog(QStringLiteral("library.confirmDialog"));
        ASSERT_NE(ask, nullptr);
        auto* body = ask->findChild<QLabel*>(QStringLiteral("dialog.text"));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->text(), strings.t("vault.editorDiscardBody"));
        if (!folder.isEmpty()) ask->grab().save(folder + QLatin1Char('/') + named("leave-prompt"));
        ask->findChild<QPushButton*>(QStringLiteral("vault.editorDiscard"))->click();
        runTask(std::move(leaving));
        EXPECT_FALSE(runTask(std::move(result)).isValid());
        drainEvents();
    }
}

}  // namespace
}  // namespace quorvel
