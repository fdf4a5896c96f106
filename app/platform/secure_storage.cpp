/*
 * Each credential operation builds one QtKeychain job, waits for it as a coroutine, then turns the
 * job's error into a result or an exception. The coroutine that made the job owns it, so its error
 * and text stay readable after it finishes. Reading and removing take a missing entry as an
 * ordinary outcome, while writing reports it as a failure.
 */
#include "app/platform/secure_storage.h"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

#include "app/core/errors.h"

namespace quorvel {

namespace {

// Codes of the failures, in the platform-call error's code field.
QString errorCode(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError: return QStringLiteral("no_error");
        case QKeychain::EntryNotFound: return QStringLiteral("entry_not_found");
        case QKeychain::CouldNotDeleteEntry: return QStringLiteral("could_not_delete_entry");
        case QKeychain::AccessDeniedByUser: return QStringLiteral("access_denied_by_user");
        case QKeychain::AccessDenied: return QStringLiteral("access_denied");
        case QKeychain::NoBackendAvailable: return QStringLiteral("secure_storage_unavailable");
        case QKeychain::NotImplemented: return QStringLiteral("not_implemented");
        case QKeychain::OtherError: break;
    }
    return QStringLiteral("secure_storage_failed");
}

// Deletion waits for the event loop, so the job is not destroyed while one of its own calls may
// still be on the stack.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobType>
std::unique_ptr<JobType, JobDeleter> makeJob(const QString& service, const QString& key) {
    std::unique_ptr<JobType, JobDeleter> job(new JobType(service));
    // The unique_ptr is the sole owner; with auto-delete on, the job would also delete itself
    // after finishing, before the caller reads its error.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for it; a job may finish inside start() already.
QCoro::Task<void> run(QKeychain::Job* job) {
    // A finish inside start() would be missed by a wait begun afterwards, and the coroutine would
    // never resume. The flag records that case and skips the wait.
    bool finished = false;
    const auto connection =
        QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished) co_await qCoro(job, &QKeychain::Job::finished);
    QObject::disconnect(connection);
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw PlatformCallError(errorCode(job.error()), job.errorString());
}

}  // namespace

SecureStorage::SecureStorage(QString service) : service_(std::move(service)) {}

// Each operation reads `service_` before its first wait only, so the storage object
// may go away while a job runs.

QCoro::Task<std::optional<QString>> SecureStorage::read(QString key) const {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    co_await run(job.get());
    // Tested before the general failure, so an absent key gives nullopt, while a stored empty
    // string still gives a value.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail(*job);
    co_return job->textData();
}

QCoro::Task<void> SecureStorage::write(QString key, QString value) const {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) fail(*job);
}

QCoro::Task<void> SecureStorage::remove(QString key) const {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) fail(*job);
}

}  // namespace quorvel
