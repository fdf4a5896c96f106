#pragma once
// The installed application's version and build number, as the information dialog
// shows them: the values of cmake/version.cmake, which also make the desktop file
// and the Windows version block.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

struct AppPackageInfo {
    QString version;
    QString buildNumber;
};

// Asks for the information; none when it cannot be read. May fail.
using AppPackageInfoSource = std::function<QCoro::Task<std::optional<AppPackageInfo>>()>;

// This build's own values.
QCoro::Task<std::optional<AppPackageInfo>> readAppPackageInfo();

}  // namespace quorvel
