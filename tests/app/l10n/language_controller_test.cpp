/*
 * Checks how the chosen language is loaded, changed and kept in language.json under a data root.
 * Loading takes the saved choice, or the system's locale when none can be read, and normalizes it
 * to one of three. A new choice changes the locale in memory first, notifies, and then goes to the
 * file, so a failed save still leaves the new language in effect. The tests work in a temporary
 * folder, and those about failing steps and write order wrap the local file system in one that
 * fails or records steps.
 */
#include "app/l10n/language_controller.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

QLocale locale(QLocale::Language language, QLocale::Country country = QLocale::AnyCountry) {
    return QLocale(language, country);
}

// A missing or unreadable file gives empty bytes, which the notification test uses to see that
// nothing was saved yet.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// When the file cannot be opened, ASSERT_TRUE leaves only this helper, not the calling test. Fatal
// assertions also require the helper to return void.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

std::unique_ptr<LanguageController> load(const QString& dataRoot, const QLocale& system) {
    return testing::runTask(LanguageController::load(dataRoot, system));
}

class LanguageControllerTest : public ::testing::Test {
protected:
    QString root() const { return dir_.path(); }
    QString file() const { return dir_.filePath(QStringLiteral("language.json")); }
    // Lists folders as well as files, so a stray temporary entry of either kind shows up.
    QStringList entries() const { return QDir(root()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

    QTemporaryDir dir_;
};

TEST(LanguageControllerNormalize, KeepsThreeLocales) {
    struct Row {
        QLocale in;
        QLocale out;
    };
    const Row rows[] = {
        {locale(QLocale::English, QLocale::UnitedKingdom), locale(QLocale::English)},
        {locale(QLocale::English, QLocale::UnitedStates), locale(QLocale::English)},
        {locale(QLocale::Portuguese, QLocale::Portugal), locale(QLocale::Portuguese, QLocale::Brazil)},
        {locale(QLocale::Portuguese, QLocale::Brazil), locale(QLocale::Portuguese, QLocale::Brazil)},
        {locale(QLocale::Spanish, QLocale::Argentina), locale(QLocale::Spanish)},
        {locale(QLocale::German, QLocale::Germany), locale(QLocale::Spanish)},
        {locale(QLocale::French), locale(QLocale::Spanish)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LanguageController::normalize(row.in), row.out) << row.in.name().toStdString();
}

TEST_F(LanguageControllerTest, StartsFromTheSystemLocaleWithoutASavedChoice) {
    EXPECT_EQ(load(root(), locale(QLocale::Portuguese, QLocale::Portugal))->locale(),
              locale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(load(root(), locale(QLocale::German, QLocale::Germany))->locale(), locale(QLocale::Spanish));
    // Neither folder exists: loading must treat that as no saved choice and not fail.
    EXPECT_EQ(load(dir_.filePath(QStringLiteral("missing/deeper")), locale(QLocale::English))->locale(),
              locale(QLocale::English));
}

TEST_F(LanguageControllerTest, StartsFromTheSavedChoice) {
    struct Row {
        QByteArray content;
        QLocale expected;  // with a Portuguese system
    };
    // The Portuguese system tells the two fallbacks apart: Brazil in the unreadable rows means
    // that the file was ignored, Spanish that its text was taken and then normalized.
    const QLocale system = locale(QLocale::Portuguese, QLocale::Portugal);
    const QLocale brazil = locale(QLocale::Portuguese, QLocale::Brazil);
    const Row rows[] = {
        {R"({"language":"en"})", locale(QLocale::English)},
        {R"({"language":"es"})", locale(QLocale::Spanish)},
        {R"({"language":"pt","other":1})", brazil},
        {R"({"language":"fr"})", locale(QLocale::Spanish)},     // text, but no table: Spanish
        {R"({"language":"pt_BR"})", locale(QLocale::Spanish)},  // not a bare language code
        {R"({"language":7})", brazil},                          // not text: the system's
        {R"(["en"])", brazil},
        {R"({"lang":"en"})", brazil},
        {R"({"language":"en")", brazil},  // broken JSON
        {"", brazil},
    };
    for (const auto& row : rows) {
        writeAll(file(), row.content);
        EXPECT_EQ(load(root(), system)->locale(), row.expected) << row.content.toStdString();
    }
}

TEST_F(LanguageControllerTest, SavesTheChoiceCompactAfterNotifying) {
    auto controller = load(dir_.filePath(QStringLiteral("a/b")), locale(QLocale::Spanish));
    const QString saved = dir_.filePath(QStringLiteral("a/b/language.json"));
    std::vector<std::pair<QString, QByteArray>> seenByListeners;  // locale and file content
    QObject::connect(controller.get(), &LanguageController::localeChanged,
                     [&] { seenByListeners.emplace_back(controller->locale().name(), readAll(saved)); });
    testing::runTask(controller->setLocale(locale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_EQ(readAll(saved), QByteArray(R"({"language":"en"})"));

    testing::runTask(controller->setLocale(locale(QLocale::Portuguese, QLocale::Portugal)));
    EXPECT_EQ(readAll(saved), QByteArray(R"({"language":"pt"})"));
    // Each notification came first, with the file still holding the choice before.
    const std::vector<std::pair<QString, QByteArray>> expected{{"en_US", QByteArray()},
                                                                {"pt_BR", R"({"language":"en"})"}};
    // Listeners see en_US, the name QLocale gives English without a country, while the file is
    // still missing, and then pt_BR with the English choice still saved.
    EXPECT_EQ(seenByListeners, expected);
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("a/b"))).entryList(QDir::Files), QStringList{"language.json"});
    // The system is English here, so Brazil can only come from the file.
    EXPECT_EQ(load(dir_.filePath(QStringLiteral("a/b")), locale(QLocale::English))->locale(),
              locale(QLocale::Portuguese, QLocale::Brazil));
}

TEST_F(LanguageControllerTest, ChoosingTheCurrentLanguageWritesNothing) {
    // Mexico is normalized to plain Spanish on loading, so the choice of Spanish below is no
    // change.
    auto controller = load(root(), locale(QLocale::Spanish, QLocale::Mexico));
    int notifications = 0;
    QObject::connect(controller.get(), &LanguageController::localeChanged, [&] { ++notifications; });
    testing::runTask(controller->setLocale(locale(QLocale::Spanish)));
    testing::runTask(controller->setLocale(locale(QLocale::Italian)));  // normalizes to Spanish
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(LanguageControllerTest, TheLatestOfQuickChoicesIsSaved) {
    auto controller = load(root(), locale(QLocale::Spanish));
    std::vector<QCoro::Task<>> saves;
    // Starts six saves without waiting for any; a QCoro task begins running when it is called. The
    // file must end with the sixth choice, Portuguese, in whatever order the writes finish.
    for (auto language : {QLocale::English, QLocale::Portuguese, QLocale::Spanish, QLocale::Portuguese,
                          QLocale::English, QLocale::Portuguese})
        saves.push_back(controller->setLocale(locale(language)));
    for (auto& save : saves) testing::runTask(std::move(save));
    EXPECT_EQ(controller->locale(), locale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(readAll(file()), QByteArray(R"({"language":"pt"})"));
    EXPECT_EQ(entries(), QStringList{"language.json"});  // no temporary file left behind
}

TEST_F(LanguageControllerTest, AFailedSaveKeepsTheNewLanguageAndReachesTheCaller) {
    // The data root cannot be created below a regular file.
    writeAll(dir_.filePath(QStringLiteral("plain")), "x");
    // Loading from such a path still works; the failure comes only when the save tries to create
    // the folder.
    auto controller = load(dir_.filePath(QStringLiteral("plain/data")), locale(QLocale::Spanish));
    int notifications = 0;
    QObject::connect(controller.get(), &LanguageController::localeChanged, [&] { ++notifications; });
    EXPECT_THROW(testing::runTask(controller->setLocale(locale(QLocale::English))), FileSystemError);
    EXPECT_EQ(controller->locale(), locale(QLocale::English));
    EXPECT_EQ(notifications, 1);
}

// A save that fails at any step leaves the previous choice on disk and no
// temporary file; the new language stays in effect for the run.
TEST_F(LanguageControllerTest, AFailedSaveLeavesThePreviousChoiceForTheNextStart) {
    using Step = FaultInjectingFileSystem::Step;
    // The flush of the directory is left out: it comes after the rename, when the new choice is
    // already in place.
    for (Step step : {Step::createDirectories, Step::writeFile, Step::flushFile, Step::rename}) {
        writeAll(file(), R"({"language":"pt"})");
        auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        // Set before loading, which must not use it up: the failure is meant for the save.
        disk->failNth(step, 1, ENOSPC);
        auto controller = testing::runTask(LanguageController::load(root(), locale(QLocale::Spanish), disk));
        ASSERT_EQ(controller->locale(), locale(QLocale::Portuguese, QLocale::Brazil));
        try {
            testing::runTask(controller->setLocale(locale(QLocale::English)));
            // Reached only when nothing was thrown. A try block stands here instead of
            // EXPECT_THROW because the error code is checked as well.
            ADD_FAILURE() << "the save did not fail at step " << int(step);
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.osError(), ENOSPC);
        }
        EXPECT_EQ(controller->locale(), locale(QLocale::English));
        EXPECT_EQ(readAll(file()), QByteArray(R"({"language":"pt"})"));
        EXPECT_EQ(entries(), QStringList{"language.json"}) << int(step);
        // A new controller on the plain file system reads Portuguese from the file, neither the
        // English held in memory nor the Spanish of the system.
        EXPECT_EQ(load(root(), locale(QLocale::Spanish))->locale(), locale(QLocale::Portuguese, QLocale::Brazil));
    }
}

TEST_F(LanguageControllerTest, WritesATemporarySiblingAndFlushesItBeforeTheRename) {
    auto disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    auto controller = testing::runTask(LanguageController::load(root(), locale(QLocale::Spanish), disk));
    testing::runTask(controller->setLocale(locale(QLocale::English)));
    testing::runTask(controller->setLocale(locale(QLocale::Portuguese)));
    const QStringList steps = disk->steps();
    // Two saves of five steps each; the count also shows that loading records none. It stops the
    // test on a mismatch, since the loop below indexes the list.
    ASSERT_EQ(steps.size(), 10) << steps.join(u'|').toStdString();
    QStringList temps;
    for (int save = 0; save < 2; ++save) {
        const QStringList one = steps.mid(save * 5, 5);
        // Takes what follows the first space, so "write language.json.tmp-x" gives
        // "language.json.tmp-x".
        const QString temp = one[1].section(u' ', 1);
        EXPECT_TRUE(one[0].startsWith(u"createDirectories"));
        EXPECT_TRUE(temp.startsWith(u"language.json.tmp-")) << temp.toStdString();
        EXPECT_EQ(one[1], QStringLiteral("write ") + temp);
        // The flush has to come before the rename; otherwise a crash could leave language.json
        // naming a file whose bytes never reached the disk.
        EXPECT_EQ(one[2], QStringLiteral("flush ") + temp);
        EXPECT_EQ(one[3], QStringLiteral("rename ") + temp + QStringLiteral(" language.json"));
        EXPECT_TRUE(one[4].startsWith(u"flushDirectory"));
        temps << temp;
    }
    // A name of its own for each save keeps overlapping saves from writing into the same temporary
    // file.
    EXPECT_NE(temps[0], temps[1]);
}

}  // namespace
}  // namespace quorvel
