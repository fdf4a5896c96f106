/*
 * Gives the synchronisation tests a loaded repository on disk, lets them fill it and look things
 * up, and adds small checks around asynchronous work. Construction makes the root folder before
 * the repository loads from it, and the loading task is run to its end there, so a test can import
 * at once. Lookups return copies taken at the moment of the call. The free functions build
 * distinguishable PDF bytes, turn exceptions into test results and wait for an account's
 * synchronisation to go quiet.
 */
#pragma once
// A loaded library in a temporary folder for the synchronisation tests, and helpers
// that make small PDF documents and remote rows.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/library_sync/cloud_library_records.h"
#include "tests/app/test_support.h"

namespace quorvel::testing {

// A library whose validator accepts every staged file (the bytes start with %PDF-).
class SyncLibrary {
public:
    SyncLibrary() : root_(dir_.path() + QStringLiteral("/library")) {
        QDir().mkpath(root_);
        repository = std::make_unique<DocumentRepository>(root_, [](QString) -> QCoro::Task<void> { co_return; });
        runTask(repository->load());
    }
    // Opens a library on a folder the caller chose, so two instances can be given the same root
    // one after the other. A null fileSystem leaves the default in Options; dir_ is still created
    // but not used.
    explicit SyncLibrary(const QString& root, std::shared_ptr<FileSystem> fileSystem = nullptr) : root_(root) {
        QDir().mkpath(root_);
        DocumentRepository::Options options;
        if (fileSystem) options.fileSystem = std::move(fileSystem);
        repository = std::make_unique<DocumentRepository>(
            root_, [](QString) -> QCoro::Task<void> { co_return; }, options);
        runTask(repository->load());
    }

    const QString& root() const { return root_; }

    LibraryDocument import(const QByteArray& bytes, const QString& name,
                           std::optional<QString> folderId = std::nullopt) {
        LibraryImportOptions options;
        options.folderId = std::move(folderId);
        return runTask(repository->importStream(ByteSource::bytes(bytes), name, options));
    }

    std::optional<LibraryDocument> document(const QString& id) const {
        for (const LibraryDocument& d : repository->documents()) {
            if (d.id() == id) return d;
        }
        return std::nullopt;
    }
    // The result is a snapshot: after changing a folder, call this again to see its new state.
    std::optional<LibraryFolder> folder(const QString& id) const {
        for (const LibraryFolder& f : repository->folders()) {
            if (f.id() == id) return f;
        }
        return std::nullopt;
    }
    // The first match wins, wherever the folder is nested, so tests need distinct names for a
    // clear answer.
    std::optional<LibraryFolder> folderNamed(const QString& name) const {
        for (const LibraryFolder& f : repository->folders()) {
            if (f.name() == name) return f;
        }
        return std::nullopt;
    }
    std::optional<LibraryDocument> documentNamed(const QString& name) const {
        for (const LibraryDocument& d : repository->documents()) {
            if (d.name() == name) return d;
        }
        return std::nullopt;
    }

    std::unique_ptr<DocumentRepository> repository;

private:
    // Must stay declared before root_, because the default constructor builds root_ from
    // dir_.path().
    QTemporaryDir dir_;
    QString root_;
};

// A small document whose bytes differ by label.
inline QByteArray pdfBytes(const QString& label) {
    // The label sits in a PDF comment line: "factura" gives 25 bytes, "%PDF-1.4", "% factura" and
    // "%%EOF", each ended by a newline.
    return QByteArray("%PDF-1.4\n% ") + label.toUtf8() + "\n%%EOF\n";
}

// E comes first because the caller has to name it; the other two are deduced. An exception of
// another type passes through to the test.
template <typename E, typename Issue, typename Work>
void expectIssue(Issue expected, Work&& work) {
    try {
        work();
        ADD_FAILURE() << "no failure";
    } catch (const E& error) {
        EXPECT_EQ(error.issue(), expected) << error.what();
    }
}

}  // namespace quorvel::testing

namespace quorvel::testing {

// The text of a stored failure, for test output; "" for none.
inline std::string describe(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace quorvel::testing

#include <QCryptographicHash>
#include "app/library_sync/library_account_sync.h"

namespace quorvel::testing {

inline QString sha256HexOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Runs until no run is going on and none is asked for.
inline void syncAndSettleOffline(LibraryAccountSync& sync) {
    runTask(sync.syncNow());
    // A fatal assertion leaves this helper but not the calling test, which goes on after a
    // timeout.
    ASSERT_TRUE(waitUntil([&] {
        drainEvents();
        return !sync.syncing();
    }, 60000));
}

}  // namespace quorvel::testing
