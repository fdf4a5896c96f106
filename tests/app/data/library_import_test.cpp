// The import engine: de-duplication, independent copies, the "%PDF-" test, names,
// origins, cloud copies, guards, and the rollback of every failing step.

#include <gtest/gtest.h>

#include "app/data/library_index.h"
#include "tests/app/data/library_harness.h"

namespace quorvel {
namespace {

using testing::change;
using testing::documentBytes;
using testing::expectFailure;
using testing::LibraryHarness;
using testing::runTask;
using testing::sha256Hex;
using Kind = LibraryChangeKind;
using Origin = LibraryChangeOrigin;

// The marker cases expect this text. expectFailure compares the whole message, so a change of
// wording in the repository has to be made here as well.
const QString kNotAPdf = QStringLiteral("El archivo seleccionado no es un PDF válido");
// The four refusals of a cloud copy share this one message, so the cases below tell the causes
// apart by their input and not by the error.
const QString kRemoteInvalid = QStringLiteral("Documento remoto no válido");

// The id a plain import gives to new content: the SHA-256 of all its bytes in hex, which also
// names the file under "documents". Tests use it to know an id before anything is imported.
QString idOf(const char* label) {
    return sha256Hex(documentBytes(QString::fromLatin1(label)));
}

// Each test starts with its own temporary library, loaded while still empty. A test that has to
// put files on disk before the load cannot use this fixture, because SetUp has opened the
// repository by then; such tests build a LibraryHarness themselves and call open() when the disk
// is ready.
class LibraryImport : public ::testing::Test {
protected:
    void SetUp() override { h.open(); }
    // open() copies `validator`, so setting that member in a test body comes too late.
    // `onValidate` is looked up on each validation and can be swapped between two imports.
    LibraryHarness h;
};

TEST_F(LibraryImport, ImportingTheSameBytesTwiceGivesOneEntryAndOneFile) {
    const LibraryDocument first = h.import(QStringLiteral("uno"));
    EXPECT_EQ(first.id(), idOf("uno"));
    EXPECT_EQ(first.contentHash(), first.id());
    EXPECT_EQ(first.name(), QStringLiteral("uno.pdf"));
    EXPECT_TRUE(first.cloudEligible());
    EXPECT_EQ(h.indexVersion(), 3);

    // The second import asks for another folder and another name, so that applying either of them
    // to the held entry would show.
    const LibraryFolder folder = h.createFolder(QStringLiteral("Trabajo"));
    LibraryImportOptions options;
    options.folderId = folder.id();
    const LibraryDocument second =
        h.importBytes(documentBytes(QStringLiteral("uno")), QStringLiteral("Otro nombre.pdf"), options);

    // The existing entry, opened again; the requested folder and name are not applied.
    EXPECT_EQ(second.id(), first.id());
    EXPECT_EQ(second.name(), first.name());
    EXPECT_EQ(second.folderId(), std::nullopt);
    // Strictly later, even though the two imports run within moments of each other: the opening
    // time has to move for the entry to count as opened again.
    EXPECT_GT(second.lastOpenedAt(), first.lastOpenedAt());
    // The entry handed back must equal both the one in memory and, below, the one parsed from the
    // disk, so opening held content again also has to commit the index.
    EXPECT_EQ(h.repository->documents(), QList<LibraryDocument>{second});
    EXPECT_EQ(h.documentFiles(), QStringList{first.id() + QStringLiteral(".pdf")});
    EXPECT_EQ(library_index::parse(h.index()).documents, QList<LibraryDocument>{second});
    // The second import adds no entry and no file but is journaled as documentSaved all the same,
    // because the held entry changed. The journal keeps the order of the calls.
    EXPECT_EQ(h.journal, (std::vector<LibraryChange>{change(Kind::documentSaved, first.id()),
                                                     change(Kind::folderCreated, folder.id()),
                                                     change(Kind::documentSaved, first.id())}));
}

TEST_F(LibraryImport, IndependentCopiesOfHeldContentGetRandomIdsAndVersion4) {
    LibraryImportOptions copy;
    copy.createIndependentCopy = true;
    // The first copy of new content is named by its hash.
    const LibraryDocument original = h.import(QStringLiteral("uno"), copy);
    EXPECT_EQ(original.id(), idOf("uno"));
    // Asking for an independent copy does not raise the version by itself. Id and content hash are
    // still equal here; the index becomes version 4 once an entry has an id that differs from its
    // content hash.
    EXPECT_EQ(h.indexVersion(), 3);

    const LibraryDocument second = h.import(QStringLiteral("uno"), copy);
    EXPECT_NE(second.id(), original.id());
    // The random id has the same form as a hash and passes the same check. What marks an
    // independent copy is only that its id and its contentHash differ.
    EXPECT_TRUE(library_index::isPdfId(second.id()));
    // original.id() serves as the hash of the bytes here, since the first copy was named by it.
    EXPECT_EQ(second.contentHash(), original.id());
    EXPECT_EQ(h.indexVersion(), 4);
    EXPECT_EQ(h.disk.read(QStringLiteral("documents/") + second.id() + QStringLiteral(".pdf")),
              documentBytes(QStringLiteral("uno")));
    EXPECT_EQ(h.documentsById().size(), 2);

    // A plain import of the same content resolves to the entry named by the hash.
    EXPECT_EQ(h.import(QStringLiteral("uno")).id(), original.id());

    // Once the last copy is gone the index is version 3 again.
    runTask(h.repository->remove(second.id()));
    EXPECT_EQ(h.indexVersion(), 3);
}

// An import never overwrites a file that is there, listed or not: such content becomes
// an independent copy under a random id.
struct TakenNameCase {
    const char* about;
    bool listed;  // the file is listed under that id with another content hash
    friend void PrintTo(const TakenNameCase& c, std::ostream* os) { *os << c.about; }
};

class LibraryImportTakenName : public ::testing::TestWithParam<TakenNameCase> {};

// The harness is built in the body because the foreign file must land before the load in one case
// and after it in the other.
TEST_P(LibraryImportTakenName, MakesAnIndependentCopyAndLeavesTheFileAlone) {
    LibraryHarness h;
    // The path a plain import of "dos" would take. It is filled with the bytes of "otro", so an
    // overwrite is visible in the content and not just in the list of files.
    const QString name = QStringLiteral("documents/") + idOf("dos") + QStringLiteral(".pdf");
    const QByteArray otherBytes = documentBytes(QStringLiteral("otro"));
    // Listed: an orphan whose bytes do not hash to its name, adopted by the load.
    if (GetParam().listed) h.disk.write(name, otherBytes);
    h.open();
    // The repository holds no entry for this file, so looking through its documents is not enough
    // to find the name taken; the import has to respect the disk as well.
    if (!GetParam().listed) h.disk.write(name, otherBytes);  // appeared after the load
    // Checks the set-up: with one entry the load adopted the orphan, with none the file is unknown
    // to the repository. Otherwise both cases could end up testing the same path.
    ASSERT_EQ(h.repository->documents().size(), GetParam().listed ? 1 : 0);

    const LibraryDocument imported = h.import(QStringLiteral("dos"));
    EXPECT_NE(imported.id(), idOf("dos"));
    // The content hash stays the true one even though the id could not be: only the name was
    // taken.
    EXPECT_EQ(imported.contentHash(), idOf("dos"));
    EXPECT_EQ(h.disk.read(name), otherBytes);
    EXPECT_EQ(h.disk.read(QStringLiteral("documents/") + imported.id() + QStringLiteral(".pdf")),
              documentBytes(QStringLiteral("dos")));
    EXPECT_EQ(h.indexVersion(), 4);
    QStringList ids;
    for (const LibraryDocument& d : h.repository->documents()) ids << d.id();
    // A set drops duplicates, so equal sizes mean that no id occurs twice. This matters most in
    // the listed case, where the adopted entry already uses the hash of "dos" as its id.
    EXPECT_EQ(ids.size(), QSet<QString>(ids.begin(), ids.end()).size());
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryImportTakenName,
                         ::testing::Values(TakenNameCase{"ListedUnderAnotherHash", true},
                                           TakenNameCase{"UnlistedFile", false}),
                         [](const auto& info) { return std::string(info.param.about); });

struct MarkerCase {
    const char* about;
    QByteArray bytes;
    bool accepted;
    friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.about; }
};

// Puts the five bytes of "%PDF-" at `offset`, after that many spaces. With 1019 they fill bytes
// 1019 to 1023, the last ones of a 1024-byte window; with 1020 the hyphen falls on byte 1024, just
// outside it.
QByteArray markerAt(int offset) {
    return QByteArray(offset, ' ') + "%PDF-1.7\n%%EOF\n";
}

class LibraryImportMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(LibraryImportMarker, LooksForPdfInTheFirst1024Bytes) {
    LibraryHarness h;
    h.open();
    const MarkerCase& c = GetParam();
    if (c.accepted) {
        // The hash covers the file as given, leading spaces included: finding the marker further
        // in does not trim what comes before it.
        EXPECT_EQ(h.importBytes(c.bytes, QStringLiteral("a.pdf")).contentHash(), sha256Hex(c.bytes));
        EXPECT_EQ(h.validated.size(), 1);
    } else {
        // The marker is tested before the validator runs, so a refused file leaves `validated`
        // empty. The "Missing" case lacks just the hyphen, which shows that all five bytes count.
        expectFailure<FormatError>([&] { h.importBytes(c.bytes, QStringLiteral("a.pdf")); }, kNotAPdf);
        EXPECT_TRUE(h.validated.isEmpty());
        // documentFiles() lists hidden names too, so a staged ".import-" file left behind by the
        // refusal would fail this line.
        EXPECT_TRUE(h.documentFiles().isEmpty());
        EXPECT_TRUE(h.repository->documents().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryImportMarker,
                         ::testing::Values(MarkerCase{"AtTheStart", markerAt(0), true},
                                           MarkerCase{"EndingOnTheLastByteOfTheWindow", markerAt(1019), true},
                                           MarkerCase{"EndingPastTheWindow", markerAt(1020), false},
                                           MarkerCase{"Missing", QByteArray("%PDF1.4 almost\n"), false},
                                           MarkerCase{"EmptyFile", QByteArray(), false}),
                         [](const auto& info) { return std::string(info.param.about); });

struct NameCase {
    const char* about;
    QString displayName;
    QString stored;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.about; }
};

class LibraryImportName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LibraryImportName, TakesTheLastPathComponent) {
    LibraryHarness h;
    h.open();
    EXPECT_EQ(h.importBytes(documentBytes(QStringLiteral("uno")), GetParam().displayName).name(), GetParam().stored);
}

// Both "/" and "\" separate components, and separators at the end are skipped: "scans/lote/" gives
// "lote", not an empty name. When nothing remains, as with "//", the name falls back to "Documento
// PDF".
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryImportName,
    ::testing::Values(NameCase{"PlainName", QStringLiteral("Contrato.pdf"), QStringLiteral("Contrato.pdf")},
                      NameCase{"FullPath", QStringLiteral("/home/ana/Descargas/Factura.pdf"),
                               QStringLiteral("Factura.pdf")},
                      NameCase{"WindowsPath", QStringLiteral("C:\\Users\\Ana\\Acta.pdf"), QStringLiteral("Acta.pdf")},
                      NameCase{"TrailingSeparator", QStringLiteral("scans/lote/"), QStringLiteral("lote")},
                      NameCase{"Empty", QString(), QStringLiteral("Documento PDF")},
                      NameCase{"OnlySeparators", QStringLiteral("//"), QStringLiteral("Documento PDF")},
                      // The document-name rule is not applied to imported names.
                      NameCase{"NoExtensionAndOddCharacters", QStringLiteral("a:b?"), QStringLiteral("a:b?")}),
    [](const auto& info) { return std::string(info.param.about); });

