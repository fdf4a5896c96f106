#pragma once
// The signed-in account as the rest of the application sees it.

#include <QString>

namespace quorvel {

struct QuorvelAccount {
    QString id;
    QString email;
    bool emailConfirmed = false;
    QString displayName;

    bool operator==(const QuorvelAccount&) const = default;
};

}  // namespace quorvel
