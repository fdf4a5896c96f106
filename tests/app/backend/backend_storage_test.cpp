// Object storage through the client: uploads with and without replacing, files
// sent as they are read, sizes and types a bucket refuses, info, existence,
// listings of folders in pages, and streamed downloads.

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "app/backend/backend_storage.h"
#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {
namespace {

const QString kPassword = QStringLiteral("Correct-horse-1");
// The three buckets keep different rules. The library bucket takes PDFs and writes a path once,
// the avatar bucket lets an object be replaced up to a size limit, and the vault bucket takes raw
// bytes sorted into folders.
const QString kLibrary = QStringLiteral("pdf-quorvel-library");
const QString kAvatars = QStringLiteral("pdf-quorvel-avatars");
const QString kVault = QStringLiteral("pdf-quorvel-vault");

// Signs up a new account before each test and builds object paths under that account's id, so
// tests don't meet each other's objects.
class BackendStorage : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so control returns
        // here. Without this check the sign-up would run on a fixture that isn't ready.
        if (IsSkipped() || HasFatalFailure()) return;
        phone_ = device();
        owner_ = signUpConfirmed(*phone_.client, uniqueEmail("storage"), kPassword).id;
    }

    BackendBucket bucket(const QString& name) { return phone_.client->storage(name); }

    Device phone_;
    QString owner_;
};

TEST_F(BackendStorage, UploadOnceThenConflictAndReadBack) {
    const QByteArray pdf = "%PDF-1.7\n" + QByteArray(100000, 'x');
    // The object is named by the hash of its content, under a folder named by the account id.
    const QString path = owner_ + QLatin1Char('/') + sha256Hex(pdf) + QStringLiteral(".pdf");
    BackendBucket library = bucket(kLibrary);
    // For an absent object exists() answers false, while info() throws with the storage code 404.
    EXPECT_FALSE(runTask(library.exists(path)));
    const auto missing = expectFailure<BackendStorageError>([&] { runTask(library.info(path)); });
    EXPECT_EQ(missing.statusCode(), QStringLiteral("404"));

    runTask(library.upload(path, pdf, uploadAs("application/pdf")));
    EXPECT_TRUE(runTask(library.exists(path)));
    const StorageObjectInfo info = runTask(library.info(path));
    EXPECT_EQ(info.size, pdf.size());
    EXPECT_EQ(info.contentType, QStringLiteral("application/pdf"));

    // Written once: a second upload is a conflict, whatever its bytes.
    const auto conflict = expectFailure<BackendStorageError>(
        [&] { runTask(library.upload(path, QByteArray("%PDF-other"), uploadAs("application/pdf"))); });
    EXPECT_EQ(conflict.statusCode(), QStringLiteral("409"));
    // The last argument caps the bytes accepted: 1 << 20 is 1048576, and the object has 9 + 100000
    // = 100009. Getting the first content back also shows that the refused upload changed nothing.
    EXPECT_EQ(runTask(library.download(path, {}, 1 << 20)), pdf);

    // The path is new and well formed, so the content type alone causes the 415.
    const auto wrongType = expectFailure<BackendStorageError>(
        [&] { runTask(library.upload(owner_ + QStringLiteral("/") + sha256Hex("x") + QStringLiteral(".pdf"), "x", uploadAs("text/plain"))); });
    EXPECT_EQ(wrongType.statusCode(), QStringLiteral("415"));
    // The same object with a cap of 10 bytes fails as a FormatError, not as a storage error with a
    // status code.
    const auto tooSmall = expectFailure<FormatError>([&] { runTask(library.download(path, {}, 10)); });
    (void)tooSmall;
}

