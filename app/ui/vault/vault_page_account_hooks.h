#pragma once
// The two account steps a Vault page hands out of its own state: merging this
// device's own Vault into the account's Vault after a conflict, and the one-time
// offer to change the PIN on a page opened for it. `configureAccountVault` installs
// them in the page's environment.

#include <QCoroTask>
#include <QString>
#include <optional>

namespace quorvel {

class VaultPageController;

// Runs the merge over the page's account fields; `pin` is the PIN typed for this
// unlock (none after a resume or a retry: the account Vault's PIN is then asked).
QCoro::Task<void> mergeLocalVaultOnPage(VaultPageController& page, std::optional<QString> pin);

// Shows the PIN change dialog once, with the account's PIN change, holding
// reconciliation and synchronisation while it is open.
QCoro::Task<void> offerPinChangeOnPage(VaultPageController& page);

}  // namespace quorvel
