#pragma once
// Keeps the local library and one account's cloud library in step.
//
// Every change the library reports is recorded durably: folded into the pending sets
// and written to the per-account state file, or, when that is not possible (not
// started yet, disposed, or the write failed), appended to the journal, which the
// next start folds in before anything else. A run pulls the cloud's rows into the
// library, queues local items the cloud has never seen, and pushes the pending work
// in a fixed order (parents before children, contents before their folder).
//
// Item issues (one document or folder cannot go) are reported and the run goes on;
// run failures (account changed, network, backend unavailable, library errors) end
// the run. Either way the pending work stays for the next run.
//
// Everything runs on the event loop. Work in flight keeps the instance alive and
// stops at its next activity check once the instance was disposed.
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/serial_queue.h"
#include "app/data/library_change.h"
#include "app/data/library_folder.h"
#include "app/library_sync/cloud_library_records.h"
#include "app/library_sync/library_cloud_gateway.h"
#include "app/library_sync/library_remote_change_signal.h"

namespace quorvel {

class DocumentRepository;

// Ids in the order of their first insertion.
class OrderedIdSet {
public:
    bool contains(const QString& id) const { return index_.contains(id); }
    // Keeps the place of an id already present.
    void add(const QString& id);
    void remove(const QString& id);
    qsizetype size() const { return ids_.size(); }
    const QStringList& ids() const { return ids_; }

private:
    QStringList ids_;
    QSet<QString> index_;
};

// The first item issue of a pass or a push, or none.
struct LibraryItemIssue {
    std::exception_ptr error;
};

// A document's name, folder and favourite flag as its remote row had them at the
// revision this device last took, or as this device sent them in a publish whose
// answer may be lost: what both devices started from when they changed it at the
// same time.
struct CloudDocumentBase {
    QString name;
    std::optional<QString> folderId;
    bool isFavorite = false;
    bool operator==(const CloudDocumentBase&) const = default;
};

// A folder's name and parent as this device sent them in a publish whose answer may
// be lost.
struct CloudFolderBase {
    QString name;
    std::optional<QString> parentId;
    bool operator==(const CloudFolderBase&) const = default;
};

// What a run settled by itself when another device changed the same document.
enum class LibrarySyncNoticeKind {
    // Each device changed another field: the document has both changes.
    bothChangesKept,
    // Removed here, changed on another device: it came back.
    keptRemovedHere,
    // Removed on another device, changed here: it stays, and returns to the account.
    keptRemovedElsewhere,
    // Both devices changed the same field: the other device's change was taken.
    otherDeviceChangeTaken,
    // A folder removed here that another device put documents in: it stays.
    folderKeptRemovedHere,
};

struct LibrarySyncNotice {
    LibrarySyncNoticeKind kind;
    QString itemName;
};

struct LibrarySyncStateOptions {
    int debounceMs = 600;
    int followUpDelayMs = 15000;
};

class LibraryAccountSync : public QObject, public std::enable_shared_from_this<LibraryAccountSync> {
    Q_OBJECT

public:
    LibraryAccountSync(std::shared_ptr<LibraryCloudGateway> gateway, QString ownerId, std::function<bool()> isCurrent,
                       std::shared_ptr<LibraryRemoteChangeSignal> signal, DocumentRepository& repository,
                       LibrarySyncStateOptions options = {});
    ~LibraryAccountSync() override;

    const QString& ownerId() const { return ownerId_; }

    // Loads the state, folds the journal in, then runs once. Never fails: failures
    // land in `lastIssue`.
    QCoro::Task<void> start();
    void dispose();
    // Completes when the run it started (and nothing else) has finished; a request
    // during a run causes exactly one more run after it.
    QCoro::Task<void> syncNow();
    QCoro::Task<void> onResumed();
    void cancelFollowUps();

    // The journal hook: completes when the change is safe on disk.
    QCoro::Task<void> recordDurably(LibraryChange change);

