/*
 * Exercises the JSON form and the rules of a document library: single document and folder records,
 * change kinds and origins, the whole index text, and folder names. Record tests build a value,
 * compare its exact JSON text and read it back. Index parsing runs from a table: small helpers
 * assemble JSON bytes, and one parameterized body parses them and expects either the right counts
 * or one particular kind of exception. Writing is then checked by parsing what was serialized.
 * Expected texts are compared literally, so a change in key order, spacing or wording makes these
 * tests fail.
 */
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/data/library_change.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/data/library_folder_transfer.h"
#include "app/data/library_index.h"
#include "tests/app/data/library_fixture.h"

namespace quorvel {
namespace {

using testing::fakeId;

// Document ids take the default length of fakeId, while folder ids ask for 32 characters. The
// parsing cases reject a document id of 63 and a folder id of 31, so the two kinds are not
// interchangeable.
const QString kA = fakeId('a');
const QString kB = fakeId('b');
const QString kF = fakeId('f', 32);

TEST(LibraryDocument, WritesKeysInOrderAndOmitsAContentHashEqualToTheId) {
    // The last argument of each date is microseconds. 123000 is a whole number of milliseconds and
    // is written as .123, while 123456 needs all six digits, so the two dates cover both widths.
    const LibraryDocument plain(kA, kA, QStringLiteral("Factura \"mayo\".pdf"), DateTime::local(2024, 5, 1, 9, 5, 7, 123000),
                                DateTime::local(2024, 5, 2, 10, 0, 0, 123456));
    // Id and content hash are both kA here, so no contentHash key appears. An absent folder is
    // still written, as an explicit null, and the quotes in the name come out escaped.
    EXPECT_EQ(writeJson(JsonValue(plain.toJson())),
              QByteArray(R"({"id":")") + kA.toLatin1() +
                  R"(","name":"Factura \"mayo\".pdf","importedAt":"2024-05-01T09:05:07.123",)"
                  R"("lastOpenedAt":"2024-05-02T10:00:00.123456","isFavorite":false,"folderId":null,"cloudEligible":true})");

    // The with-methods return a changed document and leave plain alone. The copy serves as a
    // source of name and dates for the next record, which sets its own id, favourite flag, folder
    // and eligibility.
    const LibraryDocument copy = plain.withFolderId(kF).withCloudEligibility(false);
    // With id kB and content hash kA the two differ, so contentHash is written, placed between id
    // and name. This is what the index cases call an independent copy.
    const LibraryDocument independent(kB, kA, copy.name(), copy.importedAt(), copy.lastOpenedAt(), true, kF, false);
    EXPECT_EQ(writeJson(JsonValue(independent.toJson())),
              QByteArray(R"({"id":")") + kB.toLatin1() + R"(","contentHash":")" + kA.toLatin1() +
                  R"(","name":"Factura \"mayo\".pdf","importedAt":"2024-05-01T09:05:07.123",)"
                  R"("lastOpenedAt":"2024-05-02T10:00:00.123456","isFavorite":true,"folderId":")" + kF.toLatin1() +
                  R"(","cloudEligible":false})");
    EXPECT_EQ(LibraryDocument::fromJson(independent.toJson()), independent);
}

TEST(LibraryDocument, ReadsMissingOptionalKeysAsTheirDefaultsAndIgnoresUnknownKeys) {
    // Covers absent and null keys together: contentHash and isFavorite are null, folderId and
    // cloudEligible are missing, and extra is unknown. The lastOpenedAt value has no time part and
    // must still be readable.
    const QByteArray text = R"({"id":")" + kA.toLatin1() +
                            R"(","name":"x.pdf","importedAt":"2024-01-02T03:04:05.000","lastOpenedAt":"2024-01-02",)"
                            R"("extra":[1,2],"contentHash":null,"isFavorite":null})";
    const LibraryDocument document = LibraryDocument::fromJson(parseJson(text).asObject());
    // A null contentHash falls back to the document's own id, mirroring the writer, which leaves
    // the key out when the two are equal.
    EXPECT_EQ(document.contentHash(), kA);
    EXPECT_FALSE(document.isFavorite());
    EXPECT_EQ(document.folderId(), std::nullopt);
    EXPECT_TRUE(document.cloudEligible());
}

