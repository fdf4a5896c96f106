#pragma once
// Fixture folders that scripts make, shared by the test processes of one build.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "probe_runner.h"

// The folder that `bash SCRIPT FOLDER` fills, made once per build (beside the
// build's pdfprobe) and shared by every test process that asks for it: the
// shards of a program run as separate processes, and making real-file variants
// costs far more than reading them. The first caller runs the script into a
// folder of its own and renames that into place; a caller that loses the race
// keeps the winner's. The name carries a hash of the script and of the helpers
// it runs (`inputs`, paths below the source root), so an edited script makes a
// new folder. Callers only read it.
inline std::string sharedFixtureDir(const std::string& name, const std::string& script,
                                    const std::vector<std::string>& inputs = {}) {
    namespace fs = std::filesystem;
    std::string text;
    for (const std::string& file : inputs) {
        std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/" + file, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    {
        std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/" + script, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ostringstream key;
    key << std::hex << std::hash<std::string>{}(text);
    const fs::path dir = fs::path(QUORVEL_PDFPROBE).parent_path() / "test-fixtures" / (name + "-" + key.str());
    if (fs::is_directory(dir)) return dir.string();

    const fs::path making = dir.string() + ".making-" + std::to_string(::getpid());
    fs::remove_all(making);
    fs::create_directories(making.parent_path());
    const ProbeRun run = runCommand("bash " + std::string(QUORVEL_SOURCE_DIR) + "/" + script + " " + making.string() +
                                    " 2>&1");
    if (run.exitCode != 0) {
        fs::remove_all(making);
        throw std::runtime_error(script + " failed:\n" + run.output);
    }
    std::error_code error;
    fs::rename(making, dir, error);
    if (error) fs::remove_all(making);  // another process put its folder there first
    return dir.string();
}