// Eligibility only rises: content brought in by a tool becomes eligible for the cloud when the
// user imports the same bytes, and the entry keeps its id.
TEST_F(LibraryImport, ToolImportsAreNotEligibleNorJournaledUntilTheUserImportsTheSameContent) {
    LibraryImportOptions tool;
    tool.origin = Origin::tool;
    const LibraryDocument example = h.import(QStringLiteral("ejemplo"), tool);
    EXPECT_FALSE(example.cloudEligible());
    EXPECT_TRUE(h.journal.empty());
    // Listeners are told about a tool import although the journal is not, so a view stays current
    // while nothing is recorded for sync.
    EXPECT_EQ(h.notifications, 1);

    const LibraryDocument again = h.import(QStringLiteral("ejemplo"));
    EXPECT_EQ(again.id(), example.id());
    EXPECT_TRUE(again.cloudEligible());
    // Read back from the disk, because eligibility kept only in memory would be lost at the next
    // load.
    EXPECT_TRUE(library_index::parse(h.index()).documents.front().cloudEligible());
    // Just one change, from the second import. The user's import does not add the earlier tool
    // import to the journal afterwards.
    EXPECT_EQ(h.journal, std::vector<LibraryChange>{change(Kind::documentSaved, example.id())});
}

TEST_F(LibraryImport, AValidatorRefusalLeavesTheLibraryExactlyAsBefore) {
    h.import(QStringLiteral("uno"));
    const QStringList filesBefore = h.disk.listing();
    const QByteArray indexBefore = h.index();
    const int notificationsBefore = h.notifications;
    // The validator runs when the file is already staged under "documents", so a refusal has to
    // remove that file again before the exception reaches the caller.
    h.onValidate = [](const QString&) { throw FormatError(QStringLiteral("El PDF no contiene páginas")); };
    expectFailure<FormatError>([&] { h.import(QStringLiteral("dos")); }, QStringLiteral("El PDF no contiene páginas"));
    EXPECT_EQ(h.disk.listing(), filesBefore);  // the index files and "documents" alike
    EXPECT_EQ(h.index(), indexBefore);
    EXPECT_EQ(h.notifications, notificationsBefore);
    EXPECT_EQ(h.repository->documents().size(), 1);
}

