// The editor page's conversions: the rail of tiles (and the list of the narrow
// form), exports of the draft to Word, Excel or page images saved outside the Vault
// after a preview, and Word or image files converted into a new Vault document
// after a preview. Every converted buffer is wiped on every way out.
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/safe_pdf_filename.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/platform/file_dialogs.h"
#include "app/ui/shell/conversion_messages.h"
#include "app/ui/shell/pdf_conversion_action.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/vault/vault_conversion_previews.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

namespace {

using Export = VaultConversionFormat;
using Import = VaultInputConversionFormat;

}  // namespace

// Both forms of the page read this table: the rail makes a tile from each row, the compact menu an
// entry, and activateConversion finds the row again by its id. Row order is display order. Each
// row fills exactly one of the last two fields, which decides between export and import. The list
// is static because railTiles_ keeps pointers to its rows.
const std::vector<VaultPdfEditorPage::ConversionOption>& VaultPdfEditorPage::conversionOptions() {
    // Excel and PowerPoint imports exist in the service but are not offered.
    static const std::vector<ConversionOption> options{
        {"pdfToWord", "PDF", "W", "reader.pdfToWord", "reader.saveWordEditableTip", int(Export::pdfToWord), {}},
        {"wordToPdf", "W", "PDF", "reader.wordToPdf", "reader.wordToPdfTip", {}, int(Import::wordToPdf)},
        {"pdfToExcel", "PDF", "X", "reader.pdfToExcel", "reader.pdfToExcelTip", int(Export::pdfToExcel), {}},
        {"pdfToJpg", "PDF", "JPG", "reader.pdfToJpg", "reader.pdfToJpgTip", int(Export::pdfToJpg), {}},
        {"jpgToPdf", "JPG", "PDF", "reader.jpgToPdf", "reader.jpgToPdfTip", {}, int(Import::jpgToPdf)},
        {"pdfToPng", "PDF", "PNG", "reader.pdfToPng", "reader.pdfToPngTip", int(Export::pdfToPng), {}},
        {"pngToPdf", "PNG", "PDF", "reader.pngToPdf", "reader.pngToPdfTip", {}, int(Import::pngToPdf)},
        {"tiffToPdf", "TIF", "PDF", "reader.tiffToPdf", "reader.tiffToPdfTip", {}, int(Import::tiffToPdf)},
    };
    return options;
}

// Called by buildLayout once rail_ exists and the zoom controls already sit in the same column. It
// appends the heading and the tiles, and registers the tiles with refresh, which later renews
// their texts and their enabled state.
void VaultPdfEditorPage::buildConversionRail(QVBoxLayout* column) {
    railLabel_ = new PdfConversionSectionLabel(text("reader.convert"), rail_);
    railLabel_->setObjectName(QStringLiteral("vault-conversion-label"));
    column->addSpacing(8);
    column->addWidget(railLabel_);
    // The tiles scroll when the window is low.
    auto* scroll = new QScrollArea(rail_);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport's width, so tiles fit a rail of 160 pixels less two
    // margins of 8, and no horizontal bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* tiles = new QWidget;
    auto* tileColumn = new QVBoxLayout(tiles);
    tileColumn->setContentsMargins(0, 0, 0, 0);
    tileColumn->setSpacing(6);
    QPointer<VaultPdfEditorPage> self(this);
    for (const ConversionOption& option : conversionOptions()) {
        PdfConversionAction::Fields fields;
        fields.sourceLabel = QString::fromLatin1(option.from);
        fields.targetLabel = QString::fromLatin1(option.to);
        fields.label = text(option.titleKey);
        fields.tooltip = text(option.tipKey);
        const QString id = QString::fromLatin1(option.id);
        // The id is captured by value because the handler outlives this loop. The returned task
        // starts at once and runs on by itself; nobody waits for it here.
        fields.onPressed = [self, id] {
            if (self) self->activateConversion(id);
        };
        auto* tile = new PdfConversionAction(fields, tiles);
        tile->setObjectName(QStringLiteral("vault-convert-") + id);
        tileColumn->addWidget(tile);
        railTiles_.emplace_back(tile, &option);
        bindings_.push_back({tile, VaultEditorControl::conversion});
    }
    tileColumn->addStretch(1);
    scroll->setWidget(tiles);
    column->addWidget(scroll, 1);
}

