/*
 * Builds small PDF files in memory as numbered object bodies, then joins them with a classic
 * cross-reference table. Forms and pages draw their numbers from one counter, while the catalog,
 * page tree and fonts have fixed ones. Forms are added first, since a page lists the forms known
 * when the document is written. The free functions cover a text line, a document without forms,
 * and saving the bytes to disk.
 */
#pragma once
// PDF files for the PDF-to-DOCX tests, written from content streams: pages that
// share two standard fonts (F1 Helvetica, F2 Times-Bold) and the form objects a
// test adds, so each case shows the one thing it is about.

#include <QFile>
#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdf_objects/bytes.h"

namespace quorvel::docxfix {

struct Page {
    Page(std::string content, std::string entries = {}, double width = 612, double height = 792)
        : content(std::move(content)), entries(std::move(entries)), width(width), height(height) {}
    std::string content;
    // More entries of the page dictionary (" /Rotate 90").
    std::string entries;
    double width;
    double height;
};

class Document {
public:
    // A form object drawn as /Name; its number.
    // A form that draws itself names itself among its own resources.
    int form(const std::string& name, const std::string& content, const std::string& entries = "/BBox [0 0 612 792]",
             bool drawsItself = false) {
        // The number is read before add() hands out the same one, so the form can refer to itself;
        // such a form gets no fonts. Other forms see just the forms added before them.
        const std::string own = drawsItself ? "<< /XObject << /" + name + " " + std::to_string(next_) + " 0 R >> >>" : resources();
        const int number = add("<< /Type /XObject /Subtype /Form " + entries + " /Resources " + own + " /Length " +
                               std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        forms_ += " /" + name + " " + std::to_string(number) + " 0 R";
        return number;
    }

    pdf::Bytes write(const std::vector<Page>& pages) {
        std::string kids;
        for (const Page& page : pages) {
            // Length counts the content alone, not the line break before endstream. With no forms,
            // the first page has contents 5 and page object 6, so kids gets "6 0 R ".
            const int contents = add("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                                     "\nendstream");
            const int number = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + decimal(page.width) + " " +
                                   decimal(page.height) + "] /Resources " + resources() + " /Contents " +
                                   std::to_string(contents) + " 0 R" + page.entries + " >>");
            kids += std::to_string(number) + " 0 R ";
        }
        // Numbers 1 to 4 are filled last because Kids and Count need the finished page list; the
        // pages already point to 2 as their parent.
        bodies_[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        bodies_[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
        bodies_[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
        bodies_[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>";
        std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::map<int, std::size_t> offsets;
        for (const auto& [n, body] : bodies_) {
            // The offset is taken before the object's text is appended, so it points at the first
            // digit of its number.
            offsets[n] = out.size();
            out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
        for (int n = 1; n < next_; ++n) {
            char line[32];
            // Each entry must be exactly 20 bytes, including the space before the line break,
            // because readers find entries by position.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets.at(n));
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
               "\n%%EOF\n";
        return pdf::Bytes(out.begin(), out.end());
    }

private:
    static std::string decimal(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", value);
        return text;
    }
    std::string resources() const {
        return "<< /Font << /F1 3 0 R /F2 4 0 R >>" + (forms_.empty() ? std::string() : " /XObject <<" + forms_ + " >>") +
               " >>";
    }
    int add(const std::string& body) {
        bodies_[next_] = body;
        return next_++;
    }

    // Starts after the four fixed objects; add() leaves no gaps, which the table's lookup of every
    // number relies on.
    int next_ = 5;
    std::map<int, std::string> bodies_;
    std::string forms_;
};

// A line of Helvetica text at a point.
inline std::string line(const std::string& text, double x, double y, double size = 12) {
    // The text is not escaped, so a backslash or unbalanced parenthesis in it would change the PDF
    // string.
    return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET\n";
}

inline pdf::Bytes pages(const std::vector<Page>& pages) { return Document().write(pages); }

inline bool writeFile(const QString& path, const pdf::Bytes& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write counts as failure too.
    return file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
           static_cast<qint64>(bytes.size());
}

}  // namespace quorvel::docxfix