    bool started() const { return started_; }
    bool syncing() const { return syncing_; }
    bool disposed() const { return disposed_; }
    int pendingCount() const;
    const std::exception_ptr& lastIssue() const { return lastIssue_; }
    const std::optional<QString>& lastIssueItemName() const { return lastIssueItemName_; }
    // The first thing a run settled by itself, until the next local change.
    const std::optional<LibrarySyncNotice>& lastNotice() const { return lastNotice_; }

    // For the status view and tests.
    const QHash<QString, qint64>& documentRevisions() const { return documentRevisions_; }
    const QHash<QString, qint64>& folderRevisions() const { return folderRevisions_; }
    const OrderedIdSet& newDocuments() const { return newDocuments_; }
    const OrderedIdSet& changedDocuments() const { return changedDocuments_; }
    const OrderedIdSet& deletedDocuments() const { return deletedDocuments_; }
    const OrderedIdSet& newFolders() const { return newFolders_; }
    const OrderedIdSet& changedFolders() const { return changedFolders_; }
    const OrderedIdSet& deletedFolders() const { return deletedFolders_; }
    const OrderedIdSet& unconfirmedDocuments() const { return unconfirmedDocuments_; }
    const OrderedIdSet& unconfirmedFolders() const { return unconfirmedFolders_; }

    // "<library root>/account-library-sync/<sha256(owner)>.json" and the journal
    // beside it (".pending").
    QString stateFile() const;
    QString pendingFile() const;

    // True for the failures that belong to one item.
    static bool isItemIssue(const std::exception_ptr& error);

signals:
    void changed();

private:
    struct PullResult {
        std::exception_ptr issue;
        QSet<QString> remoteDocumentIds;
        QSet<QString> remoteFolderIds;
    };

    void notify();
    void checkActive() const;
    bool isActive() const;
    void applyChange(const LibraryChange& change);
    QByteArray encodeState();
    QCoro::Task<void> persist();
    QCoro::Task<void> waitForLastPersist();
    QCoro::Task<void> appendPending(LibraryChange change);
    void loadState();
    void ensureRemoteChanges();
    void scheduleFollowUps();
    void scheduleDebounce();
    QCoro::Task<void> runOnce();
    // Known items that differ from the row they were last synced with while nothing
    // is pending for them (a change the program stopped before recording) are queued
    // as changes made here. A pulled row's field the library took before the program
    // stopped is the row's, not such a change.
    QCoro::Task<void> queueUnrecordedChanges();
    // The same for removals: the library records each removal before its commit, so a
    // known item it names that is gone here with nothing pending for it was removed by
    // a program stopped before the removal was recorded; it is recorded now. (An item
    // merely missing is no removal: a library read from its backup copy, or with an
    // entry lost, misses items too.) The record then lets go of what sync holds.
    QCoro::Task<void> queueUnrecordedRemovals();
    // Records the fields of a pulled row before the library takes them, until the row
    // is taken.
    QCoro::Task<void> noteBeingApplied(CloudLibraryDocument row);
    QCoro::Task<void> noteBeingApplied(CloudLibraryFolder row);
    // Writes the state into both of its copies.
    QCoro::Task<void> persistBothCopies();

