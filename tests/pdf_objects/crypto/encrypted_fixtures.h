#pragma once
// Encrypted files made by qpdf from a small PDF this header writes, and
// what the handler tests need of them. The /Encrypt dictionary and /ID come
// from pdfprobe's temporary byte scan until the document loader exists.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "pdf_objects/crypto/standard_security_handler.h"
#include "tests/tools/probe_runner.h"
#include "encryption_scan.h"

namespace fixtures {

// A page whose content stream and information strings the tests look for after
// decryption. Offsets and the xref table are computed here.
inline const std::string& plainPdfPath() {
    static const std::string path = [] {
        const std::string content = "BT /F1 12 Tf 10 10 Td (Hello secret) Tj ET";
        const std::string objects[] = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Title (A secret string) /Producer <48656c6c6f> >>",
        };
        std::string pdf = "%PDF-1.4\n";
        std::string xref = "xref\n0 6\n0000000000 65535 f \n";
        for (std::size_t i = 0; i < std::size(objects); ++i) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
            xref += entry;
            pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const std::size_t xrefAt = pdf.size();
        pdf += xref + "trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R >>\nstartxref\n" + std::to_string(xrefAt) +
               "\n%%EOF\n";
        std::string p = tempPath("plain.pdf");
        std::ofstream(p, std::ios::binary) << pdf;
        return p;
    }();
    return path;
}

// Runs qpdf over the plain file with these encryption arguments (everything
// between --encrypt and --) and returns the new file's path. Streams stay
// uncompressed and outside object streams so that tests can find them.
inline std::string encrypt(const std::string& name, const std::string& encryptArgs,
                           const std::string& extra = "--object-streams=disable") {
    const std::string out = tempPath(name + ".pdf");
    ProbeRun run = runCommand("qpdf --allow-weak-crypto --compress-streams=n " + extra + " --encrypt " +
                              encryptArgs + " -- " + plainPdfPath() + " " + out + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return out;
}

// The file key that qpdf reports, in lower-case hexadecimal.
inline std::string qpdfKey(const std::string& path) {
    ProbeRun run = runCommand("qpdf --show-encryption-key --show-encryption " + path);
    const std::string marker = "Encryption key = ";
    std::size_t at = run.output.find(marker);
    if (at == std::string::npos) return "qpdf gave no key: " + run.output;
    std::size_t end = run.output.find('\n', at);
    return run.output.substr(at + marker.size(), end - at - marker.size());
}

inline pdf::Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return pdf::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The /Encrypt dictionary, /ID and a resolver over one file's bytes.
struct EncryptedFile {
    explicit EncryptedFile(const std::string& path) : bytes(readBytes(path)) {
        auto found = pdfprobe::scanEncryption(bytes);
        if (!found) throw std::runtime_error(path + " is not encrypted");
        scan = *found;
    }
    pdf::CosResolveFunction resolver() const {
        return [this](const pdf::CosObject& value) { return pdfprobe::scanResolve(bytes, value); };
    }
    pdf::StandardSecurityHandler open(pdf::StandardSecurityHandlerOptions options = {}) const {
        return pdf::StandardSecurityHandler::fromEncrypt(scan.encrypt, scan.fileId, resolver(), std::move(options));
    }

    pdf::Bytes bytes;
    pdfprobe::ScannedEncryption scan{pdf::CosDictionary(), std::nullopt};
};

inline std::string toHex(const pdf::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A copy of a dictionary's entries (the copy has its own identity), so that a
// test can change one entry of a real /Encrypt dictionary.
inline pdf::CosDictionary copyOf(const pdf::CosDictionary& dictionary) {
    pdf::CosDictionary copy;
    for (const auto& [key, value] : dictionary) copy.set(key.name(), value);
    return copy;
}

}  // namespace fixtures
