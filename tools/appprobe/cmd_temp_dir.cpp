// temp-dir: where the application keeps its working files, and the clean-up of stale
// working folders for given prefixes.

#include "app/platform/temporary_directory.h"
#include "command.h"

namespace {

int run(const QStringList& args) {
    if (args.isEmpty()) {
        appprobe::fact(QStringLiteral("directory"), quorvel::getAppTemporaryDirectory());
        return 0;
    }
    if (args[0] != QLatin1String("--clear") || args.size() < 2) throw appprobe::UsageError("expected --clear PREFIX...");
    const int removed = quorvel::clearStaleWorkingEntries(args.mid(1), {});
    appprobe::fact(QStringLiteral("removed"), QString::number(removed));
    return 0;
}

const appprobe::Registration kTempDir{"temp-dir",
                                      "temp-dir [--clear PREFIX...]   the private temporary folder; removes working folders of the prefixes",
                                      run};

}  // namespace
