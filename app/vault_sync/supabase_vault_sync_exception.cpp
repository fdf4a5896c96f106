/*
 * Hands the message to AppError together with this class's own name.
 */
#include "app/vault_sync/supabase_vault_sync_exception.h"

namespace quorvel {

SupabaseVaultSyncException::SupabaseVaultSyncException(QString message)
    : AppError(std::move(message), "SupabaseVaultSyncException") {}

}  // namespace quorvel
