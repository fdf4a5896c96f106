// Records, names, the manifest's JSON form, its strict reader and the folder
// reference rules.

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_manifest.h"
#include "app/vault/vault_records.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

const QString kVaultId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Pads to 32 lower-case hex digits, the shape of an id: hexId(10) ends in "0a" and hexId(1001) in
// "3e9".
QString hexId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

// The parent is only a number turned into an id and need not exist, which lets the reference tests
// build broken trees. Revisions start at 1000 here and at 2000 for documents, so with small
// numbers they do not collide with ids.
VaultFolderRecord folder(int n, std::optional<int> parent = std::nullopt, bool deleted = false) {
    VaultFolderRecord record;
    record.id = hexId(n);
    record.name = QStringLiteral("Carpeta %1").arg(n);
    if (parent) record.parentId = hexId(*parent);
    record.deleted = deleted;
    record.revision = hexId(1000 + n);
    return record;
}

VaultDocumentRecord document(int n, std::optional<int> inFolder = std::nullopt, bool deleted = false) {
    VaultDocumentRecord record;
    record.id = hexId(n);
    record.name = QStringLiteral("doc %1.pdf").arg(n);
    if (inFolder) record.folderId = hexId(*inFolder);
    // 123000 microseconds are whole milliseconds, so the date is written with three decimals, as
    // ".123Z".
    record.createdAt = DateTime::utc(2024, 5, 1, 10, 20, 30, 123000);
    record.deleted = deleted;
    record.revision = hexId(2000 + n);
    return record;
}

template <typename Record>
VaultRecordMap<Record> mapOf(std::initializer_list<Record> records) {
    VaultRecordMap<Record> map;
    // put() replaces a record that has the same id, so this helper cannot build a map with
    // duplicates.
    for (const Record& record : records) map.put(record);
    return map;
}

// The id passed here is the one the caller expects, and the reader compares it with the one in the
// text.
VaultManifest parse(const QByteArray& text, const QString& vaultId = kVaultId) {
    return vault::parseManifest(SecretBytes::copyOf(text), vaultId);
}

TEST(VaultNames, TrimAndRefuseWhatCannotBeAName) {
    EXPECT_EQ(vault::safeName(QStringLiteral("  Informe  ")), QStringLiteral("Informe"));
    // 120 characters is the longest name accepted. The list below begins with 121.
    EXPECT_EQ(vault::safeName(QString(120, QLatin1Char('a'))), QString(120, QLatin1Char('a')));
    for (const QString& bad : {QString(121, QLatin1Char('a')), QString(), QStringLiteral("   "), QStringLiteral("."),
                               QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                               QStringLiteral("a\tb"), QStringLiteral("a\u007fb")}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            // Caught by hand and not with EXPECT_THROW, because the message is checked too.
            vault::safeName(bad);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Nombre no válido."));
        }
    }
    EXPECT_TRUE(vault::isValidName(QStringLiteral("Informe")));
    // safeName() would trim this and accept it. isValidName() changes nothing and refuses, so a
    // name that is already stored has to be in its trimmed form.
    EXPECT_FALSE(vault::isValidName(QStringLiteral("Informe ")));
    EXPECT_FALSE(vault::isValidName(QStringLiteral(" Informe")));

    EXPECT_EQ(vault::documentName(QStringLiteral("Contrato.PDF")), QStringLiteral("Contrato.PDF"));
    EXPECT_EQ(vault::documentName(QStringLiteral(" Contrato ")), QStringLiteral("Contrato.pdf"));
    // The limit applies after the extension is added: 116 + 4 gives exactly 120, while 118 + 4
    // gives 122 and throws. An extension already there is recognised in any case, so
    // "Contrato.PDF" gets no second one.
    EXPECT_EQ(vault::documentName(QString(116, QLatin1Char('a'))).size(), 120);
    EXPECT_THROW(vault::documentName(QString(118, QLatin1Char('a'))), FormatError);
}

