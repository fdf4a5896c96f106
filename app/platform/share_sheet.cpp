/*
 * Offers files to the user by e-mail or as a saved copy and reports which way was taken. The
 * chooser closes with a result code, which decides whether the mail program is launched or the
 * copying starts. Cancelling the chooser or a later file dialog gives the same dismissed result.
 * Copies are made in the background and refuse a target that already exists.
 */
#include "app/platform/share_sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/platform/file_dialogs.h"

namespace quorvel {

namespace {

// The choices must differ from each other and from QDialog's own codes, Rejected (0) and Accepted
// (1), because all of them arrive through the same result.
constexpr int kEmailChoice = 10;
constexpr int kSaveCopyChoice = 11;

// Gives the launcher a plain two-argument function; the default arguments of
// QProcess::startDetached do not carry over when it is stored in a std::function.
bool startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

QDialog* makeChooser(QWidget* parent, const ShareRequest& request) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("shareSheet"));
    dialog->setWindowTitle(tr(parent, "reader.sharePdf"));
    auto* layout = new QVBoxLayout(dialog);
    QStringList names;
    for (const QString& path : request.paths) names << QFileInfo(path).fileName();
    auto* files = new QLabel(names.join(QLatin1Char('\n')), dialog);
    files->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(files);
    auto* buttons = new QDialogButtonBox(dialog);
    // Buttons with ActionRole do not close the dialog by themselves, so the clicked connections
    // below end it with the matching code.
    auto* email = buttons->addButton(tr(parent, "folder.sendMail"), QDialogButtonBox::ActionRole);
    email->setObjectName(QString::fromLatin1(DesktopShareSheet::kEmailButton));
    auto* save = buttons->addButton(tr(parent, "reader.saveCopy"), QDialogButtonBox::ActionRole);
    save->setObjectName(QString::fromLatin1(DesktopShareSheet::kSaveCopyButton));
    buttons->addButton(tr(parent, "common.cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(email, &QPushButton::clicked, dialog, [dialog] { dialog->done(kEmailChoice); });
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog] { dialog->done(kSaveCopyChoice); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

}  // namespace

// An empty launcher is replaced here, so share() can call it without a check.
DesktopShareSheet::DesktopShareSheet(FileDialogs& dialogs, Launcher launcher)
    : dialogs_(dialogs), launcher_(launcher ? std::move(launcher) : Launcher(startDetached)) {}

// Empty subject or text adds no option, and each path gets its own --attach. Subject "A", no text
// and files /t/a.pdf and /t/b.pdf give: --subject A --attach /t/a.pdf --attach /t/b.pdf.
QStringList DesktopShareSheet::emailArguments(const ShareRequest& request) {
    QStringList arguments;
    if (!request.subject.isEmpty()) arguments << QStringLiteral("--subject") << request.subject;
    if (!request.text.isEmpty()) arguments << QStringLiteral("--body") << request.text;
    for (const QString& path : request.paths) arguments << QStringLiteral("--attach") << path;
    return arguments;
}

QCoro::Task<ShareResult> DesktopShareSheet::share(QWidget* parent, ShareRequest request) {
    if (request.paths.isEmpty()) throw ArgumentError(QStringLiteral("paths"), QStringLiteral("No hay archivos para compartir"));
    // The parent owns the dialog and may delete it during the wait; the QPointer then turns null
    // and the clean-up below is skipped.
    QPointer<QDialog> chooser = makeChooser(parent, request);
    auto asking = awaitDialog(chooser);
    const int choice = co_await asking;
    if (chooser) chooser->deleteLater();
    if (choice == kEmailChoice) {
        // True means only that the program started, so the shared result does not say that a mail
        // was sent.
        if (!launcher_(QStringLiteral("xdg-email"), emailArguments(request))) {
            throw PlatformCallError(QStringLiteral("share_failed"), QStringLiteral("No se pudo abrir el correo"));
        }
        co_return ShareResult::shared;
    }
    if (choice == kSaveCopyChoice) {
        auto saving = saveCopies(parent, std::move(request));
        co_return co_await saving;
    }
    co_return ShareResult::dismissed;
}

QCoro::Task<ShareResult> DesktopShareSheet::saveCopies(QWidget* parent, ShareRequest request) {
    if (request.paths.size() == 1) {
        SaveFileOptions options;
        options.title = tr(parent, "reader.saveCopy");
        options.suggestedName = QFileInfo(request.paths.front()).fileName();
        // The PDF filter is offered only for a PDF name, in any letter case, so "A.PDF" gets it
        // too.
        if (options.suggestedName.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) options.types = {pdfFileTypeGroup()};
        auto picking = dialogs_.pickSaveLocation(parent, options);
        const std::optional<QString> target = co_await picking;
        if (!target) co_return ShareResult::dismissed;
        auto copying = copyToNewFile(request.paths.front(), *target);
        co_await copying;
        co_return ShareResult::savedCopy;
    }
    auto picking = dialogs_.pickDirectory(parent, tr(parent, "reader.saveCopy"), QString());
    const std::optional<QString> directory = co_await picking;
    if (!directory) co_return ShareResult::dismissed;
    // Files are copied one after the other under their own names: /a/x.pdf goes to x.pdf in the
    // chosen directory. The first failure ends the loop, and copies already made stay.
    for (const QString& path : request.paths) {
        auto copying = copyToNewFile(path, joinPath(*directory, QFileInfo(path).fileName()));
        co_await copying;
    }
    co_return ShareResult::savedCopy;
}

QCoro::Task<void> copyToNewFile(QString source, QString target) {
    // The lambda holds its own copies of both paths, so the background work does not refer to this
    // coroutine's parameters.
    auto copying = inBackground([source, target] {
        const QString exists = QStringLiteral("Ya existe un archivo con ese nombre");
        // Refused before a byte is read; the copy's own last step checks again.
        ensureNoEntryAt(target, exists);
        copyAsNewFile(source, target, exists);
    });
    co_await copying;
}

}  // namespace quorvel
