#pragma once
// appprobe: the command-line window into the application services (rendering,
// conversions, Vault and library operations, backend calls) without windows.
//
// Each subcommand lives in a file of its own and registers itself:
//     static const appprobe::Registration kRender{"render", "render FILE PAGE OUT.png [--dpi N]  ...", run};
// Output is plain text, one fact per line ("key: value"). A failure is one line on
// standard error and a non-zero exit: 1 for a failed operation, 2 for a usage error.

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace appprobe {

// `args` holds the words after the subcommand's name.
using CommandFunction = int (*)(const QStringList& args);

// What the command needs of Qt: most need the GUI application (images, fonts,
// printing); a command that needs only the core one starts faster, which matters
// to the one-page commands compared against other tools.
enum class Application { gui, core };

struct Command {
    const char* name;
    const char* usage;
    CommandFunction run;
    Application application;
};

// Adds a command to the table main() dispatches on; one static object per command file.
class Registration {
public:
    Registration(const char* name, const char* usage, CommandFunction run, Application application = Application::gui);
};

// Thrown for wrong arguments: main() prints the message with the command's usage and
// exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints one line to standard output (UTF-8, newline added).
void out(const QString& line);
// Prints "key: value".
void fact(const QString& key, const QString& value);

// Parses a whole decimal integer in [minimum, maximum] or throws UsageError naming `what`.
long long parseInteger(const QString& text, long long minimum, long long maximum, const char* what);

// Reads the whole of standard input (for secrets such as a PIN, which never travel in
// arguments), without its trailing line end.
QByteArray readStandardInput();

}  // namespace appprobe
