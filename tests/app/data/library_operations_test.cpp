// Document and folder operations: what each one changes and announces, what each one
// refuses, and that a failing index write leaves everything as it was.

#include <gtest/gtest.h>

#include "app/data/library_index.h"
#include "tests/app/data/library_harness.h"

namespace quorvel {
namespace {

using testing::change;
using testing::LibraryHarness;
using testing::runTask;
using Kind = LibraryChangeKind;
using Origin = LibraryChangeOrigin;

// ---- the document-name rule -------------------------------------------------------

struct NameRuleCase {
    // Doubles as the test's name through the generator at the end of the suite, so it must be
    // unique in the table and made of characters googletest accepts in a name: letters and digits,
    // no spaces.
    const char* about;
    QString name;
    std::optional<QString> result;  // none: refused
    // googletest finds this friend by argument-dependent lookup and prints the label when a case
    // fails, instead of the raw bytes of the struct.
    friend void PrintTo(const NameRuleCase& c, std::ostream* os) { *os << c.about; }
};

class DocumentNameRule : public ::testing::TestWithParam<NameRuleCase> {};

// Accepted names are compared with the normalised text. Refused ones must throw an ArgumentError
// that names the argument, carries the fixed message and returns the input as it was given.
TEST_P(DocumentNameRule, NormalisesOrRefuses) {
    const NameRuleCase& c = GetParam();
    if (c.result) {
        EXPECT_EQ(library_index::normalizedDocumentName(c.name), *c.result);
        return;
    }
    // Another exception type is not caught here: it leaves the test body and googletest reports it
    // as a failure. ADD_FAILURE does not throw, so it cannot be mistaken for the refusal.
    try {
        library_index::normalizedDocumentName(c.name);
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("name"));
        EXPECT_EQ(error.message(), QStringLiteral("Nombre de PDF no válido"));
        // The error carries the raw input, not the trimmed one: for the case "Empty" it must hold
        // the three blanks, although trimming leaves nothing of them.
        EXPECT_EQ(error.value(), c.name);
    }
}

// The length cases pin the limit with the extension counted in: 116 letters plus ".pdf" make 120
// characters and pass, while 117 would make 121 and are refused. An extension already there in
// capitals is kept and not doubled, but ".PDF" alone has no name before it and is refused.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentNameRule,
                         ::testing::Values(NameRuleCase{"TrimmedAndExtended", QStringLiteral("  Informe anual \t"),
                                                        QStringLiteral("Informe anual.pdf")},
                                           NameRuleCase{"UpperCaseExtensionKept", QStringLiteral("ACTA.PDF"),
                                                        QStringLiteral("ACTA.PDF")},
                                           NameRuleCase{"LongestWithoutExtension", QString(116, QLatin1Char('a')),
                                                        QString(116, QLatin1Char('a')) + ".pdf"},
                                           NameRuleCase{"OneTooLong", QString(117, QLatin1Char('a')), std::nullopt},
                                           NameRuleCase{"EndsWithAFullStop", QStringLiteral("borrador."), std::nullopt},
                                           NameRuleCase{"OnlyTheExtension", QStringLiteral(".PDF"), std::nullopt},
                                           NameRuleCase{"Empty", QStringLiteral("   "), std::nullopt},
                                           NameRuleCase{"DotDot", QStringLiteral(".."), std::nullopt},
                                           NameRuleCase{"Colon", QStringLiteral("a:b"), std::nullopt},
                                           NameRuleCase{"Question", QStringLiteral("¿qué?"), std::nullopt},
                                           NameRuleCase{"Delete", QStringLiteral("a\x7f"), std::nullopt},
                                           NameRuleCase{"ControlCharacter", QStringLiteral("a\nb"), std::nullopt},
                                           NameRuleCase{"Backslash", QStringLiteral("a\\b"), std::nullopt},
                                           NameRuleCase{"AccentsAndSpaces", QStringLiteral("Año fiscal 2024"),
                                                        QStringLiteral("Año fiscal 2024.pdf")}),
                         [](const auto& info) { return std::string(info.param.about); });

// ---- the operations ----------------------------------------------------------------

