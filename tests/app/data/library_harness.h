#pragma once
// A loaded repository over a temporary library for the tests of the library's
// operations, with every file call going through a fault-injecting file system and
// everything the repository announces recorded.

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/data/document_repository.h"
#include "tests/app/data/library_fixture.h"
#include "tests/app/test_support.h"

namespace quorvel {

inline void PrintTo(const LibraryChange& c, std::ostream* os) {
    *os << libraryChangeKindName(c.kind()).toStdString() << ' ' << c.id().left(8).toStdString() << ' '
        << libraryChangeOriginName(c.origin()).toStdString();
}

}  // namespace quorvel

namespace quorvel::testing {

using Step = FaultInjectingFileSystem::Step;

inline const QString kAna = QStringLiteral("account-ana");
inline const QString kBeto = QStringLiteral("account-beto");

inline LibraryChange change(LibraryChangeKind kind, QString id,
                            LibraryChangeOrigin origin = LibraryChangeOrigin::user) {
    return LibraryChange(kind, std::move(id), origin);
}

// Runs `body` and checks that it fails with an exception of type E whose fixed
// message is `message`.
template <typename E>
void expectFailure(const std::function<void()>& body, const QString& message) {
    try {
        body();
        ADD_FAILURE() << "no failure; expected " << message.toStdString();
    } catch (const E& error) {
        EXPECT_EQ(error.message(), message);
    }
}

// The local disk without its flushes. What a power cut would lose is modelled by the
// fault-injecting layer above, which still counts every flush as a step; waiting for
// the real disk on each of them would only make the tests slow.
class UnflushedDisk final : public FileSystem {
public:
    bool isFile(const QString& p) override { return disk_->isFile(p); }
    bool isDirectory(const QString& p) override { return disk_->isDirectory(p); }
    QByteArray readFile(const QString& p) override { return disk_->readFile(p); }
    void readFileChunks(const QString& p, const std::function<void(QByteArrayView)>& sink) override {
        disk_->readFileChunks(p, sink);
    }
    std::vector<DirectoryEntry> listDirectory(const QString& p) override { return disk_->listDirectory(p); }
    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& p) override {
        return disk_->lastModifiedMicrosecondsSinceEpoch(p);
    }
    std::optional<FileStatus> status(const QString& p) override { return disk_->status(p); }
    void createDirectories(const QString& p) override { disk_->createDirectories(p); }
    void writeFile(const QString& p, QByteArrayView bytes) override { disk_->writeFile(p, bytes); }
    std::unique_ptr<FileWriter> createFile(const QString& p) override { return disk_->createFile(p); }
    void flushFile(const QString& p) override {
        if (!disk_->isFile(p))
            throw FileSystemError(QStringLiteral("No se pudo guardar el archivo en el disco"), p, ENOENT);
    }
    void flushDirectory(const QString& p) override {
        if (!disk_->isDirectory(p)) {
            throw FileSystemError(QStringLiteral("No se pudo guardar el archivo en el disco"), p, ENOENT);
        }
    }
    void rename(const QString& from, const QString& to) override { disk_->rename(from, to); }
    void renameNoReplace(const QString& from, const QString& to) override { disk_->renameNoReplace(from, to); }
    void removeFile(const QString& p) override { disk_->removeFile(p); }

private:
    std::shared_ptr<FileSystem> disk_ = localFileSystem();
};

class LibraryHarness {
    // First: the members below use it.
    QTemporaryDir dir_;

public:
    // The library on disk before the repository loads it.
    LibraryDisk disk{dir_.path()};
    std::shared_ptr<FaultInjectingFileSystem> fs =
        std::make_shared<FaultInjectingFileSystem>(std::make_shared<UnflushedDisk>());
    std::unique_ptr<DocumentRepository> repository;

    // Every change handed to the journal, in order.
    std::vector<LibraryChange> journal;
    // Every notification of the listeners.
    int notifications = 0;
    // Paths the validator was given.
    QStringList validated;
    // Runs inside the validator, between the two halves of an import: it may throw to
    // refuse the file or change the library meanwhile.
    std::function<void(const QString& path)> onValidate;
    // Replaces the stand-in validator (the real PDF check, say).
    DocumentRepository::PdfValidator validator;

    const QString& root() const { return disk.root(); }

    void open() {
        DocumentRepository::Options options;
        options.fileSystem = fs;
        options.persistOwnerClaim = [](QString) -> QCoro::Task<void> { co_return; };
        DocumentRepository::PdfValidator validate = validator;
        if (!validate) {
            validate = [this](QString path) -> QCoro::Task<void> {
                validated.push_back(path);
                if (onValidate) onValidate(path);
                co_return;
            };
        }
        repository = std::make_unique<DocumentRepository>(root(), validate, options);
        runTask(repository->load());
        QObject::connect(repository.get(), &DocumentRepository::changed, [this] { ++notifications; });
        repository->journalHook = [this](LibraryChange c) -> QCoro::Task<void> {
            journal.push_back(c);
            co_return;
        };
    }

    // Makes the `n`th call of `step` from now on fail with `osError`.
    void failNext(Step step, int n = 1, int osError = EIO) { fs->failNth(step, fs->calls(step) + n, osError); }

    // Signs `account` in on a library owned by `owner`.
    void signIn(const QString& owner, const std::optional<QString>& account) {
        repository->configureAccountAccess(true, owner, false);
        runTask(repository->setActiveAccountId(account));
    }

    LibraryDocument importBytes(const QByteArray& bytes, const QString& name, LibraryImportOptions options = {}) {
        return runTask(repository->importStream(ByteSource::bytes(bytes), name, std::move(options)));
    }
    LibraryDocument import(const QString& label, LibraryImportOptions options = {}) {
        return importBytes(documentBytes(label), label + QStringLiteral(".pdf"), std::move(options));
    }
    LibraryFolder createFolder(const QString& name) { return runTask(repository->createFolder(name)); }
    LibraryFolder createFolder(const QString& name, const QString& parentId) {
        return runTask(repository->createFolder(name, parentId));
    }

    // The stored document with that id (the test fails without one).
    LibraryDocument document(const QString& id) const {
        for (const LibraryDocument& d : repository->documents()) {
            if (d.id() == id) return d;
        }
        ADD_FAILURE() << "no document " << id.toStdString();
        return LibraryDocument(id, id, {}, {}, {});
    }
    QList<LibraryDocument> documentsById() const {
        QList<LibraryDocument> documents = repository->documents();
        std::sort(documents.begin(), documents.end(),
                  [](const LibraryDocument& a, const LibraryDocument& b) { return a.id() < b.id(); });
        return documents;
    }
    // Entry names inside "documents", sorted.
    QStringList documentFiles() const {
        QStringList names = QDir(disk.documents()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
    QByteArray index() const { return disk.read(QStringLiteral("library.json")); }
    int indexVersion() const { return library_index::parse(index()).version; }
};

}  // namespace quorvel::testing