// The coroutine ends as soon as the menu is on screen, since popup does not wait for a choice. It
// is a task because buildCompactTools takes its actions as member functions of that type.
QCoro::Task<void> VaultPdfEditorPage::showCompactConversions() {
    if (busy_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("vault-compact-conversions"));
    // A new menu is built at each opening, with texts in the current language, and it frees itself
    // when closed. Its entries carry no textKey, so refresh leaves their texts alone.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ConversionOption& option : conversionOptions()) {
        QAction* entry = menu->addAction(text(option.titleKey));
        entry->setObjectName(QString::fromLatin1(option.id));
        const QString id = QString::fromLatin1(option.id);
        connect(entry, &QAction::triggered, this, [self, id] {
            if (self) self->activateConversion(id);
        });
    }
    // The menu opens just below its button: for a button 30 pixels high that is the point (0, 30)
    // in the button's own coordinates. Without the button it opens at the page's top left corner.
    QWidget* anchor = control(QStringLiteral("vault-compact-convert"));
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, 0)));
    co_return;
}

// State is checked again here because the compact menu can stay open while work starts or the
// Vault locks. The id comes by value, so it stays valid in the coroutine across the waits. An id
// that matches no row ends without any effect.
QCoro::Task<void> VaultPdfEditorPage::activateConversion(QString id) {
    if (busy_ || !unlocked() || vaultClosed_) co_return;
    for (const ConversionOption& option : conversionOptions()) {
        if (id != QLatin1String(option.id)) continue;
        if (option.exportFormat) {
            auto running = exportConverted(*option.exportFormat);
            co_await running;
        } else if (option.importFormat) {
            auto running = importConverted(*option.importFormat);
            co_await running;
        }
        co_return;
    }
}

// Shows a converted result and returns true only for the confirm button, whose answer is 1;
// whatever else the dialog returns counts as a refusal. The dialog becomes the parent of the
// preview, so callers create it without one and must not delete it.
QCoro::Task<bool> VaultPdfEditorPage::askPreview(QWidget* preview, QString name, const char* bodyKey,
                                                 const char* cancelName, const char* confirmName,
                                                 const char* confirmKey) {
    auto* dialog = new ReaderDialog(this, text("vault.conversionPreviewTitle"));
    dialog->setObjectName(QStringLiteral("vault-conversion-preview"));
    const QSize window = this->window()->size();
    // The dialog follows the window within limits, with 120 pixels added for texts and buttons. A
    // window of 1200 by 900 gives 820 by 720; one of 400 by 500 gives 320 by 440.
    dialog->setFixedSize(std::clamp(window.width() - 80, 260, 820), std::clamp(window.height() - 180, 300, 600) + 120);
    auto* body = new QLabel(trArgs(this, "vault.conversionPreviewBody", {{QStringLiteral("name"), name}}), dialog);
    body->setWordWrap(true);
    dialog->body()->addWidget(body);
    preview->setParent(dialog);
    dialog->body()->addWidget(preview, 1);
    auto* note = new QLabel(text(bodyKey), dialog);
    note->setStyleSheet(QStringLiteral("color: #5A6272; font-size: 12px;"));
    note->setWordWrap(true);
    dialog->body()->addWidget(note);
    dialog->addButton("common.cancel", 0)->setObjectName(QString::fromLatin1(cancelName));
    dialog->addButton(confirmKey, 1, ReaderDialog::filled)->setObjectName(QString::fromLatin1(confirmName));
    auto asking = dialog->ask();
    const int answer = co_await asking;
    co_return answer == 1;
}