// A library of two documents and two folders: "uno" at the top, "dos" in A, and B in A.
struct World {
    LibraryHarness h;
    // Set by the constructor.
    LibraryDocument uno{{}, {}, {}, {}, {}};
    // A placeholder copied from uno. Members are initialised in the order of their declaration, so
    // uno must stay declared above this line.
    LibraryDocument dos = uno;
    LibraryFolder a{{}, {}};
    LibraryFolder b{{}, {}};

    // The order follows the ids: B needs the id of A as its parent, and "dos" needs it as its
    // folder. What ends up in the members are copies taken at this moment; later operations do not
    // touch them, so the tables can use them as the state before.
    World() {
        h.open();
        a = h.createFolder(QStringLiteral("Trabajo"));
        b = h.createFolder(QStringLiteral("Facturas"), a.id());
        uno = h.import(QStringLiteral("uno"));
        LibraryImportOptions inA;
        inA.folderId = a.id();
        dos = h.import(QStringLiteral("dos"), inA);
        // Building the library goes through the same repository as the tests. Clearing both
        // records here lets the tables count just what their own operation does.
        h.journal.clear();
        h.notifications = 0;
    }
    DocumentRepository& repo() { return *h.repository; }
};

// Finds a folder whose id the test cannot know beforehand, such as one the operation has just
// created. It goes through the harness's pointer because repo() is not const and the World is.
// With two folders of the same name the first one listed is returned.
std::optional<LibraryFolder> folderNamed(const World& w, const QString& name) {
    for (const LibraryFolder& f : w.h.repository->folders()) {
        if (f.name() == name) return f;
    }
    return std::nullopt;
}

// One row serves three suites: LibraryOperation runs it to success, LibraryClosed on a library
// that refuses access, and LibraryWriteFailure with a full disk. The last two use the label and
// run, and ignore journal and check.
struct OperationCase {
    // Part of the test's name, and also compared as text in operationsThatWrite, so renaming a row
    // can change which suites it takes part in.
    const char* about;
    // The steps are functions of the World because the table is built once, while the ids of
    // documents and folders exist only after a World has been set up for the test.
    std::function<void(World&)> run;
    // The changes handed to the journal, given the library afterwards.
    std::function<std::vector<LibraryChange>(World&)> journal;
    // Further checks of the library afterwards.
    std::function<void(World&)> check;
    // Zero also means that the operation changes nothing: LibraryOperation then requires the index
    // to be the same byte for byte, and operationsThatWrite leaves the row out. A row that writes
    // must therefore have a count above zero.
    int notifications;
    friend void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.about; }
};

using Changes = std::vector<LibraryChange>;