    // Pull.
    QCoro::Task<PullResult> pull();
    // Brings each remote row into the library; a row refused on its own is that row's
    // item issue (the first one lands in `result`) and the others go on.
    template <typename Row, typename Reconcile>
    QCoro::Task<void> reconcileRows(const QList<Row>& rows, Reconcile reconcile, PullResult& result,
                                    QSet<QString>& unsettled);
    // Folders the account holds inside each other (two devices moved them into each
    // other at the same moment, each before it saw the other's move) would be refused
    // by every device for ever: in `liveRemote`, one folder of each circle goes to the
    // top level, the same one on every device. The ids of those folders.
    static QSet<QString> freeFoldersFromCycles(QHash<QString, CloudLibraryFolder>& liveRemote);
    // A folder moved here into one that another device moved into it meanwhile goes
    // back to its place in the account: the account never holds folders inside each
    // other.
    QCoro::Task<void> undoMovesClosingACycle(QHash<QString, CloudLibraryFolder> liveRemote);
    QCoro::Task<void> addFolder(QString id, QSet<QString>* localFolderIds,
                                const QHash<QString, CloudLibraryFolder>* liveRemote, QSet<QString>* adding);
    // A pending change or deletion of an item that the remote row (`revision`, deleted
    // or not) shows already made, as `holdsLocal` tells for a live row: leaves the
    // pending set and takes the row's revision.
    QCoro::Task<bool> settleHeldBack(const QString& id, qint64 revision, bool remoteDeleted,
                                     std::function<bool()> holdsLocal, QHash<QString, qint64>& revisions,
                                     OrderedIdSet& changed, OrderedIdSet& deleted);
    // A document changed here whose row another device changed too: takes the row and
    // keeps this device's change where the two touched different fields (the other
    // device's where both touched one); one removed on the other device comes back
    // (the push restores its row).
    QCoro::Task<void> reconcileChangedDocument(CloudLibraryDocument row, QSet<QString>* localFolderIds,
                                               const QHash<QString, CloudLibraryFolder>* liveRemote,
                                               QSet<QString>* adding);
    // Takes a live row that another device may have changed since `base` while this
    // device changed `mine` (the local document): brings the other device's fields in
    // (its own where both changed one), takes the row's revision, and leaves this
    // device's remaining changes pending. A field the row holds as this device `sent`
    // it in a change whose answer was lost is this device's own, not another's. False
    // when the document changed here again meanwhile (the next run merges that).
    // `asMine`: what counts as this device's values, when not all the local ones do.
    QCoro::Task<bool> mergeRemoteDocument(CloudLibraryDocument row, std::optional<CloudDocumentBase> base,
                                          std::optional<CloudDocumentBase> sent, QSet<QString>* localFolderIds,
                                          const QHash<QString, CloudLibraryFolder>* liveRemote, QSet<QString>* adding,
                                          std::optional<CloudDocumentBase> asMine = std::nullopt);
    // The revision of a document's row, and its metadata as the base of later changes.
    void takeDocumentRow(const CloudLibraryDocument& row);
    void takeRow(const CloudLibraryDocument& row) { takeDocumentRow(row); }
    void takeRow(const CloudLibraryFolder& row) {
        folderRevisions_.insert(row.id, row.revision);
        foldersBeingApplied_.remove(row.id);
        folderUpdatesSent_.remove(row.id);
        if (row.isDeleted()) {
            folderRowBases_.remove(row.id);
        } else {
            folderRowBases_.insert(row.id, CloudFolderBase{row.name, row.parentId});
        }
    }
    void noteNotice(LibrarySyncNoticeKind kind, const QString& itemName);
    // Takes a live folder row that another device changed while this device changed the
    // local folder since `base` (none: every field that differs counts as changed on
    // both): the other device's fields come in, its own where both changed one. A field
    // the row holds as this device `sent` it is this device's own.
    // `asMine` as for documents.
    QCoro::Task<void> mergeRemoteFolder(CloudLibraryFolder row, std::optional<CloudFolderBase> base,
                                        std::optional<CloudFolderBase> sent, QSet<QString>* localFolderIds,
                                        const QHash<QString, CloudLibraryFolder>* liveRemote, QSet<QString>* adding,
                                        std::optional<CloudFolderBase> asMine = std::nullopt);
    QCoro::Task<void> reconcileFolder(CloudLibraryFolder row, QSet<QString>* localFolderIds,
                                      const QHash<QString, CloudLibraryFolder>* liveRemote, QSet<QString>* adding);
    QCoro::Task<void> reconcileDocument(CloudLibraryDocument row, QSet<QString>* localFolderIds,
                                        const QHash<QString, CloudLibraryFolder>* liveRemote, QSet<QString>* adding);
    QCoro::Task<void> verifyLocalFile(LibraryDocument local, CloudLibraryDocument row);
    QCoro::Task<void> downloadAndImport(CloudLibraryDocument row);

