#include "app/library_sync/library_account_sync.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/exit_drain.h"
#include "app/core/file_system.h"
#include "app/core/json.h"
#include "app/data/byte_source.h"
#include "app/data/content_hash.h"
#include "app/data/document_repository.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

namespace {

using Issue = CloudLibraryIssue;

[[noreturn]] void fail(Issue issue) {
    throw CloudLibraryException(issue);
}

const QString kStateFolder = QStringLiteral("account-library-sync");

QString stateErrorMessage() {
    return QStringLiteral("Estado de sincronización no válido");
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Journal appends of one journal file, from every instance of the process, in
// request order; the start's replay holds a turn so that no append interleaves.
std::shared_ptr<SerialQueue> journalQueueFor(const QString& pendingFile) {
    static QHash<QString, std::weak_ptr<SerialQueue>> queues;
    std::shared_ptr<SerialQueue> queue = queues.value(pendingFile).lock();
    if (!queue) {
        queue = std::make_shared<SerialQueue>();
        queues.insert(pendingFile, queue);
    }
    return queue;
}

std::optional<LibraryChangeKind> changeKindNamed(const QString& name) {
    for (LibraryChangeKind kind :
         {LibraryChangeKind::documentSaved, LibraryChangeKind::documentChanged, LibraryChangeKind::documentRemoved,
          LibraryChangeKind::folderCreated, LibraryChangeKind::folderChanged, LibraryChangeKind::folderRemoved}) {
        if (libraryChangeKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

// Appends one line; a torn last line (an append cut short) is cut off first, so
// that it neither stops the replay nor glues itself to this line.
void appendJournalLine(const QString& path, const QByteArray& line) {
    std::shared_ptr<FileSystem> disk = localFileSystem();
    disk->createDirectories(parentPath(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw FileSystemError(QStringLiteral("No se pudo guardar el archivo en el disco"), path, EIO);
    }
    const qint64 size = file.size();
    if (size > 0) {
        file.seek(size - 1);
        if (file.read(1) != "\n") {
            const QByteArray text = [&] {
                file.seek(0);
                return file.readAll();
            }();
            const qsizetype lastNewline = text.lastIndexOf('\n');
            if (!file.resize(lastNewline + 1)) {
                throw FileSystemError(QStringLiteral("No se pudo guardar el archivo en el disco"), path, EIO);
            }
        }
    }
    file.seek(file.size());
    if (file.write(line) != line.size() || !file.flush()) {
        throw FileSystemError(QStringLiteral("No se pudo guardar el archivo en el disco"), path, EIO);
    }
    file.close();
    disk->flushFile(path);
}

QByteArray journalLine(const LibraryChange& change) {
    JsonObject object;
    object.append(QStringLiteral("kind"), libraryChangeKindName(change.kind()));
    object.append(QStringLiteral("id"), change.id());
    object.append(QStringLiteral("nonce"), DateTime::nowMicrosecondsSinceEpoch());
    return writeJson(JsonValue(std::move(object))) + '\n';
}

QCoro::Task<void> appendToJournal(QString pendingFile, LibraryChange change) {
    const QByteArray line = journalLine(change);
    std::shared_ptr<SerialQueue> queue = journalQueueFor(pendingFile);
    SerialQueue::Turn turn = co_await queue->acquire();
    auto appending = inBackground([pendingFile, line] { appendJournalLine(pendingFile, line); });
    co_await appending;
}

// The repository's hook: the instance when it lives, else straight to the journal.
struct SyncJournalHook {
    std::weak_ptr<LibraryAccountSync> sync;
    std::shared_ptr<const int> token;
    QString pendingFile;

    QCoro::Task<void> operator()(LibraryChange change) const {
        if (std::shared_ptr<LibraryAccountSync> alive = sync.lock()) {
            auto recording = alive->recordDurably(change);
            co_await recording;
            co_return;
        }
        if (!isJournaledOrigin(change.origin())) co_return;
        auto appending = appendToJournal(pendingFile, change);
        co_await appending;
    }
};

void writeStateFile(const QString& stateFile, const QByteArray& json) {
    std::shared_ptr<FileSystem> disk = localFileSystem();
    const QString next = stateFile + QStringLiteral(".next");
    const QString backup = stateFile + QStringLiteral(".bak");
    disk->createDirectories(parentPath(stateFile));
    disk->writeFile(next, json);
    disk->flushFile(next);
    if (disk->status(backup)) disk->removeFile(backup);
    if (disk->status(stateFile)) disk->rename(stateFile, backup);
    try {
        disk->rename(next, stateFile);
    } catch (const FileSystemError&) {
        if (!disk->status(stateFile) && disk->status(backup)) {
            try {
                disk->rename(backup, stateFile);
            } catch (const FileSystemError&) {
            }
        }
        throw;
    }
    disk->flushDirectory(parentPath(stateFile));
}

struct LoadedState {
    qint64 generation = 0;
    QHash<QString, qint64> documentRevisions;
    QHash<QString, qint64> folderRevisions;
    QStringList sets[6];
    std::optional<QString> replayedPendingHash;
    // Absent from the files of earlier versions: empty then.
    QStringList unconfirmed[2];
    QHash<QString, CloudDocumentBase> documentBases;
    QHash<QString, CloudFolderBase> folderBases;
    QHash<QString, CloudDocumentBase> documentUpdatesSent;
    QHash<QString, CloudFolderBase> folderUpdatesSent;
    QHash<QString, CloudFolderBase> folderRowBases;
    QHash<QString, CloudDocumentBase> documentsBeingApplied;
    QHash<QString, CloudFolderBase> foldersBeingApplied;
    bool takeFromAccount = false;
};

const char16_t* const kUnconfirmedKeys[2] = {u"unconfirmedDocuments", u"unconfirmedFolders"};

// None when the value is not an object of bases.
std::optional<QHash<QString, CloudDocumentBase>> readBases(const JsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QHash<QString, CloudDocumentBase> bases;
    for (const auto& [id, entry] : value.asObject()) {
        if (!entry.isObject()) return std::nullopt;
        const JsonValue* name = entry.asObject().find(u"name");
        const JsonValue* folder = entry.asObject().find(u"folderId");
        const JsonValue* favorite = entry.asObject().find(u"isFavorite");
        if (!name || !name->isString() || !folder || !(folder->isNull() || folder->isString()) || !favorite ||
            !favorite->isBool()) {
            return std::nullopt;
        }
        bases.insert(id, CloudDocumentBase{name->asString(),
                                           folder->isNull() ? std::nullopt : std::optional<QString>(folder->asString()),
                                           favorite->asBool()});
    }
    return bases;
}

// None when the value is not an object of folder bases.
std::optional<QHash<QString, CloudFolderBase>> readFolderBases(const JsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QHash<QString, CloudFolderBase> bases;
    for (const auto& [id, entry] : value.asObject()) {
        if (!entry.isObject()) return std::nullopt;
        const JsonValue* name = entry.asObject().find(u"name");
        const JsonValue* parent = entry.asObject().find(u"parentId");
        if (!name || !name->isString() || !parent || !(parent->isNull() || parent->isString())) return std::nullopt;
        bases.insert(id, CloudFolderBase{name->asString(),
                                         parent->isNull() ? std::nullopt : std::optional<QString>(parent->asString())});
    }
    return bases;
}

const char16_t* const kSetKeys[6] = {u"newDocuments", u"changedDocuments", u"deletedDocuments",
                                     u"newFolders",   u"changedFolders",   u"deletedFolders"};

QHash<QString, qint64> readRevisions(const JsonValue* value) {
    if (!value || !value->isObject()) throw FormatError(stateErrorMessage());
    QHash<QString, qint64> revisions;
    for (const auto& [id, revision] : value->asObject()) {
        if (!revision.isInteger() || revision.asInteger() < 1) throw FormatError(stateErrorMessage());
        revisions.insert(id, revision.asInteger());
    }
    return revisions;
}

// None when the candidate is unusable.
std::optional<LoadedState> readCandidate(const QByteArray& bytes, const QString& ownerId) {
    try {
        const JsonValue parsed = parseJson(bytes);
        if (!parsed.isObject()) return std::nullopt;
        const JsonObject& object = parsed.asObject();
        const JsonValue* version = object.find(u"version");
        const JsonValue* owner = object.find(u"ownerId");
        if (!version || !version->isInteger() || version->asInteger() != 1) return std::nullopt;
        if (!owner || !owner->isString() || owner->asString() != ownerId) return std::nullopt;
        LoadedState state;
        if (const JsonValue* generation = object.find(u"generation")) {
            if (!generation->isInteger() || generation->asInteger() < 0) return std::nullopt;
            state.generation = generation->asInteger();
        }
        state.documentRevisions = readRevisions(object.find(u"documentRevisions"));
        state.folderRevisions = readRevisions(object.find(u"folderRevisions"));
        for (int i = 0; i < 6; ++i) {
            const JsonValue* set = object.find(kSetKeys[i]);
            if (!set || !set->isArray()) return std::nullopt;
            for (const JsonValue& id : set->asArray()) {
                if (!id.isString()) return std::nullopt;
                state.sets[i].append(id.asString());
            }
        }
        const JsonValue* hash = object.find(u"replayedPendingHash");
        if (hash && !hash->isNull()) {
            if (!hash->isString()) return std::nullopt;
            state.replayedPendingHash = hash->asString();
        }
        for (int i = 0; i < 2; ++i) {
            const JsonValue* set = object.find(kUnconfirmedKeys[i]);
            if (!set) continue;
            if (!set->isArray()) return std::nullopt;
            for (const JsonValue& id : set->asArray()) {
                if (!id.isString()) return std::nullopt;
                state.unconfirmed[i].append(id.asString());
            }
        }
        // Each kept set of bases is optional (older files lack the newer ones); one
        // that is there must read whole.
        const auto readSet = [&object](QStringView key, const auto& read, auto& into) {
            const JsonValue* value = object.find(key);
            if (!value) return true;
            auto found = read(*value);
            if (!found) return false;
            into = std::move(*found);
            return true;
        };
        if (!readSet(u"documentBases", readBases, state.documentBases) ||
            !readSet(u"folderBases", readFolderBases, state.folderBases) ||
            !readSet(u"documentUpdatesSent", readBases, state.documentUpdatesSent) ||
            !readSet(u"folderUpdatesSent", readFolderBases, state.folderUpdatesSent) ||
            !readSet(u"folderRowBases", readFolderBases, state.folderRowBases) ||
            !readSet(u"documentsBeingApplied", readBases, state.documentsBeingApplied) ||
            !readSet(u"foldersBeingApplied", readFolderBases, state.foldersBeingApplied)) {
            return std::nullopt;
        }
        if (const JsonValue* taking = object.find(u"takeFromAccount")) {
            if (!taking->isBool()) return std::nullopt;
            state.takeFromAccount = taking->asBool();
        }
        return state;
    } catch (const AppError&) {
        return std::nullopt;
    }
}

JsonObject folderBasesJson(const QHash<QString, CloudFolderBase>& bases, const QStringList& ids) {
    JsonObject object;
    for (const QString& id : ids) {
        const auto base = bases.constFind(id);
        if (base == bases.constEnd()) continue;
        JsonObject entry;
        entry.append(QStringLiteral("name"), base->name);
        entry.append(QStringLiteral("parentId"), base->parentId ? JsonValue(*base->parentId) : JsonValue());
        object.append(id, JsonValue(std::move(entry)));
    }
    return object;
}

JsonObject revisionsJson(const QHash<QString, qint64>& revisions) {
    QStringList ids = revisions.keys();
    ids.sort();
    JsonObject object;
    for (const QString& id : ids) object.append(id, revisions.value(id));
    return object;
}

JsonArray idsJson(const OrderedIdSet& set) {
    JsonArray array;
    for (const QString& id : set.ids()) array.push_back(id);
    return array;
}

// The bases of the documents: what a merge with another device's change needs after a
// restart, also for a change made before the first pull of that run.
JsonObject basesJson(const QHash<QString, CloudDocumentBase>& bases) {
    QStringList ids = bases.keys();
    ids.sort();
    JsonObject object;
    for (const QString& id : ids) {
        const CloudDocumentBase& base = bases.find(id).value();
        JsonObject entry;
        entry.append(QStringLiteral("name"), base.name);
        entry.append(QStringLiteral("folderId"), base.folderId ? JsonValue(*base.folderId) : JsonValue());
        entry.append(QStringLiteral("isFavorite"), base.isFavorite);
        object.append(id, JsonValue(std::move(entry)));
    }
    return object;
}

}  // namespace

// ---- OrderedIdSet ----

void OrderedIdSet::add(const QString& id) {
    if (index_.contains(id)) return;
    index_.insert(id);
    ids_.append(id);
}

void OrderedIdSet::remove(const QString& id) {
    if (!index_.remove(id)) return;
    ids_.removeOne(id);
}

// ---- life cycle ----

LibraryAccountSync::LibraryAccountSync(std::shared_ptr<LibraryCloudGateway> gateway, QString ownerId,
                                       std::function<bool()> isCurrent,
                                       std::shared_ptr<LibraryRemoteChangeSignal> signal,
                                       DocumentRepository& repository, LibrarySyncStateOptions options)
    : repository_(repository),
      ownerId_(std::move(ownerId)),
      gateway_(std::move(gateway)),
      options_(options),
      isCurrent_(std::move(isCurrent)),
      signal_(std::move(signal)),
      hookToken_(std::make_shared<const int>(0)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(options_.debounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        auto running = syncNow();
        Q_UNUSED(running);
    });
    connect(&repository_, &DocumentRepository::changed, this, [this] {
        if (!awaitingOwnerClaim_ || disposed_ || repository_.isClaimingFor(ownerId_)) return;
        awaitingOwnerClaim_ = false;
        auto running = syncNow();
        Q_UNUSED(running);
    });
}

LibraryAccountSync::~LibraryAccountSync() {
    if (!disposed_) dispose();
}

QString LibraryAccountSync::stateFile() const {
    const QString hash = sha256Hex(ownerId_.toUtf8());
    return joinPath(joinPath(repository_.rootDirectory(), kStateFolder), hash + QStringLiteral(".json"));
}

QString LibraryAccountSync::pendingFile() const {
    return stateFile() + QStringLiteral(".pending");
}

int LibraryAccountSync::pendingCount() const {
    return int(newDocuments_.size() + changedDocuments_.size() + deletedDocuments_.size() + newFolders_.size() +
               changedFolders_.size() + deletedFolders_.size());
}

void LibraryAccountSync::notify() {
    if (!disposed_) emit changed();
}

bool LibraryAccountSync::isActive() const {
    return !disposed_ && repository_.canSyncFor(ownerId_) && isCurrent_ && isCurrent_();
}

void LibraryAccountSync::checkActive() const {
    if (!isActive()) fail(Issue::accountChanged);
}

void LibraryAccountSync::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (const SyncJournalHook* hook = repository_.journalHook.target<SyncJournalHook>();
        hook && hook->token == hookToken_) {
        repository_.journalHook = nullptr;
    }
    cancelFollowUps();
    debounce_.stop();
    if (signal_) signal_->stop();
}

// ---- folding and the state file ----

namespace {

enum class PendingStep { saved, changed, removed };

// One saved, changed or removed item in the pending sets of its kind (documents or
// folders): one the account knows becomes changed or deleted there, any other is new.
void addPending(PendingStep step, const QString& id, bool known, OrderedIdSet& added, OrderedIdSet& changed,
                OrderedIdSet& deleted) {
    switch (step) {
        case PendingStep::saved:
            if (known) {
                deleted.remove(id);
                changed.add(id);
            } else {
                added.add(id);
            }
            break;
        case PendingStep::changed:
            if (known) changed.add(id);
            break;
        case PendingStep::removed:
            added.remove(id);
            changed.remove(id);
            if (known) deleted.add(id);
            break;
    }
}

}  // namespace

void LibraryAccountSync::applyChange(const LibraryChange& change) {
    const QString& id = change.id();
    changeCounts_[id] = changeCounts_.value(id, 0) + 1;
    PendingStep step = PendingStep::saved;
    bool folder = false;
    switch (change.kind()) {
        case LibraryChangeKind::documentSaved: break;
        case LibraryChangeKind::documentChanged: step = PendingStep::changed; break;
        case LibraryChangeKind::documentRemoved: step = PendingStep::removed; break;
        case LibraryChangeKind::folderCreated: folder = true; break;
        case LibraryChangeKind::folderChanged:
            step = PendingStep::changed;
            folder = true;
            break;
        case LibraryChangeKind::folderRemoved:
            step = PendingStep::removed;
            folder = true;
            break;
    }
    if (folder) {
        addPending(step, id, folderRevisions_.contains(id), newFolders_, changedFolders_, deletedFolders_);
    } else {
        addPending(step, id, documentRevisions_.contains(id), newDocuments_, changedDocuments_, deletedDocuments_);
    }
}

QByteArray LibraryAccountSync::encodeState() {
    ++generation_;
    JsonObject object;
    object.append(QStringLiteral("version"), 1);
    object.append(QStringLiteral("ownerId"), ownerId_);
    object.append(QStringLiteral("generation"), generation_);
    object.append(QStringLiteral("replayedPendingHash"),
                  replayedPendingHash_ ? JsonValue(*replayedPendingHash_) : JsonValue());
    object.append(QStringLiteral("documentRevisions"), revisionsJson(documentRevisions_));
    object.append(QStringLiteral("folderRevisions"), revisionsJson(folderRevisions_));
    object.append(QStringLiteral("newDocuments"), idsJson(newDocuments_));
    object.append(QStringLiteral("changedDocuments"), idsJson(changedDocuments_));
    object.append(QStringLiteral("deletedDocuments"), idsJson(deletedDocuments_));
    object.append(QStringLiteral("newFolders"), idsJson(newFolders_));
    object.append(QStringLiteral("changedFolders"), idsJson(changedFolders_));
    object.append(QStringLiteral("deletedFolders"), idsJson(deletedFolders_));
    // Later additions: files without them still load.
    object.append(QStringLiteral("unconfirmedDocuments"), idsJson(unconfirmedDocuments_));
    object.append(QStringLiteral("unconfirmedFolders"), idsJson(unconfirmedFolders_));
    object.append(QStringLiteral("documentBases"), basesJson(documentBases_));
    object.append(QStringLiteral("folderBases"), folderBasesJson(folderBases_, unconfirmedFolders_.ids()));
    object.append(QStringLiteral("documentUpdatesSent"), basesJson(documentUpdatesSent_));
    QStringList sentFolders = folderUpdatesSent_.keys();
    sentFolders.sort();
    object.append(QStringLiteral("folderUpdatesSent"), folderBasesJson(folderUpdatesSent_, sentFolders));
    QStringList basedFolders = folderRowBases_.keys();
    basedFolders.sort();
    object.append(QStringLiteral("folderRowBases"), folderBasesJson(folderRowBases_, basedFolders));
    object.append(QStringLiteral("documentsBeingApplied"), basesJson(documentsBeingApplied_));
    QStringList applyingFolders = foldersBeingApplied_.keys();
    applyingFolders.sort();
    object.append(QStringLiteral("foldersBeingApplied"), folderBasesJson(foldersBeingApplied_, applyingFolders));
    object.append(QStringLiteral("takeFromAccount"), takingFromAccount_);
    return writeJson(JsonValue(std::move(object)));
}

QCoro::Task<void> LibraryAccountSync::persist() {
    // A disposed instance leaves the state file to the instance that replaced it.
    if (disposed_) co_return;
    auto keep = shared_from_this();
    const QByteArray json = encodeState();
    const QString path = stateFile();
    SerialQueue::Turn turn = co_await persistQueue_.acquire();
    if (disposed_) co_return;
    try {
        auto writing = inBackground([path, json] { writeStateFile(path, json); });
        co_await writing;
        lastPersistFailure_ = nullptr;
    } catch (...) {
        lastPersistFailure_ = std::current_exception();
        throw;
    }
}

QCoro::Task<void> LibraryAccountSync::waitForLastPersist() {
    auto keep = shared_from_this();
    { SerialQueue::Turn turn = co_await persistQueue_.acquire(); }
    if (lastPersistFailure_) std::rethrow_exception(lastPersistFailure_);
}

QCoro::Task<void> LibraryAccountSync::appendPending(LibraryChange change) {
    auto appending = appendToJournal(pendingFile(), change);
    co_await appending;
}

void LibraryAccountSync::loadState() {
    std::shared_ptr<FileSystem> disk = localFileSystem();
    const QString path = stateFile();
    std::optional<LoadedState> best;
    qint64 bestGeneration = -1;
    bool anyExisted = false;
    const QString backup = path + QStringLiteral(".bak");
    for (const QString& candidate : {path + QStringLiteral(".next"), path, backup}) {
        if (!disk->isFile(candidate)) continue;
        anyExisted = true;
        QByteArray bytes;
        try {
            bytes = disk->readFile(candidate);
        } catch (const FileSystemError&) {
            continue;
        }
        std::optional<LoadedState> state = readCandidate(bytes, ownerId_);
        if (state && state->generation > bestGeneration) {
            bestGeneration = state->generation;
            best = std::move(state);
        }
    }
    if (!best) {
        if (anyExisted) throw FormatError(stateErrorMessage());
        return;
    }
    generation_ = best->generation;
    documentRevisions_.insert(best->documentRevisions);
    folderRevisions_.insert(best->folderRevisions);
    OrderedIdSet* sets[6] = {&newDocuments_, &changedDocuments_, &deletedDocuments_,
                             &newFolders_,   &changedFolders_,   &deletedFolders_};
    for (int i = 0; i < 6; ++i) {
        for (const QString& id : best->sets[i]) sets[i]->add(id);
    }
    for (const QString& id : best->unconfirmed[0]) unconfirmedDocuments_.add(id);
    for (const QString& id : best->unconfirmed[1]) unconfirmedFolders_.add(id);
    documentBases_.insert(best->documentBases);
    folderBases_.insert(best->folderBases);
    documentUpdatesSent_.insert(best->documentUpdatesSent);
    folderUpdatesSent_.insert(best->folderUpdatesSent);
    folderRowBases_.insert(best->folderRowBases);
    documentsBeingApplied_.insert(best->documentsBeingApplied);
    foldersBeingApplied_.insert(best->foldersBeingApplied);
    // An older copy of the state alone does not make the library's values old: a row on
    // its way into the library is recorded in both copies, and what else differs from
    // the bases is this device's own change, still to be sent.
    takingFromAccount_ = best->takeFromAccount;
    replayedPendingHash_ = best->replayedPendingHash;
}

// ---- recording and starting ----

QCoro::Task<void> LibraryAccountSync::recordDurably(LibraryChange change) {
    const LibraryChangeOrigin origin = change.origin();
    if (origin == LibraryChangeOrigin::quorvelCloud || origin == LibraryChangeOrigin::tool ||
        origin == LibraryChangeOrigin::accountSyncRepair) {
        co_return;
    }
    auto keep = shared_from_this();
    if (starting_) {
        SerialQueue::Turn turn = co_await startGate_.acquire();
    }
    if (!started_ || disposed_) {
        try {
            auto appending = appendPending(change);
            co_await appending;
        } catch (...) {
            lastIssue_ = std::current_exception();
            notify();
            throw;
        }
        co_return;
    }
    applyChange(change);
    // A change here after a run settled something by itself: the user has moved on.
    lastNotice_.reset();
    std::exception_ptr writeFailure;
    try {
        auto writing = persist();
        co_await writing;
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        try {
            auto appending = appendPending(change);
            co_await appending;
        } catch (...) {
            lastIssue_ = std::current_exception();
            notify();
            throw;
        }
        lastIssue_ = writeFailure;
        notify();
        co_return;
    }
    if (!disposed_) scheduleDebounce();
    notify();
}

void LibraryAccountSync::scheduleDebounce() {
    debounce_.start(options_.debounceMs);
}

QCoro::Task<void> LibraryAccountSync::start() {
    if (started_ || starting_ || disposed_) co_return;
    auto keep = shared_from_this();
    starting_ = true;
    repository_.journalHook = SyncJournalHook{weak_from_this(), hookToken_, pendingFile()};
    // Changes recorded during the replay wait for its end.
    SerialQueue::Turn gate = co_await startGate_.acquire();
    bool ready = false;
    try {
        loadState();
        if (repository_.loadedFromBackup()) takingFromAccount_ = true;
        if (!disposed_) {
            std::shared_ptr<SerialQueue> journalQueue = journalQueueFor(pendingFile());
            SerialQueue::Turn journalTurn = co_await journalQueue->acquire();
            const QString pending = pendingFile();
            auto reading = inBackground([pending]() -> std::optional<QByteArray> {
                std::shared_ptr<FileSystem> disk = localFileSystem();
                if (!disk->isFile(pending)) return std::nullopt;
                return disk->readFile(pending);
            });
            const std::optional<QByteArray> journal = co_await reading;
            if (journal) {
                const QString hash = sha256Hex(*journal);
                if (hash != replayedPendingHash_) {
                    QByteArray text = *journal;
                    // The last line without its newline was cut short: it never counted.
                    const qsizetype end = text.lastIndexOf('\n');
                    text.truncate(end + 1);
                    for (QByteArray line : text.replace("\r\n", "\n").replace('\r', '\n').split('\n')) {
                        if (line.trimmed().isEmpty()) continue;
                        const JsonValue parsed = parseJson(line);
                        if (!parsed.isObject()) throw FormatError(stateErrorMessage());
                        const JsonValue* kind = parsed.asObject().find(u"kind");
                        const JsonValue* id = parsed.asObject().find(u"id");
                        if (!kind || !kind->isString() || !id || !id->isString())
                            throw FormatError(stateErrorMessage());
                        const std::optional<LibraryChangeKind> known = changeKindNamed(kind->asString());
                        if (!known) throw FormatError(stateErrorMessage());
                        applyChange(LibraryChange(*known, id->asString(), LibraryChangeOrigin::user));
                    }
                    replayedPendingHash_ = hash;
                }
            }
            auto writing = persist();
            co_await writing;
            if (journal && !disposed_) {
                auto removing = inBackground([pending] {
                    std::shared_ptr<FileSystem> disk = localFileSystem();
                    if (disk->status(pending)) disk->removeFile(pending);
                });
                co_await removing;
            }
            ready = !disposed_;
        }
    } catch (...) {
        lastIssue_ = std::current_exception();
        notify();
    }
    gate.release();
    starting_ = false;
    if (!ready) co_return;
    started_ = true;
    ensureRemoteChanges();
    scheduleFollowUps();
    notify();
    auto running = syncNow();
    co_await running;
}

// ---- runs ----

void LibraryAccountSync::ensureRemoteChanges() {
    if (!signal_) return;
    std::weak_ptr<LibraryAccountSync> weak = weak_from_this();
    try {
        signal_->start([weak] {
            if (auto sync = weak.lock()) {
                auto running = sync->syncNow();
                Q_UNUSED(running);
            }
        });
    } catch (...) {
        signal_->stop();
    }
}

void LibraryAccountSync::scheduleFollowUps() {
    cancelFollowUps();
    for (int factor : {1, 2}) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        connect(timer.get(), &QTimer::timeout, this, [this] {
            auto running = syncNow();
            Q_UNUSED(running);
        });
        timer->start(options_.followUpDelayMs * factor);
        followUps_.push_back(std::move(timer));
    }
}

void LibraryAccountSync::cancelFollowUps() {
    for (auto& timer : followUps_) timer->stop();
    followUps_.clear();
}

QCoro::Task<void> LibraryAccountSync::onResumed() {
    if (!started_ || disposed_) co_return;
    auto keep = shared_from_this();
    scheduleFollowUps();
    auto running = syncNow();
    co_await running;
}

QCoro::Task<void> LibraryAccountSync::syncNow() {
    if (!started_ || disposed_) co_return;
    auto keep = shared_from_this();
    ensureRemoteChanges();
    if (syncing_) {
        rerun_ = true;
        co_return;
    }
    // The program's end waits for the run (its requests end at once then).
    const ExitDrain::Hold run;
    syncing_ = true;
    runIssueItemName_.reset();
    runNotice_.reset();
    notify();
    auto running = runOnce();
    co_await running;
    lastIssueItemName_ = runIssueItemName_;
    runIssueItemName_.reset();
    if (runNotice_) lastNotice_ = std::exchange(runNotice_, std::nullopt);
    syncing_ = false;
    notify();
    if (rerun_ && !disposed_) {
        rerun_ = false;
        QTimer::singleShot(0, this, [this] {
            auto again = syncNow();
            Q_UNUSED(again);
        });
    }
}

QCoro::Task<void> LibraryAccountSync::runOnce() {
    std::exception_ptr issue;
    try {
        auto waiting = waitForLastPersist();
        co_await waiting;
        // Right after the first sign-in on this device the library opens to the account
        // only once its claim is stored: no reason to report the account as gone.
        if (!disposed_ && repository_.isClaimingFor(ownerId_)) {
            awaitingOwnerClaim_ = true;
            lastIssue_ = nullptr;
            co_return;
        }
        checkActive();
        auto catchingUp = queueUnrecordedChanges();
        co_await catchingUp;
        checkActive();
        auto catchingUpRemovals = queueUnrecordedRemovals();
        co_await catchingUpRemovals;
        auto pulling = pull();
        PullResult pulled = co_await pulling;
        auto queueing = queueUntrackedLibrary(pulled.remoteDocumentIds, pulled.remoteFolderIds);
        co_await queueing;
        auto pushing = push();
        const LibraryItemIssue pushed = co_await pushing;
        issue = pulled.issue ? pulled.issue : pushed.error;
    } catch (...) {
        issue = std::current_exception();
    }
    lastIssue_ = issue;
}

bool LibraryAccountSync::isItemIssue(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const LibraryUploadException&) {
        return true;
    } catch (const CloudLibraryException& failure) {
        switch (failure.issue()) {
            case Issue::conflict:
            case Issue::deleted:
            case Issue::uploadLimit:
            case Issue::notFound:
            case Issue::invalidRemoteData:
            case Issue::localFileUnavailable: return true;
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

std::exception_ptr LibraryAccountSync::refusedRowAsItemIssue(std::exception_ptr error) {
    // The library refusing one remote row (a name or id it does not take) concerns
    // that row only; without this one bad row from any device would stop every
    // later pull at the same place.
    try {
        std::rethrow_exception(error);
    } catch (const FormatError&) {
        return std::make_exception_ptr(CloudLibraryException(Issue::invalidRemoteData));
    } catch (const ArgumentError&) {
        return std::make_exception_ptr(CloudLibraryException(Issue::invalidRemoteData));
    } catch (...) {
        return error;
    }
}

void LibraryAccountSync::noteItemIssue(const std::optional<QString>& name) {
    if (!runIssueItemName_) runIssueItemName_ = name;
}

std::optional<LibraryDocument> LibraryAccountSync::localDocument(const QString& id) const {
    for (const LibraryDocument& document : repository_.documents()) {
        if (document.id() == id) return document;
    }
    return std::nullopt;
}

bool LibraryAccountSync::takesFromAccount(const LibraryDocument& document) const {
    return takingFromAccount_ && repository_.holdsBackupValues(document);
}

bool LibraryAccountSync::takesFromAccount(const LibraryFolder& folder) const {
    return takingFromAccount_ && repository_.holdsBackupValues(folder);
}

namespace {
bool heldInPart(const QList<bool>& held) {
    return held.contains(true) && held.contains(false);
}
}  // namespace

bool LibraryAccountSync::takesSomeFromAccount(const LibraryDocument& document) const {
    return takingFromAccount_ && heldInPart(repository_.backupFieldsHeld(document));
}

bool LibraryAccountSync::takesSomeFromAccount(const LibraryFolder& folder) const {
    return takingFromAccount_ && heldInPart(repository_.backupFieldsHeld(folder));
}

std::optional<LibraryFolder> LibraryAccountSync::localFolder(const QString& id) const {
    for (const LibraryFolder& folder : repository_.folders()) {
        if (folder.id() == id) return folder;
    }
    return std::nullopt;
}

std::optional<QString> LibraryAccountSync::itemName(const QString& id) const {
    if (auto document = localDocument(id)) return document->name();
    if (auto folder = localFolder(id)) return folder->name();
    // An item gone here (a deletion) is named as the cloud last named it; an id is
    // never a name to show.
    if (remoteNames_.contains(id)) return remoteNames_.value(id);
    return std::nullopt;
}

namespace {

// One field after both devices changed the document: the change of whichever side
// made one; the other device's when both changed it differently (`conflicted`). The
// row holding the field as this device `sent` it (a change whose answer was lost)
// holds no change of another device.
template <typename T>
void mergeField(const T& base, const T& sent, const T& mine, const T& theirs, T& merged, bool& conflicted) {
    if (mine == theirs || theirs == base || theirs == sent) {
        merged = mine;
    } else if (mine == base && mine == sent) {
        merged = theirs;
    } else {
        merged = theirs;
        conflicted = true;
    }
}

// Without a base every field that differs counts as changed on both sides.
CloudDocumentBase mergeDocument(std::optional<CloudDocumentBase> base, std::optional<CloudDocumentBase> sent,
                                const CloudDocumentBase& mine, const CloudDocumentBase& theirs, bool& conflicted) {
    if (!base) base = sent;
    if (!base) {
        conflicted = mine != theirs;
        return theirs;
    }
    if (!sent) sent = base;
    CloudDocumentBase merged;
    mergeField(base->name, sent->name, mine.name, theirs.name, merged.name, conflicted);
    mergeField(base->folderId, sent->folderId, mine.folderId, theirs.folderId, merged.folderId, conflicted);
    mergeField(base->isFavorite, sent->isFavorite, mine.isFavorite, theirs.isFavorite, merged.isFavorite, conflicted);
    return merged;
}

CloudDocumentBase metadataOf(const LibraryDocument& document) {
    return CloudDocumentBase{document.name(), document.folderId(), document.isFavorite()};
}

CloudDocumentBase metadataOf(const CloudLibraryDocument& row) {
    return CloudDocumentBase{row.name, row.folderId, row.isFavorite};
}

}  // namespace

QCoro::Task<void> LibraryAccountSync::queueUnrecordedChanges() {
    // A pulled row whose fields the library took before the program stopped, with the
    // row never taken here: each field the item holds as the row had it is the row's
    // (what a change here starts from), not a change of this device that would go back
    // over what the other device did since. A field that differs is this device's.
    // The revision stays: the pull brings the row in as any newer one.
    // The same holds for a merge with a change pending here: whatever that merge starts
    // from (the row last taken, what this device sent) holds those fields as the row had
    // them, so only the fields this device changed itself stay its own.
    bool toSave = !documentsBeingApplied_.isEmpty() || !foldersBeingApplied_.isEmpty();
    for (auto pulled = documentsBeingApplied_.constBegin(); pulled != documentsBeingApplied_.constEnd(); ++pulled) {
        const std::optional<LibraryDocument> local = localDocument(pulled.key());
        if (!local) continue;
        const CloudDocumentBase here = metadataOf(*local);
        for (QHash<QString, CloudDocumentBase>* kept : {&documentBases_, &documentUpdatesSent_}) {
            const auto base = kept->find(pulled.key());
            if (base == kept->end()) continue;
            if (here.name == pulled->name) base->name = pulled->name;
            if (here.folderId == pulled->folderId) base->folderId = pulled->folderId;
            if (here.isFavorite == pulled->isFavorite) base->isFavorite = pulled->isFavorite;
        }
        // A change pending here that the merge replaced whole (both changed the same
        // field) has nothing of this device's left to send.
        if (here == *pulled) changedDocuments_.remove(pulled.key());
    }
    documentsBeingApplied_.clear();
    for (auto pulled = foldersBeingApplied_.constBegin(); pulled != foldersBeingApplied_.constEnd(); ++pulled) {
        const std::optional<LibraryFolder> local = localFolder(pulled.key());
        if (!local) continue;
        for (QHash<QString, CloudFolderBase>* kept : {&folderRowBases_, &folderBases_, &folderUpdatesSent_}) {
            const auto base = kept->find(pulled.key());
            if (base == kept->end()) continue;
            if (local->name() == pulled->name) base->name = pulled->name;
            if (local->parentId() == pulled->parentId) base->parentId = pulled->parentId;
        }
        if (CloudFolderBase{local->name(), local->parentId()} == *pulled) changedFolders_.remove(pulled.key());
    }
    foldersBeingApplied_.clear();
    // The library commits a change before it hands it over for recording: a program
    // stopped in between leaves the change in the library and nowhere here. What a
    // known item holds that the row it was last synced with did not is such a change;
    // unless the item still holds what the library's load from its backup copy gave
    // it: then it may as well be an older value, and the pull takes the account's.
    for (const LibraryDocument& document : repository_.documents()) {
        const QString& id = document.id();
        if (!document.cloudEligible() || takesFromAccount(document) || !documentRevisions_.contains(id) ||
            newDocuments_.contains(id) || changedDocuments_.contains(id) || deletedDocuments_.contains(id) ||
            unconfirmedDocuments_.contains(id)) {
            continue;
        }
        const auto base = documentBases_.constFind(id);
        if (base == documentBases_.constEnd() || *base == metadataOf(document)) continue;
        changedDocuments_.add(id);
        toSave = true;
    }
    for (const LibraryFolder& folder : repository_.folders()) {
        const QString& id = folder.id();
        if (takesFromAccount(folder) || !folderRevisions_.contains(id) || newFolders_.contains(id) ||
            changedFolders_.contains(id) || deletedFolders_.contains(id) || unconfirmedFolders_.contains(id)) {
            continue;
        }
        const auto base = folderRowBases_.constFind(id);
        if (base == folderRowBases_.constEnd() || *base == CloudFolderBase{folder.name(), folder.parentId()}) continue;
        changedFolders_.add(id);
        toSave = true;
    }
    if (!toSave) co_return;
    auto writing = persist();
    co_await writing;
    notify();
}

QCoro::Task<void> LibraryAccountSync::queueUnrecordedRemovals() {
    const LibraryRemovalIntents intents = repository_.removalIntents();
    if (intents.isEmpty()) co_return;
    // Taken at once, with the library open to this account (checked by the caller).
    QSet<QString> localDocuments;
    for (const LibraryDocument& document : repository_.documents()) localDocuments.insert(document.id());
    QSet<QString> localFolders;
    for (const LibraryFolder& folder : repository_.folders()) localFolders.insert(folder.id());
    bool recorded = false;
    for (const QString& id : intents.documents) {
        if (!documentRevisions_.contains(id) || localDocuments.contains(id) || newDocuments_.contains(id) ||
            changedDocuments_.contains(id) || deletedDocuments_.contains(id) || unconfirmedDocuments_.contains(id)) {
            continue;
        }
        applyChange(LibraryChange(LibraryChangeKind::documentRemoved, id, LibraryChangeOrigin::user));
        recorded = true;
    }
    for (const QString& id : intents.folders) {
        if (!folderRevisions_.contains(id) || localFolders.contains(id) || newFolders_.contains(id) ||
            changedFolders_.contains(id) || deletedFolders_.contains(id) || unconfirmedFolders_.contains(id)) {
            continue;
        }
        applyChange(LibraryChange(LibraryChangeKind::folderRemoved, id, LibraryChangeOrigin::user));
        recorded = true;
    }
    // What is pending here may still be on its way to the state file (a change being
    // recorded): the record lets go only of what is on disk.
    if (recorded) {
        auto writing = persist();
        co_await writing;
        notify();
    } else {
        auto waiting = waitForLastPersist();
        co_await waiting;
    }
    if (disposed_) co_return;
    // Failing to shorten the record loses nothing: its entries are offered again and,
    // held by then, dropped again.
    try {
        auto forgetting = repository_.forgetRemovalIntents(intents);
        co_await forgetting;
    } catch (const FileSystemError&) {
    } catch (const StateError&) {
    }
}

QCoro::Task<void> LibraryAccountSync::noteBeingApplied(CloudLibraryDocument row) {
    checkActive();
    documentsBeingApplied_.insert(row.id, metadataOf(row));
    auto writing = persistBothCopies();
    co_await writing;
    checkActive();
}

QCoro::Task<void> LibraryAccountSync::noteBeingApplied(CloudLibraryFolder row) {
    checkActive();
    foldersBeingApplied_.insert(row.id, CloudFolderBase{row.name, row.parentId});
    auto writing = persistBothCopies();
    co_await writing;
    checkActive();
}

QCoro::Task<void> LibraryAccountSync::persistBothCopies() {
    // Each write turns the copy before it into the backup: written twice, both copies
    // hold what is noted, and the loss of the newest one does not lose it.
    for (int copy = 0; copy < 2; ++copy) {
        auto writing = persist();
        co_await writing;
    }
}

// ---- pull ----

template <typename Row, typename Reconcile>
QCoro::Task<void> LibraryAccountSync::reconcileRows(const QList<Row>& rows, Reconcile reconcile, PullResult& result,
                                                    QSet<QString>& unsettled) {
    for (const Row& row : rows) {
        checkActive();
        try {
            auto reconciling = reconcile(row);
            co_await reconciling;
        } catch (...) {
            std::exception_ptr error = refusedRowAsItemIssue(std::current_exception());
            if (!isItemIssue(error)) std::rethrow_exception(error);
            noteItemIssue(row.name);
            unsettled.insert(row.id);
            if (!result.issue) result.issue = error;
        }
    }
}

QCoro::Task<LibraryAccountSync::PullResult> LibraryAccountSync::pull() {
    checkActive();
    auto listingFolders = gateway_->listFolders();
    const QList<CloudLibraryFolder> folders = co_await listingFolders;
    checkActive();
    auto listingDocuments = gateway_->listDocuments();
    const QList<CloudLibraryDocument> documents = co_await listingDocuments;
    checkActive();

    PullResult result;
    QSet<QString> localFolderIds;
    for (const LibraryFolder& folder : repository_.folders()) localFolderIds.insert(folder.id());
    QHash<QString, CloudLibraryFolder> liveRemote;
    for (const CloudLibraryFolder& folder : folders) {
        remoteNames_.insert(folder.id, folder.name);
        result.remoteFolderIds.insert(folder.id);
        if (!folder.isDeleted()) liveRemote.insert(folder.id, folder);
    }
    for (const CloudLibraryDocument& document : documents) {
        remoteNames_.insert(document.id, document.name);
        result.remoteDocumentIds.insert(document.id);
    }
    // A publish without an answer whose row is not there never landed.
    for (const QString& id : QStringList(unconfirmedDocuments_.ids())) {
        if (result.remoteDocumentIds.contains(id)) continue;
        unconfirmedDocuments_.remove(id);
        // What it sent is the base of nothing now; the next publish records it again.
        if (!documentRevisions_.contains(id)) documentBases_.remove(id);
    }
    for (const QString& id : QStringList(unconfirmedFolders_.ids())) {
        if (result.remoteFolderIds.contains(id)) continue;
        unconfirmedFolders_.remove(id);
        folderBases_.remove(id);
    }
    restoringDocuments_.clear();
    restoringFolders_.clear();
    QSet<QString> adding;
    // Folders the account holds inside each other are taken as the account will hold
    // them once this device sent the way out of the circle.
    const QSet<QString> freed = freeFoldersFromCycles(liveRemote);
    QList<CloudLibraryFolder> folderRows = folders;
    for (CloudLibraryFolder& row : folderRows) {
        if (freed.contains(row.id)) row.parentId = std::nullopt;
    }
    for (const QString& id : freed) {
        // Here first, so that the rest of the circle can come in under it.
        const std::optional<LibraryFolder> local = localFolder(id);
        if (!local || !local->parentId()) continue;
        checkActive();
        auto moving = repository_.moveFolder(id, std::nullopt, LibraryChangeOrigin::quorvelCloud);
        co_await moving;
    }
    auto breaking = undoMovesClosingACycle(liveRemote);
    co_await breaking;

    // Rows that failed here: their items keep the values of the backup load pending.
    QSet<QString> unsettledDocuments;
    QSet<QString> unsettledFolders;
    auto reconcilingFolders = reconcileRows(
        folderRows,
        [&](CloudLibraryFolder row) { return reconcileFolder(std::move(row), &localFolderIds, &liveRemote, &adding); },
        result, unsettledFolders);
    co_await reconcilingFolders;
    for (const QString& id : freed) {
        // Sent from here as at the top level, at the revision of the row taken above;
        // another device sending the same first settles it on the next run.
        const std::optional<LibraryFolder> local = localFolder(id);
        if (!local || local->parentId() || !folderRevisions_.contains(id) || newFolders_.contains(id) ||
            deletedFolders_.contains(id)) {
            continue;
        }
        changedFolders_.add(id);
        noteNotice(LibrarySyncNoticeKind::otherDeviceChangeTaken, local->name());
    }
    auto reconcilingDocuments = reconcileRows(
        documents,
        [&](CloudLibraryDocument row) {
            return reconcileDocument(std::move(row), &localFolderIds, &liveRemote, &adding);
        },
        result, unsettledDocuments);
    co_await reconcilingDocuments;
    // A folder deleted remotely stays while it holds something; the document rows
    // above may have moved that out, so look again once they are in.
    for (bool progress = true; progress;) {
        progress = false;
        for (const CloudLibraryFolder& row : folders) {
            if (!row.isDeleted() || !folderRevisions_.contains(row.id) || newFolders_.contains(row.id) ||
                changedFolders_.contains(row.id) || deletedFolders_.contains(row.id) || !localFolder(row.id) ||
                !isEmptyLocally(row.id)) {
                continue;
            }
            checkActive();
            auto deleting = repository_.deleteFolder(row.id, LibraryChangeOrigin::quorvelCloud);
            co_await deleting;
            localFolderIds.remove(row.id);
            progress = true;
        }
    }
    // One that still holds what the account should have (put in it here while another
    // device removed it) stays, and its row comes back: without it nothing in it could
    // ever go up.
    for (const CloudLibraryFolder& row : folders) {
        if (!row.isDeleted() || !folderRevisions_.contains(row.id) || newFolders_.contains(row.id) ||
            changedFolders_.contains(row.id) || deletedFolders_.contains(row.id)) {
            continue;
        }
        const std::optional<LibraryFolder> local = localFolder(row.id);
        if (!local || !holdsSyncedContent(row.id, liveRemote)) continue;
        changedFolders_.add(row.id);
        restoringFolders_.insert(row.id);
        noteNotice(LibrarySyncNoticeKind::keptRemovedElsewhere, local->name());
    }
    // Each row that came in is recorded here already: its item leaves the mark of the
    // backup load, and from here on what differs there is a change here. An item whose
    // row failed keeps its place without holding the others back.
    if (repository_.loadedFromBackup()) {
        checkActive();
        auto settling = repository_.settleBackupValues(unsettledDocuments, unsettledFolders);
        co_await settling;
    }
    takingFromAccount_ = repository_.loadedFromBackup();
    auto writing = persist();
    co_await writing;
    co_return result;
}

bool LibraryAccountSync::holdsSyncedContent(const QString& folderId,
                                            const QHash<QString, CloudLibraryFolder>& liveRemote) const {
    QSet<QString> visited;
    QStringList open{folderId};
    const QList<LibraryFolder> folders = repository_.folders();
    const QList<LibraryDocument> documents = repository_.documents();
    while (!open.isEmpty()) {
        const QString id = open.takeLast();
        if (visited.contains(id)) continue;
        visited.insert(id);
        for (const LibraryDocument& document : documents) {
            if (document.folderId() == id && document.cloudEligible()) return true;
        }
        for (const LibraryFolder& folder : folders) {
            if (folder.parentId() != id) continue;
            // A sub-folder the account holds, or one made here: the account needs its
            // parent.
            if (liveRemote.contains(folder.id()) || !folderRevisions_.contains(folder.id())) return true;
            open.append(folder.id());
        }
    }
    return false;
}

QSet<QString> LibraryAccountSync::freeFoldersFromCycles(QHash<QString, CloudLibraryFolder>& liveRemote) {
    // Every device picks the same folder of a circle (its greatest id), whatever order
    // it meets the rows in, so that all of them send the same way out.
    QStringList ids = liveRemote.keys();
    std::sort(ids.begin(), ids.end());
    QSet<QString> freed;
    QSet<QString> settled;
    for (const QString& start : std::as_const(ids)) {
        QStringList path;
        QSet<QString> onPath;
        std::optional<QString> current = start;
        while (current && !settled.contains(*current) && !onPath.contains(*current)) {
            const auto found = liveRemote.constFind(*current);
            if (found == liveRemote.constEnd()) break;
            onPath.insert(*current);
            path.append(*current);
            current = found->parentId;
        }
        const QStringList circle =
            current && onPath.contains(*current) ? path.mid(path.indexOf(*current)) : QStringList();
        // A folder naming itself as its parent is no move of any device: that row stays
        // refused.
        if (circle.size() > 1) {
            const QString top = *std::max_element(circle.begin(), circle.end());
            liveRemote[top].parentId = std::nullopt;
            freed.insert(top);
        }
        for (const QString& id : std::as_const(path)) settled.insert(id);
    }
    return freed;
}

QCoro::Task<void> LibraryAccountSync::undoMovesClosingACycle(QHash<QString, CloudLibraryFolder> liveRemote) {
    QHash<QString, std::optional<QString>> localParent;
    for (const LibraryFolder& folder : repository_.folders()) localParent.insert(folder.id(), folder.parentId());
    for (const QString& id : QStringList(changedFolders_.ids())) {
        const auto remote = liveRemote.constFind(id);
        const std::optional<LibraryFolder> local = localFolder(id);
        if (remote == liveRemote.constEnd() || !local || local->parentId() == remote->parentId) continue;
        // Up from the new parent here through the parents in the account (here for a
        // folder the account does not hold yet): meeting the folder itself means another
        // device moved its new parent into it meanwhile.
        bool cycle = false;
        QSet<QString> visited;
        for (std::optional<QString> current = local->parentId(); current && !visited.contains(*current);) {
            if (*current == id) {
                cycle = true;
                break;
            }
            visited.insert(*current);
            const auto up = liveRemote.constFind(*current);
            current = up != liveRemote.constEnd() ? up->parentId : localParent.value(*current);
        }
        if (!cycle) continue;
        // Both moves would leave the folders inside each other: the one already in the
        // account stays, this device's is undone.
        if (remote->parentId && !localFolder(*remote->parentId)) continue;
        checkActive();
        auto moving = repository_.moveFolder(id, remote->parentId, LibraryChangeOrigin::quorvelCloud);
        co_await moving;
        localParent.insert(id, remote->parentId);
        const std::optional<LibraryFolder> now = localFolder(id);
        if (now && now->name() == remote->name && now->parentId() == remote->parentId) changedFolders_.remove(id);
        noteNotice(LibrarySyncNoticeKind::otherDeviceChangeTaken, now ? now->name() : remote->name);
        auto writing = persist();
        co_await writing;
    }
}

bool LibraryAccountSync::isEmptyLocally(const QString& folderId) const {
    for (const LibraryDocument& document : repository_.documents()) {
        if (document.folderId() == folderId) return false;
    }
    for (const LibraryFolder& folder : repository_.folders()) {
        if (folder.parentId() == folderId) return false;
    }
    return true;
}

QCoro::Task<void> LibraryAccountSync::addFolder(QString id, QSet<QString>* localFolderIds,
                                                const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                QSet<QString>* adding) {
    checkActive();
    if (localFolderIds->contains(id)) co_return;
    if (adding->contains(id)) fail(Issue::invalidRemoteData);
    adding->insert(id);
    try {
        const auto found = liveRemote->constFind(id);
        if (found == liveRemote->constEnd()) fail(Issue::invalidRemoteData);
        const CloudLibraryFolder remote = *found;
        if (remote.parentId) {
            auto parent = addFolder(*remote.parentId, localFolderIds, liveRemote, adding);
            co_await parent;
        }
        checkActive();
        if (!deletedFolders_.contains(id)) {
            // Recorded before the folder comes in, as for a document.
            takeRow(remote);
            auto recording = persist();
            co_await recording;
            checkActive();
        }
        auto importing = repository_.importCloudFolder(LibraryFolder(remote.id, remote.name, remote.parentId));
        co_await importing;
        localFolderIds->insert(id);
        takeRow(remote);
        if (deletedFolders_.contains(id)) {
            // Removed here while another device put something in it: nothing is lost,
            // the folder stays with what it holds and is not removed in the account.
            deletedFolders_.remove(id);
            noteNotice(LibrarySyncNoticeKind::folderKeptRemovedHere, remote.name);
        }
        auto writing = persist();
        co_await writing;
    } catch (...) {
        adding->remove(id);
        throw;
    }
    adding->remove(id);
}

QCoro::Task<bool> LibraryAccountSync::settleHeldBack(const QString& id, qint64 revision, bool remoteDeleted,
                                                     std::function<bool()> holdsLocal,
                                                     QHash<QString, qint64>& revisions, OrderedIdSet& changed,
                                                     OrderedIdSet& deleted) {
    // A change whose reply was lost may already be in the remote row: then it is done,
    // and the row's revision is the one to know from now on.
    if (!revisions.contains(id)) co_return false;
    bool done = false;
    if (deleted.contains(id)) {
        done = remoteDeleted;
        if (done) deleted.remove(id);
    } else if (!remoteDeleted) {
        done = holdsLocal();
        if (done) changed.remove(id);
    }
    if (!done) co_return false;
    revisions.insert(id, revision);
    auto writing = persist();
    co_await writing;
    notify();
    co_return true;
}

QCoro::Task<void> LibraryAccountSync::mergeRemoteFolder(CloudLibraryFolder row, std::optional<CloudFolderBase> base,
                                                        std::optional<CloudFolderBase> sent,
                                                        QSet<QString>* localFolderIds,
                                                        const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                        QSet<QString>* adding, std::optional<CloudFolderBase> asMine) {
    const std::optional<LibraryFolder> local = localFolder(row.id);
    if (!local) co_return;
    const CloudFolderBase mine{local->name(), local->parentId()};
    const CloudFolderBase theirs{row.name, row.parentId};
    const CloudFolderBase ours = asMine.value_or(mine);
    bool conflicted = false;
    CloudFolderBase merged = theirs;
    if (!base) base = sent;
    if (!sent) sent = base;
    if (base) {
        mergeField(base->name, sent->name, ours.name, theirs.name, merged.name, conflicted);
        mergeField(base->parentId, sent->parentId, ours.parentId, theirs.parentId, merged.parentId, conflicted);
    } else {
        // Nothing tells which side changed what: every field that differs counts as
        // changed on both.
        conflicted = mine != theirs;
    }
    if (merged != mine) {
        // Recorded before the index takes the merge, as for a plain pull.
        auto noting = noteBeingApplied(row);
        co_await noting;
    }
    if (merged.parentId != mine.parentId) {
        if (merged.parentId) {
            auto parent = addFolder(*merged.parentId, localFolderIds, liveRemote, adding);
            co_await parent;
        }
        checkActive();
        auto moving = repository_.moveFolder(row.id, merged.parentId, LibraryChangeOrigin::quorvelCloud);
        co_await moving;
    }
    if (merged.name != mine.name) {
        checkActive();
        auto renaming = repository_.renameFolder(row.id, merged.name, LibraryChangeOrigin::quorvelCloud);
        co_await renaming;
    }
    checkActive();
    if (conflicted) {
        noteNotice(LibrarySyncNoticeKind::otherDeviceChangeTaken, merged.name);
    } else if (merged != mine && merged != theirs) {
        noteNotice(LibrarySyncNoticeKind::bothChangesKept, merged.name);
    }
}

QCoro::Task<void> LibraryAccountSync::reconcileFolder(CloudLibraryFolder row, QSet<QString>* localFolderIds,
                                                      const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                      QSet<QString>* adding) {
    if (unconfirmedFolders_.contains(row.id) && !newFolders_.contains(row.id) && !localFolder(row.id)) {
        // Removed here after a publish whose answer was lost: the insert did land, so
        // the folder goes from the account too, while it is as this device sent it.
        // Changed since on another device, it comes back below with that change.
        unconfirmedFolders_.remove(row.id);
        const auto sent = folderBases_.constFind(row.id);
        const bool asSent =
            sent == folderBases_.constEnd() ? row.revision == 1 : *sent == CloudFolderBase{row.name, row.parentId};
        folderBases_.remove(row.id);
        if (!row.isDeleted() && !folderRevisions_.contains(row.id)) {
            if (asSent) {
                takeRow(row);
                deletedFolders_.add(row.id);
                auto writing = persist();
                co_await writing;
                co_return;
            }
            noteNotice(LibrarySyncNoticeKind::keptRemovedHere, row.name);
        }
    }
    if (newFolders_.contains(row.id)) {
        // Its row is there already (an insert whose answer was lost): it is published,
        // and what changed here since goes as a change of that row.
        const std::optional<LibraryFolder> local = localFolder(row.id);
        if (!local) co_return;
        if (row.isDeleted()) {
            if (!unconfirmedFolders_.contains(row.id)) co_return;
            // Its publish landed without an answer and another device removed it since:
            // as this device sent it and still empty, the removal reaches it here too;
            // changed or filled here since, nothing is lost: it stays and its row comes
            // back.
            const auto sent = folderBases_.constFind(row.id);
            const bool asSent =
                sent != folderBases_.constEnd() && *sent == CloudFolderBase{local->name(), local->parentId()};
            newFolders_.remove(row.id);
            unconfirmedFolders_.remove(row.id);
            folderBases_.remove(row.id);
            takeRow(row);
            if (asSent && isEmptyLocally(row.id)) {
                checkActive();
                auto deleting = repository_.deleteFolder(row.id, LibraryChangeOrigin::quorvelCloud);
                co_await deleting;
                localFolderIds->remove(row.id);
            } else {
                changedFolders_.add(row.id);
                restoringFolders_.insert(row.id);
                noteNotice(LibrarySyncNoticeKind::keptRemovedElsewhere, local->name());
            }
            auto writing = persist();
            co_await writing;
            notify();
            co_return;
        }
        // What this device sent is what both devices started from: another device's
        // change of the row since is kept (its own where both changed one field).
        const auto sent = folderBases_.constFind(row.id);
        if (unconfirmedFolders_.contains(row.id) && sent != folderBases_.constEnd()) {
            auto merging = mergeRemoteFolder(row, *sent, std::nullopt, localFolderIds, liveRemote, adding);
            co_await merging;
        }
        takeRow(row);
        newFolders_.remove(row.id);
        unconfirmedFolders_.remove(row.id);
        folderBases_.remove(row.id);
        const std::optional<LibraryFolder> now = localFolder(row.id);
        if (now && (now->name() != row.name || now->parentId() != row.parentId)) changedFolders_.add(row.id);
        auto writing = persist();
        co_await writing;
        co_return;
    }
    if (folderRevisions_.contains(row.id) && !row.isDeleted() && !deletedFolders_.contains(row.id) &&
        !unconfirmedFolders_.contains(row.id)) {
        auto settling = settleFromBackupFields(row, localFolderIds, liveRemote, adding);
        if (co_await settling) co_return;
    }
    if (changedFolders_.contains(row.id) || deletedFolders_.contains(row.id)) {
        auto settling = settleHeldBack(
            row.id, row.revision, row.isDeleted(),
            [&] {
                const std::optional<LibraryFolder> local = localFolder(row.id);
                return local && local->name() == row.name && local->parentId() == row.parentId;
            },
            folderRevisions_, changedFolders_, deletedFolders_);
        if (co_await settling) {
            // The row holds what is here: what a later change here starts from.
            takeRow(row);
            co_return;
        }
        const auto knownRevision = folderRevisions_.constFind(row.id);
        if (row.isDeleted() && changedFolders_.contains(row.id) && knownRevision != folderRevisions_.constEnd()) {
            // Removed on another device, changed here: nothing is lost, the folder stays
            // and the push brings its row back under the deleted row's revision.
            if (const std::optional<LibraryFolder> local = localFolder(row.id)) {
                if (row.revision > *knownRevision) {
                    noteNotice(LibrarySyncNoticeKind::keptRemovedElsewhere, local->name());
                    takeRow(row);
                    auto writing = persist();
                    co_await writing;
                }
                restoringFolders_.insert(row.id);
            }
            co_return;
        }
        if (row.isDeleted() || knownRevision == folderRevisions_.constEnd() || row.revision <= *knownRevision) {
            co_return;
        }
        const auto sent = folderUpdatesSent_.constFind(row.id);
        if (sent != folderUpdatesSent_.constEnd() && *sent == CloudFolderBase{row.name, row.parentId}) {
            // The row holds this device's own change whose answer was lost, nothing of
            // another device: what is pending here goes up on that row's revision.
            takeRow(row);
            auto writing = persist();
            co_await writing;
            co_return;
        }
        if (!deletedFolders_.contains(row.id)) {
            // Changed on both devices: the other device's change is taken in, and this
            // device's goes up where it touched another field.
            const auto rowBase = folderRowBases_.constFind(row.id);
            const std::optional<CloudFolderBase> base =
                rowBase == folderRowBases_.constEnd() ? std::nullopt : std::optional<CloudFolderBase>(*rowBase);
            const std::optional<CloudFolderBase> mineSent =
                sent == folderUpdatesSent_.constEnd() ? std::nullopt : std::optional<CloudFolderBase>(*sent);
            auto merging = mergeRemoteFolder(row, base, mineSent, localFolderIds, liveRemote, adding);
            co_await merging;
            takeRow(row);
            const std::optional<LibraryFolder> now = localFolder(row.id);
            if (!now || (now->name() == row.name && now->parentId() == row.parentId)) changedFolders_.remove(row.id);
            auto writing = persist();
            co_await writing;
            co_return;
        }
        // Changed on another device since this device removed it: nothing is lost, it
        // comes back below with that change.
        deletedFolders_.remove(row.id);
        noteNotice(LibrarySyncNoticeKind::keptRemovedHere, row.name);
    }
    const std::optional<LibraryFolder> local = localFolder(row.id);
    const std::optional<qint64> known =
        folderRevisions_.contains(row.id) ? std::optional<qint64>(folderRevisions_.value(row.id)) : std::nullopt;
    if (!row.isDeleted()) {
        if (!local) {
            auto adding1 = addFolder(row.id, localFolderIds, liveRemote, adding);
            co_await adding1;
        } else if (known &&
                   (*known < row.revision || (takesFromAccount(*local) && !unconfirmedFolders_.contains(row.id))) &&
                   (local->parentId() != row.parentId || local->name() != row.name)) {
            auto noting = noteBeingApplied(row);
            co_await noting;
            if (local->parentId() != row.parentId) {
                if (row.parentId) {
                    auto parent = addFolder(*row.parentId, localFolderIds, liveRemote, adding);
                    co_await parent;
                }
                checkActive();
                auto moving = repository_.moveFolder(row.id, row.parentId, LibraryChangeOrigin::quorvelCloud);
                co_await moving;
            }
            if (local->name() != row.name) {
                checkActive();
                auto renaming = repository_.renameFolder(row.id, row.name, LibraryChangeOrigin::quorvelCloud);
                co_await renaming;
            }
            // Recorded at once, not at the end of the pull: the folder as the row has it
            // is no change made here.
            takeRow(row);
            auto writing = persist();
            co_await writing;
            co_return;
        } else if (!known) {
            if (local->name() != row.name || local->parentId() != row.parentId) fail(Issue::conflict);
        } else if (*known == row.revision && !unconfirmedFolders_.contains(row.id) &&
                   (local->name() != row.name || local->parentId() != row.parentId)) {
            // The row this device last took, and the folder differs from it with nothing
            // pending: a change made here that was never recorded. It goes up as any
            // other.
            takeRow(row);
            changedFolders_.add(row.id);
            auto writing = persist();
            co_await writing;
            notify();
            co_return;
        }
        takeRow(row);
        co_return;
    }
    if (local && !known) fail(Issue::conflict);
    if (local && known) {
        if (isEmptyLocally(row.id)) {
            checkActive();
            auto deleting = repository_.deleteFolder(row.id, LibraryChangeOrigin::quorvelCloud);
            co_await deleting;
            localFolderIds->remove(row.id);
        }
    }
    if (known) takeRow(row);
}

QCoro::Task<void> LibraryAccountSync::verifyLocalFile(LibraryDocument local, CloudLibraryDocument row) {
    const QString path = repository_.documentPath(local);
    const qint64 size = row.sizeBytes;
    const QString hash = row.contentHash;
    auto checking = inBackground([path, size, hash] {
        std::shared_ptr<FileSystem> disk = localFileSystem();
        const std::optional<FileStatus> status = disk->status(path);
        if (!status || !disk->isFile(path) || status->size != size) return false;
        return sha256OfFile(*disk, path) == hash;
    });
    bool matches = false;
    try {
        matches = co_await checking;
    } catch (const FileSystemError&) {
        matches = false;
    }
    if (!matches) fail(Issue::localFileUnavailable);
}

QCoro::Task<void> LibraryAccountSync::downloadAndImport(CloudLibraryDocument row) {
    const QString folder = makeWorkingFolder(QStringLiteral("quorvel-library-"));
    const QString target = joinPath(folder, row.id + QStringLiteral(".pdf"));
    std::exception_ptr failure;
    try {
        auto downloading = gateway_->downloadPdfToFile(row.id, target);
        co_await downloading;
        checkActive();
        LibraryCloudImportOptions options;
        options.stableId = row.id;
        options.expectedContentHash = row.contentHash;
        options.folderId = row.folderId;
        options.importedAt = row.importedAt;
        options.isFavorite = row.isFavorite;
        std::weak_ptr<LibraryAccountSync> weak = weak_from_this();
        options.beforeCommit = [weak] {
            auto sync = weak.lock();
            if (!sync) fail(Issue::accountChanged);
            sync->checkActive();
        };
        auto importing = repository_.importCloudStream(ByteSource::file(target), row.name, options);
        const LibraryDocument imported = co_await importing;
        if (imported.id() != row.id) fail(Issue::invalidRemoteData);
        checkActive();
    } catch (...) {
        failure = std::current_exception();
    }
    removeTreeNoFollow(folder);
    if (failure) std::rethrow_exception(failure);
}

void LibraryAccountSync::takeDocumentRow(const CloudLibraryDocument& row) {
    documentRevisions_.insert(row.id, row.revision);
    documentsBeingApplied_.remove(row.id);
    documentUpdatesSent_.remove(row.id);
    if (row.isDeleted()) {
        documentBases_.remove(row.id);
    } else {
        documentBases_.insert(row.id, CloudDocumentBase{row.name, row.folderId, row.isFavorite});
    }
}

void LibraryAccountSync::noteNotice(LibrarySyncNoticeKind kind, const QString& itemName) {
    if (!runNotice_) runNotice_ = LibrarySyncNotice{kind, itemName};
}

QCoro::Task<void> LibraryAccountSync::reconcileChangedDocument(CloudLibraryDocument row, QSet<QString>* localFolderIds,
                                                               const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                               QSet<QString>* adding) {
    const std::optional<LibraryDocument> local = localDocument(row.id);
    auto settling = settleHeldBack(
        row.id, row.revision, row.isDeleted(), [&] { return local && metadataOf(*local) == metadataOf(row); },
        documentRevisions_, changedDocuments_, deletedDocuments_);
    if (co_await settling) {
        takeDocumentRow(row);
        co_return;
    }
    const qint64 known = documentRevisions_.value(row.id);
    if (row.isDeleted()) {
        if (!local) {
            // Gone on both sides.
            changedDocuments_.remove(row.id);
            takeDocumentRow(row);
            auto writing = persist();
            co_await writing;
            co_return;
        }
        // Removed on another device, changed here: nothing is lost, the document stays
        // and the push brings its row back under the deleted row's revision.
        if (row.revision > known) {
            noteNotice(LibrarySyncNoticeKind::keptRemovedElsewhere, local->name());
            takeDocumentRow(row);
            auto writing = persist();
            co_await writing;
        }
        restoringDocuments_.insert(row.id);
        co_return;
    }
    if (!local || local->contentHash() != row.contentHash || row.revision <= known) co_return;
    // Both devices changed it since the revision this device knows.
    const auto base = documentBases_.constFind(row.id);
    const auto sent = documentUpdatesSent_.constFind(row.id);
    auto merging = mergeRemoteDocument(
        row, base == documentBases_.constEnd() ? std::nullopt : std::optional<CloudDocumentBase>(*base),
        sent == documentUpdatesSent_.constEnd() ? std::nullopt : std::optional<CloudDocumentBase>(*sent),
        localFolderIds, liveRemote, adding);
    if (!co_await merging) co_return;
    auto writing = persist();
    co_await writing;
    notify();
}

QCoro::Task<bool> LibraryAccountSync::settleFromBackupFields(const CloudLibraryDocument& row,
                                                             QSet<QString>* localFolderIds,
                                                             const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                             QSet<QString>* adding) {
    const std::optional<LibraryDocument> local = localDocument(row.id);
    if (!local || !local->cloudEligible() || local->contentHash() != row.contentHash || !takesSomeFromAccount(*local)) {
        co_return false;
    }
    // Before the damaged index those fields held at least the row this device last
    // took: they count as unchanged here, so another device's change of them comes in
    // while the fields changed here since go up.
    const QList<bool> held = repository_.backupFieldsHeld(*local);
    const auto taken = documentBases_.constFind(row.id);
    const CloudDocumentBase base = taken != documentBases_.constEnd() ? *taken : metadataOf(row);
    CloudDocumentBase mine = metadataOf(*local);
    if (held[0]) mine.name = base.name;
    if (held[1]) mine.folderId = base.folderId;
    if (held[2]) mine.isFavorite = base.isFavorite;
    const auto sent = documentUpdatesSent_.constFind(row.id);
    auto merging = mergeRemoteDocument(
        row, base, sent == documentUpdatesSent_.constEnd() ? std::nullopt : std::optional<CloudDocumentBase>(*sent),
        localFolderIds, liveRemote, adding, mine);
    // Changed here again meanwhile: the item keeps its place in the mark, and the next
    // run settles it.
    if (!co_await merging) fail(Issue::conflict);
    auto writing = persist();
    co_await writing;
    notify();
    co_return true;
}

QCoro::Task<bool> LibraryAccountSync::settleFromBackupFields(const CloudLibraryFolder& row,
                                                             QSet<QString>* localFolderIds,
                                                             const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                             QSet<QString>* adding) {
    const std::optional<LibraryFolder> local = localFolder(row.id);
    if (!local || !takesSomeFromAccount(*local)) co_return false;
    // As for a document.
    const QList<bool> held = repository_.backupFieldsHeld(*local);
    const CloudFolderBase theirs{row.name, row.parentId};
    const auto taken = folderRowBases_.constFind(row.id);
    const CloudFolderBase base = taken != folderRowBases_.constEnd() ? *taken : theirs;
    CloudFolderBase mine{local->name(), local->parentId()};
    if (held[0]) mine.name = base.name;
    if (held[1]) mine.parentId = base.parentId;
    const auto sent = folderUpdatesSent_.constFind(row.id);
    auto merging = mergeRemoteFolder(
        row, base, sent == folderUpdatesSent_.constEnd() ? std::nullopt : std::optional<CloudFolderBase>(*sent),
        localFolderIds, liveRemote, adding, mine);
    co_await merging;
    takeRow(row);
    const std::optional<LibraryFolder> now = localFolder(row.id);
    if (now && CloudFolderBase{now->name(), now->parentId()} != theirs) {
        changedFolders_.add(row.id);
    } else {
        changedFolders_.remove(row.id);
    }
    auto writing = persist();
    co_await writing;
    notify();
    co_return true;
}

QCoro::Task<bool> LibraryAccountSync::mergeRemoteDocument(
    CloudLibraryDocument row, std::optional<CloudDocumentBase> base, std::optional<CloudDocumentBase> sent,
    QSet<QString>* localFolderIds, const QHash<QString, CloudLibraryFolder>* liveRemote, QSet<QString>* adding,
    std::optional<CloudDocumentBase> asMine) {
    const std::optional<LibraryDocument> local = localDocument(row.id);
    if (!local) co_return false;
    const CloudDocumentBase mine = metadataOf(*local);
    const CloudDocumentBase theirs = metadataOf(row);
    bool conflicted = false;
    const CloudDocumentBase merged = mergeDocument(base, sent, asMine.value_or(mine), theirs, conflicted);
    if (merged.folderId && merged.folderId != mine.folderId) {
        auto parent = addFolder(*merged.folderId, localFolderIds, liveRemote, adding);
        co_await parent;
    }
    if (merged != mine) {
        // Recorded before the index takes the merge, as for a plain pull.
        auto noting = noteBeingApplied(row);
        co_await noting;
        // Changed here again meanwhile: the next run merges that.
        const std::optional<LibraryDocument> now = localDocument(row.id);
        if (!now || metadataOf(*now) != mine) co_return false;
        auto applying = repository_.applyCloudDocumentMetadata(
            LibraryDocument(row.id, row.contentHash, merged.name, row.importedAt, row.importedAt, merged.isFavorite,
                            merged.folderId, true));
        co_await applying;
        checkActive();
    }
    takeDocumentRow(row);
    // A change here during the wait above goes up as well.
    const std::optional<LibraryDocument> now = localDocument(row.id);
    if (now && metadataOf(*now) == theirs) {
        changedDocuments_.remove(row.id);
    } else if (now) {
        changedDocuments_.add(row.id);
    }
    if (conflicted) {
        noteNotice(LibrarySyncNoticeKind::otherDeviceChangeTaken, merged.name);
    } else if (merged != mine && merged != theirs) {
        noteNotice(LibrarySyncNoticeKind::bothChangesKept, merged.name);
    }
    co_return true;
}

QCoro::Task<void> LibraryAccountSync::reconcileDocument(CloudLibraryDocument row, QSet<QString>* localFolderIds,
                                                        const QHash<QString, CloudLibraryFolder>* liveRemote,
                                                        QSet<QString>* adding) {
    const std::optional<qint64> known =
        documentRevisions_.contains(row.id) ? std::optional<qint64>(documentRevisions_.value(row.id)) : std::nullopt;
    // The row at the known revision is what a later change here starts from.
    if (known && *known == row.revision && !row.isDeleted()) takeDocumentRow(row);
    if (const std::optional<LibraryDocument> local = localDocument(row.id);
        local && !local->cloudEligible() && newDocuments_.contains(row.id)) {
        // Imported here and recorded to go up, then its entry lost with the newest
        // index: the library adopted its file back under a name of its own. The account
        // holds the file (a publish from here whose answer was lost, or another
        // device's): the document takes the row's fields and goes with the account.
        // Removed there, it does not come back: it stays here, kept out of the account.
        if (!row.isDeleted()) {
            auto verifying = verifyLocalFile(*local, row);
            co_await verifying;
            if (row.folderId) {
                auto parent = addFolder(*row.folderId, localFolderIds, liveRemote, adding);
                co_await parent;
            }
            checkActive();
            auto applying = repository_.applyCloudDocumentMetadata(LibraryDocument(
                row.id, row.contentHash, row.name, row.importedAt, row.importedAt, row.isFavorite, row.folderId, true));
            co_await applying;
            takeDocumentRow(row);
        }
        newDocuments_.remove(row.id);
        unconfirmedDocuments_.remove(row.id);
        auto writing = persist();
        co_await writing;
        notify();
        co_return;
    }
    if (unconfirmedDocuments_.contains(row.id) && !newDocuments_.contains(row.id) && !localDocument(row.id)) {
        // Removed here after a publish whose answer was lost: the insert did land, so
        // the document goes from the account too instead of coming back, while its row
        // is as this device sent it. Changed since on another device, nothing is lost:
        // it comes back below with that change.
        unconfirmedDocuments_.remove(row.id);
        if (!row.isDeleted() && !known) {
            const auto sent = documentBases_.constFind(row.id);
            const bool asSent = sent != documentBases_.constEnd() ? *sent == metadataOf(row) : row.revision == 1;
            if (asSent) {
                takeDocumentRow(row);
                deletedDocuments_.add(row.id);
                auto writing = persist();
                co_await writing;
                co_return;
            }
            documentBases_.remove(row.id);
            noteNotice(LibrarySyncNoticeKind::keptRemovedHere, row.name);
        }
    }
    if (known && !row.isDeleted() && !newDocuments_.contains(row.id) && !deletedDocuments_.contains(row.id) &&
        !unconfirmedDocuments_.contains(row.id)) {
        auto settling = settleFromBackupFields(row, localFolderIds, liveRemote, adding);
        if (co_await settling) co_return;
    }
    if (known && *known == row.revision && !row.isDeleted() && !newDocuments_.contains(row.id) &&
        !changedDocuments_.contains(row.id) && !deletedDocuments_.contains(row.id) &&
        !unconfirmedDocuments_.contains(row.id)) {
        // The row this device last took, and the document differs from it with nothing
        // pending: a change made here that was never recorded. It goes up as any other.
        const std::optional<LibraryDocument> local = localDocument(row.id);
        if (local && local->cloudEligible() && !takesFromAccount(*local) && local->contentHash() == row.contentHash &&
            metadataOf(*local) != metadataOf(row)) {
            changedDocuments_.add(row.id);
            auto writing = persist();
            co_await writing;
            notify();
            co_return;
        }
    }
    if (changedDocuments_.contains(row.id)) {
        auto reconciling = reconcileChangedDocument(row, localFolderIds, liveRemote, adding);
        co_await reconciling;
        co_return;
    }
    if (deletedDocuments_.contains(row.id)) {
        auto settling = settleHeldBack(
            row.id, row.revision, row.isDeleted(), [] { return false; }, documentRevisions_, changedDocuments_,
            deletedDocuments_);
        if (co_await settling) {
            takeDocumentRow(row);
            co_return;
        }
        if (row.isDeleted() || !known || row.revision <= *known) co_return;
        // The row holds this device's own change whose answer was lost, nothing of
        // another device: the removal goes up on that row's revision.
        if (const auto sent = documentUpdatesSent_.constFind(row.id);
            sent != documentUpdatesSent_.constEnd() && *sent == metadataOf(row)) {
            takeDocumentRow(row);
            auto writing = persist();
            co_await writing;
            co_return;
        }
        // Changed on another device since this device removed it: nothing is lost, it
        // comes back below with that change.
        deletedDocuments_.remove(row.id);
        noteNotice(LibrarySyncNoticeKind::keptRemovedHere, row.name);
    }
    const std::optional<LibraryDocument> local = localDocument(row.id);
    if (local && local->contentHash() != row.contentHash) fail(Issue::invalidRemoteData);
    if (!row.isDeleted()) {
        if (newDocuments_.contains(row.id)) {
            if (!local) co_return;
            // Its row is there already (an insert whose answer was lost, or the same
            // file published from another device): it is published, and what differs
            // here goes as a change of that row.
            auto verifying = verifyLocalFile(*local, row);
            co_await verifying;
            checkActive();
            if (!localDocument(row.id) || !newDocuments_.contains(row.id)) co_return;
            // What this device sent is what both devices started from: another device's
            // change of the row since is kept. A row it never sent (the same file
            // published elsewhere) shares no start with it: what differs here is this
            // device's change.
            const auto sent = documentBases_.constFind(row.id);
            const std::optional<CloudDocumentBase> base =
                unconfirmedDocuments_.contains(row.id) && sent != documentBases_.constEnd()
                    ? std::optional<CloudDocumentBase>(*sent)
                    : std::optional<CloudDocumentBase>(metadataOf(row));
            auto merging = mergeRemoteDocument(row, base, std::nullopt, localFolderIds, liveRemote, adding);
            if (!co_await merging) co_return;
            newDocuments_.remove(row.id);
            unconfirmedDocuments_.remove(row.id);
            auto writing = persist();
            co_await writing;
            notify();
            co_return;
        }
        if (row.folderId) {
            auto parent = addFolder(*row.folderId, localFolderIds, liveRemote, adding);
            co_await parent;
        }
        const LibraryDocument remote(row.id, row.contentHash, row.name, row.importedAt, row.importedAt, row.isFavorite,
                                     row.folderId, true);
        if (!local) {
            // The row is recorded before the document comes in: a program stopped right
            // after the import finds it as the account's, at the revision it came with,
            // not as an unknown document of its own that differs from the row.
            takeDocumentRow(row);
            auto recording = persist();
            co_await recording;
            checkActive();
            auto importing = downloadAndImport(row);
            co_await importing;
        } else if (!local->cloudEligible()) {
            auto verifying = verifyLocalFile(*local, row);
            co_await verifying;
            auto applying = repository_.applyCloudDocumentMetadata(remote);
            co_await applying;
        } else if (known &&
                   (*known < row.revision || (takesFromAccount(*local) && metadataOf(*local) != metadataOf(row) &&
                                              !unconfirmedDocuments_.contains(row.id)))) {
            // A row at the known revision comes in too when the library may hold
            // something older than it.
            if (metadataOf(*local) != metadataOf(row)) {
                auto noting = noteBeingApplied(row);
                co_await noting;
            }
            checkActive();
            auto applying = repository_.applyCloudDocumentMetadata(remote);
            co_await applying;
        } else if (!known && metadataOf(*local) != metadataOf(row)) {
            // Held here without this device ever taking its row (imported here while
            // the row was removed, then brought back elsewhere): no start is shared,
            // so what differs here is this device's change, as for the same file
            // published from two devices.
            auto verifying = verifyLocalFile(*local, row);
            co_await verifying;
            checkActive();
            auto merging = mergeRemoteDocument(row, metadataOf(row), std::nullopt, localFolderIds, liveRemote, adding);
            co_await merging;
            auto writing = persist();
            co_await writing;
            notify();
            co_return;
        }
        if (local && !known && local->cloudEligible()) {
            auto verifying = verifyLocalFile(*local, row);
            co_await verifying;
        }
        takeDocumentRow(row);
        auto writing = persist();
        co_await writing;
        co_return;
    }
    if (!known && local && newDocuments_.contains(row.id) && unconfirmedDocuments_.contains(row.id)) {
        // Its publish landed without an answer and another device removed it since:
        // as this device sent it, the removal reaches it here too; changed here since,
        // nothing is lost: it stays and its row comes back.
        const auto sent = documentBases_.constFind(row.id);
        const bool asSent = sent != documentBases_.constEnd() && *sent == metadataOf(*local);
        newDocuments_.remove(row.id);
        unconfirmedDocuments_.remove(row.id);
        takeDocumentRow(row);
        if (asSent) {
            checkActive();
            LibraryRemoveOptions options;
            options.origin = LibraryChangeOrigin::quorvelCloud;
            std::weak_ptr<LibraryAccountSync> weak = weak_from_this();
            options.beforeCommit = [weak] {
                auto sync = weak.lock();
                if (!sync) fail(Issue::accountChanged);
                sync->checkActive();
            };
            auto removing = repository_.remove(row.id, options);
            co_await removing;
        } else {
            changedDocuments_.add(row.id);
            restoringDocuments_.insert(row.id);
            noteNotice(LibrarySyncNoticeKind::keptRemovedElsewhere, local->name());
        }
        auto writing = persist();
        co_await writing;
        notify();
        co_return;
    }
    if (!known && local && local->cloudEligible()) {
        // Held here while another device removed its row before this one ever took it:
        // the file was imported here after that removal. Its row comes back with this
        // device's fields, as a device that knew the row brings it back.
        newDocuments_.remove(row.id);
        unconfirmedDocuments_.remove(row.id);
        takeDocumentRow(row);
        changedDocuments_.add(row.id);
        restoringDocuments_.insert(row.id);
        auto writing = persist();
        co_await writing;
        notify();
        co_return;
    }
    if (known && local) {
        checkActive();
        LibraryRemoveOptions options;
        options.origin = LibraryChangeOrigin::quorvelCloud;
        std::weak_ptr<LibraryAccountSync> weak = weak_from_this();
        options.beforeCommit = [weak] {
            auto sync = weak.lock();
            if (!sync) fail(Issue::accountChanged);
            sync->checkActive();
        };
        auto removing = repository_.remove(row.id, options);
        co_await removing;
    }
    if (known) takeDocumentRow(row);
}

// ---- push ----

QCoro::Task<void> LibraryAccountSync::queueUntrackedLibrary(QSet<QString> remoteDocumentIds,
                                                            QSet<QString> remoteFolderIds) {
    checkActive();
    bool added = false;
    for (const LibraryFolder& folder : repository_.folders()) {
        if (!folderRevisions_.contains(folder.id()) && !newFolders_.contains(folder.id()) &&
            !remoteFolderIds.contains(folder.id())) {
            newFolders_.add(folder.id());
            added = true;
        }
    }
    for (const LibraryDocument& document : repository_.documents()) {
        if (!document.cloudEligible()) {
            // Imported here and recorded to go up, then its entry lost with the newest
            // index: the library adopted its file back, kept out of the account as any
            // file it cannot place. It is the person's document, not yet in the account
            // (a row there settled it in the pull): it goes as any other.
            if (!newDocuments_.contains(document.id()) || remoteDocumentIds.contains(document.id())) continue;
            checkActive();
            auto including = repository_.applyCloudDocumentMetadata(document.withCloudEligibility(true));
            co_await including;
            continue;
        }
        if (!documentRevisions_.contains(document.id()) && !newDocuments_.contains(document.id()) &&
            !remoteDocumentIds.contains(document.id())) {
            newDocuments_.add(document.id());
            added = true;
        }
    }
    if (added) {
        auto writing = persist();
        co_await writing;
        notify();
    }
}

QCoro::Task<LibraryItemIssue> LibraryAccountSync::attemptItems(QStringList ids,
                                                               std::function<QCoro::Task<void>(QString)> step) {
    std::exception_ptr first;
    for (const QString& id : ids) {
        checkActive();
        try {
            auto stepping = step(id);
            co_await stepping;
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            if (!isItemIssue(error)) throw;
            noteItemIssue(itemName(id));
            if (!first) first = error;
        }
    }
    co_return LibraryItemIssue{first};
}

QCoro::Task<LibraryItemIssue> LibraryAccountSync::push() {
    wroteRemotely_ = false;
    std::exception_ptr result;
    std::exception_ptr failure;
    try {
        const std::function<QCoro::Task<void>(QString)> steps[6] = {
            [this](QString id) { return pushNewFolder(id); },
            [this](QString id) { return pushChangedFolder(id); },
            [this](QString id) { return pushNewDocument(id); },
            [this](QString id) { return pushChangedDocument(id); },
            [this](QString id) { return pushDeletedDocument(id); },
            [this](QString id) { return pushDeletedFolder(id); },
        };
        const OrderedIdSet* sets[6] = {&newFolders_,       &changedFolders_,   &newDocuments_,
                                       &changedDocuments_, &deletedDocuments_, &deletedFolders_};
        // Rows removed elsewhere that come back go first: what is new or changed inside
        // them needs them in the account.
        const QStringList restoring = restoringFoldersInOrder(changedFolders_.ids());
        {
            auto pass = attemptItems(restoring, steps[1]);
            const LibraryItemIssue issue = co_await pass;
            result = issue.error;
        }
        for (int i = 0; i < 6; ++i) {
            QStringList ids = sets[i]->ids();
            if (i == 1) {
                for (const QString& id : restoring) ids.removeOne(id);
            }
            auto pass = attemptItems(ids, steps[i]);
            const LibraryItemIssue issue = co_await pass;
            if (!result) result = issue.error;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (wroteRemotely_ && isActive() && signal_) {
        try {
            auto publishing = signal_->publish();
            co_await publishing;
        } catch (...) {
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return LibraryItemIssue{result};
}

QStringList LibraryAccountSync::restoringFoldersInOrder(const QStringList& ids) const {
    QHash<QString, std::optional<QString>> parentOf;
    for (const LibraryFolder& folder : repository_.folders()) parentOf.insert(folder.id(), folder.parentId());
    const auto depth = [&parentOf](const QString& id) {
        int levels = 0;
        QSet<QString> visited;
        for (std::optional<QString> current = parentOf.value(id); current && !visited.contains(*current);
             current = parentOf.value(*current)) {
            visited.insert(*current);
            ++levels;
        }
        return levels;
    };
    QStringList restoring;
    for (const QString& id : ids) {
        if (restoringFolders_.contains(id)) restoring.append(id);
    }
    std::stable_sort(restoring.begin(), restoring.end(),
                     [&depth](const QString& a, const QString& b) { return depth(a) < depth(b); });
    return restoring;
}

template <typename Write>
QCoro::Task<void> LibraryAccountSync::pushItem(Write write, std::function<void()> after) {
    auto writing = write();
    const auto row = co_await writing;
    wroteRemotely_ = true;
    checkActive();
    takeRow(row);
    after();
    auto persisting = persist();
    co_await persisting;
}

template <typename Present, typename Write>
QCoro::Task<void> LibraryAccountSync::pushNewItem(const QString& id, Present present, OrderedIdSet& added,
                                                  OrderedIdSet& unconfirmed, Write write,
                                                  std::function<bool()> remember,
                                                  std::function<void(bool changedSince)> settle) {
    checkActive();
    if (!present()) {
        added.remove(id);
        co_return;
    }
    // What goes out is recorded before it goes: a lost answer is compared with it.
    const bool remembered = remember();
    if (!unconfirmed.contains(id) || remembered) {
        unconfirmed.add(id);
        auto persisting = persist();
        co_await persisting;
        checkActive();
    }
    const int count = changeCount(id);
    auto pushing = pushItem(write, [&] {
        added.remove(id);
        unconfirmed.remove(id);
        settle(changeCount(id) != count);
    });
    co_await pushing;
}

template <typename Update>
QCoro::Task<void> LibraryAccountSync::pushChangedItem(const QString& id, QHash<QString, qint64>& revisions,
                                                      OrderedIdSet& changed, Update update) {
    const int count = changeCount(id);
    auto pushing = pushItem([&] { return update(revisions.value(id)); },
                            [&] {
                                if (changeCount(id) == count) changed.remove(id);
                            });
    co_await pushing;
}

QCoro::Task<void> LibraryAccountSync::pushNewFolder(QString id) {
    auto pushing = pushNewItem(
        id, [&] { return localFolder(id).has_value(); }, newFolders_, unconfirmedFolders_,
        [&] { return gateway_->publishSavedFolder(id); },
        [&] {
            const std::optional<LibraryFolder> local = localFolder(id);
            if (!local || folderRevisions_.contains(id)) return false;
            const CloudFolderBase sent{local->name(), local->parentId()};
            const auto known = folderBases_.constFind(id);
            if (known != folderBases_.constEnd() && *known == sent) return false;
            folderBases_.insert(id, sent);
            return true;
        },
        [&](bool changedSince) {
            folderBases_.remove(id);
            if (changedSince) changedFolders_.add(id);
        });
    co_await pushing;
}

QCoro::Task<void> LibraryAccountSync::pushChangedFolder(QString id) {
    checkActive();
    if (!folderRevisions_.contains(id)) co_return;
    // What goes out is recorded before it goes, as for a document.
    if (const std::optional<LibraryFolder> local = localFolder(id)) {
        const CloudFolderBase sent{local->name(), local->parentId()};
        if (const auto recorded = folderUpdatesSent_.constFind(id);
            recorded == folderUpdatesSent_.constEnd() || *recorded != sent) {
            folderUpdatesSent_.insert(id, sent);
            auto persisting = persist();
            co_await persisting;
            checkActive();
        }
    }
    // Deleted in the account by another device while kept here: its row comes back.
    const bool restoring = restoringFolders_.contains(id);
    auto pushing = pushChangedItem(id, folderRevisions_, changedFolders_, [&](qint64 revision) {
        return restoring ? gateway_->restoreDeletedFolder(id, revision)
                         : gateway_->updateSavedFolderMetadata(id, revision);
    });
    co_await pushing;
    restoringFolders_.remove(id);
}

QCoro::Task<void> LibraryAccountSync::pushNewDocument(QString id) {
    auto pushing = pushNewItem(
        id, [&] { return localDocument(id).has_value(); }, newDocuments_, unconfirmedDocuments_,
        [&] { return gateway_->publishSavedDocument(id); },
        [&] {
            const std::optional<LibraryDocument> local = localDocument(id);
            if (!local || documentRevisions_.contains(id)) return false;
            const CloudDocumentBase sent = metadataOf(*local);
            const auto known = documentBases_.constFind(id);
            if (known != documentBases_.constEnd() && *known == sent) return false;
            documentBases_.insert(id, sent);
            return true;
        },
        [&](bool changedSince) {
            changedDocuments_.remove(id);
            if (!changedSince) return;
            if (localDocument(id)) {
                changedDocuments_.add(id);
            } else {
                deletedDocuments_.add(id);
            }
        });
    co_await pushing;
}

QCoro::Task<void> LibraryAccountSync::pushChangedDocument(QString id) {
    checkActive();
    if (!documentRevisions_.contains(id)) co_return;
    if (!localDocument(id)) {
        changedDocuments_.remove(id);
        deletedDocuments_.add(id);
        co_return;
    }
    // What goes out is recorded before it goes: a row found holding it after a lost
    // answer holds this device's own change.
    const CloudDocumentBase sent = metadataOf(*localDocument(id));
    if (const auto recorded = documentUpdatesSent_.constFind(id);
        recorded == documentUpdatesSent_.constEnd() || *recorded != sent) {
        documentUpdatesSent_.insert(id, sent);
        auto persisting = persist();
        co_await persisting;
        checkActive();
        if (!localDocument(id)) co_return;
    }
    // Deleted in the account by another device while changed here: its row comes back.
    const bool restoring = restoringDocuments_.contains(id);
    auto pushing = pushChangedItem(id, documentRevisions_, changedDocuments_, [&](qint64 revision) {
        return restoring ? gateway_->restoreDeletedDocument(id, revision)
                         : gateway_->updateSavedDocumentMetadata(id, revision);
    });
    co_await pushing;
    restoringDocuments_.remove(id);
}

template <typename Mark>
QCoro::Task<void> LibraryAccountSync::pushDeletion(const QString& id, QHash<QString, qint64>& revisions,
                                                   OrderedIdSet& deleted, Mark mark) {
    checkActive();
    if (!revisions.contains(id)) co_return;
    auto pushing = pushItem([&] { return mark(revisions.value(id)); }, [&] { deleted.remove(id); });
    co_await pushing;
}

QCoro::Task<void> LibraryAccountSync::pushDeletedDocument(QString id) {
    auto pushing = pushDeletion(id, documentRevisions_, deletedDocuments_,
                                [&](qint64 revision) { return gateway_->markDocumentDeleted(id, revision); });
    co_await pushing;
}

QCoro::Task<void> LibraryAccountSync::pushDeletedFolder(QString id) {
    auto pushing = pushDeletion(id, folderRevisions_, deletedFolders_,
                                [&](qint64 revision) { return gateway_->markEmptyFolderDeleted(id, revision); });
    co_await pushing;
}

}  // namespace quorvel
