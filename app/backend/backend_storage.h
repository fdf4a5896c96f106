#pragma once
// Object storage of the backend, one bucket at a time. Object paths are segments
// separated by "/"; each segment is encoded on its own, and empty, "." and ".."
// segments or control characters are refused before any request.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "app/backend/coroutine_waiter.h"
#include "app/core/json.h"

class QNetworkReply;

namespace quorvel {

class BackendClient;

struct StorageListOptions {
    int limit = 100;
    int offset = 0;
    QString sortColumn = QStringLiteral("name");
    bool ascending = true;
};

// One entry of a folder listing: an object, or a folder (no id, no metadata).
struct StorageEntry {
    QString name;
    std::optional<QString> id;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    // For objects: "size" (the length in bytes), "mimetype", "cacheControl", ...
    std::optional<JsonObject> metadata;

    bool isFolder() const { return !id.has_value(); }
};

struct StorageObjectInfo {
    QString name;
    // None when the storage does not know it.
    std::optional<qint64> size;
    QString contentType;
    QString cacheControl;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
};

struct StorageUploadOptions {
    QString contentType = QStringLiteral("application/octet-stream");
    // Seconds, as text ("3600", "0").
    QString cacheControl = QStringLiteral("3600");
    // Replace an existing object; without it an existing object is a "409".
    bool upsert = false;
};

struct StorageDownloadOptions {
    // Appended to the request so that no cache answers it.
    std::optional<QString> cacheBuster;
    // A download that receives nothing for this long fails with a TimeoutError.
    std::optional<int> idleTimeoutMs;
};

// A download read chunk by chunk as it arrives. Do not destroy it while a `next`
// waits; `cancel` ends the download and that wait.
class StorageDownload : public QObject {
    Q_OBJECT

public:
    StorageDownload(QNetworkReply* reply, StorageDownloadOptions options);
    ~StorageDownload() override;

    // The next bytes (at most 1 MiB), or none at the end. A refused download is a
    // BackendStorageError with the storage's status ("404", ...).
    QCoro::Task<std::optional<QByteArray>> next();
    void cancel();
    // Once the answer tells: its status and body when the download is refused; none
    // when it goes on, or ended otherwise (`next` says how). Reads nothing `next` gives.
    QCoro::Task<std::optional<std::pair<int, QByteArray>>> refusal();

private:
    QNetworkReply* reply_;
    CoroutineWaiter progress_{this};
    StorageDownloadOptions options_;
    QTimer idle_;
    bool timedOut_ = false;
    bool cancelled_ = false;
    bool checkedStatus_ = false;
};

class BackendBucket {
public:
    BackendBucket(BackendClient& client, QString bucket);

    // Entries directly below `prefix` ("" for the bucket's top), sorted and paged.
    QCoro::Task<std::vector<StorageEntry>> list(QString prefix, StorageListOptions options) const;
    // One multipart request with the whole content.
    QCoro::Task<void> upload(QString path, QByteArray bytes, StorageUploadOptions options) const;
    // The same with the content read from a file as it is sent.
    QCoro::Task<void> uploadFile(QString path, QString filePath, StorageUploadOptions options) const;
    QCoro::Task<StorageObjectInfo> info(QString path) const;
    // True or false; a refusal other than "no such object" is a BackendStorageError.
    QCoro::Task<bool> exists(QString path) const;
    // True when removed now; false when there was no such object (or none the caller
    // may remove); another refusal is a BackendStorageError.
    QCoro::Task<bool> remove(QString path) const;
    // The whole object; more than `maxBytes` is a FormatError.
    QCoro::Task<QByteArray> download(QString path, StorageDownloadOptions options, qint64 maxBytes) const;
    // The object as a stream of chunks.
    QCoro::Task<std::unique_ptr<StorageDownload>> openDownload(QString path, StorageDownloadOptions options) const;

    // "BUCKET/encoded/path" for a request URL; ArgumentError for a bad path.
    QString encodedObjectPath(const QString& path) const;

private:
    QCoro::Task<void> sendUpload(QString path, QByteArray bytes, QString filePath, StorageUploadOptions options) const;

    BackendClient* client_;
    QString bucket_;
};

// The storage's refusal in an answer ("statusCode", "error", "message").
[[noreturn]] void throwStorageError(int httpStatus, const QByteArray& body);

}  // namespace quorvel