// Converts the draft in memory, shows the result, asks for a destination and then writes the file.
// After each wait the page may be gone or the Vault locked, so self and stillOpen are tested
// before the next step, and go carries the outcome down to the common cleanup.
QCoro::Task<void> VaultPdfEditorPage::exportConverted(int formatValue) {
    const auto format = static_cast<VaultConversionFormat>(formatValue);
    if (busy_ || !unlocked() || imagePlacement_ || signaturePlacement_ || !arguments_.conversionService) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    // This comes before draft_ is read, while text may still be open in the page. A false result
    // ends the export before busy_ has been raised, so nothing needs undoing.
    auto finishing = finishInlineText();
    const bool finished = co_await finishing;
    if (!self || !finished || !stillOpen()) co_return;
    activity();
    const QString extension = vaultConversionExtension(format);
    const QString base = QFileInfo(safePdfFilename(arguments_.document.name)).completeBaseName();
    // completeBaseName cuts just the last suffix: "plan.v2.pdf" becomes "plan.v2", and a JPG
    // export then suggests "plan.v2-jpg.zip". Both image exports suggest a zip archive, while the
    // other formats take their own extension.
    const QString suggested = format == Export::pdfToJpg   ? base + QStringLiteral("-jpg.zip")
                              : format == Export::pdfToPng ? base + QStringLiteral("-png.zip")
                                                           : base + QLatin1Char('.') + extension;
    std::shared_ptr<const VaultPdfConversionService> service = arguments_.conversionService;
    const auto allowed = [self] { return self && self->stillOpen(); };
    busy_ = true;
    refresh();
    // Both buffers live outside the try block so that the wipes below reach them after success,
    // refusal or an exception.
    std::optional<VaultPdfConversionService::Converted> converted;
    std::optional<SecretBytes> wordPdf;
    try {
        auto converting = service->convertForPreview(draft_.view(), allowed, format);
        converted = co_await converting;
        bool go = converted && self && self->stillOpen();
        // A Word result is rendered to PDF for viewing alone. The file written later comes from
        // converted->bytes, not from wordPdf.
        if (go && format == Export::pdfToWord) {
            auto rendering = service->renderWordPreview(converted->bytes.view(), allowed);
            wordPdf = co_await rendering;
            go = wordPdf && self && self->stillOpen();
        }
        if (go) {
            // The conversion is over, so the progress bar goes away while the user looks at the
            // preview and picks a place. busy_ rises again for the write.
            busy_ = false;
            refresh();
            QWidget* preview = nullptr;
            if (wordPdf) {
                preview = new VaultConvertedPdfPreview(
                    wordPdf->view(), arguments_.vault,
                    QStringLiteral("vault-word-preview-%1.pdf").arg(QDateTime::currentMSecsSinceEpoch() * 1000));
                preview->setObjectName(QStringLiteral("vault-word-conversion-preview"));
            } else {
                preview = new VaultConversionPreview(converted->bytes.view(), format);
                preview->setObjectName(QStringLiteral("vault-conversion-preview-content"));
            }
            auto asking = askPreview(preview, suggested, "vault.exportOutsideBody", "vault-conversion-preview-cancel",
                                     "vault-conversion-preview-save", "reader.saveAs");
            go = co_await asking;
            go = go && self && self->stillOpen();
        }
        // An empty target means the picker was left without a choice. Then go turns false and the
        // flow drops to the wipes with no file written.
        std::optional<QString> target;
        if (go) {
            SaveFileOptions options;
            options.suggestedName = suggested;
            options.types = {FileTypeGroup{extension.toUpper(), {extension}, {}, {}}};
            const PlatformServices services = PlatformScope::of(this);
            auto picking = services.fileDialogs->pickSaveLocation(this, options);
            target = co_await picking;
            go = target && self && self->stillOpen();
        }
        if (go) {
            busy_ = true;
            refresh();
            // The buffer saved is the one the preview was made from, so what the user confirmed is
            // what gets written; there is no second conversion.
            auto saving = service->savePreview(converted->bytes.view(), allowed, format, *target);
            const std::optional<QString> saved = co_await saving;
            // Lines of words in no table: the workbook is not the whole document, and
            // the user has to know before relying on it.
            const std::vector<int>& left = converted->pagesWithWordsLeftOut;
            if (saved && self && self->stillOpen())
                showMessage(left.empty() ? text("vault.exportOutsideSaved") : excelWordsLeftOutMessage(this, left));
        }
    } catch (...) {
        if (self && self->stillOpen())
            self->showMessage(localizedOperationError(AppStrings::of(self), std::current_exception()));
    }
    // The buffers belong to this coroutine and not to the page, so they are wiped before the test
    // of self. Returning first would skip the wipe when the page has gone.
    if (converted) converted->bytes.wipe();
    if (wordPdf) wordPdf->wipe();
    if (!self) co_return;
    busy_ = false;
    refresh();
}

