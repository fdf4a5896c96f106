#include "app/platform/app_package_info.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION ""
#endif
#ifndef QUORVEL_BUILD_NUMBER
#define QUORVEL_BUILD_NUMBER ""
#endif

namespace quorvel {

QCoro::Task<std::optional<AppPackageInfo>> readAppPackageInfo() {
    co_return AppPackageInfo{QStringLiteral(QUORVEL_VERSION), QStringLiteral(QUORVEL_BUILD_NUMBER)};
}

}  // namespace quorvel