// The rows with an empty journal and a count above zero are changes the library shows but does not
// hand on: those by a repair, by a tool or from the cloud, and the opening of a document. Rows
// with a count of zero ask for what is already so, or name an id that is not listed.
const OperationCase kOperations[] = {
    {"RenameDocument",
     [](World& w) { runTask(w.repo().renameDocument(w.uno.id(), QStringLiteral("  Contrato final "))); },
     [](World& w) { return Changes{change(Kind::documentChanged, w.uno.id())}; },
     [](World& w) { EXPECT_EQ(w.h.document(w.uno.id()).name(), QStringLiteral("Contrato final.pdf")); }, 1},
    {"RenameDocumentToItsCurrentName",
     [](World& w) { runTask(w.repo().renameDocument(w.uno.id(), QStringLiteral("uno.pdf"))); },
     [](World&) { return Changes{}; }, [](World&) {}, 0},
    {"RenameForARepairIsNotJournaled",
     [](World& w) {
         runTask(w.repo().renameDocument(w.uno.id(), QStringLiteral("Reparado"), Origin::accountSyncRepair));
     },
     [](World&) { return Changes{}; },
     [](World& w) { EXPECT_EQ(w.h.document(w.uno.id()).name(), QStringLiteral("Reparado.pdf")); }, 1},
    {"ToggleFavoriteTwice",
     [](World& w) {
         // Two toggles lead back to the starting value, so the check in between is what shows that
         // the first one took effect.
         runTask(w.repo().toggleFavorite(w.uno.id()));
         EXPECT_TRUE(w.h.document(w.uno.id()).isFavorite());
         runTask(w.repo().toggleFavorite(w.uno.id()));
     },
     [](World& w) {
         return Changes{change(Kind::documentChanged, w.uno.id()), change(Kind::documentChanged, w.uno.id())};
     },
     [](World& w) { EXPECT_FALSE(w.h.document(w.uno.id()).isFavorite()); }, 2},
    {"ToggleFavoriteOfAnUnlistedId", [](World& w) { runTask(w.repo().toggleFavorite(testing::fakeId('e'))); },
     [](World&) { return Changes{}; }, [](World&) {}, 0},
    {"MarkOpenedNotifiesWithoutAnnouncing", [](World& w) { runTask(w.repo().markOpened(w.uno.id())); },
     [](World&) { return Changes{}; },
     [](World& w) {
         // w.uno still holds the opening time from its import, so this compares the time before
         // the operation with the one after it.
         EXPECT_GT(w.h.document(w.uno.id()).lastOpenedAt(), w.uno.lastOpenedAt());
         EXPECT_EQ(w.repo().documents().front().id(), w.uno.id());  // newest opened first
     },
     1},
    {"AssignDocumentFolder", [](World& w) { runTask(w.repo().assignDocumentFolder(w.uno.id(), w.b.id())); },
     [](World& w) { return Changes{change(Kind::documentChanged, w.uno.id())}; },
     [](World& w) { EXPECT_EQ(w.h.document(w.uno.id()).folderId(), w.b.id()); }, 1},
    {"AssignTheFolderItIsIn", [](World& w) { runTask(w.repo().assignDocumentFolder(w.dos.id(), w.a.id())); },
     [](World&) { return Changes{}; }, [](World&) {}, 0},
    {"Remove", [](World& w) { EXPECT_FALSE(runTask(w.repo().remove(w.uno.id())).cleanupFailed); },
     [](World& w) { return Changes{change(Kind::documentRemoved, w.uno.id())}; },
     [](World& w) {
         EXPECT_EQ(w.repo().documents(), QList<LibraryDocument>{w.dos});
         // The exact list also shows that no ".delete-" file is left behind once the removal has
         // succeeded.
         EXPECT_EQ(w.h.documentFiles(), QStringList{w.dos.id() + QStringLiteral(".pdf")});
     },
     1},
    {"RemoveByATool",
     [](World& w) { runTask(w.repo().remove(w.uno.id(), {.origin = Origin::tool, .beforeCommit = {}})); },
     [](World&) { return Changes{}; }, [](World& w) { EXPECT_EQ(w.repo().documents().size(), 1); }, 1},
    {"RemoveADocumentWhoseFileIsGone",
     [](World& w) {
         // Takes the file away behind the repository's back. A failing ASSERT leaves just this
         // lambda, not the test, so the removal would be skipped and the checks that follow would
         // fail as well.
         ASSERT_TRUE(QFile::remove(w.h.disk.path(QStringLiteral("documents/") + w.uno.id() + QStringLiteral(".pdf"))));
         runTask(w.repo().remove(w.uno.id()));
     },
     [](World& w) { return Changes{change(Kind::documentRemoved, w.uno.id())}; },
     [](World& w) { EXPECT_EQ(w.repo().documents(), QList<LibraryDocument>{w.dos}); }, 1},
    {"RemoveAnUnlistedId", [](World& w) { runTask(w.repo().remove(testing::fakeId('e'))); },
     [](World&) { return Changes{}; }, [](World&) {}, 0},
    {"CreateFolderTrimsItsName",
     [](World& w) {
         // The parent is B, itself inside A, so this also covers a folder on the third level.
         const LibraryFolder folder = w.h.createFolder(QStringLiteral("  Nueva  "), w.b.id());
         EXPECT_TRUE(library_index::isFolderId(folder.id()));
         EXPECT_EQ(folder.parentId(), w.b.id());
     },
     [](World& w) { return Changes{change(Kind::folderCreated, folderNamed(w, QStringLiteral("Nueva"))->id())}; },
     [](World& w) { EXPECT_EQ(w.repo().folders().size(), 3); }, 1},
    {"RenameFolder", [](World& w) { runTask(w.repo().renameFolder(w.a.id(), QStringLiteral(" Proyectos "))); },
     [](World& w) { return Changes{change(Kind::folderChanged, w.a.id())}; },
     [](World& w) { EXPECT_EQ(w.repo().folders().front().name(), QStringLiteral("Proyectos")); }, 1},
    {"RenameFolderToItsName", [](World& w) { runTask(w.repo().renameFolder(w.a.id(), QStringLiteral("Trabajo "))); },
     [](World&) { return Changes{}; }, [](World&) {}, 0},
    {"MoveFolderToTheTop", [](World& w) { runTask(w.repo().moveFolder(w.b.id(), std::nullopt)); },
     [](World& w) { return Changes{change(Kind::folderChanged, w.b.id())}; },
     [](World& w) { EXPECT_EQ(folderNamed(w, QStringLiteral("Facturas"))->parentId(), std::nullopt); }, 1},
    {"MoveFolderIntoItsCurrentParent", [](World& w) { runTask(w.repo().moveFolder(w.b.id(), w.a.id())); },
     [](World&) { return Changes{}; }, [](World&) {}, 0},
    {"DeleteFolderMovesItsContentUpOneLevel", [](World& w) { runTask(w.repo().deleteFolder(w.a.id())); },
     [](World& w) {
         // The vectors are compared element by element, so the order is part of the expectation:
         // first the folder that went, then the subfolder and the document that moved up. Here
         // there is one notification for each of these three changes.
         return Changes{change(Kind::folderRemoved, w.a.id()), change(Kind::folderChanged, w.b.id()),
                        change(Kind::documentChanged, w.dos.id())};
     },
     [](World& w) {
         // A was at the top, so one level up from it means no parent at all. Comparing the whole
         // list also shows that A is gone and that B kept its id and name.
         EXPECT_EQ(w.repo().folders(), QList<LibraryFolder>{w.b.withParentId(std::nullopt)});
         EXPECT_EQ(w.h.document(w.dos.id()).folderId(), std::nullopt);
     },
     3},
    {"ImportCloudFolder",
     [](World& w) { runTask(w.repo().importCloudFolder(LibraryFolder(testing::fakeId('d', 32), "Remota", w.a.id()))); },
     [](World&) { return Changes{}; },
     [](World& w) {
         // The whole folder is compared, so the id from the cloud must be kept and not replaced by
         // a fresh one as in createFolder.
         EXPECT_EQ(w.repo().folders().back(), LibraryFolder(testing::fakeId('d', 32), "Remota", w.a.id()));
     },
     1},
    {"ApplyCloudDocumentMetadata",
     [](World& w) {
         // The incoming record differs from the stored one where it matters: its opening time is
         // at(10) and its last flag is false, yet the result must keep the old opening time and
         // have that flag true. Copying the record over as a whole would fail the check.
         runTask(w.repo().applyCloudDocumentMetadata(LibraryDocument(w.dos.id(), w.dos.contentHash(),
                                                                     QStringLiteral("Remoto.pdf"), testing::at(9),
                                                                     testing::at(10), true, w.b.id(), false)));
     },
     [](World&) { return Changes{}; },
     [](World& w) {
         // Name, import time, favourite flag and folder from the cloud; the opening
         // time stays; eligible for the cloud.
         EXPECT_EQ(w.h.document(w.dos.id()),
                   LibraryDocument(w.dos.id(), w.dos.contentHash(), QStringLiteral("Remoto.pdf"), testing::at(9),
                                   w.dos.lastOpenedAt(), true, w.b.id(), true));
     },
     1},
};

