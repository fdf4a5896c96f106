/*
 * Checks what loading a library does with the state it finds on disk: healthy, half written,
 * damaged or from another version. The main part is a table in which each case prepares a
 * directory, names the documents, notice and files expected after the load, and is then loaded a
 * second time to prove that the repair is complete. Separate tests cover the mark kept after a
 * load from the backup index, and the loads that must stop with an error. They share a few fixed
 * documents, whose files are written only where a case needs them.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/data/document_repository.h"
#include "app/data/library_scan.h"
#include "tests/app/data/library_fixture.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::documentFor;
using testing::LibraryDisk;
using testing::sha256Hex;

QString idOf(const char* label) { return sha256Hex(testing::documentBytes(QString::fromLatin1(label))); }
// The path relative to the library root, in the form LibraryDisk takes and lists.
QString fileOf(const char* label) { return QStringLiteral("documents/") + idOf(label) + QStringLiteral(".pdf"); }

// The last argument makes "dos" the more recently opened of the two, which is why the cases expect
// "Dos.pdf" before "Uno.pdf".
const LibraryDocument kUno = documentFor(QStringLiteral("uno"), QStringLiteral("Uno.pdf"), 1);
const LibraryDocument kDos = documentFor(QStringLiteral("dos"), QStringLiteral("Dos.pdf"), 2);
const LibraryFolder kWork(testing::fakeId('c', 32), QStringLiteral("Trabajo"));

// Tells how far the load had to go. In the cases below, afterCrash means that library.json was
// missing or unusable although there was something to recover; pendingDocuments means that the
// index was good but did not match the files.
enum class Notice { none, afterCrash, pendingDocuments };

const QString kAfterCrash =
    QStringLiteral("Se recuperó la biblioteca tras un cierre inesperado. Revisa los documentos y sus nombres.");
const QString kPending = QStringLiteral("Se recuperaron documentos pendientes. Revisa la biblioteca.");

// One state of the disk and what a load must make of it. `about` contains spaces and is shown
// through PrintTo; it is not used as a test name, which may hold only letters, digits and
// underscores.
struct LoadCase {
    const char* about;
    // Runs before a repository exists, so it can leave any state that an earlier run or a crash
    // might have left.
    std::function<void(LibraryDisk&)> prepare;
    QStringList names;          // document names after the load, newest opened first
    int folders;                //
    Notice notice;
    int writtenVersion;         // "version" of library.json afterwards; 0: no index written
    std::function<QStringList()> listing;  // files afterwards (see LibraryDisk::listing)
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.about; }
};

// Lets a case list its files in the order that reads best; the directory listing is compared in
// sorted order.
QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

class LibraryLoad : public ::testing::TestWithParam<LoadCase> {
protected:
    // Accepts every file. These cases are about the index and the file names, so their documents
    // need not be real PDFs.
    static DocumentRepository::PdfValidator validator() {
        return [](QString) -> QCoro::Task<void> { co_return; };
    }
    QTemporaryDir dir_;
};

TEST_P(LibraryLoad, GivesTheRecoveredStateAndNotice) {
    const LoadCase& c = GetParam();
    LibraryDisk disk(dir_.path());
    c.prepare(disk);
    // Read after the case has prepared the disk and before the load, to tell an index left alone
    // from one written again.
    const QByteArray indexBefore = disk.read(QStringLiteral("library.json"));

    DocumentRepository repository(dir_.path(), validator());
    int notifications = 0;
    // Connected before the load, so the announcement made by the load itself is counted.
    QObject::connect(&repository, &DocumentRepository::changed, [&notifications] { ++notifications; });
    testing::runTask(repository.load());

    QStringList names;
    for (const LibraryDocument& document : repository.documents()) names << document.name();
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(repository.folders().size(), c.folders);
    // Exactly one announcement for each load, whether it repaired several things or found nothing
    // at all.
    EXPECT_EQ(notifications, 1);
    switch (c.notice) {
        case Notice::none: EXPECT_EQ(repository.recoveryNotice(), std::nullopt); break;
        case Notice::afterCrash: EXPECT_EQ(repository.recoveryNotice(), kAfterCrash); break;
        case Notice::pendingDocuments: EXPECT_EQ(repository.recoveryNotice(), kPending); break;
    }
    const QByteArray indexAfter = disk.read(QStringLiteral("library.json"));
    // Equal bytes alone would not reveal a rewrite with the same content, but replacing an index
    // leaves library.json.bak beside it, and the listing below would show that.
    if (c.writtenVersion == 0) {
        EXPECT_EQ(indexAfter, indexBefore) << "the index must not be rewritten";
    } else {
        const LibraryIndex written = library_index::parse(indexAfter);
        EXPECT_EQ(written.version, c.writtenVersion);
        // The written index must hold what the repository shows: a dropped entry is gone from the
        // disk too, and an adopted file is listed there.
        EXPECT_EQ(written.documents.size(), c.names.size());
    }
    // The names are compared literally. A name such as "library.json.corrupt-*" is what the
    // listing gives for a damaged file that was set aside, since the end of the real name varies.
    EXPECT_EQ(disk.listing(), sorted(c.listing()));

    // A second load finds nothing left to repair.
    DocumentRepository again(dir_.path(), validator());
    // A fresh repository over the same directory sees only what the first one left on disk. A
    // notice here would mean that the first load reported a repair without saving it.
    testing::runTask(again.load());
    EXPECT_EQ(again.recoveryNotice(), std::nullopt);
    EXPECT_EQ(again.documents(), repository.documents());
}

const QString kIndex = QStringLiteral("library.json");

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryLoad,
    ::testing::Values(
        LoadCase{"new installation", [](LibraryDisk&) {}, {}, 0, Notice::none, 0, [] { return QStringList{}; }},
        LoadCase{"healthy index",
                 [](LibraryDisk& d) {
                     // One document in a folder and one outside it, both with their files, so
                     // there is nothing to repair and the index must stay byte for byte.
                     d.writeIndex(kIndex, {kUno.withFolderId(kWork.id()), kDos}, {kWork});
                     d.writeDocumentFile(QStringLiteral("uno"));
                     d.writeDocumentFile(QStringLiteral("dos"));
                 },
                 {"Dos.pdf", "Uno.pdf"}, 1, Notice::none, 0,
                 [] { return QStringList{kIndex, fileOf("uno"), fileOf("dos")}; }},
        LoadCase{"no index and one orphan file",
                 [](LibraryDisk& d) { d.writeDocumentFile(QStringLiteral("uno")); },
                 {QStringLiteral("Documento recuperado ") + idOf("uno").left(8) + QStringLiteral(".pdf")}, 0,
                 Notice::afterCrash, 3, [] { return QStringList{kIndex, fileOf("uno")}; }},
        LoadCase{"listed document whose file is gone",
                 [](LibraryDisk& d) {
                     // "uno" is listed but its file is never written, so the load drops the entry
                     // and writes the index again. The old index, which still names it, becomes
                     // the backup.
                     d.writeIndex(kIndex, {kUno, kDos});
                     d.writeDocumentFile(QStringLiteral("dos"));
                 },
                 {"Dos.pdf"}, 0, Notice::pendingDocuments, 3,
                 [] { return QStringList{kIndex, QStringLiteral("library.json.bak"), fileOf("dos")}; }},
        LoadCase{"damaged index and a good backup",
                 [](LibraryDisk& d) {
                     // Cut off in the middle of the list, like a write that was interrupted.
                     d.write(kIndex, "{\"version\":3,\"documents\":[");
                     d.writeIndex(QStringLiteral("library.json.bak"), {kUno});
                     d.writeDocumentFile(QStringLiteral("uno"));
                 },
                 {"Uno.pdf"}, 0, Notice::afterCrash, 3,
                 // The mark of a load from the backup stays until sync settles it.
                 [] {
                     // No library.json.bak remains: the damaged index was set aside under another
                     // name, so the rewrite had no index to keep as the new backup.
                     return QStringList{kIndex, QStringLiteral("library.json.corrupt-*"),
                                        QStringLiteral("library.json.from-backup"), fileOf("uno")};
                 }},
        LoadCase{"index that is not UTF-8 and a good backup",
                 [](LibraryDisk& d) {
                     QByteArray text = library_index::serialize({kUno}, {});
                     // The byte 0xFF never occurs in UTF-8, so the text is invalid although its
                     // structure is intact. The escape ends at "o" because that is not a hex
                     // digit; a letter from a to f there would be read as part of it.
                     text.replace("Uno", "U\xffo");
                     d.write(kIndex, text);
                     // Only the backup lists "dos". Its proper name in the result therefore shows
                     // that the backup was used; had the file been adopted as an orphan, it would
                     // be called "Documento recuperado" instead.
                     d.writeIndex(QStringLiteral("library.json.bak"), {kUno, kDos});
                     d.writeDocumentFile(QStringLiteral("uno"));
                     d.writeDocumentFile(QStringLiteral("dos"));
                 },
                 {"Dos.pdf", "Uno.pdf"}, 0, Notice::afterCrash, 3,
                 [] {
                     return QStringList{kIndex, QStringLiteral("library.json.corrupt-*"),
                                        QStringLiteral("library.json.from-backup"), fileOf("uno"), fileOf("dos")};
                 }},
        LoadCase{"only the next file of an interrupted commit",
                 [](LibraryDisk& d) {
                     // The state after a commit stopped between its two renames: the old index has
                     // been moved away and the new one is complete but not yet in place.
                     d.writeIndex(QStringLiteral("library.json.next"), {kUno, kDos});
                     d.writeDocumentFile(QStringLiteral("uno"));
                     d.writeDocumentFile(QStringLiteral("dos"));
                 },
                 {"Dos.pdf", "Uno.pdf"}, 0, Notice::afterCrash, 3,
                 // The next file became the index before the rewrite, and the backup then.
                 [] { return QStringList{kIndex, QStringLiteral("library.json.bak"), fileOf("uno"), fileOf("dos")}; }},
        LoadCase{"leftover next file beside a good index",
                 [](LibraryDisk& d) {
                     d.writeIndex(kIndex, {kUno});
                     // The next file is not needed when library.json is good, so it is neither
                     // read as a fallback nor set aside, and its cut-off content causes no notice.
                     d.write(QStringLiteral("library.json.next"), "{\"version\":3,\"docu");
                     d.writeDocumentFile(QStringLiteral("uno"));
                 },
                 {"Uno.pdf"}, 0, Notice::none, 0,
                 [] { return QStringList{kIndex, QStringLiteral("library.json.next"), fileOf("uno")}; }},
        LoadCase{"every index file damaged",
                 [](LibraryDisk& d) {
                     // Three kinds of damage: text that is not JSON, JSON that is not an object,
                     // and an object without its documents. Each file is set aside under its own
                     // name, and the library is rebuilt from the document files alone.
                     d.write(kIndex, "x");
                     d.write(QStringLiteral("library.json.next"), "[]");
                     d.write(QStringLiteral("library.json.bak"), "{\"version\":3}");
                     d.writeDocumentFile(QStringLiteral("uno"));
                 },
                 {QStringLiteral("Documento recuperado ") + idOf("uno").left(8) + QStringLiteral(".pdf")}, 0,
                 Notice::afterCrash, 3,
                 [] {
                     return QStringList{kIndex, QStringLiteral("library.json.corrupt-*"),
                                        QStringLiteral("library.json.next.corrupt-*"),
                                        QStringLiteral("library.json.bak.corrupt-*"), fileOf("uno")};
                 }},
        LoadCase{"version 2 index",
                 [](LibraryDisk& d) {
                     QByteArray text = library_index::serialize({kUno.withFolderId(kWork.id())}, {kWork});
                     // serialize writes the current version, so the older one is patched into the
                     // text. replace changes nothing when the pattern is not found, so it has to
                     // match the exact spelling of the serializer, without a space after the
                     // colon.
                     text.replace("\"version\":3", "\"version\":2");
                     d.write(kIndex, text);
                     d.writeDocumentFile(QStringLiteral("uno"));
                 },
                 {"Uno.pdf"}, 1, Notice::none, 3,
                 [] { return QStringList{kIndex, QStringLiteral("library.json.bak"), fileOf("uno")}; }},
        LoadCase{"version 1 index with a folders key",
                 [](LibraryDisk& d) {
                     QByteArray text = library_index::serialize({kUno}, {kWork});
                     // The folder is present in the text, yet the case expects none: folders are
                     // not read from a version 1 index, whatever it contains. The upgrade to
                     // version 3 gives no notice, as nothing was lost in a crash.
                     text.replace("\"version\":3", "\"version\":1");
                     d.write(kIndex, text);
                     d.writeDocumentFile(QStringLiteral("uno"));
                 },
                 {"Uno.pdf"}, 0, Notice::none, 3,
                 [] { return QStringList{kIndex, QStringLiteral("library.json.bak"), fileOf("uno")}; }},
        LoadCase{"parked file of a listed document whose own file is gone",
                 [](LibraryDisk& d) {
                     d.writeIndex(kIndex, {kUno});
                     // A file is parked under ".delete-" and its id while its removal is being
                     // committed. The index still lists "uno", so the removal never took effect
                     // and the file goes back to its own name, without a notice and without a new
                     // index.
                     d.writeDocumentFile(QStringLiteral("uno"), QStringLiteral(".delete-") + idOf("uno") + ".pdf");
                 },
                 {"Uno.pdf"}, 0, Notice::none, 0, [] { return QStringList{kIndex, fileOf("uno")}; }},
        LoadCase{"parked files of a committed removal and of a kept file",
                 [](LibraryDisk& d) {
                     // Three parked files and three outcomes. That of "uno" is a leftover because
                     // the document has its own file, and that of "dos" belongs to a removal the
                     // index already reflects, so both are deleted. The third has no valid id in
                     // its name and is left where it is.
                     d.writeIndex(kIndex, {kUno});
                     d.writeDocumentFile(QStringLiteral("uno"));
                     d.writeDocumentFile(QStringLiteral("uno"), QStringLiteral(".delete-") + idOf("uno") + ".pdf");
                     d.writeDocumentFile(QStringLiteral("dos"), QStringLiteral(".delete-") + idOf("dos") + ".pdf");
                     d.writeDocumentFile(QStringLiteral("x"), QStringLiteral(".delete-notanid.pdf"));
                 },
                 {"Uno.pdf"}, 0, Notice::none, 0,
                 [] { return QStringList{kIndex, fileOf("uno"), QStringLiteral("documents/.delete-notanid.pdf")}; }},
        LoadCase{"orphan whose bytes do not hash to its name",
                 [](LibraryDisk& d) {
                     d.writeIndex(kIndex, {kUno});
                     d.writeDocumentFile(QStringLiteral("uno"));
                     // The file is adopted under the id in its name, while its content hash comes
                     // from the bytes. The two differ, which requires version 4. The new name
                     // takes the first eight digits of the id, here "eeeeeeee".
                     d.writeDocumentFile(QStringLiteral("otro"), testing::fakeId('e') + QStringLiteral(".pdf"));
                 },
                 {"Uno.pdf", QStringLiteral("Documento recuperado eeeeeeee.pdf")}, 0, Notice::pendingDocuments, 4,
                 [] {
                     return QStringList{kIndex, QStringLiteral("library.json.bak"), fileOf("uno"),
                                        QStringLiteral("documents/") + testing::fakeId('e') + QStringLiteral(".pdf")};
                 }},
        LoadCase{"staging file, folder and foreign names are left alone",
                 [](LibraryDisk& d) {
                     d.writeIndex(kIndex, {kUno});
                     d.writeDocumentFile(QStringLiteral("uno"));
                     // The name of a staged import, with a time stamp and a random id. It must not
                     // be adopted as a document, since its import never reached the commit.
                     d.writeDocumentFile(QStringLiteral("x"), QStringLiteral(".import-1714560000000000-") +
                                                                  testing::fakeId('d') + QStringLiteral(".pdf"));
                     d.writeDocumentFile(QStringLiteral("y"), QStringLiteral("notas.pdf"));
                     // A directory whose name has the form of a document file. The name alone
                     // would pass for an orphan, so the load has to check that it is a file before
                     // adopting it.
                     QDir().mkpath(d.path(QStringLiteral("documents/") + idOf("dos") + QStringLiteral(".pdf")));
                 },
                 {"Uno.pdf"}, 0, Notice::none, 0,
                 [] {
                     return QStringList{kIndex, fileOf("uno"), fileOf("dos"),
                                        QStringLiteral("documents/.import-1714560000000000-") +
                                            testing::fakeId('d') + QStringLiteral(".pdf"),
                                        QStringLiteral("documents/notas.pdf")};
                 }}));

// Whatever stands where the mark of a load from the backup belongs never keeps the
// library closed: one that is not this program's own small file records no item, so
// every value stays the person's; it is set aside without following a link, and a
// load from the backup writes a proper mark in its place.
// The mark tells field by field which values are still the backup's; a mark written
// by the earlier version, one digest per item, still tells whether the item as a whole
// is untouched.
TEST(LibraryLoadBackupMark, TheMarkTellsEachFieldHeldSinceTheLoad) {
    // Changes the name and nothing else, so a difference in another field cannot come from here.
    const auto renamed = [](const LibraryDocument& d) {
        LibraryDocumentChanges changes;
        changes.name = QStringLiteral("Otro.pdf");
        return d.copyWith(changes);
    };
    struct Case {
        const char* what;
        // Chooses the older form of the mark, with one digest for the whole item in place of one
        // for each field.
        bool earlierMark;
        std::function<LibraryDocument(const LibraryDocument&)> changed;  // the item as it stands when the mark is read
        // The expected answer for each field: true while the value is still the one the backup
        // had, false once it was changed after the load.
        QList<bool> held;                                                // name, folder, favourite
    };
    const std::vector<Case> cases = {
        {"untouched", false, [](const LibraryDocument& d) { return d; }, {true, true, true}},
        {"favourite changed",
         false,
         [](const LibraryDocument& d) {
             LibraryDocumentChanges changes;
             changes.isFavorite = !d.isFavorite();
             return d.copyWith(changes);
         },
         {true, true, false}},
        {"renamed", false, [&](const LibraryDocument& d) { return renamed(d); }, {false, true, true}},
        {"earlier mark, untouched", true, [](const LibraryDocument& d) { return d; }, {true, true, true}},
        {"earlier mark, renamed", true, [&](const LibraryDocument& d) { return renamed(d); }, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        LibraryDisk disk(dir.path());
        // The index gets the item as it stands now, while the mark below is made from kUno as the
        // backup had it. The load compares the two.
        const LibraryDocument now = c.changed(kUno);
        disk.writeIndex(kIndex, {now});
        disk.writeDocumentFile(QStringLiteral("uno"));
        BackupValues values;
        values.documents.insert(kUno.id(), c.earlierMark ? QStringList{backupDigest(kUno)} : backupDigests(kUno));
        QByteArray mark = serializeBackupMark(values);
        if (c.earlierMark) {
            // Written out by hand, because serializeBackupMark gives the present form. Here the
            // value beside the id is a single string and not a list.
            mark = "{\"version\":2,\"documents\":{\"" + kUno.id().toUtf8() + "\":\"" + backupDigest(kUno).toUtf8() +
                   "\"},\"folders\":{}}\n";
        }
        disk.write(QStringLiteral("library.json.from-backup"), mark);

        DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
        testing::runTask(repository.load());
        ASSERT_EQ(repository.documents().size(), 1);
        // The index is healthy and this load did not use a backup. The mark alone carries the fact
        // over from an earlier load.
        EXPECT_TRUE(repository.loadedFromBackup());
        // With one digest for the item there is no telling which field changed, so a rename under
        // the earlier mark gives false for all three; under the present mark only the name turns
        // false.
        EXPECT_EQ(repository.backupFieldsHeld(repository.documents().front()), c.held);
        // The item as a whole counts as the backup's only while no field has changed.
        EXPECT_EQ(repository.holdsBackupValues(repository.documents().front()), !c.held.contains(false));
    }
}

// Puts something unexpected at the mark's name, or at the name it is written through, and loads
// twice with a healthy and with a damaged index. A healthy index must end without a mark, a
// damaged one with a proper mark.
TEST(LibraryLoadBackupMark, AnythingAtTheMarksNameLoadsTheLibrary) {
    struct Kind {
        const char* what;
        std::function<void(LibraryDisk&)> make;
    };
    const QString mark = QStringLiteral("library.json.from-backup");
    const QString next = mark + QStringLiteral(".next");
    // Opening a FIFO for reading blocks until somebody writes to it, so a load that opened one
    // without checking its type would hang here and not fail.
    const std::vector<Kind> kinds = {
        {"FIFO", [&](LibraryDisk& d) { ASSERT_EQ(::mkfifo(d.path(mark).toLocal8Bit().constData(), 0600), 0); }},
        {"directory", [&](LibraryDisk& d) { ASSERT_TRUE(QDir().mkpath(d.path(mark))); }},
        {"symlink to a file",
         [&](LibraryDisk& d) {
             // The target is itself a well-formed mark, so its content gives no reason to refuse
             // it; the link must be noticed as a link.
             d.write(QStringLiteral("elsewhere"), "{\"version\":2,\"documents\":{},\"folders\":{}}\n");
             ASSERT_TRUE(QFile::link(d.path(QStringLiteral("elsewhere")), d.path(mark)));
         }},
        {"dangling symlink",
         [&](LibraryDisk& d) { ASSERT_TRUE(QFile::link(d.path(QStringLiteral("nowhere")), d.path(mark))); }},
        {"10 KB", [&](LibraryDisk& d) { d.write(mark, QByteArray(10 * 1024, 'x')); }},
        {"empty", [&](LibraryDisk& d) { d.write(mark, QByteArray()); }},
        // The name the mark is written through before it is renamed into place.
        {"FIFO at .next",
         [&](LibraryDisk& d) { ASSERT_EQ(::mkfifo(d.path(next).toLocal8Bit().constData(), 0600), 0); }},
        {"directory at .next", [&](LibraryDisk& d) { ASSERT_TRUE(QDir().mkpath(d.path(next))); }},
        {"symlink to a file at .next",
         [&](LibraryDisk& d) {
             d.write(QStringLiteral("elsewhere"), "{\"version\":2,\"documents\":{},\"folders\":{}}\n");
             ASSERT_TRUE(QFile::link(d.path(QStringLiteral("elsewhere")), d.path(next)));
         }},
    };
    for (const Kind& kind : kinds) {
        for (const bool damagedIndex : {false, true}) {
            SCOPED_TRACE(std::string(kind.what) + (damagedIndex ? ", index damaged" : ", index healthy"));
            QTemporaryDir dir;
            LibraryDisk disk(dir.path());
            if (damagedIndex) {
                // The damaged index forces a load from the backup, which has to write a mark. That
                // takes the load through both names that may be occupied.
                disk.write(kIndex, "{\"version\":3,\"documents\":[");
                disk.writeIndex(QStringLiteral("library.json.bak"), {kUno});
            } else {
                disk.writeIndex(kIndex, {kUno});
            }
            disk.writeDocumentFile(QStringLiteral("uno"));
            kind.make(disk);
            // Kept to compare at the end. Writing through the link would replace this content
            // while the link itself still looked the same.
            const QByteArray elsewhere = disk.read(QStringLiteral("elsewhere"));

            // The first run meets the planted object, the second what the first one left. With a
            // damaged index the second run finds a repaired index, so it can report the backup
            // only through the mark written in the first.
            for (int run = 0; run < 2; ++run) {
                DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
                ASSERT_NO_THROW(testing::runTask(repository.load())) << "load " << run;
                ASSERT_EQ(repository.documents().size(), 1);
                // Only a load from the backup records the item; then it holds the
                // backup's values.
                EXPECT_EQ(repository.loadedFromBackup(), damagedIndex);
                EXPECT_EQ(repository.holdsBackupValues(repository.documents().front()), damagedIndex);
            }
            const QFileInfo now(disk.path(mark));
            // Asked separately because exists() and isFile() follow a link: a dangling one would
            // pass for nothing at all, and one to a file would pass for a proper mark.
            EXPECT_FALSE(now.isSymLink());
            EXPECT_EQ(now.exists(), damagedIndex);
            EXPECT_EQ(now.isFile(), damagedIndex);
            EXPECT_EQ(disk.read(QStringLiteral("elsewhere")), elsewhere) << "followed the link";
        }
    }
}

// A newer version is not damage. The load must not pass over it and fall back to the older backup,
// because saving afterwards would discard what the newer program wrote.
TEST(LibraryLoadRefusal, AnIndexOfANewerVersionStopsTheLoadAndChangesNothing) {
    QTemporaryDir dir;
    LibraryDisk disk(dir.path());
    QByteArray text = library_index::serialize({kUno}, {});
    text.replace("\"version\":3", "\"version\":5");
    // The index is unusable, so the load goes on to the next file, and that is where it meets
    // version 5. A good backup and an orphan file are there as well, to show that neither is
    // touched once the load has stopped.
    disk.write(QStringLiteral("library.json"), "not json");
    disk.write(QStringLiteral("library.json.next"), text);
    disk.writeIndex(QStringLiteral("library.json.bak"), {kUno});
    disk.writeDocumentFile(QStringLiteral("dos"));
    const QStringList before = disk.listing();

    DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
    try {
        testing::runTask(repository.load());
        // Reached only if load() returns. FAIL records the failure and leaves the test; it throws
        // nothing that the handler below could catch.
        FAIL() << "loaded";
    } catch (const UnsupportedError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Versión de biblioteca desconocida"));
    }
    // The broken library.json has not been set aside either: no repair may begin before every
    // index file that is read has proved to be of a known version.
    EXPECT_EQ(disk.listing(), before);
    EXPECT_EQ(disk.read(QStringLiteral("library.json")), QByteArray("not json"));
}

TEST(LibraryLoadRefusal, AFolderThatCannotBeMadeStopsTheLoadWithTheFileSystemError) {
    QTemporaryDir dir;
    LibraryDisk disk(dir.path());
    // An empty but valid index, so the blocked folder is the only thing that can stop this load.
    disk.writeIndex(QStringLiteral("library.json"), {});
    // A file where the folder "documents" belongs.
    QDir(disk.documents()).removeRecursively();
    disk.write(QStringLiteral("documents"), "a file, not a folder");
    DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
    EXPECT_THROW(testing::runTask(repository.load()), FileSystemError);
}

TEST(LibraryLoadRefusal, AnIndexThatCannotBeReadStopsTheLoadAndIsNotSetAside) {
    QTemporaryDir dir;
    LibraryDisk disk(dir.path());
    // A usable backup is waiting, so a load that took the unreadable index for a damaged one would
    // succeed and the test would notice.
    disk.writeIndex(QStringLiteral("library.json.bak"), {});
    // A directory named like the index is skipped; a folder named like the next file
    // is too. Reading fails only for a file that exists and cannot be read: simulate
    // it with a file system whose reads fail.
    class UnreadableIndex final : public FileSystem {
    public:
        explicit UnreadableIndex(std::shared_ptr<FileSystem> disk) : disk_(std::move(disk)) {}
        // Claims that the index exists although the disk has none. The suffix matches library.json
        // but not library.json.bak or library.json.next, which go to the real disk.
        bool isFile(const QString& p) override { return p.endsWith(QStringLiteral("library.json")) || disk_->isFile(p); }
        bool isDirectory(const QString& p) override { return disk_->isDirectory(p); }
        QByteArray readFile(const QString& p) override {
            // Permission denied says nothing about the content, unlike a parse error: the index
            // may be perfectly good and readable the next time.
            if (p.endsWith(QStringLiteral("library.json"))) throw FileSystemError(QStringLiteral("x"), p, EACCES);
            return disk_->readFile(p);
        }
        void readFileChunks(const QString& p, const std::function<void(QByteArrayView)>& s) override {
            disk_->readFileChunks(p, s);
        }
        std::vector<DirectoryEntry> listDirectory(const QString& p) override { return disk_->listDirectory(p); }
        std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& p) override {
            return disk_->lastModifiedMicrosecondsSinceEpoch(p);
        }
        void createDirectories(const QString& p) override { disk_->createDirectories(p); }
        void writeFile(const QString& p, QByteArrayView b) override { disk_->writeFile(p, b); }
        void flushFile(const QString& p) override { disk_->flushFile(p); }
        void flushDirectory(const QString& p) override { disk_->flushDirectory(p); }
        void rename(const QString& a, const QString& b) override { disk_->rename(a, b); }
        void renameNoReplace(const QString& a, const QString& b) override { disk_->renameNoReplace(a, b); }
        void removeFile(const QString& p) override { disk_->removeFile(p); }
        std::optional<FileStatus> status(const QString& p) override { return disk_->status(p); }
        std::unique_ptr<FileWriter> createFile(const QString& p) override { return disk_->createFile(p); }

    private:
        std::shared_ptr<FileSystem> disk_;
    };
    DocumentRepository::Options options;
    options.fileSystem = std::make_shared<UnreadableIndex>(localFileSystem());
    DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; }, options);
    try {
        testing::runTask(repository.load());
        FAIL() << "loaded";
    } catch (const FileSystemError& error) {
        // The error code must arrive as it was thrown, which shows that the load passed the error
        // on and did not turn it into a recovery.
        EXPECT_EQ(error.osError(), EACCES);
    }
    // The backup was neither used up nor renamed, so a later load can still fall back to it.
    EXPECT_TRUE(disk.exists(QStringLiteral("library.json.bak")));
}

}  // namespace
}  // namespace quorvel
