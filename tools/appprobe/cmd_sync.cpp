// sync: the library synchronisation of one account for manual checks and end-to-end
// tests. Each call signs in (password on standard input), opens the library at ROOT,
// starts its synchronisation (replay, pull, push), makes the one local change asked
// for, runs again and prints the outcome. `--offline` makes every backend step fail
// as without a network, so that changes stay pending in the state file.
//
//   appprobe sync URL [--key KEY] EMAIL ROOT COMMAND ...

#include <QFileInfo>
#include <cstdio>

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_auth_storage.h"
#include "app/backend/backend_client.h"
#include "app/core/run_to_end.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/data/library_pdf_check.h"
#include "app/library_sync/library_account_sync.h"
#include "app/library_sync/quorvel_library_sync_service.h"
#include "app/library_sync/supabase_library_realtime_signal.h"
#include "command.h"

namespace {

using namespace quorvel;

class MemoryOwner final : public LibraryOwnerRecord {
public:
    QCoro::Task<std::optional<QString>> readOwnerId() override {
        std::optional<QString> value = stored;
        co_return value;
    }
    QCoro::Task<void> writeOwnerId(QString id) override {
        stored = id;
        co_return;
    }
    std::optional<QString> stored;
};

// Keeps nothing: writes are dropped and reads find no value, so the account service sees a store
// without branches or pairings.
class MemoryBranches final : public AccountBranchStore {
public:
    QCoro::Task<std::optional<SecretBytes>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, SecretBytes) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
    QCoro::Task<std::optional<SecretBytes>> readPairing(QString, QString) override { co_return std::nullopt; }
};

// Every backend step fails as it does without a network.
class OfflineGateway final : public LibraryCloudGateway {
public:
    // The overrides below contain no co_await or co_return, so they are plain functions and this
    // throws at the call itself, before a task exists. The noreturn mark is what lets them do
    // without a return value.
    [[noreturn]] static void offline() { throw CloudLibraryException(CloudLibraryIssue::network); }
    QCoro::Task<QList<CloudLibraryDocument>> listDocuments() override { offline(); }
    QCoro::Task<QList<CloudLibraryFolder>> listFolders() override { offline(); }
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString) override { offline(); }
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString) override { offline(); }
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString, qint64) override { offline(); }
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString, qint64) override { offline(); }
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString, qint64) override { offline(); }
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString, qint64) override { offline(); }
    QCoro::Task<CloudLibraryDocument> restoreDeletedDocument(QString, qint64) override { offline(); }
    QCoro::Task<CloudLibraryFolder> restoreDeletedFolder(QString, qint64) override { offline(); }
    QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString, QString) override { offline(); }
};