    // Push.
    QCoro::Task<void> queueUntrackedLibrary(QSet<QString> remoteDocumentIds, QSet<QString> remoteFolderIds);
    QCoro::Task<LibraryItemIssue> push();
    QCoro::Task<LibraryItemIssue> attemptItems(QStringList ids, std::function<QCoro::Task<void>(QString)> step);
    // Writes one item to the account (`write` gives its row there), takes the row's
    // revision, lets `after` update the pending sets while the session is still
    // active, and saves the state.
    template <typename Write>
    QCoro::Task<void> pushItem(Write write, std::function<void()> after);
    // Publishes an item the account has never seen, or drops it from `added` when it
    // is no longer here; `settle` gets whether the item changed again meanwhile.
    // The id is `unconfirmed` from the request until its answer: an insert whose answer
    // was lost is found by the pull. `remember` records what goes out (true when that
    // changed what was recorded), saved before the request.
    template <typename Present, typename Write>
    QCoro::Task<void> pushNewItem(const QString& id, Present present, OrderedIdSet& added, OrderedIdSet& unconfirmed,
                                  Write write, std::function<bool()> remember,
                                  std::function<void(bool changedSince)> settle);
    // Sends a known item's new metadata (`update` gets the revision it changes); the
    // item stays pending when it changed again meanwhile.
    template <typename Update>
    QCoro::Task<void> pushChangedItem(const QString& id, QHash<QString, qint64>& revisions, OrderedIdSet& changed,
                                      Update update);
    // Marks a known item deleted in the account (`mark` gets the revision it deletes).
    template <typename Mark>
    QCoro::Task<void> pushDeletion(const QString& id, QHash<QString, qint64>& revisions, OrderedIdSet& deleted,
                                   Mark mark);
    QCoro::Task<void> pushNewFolder(QString id);
    QCoro::Task<void> pushChangedFolder(QString id);
    QCoro::Task<void> pushNewDocument(QString id);
    QCoro::Task<void> pushChangedDocument(QString id);
    QCoro::Task<void> pushDeletedDocument(QString id);
    QCoro::Task<void> pushDeletedFolder(QString id);
    void noteItemIssue(const std::optional<QString>& name);
    // A format or argument error of the library for one remote row, as that row's
    // `invalidRemoteData`; anything else unchanged.
    static std::exception_ptr refusedRowAsItemIssue(std::exception_ptr error);
    // The file or folder name of an item, here or as last pulled; none when unknown.
    std::optional<QString> itemName(const QString& id) const;
    int changeCount(const QString& id) const { return changeCounts_.value(id, 0); }

    std::optional<LibraryDocument> localDocument(const QString& id) const;
    // No local document or folder lies in it.
    bool isEmptyLocally(const QString& folderId) const;
    // A document that goes to the account lies in it, or a folder that the account
    // holds (`liveRemote`) or has not seen yet, at any depth.
    bool holdsSyncedContent(const QString& folderId, const QHash<QString, CloudLibraryFolder>& liveRemote) const;
    // The folders in `ids` whose row comes back, parents before their children.
    QStringList restoringFoldersInOrder(const QStringList& ids) const;
    std::optional<LibraryFolder> localFolder(const QString& id) const;
    // The item may hold a value older than the account's: it still holds what the
    // library's load from its backup copy gave it. Changed since, it is the person's.
    bool takesFromAccount(const LibraryDocument& document) const;
    bool takesFromAccount(const LibraryFolder& folder) const;
    // Some fields of the item still hold what that load gave it and some were changed
    // since: only the changed ones are the person's. Such an item settles field by
    // field with its row (`settleFromBackupFields`), as one changed since the row it
    // last took in those fields alone.
    bool takesSomeFromAccount(const LibraryDocument& document) const;
    bool takesSomeFromAccount(const LibraryFolder& folder) const;
    QCoro::Task<bool> settleFromBackupFields(const CloudLibraryDocument& row, QSet<QString>* localFolderIds,
                                             const QHash<QString, CloudLibraryFolder>* liveRemote,
                                             QSet<QString>* adding);
    QCoro::Task<bool> settleFromBackupFields(const CloudLibraryFolder& row, QSet<QString>* localFolderIds,
                                             const QHash<QString, CloudLibraryFolder>* liveRemote,
                                             QSet<QString>* adding);

