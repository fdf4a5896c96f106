// account: the account service for manual checks, built like the program builds it
// (secure session storage, owner guard, derived passwords), with the credential
// store entries under appprobe's own namespace. Passwords come from standard input,
// one per line.
//
//   appprobe account URL [--key KEY] COMMAND ...   (the key also from QUORVEL_BACKEND_KEY)

#include <QFile>

#include "app/account/account_stack.h"
#include "app/account/profile_photo.h"
#include "app/core/run_to_end.h"
#include "command.h"

namespace {

using namespace quorvel;

// The lines of standard input: passwords, never arguments.
QStringList secretLines(qsizetype count) {
    const QStringList lines = QString::fromUtf8(appprobe::readStandardInput()).split(QLatin1Char('\n'));
    // Too few lines, or an empty one among the first count, is refused before anything is sent.
    // With count 2, the input "old", newline, newline splits into "old" and two empty strings and
    // is rejected. Lines after the first count are ignored.
    if (lines.size() < count || lines.mid(0, count).contains(QString())) {
        throw appprobe::UsageError(count == 1 ? "the password is read from standard input"
                                              : "the current and the new password are read from standard input, one a line");
    }
    return lines.mid(0, count);
}

// Takes the first occurrence of the option and removes it together with its value, so the caller's
// remaining arguments are positional. A repeated option stays in the list and then fails the
// argument count.
std::optional<QString> takeOption(QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    if (at < 0) return std::nullopt;
    if (at + 1 >= args.size()) throw appprobe::UsageError((name + QStringLiteral(" needs a value")).toStdString());
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

// Call this after the options have been taken out. A misspelled option is still in the list then
// and is refused as an extra argument.
void expectArguments(const QStringList& args, qsizetype count) {
    if (args.size() != count) throw appprobe::UsageError("wrong number of arguments");
}

void printAccount(const QuorvelAccountService& service, const std::optional<QuorvelAccount>& account) {
    if (!account) {
        appprobe::fact(QStringLiteral("user"), QStringLiteral("none"));
        return;
    }
    appprobe::fact(QStringLiteral("user"), account->id);
    appprobe::fact(QStringLiteral("email"), account->email);
    appprobe::fact(QStringLiteral("email-confirmed"), account->emailConfirmed ? QStringLiteral("yes") : QStringLiteral("no"));
    appprobe::fact(QStringLiteral("name"), account->displayName.value_or(QStringLiteral("none")));
    appprobe::fact(QStringLiteral("avatar"), account->avatarPath.value_or(QStringLiteral("none")));
    // The scheme comes from the service, not from the account record, which is why this function
    // needs both.
    appprobe::fact(QStringLiteral("scheme"),
                   service.requiresLegacyAccountMigration() ? QStringLiteral("legacy-or-unknown") : QStringLiteral("derived"));
}

// Takes args by value because the branches remove options from it. The commands down to recover
// work without loading the stored session; those after it load it first. Success returns 0, and
// failures leave as exceptions.
int runCommand(QuorvelAccountService& service, const QString& command, QStringList args) {
    if (command == QLatin1String("signup")) {
        const QString name = takeOption(args, QStringLiteral("--name")).value_or(QString());
        expectArguments(args, 1);
        // The argument count is checked before this line reads standard input, so a wrong call
        // fails at once instead of waiting for a password.
        const QuorvelSignUpResult result = runToEnd(service.signUp(name, args[0], secretLines(1)[0]));
        appprobe::fact(QStringLiteral("status"), result.status == QuorvelSignUpStatus::signedIn ? QStringLiteral("signed-in")
                                                                                             : QStringLiteral("check-email"));
        appprobe::fact(QStringLiteral("email"), result.email);
        return 0;
    }
    if (command == QLatin1String("signin")) {
        // The flag may stand anywhere after the command; removing it leaves the email as the
        // single argument.
        const bool legacy = args.removeAll(QStringLiteral("--legacy")) > 0;
        expectArguments(args, 1);
        printAccount(service, runToEnd(service.signIn(args[0], secretLines(1)[0], legacy)));
        return 0;
    }
    if (command == QLatin1String("resend")) {
        expectArguments(args, 1);
        runToEnd(service.resendConfirmation(args[0]));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("sent"));
        return 0;
    }
    if (command == QLatin1String("recover")) {
        // recover EMAIL: asks for a code; recover EMAIL CODE: sets the new password.
        if (args.size() == 1) {
            runToEnd(service.requestPasswordReset(args[0]));
            appprobe::fact(QStringLiteral("status"), QStringLiteral("code-sent"));
            return 0;
        }
        expectArguments(args, 2);
        // Read before the code is verified, so missing input ends the command before the service
        // is contacted.
        const QString next = secretLines(1)[0];
        // The service takes the code first and the email second, the reverse of the command line.
        // Verification must finish before the new password is set, and if it throws, the next call
        // is not reached.
        runToEnd(service.verifyPasswordRecoveryCode(args[1], args[0]));
        runToEnd(service.completePasswordRecovery(next, {}));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("password-set"));
        printAccount(service, service.currentAccount());
        return 0;
    }