TEST(LibraryDocument, CopyWithChangesOnlyTheGivenFields) {
    const LibraryDocument original(kA, kA, QStringLiteral("a.pdf"), DateTime::local(2024, 1, 1),
                                   DateTime::local(2024, 1, 2), false, kF, false);
    // An empty lastOpenedAt in the change set means keep the current value, not clear it. The
    // folder and eligibility are not part of this call and must carry over too, which is why the
    // original starts with non-default values for both.
    const LibraryDocument renamed = original.copyWith({.name = QStringLiteral("b.pdf"), .lastOpenedAt = {}, .isFavorite = true});
    EXPECT_EQ(renamed.name(), QStringLiteral("b.pdf"));
    EXPECT_TRUE(renamed.isFavorite());
    EXPECT_EQ(renamed.lastOpenedAt(), original.lastOpenedAt());
    EXPECT_EQ(renamed.folderId(), kF);
    EXPECT_FALSE(renamed.cloudEligible());
    EXPECT_EQ(original.name(), QStringLiteral("a.pdf"));
}

TEST(LibraryFolder, RoundTripsWithANullParentAtTheTopLevel) {
    const LibraryFolder top(kF, QStringLiteral("Trabajo"));
    EXPECT_EQ(writeJson(JsonValue(top.toJson())),
              QByteArray(R"({"id":")") + kF.toLatin1() + R"(","name":"Trabajo","parentId":null})");
    const LibraryFolder child = LibraryFolder(fakeId('e', 32), QStringLiteral("2024")).withParentId(kF);
    EXPECT_EQ(LibraryFolder::fromJson(child.toJson()), child);
    // Renaming through copyWith must keep the parent, otherwise a renamed subfolder would jump to
    // the top level.
    EXPECT_EQ(child.copyWith(QStringLiteral("2025")).parentId(), kF);
}

TEST(LibraryChange, KindNamesAreTheStoredNames) {
    // The expected names are spelled out as text, so renaming an enumerator together with its
    // string still fails here instead of silently changing the stored form.
    EXPECT_EQ(libraryChangeKindName(LibraryChangeKind::documentSaved), QStringLiteral("documentSaved"));
    EXPECT_EQ(libraryChangeKindName(LibraryChangeKind::folderRemoved), QStringLiteral("folderRemoved"));
    // Only user and nextcloud count as journaled among the origins checked here; the other three
    // must answer false.
    EXPECT_TRUE(isJournaledOrigin(LibraryChangeOrigin::user));
    EXPECT_TRUE(isJournaledOrigin(LibraryChangeOrigin::nextcloud));
    EXPECT_FALSE(isJournaledOrigin(LibraryChangeOrigin::tool));
    EXPECT_FALSE(isJournaledOrigin(LibraryChangeOrigin::quorvelCloud));
    EXPECT_FALSE(isJournaledOrigin(LibraryChangeOrigin::accountSyncRepair));
}

TEST(LibraryFolderTransferChangedException, CarriesItsFixedText) {
    EXPECT_EQ(LibraryFolderTransferChangedException().message(),
              QStringLiteral("La carpeta o la cuenta cambió durante el traslado. La Biblioteca se conserva."));
}

// ---- index parsing ----------------------------------------------------------

enum class Outcome { valid, damaged, wrongType, unsupported };

// One row of the parsing table. The three counts are read only for a valid outcome, so failing
// rows leave them at zero.
struct IndexCase {
    const char* about;
    QByteArray text;
    Outcome outcome;
    int version = 0;    // when valid
    int documents = 0;  // when valid
    int folders = 0;    // when valid
    // GoogleTest finds this friend through the argument's type and uses it to print the parameter,
    // so a failing row shows its description instead of raw bytes.
    friend void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.about; }
};