// Runs the other way from exportConverted: files are picked first, converted together into one
// PDF, previewed, and stored as a new document. The open draft and dirty_ are not touched.
QCoro::Task<void> VaultPdfEditorPage::importConverted(int formatValue) {
    const auto format = static_cast<VaultInputConversionFormat>(formatValue);
    if (busy_ || !unlocked() || vaultClosed_ || imagePlacement_ || signaturePlacement_ ||
        !arguments_.conversionService)
        co_return;
    QPointer<VaultPdfEditorPage> self(this);
    activity();
    const QStringList extensions = vaultInputConversionExtensions(format);
    OpenFileOptions options;
    // value(0) gives an empty string for an empty list, where first() would need at least one
    // element.
    options.types = {FileTypeGroup{extensions.value(0).toUpper(), extensions, {}, {}}};
    options.allowMultiple =
        format == Import::jpgToPdf || format == Import::pngToPdf || format == Import::tiffToPdf;
    QStringList chosen;
    try {
        const PlatformServices services = PlatformScope::of(this);
        auto picking = services.fileDialogs->pickFiles(this, options);
        chosen = co_await picking;
    } catch (...) {
        if (self && self->stillOpen()) self->showFailure(std::current_exception());
        co_return;
    }
    // busy_ was not raised while the picker was open, so another operation may have started
    // meanwhile; it is tested again along with a cancelled choice.
    if (!self || chosen.isEmpty() || !stillOpen() || busy_) co_return;
    std::shared_ptr<const VaultPdfConversionService> service = arguments_.conversionService;
    const auto allowed = [self] { return self && self->stillOpen(); };
    busy_ = true;
    refresh();
    std::optional<SecretBytes> pdf;
    try {
        auto converting = service->convertInputToPdf(allowed, format, chosen);
        pdf = co_await converting;
        if (pdf && self && self->stillOpen()) {
            // One file lends its base name, so "scan.jpg" is passed on as "scan". Several files
            // share the translated name for merged images.
            const QString name = chosen.size() == 1
                                     ? safePdfFilename(QFileInfo(chosen.first()).completeBaseName())
                                     : text("reader.mergedImagesName");
            busy_ = false;
            refresh();
            auto* preview = new VaultConvertedPdfPreview(
                pdf->view(), arguments_.vault,
                QStringLiteral("vault-converted-%1").arg(QDateTime::currentMSecsSinceEpoch() * 1000));
            preview->setObjectName(QStringLiteral("vault-import-converted-preview"));
            auto asking = askPreview(preview, name, "vault.convertInputBody", "vault-import-converted-cancel",
                                     "vault-import-converted-confirm", "vault.editorSaveCopy");
            const bool confirmed = co_await asking;
            if (confirmed && self && self->stillOpen()) {
                busy_ = true;
                refresh();
                std::shared_ptr<VaultRepository> vault = arguments_.vault;
                // The repository receives its own clone, so the local buffer can be wiped below
                // whatever happens to the import. The local shared pointer keeps the repository
                // alive if the page is destroyed during the wait.
                auto importing = vault->importPdfBytes(pdf->clone(), currentDocument_.folderId, name);
                co_await importing;
                if (self && self->stillOpen()) {
                    if (arguments_.onChanged) arguments_.onChanged();
                    showMessage(text("vault.convertedSaved"));
                }
            }
        }
    } catch (...) {
        if (self && self->stillOpen())
            self->showMessage(localizedOperationError(AppStrings::of(self), std::current_exception()));
    }
    if (pdf) pdf->wipe();
    if (!self) co_return;
    busy_ = false;
    refresh();
}

}  // namespace quorvel
