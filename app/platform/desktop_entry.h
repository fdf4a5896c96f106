#pragma once
// This program's desktop entry for the current user, and making it the desktop's
// default application for PDF files, as scripts/install-desktop-file.sh and
// `xdg-mime default` do by hand.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace quorvel {

// `$XDG_DATA_HOME/applications/tovrin_pdf.desktop` (default `~/.local/share/…`).
QString userDesktopEntryPath();

// The entry's text for the program at `program` (an absolute path), its Exec key
// quoted as the desktop entry rules ask.
QByteArray desktopEntryText(const QString& program);

// Writes the entry through a new sibling renamed over it (0644). Throws
// FileSystemError.
void installDesktopEntry(const QString& program);

// Installs the entry for `program`, makes it the user's default application for
// application/pdf with `xdg-mime default` and reads the association back: true only
// when the desktop now answers this program. Fails (StateError) when xdg-mime cannot
// be run or fails.
QCoro::Task<bool> makeDefaultPdfApplication(QString program);

}  // namespace quorvel
