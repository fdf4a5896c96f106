#pragma once
// Whether the signed-in account may act on a Vault owner's storage and topics: the
// account service's current account is that owner with a confirmed e-mail, and the
// backend session belongs to the same user.

#include <QString>

namespace quorvel {

class BackendClient;
class QuorvelAccountService;

bool isSignedInVaultOwner(const QuorvelAccountService* accounts, const BackendClient* client, const QString& ownerUserId);

// A lower-case UUID, and 32 lower-case hex digits.
bool isVaultOwnerId(const QString& text);
bool isVaultId(const QString& text);

}  // namespace quorvel
