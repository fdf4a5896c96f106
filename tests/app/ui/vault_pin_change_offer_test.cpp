// The one-time PIN change offer over a scripted page: when it opens, that it opens
// once, that synchronisation and reconciliation stand still while it is open and
// start again afterwards, and what a lock or a failure while it is open leaves.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoroSignal>

#include "app/ui/vault/vault_pin_change_offer.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::waitUntil;

// The page's side, recording what the offer did to it.
struct Page {
    VaultPinChangeOfferConditions conditions{
        .openPinChange = true, .inForeground = true, .unlocked = true, .hasPin = true, .busy = false,
        .syncing = false, .reconciling = false, .restorePending = false, .needsRestore = false,
        .accountLinked = true, .accountRecoveryReady = true, .accountMatchesVault = true};
    int generation = 3;
    bool current = true;
    int dialogs = 0;
    bool dialogOpen = false;
    std::function<bool()> dialogCurrency;
    QAction closeDialog;
    bool failDialog = false;
    std::optional<VaultPinFormat> storedFormat = VaultPinFormat::alphanumeric8;
    std::optional<VaultPinFormat> pinFormat;
    QList<bool> openChanges;
    int busyCleared = 0;
    int retriesCancelled = 0;
    int paused = 0;
    int resumed = 0;
    QList<int> reconciled;
    int errors = 0;

    VaultPinChangeOfferHooks hooks() {
        VaultPinChangeOfferHooks h;
        h.conditions = [this] { return conditions; };
        h.sessionGeneration = [this] { return generation; };
        h.captureCurrency = [this] {
            const int captured = generation;
            return [this, captured] { return current && generation == captured; };
        };
        h.showDialog = [this](std::function<bool()> isCurrent) -> QCoro::Task<bool> {
            ++dialogs;
            dialogOpen = true;
            dialogCurrency = isCurrent;
            auto waiting = qCoro(&closeDialog, &QAction::triggered);
            co_await waiting;
            dialogOpen = false;
            if (failDialog) throw std::runtime_error("dialog");
            co_return true;
        };
        h.readPinFormat = [this]() -> QCoro::Task<std::optional<VaultPinFormat>> { co_return storedFormat; };
        h.pinChangeOpenChanged = [this](bool open) { openChanges.append(open); };
        h.setPinFormat = [this](VaultPinFormat format) { pinFormat = format; };
        h.clearBusy = [this] { ++busyCleared; };
        h.cancelAccountRetry = [this] { ++retriesCancelled; };
        h.pauseSync = [this] { ++paused; };
        h.resumeSync = [this] { ++resumed; };
        h.reconcile = [this](int g) { reconciled.append(g); };
        h.showError = [this] { ++errors; };
        return h;
    }
};

TEST(VaultPinChangeOfferTest, OpensOnceWhenTheVaultIsReadyAndHoldsSynchronisationMeanwhile) {
    Page page;
    VaultPinChangeOffer offer(page.hooks());
    offer.maybeOffer();
    // Not during the build itself.
    EXPECT_TRUE(offer.isScheduled());
    EXPECT_EQ(page.dialogs, 0);
    ASSERT_TRUE(waitUntil([&] { return page.dialogOpen; }));
    EXPECT_TRUE(offer.isOpen());
    EXPECT_TRUE(offer.isDone());
    EXPECT_EQ(page.openChanges, QList<bool>{true});
    EXPECT_EQ(page.retriesCancelled, 1);
    EXPECT_EQ(page.paused, 1);
    EXPECT_EQ(page.resumed, 0);
    EXPECT_TRUE(page.dialogCurrency());

    // Builds while it is open, and after it closed, offer nothing more.
    offer.maybeOffer();
    page.closeDialog.trigger();
    ASSERT_TRUE(waitUntil([&] { return !offer.isOpen(); }));
    EXPECT_EQ(page.openChanges, (QList<bool>{true, false}));
    EXPECT_EQ(page.pinFormat, std::optional<VaultPinFormat>(VaultPinFormat::alphanumeric8));
    EXPECT_EQ(page.busyCleared, 1);
    EXPECT_EQ(page.reconciled, QList<int>{3});
    EXPECT_EQ(page.resumed, 1);
    EXPECT_EQ(page.errors, 0);
    offer.maybeOffer();
    drainEvents();
    EXPECT_EQ(page.dialogs, 1);
}