class LibraryOperation : public ::testing::TestWithParam<OperationCase> {};

// Runs one row on a fresh World, then compares what was handed to the journal, how often listeners
// were notified, the lists in memory and the index on disk.
TEST_P(LibraryOperation, ChangesWritesAndAnnounces) {
    World w;
    const QByteArray indexBefore = w.h.index();
    GetParam().run(w);
    // The expected changes are computed after the run, because a row may need the id of a folder
    // that the operation itself created.
    EXPECT_EQ(w.h.journal, GetParam().journal(w));
    EXPECT_EQ(w.h.notifications, GetParam().notifications);
    GetParam().check(w);
    // The index on disk holds exactly the lists in memory; an operation that changed
    // nothing wrote nothing.
    const LibraryIndex index = library_index::parse(w.h.index());
    // Documents are compared in id order, so the index may list them in another order than memory.
    // The folders below are compared unsorted: their order on disk must match.
    QList<LibraryDocument> stored = index.documents;
    std::sort(stored.begin(), stored.end(), [](const auto& x, const auto& y) { return x.id() < y.id(); });
    EXPECT_EQ(stored, w.h.documentsById());
    EXPECT_EQ(index.folders, w.repo().folders());
    if (GetParam().notifications == 0) {
        EXPECT_EQ(w.h.index(), indexBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, LibraryOperation, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.about); });

