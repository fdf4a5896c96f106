#pragma once
// The library page's operations on documents and its tools: opening library documents
// and previews in the reader (with the page's memory of the reader's tabs), removing,
// sharing and printing a document, the quick action cards and the tools screen, viewing
// a picked PDF, images and Word documents to PDF, and the merges. `makeLibraryPageActions`
// fills the page's action record with them; the state they share lives as long as the
// record.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/conversion/office_to_pdf.h"
#include "app/data/library_document.h"
#include "app/platform/file_dialogs.h"
#include "app/scanning/windows_wia_scanner.h"
#include "app/ui/library/library_page.h"
#include "app/ui/reader/reader_launch.h"
#include "app/ui/vault/vault_page_controller.h"

namespace quorvel {

struct LibraryActionsOptions {
    // Where the Word conversions write their transient output ("office-conversion").
    QString dataRoot;
    std::shared_ptr<ReaderLauncher> reader;
    // The Word (LibreOffice here) back end of the Office conversion.
    OfficeBackendFactory officeBackend = platformOfficeBackend;
    // The scanner of one scan (SANE's default device here): a flatbed page by page with
    // the question after each, a document feeder its batch at once.
    std::function<WindowsWiaScanner()> scanner = [] {
        return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand());
    };
    // Saves a scan into the Vault (its screen unlocks first) and ends when that screen
    // closes; none: "Guardar en Bóveda" is not offered. The bytes are the caller's and
    // are wiped after it returns.
    std::function<QCoro::Task<void>(LibraryPage& page, QByteArrayView scannedPdf, QString scanName)> saveScanToVault;
    // Test hook: every buffer that held the scan, right after it was wiped.
    std::function<void(QByteArrayView wiped)> scanWipeObserver;
};

class LibraryActions : public std::enable_shared_from_this<LibraryActions> {
public:
    explicit LibraryActions(LibraryActionsOptions options);

    // The page's record, every action bound to this object.
    LibraryPageActions pageActions();

    // ---- reader tabs (library documents only, in tab order) ----
    const QList<LibraryDocument>& readerDocuments() const { return readerDocuments_; }
    const std::optional<QString>& readerSelectedId() const { return readerSelectedId_; }
    void _pruneTabs(const QSet<QString>& ids);

    QCoro::Task<void> _open(LibraryPage& page, LibraryDocument document, std::optional<ReaderTool> tool = {});
    QCoro::Task<void> _openMany(LibraryPage& page, QList<LibraryDocument> documents,
                                std::optional<ReaderTool> tool = {});
    QCoro::Task<void> _openPreviews(LibraryPage& page, std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                    std::optional<ReaderTool> tool = {});
    QCoro::Task<void> _remove(LibraryPage& page, LibraryDocument document);
    QCoro::Task<void> _shareDocument(LibraryPage& page, LibraryDocument document);
    QCoro::Task<void> _printDocument(LibraryPage& page, LibraryDocument document);

    // ---- quick actions and tools (the busy guard is the caller's) ----
    QCoro::Task<void> _importPdf(LibraryPage& page);
    // No tool: view the PDF only ("Abrir PDF").
    QCoro::Task<void> _choosePdfForTool(LibraryPage& page, std::optional<ReaderTool> tool);
    QCoro::Task<void> _importImagesAsPdf(LibraryPage& page, QStringList extensions);
    QCoro::Task<void> _convertOfficeAsPdf(LibraryPage& page);
    // Scans pages into a PDF and views it, saves it into a library folder or hands it
    // to the Vault; the scanned bytes are wiped on every path.
    QCoro::Task<void> _scanPdf(LibraryPage& page);
    QCoro::Task<void> _showConversionError(LibraryPage& page, std::exception_ptr error);
    // Imports the sample guide ("home.exampleFilename") and opens it.
    QCoro::Task<void> _openExample(LibraryPage& page);
    void _openTools(LibraryPage& page);

    // ---- merges ----
    QCoro::Task<void> _chooseMergeSource(LibraryPage& page, bool pages);
    QCoro::Task<void> _mergeWholeFiles(LibraryPage& page);
    QCoro::Task<void> _mergeFromFiles(LibraryPage& page);
    QCoro::Task<void> _mergeWholeUsing(LibraryPage& page, QList<LibraryDocument> documents);
    QCoro::Task<void> _mergeSelectedPagesUsing(LibraryPage& page, QList<LibraryDocument> documents);

    // Runs `action` under the page's busy guard.
    void busy(LibraryPage& page, std::function<QCoro::Task<void>(LibraryPage&)> action);
    // A callback for a card or a tool: runs `action` on the page under its busy guard,
    // while this object and the page live.
    using PageAction = std::function<QCoro::Task<void>(LibraryActions& self, LibraryPage& page)>;
    std::function<void()> busyCallback(LibraryPage& page, PageAction action);

private:
    QCoro::Task<QList<LibraryDocument>> importPickedFiles(LibraryPage& page);
    // Stages the file as a view-only preview and opens it; the preview is released
    // when opening fails.
    QCoro::Task<void> stageAndOpen(LibraryPage& page, QString path, std::optional<QString> displayName,
                                   std::optional<ReaderTool> tool);
    QCoro::Task<QStringList> pickFiles(LibraryPage& page, FileTypeGroup types, bool multiple);
    QCoro::Task<void> importAndOpen(LibraryPage& page, QString workingFolder, QString output, QString name);
    ReaderTabsChanged tabsChanged();

    LibraryActionsOptions options_;
    QList<LibraryDocument> readerDocuments_;
    std::optional<QString> readerSelectedId_;
};

// The five quick action cards of the library page: 5, 3, 2 or 1 per line by width, all
// of one size, disabled while the page is busy.
QWidget* makeQuickActionCards(LibraryPage& page, std::shared_ptr<LibraryActions> actions);

// Pushes the Vault page over the library page, for what `arguments` name.
void openVaultPage(LibraryPage& page, VaultPageArguments arguments, VaultPageEnvironment environment = {});

// "Guardar en Bóveda" of a scan: the Vault page opens over the library page with a copy
// of the scanned PDF of its own (wiped at its end), saved there once the Vault is open.
QCoro::Task<void> saveScanInVault(LibraryPage& page, QByteArrayView scannedPdf, QString scanName);

// Fills a page's action record (one actions object per page).
LibraryPageActions makeLibraryPageActions(LibraryActionsOptions options);

}  // namespace quorvel
