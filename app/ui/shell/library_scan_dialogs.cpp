#include "app/ui/shell/library_scan_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/scanning/windows_wia_scanner.h"
#include "app/ui/shell/library_dialogs.h"

namespace quorvel {

namespace {

QLabel* plainText(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "es", "pt" or "en" by the screen's language.
QString interfaceLanguage(const QWidget* screen) {
    const QLocale::Language language = AppStrings::of(screen).locale().language();
    if (language == QLocale::Portuguese) return QStringLiteral("pt");
    if (language == QLocale::English) return QStringLiteral("en");
    return QStringLiteral("es");
}

}  // namespace

QString scanFileName(const AppStrings& strings, QDate date) {
    return strings.format("home.scanName", {{QStringLiteral("date"), date.toString(QStringLiteral("d-M-yyyy"))}});
}

ScanPagesDialog::ScanPagesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("home.scanPagesDialog"));
    setMinimumWidth(400);
    QVBoxLayout* column = beginLibraryDialog(this, quorvel::tr(parent, "home.scan"));
    auto* row = new QHBoxLayout;
    row->addWidget(plainText(quorvel::tr(parent, "home.scanPages"), this, "home.scanPagesLabel"), 1);
    pages_ = new QSpinBox(this);
    pages_->setObjectName(QStringLiteral("home.scanPages"));
    pages_->setRange(1, WindowsWiaScanner::kMaxPages);
    pages_->setValue(1);
    pages_->setMinimumHeight(32);
    pages_->setMinimumWidth(84);
    row->addWidget(pages_);
    column->addLayout(row);
    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = addLibraryDialogAction(box, parent, "common.cancel", false);
    scan_ = addLibraryDialogAction(box, parent, "home.scan", true);
    scan_->setDefault(true);
    column->addWidget(box);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(scan_, &QPushButton::clicked, this, &QDialog::accept);
    pages_->setFocus();
}

QCoro::Task<std::optional<int>> askScanPages(QWidget* parent) {
    QPointer<ScanPagesDialog> dialog = new ScanPagesDialog(parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<int> pages;
    if (dialog && answer == QDialog::Accepted) pages = dialog->pages()->value();
    if (dialog) dialog->deleteLater();
    co_return pages;
}

ScanProgressDialog::ScanProgressDialog(QWidget* parent, std::shared_ptr<ScanCancellation> cancellation)
    : QDialog(parent), cancellation_(std::move(cancellation)) {
    setObjectName(QStringLiteral("home.scanProgressDialog"));
    setMinimumWidth(400);
    QVBoxLayout* column = beginLibraryDialog(this, quorvel::tr(parent, "home.scan"));
    column->addWidget(plainText(quorvel::tr(parent, "home.scanning"), this, "home.scanningText"));
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("home.scanProgress"));
    // How long a scanner takes is not known ahead: a busy bar.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    column->addWidget(bar);
    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, parent, "common.cancel", false);
    column->addWidget(box);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void ScanProgressDialog::reject() {
    if (!finished_ && cancellation_) {
        cancellation_->request();
        cancel_->setEnabled(false);
        // Stays up until the process has ended; the flow then closes it.
        return;
    }
    QDialog::reject();
}

void ScanProgressDialog::finish() {
    finished_ = true;
    QDialog::reject();
}

QCoro::Task<std::optional<QByteArray>> scanWithProgress(QWidget* parent, WindowsWiaScanner scanner) {
    auto cancellation = std::make_shared<ScanCancellation>();
    QPointer<ScanProgressDialog> progress = new ScanProgressDialog(parent, cancellation);
    progress->open();
    std::optional<QByteArray> result;
    std::exception_ptr failure;
    try {
        auto scanning = scanner.scanToPdfBytes(interfaceLanguage(parent), cancellation);
        result = co_await scanning;
    } catch (...) {
        failure = std::current_exception();
    }
    if (progress) {
        progress->finish();
        progress->deleteLater();
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

ScanDestinationDialog::ScanDestinationDialog(QWidget* parent, const QString& scanName, bool libraryAccessible,
                                             bool vaultAvailable)
    : QDialog(parent) {
    setObjectName(QStringLiteral("home.scanDestinationDialog"));
    setMinimumWidth(460);
    setMaximumWidth(620);
    QVBoxLayout* column = beginLibraryDialog(this, scanName);
    column->addWidget(plainText(quorvel::tr(parent, "home.scanDestinationPrompt"), this, "home.scanDestinationPrompt"));
    auto* box = new QDialogButtonBox(this);
    viewOnly_ = addLibraryDialogAction(box, parent, "home.viewOnly", false);
    saveVault_ = addLibraryDialogAction(box, parent, "home.saveVault", false);
    saveLibrary_ = addLibraryDialogAction(box, parent, "home.saveLibrary", true);
    saveVault_->setEnabled(libraryAccessible && vaultAvailable);
    saveLibrary_->setEnabled(libraryAccessible);
    column->addWidget(box);
    connect(viewOnly_, &QPushButton::clicked, this, [this] { done(100 + int(DesktopScanChoice::viewOnly)); });
    connect(saveLibrary_, &QPushButton::clicked, this, [this] { done(100 + int(DesktopScanChoice::saveLibrary)); });
    connect(saveVault_, &QPushButton::clicked, this, [this] { done(100 + int(DesktopScanChoice::saveVault)); });
}

QCoro::Task<std::optional<DesktopScanChoice>> askScanDestination(QWidget* parent, QString scanName,
                                                                 bool libraryAccessible, bool vaultAvailable) {
    QPointer<ScanDestinationDialog> dialog =
        new ScanDestinationDialog(parent, scanName, libraryAccessible, vaultAvailable);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    if (dialog) dialog->deleteLater();
    std::optional<DesktopScanChoice> choice;
    if (answer >= 100 && answer <= 102) choice = DesktopScanChoice(answer - 100);
    co_return choice;
}

}  // namespace quorvel