// ---- refusals ----------------------------------------------------------------------

struct RefusalCase {
    const char* about;
    std::function<void(World&)> run;
    // Checks the failure's type and fixed message.
    std::function<void(const std::exception_ptr&)> expect;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.about; }
};

// Builds the check for a row of kRefusals. E has to be named by the caller, and needs a message()
// comparable with a QString. The closure keeps the bare pointer, so message must outlive the
// table; the string literals passed here do.
template <typename E>
std::function<void(const std::exception_ptr&)> failsWith(const char* message) {
    return [message](const std::exception_ptr& failure) {
        try {
            // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must
            // not be null, which FailsAndChangesNothing ensures before it calls this.
            std::rethrow_exception(failure);
        } catch (const E& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(message));
        } catch (const std::exception& other) {
            // Reports the wrong type with its text, so the log tells what came instead of the
            // expected refusal.
            ADD_FAILURE() << "other failure: " << other.what();
        }
    };
}

// Each row breaks one rule on an otherwise valid World. Bad content in a record from the cloud
// gives a FormatError, while a bad argument, including a cloud folder's missing parent, gives an
// ArgumentError. The folder name of 121 characters lies one above the 120 that document names may
// have.
const RefusalCase kRefusals[] = {
    {"RenameToAnInvalidName", [](World& w) { runTask(w.repo().renameDocument(w.uno.id(), QStringLiteral("x."))); },
     failsWith<ArgumentError>("Nombre de PDF no válido")},
    {"RenameAnUnlistedDocument",
     [](World& w) { runTask(w.repo().renameDocument(testing::fakeId('e'), QStringLiteral("x"))); },
     failsWith<ArgumentError>("Documento no encontrado")},
    {"AssignToAMissingFolder",
     [](World& w) { runTask(w.repo().assignDocumentFolder(w.uno.id(), testing::fakeId('e', 32))); },
     failsWith<ArgumentError>("Carpeta no encontrada")},
    {"AssignAnUnlistedDocument",
     [](World& w) { runTask(w.repo().assignDocumentFolder(testing::fakeId('e'), w.a.id())); },
     failsWith<ArgumentError>("Documento no encontrado")},
    {"RemoveStoppedByTheCallersGuard",
     [](World& w) {
         // The guard's own exception must reach the caller as it was thrown. The test then
         // compares files, lists and index, so whatever the removal did before calling the guard
         // must have been taken back.
         runTask(w.repo().remove(w.uno.id(), {.origin = Origin::user,
                                              .beforeCommit = [] { throw LibraryFolderTransferChangedException(); }}));
     },
     failsWith<LibraryFolderTransferChangedException>(
         "La carpeta o la cuenta cambió durante el traslado. La Biblioteca se conserva.")},
    {"CreateFolderWithANameTooLong", [](World& w) { w.h.createFolder(QString(121, QLatin1Char('n'))); },
     failsWith<ArgumentError>("Nombre de carpeta no válido")},
    {"CreateFolderWithASlash", [](World& w) { w.h.createFolder(QStringLiteral("a/b")); },
     failsWith<ArgumentError>("Nombre de carpeta no válido")},
    {"CreateFolderInAMissingParent", [](World& w) { w.h.createFolder(QStringLiteral("x"), testing::fakeId('e', 32)); },
     failsWith<ArgumentError>("Carpeta no encontrada")},
    {"RenameAMissingFolder",
     [](World& w) { runTask(w.repo().renameFolder(testing::fakeId('e', 32), QStringLiteral("x"))); },
     failsWith<ArgumentError>("Carpeta no encontrada")},
    {"RenameFolderToDotDot", [](World& w) { runTask(w.repo().renameFolder(w.a.id(), QStringLiteral(" .. "))); },
     failsWith<ArgumentError>("Nombre de carpeta no válido")},
    {"MoveFolderIntoItself", [](World& w) { runTask(w.repo().moveFolder(w.a.id(), w.a.id())); },
     failsWith<ArgumentError>("Una carpeta no puede contenerse a sí misma")},
    {"MoveFolderIntoItsDescendant", [](World& w) { runTask(w.repo().moveFolder(w.a.id(), w.b.id())); },
     failsWith<ArgumentError>("No se puede crear un ciclo de carpetas")},
    {"MoveFolderIntoAMissingOne", [](World& w) { runTask(w.repo().moveFolder(w.b.id(), testing::fakeId('e', 32))); },
     failsWith<ArgumentError>("Carpeta no encontrada")},
    {"DeleteAMissingFolder", [](World& w) { runTask(w.repo().deleteFolder(testing::fakeId('e', 32))); },
     failsWith<ArgumentError>("Carpeta no encontrada")},
    {"CloudFolderWithASurroundingBlank",
     [](World& w) { runTask(w.repo().importCloudFolder(LibraryFolder(testing::fakeId('d', 32), " Remota"))); },
     failsWith<FormatError>("Carpeta remota no válida")},
    {"CloudFolderWithAListedId", [](World& w) { runTask(w.repo().importCloudFolder(LibraryFolder(w.a.id(), "Otra"))); },
     failsWith<FormatError>("Carpeta remota no válida")},
    {"CloudFolderInAMissingParent",
     [](World& w) {
         runTask(
             w.repo().importCloudFolder(LibraryFolder(testing::fakeId('d', 32), "Remota", testing::fakeId('e', 32))));
     },
     failsWith<ArgumentError>("Carpeta no encontrada")},
    {"CloudMetadataWithAnotherContentHash",
     [](World& w) {
         // The id is listed but the hash is not that of the stored document, so the record would
         // describe other content than the file in place.
         runTask(w.repo().applyCloudDocumentMetadata(
             LibraryDocument(w.dos.id(), testing::fakeId('f'), "Dos.pdf", testing::at(1), testing::at(1))));
     },
     failsWith<FormatError>("Documento remoto no válido")},
    {"CloudMetadataWithANameTheRuleWouldChange",
     [](World& w) {
         // "Dos" would become "Dos.pdf" under the name rule. A name from the cloud must already be
         // in its final form: it is refused, not corrected.
         runTask(w.repo().applyCloudDocumentMetadata(
             LibraryDocument(w.dos.id(), w.dos.contentHash(), "Dos", testing::at(1), testing::at(1))));
     },
     failsWith<FormatError>("Documento remoto no válido")},
    {"CloudMetadataOfAnUnlistedDocument",
     [](World& w) {
         runTask(w.repo().applyCloudDocumentMetadata(
             LibraryDocument(testing::fakeId('e'), testing::fakeId('e'), "E.pdf", testing::at(1), testing::at(1))));
     },
     failsWith<FormatError>("Documento remoto no válido")},
};

class LibraryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Takes copies of the index, files and lists before the run and requires them unchanged after it,
// along with an empty journal and no notification.
TEST_P(LibraryRefusal, FailsAndChangesNothing) {
    World w;
    const QByteArray indexBefore = w.h.index();
    const QStringList filesBefore = w.h.documentFiles();
    const QList<LibraryDocument> documentsBefore = w.repo().documents();
    const QList<LibraryFolder> foldersBefore = w.repo().folders();
    std::exception_ptr failure;
    try {
        GetParam().run(w);
    } catch (...) {
        // Catches whatever is thrown and leaves the judgement of its type to the row's own check.
        failure = std::current_exception();
    }
    // This has to be an ASSERT: with a null pointer the check below would call
    // std::rethrow_exception on nothing, which is undefined behaviour.
    ASSERT_TRUE(failure) << "no failure";
    GetParam().expect(failure);
    EXPECT_EQ(w.h.index(), indexBefore);
    EXPECT_EQ(w.h.documentFiles(), filesBefore);
    EXPECT_EQ(w.repo().documents(), documentsBefore);
    EXPECT_EQ(w.repo().folders(), foldersBefore);
    EXPECT_TRUE(w.h.journal.empty());
    EXPECT_EQ(w.h.notifications, 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, LibraryRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.about); });