// The validator sees the staged file, named ".import-", a time stamp, "-", 64 random
// hex digits and ".pdf", beside the documents.
TEST_F(LibraryImport, StagesBesideTheDocumentsUnderARandomName) {
    h.import(QStringLiteral("uno"));
    h.import(QStringLiteral("dos"));
    ASSERT_EQ(h.validated.size(), 2);
    for (const QString& path : h.validated) {
        const QString name = path.section(QLatin1Char('/'), -1);
        EXPECT_EQ(path.section(QLatin1Char('/'), 0, -2), h.disk.documents());
        ASSERT_TRUE(name.endsWith(QStringLiteral(".pdf"))) << name.toStdString();
        // chopped(4) takes off ".pdf". The rest splits into exactly three parts, since neither the
        // time stamp nor the hex digits contain a hyphen; the size is asserted first because the
        // parts are indexed below.
        const QStringList parts = name.chopped(4).split(QLatin1Char('-'));
        ASSERT_EQ(parts.size(), 3) << name.toStdString();
        EXPECT_EQ(parts[0], QStringLiteral(".import"));
        bool number = false;
        // toLongLong gives 0 for text that is not a number and reports it through `number`, which
        // is therefore checked after this call.
        EXPECT_GT(parts[1].toLongLong(&number), 0);
        EXPECT_TRUE(number);
        EXPECT_TRUE(library_index::isPdfId(parts[2]));
    }
    EXPECT_NE(h.validated[0], h.validated[1]);
}

