// vault: the Vault store of a data root. The PIN comes from standard input, never
// from the arguments (which other users may see in the process list): `create` sets
// it, every other command unlocks with it. The device record lives in the user's
// secure storage, as the application's does.

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/secret_bytes.h"
#include "app/core/run_to_end.h"
#include "app/data/document_repository.h"
#include "app/data/library_pdf_check.h"
#include "app/l10n/app_strings.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_library_transfer.h"
#include "app/vault/vault_repository.h"
#include "command.h"

namespace {

using quorvel::VaultRepository;
using quorvel::runToEnd;

// Takes all of standard input as the PIN, so nothing else can be piped in beside it. The line end
// that a shell's echo adds is already gone when the bytes arrive here.
QString readPin() {
    QByteArray bytes = appprobe::readStandardInput();
    const QString pin = QString::fromUtf8(bytes);
    // The array must have no second owner here: data() on a shared QByteArray detaches first, and
    // the wipe would then clear a fresh copy instead of the bytes that were read.
    quorvel::wipeMemory(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return pin;
}

// Notices go to standard error so that standard output holds only the command's results.
void errorLine(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

// What the Vault's own files made it do, on standard error in the user's language.
void tellNotices(VaultRepository& repository) {
    const quorvel::AppStrings strings;
    for (const quorvel::vault::SetAsideEntry& aside : runToEnd(repository.takeSetAsideVaultFolders())) {
        errorLine(strings.format(aside.link ? "vault.folderLinkSetAside" : "vault.folderEntrySetAside",
                                 {{QStringLiteral("path"), aside.path}}));
    }
    // unlock() calls this after a refused PIN too, so the repository is asked about waiting
    // repairs only when it is open.
    if (repository.isUnlocked() && repository.manifestRepairWaitsForSpace()) {
        errorLine(strings.t("vault.diskFullReadOnly"));
    }
}

// Opens the Vault or says in one line why not (exit code 1).
void unlock(VaultRepository& repository, const QString& pin) {
    const quorvel::VaultUnlockResult result = runToEnd(repository.unlock(pin));
    // Notices come before the status is judged, because two of the three outcomes throw and would
    // otherwise leave them unsaid.
    tellNotices(repository);
    switch (result.status) {
        case quorvel::VaultUnlockStatus::success: return;
        case quorvel::VaultUnlockStatus::wrongPin: throw quorvel::StateError(QStringLiteral("PIN incorrecto"));
        case quorvel::VaultUnlockStatus::lockedUntil:
            throw quorvel::StateError(QStringLiteral("Demasiados intentos; bloqueada hasta ") +
                                      result.lockedUntil->toIso8601());
    }
}

// The count must match exactly. The branches of run() index words[0] and words[1] without checks
// of their own, so each calls this first with the number it uses.
void expectArguments(const QStringList& words, qsizetype count) {
    if (words.size() != count) throw appprobe::UsageError("wrong number of arguments");
}

// "-" and "root" name the Vault's root.
std::optional<QString> folderArgument(const QString& word) {
    // "-" is also what `list` prints for a document without a folder, so that column can be passed
    // to `move` unchanged.
    if (word == QLatin1String("-") || word == QLatin1String("root")) return std::nullopt;
    return word;
}

void writeNewFile(const QString& path, QByteArrayView bytes) {
    const int fd = quorvel::createExclusiveFile(path);
    // The descriptor is a plain int with no owner, so a failed write has to close it by hand
    // before the error travels on.
    try {
        quorvel::writeAll(fd, bytes.data(), static_cast<qint64>(bytes.size()), path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The result of close is checked because some file systems report a failed write only at this
    // point; ignoring it could announce a truncated file as written.
    if (::close(fd) != 0) throw quorvel::FileSystemError(QStringLiteral("No se pudo escribir el archivo"), path, errno);
}

// The library under LIBRARY_ROOT, loaded, with the application's PDF check.
std::unique_ptr<quorvel::DocumentRepository> openLibrary(const QString& root) {
    auto library = std::make_unique<quorvel::DocumentRepository>(root, quorvel::checkLibraryPdf);
    // The library is loaded before it is handed out, so callers can pass it straight to a
    // transfer.
    runToEnd(library->load());
    return library;
}

// A snapshot as files: OUT_DIR/manifest.v1.aead and OUT_DIR/documents/<id>.pdf.aead,
// each created new (never over an existing file or through a link).
void writeCapture(const QString& directory, const quorvel::VaultEncryptedSyncCapture& capture) {
    // Object names contain "documents/", so that folder must exist before the first file is
    // created. mkpath also makes the missing parents and succeeds when the folder is already
    // there; it is an existing file, not an existing folder, that stops a capture.
    if (!QDir().mkpath(directory + QStringLiteral("/documents"))) {
        throw quorvel::FileSystemError(QStringLiteral("No se pudo crear la carpeta"), directory, errno);
    }
    for (const auto& [name, bytes] : capture.objects) writeNewFile(directory + QLatin1Char('/') + name, bytes);
}

// Every regular file under the directory, by its path relative to it; links are not
// followed, so nothing outside the directory is read.
quorvel::VaultObjectMap readSnapshot(const QString& given) {
    quorvel::VaultObjectMap objects;
    // In full: names relative to a relative folder would keep its own name in front
    // ("snapshot/manifest.v1.aead"), which no snapshot object is called.
    const QString directory = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const QDir root(directory);
    // Without this check a mistyped folder would look like an empty one: the iterator would find
    // nothing and the merge would be given no objects at all.
    if (!root.exists()) throw quorvel::FileSystemError(QStringLiteral("No existe la carpeta"), given, ENOENT);
    // Hidden is needed for names that begin with a dot, which the filter would otherwise skip
    // without a word.
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // With root /tmp/s, the file /tmp/s/documents/a.pdf.aead is stored as
        // "documents/a.pdf.aead", the form writeCapture() starts from, so a captured folder can be
        // given to `merge` as it is. The order of the objects is the iterator's and is not sorted.
        objects.emplace_back(root.relativeFilePath(path),
                             quorvel::localFileSystem()->readFile(path));
    }
    return objects;
}

// Every command follows one path: read the PIN, then either create the Vault or check the
// command's name, unlock, run one branch and lock again. Failures leave as exceptions, which
// main() turns into a message and an exit code.
int run(const QStringList& args) {
    // Three words are the minimum, which makes args[1] and args[2] valid below.
    if (args.size() < 3 || args[0] != QLatin1String("--root")) throw appprobe::UsageError("expected --root DIR COMMAND");
    const QString directory = quorvel::joinPath(args[1], QString::fromLatin1(quorvel::vault::kVaultDirectoryName));
    const QString command = args[2];
    const QStringList words = args.mid(3);
    VaultRepository repository(directory);
    // Set before the Vault is created or unlocked, so the naming is in place for whatever opening
    // it does.
    repository.setRecoveredDocumentName([](int number) {
        return quorvel::AppStrings().format("vault.recoveredDocument", {{QStringLiteral("number"), number}});
    });
    const QString pin = readPin();

    // Handled ahead of the unlock, since this command sets the PIN that the others unlock with.
    if (command == QLatin1String("create")) {
        expectArguments(words, 0);
        runToEnd(repository.createPin(pin));
        tellNotices(repository);
        appprobe::fact(QStringLiteral("vault"), repository.vaultId());
        return 0;
    }
    // Must name each command tested in the chain below. One missing here is refused as unknown;
    // one listed without a branch would unlock, do nothing and exit with 0. Checking before the
    // unlock keeps a mistyped command from trying the PIN.
    const QStringList known = {QStringLiteral("import"), QStringLiteral("list"),   QStringLiteral("read"),
                               QStringLiteral("rename"), QStringLiteral("move"),   QStringLiteral("delete"),
                               QStringLiteral("mkdir"),  QStringLiteral("move-in-folder"),
                               QStringLiteral("move-out"), QStringLiteral("capture"), QStringLiteral("merge")};
    if (!known.contains(command)) throw appprobe::UsageError("unknown vault command");
    unlock(repository, pin);

    if (command == QLatin1String("import")) {
        expectArguments(words, 1);
        const QString file = words[0];
        // The document is named after the file without its folders: /home/a/scan.pdf becomes
        // "scan.pdf".
        const quorvel::VaultDocument document =
            runToEnd(repository.importPdf(file, std::nullopt, QFileInfo(file).fileName()));
        appprobe::out(document.id);
    } else if (command == QLatin1String("list")) {
        expectArguments(words, 0);
        const QSet<QString> unavailable = repository.unavailableDocuments();
        for (const quorvel::VaultDocument& document : repository.documents()) {
            // A document whose sealed file is missing or damaged gets a fifth column.
            appprobe::out(document.id + QLatin1Char('\t') + document.folderId.value_or(QStringLiteral("-")) +
                          QLatin1Char('\t') + document.createdAt.toIso8601() + QLatin1Char('\t') + document.name +
                          (unavailable.contains(document.id) ? QStringLiteral("\tunavailable") : QString()));
        }
    } else if (command == QLatin1String("read")) {
        expectArguments(words, 2);
        const quorvel::SecretBytes plaintext = runToEnd(repository.readPdf(words[0]));
        // view() points into plaintext, which therefore has to stay alive until the file is
        // written.
        writeNewFile(words[1], plaintext.view());
        appprobe::fact(QStringLiteral("bytes"), QString::number(plaintext.size()));
    } else if (command == QLatin1String("rename")) {
        expectArguments(words, 2);
        runToEnd(repository.renameDocument(words[0], words[1]));
    } else if (command == QLatin1String("move")) {
        expectArguments(words, 2);
        runToEnd(repository.moveDocument(words[0], folderArgument(words[1])));
    } else if (command == QLatin1String("delete")) {
        expectArguments(words, 1);
        const quorvel::VaultDocumentRemovalResult result = runToEnd(repository.deleteDocument(words[0]));
        // The deletion itself went through, so a failed clean-up is a printed fact and the exit
        // status stays 0. A script has to read the output to notice it.
        if (result.cleanupFailed) appprobe::fact(QStringLiteral("cleanup"), QStringLiteral("failed"));
    } else if (command == QLatin1String("mkdir")) {
        expectArguments(words, 1);
        appprobe::out(runToEnd(repository.createFolder(words[0])).id);
    } else if (command == QLatin1String("move-in-folder")) {
        expectArguments(words, 2);
        // The transfer works on a reference to this library, so the pointer must outlive
        // runToEnd().
        auto library = openLibrary(words[0]);
        const quorvel::LibraryFolderVaultTransferResult result = runToEnd(
            quorvel::LibraryFolderVaultTransfer::transfer({}, std::nullopt, *library, words[1], repository));
        appprobe::fact(QStringLiteral("moved"), result.moved ? QStringLiteral("yes") : QStringLiteral("no"));
        if (result.cleanupFailed) appprobe::fact(QStringLiteral("cleanup"), QStringLiteral("failed"));
        if (result.syncPending) appprobe::fact(QStringLiteral("sync"), QStringLiteral("pending"));
    } else if (command == QLatin1String("move-out")) {
        // The order is the reverse of move-in-folder: here the document's id comes first and the
        // library's root second.
        expectArguments(words, 2);
        auto library = openLibrary(words[1]);
        const quorvel::VaultDocumentLibraryTransferResult result = runToEnd(
            quorvel::VaultDocumentLibraryTransfer::transfer({}, std::nullopt, words[0], *library, repository));
        // "moved: no" also ends with status 0, so the line, not the exit code, tells whether the
        // document moved.
        appprobe::fact(QStringLiteral("moved"), result.moved ? QStringLiteral("yes") : QStringLiteral("no"));
    } else if (command == QLatin1String("capture")) {
        expectArguments(words, 1);
        const quorvel::VaultEncryptedSyncCapture capture = runToEnd(repository.captureEncryptedSyncState());
        // The capture is complete in memory before the first file is created.
        writeCapture(words[0], capture);
        appprobe::fact(QStringLiteral("objects"), QString::number(capture.objects.size()));
        appprobe::fact(QStringLiteral("fingerprint"), capture.fingerprint);
    } else if (command == QLatin1String("merge")) {
        expectArguments(words, 1);
        // The snapshot is read in full before the merge is called, so an unreadable file ends the
        // command with the Vault's contents not yet touched by it.
        const quorvel::VaultMergeResult result =
            runToEnd(repository.mergeEncryptedObjectsWithReport(readSnapshot(words[0])));
        appprobe::fact(QStringLiteral("merge"), result.committed ? QStringLiteral("committed") : QStringLiteral("unchanged"));
        // Asked for after the merge, so it describes the state the merge left.
        appprobe::fact(QStringLiteral("fingerprint"), runToEnd(repository.currentSyncStateFingerprint()));
    }
    // The branches fall through to this call instead of returning; a new branch should do the
    // same, or it would skip the lock.
    repository.lock();
    return 0;
}

const appprobe::Registration kVault{
    "vault",
    "vault --root DIR create|import FILE|list|read ID OUT|rename ID NAME|move ID FOLDER|-|delete ID|mkdir NAME|"
    "move-in-folder LIBRARY_ROOT FOLDER_ID|move-out ID LIBRARY_ROOT|capture OUT_DIR|merge IN_DIR"
    "   the Vault under DIR; the PIN on standard input",
    run};

}  // namespace
