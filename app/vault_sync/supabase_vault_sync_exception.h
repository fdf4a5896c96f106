#pragma once
// A failure of Vault synchronisation with the account's storage. The message is one
// of the fixed Spanish texts of the snapshot store and the synchronisation run; the
// Vault page shows it as its status line.

#include <QString>

#include "app/core/errors.h"

namespace quorvel {

class SupabaseVaultSyncException : public AppError {
public:
    explicit SupabaseVaultSyncException(QString message);
};

}  // namespace quorvel
