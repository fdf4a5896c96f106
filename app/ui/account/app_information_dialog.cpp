/*
 * Shows the installed version and build number, starting with a loading row that is later replaced
 * by the values or an error. The constructor builds the frame and starts _request(), which races
 * the package source against a timer. Both run on the dialog's thread and share settled_: the
 * first to finish sets it and fills the body, and the other then leaves the body alone.
 * showAppInformationDialog() waits for closing and disposes of the dialog, which may happen while
 * the request is still pending.
 */
#include "app/ui/account/app_information_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/platform_scope.h"

namespace quorvel {

namespace {

// Fixed, so the loading row and the texts that replace it are laid out at the same width.
constexpr int kBodyWidth = 340;

QLabel* bodyText(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

AppInformationDialog::AppInformationDialog(QWidget* parent, AppPackageInfoSource source, Clock* clock)
    : QDialog(parent) {
    setObjectName(QStringLiteral("app_information_dialog"));
    // The product's name is never translated.
    const QString title = QStringLiteral("PDF QUORVEL");
    styleLibraryDialog(this, title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("app_information_icon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = libraryDialogTitle(title, this);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    body_ = new QWidget(this);
    body_->setFixedWidth(kBodyWidth);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(12);
    layout->addWidget(body_);
    auto* box = new QDialogButtonBox(this);
    close_ = addLibraryDialogAction(box, parent, "common.close", false);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(box);
    // Must come before _request(): a QCoro task starts running when called, so a source that
    // answers immediately replaces the body within the next statement.
    showLoading();
    // An empty source or a null clock selects the default. The returned task is not kept; the
    // coroutine carries on by itself and guards against the dialog's deletion.
    _request(source ? std::move(source) : AppPackageInfoSource(&readAppPackageInfo),
             clock ? *clock : *PlatformScope::of(parent).clock);
}

QString AppInformationDialog::_availableValue(const QWidget* context, const QString& value) {
    const QString trimmed = value.trimmed();
    // "  2.1 " gives "2.1", while "   " gives the translated fallback. The qualified quorvel::tr
    // is needed because plain tr would find QObject's member.
    return trimmed.isEmpty() ? quorvel::tr(context, "appInfo.notAvailable") : trimmed;
}

void AppInformationDialog::clearBody() {
    // takeAt() passes ownership of the layout item to the caller and returns null once the layout
    // is empty. Deleting the item does not delete its widget, so each is disposed of separately.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

void AppInformationDialog::showLoading() {
    auto* row = new QWidget(body_);
    row->setObjectName(QStringLiteral("app_information_loading"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    auto* spinner = new BusyIndicator(row);
    spinner->setFixedSize(20, 20);
    rowLayout->addWidget(spinner);
    rowLayout->addWidget(bodyText(quorvel::tr(parentWidget(), "appInfo.loading"), "app_information_loading_text", row),
                         1);
    bodyLayout_->addWidget(row);
}

void AppInformationDialog::showInformation(const AppPackageInfo& information) {
    clearBody();
    const QWidget* context = parentWidget();
    bodyLayout_->addWidget(bodyText(trArgs(context, "appInfo.installedVersion",
                                           {{QStringLiteral("version"), _availableValue(context, information.version)}}),
                                    "app_information_version", body_));
    bodyLayout_->addWidget(bodyText(trArgs(context, "appInfo.updateNumber",
                                           {{QStringLiteral("build"), _availableValue(context, information.buildNumber)}}),
                                    "app_information_build", body_));
}

void AppInformationDialog::showError() {
    clearBody();
    bodyLayout_->addWidget(bodyText(quorvel::tr(parentWidget(), "appInfo.loadError"), "app_information_error", body_));
}

QCoro::Task<void> AppInformationDialog::_request(AppPackageInfoSource source, Clock& clock) {
    // The coroutine can outlive the dialog, so after the wait `self` has to be tested before any
    // member is touched.
    const QPointer<AppInformationDialog> self(this);
    // Whichever ends first settles the body; the other finds it settled.
    auto* deadline = new ClockTimer(clock, this);
    // An answer after 3 seconds sets settled_, and the timeout at 10 seconds does nothing. With an
    // answer after 12 seconds, the error already stands and the late values are dropped.
    connect(deadline, &ClockTimer::timeout, this, [this] {
        if (settled_) return;
        settled_ = true;
        showError();
    });
    deadline->start(kTimeout);
    std::optional<AppPackageInfo> information;
    try {
        // `source` is a by-value parameter, so the callable and its captures stay alive in the
        // coroutine frame during the wait.
        auto asking = source();
        information = co_await asking;
    } catch (...) {
        // A source that throws ends up like one that returns nothing: the error text is shown.
        information.reset();
    }
    if (!self || settled_) co_return;
    settled_ = true;
    if (information)
        showInformation(*information);
    else
        showError();
}

QCoro::Task<void> showAppInformationDialog(QWidget* context) {
    QPointer<AppInformationDialog> dialog = new AppInformationDialog(context);
    auto showing = awaitDialog(dialog);
    co_await showing;
    // The dialog is already gone if its parent was destroyed while it was open.
    if (dialog) dialog->deleteLater();
}

}  // namespace quorvel
