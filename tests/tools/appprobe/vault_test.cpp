// appprobe vault against the real Secret Service of a private keyring session
// (scripts/with-keyring.sh; CMake registers that run). Elsewhere the tests skip.

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <map>

#include "app/data/library_index.h"
#include "app/data/library_paths.h"
#include "app/platform/secure_storage.h"
#include "app/vault/vault_repository.h"
#include "tests/app/test_support.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runAppProbe;

const QByteArray kPin = "2468\n";

class VaultProbe : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") != QStringLiteral("inside")) {
            GTEST_SKIP() << "runs inside scripts/with-keyring.sh only";
        }
        forgetDevice();
    }
    void TearDown() override {
        if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") == QStringLiteral("inside")) forgetDevice();
    }

    // One device record per user: each test starts as a new device.
    static void forgetDevice() {
        testing::runTask(SecureStorage().remove(QStringLiteral("pdf_quorvel.vault.device.v1")));
    }

    testing::ProgramRun vault(const QStringList& words, const QByteArray& pin = kPin) const {
        return runAppProbe(QStringList{QStringLiteral("vault"), QStringLiteral("--root"), root_.path()} + words,
                           QProcessEnvironment::systemEnvironment(), pin);
    }

    QString writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(files_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray pdf(qsizetype size, quint32 seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator generator(seed);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        bytes.replace(0, 9, "%PDF-1.7\n");
        return bytes;
    }

    // Ids of the documents `list` prints, one a line.
    QStringList listedIds() const {
        const testing::ProgramRun listed = vault({QStringLiteral("list")});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors.toStdString();
        QStringList ids;
        for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            ids << line.section(QLatin1Char('\t'), 0, 0);
        }
        return ids;
    }

    QTemporaryDir root_;
    QTemporaryDir files_;
};

TEST_F(VaultProbe, KeepsDocumentsUnderThePinFromStandardInput) {
    const testing::ProgramRun created = vault({QStringLiteral("create")});
    ASSERT_EQ(created.exitCode, 0) << created.errors.toStdString();
    EXPECT_TRUE(created.output.startsWith(QStringLiteral("vault: ")));

    const QByteArray bytes = pdf(200000, 7);
    const testing::ProgramRun imported =
        vault({QStringLiteral("import"), writeFile(QStringLiteral("Informe.pdf"), bytes)});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors.toStdString();
    const QString id = imported.output.trimmed();
    EXPECT_EQ(id.size(), 32);
    // Only sealed bytes on disk.
    const QByteArray sealed =
        readFile(root_.filePath(QStringLiteral("vault/documents/") + id + QStringLiteral(".pdf.aead")));
    EXPECT_EQ(sealed.size(), bytes.size() + 32);
    EXPECT_FALSE(sealed.contains(bytes.mid(1000, 64)));

    const testing::ProgramRun folder = vault({QStringLiteral("mkdir"), QStringLiteral("Contratos")});
    ASSERT_EQ(folder.exitCode, 0) << folder.errors.toStdString();
    const QString folderId = folder.output.trimmed();
    EXPECT_EQ(vault({QStringLiteral("move"), id, folderId}).exitCode, 0);
    EXPECT_EQ(vault({QStringLiteral("rename"), id, QStringLiteral("Acta")}).exitCode, 0);
    const QStringList line = vault({QStringLiteral("list")}).output.trimmed().split(QLatin1Char('\t'));
    ASSERT_EQ(line.size(), 4);
    EXPECT_EQ(line[0], id);
    EXPECT_EQ(line[1], folderId);
    EXPECT_EQ(line[3], QStringLiteral("Acta.pdf"));

    const QString out = files_.filePath(QStringLiteral("out.pdf"));
    const testing::ProgramRun read = vault({QStringLiteral("read"), id, out});
    ASSERT_EQ(read.exitCode, 0) << read.errors.toStdString();
    EXPECT_EQ(readFile(out), bytes);
    EXPECT_EQ(vault({QStringLiteral("read"), id, out}).exitCode, 1);  // never over an existing file

    const testing::ProgramRun wrong = vault({QStringLiteral("list")}, "1111\n");
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(wrong.errors.contains(QStringLiteral("PIN incorrecto")));

    EXPECT_EQ(vault({QStringLiteral("delete"), id}).exitCode, 0);
    EXPECT_TRUE(listedIds().isEmpty());
    EXPECT_TRUE(QDir(root_.filePath(QStringLiteral("vault/documents"))).entryList(QDir::Files).isEmpty());
}

