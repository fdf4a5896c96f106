// Crash consistency of the operations that move document files: the power is cut
// after each file step of the operation in turn, and a load afterwards must give the
// library before or after the operation, with every listed document's file in place.
// An import cut between moving its file into place and committing the index leaves a
// file the load adopts as a recovered document: nothing is lost, only its name.

#include <gtest/gtest.h>

#include "app/data/content_hash.h"
#include "tests/app/data/library_harness.h"

namespace quorvel {
namespace {

using testing::documentFor;
using testing::LibraryHarness;
using testing::runTask;
using CrashLoss = FaultInjectingFileSystem::CrashLoss;

const LibraryFolder kWork(testing::fakeId('a', 32), QStringLiteral("Trabajo"));
const LibraryDocument kUno = documentFor(QStringLiteral("uno"), QStringLiteral("Uno.pdf"), 1);
const LibraryDocument kDos = documentFor(QStringLiteral("dos"), QStringLiteral("Dos.pdf"), 2, kWork.id());

// The records without their times, which differ from run to run.
struct Record {
    QString id;
    QString contentHash;
    QString name;
    std::optional<QString> folderId;
    bool operator==(const Record&) const = default;
};

struct State {
    std::vector<Record> documents;  // by id
    QList<LibraryFolder> folders;
    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& state) {
    os << "{";
    for (const Record& r : state.documents) os << r.name.toStdString() << (r.folderId ? " (in folder)" : "") << "; ";
    return os << state.folders.size() << " folders}";
}

// Loads the library with a fresh repository; every listed document's file must be
// there with the document's content.
State loadState(const QString& root) {
    DocumentRepository repository(root, [](QString) -> QCoro::Task<void> { co_return; });
    runTask(repository.load());
    State state;
    for (const LibraryDocument& d : repository.documents()) {
        const QString file = repository.documentPath(d);
        if (!localFileSystem()->isFile(file)) {
            ADD_FAILURE() << "lost the file of " << d.name().toStdString();
        } else {
            EXPECT_EQ(sha256OfFile(*localFileSystem(), file), d.contentHash()) << d.name().toStdString();
        }
        state.documents.push_back({d.id(), d.contentHash(), d.name(), d.folderId()});
    }
    std::sort(state.documents.begin(), state.documents.end(),
              [](const Record& a, const Record& b) { return a.id < b.id; });
    state.folders = repository.folders();
    return state;
}

struct CrashCase {
    const char* name;
    std::function<void(LibraryHarness&)> run;
    // The operation adds this document file; a crash may leave it adopted.
    std::optional<QString> adds;
};

const CrashCase kCases[] = {
    {"ImportingNewContent", [](LibraryHarness& h) { h.import(QStringLiteral("nuevo")); },
     testing::sha256Hex(testing::documentBytes(QStringLiteral("nuevo")))},
    {"RemovingADocument", [](LibraryHarness& h) { runTask(h.repository->remove(kUno.id())); }, {}},
    {"MovingADocument",
     [](LibraryHarness& h) { runTask(h.repository->assignDocumentFolder(kUno.id(), kWork.id())); },
     {}},
    {"DeletingAFolder", [](LibraryHarness& h) { runTask(h.repository->deleteFolder(kWork.id())); }, {}},
    {"RemovingATransferredFolder",
     [](LibraryHarness& h) {
         runTask(h.repository->removeTransferredFolder(h.repository->captureFolderTransfer(kWork.id()), [] {}));
     },
     {}},
};

class OperationCrash : public ::testing::TestWithParam<std::tuple<CrashCase, CrashLoss>> {
protected:
    static void prepare(LibraryHarness& h) {
        h.disk.writeIndex(QStringLiteral("library.json"), {kUno, kDos}, {kWork});
        h.disk.writeDocumentFile(QStringLiteral("uno"));
        h.disk.writeDocumentFile(QStringLiteral("dos"));
        h.open();
    }
};

TEST_P(OperationCrash, LoadAfterACrashAtEveryStepGivesTheOldOrTheNewLibrary) {
    const auto& [operation, loss] = GetParam();
    State oldState, newState;
    int steps = 0;
    {
        LibraryHarness h;
        prepare(h);
        oldState = loadState(h.root());
        const qsizetype before = h.fs->steps().size();
        operation.run(h);
        steps = static_cast<int>(h.fs->steps().size() - before);
        newState = loadState(h.root());
    }
    ASSERT_GT(steps, 0);
    ASSERT_NE(oldState, newState);
    std::optional<State> adopted;
    if (operation.adds) {
        adopted = oldState;
        const QString& id = *operation.adds;
        adopted->documents.push_back({id, id, QStringLiteral("Documento recuperado ") + id.left(8) + ".pdf", {}});
        std::sort(adopted->documents.begin(), adopted->documents.end(),
                  [](const Record& a, const Record& b) { return a.id < b.id; });
    }

    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("crash after step " + std::to_string(k));
        LibraryHarness h;
        prepare(h);
        h.fs->crashAfterStep(static_cast<int>(h.fs->steps().size()) + k, loss);
        // A cut after the commit's rename may let the operation finish: it counts as done
        // once the index is in place. The disk is frozen either way.
        try {
            operation.run(h);
        } catch (const SimulatedCrash&) {
        }
        ASSERT_TRUE(h.fs->crashed());
        const State recovered = loadState(h.root());
        EXPECT_TRUE(recovered == oldState || recovered == newState || recovered == adopted)
            << "recovered " << recovered << "\nold " << oldState << "\nnew " << newState;

        // The recovery left nothing more to repair.
        DocumentRepository again(h.root(), [](QString) -> QCoro::Task<void> { co_return; });
        runTask(again.load());
        EXPECT_EQ(again.recoveryNotice(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationCrash,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(CrashLoss::nothing, CrashLoss::unflushedDataAndEntries)),
                         [](const ::testing::TestParamInfo<std::tuple<CrashCase, CrashLoss>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == CrashLoss::nothing ? "LosingNothing"
                                                                                   : "LosingUnflushedDataAndEntries");
                         });

}  // namespace
}  // namespace quorvel
