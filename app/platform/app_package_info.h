#pragma once
// The installed application's version and build number, as the information dialog
// shows them. On Linux they are the values the build was configured with
// (QUORVEL_VERSION and QUORVEL_BUILD_NUMBER in CMake); packagers set them.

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
