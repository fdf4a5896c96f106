#pragma once
// The signed-in account as the rest of the application sees it.

#include <QString>
#include <optional>

namespace quorvel {

struct QuorvelAccount {
    QString id;
    // "" when the backend gives none.
    QString email;
    // Not anonymous, with an e-mail address and a confirmation time.
    bool emailConfirmed = false;
    // The profile's name, else the sign-up name; none when neither is set.
    std::optional<QString> displayName;
    // The profile photo's object path, when one is set.
    std::optional<QString> avatarPath;

    bool operator==(const QuorvelAccount&) const = default;
};

}  // namespace quorvel