TEST(VaultRecords, ChangesBuildSuccessorsWithBoundedHistory) {
    VaultDocumentRecord record = document(1, 7);
    // Fills the history to its bound with 5000 to 5255, newest first. A change puts the current
    // revision in front and drops 5255, so the size stays 256 and the last entry is 5254.
    for (int i = 0; i < 256; ++i) record.ancestors.append(hexId(5000 + i));
    const VaultDocumentRecord renamed = record.changed(VaultDocumentRecord::Change::renaming(QStringLiteral("nuevo.pdf")));
    EXPECT_EQ(renamed.id, record.id);
    EXPECT_EQ(renamed.createdAt, record.createdAt);
    EXPECT_EQ(renamed.folderId, record.folderId);  // changeFolder false: the folder stays
    EXPECT_NE(renamed.revision, record.revision);
    EXPECT_TRUE(vault::isId(renamed.revision));
    ASSERT_EQ(renamed.ancestors.size(), 256);
    EXPECT_EQ(renamed.ancestors.front(), record.revision);
    EXPECT_EQ(renamed.ancestors.back(), hexId(5000 + 254));  // the oldest fell away

    // An empty folder id in a move means the root, while a renaming, which names no folder either,
    // keeps folder 7. The kind of change decides, not the empty value.
    EXPECT_EQ(record.changed(VaultDocumentRecord::Change::moving(std::nullopt)).folderId, std::nullopt);  // to the root
    EXPECT_EQ(record.changed(VaultDocumentRecord::Change::moving(hexId(9))).folderId, hexId(9));

    const VaultFolderRecord fresh = VaultFolderRecord::create(QStringLiteral("A"), std::nullopt);
    EXPECT_TRUE(vault::isId(fresh.id));
    EXPECT_TRUE(fresh.ancestors.isEmpty());
    // changed() returns a new record and leaves fresh as it was, so the history of the successor
    // holds exactly one entry, the revision it was made from.
    const VaultFolderRecord moved = fresh.changed(VaultFolderRecord::Change::moving(hexId(3)));
    EXPECT_EQ(moved.parentId, hexId(3));
    EXPECT_EQ(moved.ancestors, QStringList{fresh.revision});
    EXPECT_TRUE(moved.changed(VaultFolderRecord::Change::deleting()).deleted);
}

TEST(VaultRecords, MapsKeepThePlaceOfReplacedRecords) {
    VaultFolderRecords folders = mapOf({folder(1), folder(2), folder(3)});
    // The changed record keeps its id, so put() overwrites it where it stands, between 1 and 3.
    // Moving it to the end would reorder the records for everyone who walks the map.
    folders.put(folder(2).changed(VaultFolderRecord::Change::renaming(QStringLiteral("Otra"))));
    folders.put(folder(4));
    QStringList order;
    for (const VaultFolderRecord& record : folders) order << record.id;
    EXPECT_EQ(order, (QStringList{hexId(1), hexId(2), hexId(3), hexId(4)}));
    EXPECT_EQ(folders.find(hexId(2))->name, QStringLiteral("Otra"));
}

