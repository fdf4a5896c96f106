#pragma once
// Sending a PDF from the computer by e-mail or WhatsApp, or printing it, without adding
// it to the library: each action asks for a file, checks it and hands it to the sharing
// or printing services of the calling screen's PlatformScope. Failures never escape;
// they become passing messages on the calling screen.
//
//     GlobalPdfActions actions;                       // one per menu
//     auto sending = actions.emailPickedPdf(screen);
//     co_await sending;
//
// One action runs at a time in the whole process: a request while one runs is ignored.

#include <QCoroTask>
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "app/ui/account/account_action.h"

class QWidget;

namespace quorvel {

struct PickedPdfFile {
    QString path;
    // The file name as the dialog reports it.
    QString name;
};

class GlobalPdfActions {
public:
    // Gives the chosen file, or none when cancelled.
    using Chooser = std::function<QCoro::Task<std::optional<PickedPdfFile>>(QWidget* context)>;

    // The chooser defaults to `_choosePdf`.
    explicit GlobalPdfActions(Chooser chooser = {});

    QCoro::Task<void> emailPickedPdf(QWidget* context);
    QCoro::Task<void> whatsAppPickedPdf(QWidget* context);
    QCoro::Task<void> printPickedPdf(QWidget* context);

    // The open-file dialog of the context's scope, one file, the PDF filter.
    static QCoro::Task<std::optional<PickedPdfFile>> _choosePdf(QWidget* context);
    // True while one of the actions runs, in any instance.
    static bool isRunning() { return _running; }
    // A 1 × 1 rectangle (global logical pixels) at the centre of the context's window.
    static QRect _shareOrigin(const QWidget* context);

private:
    using Action = std::function<QCoro::Task<void>(QWidget* context, PickedPdfFile file)>;

    QCoro::Task<void> _withPickedPdf(QWidget* context, Action action);
    static QCoro::Task<bool> _explainMobileShare(QWidget* context, QString app);
    static QCoro::Task<void> _share(QWidget* context, QString app, PickedPdfFile file);
    static QCoro::Task<void> _print(QWidget* context, PickedPdfFile file);
    static void _showMessage(QWidget* context, const char* key);

    static inline bool _running = false;
    Chooser chooser_;
};

// Gives an account menu the actions above on a PDF from the computer, and the
// information dialog: for a screen without a document of its own.
void addComputerPdfActions(AccountAction::Options& options);

}  // namespace quorvel