// Both imports are started before either is waited for, so each may find the library without the
// content when it begins. Whichever commits second must look again and resolve to the entry of the
// first. The test leaves open whether "a.pdf" or "b.pdf" is kept as the name.
TEST_F(LibraryImport, TwoImportsOfTheSameContentAtOnceMakeOneEntry) {
    auto first =
        h.repository->importStream(ByteSource::bytes(documentBytes(QStringLiteral("uno"))), QStringLiteral("a.pdf"));
    auto second =
        h.repository->importStream(ByteSource::bytes(documentBytes(QStringLiteral("uno"))), QStringLiteral("b.pdf"));
    const LibraryDocument a = runTask(std::move(first));
    const LibraryDocument b = runTask(std::move(second));
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(h.repository->documents().size(), 1);
    EXPECT_EQ(h.documentFiles(), QStringList{a.id() + QStringLiteral(".pdf")});
}

// ---- cloud copies ---------------------------------------------------------------

LibraryCloudImportOptions cloud(const QString& stableId, const QString& expectedHash) {
    LibraryCloudImportOptions options;
    options.stableId = stableId;
    options.expectedContentHash = expectedHash;
    return options;
}

// `label` chooses the bytes that are sent and `options` what the record claims about them, so a
// mismatch is made by naming two different labels. The harness is a parameter because the refusal
// cases do not use the fixture.
LibraryDocument importCloud(LibraryHarness& h, const char* label, LibraryCloudImportOptions options) {
    return runTask(h.repository->importCloudStream(ByteSource::bytes(documentBytes(QString::fromLatin1(label))),
                                                   QStringLiteral("nube.pdf"), std::move(options)));
}

