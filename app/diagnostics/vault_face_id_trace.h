#pragma once
// Diagnostic trace files of the Vault's Face ID unlock that earlier runs may have
// left in a directory. This build writes no traces; start-up removes leftovers.

#include <QString>

namespace quorvel {

class VaultFaceIdTrace {
public:
    static inline const QString kTraceFileName = QStringLiteral("vault-faceid-trace.log");
    static inline const QString kPreviousTraceFileName = QStringLiteral("vault-faceid-trace.previous.log");

    explicit VaultFaceIdTrace(QString directory);

    // Deletes both trace files when present; never fails (a file that cannot be
    // deleted is left, and the other one is still tried).
    void removeStoredTracesIfDisabled() const;

    const QString& directory() const { return _directory; }

private:
    QString _directory;
};

}  // namespace quorvel
