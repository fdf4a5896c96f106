// appprobe vault against the real Secret Service of a private keyring session
// (scripts/with-keyring.sh; CMake registers that run). Elsewhere the tests skip.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>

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
    const testing::ProgramRun imported = vault({QStringLiteral("import"), writeFile(QStringLiteral("Informe.pdf"), bytes)});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors.toStdString();
    const QString id = imported.output.trimmed();
    EXPECT_EQ(id.size(), 32);
    // Only sealed bytes on disk.
    const QByteArray sealed = readFile(root_.filePath(QStringLiteral("vault/documents/") + id + QStringLiteral(".pdf.aead")));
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
        process.start(QStringLiteral(QUORVEL_APPPROBE),
                      {QStringLiteral("vault"), QStringLiteral("--root"), root_.path(), QStringLiteral("import"), file});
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
        const QByteArray bytes = pdf((1 << 20) + static_cast<qsizetype>(random.bounded(6 << 20)) / 4 * 4, seed + run + 1);
        const QString file = writeFile(QStringLiteral("run-%1.pdf").arg(run), bytes);
        // Half of the kills anywhere in the run, half in its last quarter, where the
        // file work and the commit happen.
        const double share = random.bounded(2) == 0 ? random.generateDouble() * 1.1 : 0.75 + random.generateDouble() * 0.35;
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
    ASSERT_EQ(testing::runTask(repository.unlock(QString::fromLatin1(kPin.trimmed()))).status, VaultUnlockStatus::success);
    for (const auto& [id, content] : imported) {
        const SecretBytes read = testing::runTask(repository.readPdf(id));
        EXPECT_TRUE(read.view() == content) << id.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
