#pragma once
// Helpers of the Vault tests: an in-memory secret store, a settable clock, a quick
// key derivation and PDF bytes.

#include <QByteArray>
#include <QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/secret_bytes.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_pin.h"
#include "app/vault/vault_repository.h"
#include "app/vault/vault_secret_store.h"
#include "tests/app/test_support.h"

namespace quorvel::testing {

// The secure storage of one device, kept across "restarts" (new repositories).
class MemorySecretBackend final : public VaultSecretBackend {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (failReads) throw PlatformCallError(QStringLiteral("secure_storage_failed"));
        const auto found = entries.find(key);
        co_return found == entries.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        if (failWrites) throw PlatformCallError(QStringLiteral("secure_storage_failed"));
        ++writes;
        entries[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        if (failWrites) throw PlatformCallError(QStringLiteral("secure_storage_failed"));
        entries.erase(key);
        co_return;
    }

    std::map<QString, QString> entries;
    int writes = 0;
    bool failReads = false;
    bool failWrites = false;
};

// Wall-clock time that only moves when a test moves it.
struct FakeClock {
    std::shared_ptr<DateTime> current = std::make_shared<DateTime>(DateTime::utc(2024, 5, 1, 10, 20, 30, 123000));
    std::function<DateTime()> function() const {
        return [current = current] { return *current; };
    }
    void advanceSeconds(std::int64_t seconds) {
        *current = DateTime::fromMicrosecondsSinceEpoch(current->microsecondsSinceEpoch() + seconds * 1'000'000, true);
    }
    std::int64_t milliseconds() const { return current->microsecondsSinceEpoch() / 1000; }
};

// PBKDF2 with one iteration, run inline: the repository's logic without 120 000
// rounds per test. Counts its calls.
struct QuickDerivation {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    // Run before each derivation completes (a test may lock the Vault there).
    std::shared_ptr<std::function<void()>> during = std::make_shared<std::function<void()>>();
    VaultKeyDerivation function() const {
        return [calls = calls, during = during](SecretBytes password, QByteArray salt) -> QCoro::Task<SecretBytes> {
            ++*calls;
            if (*during) (*during)();
            co_return vault::pbkdf2Sha256(password.view(), salt, 1, 32);
        };
    }
};

// The local file system with hooks that run on the (worker) thread of the call
// before each whole-file read and each new file, and after each folder flush: a test
// can make something happen while a read or a write is under way, or hold a run there.
// `failWrite` makes a new file's writes fail with the OS error it gives for the path
// (ENOSPC: a full disk), after the file itself was made, as a full disk does.
class HookedFileSystem final : public FileSystem {
public:
    std::function<void()> beforeRead;
    std::function<void()> beforeCreate;
    std::function<void(const QString& path)> afterFlushDirectory;
    std::function<std::optional<int>(const QString& path)> failWrite;

