// The viewer's search over the engine's own page text: the folded search text, the
// matches of a page where the rendering library finds them too, a match over a line
// end, and a run over many pages on several threads that reports in page order.
#include "app/viewer/pdf_text_search.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/viewer/pdf_render_session.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "tests/app/viewer/viewer_test_support.h"

namespace quorvel {
namespace {

using testing::readFixture;
using testing::viewerFixture;

std::shared_ptr<pdf::Bytes> fixtureBytes(const char* name) {
    const QByteArray read = readFixture(name);
    return std::make_shared<pdf::Bytes>(read.begin(), read.end());
}

QList<QList<PdfPointRect>> matchesOn(const char* fixture, int pageIndex, const QString& text) {
    auto document = pdf::PdfDocument::open(std::shared_ptr<const pdf::Bytes>(fixtureBytes(fixture)));
    pdf::PdfPageTextReader reader(*document);
    return pdfTextMatches(reader.read(pageIndex), pdfSearchKey(text));
}

TEST(PdfTextSearch, TheSearchTextIsFoldedAndItsBlanksCollapsed) {
    const std::pair<QString, std::u16string> rows[] = {
        {QStringLiteral("  Linear \t Regression  "), u"linear regression"},  // ends trimmed, runs collapsed
        {QStringLiteral("ÉXITO"), u"éxito"},                                 // case folded beyond ASCII
        {QStringLiteral("\uFB01nal"), u"final"},                             // a ligature is its letters
        {QStringLiteral("Stra\u00DFe"), u"strasse"},                         // full folding: one letter, two
        {QStringLiteral("STRA\u1E9EE"), u"strasse"},
        {QStringLiteral("STRASSE"), u"strasse"},
        {QStringLiteral("   "), u""},
    };
    for (const auto& [text, key] : rows) EXPECT_EQ(pdfSearchKey(text), key) << text.toStdString();
}

// On every page of turned.pdf (upright, turned, cropped, both) the match lies where
// the rendering library's search puts it, in page space.
TEST(PdfTextSearch, FindsWhatTheRenderingLibraryFindsWhereItFindsIt) {
    PdfRenderSession session(PdfDocumentSource::file(viewerFixture("turned.pdf")));
    session.setSearchText(QStringLiteral("world"));
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const QList<QList<PdfPointRect>> library = session.searchPage(index);
        const QList<QList<PdfPointRect>> ours = matchesOn("turned.pdf", index, QStringLiteral("WORLD"));
        ASSERT_EQ(ours.size(), 1);
        ASSERT_EQ(library.size(), 1);
        ASSERT_EQ(ours[0].size(), 1);
        const PdfPointRect& a = ours[0][0];
        const PdfPointRect& b = library[0][0];
        // The engine's box spans the glyphs' advances from the font's descent to its
        // ascent, the library's their ink: the same word on the same line.
        EXPECT_NEAR(a.left, b.left, 2.0);
        EXPECT_NEAR(a.right, b.right, 2.0);
        EXPECT_LE(a.bottom, b.bottom + 0.5);
        EXPECT_GE(a.top, b.top - 0.5);
        EXPECT_LT(a.top - a.bottom, 2 * (b.top - b.bottom));
    }
    EXPECT_TRUE(matchesOn("turned.pdf", 0, QStringLiteral("worlds")).isEmpty());
}

TEST(PdfTextSearch, AMatchOverALineEndHasAPieceOnEachLine) {
    const QList<QList<PdfPointRect>> found = matchesOn("lines.pdf", 0, QStringLiteral("linear  regression"));
    ASSERT_EQ(found.size(), 1);
    ASSERT_EQ(found[0].size(), 2);
    const PdfPointRect& first = found[0][0];
    const PdfPointRect& second = found[0][1];
    EXPECT_GT(first.bottom, second.top - 1) << "the first piece is on the upper line";
    EXPECT_NEAR(second.left, 72, 0.5) << "the second line's word starts at the margin";
    EXPECT_GT(first.left, 100) << "only \"linear\" of the first line";
    EXPECT_TRUE(matchesOn("lines.pdf", 0, QStringLiteral("simple linear regression model")).size() == 1);
}

// "office" whose "ffi" is one ligature glyph of another font run is one word: found
// typed with its letters or with the ligature, as one piece from "o" to "e".
TEST(PdfTextSearch, ALigatureFromAnotherFontRunKeepsItsWordWhole) {
    for (const QString& typed : {QStringLiteral("office"), QStringLiteral("OFFICE"), QStringLiteral("o\uFB03ce")}) {
        SCOPED_TRACE(typed.toStdString());
        const QList<QList<PdfPointRect>> found = matchesOn("ligature.pdf", 0, typed);
        ASSERT_EQ(found.size(), 1);
        ASSERT_EQ(found[0].size(), 1);
        EXPECT_NEAR(found[0][0].left, 72, 0.01);
        // "ce" after the ligature at its place: 24-point Helvetica c and e, 500 and 556.
        EXPECT_NEAR(found[0][0].right, 72 + 0.556 * 24 + 0.833 * 24 + 1.056 * 24, 0.01);
    }
    EXPECT_TRUE(matchesOn("ligature.pdf", 0, QStringLiteral("offi ce")).isEmpty());
}

// Arabic stored as the page shows it, last letter first, in presentation forms and
// with a lam-alef glyph showing two letters: found as it is typed, in reading order,
// each match where its glyphs are drawn (12 points a glyph from x = 72).
TEST(PdfTextSearch, ArabicIsFoundInTheOrderItIsRead) {
    struct Case {
        QString typed;
        double left;
        double right;
    };
    const Case cases[] = {
        {QStringLiteral("\u0645\u0631\u062D\u0628\u0627"), 120, 180},                          // marhaban, on the right
        {QStringLiteral("\u0633\u0644\u0627\u0645"), 72, 108},                                 // salam, lam-alef inside
        {QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0633\u0644\u0627\u0645"), 72, 180},  // the line
        {QStringLiteral("\u0644\u0627\u0645"), 72, 96},  // from inside the ligature
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QList<QList<PdfPointRect>> found = matchesOn("arabic.pdf", 0, c.typed);
        ASSERT_EQ(found.size(), 1);
        ASSERT_EQ(found[0].size(), 1);
        EXPECT_NEAR(found[0][0].left, c.left, 0.01);
        EXPECT_NEAR(found[0][0].right, c.right, 0.01);
    }
    // Typed as the page's order would spell it, nothing is found.
    EXPECT_TRUE(matchesOn("arabic.pdf", 0, QStringLiteral("\u0627\u0628\u062D\u0631\u0645")).isEmpty());
}

// Reports as the run makes them, gathered on the test's thread.
struct Reports {
    std::mutex mutex;
    std::vector<PdfTextSearchRun::Report> seen;
    PdfTextSearchRun::Reporter reporter() {
        return [this](PdfTextSearchRun::Report report) {
            std::lock_guard hold(mutex);
            seen.push_back(std::move(report));
        };
    }
    bool ended() {
        std::lock_guard hold(mutex);
        return !seen.empty() && (seen.back().finished || seen.back().failed);
    }
};

TEST(PdfTextSearch, ARunOnSeveralThreadsReportsEveryPageInOrder) {
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        Reports reports;
        PdfTextSearchRun run(fixtureBytes("column.pdf"), QStringLiteral("page 2"), workers, reports.reporter());
        ASSERT_TRUE(testing::waitUntil([&] { return reports.ended(); }));
        std::lock_guard hold(reports.mutex);
        std::vector<int> pages;
        int searched = 0;
        for (const PdfTextSearchRun::Report& report : reports.seen) {
            EXPECT_FALSE(report.failed);
            EXPECT_GE(report.searchedPages, searched) << "progress only grows";
            searched = report.searchedPages;
            for (const auto& [index, matches] : report.pages) {
                EXPECT_LT(index, report.searchedPages);
                EXPECT_EQ(matches.size(), 1);
                pages.push_back(index);
            }
        }
        // "Page 2" and "Page 20" to "Page 29", each once, in page order.
        std::vector<int> expected{1};
        for (int index = 19; index <= 28; ++index) expected.push_back(index);
        EXPECT_EQ(pages, expected);
        EXPECT_EQ(searched, 30);
        EXPECT_TRUE(reports.seen.back().finished);
        EXPECT_EQ(std::count_if(reports.seen.begin(), reports.seen.end(), [](const auto& r) { return r.finished; }), 1);
    }
}

TEST(PdfTextSearch, ADocumentTheEngineCannotReadFailsTheRunOnceAndItsCopyIsWiped) {
    auto bytes = std::make_shared<pdf::Bytes>(pdf::Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', ' ', 'x'});
    pdf::Bytes* copy = bytes.get();
    Reports reports;
    {
        PdfTextSearchRun run(bytes, QStringLiteral("x"), 3, reports.reporter());
        ASSERT_TRUE(testing::waitUntil([&] { return reports.ended(); }));
    }
    EXPECT_EQ(reports.seen.size(), 1u);
    EXPECT_TRUE(reports.seen.front().failed);
    EXPECT_TRUE(copy->empty()) << "wiped when the run ended";
}

// A one-page document whose page shows `lines` letters one by one in one content
// stream: reading that page takes the engine long (within its limits), and nothing
// cuts it short.
std::shared_ptr<pdf::Bytes> slowPage(int lines) {
    std::string content;
    for (int line = 0; line < lines; ++line)
        content += "BT /F1 9 Tf 72 " + std::to_string(100 + line % 600) + " Td (x) Tj ET\n";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char row[21];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        pdf += row;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return std::make_shared<pdf::Bytes>(pdf.begin(), pdf.end());
}

// Typing in the search field stops the run before and starts another on every key:
// a run whose workers are still busy with a page that takes long stops at once, no
// report follows, and its copy of the document is wiped once the workers have ended.
TEST(PdfTextSearch, StoppingARunBusyWithASlowPageDoesNotWaitForIt) {
    const std::shared_ptr<pdf::Bytes> fixture = slowPage(40000);
    QElapsedTimer reading;
    reading.start();
    {
        auto document = pdf::PdfDocument::open(std::make_shared<const pdf::Bytes>(*fixture));
        pdf::PdfPageTextReader reader(*document);
        ASSERT_GT(reader.read(0).chars.size(), 1000u);
    }
    const qint64 readMs = reading.elapsed();
    ASSERT_GT(readMs, 400) << "the page is slow enough to tell a wait from none";
    Reports reports;
    // Held here too, so that their wiping shows after the runs let them go.
    std::vector<std::shared_ptr<pdf::Bytes>> copies;
    QElapsedTimer typing;
    qint64 slowest = 0;
    for (const QString& text : {QStringLiteral("l"), QStringLiteral("li"), QStringLiteral("lin")}) {
        auto copy = std::make_shared<pdf::Bytes>(*fixture);
        copies.push_back(copy);
        auto run = std::make_unique<PdfTextSearchRun>(copy, text, 2, reports.reporter());
        QThread::msleep(50);  // the workers are inside the page now
        typing.start();
        run.reset();
        slowest = std::max(slowest, typing.elapsed());
    }
    std::cout << "reading the page " << readMs << " ms; the slowest stop " << slowest << " ms\n";
    EXPECT_LT(slowest, 40) << "a stop waited for the page being read";
    {
        std::lock_guard hold(reports.mutex);
        EXPECT_TRUE(reports.seen.empty()) << "a stopped run reported";
    }
    EXPECT_TRUE(testing::waitUntil(
        [&] { return std::all_of(copies.begin(), copies.end(), [](const auto& copy) { return copy->empty(); }); },
        static_cast<int>(20 * readMs)))
        << "each copy is wiped once its workers ended";
    std::lock_guard hold(reports.mutex);
    EXPECT_TRUE(reports.seen.empty()) << "a stopped run reported after it ended";
}

// A stopped run's worker may still be reading a page when the program ends; the end
// waits for it, so that the exit does not destroy the tables it reads (the program
// ended with a use-after-free when a search was stopped just before it closed).
TEST(PdfTextSearch, TheProgramsEndWaitsForStoppedWorkersAndNoReportFollows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::shared_ptr<pdf::Bytes> fixture = slowPage(40000);
    EXPECT_EXIT(
        {
            Reports reports;
            auto copy = std::make_shared<pdf::Bytes>(*fixture);
            auto stopped = std::make_unique<PdfTextSearchRun>(copy, QStringLiteral("x"), 2, reports.reporter());
            // Left running, as the window's search is when the program closes.
            PdfTextSearchRun running(std::make_shared<pdf::Bytes>(*fixture), QStringLiteral("y"), 2,
                                     reports.reporter());
            // The workers are inside the page once they opened the copy (held by the run,
            // here, and by each document open on it).
            for (int waited = 0; copy.use_count() < 3 && waited < 10000; waited += 10) QThread::msleep(10);
            stopped.reset();
            const bool ended = PdfTextSearchRun::stopAllAndWait(std::chrono::seconds(60));
            std::size_t seen = 0;
            {
                std::lock_guard hold(reports.mutex);
                seen = reports.seen.size();
            }
            if (!ended) std::_Exit(2);
            if (!copy->empty()) std::_Exit(3);  // the last worker lets the copy go, wiped
            if (seen != 0) std::_Exit(4);
            // The normal exit destroys the process's tables; nothing reads them now.
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel
