/*
 * Finds the services for a widget by walking up its parents to the nearest scope, and falls back
 * to one desktop set shared by the whole process. A scope fills its gaps from that same set when
 * it is made, so lookups need no merging later.
 */
#include "app/ui/shell/platform_scope.h"

#include <QDir>
#include <QWidget>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/snack_bar.h"

namespace quorvel {

void announcePrintedFile(QWidget* screen, const QString& writtenFile) {
    if (!screen) return;
    SnackBarHost::of(screen).show(
        trArgs(screen, "reader.printedToFile", {{QStringLiteral("path"), QDir::toNativeSeparators(writtenFile)}}));
}

namespace {
const PlatformServices& desktopServices() {
    // Built on the first call and kept until the process ends, because of() hands out references
    // to it.
    static const PlatformServices services = [] {
        PlatformServices made;
        auto dialogs = std::make_shared<DesktopFileDialogs>();
        made.fileDialogs = dialogs;
        // The sheet keeps the dialogs alive through the shared pointer it holds.
        struct SharingWithDialogs final : ShareSheet {
            explicit SharingWithDialogs(std::shared_ptr<FileDialogs> owned) : dialogs(std::move(owned)), sheet(*dialogs) {}
            QCoro::Task<ShareResult> share(QWidget* parent, ShareRequest request) override {
                return sheet.share(parent, std::move(request));
            }
            // Has to stay declared before the sheet: the sheet is constructed from *dialogs, and
            // members are destroyed in reverse order, so the sheet goes first.
            std::shared_ptr<FileDialogs> dialogs;
            DesktopShareSheet sheet;
        };
        made.shareSheet = std::make_shared<SharingWithDialogs>(dialogs);
        made.printer = std::make_shared<DesktopPrinter>(DesktopPrinter::Configure(), QString(), &announcePrintedFile);
        made.clock = &systemClock();
        made.lifecycle = &AppLifecycle::instance();
        return made;
    }();
    return services;
}
}  // namespace

// Returns a copy, so a caller may replace members without touching the shared set; the remaining
// pointers still lead to the same service objects.
PlatformServices PlatformServices::desktop() { return desktopServices(); }

PlatformScope::PlatformScope(PlatformServices services, QWidget& host) : QObject(&host), services_(std::move(services)) {
    setObjectName(QStringLiteral("quorvel.platformScope"));
    // A scope given only file dialogs takes the other four services from the desktop set.
    const PlatformServices& fallback = desktopServices();
    if (!services_.fileDialogs) services_.fileDialogs = fallback.fileDialogs;
    if (!services_.shareSheet) services_.shareSheet = fallback.shareSheet;
    if (!services_.printer) services_.printer = fallback.printer;
    if (!services_.clock) services_.clock = fallback.clock;
    if (!services_.lifecycle) services_.lifecycle = fallback.lifecycle;
}

const PlatformServices& PlatformScope::of(const QWidget* context) {
    for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
        // Only direct children count: a deeper search from an ancestor could find a scope that
        // belongs to a sibling branch. The returned reference is valid only while that scope
        // lives.
        if (auto* scope = widget->findChild<PlatformScope*>(QString(), Qt::FindDirectChildrenOnly)) return scope->services_;
    }
    return desktopServices();
}

}  // namespace quorvel
