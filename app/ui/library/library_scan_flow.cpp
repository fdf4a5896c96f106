// Scanning from the library: the scan, then where its PDF goes (view only, a library
// folder, the Vault). The scanned bytes may hold private papers: every buffer of them
// this flow holds is wiped when the flow ends, whichever way it ends.

#include <QDir>
#include <QSet>

#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/core/new_file_write.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/wiped_buffer.h"
#include "app/scanning/windows_wia_scanner.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/library_actions.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/library_scan_dialogs.h"
#include "app/ui/shell/snack_bar.h"

namespace quorvel {

namespace {

// Wipes the flow's copy of the scan when the flow's frame goes, and shows it to the
// test hook.
class ScanBufferWipe {
public:
    ScanBufferWipe(QByteArray& buffer, std::function<void(QByteArrayView)> observer)
        : buffer_(buffer), observer_(std::move(observer)) {}
    ~ScanBufferWipe() {
        wipe(buffer_);
        if (observer_) observer_(QByteArrayView(buffer_));
    }
    ScanBufferWipe(const ScanBufferWipe&) = delete;
    ScanBufferWipe& operator=(const ScanBufferWipe&) = delete;

private:
    QByteArray& buffer_;
    std::function<void(QByteArrayView)> observer_;
};

}  // namespace

QCoro::Task<void> LibraryActions::_scanPdf(LibraryPage& page) {
    auto self = shared_from_this();
    ContinuationGuard current = screenGuard(&page, &page.repository());
    QByteArray scanned;
    ScanBufferWipe wiping(scanned, options_.scanWipeObserver);
    {
        WindowsWiaScanner scanner = options_.scanner();
        scanner.wipedBufferObserver = options_.scanWipeObserver;
        std::optional<QByteArray> result;
        try {
            auto scanning = scanWithProgress(&page, std::move(scanner));
            result = co_await scanning;
        } catch (const WindowsWiaScanException& failure) {
            // The scanner says what went wrong and what to do, in the person's language,
            // as the Vault shows it; the general text of an unknown failure would only
            // repeat "No se pudo completar la acción" inside the same sentence.
            if (current) SnackBarHost::of(&page).show(failure.message());
            co_return;
        }
        // Moved out: the optional's own QByteArray is empty after this.
        if (result) scanned = std::move(*result);
    }
    if (scanned.isEmpty() || !current) co_return;

    const QString name = scanFileName(AppStrings::of(&page), QDate::currentDate());
    DocumentRepository& repository = page.repository();
    auto choosing = askScanDestination(&page, name, repository.isAccessible(), bool(options_.saveScanToVault));
    const std::optional<DesktopScanChoice> choice = co_await choosing;
    if (!choice || !current) co_return;

    switch (*choice) {
        case DesktopScanChoice::saveVault: {
            if (!repository.isAccessible() || !options_.saveScanToVault) co_return;
            auto saving = options_.saveScanToVault(page, QByteArrayView(scanned), name);
            co_await saving;
            co_return;
        }
        case DesktopScanChoice::viewOnly: {
            const QString folder = makeWorkingFolder(QStringLiteral("pdfquorvel-scan-"));
            std::exception_ptr failure;
            try {
                const QString path = QDir(folder).filePath(name);
                writeNewFile(path, scanned, QStringLiteral("El archivo de destino ya existe; elige otro nombre"));
                // The reader gets a staged copy of its own, named after the file.
                auto opening = stageAndOpen(page, path, std::nullopt, std::nullopt);
                co_await opening;
            } catch (...) {
                failure = std::current_exception();
            }
            wipeAndRemoveTreeNoFollow(folder);
            if (failure) std::rethrow_exception(failure);
            co_return;
        }
        case DesktopScanChoice::saveLibrary: {
            if (!repository.isAccessible()) co_return;
            FolderPickerOptions options;
            options.folders = repository.folders();
            QPointer<DocumentRepository> held(&repository);
            options.onCreateFolder = [held](QString folderName) -> QCoro::Task<LibraryFolder> {
                if (!held) throw StateError(QStringLiteral("La biblioteca no está disponible"));
                auto creating = held->createFolder(std::move(folderName));
                LibraryFolder created = co_await creating;
                co_return created;
            };
            auto picking = FolderPickerDialog::choose(&page, std::move(options));
            const std::optional<FolderDestination> destination = co_await picking;
            if (!destination || !current) co_return;
            QSet<QString> before;
            for (const LibraryDocument& document : repository.documents()) before.insert(document.id());
            std::optional<LibraryDocument> imported;
            {
                // The import's copy of the bytes shares the flow's buffer and is let go
                // with this scope, before the flow's wipe.
                LibraryImportOptions importOptions;
                importOptions.origin = LibraryChangeOrigin::user;
                auto importing = repository.importStream(ByteSource::bytes(scanned), name, importOptions);
                imported = co_await importing;
            }
            if (!current) co_return;
            if (before.contains(imported->id())) {
                SnackBarHost::of(&page).show(quorvel::tr(&page, "home.alreadySaved"));
            } else if (destination->folderId) {
                auto assigning = repository.assignDocumentFolder(imported->id(), destination->folderId);
                co_await assigning;
                if (!current) co_return;
            }
            auto opening = _open(page, *imported);
            co_await opening;
            co_return;
        }
    }
}

}  // namespace quorvel