// A one-page PDF that the library's check opens; `note` makes its bytes unique.
QByteArray onePagePdf(const QByteArray& note) {
    QByteArray pdf = "%PDF-1.4\n% " + note + "\n";
    QList<qsizetype> offsets;
    const QByteArray objects[] = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>",
    };
    for (int i = 0; i < 3; ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The program keeps the Vault open while appprobe, ignoring the data folder's lock,
// adds a document: the program's next change keeps it listed under its own name
// instead of dropping it from the manifest (to be found again only as a recovered
// document at a later unlock).
TEST_F(VaultProbe, ADocumentAddedWhileTheVaultIsOpenElsewhereOutlivesThatSidesNextChange) {
    ASSERT_EQ(vault({QStringLiteral("create")}).exitCode, 0);
    const testing::ProgramRun first =
        vault({QStringLiteral("import"), writeFile(QStringLiteral("Informe.pdf"), onePagePdf("informe"))});
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
    const QString kept = first.output.trimmed();

    VaultRepository program(root_.filePath(QStringLiteral("vault")));
    ASSERT_EQ(testing::runTask(program.unlock(QString::fromLatin1(kPin.trimmed()))).status, VaultUnlockStatus::success);
    const testing::ProgramRun added =
        vault({QStringLiteral("import"), writeFile(QStringLiteral("Anexo.pdf"), onePagePdf("anexo"))});
    ASSERT_EQ(added.exitCode, 0) << added.errors.toStdString();
    const QString addedId = added.output.trimmed();

    testing::runTask(program.renameDocument(kept, QStringLiteral("Acta")));
    QStringList inProgram;
    for (const VaultDocument& document : program.documents())
        inProgram << document.id + QLatin1Char(' ') + document.name;
    inProgram.sort();
    QStringList expected{kept + QStringLiteral(" Acta.pdf"), addedId + QStringLiteral(" Anexo.pdf")};
    expected.sort();
    EXPECT_EQ(inProgram, expected);
    program.lock();

    const testing::ProgramRun listed = vault({QStringLiteral("list")});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors.toStdString();
    QStringList names;
    for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        names << line.section(QLatin1Char('\t'), 0, 0) + QLatin1Char(' ') + line.section(QLatin1Char('\t'), 3, 3);
    }
    names.sort();
    EXPECT_EQ(names, expected);
}

// A snapshot folder named relative to the working folder merges as the same folder
// named in full does.
TEST_F(VaultProbe, MergesASnapshotNamedByARelativeFolder) {
    ASSERT_EQ(vault({QStringLiteral("create")}).exitCode, 0);
    ASSERT_EQ(
        vault({QStringLiteral("import"), writeFile(QStringLiteral("Informe.pdf"), onePagePdf("informe"))}).exitCode, 0);
    ASSERT_EQ(vault({QStringLiteral("capture"), files_.filePath(QStringLiteral("snapshot"))}).exitCode, 0);
    for (const QString& folder :
         {QStringLiteral("snapshot"), QStringLiteral("./snapshot/"), files_.filePath(QStringLiteral("snapshot"))}) {
        SCOPED_TRACE(folder.toStdString());
        const testing::ProgramRun merged = testing::runProgram(
            QStringLiteral(QUORVEL_APPPROBE),
            {QStringLiteral("vault"), QStringLiteral("--root"), root_.path(), QStringLiteral("merge"), folder},
            QProcessEnvironment::systemEnvironment(), kPin, 300000, files_.path());
        EXPECT_EQ(merged.exitCode, 0) << merged.errors.toStdString();
        EXPECT_TRUE(merged.output.contains(QStringLiteral("merge: unchanged"))) << merged.output.toStdString();
    }
}

// Two data roots with the same Vault (one device's files copied to another root: the
// same device record, the same keys), changed apart, exchange snapshots through
// capture and merge and end with the same records; then a library folder moves into
// the Vault and a document moves back out.
TEST_F(VaultProbe, MergesSnapshotsBetweenTwoCopiesAndMovesDocumentsWithTheLibrary) {
    ASSERT_EQ(vault({QStringLiteral("create")}).exitCode, 0);
    const testing::ProgramRun imported =
        vault({QStringLiteral("import"), writeFile(QStringLiteral("Informe.pdf"), onePagePdf("informe"))});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors.toStdString();
    const QString id = imported.output.trimmed();

    QTemporaryDir otherRoot;
    ASSERT_EQ(testing::runProgram(QStringLiteral("cp"),
                                  {QStringLiteral("-a"), root_.filePath(QStringLiteral("vault")), otherRoot.path()})
                  .exitCode,
              0);
    auto other = [&](const QStringList& words) {
        return runAppProbe(QStringList{QStringLiteral("vault"), QStringLiteral("--root"), otherRoot.path()} + words,
                           QProcessEnvironment::systemEnvironment(), kPin);
    };
    ASSERT_EQ(vault({QStringLiteral("rename"), id, QStringLiteral("Uno")}).exitCode, 0);
    ASSERT_EQ(other({QStringLiteral("rename"), id, QStringLiteral("Dos")}).exitCode, 0);
    ASSERT_EQ(other({QStringLiteral("mkdir"), QStringLiteral("Nueva")}).exitCode, 0);

    const QString snapshotOne = files_.filePath(QStringLiteral("one"));
    const QString snapshotTwo = files_.filePath(QStringLiteral("two"));
    const testing::ProgramRun capturedOne = vault({QStringLiteral("capture"), snapshotOne});
    ASSERT_EQ(capturedOne.exitCode, 0) << capturedOne.errors.toStdString();
    EXPECT_TRUE(capturedOne.output.contains(QStringLiteral("objects: 2")));
    ASSERT_EQ(other({QStringLiteral("capture"), snapshotTwo}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(snapshotOne + QStringLiteral("/documents/") + id + QStringLiteral(".pdf.aead")));
    // A capture never writes over what is there.
    EXPECT_EQ(vault({QStringLiteral("capture"), snapshotOne}).exitCode, 1);

    const testing::ProgramRun mergedOne = vault({QStringLiteral("merge"), snapshotTwo});
    const testing::ProgramRun mergedTwo = other({QStringLiteral("merge"), snapshotOne});
    ASSERT_EQ(mergedOne.exitCode, 0) << mergedOne.errors.toStdString();
    ASSERT_EQ(mergedTwo.exitCode, 0) << mergedTwo.errors.toStdString();
    EXPECT_TRUE(mergedOne.output.contains(QStringLiteral("merge: committed")));
    const QString fingerprint = mergedOne.output.section(QStringLiteral("fingerprint: "), 1).trimmed();
    EXPECT_EQ(fingerprint.size(), 64);
    EXPECT_TRUE(mergedTwo.output.contains(QStringLiteral("fingerprint: ") + fingerprint));
    const QString listedOne = vault({QStringLiteral("list")}).output;
    EXPECT_EQ(listedOne, other({QStringLiteral("list")}).output);
    EXPECT_EQ(listedOne.count(QLatin1Char('\n')), 2);  // the document and its conflict copy
    EXPECT_TRUE(listedOne.contains(QStringLiteral(" (copia en conflicto ")));
    // Nothing new the second time.
    EXPECT_TRUE(vault({QStringLiteral("merge"), snapshotTwo}).output.contains(QStringLiteral("merge: unchanged")));
    // A snapshot with a stray file is refused, and the Vault stays as it was.
    QFile stray(snapshotTwo + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    EXPECT_EQ(vault({QStringLiteral("merge"), snapshotTwo}).exitCode, 1);
    EXPECT_EQ(vault({QStringLiteral("list")}).output, listedOne);

    // A library with one folder tree and a document in it.
    QTemporaryDir libraryRoot;
    const LibraryPaths paths(libraryRoot.path());
    ASSERT_TRUE(QDir().mkpath(paths.documentDirectory));
    const LibraryFolder folder(QString(32, QLatin1Char('a')), QStringLiteral("Contratos"));
    const LibraryFolder child(QString(32, QLatin1Char('b')), QStringLiteral("Firmados"), folder.id());
    const QByteArray contract = onePagePdf("contrato");
    const QString contractId = sha256Hex(contract);
    const DateTime importedAt = DateTime::utc(2024, 3, 4, 5, 6, 7, 0);
    const LibraryDocument document(contractId, contractId, QStringLiteral("Contrato.pdf"), importedAt, importedAt,
                                   false, child.id());
    {
        QFile index(paths.indexFile);
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(library_index::serialize({document}, {folder, child}));
        QFile file(paths.documentFile(contractId));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contract);
    }
    const testing::ProgramRun movedIn = vault({QStringLiteral("move-in-folder"), libraryRoot.path(), folder.id()});
    ASSERT_EQ(movedIn.exitCode, 0) << movedIn.errors.toStdString();
    EXPECT_TRUE(movedIn.output.contains(QStringLiteral("moved: yes")));
    EXPECT_FALSE(QFile::exists(paths.documentFile(contractId)));
    EXPECT_TRUE(library_index::parse(readFile(paths.indexFile)).documents.isEmpty());
    QString movedId;
    for (const QString& line : vault({QStringLiteral("list")}).output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QStringLiteral("\tContrato.pdf"))) movedId = line.section(QLatin1Char('\t'), 0, 0);
    }
    ASSERT_FALSE(movedId.isEmpty());

    const testing::ProgramRun movedOut = vault({QStringLiteral("move-out"), movedId, libraryRoot.path()});
    ASSERT_EQ(movedOut.exitCode, 0) << movedOut.errors.toStdString();
    EXPECT_TRUE(movedOut.output.contains(QStringLiteral("moved: yes")));
    EXPECT_FALSE(vault({QStringLiteral("list")}).output.contains(movedId));
    const LibraryIndex after = library_index::parse(readFile(paths.indexFile));
    ASSERT_EQ(after.documents.size(), 1);
    EXPECT_EQ(after.documents[0].name(), QStringLiteral("Contrato.pdf"));
    EXPECT_EQ(readFile(paths.documentFile(after.documents[0].id())), contract);
}