// The extra text is pasted after the last member and before the closing brace, so it must start
// with its own comma, as in ,"folderId":"...".
QByteArray doc(const QString& id, const char* extra = "") {
    return R"({"id":")" + id.toLatin1() +
           R"(","name":"d.pdf","importedAt":"2024-01-01T00:00:00.000","lastOpenedAt":"2024-01-01T00:00:00.000")" +
           extra + "}";
}
// The parent is inserted as raw JSON: the default gives an unquoted null, and a real parent id has
// to arrive already wrapped in quotes.
QByteArray folder(const QString& id, const char* name, const char* parent = "null") {
    return R"({"id":")" + id.toLatin1() + R"(","name":")" + name + R"(","parentId":)" + parent + "}";
}
// Both lists are pasted between the brackets, so callers join several records with commas
// themselves. The folders key is always written; a case that needs it absent has to spell out its
// whole text.
QByteArray index(int version, const QByteArray& documents, const QByteArray& folders = "") {
    return "{\"version\":" + QByteArray::number(version) + ",\"documents\":[" + documents + "],\"folders\":[" +
           folders + "]}";
}
// Callers pass constData() of this temporary straight to folder(). That works because the
// temporary lives until the end of the full expression, by which time folder() has copied the
// bytes; storing the pointer for later use would leave it dangling.
QByteArray quoted(const QString& id) { return "\"" + id.toLatin1() + "\""; }

// The table repeats these ids as literal runs of 1 and 2 inside folderId values, so changing
// either constant means changing those literals as well.
const QString kG = fakeId('1', 32);
const QString kH = fakeId('2', 32);

class IndexParsing : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexParsing, GivesTheIndexOrTheRightFailure) {
    const IndexCase& c = GetParam();
    switch (c.outcome) {
        case Outcome::valid: {
            const LibraryIndex parsed = library_index::parse(c.text);
            EXPECT_EQ(parsed.version, c.version);
            EXPECT_EQ(parsed.documents.size(), c.documents);
            EXPECT_EQ(parsed.folders.size(), c.folders);
            break;
        }
        // Returning normally is recorded as a failure, and an exception of an unrelated type
        // escapes the handler and also fails the test. Damaged therefore means FormatError
        // specifically, not just any error.
        case Outcome::damaged:
            try {
                library_index::parse(c.text);
                ADD_FAILURE() << "parsed";
            } catch (const FormatError&) {
            }
            break;
        case Outcome::wrongType: EXPECT_THROW(library_index::parse(c.text), TypeError); break;
        // A version that is too new is told apart from damaged data, and its message text is
        // checked as well as its type.
        case Outcome::unsupported:
            try {
                library_index::parse(c.text);
                ADD_FAILURE() << "parsed";
            } catch (const UnsupportedError& error) {
                EXPECT_EQ(error.message(), QStringLiteral("Versión de biblioteca desconocida"));
            }
            break;
    }
}

