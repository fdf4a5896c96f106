/*
 * Presents Qt's file dialogs as awaitable calls. Each pick method creates a QFileDialog under the
 * given parent, sets it up from its arguments and passes it to runDialog(), which waits, reads the
 * selection and arranges the deletion. An empty list stands for a cancelled dialog and for one
 * destroyed with its parent alike, and the methods with a single result turn it into nullopt.
 */
#include "app/platform/file_dialogs.h"

#include <QFileDialog>
#include <QPointer>

#include "app/platform/dialog_wait.h"

namespace quorvel {

FileTypeGroup pdfFileTypeGroup() {
    return FileTypeGroup{QStringLiteral("PDF"), {QStringLiteral("pdf")}, {QStringLiteral("application/pdf")},
                         {QStringLiteral("com.adobe.pdf")}};
}

QString fileDialogNameFilter(const std::vector<FileTypeGroup>& types) {
    QStringList filters;
    for (const FileTypeGroup& group : types) {
        QStringList patterns;
        for (const QString& extension : group.extensions) {
            // Exactly two spellings are matched, all lower and all upper case: "pdf" gives *.pdf
            // and *.PDF but not *.Pdf. An extension without letters, such as "001", is listed
            // once.
            patterns << QStringLiteral("*.") + extension.toLower();
            // Linux file names are case-sensitive: REPORT.PDF is a PDF too.
            if (extension.toUpper() != extension.toLower()) patterns << QStringLiteral("*.") + extension.toUpper();
        }
        filters << QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

namespace {

// Shows the dialog and waits for its answer; the dialog is deleted afterwards. A
// parent destroyed meanwhile closes the dialog, which then answers "rejected".
QCoro::Task<QStringList> runDialog(QFileDialog* dialog) {
    // Becomes null if the dialog is destroyed during the wait, for instance along with its parent;
    // the raw pointer would dangle without any sign of it.
    QPointer<QFileDialog> guard(dialog);
    auto asking = awaitDialog(dialog);
    const int result = co_await asking;
    if (!guard) co_return QStringList();
    // The result has to be checked because selectedFiles() can name files even after a cancel. The
    // names are copied out before the deletion is requested.
    QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    deleteDialogLater(dialog);
    co_return chosen;
}

}  // namespace

QCoro::Task<QStringList> DesktopFileDialogs::pickFiles(QWidget* parent, OpenFileOptions options) {
    auto* dialog = new QFileDialog(parent, options.title, options.initialDirectory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile limits the returned list to one path; both modes accept only files that exist.
    dialog->setFileMode(options.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Without types no filter is set, so the dialog shows files of every kind.
    if (!options.types.empty()) dialog->setNameFilter(fileDialogNameFilter(options.types));
    auto running = runDialog(dialog);
    co_return co_await running;
}

QCoro::Task<std::optional<QString>> DesktopFileDialogs::pickSaveLocation(QWidget* parent, SaveFileOptions options) {
    auto* dialog = new QFileDialog(parent, options.title, options.initialDirectory);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!options.types.empty()) {
        dialog->setNameFilter(fileDialogNameFilter(options.types));
        // Qt appends this suffix to a name typed without one: with the PDF group first, "report"
        // comes back as "report.pdf". Only the first extension of the first group is used,
        // whichever filter the user selects.
        if (!options.types.front().extensions.isEmpty()) dialog->setDefaultSuffix(options.types.front().extensions.front());
    }
    if (!options.suggestedName.isEmpty()) dialog->selectFile(options.suggestedName);
    auto running = runDialog(dialog);
    const QStringList chosen = co_await running;
    // Tested before front(), which must not be called on an empty list.
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.front();
}

QCoro::Task<std::optional<QString>> DesktopFileDialogs::pickDirectory(QWidget* parent, QString title,
                                                                      QString initialDirectory) {
    auto* dialog = new QFileDialog(parent, title, initialDirectory);
    dialog->setFileMode(QFileDialog::Directory);
    // Qt honours this option only in the Directory file mode, which is set just above.
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    auto running = runDialog(dialog);
    const QStringList chosen = co_await running;
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.front();
}

}  // namespace quorvel