    // The rest act on the account of the stored session.
    const std::optional<QuorvelAccount> account = runToEnd(service.loadCurrentAccount());
    if (command == QLatin1String("whoami")) {
        expectArguments(args, 0);
        printAccount(service, account);
        return 0;
    }
    if (command == QLatin1String("signout")) {
        expectArguments(args, 0);
        runToEnd(service.signOut());
        appprobe::fact(QStringLiteral("status"), QStringLiteral("signed-out"));
        return 0;
    }
    if (command == QLatin1String("change-password")) {
        const bool migrate = args.removeAll(QStringLiteral("--migrate-legacy")) > 0;
        expectArguments(args, 0);
        // The first line is the current password and the second the new one, in the order
        // changePassword receives them.
        const QStringList passwords = secretLines(2);
        ChangePasswordOptions options;
        options.migrateLegacyAccount = migrate;
        runToEnd(service.changePassword(passwords[0], passwords[1], options));
        appprobe::fact(QStringLiteral("status"), QStringLiteral("password-changed"));
        return 0;
    }
    if (command == QLatin1String("name")) {
        expectArguments(args, 1);
        printAccount(service, runToEnd(service.updateDisplayName(args[0])));
        return 0;
    }
    if (command == QLatin1String("photo")) {
        expectArguments(args, 1);
        QFile file(args[0]);
        if (!file.open(QIODevice::ReadOnly)) throw appprobe::UsageError("cannot read the photo");
        // Checked before readAll, so an oversized file is not loaded into memory; an empty file is
        // refused too.
        if (file.size() < 1 || file.size() > photo_limits::kMaxInputBytes) throw FormatError(QStringLiteral("Invalid profile photo size."));
        // The prepared bytes are what gets uploaded, and the printed size is theirs, not the
        // file's.
        const QByteArray prepared = prepareProfilePhotoBytes(file.readAll());
        appprobe::fact(QStringLiteral("photo-bytes"), QString::number(prepared.size()));
        printAccount(service, runToEnd(service.uploadProfilePhoto(prepared)));
        return 0;
    }
    if (command == QLatin1String("get-photo")) {
        expectArguments(args, 1);
        const std::optional<QByteArray> photo = runToEnd(service.loadProfilePhoto(false));
        // Having no photo is a normal result: exit code 0 and no output file.
        if (!photo) {
            appprobe::fact(QStringLiteral("photo"), QStringLiteral("none"));
            return 0;
        }
        QFile out(args[0]);
        // NewOnly makes the open fail if the file exists, so nothing is overwritten. The photo is
        // already loaded by now, so a failed download leaves no empty file behind. A short write
        // counts as a failure too.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(*photo) != photo->size()) {
            throw appprobe::UsageError("cannot write the photo (the file must not exist)");
        }
        appprobe::fact(QStringLiteral("photo-bytes"), QString::number(photo->size()));
        return 0;
    }
    // Unknown names are noticed only here, after the stored session has been loaded.
    throw appprobe::UsageError("unknown account command");
}

int run(const QStringList& arguments) {
    QStringList args = arguments;
    // Taken out first, so --key may come before or after the URL, and args[0] and args[1] are
    // still the URL and the command.
    const std::optional<QString> key = takeOption(args, QStringLiteral("--key"));
    if (args.size() < 2) throw appprobe::UsageError("expected URL and a command");
    // The option wins over the environment. An empty --key value does not fall back to the
    // variable; it is refused on the next line.
    const QString publishableKey = key.value_or(qEnvironmentVariable("QUORVEL_BACKEND_KEY"));
    if (publishableKey.isEmpty()) throw appprobe::UsageError("the publishable key: --key KEY or QUORVEL_BACKEND_KEY");
    // A developer's tool: a loopback stand-in over plain http is accepted.
    QuorvelAccountConfig config(args[0], publishableKey, true);
    AccountStackOptions options;
    options.storage = SecureStorage(QStringLiteral("pdf_quorvel.appprobe"));
    std::unique_ptr<QuorvelAccountService> service = runToEnd(buildAccountStack(std::move(config), options));
    try {
        return runCommand(*service, args[1], args.mid(2));
    } catch (const QuorvelAccountException& error) {
        // Prints the code name and then rethrows the same exception, so the caller still handles
        // the failure. Usage errors are not caught here.
        appprobe::out(QStringLiteral("error-code: ") + accountErrorCodeName(error.code()));
        throw;
    }
}

// run has internal linkage, so the pointer handed over here is how the command becomes reachable
// from outside.
const appprobe::Registration kAccount{
    "account",
    "account URL [--key KEY] signup EMAIL [--name N] | signin EMAIL [--legacy] | resend EMAIL | recover EMAIL [CODE] |\n"
    "          whoami | signout | change-password [--migrate-legacy] | name NAME | photo FILE | get-photo OUT\n"
    "          the account service as the program runs it; passwords on standard input, one a line",
    run};

}  // namespace
