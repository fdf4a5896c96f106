#include "app/ui/shell/windows_default_pdf_prompt.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/navigator.h"

namespace quorvel {

namespace {

constexpr int kLater = 20;
constexpr int kConfigure = 21;

// A dialog with a title, scrollable text and buttons (object name, text key, code).
QDialog* makeDialog(QWidget* parent, const char* name, const char* titleKey, const char* textKey,
                    std::initializer_list<std::tuple<const char*, const char*, int, bool>> buttons) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(tr(parent, titleKey));
    dialog->setMinimumWidth(460);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr(parent, titleKey), dialog);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* text = new QLabel(tr(parent, textKey));
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("text"));
    scroll->setWidget(text);
    layout->addWidget(scroll);
    layout->addStretch(1);
    auto* box = new QDialogButtonBox(dialog);
    for (const auto& [object, key, code, filled] : buttons) {
        auto* button = box->addButton(tr(parent, key), QDialogButtonBox::ActionRole);
        button->setObjectName(QString::fromLatin1(object));
        button->setDefault(filled);
        button->setAutoDefault(filled);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, code = code] { dialog->done(code); });
    }
    layout->addWidget(box);
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: white; border: 1px solid #C9D3E3; }"));
    dialog->resize(520, 260);
    return dialog;
}

}  // namespace

WindowsDefaultPdfPrompt::WindowsDefaultPdfPrompt(WindowsDefaultPdfPreference preference, WindowsDefaultPdf defaultPdf,
                                                 const std::function<QWidget*(QWidget* parent)>& makeChild,
                                                 QWidget* parent)
    : QWidget(parent), preference_(std::move(preference)), defaultPdf_(std::move(defaultPdf)) {
    setObjectName(QStringLiteral("defaultPdfPrompt"));
    child_ = makeChild(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
}

void WindowsDefaultPdfPrompt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (scheduled_) return;
    scheduled_ = true;
    // Once, after the first frame: the child covers this widget, so its own paint
    // events cannot tell; the frame is drawn before timers of the next loop turn.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { _offer(); }); });
}

bool WindowsDefaultPdfPrompt::onScreen() const {
    if (!isVisible()) return false;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return QApplication::activeModalWidget() == nullptr;
    // The route this prompt is shown in must be on top, with no dialog over it.
    QWidget* top = navigator->current();
    return top && (top == this || top->isAncestorOf(this)) && navigator->isCurrent(top);
}

QCoro::Task<void> WindowsDefaultPdfPrompt::_offer() {
    ContinuationGuard current(this);
    auto checking = preference_.wasHandled();
    const bool handled = co_await checking;
    if (handled || !current || !isVisible()) {
        if (current) emit offerFinished();
        co_return;
    }
    auto asking = defaultPdf_.isDefault();
    const std::optional<bool> isDefault = co_await asking;
    if (!current) co_return;
    if (!isDefault) {
        emit offerFinished();  // unknown: ask again at the next start
        co_return;
    }
    if (*isDefault) {
        auto remembering = _remember();
        co_await remembering;
        if (current) emit offerFinished();
        co_return;
    }
    if (!onScreen()) {
        emit offerFinished();
        co_return;
    }
    // Windows sends the user to its settings page; the Linux desktop's association is
    // set here, and its texts say so.
    const bool desktop = defaultPdf_.setsAssociationItself();
    QPointer<QDialog> offer = makeDialog(this, kOfferDialog, "defaultPdf.title",
                                         desktop ? "defaultPdf.desktopCopy" : "defaultPdf.copy",
                                         {{kLaterButton, "defaultPdf.later", kLater, false},
                                          {kConfigureButton, "defaultPdf.configure", kConfigure, true}});
    auto answering = awaitDialog(offer);
    const int answer = co_await answering;
    if (offer) offer->deleteLater();
    if (!current) co_return;
    if (answer == kConfigure) {
        auto opening = defaultPdf_.openSettings();
        const bool opened = co_await opening;
        if (!current) co_return;
        if (!opened) {
            if (isVisible()) {
                QPointer<QDialog> failure =
                    makeDialog(this, kFailureDialog, "defaultPdf.settingsTitle",
                               desktop ? "defaultPdf.desktopFailure" : "defaultPdf.settingsFailure",
                               {{kCloseButton, "common.close", QDialog::Rejected, false}});
                auto closing = awaitDialog(failure);
                co_await closing;
                if (failure) failure->deleteLater();
                if (!current) co_return;
            }
            // Windows: the settings page may open next time, so the offer comes again.
            // The desktop's failure would repeat at every start; its text says where
            // the user can choose instead, and the offer is settled.
            if (!desktop) {
                emit offerFinished();
                co_return;
            }
        }
    }
    // "Later", dismissed, the settings page opened, or the desktop's answer given.
    auto remembering = _remember();
    co_await remembering;
    if (current) emit offerFinished();
}

QCoro::Task<void> WindowsDefaultPdfPrompt::_remember() {
    try {
        auto marking = preference_.markHandled();
        co_await marking;
    } catch (const FileSystemError&) {
        // The question may come again at the next start.
    }
}

}  // namespace quorvel