TEST(VaultManifests, WriteTheFixedJsonAndReadItBack) {
    VaultDocumentRecord withMicroseconds = document(11, 1);
    // 123456 microseconds do not fit in milliseconds, so this date is written with six decimals
    // where the other document has three. The comparison after reading back shows that no digit is
    // lost.
    withMicroseconds.createdAt = DateTime::utc(2024, 5, 1, 10, 20, 30, 123456);
    withMicroseconds.ancestors = {hexId(77)};
    const VaultFolderRecords folders = mapOf({folder(1), folder(2, 1, true)});
    const VaultDocumentRecords documents = mapOf({document(10), withMicroseconds});
    const QByteArray text = vault::manifestJson(kVaultId, folders, documents);
    // Compared byte by byte, so the order of the keys, the missing spaces, the written nulls and
    // the empty arrays are all part of the format. The revisions are the helpers' numbers in hex:
    // 1001 is 3e9 and 2010 is 7da.
    EXPECT_EQ(text,
              QByteArray(R"({"version":1,"vaultId":"0123456789abcdef0123456789abcdef","folders":[)"
                         R"({"id":"00000000000000000000000000000001","name":"Carpeta 1","parentId":null,"deleted":false,)"
                         R"("revision":"000000000000000000000000000003e9","ancestors":[]},)"
                         R"({"id":"00000000000000000000000000000002","name":"Carpeta 2",)"
                         R"("parentId":"00000000000000000000000000000001","deleted":true,)"
                         R"("revision":"000000000000000000000000000003ea","ancestors":[]}],"documents":[)"
                         R"({"id":"0000000000000000000000000000000a","name":"doc 10.pdf","folderId":null,)"
                         R"("createdAt":"2024-05-01T10:20:30.123Z","deleted":false,)"
                         R"("revision":"000000000000000000000000000007da","ancestors":[]},)"
                         R"({"id":"0000000000000000000000000000000b","name":"doc 11.pdf",)"
                         R"("folderId":"00000000000000000000000000000001","createdAt":"2024-05-01T10:20:30.123456Z",)"
                         R"("deleted":false,"revision":"000000000000000000000000000007db",)"
                         R"("ancestors":["0000000000000000000000000000004d"]}]})"));
    const VaultManifest read = parse(text);
    EXPECT_EQ(read.folders, folders);
    EXPECT_EQ(read.documents, documents);
    EXPECT_FALSE(read.restoreRequired);

    // Sealed under the manifest label of its Vault id, and opened back.
    const SecretBytes key = vault::randomSecret(32);
    const QByteArray sealed = vault::encodeManifest(kVaultId, key, folders, documents);
    // The label is built again from the Vault id and has to match the one used for sealing, or
    // open() would refuse the bytes. parseManifest() then checks the id inside the text as well.
    EXPECT_EQ(vault::parseManifest(vault::open(sealed, key, vault::manifestAad(kVaultId)), kVaultId).documents,
              documents);
}

TEST(VaultManifests, AcceptOtherKeysAndDropThemAtTheNextWrite) {
    // Unknown keys appear at two levels, "extra" in the manifest and "x" inside a folder, and the
    // reader has to pass over both.
    const QByteArray text = R"({"version":1,"extra":{"a":[1]},"vaultId":"0123456789abcdef0123456789abcdef",)"
                            R"("folders":[{"id":"00000000000000000000000000000001","name":"A","parentId":null,)"
                            R"("deleted":false,"revision":"00000000000000000000000000000002","ancestors":[],"x":1}],)"
                            R"("documents":[]})";
    const VaultManifest read = parse(text);
    ASSERT_EQ(read.folders.size(), 1u);
    // The text is built anew from the parsed records, which have no place for unknown keys, so
    // these are gone after one read and write.
    const QByteArray rewritten = vault::manifestJson(kVaultId, read.folders, read.documents);
    EXPECT_FALSE(rewritten.contains("extra"));
    EXPECT_FALSE(rewritten.contains("\"x\""));
}

