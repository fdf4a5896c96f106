#pragma once
// Taking a decrypted Vault document out of the Vault: share it, print it, or save a
// copy where the user chooses. The Vault page and the Vault editor page call it with
// plaintext they own; it never changes nor keeps their bytes.
//
// Every operation works on its own copy of the bytes and zero-fills that copy on
// every path. Plaintext reaches the disk only
//   - for a share: one file in a new private folder "pdf-quorvel-vault-share-…" of
//     the application's temporary directory. A copy handed to another program (it
//     reads the file after the call returns) stays until the next share, the Vault
//     locking, the program's end or its next start clears it; otherwise the folder
//     is wiped and removed at once;
//   - for a saved copy: the file the user named, written only while `isStillAllowed`
//     says the Vault still shows the document, deleted again when it stops saying so.
//
// A task copies what it needs when it starts: the actions object may go away while
// a dialog is open. All calls run on the event loop; file work runs in workers.
//
//     VaultPdfActions actions(VaultPdfActions::defaultCollaborators(this, dialogs, sheet, printer));
//     auto saving = actions.saveCopy(bytes.view(), isStillAllowed, name);
//     const std::optional<QString> saved = co_await saving;

#include <QByteArrayView>
#include <QCoroTask>
#include <QRect>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/errors.h"
#include "app/platform/share_sheet.h"
#include "pdf_objects/bytes.h"

class QWidget;

namespace quorvel {

class FileDialogs;
class Printer;

// Deleting a private share folder failed: the plaintext may still be on disk; the
// next clean-up tries again.
class VaultShareCleanupException : public AppError {
public:
    VaultShareCleanupException();
};

// The file chosen for a copy already exists; it was left untouched.
class VaultCopyAlreadyExistsException : public AppError {
public:
    VaultCopyAlreadyExistsException();
};

enum class VaultPdfPlatform { linux, macOS, windows };

class VaultPdfActions {
public:
    // A rectangle in global logical pixels of the control pressed, to anchor a sheet.
    using Origin = std::optional<QRect>;
    using Share = std::function<QCoro::Task<ShareResult>(QString path, Origin origin)>;
    using PickSaveLocation = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
    using TemporaryDirectory = std::function<QString()>;
    // The print sheet: bytes (zero-filled by the actions once the task ends; the
    // printer makes its own copy), landscape, job name, whether the bytes are A4
    // sheets already; true when the job was sent.
    using Print = std::function<QCoro::Task<bool>(std::shared_ptr<const pdf::Bytes> bytes, bool landscape, QString name,
                                                  bool a4)>;
    using StillAllowed = std::function<bool()>;

    struct Collaborators {
        VaultPdfPlatform platform = VaultPdfPlatform::linux;
        Share share;
        PickSaveLocation pickSaveLocation;
        TemporaryDirectory temporaryDirectory;
        Print print;
    };

    explicit VaultPdfActions(Collaborators collaborators);

    // The desktop's: the share sheet with the one file, the save dialog with the
    // "PDF" type, the private temporary directory, the reader's A4 printer. Dialogs
    // open over `parent` while it lives.
    static Collaborators defaultCollaborators(QWidget* parent, std::shared_ptr<FileDialogs> dialogs,
                                              std::shared_ptr<ShareSheet> shareSheet, std::shared_ptr<Printer> printer);

    // Removes the share folders an earlier share or run left behind (not those in
    // use); a folder that cannot be removed is left for the next time.
    QCoro::Task<void> cleanupStaleCopies() const;

    // The same at once, blocking, for the moments plaintext must not outlive: the
    // Vault locking and the program ending (the receiving program has had its time).
    // Folders of a share still in progress stay. Returns how many were removed;
    // failures are left for the next clean-up. `directory` is the private temporary
    // directory, the platform's when empty.
    static int wipeStaleShareCopiesNow(const QString& directory = {});

    // Shares one file named safePdfFilename(name); returns what the sheet reported.
    // A folder that cannot be removed afterwards: VaultShareCleanupException.
    QCoro::Task<ShareResult> sharePdf(QByteArrayView bytes, QString name, Origin origin) const;

    // Prints on A4 (the pages fitted first unless `a4`); true when the job was sent.
    QCoro::Task<bool> printPdf(QByteArrayView bytes, bool landscape, QString name, bool a4 = false) const;

    // The saved path, or none when the user cancelled or `isStillAllowed` stopped
    // answering true. A name not ending in ".pdf": FormatError "Elegí un nombre
    // terminado en .pdf."; an existing file: VaultCopyAlreadyExistsException.
    QCoro::Task<std::optional<QString>> saveCopy(QByteArrayView bytes, StillAllowed isStillAllowed,
                                                 QString name) const;

    // The share folders in use by this process, which no clean-up removes.
    static const QSet<QString>& _activeShareDirectories();

    static inline const char* const kSharePrefix = "pdf-quorvel-vault-share-";

private:
    Collaborators collaborators_;
};

}  // namespace quorvel
