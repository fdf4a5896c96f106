#pragma once
// Building library folders on disk for the library tests.

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "tests/app/test_support.h"

#include "app/core/file_system.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/data/library_index.h"

namespace quorvel::testing {

// A made-up id of the given length from one repeated hex digit: "aaa…".
inline QString fakeId(char digit, int length = 64) { return QString(length, QLatin1Char(digit)); }

// Bytes of a small document; its id is their SHA-256.
inline QByteArray documentBytes(const QString& label) {
    return QByteArray("%PDF-1.4\n% ") + label.toUtf8() + "\n%%EOF\n";
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline DateTime at(int day, int hour = 12) { return DateTime::local(2024, 5, day, hour, 30, 0, 250000); }

// A document whose id is the hash of documentBytes(label).
inline LibraryDocument documentFor(const QString& label, const QString& name, int day,
                                   std::optional<QString> folderId = std::nullopt) {
    const QString id = sha256Hex(documentBytes(label));
    return LibraryDocument(id, id, name, at(day), at(day, 13), false, std::move(folderId), true);
}

// A library root on disk, written with plain file calls.
class LibraryDisk {
public:
    explicit LibraryDisk(QString root) : root_(std::move(root)) { QDir().mkpath(documents()); }

    const QString& root() const { return root_; }
    QString documents() const { return root_ + QStringLiteral("/documents"); }
    QString path(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }

    void write(const QString& relative, const QByteArray& bytes) const {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << relative.toStdString();
        file.write(bytes);
        file.close();
        // A fixed time, so documents adopted from orphan files compare equal across runs.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1714560000), QFileDevice::FileModificationTime);
    }

    void writeIndex(const QString& name, const QList<LibraryDocument>& documents,
                    const QList<LibraryFolder>& folders = {}) const {
        write(name, library_index::serialize(documents, folders));
    }

    // The file of a document made by documentFor(label, ...).
    void writeDocumentFile(const QString& label, const QString& fileName = {}) const {
        const QByteArray bytes = documentBytes(label);
        write(QStringLiteral("documents/") + (fileName.isEmpty() ? sha256Hex(bytes) + QStringLiteral(".pdf") : fileName),
              bytes);
    }

    QByteArray read(const QString& relative) const {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(path(relative)); }

    // Entry names of the root and of "documents" ("documents/NAME"), sorted, with the
    // time stamp of set-aside files replaced by "*".
    QStringList listing() const {
        QStringList names;
        for (const QString& name : QDir(root_).entryList(QDir::Files | QDir::Hidden)) names << stamped(name);
        for (const QString& name : QDir(documents()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            names << QStringLiteral("documents/") + stamped(name);
        }
        names.sort();
        return names;
    }

private:
    static QString stamped(const QString& name) {
        const qsizetype at = name.indexOf(QStringLiteral(".corrupt-"));
        return at < 0 ? name : name.left(at) + QStringLiteral(".corrupt-*");
    }

    QString root_;
};

}  // namespace quorvel::testing