TEST(VaultPinChangeOfferTest, WaitsUntilNothingElseRunsAndNeverOpensWhenNotWanted) {
    using Field = bool VaultPinChangeOfferConditions::*;
    // Each of these keeps the offer away at the build.
    const std::pair<Field, bool> blocking[] = {
        {&VaultPinChangeOfferConditions::openPinChange, false},
        {&VaultPinChangeOfferConditions::inForeground, false},
        {&VaultPinChangeOfferConditions::unlocked, false},
        {&VaultPinChangeOfferConditions::hasPin, false},
        {&VaultPinChangeOfferConditions::busy, true},
        {&VaultPinChangeOfferConditions::syncing, true},
        {&VaultPinChangeOfferConditions::reconciling, true},
        {&VaultPinChangeOfferConditions::restorePending, true},
        {&VaultPinChangeOfferConditions::needsRestore, true},
        {&VaultPinChangeOfferConditions::accountLinked, false},
        {&VaultPinChangeOfferConditions::accountRecoveryReady, false},
        {&VaultPinChangeOfferConditions::accountMatchesVault, false},
    };
    for (const auto& [field, value] : blocking) {
        Page page;
        page.conditions.*field = value;
        VaultPinChangeOffer offer(page.hooks());
        offer.maybeOffer();
        drainEvents();
        EXPECT_FALSE(offer.isScheduled());
        EXPECT_EQ(page.dialogs, 0);
        // The first build after it clears opens the dialog.
        page.conditions.*field = !value;
        offer.maybeOffer();
        EXPECT_EQ(waitUntil([&] { return page.dialogOpen; }, 2000), page.conditions.openPinChange);
        page.closeDialog.trigger();
        drainEvents();
    }

    // A synchronisation that starts between the build and the end of the event: not
    // now, but on a later build.
    Page page;
    VaultPinChangeOffer offer(page.hooks());
    offer.maybeOffer();
    page.conditions.syncing = true;
    drainEvents();
    EXPECT_FALSE(offer.isDone());
    EXPECT_EQ(page.dialogs, 0);
    page.conditions.syncing = false;
    offer.maybeOffer();
    ASSERT_TRUE(waitUntil([&] { return page.dialogOpen; }));
    page.closeDialog.trigger();
    drainEvents();

    // A PIN chosen on this page for a new Vault: never.
    Page created;
    VaultPinChangeOffer none(created.hooks());
    none.markNotWanted();
    none.maybeOffer();
    drainEvents();
    EXPECT_EQ(created.dialogs, 0);
}

TEST(VaultPinChangeOfferTest, ALockWhileOpenLeavesSynchronisationStoppedAndAFailureStillResumes) {
    Page page;
    VaultPinChangeOffer offer(page.hooks());
    offer.maybeOffer();
    ASSERT_TRUE(waitUntil([&] { return page.dialogOpen; }));
    // The Vault locks: a new session; the dialog's currency test turns false.
    ++page.generation;
    EXPECT_FALSE(page.dialogCurrency());
    page.closeDialog.trigger();
    ASSERT_TRUE(waitUntil([&] { return !offer.isOpen(); }));
    EXPECT_EQ(page.openChanges, (QList<bool>{true, false}));
    EXPECT_EQ(page.resumed, 0);
    EXPECT_TRUE(page.reconciled.isEmpty());
    EXPECT_EQ(page.busyCleared, 0);
    EXPECT_FALSE(page.pinFormat.has_value());

    // A dialog that fails: the error is shown and the ending still runs.
    Page failing;
    failing.failDialog = true;
    VaultPinChangeOffer second(failing.hooks());
    second.maybeOffer();
    ASSERT_TRUE(waitUntil([&] { return failing.dialogOpen; }));
    failing.closeDialog.trigger();
    ASSERT_TRUE(waitUntil([&] { return !second.isOpen(); }));
    EXPECT_EQ(failing.errors, 1);
    EXPECT_EQ(failing.resumed, 1);
    EXPECT_EQ(failing.reconciled, QList<int>{3});
    // A Vault that names no format keeps the page's.
    EXPECT_FALSE(failing.pinFormat.has_value());
}

}  // namespace
}  // namespace quorvel