// ---- closed libraries and failing writes, for every operation that writes ---------

// The cases of the table above that change the library when they succeed (but the
// one that deletes a file itself before it runs).
std::vector<OperationCase> operationsThatWrite() {
    std::vector<OperationCase> cases;
    for (const OperationCase& c : kOperations) {
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (c.notifications > 0 && std::string_view(c.about) != "RemoveADocumentWhoseFileIsGone") cases.push_back(c);
    }
    return cases;
}

// The two ways to close the library in LibraryClosed: nobody is signed in, or somebody other than
// kAna is.
enum class Account { signedOut, anotherAccount };

class LibraryClosed : public ::testing::TestWithParam<std::tuple<OperationCase, Account>> {};

TEST_P(LibraryClosed, RefusesEveryOperationAndWritesNothing) {
    const auto& [operation, account] = GetParam();
    World w;
    w.h.signIn(testing::kAna,
               account == Account::anotherAccount ? std::optional<QString>(testing::kBeto) : std::nullopt);
    // Without this the operation might run on an open library, and the failure further down would
    // point at the wrong cause.
    ASSERT_FALSE(w.repo().isAccessible());
    // Taken after signIn, so what that call itself may change is not held against the operation.
    // The notification count is set back below for the same reason.
    const QByteArray indexBefore = w.h.index();
    const QStringList filesBefore = w.h.documentFiles();
    w.h.notifications = 0;
    // The binding is captured by an explicit reference, since not every compiler lets a default
    // capture take a structured binding. The first repository call in the row is expected to
    // throw, so the checks inside a run, such as the one between the two toggles, are not reached.
    testing::expectFailure<StateError>([&, &operation = operation] { operation.run(w); },
                                       QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"));
    EXPECT_EQ(w.h.index(), indexBefore);
    EXPECT_EQ(w.h.documentFiles(), filesBefore);
    // The journal was last cleared in World's constructor, so this requires that neither signIn
    // nor the refused operation announced a change.
    EXPECT_TRUE(w.h.journal.empty());
    EXPECT_EQ(w.h.notifications, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, LibraryClosed,
                         ::testing::Combine(::testing::ValuesIn(operationsThatWrite()),
                                            ::testing::Values(Account::signedOut, Account::anotherAccount)),
                         [](const auto& info) {
                             // Joins both parameters, as in "RemoveSignedOut" and
                             // "RemoveAnotherAccount", which keeps the names unique over all the
                             // combinations.
                             return std::string(std::get<0>(info.param).about) +
                                    (std::get<1>(info.param) == Account::signedOut ? "SignedOut" : "AnotherAccount");
                         });

class LibraryWriteFailure : public ::testing::TestWithParam<OperationCase> {};

// An operation may already have done work when the index write fails. A removal has renamed the
// document's file to its ".delete-" name by then, so equal file lists mean that it was renamed
// back, and equal lists in memory that the change was undone there too.
TEST_P(LibraryWriteFailure, PutsTheListsAndFilesBack) {
    World w;
    const QByteArray indexBefore = w.h.index();
    const QStringList filesBefore = w.h.documentFiles();
    const QList<LibraryDocument> documentsBefore = w.repo().documents();
    const QList<LibraryFolder> foldersBefore = w.repo().folders();
    // The commit's first write: the next index.
    w.h.failNext(testing::Step::writeFile, 1, ENOSPC);
    try {
        GetParam().run(w);
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& error) {
        // The system's error code must come through unchanged, so the caller can tell a full disk
        // from other causes.
        EXPECT_EQ(error.osError(), ENOSPC);
    }
    EXPECT_EQ(w.h.index(), indexBefore);
    EXPECT_EQ(w.h.documentFiles(), filesBefore);
    EXPECT_EQ(w.repo().documents(), documentsBefore);
    EXPECT_EQ(w.repo().folders(), foldersBefore);
    // Nothing may be announced for a change that was not committed. Notifications are not compared
    // here, unlike in the refusal tests.
    EXPECT_TRUE(w.h.journal.empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, LibraryWriteFailure, ::testing::ValuesIn(operationsThatWrite()),
                         [](const auto& info) { return std::string(info.param.about); });

// ---- removal after its commit ----------------------------------------------------

TEST(LibraryRemoval, IsAnnouncedEvenWhenTheParkedFileCannotBeDeleted) {
    World w;
    // The commit removes the old backup index first; then comes the parked file.
    w.h.failNext(testing::Step::removeFile, 2, EACCES);
    // The index is already committed when the deletion fails, so the removal counts as done: it
    // returns normally and reports the leftover in cleanupFailed instead of throwing.
    const LibraryDocumentRemovalResult result = runTask(w.repo().remove(w.uno.id()));
    EXPECT_TRUE(result.cleanupFailed);
    EXPECT_EQ(w.h.journal, Changes{change(Kind::documentRemoved, w.uno.id())});
    EXPECT_EQ(w.h.notifications, 1);
    EXPECT_EQ(w.repo().documents(), QList<LibraryDocument>{w.dos});
    // Both files are still there, the removed one under its parked name. The lists are compared in
    // order, and a dot sorts before the hexadecimal digits of an id.
    EXPECT_EQ(w.h.documentFiles(),
              (QStringList{QStringLiteral(".delete-") + w.uno.id() + ".pdf", w.dos.id() + QStringLiteral(".pdf")}));

    // The next load deletes the parked file.
    DocumentRepository again(w.h.root(), [](QString) -> QCoro::Task<void> { co_return; });
    // A second repository on the same folder stands for the next start of the program. It is not
    // given the harness's file system, so the injected fault does not reach it.
    runTask(again.load());
    EXPECT_EQ(w.h.documentFiles(), QStringList{w.dos.id() + QStringLiteral(".pdf")});
    EXPECT_EQ(again.documents(), QList<LibraryDocument>{w.dos});
}

// Reads the order of the steps from the log of the file system. The order is what lets a power cut
// at any point leave either the old library or the new one.
TEST(LibraryRemoval, ParksTheFileBeforeTheCommitAndDeletesItAfter) {
    World w;
    const qsizetype before = w.h.fs->steps().size();
    runTask(w.repo().remove(w.uno.id()));
    const QString file = w.uno.id() + QStringLiteral(".pdf");
    const QString parked = QStringLiteral(".delete-") + file;
    // Cuts off the steps logged while the World was built, since its imports also flush the
    // directory and commit the index, and indexOf returns the first match.
    const QStringList steps = w.h.fs->steps().mid(before);
    const auto at = [&steps](const QString& step) { return steps.indexOf(step); };
    // indexOf gives -1 for a step that is missing, and -1 would pass as the smaller side of a
    // comparison. Requiring the first step to be at 0 or later closes that gap for the whole
    // chain: each later step must have a higher index than the one before, so it must be present
    // too.
    ASSERT_GE(at(QStringLiteral("rename ") + file + ' ' + parked), 0) << steps.join('\n').toStdString();
    // The directory is flushed so that the new name is on disk before the index stops listing the
    // document. Otherwise a power cut could leave the file under its plain name without an entry,
    // and the next load would adopt it as a recovered document.
    EXPECT_LT(at(QStringLiteral("rename ") + file + ' ' + parked), at(QStringLiteral("flushDirectory documents")));
    EXPECT_LT(at(QStringLiteral("flushDirectory documents")),
              at(QStringLiteral("rename library.json.next library.json")));
    // Until the index is in place the old one still lists the document, so its file must exist
    // under one of the two names. Deleting it before this rename could lose a document that is
    // still listed.
    EXPECT_LT(at(QStringLiteral("rename library.json.next library.json")), at(QStringLiteral("remove ") + parked));
}

}  // namespace
}  // namespace quorvel
