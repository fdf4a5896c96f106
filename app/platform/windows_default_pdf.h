#pragma once
// Whether this program is the desktop's default PDF application, and the record that
// the first-run question about it is settled ("windows-default-pdf-prompt.json" in
// the data root: {"handled":true}).

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

#include "app/core/clock.h"

namespace quorvel {

class HostBridge;

// What the offer's action does on a host: Windows opens its settings page for default
// apps, where the user makes the choice; the Linux desktop sets the association for the
// user itself. The offer's texts and its failure follow the action.
enum class DefaultPdfAction { openWindowsSettings, setDesktopDefault };

constexpr DefaultPdfAction platformDefaultPdfAction() {
#ifdef Q_OS_WIN
    return DefaultPdfAction::openWindowsSettings;
#else
    return DefaultPdfAction::setDesktopDefault;
#endif
}

class WindowsDefaultPdf {
public:
    static constexpr Milliseconds kTimeLimit{5000};
    // Setting the desktop's association runs xdg-mime twice, and reading it back reads
    // every desktop entry of the system: seconds on a loaded machine. Cut at 5 s, the
    // action would be reported as failed ("your reader was not changed") while it goes
    // on and sets the association; its own runs end within 30 s each.
    static constexpr Milliseconds kDesktopActionLimit{60000};

    // Without a bridge the host has no such channel. The clock runs the time limits.
    explicit WindowsDefaultPdf(HostBridge* bridge, Clock& clock = systemClock(),
                               DefaultPdfAction action = platformDefaultPdfAction());

    // True or false; none when the host cannot read the association, has no channel
    // or does not answer within 5 s.
    QCoro::Task<std::optional<bool>> isDefault();
    // Windows: whether a settings page was opened (false on any host failure or after
    // 5 s). The Linux desktop has none: whether this program was made the default PDF
    // application and the desktop now says so (false on any failure or after 60 s).
    QCoro::Task<bool> openSettings();
    DefaultPdfAction action() const { return action_; }
    // Whether the offer's action changes the association itself (no settings page).
    bool setsAssociationItself() const { return action_ == DefaultPdfAction::setDesktopDefault; }

private:
    QPointer<HostBridge> bridge_;
    Clock& clock_;
    DefaultPdfAction action_;
};

class WindowsDefaultPdfPreference {
public:
    static inline const QString kFileName = QStringLiteral("windows-default-pdf-prompt.json");

    // The record lies in `directory` (the data root).
    explicit WindowsDefaultPdfPreference(QString directory);

    QString filePath() const;
    // True only for a JSON object whose "handled" is true; anything else (missing,
    // unreadable, malformed) is false.
    QCoro::Task<bool> wasHandled() const;
    // Writes {"handled":true} through a temporary sibling renamed over the record;
    // a failure removes the sibling and is rethrown (FileSystemError).
    QCoro::Task<void> markHandled() const;

private:
    QString directory_;
};

}  // namespace quorvel