TEST_F(BackendStorage, UpsertReplacesAndTheBucketLimitIsASizeRefusal) {
    BackendBucket avatars = bucket(kAvatars);
    const QString path = owner_ + QStringLiteral("/avatar.jpg");
    // The true asks for replacement, and the call also works when nothing is at the path yet.
    runTask(avatars.upload(path, QByteArray("first"), uploadAs("image/jpeg", true)));
    runTask(avatars.upload(path, QByteArray("second photo"), uploadAs("image/jpeg", true)));
    // The path stays the same across replacements, so a value that changes with the clock keeps a
    // cache from answering with the earlier photo.
    StorageDownloadOptions fresh;
    fresh.cacheBuster = QString::number(QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(runTask(avatars.download(path, fresh, 1 << 20)), QByteArray("second photo"));

    // 2 MiB is the avatar bucket's limit.
    runTask(avatars.upload(path, QByteArray(2097152, 'j'), uploadAs("image/jpeg", true)));
    // 2097153 is 2 * 1024 * 1024 + 1, one byte over the size just accepted, which pins the limit
    // exactly.
    const auto tooLarge = expectFailure<BackendStorageError>(
        [&] { runTask(avatars.upload(path, QByteArray(2097153, 'j'), uploadAs("image/jpeg", true))); });
    EXPECT_EQ(tooLarge.statusCode(), QStringLiteral("413"));
    // The refused upload leaves the last accepted object in place.
    EXPECT_EQ(runTask(avatars.info(path)).size, 2097152);
}

TEST_F(BackendStorage, FileUploadAndStreamedDownload) {
    // The folder is deleted when this object is destroyed, so it has to outlive the upload that
    // reads from it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray content;
    // Writes 196608 blocks of 16 bytes, 3 MiB in all. Each block holds its own number, so a lost,
    // repeated or swapped piece shows in the comparison.
    for (int i = 0; i < 3 * 1024 * 1024 / 16; ++i) content += QByteArray::number(i).rightJustified(16, '.');
    const QString filePath = folder.filePath(QStringLiteral("part.bin"));
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the buffered bytes before uploadFile() reads the file by its path.
    file.close();
    const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString key = owner_ + QLatin1Char('/') + vault + QStringLiteral("/objects/") + sha256Hex(content) + QStringLiteral(".aead");
    BackendBucket snapshots = bucket(kVault);
    runTask(snapshots.uploadFile(key, filePath, uploadAs("application/octet-stream")));

    StorageDownloadOptions options;
    options.idleTimeoutMs = 45000;
    std::unique_ptr<StorageDownload> stream = runTask(snapshots.openDownload(key, options));
    QByteArray received;
    int chunks = 0;
    // next() gives one chunk at a time and an empty result at the end, which stops the loop.
    while (auto chunk = runTask(stream->next())) {
        EXPECT_LE(chunk->size(), 1024 * 1024);
        received += *chunk;
        ++chunks;
    }
    EXPECT_EQ(received, content);
    // 3 MiB in chunks of at most 1 MiB needs at least three.
    EXPECT_GE(chunks, 3);

    // Opening a missing object succeeds; the 404 appears with the first next().
    std::unique_ptr<StorageDownload> absent = runTask(snapshots.openDownload(key + QStringLiteral("x"), {}));
    const auto notFound = expectFailure<BackendStorageError>([&] { runTask(absent->next()); });
    EXPECT_EQ(notFound.statusCode(), QStringLiteral("404"));

    std::unique_ptr<StorageDownload> cancelled = runTask(snapshots.openDownload(key, {}));
    // One chunk is read first so that the cancel meets a transfer with data left. After it, next()
    // throws StateError instead of reporting a normal end.
    ASSERT_TRUE(runTask(cancelled->next()));
    cancelled->cancel();
    expectFailure<StateError>([&] { runTask(cancelled->next()); });
}

TEST_F(BackendStorage, ListingShowsFoldersAndObjectsInPages) {
    BackendBucket snapshots = bucket(kVault);
    const QString vaultA = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const QString vaultB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    QStringList hashes;
    for (int i = 0; i < 5; ++i) {
        // The digit and its count both change with i, from ten '0' to fourteen '4', which gives
        // five different hashes.
        const QByteArray bytes = QByteArray::number(i).repeated(10 + i);
        hashes.append(sha256Hex(bytes));
        runTask(snapshots.upload(owner_ + QLatin1Char('/') + vaultA + QStringLiteral("/snapshots-v2/") + hashes.last() +
                                     QStringLiteral(".json"),
                                 bytes, uploadAs("application/octet-stream")));
    }
    runTask(snapshots.upload(owner_ + QLatin1Char('/') + vaultB + QStringLiteral("/snapshots/x.aead"), "b",
                             uploadAs("application/octet-stream")));
    // The listing comes back in name order, not upload order. All names share one length and
    // suffix, so sorting the hashes sorts the names.
    hashes.sort();

    // A listing goes one level deep: the six objects below the owner show up as two folders.
    const auto top = runTask(snapshots.list(owner_, StorageListOptions()));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name, vaultA);
    EXPECT_TRUE(top[0].isFolder());
    EXPECT_EQ(top[1].name, vaultB);

    StorageListOptions page;
    page.limit = 3;
    const QString prefix = owner_ + QLatin1Char('/') + vaultA + QStringLiteral("/snapshots-v2");
    const auto first = runTask(snapshots.list(prefix, page));
    // Only the offset moves between pages: entries 0 to 2 first, then the remaining 3 and 4.
    page.offset = 3;
    const auto second = runTask(snapshots.list(prefix, page));
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 2u);
    QStringList listed;
    for (const auto& entry : first) listed.append(entry.name);
    for (const auto& entry : second) listed.append(entry.name);
    QStringList expected;
    for (const QString& hash : hashes) expected.append(hash + QStringLiteral(".json"));
    EXPECT_EQ(listed, expected);
    // Stops the test here if metadata is absent, since it is dereferenced below.
    ASSERT_TRUE(first[0].metadata);
    EXPECT_FALSE(first[0].isFolder());
    EXPECT_TRUE(first[0].metadata->find(u"size")->isInteger());
}

TEST_F(BackendStorage, PathsAreCheckedBeforeAnyRequest) {
    BackendBucket library = bucket(kLibrary);
    // In order: an empty path, an empty segment, a parent segment, a dot segment, a control
    // character and a backslash. The ArgumentError sets them apart from a missing object, for
    // which exists() returns false.
    for (const QString& path : {QStringLiteral(""), QStringLiteral("a//b"), QStringLiteral("../x"), QStringLiteral("a/./b"),
                                QStringLiteral("a/b\nc"), QStringLiteral("a\\b")}) {
        SCOPED_TRACE(path.toStdString());
        expectFailure<ArgumentError>([&] { runTask(library.exists(path)); });
    }
    // Escapes in a name are the name's own characters: one segment, refused by the bucket's rule.
    const auto refused = expectFailure<BackendStorageError>(
        [&] { runTask(library.upload(owner_ + QStringLiteral("/a%2F..%2Fb.pdf"), "%PDF", uploadAs("application/pdf"))); });
    EXPECT_EQ(refused.statusCode(), QStringLiteral("403"));
}

}  // namespace
}  // namespace quorvel::testing