// Several rows work in pairs. The same independent copy is valid in version 4 but damaged in
// version 3. Version 1 drops its folders, giving a count of 0, so a document pointing at one is
// damaged. A wrongly typed name gives TypeError, yet a version written as "3" or 3.0 counts as
// damaged. The nested row lists the child before its parent, so parent checks cannot rely on list
// order. With version given as 9 and then 3, the last value wins and the text parses.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexParsing,
    ::testing::Values(
        IndexCase{"version 3 with a folder", index(3, doc(kA, R"(,"folderId":")" "11111111111111111111111111111111" R"(")"), folder(kG, "Trabajo")), Outcome::valid, 3, 1, 1},
        IndexCase{"version 1 ignores its folders key", index(1, doc(kA), folder(kG, "x")), Outcome::valid, 1, 1, 0},
        IndexCase{"version 1 document in a folder", index(1, doc(kA, R"(,"folderId":")" "11111111111111111111111111111111" R"(")"), folder(kG, "x")), Outcome::damaged},
        IndexCase{"version 2 without folders key", "{\"version\":2,\"documents\":[]}", Outcome::wrongType},
        IndexCase{"version 4 independent copy", index(4, doc(kB, R"(,"contentHash":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"(")")), Outcome::valid, 4, 1, 0},
        IndexCase{"version 3 independent copy", index(3, doc(kB, R"(,"contentHash":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"(")")), Outcome::damaged},
        IndexCase{"version 5", index(5, ""), Outcome::unsupported},
        IndexCase{"version 0", index(0, ""), Outcome::damaged},
        IndexCase{"version as text", R"({"version":"3","documents":[],"folders":[]})", Outcome::damaged},
        IndexCase{"version as a real", R"({"version":3.0,"documents":[],"folders":[]})", Outcome::damaged},
        IndexCase{"top level not an object", "[]", Outcome::wrongType},
        IndexCase{"malformed JSON", "{\"version\":3,", Outcome::damaged},
        IndexCase{"not UTF-8", "{\"version\":3,\"documents\":[],\"folders\":[],\"x\":\"\xff\"}", Outcome::damaged},
        IndexCase{"upper-case id", index(3, doc(fakeId('A'))), Outcome::damaged},
        IndexCase{"short id", index(3, doc(fakeId('a', 63))), Outcome::damaged},
        IndexCase{"duplicate document", index(3, doc(kA) + "," + doc(kA)), Outcome::damaged},
        IndexCase{"name of the wrong type", index(3, R"({"id":")" + kA.toLatin1() + R"(","name":7,"importedAt":"2024-01-01","lastOpenedAt":"2024-01-01"})"), Outcome::wrongType},
        IndexCase{"missing name", index(3, R"({"id":")" + kA.toLatin1() + R"(","importedAt":"2024-01-01","lastOpenedAt":"2024-01-01"})"), Outcome::wrongType},
        IndexCase{"unreadable date", index(3, R"({"id":")" + kA.toLatin1() + R"(","name":"n","importedAt":"ayer","lastOpenedAt":"2024-01-01"})"), Outcome::damaged},
        IndexCase{"document not an object", index(3, "7"), Outcome::wrongType},
        IndexCase{"folder name with a leading blank", index(3, "", folder(kG, " x")), Outcome::damaged},
        IndexCase{"folder named ..", index(3, "", folder(kG, "..")), Outcome::damaged},
        IndexCase{"folder name with a slash", index(3, "", folder(kG, "a/b")), Outcome::damaged},
        IndexCase{"folder id too short", index(3, "", folder(fakeId('1', 31), "x")), Outcome::damaged},
        IndexCase{"duplicate folder", index(3, "", folder(kG, "x") + "," + folder(kG, "y")), Outcome::damaged},
        IndexCase{"folder with a missing parent", index(3, "", folder(kG, "x", quoted(kH).constData())), Outcome::damaged},
        IndexCase{"two folders each other's parent", index(3, "", folder(kG, "x", quoted(kH).constData()) + "," + folder(kH, "y", quoted(kG).constData())), Outcome::damaged},
        IndexCase{"folder its own parent", index(3, "", folder(kG, "x", quoted(kG).constData())), Outcome::damaged},
        IndexCase{"nested folders", index(2, "", folder(kH, "hijo", quoted(kG).constData()) + "," + folder(kG, "padre")), Outcome::valid, 2, 0, 2},
        IndexCase{"document in a missing folder", index(3, doc(kA, R"(,"folderId":")" "22222222222222222222222222222222" R"(")"), folder(kG, "x")), Outcome::damaged},
        IndexCase{"duplicate key keeps the last value", R"({"version":9,"version":3,"documents":[],"folders":[]})", Outcome::valid, 3, 0, 0}));

TEST(IndexParsing, ALongParentChainIsCheckedWithoutRecursion) {
    QByteArray folders;
    const int count = 20000;
    // Pads the number with zeros to 32 lowercase hex digits, so 255 becomes thirty zeros followed
    // by ff. Each id is thus unique and of the length a folder needs.
    auto id = [](int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); };
    for (int i = 0; i < count; ++i) {
        if (i) folders += ",";
        // Folder 0 is at the top level and folder i hangs from folder i - 1, giving a single chain
        // 20000 deep. A check that recursed once per level could exhaust the stack.
        folders += folder(id(i), "f", i ? quoted(id(i - 1)).constData() : "null");
    }
    EXPECT_EQ(library_index::parse(index(3, "", folders)).folders.size(), count);
}