TEST(VaultManifests, RefuseAWholeManifestForAnyFault) {
    const QByteArray good = vault::manifestJson(kVaultId, mapOf({folder(1)}), mapOf({document(10, 1)}));
    // Replaces every occurrence, so "deleted":false changes in the folder and in the document
    // alike. The check reports a pattern that no longer occurs in the text, since the row would
    // otherwise run on the good manifest.
    const auto edited = [&good](const QByteArray& from, const QByteArray& to) {
        QByteArray text = good;
        EXPECT_TRUE(text.contains(from)) << from.constData();
        return text.replace(from, to);
    };
    // One more than the 256 that a changed record keeps.
    QByteArray tooManyAncestors = "[";
    for (int i = 0; i < 257; ++i) tooManyAncestors += (i ? ",\"" : "\"") + hexId(i).toLatin1() + "\"";
    tooManyAncestors += "]";
    struct Row {
        const char* what;
        QByteArray text;
    };
    // Each row spoils one thing in a manifest that is otherwise good. The other Vault id is again
    // 32 hex digits, so it fails for not matching, not for its form. The row with capitals uses id
    // 10 because it contains a letter, the "a"; id 1 would look the same in upper case.
    const Row rows[] = {
        {"version 2", edited(R"("version":1)", R"("version":2)")},
        {"version as text", edited(R"("version":1)", R"("version":"1")")},
        {"another Vault id", edited(kVaultId.toLatin1(), QByteArray(32, 'a'))},
        {"folders missing", edited(R"("folders":)", R"("shelves":)")},
        {"documents not an array", good.left(good.indexOf(R"("documents")")) + R"("documents":{}})"},
        {"257 ancestors", edited(R"("ancestors":[]}])", R"("ancestors":)" + tooManyAncestors + "}]")},
        {"121-character name", edited("Carpeta 1", QByteArray(121, 'n'))},
        {"name with a leading space", edited("Carpeta 1", " Carpeta 1")},
        {"id in capitals", edited(R"("id":")" + hexId(10).toLatin1(), R"("id":")" + hexId(10).toUpper().toLatin1())},
        {"deleted as null", edited(R"("deleted":false)", R"("deleted":null)")},
        {"bad date", edited("2024-05-01T10:20:30.123Z", "yesterday")},
        {"live document in an absent folder", edited(R"("folderId":")" + hexId(1).toLatin1(),
                                                     R"("folderId":")" + hexId(99).toLatin1())},
        {"not UTF-8", edited("Carpeta 1", "Carpeta \xff")},
        {"not JSON", good.left(good.size() - 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(parse(row.text), VaultCorruptException);
    }
    // Two records with one id.
    const QByteArray duplicate = vault::manifestJson(kVaultId, mapOf({folder(1)}), mapOf({document(10), document(12)}))
                                     .replace(hexId(12).toLatin1(), hexId(10).toLatin1());
    // The record maps cannot hold two records with one id, so the twin is made in the text by
    // turning id 12 into id 10.
    EXPECT_THROW(parse(duplicate), VaultCorruptException);
}

TEST(VaultManifests, ReferenceRulesExemptTombstones) {
    struct Row {
        const char* what;
        VaultFolderRecords folders;
        VaultDocumentRecords documents;
        bool valid;
    };
    // The folder names itself as its parent. That parent exists and is live, so looking it up is
    // not enough to find the fault.
    VaultFolderRecord selfParent = folder(1, 1);
    // The exemption covers the record that refers, not the one referred to: a tombstone may point
    // at an absent folder, but a live record may not sit in a tombstone. In the cycle of two both
    // parents are present and live, so the chain has to be followed to notice it.
    const Row rows[] = {
        {"tree", mapOf({folder(1), folder(2, 1), folder(3, 2)}), mapOf({document(10, 3)}), true},
        {"live folder with an absent parent", mapOf({folder(2, 1)}), {}, false},
        {"live folder under a tombstone", mapOf({folder(1, std::nullopt, true), folder(2, 1)}), {}, false},
        {"live document in a tombstone", mapOf({folder(1, std::nullopt, true)}), mapOf({document(10, 1)}), false},
        {"cycle of two", mapOf({folder(1, 2), folder(2, 1)}), {}, false},
        {"own parent", mapOf({selfParent}), {}, false},
        {"tombstone with an absent parent", mapOf({folder(2, 1, true)}), {}, true},
        {"tombstone document in an absent folder", {}, mapOf({document(10, 5, true)}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.valid) {
            EXPECT_NO_THROW(vault::validateReferences(row.folders, row.documents));
            // The map is also sent through the text form, so the reader is held to the same rules
            // as the direct check.
            EXPECT_NO_THROW(parse(vault::manifestJson(kVaultId, row.folders, row.documents)));
        } else {
            // The same fault has two exception types: a conflict when the maps are checked
            // directly, a corrupt manifest when they come from text. manifestJson() writes the
            // broken references without complaint, so callers must not rely on it to check them.
            EXPECT_THROW(vault::validateReferences(row.folders, row.documents), VaultConflictException);
            EXPECT_THROW(parse(vault::manifestJson(kVaultId, row.folders, row.documents)), VaultCorruptException);
        }
    }
}

}  // namespace
}  // namespace quorvel
