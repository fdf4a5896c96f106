/*
 * Lets the user pick a PDF and then shares or prints it without a library entry. The public
 * actions differ only in the step they pass to _withPickedPdf(), which holds the process-wide
 * flag, runs the chooser, checks the file and turns exceptions from choosing or acting into a
 * message. Since the calling screen can close during any wait, it is watched through a QPointer
 * and tested again before it is used. The static _running flag is a plain bool, so the actions
 * belong on the GUI thread.
 */
#include "app/ui/account/global_pdf_actions.h"

#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "app/core/background.h"
#include "app/core/file_system.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/pdf_exporter.h"
#include "app/pdf/pdf_printer.h"
#include "app/ui/account/app_information_dialog.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"

namespace quorvel {

namespace {

// The calling screen still exists and is on screen.
bool stillShown(const QPointer<QWidget>& context) { return context && context->isVisible(); }

// Clears the process-wide flag however the action ends.
struct RunningFlag {
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    // Copying is forbidden because the first copy destroyed would clear the flag while the action
    // still runs.
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
    bool& flag_;
};

}  // namespace

GlobalPdfActions::GlobalPdfActions(Chooser chooser)
    : chooser_(chooser ? std::move(chooser) : Chooser(&GlobalPdfActions::_choosePdf)) {}

QCoro::Task<std::optional<PickedPdfFile>> GlobalPdfActions::_choosePdf(QWidget* context) {
    const PlatformServices& services = PlatformScope::of(context);
    // The services reference is used before the wait only; after it, just the returned paths are
    // needed.
    auto picking = services.fileDialogs->pickFiles(context, OpenFileOptions{{}, {pdfFileTypeGroup()}, {}, false});
    const QStringList files = co_await picking;
    if (files.isEmpty()) co_return std::nullopt;
    co_return PickedPdfFile{files.first(), QFileInfo(files.first()).fileName()};
}

QRect GlobalPdfActions::_shareOrigin(const QWidget* context) {
    const QWidget* window = context->window();
    // For a 1200 × 800 window whose content starts at (100, 50) on screen, this gives the point
    // (700, 450).
    return QRect(window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2)), QSize(1, 1));
}

void GlobalPdfActions::_showMessage(QWidget* context, const char* key) {
    SnackBarHost::of(context).show(quorvel::tr(context, key));
}

QCoro::Task<void> GlobalPdfActions::_withPickedPdf(QWidget* context, Action action) {
    // Has to come before the guard is made: a second request that created one would clear the
    // running action's flag on leaving. No wait separates the test from the setting.
    if (_running) co_return;
    RunningFlag running(_running);
    const QPointer<QWidget> screen(context);
    // The chooser is copied: this object may go with its menu while the dialog is open.
    const Chooser chooser = chooser_;
    std::optional<PickedPdfFile> file;
    try {
        auto choosing = chooser(context);
        file = co_await choosing;
    } catch (...) {
        if (stillShown(screen)) _showMessage(context, "global.actionFailed");
        co_return;
    }
    // Cancelling is not an error, so it ends silently, as does a screen that closed or was hidden
    // during the choice.
    if (!file || !stillShown(screen)) co_return;
    const QString path = file->path;
    // The disk lookup can block, so it runs off the GUI thread; the path is captured by value for
    // that reason.
    auto checking = inBackground([path] { return QFileInfo(path).isFile(); });
    const bool exists = co_await checking;
    if (!stillShown(screen)) co_return;
    // "Report.PDF" passes because the name is lowered first, "scan.pdf.txt" fails on its ending,
    // and a folder named "x.pdf" fails because isFile() is false for it. The content is not
    // examined.
    if (!file->name.toLower().endsWith(QStringLiteral(".pdf")) || !exists) {
        _showMessage(context, "global.chooseAvailablePdf");
        co_return;
    }
    bool failed = false;
    try {
        auto acting = action(context, *file);
        co_await acting;
    } catch (...) {
        failed = true;
    }
    if (failed && stillShown(screen)) _showMessage(context, "global.actionFailed");
}

