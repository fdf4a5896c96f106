#pragma once
// FileDialogs whose answers a test queues in advance, and which records what each
// call asked for.
//
//     auto dialogs = std::make_shared<ScriptedFileDialogs>();
//     dialogs->files.push_back({"/tmp/x/a.pdf"});      // next pickFiles answer
//     dialogs->saveLocations.push_back(std::nullopt);   // next save: cancelled
//
// A call with no queued answer counts as cancelled.

#include <deque>
#include <optional>

#include "app/platform/file_dialogs.h"

namespace quorvel::testing {

class ScriptedFileDialogs final : public FileDialogs {
public:
    std::deque<QStringList> files;
    std::deque<std::optional<QString>> saveLocations;
    std::deque<std::optional<QString>> directories;

    std::vector<OpenFileOptions> openRequests;
    std::vector<SaveFileOptions> saveRequests;
    QStringList directoryTitles;

    QCoro::Task<QStringList> pickFiles(QWidget*, OpenFileOptions options) override {
        openRequests.push_back(options);
        QStringList answer;
        if (!files.empty()) {
            answer = files.front();
            files.pop_front();
        }
        co_return answer;
    }

    QCoro::Task<std::optional<QString>> pickSaveLocation(QWidget*, SaveFileOptions options) override {
        saveRequests.push_back(options);
        std::optional<QString> answer;
        if (!saveLocations.empty()) {
            answer = saveLocations.front();
            saveLocations.pop_front();
        }
        co_return answer;
    }

    QCoro::Task<std::optional<QString>> pickDirectory(QWidget*, QString title, QString) override {
        directoryTitles << title;
        std::optional<QString> answer;
        if (!directories.empty()) {
            answer = directories.front();
            directories.pop_front();
        }
        co_return answer;
    }
};

}  // namespace quorvel::testing
