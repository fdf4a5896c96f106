#include "app/platform/working_folders.h"

#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/platform/macos_document_open.h"
#include "app/platform/temporary_directory.h"

namespace quorvel {

const QStringList& workingFolderPrefixes() {
    static const QStringList prefixes = {
        QStringLiteral("pdfquorvel-solo-ver-"),           // view-only previews (their own lock decides)
        QStringLiteral("pdfquorvel-scan-"),               // scans from the library
        QStringLiteral("calvenore-unir-"),                // merges from the library
        QStringLiteral("calvenore-paginas-"),             // merged chosen pages
        QStringLiteral("calvenore-imagen-a-pdf-"),        // images to PDF from the library
        QStringLiteral("calvenore-borrador-"),            // reader drafts
        QStringLiteral("calvenore-anotado-"),             // annotated copies
        QStringLiteral("calvenore-page-"),                // page copies of the page tools
        QStringLiteral("calvenore-split-"),               // split halves
        QStringLiteral("calvenore-convertir-"),           // PDF to Word and Excel
        QStringLiteral("calvenore-imagenes-"),            // page images
        QStringLiteral("pdf-quorvel-imagen-a-pdf-"),      // images to PDF in the reader
        QStringLiteral("pdf-quorvel-office-a-pdf-"),      // Word to PDF
        QStringLiteral("pdf-quorvel-word-"),              // Word conversion jobs
        QStringLiteral("pdf-quorvel-share-"),             // shared copies (kept until the next start)
        QStringLiteral("pdf-quorvel-print-"),             // sheets handed to the printer
        QStringLiteral("pdf-quorvel-vault-share-"),       // Vault plaintext handed to a share
        QStringLiteral("pdf-quorvel-vault-conversion-"),  // Vault plaintext being converted
        QStringLiteral("quorvel-library-"),               // library copies for the cloud
    };
    return prefixes;
}

WorkingFoldersClaim WorkingFoldersClaim::startAndClearStale() {
    WorkingFoldersClaim claim;
    QString directory;
    try {
        directory = getAppTemporaryDirectory();
    } catch (...) {
        return claim;
    }
    const QByteArray path = QFile::encodeName(directory + QStringLiteral("/.instances.lock"));
    claim.fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a process alone on the temporary directory may remove working folders of
    // the kinds that carry no lock of their own.
    const bool alone = claim.fd_ >= 0 && ::flock(claim.fd_, LOCK_EX | LOCK_NB) == 0;
    try {
        if (alone) {
            claim.removed_ = clearStaleWorkingEntries(workingFolderPrefixes(), [](const QString& entry) {
                return isViewOnlyPreviewFolder(entry) && previewFolderIsHeld(entry);
            });
            claim.clearedAll_ = true;
            claim.removed_ += clearStaleWorkingEntriesIn(getAppStagingDirectory(),
                                                         {QString::fromLatin1(kPreviewFolderPrefix)}, previewFolderIsHeld);
        } else {
            claim.removed_ = clearStalePreviewFolders();
        }
    } catch (...) {
        // Best effort: a start never fails over its clean-up.
    }
    if (claim.fd_ >= 0) ::flock(claim.fd_, LOCK_SH);
    return claim;
}

WorkingFoldersClaim::WorkingFoldersClaim(WorkingFoldersClaim&& other) noexcept
    : fd_(other.fd_), removed_(other.removed_), clearedAll_(other.clearedAll_) {
    other.fd_ = -1;
}

WorkingFoldersClaim::~WorkingFoldersClaim() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvel
