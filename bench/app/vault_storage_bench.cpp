// What the account's storage keeps of a Vault after 50 editor saves of one document
// and its deletion, against the sealed size of the documents still in the Vault.
//
// One device of a new account on the local backend (scripts/backend.sh start; the
// env file from $QUORVEL_BACKEND_ENV, default build/backend/backend.env) holds two
// documents of 370 KB that stay, and one of 370 KB that is saved 50 times from the
// editor (each save synchronised at once, as the page does) and then deleted. The
// figures, each against the live sealed size (the manifest and the live documents):
//
//   stored_after_deletion   right after the deletion is synchronised: what stays in
//                           the account for good without a collection of the parts no
//                           snapshot names, as with the versions before it
//   stored_after_collection after the collection's grace has passed (two runs: one
//                           notes what no snapshot names, one a day later by the
//                           device's clock removes it). The grace holds on the
//                           storage's clock, which cannot be moved: it is cut to a
//                           few seconds here and really waited for.
//
// The bar: stored_after_collection within 2 times the live sealed size.
//
//   bench_vault_storage [SAVES]    (default 50)

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/account/library_owner_guard.h"
#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_auth_storage.h"
#include "app/backend/backend_client.h"
#include "app/core/json.h"
#include "app/core/run_to_end.h"
#include "app/vault/vault_repository.h"
#include "app/vault_sync/supabase_vault_snapshot_store.h"
#include "app/vault_sync/supabase_vault_sync_service.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

constexpr std::size_t kDocumentBytes = 370 * 1024;
// The collection's grace period here, on the storage's clock and the device's.
constexpr std::int64_t kGraceMicroseconds = 3000000;
const QString kPassword = QStringLiteral("Contraseña12");

class MemoryOwner final : public LibraryOwnerRecord {
public:
    QCoro::Task<std::optional<QString>> readOwnerId() override {
        std::optional<QString> value = stored;
        co_return value;
    }
    QCoro::Task<void> writeOwnerId(QString id) override {
        stored = id;
        co_return;
    }
    std::optional<QString> stored;
};

class MemoryBranches final : public AccountBranchStore {
public:
    QCoro::Task<std::optional<SecretBytes>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, SecretBytes) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
    QCoro::Task<std::optional<SecretBytes>> readPairing(QString, QString) override { co_return std::nullopt; }
};

struct Backend {
    QString url;
    QString key;
    QString outbox;
};

Backend readBackend() {
    QString path = qEnvironmentVariable("QUORVEL_BACKEND_ENV");
    if (path.isEmpty()) path = QStringLiteral("build/backend/backend.env");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no backend env file: start scripts/backend.sh");
    Backend backend;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString value = line.section(QLatin1Char('='), 1).remove(QLatin1Char('"'));
        if (line.startsWith(QLatin1String("QUORVEL_BACKEND_URL="))) backend.url = value;
        if (line.startsWith(QLatin1String("QUORVEL_BACKEND_KEY="))) backend.key = value;
        if (line.startsWith(QLatin1String("QUORVEL_BACKEND_OUTBOX="))) backend.outbox = value;
    }
    return backend;
}

// The newest sign-up code the stand-in "mailed" to `email`.
QString signUpCode(const Backend& backend, const QString& email) {
    QFile file(backend.outbox);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no outbox");
    QString code;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const JsonObject mail = parseJson(line).asObject();
        if (mail.find(u"to")->asString() == email && mail.find(u"type")->asString() == QLatin1String("signup")) {
            code = mail.find(u"code")->asString();
        }
    }
    return code;
}

std::shared_ptr<BackendClient> client(const Backend& backend) {
    auto storage = std::make_shared<MemoryBackendAuthStorage>();
    BackendClientOptions options;
    options.projectUrl = QUrl(backend.url);
    options.publishableKey = backend.key;
    options.sessionStore = storage;
    options.pkceStore = storage;
    auto made = std::make_shared<BackendClient>(options);
    runToEnd(made->initialize());
    return made;
}

// Everything stored for the Vault: its snapshots and its parts.
qint64 storedBytes(const SupabaseVaultSnapshotStore& store, const QString& vaultId) {
    qint64 total = 0;
    for (const VaultCloudSnapshot& snapshot : runToEnd(store.list(vaultId))) total += snapshot.size;
    const std::optional<std::vector<VaultCloudPart>> parts = runToEnd(store.listParts(vaultId));
    if (!parts) throw std::runtime_error("too many parts to list");
    for (const VaultCloudPart& part : *parts) total += part.size;
    return total;
}

