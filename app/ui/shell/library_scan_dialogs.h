#pragma once
// The dialogs of scanning from the library and the Vault: the scan under way (with its
// Cancel), whether to scan another page, and where the scanned PDF goes.

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

class QPushButton;

namespace quorvel {

class AppStrings;
class ScanCancellation;
class WindowsWiaScanner;

// The destinations, in the order of the dialog's buttons' answers.
enum class DesktopScanChoice { viewOnly = 0, saveLibrary = 1, saveVault = 2 };

// "home.scanName" with the date written day-month-year, no leading zeros (5-3-2026).
QString scanFileName(const AppStrings& strings, QDate date);

// Asked after each round of a scan (a flatbed's sheet, or a document feeder's batch):
// captioned "PDF QUORVEL", a question mark, the question in the scan's language
// ("¿Escanear otra página para este PDF?") and the buttons "common.yes" (the default)
// and "common.no".
class ScanAnotherPageDialog : public QDialog {
    Q_OBJECT

public:
    ScanAnotherPageDialog(QWidget* parent, const QString& question);
    QPushButton* yesButton() const { return yes_; }
    QPushButton* noButton() const { return no_; }

private:
    QPushButton* yes_;
    QPushButton* no_;
};

// True only for "common.yes"; "common.no", Escape and closing are no.
QCoro::Task<bool> askAnotherPage(QWidget* parent, QString question);

// "home.scanning" with a busy bar while the scan process runs; its Cancel (and
// Escape, and closing) asks the scan to stop. The caller closes it when the scan ends.
class ScanProgressDialog : public QDialog {
    Q_OBJECT

public:
    ScanProgressDialog(QWidget* parent, std::shared_ptr<ScanCancellation> cancellation);
    QPushButton* cancelButton() const { return cancel_; }
    // Closes it without asking the scan to stop.
    void finish();

protected:
    void reject() override;

private:
    std::shared_ptr<ScanCancellation> cancellation_;
    QPushButton* cancel_;
    bool finished_ = false;
};

// Runs `scanner` in the language of `parent`'s screen under a ScanProgressDialog over
// `parent` (its Cancel stops the scan) and closes the dialog when the scan ends. After
// each round that brought pages it asks ScanAnotherPageDialog (unless the scanner has
// its own `anotherPage`): yes scans the next page, no finishes the PDF. The scanned
// PDF, or none when the scan was cancelled before its first page; the scanner's
// failures pass unchanged. The caller owns and wipes the bytes.
QCoro::Task<std::optional<QByteArray>> scanWithProgress(QWidget* parent, WindowsWiaScanner scanner);

// Titled with the scan's name, the text "home.scanDestinationPrompt" and the buttons
// "home.viewOnly" (always), "home.saveVault" (when the library is accessible and a
// Vault is there to save into) and the filled "home.saveLibrary" (when the library is
// accessible).
class ScanDestinationDialog : public QDialog {
    Q_OBJECT

public:
    ScanDestinationDialog(QWidget* parent, const QString& scanName, bool libraryAccessible, bool vaultAvailable);
    QPushButton* viewOnlyButton() const { return viewOnly_; }
    QPushButton* saveVaultButton() const { return saveVault_; }
    QPushButton* saveLibraryButton() const { return saveLibrary_; }

private:
    QPushButton* viewOnly_;
    QPushButton* saveVault_;
    QPushButton* saveLibrary_;
};

// The chosen destination, or nothing when the dialog was dismissed.
QCoro::Task<std::optional<DesktopScanChoice>> askScanDestination(QWidget* parent, QString scanName,
                                                                 bool libraryAccessible, bool vaultAvailable);

}  // namespace quorvel
