// pdfprobe key against qpdf's own report of the file key.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "probe_runner.h"

namespace {

// An encrypted copy of an empty document that qpdf makes.
std::string encryptedEmpty(const std::string& name, const std::string& options) {
    // The name becomes the file name, so each caller needs its own. With empty options, as for
    // "key_plain", qpdf writes an unencrypted document.
    const std::string path = tempPath(name + ".pdf");
    // qpdf refuses to write the RC4 rows without --allow-weak-crypto.
    ProbeRun run = runCommand("qpdf --empty --allow-weak-crypto " + options + " " + path + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return path;
}

// Cuts out what stands between the marker and the end of its line and puts the newline back,
// because the probe's whole output is compared with it. If the marker is missing, qpdf's own
// output is returned, so the comparison fails and shows why.
std::string qpdfKey(const std::string& path) {
    ProbeRun run = runCommand("qpdf --show-encryption-key --show-encryption " + path);
    const std::string marker = "Encryption key = ";
    std::size_t at = run.output.find(marker);
    if (at == std::string::npos) return "no key: " + run.output;
    return run.output.substr(at + marker.size(), run.output.find('\n', at) - at - marker.size()) + "\n";
}

}  // namespace

TEST(PdfprobeKey, PrintsTheKeyThatQpdfDerives) {
    const std::pair<const char*, const char*> rows[] = {
        {"key_rc4_40", "--object-streams=disable --encrypt '' owner 40 --"},
        {"key_rc4_128", "--object-streams=disable --encrypt '' owner 128 --use-aes=n --"},
        {"key_aes128", "--object-streams=disable --encrypt '' owner 128 --use-aes=y --"},
        {"key_aes256_r5", "--object-streams=disable --encrypt '' owner 256 --force-R5 --"},
        {"key_aes256_r6", "--object-streams=disable --encrypt '' owner 256 --"},
        // The trailer lies in a cross-reference stream.
        {"key_aes256_xref_stream", "--object-streams=generate --encrypt '' owner 256 --"},
    };
    for (const auto& [name, options] : rows) {
        const std::string path = encryptedEmpty(name, options);
        ProbeRun run = runProbe("key " + path);
        EXPECT_EQ(run.exitCode, 0) << name;
        EXPECT_EQ(run.output, qpdfKey(path)) << name;
    }
}

TEST(PdfprobeKey, FailuresGiveOneErrorLine) {
    const std::pair<std::string, const char*> rows[] = {
        {encryptedEmpty("key_user_password", "--encrypt user owner 256 --"),
         "error: CosPasswordException: password required or incorrect\n"},
        {encryptedEmpty("key_plain", ""), "error: CosParseException: the file is not encrypted\n"},
    };
    for (const auto& [path, expected] : rows) {
        // The order of the redirections matters: stderr first takes over the captured stdout, then
        // stdout is discarded. The output is thus the error message alone; the other way round
        // both would be lost.
        ProbeRun run = runProbe("key " + path + " 2>&1 >/dev/null");
        EXPECT_EQ(run.exitCode, 1) << path;
        EXPECT_EQ(run.output, expected) << path;
    }
    const std::string garbage = tempPath("garbage.bin");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the probe reads them.
    std::ofstream(garbage, std::ios::binary) << "%PDF-1.7\n1 0 obj << /Encrypt [ trailer << /Encrypt 1 0 R";
    ProbeRun run = runProbe("key " + garbage + " 2>&1 >/dev/null");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    // rfind with position 0 matches only at the very start of the output.
    EXPECT_EQ(run.output.rfind("error: ", 0), 0u) << run.output;
}
