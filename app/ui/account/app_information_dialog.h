#pragma once
// The information dialog: the installed version and build number, read once from the
// platform when the dialog is made, given at most 10 seconds.
//
//     auto showing = showAppInformationDialog(screen);
//     co_await showing;                              // completes when it closes

#include <QCoroTask>
#include <QDialog>
#include <optional>

#include "app/core/clock.h"
#include "app/platform/app_package_info.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class AppInformationDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr Milliseconds kTimeout{10000};

    // The request starts at once; `source` defaults to this build's values and `clock`
    // to the context's PlatformScope clock.
    explicit AppInformationDialog(QWidget* parent, AppPackageInfoSource source = {}, Clock* clock = nullptr);

    QPushButton* closeButton() const { return close_; }

    // The value trimmed, or "appInfo.notAvailable" when that leaves nothing.
    static QString _availableValue(const QWidget* context, const QString& value);

private:
    QCoro::Task<void> _request(AppPackageInfoSource source, Clock& clock);
    void showLoading();
    void showInformation(const AppPackageInfo& information);
    void showError();
    void clearBody();

    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QPushButton* close_;
    bool settled_ = false;
};

QCoro::Task<void> showAppInformationDialog(QWidget* context);

}  // namespace quorvel