int run(int saves) {
    const Backend backend = readBackend();
    const QString email = QStringLiteral("vault-storage-%1@example.test").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const std::shared_ptr<BackendClient> device = client(backend);
    QuorvelAccountServiceOptions serviceOptions;
    serviceOptions.branchStore = std::make_shared<MemoryBranches>();
    QuorvelAccountService accounts(device, QuorvelAccountConfig(backend.url, backend.key, true),
                                   std::make_shared<LibraryOwnerGuard>(std::make_shared<MemoryOwner>()),
                                   std::move(serviceOptions));
    runToEnd(accounts.signUp(QStringLiteral("Ana"), email, kPassword));
    {
        const std::shared_ptr<BackendClient> other = client(backend);
        runToEnd(other->verifyOtp(email, signUpCode(backend, email), BackendOtpType::signup));
        runToEnd(other->signOut());
    }
    const QuorvelAccount account = runToEnd(accounts.signIn(email, kPassword));

    testing::VaultHarness harness;
    std::unique_ptr<VaultRepository> vault = harness.created();
    const QString vaultId = vault->vaultId();
    QTemporaryDir stateRoot;
    std::int64_t hours = 0;
    SupabaseVaultSyncOptions options;
    options.now = [&hours] {
        return DateTime::fromMicrosecondsSinceEpoch(DateTime::nowMicrosecondsSinceEpoch() + hours * 3600000000LL, true);
    };
    options.collectionGraceMicroseconds = kGraceMicroseconds;
    const SupabaseVaultSnapshotStore store(*device, accounts, account.id, backend.url);
    auto sync = [&] {
        SupabaseVaultSyncService service(*vault, store, stateRoot.path(), vaultId, account.id, options);
        return runToEnd(service.sync());
    };

    runToEnd(vault->importPdfBytes(testing::pdfBytes(kDocumentBytes, 1), std::nullopt, QStringLiteral("Contrato.pdf")));
    runToEnd(vault->importPdfBytes(testing::pdfBytes(kDocumentBytes, 2), std::nullopt, QStringLiteral("Factura.pdf")));
    VaultDocument edited =
        runToEnd(vault->importPdfBytes(testing::pdfBytes(kDocumentBytes, 3), std::nullopt, QStringLiteral("Borrador.pdf")));
    sync();
    for (int save = 0; save < saves; ++save) {
        edited = runToEnd(vault->replacePdfBytes(edited.id, testing::pdfBytes(kDocumentBytes, static_cast<std::uint8_t>(10 + save))));
        sync();
    }
    const qint64 afterSaves = storedBytes(store, vaultId);
    runToEnd(vault->deleteDocument(edited.id));
    sync();
    const qint64 afterDeletion = storedBytes(store, vaultId);

    QThread::usleep(static_cast<unsigned long>(kGraceMicroseconds + 500000));
    hours = 7;
    sync();
    hours = 32;
    const SupabaseVaultSyncReport collected = sync();
    const qint64 afterCollection = storedBytes(store, vaultId);

    qint64 live = 0;
    for (const auto& [name, bytes] : runToEnd(vault->captureEncryptedSyncState()).objects) live += bytes.size();
    const double deletionRatio = double(afterDeletion) / double(live);
    const double collectionRatio = double(afterCollection) / double(live);
    std::printf("saves                     %d\n", saves);
    std::printf("live_sealed_bytes         %lld\n", static_cast<long long>(live));
    std::printf("stored_after_saves        %lld\n", static_cast<long long>(afterSaves));
    std::printf("stored_after_deletion     %lld  (%.2f x live)\n", static_cast<long long>(afterDeletion), deletionRatio);
    std::printf("stored_after_collection   %lld  (%.2f x live)\n", static_cast<long long>(afterCollection),
                collectionRatio);
    std::printf("collected_parts           %d (%lld bytes)\n", collected.collectedParts,
                static_cast<long long>(collected.collectedBytes));
    std::printf("within_2x_live            %s\n", collectionRatio <= 2.0 ? "yes" : "no");
    runToEnd(accounts.signOut());
    return collectionRatio <= 2.0 ? 0 : 1;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int saves = argc > 1 ? std::atoi(argv[1]) : 50;
    try {
        return quorvel::run(saves > 0 ? saves : 50);
    } catch (const quorvel::AppError& error) {
        std::fprintf(stderr, "bench_vault_storage: %s\n", error.message().toUtf8().constData());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_vault_storage: %s\n", error.what());
    }
    return 2;
}