TEST_F(LibraryImport, ACloudCopyKeepsItsStableIdAndItsRecordFields) {
    const LibraryFolder folder = h.createFolder(QStringLiteral("Nube"));
    LibraryCloudImportOptions options = cloud(testing::fakeId('7'), idOf("uno"));
    options.folderId = folder.id();
    options.importedAt = testing::at(3);
    options.isFavorite = true;
    const LibraryDocument imported = importCloud(h, "uno", options);
    EXPECT_EQ(imported.id(), testing::fakeId('7'));
    EXPECT_EQ(imported.contentHash(), idOf("uno"));
    EXPECT_EQ(imported.folderId(), folder.id());
    EXPECT_EQ(imported.importedAt(), testing::at(3));
    EXPECT_TRUE(imported.isFavorite());
    EXPECT_TRUE(imported.cloudEligible());
    // Version 4, because the stable id is not the hash of the content.
    EXPECT_EQ(h.indexVersion(), 4);
    // Changes from the cloud are not journaled.
    EXPECT_EQ(h.journal, std::vector<LibraryChange>{change(Kind::folderCreated, folder.id())});

    // Again under the same id: nothing is created and the opening time stays.
    const int notificationsBefore = h.notifications;
    // These options carry no folder, date or favourite mark, yet the result equals the first
    // import: the fields of a repeated record are not applied to the held entry.
    const LibraryDocument again = importCloud(h, "uno", cloud(testing::fakeId('7'), idOf("uno")));
    EXPECT_EQ(again, imported);
    EXPECT_EQ(h.documentFiles(), QStringList{testing::fakeId('7') + QStringLiteral(".pdf")});
    // The repeated import still announces itself once, although it creates nothing.
    EXPECT_EQ(h.notifications, notificationsBefore + 1);
    EXPECT_EQ(h.journal.size(), 1u);
}

struct CloudRefusalCase {
    const char* about;
    QString stableId;
    QString expectedHash;
    friend void PrintTo(const CloudRefusalCase& c, std::ostream* os) { *os << c.about; }
};

class LibraryCloudImportRefusal : public ::testing::TestWithParam<CloudRefusalCase> {};

