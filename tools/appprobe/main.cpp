// appprobe: the command-line window into the application services.

#include <QByteArray>
#include <QGuiApplication>
#include <QLocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/localized_error.h"
#include "command.h"

namespace appprobe {

namespace {

// Registrations are static objects in several source files, and C++ does not fix the order in
// which those are built. A static inside the function is created on the first call, so the map
// exists whichever registration runs first. Being sorted, it also gives the help its alphabetical
// order.
std::map<std::string, Command>& table() {
    static std::map<std::string, Command> commands;
    return commands;
}

void printHelp() {
    std::puts("appprobe COMMAND [ARGS...]: the application services without windows");
    for (const auto& [name, command] : table()) std::printf("  %s\n", command.usage);
}

// One line per failure: what failed, then the sentence the program's windows show for
// it in the system's language, so that a probe tells what a user would read.
void printFailure(const Command& command, const char* what) {
    // Must run inside a catch block: std::current_exception() is null anywhere else.
    const quorvel::AppStrings strings(quorvel::LanguageController::normalize(QLocale::system()));
    const QByteArray text = quorvel::localizedOperationError(strings, std::current_exception()).toUtf8();
    std::fprintf(stderr, "appprobe %s: %s; message: %s\n", command.name, what, text.constData());
}

}  // namespace

// emplace keeps the first entry, so a second command with the same name is ignored silently.
Registration::Registration(const char* name, const char* usage, CommandFunction run, Application application) {
    table().emplace(name, Command{name, usage, run, application});
}

void out(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

void fact(const QString& key, const QString& value) {
    out(key + QStringLiteral(": ") + value);
}

// toLongLong clears ok on overflow as well as on stray characters, so a huge number is refused
// rather than wrapped. With limits 1 and 10, both "12" and "3x" throw.
long long parseInteger(const QString& text, long long minimum, long long maximum, const char* what) {
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    if (!ok || value < minimum || value > maximum) {
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum));
    }
    return value;
}

// Strips every trailing CR and LF, not just one: "1234\r\n" becomes "1234". Line ends inside the
// input stay.
QByteArray readStandardInput() {
    QByteArray bytes;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, static_cast<qsizetype>(read));
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    return bytes;
}

}  // namespace appprobe

int main(int argc, char** argv) {
    // No windows: rendering and fonts work without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Looked up from argv before Qt starts, because the entry decides which application class is
    // built. An unknown command gets the GUI class and is reported further down.
    const auto found = argc >= 2 ? appprobe::table().find(argv[1]) : appprobe::table().end();
    std::unique_ptr<QCoreApplication> application;
    if (found != appprobe::table().end() && found->second.application == appprobe::Application::core)
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QGuiApplication>(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("help")) {
        appprobe::printHelp();
        // A bare call counts as a usage error and exits with 2, while asking for help exits with
        // 0.
        return arguments.size() < 2 ? 2 : 0;
    }
    if (found == appprobe::table().end()) {
        std::fprintf(stderr, "appprobe: unknown command %s (see appprobe --help)\n", argv[1]);
        return 2;
    }
    const appprobe::Command& command = found->second;
    // UsageError derives from std::runtime_error, so its handler has to stand before the one for
    // std::exception; otherwise wrong arguments would exit with 1 and no usage line.
    try {
        // mid(2) drops the program's name and the subcommand.
        const int status = command.run(arguments.mid(2));
        std::fflush(stdout);
        return status;
    } catch (const appprobe::UsageError& error) {
        std::fprintf(stderr, "appprobe %s: %s\nusage: %s\n", command.name, error.what(), command.usage);
        return 2;
    } catch (const quorvel::AppError& error) {
        appprobe::printFailure(command, error.what());
        return 1;
    } catch (const std::exception& error) {
        appprobe::printFailure(command, error.what());
        return 1;
    }
}
