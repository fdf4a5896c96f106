#pragma once
// Subcommands of pdfprobe. Each takes the arguments after its name and returns the
// exit code; output is plain text, one fact per line. Data failures are caught by
// main and reported as one line.

#include <memory>
#include <string>
#include <vector>

#include "pdf_objects/bytes.h"

namespace pdfprobe {

using Args = std::vector<std::string>;

// Reads a whole file; throws std::runtime_error naming the file when it cannot.
pdf::Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const pdf::Bytes& bytes);
// A whole file mapped read-only, for commands that only read it: the engine then
// reads the page cache in place instead of a private copy of the file.
pdf::SharedBytes mapFile(const std::string& path);

// Keeps an object alive until the process ends, without ever destroying it. The
// inspection commands end the process right after they print, and the system takes a
// document's memory back at once, where destroying its thousands of parsed objects one
// by one was a twentieth of a short run. What is kept stays reachable, so leak
// checkers report none of it.
template <class T>
T& keepUntilExit(std::unique_ptr<T> object) {
    static auto* const kept = new std::vector<std::shared_ptr<void>>();
    T& held = *object;
    kept->push_back(std::shared_ptr<void>(std::move(object)));
    return held;
}

// Thrown for a wrong command line; main prints the usage line.
struct UsageError {
    std::string usage;
};

// A decimal number that fills the whole text, else UsageError{usage}.
double parseNumber(const std::string& text, const char* usage);

int cmdTokens(const Args& args);
int cmdKey(const Args& args);
int cmdObj(const Args& args);
int cmdStream(const Args& args);
int cmdInfo(const Args& args);
int cmdWalk(const Args& args);
int cmdSetTitle(const Args& args);
int cmdGlyphNames(const Args& args);
int cmdCompact(const Args& args);
int cmdPages(const Args& args);
int cmdAnnots(const Args& args);
int cmdOutline(const Args& args);
int cmdOps(const Args& args);
int cmdImg2pdf(const Args& args);
int cmdBlank(const Args& args);
int cmdEmbedFont(const Args& args);
int cmdSubsetFonts(const Args& args);
int cmdOptimize(const Args& args);
int cmdSubsetProgram(const Args& args);
int cmdElements(const Args& args);
int cmdText(const Args& args);
int cmdFonts(const Args& args);
int cmdFields(const Args& args);
int cmdDisplay(const Args& args);
int cmdRegen(const Args& args);
int cmdRotate(const Args& args);
int cmdReorder(const Args& args);
int cmdExtract(const Args& args);
int cmdMerge(const Args& args);
int cmdAnnotate(const Args& args);
int cmdFlatten(const Args& args);
int cmdReplace(const Args& args);
int cmdStamp(const Args& args);

}  // namespace pdfprobe
