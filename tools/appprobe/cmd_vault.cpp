// vault: the Vault store of a data root. The PIN comes from standard input, never
// from the arguments (which other users may see in the process list): `create` sets
// it, every other command unlocks with it. The device record lives in the user's
// secure storage, as the application's does.

#include <QCoroTask>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/secret_bytes.h"
#include "app/core/run_to_end.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_repository.h"
#include "command.h"

namespace {

using quorvel::VaultRepository;
using quorvel::runToEnd;

QString readPin() {
    QByteArray bytes = appprobe::readStandardInput();
    const QString pin = QString::fromUtf8(bytes);
    quorvel::wipeMemory(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return pin;
}

// Opens the Vault or says in one line why not (exit code 1).
void unlock(VaultRepository& repository, const QString& pin) {
    const quorvel::VaultUnlockResult result = runToEnd(repository.unlock(pin));
    switch (result.status) {
        case quorvel::VaultUnlockStatus::success: return;
        case quorvel::VaultUnlockStatus::wrongPin: throw quorvel::StateError(QStringLiteral("PIN incorrecto"));
        case quorvel::VaultUnlockStatus::lockedUntil:
            throw quorvel::StateError(QStringLiteral("Demasiados intentos; bloqueada hasta ") +
                                      result.lockedUntil->toIso8601());
    }
}

void expectArguments(const QStringList& words, qsizetype count) {
    if (words.size() != count) throw appprobe::UsageError("wrong number of arguments");
}

// "-" and "root" name the Vault's root.
std::optional<QString> folderArgument(const QString& word) {
    if (word == QLatin1String("-") || word == QLatin1String("root")) return std::nullopt;
    return word;
}

void writeNewFile(const QString& path, const quorvel::SecretBytes& bytes) {
    const int fd = quorvel::createExclusiveFile(path);
    try {
        quorvel::writeAll(fd, reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()), path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw quorvel::FileSystemError(QStringLiteral("No se pudo escribir el archivo"), path, errno);
}

int run(const QStringList& args) {
    if (args.size() < 3 || args[0] != QLatin1String("--root")) throw appprobe::UsageError("expected --root DIR COMMAND");
    const QString directory = quorvel::joinPath(args[1], QString::fromLatin1(quorvel::vault::kVaultDirectoryName));
    const QString command = args[2];
    const QStringList words = args.mid(3);
    VaultRepository repository(directory);
    const QString pin = readPin();

    if (command == QLatin1String("create")) {
        expectArguments(words, 0);
        runToEnd(repository.createPin(pin));
        appprobe::fact(QStringLiteral("vault"), repository.vaultId());
        return 0;
    }
    const QStringList known = {QStringLiteral("import"), QStringLiteral("list"),   QStringLiteral("read"),
                               QStringLiteral("rename"), QStringLiteral("move"),   QStringLiteral("delete"),
                               QStringLiteral("mkdir")};
    if (!known.contains(command)) throw appprobe::UsageError("unknown vault command");
    unlock(repository, pin);

    if (command == QLatin1String("import")) {
        expectArguments(words, 1);
        const QString file = words[0];
        const quorvel::VaultDocument document =
            runToEnd(repository.importPdf(file, std::nullopt, QFileInfo(file).fileName()));
        appprobe::out(document.id);
    } else if (command == QLatin1String("list")) {
        expectArguments(words, 0);
        for (const quorvel::VaultDocument& document : repository.documents()) {
            appprobe::out(document.id + QLatin1Char('\t') + document.folderId.value_or(QStringLiteral("-")) +
                          QLatin1Char('\t') + document.createdAt.toIso8601() + QLatin1Char('\t') + document.name);
        }
    } else if (command == QLatin1String("read")) {
        expectArguments(words, 2);
        const quorvel::SecretBytes plaintext = runToEnd(repository.readPdf(words[0]));
        writeNewFile(words[1], plaintext);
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
        if (result.cleanupFailed) appprobe::fact(QStringLiteral("cleanup"), QStringLiteral("failed"));
    } else if (command == QLatin1String("mkdir")) {
        expectArguments(words, 1);
        appprobe::out(runToEnd(repository.createFolder(words[0])).id);
    }
    repository.lock();
    return 0;
}

const appprobe::Registration kVault{
    "vault",
    "vault --root DIR create|import FILE|list|read ID OUT|rename ID NAME|move ID FOLDER|-|delete ID|mkdir NAME"
    "   the Vault under DIR; the PIN on standard input",
    run};

}  // namespace
