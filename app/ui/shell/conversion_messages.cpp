#include "app/ui/shell/conversion_messages.h"

#include <QStringList>

#include "app/l10n/app_strings.h"

namespace quorvel {

namespace {

// Pages named briefly enough for one line of the window: runs of pages as ranges
// ("3–7"), the first few of them and how many more.
QString pageList(const QWidget* context, const std::vector<int>& pages) {
    constexpr std::size_t kShown = 5;
    QStringList runs;
    std::size_t more = 0;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t end = i + 1;
        while (end < pages.size() && pages[end] == pages[end - 1] + 1) ++end;
        if (runs.size() < qsizetype(kShown)) {
            runs << (end - i == 1 ? QString::number(pages[i])
                                  : QStringLiteral("%1–%2").arg(pages[i]).arg(pages[end - 1]));
        } else {
            more += end - i;
        }
        i = end;
    }
    const QString shown = runs.join(QStringLiteral(", "));
    if (more == 0) return shown;
    return trArgs(context, "reader.excelPagesMore",
                  {{QStringLiteral("pages"), shown}, {QStringLiteral("count"), QString::number(more)}});
}

}  // namespace

QString excelWordsLeftOutMessage(const QWidget* context, const std::vector<int>& pages) {
    return trArgs(context, "reader.excelWordsLeftOut", {{QStringLiteral("pages"), pageList(context, pages)}});
}

}  // namespace quorvel
