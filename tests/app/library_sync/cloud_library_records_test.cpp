// Remote rows are parsed strictly, the cloud name rule and its repair, and the
// checks a local document passes before it may be uploaded.
#include <QFile>
#include <functional>

#include "tests/app/library_sync/library_sync_fixture.h"

namespace quorvel {
namespace {

using testing::expectIssue;
using testing::pdfBytes;
using testing::SyncLibrary;

// Sixty-four lower-case characters serve as a document id and as a content hash alike; kHash
// differs from kId so that a row holding both describes an independent copy.
const QString kId = QString(64, QLatin1Char('a'));
const QString kHash = QString(64, QLatin1Char('b'));
const QString kFolder = QString(32, QLatin1Char('c'));

// A valid row without content_hash, which a row may lack; the tests derive each broken row from it
// by changing a single field.
JsonObject documentRow() {
    JsonObject row;
    row.append(QStringLiteral("id"), kId);
    row.append(QStringLiteral("name"), QStringLiteral("Informe.pdf"));
    row.append(QStringLiteral("folder_id"), kFolder);
    row.append(QStringLiteral("size_bytes"), 1234);
    row.append(QStringLiteral("imported_at"), QStringLiteral("2026-03-01T10:20:30.123456+00:00"));
    row.append(QStringLiteral("is_favorite"), true);
    row.append(QStringLiteral("revision"), 3);
    // Null is not the same as absent: a null deleted_at means a live document, while a row without
    // the column is refused.
    row.append(QStringLiteral("deleted_at"), JsonValue());
    row.append(QStringLiteral("updated_at"), QStringLiteral("2026-03-02T10:20:30Z"));
    return row;
}

JsonObject folderRow() {
    JsonObject row;
    row.append(QStringLiteral("id"), kFolder);
    row.append(QStringLiteral("name"), QStringLiteral("Facturas"));
    row.append(QStringLiteral("parent_id"), JsonValue());
    row.append(QStringLiteral("revision"), 1);
    row.append(QStringLiteral("deleted_at"), JsonValue());
    row.append(QStringLiteral("updated_at"), QStringLiteral("2026-03-02T10:20:30Z"));
    return row;
}

JsonObject without(JsonObject row, const QString& key) {
    JsonObject out;
    for (const auto& [k, v] : row) {
        if (k != key) out.append(k, v);
    }
    return out;
}

JsonObject with(JsonObject row, const QString& key, JsonValue value) {
    // insert replaces the field when the row has it and adds it when not, as with content_hash,
    // which documentRow leaves out. The row is taken by value, so calls can be nested.
    row.insert(key, std::move(value));
    return row;
}

TEST(CloudLibraryRows, AValidDocumentRowReadsEveryField) {
    const CloudLibraryDocument document = CloudLibraryDocument::fromRow(documentRow());
    EXPECT_EQ(document.id, kId);
    // With no content_hash the id stands in for it.
    EXPECT_EQ(document.contentHash, kId);
    EXPECT_FALSE(document.isIndependentCopy());
    EXPECT_EQ(document.folderId, kFolder);
    EXPECT_EQ(document.sizeBytes, 1234);
    EXPECT_EQ(document.revision, 3);
    EXPECT_TRUE(document.isFavorite);
    EXPECT_FALSE(document.isDeleted());
    // The stored time has six decimals, and comparing microseconds shows that .123456 is not cut
    // to milliseconds.
    EXPECT_EQ(document.importedAt.microsecondsSinceEpoch(),
              DateTime::utc(2026, 3, 1, 10, 20, 30, 123456).microsecondsSinceEpoch());

    // Only a hash that differs from the id makes an independent copy; the two checks after it show
    // that an equal hash and a null one do not.
    const CloudLibraryDocument copy = CloudLibraryDocument::fromRow(with(documentRow(), QStringLiteral("content_hash"), kHash));
    EXPECT_EQ(copy.contentHash, kHash);
    EXPECT_TRUE(copy.isIndependentCopy());
    EXPECT_FALSE(CloudLibraryDocument::fromRow(with(documentRow(), QStringLiteral("content_hash"), kId))
                     .isIndependentCopy());
    EXPECT_FALSE(CloudLibraryDocument::fromRow(with(documentRow(), QStringLiteral("content_hash"), JsonValue()))
                     .isIndependentCopy());

    // A deleted row is read like a live one, and the extension may be in capitals.
    const CloudLibraryDocument tombstone = CloudLibraryDocument::fromRow(
        with(with(documentRow(), QStringLiteral("deleted_at"), QStringLiteral("2026-03-03T00:00:00Z")),
             QStringLiteral("name"), QStringLiteral("Report.PDF")));
    EXPECT_TRUE(tombstone.isDeleted());
    EXPECT_EQ(tombstone.name, QStringLiteral("Report.PDF"));
    // A null folder_id reads as no folder rather than as an empty id.
    EXPECT_FALSE(CloudLibraryDocument::fromRow(with(documentRow(), QStringLiteral("folder_id"), JsonValue()))
                     .folderId.has_value());
}

TEST(CloudLibraryRows, EveryBrokenDocumentRowIsInvalidRemoteData) {
    // Each row breaks one rule, so a failure points at that rule. The ids of 63 and 65 digits
    // enclose the valid length of 64, and text in place of a number or a flag is refused rather
    // than converted.
    const std::vector<std::pair<const char*, JsonObject>> cases = {
        {"upper-case id", with(documentRow(), QStringLiteral("id"), QString(64, QLatin1Char('A')))},
        {"63 digits", with(documentRow(), QStringLiteral("id"), QString(63, QLatin1Char('a')))},
        {"65 digits", with(documentRow(), QStringLiteral("id"), QString(65, QLatin1Char('a')))},
        {"short hash", with(documentRow(), QStringLiteral("content_hash"), QString(12, QLatin1Char('a')))},
        {"folder of 31", with(documentRow(), QStringLiteral("folder_id"), QString(31, QLatin1Char('c')))},
        {"name without .pdf", with(documentRow(), QStringLiteral("name"), QStringLiteral("Report"))},
        {"size 0", with(documentRow(), QStringLiteral("size_bytes"), 0)},
        {"revision 0", with(documentRow(), QStringLiteral("revision"), 0)},
        {"size as text", with(documentRow(), QStringLiteral("size_bytes"), QStringLiteral("12"))},
        {"favourite as text", with(documentRow(), QStringLiteral("is_favorite"), QStringLiteral("true"))},
        {"bad import date", with(documentRow(), QStringLiteral("imported_at"), QStringLiteral("yesterday"))},
        {"deleted as number", with(documentRow(), QStringLiteral("deleted_at"), 5)},
        {"no updated_at", without(documentRow(), QStringLiteral("updated_at"))},
        {"no deleted_at", without(documentRow(), QStringLiteral("deleted_at"))},
        {"no id", without(documentRow(), QStringLiteral("id"))},
        {"no name", without(documentRow(), QStringLiteral("name"))},
        {"no folder_id", without(documentRow(), QStringLiteral("folder_id"))},
    };
    for (const auto& [label, row] : cases) {
        SCOPED_TRACE(label);
        // Structured bindings could not be captured by name before C++20, hence the init-capture
        // [&row = row].
        expectIssue<CloudLibraryException>(CloudLibraryIssue::invalidRemoteData,
                                           [&row = row] { CloudLibraryDocument::fromRow(row); });
    }
}

TEST(CloudLibraryRows, FolderRowsAreCheckedTheSameWay) {
    const CloudLibraryFolder folder = CloudLibraryFolder::fromRow(folderRow());
    EXPECT_EQ(folder.name, QStringLiteral("Facturas"));
    EXPECT_FALSE(folder.parentId.has_value());
    // A folder naming itself as its parent is left to the pull.
    EXPECT_EQ(CloudLibraryFolder::fromRow(with(folderRow(), QStringLiteral("parent_id"), kFolder)).parentId, kFolder);

    // Unlike document names, a folder name needs no extension; it may not be empty.
    const std::vector<std::pair<const char*, JsonObject>> cases = {
        {"31 digits", with(folderRow(), QStringLiteral("id"), QString(31, QLatin1Char('c')))},
        {"empty name", with(folderRow(), QStringLiteral("name"), QString())},
        {"bad parent", with(folderRow(), QStringLiteral("parent_id"), QStringLiteral("x"))},
        {"revision 0", with(folderRow(), QStringLiteral("revision"), 0)},
        {"no updated_at", without(folderRow(), QStringLiteral("updated_at"))},
        {"bad deleted_at", with(folderRow(), QStringLiteral("deleted_at"), QStringLiteral("no date"))},
    };
    for (const auto& [label, row] : cases) {
        SCOPED_TRACE(label);
        expectIssue<CloudLibraryException>(CloudLibraryIssue::invalidRemoteData,
                                           [&row = row] { CloudLibraryFolder::fromRow(row); });
    }
}

TEST(CloudLibraryRows, IssuesHaveTheirTextForms) {
    // The text names the class and the issue, and nothing about the document concerned.
    EXPECT_EQ(CloudLibraryException(CloudLibraryIssue::uploadLimit).text(),
              QStringLiteral("CloudLibraryException(uploadLimit)"));
    EXPECT_EQ(LibraryUploadException(LibraryUploadIssue::changedOriginal).text(),
              QStringLiteral("LibraryUploadException(changedOriginal)"));
}

TEST(CloudNames, RepairOnlyMendsMailPunctuation) {
    // Each forbidden mark becomes one hyphen, so "<2024>" turns into "-2024-" and the length stays
    // the same. Names that break another rule come back as nullopt instead of being altered: a
    // leading space, a tab, a slash, a missing extension or nothing before it. The limit is 120
    // characters with the extension: 116 + 4 passes, 117 + 4 does not.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("a.pdf"), QStringLiteral("a.pdf")},
        {QStringLiteral("Re: Offer <2024>.pdf"), QStringLiteral("Re- Offer -2024-.pdf")},
        {QStringLiteral("Offer?.pdf"), QStringLiteral("Offer-.pdf")},
        {QStringLiteral(" Offer.pdf"), std::nullopt},
        {QString(117, QLatin1Char('x')) + QStringLiteral(".pdf"), std::nullopt},
        {QString(116, QLatin1Char('x')) + QStringLiteral(".pdf"), QString(116, QLatin1Char('x')) + QStringLiteral(".pdf")},
        {QStringLiteral("Offer"), std::nullopt},
        {QStringLiteral("Off\ter.pdf"), std::nullopt},
        {QStringLiteral("a/b.pdf"), std::nullopt},
        {QStringLiteral(".pdf"), std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(repairedCloudName(name), expected);
    }
    // Folder and document ids differ in length, 32 against 64, so the folder check refuses a
    // document id; capitals are refused as well.
    EXPECT_TRUE(validCloudFolderId(kFolder));
    EXPECT_FALSE(validCloudFolderId(kId));
    EXPECT_TRUE(validCloudDocumentId(kId));
    EXPECT_FALSE(validCloudDocumentId(QString(64, QLatin1Char('F'))));
}

TEST(UploadCandidate, RepairsTheNameInTheLibraryBeforeTheUpload) {
    SyncLibrary library;
    const QByteArray bytes = pdfBytes(QStringLiteral("oferta"));
    const LibraryDocument saved = library.import(bytes, QStringLiteral("Re: Offer <2024>.pdf"));
    const LibraryUploadCandidate candidate =
        testing::runTask(LibraryUploadCandidate::prepare(*library.repository, saved.id()));
    // The repair is a real rename: the name changes in the candidate and in the library alike.
    EXPECT_EQ(candidate.document.name(), QStringLiteral("Re- Offer -2024-.pdf"));
    EXPECT_EQ(library.document(saved.id())->name(), QStringLiteral("Re- Offer -2024-.pdf"));
    EXPECT_EQ(candidate.sizeBytes, bytes.size());
    // saved was read before the rename, yet its path must still be the candidate's.
    EXPECT_EQ(candidate.file, library.repository->documentPath(saved));
}

TEST(UploadCandidate, RefusesWhatCannotGo) {
    SyncLibrary library;
    // Runs the task to its end so that the exception reaches expectIssue; the candidate itself is
    // not needed.
    const auto prepare = [&](const QString& id) {
        testing::runTask(LibraryUploadCandidate::prepare(*library.repository, id));
    };
    // Well-formed, but no document has this id.
    expectIssue<LibraryUploadException>(LibraryUploadIssue::notInLibrary, [&] { prepare(kId); });

    // A document a tool imported is not eligible, however perfect its file.
    LibraryImportOptions byTool;
    byTool.origin = LibraryChangeOrigin::tool;
    const LibraryDocument tool = testing::runTask(library.repository->importStream(
        ByteSource::bytes(pdfBytes(QStringLiteral("tool"))), QStringLiteral("tool.pdf"), byTool));
    // Makes sure the refusal below comes from eligibility and not from some other cause.
    ASSERT_FALSE(tool.cloudEligible());
    expectIssue<LibraryUploadException>(LibraryUploadIssue::notInLibrary, [&] { prepare(tool.id()); });

    // A tab is beyond what repairedCloudName mends, so the import takes the name and the upload
    // refuses it.
    const LibraryDocument tab = library.import(pdfBytes(QStringLiteral("tab")), QStringLiteral("Off\ter.pdf"));
    expectIssue<LibraryUploadException>(LibraryUploadIssue::invalidName, [&] { prepare(tab.id()); });

    // One document serves for the remaining refusals, and its file is altered behind the library's
    // back step by step: other content, no content, one byte too many, no file.
    const LibraryDocument changed = library.import(pdfBytes(QStringLiteral("changed")), QStringLiteral("c.pdf"));
    const QString changedPath = library.repository->documentPath(changed);
    {
        // The block closes the file, which writes its buffer out before prepare reads it.
        QFile file(changedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pdfBytes(QStringLiteral("other")));
    }
    expectIssue<LibraryUploadException>(LibraryUploadIssue::changedOriginal, [&] { prepare(changed.id()); });
    {
        // Opening with Truncate is enough to empty the file.
        QFile file(changedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    // Empty is a changed original, not a size problem.
    expectIssue<LibraryUploadException>(LibraryUploadIssue::changedOriginal, [&] { prepare(changed.id()); });
    // Growing the file changes its content too, so tooLarge here shows that the size is judged
    // before the content.
    ASSERT_TRUE(QFile::resize(changedPath, kLibraryUploadLimit + 1));
    expectIssue<LibraryUploadException>(LibraryUploadIssue::tooLarge, [&] { prepare(changed.id()); });
    ASSERT_TRUE(QFile::remove(changedPath));
    expectIssue<LibraryUploadException>(LibraryUploadIssue::missingOriginal, [&] { prepare(changed.id()); });
}

TEST(UploadCandidate, AFileOfExactlyTheLimitIsAccepted) {
    SyncLibrary library;
    QByteArray bytes = pdfBytes(QStringLiteral("big"));
    // Padded before the import, so the library knows the file at its full length. Together with
    // the limit + 1 above, this pins the limit as the last size accepted.
    bytes.append(QByteArray(kLibraryUploadLimit - bytes.size(), ' '));
    const LibraryDocument saved = library.import(bytes, QStringLiteral("big.pdf"));
    const LibraryUploadCandidate candidate =
        testing::runTask(LibraryUploadCandidate::prepare(*library.repository, saved.id()));
    EXPECT_EQ(candidate.sizeBytes, kLibraryUploadLimit);
}

}  // namespace
}  // namespace quorvel