TEST_P(LibraryCloudImportRefusal, FailsAsAnInvalidRemoteDocumentAndLeavesNoFile) {
    LibraryHarness h;
    h.open();
    // "dos" is stored under the stable id of the last case.
    importCloud(h, "dos", cloud(testing::fakeId('8'), idOf("dos")));
    // Taken after "dos" is stored, so the comparison below also proves that the copy already held
    // under the stable id survives the refusal.
    const QStringList filesBefore = h.documentFiles();
    const QByteArray indexBefore = h.index();
    expectFailure<FormatError>([&] { importCloud(h, "uno", cloud(GetParam().stableId, GetParam().expectedHash)); },
                               kRemoteInvalid);
    EXPECT_EQ(h.documentFiles(), filesBefore);
    EXPECT_EQ(h.index(), indexBefore);
}

// The bytes sent are those of "uno" in each case, and each case breaks one condition while the
// others hold. In the last one the id is well formed and the hash matches, but the id already
// belongs to the content of "dos".
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryCloudImportRefusal,
    ::testing::Values(CloudRefusalCase{"BytesThatDoNotHashAsExpected", testing::fakeId('7'), idOf("dos")},
                      CloudRefusalCase{"StableIdNotAnId", QStringLiteral("ABC"), idOf("uno")},
                      CloudRefusalCase{"ExpectedHashNotAHash", testing::fakeId('7'), testing::fakeId('7', 63)},
                      CloudRefusalCase{"StableIdUsedByOtherContent", testing::fakeId('8'), idOf("uno")}),
    [](const auto& info) { return std::string(info.param.about); });

// ---- guards -----------------------------------------------------------------------