// Takes an option and its value out of args, so that the positional arguments can be counted and
// indexed afterwards. From "a.pdf --folder F1" it returns F1 and leaves "a.pdf". An absent option
// gives nullopt; one in last place, without a value, is a usage error. Only the first occurrence
// is taken.
std::optional<QString> takeOption(QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    if (at < 0) return std::nullopt;
    if (at + 1 >= args.size()) throw appprobe::UsageError((name + QStringLiteral(" needs a value")).toStdString());
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

// Call it after takeOption, because options still in the list would be counted too.
void expectArguments(const QStringList& args, qsizetype count) {
    if (args.size() != count) throw appprobe::UsageError("wrong number of arguments");
}

// Uses the first line of standard input without its newline and ignores what follows. The input is
// read as a whole, so a second call in the same process would find nothing; signup and sign-in
// each call it once, on separate paths.
QString password() {
    const QString line = QString::fromUtf8(appprobe::readStandardInput()).section(QLatin1Char('\n'), 0, 0);
    if (line.isEmpty()) throw appprobe::UsageError("the password is read from standard input");
    return line;
}

// An exception_ptr can be examined only by throwing it again, so the handlers sort it by type. The
// first match wins, which is why std::exception stands last. A null pointer means that no issue is
// recorded and gives "none".
QString describe(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const CloudLibraryException& e) {
        return e.text();
    } catch (const LibraryUploadException& e) {
        return e.text();
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Prints the counters and the last issue, then the notice if there is one, then folders and
// documents. It reads state and changes nothing, so it belongs after the last synchronisation
// pass.
void printOutcome(const LibraryAccountSync& sync, const DocumentRepository& library) {
    appprobe::fact(QStringLiteral("pending"), QString::number(sync.pendingCount()));
    appprobe::fact(QStringLiteral("issue"), describe(sync.lastIssue()));
    appprobe::fact(QStringLiteral("issue-item"), sync.lastIssueItemName().value_or(QStringLiteral("none")));
    if (const std::optional<LibrarySyncNotice>& notice = sync.lastNotice()) {
        QString kind;
        // There is no default case: a kind added to the enumeration needs its own word here, or
        // the notice is printed with an empty one.
        switch (notice->kind) {
            case LibrarySyncNoticeKind::bothChangesKept: kind = QStringLiteral("both-changes-kept"); break;
            case LibrarySyncNoticeKind::keptRemovedHere: kind = QStringLiteral("kept-removed-here"); break;
            case LibrarySyncNoticeKind::keptRemovedElsewhere: kind = QStringLiteral("kept-removed-elsewhere"); break;
            case LibrarySyncNoticeKind::otherDeviceChangeTaken:
                kind = QStringLiteral("other-device-change-taken");
                break;
            case LibrarySyncNoticeKind::folderKeptRemovedHere: kind = QStringLiteral("folder-kept-removed-here"); break;
        }
        appprobe::fact(QStringLiteral("notice"), kind + QLatin1Char(' ') + notice->itemName);
    }
    // A copy is sorted, not the repository's own list. Ordering by name makes the output easier to
    // compare between runs; items with equal names may come in either order.
    QList<LibraryFolder> folders = library.folders();
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
    for (const LibraryFolder& folder : folders) {
        // The name comes last because it may contain spaces, while a missing parent is written as
        // "-" to keep the number of fields before it fixed.
        appprobe::fact(QStringLiteral("folder"), folder.id() + QLatin1Char(' ') +
                                                     folder.parentId().value_or(QStringLiteral("-")) +
                                                     QLatin1Char(' ') + folder.name());
    }
    QList<LibraryDocument> documents = library.documents();
    std::sort(documents.begin(), documents.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
    for (const LibraryDocument& document : documents) {
        // The third field is "fav" or "-", so a document outside folders that is no favourite
        // reads: id, "-", "-", name.
        appprobe::fact(QStringLiteral("document"),
                       document.id() + QLatin1Char(' ') + document.folderId().value_or(QStringLiteral("-")) +
                           (document.isFavorite() ? QStringLiteral(" fav ") : QStringLiteral(" - ")) + document.name());
    }
}

// Makes the local change; prints what it made.
void change(DocumentRepository& library, const QString& command, QStringList args) {
    // The option is removed before the count is checked, which is why one argument is expected
    // with or without --folder.
    if (command == QLatin1String("import")) {
        const std::optional<QString> folder = takeOption(args, QStringLiteral("--folder"));
        expectArguments(args, 1);
        LibraryImportOptions options;
        options.folderId = folder;
        const LibraryDocument saved =
            runToEnd(library.importStream(ByteSource::file(args[0]), QFileInfo(args[0]).fileName(), options));
        appprobe::fact(QStringLiteral("imported"), saved.id());
        // Seen at once by a caller that stops the process during the run that follows.
        std::fflush(stdout);
    } else if (command == QLatin1String("mkdir")) {
        const std::optional<QString> parent = takeOption(args, QStringLiteral("--parent"));
        expectArguments(args, 1);
        appprobe::fact(QStringLiteral("created"), runToEnd(library.createFolder(args[0], parent)).id());
    } else if (command == QLatin1String("rename")) {
        expectArguments(args, 2);
        runToEnd(library.renameDocument(args[0], args[1]));
    } else if (command == QLatin1String("rename-folder")) {
        expectArguments(args, 2);
        runToEnd(library.renameFolder(args[0], args[1]));
    } else if (command == QLatin1String("move")) {
        expectArguments(args, 2);
        // "-" stands for no folder and becomes nullopt, which takes the document out of its
        // folder.
        const std::optional<QString> folder = args[1] == QLatin1String("-") ? std::nullopt : std::optional(args[1]);
        runToEnd(library.assignDocumentFolder(args[0], folder));
    } else if (command == QLatin1String("favorite")) {
        expectArguments(args, 1);
        runToEnd(library.toggleFavorite(args[0]));
    } else if (command == QLatin1String("remove")) {
        expectArguments(args, 1);
        runToEnd(library.remove(args[0]));
    } else if (command == QLatin1String("rmdir")) {
        expectArguments(args, 1);
        runToEnd(library.deleteFolder(args[0]));
    } else if (command != QLatin1String("run")) {
        // "run" is the one command that changes nothing, so it gets past this test to the
        // empty-argument check; other unmatched words stop here.
        throw appprobe::UsageError("unknown sync command");
    } else {
        expectArguments(args, 0);
    }
}

// Consumes the arguments from the front: options first, wherever they stand, then URL and EMAIL,
// then signup, confirm or ROOT with a command. What remains after that belongs to change.
int run(const QStringList& arguments) {
    QStringList args = arguments;
    const std::optional<QString> key = takeOption(args, QStringLiteral("--key"));
    // Removed from any position before the positional arguments are taken, so the flag may also
    // stand after the command.
    const bool offline = args.removeAll(QStringLiteral("--offline")) > 0;
    if (args.size() < 2) throw appprobe::UsageError("expected URL and EMAIL");
    // The option takes precedence over the environment variable; with neither, the key is empty
    // and the call ends below.
    const QString publishableKey = key.value_or(qEnvironmentVariable("QUORVEL_BACKEND_KEY"));
    if (publishableKey.isEmpty()) throw appprobe::UsageError("the publishable key: --key KEY or QUORVEL_BACKEND_KEY");
    const QString url = args.takeFirst();
    const QString email = args.takeFirst();

    // One object serves as session store and PKCE store. It lives in memory, so nothing of the
    // session is left for the next call.
    auto storage = std::make_shared<MemoryBackendAuthStorage>();
    BackendClientOptions clientOptions;
    clientOptions.projectUrl = QUrl(url);
    clientOptions.publishableKey = publishableKey;
    clientOptions.sessionStore = storage;
    clientOptions.pkceStore = storage;
    auto client = std::make_shared<BackendClient>(clientOptions);
    // Has to finish before the account service and the calls below use the client.
    runToEnd(client->initialize());
    QuorvelAccountServiceOptions serviceOptions;
    serviceOptions.branchStore = std::make_shared<MemoryBranches>();
    // A developer's tool: a loopback stand-in over plain http is accepted.
    QuorvelAccountService accounts(client, QuorvelAccountConfig(url, publishableKey, true),
                                   std::make_shared<LibraryOwnerGuard>(std::make_shared<MemoryOwner>()),
                                   std::move(serviceOptions));
    if (!args.isEmpty() && args.front() == QLatin1String("signup")) {
        expectArguments(args, 1);
        const QuorvelSignUpResult result = runToEnd(accounts.signUp(QStringLiteral("Prueba"), email, password()));
        appprobe::fact(QStringLiteral("status"), result.status == QuorvelSignUpStatus::signedIn
                                                     ? QStringLiteral("signed-in")
                                                     : QStringLiteral("check-email"));
        return 0;
    }
    if (!args.isEmpty() && args.front() == QLatin1String("confirm")) {
        expectArguments(args, 2);
        // Works with the emailed code alone, so this path does not read standard input.
        runToEnd(client->verifyOtp(email, args[1], BackendOtpType::signup));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("confirmed"));
        return 0;
    }
    if (args.size() < 2) throw appprobe::UsageError("expected ROOT and a command");
    // Happens with --offline as well: that flag replaces the gateway and the realtime signal, not
    // the client used for signing in.
    const QuorvelAccount account = runToEnd(accounts.signIn(email, password()));
    const QString root = args.takeFirst();
    const QString command = args.takeFirst();

    DocumentRepository library(root, checkLibraryPdf);
    runToEnd(library.load());
    // Tied to the account that has just signed in; the online gateway below is built on this
    // service.
    QuorvelLibrarySyncService service(*client, accounts, library, account.id);
    std::shared_ptr<LibraryCloudGateway> gateway;
    if (offline) {
        gateway = std::make_shared<OfflineGateway>();
    } else {
        gateway = std::make_shared<QuorvelLibraryCloudGateway>(service);
    }
    // Offline runs get a null signal, so no realtime connection is set up for them.
    auto signal = offline ? nullptr : std::make_shared<SupabaseLibraryRealtimeSignal>(accounts, *client, account.id);
    const QString userId = account.id;
    // True only while the account service and the backend client both name the user this run
    // started with; a sign-out or a change of user in either makes it false. The service and the
    // client are captured by reference and must outlive sync, which holds as they are declared
    // earlier. The id is a copy.
    auto isCurrent = [&accounts, &client, userId] {
        const std::optional<QuorvelAccount> current = accounts.currentAccount();
        const std::optional<BackendUser> user = client->currentUser();
        return current && current->id == userId && user && user->id == userId;
    };
    auto sync = std::make_shared<LibraryAccountSync>(gateway, userId, isCurrent, signal, library);
    // The first pass comes before the local change, so the command works on a library that has
    // already taken in the account's state. That is how it can name items made elsewhere.
    runToEnd(sync->start());
    change(library, command, args);
    // "run" made no change, so the pass done by start is enough. For the others this pass sends
    // the edit; offline it fails and the edit stays pending.
    if (command != QLatin1String("run")) runToEnd(sync->syncNow());
    printOutcome(*sync, library);
    // Comes after printing, since printOutcome still reads counters and the last issue from sync.
    sync->dispose();
    return 0;
}

const appprobe::Registration kSync{
    "sync",
    "sync URL [--key KEY] EMAIL signup | EMAIL confirm CODE | EMAIL ROOT [--offline] run | import FILE [--folder ID] | "
    "mkdir NAME [--parent ID] |\n"
    "          rename ID NAME | rename-folder ID NAME | move ID FOLDER|- | favorite ID | remove ID | rmdir ID\n"
    "          the library at ROOT synchronised with the account; the password on standard input",
    run, appprobe::Application::core};

}  // namespace