// Imports killed with SIGKILL at random moments: every later run opens the Vault,
// and every import that printed its id is listed and reads back byte for byte.
// QUORVEL_VAULT_KILL_RUNS sets the number of runs (a handful by default, for CI).
TEST_F(VaultProbe, SurvivesImportsKilledAtAnyMoment) {
    const int runs = qEnvironmentVariableIsSet("QUORVEL_VAULT_KILL_RUNS")
                         ? qEnvironmentVariableIntValue("QUORVEL_VAULT_KILL_RUNS")
                         : 5;
    const quint32 seed = QRandomGenerator::system()->generate();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    ASSERT_EQ(vault({QStringLiteral("create")}).exitCode, 0);

    const auto startImport = [&](QProcess& process, const QString& file) {
        process.start(QStringLiteral(QUORVEL_APPPROBE), {QStringLiteral("vault"), QStringLiteral("--root"),
                                                         root_.path(), QStringLiteral("import"), file});
        EXPECT_TRUE(process.waitForStarted());
        process.write(kPin);
        process.closeWriteChannel();
    };

    // One import undisturbed, to learn how long one takes here.
    std::map<QString, QByteArray> imported;
    const QByteArray firstBytes = pdf(6 << 20, seed);
    const auto started = std::chrono::steady_clock::now();
    QProcess first;
    startImport(first, writeFile(QStringLiteral("first.pdf"), firstBytes));
    ASSERT_TRUE(first.waitForFinished(120000));
    const auto duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    imported[QString::fromUtf8(first.readAllStandardOutput()).trimmed()] = firstBytes;

    int killed = 0;
    for (int run = 0; run < runs; ++run) {
        const QByteArray bytes =
            pdf((1 << 20) + static_cast<qsizetype>(random.bounded(6 << 20)) / 4 * 4, seed + run + 1);
        const QString file = writeFile(QStringLiteral("run-%1.pdf").arg(run), bytes);
        // Half of the kills anywhere in the run, half in its last quarter, where the
        // file work and the commit happen.
        const double share =
            random.bounded(2) == 0 ? random.generateDouble() * 1.1 : 0.75 + random.generateDouble() * 0.35;
        const auto delay = std::chrono::milliseconds(static_cast<long long>(share * static_cast<double>(duration)));
        QProcess process;
        startImport(process, file);
        if (!process.waitForFinished(static_cast<int>(delay.count()))) {
            process.kill();  // SIGKILL
            process.waitForFinished();
            ++killed;
            continue;
        }
        // A run that was not killed opened the Vault the last one left. It imports, or
        // (only after a kill between the commit's two renames) finds the Vault on its
        // next manifest and asks for a restore; the load has repaired it by then.
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        if (process.exitCode() == 0) {
            imported[QString::fromUtf8(process.readAllStandardOutput()).trimmed()] = bytes;
        } else {
            EXPECT_TRUE(errors.contains(QStringLiteral("VaultRestoreRequiredException"))) << errors.toStdString();
        }
    }
    std::cout << "[ vault    ] " << killed << " of " << runs << " imports killed (seed " << seed << ")\n";

    // The last reload, from outside, then every reported import read back.
    const QStringList listed = listedIds();
    for (const auto& [id, content] : imported) EXPECT_TRUE(listed.contains(id)) << id.toStdString();
    VaultRepository repository(root_.filePath(QStringLiteral("vault")));
    ASSERT_EQ(testing::runTask(repository.unlock(QString::fromLatin1(kPin.trimmed()))).status,
              VaultUnlockStatus::success);
    for (const auto& [id, content] : imported) {
        const SecretBytes read = testing::runTask(repository.readPdf(id));
        EXPECT_TRUE(read.view() == content) << id.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