    bool isFile(const QString& path) override { return disk_->isFile(path); }
    bool isDirectory(const QString& path) override { return disk_->isDirectory(path); }
    QByteArray readFile(const QString& path) override { return disk_->readFile(path); }
    void readFileChunks(const QString& path, const std::function<void(QByteArrayView)>& sink) override {
        disk_->readFileChunks(path, sink);
    }
    std::size_t readFileInto(const QString& path, std::uint8_t* buffer, std::size_t size) override {
        if (beforeRead) beforeRead();
        return disk_->readFileInto(path, buffer, size);
    }
    std::vector<DirectoryEntry> listDirectory(const QString& path) override { return disk_->listDirectory(path); }
    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& path) override {
        return disk_->lastModifiedMicrosecondsSinceEpoch(path);
    }
    std::optional<FileStatus> status(const QString& path) override { return disk_->status(path); }
    std::optional<FileStatus> entryStatus(const QString& path) override { return disk_->entryStatus(path); }
    QByteArray readStoredFile(const QString& path, std::size_t maxBytes) override {
        if (beforeRead) beforeRead();
        return disk_->readStoredFile(path, maxBytes);
    }
    void createDirectories(const QString& path) override { disk_->createDirectories(path); }
    void createPrivateDirectories(const QString& path) override { disk_->createPrivateDirectories(path); }
    void writeFile(const QString& path, QByteArrayView bytes) override { disk_->writeFile(path, bytes); }
    std::unique_ptr<FileWriter> createFile(const QString& path) override {
        if (beforeCreate) beforeCreate();
        std::unique_ptr<FileWriter> writer = disk_->createFile(path);
        if (const std::optional<int> error = failWrite ? failWrite(path) : std::nullopt) {
            return std::make_unique<FailingWriter>(std::move(writer), path, *error);
        }
        return writer;
    }
    void flushFile(const QString& path) override { disk_->flushFile(path); }
    void flushDirectory(const QString& path) override {
        disk_->flushDirectory(path);
        if (afterFlushDirectory) afterFlushDirectory(path);
    }
    void rename(const QString& from, const QString& to) override { disk_->rename(from, to); }
    void renameNoReplace(const QString& from, const QString& to) override { disk_->renameNoReplace(from, to); }
    void removeFile(const QString& path) override { disk_->removeFile(path); }

private:
    class FailingWriter final : public FileWriter {
    public:
        FailingWriter(std::unique_ptr<FileWriter> inner, QString path, int error)
            : inner_(std::move(inner)), path_(std::move(path)), error_(error) {}
        void write(QByteArrayView bytes) override {
            if (bytes.isEmpty()) return;
            throw FileSystemError(QStringLiteral("No se pudo escribir el archivo"), path_, error_);
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<FileWriter> inner_;
        QString path_;
        int error_;
    };

    std::shared_ptr<FileSystem> disk_ = localFileSystem();
};

// Runs `work` on the event loop's thread and waits for it; for hooks that run on a
// worker thread.
inline void onEventLoop(const std::function<void()>& work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

// "%PDF-1.7\n" followed by a deterministic pattern, `size` bytes in all.
inline SecretBytes pdfBytes(std::size_t size, std::uint8_t seed = 1) {
    SecretBytes bytes(size);
    static const char kHead[] = "%PDF-1.7\n";
    for (std::size_t i = 0; i < size; ++i) {
        bytes.data()[i] = i < sizeof kHead - 1 ? static_cast<std::uint8_t>(kHead[i])
                                               : static_cast<std::uint8_t>((i * 131 + seed * 17) >> 3);
    }
    return bytes;
}

inline QByteArray toByteArray(const SecretBytes& bytes) { return bytes.view().toByteArray(); }

// A Vault directory under a temporary folder, with one device's secret store and
// clock shared by every repository made over it.
class VaultHarness {
public:
    VaultHarness() : backend(std::make_shared<MemorySecretBackend>()) {}

    QString vaultDirectory() const { return root.path() + QStringLiteral("/vault"); }
    QString path(const QString& relative) const { return vaultDirectory() + QLatin1Char('/') + relative; }

    std::unique_ptr<VaultRepository> make(std::shared_ptr<FileSystem> fileSystem = localFileSystem()) const {
        VaultRepositoryOptions options;
        options.fileSystem = std::move(fileSystem);
        options.secretBackend = backend;
        options.now = clock.function();
        options.keyDerivation = derivation.function();
        return std::make_unique<VaultRepository>(vaultDirectory(), std::move(options));
    }

    // Binds the device's Vault to an account (whose cloud copy may be newer), as a
    // link to the account leaves its device record.
    void bindToAccount() const {
        const QString key = QStringLiteral("pdf_quorvel.vault.device.v1");
        VaultDeviceRecord record = VaultDeviceRecord::fromJson(backend->entries.at(key));
        record.pairedInstanceUrl = QStringLiteral("https://cloud.example.org");
        record.pairedUserId = QStringLiteral("user-1");
        backend->entries[key] = record.toJson();
    }

    // A repository with a created, open Vault.
    std::unique_ptr<VaultRepository> created(const QString& pin = QStringLiteral("1234")) const {
        auto repository = make();
        runTask(repository->createPin(pin));
        return repository;
    }

    QTemporaryDir root;
    std::shared_ptr<MemorySecretBackend> backend;
    FakeClock clock;
    QuickDerivation derivation;
};

}  // namespace quorvel::testing