TEST(IndexWriting, VersionFollowsIndependentCopiesAndTheTextRoundTrips) {
    const LibraryDocument a(kA, kA, QStringLiteral("a.pdf"), DateTime::local(2024, 1, 1), DateTime::local(2024, 1, 2));
    const LibraryDocument copy(kB, kA, QStringLiteral("copia.pdf"), DateTime::local(2024, 1, 3),
                               DateTime::local(2024, 1, 4), false, kG);
    const LibraryFolder work(kG, QStringLiteral("Trabajo"));

    // The version is worked out from the documents: 3 while ids and content hashes agree, 4 as
    // soon as one document, here copy, has a hash different from its id.
    EXPECT_EQ(library_index::version({a}), 3);
    EXPECT_EQ(library_index::version({a, copy}), 4);
    const QByteArray text = library_index::serialize({a, copy}, {work});
    EXPECT_TRUE(text.startsWith("{\"version\":4,\"documents\":[{\"id\":"));
    EXPECT_TRUE(text.endsWith(R"(],"folders":[{"id":")" + kG.toLatin1() + R"(","name":"Trabajo","parentId":null}]})"));
    // None of the names or dates used contains a blank, so any space found would come from
    // formatting and the output must be compact.
    EXPECT_FALSE(text.contains(' '));
    const LibraryIndex parsed = library_index::parse(text);
    // List equality compares order as well as content, so the round trip must keep documents in
    // the sequence given. The folder has to be serialized too, since copy lies in it and parsing
    // rejects a document whose folder is missing.
    EXPECT_EQ(parsed.documents, (QList<LibraryDocument>{a, copy}));
    EXPECT_EQ(parsed.folders, QList<LibraryFolder>{work});
    // Twelve bytes reach exactly through the version digit, which drops back to 3 once the
    // independent copy is gone.
    EXPECT_EQ(library_index::serialize({a}, {}).left(12), QByteArray("{\"version\":3"));
}

struct FolderNameCase {
    const char16_t* name;
    bool valid;
    // Converts the UTF-16 name to UTF-8 for the test output, so a failing row is shown by its text
    // and not as a pointer.
    friend void PrintTo(const FolderNameCase& c, std::ostream* os) { *os << QString::fromUtf16(c.name).toStdString(); }
};

class FolderNames : public ::testing::TestWithParam<FolderNameCase> {};

TEST_P(FolderNames, FollowTheRule) {
    EXPECT_EQ(library_index::isValidFolderName(QString::fromUtf16(GetParam().name)), GetParam().valid);
}

// Blanks are allowed inside a name but not at its ends, and the wide space U+3000 counts as one.
// Only the exact names . and .. are refused, so three dots pass. A backslash and control
// characters such as a tab are rejected, while accented letters and symbols are fine.
INSTANTIATE_TEST_SUITE_P(Cases, FolderNames,
                         ::testing::Values(FolderNameCase{u"Facturas 2024", true}, FolderNameCase{u"", false},
                                           FolderNameCase{u" a", false}, FolderNameCase{u"a\u3000", false},
                                           FolderNameCase{u".", false}, FolderNameCase{u"..", false},
                                           FolderNameCase{u"...", true}, FolderNameCase{u"a\\b", false},
                                           FolderNameCase{u"a\tb", false}, FolderNameCase{u"a\x1f", false},
                                           FolderNameCase{u"año ✓", true}));

TEST(FolderNames, LengthLimitIs120AndNormalisingTrims) {
    // The limit is inclusive: 120 characters pass and 121 do not.
    EXPECT_TRUE(library_index::isValidFolderName(QString(120, QLatin1Char('x'))));
    EXPECT_FALSE(library_index::isValidFolderName(QString(121, QLatin1Char('x'))));
    // Trimming takes off line breaks as well as spaces, so surrounding blanks that the validity
    // rule would refuse are repaired here.
    EXPECT_EQ(library_index::normalizedFolderName(QStringLiteral("  Viajes \n")), QStringLiteral("Viajes"));
    try {
        // Three blanks trim to an empty name, which is not valid, so the call must throw. The
        // exception carries the name of the offending argument as well as the message.
        library_index::normalizedFolderName(QStringLiteral("   "));
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("name"));
        EXPECT_EQ(error.message(), QStringLiteral("Nombre de carpeta no válido"));
    }
}

}  // namespace
}  // namespace quorvel
