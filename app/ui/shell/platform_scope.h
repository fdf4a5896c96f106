#pragma once
// The desktop services a screen may call (file dialogs, sharing, printing, the clock
// and the life cycle), published to a widget and everything below it. The root
// window installs the desktop's; a test installs scripted ones on its host widget:
//
//     PlatformServices services = PlatformServices::desktop();
//     services.fileDialogs = scripted;           // std::shared_ptr<FileDialogs>
//     new PlatformScope(services, host);         // a child of `host`
//
//     const PlatformServices& platform = PlatformScope::of(this);   // in a screen
//     auto picking = platform.fileDialogs->pickFiles(this, options);

#include <QObject>
#include <memory>

#include "app/core/clock.h"
#include "app/platform/app_lifecycle.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/printer.h"
#include "app/platform/share_sheet.h"

class QWidget;

namespace quorvel {

struct PlatformServices {
    std::shared_ptr<FileDialogs> fileDialogs;
    std::shared_ptr<ShareSheet> shareSheet;
    std::shared_ptr<Printer> printer;
    // Not owned: they live for the whole process (or the test).
    Clock* clock = nullptr;
    AppLifecycle* lifecycle = nullptr;

    // Qt's dialogs, the desktop share chooser, CUPS printing, the system clock and
    // the process's life cycle.
    static PlatformServices desktop();
};

// The desktop printer's word after printing to a file: a passing message on the
// screen's window that says where the file went.
void announcePrintedFile(QWidget* screen, const QString& writtenFile);

class PlatformScope : public QObject {
    Q_OBJECT

public:
    // Becomes a child of the host and lives as long as it. Members left empty are
    // taken from `PlatformServices::desktop()`.
    PlatformScope(PlatformServices services, QWidget& host);

    const PlatformServices& services() const { return services_; }

    // The services of the nearest scope on the widget or above it; the desktop's when
    // there is none.
    static const PlatformServices& of(const QWidget* context);

private:
    PlatformServices services_;
};

}  // namespace quorvel
