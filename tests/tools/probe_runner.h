#pragma once
// Runs pdfprobe or another command and captures what it prints.

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct ProbeRun {
    int exitCode;
    std::string output;
};

inline ProbeRun runCommand(const std::string& command) {
    ProbeRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline ProbeRun runProbe(const std::string& args) {
    return runCommand(std::string(QUORVEL_PDFPROBE) + " " + args);
}

// A path inside a folder of this test program's own.
inline std::string tempPath(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

#include <fstream>
#include <vector>

#include "../pdf_objects/test_pdf.h"

// A classic file of these objects (catalog at 1 0 R) in this test's folder.
inline std::string writeTestPdf(const std::string& name, const std::vector<testpdf::Object>& objects) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << testpdf::classic(objects, "/Root 1 0 R").text;
    return path;
}
