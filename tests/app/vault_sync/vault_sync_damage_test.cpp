// Which failures to take a listed snapshot in leave it out for good (its stored bytes
// are damaged and never change under their name), and which end the run so that the
// next one tries it again.

#include <gtest/gtest.h>

#include "app/backend/backend_errors.h"
#include "app/core/errors.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "app/vault_sync/supabase_vault_sync_service.h"

namespace quorvel {
namespace {

TEST(VaultSnapshotDamage, OnlyBytesThatCanNeverBeReadLeaveASnapshotOut) {
    auto sync = [](const char* text) { return SupabaseVaultSyncException(QString::fromUtf8(text)); };
    const std::vector<std::pair<std::exception_ptr, bool>> cases{
        {std::make_exception_ptr(FormatError(QStringLiteral("Descriptor cifrado inválido."))), true},
        {std::make_exception_ptr(VaultCorruptException()), true},
        {std::make_exception_ptr(sync("Una versión cifrada de la nube no superó la verificación.")), true},
        {std::make_exception_ptr(sync("Una versión cifrada de la nube supera el tamaño permitido.")), true},
        {std::make_exception_ptr(sync("Fragmento cifrado inválido.")), true},
        // This device's own file, the connection, the account, the lock, a conflict.
        {std::make_exception_ptr(VaultDocumentUnavailableException()), false},
        {std::make_exception_ptr(BackendStorageError(QStringLiteral("500"), QStringLiteral("internal"),
                                                     QStringLiteral("The object's bytes are missing"))),
         false},
        {std::make_exception_ptr(ConnectionError(QStringLiteral("La descarga se interrumpió"))), false},
        {std::make_exception_ptr(TimeoutError(QStringLiteral("La descarga dejó de recibir datos"))), false},
        {std::make_exception_ptr(sync("Iniciá sesión con la cuenta PDF QUORVEL vinculada a esta Bóveda.")), false},
        {std::make_exception_ptr(StateError(QStringLiteral("La Bóveda está bloqueada."))), false},
        {std::make_exception_ptr(VaultConflictException()), false},
        {std::make_exception_ptr(std::runtime_error("anything")), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(isLastingSnapshotDamage(cases[i].first), cases[i].second) << "case " << i;
    }
}

}  // namespace
}  // namespace quorvel
