#pragma once
// Small one- and two-page PDFs for the content-editing tests, written from object
// texts (catalog 1, page tree 2, pages from 3), and the peers that judge results.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "probe_runner.h"

namespace pagefix {

inline const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page (object 3) with these resource entries and one content stream (object 4);
// `more` adds objects from 5 on.
inline pdf::Bytes onePage(const std::string& resources, const std::string& content,
                          const std::vector<testpdf::Object>& more = {}) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                " >> /Contents 4 0 R >>"},
        {4, testpdf::stream("", content)},
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

inline std::string save(const pdf::Bytes& bytes, const std::string& name) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::string pdftotext(const std::string& path) {
    const ProbeRun run = runCommand("pdftotext -q " + path + " - 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
}

inline void expectQpdfClean(const std::string& path) {
    const ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The first text element reading `text`; fails the test when there is none.
inline const pdf::PdfContentElement* textElement(const pdf::PdfPageElements& elements, const std::u16string& text) {
    for (const pdf::PdfContentElement& e : elements.elements())
        if (e.kind == pdf::PdfElementKind::text && e.text == text) return &e;
    ADD_FAILURE() << "no element reads " << pdf::toUtf8(text);
    return nullptr;
}

inline std::string contentText(const pdf::PdfPageElements& elements) {
    const pdf::Bytes bytes = elements.serialize();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace pagefix
