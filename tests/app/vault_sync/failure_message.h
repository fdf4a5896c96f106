#pragma once
// The fixed message of the failure that `work` throws, for tables of refusals.

#include <QString>

#include "app/core/errors.h"

namespace quorvel::testing {

template <typename Failure = AppError, typename Work>
QString failureMessage(Work&& work) {
    try {
        work();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QStringLiteral("(no error)");
}

}  // namespace quorvel::testing