    DocumentRepository& repository_;
    const QString ownerId_;
    std::shared_ptr<LibraryCloudGateway> gateway_;
    LibrarySyncStateOptions options_;
    std::function<bool()> isCurrent_;
    std::shared_ptr<LibraryRemoteChangeSignal> signal_;

    QHash<QString, qint64> documentRevisions_;
    QHash<QString, qint64> folderRevisions_;
    OrderedIdSet newDocuments_;
    OrderedIdSet changedDocuments_;
    OrderedIdSet deletedDocuments_;
    OrderedIdSet newFolders_;
    OrderedIdSet changedFolders_;
    OrderedIdSet deletedFolders_;
    // Items whose publish went out without an answer: the account may hold
    // them. Removed here, they are removed there too once the pull sees their row.
    OrderedIdSet unconfirmedDocuments_;
    OrderedIdSet unconfirmedFolders_;
    // Kept in the state file, so that a change made before the next pull (after a
    // restart, offline) is still compared with what it was made on.
    QHash<QString, CloudDocumentBase> documentBases_;
    // Kept in the state file for the folders in `unconfirmedFolders_`.
    QHash<QString, CloudFolderBase> folderBases_;
    // What this device sent in a change of a known item whose answer may be lost, until
    // it takes another revision of the row: a row that holds it holds this device's own
    // change, not another device's. Kept in the state file.
    QHash<QString, CloudDocumentBase> documentUpdatesSent_;
    QHash<QString, CloudFolderBase> folderUpdatesSent_;
    // Each folder's name and parent as its row had them at the revision this device
    // last took: what a change here was made on. Kept in the state file.
    QHash<QString, CloudFolderBase> folderRowBases_;
    // The fields of a pulled row on their way into the library, from before the library
    // writes them until the row is taken: a program stopped in between finds them in
    // the library as the row's, not as a change made here that would go back over a
    // later change of the other device. Kept in the state file.
    QHash<QString, CloudDocumentBase> documentsBeingApplied_;
    QHash<QString, CloudFolderBase> foldersBeingApplied_;
    // The library was read from its backup copy, one write older: an item that still
    // holds what that load gave it may be older than the account, so the account's row
    // settles it until a pull took that row. Kept in the state file.
    bool takingFromAccount_ = false;
    // Changed here and deleted in the account: the push of this run brings them back.
    QSet<QString> restoringDocuments_;
    QSet<QString> restoringFolders_;
    QHash<QString, int> changeCounts_;
    // The names of the remote rows last pulled, for items no longer here.
    QHash<QString, QString> remoteNames_;

    // Compared by identity when the hook is taken out again.
    std::shared_ptr<const int> hookToken_;
    std::vector<std::unique_ptr<QTimer>> followUps_;
    QTimer debounce_;
    SerialQueue persistQueue_;
    // Held while the start replays the journal: changes recorded meanwhile wait.
    SerialQueue startGate_;
    std::exception_ptr lastPersistFailure_;

    bool started_ = false;
    bool starting_ = false;
    bool syncing_ = false;
    // A run found the library still being claimed by this account: the next run goes
    // when the claim settles.
    bool awaitingOwnerClaim_ = false;
    bool rerun_ = false;
    bool disposed_ = false;
    bool wroteRemotely_ = false;
    std::exception_ptr lastIssue_;
    std::optional<QString> lastIssueItemName_;
    std::optional<QString> runIssueItemName_;
    std::optional<LibrarySyncNotice> lastNotice_;
    std::optional<LibrarySyncNotice> runNotice_;
    qint64 generation_ = 0;
    std::optional<QString> replayedPendingHash_;
};

}  // namespace quorvel
