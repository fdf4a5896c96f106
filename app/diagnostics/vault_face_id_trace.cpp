#include "app/diagnostics/vault_face_id_trace.h"

#include <QFile>
#include <cerrno>
#include <unistd.h>

namespace quorvel {

VaultFaceIdTrace::VaultFaceIdTrace(QString directory) : _directory(std::move(directory)) {}

void VaultFaceIdTrace::removeStoredTracesIfDisabled() const {
    for (const QString& name : {kTraceFileName, kPreviousTraceFileName}) {
        // unlink removes a link itself, never what it points to.
        const QByteArray path = QFile::encodeName(_directory + QLatin1Char('/') + name);
        (void)::unlink(path.constData());
    }
}

}  // namespace quorvel
