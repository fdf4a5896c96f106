/*
 * Answers with the version and build number compiled in through the version macros, without ever
 * suspending.
 */
#include "app/platform/app_package_info.h"

#include "quorvel_version.h"

namespace quorvel {

QCoro::Task<std::optional<AppPackageInfo>> readAppPackageInfo() {
    co_return AppPackageInfo{QStringLiteral(QUORVEL_VERSION_TEXT), QStringLiteral(QUORVEL_BUILD_NUMBER_TEXT)};
}

}  // namespace quorvel
