/*
 * Checks that the first account to claim a device library stays its owner, first in the credential
 * store alone and then through the document repository across a simulated restart. The repository
 * receives the stored owner when it is configured and writes a new claim through a callback, so
 * the credential store is the link between two runs. The service without accounts is checked for
 * its one answer.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include "app/account/account_service.h"
#include "app/account/secure_library_owner_store.h"
#include "app/core/errors.h"
#include "app/data/document_repository.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Runs against the real Secret Service that scripts/with-keyring.sh starts.
SecureStorage freshStorage() {
    // A random name gives each test an empty store.
    return SecureStorage(QStringLiteral("pdf_quorvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

TEST(SecureLibraryOwnerStore, ReadsNothingUntilClaimedAndKeepsTheFirstOwner) {
    const SecureLibraryOwnerStore store(freshStorage());
    EXPECT_EQ(testing::runTask(store.readOwnerId()), std::nullopt);
    testing::runTask(store.claimOwnerId(QStringLiteral("ana")));
    EXPECT_EQ(testing::runTask(store.readOwnerId()), QStringLiteral("ana"));
    testing::runTask(store.claimOwnerId(QStringLiteral("ana")));  // the owner again: fine
    // A second owner is refused with an exception, not ignored, and the first entry stays.
    EXPECT_THROW(testing::runTask(store.claimOwnerId(QStringLiteral("beto"))), StateError);
    EXPECT_EQ(testing::runTask(store.readOwnerId()), QStringLiteral("ana"));
}

TEST(SecureLibraryOwnerStore, TheRepositorysClaimSurvivesARestart) {
    const SecureStorage storage = freshStorage();
    QTemporaryDir dir;
    auto open = [&](std::optional<QString> owner) {
        DocumentRepository::Options options;
        // Builds a store for each claim over its own copy of the storage handle, so nothing about
        // the owner is remembered in memory.
        options.persistOwnerClaim = [storage](QString id) { return SecureLibraryOwnerStore(storage).claimOwnerId(id); };
        auto repository = std::make_unique<DocumentRepository>(
            dir.path(), [](QString) -> QCoro::Task<void> { co_return; }, options);
        testing::runTask(repository->load());
        repository->configureAccountAccess(true, std::move(owner), false);
        return repository;
    };

    {
        const SecureLibraryOwnerStore store(storage);
        auto repository = open(testing::runTask(store.readOwnerId()));
        testing::runTask(repository->setActiveAccountId(QStringLiteral("ana")));
        EXPECT_TRUE(repository->isAccessible());
    }
    // The next run reads the owner at start-up: another account finds the library closed.
    const SecureLibraryOwnerStore store(storage);
    const std::optional<QString> owner = testing::runTask(store.readOwnerId());
    EXPECT_EQ(owner, QStringLiteral("ana"));
    auto repository = open(owner);
    // Does not throw: the account is set, but the library stays closed to it.
    testing::runTask(repository->setActiveAccountId(QStringLiteral("beto")));
    EXPECT_FALSE(repository->isAccessible());
}

TEST(NoAccountService, NeverHasAnAccount) {
    NoAccountService service;
    QSignalSpy changes(&service, &AccountService::accountChanges);
    EXPECT_EQ(service.currentAccount(), std::nullopt);
    EXPECT_EQ(testing::runTask(service.loadCurrentAccount()), std::nullopt);
    // Loading announces its result once even though there is no account.
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace quorvel