TEST_F(LibraryImport, AnAccountChangeDuringAnIndependentCopyCommitsNothing) {
    // The owner signs in first, so the import starts with access and only what happens during
    // validation can stop it.
    h.signIn(testing::kAna, testing::kAna);
    LibraryImportOptions copy;
    copy.createIndependentCopy = true;

    // Signing out and in again with the owner: a new access epoch.
    h.onValidate = [this](const QString&) {
        // The calls are made from inside the validator, between staging and commit. Their tasks
        // are held in locals and not waited for, as the validator hook is an ordinary function.
        auto out = h.repository->setActiveAccountId(std::nullopt);
        auto in = h.repository->setActiveAccountId(testing::kAna);
    };
    // At commit time the same owner is signed in again, so checking the current account would let
    // the copy through. The refusal depends on noticing that access changed in between.
    EXPECT_THROW(h.import(QStringLiteral("uno"), copy), LibraryFolderTransferChangedException);
    EXPECT_TRUE(h.documentFiles().isEmpty());
    EXPECT_TRUE(h.repository->documents().isEmpty());

    // Another account: the library closes.
    h.onValidate = [this](const QString&) { auto other = h.repository->setActiveAccountId(testing::kBeto); };
    expectFailure<StateError>([&] { h.import(QStringLiteral("uno"), copy); },
                              QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"));
    EXPECT_TRUE(h.documentFiles().isEmpty());
    // Neither attempt reached an index commit, and signing in writes no index either, so the file
    // was never created.
    EXPECT_FALSE(h.disk.exists(QStringLiteral("library.json")));
}

TEST_F(LibraryImport, TheCallersGuardAndAVanishedFolderStopTheCommit) {
    const LibraryFolder folder = h.createFolder(QStringLiteral("Destino"));
    LibraryImportOptions options;
    options.folderId = folder.id();
    // The guard runs before anything is committed, and its exception reaches the caller with its
    // type unchanged.
    options.beforeCommit = [] { throw LibraryFolderTransferChangedException(); };
    EXPECT_THROW(h.import(QStringLiteral("uno"), options), LibraryFolderTransferChangedException);

    // Cleared so that the missing folder is the only thing left that can stop this import.
    options.beforeCommit = nullptr;
    // The folder exists when the import starts and is gone when the validator returns, so it has
    // to be looked up again at the commit; a check at the start alone would store a document in a
    // deleted folder.
    h.onValidate = [this, &folder](const QString&) { auto deleting = h.repository->deleteFolder(folder.id()); };
    expectFailure<ArgumentError>([&] { h.import(QStringLiteral("uno"), options); },
                                 QStringLiteral("Carpeta no encontrada"));
    EXPECT_TRUE(h.documentFiles().isEmpty());
    EXPECT_TRUE(h.repository->documents().isEmpty());
}

// ---- failures ---------------------------------------------------------------------

struct ImportFailureCase {
    const char* about;
    testing::Step step;
    int call;  // counted from the start of the import
    friend void PrintTo(const ImportFailureCase& c, std::ostream* os) { *os << c.about; }
};

class LibraryImportFailure : public ::testing::TestWithParam<ImportFailureCase> {};

TEST_P(LibraryImportFailure, LeavesNeitherAFileNorAnEntryNorAnAnnouncement) {
    LibraryHarness h;
    h.open();
    // The first commit finds no index to keep as a backup. It takes both imports to have an index
    // and a backup in place, which the cases for removing and replacing the backup need.
    h.import(QStringLiteral("uno"));
    h.import(QStringLiteral("tres"));  // the second commit leaves a backup index
    const QStringList filesBefore = h.documentFiles();
    const QByteArray indexBefore = h.index();
    const QList<LibraryDocument> documentsBefore = h.repository->documents();
    const auto journalBefore = h.journal;
    const int notificationsBefore = h.notifications;

    // failNext adds the number of calls already made, so the imports above do not shift the count.
    // For example, writeFile 2 is the next index file, as writeFile 1 is the staged document.
    h.failNext(GetParam().step, GetParam().call);
    EXPECT_THROW(h.import(QStringLiteral("dos")), FileSystemError);
    EXPECT_EQ(h.documentFiles(), filesBefore);
    // In the case of rename 3 the index has already been moved to the backup name when the failure
    // comes, so the rollback must move it back for this to hold.
    EXPECT_EQ(h.index(), indexBefore);
    EXPECT_EQ(h.repository->documents(), documentsBefore);
    EXPECT_EQ(h.journal, journalBefore);
    // The failed import is not announced, even when its document had already been moved under its
    // id before the index commit failed.
    EXPECT_EQ(h.notifications, notificationsBefore);

    // The next import goes through.
    EXPECT_EQ(h.import(QStringLiteral("dos")).id(), idOf("dos"));
}

// The steps of an import of new content: create "documents"; write and flush the
// staged file; move it under its id and flush "documents"; then the index commit
// (create the root, write and flush the next file, remove the backup, two renames,
// flush the root).
INSTANTIATE_TEST_SUITE_P(
    Steps, LibraryImportFailure,
    ::testing::Values(ImportFailureCase{"CreatingTheDocumentFolder", testing::Step::createDirectories, 1},
                      ImportFailureCase{"WritingTheStagedFile", testing::Step::writeFile, 1},
                      ImportFailureCase{"FlushingTheStagedFile", testing::Step::flushFile, 1},
                      ImportFailureCase{"MovingItUnderItsId", testing::Step::rename, 1},
                      ImportFailureCase{"FlushingTheDocumentFolder", testing::Step::flushDirectory, 1},
                      ImportFailureCase{"WritingTheNextIndex", testing::Step::writeFile, 2},
                      ImportFailureCase{"FlushingTheNextIndex", testing::Step::flushFile, 2},
                      ImportFailureCase{"RemovingTheBackup", testing::Step::removeFile, 1},
                      ImportFailureCase{"KeepingTheIndexAsBackup", testing::Step::rename, 2},
                      ImportFailureCase{"PuttingTheNextIndexInPlace", testing::Step::rename, 3}),
    [](const auto& info) { return std::string(info.param.about); });

}  // namespace
}  // namespace quorvel