QCoro::Task<bool> GlobalPdfActions::_explainMobileShare(QWidget* context, QString app) {
    if (!stillShown(context)) co_return false;
    // "email" is an internal key that is replaced by a translated word; another value, such as
    // "WhatsApp", is shown as given.
    const QString name = app == QStringLiteral("email") ? quorvel::tr(context, "global.email") : app;
    const StringArgs args{{QStringLiteral("app"), name}};
    auto asking = askConfirmation(context, trArgs(context, "global.shareWith", args),
                                  trArgs(context, "global.shareExplanation", args), "global.continue");
    const bool confirmed = co_await asking;
    co_return confirmed;
}

// The app name reaches the explanation only. sharePdf() is given no target, so the e-mail and
// WhatsApp actions perform the same sharing and differ in what the user is told beforehand.
QCoro::Task<void> GlobalPdfActions::_share(QWidget* context, QString app, PickedPdfFile file) {
    const QPointer<QWidget> screen(context);
    auto explaining = _explainMobileShare(context, app);
    const bool confirmed = co_await explaining;
    if (!confirmed || !stillShown(screen)) co_return;
    const PlatformServices services = PlatformScope::of(context);
    // The exporter is a local of the coroutine, so it lives until the sharing task has completed.
    PdfExporter exporter(PdfExporter::defaultCollaborators(context, services.fileDialogs, services.shareSheet));
    // Whether the user shared or closed the sheet is not reported.
    auto sharing = exporter.sharePdf(_shareOrigin(context), file.path, file.name);
    co_await sharing;
}

QCoro::Task<void> GlobalPdfActions::_print(QWidget* context, PickedPdfFile file) {
    const QPointer<QWidget> screen(context);
    // Copied, because the printer is used after two waits and should not depend on the scope's own
    // object still being there.
    const PlatformServices services = PlatformScope::of(context);
    const QString path = file.path;
    // The whole file is loaded into memory before the layout question, so a change on disk while
    // the user decides does not affect the printout.
    auto reading = inBackground([path] {
        const QByteArray content = localFileSystem()->readFile(path);
        return pdf::Bytes(content.begin(), content.end());
    });
    const pdf::Bytes bytes = co_await reading;
    if (!stillShown(screen)) co_return;
    // Page count 0: the identity-card layout is never offered for a file from outside.
    auto choosing = choosePdfPrintLayout(context, 0);
    const std::optional<PdfPrintOptions> options = co_await choosing;
    if (!options || !stillShown(screen)) co_return;
    PdfPrinter printer(services.printer);
    auto printing = printer.print(context, bytes, options->landscape, file.name);
    co_await printing;
}

QCoro::Task<void> GlobalPdfActions::emailPickedPdf(QWidget* context) {
    // The lambda captures nothing and calls a static method, so the step still works if this
    // object has been destroyed during the file dialog.
    auto running = _withPickedPdf(context, [](QWidget* screen, PickedPdfFile file) {
        return _share(screen, QStringLiteral("email"), std::move(file));
    });
    co_await running;
}

QCoro::Task<void> GlobalPdfActions::whatsAppPickedPdf(QWidget* context) {
    auto running = _withPickedPdf(context, [](QWidget* screen, PickedPdfFile file) {
        return _share(screen, QStringLiteral("WhatsApp"), std::move(file));
    });
    co_await running;
}

QCoro::Task<void> GlobalPdfActions::printPickedPdf(QWidget* context) {
    auto running = _withPickedPdf(context, [](QWidget* screen, PickedPdfFile file) { return _print(screen, std::move(file)); });
    co_await running;
}

void addComputerPdfActions(AccountAction::Options& options) {
    // The three callbacks share one instance, which lives as long as any copy of them does.
    auto actions = std::make_shared<GlobalPdfActions>();
    options.printPickedPdf = [actions](QWidget* context) { return actions->printPickedPdf(context); };
    options.whatsAppPickedPdf = [actions](QWidget* context) { return actions->whatsAppPickedPdf(context); };
    options.emailPickedPdf = [actions](QWidget* context) { return actions->emailPickedPdf(context); };
    // Needs no GlobalPdfActions and does not touch the running flag, so the information dialog is
    // not blocked by an action in progress.
    options.showInformation = [](QWidget* context) { return showAppInformationDialog(context); };
}

}  // namespace quorvel
