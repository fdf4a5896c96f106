/*
 * Runs the dialogs of a scan as coroutines, so the event loop goes on while they wait.
 * scanWithProgress opens the progress dialog, awaits the scanner and closes the dialog at the end;
 * between rounds the scanner calls back, and the question takes the progress dialog's place.
 * Cancel only sets a request on the ScanCancellation shared with the scan, which then ends by
 * itself. Where the scan goes is a separate question with askScanDestination. A parent may be
 * destroyed during any wait and take its dialogs along, so they are held in QPointers and checked
 * again after each co_await.
 */
#include "app/ui/shell/library_scan_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/scanning/windows_wia_scanner.h"
#include "app/ui/shell/library_dialogs.h"

namespace quorvel {

namespace {

// The format is fixed to plain text because QLabel would otherwise guess, and a text that looks
// like markup would be rendered as such. The parent owns the label.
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
    // Any other language falls back to Spanish, so a German locale gives "es".
    return QStringLiteral("es");
}

// The question over the screen, in place of the scan under way (the user lays the next
// sheet meanwhile, nothing is scanning), which shows again for the next page. A screen
// that went meanwhile answers no.
QCoro::Task<bool> askAnotherPageOver(QPointer<QWidget> screen, QPointer<ScanProgressDialog> progress,
                                     QString question) {
    if (!screen) co_return false;
    // Hidden rather than rejected, since reject() would ask the scan to stop.
    if (progress) progress->hide();
    auto asking = askAnotherPage(screen, std::move(question));
    const bool another = co_await asking;
    // Both pointers are tested again because either object may have gone during the wait. After a
    // no the dialog stays hidden until scanWithProgress finishes it.
    if (another && screen && progress) progress->open();
    co_return another && screen;
}

}  // namespace

QString scanFileName(const AppStrings& strings, QDate date) {
    return strings.format("home.scanName", {{QStringLiteral("date"), date.toString(QStringLiteral("d-M-yyyy"))}});
}

ScanAnotherPageDialog::ScanAnotherPageDialog(QWidget* parent, const QString& question) : QDialog(parent) {
    setObjectName(QStringLiteral("home.scanAnotherPageDialog"));
    setMinimumWidth(400);
    styleLibraryDialog(this, QStringLiteral("PDF QUORVEL"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("home.scanAnotherPageIcon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    QLabel* text = plainText(question, this, "home.scanAnotherPage");
    QFont font = text->font();
    font.setPixelSize(15);
    text->setFont(font);
    // The stretch gives the text all the width the icon leaves, so a long question wraps beside
    // it.
    row->addWidget(text, 1);
    column->addLayout(row);
    auto* box = new QDialogButtonBox(this);
    yes_ = addLibraryDialogAction(box, parent, "common.yes", true);
    no_ = addLibraryDialogAction(box, parent, "common.no", false);
    // Enter answers yes, as the question's first button.
    yes_->setDefault(true);
    column->addWidget(box);
    // These results are what askAnotherPage compares: Escape ends in reject() too and so counts as
    // no.
    connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
    connect(no_, &QPushButton::clicked, this, &QDialog::reject);
    yes_->setFocus();
}

// Takes the question by value, so that the coroutine keeps its own copy while suspended. If the
// parent destroys the dialog meanwhile, the pointer is null and the answer is no, whatever the
// wait returned. deleteLater is used because the coroutine may resume from inside one of the
// dialog's own signals.
QCoro::Task<bool> askAnotherPage(QWidget* parent, QString question) {
    QPointer<ScanAnotherPageDialog> dialog = new ScanAnotherPageDialog(parent, question);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    const bool another = dialog && answer == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return another;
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
    // reject() is virtual, so the click reaches the override below, as Escape and closing do.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// While the scan runs this only passes on the request and disables the button; the dialog remains
// visible. Once finish() has been called, or when there is no cancellation object, it closes like
// a plain dialog.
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
    // Set first, so that any later reject() closes instead of requesting a stop. The base version
    // is then called directly, past the override.
    finished_ = true;
    QDialog::reject();
}

// The scanner is a copy, so setting `anotherPage` below leaves the caller's object as it was.
// `parent` is a bare pointer and is used only before the await; keep it so, because it may be gone
// afterwards.
QCoro::Task<std::optional<QByteArray>> scanWithProgress(QWidget* parent, WindowsWiaScanner scanner) {
    auto cancellation = std::make_shared<ScanCancellation>();
    QPointer<ScanProgressDialog> progress = new ScanProgressDialog(parent, cancellation);
    // open() returns at once, unlike exec(), so the scan can start beneath the dialog.
    progress->open();
    if (!scanner.anotherPage) {
        // Between the rounds, over the screen the scan was started from.
        QPointer<QWidget> screen(parent);
        // Captures guarded pointers by value, since the scanner calls this later, when the screen
        // may no longer exist. The number it passes is not used.
        scanner.anotherPage = [screen, progress](QString question, int) {
            return askAnotherPageOver(screen, progress, std::move(question));
        };
    }
    std::optional<QByteArray> result;
    // A failure is kept until the dialog is closed, so success, cancellation and error share one
    // way out. Rethrowing the pointer preserves the exception's type.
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
    // Buttons that do not apply stay visible but disabled. Saving to the Vault needs the library
    // to be accessible as well.
    saveVault_->setEnabled(libraryAccessible && vaultAvailable);
    saveLibrary_->setEnabled(libraryAccessible);
    column->addWidget(box);
    // The offset of 100 keeps the choices apart from QDialog's own results: viewOnly is 0, which
    // alone would equal Rejected.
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
    // Maps 100 to 102 back to the enum, so 101 becomes saveLibrary; a dismissed dialog returns 0
    // and gives no choice. A new destination needs this range widened.
    if (answer >= 100 && answer <= 102) choice = DesktopScanChoice(answer - 100);
    co_return choice;
}

}  // namespace quorvel
